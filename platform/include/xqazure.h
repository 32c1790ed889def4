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
inline constexpr XQStatus XQAZURE_EMPTY_LISTING = 0x97BFF80C;   // a listing page with more to follow
inline constexpr XQStatus XQAZURE_MORE_ENTRIES = 0x97BFF80C;    // the same: list again with the result
inline constexpr XQStatus XQAZURE_PATH_NOT_FOUND = 0x97BFF806;  // no file or directory of that path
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

// One entry of a listing page: zero-terminated UTF-8 texts (the owner, the
// group and the entity tag first; the permissions may be null) and the
// directory flag.
struct XQAzureEntry {
  const char* owner;
  const char* group;
  const char* etag;
  const char* permissions;    // "rwxr-x---", or null
  const char* contentLength;  // decimal text
  const char* lastModified;   // "Mon, 01 Jan 2024 10:00:00 GMT"
  const char* name;           // the path from the file system's top, no leading "/"
  uint8_t isDirectory;
};

// A listing result: one page. Word 2 releases it; handed back to list, it
// asks for the next page.
struct XQAzureListing {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*release)(void* listing);
  int64_t count;
  XQAzureEntry* entries;
};

// The upload options of a write stream.
struct XQAzureUploadOptions {
  uint64_t zero[3];
  int32_t timeout;  // seconds
  int32_t reserved;
  int64_t blockSize;
  uint64_t zero2;
};
static_assert(sizeof(XQAzureUploadOptions) == 48 && offsetof(XQAzureUploadOptions, timeout) == 24 &&
              offsetof(XQAzureUploadOptions, blockSize) == 32);

// A writer: word 2 closes it (the file appears then) and releases it.
struct XQAzureWriter {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*close)(void* writer);
  // (writer, bytes, in/out byte count)
  XQStatus (*write)(XQAzureWriter* w, const void* bytes, int64_t* count);
};

// A storage handle: word 2 releases it. Paths are zero-terminated UTF-8; a
// leading "/" is not part of the name.
enum : uint64_t { XQAZURE_LIST_LOOKUP = 0, XQAZURE_LIST_CHILDREN = 2 };
struct XQAzureHandle {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*release)(void* handle);
  // (handle, path, flags, 0, timeout, in/out result): flags 2 lists a
  // directory's children, 0 looks the path up (a file gives itself, a
  // directory its children). With *result null a listing starts, else it
  // goes on; 0 ends it, XQAZURE_MORE_ENTRIES asks for another call with the
  // result; XQAZURE_PATH_NOT_FOUND for a missing path. The caller releases
  // the result.
  XQStatus (*list)(XQAzureHandle* h, const char* path, uint64_t flags, uint64_t zero, int64_t timeout, void** result);
  // (handle, path, buffer, in/out byte count, offset, timeout): 0x803FC064 at the end.
  XQStatus (*read)(XQAzureHandle* h, const char* path, void* buffer, int64_t* count, uint64_t offset, int64_t timeout);
  // (handle, path, recursive, timeout): 1 removes a directory with all under it.
  XQStatus (*remove)(XQAzureHandle* h, const char* path, int32_t recursive, int64_t timeout);
  XQAzureWriter* (*openWriteStream)(XQAzureHandle* h, const char* path, const XQAzureUploadOptions* options,
                                    XQStatus* status);
  XQStatus (*configure)(XQAzureHandle* h, int32_t option, va_list args);
};
static_assert(offsetof(XQAzureHandle, list) == 24 && offsetof(XQAzureHandle, read) == 32 &&
              offsetof(XQAzureHandle, remove) == 40 && offsetof(XQAzureHandle, openWriteStream) == 48 &&
              offsetof(XQAzureHandle, configure) == 56);

// The script: each call of a kind takes the next status of its list (the
// last one repeats; an empty list answers 0). A poll, refresh or client-
// credentials call answering 0 hands out a token object "<kind>-AT-<n>",
// "<kind>-RT-<n>" and reports it to the token callback when there is one;
// a device-code request answering XQAZURE_PENDING calls the device-code
// callback with "CODE-<n>" and "Enter USER-<n> at the sign-in page." and
// answers what it returns.
// A scripted list status other than 0 is answered without a result.
enum : int32_t { XQAZURE_SCRIPT_REQUEST, XQAZURE_SCRIPT_POLL, XQAZURE_SCRIPT_REFRESH, XQAZURE_SCRIPT_CREDENTIALS,
                 XQAZURE_SCRIPT_LIST, XQAZURE_SCRIPT_CONFIGURE, XQAZURE_SCRIPT_READ, XQAZURE_SCRIPT_REMOVE,
                 XQAZURE_SCRIPT_OPEN, XQAZURE_SCRIPT_WRITE, XQAZURE_SCRIPT_CLOSE, XQAZURE_SCRIPT_KINDS };

// A scripted listing page: its entries and the status it answers. While
// scripted pages remain, each list call answers the next one; then
// listings come from the in-memory files.
struct XQAzurePage {
  const XQAzureEntry* entries;
  int64_t count;
  XQStatus status;
};
struct XQAzureControl {
  void (*reset)();  // empty scripts and log, handles made
  void (*script)(int32_t kind, const XQStatus* statuses, int32_t count);
  void (*failCreate)(bool fail);
  int64_t (*callCount)();
  // The n-th call as text, e.g. "token 3 CODE-1", "create AT RT", "configure 3", "release",
  // "list /d flags=2 timeout=30", "read d/f 0 100 timeout=30", "remove d/f 1 timeout=30",
  // "open d/f timeout=300 block=1048576", "write 5", "close".
  bool (*callAt)(int64_t n, char* buffer, int64_t size);
  int64_t (*liveHandles)();
  // The in-memory file system: a file and its texts (permissions may be
  // null); directories are the paths above files.
  void (*putFile)(const char* path, const void* data, int64_t length, const char* permissions,
                  const char* lastModified);
  bool (*getFile)(const char* path, void* buffer, int64_t capacity, int64_t* length);
  int64_t (*fileCount)();
  void (*scriptPages)(const XQAzurePage* pages, int32_t count);  // copied
  void (*setPageSize)(int64_t entries);  // entries per page of a listing of the files (default 1000)
  // The access token and the first three words the last create-handle was
  // given (kept for the tests, never logged); false before any.
  bool (*lastCreate)(char* accessToken, int64_t size, void* words[3]);
  int64_t (*liveObjects)();  // listing results and writers not yet released
};

struct XQAzureExt {
  XQ_EXT_S hdr;
  // (ext, parameter block of ten words: access token at word 4, refresh token at word 7) -> a handle or null.
  XQAzureHandle* (*createHandle)(XQAzureExt* ext, const void* parms);
  XQStatus (*getAccessToken)(XQAzureExt* ext, XQAzureAppInfo* app, int32_t mode, va_list args);
  const XQAzureControl* control;
};
static_assert(offsetof(XQAzureExt, createHandle) == 72 && offsetof(XQAzureExt, getAccessToken) == 80);
