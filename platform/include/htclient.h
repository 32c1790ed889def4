// The kernel's HTTP connection extension "htclient" as modules call it: an
// option block, one connection per URL, a request with a headers dictionary,
// and the answer's status and body.
//
// Choices of the stand-in where its callers leave things open:
// - Requests are HTTP/1.1 on libcurl. HTTPS verifies the server's
//   certificate and name; the option "SSLCALISTLOC" names the CA file to
//   trust, else the system's store is used.
// - The connection's host object is a UTF-8 string "host[:port]" of the URL.
// - A transport failure is no failure of the read-status operation: it shows
//   as the answer status's kernel status 0x803FC0C8 and libcurl's error text,
//   with HTTP status 0; reading the body then gives an empty body.
// - Nothing is logged.
#pragma once

#include <cstdint>

#include "xq/ext.h"
#include "xqdictionary.h"
#include "xqobject.h"

inline constexpr XQStatus HTCLIENT_TRANSPORT = 0x803FC0C8;  // connection, TLS or protocol failure
inline constexpr XQStatus HTCLIENT_SEQUENCE = 0x803FC004;   // an operation out of order

extern "C" {

struct HtOptions;
struct HtConnection;

// The status of an answer: the kernel status of the exchange, the HTTP
// status code, and an error text (NUL-terminated UTF-8 or null, held by the
// connection).
struct HtAnswerStatus {
  XQStatus status;
  int32_t httpStatus;
  const char* errorText;
};

struct HtConnection {
  XQStatus (*release)(HtConnection* conn);
  // Prepares the connection; unused is written null.
  XQStatus (*start)(HtConnection* conn, void** unused);
  // The host of the URL as a UTF-8 string object, owned by the connection.
  void* host;
  // Sends the request: method and path NUL-terminated UTF-8, query text
  // without "?" or null; headers values are string objects; flags 0. The
  // exchange runs when the answer status is read, after any body write.
  XQStatus (*send)(HtConnection* conn, const char* method, const char* path, const char* query,
                   XQDictionaryObj* headers, int64_t flags);
  XQStatus (*write)(HtConnection* conn, const char* text, int64_t bytes);
  XQStatus (*readStatus)(HtConnection* conn, void** unused, HtAnswerStatus* out);
  // The answer body in a NUL-terminated buffer of pool that the caller frees.
  XQStatus (*readBody)(HtConnection* conn, XQPool* pool, char** buffer, int64_t* bytes);
  void* impl;
};

struct HtClientExt {
  XQ_EXT_S hdr;
  // An option block in pool; null on failure.
  HtOptions* (*optionsCreate)(HtClientExt* ext, XQPool* pool);
  XQStatus (*optionSet)(HtOptions* options, const char* name, const char* value);
  void (*optionsDestroy)(HtOptions* options);
  // A connection for a URL of bytes bytes; options may be null.
  XQStatus (*open)(HtClientExt* ext, XQPool* pool, const char* url, int64_t bytes, const HtOptions* options,
                   HtConnection** out);
};

}  // extern "C"
