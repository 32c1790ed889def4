// A topic as a whole on the mock cluster: the watermark offsets of its
// partitions, and the refusals of the query.
#include "kafka_fixture.h"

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

}  // namespace
}  // namespace xqtest
