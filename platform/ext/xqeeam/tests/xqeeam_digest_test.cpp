// SHA-256 digest objects of the cipher extension stand-in against OpenSSL's
// one-shot SHA-256, and the failures tests can ask of them.
#include <openssl/sha.h>

#include <string>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqeeam.h"

namespace xqtest {
namespace {

// Drives digest objects through the extension's own interface and compares their results with a
// one-shot hash. The fixture loads the extension from a running kernel, and the tests create an
// object, feed it with update and read it with finalize. Faults and options are kernel-wide state,
// so they are cleared after each test.
class Digest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    eam = reinterpret_cast<XQEeamExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqeeam"), 6, nullptr));
    ASSERT_NE(eam, nullptr);
  }
  void TearDown() override {
    xqk::clearFaults();
    // The options would outlast this test and make digests in later ones fail. The extension is
    // destroyed before the base class takes the kernel down.
    for (const char* o : {"XQEEAM.NO_SHA256", "XQEEAM.FAIL_DIGEST_UPDATE", "XQEEAM.FAIL_DIGEST_FINAL"})
      xqk::clearOption(o);
    xq::destroyObject(eam);
    KernelTest::TearDown();
  }
  XQCipher* create(const char32_t* name) {
    const XQEeamName n{reinterpret_cast<const XQChar*>(name), int64_t(std::char_traits<char32_t>::length(name))};
    return eam->createCipher(eam, &n, 0);
  }
  XQEeamExt* eam = nullptr;
};

// Returns the 32 raw bytes, not hexadecimal text, so they compare directly with a finalize result.
std::string sha256(const std::string& data) {
  unsigned char out[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

TEST_F(Digest, EqualsSha256AndIsReadyForTheNextDigest) {
  XQCipher* object = create(U"SHA256");
  ASSERT_NE(object, nullptr);
  XQDigest* d = xqeeamDigest(object);
  // Covers no input, a single byte, exactly one 64-byte SHA-256 block, and many blocks. In pieces
  // of 7, the last input takes 14285 full updates and one of 5 bytes, so pieces straddle block
  // borders.
  const std::string inputs[] = {"", "a", std::string(64, 'b'), std::string(100000, 'c')};
  for (const std::string& in : inputs) {
    // In pieces of 7 bytes, then finalized twice over the same input.
    for (int round = 0; round < 2; ++round) {
      for (size_t at = 0; at < in.size(); at += 7)
        ASSERT_EQ(d->update(d, reinterpret_cast<const uint8_t*>(in.data()) + at, int64_t(std::min<size_t>(7, in.size() - at))), 0u);
      uint8_t out[40];
      // The length goes in as the buffer size, 40, and must come back as the digest size, 32.
      int64_t length = sizeof out;
      ASSERT_EQ(d->finalize(d, out, &length), 0u);
      ASSERT_EQ(length, 32);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), sha256(in)) << in.size();
    }
  }
  // Half a digest's size, so finalize has to refuse it.
  uint8_t small[16];
  int64_t length = sizeof small;
  EXPECT_EQ(d->finalize(d, small, &length), XQS_INVALID);
  EXPECT_EQ(d->update(d, nullptr, 3), XQS_INVALID);
  EXPECT_EQ(eam->destroyCipher(eam, object), 0u);
  // The cipher beside it is unchanged.
  XQCipher* aes = create(U"AES256GCM");
  ASSERT_NE(aes, nullptr);
  EXPECT_EQ(eam->destroyCipher(eam, aes), 0u);
  EXPECT_EQ(create(U"SHA512"), nullptr);
}

TEST_F(Digest, CreationAndEachOperationCanBeMadeToFail) {
  xqk::setOptionInt("XQEEAM.NO_SHA256", 1);
  EXPECT_EQ(create(U"SHA256"), nullptr);
  xqk::clearOption("XQEEAM.NO_SHA256");
  // Counted before the two failed creations and compared after them, so a pool left behind by
  // either shows up.
  const size_t pools = xqk::livePools();
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(create(U"SHA256"), nullptr);
  xqk::clearFaults();
  xqk::failAllocation(1);
  EXPECT_EQ(create(U"SHA256"), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(xqk::livePools(), pools);

  XQCipher* object = create(U"SHA256");
  ASSERT_NE(object, nullptr);
  XQDigest* d = xqeeamDigest(object);
  uint8_t out[32];
  int64_t length = 32;
  // A value of 2 lets the first update pass and fails the second; the third passes again, so the
  // failure happens once.
  xqk::setOptionInt("XQEEAM.FAIL_DIGEST_UPDATE", 2);
  EXPECT_EQ(d->update(d, reinterpret_cast<const uint8_t*>("x"), 1), 0u);
  EXPECT_EQ(d->update(d, reinterpret_cast<const uint8_t*>("y"), 1), XQEEAM_FAILED);
  EXPECT_EQ(d->update(d, reinterpret_cast<const uint8_t*>("z"), 1), 0u);
  xqk::setOptionInt("XQEEAM.FAIL_DIGEST_FINAL", 1);
  EXPECT_EQ(d->finalize(d, out, &length), XQEEAM_FAILED);
  // A failed finalize still starts the next digest afresh.
  ASSERT_EQ(d->update(d, reinterpret_cast<const uint8_t*>("abc"), 3), 0u);
  ASSERT_EQ(d->finalize(d, out, &length), 0u);
  // Equality with the hash of "abc" alone shows that the earlier "x" and "z" were discarded by the
  // failed finalize.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), sha256("abc"));
  EXPECT_EQ(eam->destroyCipher(eam, object), 0u);
}

}  // namespace
}  // namespace xqtest
