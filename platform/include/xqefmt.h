// The kernel's format extension "xqefmt" as the analytics-server client
// calls it: finding a named format and rendering a number with it.
//
// The extension record comes in two shapes. The plain one is headed by
// XQ_EXT_S and keeps find-format as its first operation (word 9). The other
// begins with the four XQChars "XQFM" and keeps find-format as the first
// entry of the operations table that its third word (word 2) points to; as
// word 2 is taken, such a record's destroy word is word 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xqefmt_services.h"

// The constant a client passes to find-format: look the name up among the
// numeric formats.
inline constexpr int64_t XQEFMT_LOOKUP_NUMERIC = 69;

struct XQFormatObj;
typedef XQFormatObj* (*XQFindFormatFn)(void* ext, const XQChar* name, int64_t nameLength, XQLocale* locale,
                                       int64_t lookup, XQJnl* jnl);
typedef XQStatus (*XQFormatRenderFn)(XQFormatObj* format, XQJnl* jnl);

// A format object, owned by the extension (it lives as long as the
// extension's record). The caller fills width, decimals, the value, the
// output buffer and its capacity and the zero word, then calls render, which
// writes outLength XQChars of text, right-aligned in the width.
struct XQFormatObj {
  XQ_EXT_S hdr;
  int32_t width;
  int32_t decimals;
  const void* value;         // a double
  int32_t valueSize;         // 8
  int32_t reserved;
  XQChar* out;
  int32_t outCapacity;       // XQChars
  int32_t outLength;         // XQChars, written by render
  int32_t zero;              // 0
  int32_t reserved2;
  void* reserved3[14];
  XQFormatRenderFn render;   // operation 29
};
static_assert(offsetof(XQFormatObj, width) == 72 && offsetof(XQFormatObj, decimals) == 76);
static_assert(offsetof(XQFormatObj, value) == 80 && offsetof(XQFormatObj, valueSize) == 88);
static_assert(offsetof(XQFormatObj, out) == 96 && offsetof(XQFormatObj, outCapacity) == 104);
static_assert(offsetof(XQFormatObj, outLength) == 108 && offsetof(XQFormatObj, zero) == 112);
static_assert(offsetof(XQFormatObj, render) == 29 * 8);

struct XQFmtServices;
typedef XQFmtServices* (*XQGetServicesFn)(void* ext);

// The plain record.
struct XQEfmtExt {
  XQ_EXT_S hdr;
  XQFindFormatFn findFormat;  // operation 0
  XQGetServicesFn getServices;  // operation 1 (xqefmt_services.h)
};
static_assert(offsetof(XQEfmtExt, findFormat) == 72 && offsetof(XQEfmtExt, getServices) == 80);

// The "XQFM" record.
inline constexpr XQChar XQEFMT_TABLE_MARK[4] = {'X', 'Q', 'F', 'M'};
struct XQEfmtOps {
  XQFindFormatFn findFormat;
  XQGetServicesFn getServices;
};
struct XQEfmtTableExt {
  XQChar mark[4];             // XQEFMT_TABLE_MARK
  const XQEfmtOps* ops;       // word 2
  XQStatus (*destroy)(void* rec);  // word 3: the kernel's, as word 2 is in XQ_EXT_S
  void* reserved4;
  void* parent;               // word 5, as in XQ_EXT_S
  XQStatus (*realDestroy)(void* rec);  // word 6, as in XQ_EXT_S
  void* reserved7[2];
};
static_assert(offsetof(XQEfmtTableExt, ops) == 16 && offsetof(XQEfmtTableExt, destroy) == 24);
static_assert(offsetof(XQEfmtTableExt, parent) == offsetof(XQ_EXT_S, parent) &&
              offsetof(XQEfmtTableExt, realDestroy) == offsetof(XQ_EXT_S, realDestroy) &&
              sizeof(XQEfmtTableExt) == sizeof(XQ_EXT_S));

// Whether a loaded record is the "XQFM" shape.
inline bool xqefmtIsTableRecord(const void* rec) {
  const auto* mark = static_cast<const XQChar*>(rec);
  for (int i = 0; i < 4; ++i)
    if (mark[i] != XQEFMT_TABLE_MARK[i]) return false;
  return true;
}

