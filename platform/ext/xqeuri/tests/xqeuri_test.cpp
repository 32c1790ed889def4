// The URI stand-in loaded by name: percent encoding with and without a keep
// set, non-ASCII text, units that are no character, and a pool that fails.
#include <string>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqeuri.h"

namespace {

// Each test gets a freshly loaded extension and its own pool, which encode is given for its
// result.
class XqeuriTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqeuri";
    ext = reinterpret_cast<XQEUriExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.c_str()), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "uri test");
  }
  void TearDown() override {
    xq::destroyObject(pool);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  // Runs one encode and checks that a successful result is zero-terminated at the returned count,
  // which excludes the terminator. On failure `out` is left as it was.
  XQStatus encode(const std::u32string& text, const std::u32string& keep, std::u32string* out) {
    XQChar* result = nullptr;
    // Starts at an impossible count, so a success that never set it would not pass as an empty
    // result.
    int64_t chars = -1;
    const XQStatus st = ext->encode(ext, pool, reinterpret_cast<const XQChar*>(text.data()),
                                    static_cast<int64_t>(text.size()), reinterpret_cast<const XQChar*>(keep.data()),
                                    static_cast<int64_t>(keep.size()), &result, &chars, nullptr);
    if (st == 0) {
      EXPECT_EQ(result[chars], 0u);
      out->assign(reinterpret_cast<const char32_t*>(result), static_cast<size_t>(chars));
    }
    return st;
  }
  XQEUriExt* ext = nullptr;
  XQPool* pool = nullptr;
};

// Escapes are per UTF-8 byte, not per character: the euro sign becomes %E2%82%AC. A keep set lets
// its characters through unescaped, even non-ASCII ones. A lone surrogate and a value above
// 0x10FFFF are refused with XQS_INVALID.
TEST_F(XqeuriTest, EncodesAllButTheUnreservedAndTheKeepSet) {
  struct Case {
    std::u32string text, keep;
    XQStatus status;
    std::u32string out;
  } const cases[] = {
      {U"", U"", 0, U""},
      {U"AZaz09-._~", U"", 0, U"AZaz09-._~"},
      {U"a b+c&d=e%f/g:h", U"", 0, U"a%20b%2Bc%26d%3De%25f%2Fg%3Ah"},
      {U"https://h/p?q=a&b=c", U":/", 0, U"https://h/p%3Fq%3Da%26b%3Dc"},
      {U"k=v&w", U"&=", 0, U"k=v&w"},
      {U"\u00e9\u20ac\U0001F600\u0001", U"", 0, U"%C3%A9%E2%82%AC%F0%9F%98%80%01"},
      {U"\u00e9", U"\u00e9", 0, U"\u00e9"},
      {std::u32string(1, char32_t(0xD800)), U"", XQS_INVALID, U""},
      {std::u32string(1, char32_t(0x110000)), U"", XQS_INVALID, U""},
  };
  for (const Case& c : cases) {
    std::u32string out;
    EXPECT_EQ(encode(c.text, c.keep, &out), c.status);
    // The text is narrowed only for the failure message; the comparison uses full characters.
    if (c.status == 0) EXPECT_TRUE(out == c.out) << std::string(out.begin(), out.end());
  }
  // Armed after the table so that only this encode meets the failing allocation, and cleared
  // afterwards so that teardown and later tests do not.
  xqk::failAllocation(1);
  std::u32string out;
  EXPECT_EQ(encode(U"x", U"", &out), XQS_NOMEM);
  xqk::clearFaults();
}

}  // namespace
