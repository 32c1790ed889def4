// Case mapping of XQChar text: the built-in tables, the national-language
// object for characters from U+0080 on, and the case-insensitive compares.
#include <unicode/uchar.h>

#include "case.h"
#include "tables.h"
#include "text_support.h"
#include "xq/chars.h"

using namespace xqtest;
using namespace xq::text;

namespace {

// The view is writable because the mapping functions change the text in place.
XQChar* W(std::u32string& s) { return reinterpret_cast<XQChar*>(s.data()); }
const XQChar* P(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); }
int64_t L(const std::u32string& s) { return static_cast<int64_t>(s.size()); }

bool fromUnicode9(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  // ICU may know later characters than the tables do. An age of 0 marks an unassigned code point,
  // and 10.0 is already too new.
  return age[0] != 0 && (age[0] < 9 || (age[0] == 9 && age[1] == 0));
}

TEST(TextCaseTables, HaveTheirRows) {
  const int blocks[] = {0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480, 0x0500,
                        0x0580, 0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00};
  int rows = 0;
  for (int b = 0; b < CASE_BLOCKS; ++b) rows += skz_metatable[b] >= 0;
  EXPECT_EQ(rows, 19);
  // An index is the code point divided by 128. The 19 listed blocks are distinct, so together with
  // the count of 19 this proves that no other block has a row.
  for (int b : blocks) EXPECT_GE(skz_metatable[b >> 7], 0) << std::hex << b;
  int minRows = 0, maxRows = 0;
  for (int b = 0; b < CASE_BLOCKS; ++b) {
    minRows += skz_min_meta[b] >= 0;
    maxRows += skz_max_meta[b] >= 0;
  }
  EXPECT_EQ(minRows, 31);
  EXPECT_EQ(maxRows, 29);
}

// Every change the tables make is the simple case mapping of the character
// database, and every such mapping of a Unicode 9.0 character in the tables'
// blocks is made, unless its distance needs the auxiliary list and the list
// lacks it. The one exception is U+018E, which the list sends to U+0258.
TEST(TextCaseTables, AgreeWithTheCharacterDatabase) {
  for (UChar32 c = 0; c < 0x10000; ++c) {
    for (bool lower : {true, false}) {
      const XQChar mapped = lower ? tableLower(c) : tableUpper(c);
      const UChar32 icu = lower ? u_tolower(c) : u_toupper(c);
      // A changed character has to match ICU. An unchanged one may differ from ICU when its block
      // has no row, when either character is newer than 9.0, or when the distance is too large.
      if (mapped != XQChar(c)) {
        // ICU gives U+01DD for U+018E, so this pair is checked by its own values and kept from the
        // general compare.
        if (lower && c == 0x18E) {
          EXPECT_EQ(mapped, 0x258u);
          continue;
        }
        if (!lower && c == 0x258) {
          EXPECT_EQ(mapped, 0x18Eu);
          continue;
        }
        ASSERT_EQ(mapped, XQChar(icu)) << std::hex << c << (lower ? " lower" : " upper");
      } else if (icu != c && skz_metatable[c >> 7] >= 0 && fromUnicode9(c) && fromUnicode9(icu)) {
        // A missing mapping is accepted beyond a distance of 127. U+0130 to U+0069 is -199, so the
        // tables may leave that character alone.
        ASSERT_TRUE(icu - c > 127 || icu - c < -127) << std::hex << c << (lower ? " lower" : " upper");
      }
    }
  }
}

struct Mapping {
  XQChar from, to;
};

TEST(TextCaseTables, ThePartsExamples) {
  // U+0181 to U+0253 is a distance of 210 and U+1FF8 to U+1F78 one of -128, so both lie beyond 127
  // and need the auxiliary list.
  const Mapping lower[] = {{0x41, 0x61}, {0x130, 0x130}, {0x131, 0x131}, {0x212A, 0x212A}, {0x181, 0x253},
                           {0x1FF8, 0x1F78}, {0xFF21, 0xFF41}, {0x24B6, 0x24D0}, {0x10400, 0x10400}};
  for (const Mapping& m : lower) EXPECT_EQ(tableLower(m.from), m.to) << std::hex << m.from;
  const Mapping upper[] = {{0xE0, 0xC0}, {0x17F, 0x53}, {0x1F79, 0x1FF9}, {0xFF, 0x178}, {0x2170, 0x2160}};
  for (const Mapping& m : upper) EXPECT_EQ(tableUpper(m.from), m.to) << std::hex << m.from;
  // The result is the lower code point of a case pair, not its upper case: for U+0178 that is its
  // small letter U+00FF.
  const Mapping min[] = {{0x61, 0x41}, {0x41, 0x41}, {0x178, 0xFF}, {0x10428, 0x10428}};
  for (const Mapping& m : min) EXPECT_EQ(tableMin(m.from), m.to) << std::hex << m.from;
  // The higher code point wins, so U+00FF moves to its capital U+0178, the reverse of the usual
  // order in ASCII.
  const Mapping max[] = {{0x41, 0x61}, {0xFF, 0x178}, {0x2160, 0x2170}, {0x10400, 0x10400}};
  for (const Mapping& m : max) EXPECT_EQ(tableMax(m.from), m.to) << std::hex << m.from;
}

// The two fixtures make the same calls with and without the national-language object, because its
// presence decides which mapping xqzstlo and xqzstup use.
class TextCaseWithoutNls : public KernelWithoutNls {};
class TextCaseWithNls : public KernelTest {};

TEST_F(TextCaseWithoutNls, TablesServeTheBasicPlane) {
  std::u32string t = U"Ab\u00C9\u0130\u0391\U00010400";
  xqzstlo(W(t), L(t));
  // U+0130 and U+10400 pass through unchanged, since the built-in tables hold no mapping for
  // either.
  EXPECT_EQ(t, U"ab\u00E9\u0130\u03B1\U00010400");
  xqzstup(W(t), L(t));
  EXPECT_EQ(t, U"AB\u00C9\u0130\u0391\U00010400");
}

TEST_F(TextCaseWithNls, TheObjectServesAllButAscii) {
  std::u32string t = U"Ab\u00C9\u0130\U00010400";
  xqzstlo(W(t), L(t));
  EXPECT_EQ(t, U"ab\u00E9i\U00010428");  // the object maps U+0130 and the Deseret letter
  // Upper-casing does not undo the step before: U+0130 had become a plain i, which now gives a
  // plain I. Text may therefore change for good in a round trip.
  xqzstup(W(t), L(t));
  EXPECT_EQ(t, U"AB\u00C9I\U00010400");
}

TEST(TextCase, MinAndMaxReturnTheLength) {
  std::u32string t = U"aZ\u00FF\U00010428";
  EXPECT_EQ(xqzstmin(W(t), L(t)), 4);
  // U+00FF is already the smaller of its pair and stays. U+10428 is outside the tables and stays
  // in both directions.
  EXPECT_EQ(t, U"AZ\u00FF\U00010428");
  EXPECT_EQ(xqzstmax(W(t), L(t)), 4);
  EXPECT_EQ(t, U"az\u0178\U00010428");
}

TEST(TextCase, EqualIgnoringCase) {
  EXPECT_EQ(xqzseqn(P(X("aBc")), 3, P(X("AbC")), 3), 1);
  EXPECT_EQ(xqzseqn(P(X("abc")), 3, P(X("abd")), 3), 0);
  // A trailing blank makes the texts unequal here, while xqzsncmp below ignores it.
  EXPECT_EQ(xqzseqn(P(X("abc")), 3, P(X("abc ")), 4), 0);
  EXPECT_EQ(xqzseqn(nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(xqzseqn(P(std::u32string(U"\u00C9")), 1, P(std::u32string(U"\u00E9")), 1), 1);
}

TEST(TextCase, CompareIgnoringCasePadsWithBlanks) {
  struct Case {
    const char* a;
    const char* b;
    // The sign gives the order and the size the kind of difference: 1 when the texts differ in
    // case alone, 2 when they differ beyond case. "abd" against "ABC" gives 2, because d against c
    // outweighs the earlier case difference.
    int result;
  } cases[] = {
      {"abc", "ABC  ", 1},  // the Part's cases
      {"abc", "abd", -2},
      {"abc", "abc   ", 0},
      {"ABC", "abc", -1},
      {"abcx", "abc", 2},
      {"abc", "abc\x01", -2},  // a character beyond the common part, even below a blank
      {"abd", "ABC", 2},
      {"", "", 0},
      {"", "  ", 0},
      {"aB", "Ab", 1},
  };
  for (const Case& c : cases) {
    // Named strings keep the characters alive for the pointers taken on the next line.
    const std::u32string a = X(c.a), b = X(c.b);
    EXPECT_EQ(xqzsncmp(P(a), L(a), P(b), L(b)), c.result) << '"' << c.a << "\" \"" << c.b << '"';
  }
}

}  // namespace
