// The kernel's metadata-object extension "xqehdmd" as modules call it.
// Operations are counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in. Its first operation fails while the kernel option
// "XQEHDMD.FAILFIRST" holds 1, an object's import while "XQEHDMD.FAILIMPORT"
// holds 1; the objects keep the XML they imported for tests to read, and
// read nothing of it.
#pragma once

#include "xq/ext.h"

// A metadata (HDMD) object; its word 2 releases it.
struct XQHdmdObject {
  void* w0;  // the stand-in's: the object's pool and the kernel handle
  void* w1;
  XQStatus (*release)(void* object);
  // 3: imports the XML bytes ((object, bytes, their count, journal)): 0, or
  // 0x803FC009 when told to fail.
  XQStatus (*importXml)(XQHdmdObject* object, const char* xml, uint32_t length, XQJnl* jnl);
  // What the stand-in keeps: the bytes imported last and their count.
  const char* xml;
  int64_t xmlLength;
};
static_assert(offsetof(XQHdmdObject, importXml) == 3 * sizeof(void*));

struct XQEhdmdExt {
  XQ_EXT_S hdr;
  // 1: a new object (extension, pointer to a 32-bit 0, journal, UTF-8 name
  // ended by a zero byte), or null.
  XQHdmdObject* (*create)(XQEhdmdExt* ext, const uint32_t* zero, XQJnl* jnl, const char* name);
};
static_assert(offsetof(XQEhdmdExt, create) == sizeof(XQ_EXT_S));
