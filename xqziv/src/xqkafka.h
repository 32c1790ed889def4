// The Kafka extension's records: the extension record, the instance with its
// operation table, the creation parameter block, and the module's statuses.
#pragma once

#include <librdkafka/rdkafka.h>

#include <cstddef>
#include <cstdint>

#include "xq/datagrid.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqejson.h"

// ---------------------------------------------------------------------------
// Statuses.
inline constexpr XQStatus KAFKA_NO_HOSTNAME = 0x9B7FF002;
inline constexpr XQStatus KAFKA_BAD_ARGUMENT = 0x9B7FF003;
// Refused while open; a read that failed; (operation) before 0x9B7FF003.
inline constexpr XQStatus KAFKA_REFUSED = 0x9B7FF005;
inline constexpr XQStatus KAFKA_NOT_OBTAINED = 0x9B7FF006;      // (operation or module, service)
inline constexpr XQStatus KAFKA_CHECK_FAILED = 0x9B7FF007;      // (operation, item, explanation)
inline constexpr XQStatus KAFKA_CALL_FAILED = 0x9B7FF008;       // (operation, call, status)
inline constexpr XQStatus KAFKA_TRACKER_LEFT = 0x9B7FF009;      // (count)
inline constexpr XQStatus KAFKA_PRODUCER_OPENED = 0x9B7FF00D;
inline constexpr XQStatus KAFKA_CONSUMER_OPENED = 0x9B7FF00E;
inline constexpr XQStatus KAFKA_NO_SERVERS = 0x9B7FF00F;
inline constexpr XQStatus KAFKA_WRITTEN = 0x9B7FF011;
inline constexpr XQStatus KAFKA_PRODUCER_FAILED = 0x9B7FF015;
inline constexpr XQStatus KAFKA_PRODUCER_OBJECT = 0x9B7FF016;   // (explanation or error text)
inline constexpr XQStatus KAFKA_CONSUMER_FAILED = 0x9B7FF017;
inline constexpr XQStatus KAFKA_CONSUMER_CLIENT = 0x9B7FF018;   // (error text)
inline constexpr XQStatus KAFKA_CONSUMER_CONF = 0x9B7FF019;
inline constexpr XQStatus KAFKA_PRODUCER_CONF = 0x9B7FF01A;
inline constexpr XQStatus KAFKA_CONSUMER_TOPIC_CONF = 0x9B7FF01B;
inline constexpr XQStatus KAFKA_SUBSCRIBE_FAILED = 0x9B7FF01C;  // (topic, error text)
inline constexpr XQStatus KAFKA_ASSIGN_FAILED = 0x9B7FF01D;     // (topic, error text)
inline constexpr XQStatus KAFKA_PARTITION_END = 0x9B7FF01E;     // (partition)
inline constexpr XQStatus KAFKA_MESSAGE_ERROR = 0x9B7FF01F;     // (partition, error text)
inline constexpr XQStatus KAFKA_PARTITION_COUNT = 0x9B7FF020;   // (count)
inline constexpr XQStatus KAFKA_PARTITION_BELOW = 0x9B7FF021;
inline constexpr XQStatus KAFKA_PARTITION_UNKNOWN = 0x9B7FF022;
inline constexpr XQStatus KAFKA_READ_ALL_FAILED = 0x9B7FF023;
inline constexpr XQStatus KAFKA_READ_ALL_TRACE = 0x9B7FF024;    // (topic)
inline constexpr XQStatus KAFKA_READ_TRACE = 0x9B7FF025;        // (length, then the payload as length and bytes)
inline constexpr XQStatus KAFKA_PRODUCE_FAILED = 0x9B7FF026;    // (result or error text)
inline constexpr XQStatus KAFKA_STILL_QUEUED = 0x9B7FF027;
inline constexpr XQStatus KAFKA_WRITE_TRACE = 0x9B7FF028;       // (length, then the payload as length and bytes)
inline constexpr XQStatus KAFKA_SETTING_REFUSED = 0x9B7FF02A;   // (key, result code, error text)
inline constexpr XQStatus KAFKA_TOPIC_COUNT = 0x9B7FF02C;       // (count)
inline constexpr XQStatus KAFKA_TOPIC_MISSING = 0x9B7FF02D;     // (topic)
inline constexpr XQStatus KAFKA_TOPIC_NO_PARTITIONS = 0x9B7FF02E;  // (topic)
inline constexpr XQStatus KAFKA_TOPIC_ERROR = 0x9B7FF02F;       // (topic, error text)
inline constexpr XQStatus KAFKA_LIST_FAILED = 0x9B7FF030;
inline constexpr XQStatus KAFKA_METADATA_FAILED = 0x9B7FF033;   // (error text)
inline constexpr XQStatus KAFKA_CONSUMER_TOPIC = 0x9B7FF035;    // ("topicName", topic)
inline constexpr XQStatus KAFKA_TOO_LONG = 0x9B7FF036;          // (length, limit)
inline constexpr XQStatus KAFKA_TOO_LONG_RETURNED = 0x9B7FF037;
inline constexpr XQStatus KAFKA_COMMIT_FAILED = 0x9B7FF038;     // (topic, error text)
inline constexpr XQStatus KAFKA_COMMIT_FAILED_RETURNED = 0x9B7FF039;
inline constexpr XQStatus KAFKA_OFFSETS_FAILED = 0x9B7FF03A;
inline constexpr XQStatus KAFKA_NOT_OPEN = 0x9B7FF03B;
inline constexpr XQStatus KAFKA_NO_OUT_VALUE = 0x9B7FF03D;
// Resource configurations.
inline constexpr XQStatus KAFKA_CFG_NO_RECORD = 0x9B7FF03C;      // an entry holds no record
inline constexpr XQStatus KAFKA_JSON_NO_PARSER = 0x9B7FF708;
inline constexpr XQStatus KAFKA_JSON_UNPARSABLE = 0x9B7FF70A;
inline constexpr XQStatus KAFKA_CFG_NONE_UNDER_KEY = 0x9B7FF70C;  // (key)
inline constexpr XQStatus KAFKA_CFG_FOUND = 0x9B7FF70D;           // (key)
inline constexpr XQStatus KAFKA_CFG_ADDED = 0x9B7FF70E;           // (key)
inline constexpr XQStatus KAFKA_CFG_HANDED_OUT = 0x9B7FF70F;      // (key, record)
inline constexpr XQStatus KAFKA_CFG_REPLACED = 0x9B7FF710;        // (key)

// ---------------------------------------------------------------------------
// A resource configuration. Texts are NUL-terminated UTF-8 blocks of their
// own, or null.
struct KafkaRsrcCfg {
  char* name;
  void* userctx;
  char* json;
  char* bootstrap_servers;
  char* topic;
  char* groupid;
  uint8_t mode;
  int32_t timeout;
  int32_t message_max_bytes;
  int32_t max_poll_interval_ms;
  int32_t session_timeout_ms;
  int32_t fetch_wait_max_ms;
  uint8_t enable_auto_commit;
  uint8_t enable_auto_offset_store;
  char* auto_offset_reset;
  char* security_protocol;
  char* ssl_ca_location;
  char* ssl_certificate_location;
  char* ssl_key_location;
  char* ssl_key_password;
  char* ssl_endpoint_identification_algorithm;
  char* sasl_mechanism;
  char* sasl_username;
  char* sasl_password;
  char* cfgKey;
};
static_assert(sizeof(KafkaRsrcCfg) == 168);
static_assert(offsetof(KafkaRsrcCfg, json) == 16 && offsetof(KafkaRsrcCfg, bootstrap_servers) == 24 &&
              offsetof(KafkaRsrcCfg, mode) == 48 && offsetof(KafkaRsrcCfg, timeout) == 52 &&
              offsetof(KafkaRsrcCfg, fetch_wait_max_ms) == 68 && offsetof(KafkaRsrcCfg, enable_auto_commit) == 72 &&
              offsetof(KafkaRsrcCfg, enable_auto_offset_store) == 73 &&
              offsetof(KafkaRsrcCfg, auto_offset_reset) == 80 && offsetof(KafkaRsrcCfg, ssl_key_password) == 120 &&
              offsetof(KafkaRsrcCfg, sasl_password) == 152 && offsetof(KafkaRsrcCfg, cfgKey) == 160);

// ---------------------------------------------------------------------------
struct KafkaExt;
struct KafkaInst;
struct KafkaInstParms;

// The instance's operations; every one takes the instance and a journal first.
typedef XQStatus (*KafkaOpenFn)(KafkaInst*, XQJnl*, const char* json, uint8_t mode);
typedef XQStatus (*KafkaCloseFn)(KafkaInst*, XQJnl*);
typedef XQStatus (*KafkaSetTextFn)(KafkaInst*, XQJnl*, const char* text);
typedef XQStatus (*KafkaSetTimeoutFn)(KafkaInst*, XQJnl*, int32_t ms);
typedef XQStatus (*KafkaWriteFn)(KafkaInst*, XQJnl*, int32_t partition, const void* payload, size_t length,
                                 const void* key, size_t keyLength);
typedef XQStatus (*KafkaReadFn)(KafkaInst*, XQJnl*, XQPool* pool, size_t maxLength, int64_t offset,
                                int32_t partition, uint8_t commit, void** payload, size_t* length);
typedef XQStatus (*KafkaReadAllFn)(KafkaInst*, XQJnl*, XQDataGrid* grid, size_t maxLength);
typedef XQStatus (*KafkaOffsetsFn)(KafkaInst*, XQJnl*, int32_t partition, int64_t* low, int64_t* high);
typedef XQStatus (*KafkaUpdateFn)(KafkaInst*, XQJnl*, const char* rsrcCfgName, void* userctx);
typedef XQStatus (*KafkaPutRsrcCfgFn)(KafkaInst*, XQJnl*, const char* name, void* userctx, const char* json,
                                      const KafkaRsrcCfg* source);
typedef XQStatus (*KafkaGetRsrcCfgFn)(KafkaInst*, XQJnl*, const char* name, void* userctx, XQPool* pool,
                                      char** json, KafkaRsrcCfg** cfg);
typedef XQStatus (*KafkaRemoveRsrcCfgFn)(KafkaInst*, XQJnl*, const char* name, void* userctx,
                                         const KafkaRsrcCfg* cfg);
typedef void (*KafkaFreeRsrcCfgFn)(KafkaInst*, XQJnl*, KafkaRsrcCfg* cfg);

struct KafkaInstFPs {
  KafkaOpenFn kafkaOpen;
  KafkaCloseFn kafkaClose;
  KafkaSetTextFn kafkaSetKafkaURL;
  KafkaSetTextFn kafkaSetTopicName;
  KafkaSetTextFn kafkaSetGroupID;
  KafkaSetTextFn kafkaSetSecurityProtocol;
  KafkaSetTextFn kafkaSetSASLMechanism;
  KafkaSetTextFn kafkaSetSASLUsername;
  KafkaSetTextFn kafkaSetSASLPassword;
  KafkaSetTimeoutFn kafkaSetTimeout;
  KafkaWriteFn kafkaWrite;
  KafkaReadFn kafkaRead;
  KafkaReadAllFn kafkaReadAll;
  KafkaOffsetsFn kafkaGetFirstAndLastOffset;
  KafkaUpdateFn kafkaInstUpdateWithRsrc;
  KafkaPutRsrcCfgFn kafkaInstPutSysRsrcCfg;
  KafkaGetRsrcCfgFn kafkaInstGetSysRsrcCfg;
  KafkaRemoveRsrcCfgFn kafkaInstRemoveSysRsrcCfg;
  KafkaFreeRsrcCfgFn kafkaInstFreeSysRsrcCfg;
};
static_assert(sizeof(KafkaInstFPs) == 19 * 8);
static_assert(offsetof(KafkaInstFPs, kafkaWrite) == 10 * 8 && offsetof(KafkaInstFPs, kafkaRead) == 11 * 8);

enum : uint8_t { KAFKA_PRODUCER = 0, KAFKA_CONSUMER = 1 };

// The instance. Its texts are NUL-terminated UTF-8 blocks of its own pool.
struct KafkaInst {
  uint32_t eyecatcher;
  uint32_t pad0;
  const char* name;
  XQStatus (*destroy)(void* inst);
  const KafkaInstFPs* ops;
  KafkaExt* ext;
  XQHndlp kernel;
  XQLogger* logger;
  XQPool* pool;
  char* bootstrap_servers;
  char* topic;
  char* groupid;
  char* client_id;
  uint8_t mode;
  uint8_t is_open;
  uint16_t pad1;
  int32_t timeout;
  int32_t message_max_bytes;
  int32_t max_poll_interval_ms;
  int32_t session_timeout_ms;
  int32_t fetch_wait_max_ms;
  uint8_t enable_auto_commit;
  uint8_t enable_auto_offset_store;
  uint8_t pad2[6];
  char* auto_offset_reset;
  char* security_protocol;
  char* ssl_ca_location;
  char* ssl_certificate_location;
  char* ssl_key_location;
  char* ssl_key_password;
  char* ssl_endpoint_identification_algorithm;
  char* sasl_mechanism;
  char* sasl_username;
  char* sasl_password;
  rd_kafka_t* client_handle;
  rd_kafka_topic_t* topic_handle;
  const rd_kafka_metadata_t* metadata;
  int32_t partition_count;
  // The module's own state beyond the public record.
  uint8_t subscribed;       // the consumer holds a subscription to `topic`
  uint8_t consumerQueue;    // the main queue is redirected to the consumer's
  uint8_t pad3[2];
  rd_kafka_resp_err_t delivery;  // delivery result of the message the current write waits for
  uint64_t writeSeq;             // sequence number of that message
  char deliveryText[512];        // librdkafka's text of a failed delivery
};
static_assert(offsetof(KafkaInst, destroy) == 16 && offsetof(KafkaInst, ops) == 24 &&
              offsetof(KafkaInst, pool) == 56 && offsetof(KafkaInst, bootstrap_servers) == 64 &&
              offsetof(KafkaInst, client_id) == 88 && offsetof(KafkaInst, mode) == 96 &&
              offsetof(KafkaInst, is_open) == 97 && offsetof(KafkaInst, timeout) == 100 &&
              offsetof(KafkaInst, fetch_wait_max_ms) == 116 && offsetof(KafkaInst, enable_auto_commit) == 120 &&
              offsetof(KafkaInst, auto_offset_reset) == 128 && offsetof(KafkaInst, sasl_password) == 200 &&
              offsetof(KafkaInst, client_handle) == 208 && offsetof(KafkaInst, metadata) == 224 &&
              offsetof(KafkaInst, partition_count) == 232 && offsetof(KafkaInst, writeSeq) == 248);

// The creation parameter block; the caller owns it and creation copies from it.
struct KafkaInstParms {
  const char* bootstrap_servers;
  const char* topic;
  const char* groupid;
  uint8_t mode;
  uint8_t pad0[3];
  int32_t timeout;
  int32_t message_max_bytes;
  int32_t max_poll_interval_ms;
  int32_t session_timeout_ms;
  int32_t fetch_wait_max_ms;
  uint8_t enable_auto_commit;
  uint8_t enable_auto_offset_store;
  uint8_t pad1[6];
  const char* auto_offset_reset;
};
static_assert(sizeof(KafkaInstParms) == 64 && offsetof(KafkaInstParms, mode) == 24 &&
              offsetof(KafkaInstParms, timeout) == 28 && offsetof(KafkaInstParms, fetch_wait_max_ms) == 44 &&
              offsetof(KafkaInstParms, enable_auto_commit) == 48 && offsetof(KafkaInstParms, auto_offset_reset) == 56);

// The block creation uses when the caller passes none.
extern "C" __attribute__((visibility("hidden"))) const KafkaInstParms kafkaDefaultParms;

typedef XQStatus (*KafkaCreateInstFn)(KafkaExt* ext, XQJnl* jnl, const KafkaInstParms* parms, KafkaInst** out);

struct KafkaExt {
  XQ_EXT_S hdr;
  KafkaCreateInstFn createKafkaInst;
  XQHndlp kernel;
  void* logFacility;
  XQLogger* logger;  // "App.xq.Kafka"
  XQPool* pool;      // "xqkafka ext Pool"; holds this record
  xq::ZelFromXQCharFn fromXQChar;
  xq::ZelToXQCharFn toXQChar;
  XQTrack* instances;  // "xqkafka instance tracker"
  XQTrack* resources;  // "xqkafka resource tracker"
  XQEJsonExt* json;    // the loaded "xqejson"
};
static_assert(offsetof(KafkaExt, createKafkaInst) == 72 && offsetof(KafkaExt, json) == 144);

// ---------------------------------------------------------------------------
// Resource configurations: the instance's four operations (not exported) and
// the module's exports.
extern "C" {
XQStatus kafkaInstPutSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx,
                                const char* json, const KafkaRsrcCfg* source);
XQStatus kafkaInstGetSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                                char** json, KafkaRsrcCfg** cfg);
XQStatus kafkaInstRemoveSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx,
                                   const KafkaRsrcCfg* cfg);
void kafkaInstFreeSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, KafkaRsrcCfg* cfg);
XQ_EXPORT XQStatus kafkaCreateCfgKey(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                                     char** key);
XQ_EXPORT XQStatus kafkaCopySysRsrcCfg(KafkaInst* inst, XQPool* pool, const KafkaRsrcCfg* src,
                                       KafkaRsrcCfg** dest);
XQ_EXPORT void kafkaFreeSysRsrcCfg(KafkaRsrcCfg* cfg);
XQ_EXPORT XQStatus kafkaDeleteSysRsrcCfgCB(XQTrackEntry* entry);
// XQChar text to UTF-8 in a pool.
XQ_EXPORT XQStatus kafkaXQChars2UTF8(XQPool* pool, const XQChar* text, int64_t length, char** out,
                                     int64_t* outBytes);
}

// ---------------------------------------------------------------------------
// Shared inside the module.
namespace kafkaext {

extern const KafkaInstFPs kafkaInstFPs;

XQStatus kafkaOpen(KafkaInst* inst, XQJnl* jnl, const char* json, uint8_t mode);
XQStatus kafkaClose(KafkaInst* inst, XQJnl* jnl);
XQStatus kafkaSetKafkaURL(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetTopicName(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetGroupID(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetSecurityProtocol(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetSASLMechanism(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetSASLUsername(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetSASLPassword(KafkaInst* inst, XQJnl* jnl, const char* text);
XQStatus kafkaSetTimeout(KafkaInst* inst, XQJnl* jnl, int32_t ms);
XQStatus kafkaWrite(KafkaInst* inst, XQJnl* jnl, int32_t partition, const void* payload, size_t length,
                    const void* key, size_t keyLength);
XQStatus kafkaRead(KafkaInst* inst, XQJnl* jnl, XQPool* pool, size_t maxLength, int64_t offset, int32_t partition,
                   uint8_t commit, void** payload, size_t* length);
XQStatus kafkaGetFirstAndLastOffset(KafkaInst* inst, XQJnl* jnl, int32_t partition, int64_t* low, int64_t* high);
XQStatus kafkaReadAll(KafkaInst* inst, XQJnl* jnl, XQDataGrid* grid, size_t maxLength);
XQStatus kafkaInstUpdateWithRsrc(KafkaInst* inst, XQJnl* jnl, const char* rsrcCfgName, void* userctx);

// Reads the connection text of kafkaOpen into the instance: "$.kafkaUrl",
// "$.topicName" and "$.groupID" in that order, the first absent key ending
// the reading. Nothing is opened.
XQStatus readConnectionText(KafkaInst* inst, const char* json);

// rd_kafka_poll on the client, unless its main queue now feeds the
// consumer's: librdkafka aborts when that poll meets a fetched message, and
// the consumer's own poll serves the callbacks from then on.
int pollClient(KafkaInst* inst, int ms);
// Releases the client, its topic and its metadata, and clears is_open.
void releaseClient(KafkaInst* inst);
// Whether `partition` is the id of a partition of the metadata's first topic.
bool partitionKnown(const rd_kafka_metadata_t* metadata, int32_t partition);
// The delivery-report callback of producers (the client's opaque is the
// instance): records the result of the message the instance's current write
// produced.
void deliveryReport(rd_kafka_t* client, const rd_kafka_message_t* message, void* opaque);

// Sets a key of a client configuration; a refusal is logged and journaled
// with the key, librdkafka's result and its text (no secret value shown).
rd_kafka_conf_res_t confSetResult(KafkaInst* inst, XQJnl* jnl, rd_kafka_conf_t* conf, const char* key,
                                  const char* value);
// The module's log and error callbacks, with the instance as opaque.
void setCallbacks(KafkaInst* inst, rd_kafka_conf_t* conf);

// Checks the metadata of an opened client: 0, or the builder's failure
// status after the check's own status was reported.
XQStatus checkMetadata(KafkaInst* inst, XQJnl* jnl, const rd_kafka_metadata_t* metadata, XQStatus failure);

}  // namespace kafkaext
