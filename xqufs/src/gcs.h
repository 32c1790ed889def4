// The GCS driver inside the module: its context, the name join, and the
// write streams.
#pragma once

#include "driver.h"
#include "xqequ.h"
#include "xqgcs.h"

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
