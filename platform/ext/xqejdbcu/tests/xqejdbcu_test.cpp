// The JDBC URL stand-in: a sizing call then a building call give the URL of
// the fields that are set, a buffer too small is answered with the size, the
// last record is kept for tests, and the faults tests ask for take effect.
#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "xqejdbcu.h"

namespace xqtest {
namespace {

// Tests the JDBC URL extension through its loaded record. The fixture loads it for each test, and
// its url helper runs the two calls a user makes, first for the size and then for the text. The
// tests compare the URL, the size answers, the kept record and the injected failures.
JdbcText text(const char* t) { return {t, int64_t(std::strlen(t))}; }

class Ejdbcu : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XQEjdbcuExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"xqejdbcu"), 8, nullptr));
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    // Clears the faults here so that a test which stops early does not leave them set.
    for (const char* name : {"XQEJDBCU.SIZE_ZERO", "XQEJDBCU.FAIL_SIZE", "XQEJDBCU.FAIL_BUILD"})
      xqk::clearOption(name);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  // Sizes, then builds; the status of the call that stopped.
  XQStatus url(const JdbcUserProps& props, std::string& out) {
    int64_t needed = -1, written = -1;
    XQStatus rc = ext->build(ext, &props, 7, nullptr, &needed, &written, 20, 0, nullptr);
    // Any answer but "buffer small" ends the exchange, including a plain 0, which leaves out as it
    // was.
    if (rc != XQS_FORMAT_BUFFER_SMALL) return rc;
    out.assign(size_t(needed), '\0');
    rc = ext->build(ext, &props, 7, out.data(), &needed, &written, 20, 0, nullptr);
    if (rc == 0) out.resize(size_t(written));
    return rc;
  }
  XQEjdbcuExt* ext = nullptr;
};

TEST_F(Ejdbcu, TheUrlNamesTheFieldsThatAreSetAndTheRecordIsKept) {
  JdbcUserProps props{};
  props.server = text("db.example.net");
  props.port = 10000;
  props.user = text("alice");
  props.dbmaxText = 4096;
  std::string built;
  // Text fields come first in the URL and numbers after them, whatever the order of assignment
  // here.
  ASSERT_EQ(url(props, built), 0u);
  EXPECT_EQ(built, "jdbc:xqejdbcu:7:20;server=db.example.net;user=alice;port=10000;dbmaxText=4096");

  JdbcUserProps seen{};
  int32_t selector = 0, setting = 0;
  ASSERT_EQ(ext->lastRecord(ext, &seen, &selector, &setting), 0u);
  EXPECT_STREQ(seen.server.text, "db.example.net");
  EXPECT_EQ(seen.server.length, 14);
  EXPECT_EQ(seen.user.length, 5);
  // A field that was not set comes back as null rather than as an empty text.
  EXPECT_EQ(seen.password.text, nullptr);
  EXPECT_EQ(seen.port, 10000);
  EXPECT_EQ(seen.dbmaxText, 4096);
  EXPECT_EQ(selector, 7);
  EXPECT_EQ(setting, 20);
}

TEST_F(Ejdbcu, ABufferTooSmallIsAnsweredWithTheSize) {
  JdbcUserProps props{};
  props.schema = text("sales");
  char buffer[8];
  // needed carries the capacity in and the required size out: 8 becomes 31 here.
  int64_t needed = sizeof buffer, written = -1;
  EXPECT_EQ(ext->build(ext, &props, 1, buffer, &needed, &written, 20, 0, nullptr), XQS_FORMAT_BUFFER_SMALL);
  EXPECT_EQ(needed, int64_t(std::strlen("jdbc:xqejdbcu:1:20;schema=sales")));
  EXPECT_EQ(ext->build(ext, nullptr, 1, nullptr, &needed, &written, 20, 0, nullptr), XQS_INVALID);
}

TEST_F(Ejdbcu, FaultsAnswerZeroToTheSizingCallOrFailACall) {
  JdbcUserProps props{};
  props.server = text("s");
  std::string built;
  xqk::setOptionInt("XQEJDBCU.SIZE_ZERO", 1);
  int64_t needed = -1, written = -1;
  // This fault reports success with nothing written and leaves needed alone.
  EXPECT_EQ(ext->build(ext, &props, 0, nullptr, &needed, &written, 20, 0, nullptr), 0u);
  EXPECT_EQ(written, 0);
  xqk::clearOption("XQEJDBCU.SIZE_ZERO");
  xqk::setOptionInt("XQEJDBCU.FAIL_SIZE", 1);
  EXPECT_EQ(url(props, built), XQEJDBCU_FAILED);
  xqk::setOptionInt("XQEJDBCU.FAIL_BUILD", 1);
  // The sizing call passes now because the earlier countdown of 1 is used up, so the failure comes
  // from the build call. The next url call then succeeds.
  EXPECT_EQ(url(props, built), XQEJDBCU_FAILED);
  EXPECT_EQ(url(props, built), 0u);
}

}  // namespace
}  // namespace xqtest
