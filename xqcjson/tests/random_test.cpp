// Seeded random documents: whatever they hold, both renderers write JSON,
// and for well-formed text the values read back equal the document's.
#include <cmath>
#include <random>

#include "cjson_fixture.h"

using namespace xq;
using namespace cjtest;
using json = nlohmann::ordered_json;

namespace {

// Builds a random dictionary and, alongside it, the JSON value it should read back as, then
// renders it whole and streamed and parses both texts. value() and fill() call each other to nest
// containers, while text() supplies keys and strings. All of them draw from one generator, so a
// seed fixes the document, and adding or moving a draw changes what later draws give. Ill-formed
// text clears wellFormed, which limits the round to checking that the output parses.
class CJsonRandomTest : public CJsonTest {
 protected:
  std::mt19937 rng;
  bool wellFormed = true;

  // Gives 0 to n - 1; n must be above zero, since it is the divisor.
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  // Text from troublesome pieces; ill-formed ones only when allowed.
  std::string text(bool allowBad) {
    static const char* const kPieces[] = {"a", "\"", "\\", "/", "\x7f", "\x01", "\n", "\t", "\xC3\xA9",
                                          "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "z"};
    static const char* const kBad[] = {"\xFF", "\xC3", "\xED\xA0\x80", "\xF0\x9F"};
    std::string s;
    for (int n = pick(6); n > 0; --n) {
      if (allowBad && pick(10) == 0) {
        s += kBad[pick(4)];
        wellFormed = false;
      } else {
        // The bound must match the length of kPieces, as pick(4) must match kBad.
        s += kPieces[pick(13)];
      }
    }
    return s;
  }

  // A random value and, when its text is well formed, the JSON it stands for.
  void* value(int depth, json& expected) {
    // Cases 10 and up are the containers. From depth 4 on the draw stops at 9, so only plain
    // values come out and the recursion ends.
    switch (pick(depth > 3 ? 10 : 12)) {
      case 0: expected = pick(2) == 1; return boolean(expected.get<bool>());
      case 1: { int32_t v = static_cast<int32_t>(rng()); expected = v; return i32(v); }
      case 2: { int64_t v = static_cast<int64_t>((uint64_t(rng()) << 32) | rng()); expected = v; return i64(v); }
      case 3: { uint32_t v = rng(); expected = v; return u32v(v); }
      case 4: { uint64_t v = (uint64_t(rng()) << 32) | rng(); expected = v; return u64(v); }
      case 5: {
        const double specials[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 0.1, -1e-300, 12345.678};
        // Two draws in three give a scaled number, with a power of two from -20 to 19; the rest
        // take a special value.
        const double v = pick(3) ? std::ldexp(double(rng()) - 2e9, pick(40) - 20) : specials[pick(6)];
        // JSON has no NaN or infinity, so the strings the writer puts in their place are expected.
        if (std::isnan(v)) expected = "nan";
        else if (std::isinf(v)) expected = v > 0 ? "inf" : "-inf";
        else expected = v;
        return dbl(v);
      }
      // At most two decimals: a draw of 12345 stands for 123.45.
      case 6: { const int64_t v = pick(100000); expected = v / 100.0; return numeric(v / 100.0, 0, -1, 0x800); }
      case 7: { std::string s = text(true); expected = s; return u8(s); }
      case 8: {
        std::u32string s;
        for (int n = pick(5); n > 0; --n) {
          const char32_t pieces[] = {U'a', U'"', U'\\', U'\u00e9', U'\U0001F600', U'\x1f', char32_t(0xDC00)};
          s.push_back(pieces[pick(7)]);
          // A surrogate is never valid on its own in 32-bit text.
          if (s.back() == 0xDC00) wellFormed = false;
        }
        expected = xqtest::utf8(reinterpret_cast<const XQChar*>(s.data()), s.size());
        return xq(s);
      }
      // In an array this is an element written as null; fill() leaves it out of dictionaries.
      case 9: expected = nullptr; return nullptr;
      case 10: {
        std::vector<void*> items;
        expected = json::array();
        for (int n = pick(4); n > 0; --n) {
          json e;
          items.push_back(value(depth + 1, e));
          expected.push_back(e);
        }
        return array(items);
      }
      default: {
        XQDictionaryObj* d = dict();
        expected = json::object();
        fill(d, depth + 1, expected);
        return d;
      }
    }
  }

  void fill(XQDictionaryObj* d, int depth, json& expected) {
    for (int n = pick(5); n > 0; --n) {
      // n runs from 4 at most down to 1, so the last digit keeps the keys of one dictionary apart
      // even when their texts are equal or empty.
      const std::string key = text(true) + std::to_string(n);
      json e;
      void* v = value(depth, e);
      if (!v) continue;  // a dictionary holds objects only
      if (expected.contains(key)) continue;
      put(d, key, v);
      expected[key] = e;
    }
  }
};

TEST_F(CJsonRandomTest, BothRenderersWriteJsonThatReadsBackAsTheDocument) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    rng.seed(seed);
    wellFormed = true;
    XQDictionaryObj* root = dict();
    json expected = json::object();
    fill(root, 0, expected);
    const uint32_t flags = pick(2) ? JSONDOC_PRETTY : 0;
    JsonDoc* doc = open(root, flags);
    const std::string whole = render(doc);
    // Buffers of 1 to 40 bytes make the stream break off inside tokens and escapes.
    const std::string streamed = stream(doc, 1 + pick(40));
    json fromWhole, fromStream;
    ASSERT_NO_THROW(fromWhole = json::parse(whole)) << whole;
    ASSERT_NO_THROW(fromStream = json::parse(streamed)) << streamed;
    // With pretty printing the two renderers space their output differently, so only compact texts
    // must match byte for byte.
    if (!flags) EXPECT_EQ(whole, streamed);
    // Ill-formed pieces are written as U+FFFD and cannot equal the expected text. The ordered JSON
    // type also compares the order of members.
    if (wellFormed) {
      EXPECT_EQ(fromWhole, expected) << whole;
      EXPECT_EQ(fromStream, expected);
    }
    // Release what this round made.
    for (JsonDoc* d : docs) d->destroy(d);
    docs.clear();
    for (void* o : made) xqobj::release(o);
    made.clear();
  }
}

}  // namespace
