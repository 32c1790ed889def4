// Character classes: the built-in Unicode 9.0 range tables, the ASCII class
// table, and the national-language object's class test.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tables.h"
#include "text_support.h"
#include "xq/chars.h"
#include "xq/nls.h"

using namespace xqtest;
using namespace xq::text;

namespace {

struct Table {
  const char* name;
  const CodeRange* ranges;
  size_t count;
  // The number of ranges is fixed here apart from the table's own count, so a range lost or added
  // in the table shows.
  size_t expected;
};

const Table TABLES[] = {
    {"digit", digitRanges, digitRangesCount, 54},     {"hex", hexDigitRanges, hexDigitRangesCount, 58},
    {"space", spaceRanges, spaceRangesCount, 11},     {"control", controlRanges, controlRangesCount, 20},
    {"letter", letterRanges, letterRangesCount, 571}, {"lower", lowerRanges, lowerRangesCount, 633},
    {"upper", upperRanges, upperRangesCount, 627},    {"print", printRanges, printRangesCount, 641},
    {"graph", graphRanges, graphRangesCount, 641},    {"punct", punctRanges, punctRangesCount, 168},
};

TEST(TextClassTables, RangeCountsAndOrder) {
  for (const Table& t : TABLES) {
    EXPECT_EQ(t.count, t.expected) << t.name;
    for (size_t i = 0; i < t.count; ++i) {
      EXPECT_LE(t.ranges[i].first, t.ranges[i].last) << t.name << " " << i;
      if (i > 0) {
        // Ranges that touch may stay separate, as 2028 and 2029 do in the space table; overlap or
        // wrong order fails.
        EXPECT_LT(t.ranges[i - 1].last, t.ranges[i].first) << t.name << " " << i;
      }
    }
  }
}

// The digit and control ranges as the Part lists them in full.
std::vector<CodeRange> parse(const char* list) {
  // The list may hold hexadecimal numbers, dashes, commas and blanks. At another character strtoul
  // would consume nothing and p would stop advancing.
  std::vector<CodeRange> out;
  for (const char* p = list; *p;) {
    char* end;
    const auto first = static_cast<uint32_t>(std::strtoul(p, &end, 16));
    // A number without a dash is a range of one: "AD" gives first and last 0xAD, while "7F-9F"
    // replaces last with 0x9F.
    uint32_t last = first;
    if (*end == '-') last = static_cast<uint32_t>(std::strtoul(end + 1, &end, 16));
    out.push_back({first, last});
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return out;
}

void expectRanges(const char* name, const CodeRange* ranges, size_t count, const char* list) {
  const std::vector<CodeRange> want = parse(list);
  // The sizes have to agree before the loop, which indexes want by the table's count. A failed
  // ASSERT leaves this helper alone, so the calling test goes on with its next table.
  ASSERT_EQ(count, want.size()) << name;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(ranges[i].first, want[i].first) << name << " " << i;
    EXPECT_EQ(ranges[i].last, want[i].last) << name << " " << i;
  }
}

TEST(TextClassTables, DigitAndControlRangesInFull) {
  // The text gives the expected ranges independently of the table, so a shifted bound shows even
  // where the count and the order still hold.
  expectRanges("digit", digitRanges, digitRangesCount,
               "30-39, 660-669, 6F0-6F9, 7C0-7C9, 966-96F, 9E6-9EF, A66-A6F, AE6-AEF, B66-B6F, BE6-BEF, C66-C6F, "
               "CE6-CEF, D66-D6F, DE6-DEF, E50-E59, ED0-ED9, F20-F29, 1040-1049, 1090-1099, 17E0-17E9, 1810-1819, "
               "1946-194F, 19D0-19D9, 1A80-1A89, 1A90-1A99, 1B50-1B59, 1BB0-1BB9, 1C40-1C49, 1C50-1C59, A620-A629, "
               "A8D0-A8D9, A900-A909, A9D0-A9D9, A9F0-A9F9, AA50-AA59, ABF0-ABF9, FF10-FF19, 104A0-104A9, "
               "11066-1106F, 110F0-110F9, 11136-1113F, 111D0-111D9, 112F0-112F9, 11450-11459, 114D0-114D9, "
               "11650-11659, 116C0-116C9, 11730-11739, 118E0-118E9, 11C50-11C59, 16A60-16A69, 16B50-16B59, "
               "1D7CE-1D7FF, 1E950-1E959");
  expectRanges("control", controlRanges, controlRangesCount,
               "0-1F, 7F-9F, AD, 600-605, 61C, 6DD, 70F, 8E2, 180E, 200B-200F, 2028-202E, 2060-2064, 2066-206F, "
               "FEFF, FFF9-FFFB, 110BD, 1BCA0-1BCA3, 1D173-1D17A, E0001, E0020-E007F");
  expectRanges("space", spaceRanges, spaceRangesCount,
               "9-D, 20, 85, A0, 1680, 2000-200A, 2028, 2029, 202F, 205F, 3000");
}

typedef int (*Predicate)(uint32_t);
struct Named {
  const char* name;
  Predicate test;
  // The C functions promise no more than non-zero for true, so results are compared as truth
  // values and not as numbers.
  int (*cLocale)(int);
};

// The C library's predicates in the "C" locale agree with the ASCII classes,
// except that punctuation leaves out $ + < = > ^ ` | and ~.
int cPunct(int c) { return std::ispunct(c) && !std::strchr("$+<=>^`|~", c); }

const Named PREDICATES[] = {
    {"digit", xqnlsisdigit, isdigit}, {"lower", xqnlsislower, islower}, {"upper", xqnlsisupper, isupper},
    {"alpha", xqnlsisalpha, isalpha}, {"alnum", xqnlsisalnum, isalnum}, {"print", xqnlsisprint, isprint},
    {"punct", xqnlsispunct, cPunct},  {"graph", xqnlsisgraph, isgraph}, {"cntrl", xqnlsiscntrl, iscntrl},
    {"xdigit", xqnlsisxdigit, isxdigit}, {"space", xqnlsisspace, isspace},
};

void expectAsciiClasses() {
  // The C predicates are defined for unsigned char values and EOF; stopping at 127 also keeps to
  // the characters where the "C" locale has classes.
  for (int c = 0; c < 128; ++c)
    for (const Named& p : PREDICATES)
      EXPECT_EQ(p.test(c) != 0, p.cLocale(c) != 0) << p.name << " of 0x" << std::hex << c;
}

// Both fixtures run the same expectations, so the answers must not depend on whether the
// national-language object is there.
class TextClassesWithNls : public KernelTest {};
class TextClassesWithoutNls : public KernelWithoutNls {};

TEST_F(TextClassesWithNls, AsciiByTheClassTable) { expectAsciiClasses(); }
TEST_F(TextClassesWithoutNls, AsciiByTheRanges) { expectAsciiClasses(); }

struct Expect {
  uint32_t ch;
  // The names are those of PREDICATES, separated by single blanks. An empty list means that every
  // predicate answers 0.
  const char* classes;  // the predicates (by name) that hold; all others do not
};

// The rows pick characters where classes are easily confused: U+0660 is a hex digit too, U+2028 is
// both control and space, and a combining mark such as U+0301 prints but is no letter. U+1C80 came
// with Unicode 9.0, U+0378 is unassigned, and 0x110000 lies past the last code point.
const Expect BEYOND_ASCII[] = {
    {0x0660, "digit alnum print graph xdigit"},
    {0x00E9, "lower alpha alnum print graph"},
    {0x00C9, "upper alpha alnum print graph"},
    {0x00A0, "print space"},
    {0x00AD, "cntrl"},
    {0x2028, "cntrl space"},
    {0x00BF, "punct print graph"},
    {0xFF21, "upper alpha alnum print graph xdigit"},
    {0x1F600, "print graph"},
    {0x0301, "print graph"},
    {0x1C80, "lower alpha alnum print graph"},
    {0x0378, ""},
    {0x110000, ""},
};

// Finds name as a whole word. Asked for "digit" in a list that has just "xdigit", strstr hits
// inside that word, the x before the hit rejects it, and the search runs on to the end and gives
// false.
bool listed(const char* list, const char* name) {
  const size_t n = std::strlen(name);
  // The search resumes one character after a rejected hit, so a later whole word is still found.
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
    if ((p == list || p[-1] == ' ') && (p[n] == 0 || p[n] == ' ')) return true;
  return false;
}

// Each predicate is tried on each character, so a class that wrongly holds fails just as a missing
// one does.
void expectBeyondAscii() {
  for (const Expect& e : BEYOND_ASCII)
    for (const Named& p : PREDICATES)
      EXPECT_EQ(p.test(e.ch) != 0, listed(e.classes, p.name)) << p.name << " of U+" << std::hex << e.ch;
}

TEST_F(TextClassesWithNls, BeyondAsciiByTheObject) { expectBeyondAscii(); }
TEST_F(TextClassesWithoutNls, BeyondAsciiByTheRanges) { expectBeyondAscii(); }

// Calls the object's class test directly, since combining marks have no predicate in PREDICATES.
// In the last loop the bit is shifted out of its 32 bits and becomes 0, so each class bit is
// compared once per character.
TEST_F(TextClassesWithNls, TheObjectAnswersCombiningMarks) {
  XQNLS* nls = xq::nlsObject(h);
  // The function is taken from a slot of the object and needs that same object as its first
  // argument.
  auto test = xq::slotFn<xq::NlsCharClassFn>(nls, xq::NLS_CHAR_CLASS);
  // One mark of each general category is tried: non-spacing U+0301, spacing U+0903 and enclosing
  // U+20DD.
  for (uint32_t mark : {0x0301u, 0x0903u, 0x20DDu}) EXPECT_NE(test(nls, mark, XQ_CLASS_COMBINING), 0) << mark;
  for (uint32_t other : {0x61u, 0x00E9u, 0x0660u}) EXPECT_EQ(test(nls, other, XQ_CLASS_COMBINING), 0) << other;
  // The object's class words for ASCII are those of the built-in table.
  for (uint32_t c = 0; c < 128; ++c)
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
      EXPECT_EQ(test(nls, c, bit) != 0, (ansi_ccl[c][CCL_CLASS] & bit) != 0) << c << " bit " << bit;
}

}  // namespace
