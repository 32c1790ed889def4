// Engine jobs through the Spark client: the run parameters' block, the
// setters a submission calls on a Job or a JobOQA in their order with
// their values, and the submission's failures.
#include <climits>
#include <cstring>

#include "spark_fixture.h"
#include "xq/status.h"

namespace {

using enginetest::statuses;
using sparktest::kContextJournal;
using sparktest::SparkTest;
using sparktest::textsOf;

constexpr char kPrinted[] = "printed by the job";

// A record with every setting given, each text its own.
struct FullRecord {
  JobProgramFiles program{}, thread{}, data{};
  const char* properties[3] = {"spark.x=1", nullptr, "spark.y=2"};
  const char* columns[3] = {"c1", nullptr, "c2"};
  const char metadata[9] = "{\"m\":1}";
  std::string texts[3][5];

  void fill(RunParameters& r) {
    JobProgramFiles* mine[3] = {&program, &thread, &data};
    const char* prefixes[3] = {"p.", "t.", "d."};
    for (int i = 0; i < 3; ++i) {
      const char* names[5] = {"kl2", "items", "keep", "partition", "order"};
      for (int k = 0; k < 5; ++k) texts[i][k] = std::string(prefixes[i]) + names[k];
      *mine[i] = {};
      mine[i]->kl2File = texts[i][0].c_str();
      mine[i]->itemStoreFile = texts[i][1].c_str();
      mine[i]->keepListColumns = texts[i][2].c_str();
      mine[i]->partitionByColumns = texts[i][3].c_str();
      mine[i]->localOrderByColumns = texts[i][4].c_str();
      mine[i]->reserved0[0] = "not read";
    }
    r.programFiles = &program;
    r.caThreadFiles = &thread;
    r.caDataFiles = &data;
    r.actionCode = 10;
    r.customProperties = properties;
    r.customPropertyCount = 3;
    r.dbMaxText = 32767;
    r.modelName = "modelName";
    r.modelTableName = "modelTableName";
    r.actionSet = "actionSet";
    r.actionName = "actionName";
    r.libraryTableName = "libraryTableName";
    r.libraryTableDatabase = "libraryTableDatabase";
    r.userFormatLibraryName = "userFormatLibraryName";
    r.userFormatLibraryDatabase = "userFormatLibraryDatabase";
    r.metadataLibraryName = "metadataLibraryName";
    r.metadataLibraryDatabase = "metadataLibraryDatabase";
    r.metadataJson = metadata;
    r.metadataJsonLength = std::strlen(metadata);
    r.inputDatabaseName = "inputDatabaseName";
    r.inputSchemaName = "inputSchemaName";
    r.inputTableName = "inputTableName";
    r.outputDatabaseName = "outputDatabaseName";
    r.outputSchemaName = "outputSchemaName";
    r.outputTableName = "outputTableName";
    r.inputDatasetName = "inputDatasetName";
    r.outputDatasetName = "outputDatasetName";
    r.datasetStorageLevel = 3;
    r.scratchSchemaName = "scratchSchemaName";
    r.jzDatabaseName = "jzDatabaseName";
    r.outputTableOptions = "outputTableOptions";
    r.inputMetadataFileName = "inputMetadataFileName";
    r.inputFileName = "inputFileName";
    r.outputMetadataFileName = "outputMetadataFileName";
    r.outputFileName = "outputFileName";
    r.outputFileType = 2;
    r.tempFolder = "tempFolder";
    r.gridParmsFile = "gridParmsFile";
    r.gridWorkerNodes = 4;
    r.locale = "locale";
    r.language = "language";
    r.country = "country";
    r.sessionCEI = 5;
    r.sessionOutputCEI = 6;
    r.overwrite = 1;
    r.bytesPerCharacter = 7;
    r.renamedColumns = "renamedColumns";
    r.sqlSelectColumns = columns;
    r.sqlSelectColumnCount = 3;
  }
};

// What a submission of the full record calls, in order, between the
// creation and the dispatch.
const std::vector<std::string> kFullCalls = {
    "setItemStoreFile(p.items)",
    "setKl2File(p.kl2)",
    "setKeepListColumns(p.keep)",
    "setCaThreadItemStoreFile(t.items)",
    "setCaThreadKL2File(t.kl2)",
    "setCaThreadKeepListColumns(t.keep)",
    "setCaThreadPartitionByColumns(t.partition)",
    "setCaThreadLocalOrderByColumns(t.order)",
    "setCaDataItemStoreFile(d.items)",
    "setCaDataKL2File(d.kl2)",
    "setCaDataKeepListColumns(d.keep)",
    "setCaDataPartitionByColumns(d.partition)",
    "setCaDataLocalOrderByColumns(d.order)",
    "setModelName(modelName)",
    "setModelLibraryName(modelTableName)",
    "setModelLibraryName(libraryTableName)",
    "setModelLibraryDatabase(libraryTableDatabase)",
    "setMetadataLibraryName(metadataLibraryName)",
    "setMetadataLibraryDatabase(metadataLibraryDatabase)",
    "setUserFormatLibraryName(userFormatLibraryName)",
    "setUserFormatLibraryDatabase(userFormatLibraryDatabase)",
    "setMetadataJSONBytes({\"m\":1})",
    "setActionSet(actionSet)",
    "setActionName(actionName)",
    "setRenamedColumns(renamedColumns)",
    "setInputDatabaseName(inputDatabaseName)",
    "setOutputDatabaseName(outputDatabaseName)",
    "setJzDatabaseName(jzDatabaseName)",
    "setInputSchemaName(inputSchemaName)",
    "setOutputSchemaName(outputSchemaName)",
    "setScratchSchemaName(scratchSchemaName)",
    "setInputTableName(inputTableName)",
    "setInputMetadataFileName(inputMetadataFileName)",
    "setInputFileName(inputFileName)",
    "setOutputMetadataFileName(outputMetadataFileName)",
    "setOutputFileName(outputFileName)",
    "setOutputTableName(outputTableName)",
    "setInputDatasetName(inputDatasetName)",
    "setOutputDatasetName(outputDatasetName)",
    "setOutputTableOptions(outputTableOptions)",
    "setGridParmsFile(gridParmsFile)",
    "setTempFolder(tempFolder)",
    "setLocale(locale)",
    "setLanguage(language)",
    "setCountry(country)",
    "setOutputFileType(2)",
    "setJobType(10)",
    "setDatasetStorageLevel(3)",
    "setGridWorkerNodes(4)",
    "setSessionCEI(5)",
    "setSessionOutputCEI(6)",
    "setDbMaxText(32767)",
    "setBytesPerCharacter(7)",
    "setOverwrite()",
    "addSqlSelectColumn(c1)",
    "addSqlSelectColumn(c2)",
    "setCustomProperty(spark.x=1)",
    "setCustomProperty(spark.y=2)",
};

std::vector<std::string> without(std::vector<std::string> calls, const std::string& prefix) {
  std::erase_if(calls, [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  return calls;
}

class SparkJobTest : public SparkTest {
 protected:
  void TearDown() override {
    dropRecord();
    SparkTest::TearDown();
  }
  // A context (of the adapter or not, tracing or not) and a record of its,
  // with the call log and the journals emptied.
  void fresh(bool oqa = false, bool traceOn = false) {
    CallContextParms p = parms();
    p.oqaClient = oqa;
    p.traceOn = traceOn;
    ctx = context(p);
    ASSERT_NE(ctx, nullptr);
    record = ops().createRunParameters(ctx);
    ASSERT_NE(record, nullptr);
    javaCalls();
    xqk::clearCaptures();
  }
  void row(bool oqa = false, bool traceOn = false) {
    dropRecord();
    nextRow();
    fresh(oqa, traceOn);
  }
  void dropRecord() {
    if (record) ops().destroyRunParameters(record);
    record = nullptr;
  }
  // The calls of a dispatched job: its creation, the setters, the dispatch.
  static std::vector<std::string> submitted(bool oqa, std::vector<std::string> setters) {
    std::vector<std::string> calls{oqa ? "createJobOQA()" : "createJob()"};
    calls.insert(calls.end(), setters.begin(), setters.end());
    calls.push_back(oqa ? "dispatchOQA(JobOQA)" : "dispatch(Job)");
    return calls;
  }
  SparkClientOps& ops() { return spark()->ops; }
  SparkCallContext* ctx = nullptr;
  RunParameters* record = nullptr;
};

// The block: its pool and three zero-filled program files, released with it.
TEST_F(SparkJobTest, RunParametersBlock) {
  fresh();
  EXPECT_NE(record->pool, nullptr);
  EXPECT_EQ(record->callContext, ctx);
  for (const JobProgramFiles* f : {record->programFiles, record->caThreadFiles, record->caDataFiles}) {
    ASSERT_NE(f, nullptr);
    const JobProgramFiles zero{};
    EXPECT_EQ(std::memcmp(f, &zero, sizeof zero), 0);
  }
  EXPECT_NE(record->programFiles, record->caThreadFiles);
  ops().destroyRunParameters(nullptr);
  EXPECT_EQ(ops().createRunParameters(nullptr), nullptr);
  // Any failed allocation leaves no pool behind.
  const size_t pools = xqk::livePools();
  for (int nth = 1; nth <= 4; ++nth) {
    xqk::failAllocation(nth);
    EXPECT_EQ(ops().createRunParameters(ctx), nullptr) << nth;
    EXPECT_EQ(xqk::livePools(), pools) << nth;
  }
}

// The setters called for a record, for Job and for JobOQA alike.
TEST_F(SparkJobTest, SettersInCallOrder) {
  FullRecord full;
  struct Row {
    const char* what;
    std::function<void(RunParameters&)> fill;
    std::vector<std::string> setters;
  };
  const auto fullAnd = [&](std::function<void(RunParameters&)> more) {
    return [&full, more](RunParameters& r) {
      full.fill(r);
      more(r);
    };
  };
  const Row rows[] = {
      {"every setting", [&](RunParameters& r) { full.fill(r); }, kFullCalls},
      {"nothing set", [](RunParameters&) {}, {}},
      {"no program files record at all", [](RunParameters& r) { r.programFiles = r.caThreadFiles = r.caDataFiles = nullptr; },
       {}},
      {"both library tables", [](RunParameters& r) { r.modelTableName = "m", r.libraryTableName = "l"; },
       {"setModelLibraryName(m)", "setModelLibraryName(l)"}},
      {"metadata of length 0", fullAnd([](RunParameters& r) { r.metadataJsonLength = 0; }),
       without(kFullCalls, "setMetadataJSONBytes")},
      {"output file type -1 and no worker nodes",
       fullAnd([](RunParameters& r) { r.outputFileType = -1, r.gridWorkerNodes = 0; }),
       without(without(kFullCalls, "setOutputFileType"), "setGridWorkerNodes")},
      {"no thread program", fullAnd([](RunParameters& r) { r.caThreadFiles = nullptr; }),
       without(kFullCalls, "setCaThread")},
      {"no custom properties to count", fullAnd([](RunParameters& r) { r.customPropertyCount = 0; }),
       without(kFullCalls, "setCustomProperty")},
  };
  for (bool oqa : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (oqa ? " (JobOQA)" : " (Job)"));
      row(oqa);
      r.fill(*record);
      EXPECT_EQ(ops().submitJob(record), 0u);
      EXPECT_EQ(javaCalls(), submitted(oqa, r.setters));
      EXPECT_TRUE(statuses(kContextJournal).empty());
      EXPECT_EQ(ctx->currentJob, nullptr);
    }
  }
}

// The largest text length goes out as Java's largest int when it is
// beyond it, never as its low 32 bits; 0 and below send nothing.
TEST_F(SparkJobTest, DbMaxTextClampedToJavasInt) {
  struct Row {
    int64_t value;
    std::vector<std::string> setters;
  };
  const Row rows[] = {
      {5, {"setDbMaxText(5)"}},
      {INT32_MAX, {"setDbMaxText(2147483647)"}},
      {int64_t(INT32_MAX) + 1, {"setDbMaxText(2147483647)"}},
      {(int64_t(1) << 32) + 5, {"setDbMaxText(2147483647)"}},
      {int64_t(1) << 32, {"setDbMaxText(2147483647)"}},
      {0, {}},
      {-1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    row();
    record->dbMaxText = r.value;
    EXPECT_EQ(ops().submitJob(record), 0u);
    EXPECT_EQ(javaCalls(), submitted(false, r.setters));
  }
}

// A setter that throws stops the setting there: nothing after it is
// called and the job is not dispatched; the metadata bytes alone are
// reported and the job goes on without them.
TEST_F(SparkJobTest, AThrowingSetter) {
  FullRecord full;
  for (const char* method : {"setKl2File", "setOutputTableName", "setJobType", "setOverwrite", "addSqlSelectColumn",
                             "setCustomProperty"}) {
    SCOPED_TRACE(method);
    row();
    full.fill(*record);
    throwFrom(method, "refused");
    EXPECT_EQ(ops().submitJob(record), kSparkFailed);
    const std::vector<std::string> calls = javaCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().rfind(method, 0), 0u) << "nothing after the exception, no dispatch";
    ASSERT_FALSE(textsOf(kContextJournal).empty());
    EXPECT_NE(textsOf(kContextJournal)[0].find("refused"), std::string::npos);
    EXPECT_EQ(ctx->currentJob, nullptr);
  }
  row();
  full.fill(*record);
  throwFrom("setMetadataJSONBytes", "bad metadata");
  EXPECT_EQ(ops().submitJob(record), 0u);
  EXPECT_EQ(javaCalls(), submitted(false, kFullCalls));
  EXPECT_EQ(textsOf(kContextJournal), std::vector<std::string>{"bad metadata"});
}

// The creation and the dispatch: a null job fails without a note of its
// own, a throwing creation or dispatch fails with its report.
TEST_F(SparkJobTest, CreationAndDispatchFailures) {
  struct Row {
    const char* what;
    bool oqa;
    std::function<void()> steer;
    std::vector<std::string> calls;
    std::vector<std::string> journal;
  };
  const Row rows[] = {
      {"a null job", false, [&] { answerNull("createJob"); }, {"createJob()"}, {}},
      {"a null JobOQA", true, [&] { answerNull("createJobOQA"); }, {"createJobOQA()"}, {}},
      {"a throwing creation", false, [&] { throwFrom("createJob", "no jobs"); }, {"createJob()"}, {"no jobs"}},
      {"a throwing dispatch", false, [&] { throwFrom("dispatch", "cluster down"); },
       {"createJob()", "setJobType(9)", "dispatch(Job)"}, {"cluster down"}},
      {"a throwing OQA dispatch", true, [&] { throwFrom("dispatchOQA", "cluster down"); },
       {"createJobOQA()", "setJobType(9)", "dispatchOQA(JobOQA)"}, {"cluster down"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row(r.oqa);
    record->actionCode = 9;
    r.steer();
    EXPECT_EQ(ops().submitJob(record), kSparkFailed);
    EXPECT_EQ(javaCalls(), r.calls);
    EXPECT_EQ(textsOf(kContextJournal), r.journal);
    EXPECT_EQ(ctx->currentJob, nullptr);
  }
}

// What Java prints during a submission reaches the context's journal when
// the context traces, and after a failure; otherwise not.
TEST_F(SparkJobTest, JavaOutputWhenTracingOrAfterAFailure) {
  struct Row {
    bool traceOn;
    bool fails;
    bool shown;
  };
  for (const Row& r : {Row{false, false, false}, Row{true, false, true}, Row{false, true, true}}) {
    SCOPED_TRACE(testing::Message() << "tracing " << r.traceOn << ", failing " << r.fails);
    row(false, r.traceOn);
    java([&](JNIEnv* env) { xqtest::javaPrintFirst(env, "createJob", std::string(kPrinted) + "\n"); });
    if (r.fails) throwFrom("dispatch", "failed");
    EXPECT_EQ((ops().submitJob(record) != 0), r.fails);
    const std::vector<std::string> t = textsOf(kContextJournal);
    EXPECT_EQ(std::find(t.begin(), t.end(), kPrinted) != t.end(), r.shown);
  }
}

// A failed attach fails the submission with its note; a failed detach is
// noted in the module journal and keeps the result.
TEST_F(SparkJobTest, AttachAndDetach) {
  fresh();
  steering()->failAttaches(1);
  EXPECT_EQ(ops().submitJob(record), kSparkFailed);
  EXPECT_TRUE(javaCalls().empty());
  EXPECT_EQ(statuses(kContextJournal), std::vector<XQStatus>{XQSJZCLI_E_ATTACHTHREAD});
  xqk::clearCaptures();
  steering()->failDetaches(1);
  EXPECT_EQ(ops().submitJob(record), 0u);
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_E_DETACHTHREAD});
  EXPECT_TRUE(statuses(kContextJournal).empty());
  EXPECT_EQ(ops().submitJob(nullptr), kSparkFailed);
}

// A job class that lacks a method fails every submission before anything is
// set, with a note naming the method and the class searched.
class SparkJobVariantTest : public SparkJobTest {
 protected:
  std::string jarRoot() const override {
    return std::string(XQ_SPARK_VARIANT_ROOT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void expectMissing(bool oqa, const char* method, const char* className) {
    SCOPED_TRACE(method);
    row(oqa);
    record->actionCode = 1;
    EXPECT_EQ(ops().submitJob(record), kSparkFailed);
    EXPECT_EQ(javaCalls(), std::vector<std::string>{oqa ? "createJobOQA()" : "createJob()"});
    const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
    EXPECT_EQ(lines.back().text, std::string("Method ") + method + " was not found in class " + className + ".");
  }
};

// setCatalogName is never called, yet Job must have it; JobOQA without it
// serves the adapter.
TEST_F(SparkJobVariantTest, no_setCatalogName) {
  expectMissing(false, "setCatalogName", "com/zov/spark/jz/client/Job");
  row(true);
  EXPECT_EQ(ops().submitJob(record), 0u);
}

TEST_F(SparkJobVariantTest, no_setRenamedColumns) {
  expectMissing(true, "setRenamedColumns", "com/zov/spark/jz/client/JobOQA");
  row(false);
  EXPECT_EQ(ops().submitJob(record), 0u);
}

// Without setCustomProperty the job's properties are skipped after a note,
// and the job is dispatched.
TEST_F(SparkJobVariantTest, no_setCustomProperty) {
  fresh();
  const char* properties[] = {"p=1"};
  record->customProperties = properties;
  record->customPropertyCount = 1;
  record->actionCode = 9;
  EXPECT_EQ(ops().submitJob(record), 0u);
  EXPECT_EQ(javaCalls(), submitted(false, {"setJobType(9)"}));
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
  EXPECT_NE(lines.back().text.find("setCustomProperty"), std::string::npos);
}

}  // namespace
