// Named resource configurations: a registry per loaded extension, held in a
// kernel tracker under keys made of a scope, a dot and the name. No log line
// or journal entry carries a password or the JSON text.
#include <cstring>

#include "redistext.h"
#include "xq/log.h"
#include "xq/utf8field.h"
#include "xq/utf8num.h"
#include "zivregistry.h"

using namespace xq;

namespace {

constexpr XQChar kResourceLogger[] = {'A', 'p', 'p', '.', 'x', 'q', '.', 'R', 'e', 'd', 'i',
                                      's', '.', 'R', 'e', 's', 'o', 'u', 'r', 'c', 'e', 0};
constexpr uint32_t kInsertUnique = TRACK_INSERT_UNIQUE;  // 0x4200000
constexpr uint32_t kFindForGet = 0x2000000u;
constexpr uint32_t kFindForRemove = 0x4000000u;
constexpr int64_t kJsonSizeHint = 1024;
constexpr size_t kNumberScopeBytes = 20;
constexpr uint32_t kNumberScopeFlags = 128;

XQLogger* resourceLogger(const RedisExt* ext) {
  void* facility = ext->logFacility;
  if (!facility) return nullptr;
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
      facility, kResourceLogger, static_cast<int64_t>(sizeof kResourceLogger / sizeof(XQChar) - 1));
}

bool given(const char* text) { return text && *text; }
const char* shown(const char* text) { return text ? text : ""; }

XQPool* borrowPool(RedisInstance* inst, bool* borrowed) {
  XQHndlp h = inst->kernel;
  XQPool* temp = service<TempPoolGetFn>(h, K_TEMP_POOL_GET)(h);
  *borrowed = temp != nullptr;
  return temp ? temp : inst->pool;
}

void returnPool(RedisInstance* inst, XQPool* pool, bool borrowed, void* blocks[], size_t n) {
  XQHndlp h = inst->kernel;
  if (borrowed) {
    service<TempPoolReleaseFn>(h, K_TEMP_POOL_RELEASE)(h, pool);
    return;
  }
  for (size_t i = 0; i < n; ++i) redis::kernelFree(h, blocks[i]);
}

// The analytic runtime's scope text of a user context (the caller's or the
// runtime's current one), when the runtime is registered and active.
char* runtimeScope(RedisInstance* inst, void* userctx, XQJnl* jnl, XQPool* pool) {
  ZivServices* svc = nullptr;
  if (sfGetZivXQZIVSFFromXQNameRegistry(inst->kernel, &svc) != 0 || !svc || !svc->isActive(svc)) return nullptr;
  if (!userctx) userctx = svc->currentUserContext(svc, 0);
  if (!userctx) return nullptr;
  char* scope = svc->scopeText(svc, jnl, userctx, pool);
  if (scope && !*scope) {
    redis::kernelFree(inst->kernel, scope);
    scope = nullptr;
  }
  return scope;
}

// Scope, ".", name and a NUL in a new block of the pool.
XQStatus joinKey(RedisInstance* inst, XQJnl* jnl, XQLogger* logger, XQPool* pool, const char* scope,
                 size_t scopeBytes, const char* name, char** out) {
  const size_t nameBytes = std::strlen(name);
  const size_t size = scopeBytes + 1 + nameBytes + 1;
  auto* key = static_cast<char*>(redis::poolAlloc(pool, size));
  if (!key) {
    XQ_REPORT(logger, jnl, REDIS_STEP_FAILED, "redisCreateCfgKey", "xqmAlloc");
    XQ_REPORT(logger, jnl, XQS_NOMEM);
    return XQS_NOMEM;
  }
  const int64_t n = xqzsu8Concat2(key, static_cast<int64_t>(size - 1), ".", 2, scope,
                                  static_cast<int64_t>(scopeBytes), name, static_cast<int64_t>(nameBytes));
  if (n < 3) {
    XQ_REPORT(logger, jnl, REDIS_STEP_FAILED, "redisCreateCfgKey", "xqzsu8Concat2");
    redis::kernelFree(inst->kernel, key);
    return REDIS_FAILED;
  }
  key[n] = 0;
  *out = key;
  return 0;
}

XQStatus badArgument(XQLogger* logger, XQJnl* jnl, const char* operation) {
  XQ_REPORT(logger, jnl, REDIS_OP_FAILED, operation);
  XQ_REPORT(logger, jnl, REDIS_BAD_ARGUMENT);
  return REDIS_BAD_ARGUMENT;
}

// ------------------------------------------------------------------ reading JSON

struct JsonReader {
  RedisExt* ext;
  XQEJsonParser* parser;
  void* root;
  XQLogger* logger;

  XQStatus lookupFailed(const char* lookup, XQStatus st) const {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "redisInstPutSysRsrcCfg", lookup, st);
    return st;
  }

  XQStatus text(const char32_t* path, char** field) const {
    const XQChar* value = nullptr;
    int64_t length = 0;
    const XQStatus st = parser->findString(parser, root, reinterpret_cast<const XQChar*>(path), &value, &length);
    if (st == XQEJSON_ABSENT) return 0;
    if (st != 0) return lookupFailed("JSNParseObjFindStringValue", st);
    if (!value || length < 1) return 0;
    char* utf8 = nullptr;
    if (XQStatus cv = redisXQChars2UTF8(ext->pool, value, length, &utf8, nullptr)) {
      XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "redisInstPutSysRsrcCfg", "redisXQChars2UTF8", cv);
      return cv;
    }
    redis::kernelFree(ext->kernel, *field);
    *field = utf8;
    return 0;
  }

  XQStatus integer(const char32_t* path, int32_t* field) const {
    int64_t value = 0;
    const XQStatus st = parser->findInteger(parser, root, reinterpret_cast<const XQChar*>(path), &value);
    if (st == XQEJSON_ABSENT) return 0;
    if (st != 0) return lookupFailed("JSNParseObjFindIntegerValue", st);
    *field = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    return 0;
  }

  XQStatus boolean(const char32_t* path, uint8_t* field) const {
    uint8_t value = 0;
    const XQStatus st = parser->findBoolean(parser, root, reinterpret_cast<const XQChar*>(path), &value);
    if (st == XQEJSON_ABSENT) return 0;
    if (st != 0) return lookupFailed("JSNParseObjFindBooleanValue", st);
    *field = value;
    return 0;
  }
};

XQStatus readJson(RedisExt* ext, XQJnl* jnl, XQLogger* logger, const char* json, RedisRsrcCfg* rec,
                  XQEJsonParser** parserOut) {
  XQEJsonExt* js = ext->json;
  const XQEJsonParseAttrs attrs = {XQ_ENC_UTF8, kJsonSizeHint, {}};
  XQEJsonParser* parser = nullptr;
  XQStatus st = js ? js->createParseObject(js, &attrs, &parser, jnl) : XQS_UNAVAILABLE;
  if (st != 0 || !parser) {
    st = st ? st : XQS_UNAVAILABLE;
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "redisInstPutSysRsrcCfg", "JSNProcessorCreateParseObject",
                  st);
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_JSON_NO_PARSER);
    return st;
  }
  *parserOut = parser;
  void* root = nullptr;
  st = parser->parse(parser, json, static_cast<int64_t>(std::strlen(json)), 1, &root);
  if (st != 0) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "redisInstPutSysRsrcCfg", "JSNParseObjParse", st);
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_JSON_UNPARSABLE);
    return st;
  }
  const JsonReader r{ext, parser, root, logger};
  if ((st = r.text(U"$.host", &rec->host))) return st;
  if ((st = r.integer(U"$.port", &rec->port))) return st;
  if ((st = r.text(U"$.authuser", &rec->authuser))) return st;
  if ((st = r.text(U"$.authpassword", &rec->authpassword))) return st;
  if ((st = r.integer(U"$.logicaldatabase", &rec->logicaldatabase))) return st;
  if ((st = r.integer(U"$.connecttimeoutms", &rec->connecttimeoutms))) return st;
  if ((st = r.integer(U"$.commandtimeoutms", &rec->commandtimeoutms))) return st;
  if ((st = r.boolean(U"$.tls", &rec->tls))) return st;
  if ((st = r.boolean(U"$.cluster", &rec->cluster))) return st;
  if ((st = r.text(U"$.cacert", &rec->cacert))) return st;
  if ((st = r.text(U"$.trustedcacertpath", &rec->trustedcacertpath))) return st;
  if ((st = r.text(U"$.clientcert", &rec->clientcert))) return st;
  if ((st = r.text(U"$.clientprivkey", &rec->clientprivkey))) return st;
  return r.text(U"$.servernameindication", &rec->servernameindication);
}

// ------------------------------------------------------------------ copying

// The texts of a record, in the order they are copied and freed.
constexpr char* RedisRsrcCfg::*kTexts[] = {
    &RedisRsrcCfg::name,       &RedisRsrcCfg::json,          &RedisRsrcCfg::host,
    &RedisRsrcCfg::authuser,   &RedisRsrcCfg::authpassword,  &RedisRsrcCfg::cacert,
    &RedisRsrcCfg::trustedcacertpath, &RedisRsrcCfg::clientcert, &RedisRsrcCfg::clientprivkey,
    &RedisRsrcCfg::servernameindication, &RedisRsrcCfg::cfgKey,
};
// The texts a source record gives to Put.
constexpr char* RedisRsrcCfg::*kSourceTexts[] = {
    &RedisRsrcCfg::host,       &RedisRsrcCfg::authuser,   &RedisRsrcCfg::authpassword,
    &RedisRsrcCfg::cacert,     &RedisRsrcCfg::trustedcacertpath, &RedisRsrcCfg::clientcert,
    &RedisRsrcCfg::clientprivkey, &RedisRsrcCfg::servernameindication,
};

bool copyText(XQPool* pool, const char* src, char** dest) {
  if (!given(src)) return true;
  *dest = redis::poolDup(pool, src, std::strlen(src));
  return *dest != nullptr;
}

XQStatus readSource(RedisExt* ext, XQLogger* logger, const RedisRsrcCfg* src, RedisRsrcCfg* rec) {
  for (auto field : kSourceTexts) {
    if (!copyText(ext->pool, src->*field, &(rec->*field))) {
      XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
      return XQS_NOMEM;
    }
  }
  rec->port = src->port > 0 ? src->port : 0;
  rec->logicaldatabase = src->logicaldatabase;
  rec->connecttimeoutms = src->connecttimeoutms;
  rec->commandtimeoutms = src->commandtimeoutms;
  rec->tls = src->tls;
  rec->cluster = src->cluster;
  return 0;
}

XQStatus storeRecord(RedisExt* ext, XQLogger* logger, RedisRsrcCfg* rec) {
  XQTrack* tracker = ext->configs;
  XQStatus st = 0;
  void* handle = nullptr;
  XQTrackEntry* entry = slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, kInsertUnique, 0, rec, &handle,
                                                                     rec->cfgKey, std::strlen(rec->cfgKey), &st);
  auto release = [&] {
    if (entry) slotFn<TrackReleaseFn>(tracker, TRACK_RELEASE)(tracker, entry);
  };
  if (st == 0 && entry) {
    XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_CFG_ADDED, rec->cfgKey);
    release();
    return 0;
  }
  if (st == XQS_TRACK_EXISTS && entry) {
    auto* old = static_cast<RedisRsrcCfg*>(entry->resource);
    if (!old) {
      XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_FAILED);
      redisFreeSysRsrcCfg(rec);
      release();
      return REDIS_FAILED;
    }
    st = slotFn<TrackChangeResourceFn>(tracker, TRACK_CHANGE_RESOURCE)(tracker, entry, rec, 0);
    if (st == 0) {
      XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_CFG_REPLACED, rec->cfgKey);
      redisFreeSysRsrcCfg(old);
      release();
      return 0;
    }
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "redisInstPutSysRsrcCfg",
                  "xqrTrackChangeResourceAddress", st);
    redisFreeSysRsrcCfg(rec);
    release();
    return st;
  }
  st = st ? st : REDIS_FAILED;
  redisFreeSysRsrcCfg(rec);
  XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "redisInstPutSysRsrcCfg", "xqrTrackInsertWithStatus", st);
  return st;
}

}  // namespace

extern "C" {

XQStatus redisCreateCfgKey(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                           char** key) {
  XQLogger* logger = inst ? resourceLogger(inst->ext) : nullptr;
  if (!inst || !given(name) || !pool || !key) {
    XQ_REPORT(logger, jnl, REDIS_BAD_ARGUMENT);
    return REDIS_BAD_ARGUMENT;
  }
  *key = nullptr;
  RedisExt* ext = inst->ext;
  if (char* scope = runtimeScope(inst, userctx, ext->jnl, pool)) {
    const XQStatus st = joinKey(inst, jnl, logger, pool, scope, std::strlen(scope), name, key);
    redis::kernelFree(inst->kernel, scope);
    return st;
  }
  char digits[kNumberScopeBytes];
  int64_t n = 0;
  const XQStatus st = xqzsu8UintmaxFormat(ext->numbers, reinterpret_cast<uintptr_t>(ext), 0, 1, kNumberScopeFlags,
                                          digits, sizeof digits, &n);
  if (st != 0) {
    XQ_REPORT(logger, jnl, REDIS_STEP_STATUS, "redisCreateCfgKey", "xqzsu8UintmaxFormat", st);
    return st;
  }
  return joinKey(inst, jnl, logger, pool, digits, static_cast<size_t>(n), name, key);
}

XQStatus redisInstPutSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                const char* json, const RedisRsrcCfg* source) {
  if (!inst) return REDIS_BAD_ARGUMENT;
  RedisExt* ext = inst->ext;
  XQLogger* logger = resourceLogger(ext);
  XQ_LOG(logger, XQ_LOG_TRACE, ">> %hs(), name='%hs', userctx=0x%p", "redisInstPutSysRsrcCfg", name, userctx);
  if (!given(name) || (!json && !source)) return badArgument(logger, jnl, "redisInstPutSysRsrcCfg");

  XQStatus st = 0;
  XQEJsonParser* parser = nullptr;
  auto* rec = static_cast<RedisRsrcCfg*>(redis::poolAlloc(ext->pool, sizeof(RedisRsrcCfg)));
  if (rec) rec->name = redis::poolDup(ext->pool, name, std::strlen(name));
  if (!rec || !rec->name) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    st = XQS_NOMEM;
  }
  if (st == 0) {
    rec->userctx = userctx;
    st = redisCreateCfgKey(inst, jnl, name, userctx, ext->pool, &rec->cfgKey);
    if (st == 0) XQ_LOG(logger, XQ_LOG_TRACE, "%hs(), cfgKey='%hs'", "redisInstPutSysRsrcCfg", rec->cfgKey);
  }
  if (st == 0 && json) {
    rec->json = redis::poolDup(ext->pool, json, std::strlen(json));
    if (!rec->json) {
      XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
      st = XQS_NOMEM;
    } else {
      st = readJson(ext, jnl, logger, json, rec, &parser);
    }
  } else if (st == 0) {
    st = readSource(ext, logger, source, rec);
  }
  if (st == 0 && given(rec->clientcert) != given(rec->clientprivkey)) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_CERT_KEY_UNPAIRED);
    st = REDIS_CERT_KEY_UNPAIRED;
  }
  if (st == 0) {
    XQ_LOG(logger, XQ_LOG_TRACE, "%hs, name='%hs', cfgKey='%hs', host=%hs, port=%d, TLS=%d, Cluster=%d",
           "redisInstPutSysRsrcCfg", rec->name, rec->cfgKey, shown(rec->host), rec->port, rec->tls, rec->cluster);
    st = storeRecord(ext, logger, rec);  // frees the record when it is not stored
  } else {
    redisFreeSysRsrcCfg(rec);
  }
  destroyObject(parser);
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), name='%hs', userctx=0x%p", st, "redisInstPutSysRsrcCfg", name,
         userctx);
  return st;
}

XQStatus redisInstGetSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                                char** json, RedisRsrcCfg** cfg) {
  if (json) *json = nullptr;
  if (cfg) *cfg = nullptr;
  if (!inst) return REDIS_BAD_ARGUMENT;
  RedisExt* ext = inst->ext;
  XQLogger* logger = resourceLogger(ext);
  XQ_LOG(logger, XQ_LOG_TRACE, ">> %hs(), name='%hs', userctx=0x%p, pool=0x%p, ppjson=0x%p, ppcfg=0x%p",
         "redisInstGetSysRsrcCfg", name, userctx, pool, json, cfg);
  if (!given(name)) return badArgument(logger, jnl, "redisInstGetSysRsrcCfg");

  bool borrowed = false;
  XQPool* work = borrowPool(inst, &borrowed);
  char* key = nullptr;
  XQStatus st = redisCreateCfgKey(inst, jnl, name, userctx, work, &key);
  if (st != 0 || !key) {
    XQ_REPORT(logger, jnl, REDIS_STEP_STATUS, "redisInstGetSysRsrcCfg", "redisCreateCfgKey", st);
    st = st ? st : REDIS_BAD_ARGUMENT;
  }
  XQTrack* tracker = ext->configs;
  XQTrackEntry* entry = nullptr;
  RedisRsrcCfg* rec = nullptr;
  if (st == 0) {
    entry = slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, kFindForGet, 0, key, std::strlen(key));
    rec = entry ? static_cast<RedisRsrcCfg*>(entry->resource) : nullptr;
    XQ_LOG(logger, XQ_LOG_TRACE, "%hs(), cfgKey='%hs', resDef=0x%p", "redisInstGetSysRsrcCfg", key, rec);
    if (!entry) {
      XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_CFG_NONE_UNDER_KEY, key);
      st = REDIS_CFG_NOT_FOUND;
    } else if (!rec) {
      XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_FAILED);
      st = REDIS_FAILED;
    } else {
      XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_CFG_FOUND, key);
    }
  }
  if (st == 0 && pool) {
    char* jsonCopy = nullptr;
    if (json && rec->json) {
      jsonCopy = redis::poolDup(pool, rec->json, std::strlen(rec->json));
      if (!jsonCopy) {
        XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
        st = XQS_NOMEM;
      }
    }
    RedisRsrcCfg* copy = nullptr;
    if (st == 0 && cfg) {
      st = redisCopySysRsrcCfg(inst, pool, rec, &copy);
      if (st != 0) {
        redis::kernelFree(inst->kernel, jsonCopy);
        jsonCopy = nullptr;
      }
    }
    if (st == 0) {
      if (json) *json = jsonCopy;
      if (cfg) *cfg = copy;
    }
  }
  if (st == 0) XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_CFG_HANDED_OUT, key, rec);
  if (entry) slotFn<TrackReleaseFn>(tracker, TRACK_RELEASE)(tracker, entry);
  void* blocks[] = {key};
  returnPool(inst, work, borrowed, blocks, 1);
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), userctx=0x%p, pool=0x%p", st, "redisInstGetSysRsrcCfg", userctx,
         pool);
  return st;
}

XQStatus redisInstRemoveSysRsrcCfg(RedisInstance* inst, XQJnl* jnl, const char* name, void* userctx,
                                   const RedisRsrcCfg* cfg) {
  if (!inst) return REDIS_BAD_ARGUMENT;
  RedisExt* ext = inst->ext;
  XQLogger* logger = ext->logger;
  bool borrowed = false;
  XQPool* work = borrowPool(inst, &borrowed);
  char* scope = nullptr;
  if (userctx && logEnabled(logger, XQ_LOG_TRACE)) {
    scope = runtimeScope(inst, userctx, ext->jnl, work);
    XQ_LOG(logger, XQ_LOG_TRACE, ">> %hs(), name='%hs', ctx='%hs', cfg=0x%p", "redisInstRemoveSysRsrcCfg", name,
           shown(scope), cfg);
  }
  if (!name && cfg) name = cfg->name;
  char* key = nullptr;
  XQStatus st = 0;
  if (!given(name)) {
    st = badArgument(logger, jnl, "redisInstRemoveSysRsrcCfg");
  } else {
    st = redisCreateCfgKey(inst, jnl, name, userctx, work, &key);
    if (st != 0 || !key) {
      XQ_REPORT(logger, jnl, REDIS_STEP_STATUS, "redisInstRemoveSysRsrcCfg", "redisCreateCfgKey", st);
      st = st ? st : REDIS_BAD_ARGUMENT;
    }
  }
  if (st == 0) {
    XQTrack* tracker = ext->configs;
    XQTrackEntry* entry =
        slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, kFindForRemove, 0, key, std::strlen(key));
    XQ_LOG(logger, XQ_LOG_TRACE, "%hs(), cfgKey='%hs', resDef=0x%p", "redisInstRemoveSysRsrcCfg", key,
           entry ? entry->resource : nullptr);
    if (entry)
      slotFn<TrackRemoveFn>(tracker, TRACK_REMOVE)(tracker, TRACK_DELETE_ENTRY, entry);
    else
      XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_CFG_NONE_UNDER_KEY, key);
  }
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), name='%hs', ctx='%hs', cfg=0x%p", st, "redisInstRemoveSysRsrcCfg",
         name, shown(scope), cfg);
  void* blocks[] = {key, scope};
  returnPool(inst, work, borrowed, blocks, 2);
  return st;
}

void redisInstFreeSysRsrcCfg(RedisInstance* inst, XQJnl*, RedisRsrcCfg* cfg) {
  XQLogger* logger = inst ? resourceLogger(inst->ext) : nullptr;
  XQ_LOG(logger, XQ_LOG_TRACE, ">> %hs(), cfg=0x%p", "redisInstFreeRsrcCfg", cfg);
  redisFreeSysRsrcCfg(cfg);
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), cfg=0x%p", 0, "redisInstFreeRsrcCfg", cfg);
}

XQStatus redisCopySysRsrcCfg(RedisInstance* inst, XQPool* pool, const RedisRsrcCfg* src, RedisRsrcCfg** dest) {
  if (!dest) return 0;
  *dest = nullptr;
  if (!src) return 0;
  XQLogger* logger = inst ? resourceLogger(inst->ext) : nullptr;
  XQ_LOG(logger, XQ_LOG_TRACE, ">> %hs(), src=0x%p, pdest=0x%p", "redisCopySysRsrcCfg", src, dest);
  auto* copy = static_cast<RedisRsrcCfg*>(redis::poolAlloc(pool, sizeof(RedisRsrcCfg)));
  bool ok = copy != nullptr;
  if (ok) {
    for (auto field : kTexts) ok = ok && copyText(pool, src->*field, &(copy->*field));
    copy->userctx = src->userctx;
    copy->port = src->port;
    copy->logicaldatabase = src->logicaldatabase;
    copy->connecttimeoutms = src->connecttimeoutms;
    copy->commandtimeoutms = src->commandtimeoutms;
    copy->tls = src->tls;
    copy->cluster = src->cluster;
  }
  XQStatus st = 0;
  if (!ok) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    redisFreeSysRsrcCfg(copy);
    copy = nullptr;
    st = XQS_NOMEM;
  }
  *dest = copy;
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), src=0x%p, *pdest=0x%p", st, "redisCopySysRsrcCfg", src, copy);
  return st;
}

void redisFreeSysRsrcCfg(RedisRsrcCfg* cfg) {
  if (!cfg) return;
  XQHndlp h = Exported_XQHandle;
  for (auto field : kTexts) redis::kernelFree(h, cfg->*field);
  redis::kernelFree(h, cfg);
}

XQStatus redisDeleteSysRsrcCfgCB(XQTrackEntry* entry) {
  if (entry && entry->resource) redisFreeSysRsrcCfg(static_cast<RedisRsrcCfg*>(entry->resource));
  return 0;
}

}  // extern "C"
