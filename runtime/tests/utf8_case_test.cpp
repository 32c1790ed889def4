// UTF-8 case mapping, comparison and normalisation, on the stand-in kernel's
// national-language services.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

#include "kernel_fixture.h"
#include "utf8_support.h"
#include "xq/status.h"
#include "xq/utf8.h"

namespace {

using utf8test::GuardedBytes;

// The functions under test take and report byte counts as int64_t, so the cast keeps the size
// comparisons signed.
int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }

// Boots with the fixture's default options. The locale and normaliser tests need the
// national-language object; a second fixture further down switches it off.
class Utf8Case : public xqtest::KernelTest {};

// ---------------------------------------------------------------------------
// In place

TEST_F(Utf8Case, InPlaceKeepsTheByteLength) {
  // In each case out has exactly as many bytes as text, because the in-place calls get a pointer
  // and a size and have no way to report a new length.
  struct Case {
    bool upper;
    std::string text;
    std::string out;
  };
  // A mapping that shrinks leaves its freed bytes as blanks at the end of the whole text, not
  // behind the character: KELVIN SIGN (3 bytes) and a become k, a and two blanks. A mapping that
  // would grow, such as U+023F from 2 to 3 bytes, is not made and the character stays.
  const Case cases[] = {
      {false, "ABC", "abc"},
      {false, "\xC3\x80\xC3\x89T\xC3\x89", "\xC3\xA0\xC3\xA9t\xC3\xA9"},            // ÀÉTÉ
      {false, "\xC4\xB0X", "ix "},                                                  // İ becomes i: padded
      {false, "\xE2\x84\xAA" "a", "ka  "},                                          // KELVIN SIGN becomes k
      {false, "A\xFF" "B\xC3", "a\xFF" "b\xC3"},                                    // ill-formed bytes stay
      {false, "\xE0\x80\x80Z", "\xE0\x80\x80z"},
      {true, "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                               // ß has no simple upper case
      {true, "\xC8\xBF" "a", "\xC8\xBF" "A"},  // U+023F's upper case takes 3 bytes: kept
      {true, "\xC9\x90x", "\xC9\x90X"},  // so does U+0250's (U+2C6F)
      {true, "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},                               // σα
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const GuardedBytes g(c.text);
    (c.upper ? xqzsu8Upper : xqzsu8Lower)(g.data(), g.size());
    // Compares over the original size, so the padding blanks must be there too.
    EXPECT_EQ(std::string(g.data(), g.size()), c.out);
  }
}

// ---------------------------------------------------------------------------
// Into a second buffer

TEST_F(Utf8Case, CopyMeasuresStopsAndReplaces) {
  // Five bytes for four characters; both é and É take two, so the upper-case text needs five as
  // well.
  const std::string text = "abc\xC3\xA9";
  int64_t need = -1;
  // A null target with capacity 0 measures: the status is 0, not XQS_UTF8_TARGET_SMALL, and the
  // count is the full size needed.
  EXPECT_EQ(xqzsu8Upper2(text.data(), len(text), nullptr, 0, &need), 0u);
  EXPECT_EQ(need, 5);
  EXPECT_EQ(xqzsu8Upper2(text.data(), len(text), nullptr, 0, nullptr), 0u);
  char out[16];
  int64_t w = -1;
  EXPECT_EQ(xqzsu8Upper2(text.data(), len(text), out, 5, &w), 0u);
  EXPECT_EQ(std::string(out, w), "ABC\xC3\x89");
  // ABC fills three of the four bytes and É needs two, so the copy stops before É rather than
  // splitting it, and w is 3.
  EXPECT_EQ(xqzsu8Upper2(text.data(), len(text), out, 4, &w), XQS_UTF8_TARGET_SMALL);
  EXPECT_EQ(std::string(out, w), "ABC");

  // Unlike the in-place call, a copy that shrinks is not padded: three bytes become two.
  const std::string dotted = "\xC4\xB0Z";  // İ
  EXPECT_EQ(xqzsu8Lower2(dotted.data(), len(dotted), out, 16, &w), 0u);
  EXPECT_EQ(std::string(out, w), "iz");
  // The cut-short E2 82 counts as one ill-formed sequence, so the result is 1 + 3 + 1 + 3 = 8
  // bytes with two U+FFFD.
  const std::string bad = "A\xFF" "B\xE2\x82";
  EXPECT_EQ(xqzsu8Lower2(bad.data(), len(bad), out, 16, &w), XQS_UTF8_REPLACED);
  EXPECT_EQ(std::string(out, w), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Measuring has to report the same status and size as writing; w still holds the 8 of the call
  // above.
  EXPECT_EQ(xqzsu8Lower2(bad.data(), len(bad), nullptr, 0, &need), XQS_UTF8_REPLACED);
  EXPECT_EQ(need, w);
}

// Builds the expected text one code point at a time with ICU's simple mapping, without context or
// locale. The fixed seed makes a failing text come up again on the next run.
TEST_F(Utf8Case, CopyAgreesWithIcuSimpleMapping) {
  std::mt19937 rng(21);
  for (int round = 0; round < 100; ++round) {
    const std::string text = utf8test::randomText(rng, rng() % 50);
    for (bool upper : {false, true}) {
      std::string expected;
      for (size_t i = 0; i < text.size();) {
        UChar32 c;
        // U8_NEXT advances i itself. For ill-formed bytes it gives a negative value that the
        // unchecked append below could not encode, so the random text has to be well-formed, as
        // the expected status 0 also demands.
        U8_NEXT(text.data(), i, text.size(), c);
        const UChar32 m = upper ? u_toupper(c) : u_tolower(c);
        char b[4];
        int32_t k = 0;
        U8_APPEND_UNSAFE(b, k, m);
        expected.append(b, k);
      }
      // A simple mapping can lengthen a character, for instance from 2 to 3 bytes, which twice the
      // size covers; the extra 4 bytes give an empty text a real target too.
      std::string out(text.size() * 2 + 4, '\0');
      int64_t w = 0;
      ASSERT_EQ((upper ? xqzsu8Upper2 : xqzsu8Lower2)(text.data(), len(text), out.data(), len(out), &w), 0u);
      ASSERT_EQ(out.substr(0, w), expected) << testing::PrintToString(text);
    }
  }
}

// ---------------------------------------------------------------------------
// With a locale

TEST_F(Utf8Case, WithoutALocaleTheSimpleMappingIsUsedAndSaidSo) {
  char out[8];
  int64_t w = -1;
  // The status only tells that no locale rules were applied; the output is complete.
  EXPECT_EQ(xqzsu8LocaleLower(nullptr, "ABC", 3, out, 8, &w), XQS_SIMPLE_CASE_USED);
  EXPECT_EQ(std::string(out, w), "abc");
  // A target that is too small takes precedence over the note about the simple mapping.
  EXPECT_EQ(xqzsu8LocaleUpper(nullptr, "abc", 3, out, 2, &w), XQS_UTF8_TARGET_SMALL);
  // The C locale gives the simple mapping as well, with ß kept, but counts as a locale, so the
  // status is 0.
  EXPECT_EQ(xqzsu8LocaleUpper(xqk::locale("C"), "stra\xC3\x9F" "e", 7, out, 8, &w), 0u);
  EXPECT_EQ(std::string(out, w), "STRA\xC3\x9F" "E");  // a locale without special casing
}

// The text and its mapping under one locale. Their lengths may differ, since full mappings can
// turn one character into several or drop one.
struct LocaleCase {
  const char* locale;
  bool upper;
  std::string text;
  std::string out;
};

TEST_F(Utf8Case, LocalesMapWithTheirSpecialCasing) {
  // The sigma cases depend on position: in ΣΑ ΟΣ. the first sigma starts a word and becomes CF 83,
  // while the last one, with a letter before it and a full stop after it, becomes the final form
  // CF 82.
  const LocaleCase cases[] = {
      // Turkish and Azeri dotted and dotless i.
      {"tr_TR", true, "i\xC4\xB1", "\xC4\xB0I"},
      {"tr_TR", false, "I\xC4\xB0", "\xC4\xB1i"},
      {"tr_TR", false, "I\xCC\x87x", "ix"},  // I and COMBINING DOT ABOVE: i, the dot gone
      {"az", true, "iyi", "\xC4\xB0Y\xC4\xB0"},
      {"az", false, "IRMAK", "\xC4\xB1rmak"},
      {"en_US", true, "i", "I"},
      {"en_US", false, "I", "i"},
      // Lithuanian keeps the dot of i under an accent.
      {"lt", false, "\xC3\x8C", "i\xCC\x87\xCC\x80"},         // Ì
      {"lt", false, "I\xCC\x80", "i\xCC\x87\xCC\x80"},         // I and COMBINING GRAVE
      {"lt", true, "i\xCC\x87", "I"},                          // the dot above i goes when upper-cased
      // Greek final sigma.
      {"el", false, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},            // ΟΔΟΣ
      {"el", false, "\xCE\xA3\xCE\x91 \xCE\x9F\xCE\xA3.", "\xCF\x83\xCE\xB1 \xCE\xBF\xCF\x82."},         // ΣΑ ΟΣ.
      {"en_US", false, "\xCE\x9F\xCE\xA3 ", "\xCE\xBF\xCF\x82 "},
      {"el", true, "\xCE\xAC\xCE\xBB\xCF\x86\xCE\xB1", "\xCE\x91\xCE\x9B\xCE\xA6\xCE\x91"},             // άλφα
      // Full mappings that change the length.
      {"de_DE", true, "Stra\xC3\x9F" "e", "STRASSE"},
      {"en_US", true, "\xEF\xAC\x81", "FI"},                   // ﬁ
      {"en_US", false, "\xC4\xB0", "i\xCC\x87"},               // İ outside Turkish
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.upper ? " upper " : " lower ") + testing::PrintToString(c.text));
    XQLocale* loc = xqk::locale(c.locale);
    const GuardedBytes g(c.text);
    const auto fn = c.upper ? xqzsu8LocaleUpper : xqzsu8LocaleLower;
    int64_t need = -1, w = -1;
    // The measuring call must already count the special casing: ß in Straße adds no byte as SS,
    // but Ì in Lithuanian grows from 2 to 5.
    EXPECT_EQ(fn(loc, g.data(), g.size(), nullptr, 0, &need), 0u);
    EXPECT_EQ(need, len(c.out));
    // Ample room, as the longest expected result has 10 bytes.
    std::string out(32, '\0');
    EXPECT_EQ(fn(loc, g.data(), g.size(), out.data(), len(out), &w), 0u);
    EXPECT_EQ(out.substr(0, w), c.out);
    // One byte short: the last character's mapping is left out whole.
    if (len(c.out) > 1) {
      // One-byte results are skipped because the capacity would be 0, as in a measuring call. More
      // than one byte may be missing, since a whole mapping is dropped, so the checks ask for a
      // shorter, matching prefix and no exact length.
      EXPECT_EQ(fn(loc, g.data(), g.size(), out.data(), len(c.out) - 1, &w), XQS_UTF8_TARGET_SMALL);
      EXPECT_LT(w, len(c.out));
      EXPECT_EQ(out.substr(0, w), c.out.substr(0, w));
    }
  }
}

// Compares whole-text mapping with ICU's, which works on UTF-16, so the expected text goes from
// UTF-8 to UTF-16, is mapped there and comes back.
TEST_F(Utf8Case, LocaleMappingAgreesWithIcuOnWholeTexts) {
  std::mt19937 rng(17);
  for (const char* locale : {"en_US", "tr_TR", "de_DE"}) {
    XQLocale* loc = xqk::locale(locale);
    for (int round = 0; round < 60; ++round) {
      std::string text = utf8test::randomText(rng, rng() % 40);
      // A sigma's final form depends on more than its neighbours.
      for (size_t p; (p = text.find("\xCE\xA3")) != std::string::npos;) text.replace(p, 2, "S");
      for (bool upper : {false, true}) {
        UErrorCode err = U_ZERO_ERROR;
        // UTF-8 never has fewer bytes than the same text has UTF-16 units, so text.size() units
        // suffice. The mapped text gets three times that, because one character can map to as many
        // as three.
        std::u16string u16(text.size() + 1, u'\0'), mapped(text.size() * 3 + 8, u'\0');
        int32_t n16 = 0;
        u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &n16, text.data(), len(text), &err);
        const int32_t nm = (upper ? u_strToUpper : u_strToLower)(mapped.data(), static_cast<int32_t>(mapped.size()),
                                                                 u16.data(), n16, locale, &err);
        // One UTF-16 unit takes at most three UTF-8 bytes.
        std::string expected(static_cast<size_t>(nm) * 3, '\0');
        int32_t n8 = 0;
        u_strToUTF8(expected.data(), static_cast<int32_t>(expected.size()), &n8, mapped.data(), nm, &err);
        // ICU calls do nothing once err holds a failure, so one check covers all three. A result
        // that exactly fills its buffer is only a warning and passes.
        ASSERT_TRUE(U_SUCCESS(err));
        expected.resize(static_cast<size_t>(n8));
        std::string out(text.size() * 3 + 8, '\0');
        int64_t w = 0;
        ASSERT_EQ((upper ? xqzsu8LocaleUpper : xqzsu8LocaleLower)(loc, text.data(), len(text), out.data(), len(out),
                                                                  &w),
                  0u);
        ASSERT_EQ(out.substr(0, w), expected) << locale << " " << testing::PrintToString(text);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Comparison

struct CompareCase {
  // The exact return value is compared, not just its sign, because the order ignoring case tells 1
  // from 2.
  std::string a, b;
  int result;
};

// Bytes compare as unsigned values, so é (C3 A9) sorts after e (65), and a text sorts after its
// own prefix.
TEST_F(Utf8Case, BinaryOrder) {
  const CompareCase cases[] = {
      {"ab", "abc", -1}, {"abd", "abc", 1}, {"abc", "abc", 0}, {"", "", 0}, {"\xC3\xA9", "e", 1}, {"", "a", -1},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(xqzsu8Compare(c.a.data(), len(c.a), c.b.data(), len(c.b)), c.result) << c.a << " / " << c.b;
    EXPECT_EQ(xqzsu8CompareText(c.a.data(), len(c.a), c.b.data(), len(c.b), XQ_ENC_UTF8), c.result);
  }
}

// A result of 2 or -2 means the texts differ beyond case, 1 or -1 that only case differs, and 0
// that they match, trailing blanks aside. A real difference outranks an earlier case difference:
// Éa against éb gives -2, although É against é alone gives -1.
TEST_F(Utf8Case, OrderIgnoringCase) {
  // In the last three cases E0 announces three bytes and F0 four, but a new lead byte comes too
  // early. The mapping must restart there: E0 80 é against E0 80 É is 1, a case difference. Taking
  // C3 into the broken sequence would leave A9 against 89, no longer a case pair.
  const CompareCase cases[] = {
      {"abc", "ABC", 1},
      {"ABC", "abc", -1},
      {"abc", "abd", -2},
      {"abd", "ABC", 2},
      {"abc", "abc  ", 0},
      {"abc  ", "abc", 0},
      {"abc  x", "abc", 2},
      {"abc", "abc  x", -2},
      {"abcd", "abc", 2},
      {"aBc", "Abc", 1},  // the first case difference decides
      {"", "  ", 0},
      {"\xC3\xA9", "\xC3\x89", 1},                 // é / É
      {"\xC3\x89" "a", "\xC3\xA9" "b", -2},
      {"\xC3\x89" "cole", "\xC3\xA9" "COLE", -1},
      {"\xCE\xA3", "\xCF\x83", -1},               // Σ / σ
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", -2},
      {"a\xFF", "a\xFE", 2},                       // ill-formed bytes match only themselves
      {"a\xFF", "a\xFF", 0},
      {"a\xC3", "a\xC4", -2},
      // An ill-formed lead byte with fewer continuation bytes than its length:
      // the character after it keeps its own first byte.
      {"\xE0\x80\xC3\xA9", "\xE0\x80\xC3\x89", 1},
      {"\xF0\x9F\xC3\x89x", "\xF0\x9F\xC3\xA9X", -1},
      {"\xE0\x80\xC3\xA9", "\xE0\x80\xC3\xAA", -2},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
    const GuardedBytes a(c.a), b(c.b);
    EXPECT_EQ(xqzsu8NormCompare(a.data(), a.size(), b.data(), b.size()), c.result);
    EXPECT_EQ(xqzsu8NormCompareText(a.data(), a.size(), b.data(), b.size(), XQ_ENC_UTF8), c.result);
  }
}

TEST_F(Utf8Case, EqualityIgnoringCase) {
  struct Case {
    std::string a, b;
    // The first is the answer of the calls that map all characters, the second that of the call
    // that folds ASCII letters alone; É against é is 1 and 0.
    int equal, asciiEqual;
  };
  // ß against SS is unequal because one character maps to one; the normalising comparison further
  // down treats the same pair as equal when it ignores case.
  const Case cases[] = {
      {"abc", "ABC", 1, 1},
      {"Stra\xC3\x9F" "e", "STRASSE", 0, 0},  // mapping is character by character
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole", 1, 0},
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", 1, 0},
      {"", "", 1, 1},
      {"", "a", 0, 0},
      {"abc", "abc ", 0, 0},  // trailing blanks count
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1, 1},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 1, 0},  // DESERET capital and small long I
      {"\xC3", "\xC4", 0, 0},
      {"x\xC3", "X\xC3", 1, 1},
      {"\xE0\x80\xC3\xA9", "\xE0\x80\xC3\x89", 1, 0},  // ill-formed lead, then é / É
      {"\xF0\x9F\xCE\xA3", "\xF0\x9F\xCF\x83", 1, 0},  // cut-short emoji lead, then Σ / σ
      {"\xE0\x80\xC3\xA9", "\xE0\x80\xC3\xAA", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
    const GuardedBytes a(c.a), b(c.b);
    EXPECT_EQ(xqzsu8NormEqual(a.data(), a.size(), b.data(), b.size()), c.equal);
    EXPECT_EQ(xqzsu8NormEqualText(a.data(), a.size(), b.data(), b.size(), XQ_ENC_UTF8), c.equal);
    EXPECT_EQ(xqzsu8NormASCIIEqual(a.data(), a.size(), b.data(), b.size()), c.asciiEqual);
  }
}

// ---------------------------------------------------------------------------
// Normalisation

TEST_F(Utf8Case, NormalisesThroughTheKernelsNormaliser) {
  struct Case {
    int32_t form;
    std::string text;
    // The target's capacity in bytes.
    int64_t cap;
    std::string out;
    XQStatus status;
  };
  // Whole characters means code points, not letters with their accents. Two é decompose to six
  // bytes; with room for five, the second e still fits as the fourth byte but its two-byte accent
  // does not. An unknown form writes nothing and reports a count of 0.
  const Case cases[] = {
      {XQ_NORM_NFC, "e\xCC\x81", 16, "\xC3\xA9", 0},
      {XQ_NORM_NFD, "\xC3\xA9", 16, "e\xCC\x81", 0},
      {XQ_NORM_NFKC, "\xEF\xAC\x81", 16, "fi", 0},
      {XQ_NORM_NFKD, "\xC3\xA9\xEF\xAC\x81", 16, "e\xCC\x81" "fi", 0},
      {XQ_NORM_NFD, "\xC3\xA9\xC3\xA9", 5, "e\xCC\x81" "e", XQS_UTF8_TARGET_SMALL},  // whole characters only
      {XQ_NORM_NFD, "\xC3\xA9\xC3\xA9", 3, "e\xCC\x81", XQS_UTF8_TARGET_SMALL},
      {XQ_NORM_NFC, "a\xFF", 16, "a\xEF\xBF\xBD", XQS_UTF8_REPLACED},
      {XQ_NORM_NFC, "", 16, "", 0},
      {9, "abc", 16, "", XQS_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " form " + std::to_string(c.form));
    const GuardedBytes g(c.text);
    std::string out(static_cast<size_t>(c.cap), '\0');
    // If a call left the count unset, -1 would become a huge length, substr would return the whole
    // buffer and the comparison would fail.
    int64_t w = -1;
    EXPECT_EQ(xqzsu8ICUNormalize(g.data(), g.size(), c.form, 0, out.data(), c.cap, &w), c.status);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(w)), c.out);
  }
}

TEST_F(Utf8Case, ComparesNormalisedForms) {
  struct Case {
    std::string a, b;
    uint32_t options;
    int32_t result;
    XQStatus status;
  };
  // Without the ignore-case option the normalised forms still differ in case, and É sorts before
  // é. Results here are -1, 0 or 1, without the 2 of the order ignoring case.
  const Case cases[] = {
      {"e\xCC\x81", "\xC3\xA9", 0, 0, 0},
      {"a", "b", 0, -1, 0},
      {"b", "a", 0, 1, 0},
      {"\xC3\x89", "\xC3\xA9", 0, -1, 0},
      {"\xC3\x89", "e\xCC\x81", XQ_NORMCMP_IGNORE_CASE, 0, 0},
      {"Stra\xC3\x9F" "e", "STRASSE", XQ_NORMCMP_IGNORE_CASE, 0, 0},
      {"a\xFF", "a\xFF", 0, 0, XQS_UTF8_REPLACED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
    const GuardedBytes a(c.a), b(c.b);
    // Starts non-zero, so the cases that expect 0 prove that the call writes the status.
    XQStatus st = 99;
    EXPECT_EQ(xqzsu8ICUNormCompare(a.data(), a.size(), b.data(), b.size(), c.options, &st), c.result);
    EXPECT_EQ(st, c.status);
    // Equality also demands a clean status: a followed by FF compares as 0 with itself, yet is not
    // reported equal, because a byte had to be replaced.
    EXPECT_EQ(xqzsu8ICUNormEqual(a.data(), a.size(), b.data(), b.size(), c.options, &st),
              c.result == 0 && c.status == 0 ? 1 : 0);
  }
}

TEST_F(Utf8Case, TheNormaliserIsMadeOnceAndKeptByTheNationalLanguageObject) {
  // Reads the object's words directly from the kernel's slot, the one way here to see whether the
  // normaliser exists.
  void* const* nls = static_cast<void* const*>(h->slot[xq::K_NLS]);
  // Booting leaves the word null; the first call that needs the normaliser fills it.
  EXPECT_EQ(nls[xq::NLS_NORMALIZER_WORD], nullptr);
  EXPECT_EQ(xqzsu8ICUNormEqual("a", 1, "a", 1, 0, nullptr), 1);
  void* made = nls[xq::NLS_NORMALIZER_WORD];
  ASSERT_NE(made, nullptr);
  // Other options must not lead to a second normaliser, so the word keeps its pointer.
  EXPECT_EQ(xqzsu8ICUNormEqual("a", 1, "A", 1, XQ_NORMCMP_IGNORE_CASE, nullptr), 1);
  EXPECT_EQ(nls[xq::NLS_NORMALIZER_WORD], made);
}

TEST_F(Utf8Case, ANormaliserThatCannotBeMadeIsReported) {
  // One request fails one creation, so it is repeated before each call that should fail; the last
  // call below succeeds without any reset.
  xqk::failFactory("xqnlsNormalizerCreate");
  char out[8];
  int64_t w = 0;
  EXPECT_EQ(xqzsu8ICUNormalize("a", 1, XQ_NORM_NFC, 0, out, 8, &w), XQS_NOMEM);
  xqk::failFactory("xqnlsNormalizerCreate");
  XQStatus st = 0;
  // The result is 0 although a sorts before b, so a caller can tell failure from equality only by
  // the status.
  EXPECT_EQ(xqzsu8ICUNormCompare("a", 1, "b", 1, 0, &st), 0);
  EXPECT_EQ(st, XQS_NOMEM);
  xqk::failFactory("xqnlsNormalizerCreate");
  EXPECT_EQ(xqzsu8ICUNormEqual("a", 1, "a", 1, 0, &st), 0);
  EXPECT_EQ(st, XQS_NOMEM);
  // A failed creation is not remembered, so the next call tries again.
  EXPECT_EQ(xqzsu8ICUNormEqual("a", 1, "a", 1, 0, &st), 1);  // made on the next call
  EXPECT_EQ(st, 0u);
}

// Runs the calls over texts that end in the middle of a character or in other ill-formed bytes,
// after a one-byte and a twelve-byte head, so that the tail starts at different offsets.
TEST_F(Utf8Case, IllFormedEndsAreNeverReadPast) {
  XQLocale* tr = xqk::locale("tr_TR");
  for (const std::string& tail : utf8test::illFormedTails()) {
    for (const std::string& head : {std::string("I"), std::string("ABCDEFGHIJ\xC3\x89")}) {
      SCOPED_TRACE(testing::PrintToString(head + tail));
      const GuardedBytes g(head + tail);
      const std::string copy(g.data(), g.size());
      char out[128];
      int64_t w = 0;
      EXPECT_EQ(xqzsu8Lower2(g.data(), g.size(), out, sizeof out, &w), XQS_UTF8_REPLACED);
      // The replaced output must itself be valid UTF-8.
      EXPECT_EQ(xqzsu8ValidChars(out, w, nullptr), 0);
      EXPECT_EQ(xqzsu8LocaleUpper(tr, g.data(), g.size(), out, sizeof out, &w), XQS_UTF8_REPLACED);
      EXPECT_EQ(xqzsu8ValidChars(out, w, nullptr), 0);
      // This result and those of the calls below are not checked; they run for the bytes they
      // read.
      xqzsu8NormCompare(g.data(), g.size(), copy.data(), len(copy));
      EXPECT_EQ(xqzsu8NormEqual(copy.data(), len(copy), g.data(), g.size()), 1);
      xqzsu8ICUNormalize(g.data(), g.size(), XQ_NORM_NFC, 0, out, sizeof out, &w);
      // The in-place calls come last because they overwrite g, which the comparisons with the copy
      // need unchanged.
      xqzsu8Upper(g.data(), g.size());
      xqzsu8Lower(g.data(), g.size());
    }
  }
}

// ---------------------------------------------------------------------------
// Without the national-language object, and without a kernel

class Utf8CaseWithoutNls : public xqtest::KernelTest {
  // Starts from plain BootOptions rather than the base fixture's and changes only the
  // national-language switch.
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o;
    o.withNls = false;
    return o;
  }
};

TEST_F(Utf8CaseWithoutNls, CaseTablesServeAndNormalisationIsUnavailable) {
  char out[16];
  int64_t w = 0;
  EXPECT_EQ(xqzsu8Lower2("\xC3\x80" "B", 3, out, 16, &w), 0u);
  EXPECT_EQ(std::string(out, w), "\xC3\xA0" "b");
  // Without the object the Turkish rules are not applied: i becomes I, not İ, and the status is
  // still 0, unlike with a null locale.
  EXPECT_EQ(xqzsu8LocaleUpper(xqk::locale("tr_TR"), "i", 1, out, 16, &w), 0u);
  EXPECT_EQ(std::string(out, w), "I");
  EXPECT_EQ(xqzsu8NormEqual("\xC3\x89", 2, "\xC3\xA9", 2), 1);
  // Normalisation has no built-in tables to fall back on, so it reports the lack.
  EXPECT_EQ(xqzsu8ICUNormalize("a", 1, XQ_NORM_NFC, 0, out, 16, &w), XQS_NO_NLS);
  XQStatus st = 0;
  EXPECT_EQ(xqzsu8ICUNormEqual("a", 1, "a", 1, 0, &st), 0);
  EXPECT_EQ(st, XQS_NO_NLS);
}

// A plain TEST without the fixture, so nothing boots a kernel here. The status differs from that
// of a kernel without the national-language object, and simple case mapping works all the same.
TEST(Utf8CaseWithoutKernel, NormalisationSaysThereIsNoKernel) {
  char out[8];
  int64_t w = 0;
  EXPECT_EQ(xqzsu8ICUNormalize("a", 1, XQ_NORM_NFC, 0, out, 8, &w), XQS_UNAVAILABLE);
  EXPECT_EQ(xqzsu8Upper2("ab", 2, out, 8, &w), 0u);
  EXPECT_EQ(std::string(out, w), "AB");
}

}  // namespace
