// An in-process Kafka cluster of librdkafka's mock brokers, with a bare
// librdkafka producer and consumer to put in what a module reads and to read
// back what it wrote, and the cluster's error injection.
#pragma once

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xqtest {

// Request kinds of the protocol that tests inject errors into.
enum : int16_t { KAFKA_API_PRODUCE = 0, KAFKA_API_LIST_OFFSETS = 2, KAFKA_API_OFFSET_COMMIT = 8 };

struct KafkaRecord {
  std::string payload;
  std::string key;
  bool hasKey = false;
  int32_t partition = -1;
  int64_t offset = -1;
};

class KafkaMockCluster {
 public:
  explicit KafkaMockCluster(int brokers = 3);
  ~KafkaMockCluster();
  KafkaMockCluster(const KafkaMockCluster&) = delete;
  KafkaMockCluster& operator=(const KafkaMockCluster&) = delete;

  // The bootstrap list to give instances.
  std::string bootstraps() const;
  int brokers() const { return brokers_; }
  rd_kafka_mock_cluster_t* cluster() const { return cluster_; }

  // A topic that exists already is kept as it is.
  void createTopic(const std::string& topic, int partitions);
  // Every metadata answer for the topic carries the error.
  void setTopicError(const std::string& topic, rd_kafka_resp_err_t err);
  // The next requests of the kind fail with these errors, one each.
  void pushRequestErrors(int16_t apiKey, const std::vector<rd_kafka_resp_err_t>& errors);
  void setBrokerDown(int32_t broker);
  void setBrokerUp(int32_t broker);
  void setAllBrokersDown();
  void setAllBrokersUp();

  // The partition's leader becomes the broker (ids count from 1).
  void setLeader(const std::string& topic, int32_t partition, int32_t broker);
  // The broker answers its next request of the kind with the error (0 for
  // none) only after rttMs.
  void delayNextRequest(int32_t broker, int16_t apiKey, rd_kafka_resp_err_t err, int rttMs);

  // Produces one message with the bare producer and waits for its delivery;
  // the delivery error (0 when the message was stored).
  rd_kafka_resp_err_t produce(const std::string& topic, int32_t partition, const std::string& payload,
                              const std::string* key = nullptr);
  // Produces the messages in order and waits for them all; false when one
  // was not stored.
  bool produceAll(const std::string& topic, int32_t partition, const std::vector<std::string>& payloads);
  // Reads up to `count` messages of a partition from `offset` with a bare
  // consumer, waiting at most `waitMs` in all.
  std::vector<KafkaRecord> consume(const std::string& topic, int32_t partition, int64_t offset, size_t count,
                                   int waitMs = 5000);
  // The group's committed offset of a partition; a negative value when none.
  int64_t committed(const std::string& group, const std::string& topic, int32_t partition);

 private:
  rd_kafka_t* newClient(rd_kafka_type_t type, const std::vector<std::pair<std::string, std::string>>& settings);

  int brokers_;
  rd_kafka_t* handle_ = nullptr;  // the fixture's own client, which holds the cluster
  rd_kafka_mock_cluster_t* cluster_ = nullptr;
  rd_kafka_t* producer_ = nullptr;
};

}  // namespace xqtest
