// A topic as a whole on the mock cluster: every message read into a data
// grid, the watermark offsets of its partitions, and the refusals of both.
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "kafka_fixture.h"
#include "xqk/datagrid.h"

namespace xqtest {
namespace {

class Watermarks : public KafkaTest {
 protected:
  void SetUp() override {
    KafkaTest::SetUp();
    addMessage(KAFKA_OFFSETS_FAILED, "Offsets could not be obtained.");
    addMessage(KAFKA_NO_OUT_VALUE, "No offset to write.");
  }
  static void addMessage(XQStatus status, const char* text) { xqk::addMessage(status, text); }
  KafkaInst* opened(const std::string& name) {
    KafkaInst* inst = instance(name);
    EXPECT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, KAFKA_PRODUCER), 0);
    return inst;
  }
  static constexpr int64_t kUnset = 777;
};

TEST_F(Watermarks, AfterWritesEachPartitionReportsItsRange) {
  const std::string name = topic(3);
  const int written[] = {0, 2, 5};
  for (int32_t p = 0; p < 3; ++p)
    for (int i = 0; i < written[p]; ++i) ASSERT_EQ(mock().produce(name, p, "m" + std::to_string(i)), 0);
  KafkaInst* inst = opened(name);
  for (int32_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    int64_t low = kUnset, high = kUnset;
    EXPECT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, nullptr, p, &low, &high), 0);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, written[p]);
  }
}

TEST_F(Watermarks, OnlyTheOutValuesGivenAreWritten) {
  const std::string name = topic(1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(mock().produce(name, 0, "x"), 0);
  KafkaInst* inst = opened(name);
  int64_t high = kUnset;
  EXPECT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, nullptr, 0, nullptr, &high), 0);
  EXPECT_EQ(high, 3);
  int64_t low = kUnset;
  EXPECT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, nullptr, 0, &low, nullptr), 0);
  EXPECT_EQ(low, 0);

  XQJnl* jnl = journal();
  EXPECT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, jnl, 0, nullptr, nullptr), KAFKA_NO_OUT_VALUE);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_NO_OUT_VALUE});
}

// Each refusal: its result, what the journal and the log hold, and the
// values written to both out-values.
TEST_F(Watermarks, RefusalsWriteTheirOffsets) {
  struct Case {
    const char* name;
    int32_t partition;
    bool open;
    bool failQuery;
    XQStatus result;
    XQStatus loggedStatus;
    int64_t written;
  };
  const Case cases[] = {
      {"partition -1", -1, true, false, KAFKA_BAD_ARGUMENT, KAFKA_PARTITION_BELOW, 0},
      {"partition the topic lacks", 2, true, false, KAFKA_PARTITION_UNKNOWN, KAFKA_PARTITION_UNKNOWN, 0},
      {"failed query", 0, true, true, KAFKA_OFFSETS_FAILED, KAFKA_CALL_FAILED, -1},
      {"never opened", 0, false, false, KAFKA_NOT_OPEN, 0, 0},
  };
  const std::string name = topic(2);
  ASSERT_EQ(mock().produce(name, 0, "x"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    KafkaInst* inst = c.open ? opened(name) : instance(name);
    if (c.failQuery)
      mock().pushRequestErrors(KAFKA_API_LIST_OFFSETS, std::vector<rd_kafka_resp_err_t>(
                                                          8, RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED));
    XQJnl* jnl = journal();
    int64_t low = kUnset, high = kUnset;
    EXPECT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, jnl, c.partition, &low, &high), c.result);
    EXPECT_EQ(low, c.written);
    EXPECT_EQ(high, c.written);
    EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{c.result});
    if (c.loggedStatus) EXPECT_NE(logged(c.loggedStatus, XQ_LOG_ERROR), nullptr);
    destroy(inst);
  }
}

// A closed instance is refused as one that was never opened.
TEST_F(Watermarks, ClosedInstanceIsRefused) {
  const std::string name = topic(1);
  KafkaInst* inst = opened(name);
  ASSERT_EQ(inst->ops->kafkaClose(inst, nullptr), 0);
  int64_t low = kUnset;
  EXPECT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, nullptr, 0, &low, nullptr), KAFKA_NOT_OPEN);
  EXPECT_EQ(low, 0);
}

using GridPtr = std::unique_ptr<XQDataGrid, void (*)(XQDataGrid*)>;
GridPtr newGrid() { return GridPtr(xqk::gridCreate(), xqk::gridDestroy); }

// The grid's rows as (payload, length) pairs.
std::multimap<std::string, int64_t> rowsOf(const XQDataGrid* grid) {
  std::multimap<std::string, int64_t> out;
  for (int64_t r = 0; r < xqk::gridRows(grid); ++r)
    out.emplace(xqk::gridText(grid, 0, r), xqk::gridNumber(grid, 1, r));
  return out;
}

class WholeTopic : public Watermarks {
 protected:
  void SetUp() override {
    Watermarks::SetUp();
    xqk::addMessage(KAFKA_READ_ALL_FAILED, "The topic could not be read.");
  }
  // An open instance whose whole-topic reads wait a second in each poll, so
  // that a read gives up only when nothing has come for ten seconds: on a
  // loaded machine the first fetch of the read's new consumer can take
  // longer than the three seconds of the short wait.
  KafkaInst* patient(const std::string& name) {
    KafkaInst* inst = opened(name);
    inst->ops->kafkaSetTimeout(inst, nullptr, 1000);
    return inst;
  }
  static void expectColumns(const XQDataGrid* grid) {
    const auto columns = xqk::gridColumns(grid);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "PAYLOAD");
    EXPECT_EQ(columns[0].type, XQDG_TEXT);
    EXPECT_EQ(columns[1].name, "LENGTH");
    EXPECT_EQ(columns[1].type, XQDG_INT64);
  }
};

TEST_F(WholeTopic, EveryMessageOfEveryPartitionComesBack) {
  const std::string name = topic(3);
  std::multimap<std::string, int64_t> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string payload = "message " + std::to_string(i) + std::string(i, 'x');
    ASSERT_EQ(mock().produce(name, i % 3, payload), 0);
    expected.emplace(payload, static_cast<int64_t>(payload.size()));
  }
  // Text cut back to whole characters; the length is what the cell holds.
  ASSERT_EQ(mock().produce(name, 1, "abc\xE2\x9C"), 0);
  expected.emplace("abc", 3);
  KafkaInst* inst = opened(name);
  auto grid = newGrid();
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, nullptr, grid.get(), 1000), 0);
  expectColumns(grid.get());
  EXPECT_EQ(rowsOf(grid.get()), expected);
}

TEST_F(WholeTopic, EmptyTopicGivesColumnsAndNoRows) {
  const std::string name = topic(2);
  KafkaInst* inst = opened(name);
  auto grid = newGrid();
  ASSERT_EQ(xqdgColumnAdd(grid.get(), "OLD", XQDG_TEXT), 0);
  ASSERT_EQ(xqdgRowAdd(grid.get(), 1), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, nullptr, grid.get(), 10), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  expectColumns(grid.get());
  EXPECT_EQ(xqk::gridRows(grid.get()), 0);
}

// Many messages read with a short poll wait: the read goes on while they
// keep coming, however long it takes in all.
TEST_F(WholeTopic, ALargeTopicIsReadWholeWithAShortWait) {
  const std::string name = topic(1);
  std::vector<std::string> payloads;
  for (int i = 0; i < 4000; ++i) payloads.push_back(std::to_string(i) + std::string(1024, 'k'));
  ASSERT_TRUE(mock().produceAll(name, 0, payloads));
  KafkaInst* inst = opened(name);
  inst->ops->kafkaSetTimeout(inst, nullptr, 5);
  auto grid = newGrid();
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, nullptr, grid.get(), 2048), 0);
  ASSERT_EQ(xqk::gridRows(grid.get()), 4000);
  EXPECT_EQ(xqk::gridText(grid.get(), 0, 3999), payloads.back());
}

// Messages written while the read runs are not part of it: the read ends
// with a first part of the partition that holds at least what was there when
// it began, in order, even though the partition never stops growing.
TEST_F(WholeTopic, AReadKeepsOnlyWhatTheTopicHeldWhenItBegan) {
  const std::string name = topic(1);
  std::vector<std::string> before;
  for (int i = 0; i < 200; ++i) before.push_back("m" + std::to_string(i));
  ASSERT_TRUE(mock().produceAll(name, 0, before));
  KafkaInst* inst = opened(name);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 200; !done; ++i) mock().produce(name, 0, "m" + std::to_string(i));
  });
  auto grid = newGrid();
  const XQStatus read = inst->ops->kafkaReadAll(inst, nullptr, grid.get(), 100);
  done = true;
  writer.join();
  EXPECT_EQ(read, 0);
  const int64_t rows = xqk::gridRows(grid.get());
  EXPECT_GE(rows, 200);
  for (int64_t r = 0; r < rows; ++r) ASSERT_EQ(xqk::gridText(grid.get(), 0, r), "m" + std::to_string(r));
  int64_t high = 0;
  ASSERT_EQ(inst->ops->kafkaGetFirstAndLastOffset(inst, nullptr, 0, nullptr, &high), 0);
  EXPECT_GT(high, rows) << "the partition grew past what the read kept";
}

TEST_F(WholeTopic, MaximumLengthIsAcceptedAndOneMoreEndsTheRead) {
  const std::string name = topic(1);
  ASSERT_EQ(mock().produce(name, 0, "12345"), 0);
  ASSERT_EQ(mock().produce(name, 0, "123456"), 0);
  KafkaInst* inst = opened(name);
  auto grid = newGrid();
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, journal(), grid.get(), 5), KAFKA_TOO_LONG_RETURNED);
  EXPECT_EQ(rowsOf(grid.get()), (std::multimap<std::string, int64_t>{{"12345", 5}}));
  EXPECT_NE(logged(KAFKA_TOO_LONG, XQ_LOG_ERROR), nullptr);
  EXPECT_TRUE(statusesOf("test jnl").empty()) << "the length check is only logged";
}

TEST_F(WholeTopic, TwoInstancesAtOnceEachGetTheWholeTopic) {
#ifdef __SANITIZE_THREAD__
  // librdkafka starts its threads with C11 thrd_create, which glibc runs
  // past the thread checker's interceptor: the first allocation on such a
  // thread crashes the checker's runtime.
  GTEST_SKIP() << "librdkafka's threads are unknown to the thread checker";
#endif
  const std::string name = topic(3);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(mock().produce(name, i % 3, "m" + std::to_string(i)), 0);
  KafkaInst* a = patient(name);
  KafkaInst* b = patient(name);
  auto gridA = newGrid(), gridB = newGrid();
  XQStatus sa = 1, sb = 1;
  std::thread other([&] { sb = b->ops->kafkaReadAll(b, nullptr, gridB.get(), 100); });
  sa = a->ops->kafkaReadAll(a, nullptr, gridA.get(), 100);
  other.join();
  EXPECT_EQ(sa, 0);
  EXPECT_EQ(sb, 0);
  EXPECT_EQ(xqk::gridRows(gridA.get()), 9);
  EXPECT_EQ(rowsOf(gridA.get()), rowsOf(gridB.get()));
}

// Each grid operation fails in turn: the grid's status comes back, and the
// failure is journaled before any message is read, only logged after.
TEST_F(WholeTopic, GridFailuresEndTheRead) {
  struct Case {
    const char* operation;
    int nth;
    const char* text;
    bool journaled;
  };
  const Case cases[] = {
      {"xqdgClear", 1, "Could not clear datagrid", true},
      {"xqdgColumnAdd", 1, "Could not add the payload column", true},
      {"xqdgColumnAdd", 2, "Could not add the length column", true},
      {"xqdgRowAdd", 2, "Could not add a row", false},
      {"xqdgValueSet", 1, "Could not set message payload", false},
      {"xqdgValueSet", 4, "Could not set message length", false},
  };
  constexpr XQStatus kGridStatus = 0x8123ABCD;
  const std::string name = topic(1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(mock().produce(name, 0, "x"), 0);
  KafkaInst* inst = patient(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    xqk::clearCaptures();
    auto grid = newGrid();
    xqk::gridFail(grid.get(), c.operation, c.nth, kGridStatus);
    XQJnl* jnl = journal();
    EXPECT_EQ(inst->ops->kafkaReadAll(inst, jnl, grid.get(), 100), kGridStatus);
    const xqk::LogEvent* e = logged(KAFKA_CHECK_FAILED, XQ_LOG_ERROR);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->text.find(c.text), std::string::npos) << e->text;
    EXPECT_EQ(statusesOf("test jnl"), c.journaled ? std::vector<XQStatus>{KAFKA_CHECK_FAILED}
                                                  : std::vector<XQStatus>{});
  }
}

TEST_F(WholeTopic, BrokersDownPastTheLimitFail) {
  const std::string name = topic(1);
  ASSERT_EQ(mock().produce(name, 0, "x"), 0);
  KafkaInst* inst = opened(name);
  mock().setAllBrokersDown();
  auto grid = newGrid();
  XQJnl* jnl = journal();
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, jnl, grid.get(), 100), KAFKA_READ_ALL_FAILED);
  EXPECT_EQ(statusesOf("test jnl").back(), KAFKA_READ_ALL_FAILED);
}

TEST_F(WholeTopic, RefusalsAndTheInstanceLeftAsItWas) {
  const std::string name = topic(1);
  ASSERT_EQ(mock().produce(name, 0, "x"), 0);
  auto grid = newGrid();
  KafkaInst* closed = instance(name);
  XQJnl* jnl = journal();
  EXPECT_EQ(closed->ops->kafkaReadAll(closed, jnl, grid.get(), 100), KAFKA_NOT_OPEN);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_NOT_OPEN});

  // A consumer of a group: the read leaves its group's offsets alone.
  KafkaInst* inst = instance(name, "own-group");
  ASSERT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, KAFKA_CONSUMER), 0);
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, nullptr, nullptr, 100), KAFKA_REFUSED);
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, nullptr, grid.get(), SIZE_MAX), XQS_NOMEM);
  EXPECT_EQ(inst->ops->kafkaReadAll(inst, nullptr, grid.get(), 100), 0);
  EXPECT_EQ(xqk::gridRows(grid.get()), 1);
  EXPECT_LT(mock().committed("own-group", name, 0), 0);
}

}  // namespace
}  // namespace xqtest
