// ADLS storage handles from credentials: the device-code sign-in that runs
// across connect attempts, single sign-on, and a client id with a secret.
#pragma once

#include "adls_cache.h"

// The sign-in's state: the cache functions' and the callbacks' context.
struct ADLSCacheState {
  char* refreshToken;
  char* cacheLocation;  // at most 1,024 bytes and a zero byte, or null
  XQPool* pool;
  XQJnl* jnl;
  XQIoeFile* lock;
};
static_assert(sizeof(ADLSCacheState) == 40);

inline constexpr XQStatus kAdlsNoTenant = 0x97BFF812u;
inline constexpr size_t kAdlsLocationMax = 1024;

extern "C" {
XQ_EXPORT XQStatus createADLS2HandleForDeviceCode(XQAzureExt* azure, XQPool* pool, const adlsParms* parms,
                                                  const char* clientId, const char* resource, const char* scope,
                                                  const char* tenantId, const char* cacheLocation,
                                                  XQAzureHandle** out);
XQ_EXPORT XQStatus createADLS2HandleForSSO(XQAzureExt* azure, XQPool* pool, ADLSCacheState* state, adlsParms* parms,
                                           XQAzureHandle** out, XQJnl* jnl);
XQ_EXPORT XQStatus createADLS2HandleForClientSecret(XQAzureExt* azure, XQPool* pool, adlsParms* parms,
                                                    const char* clientSecret, const char* clientId,
                                                    const char* tenantId, XQAzureHandle** out);
// The token callback: keeps the reported tokens in the cache, or clears it.
XQ_EXPORT XQStatus file_onGetAccessToken(ADLSCacheState* state, const XQAzureToken* token);
// The device-code callback: shows the sign-in message and keeps the code; always 0x97BFF811.
XQ_EXPORT XQStatus file_deviceCodeAuthNeeded(ADLSCacheState* state, uint64_t, uint64_t, const char* deviceCode,
                                             const char* message);
XQ_EXPORT XQStatus xqazureGetAccessToken(XQAzureExt* azure, XQAzureAppInfo* app, int32_t mode, ...);
XQ_EXPORT XQStatus adlsConfigureHandle(XQAzureHandle* handle, int32_t option, ...);
}

struct XQMultiProcess;
extern "C" {
// One cache location for every member of the group: the given one, else the
// controller's "ZELUSER.path" (null when it has none), sent to the others.
XQ_EXPORT XQStatus broadcastCacheLoc(XQMultiProcess* mp, XQPool* pool, const char* location, char** out);
// The controller signs in first; the others follow once it succeeded.
XQ_EXPORT XQStatus createADLS2HandlesForDeviceCodeForMPP(XQMultiProcess* mp, XQAzureExt* azure, XQPool* pool,
                                                         const adlsParms* parms, const char* clientId,
                                                         const char* resource, const char* scope, const char* tenantId,
                                                         const char* cacheLocation, XQAzureHandle** out);
}
