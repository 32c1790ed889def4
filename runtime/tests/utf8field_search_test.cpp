// Searching and translating UTF-8 text, and LIKE through the kernel's UTF-8
// services.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kernel_fixture.h"
#include "utf8_support.h"
#include "xq/status.h"
#include "xq/utf8field.h"

namespace {

using utf8test::GuardedBytes;

int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }
// Prints the text quoted and with unprintable bytes escaped, so a failing row with broken UTF-8
// stays readable.
std::string show(const std::string& s) { return testing::PrintToString(s); }

// These are std::string objects and not literals so that the tables can join them with +, which
// two plain literals do not allow.
const std::string EURO = "\xE2\x82\xAC";      // U+20AC
const std::string TRADE = "\xE2\x84\xA2";     // U+2122, same first byte as the euro
const std::string E_ACUTE = "\xC3\xA9";       // U+00E9
const std::string GRIN = "\xF0\x9F\x98\x80";  // U+1F600
const std::string IDEO_SPACE = "\xE3\x80\x80";  // U+3000

// ---------------------------------------------------------------------------
// Searches

TEST(Utf8Search, IndexText) {
  // Indexes are byte offsets from 0, and -1 means not found. An empty needle is found at 0, even
  // though nothing is compared.
  struct Case {
    std::string text, needle;
    int64_t index;
  };
  // In the row with the needle "\x98\x80!" the first two needle bytes equal the last two of the
  // text, and the third would lie one byte past its end.
  const Case cases[] = {
      {"hello", "lo", 3},
      {"hello", "", 0},
      {"lo", "hello", -1},
      {"", "a", -1},
      {"aaab", "aab", 1},
      {"ab" + GRIN, "\x98\x80!", -1},  // no comparison runs past the text
      {"ab" + GRIN + "c", GRIN + "c", 2},
  };
  for (const Case& c : cases) {
    const GuardedBytes text(c.text);
    EXPECT_EQ(xqzsu8IndexText(text.data(), text.size(), c.needle.data(), len(c.needle), XQ_ENC_UTF8), c.index)
        << show(c.text) << show(c.needle);
  }
}

// Looks for one whole character and returns its byte offset. A match on the first byte is not
// enough: in "x", trade mark, euro both signs start with E2, the second byte differs, and the
// answer is 1 + 3 = 4.
TEST(Utf8Search, FindCharText) {
  struct Case {
    std::string text, ch;
    int64_t offset;
  };
  const Case cases[] = {
      {"a" + EURO, EURO, 1},
      {"x" + TRADE + EURO, EURO, 4},  // the first byte matches twice
      {"ab" + GRIN, GRIN, 2},
      {"b" + EURO + "a", "a", 4},
      {"ab", "", 0},
      {"", EURO, -1},
      {"ab", EURO, -1},
      {"ab\xE2\x82", EURO, -1},  // a character cut short by the text's end
  };
  for (const Case& c : cases) {
    const GuardedBytes text(c.text);
    EXPECT_EQ(xqzsu8FindCharText(text.data(), text.size(), c.ch.data(), len(c.ch), XQ_ENC_UTF8), c.offset)
        << show(c.text) << show(c.ch);
  }
}

// The find entries return the offset of the first character that is in the set, the verify entries
// that of the first character that is not; -1 means there is none. An empty text therefore gives
// -1 for both, and an empty set gives -1 and 0.
TEST(Utf8Search, FindCharsAndVerify) {
  struct Case {
    std::string text, set;
    int64_t find, verify;
  };
  // With two accented letters and a euro in front, the 'a' that verify stops at is at 2 + 3 + 2 =
  // 7. The literal "\xC3" "a" is split because a hex escape would otherwise take the 'a' as
  // another digit.
  const Case cases[] = {
      {"abcz", "xyz", 3, 0},
      {"abcz", "ab", 0, 2},
      {"abc", "abc", 0, -1},
      {"abc", "", -1, 0},
      {"", "abc", -1, -1},
      {"ab" + EURO + "x", "x" + EURO, 2, 0},
      {E_ACUTE + EURO + E_ACUTE + "a", E_ACUTE + EURO, 0, 7},
      {"ab" + E_ACUTE, E_ACUTE, 2, 0},  // a set of one character
      {"a" + TRADE + EURO, EURO + GRIN, 4, 0},
      {"\xC3" "a", E_ACUTE + "a", 1, 0},  // a cut-short character is not the whole one
  };
  for (const Case& c : cases) {
    const GuardedBytes text(c.text);
    const GuardedBytes set(c.set);
    EXPECT_EQ(xqzsu8FindChars(text.data(), text.size(), set.data(), set.size()), c.find) << show(c.text) << show(c.set);
    // The Text forms have no expected values of their own; they must agree with the plain forms on
    // every row.
    EXPECT_EQ(xqzsu8FindCharsText(text.data(), text.size(), set.data(), set.size()), c.find);
    EXPECT_EQ(xqzsu8Verify(text.data(), text.size(), set.data(), set.size()), c.verify) << show(c.text) << show(c.set);
    EXPECT_EQ(xqzsu8VerifyText(text.data(), text.size(), set.data(), set.size()), c.verify);
  }
}

// ---------------------------------------------------------------------------
// Translation

struct Translated {
  XQStatus status;
  std::string text;
};

// Calls any of the transliterating entries, which share one signature. The lists are passed
// without byte lengths, so count, the number of entries in them, must be right for both.
template <class Fn>
Translated run(Fn fn, const std::string& src, const std::string& to, const std::string& from, int64_t count,
               int64_t capacity) {
  std::string target(static_cast<size_t>(capacity), '#');
  int64_t written = -1;
  const XQStatus st = fn(src.data(), len(src), to.data(), from.data(), count, target.data(), capacity, &written);
  // Unlike a failed number format, a translation that runs out of room still reports what it
  // wrote, so the text is cut at written whatever the status.
  return {st, target.substr(0, static_cast<size_t>(written))};
}

// The character at a position in from is replaced by the one at the same position in to, and count
// is in characters, not bytes. A replacement may be longer or shorter than what it replaces.
TEST(Utf8Translate, TransliterateCharactersThroughTheLists) {
  struct Case {
    std::string src, to, from;
    int64_t count, capacity;
    XQStatus status;
    std::string expected;
  };
  // Where room runs out, output stops at a whole character. With five bytes, "aaa" gives two
  // alphas in four bytes and leaves the fifth unused, because the third alpha needs two.
  const Case cases[] = {
      {"caf" + E_ACUTE, "e", E_ACUTE, 1, 16, 0, "cafe"},
      {"abc", "\xCE\xB1", "a", 1, 16, 0, "\xCE\xB1" "bc"},  // longer replacement, later characters follow it
      {"aaa", "\xCE\xB1", "a", 1, 5, XQS_UTF8_TARGET_SMALL, "\xCE\xB1\xCE\xB1"},
      {E_ACUTE + "x" + E_ACUTE, "xy", E_ACUTE + E_ACUTE, 2, 16, 0, "xxx"},  // the first match counts
      {EURO + GRIN, GRIN + "e", EURO + GRIN, 2, 16, 0, GRIN + "e"},
      {"ab" + EURO, "y" + EURO, "a" + E_ACUTE, 2, 16, 0, "yb" + EURO},  // unlisted characters stay
      {"ab" + EURO, "y" + EURO, "a" + E_ACUTE, 2, 4, XQS_UTF8_TARGET_SMALL, "yb"},
      {"cab", "xyz", "abc", 3, 16, 0, "zxy"},  // ASCII lists take the bytewise form
  };
  for (const Case& c : cases) {
    // The braced list compiles only while both entries have exactly the same type.
    for (auto fn : {xqzsu8Transliterate, xqzsu8TransliterateText}) {
      const Translated t = run(fn, c.src, c.to, c.from, c.count, c.capacity);
      EXPECT_EQ(t.status, c.status) << show(c.src);
      EXPECT_EQ(t.text, c.expected) << show(c.src);
    }
  }
}

TEST(Utf8Translate, TransliterateLitMapsBytes) {
  struct Case {
    std::string src, to, from;
    int64_t capacity;
    XQStatus status;
    std::string expected;
  };
  // In the last row "xy" takes two of the four bytes and the euro needs three, so the result ends
  // after "xy".
  const Case cases[] = {
      {"cab", "xyz", "abc", 16, 0, "zxy"},
      {"aa", "xy", "aa", 16, 0, "xx"},  // the lowest index counts
      {"a" + E_ACUTE + "b", "xy", "ab", 16, 0, "x" + E_ACUTE + "y"},
      {"abcd", "xyz", "abc", 3, XQS_UTF8_TARGET_SMALL, "xyz"},
      {"ab" + EURO, "xy", "ab", 4, XQS_UTF8_TARGET_SMALL, "xy"},  // the euro is not split
  };
  for (const Case& c : cases) {
    // The lists are ASCII, so their byte length is also the character count that the general entry
    // below expects.
    const Translated t = run(xqzsu8TransliterateLit, c.src, c.to, c.from, len(c.to), c.capacity);
    EXPECT_EQ(t.status, c.status) << show(c.src);
    EXPECT_EQ(t.text, c.expected) << show(c.src);
    // Through the general entry the ASCII lists give the same.
    const Translated g = run(xqzsu8Transliterate, c.src, c.to, c.from, len(c.to), c.capacity);
    EXPECT_EQ(g.status, c.status) << show(c.src);
    EXPECT_EQ(g.text, c.expected) << show(c.src);
  }
}

// The replacement comes before the word in the argument list. The search goes from left to right
// and tries every position: in "caat" the 'a' at 1 is not followed by 't', so the match is at 2.
TEST(Utf8Translate, TranwordReplacesEveryOccurrence) {
  struct Case {
    std::string src, replacement, word;
    int64_t capacity;
    XQStatus status;
    std::string expected;
  };
  // The full result "a dog and a dog" has 15 bytes, so capacity 15 succeeds and 14 fails with all
  // but the last byte written.
  const Case cases[] = {
      {"a cat and a cat", "dog", "cat", 64, 0, "a dog and a dog"},
      {"a cat and a cat", "dog", "cat", 10, XQS_UTF8_TARGET_SMALL, "a dog and "},
      {"a cat and a cat", "dog", "cat", 15, 0, "a dog and a dog"},
      {"a cat and a cat", "dog", "cat", 14, XQS_UTF8_TARGET_SMALL, "a dog and a do"},
      {"caat", "X", "at", 64, 0, "caX"},
      {"5" + EURO + " + 6" + EURO, "EUR", EURO, 64, 0, "5EUR + 6EUR"},
      {"x" + EURO, "", EURO, 64, 0, "x"},
      {"xx", EURO + EURO, "x", 4, XQS_UTF8_TARGET_SMALL, EURO},  // the replacement ends on a whole character
      {"ab" + GRIN + "cat", "", "cat", 5, XQS_UTF8_TARGET_SMALL, "ab"},  // as does a copied piece
      {"abc", "", "zz", 2, XQS_UTF8_TARGET_SMALL, "ab"},  // source left over
      {"abc", "x", "", 64, 0, "abc"},
      {"ab" + EURO, "x", "", 4, XQS_UTF8_TARGET_SMALL, "ab"},
      {"", "x", "y", 4, 0, ""},
      // Removed words left at the end are no source left over: the whole
      // result was written. Blanks left over are.
      {" ", "", " ", 0, 0, ""},
      {"\xC3\xA9" + IDEO_SPACE + "b" + IDEO_SPACE, "", IDEO_SPACE, 3, 0, "\xC3\xA9" "b"},
      {"ab" + IDEO_SPACE + IDEO_SPACE, "", IDEO_SPACE, 2, 0, "ab"},
      {"ab ", "", IDEO_SPACE, 2, XQS_UTF8_TARGET_SMALL, "ab"},
      {"ab" + IDEO_SPACE + "c", "", IDEO_SPACE, 2, XQS_UTF8_TARGET_SMALL, "ab"},
  };
  for (const Case& c : cases) {
    // Capacity 0 is a real case: the target is then an empty string whose data() is still not
    // null, so the call is not refused for its pointer.
    std::string target(static_cast<size_t>(c.capacity), '#');
    int64_t written = -1;
    EXPECT_EQ(xqzsu8Tranword(c.src.data(), len(c.src), c.replacement.data(), len(c.replacement), c.word.data(),
                             len(c.word), target.data(), c.capacity, &written),
              c.status)
        << show(c.src) << c.capacity;
    EXPECT_EQ(target.substr(0, static_cast<size_t>(written)), c.expected) << show(c.src) << c.capacity;
  }
}

TEST(Utf8Translate, NullTextIsRefused) {
  char target[8];
  int64_t written = -1;
  EXPECT_EQ(xqzsu8Tranword(nullptr, 3, "a", 1, "b", 1, target, 8, &written), XQS_INVALID);
  // A refused call still sets the count to 0, so a caller who reads it without looking at the
  // status finds no text.
  EXPECT_EQ(written, 0);
  EXPECT_EQ(xqzsu8Transliterate("abc", 3, "x", "a", 1, nullptr, 8, &written), XQS_INVALID);
  EXPECT_EQ(xqzsu8TransliterateLit("abc", 3, nullptr, "a", 1, target, 8, &written), XQS_INVALID);
}

// ---------------------------------------------------------------------------
// LIKE

class Utf8Like : public xqtest::KernelTest {};

TEST_F(Utf8Like, WildcardsEscapesAndMultiByteCharacters) {
  struct Case {
    std::string text, pattern;
    XQChar escape;
    int32_t matched;
  };
  // The escape is given as a code point, not as bytes: 0xA4 stands in the pattern as C2 A4. An
  // escape of 0 means there is none. In "abcabd" against "%abd" the try at 0 fails on the third
  // character, and the match is found by trying again at 3.
  const Case cases[] = {
      {"abc", "a%", 0, 1},
      {"abc", "a_c", 0, 1},
      {"ac", "a_c", 0, 0},
      {"abc", "%", 0, 1},
      {"", "%", 0, 1},
      {"", "", 0, 1},
      {"a", "", 0, 0},
      {"", "_", 0, 0},
      {"abc", "ABC", 0, 0},  // case counts
      {"\xC3\xBC" "ber", "_ber", 0, 1},  // '_' takes a whole two-byte character
      {GRIN + "!", "_!", 0, 1},
      {GRIN + "!", "__!", 0, 0},
      {"5" + EURO, "%" + EURO, 0, 1},
      {"mississippi", "%iss%pi", 0, 1},
      {"abcabd", "%abd", 0, 1},
      {"abcabc", "%abd", 0, 0},
      {"a%b", "a\\%b", '\\', 1},
      {"axb", "a\\%b", '\\', 0},
      {"a_b", "a\\_b", '\\', 1},
      {"axb", "a\\_b", '\\', 0},
      {"a\\b", "a\\\\b", '\\', 1},
      {"a\\b", "a\\b", 0, 1},  // without an escape the backslash is plain
      {"100%", "100\xC2\xA4%", 0xA4, 1},  // a two-byte escape character
      {"1000", "100\xC2\xA4%", 0xA4, 0},
      {"a" + EURO + "b", "a\xE2\x82%", 0, 0},  // a cut-short pattern character matches no whole one
      {"a\xFF" "b", "a_b", 0, 1},  // an ill-formed byte is one character
      {"a\xFF" "b", "a\xFF" "b", 0, 1},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that a mismatch is written as 0 and not merely left alone.
    int32_t matched = -1;
    EXPECT_EQ(xqzsu8Like(c.text.data(), len(c.text), c.pattern.data(), len(c.pattern), 0, nullptr, c.escape,
                         &matched, 0),
              0u)
        << show(c.text) << show(c.pattern);
    EXPECT_EQ(matched, c.matched) << show(c.text) << show(c.pattern);
  }
}

TEST_F(Utf8Like, DanglingEscapesAndBadArgumentsAreRefused) {
  // An escape must be followed by something it can escape. The patterns here end in the escape or
  // put it before an ordinary letter, and are refused as invalid instead of giving no match.
  const struct {
    std::string pattern;
    XQChar escape;
  } bad[] = {{"ab\\", '\\'}, {"a\\bc", '\\'}, {"\xC2\xA4", 0xA4}};
  for (const auto& b : bad) {
    int32_t matched = -1;
    EXPECT_EQ(xqzsu8Like("ab", 2, b.pattern.data(), len(b.pattern), 0, nullptr, b.escape, &matched, 0), XQS_INVALID)
        << show(b.pattern);
    EXPECT_EQ(matched, 0);
  }
  int32_t matched = -1;
  EXPECT_EQ(xqzsu8Like(nullptr, 2, "%", 1, 0, nullptr, 0, &matched, 0), XQS_INVALID);
  EXPECT_EQ(xqzsu8Like("ab", -1, "%", 1, 0, nullptr, 0, &matched, 0), XQS_INVALID);
  EXPECT_EQ(xqzsu8Like("ab", 2, "%", 1, 0, nullptr, 0, nullptr, 0), XQS_INVALID);
  EXPECT_EQ(xqzsu8Like("ab", 2, "%", 1, 1, nullptr, 0, &matched, 0), XQS_UNSUPPORTED);
}

// The text holds no 'b', so no split can succeed. A matcher that tried every way of spreading the
// seven 'a' over 20000 places would not finish in any useful time; the five seconds are a wide
// margin for one that does not.
TEST_F(Utf8Like, ManyWildcardsOverALongTextStayQuick) {
  const std::string text(20000, 'a');
  const std::string pattern = "%a%a%a%a%a%a%a%b";
  int32_t matched = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(xqzsu8Like(text.data(), len(text), pattern.data(), len(pattern), 0, nullptr, 0, &matched, 0), 0u);
  EXPECT_EQ(matched, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The arranged failure hits one call. The second call succeeds, which shows that the entry asks
// for the services again and does not remember the failure.
TEST_F(Utf8Like, TheServicesCanFail) {
  xqk::failFactory("xqnlsUtf8Services");
  int32_t matched = -1;
  EXPECT_EQ(xqzsu8Like("ab", 2, "a%", 2, 0, nullptr, 0, &matched, 0), XQS_NOMEM);
  EXPECT_EQ(matched, 0);
  EXPECT_EQ(xqzsu8Like("ab", 2, "a%", 2, 0, nullptr, 0, &matched, 0), 0u);
  EXPECT_EQ(matched, 1);
}

// Takes the usual boot options and changes only the NLS switch, so the kernel itself is there.
class Utf8LikeWithoutNls : public xqtest::KernelTest {
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o = KernelTest::bootOptions();
    o.withNls = false;
    return o;
  }
};

TEST_F(Utf8LikeWithoutNls, ReportsTheMissingServices) {
  int32_t matched = -1;
  EXPECT_EQ(xqzsu8Like("ab", 2, "a%", 2, 0, nullptr, 0, &matched, 0), XQS_NO_NLS);
  EXPECT_EQ(matched, 0);
}

// Uses no fixture, so no kernel is booted for it. The status differs from XQS_NO_NLS, which means
// a kernel without NLS. A kernel left attached by an earlier test would change the answer.
TEST(Utf8LikeBeforeHandshake, ReportsNoKernel) {
  int32_t matched = -1;
  EXPECT_EQ(xqzsu8Like("ab", 2, "a%", 2, 0, nullptr, 0, &matched, 0), XQS_UNAVAILABLE);
  EXPECT_EQ(matched, 0);
}

}  // namespace
