// The kernel's platform-services extension "xqmtrb" as modules call it:
// requests to the platform's identities and credentials services.
//
// The stand-in keeps the credentials in memory. Paths it answers:
//   method 5 on "/credentials/domains/<domain>/users/@currentUser" stores
//     the body's "secrets.token" for the domain; method 4 removes it;
//   method 2 on "/credentials/domains/<domain>/secrets" answers
//     {"secrets":{"token":"<stored>"}}, or XQMTRB_NOT_FOUND;
//   method 2 on "/identities/users/@currentUser" answers {"id":"<user>"}.
// Replies are ISO-8859-1 text. The request log keeps methods and paths,
// never a body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQMTRB_UNAVAILABLE = 0x8DBFF828;  // the service does not answer
inline constexpr XQStatus XQMTRB_NOT_FOUND = 0x8DBFF829;    // nothing at the path
inline constexpr XQStatus XQMTRB_REFUSED = 0x8DBFF82A;      // the service refused the request

enum : int32_t { XQMTRB_GET = 2, XQMTRB_DELETE = 4, XQMTRB_PUT = 5 };

// The request record: the caller sets pool, journal and body; the reply is
// the extension's until the record is released.
struct XQMtrbRequest {
  XQPool* pool;
  XQJnl* jnl;
  const char* body;
  int64_t bodyLength;
  char* reply;
  int64_t replyLength;
};
static_assert(sizeof(XQMtrbRequest) == 48);

// How the stand-in answers: as above, every request failing with
// XQMTRB_UNAVAILABLE, or every request refused.
enum : int32_t { XQMTRB_MODE_ANSWER = 0, XQMTRB_MODE_UNAVAILABLE = 1, XQMTRB_MODE_REFUSE = 2 };

struct XQMtrbControl {
  void (*reset)();  // answering, no secrets, user "user-1", empty log
  void (*setMode)(int32_t mode);
  void (*setUser)(const char* id);  // null: the identity has no id
  int64_t (*requestCount)();
  // The n-th request of the log as "<method> <path>", into the buffer (NUL-terminated).
  bool (*requestAt)(int64_t n, char* buffer, int64_t size);
  bool (*secret)(const char* domain, char* buffer, int64_t size);  // the stored token
};

struct XQMtrbExt {
  XQ_EXT_S hdr;
  // (ext, request, method, path, path length, content type or null, its
  // length, accept type, its length, 0).
  XQStatus (*request)(XQMtrbExt* ext, XQMtrbRequest* r, int32_t method, const XQChar* path, int64_t pathLength,
                      const char* contentType, int64_t contentTypeLength, const char* accept, int64_t acceptLength,
                      uint64_t zero);
  XQStatus (*releaseRequest)(XQMtrbExt* ext, XQMtrbRequest* r);
  const XQMtrbControl* control;
};
static_assert(offsetof(XQMtrbExt, request) == 72 && offsetof(XQMtrbExt, releaseRequest) == 80);
