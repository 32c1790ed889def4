// The Databricks client's call contexts, made through its own table.
#include <unistd.h>

#include <filesystem>

#include "dbrix_context.h"
#include "context_fixture.h"
#include "dbrix_status.h"
#include "xq/status.h"

namespace {

namespace fs = std::filesystem;
using xqtest::linesOf;
using xqtest::statusesOf;

class DbrixContextTest : public enginetest::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    if (HasFatalFailure()) return;
    ext = reinterpret_cast<DbrixExtension*>(load("zovjzcli_dbrix"));
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    if (ext) xq::destroyObject(ext);
    ContextTest::TearDown();
  }
  DbrixCallContext* create(const char* folders, const char* url = nullptr, const char* token = nullptr) {
    return ext->ops.createCallContext(ext, folders, url, token, context);
  }
  DbrixExtension* ext = nullptr;
};

// Contexts with the same folder list share the loader: the second neither
// attaches for it, nor scans, nor asks xqjni. The key without a folder list
// is the empty one, and its scan begins with the empty candidate.
TEST_F(DbrixContextTest, FolderListsKeyTheLoadersAndTheScanListBeginsWithThem) {
  const std::string root = xqtest::defaultJarRoot();
  struct Row {
    const char* folders;
    std::string key;
    std::vector<std::string> opened;
  } rows[] = {
      {"a:b", "a:b", {"a", "b", root + "/lib/base", root + "/class"}},
      {nullptr, "", {"", root + "/lib/base", root + "/class"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    ioeLog(1);
    const int64_t loaders = jni()->steering->loaderCalls();
    DbrixCallContext* ctx = create(r.folders);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(jni()->steering->loaderCalls(), loaders + 1);
    std::vector<std::string> opened;
    std::string log = ioeLog(1);
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      if (log.compare(at, 5, "open ") == 0) opened.push_back(log.substr(at + 5, end - at - 5));
      at = end + 1;
    }
    EXPECT_EQ(opened, r.opened);
    EXPECT_EQ(classPaths().back(), root + "/lib/base:" + root + "/lib/base/xqjava.jar:");
    EXPECT_EQ(trackedLoader(ext->classLoaderTracker, r.key), ctx->classLoader);
    ext->ops.destroyCallContext(ext, ctx);

    const XQJniCounts before = jni()->steering->totalCounts();
    const int64_t opens = ioeHooks->pathOpens;
    ASSERT_NE(ctx = create(r.folders), nullptr);
    EXPECT_EQ(jni()->steering->loaderCalls(), loaders + 1);
    EXPECT_EQ(ioeHooks->pathOpens, opens);
    // One attach for the Java objects (through xqjni), none for the loader.
    EXPECT_EQ(jni()->steering->totalCounts().attachCalls - before.attachCalls, 1);
    ext->ops.destroyCallContext(ext, ctx);
  }
  EXPECT_TRUE(statusesOf("context").empty());
}

// The constructors receive the REST URL and the token (null when absent),
// and null for what the context does not carry.
TEST_F(DbrixContextTest, TheConstructorsReceiveTheContextsTexts) {
  JNIEnv* env = attachTestThread();
  const struct {
    const char* url;
    const char* token;
    std::string dbfs;
  } rows[] = {{"https://adb.example", "dapi123", "DbfsClient.<init>(https://adb.example, dapi123, null)"},
              {nullptr, nullptr, "DbfsClient.<init>(null, null, null)"}};
  for (const auto& r : rows) {
    DbrixCallContext* ctx = create("/f", r.url, r.token);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(xqtest::javaCalls(env), (std::vector<std::string>{r.dbfs, "<init>(null, null)"}));
    EXPECT_EQ(ctx->restUrl ? std::string(ctx->restUrl) : "(null)", r.url ? r.url : "(null)");
    ext->ops.destroyCallContext(ext, ctx);
  }
  EXPECT_EQ(xqtest::javaLiveClients(env), 0);
  ext->ops.destroyCallContext(ext, nullptr);
}

// A constructor that throws: its report in the context's journal and no
// further status, null, no Java object left; the loader stays.
TEST_F(DbrixContextTest, AThrowingConstructorLeavesOnlyTheLoader) {
  JNIEnv* env = attachTestThread();
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  for (const char* method : {"DbfsClient.<init>", "<init>"}) {
    SCOPED_TRACE(method);
    xqtest::javaReset(env);
    xqtest::javaThrowText(env, method, "workspace gone", 1);
    EXPECT_EQ(create("/g", "https://adb"), nullptr);
    std::vector<std::string> lines;
    for (const auto& l : linesOf("context")) lines.push_back(l.status ? "status" : l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"workspace gone", "cause 1"}));
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqtest::javaLiveClients(env), 0);
    EXPECT_NE(trackedLoader(ext->classLoaderTracker, "/g"), nullptr);
    xqk::clearCaptures();
  }
  xqtest::javaReset(env);
  const int64_t loaders = jni()->steering->loaderCalls();
  DbrixCallContext* ctx = create("/g");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(jni()->steering->loaderCalls(), loaders);
  ext->ops.destroyCallContext(ext, ctx);
}

// The creation's failures: the lock, the attach for a new loader, xqjni, the
// tracker; the destroy that cannot attach leaves the context untouched.
TEST_F(DbrixContextTest, FailuresOfTheLoaderAndTheDestroy) {
  XQJniSteering* steer = jni()->steering;
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  const struct {
    const char* what;
    std::function<void()> fault;
    std::vector<XQStatus> journal;
  } rows[] = {
      {"lock busy", [] { xqk::setLocksBusy(true); }, {dbrix::TRACKER_LOCK_BUSY}},
      {"attach fails", [steer] { steer->failAttaches(1); }, {dbrix::ATTACH_FAILED}},
      {"class path refused", [steer] { steer->failClassPaths(1); }, {dbrix::LOADER_SETUP_FAILED}},
      {"no loader", [steer] { steer->failNewLoaders(1); }, {dbrix::NO_CLASS_LOADER, dbrix::LOADER_SETUP_FAILED}},
      {"insert refused", [] { xqk::failFactory("xqTrackInsert"); }, {XQS_NOMEM, dbrix::LOADER_SETUP_FAILED}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.fault();
    const std::string folders = "/h" + std::to_string(n++);
    EXPECT_EQ(create(folders.c_str()), nullptr);
    xqk::setLocksBusy(false);
    EXPECT_EQ(statusesOf("context"), r.journal);
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    xqk::clearCaptures();
  }
  DbrixCallContext* ctx = create("/h");
  ASSERT_NE(ctx, nullptr);
  steer->failAttaches(1);
  ext->ops.destroyCallContext(ext, ctx);
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{dbrix::ATTACH_FAILED});
  EXPECT_NE(ctx->dbfsClient, nullptr) << "nothing was released";
  ext->ops.destroyCallContext(ext, ctx);
  EXPECT_EQ(xqk::livePools(), pools);
}

}  // namespace
