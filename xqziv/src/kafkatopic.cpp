// Looking at a topic as a whole on an open Kafka instance: the low and high
// watermark offsets of one partition.
#include "xq/log.h"
#include "xqkafka.h"

using namespace xq;

namespace kafkaext {

namespace {

constexpr int kDefaultQueryWaitMs = 3000;

}  // namespace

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
