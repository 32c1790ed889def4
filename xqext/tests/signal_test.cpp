// The process's signal dispositions belong to the host: loading the
// regular-expression extension for the first time in a process, using it
// and destroying it leaves every one as the host set it. Its own program,
// so that this load is the process's first.
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xqeprx.h"

namespace {

void onSignal(int) {}
void onSignalInfo(int, siginfo_t*, void*) {}

struct Disposition {
  int sig;
  void* handler;
  int flags;
  bool operator==(const Disposition&) const = default;
};

void PrintTo(const Disposition& d, std::ostream* os) {
  *os << "signal " << d.sig << ": handler " << d.handler << ", flags " << std::hex << d.flags;
}

std::vector<Disposition> dispositions() {
  std::vector<Disposition> all;
  for (int sig = 1; sig < 65; ++sig) {
    struct sigaction a;
    if (sigaction(sig, nullptr, &a) != 0) continue;
    void* h = (a.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(a.sa_sigaction) : reinterpret_cast<void*>(a.sa_handler);
    all.push_back({sig, h, a.sa_flags});
  }
  return all;
}

// The dispositions of now that differ from those of before.
std::vector<Disposition> changedSince(const std::vector<Disposition>& before) {
  std::vector<Disposition> changed;
  for (const Disposition& d : dispositions()) {
    bool same = false;
    for (const Disposition& b : before) same = same || b == d;
    if (!same) changed.push_back(d);
  }
  return changed;
}

class XqeprxSignalTest : public xqtest::KernelTest {};

TEST_F(XqeprxSignalTest, TheHostsSignalDispositionsStayAsFound) {
  // The host's own choices, including one for SIGFPE.
  struct sigaction a {};
  a.sa_sigaction = onSignalInfo;
  a.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGFPE, &a, nullptr), 0);
  a = {};
  a.sa_handler = onSignal;
  ASSERT_EQ(sigaction(SIGUSR1, &a, nullptr), 0);
  ASSERT_EQ(sigaction(SIGCHLD, &a, nullptr), 0);
  a.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &a, nullptr), 0);
  const std::vector<Disposition> before = dispositions();

  const std::u32string name = U"xqeprx";
  auto* ext = reinterpret_cast<XQEPrxExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(changedSince(before), std::vector<Disposition>{}) << "after the entry";
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  ASSERT_NE(inst, nullptr);
  XQEPrxRequest req{};
  req.pattern = "m/(a)/";
  req.patternBytes = 6;
  req.subject = "banana";
  req.subjectBytes = 6;
  EXPECT_EQ(ext->ops->match(ext, inst, &req), 1);
  EXPECT_EQ(ext->ops->evalMatch(nullptr, "banana", 6, "m/n/", 4), 1);
  EXPECT_EQ(changedSince(before), std::vector<Disposition>{}) << "in use";
  xq::destroyObject(inst);
  xq::destroyObject(ext);
  EXPECT_EQ(changedSince(before), std::vector<Disposition>{}) << "after the destroys";
}

}  // namespace
