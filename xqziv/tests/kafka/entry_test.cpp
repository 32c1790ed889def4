// The extension's entry and destroy, and instance creation: defaults, text
// limits, the host name, and every failure leaving nothing behind.
#include <unistd.h>

#include <functional>

#include "kafka_fixture.h"

namespace xqtest {
namespace {

using Entry = KafkaTest;

// Both version calls fill the same three slots, so the second must overwrite all of them: 9, 1, 1
// is read first, then 1, 0, 0.
TEST_F(Entry, VersionsAndTable) {
  uint64_t v[3] = {};
  ext->hdr.getReqVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{9, 1, 1}));
  ext->hdr.getVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{1, 0, 0}));
  EXPECT_STREQ(ext->hdr.name, "xqkafka");

  KafkaInst* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  // The resource-configuration slots are wired to their operations: an
  // update without a name does nothing; the others refuse a missing name.
  const KafkaInstFPs& ops = *inst->ops;
  EXPECT_EQ(ops.kafkaInstUpdateWithRsrc(inst, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ops.kafkaInstPutSysRsrcCfg(inst, nullptr, nullptr, nullptr, "{}", nullptr), KAFKA_BAD_ARGUMENT);
  XQPool* pool = inst->pool;
  EXPECT_EQ(ops.kafkaInstGetSysRsrcCfg(inst, nullptr, nullptr, nullptr, pool, nullptr, nullptr), KAFKA_BAD_ARGUMENT);
  EXPECT_EQ(ops.kafkaInstRemoveSysRsrcCfg(inst, nullptr, nullptr, nullptr, nullptr), KAFKA_BAD_ARGUMENT);
  // The free operation returns nothing to compare; the call only has to get through null
  // arguments.
  ops.kafkaInstFreeSysRsrcCfg(inst, nullptr, nullptr);
}

// The journal handed over is a real one, so its having no lines shows that this refusal is silent,
// unlike the refusal of an overlong text, which journals XQS_BUFFER_SMALL.
TEST_F(Entry, NullOutputIsRefusedWithoutJournal) {
  XQJnl* jnl = journal();
  EXPECT_EQ(ext->createKafkaInst(ext, jnl, nullptr, nullptr), KAFKA_BAD_ARGUMENT);
  EXPECT_TRUE(linesOf("test jnl").empty());
}

// Building a std::string from a null pointer is undefined, so null gets a spelling of its own. A
// null field then equals another null field but not an empty text.
std::string text(const char* s) { return s ? s : "<null>"; }

TEST_F(Entry, CreationCopiesTheBlock) {
  // Each pair holds a length that is accepted and the next one, which is refused. The strings live
  // outside the table because the lambdas capture them by reference and put their c_str() pointers
  // into the block, which must stay valid through the creation.
  const std::string n256(256, 's'), n257(257, 's'), n100(100, 't'), n101(101, 't'), n255(255, 'g'), n256g(256, 'g');
  // 254 ASCII bytes and a two-byte character: 256 bytes, then 257.
  const std::string u256 = std::string(254, 'u') + "\xC3\xA9", u257 = std::string(255, 'u') + "\xC3\xA9";
  struct Case {
    const char* name;
    std::function<void(KafkaInstParms&)> edit;  // null: no block at all
    XQStatus status;
    // Rows that expect a refusal leave these out. They are then zero and are not read, because the
    // loop moves on before comparing fields.
    int32_t timeout, maxBytes, pollInterval, session, fetchWait;
    const char* offsetReset;
  };
  // The first two rows differ only in the timeout: without a block it is 1000, while a zero in a
  // block is kept as 0. The other four limits and the offset reset get their defaults in both
  // rows.
  const Case cases[] = {
      {"no block", nullptr, 0, 1000, 1000000000, 100000, 50000, 100, "earliest"},
      {"zeros", [](KafkaInstParms&) {}, 0, 0, 1000000000, 100000, 50000, 100, "earliest"},
      {"values",
       [](KafkaInstParms& p) {
         p.timeout = 7;
         p.message_max_bytes = 1;
         p.max_poll_interval_ms = 2;
         p.session_timeout_ms = 3;
         p.fetch_wait_max_ms = 4;
         p.auto_offset_reset = "latest";
         p.mode = 1;
         p.enable_auto_commit = 1;
       },
       0, 7, 1, 2, 3, 4, "latest"},
      {"servers 256", [&](KafkaInstParms& p) { p.bootstrap_servers = n256.c_str(); }, 0, 0, 1000000000, 100000,
       50000, 100, "earliest"},
      {"servers 257", [&](KafkaInstParms& p) { p.bootstrap_servers = n257.c_str(); }, KAFKA_BAD_ARGUMENT},
      {"servers 256 UTF-8", [&](KafkaInstParms& p) { p.bootstrap_servers = u256.c_str(); }, 0, 0, 1000000000,
       100000, 50000, 100, "earliest"},
      {"servers 257 UTF-8", [&](KafkaInstParms& p) { p.bootstrap_servers = u257.c_str(); }, KAFKA_BAD_ARGUMENT},
      {"topic 100", [&](KafkaInstParms& p) { p.topic = n100.c_str(); }, 0, 0, 1000000000, 100000, 50000, 100,
       "earliest"},
      {"topic 101", [&](KafkaInstParms& p) { p.topic = n101.c_str(); }, KAFKA_BAD_ARGUMENT},
      {"group 255", [&](KafkaInstParms& p) { p.groupid = n255.c_str(); }, 0, 0, 1000000000, 100000, 50000, 100,
       "earliest"},
      {"group 256", [&](KafkaInstParms& p) { p.groupid = n256g.c_str(); }, KAFKA_BAD_ARGUMENT},
      {"offset reset 100", [&](KafkaInstParms& p) { p.auto_offset_reset = n100.c_str(); }, 0, 0, 1000000000, 100000,
       50000, 100, n100.c_str()},
      {"offset reset 101", [&](KafkaInstParms& p) { p.auto_offset_reset = n101.c_str(); }, KAFKA_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an XQS_BUFFER_SMALL event logged by an earlier row could satisfy the check of
    // a later one.
    xqk::clearCaptures();
    KafkaInstParms p{};
    // The journal carries the name of the row, so statusesOf(c.name) picks out what this creation
    // wrote.
    XQJnl* jnl = journal(c.name);
    XQStatus status = 1;
    // Counted after the journal exists, so whatever the journal holds belongs to the baseline and
    // only the creation can change the numbers.
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    // The comma expression edits p first and then yields its address. A row without an edit passes
    // a null block instead of a zeroed one.
    KafkaInst* inst = create(c.edit ? (c.edit(p), &p) : nullptr, &status, jnl);
    ASSERT_EQ(status, c.status);
    if (c.status) {
      EXPECT_EQ(inst, nullptr);
      // Comparing the whole list also proves that the refusal is journaled exactly once.
      EXPECT_EQ(statusesOf(c.name), std::vector<XQStatus>{XQS_BUFFER_SMALL});
      EXPECT_NE(logged(XQS_BUFFER_SMALL, XQ_LOG_ERROR), nullptr);
      EXPECT_EQ(xqk::livePools(), pools);
      EXPECT_EQ(xqk::liveBlocks(), blocks);
      continue;
    }
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->timeout, c.timeout);
    EXPECT_EQ(inst->message_max_bytes, c.maxBytes);
    EXPECT_EQ(inst->max_poll_interval_ms, c.pollInterval);
    EXPECT_EQ(inst->session_timeout_ms, c.session);
    EXPECT_EQ(inst->fetch_wait_max_ms, c.fetchWait);
    EXPECT_EQ(text(inst->auto_offset_reset), c.offsetReset);
    // The expected texts come from p itself. In the row without a block p is still all zeros, so
    // the instance must hold null texts there, and mode and enable_auto_commit must be 0.
    EXPECT_EQ(text(inst->bootstrap_servers), text(p.bootstrap_servers));
    EXPECT_EQ(text(inst->topic), text(p.topic));
    EXPECT_EQ(text(inst->groupid), text(p.groupid));
    EXPECT_EQ(inst->mode, p.mode);
    EXPECT_EQ(inst->enable_auto_commit, p.enable_auto_commit);
    EXPECT_EQ(inst->is_open, 0);
    EXPECT_EQ(inst->security_protocol, nullptr);
    EXPECT_EQ(inst->sasl_password, nullptr);
    // Destroyed here and not left to TearDown, so that the counts can be compared within the same
    // row.
    destroy(inst);
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(Entry, ClientIdIsTheHostNameAsUtf8) {
  // The option changes after SetUp has loaded the extension, so the test passes only if the name
  // is read at creation. The text mixes a two-byte and a three-byte UTF-8 character.
  xqk::setOptionText("host.hostname", "h\xC3\xB4te-\xE2\x9C\x93");
  KafkaInst* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(text(inst->client_id), "h\xC3\xB4te-\xE2\x9C\x93");
}

TEST_F(Entry, BootHostNameReachesClientId) {
  char host[256] = {};
  // One byte less than the array is offered, so the zero fill still ends the name if gethostname
  // cuts it short without a terminator.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  KafkaInst* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(text(inst->client_id), host);
}

// Every allocation of a creation in turn fails: the creation reports a
// status and leaves no pool, block or tracker entry behind.
TEST_F(Entry, EachAllocationOfCreationFails) {
  KafkaInstParms p{};
  // Three texts are set here. The fourth one copied is the default offset reset, which creation
  // stores even when the block leaves it null.
  p.bootstrap_servers = "127.0.0.1:9";
  p.topic = "t";
  p.groupid = "g";
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  int failing = 1;
  // The loop has no bound of its own: it ends at the first creation that succeeds, which means the
  // chosen allocation lies beyond the last one made. With seven allocations, passes 1 to 7 fail
  // and pass 8 succeeds.
  for (;; ++failing) {
    SCOPED_TRACE(failing);
    XQJnl* jnl = journal();
    xqk::failAllocation(failing);
    XQStatus status = 0;
    KafkaInst* inst = create(&p, &status, jnl);
    // The fault is lifted at once because in the last pass it has not fired and would otherwise
    // stay armed for later allocations.
    xqk::clearFaults();
    if (inst) {
      destroy(inst);
      break;
    }
    EXPECT_EQ(status, XQS_NOMEM);
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // Record, four texts, client id, tracker entry.
  EXPECT_EQ(failing, 8);
  // Captures are not cleared between passes, so this event may come from any of them.
  EXPECT_NE(logged(KAFKA_CALL_FAILED), nullptr) << "the tracker's refusal is reported";
}

TEST_F(Entry, CreationFailures) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    XQStatus status;
    // The logged status can differ from the returned one: a missing host name returns
    // KAFKA_NO_HOSTNAME but is logged as KAFKA_NOT_OBTAINED.
    XQStatus logStatus;
    const char* logText;
  };
  const Case cases[] = {
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }, XQS_NOMEM, XQS_NOMEM, nullptr},
      {"host name", [] { xqk::clearOption("host.hostname"); }, KAFKA_NO_HOSTNAME, KAFKA_NOT_OBTAINED,
       "xqkafka: gethostname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    c.inject();
    XQStatus status = 0;
    EXPECT_EQ(create(nullptr, &status), nullptr);
    xqk::clearFaults();
    EXPECT_EQ(status, c.status);
    const xqk::LogEvent* e = logged(c.logStatus, XQ_LOG_ERROR);
    ASSERT_NE(e, nullptr);
    if (c.logText) EXPECT_NE(e->text.find(c.logText), std::string::npos) << e->text;
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(Entry, EntryFailuresLeaveNothing) {
  // The extension that SetUp loaded has to go before the first kernel is torn down below. Setting
  // ext to null keeps TearDown from destroying it a second time.
  xq::destroyObject(ext);
  ext = nullptr;
  struct Case {
    const char* name;
    std::function<void()> inject;
    const char* what;  // the name 0x9B7FF006 carries, or null
  };
  // Rows without a name expect XQS_NOMEM in the journal, rows with one expect a log event and an
  // empty journal. The two tracker rows fail the same factory and expect the same text, differing
  // only in the number passed.
  const Case cases[] = {
      {"logger", [] { xqk::failFactory("Log4ZOVGetLogger"); }, nullptr},
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }, nullptr},
      {"record", [] { xqk::failAllocation(1); }, nullptr},
      {"xqejson", [] { xqk::failExtensionLoad("xqejson"); }, "xqExtensionLoad"},
      {"from XQChar", [] { xqk::withdrawConverter("xqZelFromXQChar"); }, "xqZelFromXQChar"},
      {"to XQChar", [] { xqk::withdrawConverter("xqZelToXQChar"); }, "xqZelToXQChar"},
      {"instance tracker", [] { xqk::failFactory("xqTrackCreate", 1); }, "xqTrackCreate"},
      {"resource tracker", [] { xqk::failFactory("xqTrackCreate", 2); }, "xqTrackCreate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh kernel for each case: the converters come back at boot.
    KernelTest::TearDown();
    // The base class is called by name because KafkaTest::SetUp would load the extension, and
    // assert success, before the fault is in place.
    KernelTest::SetUp();
    // KafkaTest::SetUp is bypassed, so its message texts must be added here; the text comparison
    // below depends on them.
    addKafkaMessages();
    c.inject();
    // Created directly and not through journal(), which would keep it until TearDown. This one
    // must be gone before the counts are compared with zero.
    XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "entry jnl");
    EXPECT_EQ(load(jnl), nullptr);
    xqk::clearFaults();
    if (c.what) {
      const xqk::LogEvent* e = logged(KAFKA_NOT_OBTAINED, XQ_LOG_ERROR);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->text, std::string("xqkafka: ") + c.what + " could not be obtained.");
      EXPECT_EQ(e->path, "xqziv/src/xqkafka");
      EXPECT_TRUE(linesOf("entry jnl").empty()) << "steps after the record are logged only";
    } else {
      EXPECT_EQ(statusesOf("entry jnl"), std::vector<XQStatus>{XQS_NOMEM});
    }
    xq::destroyObject(jnl);
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
}

TEST_F(Entry, DestroyReportsInstancesStillTracked) {
  KafkaInst* inst = nullptr;
  // The create() helper is avoided because it would list the instance for TearDown, which would
  // then destroy it again after its pool is gone.
  ASSERT_EQ(ext->createKafkaInst(ext, nullptr, nullptr, &inst), 0);
  // The tracker's message is logged at trace level, so the thresholds are lowered before the
  // extension is destroyed.
  xqk::setLoggerThresholds("App.xq.Kafka", XQ_LOG_TRACE, XQ_LOG_TRACE);
  xqk::clearCaptures();
  xq::destroyObject(ext);
  ext = nullptr;
  // The caller still owns the instance's pool.
  xq::destroyObject(inst->pool);
  const xqk::LogEvent* e = logged(KAFKA_TRACKER_LEFT, XQ_LOG_TRACE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, "Tracker still held 1 entries.");
  EXPECT_NE(loggedText("Destroying xqkafka..."), nullptr);
  // The last call recorded is the pool destruction made by this test, after the extension's own
  // teardown had finished.
  EXPECT_EQ(xqk::callLog().back(), "pool.destroy xqkafka Instance Pool");
}

}  // namespace
}  // namespace xqtest
