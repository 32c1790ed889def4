// The Databricks client's entry and destroy, loaded by a host on its own.
#include <functional>

#include "dbrix_extension.h"
#include "dbrix_status.h"
#include "engine_fixture.h"
#include "xq/status.h"

namespace {

using enginetest::calls;
using enginetest::expectEverythingReleased;
using enginetest::statuses;

// Loads the Databricks client into the test kernel, with environment roots, preset options or
// injected faults in place beforehand, and judges the entry by its journal statuses, the stored
// Java start options and the kernel's call log. The helpers below read the stored options back and
// build the class path expected in them. Table rows begin on a fresh kernel, so nothing stored by
// one row can satisfy the next. The last test follows the destroy and shows what a later load
// finds again.
class DbrixEntryTest : public enginetest::EngineTest {
 protected:
  DbrixExtension* loadDbrix() { return reinterpret_cast<DbrixExtension*>(load("zovjzcli_dbrix")); }
};

// Its presence in an expected list shows that the entry passed the kernel's status on, as when
// reading the start options fails. Where it is absent, as when storing them fails, the entry
// reported a status of its own instead.
const XQStatus fail = XQS_INVALID;  // a status that no entry step gives itself

// Reads the option in two calls: the first passes no buffer and learns the size from the
// XQS_BUFFER_SMALL answer, the second fills a string of that size. Any other first answer counts
// as nothing stored. The 16 is the length of the option's name in characters.
std::string storedStartOptions() {
  size_t size = 0;
  XQHndlp h = xqk::handle();
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const auto* name = reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS");
  if (get(h, name, 16, xq::NV_POINTER, nullptr, &size) != XQS_BUFFER_SMALL) return "(none)";
  std::string value(size, '\0');
  get(h, name, 16, xq::NV_POINTER, value.data(), &size);
  value.resize(size);
  return value;
}

// Joins the six jars in the order the entry must list them, with a colon between entries and none
// at either end. The root is used as given, so "/r/" yields "/r//lib/base/base-xqjni.jar" and the
// doubled slash is expected in the stored text too.
std::string classPathOf(const std::string& root) {
  std::string path;
  for (const char* jar : {"/lib/base/base-xqjni.jar", "/lib/base/xqjava.jar", "/lib/base/xqjava.nls.jar",
                          "/class/base-xqjni.jar", "/class/xqjava.jar", "/class/xqjava.nls.jar"})
    path += (path.empty() ? "" : ":") + root + jar;
  return path;
}

// The start options come from "OSENV.ZOV_JAR_ROOT", else "OSENV.ZOVROOT",
// unless someone set them already.
TEST_F(DbrixEntryTest, StartOptionsComeFromTheJarRootUnlessSet) {
  // Names a single jar, unlike the six the entry would list, so finding this text unchanged proves
  // that the entry did not replace it.
  const std::string preset = "(-Dfile.encoding=UTF-8 -Djava.class.path=" + xqtest::defaultJarRoot() + "/lib/base/xqjava.jar)";
  // An empty first root falls through to the second, just like an unset one. A root with a blank,
  // parentheses or non-ASCII bytes is refused: nothing is stored and the load fails with two
  // statuses, the same two as when no root is set.
  struct Row {
    const char* jarRoot;
    const char* zovRoot;
    const char* presetOptions;
    std::string stored;  // "(none)": nothing stored
    std::vector<XQStatus> journal;
    bool rootsRead;
  } rows[] = {
      {"/r", nullptr, nullptr, "(-Dfile.encoding=UTF-8 -Djava.class.path=" + classPathOf("/r") + ")", {}, true},
      {"/r/", nullptr, nullptr, "(-Dfile.encoding=UTF-8 -Djava.class.path=" + classPathOf("/r/") + ")", {}, true},
      {"/a", "/b", nullptr, "(-Dfile.encoding=UTF-8 -Djava.class.path=" + classPathOf("/a") + ")", {}, true},
      {nullptr, "/b", nullptr, "(-Dfile.encoding=UTF-8 -Djava.class.path=" + classPathOf("/b") + ")", {}, true},
      {"", "/b", nullptr, "(-Dfile.encoding=UTF-8 -Djava.class.path=" + classPathOf("/b") + ")", {}, true},
      {nullptr, nullptr, preset.c_str(), preset, {}, false},
      {nullptr, nullptr, nullptr, "(none)", {dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}, true},
      {"/\xE2\x82\xAC\xE2\x82\xAC", nullptr, nullptr, "(none)", {dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}, true},
      {"/r oot", nullptr, nullptr, "(none)", {dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}, true},
      {"/r(x)", nullptr, nullptr, "(none)", {dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}, true},
  };
  // The VM runs already (one per process): each row reads what the entry
  // stores.
  ASSERT_EQ(xq::destroyObject(loadDbrix()), 0u);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.jarRoot ? r.jarRoot : "(unset)") + " / " + (r.zovRoot ? r.zovRoot : "(unset)"));
    nextRow();
    setEnv("ZOV_JAR_ROOT", r.jarRoot);
    setEnv("ZOVROOT", r.zovRoot);
    // The preset has to be in the store before the load, and under the same name and value type
    // that storedStartOptions reads, or the entry would compose its own text.
    if (r.presetOptions) {
      const std::string text = r.presetOptions;
      xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET)(
          h, reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS"), 16, 1, xq::NV_POINTER, text.data(), text.size(), 0, 0);
    }
    DbrixExtension* ext = loadDbrix();
    EXPECT_EQ(ext != nullptr, r.journal.empty());
    EXPECT_EQ(statuses(), r.journal);
    EXPECT_EQ(storedStartOptions(), r.stored);
    // The prefix matches the reads of both root variables but not the read of XQJNI.JREOPTIONS, so
    // the helper call just above does not disturb this check. With preset options neither root may
    // be consulted.
    EXPECT_EQ(!calls("nv.get OSENV.ZOV").empty(), r.rootsRead);
    // The fixed text around the class path takes 42 characters, the six jar paths 127, the root
    // "/r" six times 12 and the colons 5, which makes 186. The number checks the length
    // independently of classPathOf.
    if (r.jarRoot && std::string(r.jarRoot) == "/r") EXPECT_EQ(storedStartOptions().size(), 186u);
    xq::destroyObject(ext);
    // Checked after failed loads alone, because a successful one leaves its class-loader tracker
    // in the option store even after the destroy.
    if (!ext) expectEverythingReleased();
  }
}

// The Hadoop client loads the Databricks client during its own entry, so the failure shows up as
// the Databricks statuses, and no status of the Hadoop client follows them.
TEST_F(DbrixEntryTest, WithoutAJarRootTheHadoopClientFailsToo) {
  setEnv("ZOV_JAR_ROOT", nullptr);
  setEnv("ZOVROOT", nullptr);
  EXPECT_EQ(load("zovjzcli_hd"), nullptr);
  EXPECT_EQ(statuses(), (std::vector<XQStatus>{dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}));
  EXPECT_EQ(storedStartOptions(), "(none)");
  expectEverythingReleased();
}

TEST_F(DbrixEntryTest, EveryEntryFailureLeavesNothingBehind) {
  using xqk::failExtensionLoad;
  using xqk::failFactory;
  using xqk::failOptionRead;
  using xqk::failOptionWrite;
  using xqk::failPoolAllocation;
  // A row holds a name, the fault and the expected statuses, innermost first: a failed jar root
  // buffer gives XQS_NOMEM, then NO_JAR_ROOT, then JAVA_SETUP_FAILED. Some rows add call-log text,
  // which tells apart faults with equal statuses, such as the two locks. The ordinals count calls
  // within the entry, so a new pool allocation or lock ahead of a counted one shifts the fault to
  // another step and the numbers must follow.
  expectEveryFailureLeavesNothing("zovjzcli_dbrix", {
      {"pool", [] { failFactory("xqPoolCreate", 1); }, {dbrix::NO_POOL}},
      {"object", [] { failPoolAllocation("XQDBRIX Memory Pool", 1); }, {dbrix::NO_EXTENSION_OBJECT}},
      {"Get JVM Lock", [] { failFactory("xqLockCreate", 1); }, {dbrix::NO_LOCK}, {"lock.create Get JVM Lock"}},
      {"ClassLoader Tracker Lock", [] { failFactory("xqLockCreate", 2); }, {dbrix::NO_LOCK},
       {"lock.create ClassLoader Tracker Lock"}},
      {"xqioe", [] { failExtensionLoad("xqioe"); }, {}},
      {"xqsecure", [] { failExtensionLoad("xqsecure"); }, {}},
      {"xqjni", [] { failExtensionLoad("xqjni"); }, {dbrix::JNI_NOT_LOADED, dbrix::JAVA_SETUP_FAILED}},
      {"no VM", [this] { jni()->steering->failJavaVM(1); }, {dbrix::NO_JAVA_VM, dbrix::JAVA_SETUP_FAILED}},
      {"transcoder to XQChar", [] { failFactory("xqnlsTPCreateToXQChar", 1); }, {}, {"tp.create 20>27"}},
      {"transcoder from XQChar", [] { failFactory("xqnlsTPCreateFromXQChar", 1); }, {}, {"tp.create 27>20"}},
      {"locale", [] { failFactory("xqnlsLocaleByName", 1); }, {}, {"locale.get en_US"}},
      {"reading the start options", [] { failOptionRead("XQJNI.JREOPTIONS", fail); },
       {fail, dbrix::JAVA_SETUP_FAILED}},
      {"storing the start options", [] { failOptionWrite("XQJNI.JREOPTIONS", fail); },
       {dbrix::JRE_OPTIONS_NOT_STORED, dbrix::JAVA_SETUP_FAILED}},
      {"the jar root unreadable", [] { failOptionRead("OSENV.ZOV_JAR_ROOT", fail, 2); },
       {dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}},
      {"the jar root's buffer", [] { failPoolAllocation("XQDBRIX Memory Pool", 2); },
       {XQS_NOMEM, dbrix::NO_JAR_ROOT, dbrix::JAVA_SETUP_FAILED}},
      {"the class path", [] { failPoolAllocation("XQDBRIX Memory Pool", 4); },
       {XQS_NOMEM, dbrix::JAVA_SETUP_FAILED}},
      {"the start options text", [] { failPoolAllocation("XQDBRIX Memory Pool", 5); },
       {dbrix::NO_MEMORY_FOR_OPTIONS, dbrix::JAVA_SETUP_FAILED}},
      {"reading the tracker", [] { failOptionRead("DBFSCLI.CLASSLOADER.TRACKER", fail); },
       {fail, dbrix::TRACKER_FAILED}},
      {"making the tracker", [] { failFactory("xqTrackCreate", 1); }, {dbrix::TRACKER_FAILED}},
      {"storing the tracker", [] { failOptionWrite("DBFSCLI.CLASSLOADER.TRACKER", fail); },
       {fail, dbrix::TRACKER_FAILED}},
  });
}

TEST_F(DbrixEntryTest, DestroyReleasesInOrderEndsTheVmAndKeepsTheTracker) {
  DbrixExtension* first = loadDbrix();
  ASSERT_NE(first, nullptr);
  XQTrack* tracker = first->classLoaderTracker;
  const int64_t endedBefore = jni()->steering->destroyCalls();
  // Drops the calls of the first load, so that the track.create check further down counts only
  // what happens from here on.
  xqk::clearCaptures();
  EXPECT_EQ(xq::destroyObject(first), 0u);
  std::vector<std::string> released;
  for (const std::string& c : xqk::callLog())
    if (c.find("destroy") != std::string::npos) released.push_back(c);
  // The first entry is the destroy call itself. The pool must come last because the extension
  // object was allocated from it, and the object's fields are needed to reach everything released
  // before.
  EXPECT_EQ(released, (std::vector<std::string>{
                          "ext.destroy zovjzcli_dbrix", "lock.destroy Get JVM Lock",
                          "lock.destroy ClassLoader Tracker Lock", "ext.destroy xqioe", "tp.destroy 20>27",
                          "tp.destroy 27>20", "ext.destroy xqsecure", "locale.destroy en_US", "ext.destroy xqjni",
                          "pool.destroy XQDBRIX Memory Pool"}));
  EXPECT_EQ(jni()->steering->destroyCalls() - endedBefore, 1);
  DbrixExtension* second = loadDbrix();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->classLoaderTracker, tracker);
  EXPECT_EQ(calls("track.create").size(), 0u) << "found, not made again";
  DbrixExtension* alongside = reinterpret_cast<DbrixExtension*>(load("xqdbrix"));
  ASSERT_NE(alongside, nullptr);
  EXPECT_EQ(alongside->classLoaderTracker, tracker) << "both builds are one module";
  xq::destroyObject(alongside);
  xq::destroyObject(second);
}

}  // namespace
