// Looking at a topic as a whole on an open Kafka instance: every message it
// holds read into a data grid, and the low and high watermark offsets of one
// partition.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "xq/log.h"
#include "xq/utf8field.h"
#include "xqkafka.h"

using namespace xq;

namespace kafkaext {

namespace {

constexpr int kDefaultQueryWaitMs = 3000;
// A whole-topic read gives up when nothing has come for this many poll waits,
// and never sooner than the default query wait: the first fetch of a new
// consumer takes longer than a short poll wait.
constexpr int kReadAllIdleWaits = 10;

// What one whole-topic read holds, released on every exit.
struct ReadAllScope {
  KafkaInst* inst;
  char* buffer = nullptr;
  rd_kafka_topic_partition_list_t* list = nullptr;
  rd_kafka_t* consumer = nullptr;
  ~ReadAllScope() {
    if (buffer) slotFn<PoolFreeFn>(inst->pool, POOL_FREE)(inst->pool, buffer);
    if (list) rd_kafka_topic_partition_list_destroy(list);
    if (consumer) {
      rd_kafka_consumer_close(consumer);
      rd_kafka_destroy(consumer);
    }
  }
};

// A group name of its own for every call, from a kernel UUID.
bool uniqueGroupName(KafkaInst* inst, char (&out)[64]) {
  uint8_t uuid[16] = {};
  auto generate = service<UuidGenerateFn>(inst->kernel, K_UUID_GENERATE);
  if (!generate || generate(inst->kernel, uuid) != 0) return false;
  int n = std::snprintf(out, sizeof out, "my-consumer-group-");
  for (uint8_t b : uuid) n += std::snprintf(out + n, sizeof out - n, "%02x", b);
  return true;
}

XQStatus readAllFailed(XQJnl* jnl) {
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_READ_ALL_FAILED);
  return KAFKA_READ_ALL_FAILED;
}

}  // namespace

// The read assigns every partition of the topic at its low watermark and
// reads each up to the high watermark measured at the start, so that it
// returns every message the topic held when the call began, without waiting
// for a group assignment. A partition also ends where its consumer reaches
// its end: a high watermark can count a record that no consumer is given (a
// transaction's marker). The read fails only when nothing arrives for the
// idle time; a long topic read in many short waits goes on. Its consumer and
// group exist only for the call and commit nothing.
XQStatus kafkaReadAll(KafkaInst* inst, XQJnl* jnl, XQDataGrid* grid, size_t maxLength) {
  if (!inst->is_open) {
    XQ_LOG(inst->logger, XQ_LOG_ERROR, "Cannot read a message with a Kafka connection that is not opened.");
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_NOT_OPEN);
    return KAFKA_NOT_OPEN;
  }
  if (!grid) return KAFKA_REFUSED;
  if (const XQStatus s = xqdgClear(grid)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaReadAll", "xqdgClear", "Could not clear datagrid");
    return s;
  }
  const int wait = inst->timeout > 0 ? inst->timeout : kDefaultQueryWaitMs;
  ReadAllScope scope{inst};
  // A limit whose buffer size cannot be written is an allocation that fails.
  if (maxLength < SIZE_MAX)
    scope.buffer = static_cast<char*>(slotFn<PoolAllocFn>(inst->pool, POOL_ALLOC)(inst->pool, maxLength + 1, 0));
  if (!scope.buffer) {
    XQ_REPORT(inst->logger, jnl, XQS_NOMEM);
    return XQS_NOMEM;
  }
  if (const XQStatus s = xqdgColumnAdd(grid, "PAYLOAD", XQDG_TEXT)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaReadAll", "xqdgColumnAdd",
              "Could not add the payload column to kafka messages datagrid");
    return s;
  }
  if (const XQStatus s = xqdgColumnAdd(grid, "LENGTH", XQDG_INT64)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaReadAll", "xqdgColumnAdd",
              "Could not add the length column to kafka messages datagrid");
    return s;
  }
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_READ_ALL_TRACE, inst->topic);

  char group[64];
  if (!uniqueGroupName(inst, group)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_NOT_OBTAINED, "kafkaReadAll", "generateUniqueGroupId");
    return readAllFailed(jnl);
  }
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  if (!conf) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CONSUMER_CONF);
    return KAFKA_CONSUMER_FAILED;
  }
  setCallbacks(inst, conf);
  const std::pair<const char*, const char*> keys[] = {{"group.id", group},
                                                      {"bootstrap.servers", inst->bootstrap_servers},
                                                      {"auto.offset.reset", "earliest"},
                                                      {"enable.auto.commit", "false"},
                                                      {"enable.partition.eof", "true"}};
  for (const auto& [key, value] : keys) {
    const rd_kafka_conf_res_t res = confSetResult(inst, jnl, conf, key, value);
    if (res != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      return static_cast<XQStatus>(res);
    }
  }
  char err[512] = {};
  scope.consumer = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  if (!scope.consumer) {
    rd_kafka_conf_destroy(conf);
    XQ_REPORT(inst->logger, jnl, KAFKA_CONSUMER_CLIENT, err);
    return KAFKA_CONSUMER_FAILED;
  }

  // Every partition at its low watermark, and where each read ends. The new
  // consumer connects during its first query: a short poll wait is too short
  // for that.
  const int queryWait = std::max(wait, kDefaultQueryWaitMs);
  scope.list = rd_kafka_topic_partition_list_new(0);
  if (!scope.list) {
    XQ_REPORT(inst->logger, jnl, KAFKA_LIST_FAILED);
    return readAllFailed(jnl);
  }
  struct Range {
    int32_t partition;
    int64_t end;
    bool done;
  };
  std::vector<Range> ranges;
  const rd_kafka_metadata_topic_t& meta = inst->metadata->topics[0];
  for (int i = 0; i < meta.partition_cnt; ++i) {
    const int32_t partition = meta.partitions[i].id;
    int64_t low = 0, high = 0;
    const rd_kafka_resp_err_t e =
        rd_kafka_query_watermark_offsets(scope.consumer, inst->topic, partition, &low, &high, queryWait);
    if (e) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_MESSAGE_ERROR, partition, rd_kafka_err2str(e));
      return readAllFailed(jnl);
    }
    if (high <= low) continue;
    rd_kafka_topic_partition_list_add(scope.list, inst->topic, partition)->offset = low;
    ranges.push_back({partition, high, false});
  }
  if (ranges.empty()) return 0;
  if (const rd_kafka_resp_err_t e = rd_kafka_assign(scope.consumer, scope.list)) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_ASSIGN_FAILED, inst->topic, rd_kafka_err2str(e));
    return readAllFailed(jnl);
  }

  const auto idle =
      std::chrono::milliseconds(std::max<int64_t>(int64_t{wait} * kReadAllIdleWaits, kDefaultQueryWaitMs));
  auto deadline = std::chrono::steady_clock::now() + idle;
  size_t left = ranges.size();
  int64_t row = 0;
  auto rangeOf = [&](int32_t partition) -> Range* {
    for (Range& r : ranges)
      if (r.partition == partition) return &r;
    return nullptr;
  };
  auto finish = [&](Range* range) {
    if (!range || range->done) return;
    range->done = true;
    --left;
  };
  while (left > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return readAllFailed(jnl);
    rd_kafka_message_t* message = rd_kafka_consumer_poll(scope.consumer, wait);
    if (!message) continue;
    deadline = std::chrono::steady_clock::now() + idle;
    struct Release {
      rd_kafka_message_t* m;
      ~Release() { rd_kafka_message_destroy(m); }
    } release{message};
    if (message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_PARTITION_END, message->partition);
      finish(rangeOf(message->partition));
      continue;
    }
    if (message->err) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_MESSAGE_ERROR, message->partition,
                    rd_kafka_message_errstr(message));
      return readAllFailed(jnl);
    }
    Range* range = rangeOf(message->partition);
    // Messages written after the call began are not part of the read.
    if (!range || range->done || message->offset >= range->end) continue;
    if (message->len > maxLength) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_TOO_LONG, static_cast<long long>(message->len),
                    static_cast<long long>(maxLength));
      return KAFKA_TOO_LONG_RETURNED;
    }
    if (const XQStatus s = xqdgRowAdd(grid, 1)) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_CHECK_FAILED, "kafkaReadAll", "xqdgRowAdd",
                    "Could not add a row in kafka Datagrid.");
      return s;
    }
    const int64_t copied = xqzsu8Copy(static_cast<const char*>(message->payload), static_cast<int64_t>(message->len),
                                      scope.buffer, static_cast<int64_t>(message->len));
    scope.buffer[copied] = 0;
    if (const XQStatus s = xqdgValueSet(grid, 0, row, XQDG_TEXT, static_cast<const char*>(scope.buffer))) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_CHECK_FAILED, "kafkaReadAll", "xqdgValueSet",
                    "Could not set message payload in kafka Datagrid.");
      return s;
    }
    scope.buffer[0] = 0;
    if (const XQStatus s = xqdgValueSet(grid, 1, row, XQDG_INT64, copied)) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_CHECK_FAILED, "kafkaReadAll", "xqdgValueSet",
                    "Could not set message length in kafka Datagrid.");
      return s;
    }
    ++row;
    if (message->offset + 1 >= range->end) finish(range);
  }
  return 0;
}

XQStatus kafkaGetFirstAndLastOffset(KafkaInst* inst, XQJnl* jnl, int32_t partition, int64_t* low, int64_t* high) {
  if (!low && !high) {
    XQ_REPORT(inst->logger, jnl, KAFKA_NO_OUT_VALUE);
    return KAFKA_NO_OUT_VALUE;
  }
  int64_t first = 0;
  int64_t last = 0;
  XQStatus result = 0;
  if (!inst->is_open) {
    // The watermarks come from the instance's client and metadata.
    XQ_LOG(inst->logger, XQ_LOG_ERROR, "Cannot query offsets with a Kafka connection that is not opened.");
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_NOT_OPEN);
    result = KAFKA_NOT_OPEN;
  } else if (!inst->metadata || inst->metadata->topic_cnt < 1) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_CHECK_FAILED, "kafkaGetFirstAndLastOffset", "Topic check",
                  "No topic exists in the rd_kafka metadata.");
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_OFFSETS_FAILED);
    result = KAFKA_OFFSETS_FAILED;
  } else if (partition < 0) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_PARTITION_BELOW);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_BAD_ARGUMENT);
    result = KAFKA_BAD_ARGUMENT;
  } else if (!partitionKnown(inst->metadata, partition)) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PARTITION_UNKNOWN);
    result = KAFKA_PARTITION_UNKNOWN;
  } else {
    const int wait = inst->timeout > 0 ? inst->timeout : kDefaultQueryWaitMs;
    const rd_kafka_resp_err_t err =
        rd_kafka_query_watermark_offsets(inst->client_handle, inst->topic, partition, &first, &last, wait);
    if (err) {
      XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_CALL_FAILED, "kafkaGetFirstAndLastOffset",
                    "rd_kafka_query_watermark_offsets", static_cast<int>(err));
      XQ_LOG(inst->logger, XQ_LOG_ERROR, "%hs", rd_kafka_err2str(err));
      first = -1;
      last = -1;
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, KAFKA_OFFSETS_FAILED);
      result = KAFKA_OFFSETS_FAILED;
    } else {
      XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> %hs(), First offset='%lld', Last offset=%lld",
             "kafkaGetFirstAndLastOffset", static_cast<long long>(first), static_cast<long long>(last));
    }
  }
  if (low) *low = first;
  if (high) *high = last;
  return result;
}

}  // namespace kafkaext
