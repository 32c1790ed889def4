// The kernel's metadata-object extension "xqehdmd" as modules call it.
// Operations are counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in. Its first operation fails while the kernel option
// "XQEHDMD.FAILFIRST" holds 1; the objects' import and export come with the
// clients that call them.
#pragma once

#include "xq/ext.h"

// A metadata (HDMD) object; its word 2 releases it.
struct XQHdmdObject;

struct XQEhdmdExt {
  XQ_EXT_S hdr;
  // 1: a new object (extension, pointer to a 32-bit 0, journal, UTF-8 name
  // ended by a zero byte), or null.
  XQHdmdObject* (*create)(XQEhdmdExt* ext, const uint32_t* zero, XQJnl* jnl, const char* name);
};
static_assert(offsetof(XQEhdmdExt, create) == sizeof(XQ_EXT_S));
