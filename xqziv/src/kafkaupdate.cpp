// Applying a named resource configuration to an instance: the instance is
// closed and takes the configuration's settings field by field; the caller
// opens it again.
#include <cstring>
#include <utility>

#include "xq/log.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"
#include "xqkafka.h"

using namespace xq;

namespace kafkaext {

namespace {

constexpr int64_t kNoLimit = -1;

// Replaces an instance text with the configuration's, when it has one, as
// the setters do. 0, or the status that ends the update (already reported).
XQStatus applyText(KafkaInst* inst, XQJnl* jnl, const char* text, int64_t limit, char** field) {
  if (!text) return 0;
  const int64_t bytes = UTF8_BLEN(text);
  if (limit != kNoLimit && bytes > limit) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_BUFFER_SMALL);
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, XQS_BUFFER_SMALL);
    return KAFKA_BAD_ARGUMENT;
  }
  XQPool* pool = inst->pool;
  if (*field) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, *field);
  *field = nullptr;
  auto* copy = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, static_cast<size_t>(bytes) + 1, 0));
  if (!copy) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  copy[xqzsu8Copy(text, bytes, copy, bytes)] = 0;
  *field = copy;
  return 0;
}

// A consumer limit of 0 is no setting librdkafka takes: the instance keeps
// its own value, as instance creation does.
void applyLimit(int32_t value, int32_t* field) {
  if (value != 0) *field = value;
}

XQStatus applyFields(KafkaInst* inst, XQJnl* jnl, const KafkaRsrcCfg& c) {
  if (XQStatus s = applyText(inst, jnl, c.bootstrap_servers, 256, &inst->bootstrap_servers)) return s;
  if (XQStatus s = applyText(inst, jnl, c.topic, 256, &inst->topic)) return s;
  if (XQStatus s = applyText(inst, jnl, c.groupid, 255, &inst->groupid)) return s;
  inst->mode = c.mode;
  inst->timeout = c.timeout;
  applyLimit(c.message_max_bytes, &inst->message_max_bytes);
  applyLimit(c.max_poll_interval_ms, &inst->max_poll_interval_ms);
  applyLimit(c.session_timeout_ms, &inst->session_timeout_ms);
  applyLimit(c.fetch_wait_max_ms, &inst->fetch_wait_max_ms);
  inst->enable_auto_commit = c.enable_auto_commit;
  inst->enable_auto_offset_store = c.enable_auto_offset_store;
  const std::pair<const char*, char**> texts[] = {
      {c.auto_offset_reset, &inst->auto_offset_reset},
      {c.security_protocol, &inst->security_protocol},
      {c.ssl_ca_location, &inst->ssl_ca_location},
      {c.ssl_certificate_location, &inst->ssl_certificate_location},
      {c.ssl_key_location, &inst->ssl_key_location},
      {c.ssl_key_password, &inst->ssl_key_password},
      {c.ssl_endpoint_identification_algorithm, &inst->ssl_endpoint_identification_algorithm},
      {c.sasl_mechanism, &inst->sasl_mechanism},
      {c.sasl_username, &inst->sasl_username},
      {c.sasl_password, &inst->sasl_password},
  };
  for (const auto& [text, field] : texts)
    if (XQStatus s = applyText(inst, jnl, text, kNoLimit, field)) return s;
  return 0;
}

}  // namespace

XQStatus kafkaInstUpdateWithRsrc(KafkaInst* inst, XQJnl* jnl, const char* rsrcCfgName, void* userctx) {
  constexpr const char* kOp = "kafkaInstUpdateWithRsrc";
  if (!inst) return KAFKA_BAD_ARGUMENT;
  if (!rsrcCfgName) {
    XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> %hs(), no rsrcCfgName provided.", kOp);
    return 0;
  }
  XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> %hs(), rsrcCfgName='%hs', userctx=0x%p", kOp, rsrcCfgName, userctx);
  KafkaRsrcCfg* cfg = nullptr;
  XQStatus status = kafkaInstGetSysRsrcCfg(inst, jnl, rsrcCfgName, userctx, inst->pool, nullptr, &cfg);
  if (status != 0 || !cfg) {
    XQ_LOG(inst->logger, XQ_LOG_ERROR, "Could not find a Kafka resource config with provided name.");
    kafkaFreeSysRsrcCfg(cfg);
    return status ? status : KAFKA_CFG_NONE_UNDER_KEY;
  }
  kafkaClose(inst, jnl);
  status = applyFields(inst, jnl, *cfg);
  // The copy is the update's alone: it goes back now rather than staying in
  // the instance pool until the instance goes.
  kafkaFreeSysRsrcCfg(cfg);
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), rsrcCfgName='%hs'", status, kOp, rsrcCfgName);
  return status;
}

}  // namespace kafkaext
