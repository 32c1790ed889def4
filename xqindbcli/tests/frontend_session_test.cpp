// Sessions built from run parameters by createSession: what the run
// parameters win over the connection options, the trust-store password, the
// class path, the SYNAPSE settings, the Spark properties, an allocation
// failure at each allocation, and the trace file and journal.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "frontend_fixture.h"
#include "xq/log.h"

namespace xqtest {
namespace {

// Fills run parameters, has createSession turn them into a session, and compares the session and
// its connection with the input. The case tables share one pattern: fill, mark the live blocks,
// create, check, destroy, and expect no block beyond the mark. Run parameters live until the
// fixture's teardown, so the mark must come after they are filled. Trace tests preset the UUID,
// which makes the trace file's name predictable, and they manage that file themselves.
class FrontEndSession : public FrontEndTest {
 protected:
  void TearDown() override {
    // The variable belongs to the process, so it would otherwise reach the class path of sessions
    // in later tests.
    unsetenv("ZOV_INDB_CLASS_PATH");
    FrontEndTest::TearDown();
  }
  // A refused creation returns null, which keep() passes through without recording it.
  OQASession* create(OQARunParms* parms) { return keep(ext->createSession(ext, parms)); }
};

// The run parameters' JDBC property text as XQChar text, kept by the test.
struct JdbcText {
  explicit JdbcText(const std::string& utf8) : text(u32(utf8)) {}
  // Stores pointers into this object's text, so the object must outlive each createSession that
  // uses these run parameters. The length counts characters, not bytes.
  void into(OQARunParms* p) const {
    p->session.jdbcProperties = chars(text);
    p->session.jdbcPropertiesLength = int64_t(text.size());
  }
  std::u32string text;
};

TEST_F(FrontEndSession, TheSessionHoldsWhatTheRunParametersDescribe) {
  const char* optionsPassword = secret("opt-Pa55");
  const std::string options = std::string("SERVER=db.example.net PORT=3306 DATABASE=sales USER=opt-user PASSWORD=") +
                              optionsPassword + " HTTPPATH=sql/protocolv1/o/1/0123-abc";
  OQARunParms* p = sessionParms("orders", kPlatformSingleStore);
  p->session.connectionOptions = text(options.c_str());
  p->session.queue = const_cast<char*>("analytics");
  p->session.driverMemory = 4;
  p->session.driverCores = 2;
  p->session.executors = 3;
  p->session.executorMemory = 8;
  p->session.executorCores = 5;
  p->session.sparkSpare = 6;
  p->session.heartbeatIdleLimit = 600000;
  p->session.autoRestart = 1;
  p->session.maxUnboundedLength = 32767;
  p->session.serviceUrl = text("https://livy.example.net");
  OQASession* s = create(p);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(shown(s->name), "orders");
  EXPECT_EQ(s->platform, kPlatformSingleStore);
  EXPECT_EQ(s->journal, jnl);
  // Both names refer to one connection object, and that object lives in the session's pool.
  EXPECT_EQ(s->dbConnection, s->engineConnection);
  ASSERT_NE(s->dbConnection, nullptr);
  EXPECT_EQ(s->dbConnection->pool, s->pool);
  EXPECT_EQ(oqaState(s), kSessionNotStarted);
  EXPECT_EQ(s->tracked, 0);
  EXPECT_STREQ(s->queue, "analytics");
  EXPECT_EQ(s->proxyUser, nullptr);
  EXPECT_EQ((std::vector<int32_t>{s->driverMemory, s->driverCores, s->executors, s->executorMemory, s->executorCores,
                                  s->sparkSpare, s->heartbeatIdleLimit}),
            (std::vector<int32_t>{4, 2, 3, 8, 5, 6, 600000}));
  EXPECT_EQ(s->autoRestart, 1);
  EXPECT_EQ(s->maxUnboundedLength, 32767);
  EXPECT_EQ(shown(s->serviceUrl), "https://livy.example.net");
  EXPECT_EQ(shown(s->dbConnection->server), "db.example.net");
  EXPECT_EQ(shown(s->user), "opt-user") << "the options' user when the run parameters give none";
  EXPECT_EQ(shown(s->password), optionsPassword);
  // The cluster id is the last segment of HTTPPATH: sql/protocolv1/o/1/0123-abc gives 0123-abc.
  EXPECT_EQ(shown(s->clusterId), "0123-abc");
  EXPECT_EQ(s->clusterId.text, s->dbConnection->clusterId.text) << "shared with the options";
  EXPECT_EQ(s->traceJournal, nullptr);
  EXPECT_EQ(s->traceFilePath, nullptr);
  EXPECT_EQ(ext->getSession(ext, "orders", 6), nullptr) << "createSession tracks nothing";
  EXPECT_TRUE(linesOf("frontend test").empty());
}

TEST_F(FrontEndSession, WhatTheRunParametersWinAndWhatTheyFillIn) {
  const char* runPassword = secret("run-Pa55");
  const char* optionsPassword = secret("opt-Pa55");
  const std::string options = std::string("USER=opt-user PASSWORD=") + optionsPassword +
                              " AUTHSCOPE=api://mine AUTHTYPE=basic";
  const std::string jdbc = "SSLTrustStore=/etc/ts.jks;TRUST_STORE_PASSWORD={ZOV011}dHMtUGE1NQ==;";
  secret("ts-Pa55");
  secret(jdbc.c_str());
  const JdbcText jdbcText(jdbc);
  // Set for the whole table, so each case runs with it, though a single case checks the result.
  setenv("ZOV_INDB_CLASS_PATH", "/opt/zov/jars", 1);
  // The cases below capture this array by reference and put its address into the run parameters,
  // so it has to live as long as the loop.
  char* sparkArray[] = {const_cast<char*>("spark.array=1"), const_cast<char*>("spark.other=2")};

  struct Case {
    const char* name;
    int32_t platform;
    std::function<void(OQARunParms*)> fill;
    std::function<void(const OQASession*)> check;
  } const cases[] = {
      {"user and password of the run parameters over the options'", kPlatformSingleStore,
       [&](OQARunParms* p) {
         p->session.connectionOptions = text(options.c_str());
         p->session.user = text("run-user");
         p->session.password = text(runPassword);
       },
       [&](const OQASession* s) {
         EXPECT_EQ(shown(s->user), "run-user");
         EXPECT_EQ(shown(s->password), runPassword);
         // The override lands in the session's own user field; the connection still holds what the
         // options said.
         EXPECT_EQ(shown(s->dbConnection->user), "opt-user") << "the options keep their own";
       }},
      {"the connection string of the run parameters when the options give none", kPlatformSingleStore,
       [](OQARunParms* p) { p->session.connectionString = text("jdbc:singlestore://h:3306/db"); },
       [](const OQASession* s) { EXPECT_EQ(shown(s->dbConnection->connectionString), "jdbc:singlestore://h:3306/db"); }},
      {"the options' connection string over the run parameters'", kPlatformSingleStore,
       [](OQARunParms* p) {
         p->session.connectionOptions = text("URI='jdbc:opt://h/db'");
         p->session.connectionString = text("jdbc:run://h/db");
       },
       [](const OQASession* s) { EXPECT_EQ(shown(s->dbConnection->connectionString), "jdbc:opt://h/db"); }},
      {"the trust-store password decoded into the connection string", kPlatformSingleStore,
       [&](OQARunParms* p) {
         p->session.connectionString = text("jdbc:x://h;SSLTrustStorePwd=old;ssl=true");
         jdbcText.into(p);
       },
       [&](const OQASession* s) {
         // The old value is replaced where it stands and ssl=true keeps its place. The input had
         // no final semicolon, the result ends with one.
         EXPECT_EQ(shown(s->dbConnection->connectionString), "jdbc:x://h;SSLTrustStorePwd=ts-Pa55;ssl=true;");
         // The property text itself is kept as given, with the password still in its encoded form.
         EXPECT_EQ(shown(s->dbConnection->jdbcProperties), jdbc);
       }},
      {"the trust-store password without a connection string", kPlatformSingleStore,
       [&](OQARunParms* p) { jdbcText.into(p); },
       [](const OQASession* s) { EXPECT_EQ(shown(s->dbConnection->connectionString), "SSLTrustStorePwd=ts-Pa55;"); }},
      {"the class path from the environment", kPlatformSingleStore, [](OQARunParms*) {},
       [](const OQASession* s) { EXPECT_EQ(shown(s->dbConnection->classPath), "/opt/zov/jars"); }},
      {"SYNAPSE's scope and auth type over the options'", kPlatformSynapse,
       [&](OQARunParms* p) { p->session.connectionOptions = text(options.c_str()); },
       [](const OQASession* s) {
         EXPECT_EQ(shown(s->dbConnection->authScope), "https://dev.azuresynapse.net/.default");
         // The length counts the 37 characters of the text, without a terminator.
         EXPECT_EQ(s->dbConnection->authScope.length, 37);
         EXPECT_EQ(shown(s->dbConnection->authType), "token");
         EXPECT_EQ(shown(s->tenant), "tenant-1");
         EXPECT_EQ(s->tenant.text, s->dbConnection->azureTenantId.text) << "one copy, shared";
       }},
      {"other platforms keep the options' scope and auth type", kPlatformCloudera,
       [&](OQARunParms* p) { p->session.connectionOptions = text(options.c_str()); },
       [](const OQASession* s) {
         EXPECT_EQ(shown(s->dbConnection->authScope), "api://mine");
         EXPECT_EQ(shown(s->dbConnection->authType), "basic");
       }},
      {"a Spark properties text beside an array: the text wins", kPlatformCloudera,
       [&](OQARunParms* p) {
         // Four things are tested in one text: the blanks around "=" are dropped, the "#" line is
         // skipped, the final newline adds no empty entry, and the array set beside it is ignored.
         // Two properties remain.
         p->session.sparkPropertiesText = text("spark.text = 1\n# note\nspark.more=2\n");
         p->session.sparkPropertyTexts = sparkArray;
         p->session.sparkPropertyCount = 2;
       },
       [](const OQASession* s) {
         // Must stop the check on a wrong count, since the lines after it index the array.
         ASSERT_EQ(s->sparkPropertyCount, 2);
         EXPECT_STREQ(s->sparkProperties[0], "spark.text=1");
         EXPECT_STREQ(s->sparkProperties[1], "spark.more=2");
       }},
      {"the array when no text is given", kPlatformCloudera,
       [&](OQARunParms* p) {
         p->session.sparkPropertyTexts = sparkArray;
         p->session.sparkPropertyCount = 2;
       },
       [&](const OQASession* s) {
         ASSERT_EQ(s->sparkPropertyCount, 2);
         EXPECT_STREQ(s->sparkProperties[1], "spark.other=2");
         // The pointers must differ, so that the session does not depend on the caller's array
         // after creation.
         EXPECT_NE(s->sparkProperties[1], sparkArray[1]) << "a copy";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OQARunParms* p = sessionParms("case", c.platform);
    c.fill(p);
    // Marked after fill, because the run parameters stay alive beyond this round and must not
    // count as the session's blocks.
    markBlocks();
    OQASession* s = create(p);
    ASSERT_NE(s, nullptr);
    c.check(s);
    // Destroyed here instead of at teardown, so that the block check on the next line sees the
    // session gone.
    destroy(s);
    expectNoBlockLeft();
  }
}

TEST_F(FrontEndSession, RefusedRunParametersBuildNothing) {
  secret("pw;extra=1");
  const JdbcText splicing("TRUST_STORE_PWD={ZOV011}cHc7ZXh0cmE9MQ==");
  struct Case {
    const char* name;
    int32_t platform;
    std::function<void(OQARunParms*)> fill;
    XQStatus status;
  } const cases[] = {
      {"SYNAPSE without a tenant", kPlatformSynapse, [](OQARunParms* p) { p->session.tenant = {}; },
       XQSJZCLI_E_AZURE_TENANT_REQUIRED},
      {"SYNAPSE with an empty tenant", kPlatformSynapse, [](OQARunParms* p) { p->session.tenant = text(""); },
       XQSJZCLI_E_AZURE_TENANT_REQUIRED},
      {"a decoded trust-store password that would add properties", kPlatformSingleStore,
       [&](OQARunParms* p) {
         // The decoded password is "pw;extra=1". Its semicolon would end the password property and
         // start a second one, extra=1, inside the connection string, so the whole session is
         // refused.
         p->session.connectionString = text("jdbc:x://h");
         splicing.into(p);
       },
       XQS_INVALID},
      {"a trust-store password that does not decode", kPlatformSingleStore,
       [](OQARunParms*) {}, 0x85FFCB01},
  };
  const JdbcText malformed("TRUST_STORE_PWD={ZOV011}%%%%");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OQARunParms* p = sessionParms("refused", c.platform);
    // Has to run after sessionParms, which gives a SYNAPSE session a tenant; the two tenant cases
    // take it away again or empty it.
    c.fill(p);
    // The malformed text is declared after the table, so its row has an empty fill and is
    // recognised here by its status.
    if (c.status == 0x85FFCB01) malformed.into(p);
    markBlocks();
    clearCaptures();
    EXPECT_EQ(create(p), nullptr);
    // A refusal writes exactly one line, and its status is the sole reason the caller can find, as
    // createSession returns just null.
    ASSERT_EQ(statusesOf("frontend test"), std::vector<XQStatus>{c.status});
    EXPECT_EQ(linesOf("frontend test")[0].severity, 4);
    if (c.status == XQSJZCLI_E_AZURE_TENANT_REQUIRED) {
      EXPECT_EQ(count("pool.create DBConnOptPool"), 0u) << "refused before anything is allocated";
    }
    expectNoBlockLeft();
  }
}

TEST_F(FrontEndSession, AnAllocationFailureAtEachAllocationLeavesNothing) {
  const JdbcText jdbc("TRUST_STORE_PASSWORD={ZOV011}dHMtUGE1NQ==;x=y");
  secret("ts-Pa55");
  setenv("ZOV_INDB_CLASS_PATH", "/opt/zov/jars", 1);
  // No options text: the options module keeps parsing past a value it could
  // not copy, which is its own documented way.
  OQARunParms* p = sessionParms("allocations", kPlatformSynapse);
  p->session.connectionString = text("jdbc:x://h");
  jdbc.into(p);
  p->session.user = text("run-user");
  p->session.password = text("run-password");
  p->session.serviceUrl = text("https://h");
  p->session.queue = const_cast<char*>("q");
  p->session.sparkPropertiesText = text("a=1\nb=2");
  markBlocks();
  const size_t pools = xqk::livePools();
  OQASession* s = nullptr;
  // Each round fails one allocation later than the round before. If creation needed 12
  // allocations, rounds 1 to 12 would return null and round 13 would succeed, because its fault
  // lies beyond the last allocation.
  for (int nth = 1; !s; ++nth) {
    SCOPED_TRACE(nth);
    // Ends the loop if creation keeps failing for a reason other than the fault.
    ASSERT_LT(nth, 200);
    xqk::failAllocation(nth);
    s = ext->createSession(ext, p);
    // Needed on success as well: a fault that was not reached would otherwise hit some later
    // allocation.
    xqk::clearFaults();
    // Leaves before the leak checks, since a living session rightly holds a pool and blocks.
    if (s) break;
    EXPECT_EQ(xqk::livePools(), pools);
    expectNoBlockLeft();
  }
  keep(s);
  // No failure was passed over: the session that came is whole.
  EXPECT_EQ(shown(s->name), "allocations");
  EXPECT_EQ(shown(s->tenant), "tenant-1");
  // Only the password moves into the connection string; x=y from the same property text does not
  // appear there.
  EXPECT_EQ(shown(s->dbConnection->connectionString), "jdbc:x://h;SSLTrustStorePwd=ts-Pa55;");
  EXPECT_EQ(shown(s->dbConnection->classPath), "/opt/zov/jars");
  EXPECT_EQ(shown(s->dbConnection->authType), "token");
  EXPECT_EQ(shown(s->user), "run-user");
  EXPECT_EQ(shown(s->serviceUrl), "https://h");
  EXPECT_STREQ(s->queue, "q");
  EXPECT_EQ(shown(s->password), "run-password");
  ASSERT_EQ(s->sparkPropertyCount, 2);
  EXPECT_STREQ(s->sparkProperties[1], "b=2");
}

// ---------------------------------------------------------------- trace

std::string contents(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing trace shows up as a failed
  // comparison.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file name prints the first three groups with their bytes reversed: 10 32 54 76 becomes
// 76543210, 98 ba becomes BA98 and dc fe becomes FEDC. The last eight bytes keep their order,
// 0123456789ABCDEF.
constexpr uint8_t kUuid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

TEST_F(FrontEndSession, ATracedSessionWritesToAFileOnlyItsOwnerReads) {
  OQARunParms* p = sessionParms("traced", kPlatformSingleStore);
  p->session.trace = 1;
  xqk::presetUuid(kUuid);
  OQASession* s = create(p);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->traceJournal, nullptr);
  ASSERT_NE(s->traceStream, nullptr);
  const std::string path = tracePath(s);
  EXPECT_EQ(path, "/tmp/SESSION_SINGLESTORE_76543210BA98FEDC0123456789ABCDEF.log");
  // The path is terminated, and the terminator is not part of its length.
  EXPECT_EQ(s->traceFilePath[s->traceFilePathLength], 0u);
  struct stat st{};
  // lstat describes the name itself, so a symbolic link at this path would fail the regular-file
  // check instead of being followed.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  xqlMessageToJnl(s->traceJournal, XQ_SEV_OUTPUT, xq::wide(U"[%hs] a trace line"), 0, "test");
  // Read while the session is still open, so the line has to reach the file without waiting for
  // the stream to be closed.
  EXPECT_EQ(contents(path), "[test] a trace line\n");

  // The fixture's destroy() would also unlink the trace file, which is still needed below.
  // Forgetting the session first keeps teardown from destroying it twice.
  forget(s);
  clearCaptures();
  EXPECT_EQ(ext->destroySession(ext, s), 0u);
  // The journal writes to the stream, so it has to go before the stream is closed.
  expectCallsInOrder({"jnl.destroy ZOVOQASessionTrace", "stream.close xqfileio"});
  EXPECT_EQ(contents(path), "[test] a trace line\n") << "the trace outlives the session";

  // A file at that name is not taken: the next session with the same name
  // has no trace, and so has one where a link stands.
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    // Nothing creates this target, so if it exists after the link round, the file was opened
    // through the link.
    const std::string target = "/tmp/xqindbcli_trace_target_" + std::to_string(getpid());
    if (link) {
      // The order of the rounds matters: the first one meets the trace file left from above, the
      // second replaces it with a link to a target that does not exist.
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    // Preset again before each creation, so that the session tries the very path that is already
    // taken.
    xqk::presetUuid(kUuid);
    OQASession* again = create(p);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->traceJournal, nullptr);
    EXPECT_EQ(again->traceStream, nullptr);
    EXPECT_EQ(again->traceFilePath, nullptr);
    EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "the link was not followed";
    destroy(again);
  }
  ::unlink(path.c_str());
  EXPECT_TRUE(linesOf("frontend test").empty()) << "no trace is no error";
}

TEST_F(FrontEndSession, AStreamOrJournalThatCannotBeMadeLeavesAWorkingSessionWithoutTrace) {
  OQARunParms* p = sessionParms("untraced", kPlatformCloudera);
  p->session.trace = 1;
  // One mark serves all three rounds, because each of them destroys its session before the next
  // begins.
  markBlocks();
  for (const char* service : {"xqStreamOpen", "xqJnlCreate", "xqUuidGenerate"}) {
    SCOPED_TRACE(service);
    clearCaptures();
    // Keeps the expected file name fixed, so that the check for a leftover file looks at the right
    // path.
    xqk::presetUuid(kUuid);
    xqk::failFactory(service);
    OQASession* s = create(p);
    xqk::clearFaults();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->traceJournal, nullptr);
    EXPECT_EQ(s->traceStream, nullptr);
    EXPECT_EQ(s->traceFilePath, nullptr);
    // Of the three failures, only the journal's comes after the stream was opened, so that round
    // alone has a stream to close.
    EXPECT_EQ(count("stream.close xqfileio"), std::string(service) == "xqJnlCreate" ? 1u : 0u)
        << "a stream that was opened is closed";
    // The platform's name is part of the file name: CLOUDERA here, SINGLESTORE in the test above.
    EXPECT_EQ(::access("/tmp/SESSION_CLOUDERA_76543210BA98FEDC0123456789ABCDEF.log", F_OK), -1)
        << "no file left behind";
    EXPECT_EQ(shown(s->name), "untraced");
    destroy(s);
    // A trace that cannot be set up is dropped silently; the caller finds out from the empty trace
    // fields.
    EXPECT_TRUE(linesOf("frontend test").empty());
  }
  expectNoBlockLeft();
}

}  // namespace
}  // namespace xqtest
