// libFuzzer target: arbitrary bytes as the Kafka module's JSON texts,
// through the xqejson stand-in: as kafkaOpen's connection text read into a
// new instance (nothing is opened), as a resource configuration put, got
// back and freed, and as a configuration's name. Each input leaves the
// kernel's pools as it found them.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqkafka_config_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqkafka_config_fuzz
#include <cstdlib>
#include <cstring>
#include <string>

#include "xq/ext.h"
#include "xqk/host.h"
#include "xqkafka.h"

extern "C" XQ_EXT_S* xqkafka(XQHndlp h, XQJnl* jnl);

namespace {

KafkaExt* extension() {
  static KafkaExt* ext = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    xqk::adoptThread("fuzz");
    return reinterpret_cast<KafkaExt*>(xqkafka(h, nullptr));
  }();
  return ext;
}

XQPool* callerPool() {
  static XQPool* pool = [] {
    XQHndlp h = xqk::handle();
    return xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz pool");
  }();
  return pool;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KafkaExt* ext = extension();
  if (!ext) std::abort();
  const std::string input(reinterpret_cast<const char*>(data), size);  // NUL-terminated, may hold NULs
  const size_t blocks = xqk::liveBlocks();

  KafkaInst* inst = nullptr;
  if (ext->createKafkaInst(ext, nullptr, nullptr, &inst) != 0 || !inst) std::abort();
  if (kafkaext::readConnectionText(inst, input.c_str()) == 0) {
    // Whatever was read is a whole text of its own, within its block.
    size_t bytes = 0;
    for (const char* t : {inst->bootstrap_servers, inst->topic, inst->groupid})
      if (t) bytes += std::strlen(t);
    if (bytes > size) std::abort();
  }
  if (inst->is_open || inst->client_handle) std::abort();

  // The input as a configuration's JSON text.
  const KafkaInstFPs* ops = inst->ops;
  XQPool* pool = callerPool();
  if (ops->kafkaInstPutSysRsrcCfg(inst, nullptr, "fuzz", nullptr, input.c_str(), nullptr) == 0) {
    char* json = nullptr;
    KafkaRsrcCfg* cfg = nullptr;
    if (ops->kafkaInstGetSysRsrcCfg(inst, nullptr, "fuzz", nullptr, pool, &json, &cfg) != 0 || !cfg || !json)
      std::abort();
    if (std::strcmp(json, input.c_str()) != 0 || std::strcmp(cfg->json, input.c_str()) != 0) std::abort();
    ops->kafkaInstFreeSysRsrcCfg(inst, nullptr, cfg);
    xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, json);
    if (ops->kafkaInstRemoveSysRsrcCfg(inst, nullptr, "fuzz", nullptr, nullptr) != 0) std::abort();
  }
  // The input as a configuration's name.
  if (!input.empty() && input[0] != 0) {
    const char* name = input.c_str();
    if (ops->kafkaInstPutSysRsrcCfg(inst, nullptr, name, nullptr, "{\"topic\":\"t\"}", nullptr) != 0) std::abort();
    KafkaRsrcCfg* cfg = nullptr;
    if (ops->kafkaInstGetSysRsrcCfg(inst, nullptr, name, nullptr, pool, nullptr, &cfg) != 0 || !cfg) std::abort();
    if (std::strcmp(cfg->name, name) != 0 || std::strcmp(cfg->topic, "t") != 0) std::abort();
    kafkaFreeSysRsrcCfg(cfg);
    if (ops->kafkaInstRemoveSysRsrcCfg(inst, nullptr, name, nullptr, nullptr) != 0) std::abort();
  }
  xq::destroyObject(inst);
  if (xqk::liveBlocks() != blocks) std::abort();
  return 0;
}
