// Tests of the Databricks client's operations: the module loaded as a host
// loads it, one call context, and a local DBFS root (a temporary folder that
// the Java stand-in DbfsClient works on) for each case. The case's own
// thread stays unattached, so that the operations attach and detach it
// themselves; the Java stand-ins are steered and read from a thread attached
// for that alone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbrix.h"
#include "dbrix_context.h"
#include "dbrix_status.h"
#include "engine_fixture.h"
#include "test_process.h"
#include "xq/status.h"

namespace dbrixtest {

namespace fs = std::filesystem;

inline constexpr XQStatus kFailed = 0x803FC009;
inline constexpr XQStatus kNoEnvironment = 0xFFFFFFFF;

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class DbrixTest : public enginetest::EngineTest {
 protected:
  // The module a case loads: the second build, as a host loads it.
  virtual const char* moduleName() const { return "xqdbrix"; }

  std::vector<std::string> javaLog() {
    return withJava([](JNIEnv* env) { return xqtest::javaCalls(env); });
  }
  // A static method of a test class answering an int.
  int staticInt(const char* cls, const char* method) {
    return withJava([&](JNIEnv* env) {
      jclass c = env->FindClass(cls);
      jint n = env->CallStaticIntMethod(c, env->GetStaticMethodID(c, method, "()I"));
      env->DeleteLocalRef(c);
      return int(n);
    });
  }
  int openStreams() { return staticInt("com/zov/xq/test/DbfsRoot", "openStreams"); }
  void throwAt(const char* method, const std::string& text, int nth) {
    withJava([&](JNIEnv* env) {
      jclass c = env->FindClass("com/zov/xq/test/TestControl");
      jmethodID id = env->GetStaticMethodID(c, "throwTextAt", "(Ljava/lang/String;Ljava/lang/String;I)V");
      jstring m = env->NewStringUTF(method), t = env->NewStringUTF(text.c_str());
      env->CallStaticVoidMethod(c, id, m, t, jint(nth));
      env->DeleteLocalRef(m);
      env->DeleteLocalRef(t);
      env->DeleteLocalRef(c);
    });
  }

  // Where a DBFS path lies on the local root.
  fs::path onRoot(const std::string& dbfsPath) const {
    size_t start = dbfsPath.find_first_not_of('/');
    return dbfsRoot / (start == std::string::npos ? "" : dbfsPath.substr(start));
  }
  // Everything under the root, as paths relative to it, sorted.
  std::vector<std::string> rootListing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dbfsRoot)) out.push_back(fs::relative(e.path(), dbfsRoot));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The text lines (not statuses) of a journal.
  static std::vector<std::string> textLines(const std::string& journal) {
    std::vector<std::string> out;
    for (const auto& l : xqtest::linesOf(journal))
      if (!l.status) out.push_back(l.text);
    return out;
  }
  XQJniCounts threadCounts() { return jni()->steering->threadCounts(); }

  // Writes the blob to a DBFS file through a stream.
  XQStatus writeFile(const std::string& path, const std::string& bytes) {
    int64_t handle = 0;
    XQStatus rc = ext->ops.openFile(ext, ctx, path.c_str(), 1, &handle);
    if (rc != 0) return rc;
    rc = ext->ops.writeBlobToFile(ext, ctx, handle, bytes.data(), bytes.size());
    const XQStatus closed = ext->ops.closeStream(ext, ctx, handle);
    return rc != 0 ? rc : closed;
  }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    // The VM takes the encoding of file names from the process's locale:
    // paths go to the file system as their UTF-8 bytes.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    dbfsRoot = fs::path(xq::test::makeTempDir("xq_dbfs_"));
    localDir = fs::path(xq::test::makeTempDir("xq_dbfs_local_"));
    setEnv("XQ_DBFS_ROOT", dbfsRoot.c_str());
    context = journal("context");
    ext = reinterpret_cast<DbrixExtension*>(load(moduleName()));
    ASSERT_NE(ext, nullptr);
    ctx = ext->ops.createCallContext(ext, nullptr, "https://adb.example", "dapi-token", context);
    ASSERT_NE(ctx, nullptr);
    withJava([](JNIEnv* env) { xqtest::javaReset(env); });
    xqk::clearCaptures();
  }
  void TearDown() override {
    if (ctx) ext->ops.destroyCallContext(ext, ctx);
    if (ext) xq::destroyObject(ext);
    EngineTest::TearDown();
    std::error_code ec;
    fs::remove_all(dbfsRoot, ec);
    fs::remove_all(localDir, ec);
  }


  fs::path dbfsRoot;
  fs::path localDir;
  XQJnl* context = nullptr;
  DbrixExtension* ext = nullptr;
  DbrixCallContext* ctx = nullptr;
};

// What the process writes to its standard output (where the VM's JNI checks
// write their warnings).
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    char name[] = "/tmp/xq_stdout_XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    saved_ = dup(1);
    dup2(file_, 1);
  }
  ~StdoutCapture() {
    restore();
    close(file_);
  }
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace dbrixtest
