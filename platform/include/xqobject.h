// Reference-counted kernel objects as the string, dictionary and other
// outside extensions hand them out, and as modules that make objects of
// their own lay them out: the object header, the base-object services, and
// the string, byte-buffer and array objects that callers read directly.
#pragma once

#include <cstddef>

#include "xq/kernel.h"

// The eye-catcher of every object header: the bytes "nevo".
inline constexpr uint32_t XQOBJ_EYECATCHER = 0x6F76656E;

// Class names.
#define XQCLASS_STRING "XQString"        // XQChar text
#define XQCLASS_U8STRING "XQU8String"    // UTF-8 text
#define XQCLASS_DICTIONARY "XQDictionary"
#define XQCLASS_ARRAY "XQArray"
#define XQCLASS_BUFFER "XQByteBuffer"
#define XQCLASS_QUEUE "XQQueue"

struct XQBaseServices;

// The header every object begins with. The reference count starts at 1 (set
// by an atomic exchange) and changes only atomically; release drops one
// reference and at zero calls destroy. The release, class test and the two
// further operations are copied from the base-object services of the
// extension that made the object.
struct XQObjectHeader {
  uint32_t eyecatcher;
  uint32_t pad;
  const char* className;
  XQStatus (*release)(void* obj);
  int64_t refCount;
  int (*isClass)(const void* obj, const char* className);
  XQStatus (*destroy)(void* obj);
  const XQBaseServices* services;
  // Takes one more reference.
  XQStatus (*addRef)(void* obj);
  // Copies the object into another pool (object, pool, 1, out copy); the copy
  // has its own reference count of 1.
  XQStatus (*copyToPool)(void* obj, XQPool* pool, int64_t flag, void** out);
};
static_assert(sizeof(XQObjectHeader) == 72);
static_assert(offsetof(XQObjectHeader, className) == 8 && offsetof(XQObjectHeader, release) == 16 &&
              offsetof(XQObjectHeader, refCount) == 24 && offsetof(XQObjectHeader, isClass) == 32 &&
              offsetof(XQObjectHeader, destroy) == 40 && offsetof(XQObjectHeader, services) == 48 &&
              offsetof(XQObjectHeader, addRef) == 56 && offsetof(XQObjectHeader, copyToPool) == 64);

// Byte buffer ("XQByteBuffer"): data and length are read directly.
struct XQByteBuffer {
  XQObjectHeader hdr;
  XQPool* pool;
  uint8_t* data;
  int64_t length;
  // Encodes the bytes as a UTF-8 string object in the buffer's pool (buffer,
  // out string, mode, 0). Mode 1 is base64 with padding; other modes 0x803FC003.
  XQStatus (*encode)(XQByteBuffer* buffer, void** out, int32_t mode, int64_t reserved);
};
static_assert(offsetof(XQByteBuffer, data) == 80 && offsetof(XQByteBuffer, length) == 88 &&
              offsetof(XQByteBuffer, encode) == 96);

// The base-object services of an extension. The first four are copied into
// every object header it makes.
struct XQBaseServices {
  XQStatus (*release)(void* obj);
  int (*isClass)(const void* obj, const char* className);
  XQStatus (*addRef)(void* obj);
  XQStatus (*copyToPool)(void* obj, XQPool* pool, int64_t flag, void** out);
  // Writes an object as JSON text into a new UTF-8 string object in pool
  // (services, string extension record, pool, 0, 0, object, out text).
  XQStatus (*toJson)(const XQBaseServices* services, void* stringExt, XQPool* pool, int64_t, int64_t, void* obj,
                     void** out);
  // A zero-filled byte buffer of n bytes in pool; null with *status set on failure.
  XQByteBuffer* (*bufferCreate)(XQPool* pool, int64_t n, XQStatus* status);
};

// String objects ("XQString" and "XQU8String"): text and length are read
// directly (characters for "XQString", bytes for "XQU8String"); the text is
// followed by a NUL. A string made by a builder grows through append.
struct XQStringObj {
  XQObjectHeader hdr;
  XQPool* pool;
  void* text;
  int64_t length;
  int64_t capacity;
  // Appends text: XQChar text (encoding 27) or UTF-8 (encoding 20), length in
  // units of that encoding; converted to the string's own kind.
  XQStatus (*append)(XQStringObj* s, const void* text, int64_t length, int32_t encoding);
  // Appends the text of another string object of either kind.
  XQStatus (*appendObject)(XQStringObj* s, const XQStringObj* other);
  // Decodes the string's base64 text into a byte buffer in pool (string, pool,
  // mode 1, out buffer); text that is no base64: 0x803FC003.
  XQStatus (*decode)(const XQStringObj* s, XQPool* pool, int32_t mode, XQByteBuffer** out);
  // Compares the texts of two string objects of either kind by code point:
  // below 0, 0 or above 0.
  int (*compare)(const XQStringObj* a, const XQStringObj* b);
};
static_assert(offsetof(XQStringObj, text) == 80 && offsetof(XQStringObj, length) == 88);

// Array ("XQArray"): items and count are read directly; the array holds a
// reference on each item.
struct XQArrayObj {
  XQObjectHeader hdr;
  XQPool* pool;
  void** items;
  int64_t count;
};
static_assert(offsetof(XQArrayObj, items) == 80 && offsetof(XQArrayObj, count) == 88);

// Helpers for modules that hold objects.
namespace xqobj {
inline XQObjectHeader* header(void* obj) { return static_cast<XQObjectHeader*>(obj); }
inline void release(void* obj) {
  if (obj) header(obj)->release(obj);
}
inline void addRef(void* obj) {
  if (obj) header(obj)->addRef(obj);
}
inline bool isClass(const void* obj, const char* name) {
  return obj && static_cast<const XQObjectHeader*>(obj)->isClass(obj, name) != 0;
}
}  // namespace xqobj
