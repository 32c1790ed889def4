// The Spark client's call contexts: the loader each is named by and shares,
// the class path a new loader gets from real folders, credentials decoded,
// the settings handed to the SparkClient object, every failure with the
// tracker lock released, and the destroy.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "spark_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqsecure.h"

namespace {

namespace fs = std::filesystem;
using enginetest::statuses;
using sparktest::kContextJournal;
using sparktest::SparkTest;

constexpr char kLoaderLock[] = "ClassLoader Tracker Lock";

// The class paths xqjni was handed, oldest first.
std::vector<std::string> classPathsGiven(XQJniSteering* s) {
  const char* texts[64] = {};
  const int64_t n = s->classPaths(texts, 64);
  return std::vector<std::string>(texts, texts + std::min<int64_t>(n, 64));
}

// The loader the tracker keeps under the name, or null.
jobject trackedLoader(SparkExtension* ext, const std::string& name) {
  XQTrack* t = ext->classLoaderTracker;
  XQTrackEntry* e = xq::slotFn<xq::TrackByKeyFn>(t, xq::TRACK_BY_KEY)(t, 0, 0, name.data(), name.size());
  return e ? static_cast<jobject>(e->resource) : nullptr;
}

class SparkContextTest : public SparkTest {
 protected:
  void TearDown() override {
    if (hooks_) *hooks_ = XQIoeTestHooks{};
    SparkTest::TearDown();
    if (!work_.empty()) fs::remove_all(work_);
  }
  // A folder of the case's own, removed at its end.
  fs::path work() {
    if (work_.empty()) {
      work_ = fs::temp_directory_path() / ("spk_context_" + std::to_string(getpid()));
      fs::create_directories(work_);
    }
    return work_;
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // The stand-in xqioe's steering, while the module holds it loaded.
  XQIoeTestHooks* ioeHooks() {
    if (!hooks_) {
      spark();
      auto get = reinterpret_cast<XQIoeTestHooks* (*)()>(enginetest::moduleSymbol("xqioe", "xqioeTestHooks"));
      hooks_ = get ? get() : nullptr;
    }
    return hooks_;
  }
  // Settings with one naming field given (the others null).
  CallContextParms named() {
    CallContextParms p = parms();
    p.jobManagementUrl = p.clusterId = nullptr;
    return p;
  }
  std::vector<XQStatus> contextStatuses() { return statuses(kContextJournal); }

 private:
  fs::path work_;
  XQIoeTestHooks* hooks_ = nullptr;
};

// The loader's name is the first given of the naming settings, else the
// default; the joined folder list puts the leading folders first.
TEST_F(SparkContextTest, LoaderNames) {
  struct Row {
    const char* what;
    std::function<void(CallContextParms&)> set;
    std::string name;
  };
  const Row rows[] = {
      {"explicit name first", [](auto& p) { p.classLoaderName = "L", p.jobManagementUrl = "U", p.loaderKey = "K"; },
       "L"},
      {"then the URL", [](auto& p) { p.jobManagementUrl = "U", p.loaderKey = "K", p.clusterId = "C"; }, "U"},
      {"then the key", [](auto& p) { p.loaderKey = "K", p.clusterId = "C"; }, "K"},
      {"then the cluster", [](auto& p) { p.clusterId = "C", p.leadingFolders = "/nowhere/lead"; }, "C"},
      {"then the leading folders",
       [](auto& p) { p.leadingFolders = "/nowhere/lead", p.classPathFolders = "/nowhere/cp"; }, "/nowhere/lead"},
      {"then the joined list", [](auto& p) { p.classPathFolders = "/nowhere/cp"; }, "/nowhere/cp"},
      {"an empty text is not given", [](auto& p) { p.classLoaderName = "", p.loaderKey = "K"; }, "K"},
      {"none", [](auto&) {}, "XQSJZCLI_DEFAULT_CLASSLOADER"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    nextRow();
    CallContextParms p = named();
    r.set(p);
    SparkCallContext* ctx = context(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(trackedLoader(spark(), r.name), nullptr);
    EXPECT_EQ(ctx->classLoader, trackedLoader(spark(), r.name));
  }
  nextRow();
  CallContextParms p = named();
  p.leadingFolders = "/nowhere/a:/nowhere/b";
  p.classPathFolders = "/nowhere/c";
  SparkCallContext* ctx = context(p);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ctx->classPathFolders, "/nowhere/a:/nowhere/b:/nowhere/c");
  EXPECT_STREQ(ctx->leadingFolders, "/nowhere/a:/nowhere/b");
  EXPECT_NE(trackedLoader(spark(), "/nowhere/a:/nowhere/b"), nullptr);
}

// Contexts of one name share its loader: the second builds no class path
// and asks xqjni for nothing; the loader, made while one context's thread
// was attached, serves a later context as the tracker's global reference.
TEST_F(SparkContextTest, ContextsOfOneNameShareTheirLoader) {
  CallContextParms p = parms();
  const std::string folders = work().string();
  p.classPathFolders = folders.c_str();
  SparkCallContext* first = context(p);
  ASSERT_NE(first, nullptr);
  const int64_t loaders = steering()->loaderCalls();
  ASSERT_EQ(classPathsGiven(steering()).size(), 1u);
  java([&](JNIEnv* env) { EXPECT_EQ(env->GetObjectRefType(first->classLoader), JNIGlobalRefType); });
  destroy(first);

  p.classPathFolders = "/nowhere/else";
  SparkCallContext* second = context(p);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->classLoader, trackedLoader(spark(), p.jobManagementUrl));
  EXPECT_EQ(steering()->loaderCalls(), loaders);
  EXPECT_EQ(classPathsGiven(steering()).size(), 1u) << "no class path for the second";
  answerText("getVersion", "9.4");
  char* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(spark()->ops.getJZVersion(second, &text, &length), 0u) << "the shared loader works";
  EXPECT_STREQ(text, "9.4");
  EXPECT_TRUE(contextStatuses().empty());
}

// Two kernel threads making contexts of one name at once make one loader.
TEST_F(SparkContextTest, TwoThreadsMakeOneLoader) {
  SparkExtension* ext = spark();
  ASSERT_NE(ext, nullptr);
  const int64_t loaders = steering()->loaderCalls();
  SparkCallContext* made[2] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      xqk::adoptThread("maker " + std::to_string(i));
      CallContextParms p = parms();
      made[i] = ext->ops.createCallContext(&p);
      xqk::releaseThread();
    });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(made[0], nullptr);
  ASSERT_NE(made[1], nullptr);
  EXPECT_EQ(made[0]->classLoader, made[1]->classLoader);
  EXPECT_EQ(steering()->loaderCalls() - loaders, 1);
  for (SparkCallContext* ctx : made) ext->ops.destroyCallContext(ctx);
}

// The class path of a new loader, exactly: the joined folders (a folder's
// jars in any letter case, a plain jar as it is, a missing element and
// over-long ones left off), the jar root's lib/base, then the installation
// folders, laid onto temporary folders; under docconvjars and cps only the
// jars the include list names. No element is empty.
TEST_F(SparkContextTest, TheClassPathFromRealFolders) {
  const fs::path w = work();
  for (const char* f : {"lead/a.jar", "lead/B.JAR", "lead/x.jar.txt", "lead/short", "lead/d.jar/inner.jar",
                        "plain.jar", "jdbc/driver.jar", "home/lib64/accessclients/jdbc/access.jar",
                        "home/ZOVFoundation/lib/indb/indb.jar", "home/ZOVFoundation/lib/docconvjars/commons-codec-1.1.jar",
                        "home/ZOVFoundation/lib/docconvjars/commons-logging.JAR",
                        "home/ZOVFoundation/lib/docconvjars/poi.jar", "home/ZOVFoundation/lib/cps/HTTPCORE-4.jar",
                        "home/ZOVFoundation/lib/cps/json-smart.jar", "home/ZOVFoundation/lib/cps/other.jar",
                        "home/ZOVFoundation/lib/cpsextra/any.jar"})
    touch(w / f);
  const std::string home = (w / "home").string(), jdbc = (w / "jdbc").string();
  XQIoeTestHooks* hooks = ioeHooks();
  ASSERT_NE(hooks, nullptr);
  hooks->virtualFolders[0] = "/opt/zov/zarn/home";
  hooks->realFolders[0] = home.c_str();
  hooks->virtualFolders[1] = "/data-drivers/jdbc";
  hooks->realFolders[1] = jdbc.c_str();

  const std::string lead = (w / "lead").string(), plain = (w / "plain.jar").string();
  const std::string longElement = "/" + std::string(1100, 'l');
  const std::string longPath = (w / std::string(250, 'p')).string() + ".jar";
  touch(longPath.substr(0, longPath.size()));  // a jar whose path is over 256 characters
  const std::string folders = plain + ":" + (w / "missing").string() + ":" + longElement + ":" + longPath + ":" +
                              "/opt/zov/zarn/home/ZOVFoundation/lib/cpsextra";
  CallContextParms p = named();
  p.leadingFolders = lead.c_str();
  p.classPathFolders = folders.c_str();
  ASSERT_NE(context(p), nullptr);

  const std::string root = xqtest::defaultJarRoot();
  std::vector<std::string> rootJars;
  for (const auto& e : fs::directory_iterator(root + "/lib/base"))
    if (e.path().extension() == ".jar") rootJars.push_back(e.path().string());
  std::sort(rootJars.begin(), rootJars.end());
  std::string expected = lead + ":" + lead + "/B.JAR:" + lead + "/a.jar:" + plain +
                         ":/opt/zov/zarn/home/ZOVFoundation/lib/cpsextra:" + root + "/lib/base";
  for (const std::string& j : rootJars) expected += ":" + j;
  expected +=
      ":/data-drivers/jdbc:/data-drivers/jdbc/driver.jar"
      ":/opt/zov/zarn/home/lib64/accessclients/jdbc:/opt/zov/zarn/home/lib64/accessclients/jdbc/access.jar"
      ":/opt/zov/zarn/home/ZOVFoundation/lib/indb:/opt/zov/zarn/home/ZOVFoundation/lib/indb/indb.jar"
      ":/opt/zov/zarn/home/ZOVFoundation/lib/docconvjars"
      ":/opt/zov/zarn/home/ZOVFoundation/lib/docconvjars/commons-codec-1.1.jar"
      ":/opt/zov/zarn/home/ZOVFoundation/lib/docconvjars/commons-logging.JAR"
      ":/opt/zov/zarn/home/ZOVFoundation/lib/cps:/opt/zov/zarn/home/ZOVFoundation/lib/cps/HTTPCORE-4.jar"
      ":/opt/zov/zarn/home/ZOVFoundation/lib/cps/json-smart.jar";
  std::vector<std::string> given = classPathsGiven(steering());
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0], expected);
  EXPECT_EQ(given[0].find("::"), std::string::npos);
  EXPECT_TRUE(contextStatuses().empty());

  // With the omit flag a new loader's class path ends at the indb folder.
  p = named();
  p.loaderKey = "omitting";
  p.omitExtraJarFolders = 1;
  ASSERT_NE(context(p), nullptr);
  given = classPathsGiven(steering());
  ASSERT_EQ(given.size(), 2u);
  const std::string tail = "/opt/zov/zarn/home/ZOVFoundation/lib/indb/indb.jar";
  EXPECT_EQ(given[1].substr(given[1].size() - tail.size()), tail);
  EXPECT_EQ(given[1].rfind(root + "/lib/base", 0), 0u) << "no folders given: the jar root first";
  EXPECT_FALSE(fs::exists("/opt/zov/zarn/home")) << "nothing is made under the virtual folder";
}

// A folder of more jars than its first room holds: every jar is on the path.
TEST_F(SparkContextTest, AFolderOfManyJars) {
  const fs::path many = work() / "many";
  std::string expected = many.string();
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "j%04d.jar", i);
    touch(many / name);
    expected += ":" + (many / name).string();
  }
  CallContextParms p = named();
  const std::string folder = many.string();
  p.leadingFolders = folder.c_str();
  ASSERT_NE(context(p), nullptr);
  const std::vector<std::string> given = classPathsGiven(steering());
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].substr(0, expected.size() + 1), expected + ":");
}

// Encoded credentials reach Java decoded; plain ones as they are; a decode
// that fails ends the creation with its status.
TEST_F(SparkContextTest, Credentials) {
  const std::string password = std::string("{ZOV005}") + sparktest::kPasswordBase64;
  const std::string token = std::string("{zov011}") + sparktest::kTokenBase64;  // tags in any letter case
  struct Row {
    const char* what;
    std::string password, token;
    const char* fault;  // a kernel option set to 1, or null
    bool made;
    std::vector<XQStatus> journal;
  };
  const Row rows[] = {
      {"both encoded", password, token, nullptr, true, {}},
      {"both plain", sparktest::kPassword, sparktest::kToken, nullptr, true, {}},
      {"decode refused", password, token, "XQSECURE.FAIL_DECODE", false, {XQSECURE_FAILED}},
      {"token malformed", password, "{ZOV}!!!", nullptr, false, {XQSECURE_MALFORMED}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    nextRow();
    if (r.fault) xqk::setOptionInt(r.fault, 1);
    CallContextParms p = parms();
    p.password = r.password.c_str();
    p.authToken = r.token.c_str();
    SparkCallContext* ctx = context(p);
    EXPECT_EQ(ctx != nullptr, r.made);
    EXPECT_EQ(contextStatuses(), r.journal);
    if (!ctx) continue;
    EXPECT_STREQ(ctx->password, sparktest::kPassword);
    EXPECT_STREQ(ctx->authToken, sparktest::kToken);
    const std::vector<std::string> calls = javaCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("setPassword(") + sparktest::kPassword + ")"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("setAuthToken(") + sparktest::kToken + ")"),
              calls.end());
  }
}

// The SparkClient object gets the settings in their order, the platform
// last and always; tracing and the adapter's flag call their setters first.
TEST_F(SparkContextTest, TheSettingsReachTheClientInOrder) {
  CallContextParms p = parms();
  p.traceOn = 1;
  p.oqaClient = 1;
  ASSERT_NE(context(p), nullptr);
  const std::vector<std::string> expected = {
      "create()", "setTraceOn()", "setSparkOQA()", "setClusterId(cluster-17)",
      "setJobManagementURL(https://jobs.example:8443/manage)", "setTenantId(tenant-3)", "setUsername(analyst)",
      std::string("setPassword(") + sparktest::kPassword + ")", std::string("setAuthToken(") + sparktest::kToken + ")",
      "setDbConnString(jdbc:spark://db.example:10000)", "setUserPrincipal(analyst@EXAMPLE)",
      "setAuthenticationType(oauth)", "setAuthenticationScope(scope-a)", "setTargetPlatform(4)"};
  EXPECT_EQ(javaCalls(), expected);

  CallContextParms bare{};
  bare.client = &spark()->hdr;
  bare.platform = 3;
  SparkCallContext* ctx = spark()->ops.createCallContext(&bare);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(bare.journal, spark()->journal) << "a null journal is the module's";
  EXPECT_EQ(ctx->journal, spark()->journal);
  EXPECT_EQ(javaCalls(), (std::vector<std::string>{"create()", "setTargetPlatform(3)"}));
  destroy(ctx);
}

// Each failure after the tracker lock was taken releases it, leaves no
// tracked loader behind, and the next creation goes through.
TEST_F(SparkContextTest, FailuresReleaseTheLockAndTheNextCreateSucceeds) {
  using CE = std::vector<XQStatus>;
  struct Row {
    const char* what;
    std::function<void()> fault;
    CE journal;
  };
  const Row rows[] = {
      {"the lock", [] { xqk::failLockTake(kLoaderLock); }, {XQSJZCLI_E_GETLOCK}},
      {"the attach", [this] { steering()->failAttaches(1); }, {XQSJZCLI_E_ATTACHTHREAD}},
      {"the class path", [this] { steering()->failClassPaths(1); }, {XQSJZCLI_E_CREATECALLCONTEXT}},
      {"no loader", [this] { steering()->failNewLoaders(1); },
       {XQSJZCLI_E_GLOBALREFCLASSLOADER, XQSJZCLI_E_CREATECALLCONTEXT}},
      {"the insertion", [] { xqk::failFactory("xqTrackInsert"); }, {XQS_NOMEM, XQSJZCLI_E_CREATECALLCONTEXT}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    nextRow();
    ASSERT_NE(spark(), nullptr);
    const int64_t blocks = xqk::liveBlocks();
    r.fault();
    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(contextStatuses(), r.journal);
    EXPECT_TRUE(xqk::heldLocks().empty());
    EXPECT_EQ(trackedLoader(spark(), parms().jobManagementUrl), nullptr);
    EXPECT_EQ(xqk::liveBlocks(), blocks) << "the context's pool went";
    SparkCallContext* ctx = context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->classLoader, trackedLoader(spark(), parms().jobManagementUrl));
  }
}

// A SparkClient setter that throws fails the creation: its exception is
// reported, and nothing of the context stays in Java.
TEST_F(SparkContextTest, AThrowingSetterFailsTheCreation) {
  for (const char* setter : {"setPassword", "setTargetPlatform", "create"}) {
    SCOPED_TRACE(setter);
    nextRow();
    throwFrom(setter, "refused");
    EXPECT_EQ(context(), nullptr);
    const std::vector<std::string> lines = sparktest::textsOf(kContextJournal);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("refused"), std::string::npos);
    // Nothing is set after the exception; an object made has its ciphers
    // destroyed as it goes.
    std::vector<std::string> calls = javaCalls();
    auto thrown = std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(setter, 0) == 0; });
    ASSERT_NE(thrown, calls.end());
    const std::vector<std::string> after(thrown + 1, calls.end());
    EXPECT_EQ(after, std::string(setter) == "create" ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"destroyCiphers()"});
    java([](JNIEnv* env) { EXPECT_EQ(xqtest::javaLiveClients(env), 0); });
  }
}

// The destroy calls destroyCiphers and releases the object and the classes;
// a context whose object was never made releases only the classes.
TEST_F(SparkContextTest, Destroy) {
  SparkCallContext* ctx = context();
  ASSERT_NE(ctx, nullptr);
  javaCalls();
  destroy(ctx);
  EXPECT_EQ(javaCalls(), std::vector<std::string>{"destroyCiphers()"});
  java([](JNIEnv* env) { EXPECT_EQ(xqtest::javaLiveClients(env), 0); });

  ctx = context();
  ASSERT_NE(ctx, nullptr);
  java([&](JNIEnv* env) { env->DeleteGlobalRef(ctx->sparkClient); });
  ctx->sparkClient = nullptr;
  javaCalls();
  destroy(ctx);
  EXPECT_TRUE(javaCalls().empty());
  EXPECT_TRUE(contextStatuses().empty());
  spark()->ops.destroyCallContext(nullptr);
  EXPECT_EQ(spark()->ops.createCallContext(nullptr), nullptr);
}

// Variants of the client classes, each a jar root of its own.
class SparkVariantTest : public SparkContextTest {
 protected:
  std::string jarRoot() const override {
    return std::string(XQ_SPARK_VARIANT_ROOT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
};

// Without destroyCiphers the destroy notes the missing method and still
// releases everything.
TEST_F(SparkVariantTest, no_destroyCiphers) {
  SparkCallContext* ctx = context();
  ASSERT_NE(ctx, nullptr);
  destroy(ctx);
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
  EXPECT_NE(lines.back().text.find("destroyCiphers"), std::string::npos);
  EXPECT_NE(lines.back().text.find("com/zov/spark/jz/client/SparkClient"), std::string::npos);
  java([](JNIEnv* env) { EXPECT_EQ(xqtest::javaLiveClients(env), 0); });
}

// Without the last of the 19 methods the creation fails naming it.
TEST_F(SparkVariantTest, no_setAuthToken) {
  EXPECT_EQ(context(), nullptr);
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
  EXPECT_NE(lines.back().text.find("setAuthToken"), std::string::npos);
  EXPECT_TRUE(javaCalls().empty()) << "no object was made";
}

// Without one of the five classes the creation fails naming it.
TEST_F(SparkVariantTest, no_ModelPublishing) {
  EXPECT_EQ(context(), nullptr);
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_CLASSNOTFOUND);
  EXPECT_NE(lines.back().text.find("com/zov/spark/jz/client/ModelPublishing"), std::string::npos);
}

}  // namespace
