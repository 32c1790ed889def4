// Byte and XQChar primitives, searches and the field concatenation.
#include <cmath>
#include <cstring>
#include <limits>

#include "text_support.h"
#include "xq/chars.h"
#include "xq/status.h"

using namespace xqtest;

namespace {

TEST(TextBytes, LengthsAndCopies) {
  EXPECT_EQ(skStrLen(nullptr), 0);
  EXPECT_EQ(skStrLen(""), 0);
  EXPECT_EQ(skStrLen("abc"), 3);
  EXPECT_EQ(skStrTLen(nullptr), 0);
  EXPECT_EQ(skStrTLen(reinterpret_cast<const XQChar*>(U"")), 0);
  // A char32_t literal holds one element for each character, so the emoji counts once and the
  // length is 3, not the 4 units UTF-16 would need.
  EXPECT_EQ(skStrTLen(reinterpret_cast<const XQChar*>(U"ab\U0001F600")), 3);

  char bytes[8] = "xxxxxxx";
  skStrCpy("ab", bytes);
  // The eight bytes compared are a, b, the copied terminator, four untouched x and the literal's
  // own closing zero, so a copy that padded or ran on would show.
  EXPECT_EQ(std::memcmp(bytes, "ab\0xxxx", 8), 0);
  // A null source leaves an empty string in the destination, so the caller can read the buffer
  // afterwards without a separate test.
  skStrCpy(nullptr, bytes);
  EXPECT_EQ(bytes[0], 0);
  skStrCpy("ab", nullptr);  // does nothing

  XQChar wide[4] = {9, 9, 9, 9};
  skStrTCpy(reinterpret_cast<const XQChar*>(U"\u00e9z"), wide);
  EXPECT_EQ(wide[0], 0xE9u);
  EXPECT_EQ(wide[1], XQChar('z'));
  EXPECT_EQ(wide[2], 0u);
  EXPECT_EQ(wide[3], 9u);
  skStrTCpy(nullptr, wide);
  EXPECT_EQ(wide[0], 0u);
}

TEST(TextBytes, AsciiCaseLeavesOtherBytes) {
  // The letters' neighbours and bytes from 0x80 stay as they are.
  std::string s = "@AZ[`az{\x80\xC3\xA9\xFFmM";
  std::string up = s, low = s;
  skStrUp(up.data(), static_cast<int64_t>(up.size()));
  skStrLow(low.data(), static_cast<int64_t>(low.size()));
  // C3 A9 is the UTF-8 form of U+00E9. Leaving bytes from 0x80 alone keeps multi-byte text valid,
  // at the price of not mapping its letters.
  EXPECT_EQ(up, "@AZ[`AZ{\x80\xC3\xA9\xFFMM");
  EXPECT_EQ(low, "@az[`az{\x80\xC3\xA9\xFFmm");
}

TEST(TextBytes, FillsAndAllEqual) {
  uint8_t b[5] = {1, 1, 1, 1, 1};
  skMemSet(b, 0x1FF, 4);  // the value is taken as a byte
  EXPECT_EQ(b[3], 0xFF);
  // This byte lies past the length of 4 and keeps its 1. It is also what makes the five-byte
  // skMemNot check below answer 0.
  EXPECT_EQ(b[4], 1);
  XQChar t[3] = {};
  skMemTSet(t, 0x10FFFF, 2);
  // The value has three non-zero bytes, so a fill that took a single byte, as skMemSet does, could
  // not produce it.
  EXPECT_EQ(t[1], 0x10FFFFu);
  EXPECT_EQ(t[2], 0u);

  // Despite the Not in the name, 1 means that all elements equal the value. An empty area passes
  // for any value, here even with a null pointer.
  EXPECT_EQ(skMemNot(7, nullptr, 0), 1);
  EXPECT_EQ(skMemNot(0xFF, b, 4), 1);
  EXPECT_EQ(skMemNot(0xFF, b, 5), 0);
  EXPECT_EQ(skMemTNot(0x10FFFF, t, 2), 1);
  EXPECT_EQ(skMemTNot(0x10FFFF, t, 3), 0);
  EXPECT_EQ(skMemTNot(0, t, 0), 1);
}

TEST(TextBytes, CompareBySignOfFirstDifference) {
  const uint8_t a[] = {1, 0x80, 3};
  const uint8_t b[] = {1, 0x7F, 9};
  // At index 1, 0x80 is above 0x7F; as signed chars they would be -128 and 127 and give -1. The
  // last bytes, 3 and 9, differ the other way, so the result also shows that the first difference
  // decides.
  EXPECT_EQ(skMemCmp(a, b, 3), 1);  // bytes are unsigned
  EXPECT_EQ(skMemCmp(b, a, 3), -1);
  EXPECT_EQ(skMemCmp(a, b, 1), 0);
  EXPECT_EQ(skMemCmp(a, b, 0), 0);
  const XQChar x[] = {5, 0x80000000u};
  const XQChar y[] = {5, 1};
  // 0x80000000 would be negative as a signed 32-bit number, so a result of 1 needs an unsigned
  // compare of whole elements.
  EXPECT_EQ(skWMemCmp(x, y, 2), 1);
  EXPECT_EQ(skWMemCmp(y, x, 2), -1);
  EXPECT_EQ(skWMemCmp(x, y, 1), 0);
}

TEST(TextBytes, CopiesForwardUnlessSafeCopyIsAsked) {
  // skMemCpy copies forward byte by byte where areas overlap: the first
  // byte runs on. skMemSCpy copies as if through a temporary.
  char s[16] = "abcdefgh";
  // The source comes first and the destination second, the reverse of memcpy, and the destination
  // is returned.
  EXPECT_EQ(skMemCpy(s, s + 1, 5), s + 1);
  EXPECT_STREQ(s, "aaaaaagh");
  char t[16] = "abcdefgh";
  skMemSCpy(t, t + 1, 5);
  EXPECT_STREQ(t, "aabcdegh");
  // Here the destination lies below the source, the opposite overlap to the call before: "bcde"
  // goes to the front and the tail "degh" stays.
  skMemSCpy(t + 2, t, 4);
  EXPECT_STREQ(t, "bcdedegh");

  std::string big(1000, 'q'), dst(1000, 0);
  // The pattern repeats every 26 bytes, so a block copied to an offset wrong by 8, 16 or 32 would
  // not match by accident.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  skMemCpy(big.data(), dst.data(), 1000);
  EXPECT_EQ(big, dst);
}

class TextBytesKernel : public KernelTest {};

TEST_F(TextBytesKernel, DupCopiesIntoThePool) {
  Pool pool(h);
  const char src[] = "hello";
  // The length of 6 takes in the terminator. skMemDup works on raw bytes, so a length of 5 would
  // leave the copy without one.
  void* copy = skMemDup(src, 6, pool.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(static_cast<char*>(copy), "hello");
  EXPECT_EQ(skMemDup(nullptr, 6, pool.get()), nullptr);
  EXPECT_EQ(skMemDup(src, 6, nullptr), nullptr);
  xqk::failAllocation(1);
  // A failed allocation gives null, the same answer as a null source or a null pool, so callers
  // cannot tell the cases apart by the result.
  EXPECT_EQ(skMemDup(src, 6, pool.get()), nullptr);
}

TEST(TextBytes, Scans) {
  const char d[] = "aaab\0ba";
  EXPECT_EQ(skMemScan(d, 7, 'b'), 3);
  EXPECT_EQ(skMemScan(d, 3, 'b'), -1);
  // The zero at index 4 is ordinary data: the length bounds the scan, not a terminator.
  EXPECT_EQ(skMemScan(d, 7, 0), 4);
  EXPECT_EQ(skMemScan(d, 0, 'a'), -1);
  // skMemNScan finds the first byte that differs from the value, here the b at index 3, and gives
  // -1 when all are equal.
  EXPECT_EQ(skMemNScan(d, 7, 'a'), 3);
  EXPECT_EQ(skMemNScan(d, 3, 'a'), -1);
  const XQChar t[] = {7, 7, 0x107};
  EXPECT_EQ(skMemTNScan(t, 3, 7), 2);  // all 32 bits count
  EXPECT_EQ(skMemTNScan(t, 2, 7), -1);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double v[] = {1.0, -0.0, HUGE_VAL, nan};
  // Infinity and negative zero are ordinary values here; adding the NaN as fourth element turns
  // the answer to 1.
  EXPECT_EQ(skMissArray(v, 3), 0);
  EXPECT_EQ(skMissArray(v, 4), 1);
  EXPECT_EQ(skMissArray(v, 0), 0);
}

TEST(TextBytes, Reversals) {
  uint8_t b[] = {1, 2, 3, 4};
  EXPECT_EQ(xqzbytrv(b, 4), 0u);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
  std::u32string t = X("abc");
  // The odd length leaves the middle element in place, while the four bytes above are swapped in
  // two pairs.
  xqztchrv(reinterpret_cast<XQChar*>(t.data()), 3);
  EXPECT_EQ(t, X("cba"));
  xqztchrv(reinterpret_cast<XQChar*>(t.data()), 0);
  EXPECT_EQ(t, X("cba"));
}

// The pointer is borrowed from the string, which has to outlive its use. A temporary passed here
// lives until the end of the full expression.
const XQChar* P(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); }
int64_t L(const std::u32string& s) { return static_cast<int64_t>(s.size()); }

TEST(TextBytes, PositionTrimAndIndex) {
  const std::u32string t = X("abcabc  ");
  EXPECT_EQ(xqzspos(P(t), L(t), 'c'), 2);
  EXPECT_EQ(xqzspos(P(t), L(t), 'z'), -1);
  EXPECT_EQ(xqzspos(nullptr, 5, 'a'), -1);
  EXPECT_EQ(xqzspos(P(t), 0, 'a'), -1);
  // The result is the length without trailing blanks, 8 - 2 = 6; the text itself is const and
  // stays as it is.
  EXPECT_EQ(xqzstrp(P(t), L(t)), 6);
  const std::u32string tabs = X("a\t");
  EXPECT_EQ(xqzstrp(P(tabs), 2), 2);  // blanks only
  EXPECT_EQ(xqzstrp(P(t) + 6, 2), 0);

  struct Case {
    const char* text;
    const char* needle;
    int64_t index;
  } cases[] = {
      {"abcabc", "ca", 2}, {"abcabc", "abc", 0}, {"abcabc", "bcd", -1}, {"ab", "abc", -1},
      {"abc", "", 0},      {"", "", 0},          {"", "a", -1},         {"aaab", "aab", 1},
  };
  for (const Case& c : cases) {
    const std::u32string text = X(c.text), needle = X(c.needle);
    // "aaab" with "aab" needs a restart inside a partial match: at 0 the third character fails,
    // and the match begins at 1. An empty needle is found at 0 even in an empty text.
    EXPECT_EQ(xqzsndx(P(text), L(text), P(needle), L(needle)), c.index) << c.text << " / " << c.needle;
  }
}

TEST(TextBytes, FieldConcatenation) {
  const std::u32string ab = X("ab"), cde = X("cde"), f = X("f");
  struct Case {
    // A plain capacity is filled to its end with blanks. A complemented one, ~n, takes up to n
    // characters and puts a zero right after the last, with no blanks.
    int64_t capacity;
    XQChar separator;
    int texts;
    const char* field;  // the field afterwards, '#' for what the call left alone
    // Separators count but blanks and the terminator do not: "ab,cde,f" in a capacity of 10 gives
    // 8.
    int64_t copied;
  } cases[] = {
      {5, ',', 2, "ab,cd###", 5},        // the Part's example
      {3, ',', 2, "ab,#####", 3},        // full at the separator: it is the last
      {2, ',', 2, "ab######", 2},
      {10, ',', 3, "ab,cde,f", 8},       // blanks fill the rest (beyond the buffer shown)
      {7, 0xFFFF, 3, "abcdef #", 6},     // no separator
      {~int64_t(4), ',', 2, "ab,c\0###", 4},  // capacity 4 and a terminator
      {~int64_t(9), 0xFFFF, 1, "ab\0#####", 2},
      {4, ',', 0, "    ####", 0},
  };
  for (const Case& c : cases) {
    XQChar field[12];
    std::fill(field, field + 12, XQChar('#'));
    // All three pairs are passed each time; c.texts tells how many of them take part.
    const int64_t copied = xqzscat(field, c.capacity, c.separator, c.texts, P(ab), L(ab), P(cde), L(cde), P(f), L(f));
    EXPECT_EQ(copied, c.copied) << c.field;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(field[i], XQChar(static_cast<unsigned char>(c.field[i]))) << c.field << " at " << i;
  }
  // A null text with a length, and a negative length, count as empty.
  XQChar field[4];
  // Both texts are empty, yet the separator between them is still written, which gives the count
  // of 1.
  EXPECT_EQ(xqzscat(field, 4, ',', 2, static_cast<const XQChar*>(nullptr), int64_t(3), P(ab), int64_t(-1)), 1);
  EXPECT_EQ(field[0], XQChar(','));
}

}  // namespace
