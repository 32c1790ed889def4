// Tests of the engine clients' call contexts: the loaded Hadoop client, the
// stand-ins' records (xqioe's paths, xqjni's class paths and loaders, the
// Java call log), and a check that no secret a case used reached a journal
// line or a log event.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "call_context.h"
#include "dbrix_extension.h"
#include "engine_fixture.h"
#include "hdjzcli_extension.h"
#include "hdjzcli_status.h"
#include "xq/base64.h"
#include "xqioe.h"

namespace enginetest {

inline std::string base64Of(const std::string& text) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8 | uint8_t(text[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == text.size()) {
    const uint32_t v = uint32_t(uint8_t(text[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    const uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8;
    for (int s : {18, 12, 6}) out += kAlphabet[(v >> s) & 63];
    out += '=';
  }
  return out;
}

// XQChar text as UTF-8 (ASCII only is enough here).
inline std::string narrow(const XQChar* text) {
  std::string out;
  for (; text && *text; ++text) out += char(*text);
  return out;
}

class ContextTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    context = journal("context");
    const std::string path = std::string(XQ_DEFAULT_MODULE_DIR) + "/xqioe.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    ioeHooks = reinterpret_cast<XQIoeTestHooks* (*)()>(dlsym(lib, "xqioeTestHooks"))();
    ioeLog = reinterpret_cast<XQIoePathLogFn>(dlsym(lib, "xqioePathLog"));
  }
  void TearDown() override {
    expectNoSecretsLogged();
    if (hd) xq::destroyObject(hd);
    hd = nullptr;
    EngineTest::TearDown();
  }
  // A row of a table starts from a fresh kernel with the module loaded again.
  void nextContextRow() {
    expectNoSecretsLogged();
    if (hd) xq::destroyObject(hd);
    hd = nullptr;
    nextRow();
    context = journal("context");
  }

  HdjzcliExtension* loadHd() {
    hd = reinterpret_cast<HdjzcliExtension*>(load("zovjzcli_hd"));
    return hd;
  }
  DbrixExtension* dbrix() { return reinterpret_cast<DbrixExtension*>(hd->dbrix); }

  // Settings with the module, the test's context journal and platform 1.
  CallContextParms parms() {
    CallContextParms p{};
    p.module = hd;
    p.journal = context;
    p.platform = TARGET_PLATFORM_HADOOP;
    return p;
  }
  HdjzcliCallContext* create(CallContextParms p) { return hd->ops.createCallContext3(&p); }
  void destroy(HdjzcliCallContext* ctx) { hd->ops.destroyCallContext(hd, ctx); }

  // Text that must reach no journal line and no log event.
  void secret(const std::string& text) { secrets_.push_back(text); }
  void expectNoSecretsLogged() {
    for (const std::string& s : secrets_) {
      for (const xqk::JournalLine& l : xqk::journalLines())
        EXPECT_EQ(l.text.find(s), std::string::npos) << "journal " << l.journal << ": " << l.text;
      for (const xqk::LogEvent& e : xqk::logEvents()) EXPECT_EQ(e.text.find(s), std::string::npos) << e.text;
    }
  }

  // The Java call log read on a thread attached for the reading alone.
  std::vector<std::string> javaLog() {
    JavaVM* javaVM = vm();
    JNIEnv* env = nullptr;
    void* found = nullptr;
    const bool wasAttached = javaVM->GetEnv(&found, JNI_VERSION_10) == JNI_OK;
    javaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    std::vector<std::string> out = xqtest::javaCalls(env);
    if (!wasAttached) javaVM->DetachCurrentThread();
    return out;
  }
  // The class paths xqjni's operation 24 received so far.
  std::vector<std::string> classPaths() {
    const char* paths[64];
    const int64_t n = jni()->steering->classPaths(paths, 64);
    return std::vector<std::string>(paths, paths + std::min<int64_t>(n, 64));
  }
  // The loader the module's tracker keeps under the name, or null.
  jobject trackedLoader(XQTrack* tracker, const std::string& name) {
    XQTrackEntry* e = xq::slotFn<xq::TrackByKeyFn>(tracker, xq::TRACK_BY_KEY)(tracker, 0, 0, name.data(), name.size());
    return e ? static_cast<jobject>(e->resource) : nullptr;
  }

  HdjzcliExtension* hd = nullptr;
  XQJnl* context = nullptr;
  XQIoeTestHooks* ioeHooks = nullptr;
  XQIoePathLogFn ioeLog = nullptr;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace enginetest
