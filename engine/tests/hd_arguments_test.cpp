// The Hadoop client's run parameters and the option vectors handed to Java:
// the builders and the job's option list, called directly (the module's
// code is linked into this program) on a context of the loaded module.
#include <functional>

#include "context_fixture.h"
#include "run_parameters.h"
#include "xq/status.h"
#include "xqsecure.h"

namespace {

using Strings = std::vector<std::string>;

// The local references a row makes go with the row.
struct LocalFrame {
  explicit LocalFrame(JNIEnv* e) : env(e) { env->PushLocalFrame(64); }
  // A null argument carries no reference out of the frame, so nothing a row made as a local
  // reference may be used once its LocalFrame is gone.
  ~LocalFrame() { env->PopLocalFrame(nullptr); }
  JNIEnv* env;
};
using xqtest::linesOf;
using xqtest::statusesOf;

// Calls the builders on records of its own and compares what the Java vector then holds. record
// makes the vector and can swap in one that fails at a chosen add; read turns it back into
// strings, so a row can also check what a failed call left behind.
class HdArgumentsTest : public enginetest::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // A fatal assertion in ContextTest::SetUp returns from that function only, so without this
    // check the module would be loaded on a half-built fixture.
    if (HasFatalFailure()) return;
    // When this fails, GoogleTest skips the test body, so the tests use the module without
    // checking it again.
    ASSERT_NE(loadHd(), nullptr);
    env = attachTestThread();
  }
  // A new vector's record; with a FailingVector when nth is above 0.
  ArgumentVectorMetadata* record(HdjzcliCallContext* ctx, int nth = 0, bool throwing = false) {
    ArgumentVectorMetadata* rec = createArgumentVectorMetadata(hd, ctx, env);
    // The swap comes after the record is made, so nth counts the builders' adds from 1: with "-sn"
    // and "sales", 1 hits the option and 2 the value. A null record goes back to the caller
    // unchanged.
    if (rec && nth > 0) rec->vector = xqtest::failingVector(env, nth, throwing);
    return rec;
  }
  Strings read(ArgumentVectorMetadata* rec) { return xqtest::vectorStrings(env, rec->vector); }
  JNIEnv* env = nullptr;
};

// Each builder appends its option and value, or nothing; an add that raises
// or answers false leaves the value out and gives 1.
TEST_F(HdArgumentsTest, TheBuildersAppendInCallOrder) {
  HdjzcliCallContext* ctx = create(parms());
  ASSERT_NE(ctx, nullptr);
  const struct {
    const char* what;
    std::function<int(ArgumentVectorMetadata*)> build;
    // 0 stands for added and also for left out on purpose: empty or null text and an integer
    // outside its range add nothing and still give 0. With the range 0..10, the value 0 is sent
    // and 11 is dropped.
    int result;
    Strings vector;
    int failAt = 0;  // the FailingVector's refusing add
    bool throwing = false;
  } rows[] = {
      {"text", [](auto* r) { return addStringArgumentToVector(r, "-sn", "sales"); }, 0, {"-sn", "sales"}},
      {"empty text", [](auto* r) { return addStringArgumentToVector(r, "-sn", ""); }, 0, {}},
      {"null text", [](auto* r) { return addStringArgumentToVector(r, "-sn", nullptr); }, 0, {}},
      {"switch", [](auto* r) { return addBooleanArgumentToVector(r, "-f"); }, 0, {"-f"}},
      {"0 in 0..10", [](auto* r) { return addIntegerArgumentToVector(r, "-t", 0, 0, 10); }, 0, {"-t", "0"}},
      {"11 in 0..10", [](auto* r) { return addIntegerArgumentToVector(r, "-t", 11, 0, 10); }, 0, {}},
      {"-1 in -5..5", [](auto* r) { return addIntegerArgumentToVector(r, "-t", -1, -5, 5); }, 0, {"-t", "-1"}},
      {"integer-max 0", [](auto* r) { return addIntegerMaxArgumentToVector(r, "-dbmxtxt", 0); }, 0, {"-dbmxtxt", "0"}},
      {"integer-max", [](auto* r) { return addIntegerMaxArgumentToVector(r, "-dbmxtxt", 12345678901234); }, 0,
       {"-dbmxtxt", "12345678901234"}},
      {"in call order",
       [](auto* r) {
         return addStringArgumentToVector(r, "-a", "1") + addBooleanArgumentToVector(r, "-b") +
                addIntegerArgumentToVector(r, "-c", 3, 0, 9);
       },
       0, {"-a", "1", "-b", "-c", "3"}},
      {"the option raises", [](auto* r) { return addStringArgumentToVector(r, "-sn", "sales"); }, 1, {}, 1, true},
      {"the value refused", [](auto* r) { return addStringArgumentToVector(r, "-sn", "sales"); }, 1, {"-sn"}, 2,
       false},
      {"a switch raises", [](auto* r) { return addBooleanArgumentToVector(r, "-f"); }, 1, {}, 1, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Declared before the record, so the references made for the record and for reading it back
    // are released when the row ends.
    LocalFrame frame(env);
    ArgumentVectorMetadata* rec = record(ctx, r.failAt, r.throwing);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(r.build(rec), r.result);
    // Compared for failing rows too. Nothing is rolled back: when add 2 is refused, "-sn" stays in
    // the vector without its value.
    EXPECT_EQ(read(rec), r.vector);
    // The builder has to clear what a raising add threw, because most JNI calls are not allowed
    // while an exception is pending.
    EXPECT_FALSE(env->ExceptionCheck());
  }
  // The text builders report to the context's journal, the switch to the
  // module's.
  EXPECT_EQ(linesOf("context").size(), 1u);
  // The journals add up over the whole table. Three rows fail, but only two lines are expected in
  // the two journals together, so one of the two text failures leaves no line.
  EXPECT_EQ(linesOf("default").size(), 1u);
  EXPECT_EQ(linesOf("default").at(0).text, "add 1 refused");
  destroy(ctx);
}

// "OSENV.ZOV_HADOOP_DISPATCH_METHOD" equal to "oozie" in any case, whole,
// selects the Oozie dispatch; a value that cannot be read is reported and
// the record is still made; the records go with their pools.
TEST_F(HdArgumentsTest, RunParametersAndTheirDispatchMethod) {
  const struct {
    const char* value;
    int32_t method;
  } rows[] = {{"OOZIE", 1}, {"oozie", 1}, {" oozie", 0}, {"oozie2", 0}, {"", 0}, {nullptr, 0}};
  // Taken before the first record exists; every later comparison with it shows that a record's
  // pool is gone again.
  const size_t pools = xqk::livePools();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    // Set anew for each row on the same loaded module: the variable must be read when a record is
    // created, not once at load. A null value stands for the variable being unset.
    setEnv("ZOV_HADOOP_DISPATCH_METHOD", r.value);
    RunParameters* rp = hd->ops.createRunParameters(hd);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->dispatchMethod, r.method);
    // The sub-records come with the record itself. The option list test writes through these
    // pointers without checking them.
    EXPECT_TRUE(rp->mainProgram && rp->threadProgram && rp->dataProgram && rp->resourceManagement && rp->sqlParms);
    EXPECT_TRUE(statusesOf("default").empty());
    hd->ops.destroyRunParameters(hd, rp);
    EXPECT_EQ(xqk::livePools(), pools);
  }
  setEnv("ZOV_HADOOP_DISPATCH_METHOD", "oozie");
  // The loop below shows that the first six allocations are needed for the record itself. The
  // seventh belongs to reading the dispatch method, so its failure costs only the value: the
  // method stays 0 although the variable says "oozie".
  xqk::failPoolAllocation("HDJZCLI Run Parameters Memory Pool", 7);
  RunParameters* rp = hd->ops.createRunParameters(hd);
  ASSERT_NE(rp, nullptr);
  EXPECT_EQ(rp->dispatchMethod, 0);
  EXPECT_EQ(statusesOf("default"), (std::vector<XQStatus>{XQS_NOMEM, hdjzcli::DISPATCH_METHOD_UNREADABLE}));
  hd->ops.destroyRunParameters(hd, rp);
  // Destroying a null record must be accepted.
  hd->ops.destroyRunParameters(hd, nullptr);
  // A failed creation hands back null, so the caller has nothing to destroy. The pool count at the
  // end of the test shows that the partly built record was released inside the call.
  for (int nth = 1; nth <= 6; ++nth) {
    xqk::failPoolAllocation("HDJZCLI Run Parameters Memory Pool", nth);
    EXPECT_EQ(hd->ops.createRunParameters(hd), nullptr) << nth;
  }
  JZCSParameters* jzcs = hd->ops.createSparkJZCSParameters(hd);
  ASSERT_NE(jzcs, nullptr);
  EXPECT_NE(jzcs->resourceManagement, nullptr);
  hd->ops.destroySparkJZCSParameters(hd, jzcs);
  EXPECT_EQ(xqk::livePools(), pools);
}

// The job's option list as one table of records against the exact vector.
TEST_F(HdArgumentsTest, TheJobOptionListFollowsItsFixedOrder) {
  // These values sit in the context, not in the run parameters, so the JDBC pair shows up even for
  // an empty record. The user name is sent only in the rows that dispatch through Oozie.
  CallContextParms p = parms();
  p.userName = "u";
  p.password = "pw";
  p.jdbcUri = "jdbc:ctx";
  p.jdbcProperties = "ctxprops";
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  secret("pw");
  const std::string epwd = "{ZOV005}" + enginetest::base64Of("pw");
  // The block that most rows share. A row's port and texts go in front of it, its integers and
  // switches behind it.
  const Strings os = {"-jdbcuri", "jdbc:ctx", "-jdbcprop", "ctxprops", "-osname", "Linux", "-osarch", "amd64",
                      "-cnbo",    "1"};
  // Takes the first list by value, so os and tail stay unchanged however often the rows combine
  // them.
  auto with = [](Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Strings tail = {"-epwd", epwd};
  // Static, so that the rows' lambdas can name the arrays without capturing them.
  static const char* const params[] = {"a=1", "b=2", "c=3"};
  static const char* const columns[] = {"c1", "c2"};
  struct Row {
    const char* what;
    std::function<void(RunParameters*, HdjzcliCallContext*)> fill;
    Strings vector;
    // The expected return value, where true means the list was broken off.
    bool failed = false;
    std::function<void()> fault = [] {};
  };
  // The first row sets the baseline: "-oft" is sent even when it is 0, while other integers left
  // at their initial value send nothing. The port rows show 0, -1 and 70000 dropped without an
  // error and 5432 sent.
  const Row rows[] = {
      {"empty record", [](auto*, auto*) {}, with(with(os, {"-oft", "0"}), tail)},
      {"dbPort 0", [](auto* rp, auto*) { rp->dbPort = 0; }, with(with(os, {"-oft", "0"}), tail)},
      {"dbPort -1", [](auto* rp, auto*) { rp->dbPort = -1; }, with(with(os, {"-oft", "0"}), tail)},
      {"dbPort 70000", [](auto* rp, auto*) { rp->dbPort = 70000; }, with(with(os, {"-oft", "0"}), tail)},
      {"dbPort 5432", [](auto* rp, auto*) { rp->dbPort = 5432; },
       with(with(with({"-dbport", "5432"}, os), {"-oft", "0"}), tail)},
      {"trace on, level 0", [](auto* rp, auto*) { rp->traceOn = 1; }, with(with(os, {"-oft", "0", "-t", "10"}), tail)},
      {"trace level 12", [](auto* rp, auto*) { rp->traceLevel = 12; },
       with(with(os, {"-oft", "0", "-t", "12", "-v"}), tail)},
      {"Databricks, not Spark by name, with Oozie",
       [](auto* rp, auto* c) {
         // The platform alone brings in "-spark", although the platform name says "hive". Spark
         // together with Oozie then adds "-tmphdfscfg" with the work folder.
         c->platform = TARGET_PLATFORM_DATABRICKS;
         rp->platformName = "hive";
         rp->dispatchMethod = 1;
         rp->oozieWorkFolder = "/work/oozie";
       },
       with(with(os, {"-oft", "0", "-databricks", "-spark", "-oozie", "-u", "u", "-tmphdfscfg", "/work/oozie"}), tail)},
      {"Oozie, not Spark",
       [](auto* rp, auto*) {
         // The same work folder as in the Databricks row, but without Spark it is not sent.
         rp->dispatchMethod = 1;
         rp->oozieWorkFolder = "/work/oozie";
       },
       with(with(os, {"-oft", "0", "-oozie", "-u", "u"}), tail)},
      {"Synapse", [](auto*, auto* c) { c->platform = TARGET_PLATFORM_SYNAPSE; },
       with(with(os, {"-oft", "0", "-synapse", "-spark"}), tail)},
      {"Spark by name", [](auto* rp, auto*) { rp->platformName = "SPARK"; },
       with(with(os, {"-oft", "0", "-spark"}), tail)},
      {"empty texts",
       [](auto* rp, auto*) {
         rp->inputSchemaName = "";
         rp->outputFile = "";
         rp->mainProgram->programFile = "";
       },
       with(with(os, {"-oft", "0"}), tail)},
      {"texts in their order",
       [](auto* rp, auto* c) {
         // The fields are filled in another order than the list sends them: "-sn" precedes "-ot"
         // although outputTableName is set first.
         rp->mainProgram->programFile = "prog";
         rp->mainProgram->partitionByColumns = "never sent";
         rp->threadProgram->localOrderByColumns = "tl";
         rp->dataProgram->itemStoreFile = "dis";
         rp->outputTableName = "ot";
         rp->inputSchemaName = "sn";
         rp->renamedColumns = "rn";
         rp->tempFolder = "/tmp/x";
         c->clusterId = const_cast<char*>("cid");
         // The record's URI wins over the context's "jdbc:ctx". The properties are not set here,
         // so the context's "ctxprops" is still sent.
         rp->jdbcUri = "jdbc:rp";
       },
       with(with({"-ds", "prog", "-thread_lobc", "tl", "-data_is", "dis", "-sn", "sn", "-ot", "ot", "-tmp", "/tmp/x",
                  "-renamed", "rn", "-clusterid", "cid", "-jdbcuri", "jdbc:rp", "-jdbcprop", "ctxprops", "-osname",
                  "Linux", "-osarch", "amd64", "-cnbo", "1"},
                 {"-oft", "0"}),
            tail)},
      {"integers",
       [](auto* rp, auto*) {
         rp->jobType = 2;
         rp->datasetStorageLevel = 3;
         rp->gridWorkerNodes = 4;
         rp->outputFileType = 5;
         rp->sessionCei = 6;
         rp->sessionOutputCei = 7;
         // Larger than 32 bits can hold, so the value has to stay 64 bits wide all the way into
         // its text.
         rp->dbMaxText = 8000000000;
         rp->bytesPerCharacter = 4;
       },
       with(with(os, {"-type", "2", "-datasetstoragelevel", "3", "-gwn", "4", "-oft", "5", "-cei", "6", "-ceiout", "7",
                      "-dbmxtxt", "8000000000", "-bpc", "4"}),
            tail)},
      {"resource management in the list's order",
       [](auto* rp, auto*) {
         *rp->resourceManagement = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
       },
       with(with(os, {"-oft",    "0",  "-rmit",   "1",  "-rmot",  "2",  "-rmct",   "3",  "-rmobs",     "4",
                      "-rmmrn",  "5",  "-rmmrtpn", "6", "-rmots", "7",  "-rmsdm",  "8",  "-rmscpd",    "9",
                      "-rmscpe", "12", "-rmscpt", "13", "-rmsem", "11", "-rmse",   "10", "-rmtimeout", "14"}),
            tail)},
      {"rmots of eleven digits",
       [](auto* rp, auto*) {
         // An eleven-digit value is left out without ending the list: "-rmtimeout" after it is
         // still sent. The next row shows ten digits going through.
         rp->resourceManagement->rmots = 12345678901;
         rp->resourceManagement->rmtimeout = 30;
       },
       with(with(os, {"-oft", "0", "-rmtimeout", "30"}), tail)},
      {"rmots of ten digits", [](auto* rp, auto*) { rp->resourceManagement->rmots = 1234567890; },
       with(with(os, {"-oft", "0", "-rmots", "1234567890"}), tail)},
      {"SQL",
       [](auto* rp, auto*) {
         rp->sqlParms->sqlStatement = "select 1";
         rp->sqlParms->sqlSo = "so";
         rp->sqlParms->sqlColumns = columns;
         // The count bounds the array, and each column gets its own "-sqlcl" rather than one
         // joined value.
         rp->sqlParms->sqlColumnCount = 2;
       },
       with(with(os, {"-oft", "0", "-sqlso", "so", "-sqlstmt", "select 1", "-sqlcl", "c1", "-sqlcl", "c2"}), tail)},
      {"switches and parameters",
       [](auto* rp, auto*) {
         rp->overwrite = rp->optA = rp->verbose = rp->optOsc = rp->keepTemp = 1;
         rp->parameterList = params;
         rp->parameterCount = 3;
       },
       with(with(os, {"-oft", "0", "-f", "-a", "-v", "-osc", "-keeptemp", "-p", "a=1", "-p", "b=2", "-p", "c=3"}),
            tail)},
      {"getOsName throws", [](auto*, auto*) {}, {"-jdbcuri", "jdbc:ctx", "-jdbcprop", "ctxprops"}, true,
       [this] { xqtest::javaThrowText(env, "getOsName", "no OS"); }},
      {"getOsArchitecture is empty", [](auto*, auto*) {},
       with({"-jdbcuri", "jdbc:ctx", "-jdbcprop", "ctxprops", "-osname", "Linux", "-cnbo", "1", "-oft", "0"}, tail),
       false, [this] { xqtest::javaReturnEmpty(env, "getOsArchitecture"); }},
      {"the encoding fails", [](auto*, auto*) {}, with(os, {"-oft", "0"}), false,
       [] { xqk::setOptionInt("XQSECURE.FAIL_ENCODE", 1); }},
  };
  // The encoding row has to stay last, because the check after the loop reads the last status in
  // the context's journal.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LocalFrame frame(env);
    // Drops the answers and faults the previous row set on the Java side, such as the throwing
    // getOsName.
    xqtest::javaReset(env);
    jstring osName = env->NewStringUTF("Linux"), amd64 = env->NewStringUTF("amd64");
    xqtest::javaReturnText(env, "getOsName", osName);
    xqtest::javaReturnText(env, "getOsArchitecture", amd64);
    env->DeleteLocalRef(osName);
    env->DeleteLocalRef(amd64);
    // Runs after the normal answers are set, so that a row's fault replaces them.
    r.fault();
    RunParameters* rp = hd->ops.createRunParameters(hd);
    ASSERT_NE(rp, nullptr);
    // Some rows change the platform or the cluster id in the shared context. The copy is put back
    // after the checks, so neither the next row nor destroy sees those values, one of which points
    // to a string literal.
    HdjzcliCallContext saved = *ctx;
    r.fill(rp, ctx);
    ArgumentVectorMetadata* rec = record(ctx);
    ASSERT_NE(rec, nullptr);
    // Only a throwing getOsName gives true. An empty architecture or a failed encoding leaves out
    // its own pair and the call still gives false.
    EXPECT_EQ(createJobSubmissionArgumentVector(hd, ctx, env, rec, rp), r.failed);
    EXPECT_EQ(read(rec), r.vector);
    EXPECT_FALSE(env->ExceptionCheck());
    *ctx = saved;
    hd->ops.destroyRunParameters(hd, rp);
  }
  // The encoding failure: xqsecure's status, then 0x91FFD830.
  EXPECT_EQ(statusesOf("context").back(), hdjzcli::PASSWORD_NOT_ENCODED);
  destroy(ctx);
}

// "-epwd" decodes back to the password; the first add that fails ends the
// list at exactly that element.
TEST_F(HdArgumentsTest, TheEncodedPasswordDecodesAndTheFirstFailedAddEndsTheList) {
  CallContextParms p = parms();
  p.userName = "u";
  p.password = "{ZOV002}" "c2MajaB0MAITkEEl";  // "secret päss", encoded
  secret("secret p\xC3\xA4ss");
  HdjzcliCallContext* ctx = create(p);
  ASSERT_NE(ctx, nullptr);
  jstring osName = env->NewStringUTF("Linux");
  xqtest::javaReturnText(env, "getOsName", osName);
  // One string serves both answers; its text does not matter, since later passes are compared with
  // the list read here and not with fixed values.
  xqtest::javaReturnText(env, "getOsArchitecture", osName);
  RunParameters* rp = hd->ops.createRunParameters(hd);
  rp->inputSchemaName = "sn";
  ArgumentVectorMetadata* rec = record(ctx);
  EXPECT_FALSE(createJobSubmissionArgumentVector(hd, ctx, env, rec, rp));
  const Strings all = read(rec);
  // Guards the index below: with fewer than two elements the unsigned size() - 2 would wrap
  // around.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "-epwd");
  const std::string encoded = all.back();
  // Widens byte by byte, which is right only because the encoded text is plain ASCII.
  std::u32string wide(encoded.begin(), encoded.end());
  XQChar* plain = nullptr;
  int64_t plainLength = 0;
  ASSERT_EQ(hd->secure->decode(hd->secure, ctx->pool, reinterpret_cast<const XQChar*>(wide.data()),
                               int64_t(wide.size()), &plain, &plainLength, nullptr),
            0u);
  EXPECT_EQ(xqk::narrowUtf32(std::u32string(reinterpret_cast<char32_t*>(plain), size_t(plainLength))),
            "secret p\xC3\xA4ss");

  // Every element of the list in turn refused: the list ends there.
  for (size_t nth = 1; nth <= all.size(); ++nth) {
    // Both ways an add can fail must end the list alike: a Java exception and a plain false.
    for (bool throwing : {false, true}) {
      SCOPED_TRACE(std::to_string(nth) + (throwing ? " raises" : " refused"));
      LocalFrame frame(env);
      rec = record(ctx, int(nth), throwing);
      // Gives true at every position, the password's included. A password that cannot be encoded
      // is skipped, but one that cannot be added breaks the list.
      EXPECT_TRUE(createJobSubmissionArgumentVector(hd, ctx, env, rec, rp));
      // nth counts from 1, so nth - 1 elements remain: none for 1, only "-sn" for 2, and
      // everything but the encoded password for the last.
      EXPECT_EQ(read(rec), Strings(all.begin(), all.begin() + long(nth - 1)));
      EXPECT_FALSE(env->ExceptionCheck());
    }
  }
  env->DeleteLocalRef(osName);
  hd->ops.destroyRunParameters(hd, rp);
  destroy(ctx);
}

}  // namespace
