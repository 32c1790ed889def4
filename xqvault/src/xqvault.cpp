// The secrets-service client's entry, extension object, destroy and
// contexts.
#include "xqvault.h"

#include <cstring>
#include <iterator>

#include "cpr/cpr.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

const char32_t kLoggerName[] = U"App.xq.Vault";

// The two extensions go before the pool because ext itself lives in that pool and cannot be read
// afterwards. The entry point also calls this directly when a load fails, with httpc or instJson
// still null.
XQStatus destroyExtension(void* rec) {
  auto* ext = static_cast<XQVaultExt*>(rec);
  if (!ext) return XQS_INVALID;
  destroyObject(ext->httpc);
  destroyObject(ext->instJson);
  destroyObject(ext->pool);  // frees the extension object with every context
  return 0;
}

// N counts the literal's terminator, so the length passed on is N - 1.
template <size_t N>
XQ_EXT_S* load(XQHndlp h, const char32_t (&name)[N]) {
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), N - 1, nullptr);
}

// Zero-filling matters here: copyText gets its terminator from it, and createContext gets null url
// and token fields, which ctxDestroy needs on a half-built context.
void* poolAlloc(XQPool* pool, size_t n) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n, POOL_ZERO_FILL); }
void poolFree(XQPool* pool, void* p) {
  if (p) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, p);
}

// A length of 0 or less means the text is NUL-terminated and gets counted.
int64_t lengthOf(const XQChar* text, int64_t given) {
  if (given > 0) return given;
  int64_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Empty text still yields a block holding one terminator, so a null result means that memory ran
// out.
XQChar* copyText(XQPool* pool, const XQChar* text, int64_t n) {
  auto* copy = static_cast<XQChar*>(poolAlloc(pool, static_cast<size_t>(n + 1) * sizeof(XQChar)));
  if (copy && n) std::memcpy(copy, text, static_cast<size_t>(n) * sizeof(XQChar));
  return copy;
}

// A kernel option, else the environment variable of the same name.
// 0x803FC26A when neither holds it.
XQStatus readSetting(XQPool* pool, const char32_t* name, XQChar** out) {
  *out = nullptr;
  XQHndlp h = Exported_XQHandle;
  const auto* wname = reinterpret_cast<const XQChar*>(name);
  const int64_t n = lengthOf(wname, 0);
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t bytes = 0;
  // The first call passes no buffer and a size of 0, and so asks how many bytes the value takes.
  XQStatus rc = get(h, wname, n, NV_TEXT, nullptr, &bytes);
  XQChar* value = nullptr;
  // A loop and not a single retry, because the value can grow between two calls; each round drops
  // the old block and allocates by the newly reported size.
  while (rc == XQS_BUFFER_SMALL) {
    poolFree(pool, value);
    // The extra character is not included in bytes, so the kernel cannot fill it and the
    // terminator below has room.
    value = static_cast<XQChar*>(poolAlloc(pool, bytes + sizeof(XQChar)));
    if (!value) return XQS_NOMEM;
    rc = get(h, wname, n, NV_TEXT, value, &bytes);
  }
  if (rc == 0) {
    // An empty value can succeed on the first call with no block allocated; it then becomes an
    // empty text, which differs from a setting that is absent.
    if (!value && !(value = static_cast<XQChar*>(poolAlloc(pool, sizeof(XQChar))))) return XQS_NOMEM;
    // bytes counts bytes, while the index counts characters, hence the division.
    value[bytes / sizeof(XQChar)] = 0;
    *out = value;
    return 0;
  }
  poolFree(pool, value);
  // Just a missing name leads on to the environment; another kernel error is reported and not
  // hidden by a fallback.
  if (rc != XQS_NAME_NOT_FOUND) return rc;
  return cpr_getEnv(wname, pool, out, nullptr);
}

// The URL as the log shows it: without user information before the host.
void logURL(XQLogger* logger, const XQChar* url) {
  // Leaves before the copy is made when the level is off.
  if (!logEnabled(logger, 3)) return;
  std::u32string shown(reinterpret_cast<const char32_t*>(url));
  const size_t scheme = shown.find(U"://");
  const size_t hostStart = scheme == std::u32string::npos ? 0 : scheme + 3;
  const size_t hostEnd = shown.find_first_of(U"/?#", hostStart);
  const size_t at = shown.rfind(U'@', hostEnd == std::u32string::npos ? shown.size() : hostEnd);
  if (at != std::u32string::npos && at >= hostStart) shown.erase(hostStart, at + 1 - hostStart);
  XQ_LOG(logger, 3, "Vault URI is %s", reinterpret_cast<const XQChar*>(shown.c_str()));
}

// Also called by createContext on a half-built context, where url or token may be null. The pool
// is read first because ctx is freed with it.
XQStatus ctxDestroy(XQVaultCtxt* ctx) {
  if (!ctx) return XQS_INVALID;
  XQPool* pool = ctx->ext->pool;
  poolFree(pool, ctx->url);
  poolFree(pool, ctx->token);
  poolFree(pool, ctx);
  return 0;
}

// The copy comes from the caller's pool, so it can outlive the context; null means a missing
// argument or no memory.
XQChar* ctxGetURL(XQVaultCtxt* ctx, XQPool* pool) {
  if (!ctx || !pool) return nullptr;
  return copyText(pool, ctx->url, lengthOf(ctx->url, 0));
}

}  // namespace

namespace vault {

XQStatus createContext(XQVaultExt* ext, const XQVaultParms* parms, XQVaultCtxt** out) {
  if (!ext || !out) return XQS_INVALID;
  *out = nullptr;
  XQPool* pool = ext->pool;
  auto* ctx = static_cast<XQVaultCtxt*>(poolAlloc(pool, sizeof(XQVaultCtxt)));
  if (!ctx) return XQS_NOMEM;
  ctx->eyecatcher = XQ_EYECATCHER;
  ctx->ext = ext;
  fillOperations(ctx);
  ctx->destroy = ctxDestroy;
  ctx->getURL = ctxGetURL;

  XQStatus rc = 0;
  // A URL in the parameters wins over the setting, even an empty one.
  if (parms && parms->url) {
    ctx->url = copyText(pool, parms->url, lengthOf(parms->url, parms->urlLength));
    if (!ctx->url) rc = XQS_NOMEM;
  } else {
    rc = readSetting(pool, U"ZOV_VAULT_URL", &ctx->url);
    // A context cannot work without a URL, so a missing setting is reported as an invalid call.
    if (rc == XQS_NAME_NOT_FOUND) rc = XQS_INVALID;
  }
  if (rc != 0) {
    ctxDestroy(ctx);
    return rc;
  }
  const int64_t n = lengthOf(ctx->url, 0);
  if (n > 0 && ctx->url[n - 1] == '/') ctx->url[n - 1] = 0;
  logURL(ext->logger, ctx->url);

  if (parms && parms->token) {
    const int64_t t = lengthOf(parms->token, parms->tokenLength);
    // Copied by its length: a token given with a length needs no terminator.
    ctx->token = copyText(pool, parms->token, t);
    if (!ctx->token) {
      ctxDestroy(ctx);
      return XQS_NOMEM;
    }
  } else {
    rc = readSetting(pool, U"ZOV_VAULT_TOKEN", &ctx->token);
    // Unlike the URL, the token may be missing: the unwrap operations do not use it, and the
    // others answer XQS_UNSUPPORTED.
    if (rc == XQS_NAME_NOT_FOUND) rc = 0;  // a context without a token
    if (rc != 0) {
      ctxDestroy(ctx);
      return rc;
    }
  }
  *out = ctx;
  return 0;
}

}  // namespace vault

// Steps that need no undoing come first: the logger is fetched before the pool is created, so
// those failures can simply return null.
extern "C" XQ_EXPORT XQ_EXT_S* xqvault(XQHndlp h) {
  if (!h) return nullptr;
  void* facility = serviceData(h, K_LOG_FACILITY);
  if (!facility) return nullptr;
  XQLogger* logger = slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
      facility, reinterpret_cast<const XQChar*>(kLoggerName), std::size(kLoggerName) - 1);
  if (!logger) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "XQVault Pool");
  if (!pool) return nullptr;
  auto* ext = static_cast<XQVaultExt*>(poolAlloc(pool, sizeof(XQVaultExt)));
  // The extension object does not exist yet, so the pool is destroyed directly.
  if (!ext) {
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.getReqVersion = xqGetReqVersion;  // 9.1.1
  ext->hdr.getVersion = xqGetModuleVersion;  // 1.0.0
  ext->hdr.parent = h;
  // Set before the loads below; from here on destroyExtension can take down everything built so
  // far.
  ext->hdr.realDestroy = destroyExtension;
  ext->createContext = vault::createContext;
  ext->pool = pool;
  ext->logger = logger;
  const char* failed = nullptr;
  // The second load is tried only if the first worked, and failed names the one that did not.
  if (!(ext->httpc = reinterpret_cast<XQHttpcExt*>(load(h, U"xqhttpc"))))
    failed = "xqhttpc";
  else if (!(ext->instJson = reinterpret_cast<XQInstJsonExt*>(load(h, U"xqinstjson"))))
    failed = "xqinstjson";
  if (failed) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_EXTENSION_NOT_LOADED, failed);
    destroyExtension(ext);
    return nullptr;
  }
  // The header is the first member, so callers can cast this pointer back to XQVaultExt.
  return &ext->hdr;
}
