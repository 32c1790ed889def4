// UTF conversions: readers, writers, drivers, the well-formedness test and
// the UTF-8 size of XQChar text.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "utf8_support.h"
#include "xq/status.h"
#include "xq/utf.h"

namespace {

using utf8test::GuardedBytes;

// The pointer leads into the string's own storage and is good only while s lives unchanged.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
std::string bytesOf(const uint8_t* p, int64_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
// A byte-string literal with its embedded NULs.
template <size_t N>
std::string S(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// ---------------------------------------------------------------------------
// UTF8_UTF32

struct ReadCase {
  std::string bytes;
  int64_t avail;  // -1: all the bytes
  uint32_t cp;
  // How far the caller steps to reach the next character. Defects consume at least one byte as
  // well, which keeps a loop over the text moving.
  int64_t consumed;
  XQStatus status;
};

TEST(Utf8Reader, DecodesOneCharacterAndReportsDefects) {
  // Two defects are kept apart. E2 82 at the end could still become a character if more bytes
  // came, so it is cut short; E0 80 could not, since E0 needs A0 to BF next, so it is replaced at
  // once. As for values, E2 82 AC gives 2 << 12, 2 << 6 and 2C, together 20AC.
  const ReadCase cases[] = {
      {"A", -1, 0x41, 1, 0},
      {"\xC3\xA9", -1, 0xE9, 2, 0},
      {"\xE2\x82\xAC", -1, 0x20AC, 3, 0},
      {"\xF0\x9F\x98\x80", -1, 0x1F600, 4, 0},
      {"\xF4\x8F\xBF\xBF", -1, 0x10FFFF, 4, 0},
      {"\xEF\xBF\xBF", -1, 0xFFFF, 3, 0},
      // Cut short: the text ends inside a sequence that could go on.
      {"\xE2\x82", 2, 0xFFFD, 2, XQS_UTF8_CUT_SHORT},
      {"\xE2\x82\xAC", 2, 0xFFFD, 2, XQS_UTF8_CUT_SHORT},
      {"\xF0\x9F\x98", -1, 0xFFFD, 3, XQS_UTF8_CUT_SHORT},
      {"\xC3", -1, 0xFFFD, 1, XQS_UTF8_CUT_SHORT},
      // Invalid lead bytes take their continuation bytes with them.
      {"\xC0\x80\x41", -1, 0xFFFD, 2, XQS_UTF8_REPLACED},
      {"\x80\x80", -1, 0xFFFD, 1, XQS_UTF8_REPLACED},
      {"\xF5\x80\x80\x80\x80", -1, 0xFFFD, 4, XQS_UTF8_REPLACED},
      {"\xFC\x80\x80\x80\x80\x80\x80", -1, 0xFFFD, 6, XQS_UTF8_REPLACED},
      {"\xF8\x80", -1, 0xFFFD, 2, XQS_UTF8_REPLACED},
      // A missing continuation byte ends the sequence before that byte.
      {"\xC3\x22", -1, 0xFFFD, 1, XQS_UTF8_REPLACED},
      {"\xE2\x82\x41", -1, 0xFFFD, 2, XQS_UTF8_REPLACED},
      {S("\xF0\x9F\x98\x00"), -1, 0xFFFD, 3, XQS_UTF8_REPLACED},
      // Overlong forms, surrogates and values above U+10FFFF.
      {"\xE0\x80\x80", -1, 0xFFFD, 3, XQS_UTF8_REPLACED},
      {"\xE0\x9F\xBF", -1, 0xFFFD, 3, XQS_UTF8_REPLACED},
      {"\xED\xA0\x80", -1, 0xFFFD, 3, XQS_UTF8_REPLACED},
      {"\xED\xBF\xBF", -1, 0xFFFD, 3, XQS_UTF8_REPLACED},
      {"\xF0\x80\x80\x80", -1, 0xFFFD, 4, XQS_UTF8_REPLACED},
      {"\xF4\x90\x80\x80", -1, 0xFFFD, 4, XQS_UTF8_REPLACED},
      {"\xE0\x80", 2, 0xFFFD, 2, XQS_UTF8_REPLACED},  // can never become well-formed
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    uint32_t cp = 0;
    int64_t used = 0;
    // A row may offer fewer bytes than it holds: E2 82 AC with 2 available must come out as cut
    // short, although the missing byte lies right behind.
    const int64_t avail = c.avail < 0 ? static_cast<int64_t>(c.bytes.size()) : c.avail;
    EXPECT_EQ(UTF8_UTF32(u8(c.bytes), avail, &cp, &used), c.status);
    EXPECT_EQ(cp, c.cp);
    EXPECT_EQ(used, c.consumed);
  }
}

TEST(Utf8Reader, NeverReadsPastTheBytesAvailable) {
  for (const std::string& tail : utf8test::illFormedTails()) {
    const GuardedBytes g(tail);
    // Starting at each offset also puts the reader on continuation bytes and leaves it ever fewer
    // bytes, down to one.
    for (int64_t start = 0; start < g.size(); ++start) {
      uint32_t cp = 0;
      int64_t used = 0;
      UTF8_UTF32(reinterpret_cast<const uint8_t*>(g.data()) + start, g.size() - start, &cp, &used);
      // These two bounds are what a driver depends on: less than 1 would keep it in place, and
      // more than what is left would carry it past the end.
      EXPECT_GE(used, 1);
      EXPECT_LE(used, g.size() - start);
      // Two units, because a character above U+FFFF is written as a surrogate pair.
      uint16_t units[2];
      UTF8_UTF16(reinterpret_cast<const uint8_t*>(g.data()) + start, g.size() - start, units, &used);
    }
  }
}

// ---------------------------------------------------------------------------
// Writers

struct WriteCase {
  XQUtfWriter writer;
  // A function pointer does not print as a name, so the trace needs the name beside it.
  const char* name;
  uint32_t cp;
  // Room in bytes for all the writers, also those that write 2-byte or 4-byte units.
  int64_t cap;
  std::string bytes;
  XQStatus status;
};

TEST(Writers, EncodeOrRefuseWithoutWritingPartOfACharacter) {
  // The names do not share one byte order. UTF32_UTF16s writes the low byte first and its _SWAP
  // form the high byte first, while COPY_UTF32 writes the high byte first and COPY_UTF32_SWAP the
  // low one. The two UTF32_UTF16 forms write a single unit, so 1F600 becomes U+FFFD there, where
  // UTF32_UTF16s writes a pair. Lack of room outranks replacement: 7FFFFFFF with 2 bytes reports
  // the small target.
  const WriteCase cases[] = {
      {UTF32_UTF8, "UTF32_UTF8", 0x41, 1, "A", 0},
      {UTF32_UTF8, "UTF32_UTF8", 0xE9, 2, "\xC3\xA9", 0},
      {UTF32_UTF8, "UTF32_UTF8", 0x20AC, 2, "", XQS_UTF8_TARGET_SMALL},
      {UTF32_UTF8, "UTF32_UTF8", 0x20AC, 3, "\xE2\x82\xAC", 0},
      {UTF32_UTF8, "UTF32_UTF8", 0x1F600, 3, "", XQS_UTF8_TARGET_SMALL},
      {UTF32_UTF8, "UTF32_UTF8", 0x1F600, 4, "\xF0\x9F\x98\x80", 0},
      {UTF32_UTF8, "UTF32_UTF8", 0x10FFFF, 4, "\xF4\x8F\xBF\xBF", 0},
      // Not Unicode scalar values: U+FFFD in their place, never ill-formed bytes.
      {UTF32_UTF8, "UTF32_UTF8", 0xD800, 3, "\xEF\xBF\xBD", XQS_UTF8_REPLACED},
      {UTF32_UTF8, "UTF32_UTF8", 0xDFFF, 3, "\xEF\xBF\xBD", XQS_UTF8_REPLACED},
      {UTF32_UTF8, "UTF32_UTF8", 0x110000, 4, "\xEF\xBF\xBD", XQS_UTF8_REPLACED},
      {UTF32_UTF8, "UTF32_UTF8", 0xFFFFFFFF, 4, "\xEF\xBF\xBD", XQS_UTF8_REPLACED},
      {UTF32_UTF8, "UTF32_UTF8", 0x7FFFFFFF, 2, "", XQS_UTF8_TARGET_SMALL},
      {UTF16_UTF8, "UTF16_UTF8", 0x20AC, 3, "\xE2\x82\xAC", 0},
      {UTF16_UTF8, "UTF16_UTF8", 0xD83D, 3, "\xEF\xBF\xBD", XQS_UTF8_REPLACED},
      {UTF32_UTF16s, "UTF32_UTF16s", 0x41, 2, std::string("A\0", 2), 0},
      {UTF32_UTF16s, "UTF32_UTF16s", 0x1F600, 3, "", XQS_UTF8_TARGET_SMALL},
      {UTF32_UTF16s, "UTF32_UTF16s", 0x1F600, 4, S("\x3D\xD8\x00\xDE"), 0},
      {UTF32_UTF16s, "UTF32_UTF16s", 0x41, 1, "", XQS_UTF8_TARGET_SMALL},
      {UTF32_UTF16s, "UTF32_UTF16s", 0xD800, 2, std::string("\x00\xD8", 2), 0},
      {UTF32_UTF16s, "UTF32_UTF16s", 0x110000, 4, "\xFD\xFF", XQS_UTF8_REPLACED},
      {UTF32_UTF16s_SWAP, "UTF32_UTF16s_SWAP", 0x1F600, 4, S("\xD8\x3D\xDE\x00"), 0},
      {UTF32_UTF16s_SWAP, "UTF32_UTF16s_SWAP", 0x20AC, 2, "\x20\xAC", 0},
      {UTF32_UTF16, "UTF32_UTF16", 0x20AC, 2, "\xAC\x20", 0},
      {UTF32_UTF16, "UTF32_UTF16", 0x20AC, 1, "", XQS_UTF8_TARGET_SMALL},
      {UTF32_UTF16, "UTF32_UTF16", 0x1F600, 2, "\xFD\xFF", XQS_UTF8_REPLACED},
      {UTF32_UTF16_SWAP, "UTF32_UTF16_SWAP", 0x20AC, 2, "\x20\xAC", 0},
      {COPY_UTF32, "COPY_UTF32", 0x1F600, 4, std::string("\x00\x01\xF6\x00", 4), 0},
      {COPY_UTF32, "COPY_UTF32", 0x41, 3, "", XQS_UTF8_TARGET_SMALL},
      {COPY_UTF32_SWAP, "COPY_UTF32_SWAP", 0x1F600, 4, std::string("\x00\xF6\x01\x00", 4), 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.cp) + " cap " + std::to_string(c.cap));
    uint8_t buf[8] = {};
    int64_t w = -1;
    EXPECT_EQ(c.writer(c.cp, buf, c.cap, &w), c.status);
    // A refusal must set w to 0: the expected string is then empty, and the -1 it starts with is
    // no valid length.
    EXPECT_EQ(bytesOf(buf, w), c.bytes);
  }
}

// ---------------------------------------------------------------------------
// UTF-16 and UTF-32 readers, unit readers

TEST(Utf16Reader, PairsSurrogatesAndReportsLoneOnes) {
  struct Case {
    // The reader is part of the row, so the same loop covers both byte orders and both unit sizes.
    XQUtfReader reader;
    std::string bytes;
    uint32_t cp;
    int64_t consumed;
    XQStatus status;
  };
  // A high surrogate without its low one consumes the following unit too, 4 bytes in all, so the
  // 41 after D83D is lost. A lone low surrogate consumes its own 2 bytes. A cut UTF-16 sequence
  // reports 1 byte consumed even when 3 are there, while the 4-byte reader reports all 3.
  const Case cases[] = {
      {UTF16_UTF32, std::string("\x00\x41", 2), 0x41, 2, 0},
      {UTF16_UTF32, S("\xD8\x3D\xDE\x00"), 0x1F600, 4, 0},
      {UTF16_UTF32, S("\xDC\x00\x00\x41"), 0xFFFD, 2, XQS_UTF8_REPLACED},     // lone low surrogate
      {UTF16_UTF32, std::string("\xD8\x3D\x00\x41", 4), 0xFFFD, 4, XQS_UTF8_REPLACED},  // high, then no low
      {UTF16_UTF32, "\xD8\x3D\xDE", 0xFFFD, 1, XQS_UTF8_CUT_SHORT},
      {UTF16_UTF32, "\xD8", 0xFFFD, 1, XQS_UTF8_CUT_SHORT},
      {UTF16_UTF32_SWAP, S("\x3D\xD8\x00\xDE"), 0x1F600, 4, 0},
      {UTF16_UTF32_SWAP, "\xAC\x20", 0x20AC, 2, 0},
      {COPY_UTF32b, std::string("\x00\x01\xF6\x00", 4), 0x1F600, 4, 0},
      {COPY_UTF32b_SWAP, std::string("\x00\xF6\x01\x00", 4), 0x1F600, 4, 0},
      {COPY_UTF32b_SWAP, std::string("\x00\xF6\x01", 3), 0xFFFD, 3, XQS_UTF8_CUT_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const GuardedBytes g(c.bytes);
    uint32_t cp = 0;
    int64_t used = 0;
    EXPECT_EQ(c.reader(reinterpret_cast<const uint8_t*>(g.data()), g.size(), &cp, &used), c.status);
    EXPECT_EQ(cp, c.cp);
    EXPECT_EQ(used, c.consumed);
  }
}

TEST(UnitReaders, ReadTheirByteOrder) {
  // Four different bytes make each order visible: Byte2Word takes the first byte as the low one,
  // 3412, and its swap form gives 1234. BYTE_UTF16_UTF32 goes the other way round, so the names
  // without swap do not agree with each other.
  const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(Byte2Word(b), 0x3412);
  EXPECT_EQ(Byte2Word_swap(b), 0x1234);
  EXPECT_EQ(Byte2DWord(b), 0x78563412u);
  EXPECT_EQ(Byte2DWord_swap(b), 0x12345678u);
  EXPECT_EQ(BYTE_UTF16_UTF32(b), 0x1234u);
  EXPECT_EQ(BYTE_UTF16_UTF32_SWAP(b), 0x3412u);
}

TEST(Utf8ToUtf16, GivesOneUnitOrAPairOrTheReplacement) {
  uint16_t u[2] = {0, 0};
  int64_t used = 0;
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80", cut = "\xE2\x82";
  EXPECT_EQ(UTF8_UTF16(u8(euro), 3, u, &used), 0u);
  EXPECT_EQ(u[0], 0x20AC);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(UTF8_UTF16(u8(smile), 4, u, &used), 0u);
  EXPECT_EQ(u[0], 0xD83D);
  EXPECT_EQ(u[1], 0xDE00);
  // For the same two bytes UTF8_UTF32 reports XQS_UTF8_CUT_SHORT. This function reports a
  // replacement, so its caller cannot tell a cut end from a bad sequence by the status.
  EXPECT_EQ(UTF8_UTF16(u8(cut), 2, u, &used), XQS_UTF8_REPLACED);
  EXPECT_EQ(u[0], 0xFFFD);
  EXPECT_EQ(used, 2);
}

TEST(CopyUtf, CopiesWhatFitsAndSaysWhenNotAll) {
  const std::string src = "abcdef";
  uint8_t dst[8] = {};
  int64_t w = 0;
  EXPECT_EQ(COPY_UTF(u8(src), 6, dst, 8, &w), 0u);
  EXPECT_EQ(w, 6);
  // A short target still gets the part that fits: 4 of the 6 bytes are copied, w says 4, and the
  // status says that something was left out.
  EXPECT_EQ(COPY_UTF(u8(src), 6, dst, 4, &w), XQS_UTF8_TARGET_SMALL);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(bytesOf(dst, 4), "abcd");
}

// ---------------------------------------------------------------------------
// isLegalUTF8

// The out length is the length of the longest prefix that can still begin a
// well-formed sequence: the position of the first byte that is not a
// continuation byte, at most 1 when the second byte lies outside its lead's
// range, and 0 when the lead byte itself is invalid, whatever follows.
TEST(IsLegalUtf8, JudgesOneSequence) {
  struct Case {
    std::string bytes;
    int legal;
    int64_t prefix;
  };
  // An empty sequence is legal with prefix 0, and for a legal one the prefix is its whole length.
  // E2 82 41 gives 2, because 41 is the first byte that does not continue. F4 90 41 80 gives 1 and
  // not 2: 90 is already outside the range after F4, and that is judged first.
  const Case cases[] = {
      {"", 1, 0},
      {"A", 1, 1},
      {"\xC3\xA9", 1, 2},
      {"\xE2\x82\xAC", 1, 3},
      {"\xF4\x8F\xBF\xBF", 1, 4},
      {"\xED\xA0\x80", 0, 1},
      {"\xE0\x80\x80", 0, 1},
      {"\xF0\x8F\xBF\xBF", 0, 1},
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xE2\x41\xAC", 0, 1},
      {"\xE2\x82\x41", 0, 2},
      {"\xC0\x80", 0, 0},
      {"\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xF8\x88\x80\x80\x80", 0, 0},  // five bytes are never legal
      {"\xE0\x80\x41", 0, 1},             // a bad second byte and a bad third
      {"\xF4\x90\x41\x80", 0, 1},
      {"\xF0\x90\x80\x41", 0, 3},
      {"\xC0\x41", 0, 0},                  // a bad lead and a bad second byte
      {"\xFF\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const GuardedBytes g(c.bytes);
    // No row expects -1, so the prefix must be stored for legal and illegal sequences alike.
    int64_t prefix = -1;
    EXPECT_EQ(isLegalUTF8(reinterpret_cast<const uint8_t*>(g.data()), g.size(), &prefix), c.legal);
    EXPECT_EQ(prefix, c.prefix);
  }
}

// ---------------------------------------------------------------------------
// GET_UTF8_LEN_FROM_XQCHAR

TEST(Utf8Length, SumsTheSizesOfTheUnits) {
  const XQChar text[] = {0x41, 0xE9, 0x20AC, 0x1F600};
  // The sizes are 1, 2, 3 and 4 bytes, together 10.
  EXPECT_EQ(GET_UTF8_LEN_FROM_XQCHAR(text, 4), 10);
  EXPECT_EQ(GET_UTF8_LEN_FROM_XQCHAR(text, 0), 0);
  // The values lie on both sides of each change of size. Those above 10FFFF count as 4, although
  // UTF32_UTF8 writes the 3-byte U+FFFD for them, so for such units the sum is larger than what is
  // written.
  const XQChar edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0xFFFFFFFF};
  EXPECT_EQ(GET_UTF8_LEN_FROM_XQCHAR(edges, 9), 1 + 2 + 2 + 3 + 3 + 4 + 4 + 4 + 4);
}

TEST(Utf8Length, BothFormsGiveTheScalarSumForEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  // The last two values have the top bit set. A comparison of signed 32-bit numbers, which is what
  // AVX2 offers, would take them for negative and so for one-byte characters.
  const uint32_t edges[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0x80000000u, 0xFFFFFFFFu};
  std::vector<XQChar> text(300);
  // About two units in three come from the edges; the rest are arbitrary 32-bit values.
  for (XQChar& c : text) c = rng() % 3 ? edges[rng() % std::size(edges)] : rng();
  // Eight 4-byte units fill a 32-byte vector, so the starts 0 to 7 cover each position within one.
  for (size_t start = 0; start < 8; ++start) {
    // Lengths up to 70 are all tried, which takes in each remainder after whole vectors. Beyond
    // that the step of 17 is odd, so remainders still vary while the number of sums stays
    // moderate.
    for (size_t n = 0; start + n <= text.size(); n += (n < 70 ? 1 : 17)) {
      int64_t expected = 0;
      for (size_t i = start; i < start + n; ++i) {
        const uint32_t c = text[i];
        // The reference goes one unit at a time and uses unsigned comparisons.
        expected += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      }
      ASSERT_EQ(xq::utf::utf8LenGeneric(text.data() + start, static_cast<int64_t>(n)), expected) << start << " " << n;
      if (xq::utf::avx2Supported()) {
        ASSERT_EQ(xq::utf::utf8LenAvx2(text.data() + start, static_cast<int64_t>(n)), expected) << start << " " << n;
      }
    }
  }
  // The skip comes last, so the generic form has been checked in full before the test is marked as
  // skipped.
  if (!xq::utf::avx2Supported()) GTEST_SKIP() << "no AVX2 on this processor";
}

// ---------------------------------------------------------------------------
// Drivers

std::vector<XQChar> toXQ(const std::string& s, int64_t cap, int64_t* written, XQStatus* status,
                         XQUtfReader reader = UTF8_UTF32) {
  // cap is in bytes and the vector in units. The extra unit covers a cap that is not a multiple of
  // 4: 7 bytes give 7 / 4 + 1 = 2 units, of which one can be filled. The fill value makes a unit
  // that was counted but not written stand out.
  std::vector<XQChar> out(static_cast<size_t>(cap / 4 + 1), 0xEEEEEEEE);
  *status = ConvertToUTF32(s.data(), static_cast<int64_t>(s.size()), out.data(), cap, written, reader,
                           COPY_UTF32_SWAP);
  out.resize(static_cast<size_t>(*written / 4));
  return out;
}

TEST(ConvertToUtf32, StopsOnlyForRoomOrACutShortEnd) {
  struct Case {
    std::string text;
    // In bytes, 4 to a unit, so 7 has room for one unit and 3 bytes that stay unused.
    int64_t cap;
    std::vector<XQChar> units;
    XQStatus status;
  };
  // A lack of room hides an earlier replacement: with 8 bytes the FF has already become U+FFFD,
  // yet the status names the small target. At a cut-short end no U+FFFD is written, and the units
  // before it are complete.
  const Case cases[] = {
      {"", 0, {}, 0},
      {"a", 7, {'a'}, 0},
      {"ab", 7, {'a'}, XQS_UTF8_TARGET_SMALL},  // full with source left: not a complete result
      {"ab", 8, {'a', 'b'}, 0},
      {"a\xC3\xA9\xF0\x9F\x98\x80", 12, {'a', 0xE9, 0x1F600}, 0},
      // An ill-formed sequence becomes U+FFFD and the text after it is kept.
      {"a\xFF" "b", 12, {'a', 0xFFFD, 'b'}, XQS_UTF8_REPLACED},
      {"a\xC3\x22" "b", 16, {'a', 0xFFFD, '"', 'b'}, XQS_UTF8_REPLACED},
      {"\xE0\x80\x80" "c", 8, {0xFFFD, 'c'}, XQS_UTF8_REPLACED},
      // A source cut short at the end stops before the partial character.
      {"ab\xE2\x82", 16, {'a', 'b'}, XQS_UTF8_CUT_SHORT},
      {"a\xFF" "b", 8, {'a', 0xFFFD}, XQS_UTF8_TARGET_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " cap " + std::to_string(c.cap));
    int64_t written = -1;
    XQStatus status = 0;
    EXPECT_EQ(toXQ(c.text, c.cap, &written, &status), c.units);
    EXPECT_EQ(status, c.status);
  }
  XQChar one;
  EXPECT_EQ(ConvertToUTF32("a", 1, &one, 4, nullptr, UTF8_UTF32, COPY_UTF32_SWAP), 0u);  // written may be null
}

// Gives the same results as UTF8_UTF32 from a different address. The comparison below relies on
// this to send the driver through its callbacks; passing UTF8_UTF32 itself would compare one path
// with itself.
XQStatus forwardReader(const uint8_t* s, int64_t n, uint32_t* cp, int64_t* used) { return UTF8_UTF32(s, n, cp, used); }

TEST(ConvertToUtf32, InlinedPathMatchesThePathThroughTheCallbacks) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::string text = round % 2 ? utf8test::randomText(rng, rng() % 40) : utf8test::randomBytes(rng, rng() % 60);
    // Every third round puts up to 19 ASCII bytes in front, so the paths also meet long plain runs
    // before anything else.
    if (round % 3 == 0) text = std::string(rng() % 20, 'x') + text;
    // The range is 0 to 4 * size + 8. Each source byte makes at most one 4-byte unit, so both
    // targets that are too small and targets with room to spare occur.
    const int64_t cap = static_cast<int64_t>(rng() % (4 * text.size() + 9));
    int64_t w1 = 0, w2 = 0;
    XQStatus s1 = 0, s2 = 0;
    const auto fast = toXQ(text, cap, &w1, &s1);
    const auto slow = toXQ(text, cap, &w2, &s2, forwardReader);
    ASSERT_EQ(fast, slow) << testing::PrintToString(text) << " cap " << cap;
    ASSERT_EQ(s1, s2) << testing::PrintToString(text) << " cap " << cap;
    // Equal units are not enough: the two paths must also agree on the status and on the byte
    // count, above all where they stop early.
    ASSERT_EQ(w1, w2);
  }
}

std::string fromXQ(const std::vector<XQChar>& units, int64_t cap, XQStatus* status, XQUtfReader reader) {
  // The target is exactly cap bytes, and the string is then cut to what was written, so a partial
  // result can be compared too.
  std::string out(static_cast<size_t>(cap), '\0');
  int64_t written = -1;
  *status = ConvertFromUTF32(units.data(), static_cast<int64_t>(units.size() * 4), out.data(), cap, &written,
                             UTF32_UTF8, reader);
  out.resize(static_cast<size_t>(written));
  return out;
}

// The counterpart of forwardReader for the other direction: the same units as COPY_UTF32b_SWAP,
// through another pointer.
XQStatus forwardUnitReader(const uint8_t* s, int64_t n, uint32_t* cp, int64_t* used) {
  return COPY_UTF32b_SWAP(s, n, cp, used);
}

TEST(ConvertFromUtf32, ReportsWhatDidNotFitAndWhatWasReplaced) {
  struct Case {
    std::vector<XQChar> units;
    int64_t cap;
    std::string text;
    XQStatus status;
  };
  // The three characters take 1 + 2 + 3 = 6 bytes. A target filled to the last byte is a full
  // success when no unit is left over; with 5 bytes the result stops after 3, before the euro
  // sign.
  const Case cases[] = {
      {{'a', 0xE9, 0x20AC}, 6, "a\xC3\xA9\xE2\x82\xAC", 0},  // exactly full
      {{'a', 0xE9, 0x20AC}, 5, "a\xC3\xA9", XQS_UTF8_TARGET_SMALL},
      {{'a', 'b'}, 1, "a", XQS_UTF8_TARGET_SMALL},  // full with a unit left
      {{'a', 0xD800, 'b'}, 8, "a\xEF\xBF\xBD" "b", XQS_UTF8_REPLACED},
      {{0x110000, 'z'}, 8, "\xEF\xBF\xBDz", XQS_UTF8_REPLACED},
  };
  for (const Case& c : cases) {
    // The same rows must hold for both paths, with the reader itself and with its forwarding twin.
    for (XQUtfReader reader : {COPY_UTF32b_SWAP, forwardUnitReader}) {
      SCOPED_TRACE(testing::PrintToString(c.text) + " cap " + std::to_string(c.cap));
      XQStatus status = 0;
      EXPECT_EQ(fromXQ(c.units, c.cap, &status, reader), c.text);
      EXPECT_EQ(status, c.status);
    }
  }
  // 1 to 3 bytes that make no unit.
  const XQChar a[2] = {'a', 'b'};
  char out[8];
  int64_t w = -1;
  // The source length is in bytes: 6 bytes are one unit and 2 left over, so "a" is written before
  // the status reports the cut end. With 3 bytes there is no whole unit and w becomes 0.
  EXPECT_EQ(ConvertFromUTF32(a, 6, out, 8, &w, UTF32_UTF8, COPY_UTF32b_SWAP), XQS_UTF8_CUT_SHORT);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(ConvertFromUTF32(a, 3, out, 8, &w, UTF32_UTF8, COPY_UTF32b_SWAP), XQS_UTF8_CUT_SHORT);
  EXPECT_EQ(w, 0);
}

TEST(ConvertFromUtf32, InlinedPathMatchesThePathThroughTheCallbacks) {
  std::mt19937 rng(12);
  // Both sides of the size changes, both ends of the surrogates, and the first value above the
  // Unicode range.
  const uint32_t picks[] = {'a', 0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFF, 0x10000, 0x10FFFF, 0x110000};
  for (int round = 0; round < 400; ++round) {
    std::vector<XQChar> units(rng() % 40);
    // Half the units are lower-case letters, three in eight come from the picks and one in eight
    // is an arbitrary 32-bit value.
    for (XQChar& u : units) u = rng() % 2 ? 'a' + rng() % 26 : rng() % 4 ? picks[rng() % std::size(picks)] : rng();
    // From 0 to 4 * count + 4 bytes; a unit takes at most 4 bytes in UTF-8, so the upper end has
    // room to spare.
    const int64_t cap = static_cast<int64_t>(rng() % (4 * units.size() + 5));
    XQStatus s1 = 0, s2 = 0;
    const std::string fast = fromXQ(units, cap, &s1, COPY_UTF32b_SWAP);
    const std::string slow = fromXQ(units, cap, &s2, forwardUnitReader);
    ASSERT_EQ(fast, slow) << round << " cap " << cap;
    ASSERT_EQ(s1, s2) << round << " cap " << cap;
  }
}

TEST(ConvertFromUtf32, WritesUtf16InBothOrders) {
  const XQChar units[] = {'A', 0x1F600};
  uint8_t out[8];
  int64_t w = 0;
  EXPECT_EQ(ConvertFromUTF32(units, 8, out, 8, &w, UTF32_UTF16s, COPY_UTF32b_SWAP), 0u);
  // One unit for A and two for the pair D83D DE00, 6 bytes, low byte first. The length is given
  // because the text contains NULs.
  EXPECT_EQ(bytesOf(out, w), std::string("A\0\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(ConvertFromUTF32(units, 8, out, 8, &w, UTF32_UTF16s_SWAP, COPY_UTF32b_SWAP), 0u);
  EXPECT_EQ(bytesOf(out, w), std::string("\0A\xD8\x3D\xDE\x00", 6));
  // And back through the UTF-16 reader.
  XQChar back[2];
  // The order of the calls matters: out now holds the high byte first, the order UTF16_UTF32
  // reads. w goes in by value as the source length 6 before the call stores the new count in it.
  EXPECT_EQ(ConvertToUTF32(out, w, back, 8, &w, UTF16_UTF32, COPY_UTF32_SWAP), 0u);
  EXPECT_EQ(back[1], 0x1F600u);
}

TEST(Conversions, AgreeWithIcuOnWellFormedText) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const std::string text = utf8test::randomText(rng, rng() % 200);
    UErrorCode err = U_ZERO_ERROR;
    std::u16string u16(text.size() + 1, u'\0');
    int32_t n16 = 0;
    u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &n16, text.data(), static_cast<int32_t>(text.size()),
                  &err);
    // UTF-32 has no more units than UTF-16, so the byte count of the text is room enough here as
    // well.
    std::vector<UChar32> expected(text.size() + 1);
    int32_t n32 = 0;
    u_strToUTF32(expected.data(), static_cast<int32_t>(expected.size()), &n32, u16.data(), n16, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    expected.resize(static_cast<size_t>(n32));

    int64_t written = 0;
    XQStatus status = 0;
    // Four target bytes for each source byte is the most that can be needed, reached when the text
    // is all ASCII.
    const auto units = toXQ(text, static_cast<int64_t>(text.size() * 4), &written, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(std::vector<XQChar>(expected.begin(), expected.end()), units);
    // For well-formed text the computed size must equal the size it started from, so a caller can
    // allocate by it.
    ASSERT_EQ(GET_UTF8_LEN_FROM_XQCHAR(units.data(), static_cast<int64_t>(units.size())),
              static_cast<int64_t>(text.size()));
    // The target has exactly the size of the text, so this also shows that an exact fit is not
    // reported as too small.
    ASSERT_EQ(fromXQ(units, static_cast<int64_t>(text.size()), &status, COPY_UTF32b_SWAP), text);
    ASSERT_EQ(status, 0u);
  }
}

TEST(Conversions, NeverReadPastTheSource) {
  for (const std::string& tail : utf8test::illFormedTails()) {
    const GuardedBytes g("ab" + tail);
    XQChar out[16];
    int64_t w = 0;
    const XQStatus st = ConvertToUTF32(g.data(), g.size(), out, sizeof out, &w, UTF8_UTF32, COPY_UTF32_SWAP);
    // Which of the two comes back depends on the tail: cut short when its last sequence could
    // still go on, replaced when it could not. A plain 0 would mean that the defect went
    // unnoticed.
    EXPECT_TRUE(st == XQS_UTF8_REPLACED || st == XQS_UTF8_CUT_SHORT) << testing::PrintToString(tail);
    ConvertToUTF32(g.data(), g.size(), out, sizeof out, &w, forwardReader, COPY_UTF32_SWAP);
    // From here on the bytes are read as units they were not meant to be. Results are ignored,
    // since only reads beyond the guarded end matter.
    ConvertToUTF32(g.data(), g.size(), out, sizeof out, &w, UTF16_UTF32, COPY_UTF32_SWAP);
    ConvertToUTF32(g.data(), g.size(), out, sizeof out, &w, COPY_UTF32b, COPY_UTF32);
    char back[64];
    // The byte count need not be a multiple of 4, so the driver must leave the last 1 to 3 bytes
    // alone and not read a whole unit across the end.
    ConvertFromUTF32(g.data(), g.size(), back, sizeof back, &w, UTF32_UTF8, COPY_UTF32b_SWAP);
    ConvertFromUTF32(g.data(), g.size(), back, sizeof back, &w, UTF32_UTF8, forwardUnitReader);
  }
}

}  // namespace
