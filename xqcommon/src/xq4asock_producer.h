// The producer role of the socket appender: what it keeps beside the role
// state, the run-time constants of the extension, and its exported
// operations.
#pragma once

#include <cstdint>

#include "xq4asock.h"

// A constant definition of the consumer's whose value is to come from a
// run-time constant: one block of the appender's pool, the name behind the
// record, NUL-terminated.
struct SockPendingConstant {
  SockPendingConstant* next;
  char* name;
  int64_t nameLen;
};
static_assert(sizeof(SockPendingConstant) == 24);

// A run-time constant: one record per name in the extension's list (newest
// first), from the extension's pool, the name behind the record. The value
// is a block of its own. Guarded by the "Runtime set constant lock".
struct SockRuntimeConstant {
  SockRuntimeConstant* next;
  char* name;  // UTF-8, NUL-terminated
  int64_t nameLen;
  char* value;  // UTF-8, NUL-terminated
  int64_t valueLen;
  int64_t generation;  // the extension's generation at the record's last change
};
static_assert(sizeof(SockRuntimeConstant) == 48);

// How long activation waits for each answer of the consumer (the TLS
// handshake, key accepted, each capability message, each configuration
// message) before it gives up
// with XQS_TIMEOUT (0x803FC006): waited in pauses of the kernel's timed
// wait, so that the kernel's wait scale applies.
inline constexpr int32_t SOCK_PRODUCER_ANSWER_WAIT_MS = 30000;

// The inherited socket's handle name.
#define SOCK_PRODUCER_SOCKET_NAME U"SOCKET_APPENDER_PRODUCER_SOCKET"

extern "C" {
XQ_EXPORT int64_t xq4asockProducerSize(SockExt* ext);
}
