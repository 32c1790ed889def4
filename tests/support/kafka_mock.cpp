/*
 * Runs librdkafka's mock brokers inside the test process and talks to them with plain clients. One
 * client only hosts the cluster, a second long-lived producer feeds topics, and each read or
 * offset lookup makes a consumer of its own and destroys it before returning. Producing is made
 * synchronous: a message carries a pointer to its result slot, the producer is flushed, and the
 * delivery callback fills the slot during that flush. The error, leader and broker calls act on
 * the shared cluster, so their effects reach the module under test and these clients alike.
 */
#include "kafka_mock.h"

#include <librdkafka/rdkafka_mock.h>

#include <chrono>
#include <stdexcept>

namespace xqtest {

namespace {

// Runs while a producer is flushed. The message's opaque pointer is the caller's result slot, so
// the slot must still exist when the report arrives; a message without an opaque is ignored.
void deliveryResult(rd_kafka_t*, const rd_kafka_message_t* message, void*) {
  if (message->_private) *static_cast<rd_kafka_resp_err_t*>(message->_private) = message->err;
}

}  // namespace

// Builds a client from key and value settings applied in order. The caller owns the handle and
// must destroy it. A rejected setting throws with its key in front of librdkafka's text.
rd_kafka_t* KafkaMockCluster::newClient(rd_kafka_type_t type,
                                        const std::vector<std::pair<std::string, std::string>>& settings) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char err[512];
  for (const auto& [key, value] : settings) {
    if (rd_kafka_conf_set(conf, key.c_str(), value.c_str(), err, sizeof err) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      throw std::runtime_error(key + ": " + err);
    }
  }
  // A null log callback turns librdkafka's logging off, so broker failures a test causes on
  // purpose do not fill its output.
  rd_kafka_conf_set_log_cb(conf, nullptr);
  // Delivery reports exist only for producers, and the callback must be in the configuration
  // before the client is made.
  if (type == RD_KAFKA_PRODUCER) rd_kafka_conf_set_dr_msg_cb(conf, deliveryResult);
  rd_kafka_t* rk = rd_kafka_new(type, conf, err, sizeof err);
  // rd_kafka_new takes over the configuration only when it succeeds; after a failure it is still
  // ours to free.
  if (!rk) {
    rd_kafka_conf_destroy(conf);
    throw std::runtime_error(err);
  }
  return rk;
}

KafkaMockCluster::KafkaMockCluster(int brokers) : brokers_(brokers) {
  // This client needs no bootstrap servers, because it only hosts the mock cluster. The producer
  // comes last, since bootstraps() reads cluster_.
  handle_ = newClient(RD_KAFKA_PRODUCER, {});
  cluster_ = rd_kafka_mock_cluster_new(handle_, brokers);
  if (!cluster_) throw std::runtime_error("no mock cluster");
  producer_ = newClient(RD_KAFKA_PRODUCER, {{"bootstrap.servers", bootstraps()}, {"linger.ms", "0"}});
}

// Brokers a test left down come up first, so that messages still queued can be delivered within
// the flush instead of using up its five seconds. The cluster goes before handle_, the client it
// was created on.
KafkaMockCluster::~KafkaMockCluster() {
  setAllBrokersUp();
  if (producer_) {
    rd_kafka_flush(producer_, 5000);
    rd_kafka_destroy(producer_);
  }
  if (cluster_) rd_kafka_mock_cluster_destroy(cluster_);
  if (handle_) rd_kafka_destroy(handle_);
}

std::string KafkaMockCluster::bootstraps() const { return rd_kafka_mock_cluster_bootstraps(cluster_); }

void KafkaMockCluster::createTopic(const std::string& topic, int partitions) {
  // The last argument is the replication factor: one replica is enough even with several brokers.
  const rd_kafka_resp_err_t err = rd_kafka_mock_topic_create(cluster_, topic.c_str(), partitions, 1);
  if (err && err != RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) throw std::runtime_error("topic " + topic + " not created");
}

void KafkaMockCluster::setTopicError(const std::string& topic, rd_kafka_resp_err_t err) {
  rd_kafka_mock_topic_set_error(cluster_, topic.c_str(), err);
}

void KafkaMockCluster::pushRequestErrors(int16_t apiKey, const std::vector<rd_kafka_resp_err_t>& errors) {
  rd_kafka_mock_push_request_errors_array(cluster_, apiKey, errors.size(), errors.data());
}

void KafkaMockCluster::setBrokerDown(int32_t broker) { rd_kafka_mock_broker_set_down(cluster_, broker); }
void KafkaMockCluster::setBrokerUp(int32_t broker) { rd_kafka_mock_broker_set_up(cluster_, broker); }

// Broker ids of the mock count from 1.
void KafkaMockCluster::setAllBrokersDown() {
  // With the default of 3 brokers this visits ids 1, 2 and 3, hence the inclusive bound.
  for (int32_t id = 1; id <= brokers_; ++id) setBrokerDown(id);
}
void KafkaMockCluster::setAllBrokersUp() {
  for (int32_t id = 1; id <= brokers_; ++id) setBrokerUp(id);
}

rd_kafka_resp_err_t KafkaMockCluster::produce(const std::string& topic, int32_t partition, const std::string& payload,
                                              const std::string* key) {
  // Starts as a nonzero code, so that only a delivery report can turn it into success.
  rd_kafka_resp_err_t result = RD_KAFKA_RESP_ERR__IN_PROGRESS;
  // The copy flag makes librdkafka take its own copy of the payload, which is why casting away
  // const does no harm. A null key pointer sends a message without a key, while a pointer to an
  // empty string sends a key of length 0; consume() tells the two apart through hasKey.
  const rd_kafka_resp_err_t err = rd_kafka_producev(
      producer_, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
      RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
      RD_KAFKA_V_VALUE(const_cast<char*>(payload.data()), payload.size()),
      RD_KAFKA_V_KEY(key ? key->data() : nullptr, key ? key->size() : 0), RD_KAFKA_V_OPAQUE(&result),
      RD_KAFKA_V_END);
  // The message was never queued, so no delivery report will come and there is nothing to flush
  // for.
  if (err) return err;
  rd_kafka_flush(producer_, 10000);
  return result;
}

void KafkaMockCluster::setLeader(const std::string& topic, int32_t partition, int32_t broker) {
  rd_kafka_mock_partition_set_leader(cluster_, topic.c_str(), partition, broker);
}

void KafkaMockCluster::delayNextRequest(int32_t broker, int16_t apiKey, rd_kafka_resp_err_t err, int rttMs) {
  rd_kafka_mock_broker_push_request_error_rtts(cluster_, broker, apiKey, 1, err, rttMs);
}

bool KafkaMockCluster::produceAll(const std::string& topic, int32_t partition,
                                  const std::vector<std::string>& payloads) {
  // Sized once and never grown: each message's opaque points at its own element, and a
  // reallocation would move the elements away from the callback.
  std::vector<rd_kafka_resp_err_t> results(payloads.size(), RD_KAFKA_RESP_ERR__IN_PROGRESS);
  for (size_t i = 0; i < payloads.size(); ++i) {
    const rd_kafka_resp_err_t err =
        rd_kafka_producev(producer_, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(partition),
                          RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                          RD_KAFKA_V_VALUE(const_cast<char*>(payloads[i].data()), payloads[i].size()),
                          RD_KAFKA_V_OPAQUE(&results[i]), RD_KAFKA_V_END);
    if (err) return false;
  }
  // One flush for the whole batch lets the messages travel together, where calling produce() in a
  // loop would wait for each in turn.
  rd_kafka_flush(producer_, 30000);
  // An empty batch has no results to fail and so counts as stored.
  for (rd_kafka_resp_err_t r : results)
    if (r != RD_KAFKA_RESP_ERR_NO_ERROR) return false;
  return true;
}

std::vector<KafkaRecord> KafkaMockCluster::consume(const std::string& topic, int32_t partition, int64_t offset,
                                                   size_t count, int waitMs) {
  // The consumer API asks for a group id, but the partition is assigned by hand, so no group is
  // joined and no rebalance delays the read. Auto commit is off, so reading leaves no offsets
  // behind. The short fetch wait keeps a broker from holding back its answer when few messages are
  // there.
  rd_kafka_t* consumer = newClient(RD_KAFKA_CONSUMER, {{"bootstrap.servers", bootstraps()},
                                                       {"group.id", "xqtest-bare-consumer"},
                                                       {"enable.auto.commit", "false"},
                                                       {"fetch.wait.max.ms", "10"}});
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(list, topic.c_str(), partition)->offset = offset;
  rd_kafka_assign(consumer, list);
  // rd_kafka_assign keeps its own copy of the list, so ours can go at once.
  rd_kafka_topic_partition_list_destroy(list);
  std::vector<KafkaRecord> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The deadline is looked at between polls of up to 100 ms, so a read that finds too little may
  // end slightly after waitMs. A count of 0 returns without polling.
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    rd_kafka_message_t* m = rd_kafka_consumer_poll(consumer, 100);
    if (!m) continue;
    // Error events come through the same poll as records. They are dropped and polling goes on, so
    // a passing broker error costs time but does not end the read.
    if (!m->err) {
      KafkaRecord r;
      r.payload.assign(static_cast<const char*>(m->payload), m->len);
      if (m->key) {
        r.hasKey = true;
        r.key.assign(static_cast<const char*>(m->key), m->key_len);
      }
      r.partition = m->partition;
      r.offset = m->offset;
      out.push_back(std::move(r));
    }
    rd_kafka_message_destroy(m);
  }
  rd_kafka_consumer_close(consumer);
  rd_kafka_destroy(consumer);
  return out;
}

int64_t KafkaMockCluster::committed(const std::string& group, const std::string& topic, int32_t partition) {
  // The group id is the one asked about, but nothing is subscribed or assigned, so the lookup does
  // not disturb the group's members.
  rd_kafka_t* consumer = newClient(RD_KAFKA_CONSUMER, {{"bootstrap.servers", bootstraps()}, {"group.id", group}});
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(list, topic.c_str(), partition);
  // Stays -1 when the request fails or takes over five seconds. For a group without a commit
  // librdkafka fills in its own negative marker, so callers should test for below 0 and not for
  // -1.
  int64_t offset = -1;
  if (rd_kafka_committed(consumer, list, 5000) == RD_KAFKA_RESP_ERR_NO_ERROR) offset = list->elems[0].offset;
  rd_kafka_topic_partition_list_destroy(list);
  rd_kafka_consumer_close(consumer);
  rd_kafka_destroy(consumer);
  return offset;
}

}  // namespace xqtest
