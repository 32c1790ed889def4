// The socket appender's key digest: HMAC-SHA256 over the ten bytes of time
// and port of the key message, keyed with the authentication key, on the
// SHA-256 service of the crypto extension "xqeeam". Both appender roles
// create a hasher at activation and destroy it with themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"
#include "xq4asock_io.h"

struct XQEeamExt;
struct XQDigest;

// Allocated zero-filled from the appender's pool, the key bytes right
// behind it. Word 2 destroys it; a hasher is used by one thread at a time.
struct SocketAppenderHasher {
  uint32_t eyecatcher;  // "nevo"
  uint32_t pad;
  const char* name;  // "SocketAppenderHasher instance"
  XQStatus (*destroy)(SocketAppenderHasher* hasher);
  // (hasher, 10 data bytes, digest out, digest size 32).
  XQStatus (*buildDigest)(SocketAppenderHasher* hasher, const uint8_t* data, uint8_t* digest, int32_t size);
  XQPool* pool;
  XQLogger* logger;
  XQEeamExt* crypto;
  XQDigest* sha256;
  uint8_t* key;
  int32_t keyLength;
  int32_t pad2;
};
static_assert(offsetof(SocketAppenderHasher, name) == 8);
static_assert(offsetof(SocketAppenderHasher, destroy) == 16);
static_assert(offsetof(SocketAppenderHasher, buildDigest) == 24);
static_assert(offsetof(SocketAppenderHasher, pool) == 32);
static_assert(offsetof(SocketAppenderHasher, crypto) == 48);
static_assert(offsetof(SocketAppenderHasher, key) == 64);
static_assert(offsetof(SocketAppenderHasher, keyLength) == 72);
static_assert(sizeof(SocketAppenderHasher) == 80);

inline constexpr int32_t SA_DIGEST_BYTES = 32;
inline constexpr int32_t SA_KEY_DATA_BYTES = 10;  // time (8) and port (2)
inline constexpr int32_t SA_KEY_FRAME_BYTES = SA_HEADER_BYTES + SA_KEY_BODY_BYTES;

extern "C" {

// The hasher, or null with the status (0x803FC002) in the out-value (which
// may be null); a failure leaves nothing behind.
SocketAppenderHasher* xq4asockHasherCreate(XQPool* pool, const uint8_t* key, int32_t keyLength, XQLogger* logger,
                                           XQStatus* status);
XQStatus xq4asockHasherBuildDigest(SocketAppenderHasher* hasher, const uint8_t* data, uint8_t* digest, int32_t size);
XQStatus xq4asockHasherDestroy(SocketAppenderHasher* hasher);

// The key message (50 bytes: header id 1, time, port, digest of the ten
// bytes before it), every field in this host's byte order.
XQStatus xq4asockKeyMessageBuild(SocketAppenderHasher* hasher, uint64_t time, uint16_t port,
                                 uint8_t out[SA_KEY_FRAME_BYTES]);
// Checks a key message body. The digest covers the ten bytes of time and
// port exactly as they arrived, so a peer of either byte order
// authenticates. 0 with *accepted 1 (digest matches) or 0 (it does not);
// 0x803FC003 when the body is not 42 bytes; a digest failure's status.
XQStatus xq4asockKeyMessageCheck(SocketAppenderHasher* hasher, const uint8_t* body, int64_t length,
                                 int32_t* accepted);

}  // extern "C"
