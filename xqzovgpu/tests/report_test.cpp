// The error report of the daemon exchanges and the exported errno message.
#include <cerrno>
#include <cstring>

#include "gpu_fixture.h"

extern "C" void hostMessage(void*, XQJnl* jnl, int errnum);

using namespace gpu;

namespace {

class ReportTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // Registers the text that turns the status and its argument 3 into "device 3 refused".
    xqk::addMessage(kDeviceRefused, "device %d refused");
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "caller");
    logger = xqk::logger("App.test.gpu");
  }
  void TearDown() override {
    xq::destroyObject(jnl);
    KernelTest::TearDown();
  }
  // Flattens an event to level, source line, path and text. The source line differs between the
  // three reports below, so the wrong branch shows even where the texts agree; moving those calls
  // in the module changes the expected numbers.
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents())
      out.push_back(std::to_string(e.level) + " " + e.line + " " + e.path + " " + e.text);
    return out;
  }
  std::vector<std::string> written() {
    std::vector<std::string> out;
    for (const auto& l : xqtest::linesOf("caller")) out.push_back(std::to_string(l.severity) + " " + l.text);
    return out;
  }
  XQJnl* jnl = nullptr;
  XQLogger* logger = nullptr;
};

TEST_F(ReportTest, StatusAndErrnoReports) {
  GpuErrorContext ctx{jnl, logger};
  // With errno 0 the status and its argument make the text. The journal gets it at severity 4, the
  // logger at level 6.
  logErrorStatus(&ctx, 0, kDeviceRefused, 3);
  EXPECT_EQ(written(), std::vector<std::string>{"4 device 3 refused"});
  EXPECT_EQ(logged(), std::vector<std::string>{"6 210 XQPOSxqzovgpu_comm device 3 refused"});

  // The expectations compare whole lists, so lines of the previous step must be gone.
  xqk::clearCaptures();
  logErrorStatus(&ctx, ECONNREFUSED, 0);
  EXPECT_EQ(written(), std::vector<std::string>{std::string("4 ") + strerror(ECONNREFUSED)});
  EXPECT_EQ(logged(), std::vector<std::string>{std::string("6 248 XQPOSxqzovgpu_comm ") + strerror(ECONNREFUSED)});

  xqk::clearCaptures();
  // A number outside the system's errno range is expected as the plain value, not as strerror's
  // wording for unknown errors.
  logErrorStatus(&ctx, 99999, 0);
  EXPECT_EQ(written(), std::vector<std::string>{"4 Errno value: 99999"});
  EXPECT_EQ(logged(), std::vector<std::string>{"6 238 XQPOSxqzovgpu_comm Errno value: 99999"});

  // A logger that admits errors only from level 7 gets nothing; the journal
  // still does.
  xqk::clearCaptures();
  xqk::setLoggerLevel("App.test.gpu", 7);
  logErrorStatus(&ctx, 0, kDeviceRefused, 4);
  EXPECT_EQ(written().size(), 1u);
  EXPECT_EQ(logged().size(), 0u);

  // No journal and no logger, or no context: nothing.
  xqk::clearCaptures();
  GpuErrorContext empty{};
  logErrorStatus(&empty, EIO, kDeviceRefused, 1);
  logErrorStatus(nullptr, EIO, kDeviceRefused, 1);
  EXPECT_TRUE(xqk::journalLines().empty());
  EXPECT_TRUE(xqk::logEvents().empty());
}

TEST_F(ReportTest, HostMessage) {
  hostMessage(nullptr, jnl, ENOENT);
  EXPECT_EQ(written(), std::vector<std::string>{std::string("4 ") + strerror(ENOENT)});
  // There is no journal to look at here; the case passes when the call returns.
  hostMessage(nullptr, nullptr, ENOENT);
}

}  // namespace
