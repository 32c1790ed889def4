// The kernel's WebHDFS extension "xqwebhdfs" as modules call it. Operations
// are counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in. Its first operation fails while the kernel option
// "XQWEBHDFS.FAILFIRST" holds 1; the request operations come with the
// clients that call them.
#pragma once

#include "xq/ext.h"

// The WebHDFS service object; its word 2 releases it.
struct XQWebHdfsService;

struct XQWebHdfsExt {
  XQ_EXT_S hdr;
  // 1: the service object (extension, journal), or null.
  XQWebHdfsService* (*service)(XQWebHdfsExt* ext, XQJnl* jnl);
};
static_assert(offsetof(XQWebHdfsExt, service) == sizeof(XQ_EXT_S));
