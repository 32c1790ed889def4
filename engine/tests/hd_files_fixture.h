// Tests of the Hadoop client's file, property, metadata and configuration
// operations: the loaded module with call contexts on its three back ends.
// The Java client works on a local cluster root and, after setDatabricks,
// on a local DBFS root (temporary folders named in the environment before
// the VM starts); the WebHDFS stand-in talks to the fake on 127.0.0.1 over a
// folder of its own. The case's own thread stays unattached, so that the
// operations attach and detach it themselves.
#pragma once

#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "hdfs.h"
#include "test_process.h"
#include "webhdfs_fixture.h"
#include "xqehdmd.h"
#include "xqwebhdfs.h"

namespace hdfiles {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Bytes that differ from one offset to the next.
inline std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = char((i * 7 + i / 251) & 0xFF);
  return out;
}

class HdFilesTest : public enginetest::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    if (HasFatalFailure()) return;
    // The VM takes the encoding of file names from the process's locale:
    // paths go to the file system as their UTF-8 bytes.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    hdfsRoot = fs::path(xq::test::makeTempDir("xq_hdfs_"));
    dbfsRoot = fs::path(xq::test::makeTempDir("xq_hdfs_dbfs_"));
    localDir = fs::path(xq::test::makeTempDir("xq_hdfs_local_"));
    jarFolder = xq::test::makeTempDir("xq_hdfs_jars_");
    setEnv("XQ_HDFS_ROOT", hdfsRoot.c_str());
    setEnv("XQ_DBFS_ROOT", dbfsRoot.c_str());
    ASSERT_NE(loadHd(), nullptr);
    hooks = reinterpret_cast<XQWebHdfsTestHooks* (*)()>(enginetest::moduleSymbol("xqwebhdfs", "xqwebhdfsTestHooks"))();
    ASSERT_NE(hooks, nullptr);
    hooks->reset();
    liveObjects = reinterpret_cast<int64_t (*)()>(enginetest::moduleSymbol("xqehdmd", "xqehdmdLiveObjects"));
    ASSERT_NE(liveObjects, nullptr);
  }
  void TearDown() override {
    for (HdjzcliCallContext* c : contexts_) destroy(c);
    contexts_.clear();
    ContextTest::TearDown();
    webhdfs.reset();
    std::error_code ec;
    for (const fs::path& p : {hdfsRoot, dbfsRoot, localDir, fs::path(jarFolder)}) fs::remove_all(p, ec);
  }

  // The fake, started on first use.
  xqwebhdfsfake::WebHdfsFake& fake() {
    if (!webhdfs) webhdfs = std::make_unique<xqtest::WebHdfsFixture>();
    return webhdfs->fake();
  }

  // Contexts on each back end, destroyed when the case ends.
  HdjzcliCallContext* keep(HdjzcliCallContext* c) {
    EXPECT_NE(c, nullptr);
    if (c) contexts_.push_back(c);
    return c;
  }
  HdjzcliCallContext* javaContext() { return keep(create(parms())); }
  HdjzcliCallContext* webContext(const char* user = nullptr, const char* password = nullptr,
                                 const std::string& url = "") {
    CallContextParms p = parms();
    p.userName = user;
    p.password = password;
    urlText_ = url.empty() ? fake().url() : url;
    p.webhdfsUrl = urlText_.c_str();
    return keep(create(p));
  }
  // A Databricks context has a Databricks call context when it has a folder
  // list.
  CallContextParms dbrixParms() {
    CallContextParms p = parms();
    p.platform = TARGET_PLATFORM_DATABRICKS;
    p.jarFolders = jarFolder.c_str();
    p.jobManagementUrl = "https://adb.example";
    p.authToken = "dapi-token";
    return p;
  }
  HdjzcliCallContext* dbrixContext() { return keep(create(dbrixParms())); }

  // Where a cluster path lies under the Java client's root, or the fake's.
  fs::path onHdfs(const std::string& path) const { return hdfsRoot / path.substr(path.find_first_not_of('/')); }
  fs::path onWeb(const std::string& path) { return webhdfs->root() / path.substr(path.find_first_not_of('/')); }
  fs::path onDbfs(const std::string& path) const { return dbfsRoot / path.substr(path.find_first_not_of('/')); }

  void javaThrow(const char* method, const std::string& text) {
    withJava([&](JNIEnv* env) { xqtest::javaThrowText(env, method, text, 1); });
  }
  void javaAnswer(const char* method, double value) {
    withJava([&](JNIEnv* env) { xqtest::javaReturnNumber(env, method, value); });
  }
  void javaClear() {
    withJava([&](JNIEnv* env) { xqtest::javaReset(env); });
  }
  // Calls of the Java stand-ins since the last reading.
  std::vector<std::string> calls() { return javaLog(); }
  // Streams that openFile hands out for the path end after n bytes.
  void endEarly(const std::string& path, int64_t n) {
    withJava([&](JNIEnv* env) {
      jclass c = env->FindClass("com/zov/xq/test/HdfsRoot");
      jstring p = env->NewStringUTF(path.c_str());
      env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "endEarly", "(Ljava/lang/String;J)V"), p, jlong(n));
      env->DeleteLocalRef(p);
      env->DeleteLocalRef(c);
    });
  }

  // The WebHDFS stand-in's calls of one kind.
  std::vector<XQWebHdfsCall> webCalls(int32_t op = -1) {
    std::vector<XQWebHdfsCall> all(4096);
    all.resize(size_t(std::min<int64_t>(hooks->calls(all.data(), int64_t(all.size())), int64_t(all.size()))));
    std::vector<XQWebHdfsCall> out;
    for (const auto& c : all)
      if (op < 0 || c.op == op) out.push_back(c);
    return out;
  }
  // The fake's requests of one op ("" for all).
  std::vector<xqwebhdfsfake::LoggedRequest> requests(const std::string& op = "") {
    std::vector<xqwebhdfsfake::LoggedRequest> out;
    for (const auto& r : fake().requests())
      if (op.empty() || r.op == op) out.push_back(r);
    return out;
  }

  XQJniCounts threadCounts() { return jni()->steering->threadCounts(); }

  fs::path hdfsRoot, dbfsRoot, localDir;
  std::string jarFolder;  // an empty folder of jars
  std::unique_ptr<xqtest::WebHdfsFixture> webhdfs;
  XQWebHdfsTestHooks* hooks = nullptr;
  int64_t (*liveObjects)() = nullptr;

 private:
  std::vector<HdjzcliCallContext*> contexts_;
  std::string urlText_;
};

}  // namespace hdfiles
