// The Spark client's job queries and properties: dataset metadata into a
// metadata object, custom properties one by one and as a list, the last
// job's tracking URL, and the wait for its end with the failure's message.
#include <cstring>

#include "spark_fixture.h"
#include "xq/status.h"

namespace {

using enginetest::statuses;
using sparktest::kContextJournal;
using sparktest::SparkTest;
using sparktest::textsOf;

// Lines the module wrote to a journal, as (severity, status, text).
struct Line {
  int severity;
  XQStatus status;
  std::string text;
  bool operator==(const Line&) const = default;
};
std::vector<Line> lines(const std::string& journal) {
  std::vector<Line> out;
  for (const xqk::JournalLine& l : xqtest::linesOf(journal)) out.push_back({l.severity, l.status, l.text});
  return out;
}
void PrintTo(const Line& l, std::ostream* os) { *os << "{" << l.severity << ", " << std::hex << l.status << ", " << l.text << "}"; }

class SparkQueryTest : public SparkTest {
 protected:
  void SetUp() override {
    SparkTest::SetUp();
    if (!HasFatalFailure()) fresh();
  }
  // A context for the row, with the Java call log emptied.
  void fresh() {
    ctx = context();
    ASSERT_NE(ctx, nullptr);
    javaCalls();
    xqk::clearCaptures();
  }
  void row() {
    nextRow();
    fresh();
  }
  SparkClientOps& ops() { return spark()->ops; }
  SparkCallContext* ctx = nullptr;
};

// The dataset's metadata: the XML imported into a new metadata object, or
// the status of the step that failed in the journal the Part names.
TEST_F(SparkQueryTest, DatasetMetadata) {
  const std::string xml = "<table name=\"sales\"/>";
  struct Row {
    const char* what;
    std::function<void()> steer;
    XQStatus result;
    std::vector<XQStatus> moduleJournal;
  };
  const Row rows[] = {
      {"XML", [&] { java([&](JNIEnv* env) { xqtest::javaReturnBytes(env, "getDatasetMetadata", xml); }); }, 0, {}},
      {"an empty array", [&] { java([](JNIEnv* env) { xqtest::javaReturnBytes(env, "getDatasetMetadata", ""); }); },
       XQSJZCLI_E_DATASETNOTFOUND, {}},
      {"a null array", [&] { answerNull("getDatasetMetadata"); }, XQSJZCLI_E_DATASETNOTFOUND, {}},
      {"an exception", [&] { throwFrom("getDatasetMetadata", "no such table"); }, XQSJZCLI_E_CALLGETDATASETMETADATA,
       {XQSJZCLI_E_CALLGETDATASETMETADATA}},
      {"no object",
       [&] {
         java([&](JNIEnv* env) { xqtest::javaReturnBytes(env, "getDatasetMetadata", xml); });
         xqk::setOptionInt("XQEHDMD.FAILFIRST", 1);
       },
       XQSJZCLI_E_XQEHDMDCREATE, {XQSJZCLI_E_XQEHDMDCREATE}},
      {"the import fails",
       [&] {
         java([&](JNIEnv* env) { xqtest::javaReturnBytes(env, "getDatasetMetadata", xml); });
         xqk::setOptionInt("XQEHDMD.FAILIMPORT", 1);
       },
       XQSJZCLI_E_XQEHDMDIMPORT, {XQSJZCLI_E_XQEHDMDIMPORT}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row();
    r.steer();
    const int64_t objects = xqk::livePools();
    XQHdmdObject* object = reinterpret_cast<XQHdmdObject*>(1);
    EXPECT_EQ(ops().getDatasetMetadata(ctx, "/data/sales", 7, &object), r.result);
    EXPECT_EQ(statuses(), r.moduleJournal);
    EXPECT_TRUE(lines(kContextJournal).empty()) << "the exception's text is not written";
    EXPECT_EQ(javaCalls(), std::vector<std::string>{"getDatasetMetadata(/data/sales, 7)"});
    if (r.result != 0) {
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(xqk::livePools(), size_t(objects)) << "an object made is not left behind";
      continue;
    }
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::string(object->xml, size_t(object->xmlLength)), xml);
    xq::destroyObject(object);
  }
}

// Properties: each node with a key and a value is handed over; a node
// lacking either is skipped, a failing node reported and the walk goes on.
TEST_F(SparkQueryTest, CustomProperties) {
  EXPECT_EQ(ops().setCustomProperty(ctx, "k", "v"), 1);
  EXPECT_EQ(ops().setCustomProperty(ctx, nullptr, "v"), 0);
  EXPECT_EQ(ops().setCustomProperty(ctx, "k", nullptr), 0);
  EXPECT_EQ(javaCalls(), std::vector<std::string>{"setCustomPropertyKV(k, v)"});

  CustomPropertyNode third{nullptr, nullptr, "c", "3"};
  CustomPropertyNode second{nullptr, &third, "b", nullptr};
  CustomPropertyNode first{nullptr, &second, "a", "1"};
  EXPECT_EQ(ops().setCustomPropertyList(ctx, &first), 1);
  EXPECT_EQ(javaCalls(), (std::vector<std::string>{"setCustomPropertyKV(a, 1)", "setCustomPropertyKV(c, 3)"}));
  EXPECT_EQ(ops().setCustomPropertyList(ctx, nullptr), 0);
  EXPECT_TRUE(lines(kContextJournal).empty());

  throwFrom("setCustomPropertyKV", "not allowed");
  EXPECT_EQ(ops().setCustomProperty(ctx, "k", "v"), 0);
  EXPECT_EQ(textsOf(kContextJournal).size(), 1u);
  EXPECT_EQ(ops().setCustomPropertyList(ctx, &first), 1) << "failing nodes do not stop the walk";
  EXPECT_EQ(javaCalls().size(), 3u);
  EXPECT_EQ(textsOf(kContextJournal).size(), 3u) << "each failure reported";
}

// The tracking URL: copied into the context's pool; an empty one is no URL
// and success, a null one (also from an exception) failure.
TEST_F(SparkQueryTest, TrackingURL) {
  struct Row {
    const char* what;
    std::function<void()> steer;
    XQStatus result;
    const char* url;  // null: none
  };
  const Row rows[] = {
      {"a URL", [&] { answerText("getTrackingURL", "https://track/job_7"); }, 0, "https://track/job_7"},
      {"empty", [&] { answerText("getTrackingURL", ""); }, 0, nullptr},
      {"null", [&] { answerNull("getTrackingURL"); }, kSparkFailed, nullptr},
      {"an exception", [&] { throwFrom("getTrackingURL", "gone"); }, kSparkFailed, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row();
    r.steer();
    char* url = reinterpret_cast<char*>(1);
    uint64_t length = 99;
    EXPECT_EQ(ops().getTrackingURL(ctx, &url, &length), r.result);
    EXPECT_STREQ(url, r.url);
    EXPECT_EQ(length, r.url ? std::strlen(r.url) : 0u);
    EXPECT_TRUE(lines(kContextJournal).empty());
    answerNumber("isJZStarted", 1);
    EXPECT_EQ(ops().isJZStarted(ctx), 1) << "no exception is left pending";
  }
}

// The wait: a success asks for nothing more; a failure writes the last
// execution message line by line at severity 4, a final line feed adding no
// line; an exception is reported and is a failure.
TEST_F(SparkQueryTest, WaitForCompletion) {
  struct Row {
    const char* what;
    std::function<void()> steer;
    uint8_t result;
    std::vector<std::string> calls;
    std::vector<Line> journal;
  };
  const std::vector<Line> three = {{4, 0, "one"}, {4, 0, "two"}, {4, 0, "three"}};
  const Row rows[] = {
      {"succeeded", [&] { answerNumber("waitForCompletion", 1); }, 1, {"waitForCompletion()"}, {}},
      {"failed, three lines",
       [&] {
         answerNumber("waitForCompletion", 0);
         answerText("getLastExecutionMessage", "one\ntwo\nthree");
       },
       0, {"waitForCompletion()", "getLastExecutionMessage()"}, three},
      {"failed, a final line feed",
       [&] {
         answerNumber("waitForCompletion", 0);
         answerText("getLastExecutionMessage", "one\ntwo\nthree\n");
       },
       0, {"waitForCompletion()", "getLastExecutionMessage()"}, three},
      {"failed, no message",
       [&] {
         answerNumber("waitForCompletion", 0);
         answerNull("getLastExecutionMessage");
       },
       0, {"waitForCompletion()", "getLastExecutionMessage()"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row();
    r.steer();
    EXPECT_EQ(ops().waitForCompletion(ctx), r.result);
    EXPECT_EQ(javaCalls(), r.calls);
    EXPECT_EQ(lines(kContextJournal), r.journal);
  }
  row();
  throwFrom("waitForCompletion", "lost");
  EXPECT_EQ(ops().waitForCompletion(ctx), 0);
  EXPECT_EQ(javaCalls(), std::vector<std::string>{"waitForCompletion()"});
  ASSERT_FALSE(textsOf(kContextJournal).empty());
  EXPECT_NE(textsOf(kContextJournal)[0].find("lost"), std::string::npos);
}

// No operation runs when the thread cannot be attached: each gives its
// failure value after 0x9ABFE011 in the context's journal; null arguments
// give the failure value with nothing written.
TEST_F(SparkQueryTest, AFailedAttachAndNullArguments) {
  struct Row {
    const char* what;
    std::function<uint64_t(SparkCallContext*)> call;
    uint64_t failure;
    uint64_t nullContext;
  };
  XQHdmdObject* object = nullptr;
  char* url = nullptr;
  uint64_t length = 0;
  CustomPropertyNode node{nullptr, nullptr, "k", "v"};
  const Row rows[] = {
      {"metadata", [&](SparkCallContext* c) { return ops().getDatasetMetadata(c, "/d", 0, &object); },
       XQSJZCLI_E_ATTACHTHREAD, XQS_INVALID},
      {"property", [&](SparkCallContext* c) { return ops().setCustomProperty(c, "k", "v"); }, 0, 0},
      {"property list", [&](SparkCallContext* c) { return ops().setCustomPropertyList(c, &node); }, 0, 0},
      {"tracking URL", [&](SparkCallContext* c) { return ops().getTrackingURL(c, &url, &length); }, kSparkFailed,
       kSparkFailed},
      {"wait", [&](SparkCallContext* c) { return ops().waitForCompletion(c); }, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    xqk::clearCaptures();
    steering()->failAttaches(1);
    EXPECT_EQ(r.call(ctx), r.failure);
    EXPECT_EQ(statuses(kContextJournal), std::vector<XQStatus>{XQSJZCLI_E_ATTACHTHREAD});
    xqk::clearCaptures();
    EXPECT_EQ(r.call(nullptr), r.nullContext);
    EXPECT_TRUE(xqk::journalLines().empty());
  }
  EXPECT_TRUE(javaCalls().empty());
}

}  // namespace
