// Opening and closing a Kafka instance: the JSON connection text, the
// producer and consumer builders with their configuration keys, the error
// and rebalance callbacks, the setters and the time-out.
#include <cstdio>
#include <cstring>
#include <utility>

#include "xq/log.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"
#include "xqkafka.h"

using namespace xq;

namespace kafkaext {

namespace {
// Declared ahead because confSetResult has external linkage and stands before the unnamed
// namespace that defines this function.
void reportRefusal(KafkaInst* inst, XQJnl* jnl, const char* key, rd_kafka_conf_res_t res, const char* text);
}  // namespace

// Hands back librdkafka's own result rather than a bool, so a caller can tell an unknown key from
// an invalid value. A refusal has already been reported when this returns.
rd_kafka_conf_res_t confSetResult(KafkaInst* inst, XQJnl* jnl, rd_kafka_conf_t* conf, const char* key,
                                  const char* value) {
  char err[512] = {};
  const rd_kafka_conf_res_t res = rd_kafka_conf_set(conf, key, value, err, sizeof err);
  if (res != RD_KAFKA_CONF_OK) reportRefusal(inst, jnl, key, res, err);
  return res;
}

namespace {

constexpr size_t kErrorBytes = 512;
// Upper bound of the blocking metadata request, so an open against an unreachable server waits up
// to 3 seconds here before it fails.
constexpr int kMetadataWaitMs = 3000;
constexpr int kOpenPollMs = 1000;
// Upper bound of the flush when a producer is released; closing can block the caller for up to a
// minute while messages are still queued.
constexpr int kCloseFlushMs = 60000;

// Null is accepted, so a text field that was never set can be passed without a check.
void poolFree(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// The result can be null; every caller tests it and turns it into a failure.
void* poolAlloc(XQPool* pool, size_t bytes) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, 0); }

// The keys whose values are secrets: a refusal never quotes librdkafka's
// text, which can hold the value.
bool isSecret(const char* key) {
  // The match is exact and case-sensitive. A new key with a secret value has to be added here, or
  // its refusal will quote librdkafka's text.
  return std::strcmp(key, "ssl.key.password") == 0 || std::strcmp(key, "sasl.password") == 0;
}

// One configuration setter's refusal, reported with the key and the result.
void reportRefusal(KafkaInst* inst, XQJnl* jnl, const char* key, rd_kafka_conf_res_t res, const char* text) {
  const char* shown = isSecret(key) ? "(the value is not shown)" : text;
  XQ_REPORT(inst->logger, jnl, KAFKA_SETTING_REFUSED, key, static_cast<int>(res), shown);
}

bool confSet(KafkaInst* inst, XQJnl* jnl, rd_kafka_conf_t* conf, const char* key, const char* value) {
  return confSetResult(inst, jnl, conf, key, value) == RD_KAFKA_CONF_OK;
}

// Topic-level twin of confSet: same buffer and same report, but it works on a topic configuration,
// which librdkafka keeps apart from the client's.
bool topicConfSet(KafkaInst* inst, XQJnl* jnl, rd_kafka_topic_conf_t* conf, const char* key, const char* value) {
  char err[kErrorBytes] = {};
  const rd_kafka_conf_res_t res = rd_kafka_topic_conf_set(conf, key, value, err, sizeof err);
  if (res == RD_KAFKA_CONF_OK) return true;
  reportRefusal(inst, jnl, key, res, err);
  return false;
}

// A number as decimal text in a block of exactly its length plus one.
bool confSetNumber(KafkaInst* inst, XQJnl* jnl, rd_kafka_conf_t* conf, const char* key, int32_t value) {
  // With a null buffer and size 0, snprintf writes nothing and returns the length needed: 45000
  // gives 5, so 6 bytes are allocated; -1 gives 2, so 3 bytes.
  const int length = std::snprintf(nullptr, 0, "%d", value);
  char* text = static_cast<char*>(poolAlloc(inst->pool, static_cast<size_t>(length) + 1));
  if (!text) {
    XQ_REPORT(inst->logger, jnl, XQS_NOMEM);
    return false;
  }
  std::snprintf(text, static_cast<size_t>(length) + 1, "%d", value);
  const bool ok = confSet(inst, jnl, conf, key, text);
  // rd_kafka_conf_set copies the value, so the text can go back to the pool whether or not the key
  // was accepted.
  poolFree(inst->pool, text);
  return ok;
}

// The security and SASL keys, each set only when its field is.
bool setSecurityKeys(KafkaInst* inst, XQJnl* jnl, rd_kafka_conf_t* conf) {
  // The pairs borrow the instance's pointers for the length of this call. A null field leaves
  // librdkafka's default in force, while an empty string is not null and is passed on.
  const std::pair<const char*, const char*> keys[] = {
      {"security.protocol", inst->security_protocol},
      {"ssl.ca.location", inst->ssl_ca_location},
      {"ssl.certificate.location", inst->ssl_certificate_location},
      {"ssl.key.location", inst->ssl_key_location},
      {"ssl.key.password", inst->ssl_key_password},
      {"ssl.endpoint.identification.algorithm", inst->ssl_endpoint_identification_algorithm},
      {"sasl.mechanism", inst->sasl_mechanism},
      {"sasl.username", inst->sasl_username},
      {"sasl.password", inst->sasl_password},
  };
  // The first refusal ends the loop with earlier keys already set, so a caller that gets false
  // destroys the whole configuration.
  for (const auto& [key, value] : keys)
    if (value && !confSet(inst, jnl, conf, key, value)) return false;
  return true;
}

// Runs inside librdkafka's poll and flush calls. The opaque pointer is the instance given in
// setCallbacks, so the instance must outlive its client.
void errorCallback(rd_kafka_t* client, int err, const char* reason, void* opaque) {
  XQLogger* logger = static_cast<KafkaInst*>(opaque)->logger;
  // This code only says that some fatal error was raised; the underlying cause and its text have
  // to be fetched with rd_kafka_fatal_error.
  if (err == RD_KAFKA_RESP_ERR__FATAL) {
    char text[kErrorBytes] = {};
    const rd_kafka_resp_err_t cause = rd_kafka_fatal_error(client, text, sizeof text);
    XQ_LOG(logger, XQ_LOG_ERROR, "FATAL ERROR CALLBACK: %hs: %hs: %hs\n", rd_kafka_name(client),
           rd_kafka_err2str(cause), text);
    return;
  }
  const char* name = rd_kafka_name(client);
  const char* code = rd_kafka_err2str(static_cast<rd_kafka_resp_err_t>(err));
  // strlen below needs a real string, so a missing reason becomes an empty one.
  if (!reason) reason = "";
  XQ_LOG(logger, XQ_LOG_WARN, "Error callback:  %.*hS:  %.*hS:  %.*hS", static_cast<int>(std::strlen(name)), name,
         static_cast<int>(std::strlen(code)), code, static_cast<int>(std::strlen(reason)), reason);
}

// Once a rebalance callback is registered, librdkafka leaves the assignment to it. An assign event
// passes the new list on; a revoke or an error passes null, which drops the current assignment.
void rebalanceCallback(rd_kafka_t* client, rd_kafka_resp_err_t err, rd_kafka_topic_partition_list_t* partitions,
                       void*) {
  rd_kafka_assign(client, err == RD_KAFKA_RESP_ERR__ASSIGN_PARTITIONS ? partitions : nullptr);
}

}  // namespace

// Must run before rd_kafka_new, which takes its settings from the configuration. The null log
// callback switches off librdkafka's own logging, so client errors reach the log through
// errorCallback.
void setCallbacks(KafkaInst* inst, rd_kafka_conf_t* conf) {
  rd_kafka_conf_set_log_cb(conf, nullptr);
  rd_kafka_conf_set_error_cb(conf, errorCallback);
  rd_kafka_conf_set_opaque(conf, inst);
}

namespace {

// Metadata of the instance's topic into the instance: 0 or `failure`.
XQStatus fetchMetadata(KafkaInst* inst, XQJnl* jnl, XQStatus failure) {
  // The 0 asks for the given topic only, not for all topics in the cluster. The topic handle must
  // therefore exist before this call.
  const rd_kafka_metadata_t* metadata = nullptr;
  const rd_kafka_resp_err_t err =
      rd_kafka_metadata(inst->client_handle, 0, inst->topic_handle, &metadata, kMetadataWaitMs);
  if (err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    XQ_REPORT(inst->logger, jnl, KAFKA_METADATA_FAILED, rd_kafka_err2str(err));
    return failure;
  }
  // Stored before the check, so that releaseClient frees the metadata even when checkMetadata
  // refuses it.
  inst->metadata = metadata;
  return checkMetadata(inst, jnl, metadata, failure);
}

// The configuration belongs to this function until rd_kafka_new succeeds, and to the client
// afterwards. Failures after that point leave the handles in the instance, where the next
// releaseClient frees them.
XQStatus kafkaOpenProducer(KafkaInst* inst, XQJnl* jnl) {
  constexpr XQStatus failure = KAFKA_PRODUCER_FAILED;
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  if (!conf) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_PRODUCER_CONF);
    return failure;
  }
  setCallbacks(inst, conf);
  // Delivery reports are served from poll and flush, so deliveryReport can still be called while
  // releaseClient is flushing.
  rd_kafka_conf_set_dr_msg_cb(conf, deliveryReport);
  if (!confSet(inst, jnl, conf, "bootstrap.servers", inst->bootstrap_servers) ||
      !setSecurityKeys(inst, jnl, conf)) {
    rd_kafka_conf_destroy(conf);
    return failure;
  }
  rd_kafka_topic_conf_t* topicConf = rd_kafka_topic_conf_new();
  if (!topicConf) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PRODUCER_OBJECT, "Couldn't create a topic configuration.");
    rd_kafka_conf_destroy(conf);
    return failure;
  }
  char err[kErrorBytes] = {};
  inst->client_handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  // A failed rd_kafka_new does not take over the configuration, so both objects are still ours to
  // destroy.
  if (!inst->client_handle) {
    rd_kafka_conf_destroy(conf);
    rd_kafka_topic_conf_destroy(topicConf);
    XQ_REPORT(inst->logger, jnl, KAFKA_PRODUCER_OBJECT, err);
    return failure;
  }
  // The topic handle owns its configuration from here, made or not.
  inst->topic_handle = inst->topic ? rd_kafka_topic_new(inst->client_handle, inst->topic, topicConf) : nullptr;
  // Without a topic name nothing has taken the topic configuration, so it is freed here. The null
  // handle then fails the open below: a producer cannot be opened without a topic.
  if (!inst->topic) rd_kafka_topic_conf_destroy(topicConf);
  if (!inst->topic_handle) {
    XQ_REPORT(inst->logger, jnl, KAFKA_PRODUCER_OBJECT, "Couldn't create a new topic.");
    return failure;
  }
  return fetchMetadata(inst, jnl, failure);
}

// Follows the same ownership steps as the producer, but the topic configuration is created first,
// so each failure before the client exists has to free both objects.
XQStatus kafkaOpenConsumer(KafkaInst* inst, XQJnl* jnl) {
  constexpr XQStatus failure = KAFKA_CONSUMER_FAILED;
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  if (!conf) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CONSUMER_CONF);
    return failure;
  }
  rd_kafka_topic_conf_t* topicConf = rd_kafka_topic_conf_new();
  if (!topicConf) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CONSUMER_TOPIC_CONF);
    rd_kafka_conf_destroy(conf);
    return failure;
  }
  setCallbacks(inst, conf);
  // The chain stops at the first refusal, so one failed open reports one key. Flags go in as the
  // words "true" and "false", numbers as decimal text.
  const bool set = confSet(inst, jnl, conf, "client.id", inst->client_id) &&
                   confSet(inst, jnl, conf, "group.id", inst->groupid) &&
                   confSet(inst, jnl, conf, "auto.offset.reset", inst->auto_offset_reset) &&
                   confSet(inst, jnl, conf, "enable.auto.offset.store",
                           inst->enable_auto_offset_store ? "true" : "false") &&
                   confSet(inst, jnl, conf, "enable.auto.commit", inst->enable_auto_commit ? "true" : "false") &&
                   confSetNumber(inst, jnl, conf, "session.timeout.ms", inst->session_timeout_ms) &&
                   confSetNumber(inst, jnl, conf, "max.poll.interval.ms", inst->max_poll_interval_ms) &&
                   confSetNumber(inst, jnl, conf, "receive.message.max.bytes", inst->message_max_bytes) &&
                   confSet(inst, jnl, conf, "bootstrap.servers", inst->bootstrap_servers) &&
                   confSetNumber(inst, jnl, conf, "fetch.wait.max.ms", inst->fetch_wait_max_ms) &&
                   setSecurityKeys(inst, jnl, conf);
  if (!set) {
    rd_kafka_conf_destroy(conf);
    rd_kafka_topic_conf_destroy(topicConf);
    return failure;
  }
  rd_kafka_conf_set_rebalance_cb(conf, rebalanceCallback);
  char err[kErrorBytes] = {};
  inst->client_handle = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
  if (!inst->client_handle) {
    rd_kafka_conf_destroy(conf);
    rd_kafka_topic_conf_destroy(topicConf);
    XQ_REPORT(inst->logger, jnl, KAFKA_CONSUMER_CLIENT, err);
    return failure;
  }
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, KAFKA_CONSUMER_TOPIC, "topicName", inst->topic ? inst->topic : "");
  // Set again on the topic's own configuration, because a configuration passed to
  // rd_kafka_topic_new is used instead of the client's default topic settings. On failure only
  // topicConf is freed here, since the client now owns conf.
  if (!topicConfSet(inst, jnl, topicConf, "auto.offset.reset", inst->auto_offset_reset)) {
    rd_kafka_topic_conf_destroy(topicConf);
    return failure;
  }
  inst->topic_handle = inst->topic ? rd_kafka_topic_new(inst->client_handle, inst->topic, topicConf) : nullptr;
  if (!inst->topic) rd_kafka_topic_conf_destroy(topicConf);
  if (!inst->topic_handle) {
    XQ_REPORT(inst->logger, jnl, KAFKA_NOT_OBTAINED, "xqkafka", "rd_kafka_topic_new");
    return failure;
  }
  if (XQStatus s = fetchMetadata(inst, jnl, failure)) return s;
  // Only this instance's topic was requested, so entry 0 is that topic. The request as a whole can
  // succeed while the topic entry carries its own error, which is why it is tested separately.
  const rd_kafka_metadata_topic_t& topic = inst->metadata->topics[0];
  if (topic.err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    XQ_REPORT(inst->logger, jnl, KAFKA_TOPIC_ERROR, topic.topic ? topic.topic : "", rd_kafka_err2str(topic.err));
    return failure;
  }
  return 0;
}

// Replaces a text field with a UTF-8 copy of XQChar text from the JSON text.
XQStatus takeJsonValue(KafkaInst* inst, const XQChar* value, int64_t chars, char** field) {
  XQHndlp h = inst->kernel;
  ZelFromXQCharFn convert = inst->ext->fromXQChar;
  int64_t bytes = 0;
  // First pass without a buffer only measures the UTF-8 length; the second pass writes. A six-byte
  // result such as "orders" gets a block of 7, the last byte for the terminator.
  if (XQStatus s = convert(h, value, chars, nullptr, 0, &bytes)) return s;
  char* text = static_cast<char*>(poolAlloc(inst->pool, static_cast<size_t>(bytes) + 1));
  if (!text) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  if (XQStatus s = convert(h, value, chars, text, bytes, &bytes)) {
    poolFree(inst->pool, text);
    return s;
  }
  text[bytes] = 0;
  // The old value is released only after the conversion has succeeded, so a failure leaves the
  // field as it was.
  poolFree(inst->pool, *field);
  *field = text;
  return 0;
}

// The three setters refused while open name themselves in the refusal.
XQStatus setText(KafkaInst* inst, XQJnl* jnl, const char* text, char** field, const char* refusedWhileOpen) {
  // Null is refused without a report and leaves the field untouched; an empty string is accepted
  // and stored.
  if (!text) return KAFKA_BAD_ARGUMENT;
  // A null refusedWhileOpen skips this test, so those fields can change while a client is open.
  // The running client keeps its own copies, and the new value counts from the next kafkaOpen.
  if (refusedWhileOpen && inst->is_open) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, refusedWhileOpen, refusedWhileOpen,
              "Kafka Connection is already opened.");
    return KAFKA_REFUSED;
  }
  const int64_t bytes = UTF8_BLEN(text);
  // Unlike takeJsonValue, the old value goes first. The field is nulled at once so that a failed
  // allocation leaves it unset rather than pointing at freed memory. The text must not be the
  // field's own block.
  poolFree(inst->pool, *field);
  *field = nullptr;
  char* copy = static_cast<char*>(poolAlloc(inst->pool, static_cast<size_t>(bytes) + 1));
  if (!copy) {
    XQ_REPORT(inst->logger, jnl, XQS_NOMEM);
    return XQS_NOMEM;
  }
  // The copy is limited to bytes, one less than the block, which keeps room for the terminator at
  // the returned count.
  const int64_t copied = xqzsu8Copy(text, bytes, copy, bytes);
  copy[copied] = 0;
  *field = copy;
  return 0;
}

}  // namespace

XQStatus readConnectionText(KafkaInst* inst, const char* json) {
  XQEJsonExt* ext = inst->ext->json;
  const XQEJsonParseAttrs attrs = {XQ_ENC_UTF8, 0, {}};
  XQEJsonParser* parser = nullptr;
  // A failure here leaves no parser to destroy, so this is the one early return; later errors go
  // through destroyObject.
  if (XQStatus s = ext->createParseObject(ext, &attrs, &parser, nullptr)) return s;
  void* root = nullptr;
  XQStatus status = parser->parse(parser, json, UTF8_BLEN(json), 1, &root);
  // The cast from char32_t literals relies on XQChar being a 32-bit character.
  const std::pair<const char32_t*, char**> keys[] = {
      {U"$.kafkaUrl", &inst->bootstrap_servers},
      {U"$.topicName", &inst->topic},
      {U"$.groupID", &inst->groupid},
  };
  for (const auto& [path, field] : keys) {
    if (status) break;
    const XQChar* value = nullptr;
    int64_t chars = 0;
    if (parser->findString(parser, root, reinterpret_cast<const XQChar*>(path), &value, &chars) != 0) break;
    // The value is copied into the pool here, before the parser it was found through is destroyed.
    status = takeJsonValue(inst, value, chars, field);
  }
  destroyObject(parser);
  return status;
}

// Returns the number of events served, or 0 without touching the client when consumerQueue is set.
int pollClient(KafkaInst* inst, int ms) {
  return inst->consumerQueue ? 0 : rd_kafka_poll(inst->client_handle, ms);
}

// Can be called in any state: each handle is tested and then nulled, so a second call finds
// nothing to free. The text fields stay, which lets the instance be opened again without JSON.
void releaseClient(KafkaInst* inst) {
  if (inst->metadata) rd_kafka_metadata_destroy(inst->metadata);
  inst->metadata = nullptr;
  // Queued messages would be lost with the client, so a producer first serves its waiting
  // callbacks and then flushes for up to kCloseFlushMs.
  if (inst->mode != KAFKA_CONSUMER && inst->client_handle) {
    pollClient(inst, 0);
    rd_kafka_flush(inst->client_handle, kCloseFlushMs);
  }
  // librdkafka wants topic handles destroyed before the client they came from.
  if (inst->topic_handle) rd_kafka_topic_destroy(inst->topic_handle);
  inst->topic_handle = nullptr;
  if (inst->client_handle) {
    // Closing makes the consumer leave its group and can run rebalanceCallback, so it has to come
    // before the destroy.
    if (inst->mode == KAFKA_CONSUMER) rd_kafka_consumer_close(inst->client_handle);
    rd_kafka_destroy(inst->client_handle);
  }
  inst->client_handle = nullptr;
  inst->partition_count = 0;
  inst->subscribed = 0;
  inst->consumerQueue = 0;
  inst->is_open = 0;
}

XQStatus kafkaOpen(KafkaInst* inst, XQJnl* jnl, const char* json, uint8_t mode) {
  XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> kafkaOpen(), inst=0x%p, mode=%d", inst, mode);
  // Null JSON means the fields keep what the setters or an earlier open stored. If reading the
  // text fails, the previous client stays open, though some fields may already hold new values.
  if (json) {
    if (XQStatus s = readConnectionText(inst, json)) {
      XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=kafkaOpen(), inst=0x%p", s, inst);
      return s;
    }
  }
  // An instance opened again lets its previous client go first.
  releaseClient(inst);
  // Assigned only after releaseClient, which needs the previous mode to choose between flushing a
  // producer and closing a consumer.
  inst->mode = mode;
  // The test follows the release, so an attempt without servers still closes the previous client.
  if (!inst->bootstrap_servers) {
    XQ_REPORT(inst->logger, jnl, KAFKA_CHECK_FAILED, "kafkaOpen", "kafkaUrl",
              "Cannot open a connection without a server url");
    return KAFKA_NO_SERVERS;
  }
  const bool consumer = mode == KAFKA_CONSUMER;
  const XQStatus status = consumer ? kafkaOpenConsumer(inst, jnl) : kafkaOpenProducer(inst, jnl);
  if (status) {
    // This general report follows the specific one made by the builder. is_open is still 0, so the
    // setters accept corrections before the next attempt.
    XQ_REPORT(inst->logger, jnl, consumer ? KAFKA_CONSUMER_FAILED : KAFKA_PRODUCER_FAILED);
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=kafkaOpen(), inst=0x%p", status, inst);
    return status;
  }
  XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, consumer ? KAFKA_CONSUMER_OPENED : KAFKA_PRODUCER_OPENED);
  // Waits up to one second for events, so that early connection errors can reach errorCallback
  // before the instance is marked open.
  rd_kafka_poll(inst->client_handle, kOpenPollMs);
  inst->is_open = 1;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=kafkaOpen(), inst=0x%p", 0, inst);
  return 0;
}

// Closing an instance that was never opened does nothing and also returns 0.
XQStatus kafkaClose(KafkaInst* inst, XQJnl*) {
  releaseClient(inst);
  return 0;
}

// Stores a UTF-8 copy that only kafkaOpen reads, so it is refused while the instance is open. A
// kafkaUrl in the JSON text of a later open replaces it.
XQStatus kafkaSetKafkaURL(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->bootstrap_servers, "kafkaSetKafkaURL");
}
XQStatus kafkaSetTopicName(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->topic, "kafkaSetTopicName");
}
XQStatus kafkaSetGroupID(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->groupid, "kafkaSetGroupID");
}
// Passes no name for the refusal, so this and the SASL setters below also work while a client is
// open and take effect at the next open.
XQStatus kafkaSetSecurityProtocol(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->security_protocol, nullptr);
}
XQStatus kafkaSetSASLMechanism(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->sasl_mechanism, nullptr);
}
XQStatus kafkaSetSASLUsername(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->sasl_username, nullptr);
}
XQStatus kafkaSetSASLPassword(KafkaInst* inst, XQJnl* jnl, const char* text) {
  return setText(inst, jnl, text, &inst->sasl_password, nullptr);
}

// Stored as given, with no range check. Opening and closing do not use it; they wait by the
// constants above.
XQStatus kafkaSetTimeout(KafkaInst* inst, XQJnl*, int32_t ms) {
  inst->timeout = ms;
  return 0;
}

}  // namespace kafkaext
