// The engine's continuous session through the Spark client: the start with
// the values set and the properties, the stop and the query, programs run
// with their failure's message, the version, what Java prints reaching the
// journal, and the frame around each call.
#include <cstring>

#include "spark_fixture.h"
#include "xq/status.h"

namespace {

using enginetest::statuses;
using sparktest::kContextJournal;
using sparktest::SparkTest;
using sparktest::textsOf;

constexpr char kPrinted[] = "printed by java";

bool hasLine(const std::string& journal, const std::string& text) {
  const std::vector<std::string> t = textsOf(journal);
  return std::find(t.begin(), t.end(), text) != t.end();
}

class SparkSessionTest : public SparkTest {
 protected:
  // A context (tracing or not) and a block of its, with the call log and
  // the journals emptied.
  void fresh(bool traceOn = false) {
    CallContextParms p = parms();
    p.traceOn = traceOn;
    ctx = context(p);
    ASSERT_NE(ctx, nullptr);
    block = ops().createJZCSParameters(ctx);
    ASSERT_NE(block, nullptr);
    javaCalls();
    xqk::clearCaptures();
  }
  void TearDown() override {
    if (block) ops().destroyJZCSParameters(block);
    block = nullptr;
    SparkTest::TearDown();
  }
  void row(bool traceOn = false) {
    if (block) ops().destroyJZCSParameters(block);
    block = nullptr;
    nextRow();
    fresh(traceOn);
  }
  SparkClientOps& ops() { return spark()->ops; }
  SparkCallContext* ctx = nullptr;
  JZCSParameters* block = nullptr;
};

// The start calls the setters of the values above 0 in its order, then
// the properties, setTraceOn when tracing and startSparkJZ, whose text it
// hands out from the block's pool.
TEST_F(SparkSessionTest, Start) {
  const char* properties[] = {"spark.a=1", nullptr, "spark.b=2"};
  struct Row {
    const char* what;
    bool traceOn;
    std::function<void(JZCSParameters&)> fill;
    std::function<void()> steer;
    std::vector<std::string> calls;
    const char* text;
  };
  const Row rows[] = {
      {"nothing set", false, [](auto&) {}, [&] { answerText("startSparkJZ", "session 1"); }, {"startSparkJZ()"},
       "session 1"},
      {"nothing set, tracing", true, [](auto&) {}, [] {}, {"setTraceOn()", "startSparkJZ()"}, nullptr},
      {"every value, -1 not passed, properties", false,
       [&](JZCSParameters& b) {
         b.driverMemory = 4, b.driverCores = 2, b.executorInstances = -1, b.executorMemory = 8, b.executorCores = 3;
         b.coresPerTask = 1, b.sessionTimeout = 60, b.customProperties = properties, b.customPropertyCount = 3;
       },
       [&] { answerText("startSparkJZ", ""); },
       {"setSparkDriverCores(2)", "setSparkDriverMemory(4)", "setSparkExecutorMemory(8)", "setSparkExecutorCores(3)",
        "setSparkCoresPerTask(1)", "setJZCSTimeout(60)", "setCustomProperty(spark.a=1)",
        "setCustomProperty(spark.b=2)", "startSparkJZ()"},
       nullptr},
      {"a null text", false, [](auto&) {}, [&] { answerNull("startSparkJZ"); }, {"startSparkJZ()"}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row(r.traceOn);
    r.fill(*block);
    r.steer();
    char* text = reinterpret_cast<char*>(1);
    uint64_t length = 99;
    EXPECT_EQ(ops().startJZ(block, &text, &length), 0u);
    EXPECT_EQ(javaCalls(), r.calls);
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(length, r.text ? std::strlen(r.text) : 0u);
    EXPECT_TRUE(statuses(kContextJournal).empty());
    EXPECT_EQ(ops().isJZStarted(ctx), 1);
  }
}

// A start fails at the first exception of any of its calls, with nothing
// called after it and the out-values untouched.
TEST_F(SparkSessionTest, AThrowingCallFailsTheStart) {
  const char* properties[] = {"p=1", "q=2"};
  for (const char* method : {"setSparkDriverMemory", "setCustomProperty", "setTraceOn", "startSparkJZ"}) {
    SCOPED_TRACE(method);
    row(true);
    block->driverCores = 1;
    block->driverMemory = 2;
    block->sessionTimeout = 5;
    block->customProperties = properties;
    block->customPropertyCount = 2;
    throwFrom(method, "refused");
    char* text = reinterpret_cast<char*>(1);
    uint64_t length = 99;
    EXPECT_EQ(ops().startJZ(block, &text, &length), kSparkFailed);
    EXPECT_EQ(text, reinterpret_cast<char*>(1));
    EXPECT_EQ(length, 99u);
    const std::vector<std::string> calls = javaCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind(method, 0), 0u) << "nothing after the exception";
    ASSERT_FALSE(textsOf(kContextJournal).empty());
    EXPECT_NE(textsOf(kContextJournal)[0].find("refused"), std::string::npos);
    EXPECT_EQ(ops().isJZStarted(ctx), 0);
  }
}

// Stop and the query; a failed attach, an exception or a null argument is
// the failure value.
TEST_F(SparkSessionTest, StopAndTheQuery) {
  fresh();
  char* text = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(ops().startJZ(block, &text, &length), 0u);
  EXPECT_EQ(ops().isJZStarted(ctx), 1);
  EXPECT_EQ(ops().stopJZ(ctx), 0u);
  EXPECT_EQ(ops().isJZStarted(ctx), 0);
  throwFrom("stopSparkJZ", "busy");
  EXPECT_EQ(ops().stopJZ(ctx), kSparkFailed);
  answerNumber("isJZStarted", 1);
  steering()->failAttaches(1);
  EXPECT_EQ(ops().isJZStarted(ctx), 0);
  EXPECT_EQ(ops().isJZStarted(ctx), 1);
  throwFrom("isJZStarted", "lost");
  EXPECT_EQ(ops().isJZStarted(ctx), 0);
  steering()->failAttaches(1);
  EXPECT_EQ(ops().stopJZ(ctx), kSparkFailed);
  EXPECT_EQ(ops().stopJZ(nullptr), kSparkFailed);
  EXPECT_EQ(ops().isJZStarted(nullptr), 0);
  EXPECT_EQ(ops().startJZ(nullptr, &text, &length), kSparkFailed);
  EXPECT_EQ(ops().createJZCSParameters(nullptr), nullptr);
  ops().destroyJZCSParameters(nullptr);
  const std::vector<XQStatus> s = statuses(kContextJournal);
  EXPECT_EQ(std::count(s.begin(), s.end(), XQSJZCLI_E_ATTACHTHREAD), 2);
}

// Programs: none is 0x9ABFE001 before Java; the language defaults to
// SCALA; a file path goes to executeProgramFile; a failure writes the last
// execution message line by line and is 0x9ABFE002, not journaled itself.
TEST_F(SparkSessionTest, Programs) {
  fresh();
  const int64_t attaches = steering()->threadCounts().attachCalls;
  EXPECT_EQ(ops().executeProgram(ctx, nullptr, "R", 0), XQSJZCLI_E_MISSINGPROGRAM);
  EXPECT_EQ(steering()->threadCounts().attachCalls, attaches) << "Java is not touched";
  EXPECT_TRUE(xqk::journalLines().empty());

  EXPECT_EQ(ops().executeProgram(ctx, "val x = 1", nullptr, 0), 0u);
  EXPECT_EQ(ops().executeProgram(ctx, "/tmp/p.py", "PYTHON", 1), 0u);
  EXPECT_EQ(javaCalls(), (std::vector<std::string>{"executeProgram(val x = 1, SCALA)",
                                                   "executeProgramFile(/tmp/p.py, PYTHON)"}));
  answerNumber("executeProgram", 3);
  answerText("getLastExecutionMessage", "error: not found\n  at line 1\n");
  EXPECT_EQ(ops().executeProgram(ctx, "bad", "SCALA", 0), XQSJZCLI_E_EXECUTEPROGRAMERROR);
  EXPECT_EQ(textsOf(kContextJournal), (std::vector<std::string>{"error: not found", "  at line 1"}));
  for (const xqk::JournalLine& l : xqtest::linesOf(kContextJournal)) {
    EXPECT_EQ(l.severity, 4);
    EXPECT_EQ(l.status, 0u);
  }
  xqk::clearCaptures();
  throwFrom("executeProgram", "syntax");
  answerNull("getLastExecutionMessage");
  EXPECT_EQ(ops().executeProgram(ctx, "bad", nullptr, 0), XQSJZCLI_E_EXECUTEPROGRAMERROR);
  ASSERT_FALSE(textsOf(kContextJournal).empty());
  EXPECT_NE(textsOf(kContextJournal)[0].find("syntax"), std::string::npos);
  steering()->failAttaches(1);
  EXPECT_EQ(ops().executeProgram(ctx, "x", nullptr, 0), XQSJZCLI_E_ATTACHTHREAD);
}

// The version: its text in the context's pool; null or an exception fails.
TEST_F(SparkSessionTest, Version) {
  fresh();
  char* text = nullptr;
  uint64_t length = 0;
  answerText("getVersion", "9.4.1");
  EXPECT_EQ(ops().getJZVersion(ctx, &text, &length), 0u);
  EXPECT_STREQ(text, "9.4.1");
  EXPECT_EQ(length, 5u);
  answerNull("getVersion");
  EXPECT_EQ(ops().getJZVersion(ctx, &text, &length), kSparkFailed);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  answerText("getVersion", "");
  EXPECT_EQ(ops().getJZVersion(ctx, &text, &length), 0u);
  EXPECT_EQ(text, nullptr);
  throwFrom("getVersion", "no version");
  EXPECT_EQ(ops().getJZVersion(ctx, &text, &length), kSparkFailed);
  ASSERT_FALSE(textsOf(kContextJournal).empty());
  EXPECT_NE(textsOf(kContextJournal)[0].find("no version"), std::string::npos);
}

// What Java prints during a start or a program run reaches the context's
// journal when the context traces, and after a failure; otherwise not.
TEST_F(SparkSessionTest, JavaOutputReachesTheJournalWhenTracingOrAfterAFailure) {
  const std::string printed = std::string(kPrinted) + "\n";
  struct Row {
    const char* what;
    bool traceOn;
    bool fails;
    bool start;  // else a program
    bool shown;
  };
  const Row rows[] = {
      {"start", false, false, true, false},       {"start, tracing", true, false, true, true},
      {"failed start", false, true, true, true},  {"program", false, false, false, false},
      {"program, tracing", true, false, false, true}, {"failed program", false, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row(r.traceOn);
    const char* method = r.start ? "startSparkJZ" : "executeProgram";
    java([&](JNIEnv* env) { xqtest::javaPrintFirst(env, method, printed); });
    if (r.fails && r.start) throwFrom(method, "failed");
    if (r.fails && !r.start) answerNumber(method, 1);
    char* text = nullptr;
    uint64_t length = 0;
    const XQStatus result = r.start ? ops().startJZ(block, &text, &length) : ops().executeProgram(ctx, "p", nullptr, 0);
    EXPECT_EQ(result != 0, r.fails);
    EXPECT_EQ(hasLine(kContextJournal, kPrinted), r.shown);
  }
}

// Without setCustomProperty the properties are skipped after a note and
// the start succeeds.
class SparkVariantTest : public SparkSessionTest {
 protected:
  std::string jarRoot() const override {
    return std::string(XQ_SPARK_VARIANT_ROOT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
};

TEST_F(SparkVariantTest, no_setCustomProperty) {
  fresh();
  const char* properties[] = {"p=1"};
  block->customProperties = properties;
  block->customPropertyCount = 1;
  block->driverCores = 2;
  char* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(ops().startJZ(block, &text, &length), 0u);
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND) << "after the report of the look-up's exception";
  EXPECT_NE(lines.back().text.find("setCustomProperty"), std::string::npos);
  EXPECT_EQ(javaCalls(), (std::vector<std::string>{"setSparkDriverCores(2)", "startSparkJZ()"}));
}

// Without setSparkCoresPerTask the start fails before any setter is called.
TEST_F(SparkVariantTest, no_setSparkCoresPerTask) {
  fresh();
  block->driverCores = 2;
  block->sessionTimeout = 9;
  char* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(ops().startJZ(block, &text, &length), kSparkFailed);
  EXPECT_TRUE(javaCalls().empty());
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
  EXPECT_NE(lines.back().text.find("setSparkCoresPerTask"), std::string::npos);
  EXPECT_EQ(lines.back().text.find("setJZCSTimeout"), std::string::npos);
}

// Without isJZStarted the session is reported as not running.
TEST_F(SparkVariantTest, no_isJZStarted) {
  fresh();
  char* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(ops().startJZ(block, &text, &length), 0u);
  EXPECT_EQ(ops().isJZStarted(ctx), 0);
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
  EXPECT_NE(lines.back().text.find("isJZStarted"), std::string::npos);
}

// A failed detach is noted in the module journal and keeps the result.
TEST_F(SparkSessionTest, AFailedDetachKeepsTheResult) {
  fresh();
  answerText("getVersion", "9.4.1");
  steering()->failDetaches(1);
  char* text = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(ops().getJZVersion(ctx, &text, &length), 0u);
  EXPECT_STREQ(text, "9.4.1");
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_E_DETACHTHREAD});
  EXPECT_TRUE(statuses(kContextJournal).empty());
}

// One context serves three kernel threads in turn.
TEST_F(SparkSessionTest, OneContextFromThreeThreadsInTurn) {
  fresh();
  answerText("getVersion", "9.4.1");
  uint8_t started = 2;
  XQStatus ran = 1;
  char* text = nullptr;
  uint64_t length = 0;
  sparktest::onKernelThread("first", [&] { started = ops().isJZStarted(ctx); });
  sparktest::onKernelThread("second", [&] { ran = ops().executeProgram(ctx, "1 + 1", nullptr, 0); });
  sparktest::onKernelThread("third", [&] { EXPECT_EQ(ops().getJZVersion(ctx, &text, &length), 0u); });
  EXPECT_EQ(started, 0);
  EXPECT_EQ(ran, 0u);
  EXPECT_STREQ(text, "9.4.1");
  EXPECT_TRUE(statuses(kContextJournal).empty());
}

}  // namespace
