// The kernel's metadata-object extension "xqehdmd" as modules call it.
// Operations are counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in. Its first operation fails while the kernel option
// "XQEHDMD.FAILFIRST" holds 1, an object's import while "XQEHDMD.FAILIMPORT"
// holds 1; the objects keep the bytes they imported and hand them back
// through export, and read nothing of them. The stand-in counts its live
// objects (xqehdmdLiveObjects).
#pragma once

#include "xq/ext.h"

// A metadata (HDMD) object; its word 2 releases it.
struct XQHdmdObject {
  void* w0;  // the stand-in's: the object's pool and the kernel handle
  void* w1;
  XQStatus (*release)(void* object);
  // 3: exports the text imported last ((object, out text, out length)): 0
  // with the object's own copy, which lives as long as the object.
  XQStatus (*exportXml)(XQHdmdObject* object, const char** text, int64_t* length);
  // 4: imports the XML bytes ((object, bytes, their count, journal)): 0, or
  // 0x803FC009 when told to fail.
  XQStatus (*importXml)(XQHdmdObject* object, const char* xml, uint32_t length, XQJnl* jnl);
  // What the stand-in keeps: the bytes imported last and their count.
  const char* xml;
  int64_t xmlLength;
};
static_assert(offsetof(XQHdmdObject, exportXml) == 3 * sizeof(void*));
static_assert(offsetof(XQHdmdObject, importXml) == 4 * sizeof(void*));

struct XQEhdmdExt {
  XQ_EXT_S hdr;
  // 1: a new object (extension, pointer to a 32-bit 0, journal, UTF-8 name
  // ended by a zero byte), or null.
  XQHdmdObject* (*create)(XQEhdmdExt* ext, const uint32_t* zero, XQJnl* jnl, const char* name);
};
static_assert(offsetof(XQEhdmdExt, create) == sizeof(XQ_EXT_S));

// How many objects the stand-in made are not destroyed yet.
extern "C" XQ_EXPORT int64_t xqehdmdLiveObjects();
