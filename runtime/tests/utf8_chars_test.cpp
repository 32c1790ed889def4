// UTF-8 characters: sequence lengths, extents, counts, validity, repair and
// modified UTF-8.
#include <gtest/gtest.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

#include <random>
#include <string>

#include "kernel_fixture.h"
#include "utf8_support.h"
#include "xq/status.h"
#include "xq/utf8.h"

namespace {

using utf8test::GuardedBytes;

// N counts the terminator the compiler adds, so N - 1 keeps the bytes that were written, embedded
// NULs included: S("a\0b") has N = 4 and gives 3 bytes. Building the string from a plain char
// pointer would stop at the first NUL and give 1.
template <size_t N>
std::string S(const char (&s)[N]) {
  return std::string(s, N - 1);
}
int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }

// ---------------------------------------------------------------------------
// Stepping by sequence length

TEST(Utf8Stepping, SequenceLengthOfEveryFirstByte) {
  // Both ends of each range of first bytes are listed. A continuation byte (80 to BF) steps by 1,
  // so a walk that lands on one still moves on, and F8 to FF step by 5 or 6 although no
  // well-formed sequence is that long.
  const std::pair<uint8_t, int> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
                                           {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFF, 6}};
  for (auto [byte, n] : cases) {
    // Only this one byte exists behind the pointer, so the length must come from the first byte
    // alone.
    const char c = static_cast<char>(byte);
    EXPECT_EQ(utf8_len(&c), n) << int(byte);
  }
}

TEST(Utf8Stepping, CountsNeverPassTheTerminatorOrTheLength) {
  // The buffer holds 61 E2 00. E2 announces 3 bytes, so a plain jump from offset 1 would land on
  // 4, beyond the NUL at offset 2. The cut character still counts as one, which makes 2.
  const GuardedBytes cut(S("a\xE2\0"));
  EXPECT_EQ(UTF8_SLEN(cut.data()), 2);
  // FC announces 6 bytes but just one more precedes the NUL, so the whole text is one character.
  const GuardedBytes five(S("\xFC\x80\0"));
  EXPECT_EQ(UTF8_SLEN(five.data()), 1);
  EXPECT_EQ(UTF8_SLEN(nullptr), 0);
  EXPECT_EQ(UTF8_SLEN(""), 0);
  EXPECT_EQ(UTF8_SLEN("a\xC3\xA9\xF0\x9F\x98\x80z"), 4);
  // F0 at offset 2 announces 4 bytes, which would end at 6 while the length is 4. The count has to
  // stop there without looking at bytes 4 and 5.
  const GuardedBytes open("ab\xF0\x9F");
  EXPECT_EQ(UTF8_SLENB(open.data(), open.size()), 3);  // the last character reaches past the length
  EXPECT_EQ(UTF8_SLENB("abc", 0), 0);
}

TEST(Utf8Stepping, ByteLengthCutBackToAWholeLastCharacter) {
  // The second value is the number of bytes left once whatever follows the last whole character is
  // dropped. For C3 A9 A9 after "ab" the character ends at offset 4 and the stray A9 goes, so 5
  // bytes become 4. C0 80 has the length its first byte announces and is dropped all the same,
  // because it is ill-formed.
  const std::pair<std::string, int64_t> cases[] = {
      {"ab\xE2\x82", 2},
      {"ab\xE2\x82\xAC", 5},
      {"ab\xFF", 2},  // the characters before a byte that begins none stay
      {"ab\xC0\x80", 2},
      {"ab", 2},
      {"", 0},
      {"a\x80\x80", 1},  // stray continuation bytes after the last character
      {"ab\xC3\xA9\xA9", 4},
      {"\x80\x80", 0},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF0\x9F\x98", 0},
  };
  for (const auto& [text, expected] : cases) {
    const GuardedBytes g(text);
    EXPECT_EQ(UTF8_BLENB(g.data(), g.size()), expected) << testing::PrintToString(text);
  }
  // This form gets no length and finds the end by the terminator. Null is accepted and counts as
  // an empty text.
  EXPECT_EQ(UTF8_BLEN("ab\xE2\x82"), 2);
  EXPECT_EQ(UTF8_BLEN(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Character extent

TEST(Utf8Extent, MeasuresOneCharacterAndJudgesIt) {
  struct Case {
    // Extent and validity are separate answers: an ill-formed character still has an extent, which
    // is how far a caller steps over it. E0 80 80 has extent 3 and wellFormed 0.
    std::string bytes;
    int64_t extent;
    int wellFormed;
  };
  // The extent is the length announced by the first byte, cut off at the first byte that is not a
  // continuation byte. F0 9F 98 gives 3 of 4, and FF with six continuation bytes gives 6, leaving
  // the seventh byte to the next character.
  const Case cases[] = {
      {"A", 1, 1},
      {"\xC3\xA9", 2, 1},
      {"\xE0\xA0\x80", 3, 1},
      {"\xF0\x9F\x98\x80", 4, 1},
      {"\xE0\x80\x80", 3, 0},
      {"\xED\xA0\x80", 3, 0},
      {"\xC0\x80", 2, 0},
      {"\xF4\x90\x80\x80", 4, 0},
      {"\x80", 1, 0},
      {"\xE0\x41", 1, 0},  // the byte after E0 belongs to the character only when it is a continuation byte
      {"\xF0\x9F\x98", 3, 0},
      {"\xC3", 1, 0},
      {"\xFF\x80\x80\x80\x80\x80\x80", 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // A NUL-terminated text against the unreadable page: nothing past the
    // terminator may be read.
    const GuardedBytes g(c.bytes + std::string(1, '\0'));
    const char* t = g.data();
    // The value -1 is neither of the two verdicts, so a call that forgets to store one fails the
    // comparison. It is set again before the second function for the same reason.
    int wf = -1;
    EXPECT_EQ(_U8ValidCharSize(t, &wf), c.extent);
    EXPECT_EQ(wf, c.wellFormed);
    EXPECT_EQ(_U8CharSize(t), c.extent);
    EXPECT_EQ(xqzsu8CharSize2(t), c.extent);
    EXPECT_EQ(xqzsu8NextChar(t), t + c.extent);
    // The verdict pointer may be null when only the extent is wanted.
    EXPECT_EQ(xqzsu8CharSize(t, nullptr), c.extent);
    wf = -1;
    EXPECT_EQ(xqzsu8CharSize(t, &wf), c.extent);
    EXPECT_EQ(wf, c.wellFormed);
    // No row is a mark or a joiner, and ill-formed bytes must answer 0 as well. This runs in a
    // plain TEST, without the kernel fixture used further down.
    EXPECT_EQ(xqzsu8IsCombining(t), 0);
  }
}

// The predicate is passed as a bare function and cannot carry state, so the code point it was
// given is left here for the test to read. Each call overwrites it.
XQChar seen = 0;
int record(XQChar c) {
  seen = c;
  // The answer is 7 and not 1, so the test can tell that the predicate's own value is handed back
  // and not turned into a 0 or 1.
  return c == 0xE9 ? 7 : 0;
}

TEST(Utf8Extent, PredicateSeesTheCodePoint) {
  EXPECT_EQ(_XQZSU8IsFunct("\xC3\xA9x", record), 7);
  EXPECT_EQ(seen, 0xE9u);
  // The predicate is still called for an ill-formed character and receives U+FFFD. The order
  // matters: seen holds E9 from the call above, so finding FFFD proves that a second call took
  // place.
  EXPECT_EQ(_XQZSU8IsFunct("\xE0\x80\x80", record), 0);
  EXPECT_EQ(seen, 0xFFFDu);
}

// Marks are recognised here under the fixture's own boot options. The fixture below turns NLS off,
// and the same acute accent then answers 0.
class Utf8Combining : public xqtest::KernelTest {};

TEST_F(Utf8Combining, JoinersAndMarksCombine) {
  EXPECT_EQ(xqzsu8IsCombining("\xCC\x81"), 1);      // U+0301 combining acute
  EXPECT_EQ(xqzsu8IsCombining("\xE0\xA4\x83"), 1);  // U+0903, a spacing mark
  EXPECT_EQ(xqzsu8IsCombining("\xE2\x83\x9D"), 1);  // U+20DD, an enclosing mark
  EXPECT_EQ(xqzsu8IsCombining("\xE2\x80\x8C"), 1);  // U+200C
  EXPECT_EQ(xqzsu8IsCombining("\xE2\x80\x8D"), 1);  // U+200D
  EXPECT_EQ(xqzsu8IsCombining("a"), 0);
  EXPECT_EQ(xqzsu8IsCombining("\xC3\xA9"), 0);
}

class Utf8CombiningWithoutNls : public xqtest::KernelTest {
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o;
    // Just this option departs from the defaults, so a difference from the results above comes
    // from NLS.
    o.withNls = false;
    return o;
  }
};

TEST_F(Utf8CombiningWithoutNls, OnlyTheJoinersCombine) {
  EXPECT_EQ(xqzsu8IsCombining("\xCC\x81"), 0);
  EXPECT_EQ(xqzsu8IsCombining("\xE2\x80\x8D"), 1);
}

// ---------------------------------------------------------------------------
// Counting by extent, validity

TEST(Utf8Counting, CountsCharactersByExtent) {
  // The count goes by extent and not by validity, so stray and cut bytes count too: C3 A9 A9 is
  // one character and one stray byte, 2 in all, and E0 41 is 2 because 41 does not continue E0.
  // The alphabet row is 10 + 1 + 16 = 27 characters in 28 bytes.
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3\xA9", 2},
      {"\xC3\xA9\xA9", 2},
      {"\x80\x80", 2},
      {"\xE2\x82", 1},
      {"\xE0\x41", 2},
      {"abcdefghij\xC3\xA9klmnopqrstuvwxyz", 27},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2},
  };
  for (const auto& [text, n] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const GuardedBytes g(text);
    EXPECT_EQ(xqzsu8NumChars(g.data(), g.size()), n);
    // The inverse question: n characters from the start must cover the whole text. This call and
    // xqzsu8Lengths take no byte length, so they get the terminated c_str() and not the guarded
    // copy.
    EXPECT_EQ(xqzsu8ByteLength(text.c_str(), n), len(text));
    int64_t chars = -1, bytes = -1;
    xqzsu8Lengths(text.c_str(), &chars, &bytes);
    EXPECT_EQ(chars, n);
    EXPECT_EQ(bytes, len(text));
  }
  int64_t untouched = 5;
  // A null text leaves the outputs as they were, and an output pointer may itself be null.
  xqzsu8Lengths(nullptr, &untouched, nullptr);
  EXPECT_EQ(untouched, 5);
}

TEST(Utf8Counting, AgreesWithIcuOnWellFormedText) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const std::string text = utf8test::randomText(rng, rng() % 100);
    UErrorCode err = U_ZERO_ERROR;
    // UTF-8 needs at least as many bytes as UTF-16 needs units (4 bytes make 2 units), so the byte
    // count is room enough, with one more for the terminator.
    std::u16string u16(text.size() + 1, u'\0');
    int32_t n16 = 0;
    u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &n16, text.data(), len(text), &err);
    // u_countChar32 counts a surrogate pair as one character, which is what makes its result
    // comparable with a count of UTF-8 characters.
    const int64_t chars = u_countChar32(u16.data(), n16);
    ASSERT_EQ(xqzsu8NumChars(text.data(), len(text)), chars);
    int64_t offset = 0;
    ASSERT_EQ(xqzsu8ValidChars(text.data(), len(text), &offset), 0);
    ASSERT_EQ(offset, -1);
  }
}

TEST(Utf8Validity, CountsIllFormedCharactersAndFindsTheFirst) {
  struct Case {
    // bad counts characters, not bytes, and first is the byte offset where the first of them
    // begins, or -1 when there is none. In the last row E0 80 80 is one bad character at offset 8.
    std::string text;
    int64_t bad;
    int64_t first;
  };
  // Some literals are split because a hex escape takes in each hex digit that follows: written in
  // one piece, "\xFFbc" would be a single escape and not FF, b, c.
  const Case cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, -1},
      {"", 0, -1},
      {"a\xFF", 1, 1},
      {"a\xFF" "bc\xFE", 2, 1},  // the text after an ill-formed character is still examined
      {"\xFF\xFE" "a\xC0\x80", 3, 0},
      {"ab\xE2\x82", 1, 2},
      {"\xED\xA0\x80" "ok", 1, 0},
      {"abcdefgh\xE0\x80\x80", 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const GuardedBytes g(c.text);
    // No row expects 99, so the offset has to be stored even when nothing is ill-formed.
    int64_t first = 99;
    EXPECT_EQ(xqzsu8ValidChars(g.data(), g.size(), &first), c.bad);
    EXPECT_EQ(first, c.first);
  }
}

// The field must consist of whole repeats of the character. Five bytes hold two and a half of C3
// A9 and fail, C3 A8 differs in its last byte alone, and an empty field passes because nothing in
// it differs.
TEST(Utf8Validity, FieldOfOneCharacter) {
  EXPECT_TRUE(_U8AllChars("\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9", 6));
  EXPECT_FALSE(_U8AllChars("\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3", 5));
  EXPECT_FALSE(_U8AllChars("\xC3\xA9", "\xC3\xA9\xC3\xA8", 4));
  EXPECT_TRUE(_U8AllChars(" ", "    ", 4));
  EXPECT_FALSE(_U8AllChars(" ", "  x ", 4));
  EXPECT_TRUE(_U8AllChars("x", "", 0));
}

// ---------------------------------------------------------------------------
// Repair

struct RepairCase {
  std::string text;
  int32_t mode;
  // Room in the target, in bytes.
  int64_t cap;
  std::string out;
  XQStatus status;
};

TEST(Utf8Repair, ReplacesEachIllFormedCharacterAndKeepsTheRest) {
  // The status stays 0 after a replacement and reports only lack of room, unlike xqzsu8Encode and
  // xqzsu8Decode below. "abc" and a 3-byte replacement need 6 bytes: with 5 the result stops at
  // "abc", with 6 it is complete.
  const RepairCase cases[] = {
      {"a\xFF" "bcdefg", 4, 64, "a&#xFFFD;bcdefg", 0},
      {"a\xFF" "b", 4, 64, "a&#xFFFD;b", 0},  // the valid text after it is kept
      {"a\xFF" "b", 1, 64, "a b", 0},
      {"a\xFF" "b", 2, 64, "a\x1A" "b", 0},
      {"a\xFF" "b", 8, 64, "a\\uFFFDb", 0},
      {"a\xFF" "b", 0, 64, "a\xEF\xBF\xBD" "b", 0},
      {"\xE2\x82" "A\xED\xA0\x80\xC3\xA9", 0, 64, "\xEF\xBF\xBD" "A\xEF\xBF\xBD\xC3\xA9", 0},
      {"ok\xE2\x82", 1, 64, "ok ", 0},
      {"abc\xFF", 0, 5, "abc", XQS_UTF8_TARGET_SMALL},
      {"abc\xFF", 0, 6, "abc\xEF\xBF\xBD", 0},
      {"a\xE2\x82\xAC", 0, 3, "a", XQS_UTF8_TARGET_SMALL},  // a character is never split
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " mode " + std::to_string(c.mode));
    const GuardedBytes g(c.text);
    std::string out(static_cast<size_t>(c.cap), '\0');
    int64_t w = -1;
    EXPECT_EQ(xqzsu8ReplaceInvalidChars(g.data(), g.size(), out.data(), c.cap, &w, c.mode), c.status);
    // w must be set when the call fails too, since the part written before the room ran out is
    // compared as well.
    out.resize(static_cast<size_t>(w));
    EXPECT_EQ(out, c.out);
  }
}

TEST(Utf8Repair, OutputIsAlwaysWellFormed) {
  std::mt19937 rng(9);
  for (int round = 0; round < 500; ++round) {
    const std::string text = utf8test::randomBytes(rng, rng() % 40);
    std::string out(text.size() * 8 + 8, '\0');
    int64_t w = 0;
    ASSERT_EQ(xqzsu8ReplaceInvalidChars(text.data(), len(text), out.data(), len(out), &w, 0), 0u);
    ASSERT_EQ(xqzsu8ValidChars(out.data(), w, nullptr), 0) << testing::PrintToString(text);
    // Text that was well-formed to begin with must come through byte for byte.
    if (xqzsu8ValidChars(text.data(), len(text), nullptr) == 0) {
      ASSERT_EQ(out.substr(0, w), text);
    }
  }
}

// Text made of known pieces: well-formed characters and ill-formed pieces
// that each make one replacement (none begins with a continuation byte, so no
// piece can join the one before it). The repaired text is known piece by
// piece, without the library's own reading of UTF-8; ICU checks that it is
// well-formed.
TEST(Utf8Repair, KeepsEveryValidCharacterAroundBadBytes) {
  // U+FFFD is itself among the good characters: one already in the input is kept, also in the
  // modes that put something else in place of bad bytes.
  const std::string good[] = {"a", " ", "\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xED\x9F\xBF",
                              "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  // Each entry is one character by extent and so earns one replacement: FE announces 6 bytes and
  // takes both continuation bytes with it.
  const std::string bad[] = {"\xFF", "\xC0\x80", "\xC1\xBF", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80",
                             "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\xF5\x80", "\xFE\x80\x80"};
  const struct {
    int32_t mode;
    std::string replacement;
  } modes[] = {{0, "\xEF\xBF\xBD"}, {1, " "}, {2, "\x1A"}, {4, "&#xFFFD;"}, {8, "\\uFFFD"}};
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const auto& m = modes[round % 5];
    std::string text, expected;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) {
      if (rng() % 3) {
        // The 10 here and in the other branch is the number of entries in each array; a change to
        // either array has to change it too.
        const std::string& g = good[rng() % 10];
        text += g;
        expected += g;
      } else {
        text += bad[rng() % 10];
        expected += m.replacement;
      }
    }
    SCOPED_TRACE(testing::PrintToString(text) + " mode " + std::to_string(m.mode));
    const GuardedBytes g(text);
    // The longest replacement, &#xFFFD;, has 8 bytes and stands for at least one input byte, so 8
    // per byte is enough for each mode.
    std::string out(text.size() * 8 + 8, '\0');
    int64_t w = -1;
    ASSERT_EQ(xqzsu8ReplaceInvalidChars(g.data(), g.size(), out.data(), len(out), &w, m.mode), 0u);
    out.resize(static_cast<size_t>(w));
    EXPECT_EQ(out, expected);
    for (int32_t i = 0, n = static_cast<int32_t>(out.size()); i < n;) {
      UChar32 c;
      // U8_NEXT moves i past one character and sets c below zero when that character is
      // ill-formed.
      U8_NEXT(out.data(), i, n, c);
      ASSERT_GE(c, 0) << "ill-formed output at byte " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Modified UTF-8

struct ModCase {
  bool encode;
  std::string text;
  // With 1, U+0000 is written as C0 80 and read back from it. With 4, encoding replaces characters
  // above U+FFFF and decoding merely copies. Encoding splits such characters into surrogates under
  // both 0 and 1.
  uint32_t flags;
  int64_t cap;
  std::string out;
  XQStatus status;
};

TEST(Utf8Modified, EncodesAndDecodes) {
  const std::string FFFD = "\xEF\xBF\xBD";
  // U+1F600 is the pair D83D DE00 in UTF-16. Each half is then written as a 3-byte sequence, ED A0
  // BD and ED B8 80, 6 bytes in place of 4.
  const std::string smileCesu = "\xED\xA0\xBD\xED\xB8\x80";
  // A pair is written whole or not at all: with room for 5 of its 6 bytes nothing comes out. In
  // decoding, a high surrogate followed by another high one is replaced alone, and the second may
  // still pair with the low one after it.
  const ModCase cases[] = {
      {true, "\xF0\x9F\x98\x80", 1, 64, smileCesu, 0},
      {true, "\xF0\x9F\x98\x80", 0, 64, smileCesu, 0},
      {true, "\xF0\x9F\x98\x80", 4, 64, FFFD, XQS_UTF8_REPLACED},
      {true, "\xF0\x9F\x98\x80", 1, 5, "", XQS_UTF8_TARGET_SMALL},
      {true, S("a\0b"), 1, 64, S("a\xC0\x80" "b"), 0},
      {true, S("a\0b"), 0, 64, S("a\0b"), 0},
      {true, "\xC3\xA9\xE2\x82\xAC", 1, 64, "\xC3\xA9\xE2\x82\xAC", 0},
      {true, "\xED\xA0\x80", 1, 64, FFFD, XQS_UTF8_REPLACED},  // an encoded surrogate in the input
      {true, "\xE0\x80\x80" "a", 1, 64, FFFD + "a", XQS_UTF8_REPLACED},
      {true, "\xF4\x90\x80\x80", 1, 64, FFFD, XQS_UTF8_REPLACED},
      {true, "\xF8\x88\x80\x80\x80", 1, 64, FFFD, XQS_UTF8_REPLACED},
      {true, "\xC3" "A", 1, 64, FFFD + "A", XQS_UTF8_REPLACED},
      {true, "\xE2\x82", 1, 64, FFFD, XQS_UTF8_REPLACED},
      {true, "\x80" "b", 1, 64, FFFD + "b", XQS_UTF8_REPLACED},
      {false, smileCesu, 1, 64, "\xF0\x9F\x98\x80", 0},
      {false, smileCesu, 1, 3, "", XQS_UTF8_TARGET_SMALL},
      {false, "\xC0\x80", 1, 64, S("\0"), 0},
      {false, "\xC0\x80", 0, 64, FFFD, XQS_UTF8_REPLACED},
      {false, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, 64, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
      // Only a high surrogate followed by a low one combines.
      {false, "\xED\xA0\xBD\xED\xA0\xBD", 1, 64, FFFD + FFFD, XQS_UTF8_REPLACED},
      {false, "\xED\xB8\x80\xED\xA0\xBD", 1, 64, FFFD + FFFD, XQS_UTF8_REPLACED},
      {false, "\xED\xA0\xBD" "x", 1, 64, FFFD + "x", XQS_UTF8_REPLACED},
      {false, "\xED\xA0\xBD", 1, 64, FFFD, XQS_UTF8_REPLACED},
      {false, "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", 1, 64, FFFD + "\xF0\x9F\x98\x80", XQS_UTF8_REPLACED},
      {false, "\xED\xA0", 1, 64, FFFD, XQS_UTF8_REPLACED},
      {false, "\xE0\x80\x80", 1, 64, FFFD, XQS_UTF8_REPLACED},
      {false, "a\xE2\x82" "b", 1, 64, "a" + FFFD + "b", XQS_UTF8_REPLACED},
      // Flag 4 alone: a plain copy, cut back to a whole character.
      {false, "ab\xE2\x82\xAC", 4, 64, "ab\xE2\x82\xAC", 0},
      {false, "ab\xE2\x82\xAC", 4, 4, "ab", XQS_UTF8_TARGET_SMALL},
  };
  for (const ModCase& c : cases) {
    SCOPED_TRACE(std::string(c.encode ? "encode " : "decode ") + testing::PrintToString(c.text) + " flags " +
                 std::to_string(c.flags) + " cap " + std::to_string(c.cap));
    const GuardedBytes g(c.text);
    std::string out(static_cast<size_t>(c.cap), '\0');
    int64_t w = -1;
    // Both functions have the same signature, so one loop serves both directions.
    const auto fn = c.encode ? xqzsu8Encode : xqzsu8Decode;
    EXPECT_EQ(fn(g.data(), g.size(), out.data(), c.cap, &w, c.flags), c.status);
    out.resize(static_cast<size_t>(w));
    EXPECT_EQ(out, c.out);
  }
}

TEST(Utf8Modified, DecodeOfEncodeGivesTheTextBack) {
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    std::string text = utf8test::randomText(rng, rng() % 60);
    // The worst growth is a NUL, 1 byte to 2; a 4-byte character grows to 6. Twice the size is
    // therefore enough.
    std::string mod(text.size() * 2 + 1, '\0'), back(text.size() + 1, '\0');
    int64_t wm = 0, wb = 0;
    ASSERT_EQ(xqzsu8Encode(text.data(), len(text), mod.data(), len(mod), &wm, 1), 0u);
    mod.resize(static_cast<size_t>(wm));
    ASSERT_EQ(mod.find('\0'), std::string::npos);
    for (unsigned char b : mod) ASSERT_LT(b, 0xF0);  // no 4-byte sequences left
    // Decoding needs the same flag 1, because without it C0 80 is replaced and a NUL would not
    // come back.
    ASSERT_EQ(xqzsu8Decode(mod.data(), len(mod), back.data(), len(back), &wb, 1), 0u);
    back.resize(static_cast<size_t>(wb));
    ASSERT_EQ(back, text);
  }
}

// ---------------------------------------------------------------------------
// Nothing given a length reads past it.

TEST(Utf8Bounds, IllFormedEndsAreNeverReadPast) {
  for (const std::string& tail : utf8test::illFormedTails()) {
    for (const std::string& head : {std::string(), std::string("abcdefghi"), std::string("\xC3\xA9")}) {
      SCOPED_TRACE(testing::PrintToString(head + tail));
      const GuardedBytes g(head + tail);
      char out[128];
      int64_t w = 0;
      // Results are dropped where the point is the read itself: the bytes end at the unreadable
      // page, so a read past the length stops the test.
      UTF8_SLENB(g.data(), g.size());
      UTF8_BLENB(g.data(), g.size());
      xqzsu8NumChars(g.data(), g.size());
      EXPECT_GT(xqzsu8ValidChars(g.data(), g.size(), nullptr), 0);
      xqzsu8ReplaceInvalidChars(g.data(), g.size(), out, sizeof out, &w, 0);
      xqzsu8ReplaceInvalidChars(g.data(), g.size(), out, sizeof out, &w, 4);
      // This judges the output of the second repair call, which has overwritten that of the first.
      EXPECT_EQ(xqzsu8ValidChars(out, w, nullptr), 0);
      xqzsu8Encode(g.data(), g.size(), out, sizeof out, &w, 1);
      xqzsu8Decode(g.data(), g.size(), out, sizeof out, &w, 1);
      // Only the decoded text is checked for validity. Encoded output may hold surrogates or C0
      // 80, which the plain UTF-8 check counts as ill-formed.
      EXPECT_EQ(xqzsu8ValidChars(out, w, nullptr), 0);
      xqzsu8Decode(g.data(), g.size(), out, sizeof out, &w, 4);
    }
  }
}

}  // namespace
