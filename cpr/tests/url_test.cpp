// Percent-encoding: every byte with and without a keep set, round trips,
// malformed escapes, and long inputs that make the output grow many times.
#include <cstring>
#include <random>
#include <string>

#include "cpr_fixture.h"
#include "xq/status.h"

namespace {

using namespace cprtest;

// Checks the percent-encoding calls through two helpers that turn their C buffers into strings.
// The encoder hands back a block that encode() copies by its reported length and then frees, so a
// test can end by expecting no blocks held. The decoder rewrites its buffer in place and returns
// the new length, which is why decode() takes its text by value and cuts it to that length.
class CprUrl : public CprTest {
 protected:
  std::string encode(const std::string& src, const std::string& keep = "") {
    char* out = nullptr;
    int32_t len = -1;
    const XQStatus st = cpr_url_encode(pool, src.data(), static_cast<int32_t>(src.size()), keep.data(),
                                       static_cast<int32_t>(keep.size()), &out, &len);
    EXPECT_EQ(st, 0u);
    if (st != 0) return "<failed>";
    std::string text(out, static_cast<size_t>(len));
    freeBlock(out);
    return text;
  }
  std::string decode(std::string text) {
    const int32_t len = cpr_url_decode(text.data(), static_cast<int32_t>(text.size()));
    return text.substr(0, static_cast<size_t>(len));
  }
};

bool unreserved(int b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

TEST_F(CprUrl, EveryByteWithAndWithoutTheKeepSet) {
  static const char HEX[] = "0123456789ABCDEF";
  // Byte 0x80 is negative where char is signed, so it catches a keep lookup that indexes with a
  // plain char.
  const std::string keep = "/ \x80:";
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    // High nibble first: b = 0x2F gives "%2F".
    const std::string escaped = {'%', HEX[b >> 4], HEX[b & 0xF]};
    EXPECT_EQ(encode(one), unreserved(b) ? one : escaped) << b;
    const bool kept = unreserved(b) || keep.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(encode(one, keep), kept ? one : escaped) << b;
    EXPECT_EQ(decode(escaped), one) << b;
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprUrl, EdgeCases) {
  // In "%%41" the first "%" has no two hex digits after it, so it stays and the scan resumes at
  // the second, giving "%A". The split literals keep the digit 1 out of the \xA9 escape.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {encode("a b/c"), "a%20b%2Fc"},
      {encode("a b/c", "/"), "a%20b/c"},
      {encode("\n"), "%0A"},
      {encode("\xC3"), "%C3"},
      {encode(""), ""},
      {decode("a%20b%2"), "a b%2"},
      {decode("%41%42"), "AB"},
      {decode("%4"), "%4"},
      {decode("%G1"), "%G1"},
      {decode("%%41"), "%A"},
      {decode("%2541"), "%41"},  // a decoded "%" starts no new escape
      {decode("ab%4a"), "abJ"},
      {decode("%"), "%"},
      {decode("%\xC3\xA9" "1"), "%\xC3\xA9" "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  std::string twoDigits = "x%41";
  EXPECT_EQ(cpr_url_decode(twoDigits.data(), 3), 3);  // the escape runs past the length given
  EXPECT_EQ(twoDigits, "x%41");
}

TEST_F(CprUrl, LongInputsGrowManyTimesAndDecodeBack) {
  // The fixed seed repeats the same bytes on each run.
  std::mt19937 rng(7);
  for (size_t n : {1u, 2u, 3u, 100u, 4096u, 20000u}) {
    std::string src(n, '\0');
    for (char& c : src) c = static_cast<char>(rng());
    // Each space becomes three bytes, so 20000 grow to 60000.
    const std::string all(n, ' ');
    const std::string encoded = encode(src);
    EXPECT_EQ(decode(encoded), src) << n;
    EXPECT_EQ(encode(all), [&] {
      std::string e;
      for (size_t i = 0; i < n; ++i) e += "%20";
      return e;
    }());
  }
  xqk::failReallocation(1);
  // A non-null marker shows that a failed call leaves the output pointer untouched.
  char* out = reinterpret_cast<char*>(8);
  int32_t len = 0;
  EXPECT_EQ(cpr_url_encode(pool, "       ", 7, nullptr, 0, &out, &len), XQS_NOMEM);
  EXPECT_EQ(out, reinterpret_cast<char*>(8));
  EXPECT_EQ(cpr_url_encode(pool, "a", 1, nullptr, 0, nullptr, &len), XQS_INVALID);
  // The failed calls must not leave a block behind either.
  EXPECT_EQ(blocksHeld(), 0u);
}

}  // namespace
