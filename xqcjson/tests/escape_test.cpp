// The four escaping operations.
#include "cjson_fixture.h"

using namespace xq;
using namespace cjtest;

namespace {

class CJsonEscapeTest : public CJsonTest {
 protected:
  std::string escapeU8(const std::string& in, XQStatus* rc = nullptr) {
    char* out = nullptr;
    int64_t n = -1;
    const XQStatus st = ext->jsonEscapeStringU8(ext, pool, in.data(), static_cast<int64_t>(in.size()), &out, &n);
    if (rc) *rc = st;
    if (st) return "";
    std::string s(out, static_cast<size_t>(n));
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, out);
    return s;
  }
  std::u32string escapeXQ(const std::u32string& in) {
    XQChar* out = nullptr;
    int64_t n = -1;
    EXPECT_EQ(ext->jsonEscapeStringXQ(ext, pool, reinterpret_cast<const XQChar*>(in.data()),
                                      static_cast<int64_t>(in.size()), &out, &n),
              0u);
    std::u32string s(reinterpret_cast<const char32_t*>(out), static_cast<size_t>(n));
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, out);
    return s;
  }
};

// One row per kind of table entry.
TEST_F(CJsonEscapeTest, EachTableClass) {
  struct Row {
    std::string in, out;
    int needs;
  };
  const std::vector<Row> rows = {
      {"plain text", "plain text", 0},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r", 1},
      {"\"/\\", "\\\"\\/\\\\", 1},
      {std::string("\x00\x01\x0b\x0e\x1f", 5), "\\u0000\\u0001\\u000b\\u000e\\u001f", 1},
      {"\x7f", "\\u007f", 1},
      {"\xC3\xA9\xFF\x80", "\xC3\xA9\xFF\x80", 0},  // bytes from 128 up pass as they are
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(escapeU8(r.in), r.out);
    EXPECT_EQ(ext->jsonNeedsEscapeU8(ext, r.in.data(), static_cast<int64_t>(r.in.size())), r.needs);
    std::u32string wide(r.in.begin(), r.in.end());
    for (char32_t& c : wide) c &= 0xFF;
    const std::u32string expected(r.out.begin(), r.out.end());
    std::u32string wideExpected = expected;
    for (char32_t& c : wideExpected) c &= 0xFF;
    EXPECT_EQ(escapeXQ(wide), wideExpected);
    EXPECT_EQ(ext->jsonNeedsEscapeXQ(ext, reinterpret_cast<const XQChar*>(wide.data()),
                                     static_cast<int64_t>(wide.size())),
              r.needs);
  }
  EXPECT_EQ(escapeXQ(U"a\tb\u0001\u00e9\U0001F600"), U"a\\tb\\u0001\u00e9\U0001F600");
}

TEST_F(CJsonEscapeTest, NullPoolAndAllocationFailure) {
  char* out = nullptr;
  int64_t n = 0;
  EXPECT_EQ(ext->jsonEscapeStringU8(ext, nullptr, "a", 1, &out, &n), 0x803FC003u);
  XQChar* wout = nullptr;
  const XQChar a[] = {'a'};
  EXPECT_EQ(ext->jsonEscapeStringXQ(ext, nullptr, a, 1, &wout, &n), 0x803FC003u);
  for (const char* in : {"copy", "needs\"escape"}) {
    xqk::failAllocation(1);
    XQStatus rc = 0;
    escapeU8(in, &rc);
    EXPECT_EQ(rc, 0x803FC002u) << in;
    xqk::clearFaults();
  }
}

// Keys and string values are escaped; ill-formed UTF-8 and lone surrogates
// become U+FFFD, so the document is always JSON.
TEST_F(CJsonEscapeTest, KeysAndIllFormedTextInDocuments) {
  XQDictionaryObj* root = dict();
  put(root, "a\"key\\", u8("x"));
  put(root, std::string("bad\xFF", 4), u8(std::string("\xC3(\xED\xA0\x80\xF0\x9F\x98", 8)));
  put(root, "lone", xq(std::u32string{U'a', char32_t(0xD800), U'b', char32_t(0x110000)}));
  JsonDoc* doc = open(root, 0);
  const std::string text = render(doc);
  EXPECT_EQ(text, "{\"a\\\"key\\\\\":\"x\",\"bad\xEF\xBF\xBD\":\"\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"
                  "\xEF\xBF\xBD\xEF\xBF\xBD\",\"lone\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  EXPECT_EQ(stream(doc, 4), text);
  EXPECT_NO_THROW((void)nlohmann::json::parse(text));
}

// Documents find runs of plain bytes sixteen at a time, and the last few
// bytes of a text through two overlapping words: a character that needs a
// look, at every offset of plain runs of every length up to past two such
// runs, is written as the escaping operation writes it, in keys and values.
TEST_F(CJsonEscapeTest, SpecialBytesAtEveryOffsetOfAPlainRun) {
  const std::vector<std::string> specials = {"\x01", "\t", "\x1f", " ", "\"", "/", "\\", "\x7f", "\xC3\xA9",
                                             "\xE2\x82\xAC", "\xFF"};
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGH";
  for (size_t length = 0; length < letters.size(); ++length) {
    const std::string plain = letters.substr(0, length);
    for (const std::string& special : specials)
      for (size_t at = 0; at <= plain.size(); ++at) {
        const std::string text = plain.substr(0, at) + special + plain.substr(at);
        SCOPED_TRACE(testing::Message() << "offset " << at << " of " << length << " plain bytes, "
                                        << testing::PrintToString(special));
        // Ill-formed UTF-8 is the one difference from the escaping operation.
        const std::string escaped = special == "\xFF" ? plain.substr(0, at) + "\xEF\xBF\xBD" + plain.substr(at)
                                                       : escapeU8(text);
        XQDictionaryObj* root = dict();
        put(root, text, u8(text));
        JsonDoc* doc = open(root, 0);
        ASSERT_EQ(render(doc), "{\"" + escaped + "\":\"" + escaped + "\"}");
      }
  }
}

}  // namespace
