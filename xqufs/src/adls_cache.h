// The ADLS credential cache: the device-code sign-in's progress and tokens,
// kept as a secret of the platform's credentials service, else in a locked
// file that only its owner may read and write.
#pragma once

#include "adls.h"
#include "xqazure.h"
#include "xqioe.h"

// The token object the Azure extension hands to the token callback.
using ADLSAzureToken = XQAzureToken;

namespace ufs {
// A pause of the calling kernel thread (the kernel may scale it).
void kernelPause(int32_t ms);
}  // namespace ufs

// Statuses of the cache.
inline constexpr XQStatus kAdlsExtensionMissing = 0x803FC190u;  // a cache extension cannot be loaded
inline constexpr XQStatus kAdlsServiceDown = 0x97BFF816u;       // journaled when the service does not answer
inline constexpr XQStatus kAdlsCacheRefused = 0x97BFF819u;      // a cache file that is a link or another's

extern "C" {
// The cache file's name as zero-terminated XQChar text from the pool.
XQ_EXPORT XQStatus getFileName(XQPool* pool, const char* location, XQChar** out);
// Takes and gives back the lock file beside the cache file.
XQ_EXPORT XQStatus lockCredFile(XQ_EXT_S* ioe, XQPool* pool, const XQChar* name, int64_t length, XQIoeFile** lock,
                                XQJnl* jnl);
XQ_EXPORT XQStatus unlockCredFile(XQ_EXT_S* ioe, XQPool* pool, const XQChar* name, int64_t length, XQIoeFile** lock,
                                  XQJnl* jnl);
// Stores the token's three texts, or a pending sign-in's code and message;
// with all three null, clears the cache.
XQ_EXPORT XQStatus saveJson(XQPool* pool, const char* location, const ADLSAzureToken* token, const char* deviceCode,
                            const char* message, XQIoeFile** lock, XQJnl* jnl);
// Reads the cache; members it lacks leave their outputs as they were.
XQ_EXPORT XQStatus loadJson(XQPool* pool, const char* location, char** accessToken, char** refreshToken,
                            char** deviceCode, char** message, XQIoeFile** lock, XQJnl* jnl);
XQ_EXPORT XQStatus getUsername(XQ_EXT_S* mtrb, XQPool* pool, char** userId);
XQ_EXPORT XQStatus parseDeviceCode(XQPool* pool, const char* text, int64_t length, char** accessToken,
                                   char** refreshToken, char** deviceCode, char** message);
XQ_EXPORT XQStatus parseTokenFromSecret(XQPool* pool, const char* reply, int64_t length, uint8_t** bytes,
                                        int64_t* count);
}
