// What the object, the GCS driver and its write streams share inside the
// module: pool helpers, the driver seam and the GCS driver's context.
#pragma once

#include "xq/kernel.h"
#include "xqequ.h"
#include "xqgcs.h"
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

// The GCS driver's context (from the context's pool, in the driver holder).
struct XQUFSGCSContext {
  int32_t handle;  // -1 until connected
  int32_t reserved0;
  XQGCSClient* client;
  XQGCSExt* gcsExt;  // loaded by the first connect and kept
  char* key;
  uint64_t keyLen;
  char* authDomain;
  uint64_t authDomainLen;
  char* bucket;
  uint64_t bucketLen;
};

namespace ufs {

XQStatus createGCS(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx);

inline XQUFSGCSContext* gcsOf(const XQUFS* o) {
  return o && o->priv && o->priv->driver ? static_cast<XQUFSGCSContext*>(*o->priv->driver) : nullptr;
}
// A client, a handle and a bucket.
bool gcsConnected(const XQUFSGCSContext* g);

// The root joined with the path: a pool block of exactly *outLen bytes, not
// terminated; a "/" goes between them unless the root ends with one or the
// path begins with one. Null with *outLen 0 when both are empty; null with
// *outLen non-zero when the block cannot be had.
char* joinName(XQPool* pool, const char* root, uint64_t rootLen, const char* path, uint64_t pathLen,
               uint64_t* outLen);

// The write streams.
XQStatus openWriteStreamGCS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSWriteStream* stream,
                            uint32_t flags);
XQStatus writeBytesToStreamGCS(XQUFS* o, XQUFSWriteStream* stream, const void* bytes, int64_t length);
XQStatus closeWriteStreamGCS(XQUFS* o, XQUFSWriteStream* stream);

}  // namespace ufs
