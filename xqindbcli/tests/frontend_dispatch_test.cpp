// Dispatch: each of the five operations on platform codes 0 to 10 reaches
// the recording back end of the table, or is refused with nothing loaded;
// the session's journal, the back end's status and what it wrote into the
// run parameters; and dispatch from eight threads at once.
#include <atomic>
#include <thread>

#include "frontend_fixture.h"

namespace xqtest {
namespace {

// Each operation is an index from 0 to 4 that runs through a single switch, on sessions built for
// a given platform code. The outcome is read from what the kernel captured: the recording back
// ends' journal lines, the log of module loads and releases, and the statuses in the session's
// journal. Those captures add up over calls, so a test clears them just before the step it
// measures. The name array, the table columns and the switch share the same index order and must
// change together.
constexpr const char* kOperationNames[] = {"publishModel", "deleteModel", "runModel", "runAction", "runDataStep"};
constexpr const char* kBackEnds[] = {"zovoqacli_spk", "zovoqacli_s2", "zovoqacli_xqts"};

class FrontEndDispatch : public FrontEndTest {
 protected:
  // Sessions here all carry the name "dispatched", which the table test later looks for in the
  // recorded calls. The fixture destroys both the session and the run parameters made for it.
  OQASession* session(int32_t platform) {
    return keep(ext->createSession(ext, sessionParms("dispatched", platform)));
  }
  // The run parameters matter to operations 2 to 4 only; publish and delete work on the fixed
  // model name. The default branch stands for operation 4.
  XQStatus call(int op, OQASession* s, OQARunParms* parms) {
    switch (op) {
      case 0: return ext->publishModel(ext, s, "db.models.m1", "payload", 7);
      case 1: return ext->deleteModel(ext, s, "db.models.m1");
      case 2: return ext->runModel(ext, s, parms);
      case 3: return ext->runAction(ext, s, parms);
      default: return ext->runDataStep(ext, s, parms);
    }
  }
};

TEST_F(FrontEndDispatch, EachOperationReachesTheBackEndOfItsPlatform) {
  // The module each operation of each code goes to; "" refuses it as an
  // unsupported platform, "-" also as a back end that did not load.
  struct Row {
    int32_t code;
    const char* modules[5];  // publish, delete, runModel, runAction, runDataStep
  } const table[] = {
      {0, {"-", "-", "-", "-", "-"}},
      {1, {"-", "-", "-", "-", "-"}},
      {2, {"zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk"}},
      {3, {"zovoqacli_xqts", "zovoqacli_xqts", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk"}},
      {4, {"zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk"}},
      {5, {"zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk"}},
      {6, {"zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk"}},
      {7, {"zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk", "zovoqacli_spk"}},
      {8, {"zovoqacli_s2", "zovoqacli_s2", "zovoqacli_s2", "zovoqacli_s2", "zovoqacli_s2"}},
      {9, {"zovoqacli_xqts", "zovoqacli_xqts", "zovoqacli_xqts", "", ""}},
      {10, {"-", "-", "-", "-", "-"}},
  };
  // Code 3 shows why operations are listed separately: publish and delete expect zovoqacli_xqts,
  // the three run operations zovoqacli_spk. Code 9 has a back end for the first three operations
  // and none for the last two.
  for (const Row& row : table) {
    OQASession* s = session(row.code);
    ASSERT_NE(s, nullptr);
    OQARunParms* parms = ext->createRunParms(ext);
    for (int op = 0; op < 5; ++op) {
      SCOPED_TRACE(std::to_string(row.code) + " " + kOperationNames[op]);
      const std::string module = row.modules[op];
      // Cleared for each operation, because the checks below expect exactly one call, one load and
      // one release.
      clearCaptures();
      const XQStatus rc = call(op, s, parms);
      for (const char* backEnd : kBackEnds) {
        const std::vector<std::string> made = calls(backEnd);
        // module is a std::string, so this compares text, not pointers. "" and "-" match no back
        // end, which sends all three to the else branch and proves that nothing was loaded.
        if (backEnd == module) {
          ASSERT_EQ(made.size(), 1u);
          // rfind with position 0 is a starts-with test; the rest of the recorded line is left
          // unchecked.
          EXPECT_EQ(made[0].rfind(std::string(kOperationNames[op]) + " session=dispatched", 0), 0u) << made[0];
          EXPECT_EQ(count(std::string("ext.load ") + backEnd), 1u);
          // The release belongs to the same dispatch as the load: a back end does not stay loaded
          // between operations.
          EXPECT_EQ(count(std::string("ext.destroy ") + backEnd), 1u);
        } else {
          EXPECT_TRUE(made.empty()) << backEnd;
          EXPECT_EQ(count(std::string("ext.load ") + backEnd), 0u) << backEnd;
        }
      }
      if (module == "-") {
        EXPECT_EQ(rc, XQSJZCLI_E_LOAD_PLATFORM_EXTENSION);
        // The order counts: the unsupported platform is noted first and the failed load second,
        // while the caller gets the second status.
        EXPECT_EQ(statusesOf("frontend test"),
                  (std::vector<XQStatus>{XQSJZCLI_E_UNSUPPORTED_PLATFORM, XQSJZCLI_E_LOAD_PLATFORM_EXTENSION}));
      } else if (module.empty()) {
        EXPECT_EQ(rc, XQSJZCLI_E_UNSUPPORTED_PLATFORM);
        EXPECT_EQ(statusesOf("frontend test"), std::vector<XQStatus>{XQSJZCLI_E_UNSUPPORTED_PLATFORM});
      } else {
        EXPECT_EQ(rc, 0u);
        // The three run operations leave an informational note even when they succeed; publish and
        // delete leave the journal empty.
        const std::vector<XQStatus> expected =
            op >= 2 ? std::vector<XQStatus>{XQSJZCLI_I_EXECUTE_IN_ZOVJZ} : std::vector<XQStatus>{};
        EXPECT_EQ(statusesOf("frontend test"), expected);
      }
      for (const xqk::JournalLine& l : linesOf("frontend test"))
        EXPECT_EQ(l.severity, l.status == XQSJZCLI_I_EXECUTE_IN_ZOVJZ ? 2 : 4);
    }
    ext->destroyRunParms(parms);
  }
}

TEST_F(FrontEndDispatch, ASessionWithoutAJournalGetsTheFrontEndsBeforeTheNote) {
  OQASession* s = session(kPlatformCloudera);
  OQARunParms* parms = ext->createRunParms(ext);
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(kOperationNames[op]);
    // Reset on each round, since the call before it left the front end's journal in the session.
    s->journal = nullptr;
    clearCaptures();
    EXPECT_EQ(call(op, s, parms), 0u);
    EXPECT_EQ(s->journal, ext->journal);
    if (op >= 2) {
      EXPECT_EQ(statusesOf("frontend test"), std::vector<XQStatus>{XQSJZCLI_I_EXECUTE_IN_ZOVJZ});
    }
  }
  // A session with a journal of its own keeps it and gets the note there.
  XQJnl* own = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "session journal");
  s->journal = own;
  clearCaptures();
  EXPECT_EQ(ext->runModel(ext, s, parms), 0u);
  EXPECT_EQ(statusesOf("session journal"), std::vector<XQStatus>{XQSJZCLI_I_EXECUTE_IN_ZOVJZ});
  EXPECT_TRUE(linesOf("frontend test").empty());
  // The session outlives this test body and is destroyed by the fixture, so it must stop pointing
  // at the journal before that journal goes.
  s->journal = jnl;
  xq::destroyObject(own);
  ext->destroyRunParms(parms);
}

TEST_F(FrontEndDispatch, TheBackEndsStatusComesBackAndWhatItWroteGoesWithTheRunParameters) {
  OQASession* s = session(kPlatformSingleStore);
  xqk::failExtensionLoad("zovoqacli_s2");
  clearCaptures();
  EXPECT_EQ(ext->runModel(ext, s, nullptr), XQSJZCLI_E_LOAD_PLATFORM_EXTENSION);
  // Platform 8 is a supported code whose module fails to load, so the load status stands alone
  // here, without the unsupported-platform status that the "-" rows of the table also get.
  EXPECT_EQ(statusesOf("frontend test"), std::vector<XQStatus>{XQSJZCLI_E_LOAD_PLATFORM_EXTENSION});
  xqk::clearFaults();

  // The recording back end returns this option's value. The status has its top bit set and goes in
  // as a negative int32_t; the same 32 bits come back as the unsigned status.
  xqk::setOptionInt("ZOVOQACLI_S2.STATUS", int32_t(0x9ABFE04F));
  for (int op = 0; op < 5; ++op) {
    SCOPED_TRACE(kOperationNames[op]);
    clearCaptures();
    EXPECT_EQ(call(op, s, nullptr), 0x9ABFE04Fu);
    EXPECT_EQ(count("ext.destroy zovoqacli_s2"), 1u) << "released on the failing path too";
    // A loop instead of an exact list, because publish and delete write nothing. It also shows
    // that the back end's own failure status is returned but not journalled by the front end.
    for (XQStatus st : statusesOf("frontend test")) EXPECT_EQ(st, XQSJZCLI_I_EXECUTE_IN_ZOVJZ);
  }
  xqk::clearOption("ZOVOQACLI_S2.STATUS");

  // The baseline is taken before the run parameters exist, so the texts the back end writes into
  // them count as left over unless destroyRunParms frees them too.
  markBlocks();
  OQARunParms* parms = ext->createRunParms(ext);
  ASSERT_NE(parms, nullptr);
  ASSERT_EQ(ext->runAction(ext, s, parms), 0u);
  const MetadataObject& m = parms->job.metadata;
  EXPECT_EQ(shown(OQAText{m.hashCode.text, m.hashCode.length}), "recorded-hash");
  EXPECT_EQ(shown(OQAText{m.functionName.text, m.functionName.length}), "recorded-function");
  EXPECT_EQ(shown(OQAText{m.userName.text, m.userName.length}), "recorded-user");
  EXPECT_EQ(ext->destroyRunParms(parms), 0u);
  expectNoBlockLeft();

  EXPECT_EQ(ext->destroyRunParms(nullptr), 0u);
  OQARunParms* cleared = ext->createRunParms(ext);
  XQPool* pool = cleared->pool;
  // Without its pool the record cannot be freed: the call still succeeds and the memory stays
  // readable. The test took the pool over and has to destroy it itself, after its last look at the
  // record.
  cleared->pool = nullptr;
  EXPECT_EQ(ext->destroyRunParms(cleared), 0u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(cleared)[0], 0u) << "the record is still there";
  xq::destroyObject(pool);
  EXPECT_EQ(ext->runModel(ext, nullptr, nullptr), XQS_INVALID);
}

TEST_F(FrontEndDispatch, RunParametersFailToBeMadeWithoutLeavingAPool) {
  // Compared after both failures, so a pool created before the failing allocation and then
  // forgotten would raise the count.
  const size_t pools = xqk::livePools();
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(ext->createRunParms(ext), nullptr);
  xqk::failAllocation(1);
  EXPECT_EQ(ext->createRunParms(ext), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(FrontEndDispatch, EightThreadsDispatchOnEightSessionsAtOnce) {
  constexpr int kThreads = 8, kRuns = 40;
  // One code per thread, limited to those with a back end. Code 9 refuses runAction and
  // runDataStep, which is why the threads call only operations 0 and 2.
  const int32_t codes[kThreads] = {2, 3, 4, 5, 6, 7, 8, 9};
  OQASession* sessions[kThreads];
  OQARunParms* parms[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    sessions[i] = session(codes[i]);
    ASSERT_NE(sessions[i], nullptr);
    parms[i] = ext->createRunParms(ext);
  }
  clearCaptures();
  // Threads only count failures; the assertion waits until all have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      xqk::adoptThread("dispatch");
      // With n from 0 to 39, n % 3 == 0 holds 14 times, so each thread publishes 14 times and runs
      // a model 26 times. Eight threads make 320 calls, the total checked below.
      for (int n = 0; n < kRuns; ++n)
        if (call(n % 3 == 0 ? 0 : 2, sessions[i], parms[i]) != 0) ++failures;
      xqk::releaseThread();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  size_t made = 0;
  for (const char* backEnd : kBackEnds) {
    made += calls(backEnd).size();
    // Only the balance is checked: whatever was loaded during the overlap must have been released
    // by the time the threads are joined.
    EXPECT_EQ(count(std::string("ext.load ") + backEnd), count(std::string("ext.destroy ") + backEnd)) << backEnd;
  }
  EXPECT_EQ(made, size_t(kThreads * kRuns));
  for (OQARunParms* p : parms) ext->destroyRunParms(p);
}

}  // namespace
}  // namespace xqtest
