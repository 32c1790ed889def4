// The Hadoop client's call contexts: credentials, settings, class loaders
// and their class paths, the Java client, the Databricks context, failures
// and the destroy.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "context_fixture.h"
#include "xq/status.h"
#include "xqsecure.h"

namespace {

namespace fs = std::filesystem;
using enginetest::base64Of;
using enginetest::narrow;
using xqtest::linesOf;
using xqtest::statusesOf;

constexpr const char* kTags[] = {"{ZOV005}", "{ZOV002}", "{ZOV001}", "{ZOV003}", "{ZOV004}", "{ZOV}",
                                 "{BASE64}", "{ZOVCFG}", "{ZOVENC}", "{ZOV011}", "{ZOV012}", "{ZOV013}",
                                 "{ZOV014}", "{ZOV015}", "{ZOV016}", "{ZOV017}"};

class HdContextTest : public enginetest::ContextTest {
 protected:
  // A folder of the case's own, removed at its end.
  fs::path scratch(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("hdctx_" + std::to_string(getpid())) / name;
    fs::create_directories(p);
    made_.push_back(p.parent_path());
    return p;
  }
  void TearDown() override {
    ContextTest::TearDown();
    for (const fs::path& p : made_) fs::remove_all(p);
  }

 private:
  std::vector<fs::path> made_;
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Encoded passwords and tokens reach the Java client decoded, under every
// tag, a tag in lower case included; a tag after the first character, or
// one without its closing brace, is no tag and the text is used as it is.
// The WebHDFS header carries the decoded password.
TEST_F(HdContextTest, CredentialsReachJavaDecodedAndTheHeaderUsesTheDecodedPassword) {
  ASSERT_NE(loadHd(), nullptr);
  struct Row {
    std::string password, token, plainPassword, plainToken;
  };
  std::vector<Row> rows;
  for (const char* tag : kTags) {
    const std::string p = std::string("pw-") + tag, t = std::string("tok-") + tag;
    rows.push_back({tag + base64Of(p), tag + base64Of(t), p, t});
  }
  rows.push_back({"{zov005}" + base64Of("lower"), "{zOvEnC}" + base64Of("mixed"), "lower", "mixed"});
  rows.push_back({"x{ZOV005}" + base64Of("a"), "x{ZOV}abc", "x{ZOV005}" + base64Of("a"), "x{ZOV}abc"});
  rows.push_back({"{ZOV" + base64Of("brace"), "{ZOVabc", "{ZOV" + base64Of("brace"), "{ZOVabc"});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.password);
    for (const std::string* s : {&r.password, &r.token, &r.plainPassword, &r.plainToken}) secret(*s);
    secret(base64Of("user:" + r.plainPassword));
    CallContextParms p = parms();
    p.userName = "user";
    p.password = r.password.c_str();
    p.authToken = r.token.c_str();
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::string(ctx->password), r.plainPassword);
    EXPECT_EQ(std::string(ctx->authToken), r.plainToken);
    EXPECT_EQ(narrow(ctx->authorizationHeader), "Authorization: Basic " + base64Of("user:" + r.plainPassword));
    EXPECT_EQ(javaLog(), (std::vector<std::string>{"createHdjzClient()", "setUsername(user)",
                                                   "setPassword(" + r.plainPassword + ")",
                                                   "setAuthToken(" + r.plainToken + ")"}));
    destroy(ctx);
    javaLog();
  }
  EXPECT_TRUE(statusesOf("context").empty());
  EXPECT_TRUE(statusesOf("default").empty());

  // A user name without a password: no header, no failure.
  CallContextParms p = parms();
  p.userName = "user";
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->authorizationHeader, nullptr);
  destroy(ctx);
}

// A value that does not decode, or a decode that fails, fails the creation
// with xqsecure's status in the context's journal and leaves nothing.
TEST_F(HdContextTest, AValueThatDoesNotDecodeFailsTheCreationLeavingNothing) {
  ASSERT_NE(loadHd(), nullptr);
  JNIEnv* env = attachTestThread();
  const int clientsBefore = xqtest::javaLiveClients(env);
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  const struct {
    const char* what;
    std::function<void()> fault;
    const char* password;
    const char* token;
    XQStatus status;
  } rows[] = {
      {"malformed password", [] {}, "{ZOV005}!!not base64!!", nullptr, XQSECURE_MALFORMED},
      {"malformed token", [] {}, "plain", "{BASE64}%%%", XQSECURE_MALFORMED},
      {"decode fails", [] { xqk::setOptionInt("XQSECURE.FAIL_DECODE", 1); }, "{ZOV001}" "YWJj", nullptr,
       XQSECURE_FAILED},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    secret(r.password);
    r.fault();
    CallContextParms p = parms();
    p.userName = "user";
    p.password = r.password;
    p.authToken = r.token;
    p.clusterId = "decode";
    EXPECT_EQ(create(p), nullptr);
    EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{r.status});
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqtest::javaLiveClients(env), clientsBefore);
    EXPECT_TRUE(xqtest::javaCalls(env).empty()) << "no Java client was made";
    xqk::clearCaptures();
  }
}

// The folder list, the job management URL and the platform settings.
TEST_F(HdContextTest, FolderListsJobManagementUrlsAndPlatforms) {
  setEnv("ZOV_JZ_JOB_MANAGEMENT_URL", nullptr);
  setEnv("ZOV_FORCE_JZCS", "1");
  ASSERT_NE(loadHd(), nullptr);
  const struct {
    const char* jars;
    const char* path;
    const char* list;  // null: none
  } lists[] = {{"/a:/b", "/etc/conf", "/etc/conf:/a:/b"}, {nullptr, "/etc/conf", "/etc/conf"},
               {"/a:/b", nullptr, "/a:/b"},                {"/a", "", "/a"},
               {"", "/etc/conf", "/etc/conf"},             {"", "", nullptr},
               {nullptr, nullptr, nullptr}};
  for (const auto& r : lists) {
    CallContextParms p = parms();
    p.jarFolders = r.jars;
    p.configurationPath = r.path;
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->folderList ? std::string(ctx->folderList) : "(none)", r.list ? r.list : "(none)")
        << (r.jars ? r.jars : "(null)") << " " << (r.path ? r.path : "(null)");
    EXPECT_EQ(ctx->jobManagementUrl ? std::string(ctx->jobManagementUrl) : "(null)", "");
    destroy(ctx);
  }
  // Operations 3 and 4: platform 1, the configuration path with 4 only.
  for (HdjzcliCallContext* c : {hd->ops.createCallContext(hd, "u", nullptr, "/a", context),
                                hd->ops.createCallContext2(hd, "u", nullptr, "/a", "/etc/conf", context)}) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->platform, TARGET_PLATFORM_HADOOP);
    EXPECT_EQ(c->journal, context);
    EXPECT_EQ(std::string(c->folderList), c->configurationPath ? "/etc/conf:/a" : "/a");
    destroy(c);
  }
  // The URL from the environment is copied.
  setEnv("ZOV_JZ_JOB_MANAGEMENT_URL", "https://jobs.example:8443/api");
  HdjzcliCallContext* ctx = create(parms());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(std::string(ctx->jobManagementUrl), "https://jobs.example:8443/api");
  destroy(ctx);
  // The one given wins, and the environment is not read then.
  xqk::clearCaptures();
  CallContextParms given = parms();
  given.jobManagementUrl = "https://given";
  ASSERT_NE(ctx = create(given), nullptr);
  EXPECT_EQ(std::string(ctx->jobManagementUrl), "https://given");
  EXPECT_TRUE(enginetest::calls("nv.get OSENV.ZOV_JZ_JOB_MANAGEMENT_URL").empty());
  destroy(ctx);
  javaLog();

  // Platform codes: 4 is Databricks (a Databricks context with a folder
  // list), 3 Synapse, any other code neither; the switch sends setForceJZCS.
  const std::string folder = scratch("platform").string();
  const struct {
    int32_t platform;
    const char* jars;
    std::vector<std::string> java;
    bool databricks;
  } platforms[] = {
      {4, folder.c_str(),
       {"createHdjzClient()", "setClusterId(c)", "setDatabricks()", "setUsername(u)", "setForceJZCS()",
        "DbfsClient.<init>(https://jobs.example:8443/api, null, null)", "<init>(null, null)"},
       true},
      {4, nullptr, {"createHdjzClient()", "setClusterId(c)", "setDatabricks()", "setUsername(u)", "setForceJZCS()"}, false},
      {3, folder.c_str(), {"createHdjzClient()", "setClusterId(c)", "setSynapse()", "setUsername(u)", "setForceJZCS()"}, false},
      {1, folder.c_str(), {"createHdjzClient()", "setClusterId(c)", "setUsername(u)", "setForceJZCS()"}, false},
      {7, nullptr, {"createHdjzClient()", "setClusterId(c)", "setUsername(u)", "setForceJZCS()"}, false},
  };
  for (const auto& r : platforms) {
    SCOPED_TRACE(r.platform);
    CallContextParms p = parms();
    p.platform = r.platform;
    p.jarFolders = r.jars;
    p.clusterId = "c";
    p.userName = "u";
    HdjzcliCallContext* c = create(p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->platform, r.platform);
    EXPECT_EQ(c->databricks != nullptr, r.databricks);
    EXPECT_EQ(javaLog(), r.java);
    destroy(c);
    javaLog();
  }
}

// A job management URL that cannot be read is reported to the module
// journal and the creation goes on; the loader is then named by the folder
// list, or by the default name without one.
TEST_F(HdContextTest, AnUnreadableJobManagementUrlIsReportedAndTheDefaultLoaderNamed) {
  setEnv("ZOV_JZ_JOB_MANAGEMENT_URL", "https://jobs");
  ASSERT_NE(loadHd(), nullptr);
  const struct {
    const char* jars;
    std::string loader;
  } rows[] = {{nullptr, "HDJZCLI_DEFAULT_CLASSLOADER"}, {"/no/such/a", "/no/such/a"}};
  for (const auto& r : rows) {
    xqk::failOptionRead("OSENV.ZOV_JZ_JOB_MANAGEMENT_URL", XQS_UNAVAILABLE);
    CallContextParms p = parms();
    p.jarFolders = r.jars;
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->jobManagementUrl, nullptr);
    EXPECT_EQ(statusesOf("default"), (std::vector<XQStatus>{XQS_UNAVAILABLE, hdjzcli::JOB_MANAGEMENT_URL_UNREADABLE}));
    EXPECT_TRUE(statusesOf("context").empty());
    EXPECT_EQ(trackedLoader(hd->classLoaderTracker, r.loader), ctx->classLoader);
    destroy(ctx);
    xqk::clearCaptures();
  }
}

// Loaders are named by the first of cluster id, configuration path, job
// management URL and folder list that is there; contexts sharing a name
// share the loader, and the second one neither scans nor asks xqjni.
TEST_F(HdContextTest, LoadersAreNamedAndSharedByName) {
  setEnv("ZOV_JZ_JOB_MANAGEMENT_URL", nullptr);
  ASSERT_NE(loadHd(), nullptr);
  const std::string a = scratch("a").string(), b = scratch("b").string();
  const struct {
    const char* cluster;
    const char* path;
    const char* url;
    const char* jars;
    std::string name;
  } rows[] = {
      {"c1", "/conf", "https://u", a.c_str(), "c1"},
      {nullptr, "/conf", "https://u", a.c_str(), "/conf"},
      {nullptr, nullptr, "https://u", a.c_str(), "https://u"},
      // No URL given or set: the empty text names the loader, whatever the
      // jar folders; the second such context gets the first one's loader.
      {nullptr, nullptr, nullptr, a.c_str(), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CallContextParms p = parms();
    p.clusterId = r.cluster;
    p.configurationPath = r.path;
    p.jobManagementUrl = r.url;
    p.jarFolders = r.jars;
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(trackedLoader(hd->classLoaderTracker, r.name), ctx->classLoader);
    destroy(ctx);
  }
  const std::vector<std::string> pathsBefore = classPaths();
  const int64_t loadersBefore = jni()->steering->loaderCalls();
  const int64_t opensBefore = ioeHooks->pathOpens, listingsBefore = ioeHooks->listings;
  const XQJniCounts attachesBefore = jni()->steering->totalCounts();
  for (const auto& r : rows) {
    CallContextParms p = parms();
    p.clusterId = r.cluster;
    p.configurationPath = r.path;
    p.jobManagementUrl = r.url;
    p.jarFolders = r.cluster || r.path || r.url ? r.jars : b.c_str();  // other folders, the same name
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(trackedLoader(hd->classLoaderTracker, r.name), ctx->classLoader);
    destroy(ctx);
  }
  EXPECT_EQ(classPaths(), pathsBefore);
  EXPECT_EQ(jni()->steering->loaderCalls(), loadersBefore);
  EXPECT_EQ(ioeHooks->pathOpens, opensBefore);
  EXPECT_EQ(ioeHooks->listings, listingsBefore);
  // Each creation attaches once for its client and each destroy once.
  EXPECT_EQ(jni()->steering->totalCounts().attaches - attachesBefore.attaches, 8);
}

// The class path: the folders in order, each with its jars (A.JAR and b.jar,
// not x.jar.bak nor the sub-folder lib.jar), a jar named directly, then the
// installation's lib/base and class; a missing folder and an element over
// 1024 bytes are skipped. A folder segment ends in ":", so "::" follows it.
TEST_F(HdContextTest, TheClassPathFollowsTheScanList) {
  ASSERT_NE(loadHd(), nullptr);
  const fs::path folder = scratch("jars"), direct = scratch("direct") / "direct.jar", root = scratch("root");
  for (const char* f : {"A.JAR", "b.jar", "x.jar.bak"}) touch(folder / f);
  fs::create_directories(folder / "lib.jar");
  touch(direct);
  fs::create_directories(root / "lib" / "base");
  fs::create_directories(root / "class");
  touch(root / "lib" / "base" / "base.jar");
  touch(root / "class" / "client.jar");
  touch(root / "class" / "notes.txt");
  setEnv("ZOV_JAR_ROOT", root.c_str());
  const std::string missing = folder.string() + "-missing";
  const std::string tooLong = "/" + std::string(1024, 'x');
  // A folder that exists, holds a jar, and whose path has more than 256
  // characters: skipped, not cut.
  const fs::path wide = scratch(std::string(150, 'w')) / std::string(150, 'v');
  fs::create_directories(wide);
  touch(wide / "wide.jar");
  const std::string jars =
      folder.string() + ":" + missing + ":" + direct.string() + ":" + tooLong + ":" + wide.string();
  CallContextParms p = parms();
  p.clusterId = "tree";
  p.jarFolders = jars.c_str();
  ioeLog(1);
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  const std::string f = folder.string(), r = root.string();
  const std::string expected = f + ":" + f + "/A.JAR:" + f + "/b.jar::" + direct.string() + ":" + r + "/lib/base:" + r +
                               "/lib/base/base.jar::" + r + "/class:" + r + "/class/client.jar:";
  EXPECT_EQ(classPaths().back(), expected);
  const std::string log = ioeLog(1);
  EXPECT_EQ(log.find(tooLong), std::string::npos) << "an over-long element is never opened";
  EXPECT_EQ(log.find(std::string(150, 'v')), std::string::npos) << "nor one of over 256 characters";
  EXPECT_NE(log.find("open " + missing + "\n"), std::string::npos);
  EXPECT_TRUE(statusesOf("context").empty());
  destroy(ctx);
}

// The loader is a real URLClassLoader over the class path: a context whose
// folder holds a class loads it, another context's loader loads its own
// variant, and one without it does not find it.
TEST_F(HdContextTest, EachLoaderLoadsTheClassesOfItsOwnFolders) {
  ASSERT_NE(loadHd(), nullptr);
  JNIEnv* env = attachTestThread();
  jclass loaderClass = env->FindClass("java/lang/ClassLoader");
  jmethodID loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  jclass urlLoader = env->FindClass("java/net/URLClassLoader");
  const std::string a = std::string(XQ_JAVA_VARIANT_DIR) + "/a", b = std::string(XQ_JAVA_VARIANT_DIR) + "/b";
  const struct {
    const char* cluster;
    const char* jars;
    const char* variant;  // null: not found
  } rows[] = {{"va", a.c_str(), "a"}, {"vb", b.c_str(), "b"}, {"none", nullptr, nullptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cluster);
    CallContextParms p = parms();
    p.clusterId = r.cluster;
    p.jarFolders = r.jars;
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(env->IsInstanceOf(ctx->classLoader, urlLoader));
    if (r.jars) EXPECT_EQ(classPaths().back().rfind(std::string(r.jars) + ":" + r.jars + "/variant.jar:", 0), 0u);
    jstring name = env->NewStringUTF("com.zov.xq.test.Variant");
    auto cls = static_cast<jclass>(env->CallObjectMethod(ctx->classLoader, loadClass, name));
    const bool raised = env->ExceptionCheck();
    if (!r.variant) {
      EXPECT_TRUE(raised) << "the class is in no folder of this context";
      env->ExceptionClear();
      EXPECT_EQ(cls, nullptr);
    } else {
      ASSERT_NE(cls, nullptr);
      jmethodID which = env->GetStaticMethodID(cls, "name", "()Ljava/lang/String;");
      EXPECT_EQ(xqtest::utf8Of(env, static_cast<jstring>(env->CallStaticObjectMethod(cls, which))), r.variant);
    }
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(name);
    destroy(ctx);
  }
}

// With a WebHDFS URL, the service object's first operation must answer 0;
// the URL reaches the client as a property, and a client that refuses the
// property still gives a usable context.
TEST_F(HdContextTest, WebHdfsContextsPrepareTheServiceAndSetTheProperty) {
  ASSERT_NE(loadHd(), nullptr);
  JNIEnv* env = attachTestThread();
  CallContextParms p = parms();
  p.clusterId = "web";
  p.webhdfsUrl = "https://nn:9871/webhdfs/v1";
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(hd->webhdfsService->prepareCalls, 1);
  EXPECT_EQ(xqtest::javaCalls(env),
            (std::vector<std::string>{"createHdjzClient()", "setClusterId(web)",
                                      "addConfigProperty(zov.jz.webhdfsurl, https://nn:9871/webhdfs/v1)"}));
  destroy(ctx);
  xqtest::javaCalls(env);

  xqtest::javaThrowText(env, "addConfigProperty", "no such property");
  ASSERT_NE(ctx = create(p), nullptr);
  EXPECT_NE(ctx->client, nullptr);
  EXPECT_EQ(linesOf("context").size(), 1u);
  EXPECT_EQ(linesOf("context").at(0).text, "no such property");
  destroy(ctx);
  EXPECT_EQ(xqtest::javaCalls(env).back(), "destroyCipherInfo()");
  xqk::clearCaptures();

  xqk::setOptionInt("XQWEBHDFS.PREPARE_STATUS", int32_t(XQS_UNAVAILABLE));
  EXPECT_EQ(create(p), nullptr);
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{hdjzcli::LOADER_SETUP_FAILED});
  EXPECT_EQ(hd->webhdfsService->prepareCalls, 3);
}

// Every failure of the loader and the client gives null and leaves no pool,
// no block and no live Java client; the statuses go to the context journal.
TEST_F(HdContextTest, EveryFailureLeavesNothingBehind) {
  ASSERT_NE(loadHd(), nullptr);
  XQJniSteering* steer = jni()->steering;
  const XQStatus report = 0;  // a line of an exception report
  const struct {
    const char* what;
    std::function<void(JNIEnv*)> fault;
    std::vector<XQStatus> journal;
  } rows[] = {
      {"lock busy", [](JNIEnv*) { xqk::setLocksBusy(true); }, {hdjzcli::TRACKER_LOCK_BUSY}},
      {"attach fails", [steer](JNIEnv*) { steer->failAttaches(1); }, {hdjzcli::ATTACH_FAILED}},
      {"class path refused", [steer](JNIEnv*) { steer->failClassPaths(1); }, {hdjzcli::LOADER_SETUP_FAILED}},
      {"no loader", [steer](JNIEnv*) { steer->failNewLoaders(1); },
       {hdjzcli::NO_CLASS_LOADER, hdjzcli::LOADER_SETUP_FAILED}},
      {"insert refused", [](JNIEnv*) { xqk::failFactory("xqTrackInsert"); },
       {XQS_NOMEM, hdjzcli::LOADER_SETUP_FAILED}},
      {"createHdjzClient throws", [](JNIEnv* env) { xqtest::javaThrowText(env, "createHdjzClient", "no client"); },
       {report}},
      {"a setter throws", [](JNIEnv* env) { xqtest::javaThrowText(env, "setUsername", "bad user", 1); },
       {report, report}},
  };
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The loader is made on a thread the VM attaches; the test's own thread
    // attaches only to steer and read Java, and detaches again.
    JavaVM* javaVM = vm();
    JNIEnv* env = nullptr;
    javaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    const int clients = xqtest::javaLiveClients(env);
    r.fault(env);
    javaVM->DetachCurrentThread();
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    CallContextParms p = parms();
    p.userName = "u";
    const std::string cluster = "fail" + std::to_string(row++);
    p.clusterId = cluster.c_str();
    EXPECT_EQ(create(p), nullptr);
    xqk::setLocksBusy(false);
    EXPECT_EQ(statusesOf("context"), r.journal);
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    javaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    EXPECT_EQ(xqtest::javaLiveClients(env), clients);
    xqtest::javaReset(env);
    javaVM->DetachCurrentThread();
    xqk::clearCaptures();
  }
}

// A Databricks context that cannot be made fails the creation; the client
// object and class references made before go with it, and the loader stays.
TEST_F(HdContextTest, AFailedCreationDeletesItsJavaObjects) {
  ASSERT_NE(loadHd(), nullptr);
  JNIEnv* env = attachTestThread();
  const int clients = xqtest::javaLiveClients(env);
  xqtest::javaThrowText(env, "DbfsClient.<init>", "no workspace");
  CallContextParms p = parms();
  p.platform = TARGET_PLATFORM_DATABRICKS;
  p.clusterId = "dbx";
  p.jarFolders = "/no/such/folder";
  EXPECT_EQ(create(p), nullptr);
  EXPECT_EQ(xqtest::javaLiveClients(env), clients) << "no client object is left behind";
  EXPECT_NE(trackedLoader(hd->classLoaderTracker, "dbx"), nullptr);
  xqtest::javaReset(env);
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  destroy(ctx);
  EXPECT_EQ(xqtest::javaLiveClients(env), clients);
}

// The destroy ends the Databricks context first, calls destroyCipherInfo and
// deletes the references; an exception from destroyCipherInfo is reported
// with 0x91FFD804. Null does nothing; the loader stays for the next context.
TEST_F(HdContextTest, TheDestroyEndsTheDatabricksContextFirstAndReports) {
  ASSERT_NE(loadHd(), nullptr);
  JNIEnv* env = attachTestThread();
  const std::string folder = scratch("dbx").string();
  CallContextParms p = parms();
  p.platform = TARGET_PLATFORM_DATABRICKS;
  p.clusterId = "d";
  p.jarFolders = folder.c_str();
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->databricks, nullptr);
  xqtest::javaCalls(env);
  xqtest::javaThrowText(env, "destroyCipherInfo", "cipher\nin use");
  xqk::clearCaptures();
  const int64_t loaders = jni()->steering->loaderCalls();
  destroy(ctx);
  std::vector<std::string> released;
  for (const std::string& c : enginetest::calls("pool.destroy ")) released.push_back(c);
  EXPECT_EQ(released, (std::vector<std::string>{"pool.destroy XQDBRIX Call Context Memory Pool",
                                                "pool.destroy HDJZCLI Call Context Memory Pool"}));
  EXPECT_EQ(xqtest::javaCalls(env), std::vector<std::string>{"destroyCipherInfo()"});
  std::vector<std::string> lines;
  for (const auto& l : linesOf("context")) lines.push_back(l.status ? "status" : l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"cipher", "in use", "status"}));
  EXPECT_EQ(statusesOf("context").back(), hdjzcli::CLIENT_REF_DELETE);
  EXPECT_EQ(xqtest::javaLiveClients(env), 0);

  xqk::clearCaptures();
  destroy(nullptr);
  EXPECT_EQ(hd->ops.createCallContext3(nullptr), nullptr);
  EXPECT_TRUE(xqk::callLog().empty());
  xqtest::javaReset(env);
  ASSERT_NE(ctx = create(p), nullptr);
  EXPECT_EQ(jni()->steering->loaderCalls(), loaders) << "the loader of the name stayed";
  destroy(ctx);
}

// Every Java method of the creation and the destroy, made to throw in turn,
// leaves no exception pending; and a thousand contexts on one attached
// thread leave no local reference and no live client behind.
TEST_F(HdContextTest, ThrowingJavaMethodsAndManyContextsLeaveNothingPending) {
  setEnv("ZOV_FORCE_JZCS", "yes");
  ASSERT_NE(loadHd(), nullptr);
  JNIEnv* env = attachTestThread();
  const std::string folder = scratch("throw").string();
  const struct {
    const char* method;
    int32_t platform;
    bool creates;
  } rows[] = {{"createHdjzClient", 4, false},  {"setClusterId", 4, false},       {"setDatabricks", 4, false},
              {"setSynapse", 3, false},        {"setUsername", 4, false},        {"setPassword", 4, false},
              {"setAuthToken", 4, false},      {"setForceJZCS", 4, false},       {"addConfigProperty", 4, true},
              {"DbfsClient.<init>", 4, false}, {"<init>", 4, false},             {"destroyCipherInfo", 4, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.method);
    xqtest::javaReset(env);
    xqtest::javaThrowLoop(env, r.method, "thrown", 2);
    CallContextParms p = parms();
    p.platform = r.platform;
    p.clusterId = "throw";
    p.userName = "u";
    p.password = "pw";
    p.authToken = "t";
    p.webhdfsUrl = "https://nn";
    p.jarFolders = folder.c_str();
    HdjzcliCallContext* ctx = create(p);
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(ctx != nullptr, r.creates);
    destroy(ctx);
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_FALSE(statusesOf("context").empty());
    xqk::clearCaptures();
  }
  xqtest::javaReset(env);
  xqtest::javaRecording(env, false);
  for (int i = 0; i < 1000; ++i) {
    CallContextParms p = parms();
    p.clusterId = "many";
    p.userName = "u";
    HdjzcliCallContext* ctx = create(p);
    ASSERT_NE(ctx, nullptr);
    destroy(ctx);
  }
  EXPECT_EQ(xqtest::javaLiveClients(env), 0);
  EXPECT_TRUE(statusesOf("context").empty());
}

}  // namespace
