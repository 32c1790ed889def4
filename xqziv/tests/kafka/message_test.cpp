// Writing and reading single messages on the mock cluster: payloads and keys
// both ways, partitions, committed offsets and commits, reads by
// subscription, and the failures the cluster can be told to produce.
#include <chrono>
#include <cstring>
#include <thread>

#include "kafka_fixture.h"

namespace xqtest {
namespace {

struct Payload {
  const char* name;
  std::string bytes;
};

std::vector<Payload> payloads() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string large(200000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + 7);
  return {
      {"ASCII", "hello, kafka"},
      {"UTF-8", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"ends inside a character", "abc\xE2\x9C"},
      {"embedded NUL", std::string("a\0b\0c", 5)},
      {"all byte values", all},
      {"empty", ""},
      {"large", large},
  };
}

constexpr int32_t kConsumerWaitMs = 600;

class Messages : public KafkaTest {
 protected:
  // A read through the module's table; the copy comes from the test's pool.
  XQStatus read(KafkaInst* inst, XQJnl* jnl, int64_t offset, int32_t partition, uint8_t commit, std::string* out,
                size_t maxLength = 1 << 20) {
    void* payload = reinterpret_cast<void*>(1);
    size_t length = 12345;
    const XQStatus s =
        inst->ops->kafkaRead(inst, jnl, pool(), maxLength, offset, partition, commit, &payload, &length);
    // A closed instance leaves the out-values as they were.
    lastPayload = s == KAFKA_NOT_OPEN ? nullptr : payload;
    if (out) out->clear();
    if (lastPayload) {
      EXPECT_EQ(static_cast<const char*>(payload)[length], '\0') << "a NUL follows the copy";
      if (out) out->assign(static_cast<const char*>(payload), length);
    }
    return s;
  }
  XQPool* pool() {
    if (!pool_) pool_ = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
    return pool_;
  }
  void TearDown() override {
    xq::destroyObject(pool_);
    KafkaTest::TearDown();
  }
  KafkaInst* opened(const std::string& name, uint8_t mode, const char* group = nullptr) {
    KafkaInst* inst = instance(name, group);
    // A fresh assignment can take longer than the short wait to deliver.
    if (mode == KAFKA_CONSUMER) inst->ops->kafkaSetTimeout(inst, nullptr, kConsumerWaitMs);
    EXPECT_EQ(inst->ops->kafkaOpen(inst, nullptr, nullptr, mode), 0);
    return inst;
  }
  void* lastPayload = nullptr;

 private:
  XQPool* pool_ = nullptr;
};

TEST_F(Messages, PayloadsWrittenByTheModuleReadBack) {
  const std::string name = topic(1);
  KafkaInst* producer = opened(name, KAFKA_PRODUCER);
  const auto rows = payloads();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string key = i % 2 ? rows[i].bytes : std::string("k") + std::to_string(i);
    EXPECT_EQ(producer->ops->kafkaWrite(producer, nullptr, 0, rows[i].bytes.data(), rows[i].bytes.size(), key.data(),
                                        key.size()),
              0u);
  }
  const auto records = mock().consume(name, 0, 0, rows.size());
  ASSERT_EQ(records.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(records[i].payload, rows[i].bytes);
    EXPECT_EQ(records[i].key, i % 2 ? rows[i].bytes : std::string("k") + std::to_string(i));
  }
}

TEST_F(Messages, PayloadsWrittenBareReadByTheModule) {
  const std::string name = topic(1);
  const auto rows = payloads();
  for (const Payload& p : rows) ASSERT_EQ(mock().produce(name, 0, p.bytes), RD_KAFKA_RESP_ERR_NO_ERROR);
  KafkaInst* consumer = opened(name, KAFKA_CONSUMER, "grp");
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string got = "unset";
    EXPECT_EQ(read(consumer, nullptr, static_cast<int64_t>(i), 0, 0, &got), 0u);
    ASSERT_NE(lastPayload, nullptr);
    EXPECT_EQ(got, rows[i].bytes);
  }
}

TEST_F(Messages, PartitionChecksAndClosedInstances) {
  const std::string name = topic(2);
  KafkaInst* producer = opened(name, KAFKA_PRODUCER);
  KafkaInst* consumer = opened(name, KAFKA_CONSUMER, "grp");
  KafkaInst* closed = instance(name);
  XQJnl* jnl = journal();
  struct Case {
    const char* name;
    KafkaInst* inst;
    int32_t partition;
    bool write;
    XQStatus status;
    std::vector<XQStatus> journal;
  };
  const Case cases[] = {
      {"write -2", producer, -2, true, KAFKA_BAD_ARGUMENT, {KAFKA_CHECK_FAILED}},
      {"write 2", producer, 2, true, KAFKA_PARTITION_UNKNOWN, {KAFKA_PARTITION_UNKNOWN}},
      {"read -2", consumer, -2, false, KAFKA_BAD_ARGUMENT, {KAFKA_PARTITION_BELOW}},
      {"read 2", consumer, 2, false, KAFKA_PARTITION_UNKNOWN, {KAFKA_PARTITION_UNKNOWN}},
      {"write closed", closed, 0, true, KAFKA_NOT_OPEN, {KAFKA_NOT_OPEN}},
      {"read closed", closed, 0, false, KAFKA_NOT_OPEN, {KAFKA_NOT_OPEN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    const XQStatus s = c.write ? c.inst->ops->kafkaWrite(c.inst, jnl, c.partition, "x", 1, nullptr, 0)
                               : read(c.inst, jnl, 0, c.partition, 0, nullptr);
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(statusesOf("test jnl"), c.journal);
    if (!c.write) EXPECT_EQ(lastPayload, nullptr);
  }
  xqk::clearCaptures();
  producer->ops->kafkaWrite(producer, jnl, -2, "x", 1, nullptr, 0);
  EXPECT_EQ(linesOf("test jnl")[0].text, "kafkaWrite: Partition check: Cannot provide a partition less than -1.");
  // A closed instance reports before any client call: it has no client.
  EXPECT_EQ(closed->client_handle, nullptr);
  closed->ops->kafkaWrite(closed, jnl, 0, "x", 1, nullptr, 0);
  EXPECT_NE(loggedText("Cannot write a message with a Kafka connection that is not opened."), nullptr);
}

TEST_F(Messages, ReadsByPartitionAndCommits) {
  const std::string name = topic(1);
  for (const char* p : {"m0", "m1", "m2", "m3-eleven.."})
    ASSERT_EQ(mock().produce(name, 0, p), RD_KAFKA_RESP_ERR_NO_ERROR);
  KafkaInst* consumer = opened(name, KAFKA_CONSUMER, "grp");
  XQJnl* jnl = journal();
  std::string got;
  // At an offset.
  EXPECT_EQ(read(consumer, jnl, 2, 0, 0, &got), 0u);
  EXPECT_EQ(got, "m2");
  // At -1 without a committed offset: from the start.
  EXPECT_EQ(read(consumer, jnl, -1, 0, 0, &got), 0u);
  EXPECT_EQ(got, "m0");
  EXPECT_LT(mock().committed("grp", name, 0), 0);
  // A commit, then a read that resumes after it.
  EXPECT_EQ(read(consumer, jnl, 1, 0, 1, &got), 0u);
  EXPECT_EQ(got, "m1");
  EXPECT_EQ(mock().committed("grp", name, 0), 2);
  EXPECT_EQ(read(consumer, jnl, -1, 0, 0, &got), 0u);
  EXPECT_EQ(got, "m2");
  // Longer than the caller's limit: nothing handed out, nothing committed.
  xqk::clearCaptures();
  EXPECT_EQ(read(consumer, jnl, 3, 0, 1, &got, 10), KAFKA_TOO_LONG_RETURNED);
  EXPECT_EQ(lastPayload, nullptr);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_TOO_LONG});
  EXPECT_EQ(linesOf("test jnl")[0].text, "Message of 11 bytes over the limit of 10.");
  EXPECT_EQ(mock().committed("grp", name, 0), 2);
  // Past the end: no message within the wait.
  EXPECT_EQ(read(consumer, jnl, 4, 0, 0, &got), 0u);
  EXPECT_EQ(lastPayload, nullptr);
  // A refused commit hands nothing out.
  const size_t blocks = xqk::liveBlocks();
  mock().pushRequestErrors(KAFKA_API_OFFSET_COMMIT, {RD_KAFKA_RESP_ERR_GROUP_AUTHORIZATION_FAILED});
  xqk::clearCaptures();
  EXPECT_EQ(read(consumer, jnl, 2, 0, 1, &got), KAFKA_COMMIT_FAILED_RETURNED);
  EXPECT_EQ(lastPayload, nullptr);
  EXPECT_EQ(statusesOf("test jnl"), (std::vector<XQStatus>{KAFKA_COMMIT_FAILED, KAFKA_COMMIT_FAILED_RETURNED}));
  EXPECT_EQ(mock().committed("grp", name, 0), 2);
  EXPECT_EQ(xqk::liveBlocks(), blocks) << "the copy of a message whose commit failed is freed";
  // A copy that cannot be made: the message is not committed either.
  xqk::failAllocation(1);
  EXPECT_EQ(read(consumer, jnl, 2, 0, 1, &got), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(lastPayload, nullptr);
  EXPECT_EQ(mock().committed("grp", name, 0), 2);
}

TEST_F(Messages, CommitOnAProducerInstance) {
  const std::string name = topic(1);
  ASSERT_EQ(mock().produce(name, 0, "m0"), RD_KAFKA_RESP_ERR_NO_ERROR);
  KafkaInst* producer = opened(name, KAFKA_PRODUCER);
  std::string got;
  const XQStatus s = read(producer, journal(), 0, 0, 1, &got);
  // A producer has no group, so librdkafka refuses it the assignment.
  EXPECT_EQ(s, KAFKA_REFUSED);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_ASSIGN_FAILED});
  // The producer still polls its own queue afterwards.
  EXPECT_EQ(producer->consumerQueue, 0);
  EXPECT_EQ(producer->ops->kafkaWrite(producer, nullptr, 0, "m1", 2, nullptr, 0), 0u);
}

TEST_F(Messages, SuccessiveReadsBySubscription) {
  const std::string name = topic(1);
  for (const char* p : {"s0", "s1", "s2"}) ASSERT_EQ(mock().produce(name, 0, p), RD_KAFKA_RESP_ERR_NO_ERROR);
  KafkaInst* consumer = opened(name, KAFKA_CONSUMER, "sub-grp");
  XQJnl* jnl = journal();
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::string got;
    ASSERT_EQ(read(consumer, jnl, -1, -1, 1, &got), 0u);
    if (lastPayload) seen.push_back(got);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_EQ(mock().committed("sub-grp", name, 0), 3);
  // The group owns the assignment: a read by partition is refused.
  xqk::clearCaptures();
  EXPECT_EQ(read(consumer, jnl, 0, 0, 0, nullptr), KAFKA_REFUSED);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_CHECK_FAILED});
}

TEST_F(Messages, RefusedDeliveryIsReported) {
  const std::string name = topic(1);
  KafkaInst* producer = opened(name, KAFKA_PRODUCER);
  XQJnl* jnl = journal();
  mock().pushRequestErrors(KAFKA_API_PRODUCE, {RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE});
  EXPECT_EQ(producer->ops->kafkaWrite(producer, jnl, 0, "refused", 7, nullptr, 0), KAFKA_PRODUCE_FAILED);
  ASSERT_EQ(statusesOf("test jnl"), std::vector<XQStatus>{KAFKA_PRODUCE_FAILED});
  EXPECT_EQ(linesOf("test jnl")[0].text,
            std::string("Produce failed: ") + rd_kafka_err2str(RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE));
  // The next message goes through, and only it is in the partition.
  xqk::clearCaptures();
  EXPECT_EQ(producer->ops->kafkaWrite(producer, jnl, 0, "stored", 6, nullptr, 0), 0u);
  const auto records = mock().consume(name, 0, 0, 2, 1500);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].payload, "stored");
}

// The failure paths of a write, each on a topic of its own whose partition 0
// is led by broker 1 and partition 1 by broker 2. An earlier write may go
// first with its answer held back by the broker; then this write, with the
// wait given. What it returns, what the journal holds of it, and how long it
// took.
TEST_F(Messages, WriteFailuresAndEarlierWrites) {
  constexpr int kNone = -1;
  struct Case {
    const char* what;
    int32_t earlierPartition;         // kNone: no earlier write
    rd_kafka_resp_err_t earlierError;  // what the earlier write's late answer says
    int earlierAnswerMs;              // when the broker answers it
    int pauseMs;                      // between the two writes, with nobody polling
    size_t payloadBytes;
    int ownAnswerMs;                  // 0: answered at once
    int32_t waitMs;                   // the instance's timeout for this write
    XQStatus want;
    std::vector<XQStatus> journal;
    int64_t atMostMs;
  };
  const Case cases[] = {
      // Its answer comes after all four flushes: journaled, not logged.
      {"still queued after the flushes", kNone, RD_KAFKA_RESP_ERR_NO_ERROR, 0, 0, 5, 2500, 100,
       KAFKA_STILL_QUEUED, {KAFKA_STILL_QUEUED}, 2000},
      // librdkafka refuses it before it is queued: its result comes back.
      {"over the client's size limit", kNone, RD_KAFKA_RESP_ERR_NO_ERROR, 0, 0, 1000001, 0, 100,
       static_cast<XQStatus>(-1), {KAFKA_PRODUCE_FAILED}, 2000},
      // The earlier write's failure reaches this write's first poll.
      {"a late failure of an earlier write", 0, RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED, 600, 1000, 5, 0, 500,
       0, {}, 2000},
      // The earlier write's message stays in the queue: this one does not
      // wait for it.
      {"an earlier message stuck on another broker", 0, RD_KAFKA_RESP_ERR_NO_ERROR, 4000, 0, 5, 0, 500, 0, {}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = topic(2, std::string("-") + std::to_string(&c - cases));
    mock().setLeader(name, 0, 1);
    mock().setLeader(name, 1, 2);
    KafkaInst* producer = opened(name, KAFKA_PRODUCER);
    XQJnl* jnl = journal();
    if (c.earlierPartition != kNone) {
      mock().delayNextRequest(1, KAFKA_API_PRODUCE, c.earlierError, c.earlierAnswerMs);
      producer->ops->kafkaSetTimeout(producer, nullptr, 50);
      ASSERT_EQ(producer->ops->kafkaWrite(producer, jnl, c.earlierPartition, "earlier", 7, nullptr, 0),
                KAFKA_STILL_QUEUED);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    }
    const int32_t partition = c.earlierPartition == kNone ? 0 : 1 - c.earlierPartition % 2;
    if (c.ownAnswerMs) mock().delayNextRequest(partition + 1, KAFKA_API_PRODUCE, RD_KAFKA_RESP_ERR_NO_ERROR,
                                               c.ownAnswerMs);
    producer->ops->kafkaSetTimeout(producer, nullptr, c.waitMs);
    xqk::clearCaptures();
    const std::string payload(c.payloadBytes, 'p');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(producer->ops->kafkaWrite(producer, jnl, partition, payload.data(), payload.size(), nullptr, 0),
              c.want);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              c.atMostMs);
    EXPECT_EQ(statusesOf("test jnl"), c.journal);
    if (c.want == KAFKA_STILL_QUEUED) EXPECT_EQ(logged(KAFKA_STILL_QUEUED), nullptr) << "journaled only";
    if (c.want == static_cast<XQStatus>(-1))
      EXPECT_EQ(linesOf("test jnl").at(0).text,
                std::string("Produce failed: ") + rd_kafka_err2str(RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE));
    destroy(producer);
  }
}

TEST_F(Messages, TracesAreBoundedByThePayloadLength) {
  const std::string name = topic(1);
  KafkaInst* producer = opened(name, KAFKA_PRODUCER);
  xqk::setLoggerThresholds("App.xq.Kafka", 2, 2);
  // A payload that is followed in memory by more text than its length.
  const char buffer[] = "ABCDEFGHIJ-not-part-of-the-payload";
  ASSERT_EQ(producer->ops->kafkaWrite(producer, nullptr, 0, buffer, 5, nullptr, 0), 0u);
  const xqk::LogEvent* e = logged(KAFKA_WRITE_TRACE, XQ_LOG_FINER);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, "Wrote 5 bytes: ABCDE");
  EXPECT_NE(logged(KAFKA_WRITTEN, XQ_LOG_TRACE), nullptr);
  EXPECT_NE(loggedText("rd_kafka_produce took "), nullptr);
}

TEST_F(Messages, ErrorCallbacks) {
  const std::string name = topic(1);
  KafkaInst* producer = opened(name, KAFKA_PRODUCER);
  // A broker going away: a warning from the error callback during a write.
  xqk::setLoggerThresholds("App.xq.Kafka", XQ_LOG_WARN, XQ_LOG_WARN);
  mock().setAllBrokersDown();
  XQJnl* jnl = journal();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const xqk::LogEvent* warn = nullptr;
  while (!warn && std::chrono::steady_clock::now() < deadline) {
    producer->ops->kafkaWrite(producer, jnl, 0, "lost", 4, nullptr, 0);
    warn = loggedText("Error callback:  ", XQ_LOG_WARN);
  }
  ASSERT_NE(warn, nullptr);
  EXPECT_EQ(warn->path, "xqziv/src/xqkafka");
  mock().setAllBrokersUp();
  // A fatal error: the level-6 line during the next write.
  xqk::clearCaptures();
  rd_kafka_test_fatal_error(producer->client_handle, RD_KAFKA_RESP_ERR_OUT_OF_ORDER_SEQUENCE_NUMBER, "test fatal");
  producer->ops->kafkaWrite(producer, jnl, 0, "after", 5, nullptr, 0);
  const xqk::LogEvent* fatal = loggedText("FATAL ERROR CALLBACK: ", XQ_LOG_ERROR);
  ASSERT_NE(fatal, nullptr);
  EXPECT_NE(fatal->text.find("test fatal"), std::string::npos) << fatal->text;
}

}  // namespace
}  // namespace xqtest
