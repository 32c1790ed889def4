// The stand-in kernel's UTF-8 and XQChar text conversions, which every
// captured log line and rendered message goes through: ASCII runs, other
// characters at every place around them, and what stands in for bad input.
#include <gtest/gtest.h>

#include <string>

#include "xqk/host.h"

namespace {

// ASCII runs longer and shorter than any block the conversions take at once,
// each with other characters at its start, inside, and at its end.
TEST(KernelText, ValidTextGoesBothWaysAtEveryPlace) {
  const std::pair<std::string, std::u32string> others[] = {
      {"\xC3\xA9", U"\u00E9"}, {"\xE2\x82\xAC", U"\u20AC"}, {"\xF0\x9D\x84\x9E", U"\U0001D11E"}};
  for (size_t before : {0u, 1u, 15u, 16u, 17u, 31u, 33u})
    for (size_t after : {0u, 15u, 16u, 40u})
      for (const auto& [utf8, wide] : others) {
        const std::string text = std::string(before, 'a') + utf8 + std::string(after, 'z') + utf8;
        const std::u32string expected = std::u32string(before, U'a') + wide + std::u32string(after, U'z') + wide;
        SCOPED_TRACE(std::to_string(before) + " " + std::to_string(after) + " " + utf8);
        EXPECT_EQ(xqk::widenUtf8(text), expected);
        EXPECT_EQ(xqk::narrowUtf32(expected), text);
      }
  EXPECT_EQ(xqk::widenUtf8(std::string(1000, 'q')), std::u32string(1000, U'q'));
  EXPECT_EQ(xqk::narrowUtf32(std::u32string(1000, U'q')), std::string(1000, 'q'));
}

// Long text is converted in stretches of a few hundred characters, and runs
// of ASCII several blocks at a time: a character of several bytes on either
// side of where one stretch ends and the next begins comes through whole,
// and every ASCII character keeps its place.
TEST(KernelText, LongTextComesThroughWholeAcrossItsStretches) {
  auto ascii = [](size_t n, size_t from) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>(' ' + (from + k) * 7 % 95));
    return out;
  };
  auto wide = [](const std::string& a) { return std::u32string(a.begin(), a.end()); };
  for (size_t at : {0u, 1u, 17u, 31u, 32u, 33u, 496u, 505u, 510u, 511u, 512u, 513u, 520u, 1008u, 1023u, 1024u, 1025u})
    for (size_t total : {at + 1, at + 16, at + 40, size_t{1200}, size_t{2100}}) {
      if (total <= at) continue;
      const std::string before = ascii(at, 0), after = ascii(total - at - 1, at);
      const std::string text = before + "\xE2\x82\xAC" + after;
      const std::u32string expected = wide(before) + U"\u20AC" + wide(after);
      SCOPED_TRACE(std::to_string(at) + " of " + std::to_string(total));
      EXPECT_EQ(xqk::widenUtf8(text), expected);
      EXPECT_EQ(xqk::narrowUtf32(expected), text);
    }
  for (size_t n : {511u, 512u, 513u, 1024u, 4096u}) {
    EXPECT_EQ(xqk::widenUtf8(ascii(n, 3)), wide(ascii(n, 3)));
    EXPECT_EQ(xqk::narrowUtf32(wide(ascii(n, 3))), ascii(n, 3));
    EXPECT_EQ(xqk::widenUtf8(ascii(n, 5) + "\xE2\x82"), wide(ascii(n, 5)) + U"\uFFFD");
  }
}

TEST(KernelText, BadInputBecomesTheReplacementCharacter) {
  const std::string pad(20, '-');
  const std::u32string wpad(20, U'-');
  struct Case {
    std::string utf8;
    std::u32string wide;
  };
  const Case widened[] = {
      {pad + "\xFF" + pad, wpad + U"\uFFFD" + wpad},           // no lead byte
      {pad + "\x80" + pad, wpad + U"\uFFFD" + wpad},           // a continuation byte alone
      {pad + pad + "\xE2\x82", wpad + wpad + U"\uFFFD"},       // cut short at the end
  };
  for (const Case& c : widened) EXPECT_EQ(xqk::widenUtf8(c.utf8), c.wide) << c.utf8;
  const Case narrowed[] = {
      {pad + "\xEF\xBF\xBD" + pad, wpad + std::u32string(1, 0xD800) + wpad},    // a surrogate
      {pad + "\xEF\xBF\xBD" + pad, wpad + std::u32string(1, 0x110000) + wpad},  // past the last code point
      {pad + "\xEF\xBF\xBD" + pad, wpad + std::u32string(1, 0x80000041) + wpad},
  };
  for (const Case& c : narrowed) EXPECT_EQ(xqk::narrowUtf32(c.wide), c.utf8) << c.utf8;
}

}  // namespace
