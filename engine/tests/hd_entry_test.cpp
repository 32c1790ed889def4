// The Hadoop client's entry, destroy, versions and text operations.
#include <cstring>
#include <functional>

#include "dbrix_extension.h"
#include "engine_fixture.h"
#include "hdjzcli_extension.h"
#include "hdjzcli_status.h"
#include "xq/status.h"
#include "xq/utf8num.h"

namespace {

using enginetest::calls;
using enginetest::expectEverythingReleased;
using enginetest::statuses;

// Loads and destroys zovjzcli_hd on the test kernel and compares the extension object, the
// kernel's call log, the journaled statuses and what stays allocated with fixed expectations. The
// entry runs zovjzcli_dbrix's entry inside itself, so the two share one VM and one set of start
// options, and the number in a counted fault has to allow for the calls zovjzcli_dbrix makes
// first. Environment values and faults are set before the load that is to meet them, and captures
// are cleared where just the later calls count. Later tests run the two transcoding operations and
// read the modules' version exports.
class HdEntryTest : public enginetest::EngineTest {
 protected:
  // The cast leaves a failed load null, so a test asserts the result before it reads a field.
  HdjzcliExtension* loadHd() { return reinterpret_cast<HdjzcliExtension*>(load("zovjzcli_hd")); }
};

// Being foreign to the entry, it shows in a journal that the entry passed on the status it was
// given: a failed read of the start options journals this one first, then JAVA_SETUP_FAILED.
XQStatus fail = XQS_INVALID;  // a status that no entry step gives itself

TEST_F(HdEntryTest, LoadsDatabricksFirstFillsItsTableAndReportsItsVersions) {
  HdjzcliExtension* ext = loadHd();
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(uint32_t(ext->hdr.eyecatcher), XQ_EYECATCHER);
  EXPECT_EQ(ext->hdr.parent, h);
  EXPECT_EQ(ext->hdr.name, nullptr);
  // The required version and the module's own version come from separate functions, and both have
  // to answer 9, 1, 1.
  for (auto* fn : {ext->hdr.getReqVersion, ext->hdr.getVersion}) {
    uint64_t v[3] = {};
    EXPECT_EQ(fn(ext, &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  }
  // Reads the operation table as a plain array of pointers, which holds just as long as the table
  // has nothing but pointers in it.
  void* const* ops = reinterpret_cast<void* const*>(&ext->ops);
  // The message adds 1 because operations are numbered from 1: slot 33 is operation 34. A new
  // operation needs a higher bound here, or its slot goes unchecked.
  for (int i = 0; i < 43; ++i) EXPECT_NE(ops[i], nullptr) << "operation " << i + 1;
  EXPECT_EQ(ext->encoding, XQ_ENC_UTF8);
  EXPECT_EQ(ext->journal, xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL));
  EXPECT_NE(ext->webhdfsService, nullptr);
  EXPECT_EQ(ext->outputTranscoder, nullptr);
  // The "en_US" locale formats integers for the runtime's formatters.
  char digits[16];
  // The formatter reports the text's length here, and the comparison below takes that many
  // characters, 5 for "-1234", without relying on a zero byte after them.
  int64_t length = 0;
  ASSERT_NE(ext->enUS, nullptr);
  EXPECT_EQ(xqzsu8IntFormat(reinterpret_cast<XQNumberServices*>(ext->enUS), -1234, 0, 1, 0, digits, sizeof digits,
                            &length),
            0u);
  EXPECT_EQ(std::string(digits, size_t(length)), "-1234");

  // zovjzcli_dbrix's entry runs inside this one, before its Java set-up: it
  // stores the start options and first obtains the VM, which this load
  // shares.
  EXPECT_EQ(calls("ext.load "),
            (std::vector<std::string>{"ext.load zovjzcli_hd", "ext.load xqioe", "ext.load zovjzcli_dbrix",
                                      "ext.load xqioe", "ext.load xqsecure", "ext.load xqjni", "ext.load xqehdmd",
                                      "ext.load xqsecure", "ext.load xqoozie", "ext.load xqwebhdfs",
                                      "ext.load xqjni"}));
  // Two entries need the start options but one write is logged: this module finds what
  // zovjzcli_dbrix stored and keeps it.
  EXPECT_EQ(calls("nv.set kind 1 type 5 XQJNI.JREOPTIONS").size(), 1u);
  auto* dbrix = reinterpret_cast<DbrixExtension*>(ext->dbrix);
  EXPECT_EQ(dbrix->vm, ext->vm);
  EXPECT_NE(dbrix->classLoaderTracker, ext->classLoaderTracker) << "each module keeps its own tracker";
  EXPECT_EQ(xq::destroyObject(ext), 0u);
}

TEST_F(HdEntryTest, DestroyReleasesInOrderAndEndsTheVmOnce) {
  HdjzcliExtension* ext = loadHd();
  ASSERT_NE(ext, nullptr);
  // The counter runs on across loads, so the test compares a difference and not the total.
  const int64_t endedBefore = jni()->steering->destroyCalls();
  // Drops what the load logged, so that the list below holds the calls of the destroy alone.
  xqk::clearCaptures();
  EXPECT_EQ(xq::destroyObject(ext), 0u);
  std::vector<std::string> released;
  // Keeps log order and takes each entry that mentions "destroy", so a release that is added, lost
  // or moved changes the list.
  for (const std::string& c : xqk::callLog())
    if (c.find("destroy") != std::string::npos) released.push_back(c);
  // The module's pool has to go last because the extension object itself was allocated from it.
  // zovjzcli_dbrix's releases form one block near the start, since this module destroys it before
  // its own locks, transcoders and locale.
  EXPECT_EQ(released, (std::vector<std::string>{
                          "ext.destroy zovjzcli_hd", "ext.destroy xqehdmd", "ext.destroy zovjzcli_dbrix",
                          // zovjzcli_dbrix's own destroy
                          "lock.destroy Get JVM Lock", "lock.destroy ClassLoader Tracker Lock", "ext.destroy xqioe",
                          "tp.destroy 20>27", "tp.destroy 27>20", "ext.destroy xqsecure", "locale.destroy en_US",
                          "ext.destroy xqjni", "pool.destroy XQDBRIX Memory Pool",
                          // then this module's
                          "lock.destroy Get JVM Lock", "lock.destroy ClassLoader Tracker Lock", "ext.destroy xqioe",
                          "tp.destroy 20>27", "tp.destroy 27>20", "ext.destroy xqsecure", "ext.destroy xqoozie",
                          "locale.destroy en_US", "pool.destroy xqwebhdfs service", "ext.destroy xqwebhdfs",
                          "ext.destroy xqjni", "pool.destroy HDJZCLI Memory Pool"}));
  // zovjzcli_dbrix ended the VM both obtained; this module does not again.
  EXPECT_EQ(jni()->steering->destroyCalls() - endedBefore, 1);
  // Counts the pools of both modules and of the service object, so one forgotten pool anywhere in
  // the chain shows here.
  EXPECT_EQ(xqk::livePools(), 0u);
}

TEST_F(HdEntryTest, ASecondLoadFindsTheTrackerTheFirstStored) {
  HdjzcliExtension* first = loadHd();
  ASSERT_NE(first, nullptr);
  XQTrack* tracker = first->classLoaderTracker;
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(calls("track.create HDJZCLI Class Loader Resource Tracker").size(), 1u);
  // The tracker is published as a kernel option; later loads find it by this name and neither
  // create nor store another.
  EXPECT_EQ(calls("nv.set kind 4 type 5 HDJZCLI.CLASSLOADER.TRACKER").size(), 1u);
  HdjzcliExtension* second = loadHd();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->classLoaderTracker, tracker);
  // Both loads are gone before the third begins, so the third can find the tracker only through
  // the kernel's option and not through a live extension object.
  xq::destroyObject(second);
  xq::destroyObject(first);
  HdjzcliExtension* third = loadHd();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->classLoaderTracker, tracker) << "the tracker outlives the loads";
  EXPECT_EQ(calls("track.create HDJZCLI Class Loader Resource Tracker").size(), 1u);
  xq::destroyObject(third);
}

// Only "1", "yes" and "true" turn a switch on, whole and in any letter case;
// "OSENV.ZOV_JZ_ENABLE_JZCS" is read only when "OSENV.ZOV_FORCE_JZCS" left
// the switch off.
TEST_F(HdEntryTest, SwitchesFollowTheRule) {
  // A null setting means the variable is unset, which differs from the empty string. The flags are
  // the expected results, and the last two members are a fault to set before the load and the
  // statuses it should journal.
  struct Row {
    const char* force;
    const char* enable;
    const char* hive;
    bool forceOn;
    bool hiveOn;
    bool enableRead;
    std::function<void()> fault;
    std::vector<XQStatus> journal;
  } rows[] = {
      {"TRUE", "1", nullptr, true, false, false, nullptr, {}},
      {"Yes", nullptr, nullptr, true, false, false, nullptr, {}},
      {"on", nullptr, nullptr, false, false, true, nullptr, {}},
      {"y", nullptr, nullptr, false, false, true, nullptr, {}},
      {"1 ", nullptr, nullptr, false, false, true, nullptr, {}},
      {" true", nullptr, nullptr, false, false, true, nullptr, {}},
      {"", nullptr, "", false, false, true, nullptr, {}},
      {nullptr, "tRuE", nullptr, true, false, true, nullptr, {}},
      {"no", "1", "YES", true, true, true, nullptr, {}},
      {nullptr, nullptr, "1", false, true, true, nullptr, {}},
      // Present but unreadable: the entry goes on, the switch stays off.
      {"true", nullptr, nullptr, false, false, true,
       [] { xqk::failPoolAllocation("HDJZCLI Memory Pool", 2); }, {hdjzcli::FORCE_JZCS_UNREADABLE}},
      {nullptr, "yes", nullptr, false, false, true,
       [] { xqk::failOptionRead("OSENV.ZOV_JZ_ENABLE_JZCS", fail, 2); }, {hdjzcli::FORCE_JZCS_UNREADABLE}},
      {nullptr, nullptr, "true", false, false, true,
       [] { xqk::failOptionRead("OSENV.ZOVJZ_GET_HIVE_TOKENS", fail, 2); }, {hdjzcli::HIVE_TOKENS_UNREADABLE}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("force ") + (r.force ? r.force : "(unset)") + ", enable " +
                 (r.enable ? r.enable : "(unset)") + ", hive " + (r.hive ? r.hive : "(unset)"));
    nextRow();
    setEnv("ZOV_FORCE_JZCS", r.force);
    setEnv("ZOV_JZ_ENABLE_JZCS", r.enable);
    setEnv("ZOVJZ_GET_HIVE_TOKENS", r.hive);
    // The faults hit a second step. In the pool, allocation 1 is the extension object, so
    // allocation 2 is the buffer for the switch's value; in an option, the first read succeeds and
    // shows the value present, and the second fails.
    if (r.fault) r.fault();
    HdjzcliExtension* ext = loadHd();
    // Holds for the unreadable rows too: a switch that cannot be read is journaled but does not
    // stop the load.
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->forceJZCS, r.forceOn ? 1 : 0);
    EXPECT_EQ(ext->getHiveTokens, r.hiveOn ? 1 : 0);
    // The call log tells whether the second option was consulted. With "TRUE" and "1" the first
    // switch is already on and no read is logged; with "no" and "1" the read is logged and turns
    // the switch on.
    EXPECT_EQ(calls("nv.get OSENV.ZOV_JZ_ENABLE_JZCS").empty(), !r.enableRead);
    EXPECT_EQ(statuses(), r.journal);
    xq::destroyObject(ext);
  }
}

// Every step that can fail makes the load fail and leaves nothing behind
// but a tracker and start options already stored.
TEST_F(HdEntryTest, EveryEntryFailureLeavesNothingBehind) {
  using xqk::failExtensionLoad;
  using xqk::failFactory;
  using xqk::failOptionRead;
  using xqk::failOptionWrite;
  using xqk::failPoolAllocation;
  // The entry treats this status differently from other read failures: "not found" makes it build
  // the start options itself, while any other status, such as the one in the "reading the start
  // options" row, fails the Java set-up.
  const XQStatus absent = XQS_NAME_NOT_FOUND;
  // This module builds the start options itself when the second read of the
  // option (its own; zovjzcli_dbrix's came first) finds none.
  auto ownStartOptions = [absent] { failOptionRead("XQJNI.JREOPTIONS", absent, 2); };
  // Each row gives a name, a fault, the expected statuses and, in some rows, a log entry that
  // tells which call failed. Numbers count calls across both modules: zovjzcli_dbrix creates locks
  // 1 and 2, so this module's are 3 and 4, and its xqjni load is the second. xqioe is 1 because
  // this module loads it before zovjzcli_dbrix. Pool allocations count within this module's pool:
  // 1 is the object, and with self-built options 2 is the jar root, 4 the class path and 5 the
  // options text. A new call ahead of these shifts the numbers.
  expectEveryFailureLeavesNothing("zovjzcli_hd", {
      {"pool", [] { failFactory("xqPoolCreate", 1); }, {hdjzcli::NO_POOL}},
      {"object", [] { failPoolAllocation("HDJZCLI Memory Pool", 1); }, {hdjzcli::NO_EXTENSION_OBJECT}},
      {"Get JVM Lock", [] { failFactory("xqLockCreate", 3); }, {hdjzcli::NO_LOCK}, {"lock.create Get JVM Lock"}},
      {"ClassLoader Tracker Lock", [] { failFactory("xqLockCreate", 4); }, {hdjzcli::NO_LOCK},
       {"lock.create ClassLoader Tracker Lock"}},
      {"xqioe", [] { failExtensionLoad("xqioe", 1); }, {}},
      {"zovjzcli_dbrix", [] { failExtensionLoad("zovjzcli_dbrix"); }, {}},
      {"xqehdmd", [] { failExtensionLoad("xqehdmd"); }, {}},
      {"xqsecure", [] { failExtensionLoad("xqsecure", 2); }, {}},
      {"xqoozie", [] { failExtensionLoad("xqoozie"); }, {}},
      {"xqwebhdfs", [] { failExtensionLoad("xqwebhdfs"); }, {}},
      {"xqjni", [] { failExtensionLoad("xqjni", 2); }, {hdjzcli::JNI_NOT_LOADED, hdjzcli::JAVA_SETUP_FAILED}},
      {"no VM", [this] { jni()->steering->failJavaVM(2); }, {hdjzcli::NO_JAVA_VM, hdjzcli::JAVA_SETUP_FAILED}},
      {"transcoder to XQChar", [] { failFactory("xqnlsTPCreateToXQChar", 2); }, {}, {"tp.create 20>27"}},
      {"transcoder from XQChar", [] { failFactory("xqnlsTPCreateFromXQChar", 2); }, {}, {"tp.create 27>20"}},
      {"locale", [] { failFactory("xqnlsLocaleByName", 2); }, {}, {"locale.get en_US"}},
      {"service object", [] { xqk::setOptionInt("XQWEBHDFS.FAILFIRST", 1); }, {}},
      {"reading the start options", [] { failOptionRead("XQJNI.JREOPTIONS", fail, 2); },
       {fail, hdjzcli::JAVA_SETUP_FAILED}},
      {"storing the start options", [=] { ownStartOptions(), failOptionWrite("XQJNI.JREOPTIONS", fail, 2); },
       {hdjzcli::JRE_OPTIONS_NOT_STORED, hdjzcli::JAVA_SETUP_FAILED}},
      {"the jar root's buffer", [=] { ownStartOptions(), failPoolAllocation("HDJZCLI Memory Pool", 2); },
       {XQS_NOMEM, hdjzcli::NO_JAR_ROOT, hdjzcli::JAVA_SETUP_FAILED}},
      {"the class path", [=] { ownStartOptions(), failPoolAllocation("HDJZCLI Memory Pool", 4); },
       {XQS_NOMEM, hdjzcli::JAVA_SETUP_FAILED}},
      {"the start options text", [=] { ownStartOptions(), failPoolAllocation("HDJZCLI Memory Pool", 5); },
       {hdjzcli::NO_MEMORY_FOR_OPTIONS, hdjzcli::JAVA_SETUP_FAILED}},
      {"reading the tracker", [] { failOptionRead("HDJZCLI.CLASSLOADER.TRACKER", fail); },
       {fail, hdjzcli::TRACKER_FAILED}},
      {"making the tracker", [] { failFactory("xqTrackCreate", 2); }, {hdjzcli::TRACKER_FAILED}},
      {"storing the tracker", [] { failOptionWrite("HDJZCLI.CLASSLOADER.TRACKER", fail); },
       {fail, hdjzcli::TRACKER_FAILED}},
  });
}

// Without the kernel's national-language object the entry fails at once.
TEST_F(HdEntryTest, NoNationalLanguageObjectFailsTheLoad) {
  // The object belongs to the kernel about to shut down, so it goes first, and the pointer is
  // cleared so that nothing uses it afterwards.
  xq::destroyObject(jni_);
  jni_ = nullptr;
  xqk::shutdown();
  xqk::BootOptions o = bootOptions();
  o.withNls = false;
  // The fixture's handle has to be replaced, because the load below goes to the kernel it names.
  h = xqk::boot(o);
  xqextent(h);
  EXPECT_EQ(load("zovjzcli_hd"), nullptr);
  // This failure is silent: the null result is the one sign of it, with no status journaled.
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(xqk::livePools(), 0u);
  EXPECT_TRUE(xqk::loadedExtensions().empty());
}

// The start options this module builds when it finds none: a root that the
// blank-separated text cannot carry, or whose UTF-8 form is longer than a
// byte a character, is no usable root.
TEST_F(HdEntryTest, BuildsTheStartOptionsOnlyFromAUsableRoot) {
  // The second root shows the length rule: it has 3 characters but 1 + 3 + 3 = 7 bytes in UTF-8,
  // more than a byte a character, while "/r" needs 2 bytes for 2 characters.
  struct Row {
    const char* root;
    bool loads;
  } rows[] = {
      {"/r", true},
      {"/\xE2\x82\xAC\xE2\x82\xAC", false},  // two characters above U+07FF
      {"/r oot", false},
      {"/r(", false},
      {"/r)", false},
  };
  presetStartOptions();
  ASSERT_NE(vm(), nullptr);  // so that xqjni reads no start options
  for (const Row& r : rows) {
    SCOPED_TRACE(r.root);
    nextRow();
    setEnv("ZOV_JAR_ROOT", r.root);
    // zovjzcli_dbrix finds start options already there; this module is
    // told there are none.
    presetStartOptions();
    // Comes after the preset so that the write counts below cover the load alone.
    xqk::clearCaptures();
    xqk::failOptionRead("XQJNI.JREOPTIONS", XQS_NAME_NOT_FOUND, 2);
    XQ_EXT_S* ext = load("zovjzcli_hd");
    EXPECT_EQ(ext != nullptr, r.loads);
    if (r.loads) {
      EXPECT_TRUE(statuses().empty());
      // This write is the module's own, since zovjzcli_dbrix found the preset options and had no
      // reason to store any.
      EXPECT_EQ(calls("nv.set kind 1 type 5 XQJNI.JREOPTIONS").size(), 1u);
    } else {
      EXPECT_EQ(statuses(), (std::vector<XQStatus>{hdjzcli::NO_JAR_ROOT, hdjzcli::JAVA_SETUP_FAILED}));
      EXPECT_TRUE(calls("nv.set kind 1 type 5 XQJNI.JREOPTIONS").empty()) << "nothing stored";
    }
    xq::destroyObject(ext);
  }
}

TEST_F(HdEntryTest, TranscodingOperationsGiveExactlyTheirBlocks) {
  HdjzcliExtension* ext = loadHd();
  ASSERT_NE(ext, nullptr);
  // The operations allocate their results from the pool the caller passes. The blocks are not
  // freed one by one; destroying this pool at the end releases them together.
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  struct Row {
    std::string utf8;
    XQStatus toUtf8;  // operation 34's answer
  } rows[] = {
      {"plain ASCII text", 0},
      {"", 0},
      {"\xC3\xA9", 0},                                // one character of two bytes fits
      {"\xC3\xA9t\xC3\xA9", XQS_UTF8_TARGET_SMALL},     // three of five do not
      {"\xE2\x82\xAC\xE2\x82\xAC", XQS_UTF8_TARGET_SMALL},  // two characters above U+07FF
      {"a\xF0\x9F\x98\x80", XQS_UTF8_TARGET_SMALL},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.utf8);
    // 35: UTF-8 to XQChar text, four bytes a character.
    XQChar* chars = nullptr;
    // Starts at a value that no row produces, so an operation that leaves it untouched is caught,
    // even for the empty text, whose answer is 0.
    uint64_t bytes = 99;
    ASSERT_EQ(ext->ops.transcodeCharToXQChar(ext, pool, r.utf8.data(), r.utf8.size(), &chars, &bytes), 0u);
    const std::u32string wide = xqtest::u32(r.utf8);
    // Counts characters and not UTF-8 bytes: "a" and one four-byte character take 5 bytes in UTF-8
    // but 2 * 4 = 8 here.
    EXPECT_EQ(bytes, wide.size() * 4);
    EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(chars), bytes / 4), wide);
    // 34: back, into a block of one byte a character and one more.
    char* text = reinterpret_cast<char*>(1);
    // Like the non-null pointer above, a marker: on failure the operation has to overwrite both,
    // with null and 0.
    uint64_t length = 99;
    EXPECT_EQ(ext->ops.transcodeXQCharToChar(ext, pool, chars, bytes, &text, &length), r.toUtf8);
    if (r.toUtf8 == 0) {
      // Built from the length because the text may have no zero byte after it. One character of
      // two bytes has a block of 1 + 1 = 2 bytes and fills it, whereas the 16 ASCII characters
      // have 17 bytes and leave one for the zero.
      EXPECT_EQ(std::string(text, length), r.utf8);
      // The block ends in a zero byte unless the text fills it.
      if (length < bytes / 4 + 1) EXPECT_EQ(text[length], '\0');
    } else {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(length, 0u);
    }
  }
  xq::destroyObject(pool);
  xq::destroyObject(ext);
}

// The version records name each build's component.
TEST_F(HdEntryTest, VersionRecordsNameTheirComponents) {
  // This load brings in zovjzcli_dbrix as well, so two loads cover the three modules in the table.
  XQ_EXT_S* hd = load("zovjzcli_hd");
  XQ_EXT_S* xqdbrix = load("xqdbrix");
  ASSERT_NE(hd, nullptr);
  ASSERT_NE(xqdbrix, nullptr);
  const std::pair<const char*, const char*> expected[] = {
      {"zovjzcli_hd", "xqindbcli"}, {"zovjzcli_dbrix", "xqindbcli"}, {"xqdbrix", "xqext"}};
  for (const auto& [module, component] : expected) {
    SCOPED_TRACE(module);
    // Every module exports this function under the same name, so it is looked up module by module;
    // a wrong lookup would return another component's record.
    auto verdx = reinterpret_cast<XQStatus (*)(void*)>(enginetest::moduleSymbol(module, "xqverdx1"));
    ASSERT_NE(verdx, nullptr);
    XQVersionRecord record{};
    EXPECT_EQ(verdx(&record), 0u);
    EXPECT_STREQ(record.sourceProject, component);
  }
  uint64_t v[3] = {};
  EXPECT_EQ(xqdbrix->getVersion(xqdbrix, &v[0], &v[1], &v[2]), 0u);
  // Folds the three parts into one number: 9 * 100 + 1 * 10 + 1 = 911.
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
  // xqdbrix exports an entry under its own name and not under zovjzcli_dbrix's, which keeps the
  // two modules distinct to a loader that finds entries by name.
  EXPECT_NE(enginetest::moduleSymbol("xqdbrix", "xqdbrix"), nullptr);
  EXPECT_EQ(enginetest::moduleSymbol("xqdbrix", "zovjzcli_dbrix"), nullptr);
  xq::destroyObject(xqdbrix);
  xq::destroyObject(hd);
}

}  // namespace
