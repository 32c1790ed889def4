// The extension's entry and destroy, and instances: creation, the operation
// table, destroy.
#include <cstring>
#include <map>
#include <string>

#include "xqredis_fixture.h"

namespace xqtest {
namespace {

// Adds nothing to the base fixture, which already provides the loaded extension in ext and the
// kernel handle in h. The name only groups the tests of the entry.
class RedisEntry : public RedisTest {};

TEST_F(RedisEntry, RecordHeaderVersionsAndWhatTheEntryMade) {
  EXPECT_EQ(static_cast<uint32_t>(ext->hdr.eyecatcher), XQ_EYECATCHER);
  EXPECT_STREQ(ext->hdr.name, "xqredis");
  EXPECT_EQ(ext->hdr.parent, static_cast<void*>(h));
  uint64_t v[3] = {};
  EXPECT_EQ(ext->hdr.getReqVersion(ext, &v[0], &v[1], &v[2]), 0u);
  // The required version reads 9.1.1. The same array is then overwritten with the extension's own
  // version, 1.0.0, so each call has to fill all three numbers.
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{9, 1, 1}));
  EXPECT_EQ(ext->hdr.getVersion(ext, &v[0], &v[1], &v[2]), 0u);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{1, 0, 0}));
  EXPECT_EQ(ext->kernel, h);
  EXPECT_NE(ext->logger, nullptr);
  EXPECT_NE(ext->numbers, nullptr);
  EXPECT_EQ(ext->sessionEncoding, XQ_ENC_UTF8);
  EXPECT_NE(ext->hostTp, nullptr);
  EXPECT_NE(ext->instances, nullptr);
  EXPECT_NE(ext->configs, nullptr);
  // Asserted, not just expected, because the next line reads through the pointer.
  ASSERT_NE(ext->json, nullptr);
  EXPECT_STREQ(ext->json->hdr.name, "xqejson");
}

TEST_F(RedisEntry, DestroyReleasesInOrderAndReportsInstancesLeft) {
  // Left undestroyed on purpose, so that the extension finds an entry in its tracker when it goes.
  RedisInstance* left = create(nullptr);
  ASSERT_NE(left, nullptr);
  xqk::clearCaptures();
  // REDIS_INSTANCES_LEFT is a trace, so without this level the check for it below could not
  // succeed.
  xqk::setLoggerLevel("App.xq.Redis", XQ_LOG_TRACE);
  xq::destroyObject(ext);
  // The pointer dangles after the destroy, so it is cleared at once.
  ext = nullptr;
  std::vector<std::string> order;
  // Keeps only the destroy calls whose order matters. Other kernel calls may come or go without
  // breaking the test.
  for (const std::string& call : xqk::callLog())
    if (call.rfind("track.destroy", 0) == 0 || call.rfind("tp.destroy", 0) == 0 ||
        call.rfind("ext.destroy xqejson", 0) == 0 || call.rfind("jnl.destroy", 0) == 0 ||
        call.rfind("pool.destroy xqredis ext", 0) == 0)
      order.push_back(call);
  // The order is part of the contract: trackers, transcoders and the JSON extension go while the
  // journal still exists, and the pool goes last, since nothing allocated from it may be used
  // afterwards.
  EXPECT_EQ(order, (std::vector<std::string>{"track.destroy xqredis instance tracker", "tp.destroy 27>20",
                                             "tp.destroy 29>20", "track.destroy Redis Sys Rsrc Cfgs",
                                             "ext.destroy xqejson", "jnl.destroy xqredis ext jnl",
                                             "pool.destroy xqredis ext Pool"}));
  EXPECT_TRUE(logged(REDIS_INSTANCES_LEFT, XQ_LOG_TRACE));
  // The extension leaves the instance alone: its pool is its own, and the
  // kernel releases it as it releases every pool left over.
  forget(left);
  // The pool pointer is read from the instance before the call, and the instance disappears
  // together with its pool.
  xq::destroyObject(left->pool);
}

TEST_F(RedisEntry, TracesOnlyWhenTheirLevelIsEnabled) {
  // The fixture has loaded the extension already, so it is dropped and loaded again to capture an
  // entry from its beginning.
  xq::destroyObject(ext);
  xqk::clearCaptures();
  ext = load();
  ASSERT_NE(ext, nullptr);
  EXPECT_FALSE(loggedText(">> xqredis()"));
  xq::destroyObject(ext);
  // Has to come before the load, because the entry writes these traces while it runs.
  xqk::setLoggerLevel("App.xq.Redis", XQ_LOG_TRACE);
  ext = load();
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(loggedText(">> xqredis()"));
  EXPECT_TRUE(loggedText("xqredis build info: V."));
  EXPECT_TRUE(loggedText("=xqredis(rc=0x0)"));
}

// Each failing service: the entry returns null, says why, and leaves nothing.
struct EntryFault {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. Each one arms a
  // fault in the test kernel, which stays armed until clearFaults.
  void (*inject)();
  XQStatus journaled;     // to the caller's journal, 0 when nothing is
  std::string insert;     // rendered text the journal line holds
  XQStatus logged;        // at level 6, 0 when nothing is
};

// An empty insert means that the text is not compared: the "record" row still demands one journal
// line with XQS_NOMEM. The number after a factory's name picks the call that fails, so the two
// xqTrackCreate rows tell the instance tracker (1) from the configuration tracker (2).
const EntryFault kEntryFaults[] = {
    {"journal", [] { xqk::failFactory("xqJnlCreate"); }, REDIS_STEP_FAILED, "xqredis: xqJnlCreate failed.", 0},
    {"logger", [] { xqk::failFactory("Log4ZOVGetLogger"); }, REDIS_STEP_FAILED,
     "xqredis: Log4ZOVGetLogger failed.", 0},
    {"journal configuration", [] { xqk::failFactory("xqlConfig"); }, REDIS_STEP_FAILED,
     "xqredis: xqlConfig failed.", REDIS_STEP_FAILED},
    {"pool", [] { xqk::failFactory("xqPoolCreate"); }, 0, "", XQS_NOMEM},
    {"record", [] { xqk::failAllocation(1); }, XQS_NOMEM, "", XQS_NOMEM},
    {"host transcoder", [] { xqk::failFactory("xqnlsTPCreate"); }, REDIS_STEP_FAILED,
     "xqredis: xqnlsTPCreate failed.", REDIS_STEP_FAILED},
    {"session transcoder", [] { xqk::failFactory("xqnlsTPCreateFromXQChar"); }, REDIS_STEP_FAILED,
     "xqredis: xqnlsTPCreateFromXQChar failed.", REDIS_STEP_FAILED},
    {"instance tracker", [] { xqk::failFactory("xqTrackCreate", 1); }, REDIS_STEP_FAILED,
     "xqredis: xqTrackCreate failed.", REDIS_STEP_FAILED},
    {"configuration tracker", [] { xqk::failFactory("xqTrackCreate", 2); }, 0, "", REDIS_STEP_FAILED},
    {"JSON extension", [] { xqk::failExtensionLoad("xqejson"); }, 0, "", REDIS_EXT_NOT_LOADED},
};

TEST_F(RedisEntry, EveryFailingServiceFailsTheEntryAndLeavesNothing) {
  // The fixture's own extension has to go first, or its pools and blocks would be counted below,
  // where zero is expected.
  xq::destroyObject(ext);
  ext = nullptr;
  XQJnl* jnl = journal("caller");
  for (const EntryFault& f : kEntryFaults) {
    SCOPED_TRACE(f.name);
    xqk::clearCaptures();
    f.inject();
    EXPECT_EQ(load(jnl), nullptr);
    // Cleared before anything is checked, so that a fault cannot reach into the checks or the next
    // row.
    xqk::clearFaults();
    const auto lines = linesOf("caller");
    if (f.journaled) {
      // Exactly one line: a failing entry must not report the same fault twice to its caller. The
      // assertion also protects the access to lines[0].
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].status, f.journaled);
      EXPECT_EQ(lines[0].severity, XQ_SEV_ERROR);
      if (!f.insert.empty()) EXPECT_EQ(lines[0].text, f.insert);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    if (f.logged) EXPECT_TRUE(logged(f.logged, XQ_LOG_ERROR));
    // Zero pools and blocks after every row shows that the entry gives back what it had made
    // before the failing step, however far it got.
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
  // A failed JSON extension is reported with its name.
  xqk::failExtensionLoad("xqejson");
  xqk::clearCaptures();
  EXPECT_EQ(load(jnl), nullptr);
  xqk::clearFaults();
  EXPECT_TRUE(loggedText("Extension xqejson not loaded."));
}

class RedisInstances : public RedisTest {};

TEST_F(RedisInstances, CreateWithoutOutputOrWithAWrongVersionMakesNothing) {
  // Taken before the calls and compared after each one, so a refused create that leaves a pool
  // behind is noticed.
  const size_t pools = xqk::livePools();
  EXPECT_EQ(ext->createInstance(ext, nullptr, nullptr, nullptr), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(xqk::livePools(), pools);
  XQJnl* jnl = journal();
  for (int32_t version : {0, 2}) {
    SCOPED_TRACE(version);
    RedisConnParms p = block();
    p.version = version;
    // Starts as a non-null address, so that the null expected below proves the call cleared the
    // output even though it refused the block.
    RedisInstance* out = reinterpret_cast<RedisInstance*>(&p);
    EXPECT_EQ(ext->createInstance(ext, jnl, &p, &out), REDIS_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(xqk::livePools(), pools);
  }
  // One line for each of the two versions. The first call of the test was given no journal, so it
  // adds none here.
  EXPECT_EQ(statusesOf("test jnl"), (std::vector<XQStatus>{REDIS_BAD_ARGUMENT, REDIS_BAD_ARGUMENT}));
}

TEST_F(RedisInstances, WithoutABlockNothingIsResolved) {
  RedisInstance* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(inst->hdr.eyecatcher), XQ_EYECATCHER);
  EXPECT_EQ(inst->hdr.name, nullptr);
  EXPECT_EQ(inst->ext, ext);
  EXPECT_EQ(inst->kernel, h);
  EXPECT_EQ(inst->logger, ext->logger);
  // -1 stands for no database chosen. It has to differ from 0, which is a valid database number.
  EXPECT_EQ(inst->logicalDB, -1);
  EXPECT_EQ(inst->host, nullptr);
  EXPECT_EQ(inst->port, 0);
  EXPECT_EQ(inst->flags, 0u);
  EXPECT_EQ(inst->connectTimeout.tv_sec, 0);
  EXPECT_EQ(inst->outstandingReplies, 0);
  EXPECT_EQ(inst->nodeContext, nullptr);
  EXPECT_EQ(inst->clusterContext, nullptr);
  EXPECT_NE(inst->ops, nullptr);
}

TEST_F(RedisInstances, EverySlotOfTheTableHoldsItsNamedOperation) {
  RedisInstance* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  // Keyed by slot number, so a slot listed twice takes up only one entry. A new operation needs
  // its row here, or the size check below fails.
  const std::map<int, const char*> built = {
      {RI_CONNECT, "redisInstConnect"},
      {RI_SELECT_DB, "redisInstSelectDB"},
      {RI_DELETE_KEY, "redisInstDeleteKey"},
      {RI_DISCONNECT, "redisInstDisconnect"},
      {RI_SET_STRING, "redisInstSetString"},
      {RI_SET_BINARY, "redisInstSetBinary"},
      {RI_GET_STRING, "redisInstGetString"},
      {RI_GET_BINARY, "redisInstGetBinary"},
      {RI_HGET_BINARY, "redisInstHGetBinary"},
      {RI_PUT_RSRC_CFG, "redisInstPutSysRsrcCfg"},
      {RI_GET_RSRC_CFG, "redisInstGetSysRsrcCfg"},
      {RI_REMOVE_RSRC_CFG, "redisInstRemoveSysRsrcCfg"},
      {RI_FREE_RSRC_CFG, "redisInstFreeSysRsrcCfg"},
      {RI_LZ4_COMPRESS_BOUND, "redisInstLZ4compressBound"},
      {RI_LZ4_COMPRESS_DEFAULT, "redisInstLZ4compressDefault"},
      {RI_LZ4_COMPRESS_FAST, "redisInstLZ4compressFast"},
      {RI_LZ4_DECOMPRESS_SAFE, "redisInstLZ4decompressSafe"},
      {RI_SET_STRING_LZ4, "redisInstSetStringLZ4"},
      {RI_SET_BINARY_LZ4, "redisInstSetBinaryLZ4"},
      {RI_GET_WITH_CALLBACK, "redisInstGetWithCallback"},
      {RI_RUN_CMD0_CB, "redisInstRunCmd0WithCallback"},
      {RI_RUN_CMD1S_CB, "redisInstRunCmd1sWithCallback"},
      {RI_RUN_CMD1B_CB, "redisInstRunCmd1bWithCallback"},
      {RI_RUN_CMD1S1B_CB, "redisInstRunCmd1s1bWithCallback"},
      {RI_RUN_CMD1S2B_CB, "redisInstRunCmd1s2bWithCallback"},
      {RI_RUN_CMD1S3B_CB, "redisInstRunCmd1s3bWithCallback"},
      {RI_RUN_CMD2S_CB, "redisInstRunCmd2sWithCallback"},
      {RI_RUN_CMD2S1B_CB, "redisInstRunCmd2s1bWithCallback"},
      {RI_RUN_CMD2S1F_CB, "redisInstRunCmd2s1fWithCallback"},
      {RI_RUN_CMD2S1D_CB, "redisInstRunCmd2s1dWithCallback"},
      {RI_RUN_CMD2S1LLD_CB, "redisInstRunCmd2s1lldWithCallback"},
      {RI_RUN_CMD3S_CB, "redisInstRunCmd3sWithCallback"},
      {RI_RUN_CMD2B_CB, "redisInstRunCmd2bWithCallback"},
      {RI_RUN_CMD_BSB_CB, "redisInstRunCmdBSBWithCallback"},
      {RI_RUN_CMD_SBSB_CB, "redisInstRunCmdSBSBWithCallback"},
      {RI_APPEND_CMD_ARGV_CB, "redisInstAppendCmdArgVWithCallback"},
      {RI_APPEND_CMD2S1B_CB, "redisInstAppendCmd2s1bWithCallback"},
      {RI_APPEND_CMD2S_CB, "redisInstAppendCmd2sWithCallback"},
      {RI_GET_REPLY_CB, "redisInstGetReplyWithCallback"},
      {RI_RUN_CMD0, "redisInstRunCmd0"},
      {RI_RUN_CMD1, "redisInstRunCmd1"},
      {RI_RUN_CMD2, "redisInstRunCmd2"},
      {RI_RUN_CMD3, "redisInstRunCmd3"},
      {RI_RUN_CMD4, "redisInstRunCmd4"},
      {RI_RUN_CMD5, "redisInstRunCmd5"},
      {RI_RUN_CMD6, "redisInstRunCmd6"},
      {RI_RUN_CMD2S1B_LZ4B_CB, "redisInstRunCmd2s1bLZ4bWithCallback"},
      {RI_RUN_CMD3_LZ43, "redisInstRunCmd3LZ43"},
      {RI_GET_REPLY, "redisInstGetReply"},
  };
  // Together with the count in the loop this shows that the map covers the slots from 0 to
  // RI_SLOT_COUNT - 1 without a gap or an extra entry.
  ASSERT_EQ(built.size(), static_cast<size_t>(RI_SLOT_COUNT));
  for (int slot = 0; slot < RI_SLOT_COUNT; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_EQ(built.count(slot), 1u);
    // Compares the slot with the function looked up by its name, so two swapped operations are
    // caught although neither slot is empty.
    EXPECT_EQ(inst->ops->slot[slot], fn<void*>(built.at(slot)));
  }
}

TEST_F(RedisInstances, AFailedResolutionReturnsItsOwnStatusAndDiscardsTheInstance) {
  const size_t pools = xqk::livePools();
  XQJnl* jnl = journal();
  // 258 characters are more than the instance accepts as a password. The block holds only a
  // pointer to the text, so the string must live until the create is done.
  const std::string longPassword(258, 'p');
  RedisConnParms p = block();
  p.authPass = longPassword.c_str();
  XQStatus st = 0;
  EXPECT_EQ(create(&p, &st, jnl), nullptr);
  // The caller gets the status of the step that failed. The journal ends with REDIS_STEP_STATUS
  // instead, whose text names that step and shows the status it returned in hexadecimal.
  EXPECT_EQ(st, REDIS_PASSWORD_BAD);
  EXPECT_EQ(xqk::livePools(), pools);
  const auto statuses = statusesOf("test jnl");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), REDIS_STEP_STATUS);
  EXPECT_EQ(linesOf("test jnl").back().text, "redisExtCreateInst: updateConnParms returned 0x9afff76d.");
}

TEST_F(RedisInstances, AFailedTrackerInsertDiscardsTheInstance) {
  const size_t pools = xqk::livePools();
  // Allocations: the record, then the tracker's entry.
  xqk::failAllocation(2);
  XQStatus st = 0;
  EXPECT_EQ(create(nullptr, &st), nullptr);
  EXPECT_EQ(st, XQS_NOMEM);
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(RedisInstances, DestroyTakesTheInstanceOutOfTheTracker) {
  RedisInstance* a = create(nullptr);
  RedisInstance* b = create(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Asks the tracker for the entry whose resource is this address. The pointer serves as a search
  // key, which is why it can still be passed after the instance is destroyed.
  auto tracked = [&](RedisInstance* inst) {
    return xq::slotFn<xq::TrackFindFn>(ext->instances, xq::TRACK_FIND)(ext->instances, xq::TRACK_BY_RESOURCE, 0,
                                                                        inst) != nullptr;
  };
  EXPECT_TRUE(tracked(a));
  EXPECT_TRUE(tracked(b));
  // Only the first of two goes, so the checks show that its destroy removes its own entry and
  // leaves the other alone.
  destroy(a);
  EXPECT_FALSE(tracked(a));
  EXPECT_TRUE(tracked(b));
  destroy(b);
  xqk::clearCaptures();
  // The trace has to be on, or its absence below would prove nothing. This is the counterpart to
  // the test that leaves an instance behind and expects the line.
  xqk::setLoggerLevel("App.xq.Redis", XQ_LOG_TRACE);
  xq::destroyObject(ext);
  ext = nullptr;
  EXPECT_FALSE(logged(REDIS_INSTANCES_LEFT));
}

}  // namespace
}  // namespace xqtest
