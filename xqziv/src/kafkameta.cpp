// Checks of the metadata an instance fetches for its topic when it opens.
#include "xq/log.h"
#include "xqkafka.h"

namespace kafkaext {

// Both functions read only the first topic of the metadata and treat null metadata or an empty
// topic list as a missing topic. checkMetadata records the partition count in the instance, and
// partitionKnown searches the ids themselves: with ids 0 to 2 it accepts 2 and refuses 3.
bool partitionKnown(const rd_kafka_metadata_t* metadata, int32_t partition) {
  if (!metadata || metadata->topic_cnt < 1) return false;
  const rd_kafka_metadata_topic_t& topic = metadata->topics[0];
  for (int i = 0; i < topic.partition_cnt; ++i)
    if (topic.partitions[i].id == partition) return true;
  return false;
}

XQStatus checkMetadata(KafkaInst* inst, XQJnl* jnl, const rd_kafka_metadata_t* metadata, XQStatus failure) {
  const char* topic = inst->topic ? inst->topic : "";
  if (!metadata || metadata->topic_cnt < 1) {
    XQ_REPORT(inst->logger, jnl, KAFKA_TOPIC_MISSING, topic);
    return failure;
  }
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_TOPIC_COUNT, metadata->topic_cnt);
  // Stored before the zero test, so a topic without partitions leaves 0 in the instance.
  inst->partition_count = metadata->topics[0].partition_cnt;
  if (inst->partition_count == 0) {
    XQ_REPORT(inst->logger, jnl, KAFKA_TOPIC_NO_PARTITIONS, topic);
    return failure;
  }
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_PARTITION_COUNT, inst->partition_count);
  return 0;
}

}  // namespace kafkaext
