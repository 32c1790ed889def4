// What every store driver shares with the object inside the module: pool
// helpers, the object's context and journal, the common destroy, and the
// driver seam (one create per store kind, chosen in xqufs.cpp).
#pragma once

#include <cstring>

#include "xq/kernel.h"
#include "xqufs.h"

namespace ufs {

// Pool blocks (zero-filled when asked); null on failure or without a pool.
inline void* poolAlloc(XQPool* pool, size_t bytes, bool zero = true) {
  if (!pool) return nullptr;
  return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, bytes, zero ? uint32_t{xq::POOL_ZERO_FILL} : 0u);
}
inline void poolFree(XQPool* pool, void* block) {
  if (pool && block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

// The block an info's texts go into: zero-filled, from the pool, kept in the
// info's text-block word so that releasing the info releases it. Null when
// it cannot be had.
inline char* infoTextBlock(XQPool* pool, XQUFSObjectInfo* info, uint64_t bytes) {
  auto* block = static_cast<char*>(poolAlloc(pool, bytes));
  if (block) info->textBlock = block;
  return block;
}
// Copies len bytes and a zero byte to the cursor, moves it on, and returns
// where the copy begins.
inline char* putText(char*& cursor, const char* src, uint64_t len) {
  char* at = cursor;
  if (len) std::memcpy(at, src, len);
  at[len] = 0;
  cursor += len + 1;
  return at;
}

inline XQUFSContext* contextOf(const XQUFS* o) { return o && o->priv ? o->priv->ctx : nullptr; }
inline XQPool* extPool(const XQUFS* o) { return o->ext->pool; }
// The context's journal, else the kernel's default.
XQJnl* journalOf(const XQUFS* o);

// Releases the three extension handles that are set and gives the name,
// the root copy, the context, the driver holder, the private pair and the
// object back to their pools: the common tail of every destroy.
XQStatus destroyCommon(XQUFS* o);

// A store driver: its create fills the object's driver slots (and the
// destroy slot) from the parameters and the context; 0 or a failure status.
typedef XQStatus (*DriverCreateFn)(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx);

}  // namespace ufs
