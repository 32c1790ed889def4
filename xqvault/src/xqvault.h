// The secrets-service client: the extension object, contexts and the
// records callers and the HTTP callbacks share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xqhttpc.h"
#include "xqinstjson.h"

struct XQVaultExt;
struct XQVaultCtxt;

extern "C" {

struct XQVaultParms {
  const XQChar* url;  // may be null
  int64_t urlLength;  // characters; 0: NUL-terminated
  const XQChar* token;
  int64_t tokenLength;
};
static_assert(sizeof(XQVaultParms) == 32);

struct XQVaultRequest {
  XQPool* pool;        // every result comes from it
  uint32_t word;       // Wrap: time-to-live (0: 30); ReadSecret: bit 0 asks for a wrapped reply
  uint32_t pad;
  const XQChar* text;  // data to wrap, wrapping token or secret path
  int64_t textLength;  // characters; 0: NUL-terminated
  uint32_t wrapTTL;    // wrapped ReadSecret's time-to-live (0: 30)
};
static_assert(offsetof(XQVaultRequest, word) == 8 && offsetof(XQVaultRequest, text) == 16 &&
              offsetof(XQVaultRequest, textLength) == 24 && offsetof(XQVaultRequest, wrapTTL) == 32);

struct XQVaultBuffer {
  XQVaultExt* ext;
  char* bytes;
  int64_t count;
  int64_t offset;    // request body: the bytes already handed to the client
  int64_t capacity;  // reply: the bytes the block holds
};

// A reply of the service carries a secret, a token or a list of names: one
// longer than this is refused (the operation answers 0x803FC009, as for a
// request the service did not answer as it should).
inline constexpr int64_t XQVAULT_REPLY_LIMIT = int64_t{16} << 20;

struct XQVaultCtxt {
  uint32_t eyecatcher;
  uint32_t pad;
  void* null1;
  XQStatus (*destroy)(XQVaultCtxt* ctx);
  XQStatus (*wrap)(XQVaultCtxt* ctx, const XQVaultRequest* req, XQChar** out, int64_t* outLength);
  XQStatus (*unwrap)(XQVaultCtxt* ctx, const XQVaultRequest* req, XQChar** out, int64_t* outLength);
  XQStatus (*unwrapData)(XQVaultCtxt* ctx, const XQVaultRequest* req, void** out);
  XQStatus (*unwrapRaw)(XQVaultCtxt* ctx, const XQVaultRequest* req, char** out);
  XQStatus (*writeSecret)(XQVaultCtxt* ctx, const XQChar* path, int64_t pathLength, const XQChar* value,
                          int64_t valueLength);
  XQStatus (*readSecret)(XQVaultCtxt* ctx, const XQVaultRequest* req, XQChar** out, int64_t* outLength);
  XQStatus (*deleteSecret)(XQVaultCtxt* ctx, const XQChar* path, int64_t pathLength);
  XQChar* (*getURL)(XQVaultCtxt* ctx, XQPool* pool);
  XQStatus (*listSecrets)(XQVaultCtxt* ctx, const XQVaultRequest* req, uint8_t flag, void** out);
  XQVaultExt* ext;
  XQChar* url;
  XQChar* token;
};
static_assert(offsetof(XQVaultCtxt, destroy) == 16 && offsetof(XQVaultCtxt, listSecrets) == 88 &&
              offsetof(XQVaultCtxt, ext) == 96 && offsetof(XQVaultCtxt, url) == 104 &&
              offsetof(XQVaultCtxt, token) == 112);

struct XQVaultExt {
  XQ_EXT_S hdr;
  XQStatus (*createContext)(XQVaultExt* ext, const XQVaultParms* parms, XQVaultCtxt** out);
  XQPool* pool;
  XQLogger* logger;
  XQHttpcExt* httpc;
  XQInstJsonExt* instJson;
};
static_assert(offsetof(XQVaultExt, createContext) == 72 && offsetof(XQVaultExt, pool) == 80 &&
              offsetof(XQVaultExt, logger) == 88 && offsetof(XQVaultExt, httpc) == 96 &&
              offsetof(XQVaultExt, instJson) == 104 && sizeof(XQVaultExt) == 112);

XQStatus xqVaultOnData(XQVaultBuffer* buffer, const char* bytes, int64_t count);
XQStatus xqVaultOnReadData(XQVaultBuffer* buffer, char* destination, int64_t* count);

}  // extern "C"

namespace vault {
XQStatus createContext(XQVaultExt* ext, const XQVaultParms* parms, XQVaultCtxt** out);
void fillOperations(XQVaultCtxt* ctx);
}  // namespace vault
