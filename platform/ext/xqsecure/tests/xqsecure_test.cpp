// The password-encoding stand-in: its encoded form reads back to the text
// for any text, plain text decodes to itself, text that does not decode and
// the faults tests ask for give statuses and leave no block behind.
#include <string>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqsecure.h"

namespace xqtest {
namespace {

// Exercises the extension's encode and decode through its function table, against a pool of its
// own on a fresh kernel. SetUp loads the extension and then notes the live block count; each test
// compares the count with that baseline at its end, so a block left behind on any path it took
// shows up. The decode and encode helpers pass every outcome to take, which checks the outputs
// against the status, copies a successful text out and frees it. Faults are armed through kernel
// options and allocation counters, and TearDown disarms them before it destroys anything.
class Secure : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "secure test");
    ASSERT_NE(pool, nullptr);
    ext = load();
    ASSERT_NE(ext, nullptr);
    // Taken last, so that the blocks of the pool and the extension themselves belong to the
    // baseline.
    blocksBefore = xqk::liveBlocks();
  }
  void TearDown() override {
    // A test that stops at a failed assertion may leave a fault armed, so the faults go before the
    // objects are destroyed.
    xqk::clearFaults();
    xqk::clearOption("XQSECURE.FAIL_DECODE");
    xqk::clearOption("XQSECURE.FAIL_ENCODE");
    xq::destroyObject(ext);
    xq::destroyObject(pool);
    KernelTest::TearDown();
  }
  XQSecureExt* load() {
    // The 8 is the length of the name in characters, without its terminating zero.
    return reinterpret_cast<XQSecureExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"xqsecure"), 8, nullptr));
  }
  void release(XQChar* text) { xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, text); }

  // The operation's status; on success the result as UTF-8, freed.
  XQStatus decode(const std::u32string& in, std::u32string* out) {
    XQChar* text = nullptr;
    // Starts at -1, so the zero that take expects after a failure must have been written by the
    // operation itself.
    int64_t length = -1;
    const XQStatus rc = ext->decode(ext, pool, reinterpret_cast<const XQChar*>(in.data()), int64_t(in.size()),
                                    &text, &length, nullptr);
    take(rc, text, length, out);
    return rc;
  }
  XQStatus encode(int32_t method, const std::u32string& in, std::u32string* out) {
    XQChar* text = nullptr;
    int64_t length = -1;
    const XQStatus rc = ext->encode(ext, pool, method, reinterpret_cast<const XQChar*>(in.data()),
                                    int64_t(in.size()), &text, &length, nullptr);
    take(rc, text, length, out);
    return rc;
  }
  void take(XQStatus rc, XQChar* text, int64_t length, std::u32string* out) {
    if (rc != 0) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(length, 0);
      return;
    }
    // A failed ASSERT here returns from take only; the calling test goes on.
    ASSERT_NE(text, nullptr);
    // The length excludes the terminating zero, so text[length] is the terminator.
    EXPECT_EQ(text[length], 0u) << "terminated";
    if (out) *out = std::u32string(reinterpret_cast<const char32_t*>(text), size_t(length));
    release(text);
  }

  XQPool* pool = nullptr;
  XQSecureExt* ext = nullptr;
  size_t blocksBefore = 0;
};

TEST_F(Secure, EveryTextReadsBackThroughEitherMethod) {
  // Empty, plain ASCII, punctuation, then characters of two, three and four UTF-8 bytes, and a
  // long run.
  const std::string texts[] = {"", "abc", "pa ss;word=\"x\"", "caf\xC3\xA9", "\xE2\x82\xAC\xE5\xAF\x86",
                               "\xF0\x9F\x94\x91 key", std::string(5000, 'q')};
  for (int32_t method : {XQSECURE_METHOD_JOB, XQSECURE_METHOD_PASSWORD, 1, 17}) {
    for (const std::string& t : texts) {
      SCOPED_TRACE(std::to_string(method) + " " + t.substr(0, 20));
      std::u32string encoded, decoded;
      ASSERT_EQ(encode(method, u32(t), &encoded), 0u);
      char tag[16];
      std::snprintf(tag, sizeof tag, "{ZOV%03d}", method);
      EXPECT_EQ(encoded.substr(0, 8), u32(tag));
      // Holds for the empty text too, whose encoded form is the bare tag.
      EXPECT_NE(encoded, u32(t));
      ASSERT_EQ(decode(encoded, &decoded), 0u);
      EXPECT_EQ(decoded, u32(t));
    }
  }
  std::u32string encoded;
  ASSERT_EQ(encode(11, U"abc", &encoded), 0u);
  EXPECT_EQ(encoded, U"{ZOV011}YWJj") << "a tag and the base64 of the UTF-8 bytes";
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

TEST_F(Secure, PlainTextDecodesToItselfAndEveryTagInAnyCaseDecodes) {
  struct Case {
    std::u32string in, out;
  } cases[] = {
      {U"", U""},
      {U"secret", U"secret"},
      {U"h\u00E9llo w\u00F6rld", U"h\u00E9llo w\u00F6rld"},
      {U"{ZOV}", U""},
      {U"{ZOV99}YWJj", U"{ZOV99}YWJj"},
      {U" {ZOV011}YWJj", U" {ZOV011}YWJj"},
      {U"{zov011}YWJj", U"abc"},
      {U"{Base64}YWJj", U"abc"},
  };
  for (const Case& c : cases) {
    std::u32string out;
    ASSERT_EQ(decode(c.in, &out), 0u);
    EXPECT_EQ(out, c.out);
  }
  for (const char* tag : {"{ZOV005}", "{ZOV002}", "{ZOV001}", "{ZOV003}", "{ZOV004}", "{ZOV}", "{BASE64}",
                          "{ZOVCFG}", "{ZOVENC}", "{ZOV011}", "{ZOV012}", "{ZOV013}", "{ZOV014}", "{ZOV015}",
                          "{ZOV016}", "{ZOV017}"}) {
    std::u32string out;
    // "w6k=" is the base64 of the bytes C3 A9, the UTF-8 form of U+00E9.
    ASSERT_EQ(decode(u32(std::string(tag) + "w6k="), &out), 0u) << tag;
    EXPECT_EQ(out, U"\u00E9") << tag;
  }
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

TEST_F(Secure, WhatCannotBeDecodedOrEncodedGivesAStatusAndNoBlock) {
  // In turn: three characters where base64 needs groups of four, characters outside the alphabet,
  // good base64 of the byte FF, which is not UTF-8, and a non-ASCII character inside the base64.
  for (const char32_t* bad : {U"{ZOV011}YWJ", U"{ZOV011}!!!!", U"{ZOV011}/w==", U"{ZOV011}YW\u00E9j"}) {
    EXPECT_EQ(decode(bad, nullptr), XQSECURE_MALFORMED) << utf8(reinterpret_cast<const XQChar*>(bad), 12);
  }
  // 0, 6, 10 and 18 lie just outside the accepted ranges 1 to 5 and 11 to 17.
  for (int32_t method : {0, 6, 10, 18, -1}) EXPECT_EQ(encode(method, U"abc", nullptr), XQSECURE_BAD_METHOD);
  // A lone surrogate, and below it the first value past the last code point 10FFFF.
  EXPECT_EQ(encode(11, std::u32string(U"a") + char32_t(0xD800), nullptr), XQS_INVALID);
  EXPECT_EQ(encode(11, std::u32string(U"a") + char32_t(0x110000), nullptr), XQS_INVALID);
  XQChar* out = nullptr;
  int64_t length = 0;
  EXPECT_EQ(ext->decode(ext, pool, nullptr, 3, &out, &length, nullptr), XQS_INVALID);
  EXPECT_EQ(ext->encode(ext, nullptr, 11, reinterpret_cast<const XQChar*>(U"a"), 1, &out, &length, nullptr),
            XQS_INVALID);
  EXPECT_EQ(ext->decode(ext, pool, reinterpret_cast<const XQChar*>(U"a"), 1, nullptr, &length, nullptr),
            XQS_INVALID);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

TEST_F(Secure, FaultsTestsAskForFailTheCountedCallOnly) {
  // Set to 2, the option lets one call pass, fails the second and is spent by the third.
  xqk::setOptionInt("XQSECURE.FAIL_DECODE", 2);
  EXPECT_EQ(decode(U"{ZOV011}YWJj", nullptr), 0u);
  EXPECT_EQ(decode(U"{ZOV011}YWJj", nullptr), XQSECURE_FAILED);
  EXPECT_EQ(decode(U"{ZOV011}YWJj", nullptr), 0u);
  EXPECT_EQ(encode(11, U"abc", nullptr), 0u) << "the other operation is not affected";
  xqk::setOptionInt("XQSECURE.FAIL_ENCODE", 1);
  EXPECT_EQ(encode(11, U"abc", nullptr), XQSECURE_FAILED);
  EXPECT_EQ(encode(11, U"abc", nullptr), 0u);
  // Running out of pool memory is reported as such.
  xqk::failAllocation(1);
  EXPECT_EQ(encode(11, U"abc", nullptr), XQS_NOMEM);
  // With 2, the first allocation succeeds and the next fails, so the block count below also proves
  // that the first block was given back.
  xqk::failAllocation(2);
  EXPECT_EQ(encode(11, U"abc", nullptr), XQS_NOMEM);
  xqk::failAllocation(2);
  EXPECT_EQ(decode(U"{ZOV011}YWJj", nullptr), XQS_NOMEM);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  xqk::clearFaults();
  xqk::failExtensionLoad("xqsecure");
  EXPECT_EQ(load(), nullptr);
}

}  // namespace
}  // namespace xqtest
