// The front end loaded by name on a kernel that searches the recording
// modules' folder first, with a journal of its own. Sessions and run
// parameters a test makes through the fixture are destroyed at its end, the
// process-wide tracker with them, and trace files are removed.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "oqa_interfaces.h"
#include "recorder.h"
#include "zovoqacli.h"

namespace xqtest {

class FrontEndTest : public AdapterTest {
 protected:
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o = AdapterTest::bootOptions();
    o.searchPath.insert(o.searchPath.begin(), XQ_RECORDER_MODULE_DIR);
    return o;
  }
  void SetUp() override {
    AdapterTest::SetUp();
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "frontend test");
    ASSERT_NE(jnl, nullptr);
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000));
    ext = load(jnl);
    ASSERT_NE(ext, nullptr);
    markBlocks();
  }
  void TearDown() override {
    for (OQASession* s : sessions_) {
      removeTraceFile(s);
      if (ext) ext->destroySession(ext, s);
    }
    for (OQARunParms* p : parms_)
      if (ext) ext->destroyRunParms(p);
    xq::destroyObject(ext);
    destroyTracker();
    for (const char* option : recorder::kOptions) xqk::clearOption(option);
    xq::destroyObject(jnl);
    xqk::clearMessageTables();
    AdapterTest::TearDown();
  }

  ZovOqaCliExt* load(XQJnl* journal) {
    return reinterpret_cast<ZovOqaCliExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovoqacli"), 9, journal));
  }
  // Run parameters describing a session of that name and platform.
  OQARunParms* sessionParms(const char* name, int32_t platform) {
    OQARunParms* p = ext->createRunParms(ext);
    EXPECT_NE(p, nullptr);
    parms_.push_back(p);
    p->session.sessionName = text(name);
    p->session.platform = platform;
    if (platform == kPlatformSynapse) p->session.tenant = text("tenant-1");
    return p;
  }
  static OQAText text(const char* t) { return {const_cast<char*>(t), int64_t(std::strlen(t))}; }
  static std::string shown(const OQAText& t) { return t.text ? std::string(t.text, size_t(t.length)) : "(null)"; }

  // A session the fixture destroys at the end, unless the test forgets it.
  OQASession* keep(OQASession* s) {
    if (s && std::find(sessions_.begin(), sessions_.end(), s) == sessions_.end()) sessions_.push_back(s);
    return s;
  }
  void forget(OQASession* s) { sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end()); }
  void destroy(OQASession* s) {
    removeTraceFile(s);
    forget(s);
    EXPECT_EQ(ext->destroySession(ext, s), 0u);
  }

  static std::string tracePath(const OQASession* s) {
    return s->traceFilePath ? utf8(s->traceFilePath, size_t(s->traceFilePathLength)) : std::string();
  }
  static void removeTraceFile(const OQASession* s) {
    if (s->traceFilePath) ::unlink(tracePath(s).c_str());
  }

  // The calls the recording module made, in order: "runModel session=...".
  static std::vector<std::string> calls(const std::string& module) {
    std::vector<std::string> out;
    const std::string prefix = module + ": ";
    for (const xqk::JournalLine& l : xqk::journalLines())
      if (l.journal == "default" && l.status == 0 && l.text.rfind(prefix, 0) == 0)
        out.push_back(l.text.substr(prefix.size()));
    return out;
  }
  // How often the kernel's call log holds the entry.
  static size_t count(const std::string& call) {
    const std::vector<std::string> log = xqk::callLog();
    return size_t(std::count(log.begin(), log.end(), call));
  }
  // The kernel's call log holds each of the calls, in this order.
  static void expectCallsInOrder(const std::vector<std::string>& order) {
    const std::vector<std::string> log = xqk::callLog();
    auto at = log.begin();
    for (const std::string& call : order) {
      at = std::find(at, log.end(), call);
      EXPECT_NE(at, log.end()) << call << " after the calls before it";
      if (at == log.end()) return;
    }
  }

  static XQTrack* publishedTracker() {
    XQTrack* tracker = nullptr;
    size_t size = sizeof tracker;
    const std::u32string key = u32(kOqaTrackerOption);
    auto get = xq::service<xq::NameValueGetFn>(xqk::handle(), xq::K_NAME_VALUE_GET);
    if (get(xqk::handle(), chars(key), int64_t(key.size()), xq::NV_POINTER, &tracker, &size) != 0) return nullptr;
    return tracker;
  }
  static void destroyTracker() {
    xq::destroyObject(publishedTracker());
    xqk::clearOption(kOqaTrackerOption);
  }

  XQJnl* jnl = nullptr;
  ZovOqaCliExt* ext = nullptr;

 private:
  std::vector<OQASession*> sessions_;
  std::vector<OQARunParms*> parms_;
};

}  // namespace xqtest
