// The Hadoop client's local copies, configuration properties, Hive and
// dataset metadata, and engine configuration.
#include <atomic>
#include <thread>

#include "dbrix_fixture.h"  // StdoutCapture
#include "hd_files_fixture.h"

namespace {

using namespace hdfiles;
using xqtest::statusesOf;

class HdPropertiesTest : public HdFilesTest {
 protected:
  // Keeps the journal's line order and drops the statuses, for cases that look for the text of a
  // Java exception.
  std::vector<std::string> texts(const std::string& journal) {
    std::vector<std::string> out;
    for (const auto& l : xqtest::linesOf(journal)) out.push_back(l.text);
    return out;
  }
  void javaBytes(const char* method, const std::string& bytes) {
    withJava([&](JNIEnv* env) { xqtest::javaReturnBytes(env, method, bytes); });
  }
  void javaText(const char* method, const std::string& text) {
    withJava([&](JNIEnv* env) {
      // The local reference is deleted once the answer is set, so repeated use on one attached
      // thread does not pile references up.
      jstring s = xqtest::javaString(env, text);
      xqtest::javaReturnText(env, method, s);
      env->DeleteLocalRef(s);
    });
  }
  void javaEmpty(const char* method) {
    withJava([&](JNIEnv* env) { xqtest::javaReturnEmpty(env, method); });
  }
};

// The copies hand their paths on in the order given: copyFromLocalFile the
// local source first, copyToLocalFile the cluster path first, as the files
// show. On a Databricks context they go to zovjzcli_dbrix.
TEST_F(HdPropertiesTest, CopiesKeepTheirArgumentOrder) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* dbrix = dbrixContext();
  writeAll(localDir / "in", "local bytes");
  EXPECT_EQ(hd->ops.copyFromLocalFile(hd, java, (localDir / "in").c_str(), "/c/copied"), 1);
  EXPECT_EQ(readAll(onHdfs("/c/copied")), "local bytes");
  EXPECT_EQ(hd->ops.copyToLocalFile(hd, java, "/c/copied", (localDir / "out").c_str()), 1);
  EXPECT_EQ(readAll(localDir / "out"), "local bytes");
  // The same operation with a Databricks context must land under the DBFS directory, which shows
  // that the context and not the caller picks the back end.
  EXPECT_EQ(hd->ops.copyFromLocalFile(hd, dbrix, (localDir / "in").c_str(), "/c/d"), 1);
  EXPECT_EQ(readAll(onDbfs("/c/d")), "local bytes");
  // A missing source throws in the client: reported, 0.
  xqk::clearCaptures();
  EXPECT_EQ(hd->ops.copyToLocalFile(hd, java, "/c/none", (localDir / "out2").c_str()), 0);
  EXPECT_FALSE(xqtest::linesOf("context").empty());
  xqk::clearCaptures();
  // Makes just the next attach fail. The result 255 is distinct from both 1 for success and 0 for
  // a Java failure, and the paths "a" and "b" need not exist because no Java is reached.
  jni()->steering->failAttaches(1);
  EXPECT_EQ(hd->ops.copyFromLocalFile(hd, java, "a", "b"), 255);
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{hdjzcli::ATTACH_FAILED});
}

// Adding properties: a null name or value adds nothing and attaches nothing;
// an empty value reaches Java; a list skips nodes with a null member and
// goes on after a node that throws; a Databricks context adds through the
// Hadoop client as well.
TEST_F(HdPropertiesTest, PropertiesAreAddedThroughTheClient) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* dbrix = dbrixContext();
  // Reading the call log also empties it, so the comparison below sees only the calls made from
  // here on.
  calls();
  const XQJniCounts before = threadCounts();
  EXPECT_EQ(hd->ops.addConfigProperty(hd, java, "k", nullptr), 0);
  EXPECT_EQ(hd->ops.addConfigProperty(hd, java, nullptr, "v"), 0);
  // An unchanged attach count shows that both null arguments were turned away before the thread
  // was attached to the VM.
  EXPECT_EQ(threadCounts().attachCalls, before.attachCalls);
  EXPECT_EQ(hd->ops.addConfigProperty(hd, java, "k", ""), 1);
  EXPECT_EQ(hd->ops.addConfigProperty(hd, dbrix, "d", "v"), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"addConfigProperty(k, )", "addConfigProperty(d, v)"}));

  // The nodes are declared last to first because each one holds the address of its successor. The
  // middle node has a null value, so walking a, b, c must call Java for a and c only.
  ConfigPropertyNode third{nullptr, nullptr, "c", "3"};
  ConfigPropertyNode second{nullptr, &third, "b", nullptr};
  ConfigPropertyNode first{nullptr, &second, "a", "1"};
  EXPECT_EQ(hd->ops.addConfigPropertyList(hd, java, &first), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"addConfigProperty(a, 1)", "addConfigProperty(c, 3)"}));
  withJava([&](JNIEnv* env) {
    jclass c = env->FindClass("com/zov/xq/test/TestControl");
    jmethodID id = env->GetStaticMethodID(c, "throwTextAt", "(Ljava/lang/String;Ljava/lang/String;I)V");
    jstring m = env->NewStringUTF("addConfigProperty"), t = env->NewStringUTF("first node refused");
    // The final argument, 1, aims the throw at the first matching call: node a is refused while
    // node c still goes through.
    env->CallStaticVoidMethod(c, id, m, t, jint(1));
    env->DeleteLocalRef(m);
    env->DeleteLocalRef(t);
    env->DeleteLocalRef(c);
  });
  xqk::clearCaptures();
  // The list still answers 1 although its first node threw. The refusal shows only in the context
  // journal, so a caller cannot learn of it from the result.
  EXPECT_EQ(hd->ops.addConfigPropertyList(hd, java, &first), 1);
  // Two logged calls are a, which threw but was still recorded, and c. Node b never reaches Java.
  EXPECT_EQ(calls().size(), 2u);
  const auto lines = texts("context");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "first node refused"), lines.end());
  char* value = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(hd->ops.getConfigProperty(hd, java, "c", &value, &length), 0u);
  EXPECT_EQ(std::string(value, length), "3");
  EXPECT_EQ(hd->ops.addConfigPropertyList(hd, java, nullptr), 0);
}

// Getting a property: unset gives 0, null and 0; a 7-byte value its 8-byte
// copy; a null name 0x91FFD82E without an attach; Java failures
// 0x91FFD82E, not journaled; a Databricks context zovjzcli_dbrix's answer.
TEST_F(HdPropertiesTest, GettingAProperty) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* dbrix = dbrixContext();
  // Both out parameters start with values the operation would not produce, so null and 0
  // afterwards prove that it wrote them.
  char* value = reinterpret_cast<char*>(1);
  uint64_t length = 99;
  EXPECT_EQ(hd->ops.getConfigProperty(hd, java, "unset", &value, &length), 0u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(hd->ops.addConfigProperty(hd, java, "seven", "7 bytes"), 1);
  EXPECT_EQ(hd->ops.getConfigProperty(hd, java, "seven", &value, &length), 0u);
  EXPECT_EQ(length, 7u);
  // Compares eight bytes although the length is 7: the copy carries a terminating zero at index 7
  // that the length does not count.
  EXPECT_EQ(std::string(value, 8), std::string("7 bytes\0", 8));

  const XQJniCounts before = threadCounts();
  EXPECT_EQ(hd->ops.getConfigProperty(hd, java, nullptr, &value, &length), hdjzcli::CONFIG_PROPERTY_FAILED);
  EXPECT_EQ(threadCounts().attachCalls, before.attachCalls);
  javaThrow("getConfigProperty", "no such thing");
  xqk::clearCaptures();
  // The marker pointer must survive the call, since a failed lookup leaves the caller's value
  // untouched rather than setting it to null.
  value = reinterpret_cast<char*>(1);
  EXPECT_EQ(hd->ops.getConfigProperty(hd, java, "seven", &value, &length), hdjzcli::CONFIG_PROPERTY_FAILED);
  EXPECT_EQ(value, reinterpret_cast<char*>(1));
  for (XQStatus s : statusesOf("context")) EXPECT_NE(s, hdjzcli::CONFIG_PROPERTY_FAILED);
  // The steered throw has to go first, otherwise the next failure could come from Java instead of
  // from the attach.
  javaClear();
  xqk::clearCaptures();
  jni()->steering->failAttaches(1);
  EXPECT_EQ(hd->ops.getConfigProperty(hd, java, "seven", &value, &length), hdjzcli::CONFIG_PROPERTY_FAILED);
  // The caller gets the general property status, while the journal records the attach failure that
  // caused it.
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{hdjzcli::ATTACH_FAILED});

  // The class prefix steers the Databricks client's method of this name rather than the Hadoop
  // client's.
  javaEmpty("DbfsClient.getConfigProperty");
  EXPECT_EQ(hd->ops.getConfigProperty(hd, dbrix, "e", &value, &length), 0x803FC009u);
}

// Hive questions: 1, 0 for "no" as for a failure, 255 without an attach.
TEST_F(HdPropertiesTest, HiveQuestions) {
  HdjzcliCallContext* ctx = javaContext();
  for (double answer : {1.0, 0.0}) {
    javaAnswer("doesTableExist", answer);
    javaAnswer("isSentryRecordServiceInstalled", answer);
    EXPECT_EQ(hd->ops.doesTableExist(hd, ctx, "s", "t"), uint8_t(answer));
    EXPECT_EQ(hd->ops.isSentryRecordServiceInstalled(hd, ctx), uint8_t(answer));
  }
  javaThrow("doesTableExist", "metastore down");
  EXPECT_EQ(hd->ops.doesTableExist(hd, ctx, "s", "t"), 0);
  // One failed attach for each of the two calls below. The throw steered above is still set, but
  // 255 instead of 0 shows that the attach is tried first.
  jni()->steering->failAttaches(2);
  EXPECT_EQ(hd->ops.doesTableExist(hd, ctx, "s", "t"), 255);
  EXPECT_EQ(hd->ops.isSentryRecordServiceInstalled(hd, ctx), 255);
}

// Dataset and table metadata as metadata objects, and every way they fail:
// which status, which journal, and no object left alive.
TEST_F(HdPropertiesTest, MetadataObjects) {
  HdjzcliCallContext* ctx = javaContext();
  // Baseline for the leak checks: after every success and failure below, the count of live objects
  // must come back to this number.
  const int64_t live = liveObjects();
  XQHdmdObject* object = nullptr;
  javaBytes("getDatasetMetadata", "<dataset/>");
  EXPECT_EQ(hd->ops.getDatasetMetadata(hd, ctx, "/ds", 3, &object), 0u);
  ASSERT_NE(object, nullptr);
  const char* text = nullptr;
  int64_t length = 0;
  EXPECT_EQ(object->exportXml(object, &text, &length), 0u);
  EXPECT_EQ(std::string(text, length), "<dataset/>");
  hd->ops.destroyHdmdObject(object);
  // Destroying null must be harmless and must not disturb the live count checked next.
  hd->ops.destroyHdmdObject(nullptr);
  EXPECT_EQ(liveObjects(), live);

  struct Row {
    const char* what;
    // Run after a good answer has been set. The two Java faults replace that answer, while the two
    // option faults leave it in place, so the failure then arises in making or filling the object.
    std::function<void()> fault;
    XQStatus status;
    // Statuses expected in the "default" journal. An empty dataset answer is returned as a status
    // but journals nothing, hence its empty list.
    std::vector<XQStatus> module;
  } rows[] = {
      {"empty", [&] { javaEmpty("getDatasetMetadata"); }, hdjzcli::EMPTY_DATASET_METADATA, {}},
      {"throws", [&] { javaThrow("getDatasetMetadata", "secret dataset text"); }, hdjzcli::DATASET_METADATA_RAISED,
       {hdjzcli::DATASET_METADATA_RAISED}},
      {"no object", [&] { xqk::setOptionText("XQEHDMD.FAILFIRST", "1"); }, hdjzcli::NO_HDMD_OBJECT,
       {hdjzcli::NO_HDMD_OBJECT}},
      {"refused import", [&] { xqk::setOptionText("XQEHDMD.FAILIMPORT", "1"); }, hdjzcli::METADATA_NOT_IMPORTED,
       {hdjzcli::METADATA_NOT_IMPORTED}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    javaBytes("getDatasetMetadata", "<dataset/>");
    r.fault();
    xqk::clearCaptures();
    // Starts from a non-null marker, so the null expected below shows that a failure clears the
    // out parameter, unlike getConfigProperty, which leaves it alone.
    object = reinterpret_cast<XQHdmdObject*>(1);
    EXPECT_EQ(hd->ops.getDatasetMetadata(hd, ctx, "/ds", 3, &object), r.status);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(statusesOf("default"), r.module);
    // The exception's text must not reach the context journal; a dataset failure shows only as a
    // status in the module journal.
    EXPECT_TRUE(xqtest::linesOf("context").empty());
    EXPECT_EQ(liveObjects(), live);
    // Undoes every kind of fault, whichever row set it, so that the next row fails for its own
    // reason only.
    javaClear();
    xqk::setOptionText("XQEHDMD.FAILFIRST", "0");
    xqk::setOptionText("XQEHDMD.FAILIMPORT", "0");
  }

  // Table metadata: 0 with an object (an empty array too), -1 otherwise.
  javaEmpty("getTableMetadata");
  // An empty array counts as success here and yields an object, whereas getDatasetMetadata answers
  // the same input with EMPTY_DATASET_METADATA and no object.
  EXPECT_EQ(hd->ops.getTableMetadata(hd, ctx, "s", "t", &object), 0);
  ASSERT_NE(object, nullptr);
  hd->ops.destroyHdmdObject(object);
  javaThrow("getTableMetadata", "no table");
  EXPECT_EQ(hd->ops.getTableMetadata(hd, ctx, "s", "t", &object), -1);
  javaClear();
  javaBytes("getTableMetadata", "<table/>");
  xqk::setOptionText("XQEHDMD.FAILIMPORT", "1");
  xqk::clearCaptures();
  EXPECT_EQ(hd->ops.getTableMetadata(hd, ctx, "s", "t", &object), -1);
  EXPECT_EQ(statusesOf("default"), std::vector<XQStatus>{hdjzcli::METADATA_NOT_IMPORTED});
  EXPECT_EQ(liveObjects(), live);
}

// Metadata files read from the cluster on both back ends, and named by an
// HdmdInfo: folder, "/" and name as they are; a folder with a character
// above U+007F gives null.
TEST_F(HdPropertiesTest, MetadataFromFiles) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* web = webContext();
  writeAll(onHdfs("/m/a.xml"), "<java/>");
  writeAll(onWeb("/m/a.xml"), "<web/>");
  writeAll(onHdfs("/m//b.xml"), "<two slashes/>");
  // Both back ends hold the same path with different contents, so the text read tells which one
  // served the call.
  for (auto [ctx, expected] : {std::pair{java, "<java/>"}, std::pair{web, "<web/>"}}) {
    XQHdmdObject* object = hd->ops.createHdmdFromHdfs(hd, ctx, "/m/a.xml");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::string(object->xml, object->xmlLength), expected);
    hd->ops.destroyHdmdObject(object);
  }
  EXPECT_EQ(hd->ops.createHdmdFromHdfs(hd, java, "/m/none.xml"), nullptr);
  // The record borrows the strings' buffers and copies nothing, so both strings must outlive it.
  // That is why the callers below pass named constants and not temporaries.
  auto info = [](const std::u32string& folder, const std::u32string& name) {
    HdmdInfo i{};
    i.folder = reinterpret_cast<const XQChar*>(folder.data());
    i.folderLength = int32_t(folder.size());
    i.name = reinterpret_cast<const XQChar*>(name.data());
    i.nameLength = int32_t(name.size());
    return i;
  };
  const std::u32string folder = U"/m", slashed = U"/m/", wide = U"/m\u00e9", a = U"a.xml", b = U"b.xml";
  // The folder "/m/" with the name "b.xml" joins to "/m//b.xml", the third file written above,
  // because a slash is added even where the folder already ends in one.
  HdmdInfo plain = info(folder, a), twice = info(slashed, b), accented = info(wide, a);
  XQHdmdObject* object = hd->ops.createHdmdObjectFromHdmdInfo(hd, java, &plain);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(std::string(object->xml, object->xmlLength), "<java/>");
  hd->ops.destroyHdmdObject(object);
  object = hd->ops.createHdmdObjectFromHdmdInfo(hd, java, &twice);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(std::string(object->xml, object->xmlLength), "<two slashes/>");
  hd->ops.destroyHdmdObject(object);
  calls();
  EXPECT_EQ(hd->ops.createHdmdObjectFromHdmdInfo(hd, java, &accented), nullptr);
  // No Java call is logged, so the accented folder is refused before the client is asked for a
  // file.
  EXPECT_TRUE(calls().empty());
}

// The engine configuration: the whole record from the client once; a
// second call calls no Java; a load that throws is reported, journals
// 0x91FFD827 to the module journal, and a later call tries again.
TEST_F(HdPropertiesTest, EngineConfiguration) {
  HdjzcliCallContext* ctx = javaContext();
  // The order matters: it must match the order of the record's text members from jzHome on,
  // because the check further down pairs them by index.
  const char* textGetters[] = {"getJZHome",      "getXQPath",           "getXQPlaypen",
                               "getLDPreload",   "getJZClassPath",      "getJZConfigTimestamp",
                               "getVersionImplementation", "getHdpVersion"};
  // Dropping the three letters of "get" gives each getter its own text, for example "getJZHome"
  // answers "JZHome-value", so swapped members would be noticed.
  for (const char* g : textGetters) javaText(g, std::string(g).substr(3) + "-value");
  javaAnswer("getVersionMajor", 9);
  javaAnswer("getVersionMinor", 1);
  javaAnswer("getVersionDelta", 2);
  javaAnswer("getVersion", 912);
  javaThrow("loadJZConfiguration", "no configuration here");
  calls();
  EXPECT_EQ(hd->ops.populateJZConfiguration(hd, ctx), hdjzcli::CONFIGURATION_NOT_LOADED);
  EXPECT_EQ(statusesOf("default"), std::vector<XQStatus>{hdjzcli::CONFIGURATION_NOT_LOADED});
  const auto lines = texts("context");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "no configuration here"), lines.end());
  // A failed load must leave the pointer null, because a stored record would make later calls
  // return without trying again.
  EXPECT_EQ(ctx->engineConfiguration, nullptr);
  // Withdraws only the throw, by method name, so the getters' answers set above still hold for the
  // second attempt.
  withJava([&](JNIEnv* env) {
    jstring m = env->NewStringUTF("loadJZConfiguration");
    jclass c = env->FindClass("com/zov/xq/test/TestControl");
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "clear", "(Ljava/lang/String;)V"), m);
    env->DeleteLocalRef(m);
    env->DeleteLocalRef(c);
  });
  calls();
  xqk::clearCaptures();
  EXPECT_EQ(hd->ops.populateJZConfiguration(hd, ctx), 0u);
  const auto* r = static_cast<const JZConfiguration*>(ctx->engineConfiguration);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->versionMajor, 9);
  EXPECT_EQ(r->versionMinor, 1);
  EXPECT_EQ(r->versionDelta, 2);
  EXPECT_EQ(r->version, 912);
  // Walks the eight text members as an array starting at jzHome, which relies on their lying next
  // to each other in the record. Inserting or reordering a member means changing textGetters too.
  const JZText* t = &r->jzHome;
  for (size_t i = 0; i < 8; ++i) {
    const std::string expected = std::string(textGetters[i]).substr(3) + "-value";
    EXPECT_EQ(std::string(t[i].text, t[i].length), expected);
    EXPECT_EQ(t[i].text[t[i].length], '\0');
  }
  // One load, eight text getters and four number getters make 13 calls, so nothing is asked twice.
  EXPECT_EQ(calls().size(), 13u);
  EXPECT_TRUE(statusesOf("default").empty());
  EXPECT_TRUE(statusesOf("context").empty());
  const XQJniCounts before = threadCounts();
  EXPECT_EQ(hd->ops.populateJZConfiguration(hd, ctx), 0u);
  EXPECT_EQ(threadCounts().attachCalls, before.attachCalls);
  EXPECT_TRUE(calls().empty());
}

// Two threads populating one context at once store one record.
TEST_F(HdPropertiesTest, ConcurrentPopulationStoresOneRecord) {
  // Each round needs a new context, since a context that already holds its record no longer offers
  // anything to race for.
  for (int round = 0; round < 20; ++round) {
    HdjzcliCallContext* ctx = javaContext();
    std::atomic<int> ready{0};
    // Starts at 1, not 0, so a thread that never stored its result would fail the checks below.
    XQStatus results[2] = {1, 1};
    auto populate = [&](int i) {
      // Each thread announces itself and then spins until both have arrived, so the two calls
      // start as close together as possible.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      results[i] = hd->ops.populateJZConfiguration(hd, ctx);
    };
    std::thread a(populate, 0), b(populate, 1);
    a.join();
    b.join();
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 0u);
    const void* stored = ctx->engineConfiguration;
    EXPECT_NE(stored, nullptr);
    EXPECT_EQ(hd->ops.populateJZConfiguration(hd, ctx), 0u);
    // The same pointer after a further call shows that the stored record is kept and not replaced.
    EXPECT_EQ(ctx->engineConfiguration, stored);
  }
}

// Many calls on an attached and an unattached thread, and a long property
// list, leave no local reference behind: the VM's JNI checks stay quiet.
TEST_F(HdPropertiesTest, ManyCallsLeaveNoLocalReferences) {
  HdjzcliCallContext* ctx = javaContext();
  writeAll(onHdfs("/f"), "x");
  withJava([](JNIEnv* env) { xqtest::javaRecording(env, false); });
  // Must be in place before the loops, because the VM prints its JNI warnings to standard output
  // as they occur.
  dbrixtest::StdoutCapture out;
  constexpr int kCalls = 100000;
  int found = 0;
  for (int i = 0; i < kCalls; ++i) found += hd->ops.isFileExist(hd, ctx, "/f");
  // Here the thread stays attached for the whole loop. Detaching would free leftover local
  // references, so only a long stay lets a leak of one per call grow large enough for a warning.
  withJava([&](JNIEnv*) {
    for (int i = 0; i < kCalls; ++i) found += hd->ops.isFileExist(hd, ctx, "/f");
    return 0;
  });
  // Sized once and never grown, so the addresses of elements stored as next pointers stay valid.
  std::vector<ConfigPropertyNode> nodes(kCalls);
  // Links each node to the following element; the last, at index 99,999, gets null and ends the
  // list.
  for (int i = 0; i < kCalls; ++i) nodes[size_t(i)] = {nullptr, i + 1 < kCalls ? &nodes[size_t(i) + 1] : nullptr, "k", "v"};
  EXPECT_EQ(hd->ops.addConfigPropertyList(hd, ctx, nodes.data()), 1);
  const std::string text = out.text();
  // The file exists, so each call adds 1 and the two loops together give 200,000; any failed call
  // would alter the sum.
  EXPECT_EQ(found, 2 * kCalls);
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text.substr(0, 2000);
  EXPECT_TRUE(xqtest::linesOf("context").empty());
}

}  // namespace
