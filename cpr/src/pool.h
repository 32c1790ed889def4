// What the runtime's groups share: the caller's pool operations and the
// kernel's transcoders.
#pragma once

#include "cpr/cpr.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"

namespace cpr {

inline void* poolAlloc(XQPool* pool, size_t size, bool zero = false) {
  return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, size, zero ? xq::POOL_ZERO_FILL : 0u);
}
inline void poolFree(XQPool* pool, void* block) { xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block); }
inline void* poolRealloc(XQPool* pool, void* block, size_t size) {
  return xq::slotFn<xq::PoolReallocFn>(pool, xq::POOL_REALLOC)(pool, block, size, 0u);
}

// A transcoder's status that still means a complete output.
inline bool complete(XQStatus st) { return st == 0 || st == XQS_UTF8_REPLACED; }

// The session transcoders of the locale block: the first that is set.
XQTranscoder* sessionToXQChar();
XQTranscoder* sessionFromXQChar();

// Converts XQChar text into the buffer with the session transcoder in one
// call; *written receives the bytes written and *needed (may be null) the
// bytes the whole text needs.
XQStatus sessionFromXQCharInto(char* buffer, int64_t room, const XQChar* src, int64_t srcLen, int64_t* written,
                               int64_t* needed);

}  // namespace cpr
