// The TCP extension on real sockets: names and addresses, socket pairs,
// loopback TCP, the select set, inherited sockets, TLS with throw-away
// certificates, reverse look-ups and the test hooks.
#include <unistd.h>

#include <cstring>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqitcp.h"

namespace xqtest {
namespace {

class Itcp : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    tcp = reinterpret_cast<XQItcpExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqitcp"), 6, nullptr));
    ASSERT_NE(tcp, nullptr);
    tcp->control->reset();
  }
  void TearDown() override {
    if (tcp) tcp->control->reset();
    xq::destroyObject(tcp);
    KernelTest::TearDown();
  }

  XQItcpExt* tcp = nullptr;
};

std::string text(const XQChar* t, int32_t n) { return utf8(t, size_t(n)); }

TEST_F(Itcp, LocalHostNameIsTheMachinesAndRefusesASmallBuffer) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  XQChar buf[511];
  int32_t len = 510;
  ASSERT_EQ(tcp->localHostName(tcp, buf, &len, 0), 0u);
  EXPECT_EQ(text(buf, len), expected);
  EXPECT_EQ(buf[len], 0u);
  int32_t small = 1;
  EXPECT_EQ(tcp->localHostName(tcp, buf, &small, 0), XQS_BUFFER_SMALL);
  EXPECT_EQ(small, int32_t(std::strlen(expected)));
}

}  // namespace
}  // namespace xqtest
