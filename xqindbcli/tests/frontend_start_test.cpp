// Sessions started remotely by createSessionForStart against the recording
// REST clients and Scala generator: per platform, a second start, a start
// after a stop, the modules that are missing or fail, a restart that fails,
// and getSession, stopSession and destroySession.
#include <functional>

#include "frontend_fixture.h"

namespace xqtest {
namespace {

// Starts sessions through the front end and judges each step by what it left behind: the calls the
// recording modules noted, the load and destroy events, the journal lines and the session's own
// fields. A step usually runs as parameters first, then clearCaptures, then the operation, so that
// the counts cover that operation alone. Faults are set through xqk shortly before the call they
// are meant for. Pools and blocks are compared with a count or mark taken beforehand, which is how
// a leak shows.
class FrontEndStart : public FrontEndTest {
 protected:
  OQASession* start(OQARunParms* parms) { return keep(ext->createSessionForStart(ext, parms)); }
  // Keeps to lines under the journal name "frontend test"; a failure that only the REST client
  // reports therefore leaves this list empty.
  std::vector<XQStatus> statuses() const { return statusesOf("frontend test"); }
};

TEST_F(FrontEndStart, LivyPlatformsLoadTheClientMakeTheImportsAndCreateAnInstance) {
  for (int32_t platform : {kPlatformSynapse, kPlatformCloudera}) {
    SCOPED_TRACE(platform);
    OQARunParms* p = sessionParms("livy", platform);
    markBlocks();
    clearCaptures();
    OQASession* s = start(p);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(calls("zovoqacli_scalagen"),
              std::vector<std::string>{"genImportStatements platform=" + std::to_string(platform)});
    // The startup text is exactly what the generator returned, so the imports have to be made
    // before the instance.
    EXPECT_EQ(calls("zovoqarest_livy"),
              std::vector<std::string>{std::string("createInstance session=livy startup=") + recorder::kRecordedImports});
    EXPECT_EQ(shown(s->startupProgram), recorder::kRecordedImports);
    EXPECT_EQ(count("ext.load zovoqacli_scalagen"), count("ext.destroy zovoqacli_scalagen"));
    EXPECT_EQ(count("ext.load zovoqarest_livy"), 1u);
    EXPECT_EQ(count("ext.destroy zovoqarest_livy"), 0u) << "the session keeps the Livy client";
    EXPECT_NE(s->livyModule, nullptr);
    EXPECT_NE(s->livyInstance, nullptr);
    EXPECT_EQ(oqaState(s), kSessionIdle);
    EXPECT_EQ(shown(s->remoteSessionId).rfind("livy-", 0), 0u);
    EXPECT_EQ(s->tracked, 1);
    EXPECT_EQ(ext->getSession(ext, "livy", 4), s);
    ASSERT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_I_SESSION_STARTED});
    EXPECT_EQ(linesOf("frontend test")[0].severity, 2);
    destroy(s);
    expectNoBlockLeft();
  }
}

TEST_F(FrontEndStart, ASecondStartGivesTheSameSessionAndAStartAfterAStopRefreshesOnlyTheListedFields) {
  OQARunParms* first = sessionParms("reused", kPlatformCloudera);
  first->session.queue = const_cast<char*>("first-queue");
  first->session.user = text("first-user");
  OQASession* s = start(first);
  ASSERT_NE(s, nullptr);

  clearCaptures();
  // The session is idle, so the second start hands back the same pointer and journals a warning
  // without touching client or generator.
  EXPECT_EQ(ext->createSessionForStart(ext, first), s);
  ASSERT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_W_SESSION_ALREADY_STARTED});
  // Severity is checked apart from the status, whose letter does not settle it: this warning is
  // written at 2, like the started message, while the already stopped one is written at 3.
  EXPECT_EQ(linesOf("frontend test")[0].severity, 2);
  EXPECT_TRUE(calls("zovoqarest_livy").empty());
  EXPECT_TRUE(calls("zovoqacli_scalagen").empty());

  clearCaptures();
  // A stop gives up the instance but neither the client module nor the place under the session's
  // name, which is what lets the next start reuse both.
  ASSERT_EQ(ext->stopSession(ext, s), 0u);
  EXPECT_EQ(calls("zovoqarest_livy"), std::vector<std::string>{"destroyInstance session=reused"});
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_I_SESSION_STOPPED});
  EXPECT_EQ(s->livyInstance, nullptr);
  EXPECT_EQ(oqaState(s), kSessionStopped);
  EXPECT_EQ(ext->getSession(ext, "reused", 6), s) << "a stopped session stays tracked";
  const std::string firstId = shown(s->remoteSessionId);

  // The same name with other values in seven fields: the five numbers set below are taken over,
  // while queue and user keep those of the first start.
  OQARunParms* again = sessionParms("reused", kPlatformCloudera);
  again->session.queue = const_cast<char*>("second-queue");
  again->session.user = text("second-user");
  again->session.driverCores = 7;
  again->session.executors = 9;
  again->session.heartbeatIdleLimit = 1234;
  again->session.autoRestart = 1;
  again->session.maxUnboundedLength = 99;
  clearCaptures();
  EXPECT_EQ(start(again), s);
  EXPECT_EQ(s->driverCores, 7);
  EXPECT_EQ(s->executors, 9);
  EXPECT_EQ(s->heartbeatIdleLimit, 1234);
  EXPECT_EQ(s->autoRestart, 1);
  EXPECT_EQ(s->maxUnboundedLength, 99);
  EXPECT_STREQ(s->queue, "first-queue") << "not refreshed";
  EXPECT_EQ(shown(s->user), "first-user") << "not refreshed";
  EXPECT_EQ(calls("zovoqarest_livy").size(), 1u);
  EXPECT_EQ(calls("zovoqarest_livy")[0].rfind("createInstance session=reused", 0), 0u);
  EXPECT_NE(shown(s->remoteSessionId), firstId) << "a new remote session";
  EXPECT_EQ(oqaState(s), kSessionIdle);
  EXPECT_EQ(count("ext.load zovoqarest_livy"), 0u) << "the kept client";
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_I_SESSION_STARTED});
}

TEST_F(FrontEndStart, DatabricksNeedsARunningClusterAndKeepsNoModule) {
  // A lower-case answer counts as running; PENDING further down stops the start.
  xqk::setOptionText("ZOVOQAREST_DBRIX.CLUSTER_STATE", "running");
  OQASession* s = start(sessionParms("bricks", kPlatformDatabricks));
  ASSERT_NE(s, nullptr);
  // Order matters in this list: the cluster state is asked for first, and the context is created
  // only once it is known to be running.
  EXPECT_EQ(calls("zovoqarest_dbrix"),
            (std::vector<std::string>{"getClusterState session=bricks", "createInstance session=bricks"}));
  EXPECT_EQ(calls("zovoqacli_scalagen"), std::vector<std::string>{"genImportStatements platform=4"});
  EXPECT_EQ(s->livyModule, nullptr);
  // Unlike Livy, no client stays with the session: the start releases its own, and the stop below
  // has to load the module again, so each balances separately.
  EXPECT_EQ(count("ext.load zovoqarest_dbrix"), count("ext.destroy zovoqarest_dbrix"));
  EXPECT_EQ(oqaState(s), kSessionIdle);
  EXPECT_EQ(shown(s->remoteSessionId).rfind("context-", 0), 0u);

  clearCaptures();
  ASSERT_EQ(ext->stopSession(ext, s), 0u);
  EXPECT_EQ(calls("zovoqarest_dbrix"), std::vector<std::string>{"destroyInstance session=bricks"});
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_I_SESSION_STOPPED});
  EXPECT_EQ(count("ext.load zovoqarest_dbrix"), count("ext.destroy zovoqarest_dbrix"));
  destroy(s);
  markBlocks();

  xqk::setOptionText("ZOVOQAREST_DBRIX.CLUSTER_STATE", "PENDING");
  OQARunParms* pending = sessionParms("pending", kPlatformDatabricks);
  const size_t pools = xqk::livePools();
  clearCaptures();
  EXPECT_EQ(start(pending), nullptr);
  ASSERT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_E_CLUSTER_NOT_RUNNING});
  EXPECT_NE(linesOf("frontend test")[0].text.find("Current state:[PENDING]"), std::string::npos)
      << linesOf("frontend test")[0].text;
  // The refusal comes before any code generation, so a cluster that is not running costs no
  // generator call.
  EXPECT_TRUE(calls("zovoqacli_scalagen").empty());
  EXPECT_EQ(count("ext.load zovoqarest_dbrix"), count("ext.destroy zovoqarest_dbrix"));
  EXPECT_EQ(ext->getSession(ext, "pending", 7), nullptr);
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(FrontEndStart, EachFailureOfAStartLeavesNothing) {
  // One row per way a start can fail. A status of 0 means the start still returns null but the
  // front end journals nothing itself; insert also tells the release check below which module was
  // missing.
  struct Case {
    const char* name;
    int32_t platform;
    std::function<void()> fault;
    XQStatus status;      // journaled by the front end, or 0
    const char* insert;   // in the text of that line
  } const cases[] = {
      {"SINGLESTORE cannot be started", kPlatformSingleStore, [] {}, XQSJZCLI_E_SESSION_START_UNSUPPORTED, nullptr},
      {"TERADATA cannot be started", kPlatformTeradata, [] {}, XQSJZCLI_E_SESSION_START_UNSUPPORTED, nullptr},
      {"platform 2 cannot be started", 2, [] {}, XQSJZCLI_E_SESSION_START_UNSUPPORTED, nullptr},
      {"no Livy client", kPlatformCloudera, [] { xqk::failExtensionLoad("zovoqarest_livy"); },
       XQSJZCLI_E_LOAD_EXTENSION, "zovoqarest_livy"},
      {"no Scala generator for Livy", kPlatformSynapse, [] { xqk::failExtensionLoad("zovoqacli_scalagen"); },
       XQSJZCLI_E_LOAD_EXTENSION, "zovoqacli_scalagen"},
      {"no Scala generator for Databricks", kPlatformDatabricks,
       [] { xqk::failExtensionLoad("zovoqacli_scalagen"); }, XQSJZCLI_E_LOAD_EXTENSION, "zovoqacli_scalagen"},
      {"no Databricks client", kPlatformDatabricks, [] { xqk::failExtensionLoad("zovoqarest_dbrix"); },
       XQSJZCLI_E_LOAD_DBRIX_EXTENSION, nullptr},
      {"a generator that fails", kPlatformCloudera, [] { xqk::setOptionInt("ZOVOQACLI_SCALAGEN.STATUS", int32_t(XQS_NOMEM)); },
       XQSJZCLI_E_SCALA_CODE_GEN, nullptr},
      {"a Livy instance that is not made", kPlatformCloudera,
       [] { xqk::setOptionInt("ZOVOQAREST_LIVY.FAIL_CREATE", 1); }, 0, nullptr},
      {"a cluster state that cannot be had", kPlatformDatabricks,
       [] { xqk::setOptionInt("ZOVOQAREST_DBRIX.STATE_STATUS", int32_t(0x9ABFE085)); }, 0, nullptr},
      {"a context that is not made", kPlatformDatabricks,
       [] { xqk::setOptionInt("ZOVOQAREST_DBRIX.CREATE_STATUS", int32_t(0x9ABFE085)); }, 0, nullptr},
  };
  // Each row reuses the name "failing", which works only because a failed start leaves no tracked
  // session; one left over would be found by the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OQARunParms* p = sessionParms("failing", c.platform);
    const size_t pools = xqk::livePools();
    markBlocks();
    clearCaptures();
    c.fault();
    EXPECT_EQ(start(p), nullptr);
    // Faults and options go away right after the start, before a fatal assertion could leave the
    // loop with them still set.
    xqk::clearFaults();
    for (const char* option : recorder::kOptions) xqk::clearOption(option);
    EXPECT_EQ(xqk::livePools(), pools);
    expectNoBlockLeft();
    EXPECT_EQ(ext->getSession(ext, "failing", 7), nullptr);
    for (const char* module : {"zovoqarest_livy", "zovoqarest_dbrix", "zovoqacli_scalagen"}) {
      // The missing Databricks client has no insert in its row, so it is recognised by its status.
      const bool missing = c.insert ? std::string(c.insert) == module
                                    : c.status == XQSJZCLI_E_LOAD_DBRIX_EXTENSION &&
                                          std::string(module) == "zovoqarest_dbrix";
      // A load that fails is recorded too but has nothing to destroy, hence the one taken off:
      // with the Livy client missing, 1 load - 1 gives 0, matching 0 destroys. Had the load not
      // been tried at all, the counts would differ.
      EXPECT_EQ(count(std::string("ext.load ") + module) - (missing ? 1 : 0),
                count(std::string("ext.destroy ") + module))
          << module << ": every module loaded is released";
    }
    if (c.status == 0) {
      EXPECT_TRUE(statuses().empty());
      continue;
    }
    ASSERT_EQ(statuses(), std::vector<XQStatus>{c.status});
    EXPECT_EQ(linesOf("frontend test")[0].severity, 4);
    if (c.insert) {
      EXPECT_NE(linesOf("frontend test")[0].text.find(c.insert), std::string::npos);
    }
  }
  // A session without a name could never be found again: nothing is made
  // or loaded for it.
  for (const OQAText name : {OQAText{}, text(""), OQAText{nullptr, 5}}) {
    // Three forms of no name: a default text, an empty one, and a null pointer with length 5,
    // where the length alone must not pass for a name.
    SCOPED_TRACE(shown(name) + " of length " + std::to_string(name.length));
    OQARunParms* p = sessionParms("", kPlatformCloudera);
    p->session.sessionName = name;
    const size_t pools = xqk::livePools();
    clearCaptures();
    EXPECT_EQ(start(p), nullptr);
    EXPECT_EQ(statuses(), std::vector<XQStatus>{XQS_INVALID});
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(count("ext.load zovoqarest_livy"), 0u);
  }
  // createSession builds what createSessionForStart cannot start.
  EXPECT_NE(keep(ext->createSession(ext, sessionParms("failing", kPlatformTeradata))), nullptr);
}

TEST_F(FrontEndStart, AFailedRestartKeepsTheTrackedSessionForALaterStart) {
  OQARunParms* p = sessionParms("restart", kPlatformCloudera);
  OQASession* s = start(p);
  ASSERT_NE(s, nullptr);

  // The remote side died under a kept instance: the restart goes through
  // startSession, which fails, and what it made is released.
  oqaSetState(s, kSessionDead);
  xqk::setOptionInt("ZOVOQAREST_LIVY.START_STATUS", int32_t(0x9ABFE088));
  clearCaptures();
  EXPECT_EQ(ext->createSessionForStart(ext, p), nullptr);
  EXPECT_EQ(calls("zovoqarest_livy"),
            (std::vector<std::string>{"startSession session=restart", "destroyInstance session=restart"}));
  EXPECT_EQ(statuses(), std::vector<XQStatus>{0x9ABFE088});
  EXPECT_EQ(ext->getSession(ext, "restart", 7), s) << "still tracked";
  EXPECT_EQ(s->livyInstance, nullptr);
  // With the instance gone and the state back to not started, the next start takes the
  // createInstance path.
  EXPECT_EQ(oqaState(s), kSessionNotStarted);
  EXPECT_EQ(shown(s->name), "restart") << "still allocated";

  // A restart without an instance that fails in the client.
  xqk::clearOption("ZOVOQAREST_LIVY.START_STATUS");
  xqk::setOptionInt("ZOVOQAREST_LIVY.FAIL_CREATE", 1);
  EXPECT_EQ(ext->createSessionForStart(ext, p), nullptr);
  EXPECT_EQ(ext->getSession(ext, "restart", 7), s);
  EXPECT_EQ(oqaState(s), kSessionNotStarted);

  xqk::clearOption("ZOVOQAREST_LIVY.FAIL_CREATE");
  clearCaptures();
  EXPECT_EQ(ext->createSessionForStart(ext, p), s) << "a later start tries again";
  EXPECT_EQ(oqaState(s), kSessionIdle);
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_I_SESSION_STARTED});

  const size_t pools = xqk::livePools();
  destroy(s);
  EXPECT_EQ(xqk::livePools(), pools - 2) << "the session's pool and its Livy instance's";
  EXPECT_EQ(ext->getSession(ext, "restart", 7), nullptr);
}

TEST_F(FrontEndStart, StopSessionWithoutAnInstanceAndWhenTheClientFails) {
  OQASession* s = start(sessionParms("stopped", kPlatformSynapse));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ext->stopSession(ext, s), 0u);
  OQASession* store = keep(ext->createSession(ext, sessionParms("store", kPlatformSingleStore)));
  OQASession* tera = keep(ext->createSession(ext, sessionParms("tera", kPlatformTeradata)));
  // One session was started and stopped, the other two were built by createSession and cannot be
  // started at all; with no instance each of them gets the same warning, and no Livy call is made.
  for (OQASession* without : {s, store, tera}) {
    clearCaptures();
    EXPECT_EQ(ext->stopSession(ext, without), XQSJZCLI_W_SESSION_ALREADY_STOPPED);
    ASSERT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_W_SESSION_ALREADY_STOPPED});
    EXPECT_EQ(linesOf("frontend test")[0].severity, 3);
    EXPECT_TRUE(calls("zovoqarest_livy").empty());
  }

  OQASession* failing = start(sessionParms("failing stop", kPlatformCloudera));
  ASSERT_NE(failing, nullptr);
  // Set only after the start succeeded, so the fault meets the stop. The status comes back to the
  // caller, yet the instance pointer is cleared all the same.
  xqk::setOptionInt("ZOVOQAREST_LIVY.DESTROY_STATUS", int32_t(0x9ABFE083));
  clearCaptures();
  EXPECT_EQ(ext->stopSession(ext, failing), 0x9ABFE083u);
  EXPECT_TRUE(statuses().empty()) << "the client journals its own failure";
  EXPECT_EQ(failing->livyInstance, nullptr) << "the client freed it";

  // Never started, yet its stop tries to load the client instead of answering that it is already
  // stopped: on this platform the missing instance pointer does not decide.
  OQASession* bricks = keep(ext->createSession(ext, sessionParms("bricks", kPlatformDatabricks)));
  xqk::failExtensionLoad("zovoqarest_dbrix");
  clearCaptures();
  EXPECT_EQ(ext->stopSession(ext, bricks), XQSJZCLI_E_LOAD_DBRIX_EXTENSION);
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_E_LOAD_DBRIX_EXTENSION});
  xqk::clearFaults();
  EXPECT_EQ(ext->stopSession(ext, nullptr), XQS_INVALID);
}

TEST_F(FrontEndStart, GetSessionAndDestroySessionInOrder) {
  EXPECT_EQ(ext->getSession(ext, "unknown", 7), nullptr);
  EXPECT_EQ(ext->getSession(ext, nullptr, 0), nullptr);
  // createSession builds a session but does not enter it under its name; the lookup finds those
  // made by createSessionForStart.
  OQASession* untracked = keep(ext->createSession(ext, sessionParms("untracked", kPlatformCloudera)));
  ASSERT_NE(untracked, nullptr);
  EXPECT_EQ(ext->getSession(ext, "untracked", 9), nullptr);

  // Both rounds use the name "ordered", so the second depends on destroySession having removed the
  // first from tracking.
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "never stopped");
    OQARunParms* p = sessionParms("ordered", kPlatformCloudera);
    p->session.trace = 1;
    OQASession* s = start(p);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->traceJournal, nullptr);
    EXPECT_EQ(ext->getSession(ext, "ordered", 7), s);
    if (stopped) {
      ASSERT_EQ(ext->stopSession(ext, s), 0u);
    }
    // Cleared after the optional stop, so that its destroyInstance is not counted; destroying a
    // stopped session must not call the client a second time.
    clearCaptures();
    destroy(s);
    EXPECT_EQ(ext->getSession(ext, "ordered", 7), nullptr);
    EXPECT_EQ(calls("zovoqarest_livy"),
              stopped ? std::vector<std::string>{} : std::vector<std::string>{"destroyInstance session=ordered"});
    // The order holds with or without a stop: trace journal, then file stream, then Livy client,
    // and the pool last.
    expectCallsInOrder({"jnl.destroy ZOVOQASessionTrace", "stream.close xqfileio", "ext.destroy zovoqarest_livy",
                        "pool.destroy DBConnOptPool"});
  }
  EXPECT_EQ(ext->destroySession(ext, nullptr), 0u);
}

}  // namespace
}  // namespace xqtest
