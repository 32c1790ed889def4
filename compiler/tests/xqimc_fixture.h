// The compiler broker loaded by name through the stand-in kernel, with the
// stand-in back ends (xqnvtools from the tests' own folder), a parameter
// block on the kernel's default journal, and a message sink that keeps what
// it receives.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "kernel_fixture.h"
#include "xq/log.h"
#include "xqimc/xqimc.h"

namespace xqtest {

// A message sink: its seventh operation keeps the text. Compiles on two
// threads may share one, so the writes take turns.
struct TestSink {
  void* words[7] = {};
  std::string received;
  int calls = 0;
  std::mutex mu;
  TestSink() { words[XQIMC_SINK_WRITE] = reinterpret_cast<void*>(&write); }
  static void write(void* self, const char* text, int64_t length) {
    auto* s = static_cast<TestSink*>(self);
    std::lock_guard<std::mutex> hold(s->mu);
    s->received.append(text, static_cast<size_t>(length));
    ++s->calls;
  }
};

// Writes the text to a file and runs the compiler on it; true when it passes.
inline bool compiles(const std::string& text, const std::string& command, std::string* log) {
  char path[] = "/tmp/xqimc_gen_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(path) << text;
  const std::string out = std::string(path) + ".log";
  const int rc = std::system((command + " " + path + " > " + out + " 2>&1").c_str());
  std::ifstream in(out);
  log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path);
  unlink(out.c_str());
  return rc == 0;
}

class BrokerTest : public KernelTest {
 protected:
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o = KernelTest::bootOptions();
    o.searchPath = {XQIMC_TEST_BACKENDS, XQ_DEFAULT_MODULE_DIR};
    o.withNls = withNls;
    return o;
  }

  void SetUp() override {
    unsetenv("XQIMC_OPTIONS");
    KernelTest::SetUp();
    defaultJnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
    parms.jnl = defaultJnl;
  }

  void TearDown() override {
    for (xqimc_compiler* c : compilers) c->destroy(c);
    compilers.clear();
    if (broker) xq::destroyObject(broker);
    broker = nullptr;
    KernelTest::TearDown();
    unsetenv("XQIMC_OPTIONS");
  }

  xqimc_extension_private* loadBroker() {
    const std::u32string name = U"xqimc";
    return reinterpret_cast<xqimc_extension_private*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  }

  void useBroker() {
    broker = loadBroker();
    ASSERT_NE(broker, nullptr);
  }

  StandInBackEnd* backEnd(int index) const { return reinterpret_cast<StandInBackEnd*>(broker->backEnd[index]); }

  xqimc_compiler* choose(int32_t type, xqimcCompilerParms* p = nullptr) {
    xqimc_compiler* c = broker->chooseInstance(broker, p ? p : &parms, type);
    if (c) compilers.push_back(c);
    return c;
  }

  // A compiler of the clang stand-in (type 1), which gets every default.
  xqimc_compiler* clangCompiler() {
    xqimc_compiler* c = choose(XQIMC_TYPE_CLANG);
    EXPECT_NE(c, nullptr);
    return c;
  }

  static xqimc_compiler_private* priv(xqimc_compiler* c) { return reinterpret_cast<xqimc_compiler_private*>(c); }

  static int count(const std::vector<std::string>& calls, const std::string& what) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), what));
  }
  int loads(const std::string& name) const { return count(xqk::callLog(), "ext.load " + name); }

  // Journal lines carrying the status.
  static std::vector<xqk::JournalLine> linesWith(XQStatus status) {
    std::vector<xqk::JournalLine> out;
    for (const xqk::JournalLine& l : xqk::journalLines())
      if (l.status == status) out.push_back(l);
    return out;
  }

  bool withNls = true;
  XQJnl* defaultJnl = nullptr;
  xqimcCompilerParms parms{};
  xqimc_extension_private* broker = nullptr;
  std::vector<xqimc_compiler*> compilers;
};

}  // namespace xqtest
