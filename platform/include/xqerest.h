// The kernel's REST extension "xqerest" as modules call it: a client that
// sends one request described by a parameter block and hands the reply body
// to the caller's writer.
//
// HTTPS always checks the peer's certificate and host name; the stand-in
// takes its trusted CAs from the file that XQEREST_CA_FILE names (else the
// system's). A failed exchange answers XQEREST_EXCHANGE_FAILED and journals
// the request's failure text with the transfer error, never a body or a
// header value. The reply's HTTP status is not examined: an error reply's
// body reaches the writer like any other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQEREST_BODY_END = 0x80BFCA00;        // the reader's answer at the body's end
inline constexpr XQStatus XQEREST_EXCHANGE_FAILED = 0x80BFCA02; // no reply came back

enum : int32_t { XQEREST_GET = 1, XQEREST_POST = 3, XQEREST_PUT = 4, XQEREST_DELETE = 5 };

// The parameter block, zero-filled by the caller; fields not named here are
// reserved.
struct XQERestRequest {
  int32_t method;
  int32_t reserved0;
  int32_t authKind;  // 0, or 4 for negotiate
  uint8_t reserved1[116];
  const XQChar* url;  // zero-terminated
  uint8_t reserved2;
  uint8_t flag;  // 1
  uint8_t reserved3[6];
  uint64_t bodyLength;  // bytes the reader supplies
  uint8_t reserved4[44];
  int32_t responseEncoding;  // 27 (XQChar) or 20 (UTF-8)
  // The reply body, in pieces on character boundaries.
  XQStatus (*writer)(void* ctx, const void* bytes, uint64_t count);
  void* writerContext;
  // The request body: *count is the room on entry and the bytes copied on
  // return; XQEREST_BODY_END after the last bytes.
  XQStatus (*reader)(void* ctx, void* target, uint64_t* count);
  void* readerContext;
  uint64_t reserved5;
  const XQChar* failureText;  // zero-terminated
  XQPool* pool;
  XQJnl* jnl;
};
static_assert(sizeof(XQERestRequest) == 264);
static_assert(offsetof(XQERestRequest, authKind) == 8 && offsetof(XQERestRequest, url) == 128 &&
              offsetof(XQERestRequest, flag) == 137 && offsetof(XQERestRequest, bodyLength) == 144 &&
              offsetof(XQERestRequest, responseEncoding) == 196 && offsetof(XQERestRequest, writer) == 200 &&
              offsetof(XQERestRequest, writerContext) == 208 && offsetof(XQERestRequest, reader) == 216 &&
              offsetof(XQERestRequest, readerContext) == 224 && offsetof(XQERestRequest, failureText) == 240 &&
              offsetof(XQERestRequest, pool) == 248 && offsetof(XQERestRequest, jnl) == 256);

// A client: word 2 destroys it.
//
// A request whose authentication kind is 4 (negotiate) sends no
// Authorization header of the stand-in's own. Each exchange is bounded by a
// connect time-out and a total time-out, in milliseconds, from the
// environment variables XQEREST_CONNECT_TIMEOUT_MS and XQEREST_TIMEOUT_MS
// (defaults 10000 and 30000); a peer that stays silent ends the exchange
// with XQEREST_EXCHANGE_FAILED.
struct XQERestClient {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* client);
  XQStatus (*send)(XQERestClient* c, XQERestRequest* request, XQJnl* jnl);
  // One header line ("Name: value", zero-terminated) sent with every later
  // request of the client. A line holding a carriage return or a line feed
  // is refused (0x803FC003), so that no caller text can add header lines.
  XQStatus (*addHeader)(XQERestClient* c, const XQChar* line);
  // The HTTP status of the last exchange (0 before any, or after one that
  // failed).
  XQStatus (*readStatus)(XQERestClient* c, uint32_t* status);
};
static_assert(offsetof(XQERestClient, send) == 24 && offsetof(XQERestClient, addHeader) == 32 &&
              offsetof(XQERestClient, readStatus) == 40);

// The stand-in's controls for tests: the size of the reply pieces handed to
// the writer (0: the whole reply at once; rounded down to whole characters),
// and whether creating a client fails.
struct XQERestControl {
  void (*setPieceSize)(uint64_t bytes);
  void (*failClientCreate)(bool fail);
};

struct XQERestExt {
  XQ_EXT_S hdr;
  // A client, or null.
  XQERestClient* (*createClient)(XQERestExt* ext, XQJnl* jnl);
  const XQERestControl* control;
};
static_assert(offsetof(XQERestExt, createClient) == 72 && offsetof(XQERestExt, control) == 80);
