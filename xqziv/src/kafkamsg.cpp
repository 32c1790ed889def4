// Writing one message and reading one message on an open Kafka instance.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xq/log.h"
#include "xq/numbers.h"
#include "xqkafka.h"

using namespace xq;

namespace kafkaext {

namespace {

constexpr int kDefaultFlushMs = 1000;
constexpr int kDefaultReadWaitMs = 3000;
constexpr int kFlushAttempts = 4;
constexpr int kCommittedWaitMs = 1000;

// Seconds a call took, traced at level 2. The clock is read only when the
// trace is written: each reading is a kernel call.
template <class Call>
auto timed(XQLogger* logger, const char* callName, Call call) {
  if (!logEnabled(logger, XQ_LOG_FINER)) return call();
  const double before = xqzdtgmt(nullptr);
  auto result = call();
  const double after = xqzdtgmt(nullptr);
  XQ_LOG(logger, XQ_LOG_FINER, "%hs took %f seconds to complete.", callName, after - before);
  return result;
}

bool noTopic(const KafkaInst* inst) { return !inst->metadata || inst->metadata->topic_cnt < 1; }

// The partition list and message of one read, released on every exit; the
// assignment of a read by partition is cleared with them.
struct ReadScope {
  rd_kafka_t* client;
  rd_kafka_topic_partition_list_t* list = nullptr;
  rd_kafka_message_t* message = nullptr;
  bool assigned = false;
  ~ReadScope() {
    if (message) rd_kafka_message_destroy(message);
    if (list) rd_kafka_topic_partition_list_destroy(list);
    if (assigned) rd_kafka_assign(client, nullptr);
  }
};

}  // namespace

// Each write numbers its message and hands the number to librdkafka as the
// message's opaque: no record is allocated per write, so none is left behind
// when the client goes with messages still queued. The report of the write
// under way stops the flush that waits for it; an earlier write's report
// that comes late is not this write's.
void deliveryReport(rd_kafka_t* client, const rd_kafka_message_t* message, void* opaque) {
  auto* inst = static_cast<KafkaInst*>(opaque);
  const auto seq = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(message->_private));
  if (!inst || seq == 0 || seq != inst->writeSeq) return;
  inst->delivery = message->err;
  std::snprintf(inst->deliveryText, sizeof inst->deliveryText, "%s",
                message->err ? rd_kafka_err2str(message->err) : "");
  rd_kafka_yield(client);
}

XQStatus kafkaWrite(KafkaInst* inst, XQJnl* jnl, int32_t partition, const void* payload, size_t length,
                    const void* key, size_t keyLength) {
  if (!inst->is_open) {
    XQ_LOG(inst->logger, XQ_LOG_ERROR, "Cannot write a message with a Kafka connection that is not opened.");
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_NOT_OPEN);
    return KAFKA_NOT_OPEN;
  }
  rd_kafka_t* client = inst->client_handle;
  pollClient(inst, inst->timeout);
  if (noTopic(inst)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaWrite", "Topic check",
              "No topic exists in the rd_kafka metadata.");
    return KAFKA_PRODUCE_FAILED;
  }
  if (partition < -1) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaWrite", "Partition check",
              "Cannot provide a partition less than -1.");
    return KAFKA_BAD_ARGUMENT;
  }
  if (partition >= 0 && !partitionKnown(inst->metadata, partition)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PARTITION_UNKNOWN);
    return KAFKA_PARTITION_UNKNOWN;
  }

  // The delivery report of this message, and of no earlier one, decides
  // whether the write succeeded.
  void* const seq = reinterpret_cast<void*>(static_cast<uintptr_t>(++inst->writeSeq));
  inst->delivery = RD_KAFKA_RESP_ERR__IN_PROGRESS;
  inst->deliveryText[0] = 0;
  const int produced = timed(inst->logger, "rd_kafka_produce", [&] {
    return rd_kafka_produce(inst->topic_handle, partition, RD_KAFKA_MSG_F_COPY, const_cast<void*>(payload), length,
                            key, keyLength, seq);
  });
  if (produced != 0) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PRODUCE_FAILED, rd_kafka_err2str(rd_kafka_last_error()));
    return static_cast<XQStatus>(produced);
  }
  timed(inst->logger, "rd_kafka_poll", [&] { return pollClient(inst, 0); });
  // Up to four flushes, each ended early by this message's report: messages
  // of earlier writes still queued do not hold this one up.
  const int flushWait = inst->timeout > 0 ? inst->timeout : kDefaultFlushMs;
  for (int attempt = 0; attempt < kFlushAttempts && inst->delivery == RD_KAFKA_RESP_ERR__IN_PROGRESS; ++attempt)
    rd_kafka_flush(client, flushWait);
  if (inst->delivery == RD_KAFKA_RESP_ERR__IN_PROGRESS) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_STILL_QUEUED);
    return KAFKA_STILL_QUEUED;
  }
  if (inst->delivery != RD_KAFKA_RESP_ERR_NO_ERROR) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PRODUCE_FAILED, inst->deliveryText);
    return KAFKA_PRODUCE_FAILED;
  }
  XQ_LOG_STATUS(inst->logger, XQ_LOG_FINER, KAFKA_WRITE_TRACE, static_cast<long long>(length),
                static_cast<int>(length), static_cast<const char*>(payload));
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_WRITTEN);
  return 0;
}

XQStatus kafkaRead(KafkaInst* inst, XQJnl* jnl, XQPool* pool, size_t maxLength, int64_t offset, int32_t partition,
                   uint8_t commit, void** payload, size_t* length) {
  if (!inst->is_open) {
    XQ_LOG(inst->logger, XQ_LOG_ERROR, "Cannot read a message with a Kafka connection that is not opened.");
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_NOT_OPEN);
    return KAFKA_NOT_OPEN;
  }
  if (!pool || !payload || !length) {
    XQ_REPORT(inst->logger, jnl, KAFKA_BAD_ARGUMENT);
    return KAFKA_BAD_ARGUMENT;
  }
  rd_kafka_t* client = inst->client_handle;
  ReadScope scope{client};
  pollClient(inst, inst->timeout);
  *payload = nullptr;
  if (noTopic(inst)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaRead", "Topic check",
              "No topic exists in the rd_kafka metadata.");
    return KAFKA_REFUSED;
  }

  if (partition == -1) {
    // The group keeps its assignment from one read to the next: subscribe once.
    if (!inst->subscribed) {
      scope.list = rd_kafka_topic_partition_list_new(1);
      if (!scope.list) {
        XQ_REPORT(inst->logger, jnl, KAFKA_LIST_FAILED);
        return KAFKA_REFUSED;
      }
      rd_kafka_topic_partition_list_add(scope.list, inst->topic, RD_KAFKA_PARTITION_UA);
      const rd_kafka_resp_err_t err = rd_kafka_subscribe(client, scope.list);
      if (err) {
        XQ_REPORT(inst->logger, jnl, KAFKA_SUBSCRIBE_FAILED, inst->topic, rd_kafka_err2str(err));
        return KAFKA_REFUSED;
      }
      inst->subscribed = 1;
    }
  } else if (partition < -1) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PARTITION_BELOW);
    return KAFKA_BAD_ARGUMENT;
  } else if (!partitionKnown(inst->metadata, partition)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PARTITION_UNKNOWN);
    return KAFKA_PARTITION_UNKNOWN;
  } else if (inst->subscribed) {
    // The group owns the assignment of a subscribed consumer; an assignment
    // of our own would be taken away by its next rebalance.
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaRead", "Partition check",
              "Cannot read a partition on a connection that reads by subscription.");
    return KAFKA_REFUSED;
  } else {
    scope.list = rd_kafka_topic_partition_list_new(1);
    if (!scope.list) {
      XQ_REPORT(inst->logger, jnl, KAFKA_LIST_FAILED);
      return KAFKA_REFUSED;
    }
    rd_kafka_topic_partition_t* element = rd_kafka_topic_partition_list_add(scope.list, inst->topic, partition);
    if (offset >= 0) {
      element->offset = offset;
    } else {
      rd_kafka_committed(client, scope.list, kCommittedWaitMs);
      for (int i = 0; i < scope.list->cnt; ++i)
        if (scope.list->elems[i].offset <= 0) scope.list->elems[i].offset = 0;
    }
    // A producer has no consumer queue: its main queue stays its own.
    if (rd_kafka_poll_set_consumer(client) == RD_KAFKA_RESP_ERR_NO_ERROR) inst->consumerQueue = 1;
    scope.assigned = true;
    const rd_kafka_resp_err_t err = rd_kafka_assign(client, scope.list);
    if (err) {
      XQ_REPORT(inst->logger, jnl, KAFKA_ASSIGN_FAILED, inst->topic, rd_kafka_err2str(err));
      return KAFKA_REFUSED;
    }
  }

  const int wait = inst->timeout > 0 ? inst->timeout : kDefaultReadWaitMs;
  scope.message = timed(inst->logger, "rd_kafka_consumer_poll", [&] { return rd_kafka_consumer_poll(client, wait); });
  rd_kafka_message_t* message = scope.message;
  if (!message) return 0;
  if (message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_PARTITION_END, message->partition);
    return 0;
  }
  if (message->err) {
    XQ_REPORT(inst->logger, jnl, KAFKA_MESSAGE_ERROR, message->partition, rd_kafka_message_errstr(message));
    return KAFKA_REFUSED;
  }
  if (message->len > maxLength) {
    XQ_REPORT(inst->logger, jnl, KAFKA_TOO_LONG, static_cast<long long>(message->len),
              static_cast<long long>(maxLength));
    return KAFKA_TOO_LONG_RETURNED;
  }
  // The copy exists before the commit, so that no committed message is lost
  // to a failed allocation.
  auto* copy = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, message->len + 1, 0));
  if (!copy) {
    XQ_REPORT(inst->logger, jnl, XQS_NOMEM);
    return XQS_NOMEM;
  }
  if (commit) {
    if (inst->mode != KAFKA_CONSUMER) {
      XQ_LOG(inst->logger, XQ_LOG_TRACE, "Cannot commit a message using a producer Kafka connection.");
    } else if (const rd_kafka_resp_err_t err = rd_kafka_commit_message(client, message, 0)) {
      XQ_REPORT(inst->logger, jnl, KAFKA_COMMIT_FAILED, inst->topic, rd_kafka_err2str(err));
      XQ_REPORT(inst->logger, jnl, KAFKA_COMMIT_FAILED_RETURNED);
      slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, copy);
      return KAFKA_COMMIT_FAILED_RETURNED;
    }
  }
  // Payloads are bytes: copied as they are, whatever they hold.
  if (message->len) std::memcpy(copy, message->payload, message->len);
  copy[message->len] = 0;
  *length = message->len;
  *payload = copy;
  XQ_LOG_STATUS(inst->logger, XQ_LOG_FINER, KAFKA_READ_TRACE, static_cast<long long>(message->len),
                static_cast<int>(message->len), copy);
  return 0;
}

}  // namespace kafkaext
