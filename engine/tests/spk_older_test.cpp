// The older Spark client, xqsjzcli: its 17-slot table, its call contexts
// (their class path, loader names and the loader taken as a local
// reference), class loaders shared with the current build in one process,
// its 35 job setters, a start that never turns tracing on and a destroy
// without destroyCiphers. Built with the older layout of the client's
// extension object.
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "spark.h"
#include "xq/status.h"

namespace {

namespace fs = std::filesystem;
using enginetest::statuses;

constexpr char kContextJournal[] = "older context";
constexpr char kLoaderLock[] = "ClassLoader Tracker Lock";

// The vector is built from the array before it goes out of scope. The count is capped at 64, so a
// larger answer from the steering cannot make the copy run past the array.
std::vector<std::string> classPathsGiven(XQJniSteering* s) {
  const char* texts[64] = {};
  const int64_t n = s->classPaths(texts, 64);
  return std::vector<std::string>(texts, texts + std::min<int64_t>(n, 64));
}

// Each case works on up to two client objects, loaded on first use, and on the list of contexts
// made through the helpers here. TearDown depends on that list, so a context made by calling the
// operations directly would have to be destroyed by the case itself.
class OlderClientTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    presetStartOptions();
    // The java helper dereferences the VM pointer, so a missing VM has to stop the set-up here.
    ASSERT_NE(vm(), nullptr);
    java(xqtest::javaReset);
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", kJzClientStatusBase));
  }
  void TearDown() override {
    // Contexts go first, each through the destroy function of the build that made it, because
    // those functions belong to the client objects destroyed next. The base fixture is torn down
    // last.
    for (auto& [ops, ctx] : contexts_) ops(ctx);
    contexts_.clear();
    for (XQ_EXT_S* m : {older_, current_})
      if (m) xq::destroyObject(m);
    EngineTest::TearDown();
  }
  // Loads on the first call and returns the same object afterwards. A failed load leaves the field
  // null, so the next call tries again; ops() dereferences the result without a check.
  XQ_EXT_S* older() {
    if (!older_) older_ = load("xqsjzcli");
    return older_;
  }
  XQ_EXT_S* current() {
    if (!current_) current_ = load("zovjzcli_spk");
    return current_;
  }
  OlderSparkClientOps& ops() { return *olderClientOps(older()); }
  // The cluster is always filled in, so a context made from these values unchanged gets the loader
  // named "cluster-9". A case that wants a name of lower rank has to set clusterId to null first.
  OlderCallContextParms parms() {
    OlderCallContextParms p{};
    p.client = older();
    p.platform = 3;
    p.journal = journal(kContextJournal);
    p.userName = "analyst";
    p.password = "pw";
    p.clusterId = "cluster-9";
    p.tenantId = "tenant-2";
    p.authToken = "tok";
    return p;
  }
  // Takes the parameters by value, so a case can change its own copy and call again. A null result
  // is returned but not recorded, which lets a case expect a failed creation without upsetting
  // TearDown.
  SparkCallContext* context(OlderCallContextParms p) {
    SparkCallContext* ctx = ops().createCallContext(&p);
    if (ctx) contexts_.push_back({ops().destroyCallContext, ctx});
    return ctx;
  }
  SparkCallContext* currentContext(CallContextParms p) {
    SparkClientOps* c = sparkClientOps(current());
    // The current build's own object is put in here, so callers leave the client field unset.
    p.client = current();
    SparkCallContext* ctx = c->createCallContext(&p);
    if (ctx) contexts_.push_back({c->destroyCallContext, ctx});
    return ctx;
  }
  // A context of the older build destroyed by the case itself.
  void destroy(SparkCallContext* ctx) {
    // The record is dropped before the destroy, otherwise TearDown would destroy the same context
    // a second time.
    std::erase_if(contexts_, [ctx](const auto& c) { return c.second == ctx; });
    ops().destroyCallContext(ctx);
  }
  // Attaches the calling thread just for the steps, so the env must not be kept after they return.
  // Do not nest these calls: attaching an attached thread changes nothing, but the inner detach
  // would end the outer call's attachment. The ASSERT needs a void function, which is why results
  // come out through captured variables.
  void java(const std::function<void(JNIEnv*)>& steps) {
    JavaVM* javaVM = vm();
    JNIEnv* env = nullptr;
    ASSERT_EQ(javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), nullptr), JNI_OK);
    steps(env);
    javaVM->functions->DetachCurrentThread(javaVM);
  }
  // Reading also empties the log: each call gives what was logged since the previous one. Cases
  // use this to look at one step at a time.
  std::vector<std::string> javaCalls() {
    std::vector<std::string> calls;
    java([&](JNIEnv* env) { calls = xqtest::javaCalls(env); });
    return calls;
  }
  // The loader the older build's tracker keeps under the name, or null.
  jobject trackedLoader(const std::string& name) {
    XQTrack* t = reinterpret_cast<SparkExtension*>(older())->classLoaderTracker;
    // Looks the entry up through the tracker's own slot, with the name's bytes and length as the
    // key. The entry's resource is the loader reference that contexts hold as well, so the two can
    // be compared directly.
    XQTrackEntry* e = xq::slotFn<xq::TrackByKeyFn>(t, xq::TRACK_BY_KEY)(t, 0, 0, name.data(), name.size());
    return e ? static_cast<jobject>(e->resource) : nullptr;
  }

 private:
  XQ_EXT_S* older_ = nullptr;
  XQ_EXT_S* current_ = nullptr;
  std::vector<std::pair<SpkDestroyCallContextFn, SparkCallContext*>> contexts_;
};

// The entry gives 17 operations, and the private fields follow them.
TEST_F(OlderClientTest, SeventeenOperations) {
  XQ_EXT_S* ext = older();
  ASSERT_NE(ext, nullptr);
  // The table is read as a plain array of pointers, so slot 1 is at index 0 and slot 17 at index
  // 16.
  void* const* slots = reinterpret_cast<void* const*>(olderClientOps(ext));
  for (int slot = 1; slot <= kOlderSlotCount; ++slot) EXPECT_NE(slots[slot - 1], nullptr) << "slot " << slot;
  // The kernel field is read at the place right after the 17 pointers. One pointer more in the
  // table would shift it, and it would no longer equal the parent.
  EXPECT_EQ(reinterpret_cast<SparkExtension*>(ext)->kernel, ext->parent) << "no slot 18";
  EXPECT_NE(enginetest::moduleSymbol("xqsjzcli", "xqsjzcli"), nullptr);
  EXPECT_EQ(enginetest::moduleSymbol("xqsjzcli", "zovjzcli_spk"), nullptr);
}

// The creation: the client's 13 methods, its settings in the older order,
// no tracing call at a start, and a destroy without destroyCiphers.
TEST_F(OlderClientTest, SettingsStartAndDestroy) {
  OlderCallContextParms p = parms();
  // Tracing is asked for on purpose: setTraceOn() must show at the creation, while the start below
  // must log startSparkJZ() alone.
  p.traceOn = 1;
  p.jobManagementUrl = "https://jobs.example/m";
  SparkCallContext* ctx = context(p);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(javaCalls(), (std::vector<std::string>{"create()", "setTraceOn()", "setClusterId(cluster-9)",
                                                   "setJobManagementURL(https://jobs.example/m)",
                                                   "setTenantId(tenant-2)", "setUsername(analyst)", "setPassword(pw)",
                                                   "setAuthToken(tok)", "setTargetPlatform(3)"}));
  JZCSParameters* block = ops().createJZCSParameters(ctx);
  ASSERT_NE(block, nullptr);
  char* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(ops().startJZ(block, &text, &length), 0u);
  EXPECT_EQ(javaCalls(), std::vector<std::string>{"startSparkJZ()"});
  ops().destroyJZCSParameters(block);
  // Destroyed here and not left to TearDown, so that the log can still be read afterwards. The
  // parameter block made from the context goes before it.
  destroy(ctx);
  EXPECT_TRUE(javaCalls().empty()) << "no destroyCiphers";
  EXPECT_TRUE(statuses(kContextJournal).empty());
}

// The class path of a new loader: the folders given, then the jar root's
// lib/base and class folders, each with its jars; no installation folders.
TEST_F(OlderClientTest, TheOlderClassPath) {
  const fs::path w = fs::temp_directory_path() / ("older-" + std::to_string(getpid()));
  // notes.txt must be left out of the class path, and C.JAR must be found although its extension
  // is in capitals.
  for (const char* f : {"r/lib/base/a.jar", "r/lib/base/notes.txt", "r/class/C.JAR", "f/f.jar"}) {
    fs::create_directories((w / f).parent_path());
    std::ofstream(w / f) << "x";
  }
  const std::string root = (w / "r").string(), folder = (w / "f").string();
  setEnv("ZOV_JAR_ROOT", root.c_str());
  OlderCallContextParms p = parms();
  p.loaderKey = "with a folder";
  p.classPathFolders = folder.c_str();
  ASSERT_NE(context(p), nullptr);
  // A second key is needed to get a second class path: under the first key the existing loader
  // would be shared and no new one made.
  p.loaderKey = "without";
  p.classPathFolders = nullptr;
  ASSERT_NE(context(p), nullptr);
  EXPECT_EQ(classPathsGiven(jni()->steering),
            (std::vector<std::string>{
                folder + ":" + folder + "/f.jar:" + root + "/lib/base:" + root + "/lib/base/a.jar:" + root +
                    "/class:" + root + "/class/C.JAR",
                root + "/lib/base:" + root + "/lib/base/a.jar:" + root + "/class:" + root + "/class/C.JAR"}));
  fs::remove_all(w);
}

// Loader names: the first given of the job management URL, the loader key,
// the cluster, the leading folders and the joined list, else the default.
TEST_F(OlderClientTest, LoaderNames) {
  struct Row {
    const char* what;
    std::function<void(OlderCallContextParms&)> fill;
    const char* name;
  };
  const Row rows[] = {
      {"URL first", [](auto& p) { p.jobManagementUrl = "u", p.loaderKey = "k"; }, "u"},
      {"then the key", [](auto& p) { p.loaderKey = "k"; }, "k"},
      {"then the cluster", [](auto&) {}, "cluster-9"},
      {"then the leading folders", [](auto& p) { p.clusterId = nullptr, p.leadingFolders = "/lead"; }, "/lead"},
      {"then the joined list", [](auto& p) { p.clusterId = nullptr, p.classPathFolders = "/a:/b"; }, "/a:/b"},
      {"else the default", [](auto& p) { p.clusterId = nullptr; }, "XQSJZCLI_DEFAULT_CLASSLOADER"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row starts from fresh parameters, so a field set or cleared by one row does not reach
    // the next.
    OlderCallContextParms p = parms();
    r.fill(p);
    SparkCallContext* ctx = context(p);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(trackedLoader(r.name), ctx->classLoader);
  }
}

// xqjni gives no loader: its own status, then the creation's; the lock is
// free for the next creation.
TEST_F(OlderClientTest, NoLoader) {
  // One failure is ordered, so the first creation uses it up and the second one below succeeds.
  jni()->steering->failNewLoaders(1);
  EXPECT_EQ(context(parms()), nullptr);
  EXPECT_EQ(statuses(kContextJournal),
            (std::vector<XQStatus>{XQSJZCLI_E_LOCALREFCLASSLOADER, XQSJZCLI_E_CREATECALLCONTEXT}));
  EXPECT_NE(context(parms()), nullptr);
  // A failed creation that kept the lock would leave one lock call more than unlock calls.
  EXPECT_EQ(enginetest::calls("lock.lock " + std::string(kLoaderLock)).size(),
            enginetest::calls("lock.unlock " + std::string(kLoaderLock)).size());
}

// Both builds in one process share their loaders by name, either way round.
TEST_F(OlderClientTest, BothBuildsShareLoaders) {
  CallContextParms c{};
  c.platform = 3;
  c.journal = journal(kContextJournal);
  c.loaderKey = "made by the current build";
  SparkCallContext* first = currentContext(c);
  ASSERT_NE(first, nullptr);
  OlderCallContextParms p = parms();
  p.clusterId = nullptr;
  p.loaderKey = "made by the current build";
  SparkCallContext* second = context(p);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->classLoader, first->classLoader);
  // Two contexts but one class path: the older build found the loader by name and did not make its
  // own.
  EXPECT_EQ(classPathsGiven(jni()->steering).size(), 1u);

  p.loaderKey = "made by the older build";
  SparkCallContext* third = context(p);
  ASSERT_NE(third, nullptr);
  c.loaderKey = "made by the older build";
  SparkCallContext* fourth = currentContext(c);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->classLoader, third->classLoader);
  // The count runs on through the case: one loader from the first pair of contexts and one from
  // the second.
  EXPECT_EQ(classPathsGiven(jni()->steering).size(), 2u);
  EXPECT_TRUE(statuses(kContextJournal).empty());
}

// The older build's 35 setters in its call order, against a Job that has
// only those: the custom properties last, on the SparkClient object.
class OlderVariantTest : public OlderClientTest {
 protected:
  // The folder of Java classes is chosen by the name of the running test, so renaming a test means
  // renaming its folder too.
  std::string jarRoot() const override {
    return std::string(XQ_SPARK_VARIANT_ROOT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
};

TEST_F(OlderVariantTest, older_Job) {
  SparkCallContext* ctx = context(parms());
  ASSERT_NE(ctx, nullptr);
  OlderRunParameters* r = ops().createRunParameters(ctx);
  ASSERT_NE(r, nullptr);
  // The count given below is 2 and includes the null entry, which must be skipped: a single
  // setCustomProperty(p=1) is expected.
  const char* properties[] = {"p=1", nullptr};
  OlderJobProgramFiles* files[3] = {r->programFiles, r->caThreadFiles, r->caDataFiles};
  const char* prefixes[3] = {"p.", "t.", "d."};
  // The run parameters keep bare pointers into these strings, so they must stay alive and
  // unchanged until the job is submitted.
  std::string texts[3][5];
  for (int i = 0; i < 3; ++i) {
    const char* names[5] = {"kl2", "items", "keep", "partition", "order"};
    // The prefix tells the three file groups apart, so texts[1][0] is "t.kl2". The program group's
    // "p.partition" and "p.order" are set too, yet no setter is expected for them.
    for (int k = 0; k < 5; ++k) texts[i][k] = std::string(prefixes[i]) + names[k];
    files[i]->kl2File = texts[i][0].c_str();
    files[i]->itemStoreFile = texts[i][1].c_str();
    files[i]->keepListColumns = texts[i][2].c_str();
    files[i]->partitionByColumns = texts[i][3].c_str();
    files[i]->localOrderByColumns = texts[i][4].c_str();
  }
  r->actionCode = 1;
  r->customProperties = properties;
  r->customPropertyCount = 2;
  // The value is 4294967301, beyond a Java int. It must arrive as the largest int, 2147483647;
  // plain truncation to 32 bits would give 5.
  r->dbMaxText = (int64_t(1) << 32) + 5;
  // Each text is its own field's name and the numbers differ from field to field, apart from the
  // overwrite flag, so two swapped setters would show in the log.
  r->inputSchemaName = "inputSchemaName";
  r->inputTableName = "inputTableName";
  r->outputSchemaName = "outputSchemaName";
  r->outputTableName = "outputTableName";
  r->inputDatasetName = "inputDatasetName";
  r->outputDatasetName = "outputDatasetName";
  r->datasetStorageLevel = 2;
  r->scratchSchemaName = "scratchSchemaName";
  r->outputTableOptions = "outputTableOptions";
  r->tempFolder = "tempFolder";
  r->gridParmsFile = "gridParmsFile";
  r->gridWorkerNodes = 3;
  r->locale = "locale";
  r->language = "language";
  r->country = "country";
  r->sessionCEI = 4;
  r->sessionOutputCEI = 5;
  r->overwrite = 1;
  r->bytesPerCharacter = 6;
  r->renamedColumns = "renamedColumns";
  // Throws away the calls logged by the context's creation, so the list below starts at
  // createJob().
  javaCalls();
  EXPECT_EQ(ops().submitJob(r), 0u);
  EXPECT_EQ(javaCalls(),
            (std::vector<std::string>{
                "createJob()", "setItemStoreFile(p.items)", "setKl2File(p.kl2)", "setKeepListColumns(p.keep)",
                "setCaThreadItemStoreFile(t.items)", "setCaThreadKL2File(t.kl2)", "setCaThreadKeepListColumns(t.keep)",
                "setCaThreadPartitionByColumns(t.partition)", "setCaThreadLocalOrderByColumns(t.order)",
                "setCaDataItemStoreFile(d.items)", "setCaDataKL2File(d.kl2)", "setCaDataKeepListColumns(d.keep)",
                "setCaDataPartitionByColumns(d.partition)", "setCaDataLocalOrderByColumns(d.order)",
                "setRenamedColumns(renamedColumns)", "setInputSchemaName(inputSchemaName)",
                "setOutputSchemaName(outputSchemaName)", "setScratchSchemaName(scratchSchemaName)",
                "setInputTableName(inputTableName)", "setOutputTableName(outputTableName)",
                "setInputDatasetName(inputDatasetName)", "setOutputDatasetName(outputDatasetName)",
                "setOutputTableOptions(outputTableOptions)", "setGridParmsFile(gridParmsFile)",
                "setTempFolder(tempFolder)", "setLocale(locale)", "setLanguage(language)", "setCountry(country)",
                "setJobType(1)", "setDatasetStorageLevel(2)", "setGridWorkerNodes(3)", "setSessionCEI(4)",
                "setSessionOutputCEI(5)", "setDbMaxText(2147483647)", "setBytesPerCharacter(6)", "setOverwrite()",
                "setCustomProperty(p=1)", "dispatch(Job)"}));
  EXPECT_TRUE(statuses(kContextJournal).empty());
  ops().destroyRunParameters(r);
}

}  // namespace
