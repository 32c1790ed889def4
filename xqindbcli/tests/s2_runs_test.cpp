// Model runs, data steps and actions against the scripted fake: the
// statements and commands sent, the engine's statuses, the response rows and
// the clean-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

#include <regex>

#include "s2_fixture.h"

namespace xqtest {
namespace {

using nlohmann::json;

// Runs models, data steps and actions through ext against a fake server that answers statements by
// pattern and logs what it receives. SetUp scripts an engine reply with status 0, opens a session
// and makes run parameters; a test then alters the script or the parameters, makes the call, and
// reads the log, the journal and the job's fields. Data steps and actions store a job row, call
// the engine's function and delete the row again, whereas a model run only sends its command. The
// log outlives a call, so loops that count statements clear it for each case.
constexpr char kFunctionText[] =
    "CREATE OR REPLACE FUNCTION `engdb`.`zovjzFunction`(`command` TEXT) RETURNS TABLE(`status` BIGINT, `message` "
    "TEXT) AS COLLOCATED SERVICE '/opt/zov/zovjz.sock' FORMAT ROWDAT_1";
// Contains characters that are special in a regular expression, so it must be escaped before it
// serves as a pattern.
constexpr char kJobTableText[] =
    "CREATE ROWSTORE REFERENCE TABLE IF NOT EXISTS `engdb`.`zovjzv5` (`job` JSON, `hash` CHAR(32) NOT NULL, `ts` "
    "TIMESTAMP, PRIMARY KEY (`hash`))";

// The pattern matches only the call with its (?) placeholder, not the CREATE FUNCTION statement
// that also names the function. The explicit json::array calls matter: a braced list of pairs that
// begin with strings would become a JSON object.
json engineRows(const json& rows) {
  return {{"match", "zovjzFunction`\\(\\?\\)"},
          {"columns", json::array({json::array({"status", "longlong"}), json::array({"message", "string"})})},
          {"rows", rows}};
}
// The length column is text, so a test can supply a value that is not a number.
json responseRows(const json& rows) {
  return {{"match", "^SELECT \\* FROM `engdb`.`zovjzresponsev1`"},
          {"columns", json::array({json::array({"hash", "string"}), json::array({"name", "string"}),
                                   json::array({"part", "string"}), json::array({"length", "string"}),
                                   json::array({"response", "blob"})})},
          {"rows", rows}};
}

class S2Runs : public S2Test {
 protected:
  void SetUp() override {
    S2Test::SetUp();
    encodedPassword = encoded(kFakePassword);
    ASSERT_FALSE(encodedPassword.empty());
    secret(keepText(encodedPassword));
    // The default reply is one row with status 0, enough for a run to succeed. A later script call
    // in a test takes its place.
    mysqlFake().script(json::array({engineRows(json::array({json::array({0, "done"})}))}));
    // The fake is shared by all tests in the process, so statements of earlier tests must go.
    mysqlFake().clearLog();
    s = session(fakeOptions());
    ASSERT_NE(s, nullptr);
    p = runParms();
    xqk::clearCaptures();
  }
  void TearDown() override {
    // The environment belongs to the process; a value left set would add properties to the
    // commands of later tests.
    unsetenv("ZOV_INDB_PROPERTIES");
    S2Test::TearDown();
  }

  // Reaches only the parameters made in SetUp; tests that make their own run must fill its action
  // directly.
  ActionInfo& action() { return p->job.metadata.actionInfo; }

  // The log's entries of a kind whose statement the pattern matches.
  static std::vector<json> logged(const std::string& kind, const std::string& pattern) {
    std::vector<json> out;
    const std::regex re(pattern);
    // The kind is compared first, so the statement text is read only from entries of the wanted
    // kind. The pattern is searched for, not matched whole, so it needs its own anchors.
    for (const json& e : mysqlFake().log())
      if (e["kind"] == kind && std::regex_search(e["sql"].get<std::string>(), re)) out.push_back(e);
    return out;
  }
  // Kind and text are joined, as in "execute SELECT ...", so one comparison covers both. Logins
  // are left out.
  static std::vector<std::string> statements() {
    std::vector<std::string> out;
    for (const json& e : mysqlFake().log())
      if (e["kind"] != "login") out.push_back(e["kind"].get<std::string>() + " " + e["sql"].get<std::string>());
    return out;
  }
  // The command of the one engine call.
  static std::string command() {
    // Exactly one engine call is expected since the log was last cleared; a second run without
    // clearing fails here. With no call the result is empty, so nothing is indexed out of range.
    const auto calls = logged("execute", "zovjzFunction`\\(\\?\\)");
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? std::string() : calls[0]["params"][0].get<std::string>();
  }
  // Where the statement was logged among all statements, or -1.
  static int position(const std::string& kindAndPattern) {
    // Gives the first match. The -1 for a missing statement is lower than any real position, so a
    // "comes before" check alone does not prove that the earlier statement was sent.
    const auto all = statements();
    const std::regex re(kindAndPattern);
    for (size_t i = 0; i < all.size(); ++i)
      if (std::regex_search(all[i], re)) return int(i);
    return -1;
  }

  std::string encodedPassword;
  OQASession* s = nullptr;
  OQARunParms* p = nullptr;
};

// The three names cover the ways to give a table: mdb.models is split into database and table, the
// bare name in takes the session's engdb, and the backticks around odb and out are removed.
TEST_F(S2Runs, AModelRunCreatesTheFunctionAndSendsTheCommandWithoutAJobRow) {
  action().modelName = text("m1");
  action().modelTableName = text("mdb.models");
  action().inputTableName = text("in");
  action().inputQuery = text("select 1");
  action().outputTableName = text("`odb`.`out`");
  action().outputTableKeys = text("k1;k2");
  action().keepListColumns = text("a b");
  p->job.metadata.localeName = text("en_US");
  EXPECT_EQ(ext->runModel(ext, s, p), 0u);
  // The whole list is compared, so an extra statement, such as a job row's insert, fails the test.
  EXPECT_EQ(statements(), (std::vector<std::string>{"query " + std::string(kFunctionText),
                                                    "prepare SELECT `status`, `message` FROM `engdb`.`zovjzFunction`(?)",
                                                    "execute SELECT `status`, `message` FROM `engdb`.`zovjzFunction`(?)"}));
  // The order of the keys is part of what is checked, and the password appears in its encoded
  // form.
  EXPECT_EQ(command(), "RUNMODEL jzdatabase=\"engdb\" databaseUser=\"engine-user\" databasePassword=\"" +
                           encodedPassword +
                           "\" submitter=\"engine-user\" locale=\"en_US\" modelName=\"m1\" modelDatabase=\"mdb\" "
                           "modelTable=\"models\" inputDatabase=\"engdb\" inputTable=\"in\" inputQuery=\"select 1\" "
                           "outputDatabase=\"odb\" outputTable=\"out\" outputKey=\"k1;k2\" keepListColumns=\"a b\"");
  EXPECT_TRUE(journalHolds(0, "ZOV/JZ response: Status:[0] done"));
}

TEST_F(S2Runs, ADataStepStoresItsJobRowAndRemovesItAfterTheCall) {
  EXPECT_EQ(ext->runDataStep(ext, s, p), 0u);
  // The key exists only after the run has filled it in, and it is read by its length, not up to a
  // terminator. Its 32 characters fit the CHAR(32) column.
  const std::string key(p->job.metadata.hashCode.text, size_t(p->job.metadata.hashCode.length));
  ASSERT_EQ(key.size(), 32u);
  // The inner replacement puts a backslash before each special character, so ( becomes \( and the
  // text matches literally.
  EXPECT_GE(position("^query " + std::regex_replace(kJobTableText, std::regex(R"([()\[\]*.?])"), R"(\$&)")), 0);
  const auto inserts = logged("execute", "^INSERT INTO `engdb`.`zovjzv5` \\(`job`, `hash`, `ts`\\) VALUES \\(\\?, \\?, \\?\\)");
  ASSERT_EQ(inserts.size(), 1u);
  const json& params = inserts[0]["params"];
  EXPECT_NE(params[0].get<std::string>().find(key), std::string::npos) << "the job's JSON names its key";
  EXPECT_EQ(params[1], key);
  EXPECT_TRUE(std::regex_match(params[2]["datetime"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  const auto deletes = logged("execute", "^DELETE FROM `engdb`.`zovjzv5` WHERE `hash` = \\?");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["params"][0], key);
  // The job row must be stored before the engine is called and removed only after the call. The
  // counts above prove that both statements exist, so a -1 cannot pass here.
  EXPECT_LT(position("^execute INSERT INTO `engdb`.`zovjzv5`"), position("^execute SELECT `status`"));
  EXPECT_LT(position("^execute SELECT `status`"), position("^execute DELETE FROM `engdb`.`zovjzv5`"));
  EXPECT_NE(command().find("RUNDATASTEP "), std::string::npos);
  EXPECT_EQ(logged("query", "format_").size(), 0u) << "no format table without a blob";
  EXPECT_EQ(p->job.metadata.serviceType, 4);
  EXPECT_EQ(p->job.metadata.serviceImplementation, 0);
}

TEST_F(S2Runs, AFormatLibraryGoesInPiecesOfTwoMebibytesAndIsDroppedAfterTheRun) {
  // The two sizes sit on either side of the limit: 2097152 bytes fit one piece, and one byte more
  // gives a second piece of a single byte.
  for (const int64_t size : {int64_t(2097152), int64_t(2097153)}) {
    SCOPED_TRACE(size);
    mysqlFake().clearLog();
    // Fresh parameters for each size keep the format library recorded by one run out of the next.
    OQARunParms* run = runParms();
    std::string blob(size_t(size), 'f');
    // The run holds a plain pointer into the blob, which therefore has to outlive the call.
    run->job.metadata.actionInfo.formatLibraryBlob = blob.data();
    run->job.metadata.actionInfo.formatLibraryBlobLength = size;
    EXPECT_EQ(ext->runDataStep(ext, s, run), 0u);
    ASSERT_EQ(run->job.metadata.formatLibraryCount, 1);
    const std::string table(run->job.metadata.formatLibrary->tableName.text);
    EXPECT_TRUE(std::regex_match(table, std::regex("format_[0-9A-Fa-f]{32}")));
    EXPECT_GE(position("^query CREATE TABLE `engdb`.`" + table + "` \\(`_index_` BIGINT, `blob` LONGBLOB, `_offset_` "
                       "BIGINT, `_size_` BIGINT\\)"), 0);
    const auto pieces = logged("execute", "^INSERT INTO `engdb`.`" + table + "`");
    ASSERT_EQ(pieces.size(), size > 2097152 ? 2u : 1u);
    int64_t offset = 0;
    for (const json& piece : pieces) {
      // A format library is stored as it is: `_index_` is 0, where a published model has its
      // uncompressed length, and `_size_` is the blob's own size.
      EXPECT_EQ(piece["params"][0], 0);
      // The offset must equal the bytes already seen, so for 2097153 bytes the pieces start at 0
      // and 2097152.
      EXPECT_EQ(piece["params"][2], offset);
      EXPECT_EQ(piece["params"][3], size);
      offset += piece["params"][1]["length"].get<int64_t>();
    }
    EXPECT_EQ(offset, size);
    // A missing drop gives -1 and fails this check too.
    EXPECT_GT(position("^query DROP TABLE IF EXISTS `engdb`.`" + table + "`"), position("^execute SELECT `status`"));
  }
}

// A zero status after a non-zero one does not clear it: 5 then 0 gives 5, and 0 then 7 gives 7.
// Zero is returned only when every row is zero.
TEST_F(S2Runs, TheLastNonZeroEngineStatusIsTheRunsStatus) {
  struct Case {
    json rows;
    XQStatus status;
    int severity;
  } cases[] = {
      {{{5, "five"}, {0, "zero"}}, 5, XQ_SEV_ERROR},
      {{{0, "zero"}, {7, "seven"}}, 7, XQ_SEV_ERROR},
      {{{0, "a"}, {0, "b"}}, 0, XQ_SEV_NOTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.dump());
    xqk::clearCaptures();
    mysqlFake().script(json::array({engineRows(c.rows)}));
    EXPECT_EQ(ext->runModel(ext, s, p), c.status);
    // The rows are journalled as one line with nothing between them, for example "ZOV/JZ response:
    // Status:[5] fiveZOV/JZ response: Status:[0] zero". The line has error severity as soon as the
    // run's status is not zero.
    std::string expected;
    for (const json& row : c.rows)
      expected += "ZOV/JZ response: Status:[" + std::to_string(row[0].get<int>()) + "] " + row[1].get<std::string>();
    bool found = false;
    for (const auto& l : xqk::journalLines())
      if (l.text == expected) found = (l.severity == c.severity);
    EXPECT_TRUE(found) << expected;
  }
}

// The length column has to be a number and equal the size of the data: "5" fits hello, "5x" is not
// a number and "7" is another length. The last two leave the job without a response, yet the
// response rows and the job row are deleted in all three cases.
TEST_F(S2Runs, AnActionReadsItsResponseAndRemovesTheResponseRowsAndTheJobRow) {
  struct Case {
    const char* what;
    json row;
    XQStatus status;
    const char* response;
  } cases[] = {
      {"good", {"k", "RESPONSE", "1", "5", "hello"}, 0, "hello"},
      {"not a number", {"k", "RESPONSE", "1", "5x", "hello"}, kResponseLengthText, nullptr},
      {"another length", {"k", "RESPONSE", "1", "7", "hello"}, kResponseLengthMismatch, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mysqlFake().clearLog();
    // Two entries are scripted because an action first calls the engine and then selects its
    // response.
    mysqlFake().script(json::array({engineRows(json::array({json::array({0, "ok"})})), responseRows(json::array({c.row}))}));
    OQARunParms* run = runParms();
    EXPECT_EQ(ext->runAction(ext, s, run), c.status);
    if (c.response)
      EXPECT_EQ(std::string(static_cast<const char*>(run->job.actionResponse), size_t(run->job.actionResponseLength)),
                c.response);
    else
      EXPECT_EQ(run->job.actionResponse, nullptr);
    const std::string key(run->job.metadata.hashCode.text, size_t(run->job.metadata.hashCode.length));
    const auto responses = logged("execute", "^DELETE FROM `engdb`.`zovjzresponsev1` WHERE `hash` = \\? AND `name` = \\?");
    ASSERT_EQ(responses.size(), 1u);
    // The scripted row carries the hash "k", so this also shows that the delete uses the job's own
    // key and not the one read back.
    EXPECT_EQ(responses[0]["params"], json({key, "RESPONSE"}));
    const auto jobs = logged("execute", "^DELETE FROM `engdb`.`zovjzv5`");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["params"][0], key);
    EXPECT_NE(command().find("RUNACTION "), std::string::npos);
    EXPECT_EQ(run->job.metadata.serviceType, 5);
    EXPECT_EQ(run->job.metadata.serviceImplementation, 3);
  }
}

// A limit of 0 or -1 counts as not set. A positive one is sent between the password and the
// submitter, and the search text checks that place as well.
TEST_F(S2Runs, OptionalKeysAppearOnlyWhenSet) {
  struct Case {
    const char* what;
    int64_t maxUnbounded;
    const char* properties;
    const char* force;
    const char* present;  // in the command, or null
    const char* absent;   // key that must not appear, or null
  } cases[] = {
      {"max 0", 0, nullptr, nullptr, nullptr, " maxUnboundedLength="},
      {"max -1", -1, nullptr, nullptr, nullptr, " maxUnboundedLength="},
      {"max 5", 5, nullptr, nullptr, " databasePassword=\"ENC\" maxUnboundedLength=\"5\" submitter=", nullptr},
      {"no properties", 0, nullptr, nullptr, nullptr, " properties="},
      {"properties", 0, "p1=a;p2=b c", nullptr, " properties=\"p1=a;p2=b c\"", nullptr},
      {"force", 0, nullptr, "true", " forceOverwrite=\"true\"", nullptr},
      {"no force", 0, nullptr, nullptr, nullptr, " forceOverwrite="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mysqlFake().clearLog();
    // The limit lives in the session, which all cases share, so each case sets it, including those
    // about other keys.
    s->maxUnboundedLength = c.maxUnbounded;
    if (c.properties) setenv("ZOV_INDB_PROPERTIES", c.properties, 1);
    else unsetenv("ZOV_INDB_PROPERTIES");
    OQARunParms* run = runParms();
    if (c.force) run->job.metadata.actionInfo.forceOverwrite = text(c.force);
    EXPECT_EQ(ext->runModel(ext, s, run), 0u);
    const std::string cmd = command();
    // ENC in the table stands for the encoded password, which is known only at run time.
    if (c.present)
      EXPECT_NE(cmd.find(std::regex_replace(c.present, std::regex("ENC"), encodedPassword)), std::string::npos)
          << cmd;
    if (c.absent) EXPECT_EQ(cmd.find(c.absent), std::string::npos) << cmd;
  }
}

// A password that is already encoded must not be encoded a second time on its way into the
// command.
TEST_F(S2Runs, AnEncodedPasswordLogsInAndIsSentUnchanged) {
  OQASession* encodedSession =
      session("SERVER=127.0.0.1 PORT=" + std::to_string(mysqlFake().port()) +
              " DATABASE=engdb USER=engine-user PASSWORD='" + encodedPassword + "'");
  ASSERT_NE(encodedSession, nullptr);
  EXPECT_EQ(ext->runModel(ext, encodedSession, p), 0u);
  EXPECT_NE(command().find(" databasePassword=\"" + encodedPassword + "\""), std::string::npos);
}

// Values are wrapped in double quotes in the command, so one inside a value would end it early.
// The run is refused before the engine statement is even prepared.
TEST_F(S2Runs, AValueWithADoubleQuoteIsRefusedAndNoCommandIsSent) {
  action().inputQuery = text("select \"x\"");
  EXPECT_EQ(ext->runModel(ext, s, p), XQS_INVALID);
  EXPECT_TRUE(logged("prepare", "zovjzFunction`\\(\\?\\)").empty());
}

TEST_F(S2Runs, LongCommandsGoWholeAndLongMessagesAreCutToTheBuffer) {
  const std::string query(40000, 'q');
  action().inputQuery = text(query);
  // The fake expands this object into a message of 40000 characters.
  mysqlFake().script(json::array(
      {engineRows(json::array({json::array({0, json::object({{"repeat", "x"}, {"times", 40000}})})}))}));
  EXPECT_EQ(ext->runModel(ext, s, p), 0u);
  EXPECT_NE(command().find(" inputQuery=\"" + query + "\""), std::string::npos);
  // Only the message is cut, to 32768 characters; the prefix comes on top of that. The run still
  // succeeds, and no statement error is journalled.
  const std::string expected = "ZOV/JZ response: Status:[0] " + std::string(32768, 'x');
  bool found = false;
  for (const auto& l : xqk::journalLines()) found = found || l.text == expected;
  EXPECT_TRUE(found);
  EXPECT_FALSE(journalHolds(kStatementError));
}

// The clean-up must not depend on the engine call having been reached: the job row and the format
// table go even when the function cannot be created, and the creation's error is still the status
// returned.
TEST_F(S2Runs, AFailedFunctionCreationStillRemovesTheJobRowAndTheFormatTable) {
  mysqlFake().script(json::array({{{"match", "^CREATE OR REPLACE FUNCTION"}, {"error", {1064, "not here"}}}}));
  // Ten bytes are enough, as any blob with a length brings the format table into play.
  std::string blob(10, 'b');
  action().formatLibraryBlob = blob.data();
  action().formatLibraryBlobLength = int64_t(blob.size());
  EXPECT_EQ(ext->runDataStep(ext, s, p), kStatementError);
  EXPECT_TRUE(journalHolds(kStatementError, "[1064][not here]"));
  EXPECT_EQ(logged("execute", "^DELETE FROM `engdb`.`zovjzv5`").size(), 1u);
  EXPECT_EQ(logged("query", "^DROP TABLE IF EXISTS `engdb`.`format_").size(), 1u);
  EXPECT_TRUE(logged("prepare", "zovjzFunction`\\(\\?\\)").empty());
}

// Data steps and actions both need this module and stop before preparing anything when it cannot
// be loaded.
TEST_F(S2Runs, AMissingMetadataModuleIsReported) {
  xqk::failExtensionLoad("zovjzmetaobject");
  EXPECT_EQ(ext->runDataStep(ext, s, p), kMetaObjectNotLoaded);
  EXPECT_EQ(ext->runAction(ext, s, p), kMetaObjectNotLoaded);
  EXPECT_TRUE(logged("prepare", ".").empty()) << "nothing was sent";
}

}  // namespace
}  // namespace xqtest

namespace xqtest {
namespace {

// Failures no server causes, reached through the layer's fault hook.
TEST_F(S2Runs, LibraryFailuresGiveTheirStatuses) {
  // The returned and the journalled status are listed apart because they can differ: a failed
  // prepare in a model run returns XQS_NOMEM but is journalled as kStatementError.
  struct Case {
    const char* fault;
    bool publish;  // else a model run
    XQStatus status;
    XQStatus journalled;
  } cases[] = {
      {"init:1", true, kConnectFailed, 0x9ABFE040},
      {"stmt_init:1", true, XQS_NOMEM, XQS_NOMEM},
      {"bind_param:1", true, kStatementError, kStatementError},
      {"execute:1", true, kStatementError, kStatementError},
      {"stmt_prepare:1", false, XQS_NOMEM, kStatementError},
      {"bind_result:1", false, XQS_NOMEM, kStatementError},
      {"fetch:1", false, kStatementError, kStatementError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Several cases expect the same journal status, so old lines would hide a missing one.
    xqk::clearCaptures();
    setOption("ZOVS2.FAULT", c.fault);
    // The flag picks the call that meets the fault: publishing binds parameters and executes,
    // while a model run also binds and fetches results.
    const XQStatus status =
        c.publish ? ext->publishModel(ext, s, "engdb.faulty", "model", 5) : ext->runModel(ext, s, p);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(journalHolds(c.journalled));
    if (c.journalled == kStatementError) EXPECT_TRUE(journalHolds(kStatementError, "[2000][injected failure]"));
  }
  xqk::clearCaptures();
  // The option still names the last fault at this point, yet the run succeeds because that fault
  // has already fired. It also shows that the session survives the failures before it.
  EXPECT_EQ(ext->runModel(ext, s, p), 0u) << "a fault is armed once";
}

}  // namespace
}  // namespace xqtest

namespace xqtest {
namespace {

// Giving a CA makes TLS compulsory: a server without it is refused, with no fallback to a plain
// connection.
TEST_F(S2Runs, ACaRefusesAServerThatOffersNoTls) {
  OQASession* tls = session(fakeOptions("engdb", "SSL_CA=" + xq::test::TestCertificates::get().caCert));
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(ext->runModel(ext, tls, p), kConnectFailed);
  EXPECT_TRUE(journalHolds(kConnectError));
  EXPECT_TRUE(logged("query", ".").empty()) << "no statement went out in the clear";
}

TEST_F(S2Runs, TheModuleAnswersTheHandshakeAndGivesNothingWithoutItsLibraryOrHelper) {
  // The module is opened directly here, outside the kernel's loader, so that its version entry
  // point can be called by itself.
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/zovoqacli_s2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto extver = reinterpret_cast<XQStatus (*)(XQHndlp, uint64_t*, uint64_t*)>(dlsym(lib, "xqextver"));
  ASSERT_NE(extver, nullptr);
  uint64_t version = 0, release = 0;
  EXPECT_EQ(extver(h, &version, &release), 0x72055u);
  dlclose(lib);

  // Taken before the failing loads, so a pool left behind by either of them shows as a higher
  // count.
  const size_t pools = xqk::livePools();
  // The loader takes the name's length in characters, and zovoqacli_s2 has 12.
  auto loadBackend = [&] {
    return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovoqacli_s2"), 12, jnl);
  };
  // Makes the client library's start-up fail. The load must then give null, report the error and
  // release whatever it had already set up.
  setOption("ZOVS2.FAULT", "server_init:1");
  EXPECT_EQ(loadBackend(), nullptr);
  bool reported = false;
  for (const auto& l : xqk::journalLines())
    reported = reported || (l.text == "Failed to load MySQL library." && l.severity == XQ_SEV_ERROR);
  EXPECT_TRUE(reported);
  EXPECT_EQ(xqk::livePools(), pools);

  // The earlier fault fires once, so this second load fails because of the helper alone.
  xqk::failExtensionLoad("zovjzclihelper");
  EXPECT_EQ(loadBackend(), nullptr);
  EXPECT_EQ(xqk::livePools(), pools) << "the record's pool went with it";
}

}  // namespace
}  // namespace xqtest
