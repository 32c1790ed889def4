// The kernel's WebHDFS extension "xqwebhdfs" as modules call it. Operations
// are counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in. Its first operation fails while the kernel option
// "XQWEBHDFS.FAILFIRST" holds 1; the request operations come with the
// clients that call them.
#pragma once

#include "xq/ext.h"

// The WebHDFS service object: word 2 releases it; word 3, its first
// operation, prepares it for a caller (object, encoding 20, 0, journal) and
// answers 0, or the 32-bit status the kernel option
// "XQWEBHDFS.PREPARE_STATUS" holds when a test set one. The stand-in counts
// the calls in its own word.
struct XQWebHdfsService {
  void* pool;
  void* w1;  // the stand-in's own
  XQStatus (*release)(void* service);
  XQStatus (*prepare)(XQWebHdfsService* service, int32_t encoding, uint64_t zero, XQJnl* jnl);
  int64_t prepareCalls;  // the stand-in's own
};
static_assert(offsetof(XQWebHdfsService, prepare) == 24);

struct XQWebHdfsExt {
  XQ_EXT_S hdr;
  // 1: the service object (extension, journal), or null.
  XQWebHdfsService* (*service)(XQWebHdfsExt* ext, XQJnl* jnl);
};
static_assert(offsetof(XQWebHdfsExt, service) == sizeof(XQ_EXT_S));
