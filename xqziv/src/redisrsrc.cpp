// Named Redis configurations on the shared registry: the record's fields,
// the module's statuses, loggers and rules, and the module's exports.
#include <cstddef>

#include "redistext.h"
#include "rsrcregistry.h"

using namespace xq;
using xqziv::RsrcField;
using xqziv::RsrcKind;

namespace {

constexpr XQChar kResourceLogger[] = {'A', 'p', 'p', '.', 'x', 'q', '.', 'R', 'e', 'd', 'i',
                                      's', '.', 'R', 'e', 's', 'o', 'u', 'r', 'c', 'e', 0};

// The one name makes both the JSON path and the struct offset: host gives U"$.host" and
// offsetof(RedisRsrcCfg, host). Renaming a struct field therefore also changes the JSON member
// that is read. The kind must match the field's C++ type, since the registry reaches it only by
// offset.
#define REDIS_FIELD(name, kind, above0) {U"$." #name, offsetof(RedisRsrcCfg, name), RsrcKind::kind, above0}
// In the order Put reads them from JSON.
constexpr RsrcField kFields[] = {
    REDIS_FIELD(host, TEXT, false),
    REDIS_FIELD(port, INT32, true),
    REDIS_FIELD(authuser, TEXT, false),
    REDIS_FIELD(authpassword, TEXT, false),
    REDIS_FIELD(logicaldatabase, INT32, false),
    REDIS_FIELD(connecttimeoutms, INT32, false),
    REDIS_FIELD(commandtimeoutms, INT32, false),
    REDIS_FIELD(tls, BOOL, false),
    REDIS_FIELD(cluster, BOOL, false),
    REDIS_FIELD(cacert, TEXT, false),
    REDIS_FIELD(trustedcacertpath, TEXT, false),
    REDIS_FIELD(clientcert, TEXT, false),
    REDIS_FIELD(clientprivkey, TEXT, false),
    REDIS_FIELD(servernameindication, TEXT, false),
};
#undef REDIS_FIELD

// The registry knows the instance only as void*, and this gives it the parts it works with. ext is
// read without a check, so the instance must already have one. The values are positional and
// include two different pools, the instance's and the extension's; swapping them would still
// compile.
xqziv::RsrcHost hostOf(void* p) {
  auto* inst = static_cast<RedisInstance*>(p);
  RedisExt* ext = inst->ext;
  return {ext,       inst->kernel, inst->pool,   ext->pool, ext->jnl,
          ext->logFacility, ext->logger, ext->configs, ext->json, ext->numbers};
}

// Stands in for a null text, which %hs should not be given; the host of a record may be unset.
const char* shown(const char* text) { return text ? text : ""; }

// Called by the registry through kRedis. A record that is not complete is skipped, since its
// fields may not be filled in yet. The user, password and key fields are left out of the line on
// purpose of keeping to the connection's outline, so think before adding them.
void summary(const xqziv::RsrcModule& m, XQLogger* logger, const char* op, const void* p, bool complete) {
  if (!complete) return;
  const auto* rec = static_cast<const RedisRsrcCfg*>(p);
  xqziv::rsrcTrace(m, logger, XQ_LOG_TRACE, XQ_STR(__LINE__),
                   U"%hs, name='%hs', cfgKey='%hs', host=%hs, port=%d, TLS=%d, Cluster=%d", op, rec->name,
                   rec->cfgKey, shown(rec->host), rec->port, rec->tls, rec->cluster);
}

// All that the shared registry knows of this module. It handles records as raw memory through
// these sizes and offsets. The entries are positional, and neighbours often share a type, so a
// swapped offset, status or name compiles without complaint. Every export below passes this same
// table.
const xqziv::RsrcModule kRedis = {
    sizeof(RedisRsrcCfg),
    offsetof(RedisRsrcCfg, name),
    offsetof(RedisRsrcCfg, userctx),
    offsetof(RedisRsrcCfg, json),
    offsetof(RedisRsrcCfg, cfgKey),
    kFields,
    sizeof kFields / sizeof kFields[0],
    offsetof(RedisRsrcCfg, clientcert),
    offsetof(RedisRsrcCfg, clientprivkey),
    REDIS_CERT_KEY_UNPAIRED,
    {REDIS_BAD_ARGUMENT, REDIS_OP_FAILED, REDIS_STEP_FAILED, REDIS_STEP_STATUS, REDIS_FAILED, REDIS_FAILED,
     REDIS_JSON_NO_PARSER, REDIS_JSON_UNPARSABLE, REDIS_CFG_NOT_FOUND, REDIS_CFG_NONE_UNDER_KEY, REDIS_CFG_FOUND,
     REDIS_CFG_ADDED, REDIS_CFG_HANDED_OUT, REDIS_CFG_REPLACED},
    {"redisInstPutSysRsrcCfg", "redisInstGetSysRsrcCfg", "redisInstRemoveSysRsrcCfg", "redisInstFreeRsrcCfg",
     "redisCreateCfgKey", "redisCopySysRsrcCfg", "redisXQChars2UTF8"},
    kResourceLogger,
    "xqziv/src/redisrsrc",
    /*journalsEveryFailure=*/false,
    /*scopeGetsCallerJournal=*/false,
    /*getNeedsPool=*/false,
    /*findForGet=*/0x2000000u,
    U"%hs(), cfgKey='%hs'",
    U"%hs(), cfgKey='%hs', resDef=0x%p",
    hostOf,
    redisXQChars2UTF8,
    summary,
};

}  // namespace

extern "C" {

// The exports only add kRedis and the casts; checks and storage are the registry's.
XQStatus redisCreateCfgKey(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                           char** key) {
  return xqziv::rsrcCreateCfgKey(kRedis, inst, jnl, name, userctx, pool, key);
}

XQStatus redisInstPutSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                const char* json, const RedisRsrcCfg* source) {
  return xqziv::rsrcPut(kRedis, inst, jnl, name, userctx, json, source);
}

// The registry writes an untyped pointer through the cast. It points to a RedisRsrcCfg because
// kRedis gives that type's size and offsets.
XQStatus redisInstGetSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                                char** json, RedisRsrcCfg** cfg) {
  return xqziv::rsrcGet(kRedis, inst, jnl, name, userctx, pool, json, reinterpret_cast<void**>(cfg));
}

XQStatus redisInstRemoveSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                   const RedisRsrcCfg* cfg) {
  return xqziv::rsrcRemove(kRedis, inst, jnl, name, userctx, cfg);
}

// The journal is accepted for the sake of the signature and not used.
void redisInstFreeSysRsrcCfg(RedisInstance* inst, XQJnl*, RedisRsrcCfg* cfg) {
  xqziv::rsrcInstFree(kRedis, inst, cfg);
}

XQStatus redisCopySysRsrcCfg(RedisInstance* inst, XQPool* pool, const RedisRsrcCfg* src, RedisRsrcCfg** dest) {
  return xqziv::rsrcCopy(kRedis, inst, pool, src, reinterpret_cast<void**>(dest));
}

// Takes no instance, unlike redisInstFreeSysRsrcCfg, so it goes to a different registry function.
void redisFreeSysRsrcCfg(RedisRsrcCfg* cfg) { xqziv::rsrcFree(kRedis, cfg); }

// A callback gets only the tracking entry, so the module's table has to be supplied here.
XQStatus redisDeleteSysRsrcCfgCB(XQTrackEntry* entry) { return xqziv::rsrcDeleteCB(kRedis, entry); }

}  // extern "C"
