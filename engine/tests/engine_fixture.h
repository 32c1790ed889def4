// Tests of the engine clients: the JNI test bed with the option calls in the
// kernel's call log, and what the tests read of the modules.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "jni_fixture.h"

namespace enginetest {

// The kernel's call log entries that begin with the prefix.
inline std::vector<std::string> calls(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : xqk::callLog())
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

// Everything a load made and its destroy or clean-up released: pools and
// their blocks, extensions (the test's own xqjni stays), locks, transcoders
// and locale objects. A factory call a fault made fail is logged too: those
// are named in failedCalls.
inline void expectEverythingReleased(std::vector<std::string> failedCalls = {}) {
  EXPECT_EQ(xqk::livePools(), 0u);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
  EXPECT_EQ(xqk::loadedExtensions(), std::vector<std::string>{"xqjni"});
  const std::pair<std::string, std::string> pairs[] = {
      {"lock.create ", "lock.destroy "}, {"tp.create ", "tp.destroy "}, {"locale.get ", "locale.destroy "}};
  for (const auto& [made, released] : pairs) {
    std::vector<std::string> a, b;
    for (const std::string& c : calls(made)) {
      auto failed = std::find(failedCalls.begin(), failedCalls.end(), c);
      if (failed != failedCalls.end()) failedCalls.erase(failed);
      else a.push_back(c.substr(made.size()));
    }
    for (const std::string& c : calls(released)) b.push_back(c.substr(released.size()));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << made;
  }
}

// The statuses written to the journal, in order.
inline std::vector<XQStatus> statuses(const std::string& journal = "default") {
  return xqtest::statusesOf(journal);
}

// A loaded module's library, opened again to read its symbols.
inline void* moduleSymbol(const std::string& module, const char* symbol) {
  const std::string path = std::string(XQ_DEFAULT_MODULE_DIR) + "/" + module + ".so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) return nullptr;
  void* sym = dlsym(lib, symbol);
  dlclose(lib);
  return sym;
}

class EngineTest : public xqtest::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    xqk::recordOptionCalls(true);
  }
  // Runs f with an environment of a thread attached for it, detached again
  // when it was not attached before.
  template <class F>
  auto withJava(F f) {
    JavaVM* javaVM = vm();
    JNIEnv* env = nullptr;
    void* found = nullptr;
    const bool wasAttached = javaVM->GetEnv(&found, JNI_VERSION_10) == JNI_OK;
    javaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    struct Detach {
      JavaVM* vm;
      bool was;
      ~Detach() {
        if (!was) vm->DetachCurrentThread();
      }
    } detach{javaVM, wasAttached};
    return f(env);
  }

  // A row of a table starts from a fresh kernel.
  void nextRow() {
    reboot();
    xqk::recordOptionCalls(true);
  }

  // A fault that makes a module's load fail: what the journal then holds,
  // and the factory calls the fault made fail.
  struct FailureRow {
    const char* what;
    std::function<void()> fault;
    std::vector<XQStatus> journal;
    std::vector<std::string> failedCalls = {};
  };
  // Loads the module under each row's fault, from a fresh kernel each: the
  // load fails with the row's statuses and leaves nothing behind. The VM runs
  // before the first row, so that the reads of the start options counted
  // are the modules' alone.
  void expectEveryFailureLeavesNothing(const char* module, const std::vector<FailureRow>& rows) {
    presetStartOptions();
    ASSERT_NE(vm(), nullptr);
    for (const FailureRow& r : rows) {
      SCOPED_TRACE(r.what);
      nextRow();
      r.fault();
      EXPECT_EQ(load(module), nullptr);
      EXPECT_EQ(statuses(), r.journal);
      expectEverythingReleased(r.failedCalls);
    }
  }
};

}  // namespace enginetest
