// The kernel's Azure extension "xqazure" as modules call it: OAuth tokens
// for an application (refresh, device code, poll, client credentials) and
// storage handles made from tokens.
//
// The stand-in plays the identity platform from a script that tests set;
// its call log holds operations and device codes, never a token.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQAZURE_PENDING = 0x97BFF811;         // the user has not signed in yet
inline constexpr XQStatus XQAZURE_CODE_EXPIRED = 0x97BFF818;    // the device code has expired
inline constexpr XQStatus XQAZURE_EMPTY_LISTING = 0x97BFF80C;   // a listing with nothing in it
inline constexpr XQStatus XQAZURE_TOKEN_REJECTED = 0x97BFF80F;  // the storage refused the token
inline constexpr XQStatus XQAZURE_TOKEN_EXPIRED = 0x97BFF817;   // the storage found the token expired

// Token modes: 1 refresh (out token, refresh token); 2 request a device
// code; 3 poll (out token, device code); 5 client credentials (out token).
enum : int32_t { XQAZURE_REFRESH = 1, XQAZURE_DEVICE_CODE = 2, XQAZURE_POLL = 3, XQAZURE_CLIENT_CREDENTIALS = 5 };
// Handle options: 3 the application information, 2 a refresh token.
enum : int32_t { XQAZURE_OPT_REFRESH_TOKEN = 2, XQAZURE_OPT_APP_INFO = 3 };

// A token object: zero-terminated UTF-8 texts, the extension's.
struct XQAzureToken {
  const char* accessToken;
  const char* refreshToken;
  const char* resource;
};

typedef XQStatus (*XQAzureTokenCallback)(void* context, const XQAzureToken* token);
typedef XQStatus (*XQAzureDeviceCodeCallback)(void* context, uint64_t, uint64_t, const char* deviceCode,
                                              const char* message);

// The application information: ten words, zero-filled.
struct XQAzureAppInfo {
  const char* clientId;
  const char* clientSecret;
  uint64_t zero1;
  const char* scope;
  const char* tenantId;
  uint8_t deviceCodeFlow;
  uint8_t reserved[7];
  void* context;
  XQAzureTokenCallback onToken;
  uint64_t zero2;
  XQAzureDeviceCodeCallback onDeviceCode;
};
static_assert(sizeof(XQAzureAppInfo) == 80);

// A storage handle: word 2 releases it.
struct XQAzureHandle {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*release)(void* handle);
  // (handle, path, flags, timeout, 0, out result): the result, when set, is released through its word 2.
  XQStatus (*list)(XQAzureHandle* h, const char* path, uint64_t flags, uint64_t timeout, uint64_t zero, void** result);
  XQStatus (*configure)(XQAzureHandle* h, int32_t option, va_list args);
};

// The script: each call of a kind takes the next status of its list (the
// last one repeats; an empty list answers 0). A poll, refresh or client-
// credentials call answering 0 hands out a token object "<kind>-AT-<n>",
// "<kind>-RT-<n>" and reports it to the token callback when there is one;
// a device-code request answering XQAZURE_PENDING calls the device-code
// callback with "CODE-<n>" and "Enter USER-<n> at the sign-in page." and
// answers what it returns.
enum : int32_t { XQAZURE_SCRIPT_REQUEST, XQAZURE_SCRIPT_POLL, XQAZURE_SCRIPT_REFRESH, XQAZURE_SCRIPT_CREDENTIALS,
                 XQAZURE_SCRIPT_LIST, XQAZURE_SCRIPT_CONFIGURE, XQAZURE_SCRIPT_KINDS };
struct XQAzureControl {
  void (*reset)();  // empty scripts and log, handles made
  void (*script)(int32_t kind, const XQStatus* statuses, int32_t count);
  void (*failCreate)(bool fail);
  int64_t (*callCount)();
  // The n-th call as text, e.g. "token 3 CODE-1", "create AT RT", "configure 3", "list /", "release".
  bool (*callAt)(int64_t n, char* buffer, int64_t size);
  int64_t (*liveHandles)();
};

struct XQAzureExt {
  XQ_EXT_S hdr;
  // (ext, parameter block of ten words: access token at word 4, refresh token at word 7) -> a handle or null.
  XQAzureHandle* (*createHandle)(XQAzureExt* ext, const void* parms);
  XQStatus (*getAccessToken)(XQAzureExt* ext, XQAzureAppInfo* app, int32_t mode, va_list args);
  const XQAzureControl* control;
};
static_assert(offsetof(XQAzureExt, createHandle) == 72 && offsetof(XQAzureExt, getAccessToken) == 80);
