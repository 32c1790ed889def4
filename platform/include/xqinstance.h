// The kernel's instance extension "xqinstance" as modules call it: typed
// value instances (Booleans, integers of four kinds, doubles and numeric
// values that carry their own display format). Each is a kernel object
// (xqobject.h) whose value is read directly; copy-to-pool makes an equal
// instance in another pool.
#pragma once

#include "xq/ext.h"
#include "xqobject.h"

#define XQCLASS_BOOLEAN "XQBooleanInstance"
#define XQCLASS_INT32 "XQInt32Instance"
#define XQCLASS_INT64 "XQInt64Instance"
#define XQCLASS_UINT32 "XQUInt32Instance"
#define XQCLASS_UINT64 "XQUInt64Instance"
#define XQCLASS_DOUBLE "XQDoubleInstance"
#define XQCLASS_NUMERIC "XQNumbericInstance"  // the kernel spells the class so

// Value instances: the value follows the header and the pool.
struct XQBooleanInstance {
  XQObjectHeader hdr;
  XQPool* pool;
  uint8_t value;  // 1 true, 0 false
};
struct XQInt32Instance {
  XQObjectHeader hdr;
  XQPool* pool;
  int32_t value;
};
struct XQInt64Instance {
  XQObjectHeader hdr;
  XQPool* pool;
  int64_t value;
};
struct XQUInt32Instance {
  XQObjectHeader hdr;
  XQPool* pool;
  uint32_t value;
};
struct XQUInt64Instance {
  XQObjectHeader hdr;
  XQPool* pool;
  uint64_t value;
};
struct XQDoubleInstance {
  XQObjectHeader hdr;
  XQPool* pool;
  double value;
};
// A numeric value and the format it is shown in: width, decimals and the
// flags of the kernel's double formatter.
struct XQNumericInstance {
  XQObjectHeader hdr;
  XQPool* pool;
  double value;
  int16_t width;
  int16_t decimals;
  uint32_t flags;
};
static_assert(offsetof(XQBooleanInstance, value) == 80 && offsetof(XQInt64Instance, value) == 80);
static_assert(offsetof(XQNumericInstance, width) == 88 && offsetof(XQNumericInstance, decimals) == 90 &&
              offsetof(XQNumericInstance, flags) == 92);

struct XQInstanceExt {
  XQ_EXT_S hdr;
  const XQBaseServices* base;
  // Each makes a new instance with one reference in pool; 0x803FC002 when
  // the pool refuses, 0x803FC003 for a null pool or out pointer.
  XQStatus (*createBoolean)(XQInstanceExt* ext, XQPool* pool, uint8_t value, void** out);
  XQStatus (*createInt32)(XQInstanceExt* ext, XQPool* pool, int32_t value, void** out);
  XQStatus (*createInt64)(XQInstanceExt* ext, XQPool* pool, int64_t value, void** out);
  XQStatus (*createUInt32)(XQInstanceExt* ext, XQPool* pool, uint32_t value, void** out);
  XQStatus (*createUInt64)(XQInstanceExt* ext, XQPool* pool, uint64_t value, void** out);
  XQStatus (*createDouble)(XQInstanceExt* ext, XQPool* pool, double value, void** out);
  XQStatus (*createNumeric)(XQInstanceExt* ext, XQPool* pool, double value, int16_t width, int16_t decimals,
                            uint32_t flags, void** out);
};
static_assert(offsetof(XQInstanceExt, base) == 72 && offsetof(XQInstanceExt, createBoolean) == 80);
