// The Spark client's entry, destroy and versions: the start options it
// writes or leaves, the class-loader tracker it publishes and reuses, every
// failing step, and a VM that outlives any number of loads.
#include <cstring>

#include "spark_fixture.h"
#include "xq/status.h"

namespace {

using enginetest::calls;
using enginetest::statuses;
using sparktest::SparkTest;

XQStatus fail = XQS_INVALID;  // a status that no entry step gives itself

// "XQJNI.JREOPTIONS" as stored, or "(none)".
std::string startOptions() {
  XQHndlp h = xqk::handle();
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const auto* name = reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS");
  size_t size = 0;
  if (get(h, name, 16, xq::NV_POINTER, nullptr, &size) != XQS_BUFFER_SMALL) return "(none)";
  std::string value(size, '\0');
  if (get(h, name, 16, xq::NV_POINTER, value.data(), &size) != 0) return "(unreadable)";
  return value;
}

std::string optionsFor(const std::string& root) {
  std::string path;
  for (const char* jar : {"/lib/base/base-xqjni.jar", "/lib/base/xqjava.jar", "/lib/base/xqjava.nls.jar",
                          "/class/base-xqjni.jar", "/class/xqjava.jar", "/class/xqjava.nls.jar"})
    path += (path.empty() ? "" : ":") + root + jar;
  return "(-Dfile.encoding=UTF-8 -Djava.class.path=" + path + ")";
}

// Cases that leave the start options to the module.
class SparkOwnOptions : public SparkTest {
 protected:
  bool presetOptions() const override { return false; }
};

// The first load of the process writes the start options from the jar root
// and obtains the VM they start: the stand-in classes are on its class path.
TEST_F(SparkOwnOptions, TheFirstLoadWritesTheStartOptionsAndTheVmRunsFromThem) {
  SparkExtension* ext = spark();
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(startOptions(), optionsFor(xqtest::defaultJarRoot()));
  EXPECT_EQ(calls("nv.set kind 1 type 5 XQJNI.JREOPTIONS").size(), 1u);
  EXPECT_EQ(std::string(steering()->startOptions()),
            optionsFor(xqtest::defaultJarRoot()).substr(1, optionsFor(xqtest::defaultJarRoot()).size() - 2) +
                " -Xcheck:jni -Xmx64m");
  java(xqtest::javaReset);
  SparkCallContext* ctx = context();
  ASSERT_NE(ctx, nullptr) << "the client classes were found";

  // The header and the table.
  EXPECT_EQ(uint32_t(ext->hdr.eyecatcher), XQ_EYECATCHER);
  EXPECT_EQ(ext->hdr.name, nullptr);
  EXPECT_EQ(ext->hdr.parent, h);
  for (auto* fn : {ext->hdr.getReqVersion, ext->hdr.getVersion}) {
    uint64_t v[3] = {};
    EXPECT_EQ(fn(ext, &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  }
  void* const* ops = reinterpret_cast<void* const*>(sparkClientOps(&ext->hdr));
  for (int slot = 1; slot <= SPK_SLOT_COUNT; ++slot) EXPECT_NE(ops[slot - 1], nullptr) << "slot " << slot;
  EXPECT_EQ(ext->journal, xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL));
  std::vector<std::string> loads = calls("ext.load ");
  std::erase(loads, "ext.load clientmsgs_en");  // the test's message texts
  EXPECT_EQ(loads, (std::vector<std::string>{"ext.load zovjzcli_spk", "ext.load xqioe",
                                                          "ext.load xqehdmd", "ext.load xqsecure", "ext.load xqjni"}));
}

// Start options set by anyone stay as they are; otherwise ZOV_JAR_ROOT, else
// ZOVROOT, gives the jar root; without either, or with one outside ASCII,
// the load fails.
TEST_F(SparkOwnOptions, StartOptionsTable) {
  struct Row {
    const char* what;
    const char* jarRoot;  // null: unset
    const char* zovRoot;
    const char* preset;   // null: the module finds none
    std::string stored;
    std::vector<XQStatus> journal;
  };
  const Row rows[] = {
      {"ZOVROOT only", nullptr, "/r", nullptr, optionsFor("/r"), {}},
      {"ZOV_JAR_ROOT wins", "/j", "/r", nullptr, optionsFor("/j"), {}},
      {"preset without a class path", nullptr, nullptr, "(-Xmx64m)", "(-Xmx64m)", {}},
      {"neither", nullptr, nullptr, nullptr, "(none)", {XQSJZCLI_E_ZOVJARROOTNOTSET, XQSJZCLI_E_INITIXQJNI}},
      {"outside ASCII", "/opt/z\xC3\xBCrich/\xC3\xB6", nullptr, nullptr, "(none)",
       {XQSJZCLI_E_ZOVJARROOTNOTSET, XQSJZCLI_E_INITIXQJNI}},
  };
  ASSERT_NE(spark(), nullptr);  // the VM runs from here on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    nextRow();
    setEnv("ZOV_JAR_ROOT", r.jarRoot);
    setEnv("ZOVROOT", r.zovRoot);
    if (r.preset)
      xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET)(h, reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS"),
                                                               16, 1, xq::NV_POINTER, r.preset, std::strlen(r.preset),
                                                               0, 0);
    xqk::clearCaptures();
    XQ_EXT_S* ext = load("zovjzcli_spk");
    EXPECT_EQ(ext != nullptr, r.journal.empty());
    EXPECT_EQ(statuses(), r.journal);
    EXPECT_EQ(startOptions(), r.stored);
    if (r.preset) EXPECT_TRUE(calls("nv.get OSENV.").empty()) << "no jar root is read";
    xq::destroyObject(ext);
  }
}

// Every step that can fail makes the load fail with its statuses and leaves
// nothing behind but a tracker and start options already stored.
TEST_F(SparkTest, EveryEntryFailureLeavesNothingBehind) {
  using xqk::failExtensionLoad;
  using xqk::failFactory;
  using xqk::failOptionRead;
  using xqk::failOptionWrite;
  using xqk::failPoolAllocation;
  auto ownStartOptions = [] { failOptionRead("XQJNI.JREOPTIONS", XQS_NAME_NOT_FOUND); };
  expectEveryFailureLeavesNothing(
      "zovjzcli_spk",
      {
          {"pool", [] { failFactory("xqPoolCreate", 1); }, {XQSJZCLI_E_NOMEM_POOL}},
          {"object", [] { failPoolAllocation("XQSJZCLI Memory Pool", 1); }, {XQSJZCLI_E_XQSJZCLIPRIVATESTRUCT}},
          {"xqioe", [] { failExtensionLoad("xqioe"); }, {}},
          {"xqehdmd", [] { failExtensionLoad("xqehdmd"); }, {}},
          {"transcoder to XQChar", [] { failFactory("xqnlsTPCreateToXQChar", 1); }, {}, {"tp.create 20>27"}},
          {"transcoder from XQChar", [] { failFactory("xqnlsTPCreateFromXQChar", 1); }, {}, {"tp.create 27>20"}},
          {"Get JVM Lock", [] { failFactory("xqLockCreate", 1); }, {XQSJZCLI_E_CREATEJVMLOCK},
           {"lock.create Get JVM Lock"}},
          {"ClassLoader Tracker Lock", [] { failFactory("xqLockCreate", 2); }, {XQSJZCLI_E_CREATEJVMLOCK},
           {"lock.create ClassLoader Tracker Lock"}},
          {"xqsecure", [] { failExtensionLoad("xqsecure"); }, {}},
          {"locale", [] { failFactory("xqnlsLocaleByName", 1); }, {}, {"locale.get en_US"}},
          {"reading the start options", [] { failOptionRead("XQJNI.JREOPTIONS", fail); },
           {fail, XQSJZCLI_E_INITIXQJNI}},
          {"the jar root's buffer", [=] { ownStartOptions(), failPoolAllocation("XQSJZCLI Memory Pool", 2); },
           {XQS_NOMEM, XQSJZCLI_E_ZOVJARROOTNOTSET, XQSJZCLI_E_INITIXQJNI}},
          {"the class path", [=] { ownStartOptions(), failPoolAllocation("XQSJZCLI Memory Pool", 4); },
           {XQS_NOMEM, XQSJZCLI_E_INITIXQJNI}},
          {"the start options text", [=] { ownStartOptions(), failPoolAllocation("XQSJZCLI Memory Pool", 5); },
           {XQSJZCLI_E_NOMEM_JREOPTIONS, XQSJZCLI_E_INITIXQJNI}},
          {"storing the start options", [=] { ownStartOptions(), failOptionWrite("XQJNI.JREOPTIONS", fail); },
           {XQSJZCLI_E_SETJREOPTIONSNAMESPACE, XQSJZCLI_E_INITIXQJNI}},
          {"xqjni", [] { failExtensionLoad("xqjni", 1); }, {XQSJZCLI_E_LOADXQJNI, XQSJZCLI_E_INITIXQJNI}},
          {"no VM", [this] { steering()->failJavaVM(1); }, {XQSJZCLI_E_EMBEDDEDJVM, XQSJZCLI_E_INITIXQJNI}},
          {"reading the tracker", [] { failOptionRead("XQSJZCLI.CLASSLOADER.TRACKER", fail); },
           {fail, XQSJZCLI_E_CREATERESOURCETRACKER}},
          {"making the tracker", [] { failFactory("xqTrackCreate", 1); }, {XQSJZCLI_E_CREATERESOURCETRACKER}},
          {"storing the tracker", [] { failOptionWrite("XQSJZCLI.CLASSLOADER.TRACKER", fail); },
           {fail, XQSJZCLI_E_CREATERESOURCETRACKER}},
      });
}

// The first load makes the tracker with its attribute block and publishes
// it; later loads, after a failed one too, find it; none destroys it.
TEST_F(SparkTest, TheTrackerIsMadeOnceAndOutlivesEveryLoad) {
  SparkExtension* first = reinterpret_cast<SparkExtension*>(load("zovjzcli_spk"));
  ASSERT_NE(first, nullptr);
  XQTrack* tracker = first->classLoaderTracker;
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(calls("track.create XQSJZCLI Class Loader Resource Tracker").size(), 1u);
  EXPECT_EQ(calls("nv.set kind 4 type 5 XQSJZCLI.CLASSLOADER.TRACKER").size(), 1u);
  std::vector<uint8_t> block(xqk::kTrackerAttributeBytes, 0);
  block[0] = 1;
  block[16] = 1;
  block[27] = 0x20;  // 0x20000000 at offset 24, little-endian
  EXPECT_EQ(xqk::trackerAttributes("XQSJZCLI Class Loader Resource Tracker"), block);
  xq::destroyObject(first);

  xqk::failExtensionLoad("xqjni", 1);
  EXPECT_EQ(load("zovjzcli_spk"), nullptr);
  SparkExtension* second = reinterpret_cast<SparkExtension*>(load("zovjzcli_spk"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->classLoaderTracker, tracker);
  xq::destroyObject(second);
  EXPECT_EQ(calls("track.create").size(), 1u);
  EXPECT_TRUE(calls("track.destroy").empty());
}

TEST_F(SparkTest, DestroyReleasesInOrder) {
  const size_t pools = xqk::livePools();
  SparkExtension* ext = reinterpret_cast<SparkExtension*>(load("zovjzcli_spk"));
  ASSERT_NE(ext, nullptr);
  xqk::clearCaptures();
  EXPECT_EQ(xq::destroyObject(ext), 0u);
  std::vector<std::string> released;
  for (const std::string& c : xqk::callLog())
    if (c.find("destroy") != std::string::npos) released.push_back(c);
  EXPECT_EQ(released, (std::vector<std::string>{"ext.destroy zovjzcli_spk", "ext.destroy xqehdmd",
                                                "lock.destroy Get JVM Lock", "lock.destroy ClassLoader Tracker Lock",
                                                "ext.destroy xqioe", "tp.destroy 20>27", "tp.destroy 27>20",
                                                "ext.destroy xqsecure", "locale.destroy en_US", "ext.destroy xqjni",
                                                "pool.destroy XQSJZCLI Memory Pool"}));
  EXPECT_EQ(xqk::livePools(), pools);
}

// The callers load the client for each call and release it after: the VM,
// which the module never ends, serves the call after the twentieth release.
TEST_F(SparkTest, LoadedAndReleasedTwentyTimesTheVmStillServes) {
  for (int i = 0; i < 20; ++i) {
    XQ_EXT_S* ext = load("zovjzcli_spk");
    ASSERT_NE(ext, nullptr);
    xq::destroyObject(ext);
  }
  EXPECT_EQ(steering()->destroyCalls(), 0);
  SparkCallContext* ctx = context();
  ASSERT_NE(ctx, nullptr);
  answerNumber("isJZStarted", 1);
  EXPECT_EQ(spark()->ops.isJZStarted(ctx), 1);
  EXPECT_TRUE(statuses(sparktest::kContextJournal).empty());
}

}  // namespace
