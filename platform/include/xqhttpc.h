// The kernel's HTTP client extension "xqhttpc" as modules call it: requests
// with numbered options, header lists, and a scripted mode for tests.
//
// Choices of the stand-in where its callers leave things open:
// - Callbacks. The response callback gets (data, bytes, count) and returns 0
//   to go on; any other status ends the transfer, and perform returns it.
//   The request-body callback gets (data, destination, in/out count): the
//   room offered in, the bytes copied out; it returns 0, or
//   XQHTTPC_BODY_LAST with the last piece.
// - HTTPS verifies the peer's certificate and host name against the CA file
//   the environment variable XQHTTPC_CA_FILE names (else the system's
//   store); verification cannot be turned off.
// - Nothing is logged: neither header values nor bodies.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "xq/ext.h"

inline constexpr XQStatus XQHTTPC_BODY_LAST = 0x80BFCA00;
inline constexpr XQStatus XQHTTPC_TRANSPORT = 0x803FC0C8;  // connection, TLS or protocol failure
inline constexpr XQStatus XQHTTPC_BAD_OPTION = 0x807FC415;

enum : int32_t {
  XQHTTPC_OPT_URL = 100,            // NUL-terminated XQChar text
  XQHTTPC_OPT_METHOD = 202,         // int32: 1 GET, 3 POST, 4 PUT, 5 DELETE
  XQHTTPC_OPT_CUSTOM_METHOD = 203,  // NUL-terminated XQChar text
  XQHTTPC_OPT_HEADERS = 209,        // XQHttpHeaders*
  XQHTTPC_OPT_WRITE_FN = 402,       // XQHttpWriteFn
  XQHTTPC_OPT_WRITE_DATA = 403,
  XQHTTPC_OPT_READ_FN = 404,        // XQHttpReadFn
  XQHTTPC_OPT_READ_DATA = 405,
  XQHTTPC_OPT_BODY_SIZE = 601,      // int64
};
enum : int32_t { XQHTTPC_INFO_CODE = 200 };  // int32 HTTP response code
enum : int32_t { XQHTTP_GET = 1, XQHTTP_POST = 3, XQHTTP_PUT = 4, XQHTTP_DELETE = 5 };

extern "C" {

typedef XQStatus (*XQHttpWriteFn)(void* data, const char* bytes, int64_t count);
typedef XQStatus (*XQHttpReadFn)(void* data, char* destination, int64_t* count);

struct XQHttpHeaders {
  XQStatus (*release)(XQHttpHeaders* list);
  // Appends one header line formatted from XQChar text by the kernel's formatter.
  XQStatus (*append)(XQHttpHeaders* list, const XQChar* format, ...);
  void* impl;
};

struct XQHttpRequest {
  XQStatus (*release)(XQHttpRequest* request);
  XQStatus (*setOption)(XQHttpRequest* request, int32_t option, ...);
  XQStatus (*setOptionV)(XQHttpRequest* request, int32_t option, va_list args);
  XQStatus (*getInfo)(XQHttpRequest* request, int32_t info, void* out);
  XQStatus (*perform)(XQHttpRequest* request);
  void* impl;
};

// A script answers every request without the network while it is set.
struct XQHttpScript {
  int32_t code;            // the HTTP code answered
  const char* body;        // the reply body, handed out in pieces
  int64_t bodyLength;
  int64_t pieceSize;       // 0: the whole body in one piece
  int32_t failOption;      // an option whose setting fails (0: none)
  XQStatus failStatus;     // the status of that failure, or of perform
  int32_t failPerform;     // 1: perform fails with failStatus
  int32_t readRoom;        // the room offered to the body callback (0: 16384)
};

struct XQHttpcExt {
  XQ_EXT_S hdr;
  XQStatus (*createRequest)(XQHttpcExt* ext, XQPool* pool, XQHttpRequest** out);
  XQStatus (*createHeaders)(XQHttpcExt* ext, XQPool* pool, XQHttpHeaders** out);
  // Tests: sets (or with null clears) the script of every request of the
  // process, and reads back the last scripted request (method, URL, header
  // lines joined by "\n", body), each a NUL-terminated copy in its buffer.
  XQStatus (*setScript)(XQHttpcExt* ext, const XQHttpScript* script);
  XQStatus (*lastScripted)(XQHttpcExt* ext, char* buffer, int64_t capacity);
};

}  // extern "C"
