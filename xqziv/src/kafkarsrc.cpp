// Named Kafka configurations on the shared registry: the record's fields,
// the module's statuses, loggers and rules, the module's exports, and its
// text conversion.
#include <cstddef>

#include "rsrcregistry.h"
#include "xq/nls.h"
#include "xq/services.h"
#include "xq/transcoder.h"
#include "xqkafka.h"

using namespace xq;
using xqziv::RsrcField;
using xqziv::RsrcKind;

namespace {

// Describes the Kafka configuration record to the shared registry and exports thin functions over
// it. kKafka gathers the record's size and offsets, its field table, statuses, names and
// callbacks; the create, put, get, remove, copy and free exports hand it with their arguments to
// the xqziv::rsrc functions, which do the work. Through its callbacks kKafka also supplies the
// instance's services, the text conversion and the trace of a record. kafkaXQChars2UTF8 is both
// such a callback and an export; it has no instance, so it works from the handle in
// Exported_XQHandle.
constexpr XQChar kResourceLogger[] = {'A', 'p', 'p', '.', 'x', 'q', '.', 'K', 'a', 'f', 'k',
                                      'a', '.', 'R', 'e', 's', 'o', 'u', 'r', 'c', 'e', 0};
constexpr XQChar kModuleLogger[] = {'A', 'p', 'p', '.', 'x', 'q', '.', 'K', 'a', 'f', 'k', 'a', 0};

// The member name serves twice: KAFKA_FIELD(topic, TEXT) gives the path "$.topic" and the offset
// of topic. Renaming a member therefore also renames its JSON key. The kind has to match the
// member's type, because an offset carries no type.
#define KAFKA_FIELD(name, kind) {U"$." #name, offsetof(KafkaRsrcCfg, name), RsrcKind::kind, false}
// In the order Put reads them from JSON.
constexpr RsrcField kFields[] = {
    KAFKA_FIELD(bootstrap_servers, TEXT),
    KAFKA_FIELD(topic, TEXT),
    KAFKA_FIELD(groupid, TEXT),
    KAFKA_FIELD(mode, INT8),
    KAFKA_FIELD(timeout, INT32),
    KAFKA_FIELD(message_max_bytes, INT32),
    KAFKA_FIELD(max_poll_interval_ms, INT32),
    KAFKA_FIELD(session_timeout_ms, INT32),
    KAFKA_FIELD(fetch_wait_max_ms, INT32),
    KAFKA_FIELD(enable_auto_commit, BOOL),
    KAFKA_FIELD(enable_auto_offset_store, BOOL),
    KAFKA_FIELD(auto_offset_reset, TEXT),
    KAFKA_FIELD(security_protocol, TEXT),
    KAFKA_FIELD(ssl_ca_location, TEXT),
    KAFKA_FIELD(ssl_certificate_location, TEXT),
    KAFKA_FIELD(ssl_key_location, TEXT),
    KAFKA_FIELD(ssl_key_password, TEXT),
    KAFKA_FIELD(ssl_endpoint_identification_algorithm, TEXT),
    KAFKA_FIELD(sasl_mechanism, TEXT),
    KAFKA_FIELD(sasl_username, TEXT),
    KAFKA_FIELD(sasl_password, TEXT),
};
#undef KAFKA_FIELD

// The pointer must be a KafkaInst whose ext is set, since ext is read without a test. The number
// services are optional: they stay null when the kernel yields no NLS object.
xqziv::RsrcHost hostOf(void* p) {
  auto* inst = static_cast<KafkaInst*>(p);
  KafkaExt* ext = inst->ext;
  XQNLS* nls = nlsObject(inst->kernel);
  XQNumberServices* numbers = nls ? slotFn<NlsNumberServicesFn>(nls, NLS_NUMBER_SERVICES)(nls) : nullptr;
  return {ext, inst->kernel, inst->pool, ext->pool, nullptr, ext->logFacility, ext->logger, ext->resources,
          ext->json, numbers};
}

// Text fields may be unset; an empty string takes the place of null before it reaches %hs.
const char* shown(const char* text) { return text ? text : ""; }

// Names, servers, topic and limits; never a password or the JSON text.
void summary(const xqziv::RsrcModule& m, XQLogger* logger, const char* op, const void* p, bool complete) {
  const auto* rec = static_cast<const KafkaRsrcCfg*>(p);
  // A complete record gives two traces, this one with its name and the finer one below; an
  // incomplete record gives only the finer one, which leaves the name out.
  if (complete)
    xqziv::rsrcTrace(m, logger, XQ_LOG_TRACE, XQ_STR(__LINE__), U"%hs, name='%hs', kafkaurl=%hs, topic=%hs", op,
                     rec->name, shown(rec->bootstrap_servers), shown(rec->topic));
  xqziv::rsrcTrace(m, logger, XQ_LOG_FINER, XQ_STR(__LINE__),
         U"<< %hs, url=%hs, topic=%hs, groupid=%hs, mode=%d, timeout=%d, message_max_bytes=%d, max_poll_interval=%d, "
         "session_timeout_ms=%d, fetch_wait_max_ms=%d , auto_offset_reset=%hs",
         op, shown(rec->bootstrap_servers), shown(rec->topic), shown(rec->groupid), rec->mode, rec->timeout,
         rec->message_max_bytes, rec->max_poll_interval_ms, rec->session_timeout_ms, rec->fetch_wait_max_ms,
         shown(rec->auto_offset_reset));
}

// The values are matched to RsrcModule by position, so their order is binding, also inside the
// nested status and name lists. KAFKA_CFG_NONE_UNDER_KEY fills two neighbouring status slots, so
// those two cases report alike.
const xqziv::RsrcModule kKafka = {
    sizeof(KafkaRsrcCfg),
    offsetof(KafkaRsrcCfg, name),
    offsetof(KafkaRsrcCfg, userctx),
    offsetof(KafkaRsrcCfg, json),
    offsetof(KafkaRsrcCfg, cfgKey),
    kFields,
    sizeof kFields / sizeof kFields[0],
    0,
    0,
    0,
    {KAFKA_BAD_ARGUMENT, KAFKA_REFUSED, KAFKA_NOT_OBTAINED, KAFKA_CALL_FAILED, KAFKA_CFG_NO_RECORD, XQS_NOMEM,
     KAFKA_JSON_NO_PARSER, KAFKA_JSON_UNPARSABLE, KAFKA_CFG_NONE_UNDER_KEY, KAFKA_CFG_NONE_UNDER_KEY,
     KAFKA_CFG_FOUND, KAFKA_CFG_ADDED, KAFKA_CFG_HANDED_OUT, KAFKA_CFG_REPLACED},
    {"kafkaInstPutSysRsrcCfg", "kafkaInstGetSysRsrcCfg", "kafkaInstRemoveSysRsrcCfg", "kafkaInstFreeRsrcCfg",
     "kafkaCreateCfgKey", "kafkaCopySysRsrcCfg", "kafkaXQChars2UTF8"},
    kResourceLogger,
    "xqziv/src/kafkarsrc",
    /*journalsEveryFailure=*/true,
    /*scopeGetsCallerJournal=*/true,
    /*getNeedsPool=*/true,
    /*findForGet=*/0x4000000u,
    U">> %hs(), cfgKey='%hs'",
    U"%hs(), name='%hs', resDef=0x%p",
    hostOf,
    kafkaXQChars2UTF8,
    summary,
};

XQLogger* moduleLogger(XQHndlp h) {
  void* facility = h ? serviceData(h, K_LOG_FACILITY) : nullptr;
  if (!facility) return nullptr;
  // The length counts characters without the terminator: the array has 13 elements, so 12 is
  // passed.
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
      facility, kModuleLogger, static_cast<int64_t>(sizeof kModuleLogger / sizeof(XQChar) - 1));
}

}  // namespace

extern "C" {

XQStatus kafkaCreateCfgKey(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool, char** key) {
  return xqziv::rsrcCreateCfgKey(kKafka, inst, jnl, name, userctx, pool, key);
}

XQStatus kafkaInstPutSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx, const char* json,
                                const KafkaRsrcCfg* source) {
  return xqziv::rsrcPut(kKafka, inst, jnl, name, userctx, json, source);
}

XQStatus kafkaInstGetSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                                char** json, KafkaRsrcCfg** cfg) {
  // The registry handles records as untyped memory, hence the cast of the out pointer; kKafka
  // tells it the layout.
  return xqziv::rsrcGet(kKafka, inst, jnl, name, userctx, pool, json, reinterpret_cast<void**>(cfg));
}

XQStatus kafkaInstRemoveSysRsrcCfg(KafkaInst* inst, XQJnl* jnl, const char* name, void* userctx,
                                   const KafkaRsrcCfg* cfg) {
  return xqziv::rsrcRemove(kKafka, inst, jnl, name, userctx, cfg);
}

// The journal is accepted but not used, and nothing is returned, so a caller learns of no failure
// here.
void kafkaInstFreeSysRsrcCfg(KafkaInst* inst, XQJnl*, KafkaRsrcCfg* cfg) { xqziv::rsrcInstFree(kKafka, inst, cfg); }

XQStatus kafkaCopySysRsrcCfg(KafkaInst* inst, XQPool* pool, const KafkaRsrcCfg* src, KafkaRsrcCfg** dest) {
  return xqziv::rsrcCopy(kKafka, inst, pool, src, reinterpret_cast<void**>(dest));
}

void kafkaFreeSysRsrcCfg(KafkaRsrcCfg* cfg) { xqziv::rsrcFree(kKafka, cfg); }

// A callback of this form receives only the tracking entry, so the module description is bound
// here.
XQStatus kafkaDeleteSysRsrcCfgCB(XQTrackEntry* entry) { return xqziv::rsrcDeleteCB(kKafka, entry); }

// Without out, the call only estimates the size and allocates nothing, though a pool is still
// required. With out, the text goes into a new block from the caller's pool, which the caller then
// owns. Both results are cleared first, so a failure leaves null and 0. Empty text is refused, as
// length must be at least 1.
XQStatus kafkaXQChars2UTF8(XQPool* pool, const XQChar* text, int64_t length, char** out, int64_t* outBytes) {
  if (out) *out = nullptr;
  if (outBytes) *outBytes = 0;
  XQHndlp h = Exported_XQHandle;
  XQLogger* logger = moduleLogger(h);
  if (!pool || !text || length < 1) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, KAFKA_BAD_ARGUMENT);
    return KAFKA_BAD_ARGUMENT;
  }
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(h));
  XQNLS* nls = nlsObject(h);
  int64_t estimate = 0;
  // The services take the source size in bytes, four for each XQChar: a length of 5 is passed as
  // 20.
  const XQStatus est = nls ? slotFn<NlsByteEstimateFn>(nls, NLS_BYTE_ESTIMATE)(nls, XQ_ENC_XQCHAR, text, length * 4,
                                                                               XQ_ENC_UTF8, &estimate)
                           : XQS_UNAVAILABLE;
  if (est != 0) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, KAFKA_CALL_FAILED, "kafkaXQChars2UTF8", "xqnlsByteEstimate", est);
    // The underlying status, XQS_UNAVAILABLE when there is no NLS object, appears only in the log;
    // the caller gets KAFKA_BAD_ARGUMENT for every failed estimate.
    return KAFKA_BAD_ARGUMENT;
  }
  if (!out) {
    // This is the estimate, which can differ from the count a converting call reports.
    if (outBytes) *outBytes = estimate;
    return 0;
  }
  // The extra byte is for the terminator and is not offered to the transcoder: an estimate of 20
  // allocates 21 bytes, so even 20 written bytes leave index 20 free for the zero.
  auto* block = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, static_cast<size_t>(estimate) + 1, 0));
  if (!block) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, KAFKA_NOT_OBTAINED, "kafkaXQChars2UTF8", "xqmAlloc");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  int64_t written = 0;
  // The transcoder is tested only here, so an estimate succeeds without one.
  const XQStatus st = tp ? tp->transcode(tp, text, length * 4, block, estimate, &written, nullptr) : XQS_UNAVAILABLE;
  if (st != 0) {
    // The block has not been handed out yet, so it must be released here or it would stay in the
    // caller's pool.
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
    return st;
  }
  block[written] = 0;
  *out = block;
  // The exact byte count, without the terminator.
  if (outBytes) *outBytes = written;
  return 0;
}

}  // extern "C"
