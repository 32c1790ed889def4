// The JSON document writer's entry, extension object and destroy.
#include "xqcjson.h"

#include <iterator>

#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

// The array holds 11 characters and a terminator, so std::size gives 12 and the lookup below
// passes 11.
const char32_t kLoggerName[] = U"App.xq.JSON";

// Installed as realDestroy and also called directly when an extension fails to load, so it can
// meet an object whose later extension pointers are still null.
XQStatus destroyExtension(void* rec) {
  auto* ext = static_cast<XQCJsonExt*>(rec);
  if (!ext) return XQS_INVALID;
  destroyObject(ext->dictionaryExt);
  destroyObject(ext->stringExt);
  destroyObject(ext->instanceExt);
  // Has to stay last: ext lives in this pool, and the three pointers above are read from it.
  destroyObject(ext->pool);  // frees the extension object with every document
  return 0;
}

// N counts the terminator: U"xqstring" has N = 9 and is passed with length 8.
template <size_t N>
XQ_EXT_S* load(XQHndlp h, const char32_t (&name)[N], XQJnl* jnl) {
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), N - 1, jnl);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqcjson(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  void* facility = serviceData(h, K_LOG_FACILITY);
  if (!facility) return nullptr;
  XQLogger* logger = slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
      facility, reinterpret_cast<const XQChar*>(kLoggerName), std::size(kLoggerName) - 1);
  if (!logger) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "XQCJSON Writer");
  if (!pool) return nullptr;
  // Zero filling keeps the extension pointers null until they are loaded, so an early
  // destroyExtension finds no garbage in them.
  auto* ext = static_cast<XQCJsonExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(XQCJsonExt), POOL_ZERO_FILL));
  if (!ext) {
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.getReqVersion = xqGetReqVersion;  // 9.1.1
  ext->hdr.getVersion = xqGetModuleVersion;  // 1.0.0
  ext->hdr.parent = h;
  ext->hdr.realDestroy = destroyExtension;
  ext->jsonDocInitialize = cjson::docInitialize;
  ext->jsonEscapeStringXQ = cjson::escapeStringXQ;
  ext->jsonEscapeStringU8 = cjson::escapeStringU8;
  ext->jsonNeedsEscapeXQ = cjson::needsEscapeXQ;
  ext->jsonNeedsEscapeU8 = cjson::needsEscapeU8;
  ext->pool = pool;
  ext->logger = logger;

  // The chain stops at the first failure. If xqstring does not load, dictionaryExt is set while
  // stringExt and instanceExt are null.
  const char* failed = nullptr;
  if (!(ext->dictionaryExt = reinterpret_cast<XQDictionaryExt*>(load(h, U"xqdictionary", jnl))))
    failed = "xqdictionary";
  else if (!(ext->stringExt = reinterpret_cast<XQStringExt*>(load(h, U"xqstring", jnl))))
    failed = "xqstring";
  else if (!(ext->instanceExt = reinterpret_cast<XQInstanceExt*>(load(h, U"xqinstance", jnl))))
    failed = "xqinstance";
  if (failed) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_EXTENSION_NOT_LOADED, failed);
    destroyExtension(ext);
    return nullptr;
  }
  // hdr is the first member, so callers can cast this address back to XQCJsonExt.
  return &ext->hdr;
}
