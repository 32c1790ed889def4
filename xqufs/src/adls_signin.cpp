// The device-code sign-in: the cache's content chooses the step (poll,
// refresh, request, or the cached tokens), the Azure extension does the
// protocol work, and the handle made from the tokens is checked by listing
// the root.
#include "adls_signin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "driver.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char32_t kLoggerName[] = U"App.xq.Azure.ADLS2.Cache";
// Both pending answers, from a poll and from a new request, pause this long before returning,
// which slows a caller that simply calls again.
constexpr int32_t kPendingPauseMs = 6000;
// The storage resource whose default scope a sign-in asks for; a setting.
constexpr char kStorageResourceSetting[] = "XQUFS_ADLS_STORAGE_RESOURCE";
constexpr char kDefaultStorageResource[] = "https://storage.azure.com";

XQLogger* cacheLogger() {
  XQHndlp h = Exported_XQHandle;
  void* facility = h ? serviceData(h, K_LOG_FACILITY) : nullptr;
  if (!facility) return nullptr;
  // The length passed leaves out the terminating zero that std::size counts.
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, wide(kLoggerName),
                                                                 std::size(kLoggerName) - 1);
}

bool azureStatus(XQStatus st) { return st >= 0x97BFF80Du && st <= 0x97BFF8FFu; }

void journalStatus(XQJnl* jnl, XQStatus st) {
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, st);
}

void journalText(XQJnl* jnl, const char* text) {
  // The text is an argument and not the format, so percent signs in a sign-in message are printed
  // as they are. The 3 is the length of the format.
  if (jnl && text) xqlMessageToJnl(jnl, XQ_SEV_ERROR, wide(U"%hs"), 3, text);
}

// The default scope: the storage resource's URL and "/.default", in the pool.
char* defaultScope(XQPool* pool) {
  // An empty setting counts as unset. The copy leaves out the terminator and relies on zeroed pool
  // memory for it; a null result means the pool had no room, which the callers check.
  const char* resource = std::getenv(kStorageResourceSetting);
  const std::string scope = std::string(resource && *resource ? resource : kDefaultStorageResource) + "/.default";
  auto* out = static_cast<char*>(ufs::poolAlloc(pool, scope.size() + 1));
  if (out) std::memcpy(out, scope.c_str(), scope.size());
  return out;
}

// Saving with no token, no device code and no message is what empties the cache. The sign-in paths
// ignore the status, so that the error that led here is the one reported.
XQStatus clearCache(ADLSCacheState* s) { return saveJson(s->pool, s->cacheLocation, nullptr, nullptr, nullptr, &s->lock, s->jnl); }

// A failed token operation: the extension's own statuses are journaled and
// logged as they are, others by the step's texts (each with "0x%X" for the
// status); the cache is cleared when one is given.
XQStatus tokenFailure(XQLogger* logger, XQJnl* jnl, ADLSCacheState* clear, XQStatus st, const char* journalFormat,
                      const char* logFormat) {
  if (azureStatus(st)) {
    journalStatus(jnl, st);
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, st);
  } else {
    char line[128];
    // Both formats receive the status as their one argument, so a new text needs exactly one
    // unsigned conversion. The finished line then goes on through "%hs" and is not read as a
    // format again.
    std::snprintf(line, sizeof line, journalFormat, st);
    journalText(jnl, line);
    std::snprintf(line, sizeof line, logFormat, st);
    XQ_LOG(logger, XQ_LOG_ERROR, "%hs", line);
  }
  if (clear) clearCache(clear);
  return st;
}

// The caller's pointers, borrowed and not copied, kept together so that a restart gets the same
// input. The tokens are set in a copy of parms made per round, so a restart does not see those of
// the round before.
struct Arguments {
  XQAzureExt* azure;
  XQPool* pool;
  const adlsParms* parms;
  const char* clientId;
  const char* resource;
  const char* scope;
  const char* tenantId;
  const char* cacheLocation;
};

// One sign-in; restarts says how often it may start again in this call.
XQStatus signIn(const Arguments& a, XQAzureHandle** out, int restarts) {
  XQLogger* logger = cacheLogger();
  // The state is pool memory because it outlasts this call's frame: it is the context of both
  // callbacks, and the handle receives it through the app info.
  auto* state = static_cast<ADLSCacheState*>(ufs::poolAlloc(a.pool, sizeof(ADLSCacheState)));
  if (!state) return XQS_NOMEM;
  adlsParms copy = *a.parms;
  XQ_LOG(logger, XQ_LOG_FINER, "createADLS2HandleForDeviceCode ");
  XQJnl* jnl = copy.journal;
  // Without a client id no cache or token request is involved, and the tenant check below does not
  // apply.
  if (!a.clientId || !*a.clientId) return createADLS2HandleForSSO(a.azure, a.pool, state, &copy, out, jnl);
  if (!a.tenantId) return kAdlsNoTenant;
  state->pool = a.pool;
  state->jnl = jnl;
  if (a.cacheLocation) {
    size_t n = std::strlen(a.cacheLocation);
    // A longer location is cut to the limit, and the extra byte holds the terminator. The log line
    // below shows the path that is really used.
    if (n > kAdlsLocationMax) n = kAdlsLocationMax;
    state->cacheLocation = static_cast<char*>(ufs::poolAlloc(a.pool, n + 1));
    if (!state->cacheLocation) return XQS_NOMEM;
    std::memcpy(state->cacheLocation, a.cacheLocation, n);
    XQ_LOG(logger, XQ_LOG_FINER, "createADLS2HandleForDeviceCode cacheLoc: (%hs)", state->cacheLocation);
  }
  XQAzureAppInfo app{};
  app.clientId = a.clientId;
  // Only a null scope gets the default; an empty one is passed on as given.
  app.scope = a.scope ? a.scope : defaultScope(a.pool);
  if (!app.scope) return XQS_NOMEM;
  app.tenantId = a.tenantId;
  app.deviceCodeFlow = 1;
  app.context = state;
  app.onToken = reinterpret_cast<XQAzureTokenCallback>(file_onGetAccessToken);
  app.onDeviceCode = reinterpret_cast<XQAzureDeviceCodeCallback>(file_deviceCodeAuthNeeded);
  *out = nullptr;

  char* access = nullptr;
  char* code = nullptr;
  char* message = nullptr;
  // The refresh token is loaded straight into the state, because file_onGetAccessToken may replace
  // it there during a token request and the handle is later configured from that field.
  XQStatus st = loadJson(a.pool, state->cacheLocation, &access, &state->refreshToken, &code, &message, &state->lock, jnl);
  if (st != 0) return st;
  const char* useAccess = nullptr;
  const char* useRefresh = nullptr;
  const XQAzureToken* token = nullptr;
  // The order matters: a stored device code means a sign-in is under way and comes before any
  // tokens. Next come both tokens, then a refresh token alone. An access token without a refresh
  // token falls through to a new device code request.
  if (code && *code) {
    st = xqazureGetAccessToken(a.azure, &app, XQAZURE_POLL, &token, code);
    if (st == XQAZURE_PENDING) {
      // The stored instructions are journaled again, since the user has yet to enter the code. The
      // cache is left alone, so the next call polls the same code.
      journalText(jnl, message);
      ufs::kernelPause(kPendingPauseMs);
      XQ_LOG(logger, XQ_LOG_FINER, "createADLS2HandleForDeviceCode auth pending.");
      return st;
    }
    // The cache must be emptied before the restart, or loadJson would return the same expired
    // code. The new round then finds nothing and requests a fresh code. With no restarts left, the
    // expiry is handled as an ordinary failure below.
    if (st == XQAZURE_CODE_EXPIRED && restarts > 0) {
      journalStatus(jnl, st);
      XQ_LOG_STATUS(logger, XQ_LOG_ERROR, st);
      clearCache(state);
      return signIn(a, out, restarts - 1);
    }
    if (st != 0)
      return tokenFailure(logger, jnl, state, st, "Unknown error attempting to submit device code 0x%X",
                          "createADLS2HandleForDeviceCode failed xqazureGetAccessToken (0x%X)");
    if (token) {
      useAccess = token->accessToken;
      useRefresh = token->refreshToken;
    }
  } else if (state->refreshToken && *state->refreshToken && access && *access) {
    // The cached pair is used without asking the token service; the root listing further down is
    // what finds out whether it is still accepted.
    useAccess = access;
    useRefresh = state->refreshToken;
  } else if (state->refreshToken && *state->refreshToken) {
    st = xqazureGetAccessToken(a.azure, &app, XQAZURE_REFRESH, &token, state->refreshToken);
    if (st != 0)
      return tokenFailure(logger, jnl, state, st, "Unknown error attempting to refresh the oAuth Token 0x%X",
                          "createADLS2HandleForDeviceCode failed refresh xqazureGetAccessToken (0x%X)");
    if (token) {
      useAccess = token->accessToken;
      useRefresh = token->refreshToken;
    }
  } else {
    // Pending is the expected answer here: file_deviceCodeAuthNeeded returns it after storing the
    // new code, and the next call finds that code in the cache and polls it.
    st = xqazureGetAccessToken(a.azure, &app, XQAZURE_DEVICE_CODE);
    if (st == XQAZURE_PENDING) {
      ufs::kernelPause(kPendingPauseMs);
      XQ_LOG(logger, XQ_LOG_FINER, "createADLS2HandleForDeviceCode auth pending.");
      return st;
    }
    // The cache keeps what it held: the request changed nothing.
    if (st != 0)
      return tokenFailure(logger, jnl, nullptr, st, "Unknown error attempting to request device code 0x%X",
                          "createADLS2HandleForDeviceCode failed unknown error (0x%X)");
  }

  copy.accessToken = useAccess;
  copy.refreshToken = useRefresh;
  XQAzureHandle* handle = a.azure->createHandle(a.azure, &copy);
  if (!handle) {
    XQ_LOG(logger, XQ_LOG_ERROR, "createADLS2HandleForDeviceCode failed createhandle (0x%X)", st);
    return XQS_NOMEM;
  }
  if ((st = adlsConfigureHandle(handle, XQAZURE_OPT_APP_INFO, &app)) != 0) {
    XQ_LOG(logger, XQ_LOG_ERROR, "createADLS2HandleForDeviceCode failed app-info configure Exit (0x%X)", st);
    destroyObject(handle);
    return st;
  }
  // This takes the token from the state and not useRefresh: after a poll or refresh the state
  // holds the pool copy made by file_onGetAccessToken, or the loaded token if the reply brought no
  // new one.
  if ((st = adlsConfigureHandle(handle, XQAZURE_OPT_REFRESH_TOKEN, state->refreshToken)) != 0) {
    XQ_LOG(logger, XQ_LOG_ERROR, "createADLS2HandleForDeviceCode failed refresh token configure Exit (0x%X)", st);
    destroyObject(handle);
    return st;
  }
  void* listing = nullptr;
  st = handle->list(handle, "/", 0, 0, 0, &listing);
  destroyObject(listing);
  // An empty root still proves that the tokens work, so it counts as success.
  if (st == XQAZURE_EMPTY_LISTING) st = 0;
  if (st == XQAZURE_TOKEN_REJECTED || st == XQAZURE_TOKEN_EXPIRED) {
    // The cached tokens are refused: they go, so that the next sign-in
    // cannot read them again, and it starts again once at most.
    journalStatus(jnl, st);
    destroyObject(handle);
    clearCache(state);
    if (restarts > 0) return signIn(a, out, restarts - 1);
    return st;
  }
  XQ_LOG(logger, XQ_LOG_FINER, "createADLS2HandleForDeviceCode Exit (0x%X)", st);
  *out = handle;
  // Any other listing error is returned together with the handle, so a caller must destroy a
  // non-null handle even when the status is not 0, as the group sign-in does.
  return st;
}

}  // namespace

extern "C" XQStatus createADLS2HandleForDeviceCode(XQAzureExt* azure, XQPool* pool, const adlsParms* parms,
                                                   const char* clientId, const char* resource, const char* scope,
                                                   const char* tenantId, const char* cacheLocation,
                                                   XQAzureHandle** out) {
  if (!azure || !pool || !parms || !out) return XQS_INVALID;
  *out = nullptr;
  const Arguments a{azure, pool, parms, clientId, resource, scope, tenantId, cacheLocation};
  // One restart is shared by both causes. If an expired code uses it up, the second round runs
  // with 0 and a token refused there is returned as an error.
  return signIn(a, out, 1);
}

extern "C" XQStatus createADLS2HandleForSSO(XQAzureExt* azure, XQPool*, ADLSCacheState*, adlsParms* parms,
                                            XQAzureHandle** out, XQJnl*) {
  XQLogger* logger = cacheLogger();
  *out = nullptr;
  // The tokens are cleared so that createHandle gets none from the caller. The parms are changed
  // in place; signIn passes its own copy. Neither the cache nor a root listing is used, so a bad
  // sign-in does not show here.
  parms->accessToken = nullptr;
  parms->refreshToken = nullptr;
  XQAzureHandle* handle = azure->createHandle(azure, parms);
  if (!handle) {
    XQ_LOG(logger, XQ_LOG_ERROR, "createADLS2HandleForDeviceCode failed createhandle (0x%X)", 0);
    return XQS_NOMEM;
  }
  XQ_LOG(logger, XQ_LOG_FINER, "createADLS2HandleForDeviceCode Exit (0x%X)", 0);
  *out = handle;
  return 0;
}

extern "C" XQStatus createADLS2HandleForClientSecret(XQAzureExt* azure, XQPool* pool, adlsParms* parms,
                                                     const char* clientSecret, const char* clientId,
                                                     const char* tenantId, XQAzureHandle** out) {
  if (!azure || !pool || !parms || !out) return XQS_INVALID;
  *out = nullptr;
  auto* state = static_cast<ADLSCacheState*>(ufs::poolAlloc(pool, sizeof(ADLSCacheState)));
  if (!state) return XQS_NOMEM;
  state->pool = pool;
  state->jnl = parms->journal;
  XQAzureAppInfo app{};
  app.clientId = clientId;
  app.clientSecret = clientSecret;
  app.tenantId = tenantId;
  app.scope = parms->scope ? parms->scope : defaultScope(pool);
  if (!app.scope) return XQS_NOMEM;
  app.context = state;
  const XQAzureToken* token = nullptr;
  const XQStatus st = xqazureGetAccessToken(azure, &app, XQAZURE_CLIENT_CREDENTIALS, &token);
  // The token pointer, not the status, decides whether to go on; without a token the handle stays
  // null and the request's status is returned.
  if (!token) return st;
  // This writes to the caller's parms, and the pointer still refers to the extension's token, not
  // to a copy.
  parms->accessToken = token->accessToken;
  XQAzureHandle* handle = azure->createHandle(azure, parms);
  if (!handle) return XQS_NOMEM;
  *out = handle;
  return 0;
}

// Called with new tokens, or with null to empty the cache. The refresh token is copied into the
// pool before the save, so the state does not depend on the extension's memory; if the copy fails,
// nothing is saved. A reply without a refresh token leaves the earlier one in the state.
extern "C" XQStatus file_onGetAccessToken(ADLSCacheState* state, const XQAzureToken* token) {
  if (!token) return clearCache(state);
  if (token->refreshToken) {
    const size_t n = std::strlen(token->refreshToken);
    auto* copy = static_cast<char*>(ufs::poolAlloc(state->pool, n + 1));
    if (!copy) return XQS_NOMEM;
    std::memcpy(copy, token->refreshToken, n);
    state->refreshToken = copy;
  }
  return saveJson(state->pool, state->cacheLocation, token, nullptr, nullptr, &state->lock, state->jnl);
}

extern "C" XQStatus file_deviceCodeAuthNeeded(ADLSCacheState* state, uint64_t, uint64_t, const char* deviceCode,
                                              const char* message) {
  // The sign-in instructions are for the user: where to go and which code to enter.
  journalText(state->jnl, message);
  // Code and message are stored together, so that a later poll can show the instructions again.
  // The status of the save is dropped: the answer is pending either way.
  saveJson(state->pool, state->cacheLocation, nullptr, deviceCode, message, &state->lock, state->jnl);
  return XQAZURE_PENDING;
}

// Packs the arguments after mode into the va_list the extension takes. Here a poll passes the
// token's address and the device code, a refresh the token's address and the refresh token, client
// credentials the token's address alone, and a device code request nothing. The compiler does not
// check these, so types and order must match the mode.
extern "C" XQStatus xqazureGetAccessToken(XQAzureExt* azure, XQAzureAppInfo* app, int32_t mode, ...) {
  va_list args;
  va_start(args, mode);
  const XQStatus st = azure->getAccessToken(azure, app, mode, args);
  va_end(args);
  return st;
}

// The same bridge for handle options: the value's type depends on the option, an XQAzureAppInfo
// pointer for the app info and a character pointer for the refresh token.
extern "C" XQStatus adlsConfigureHandle(XQAzureHandle* handle, int32_t option, ...) {
  va_list args;
  va_start(args, option);
  const XQStatus st = handle->configure(handle, option, args);
  va_end(args);
  return st;
}
