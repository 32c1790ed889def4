// Reference-counted kernel objects as the string, dictionary and other
// outside extensions hand them out, and as modules that make objects of
// their own lay them out: the object header, the base-object services, and
// the string, byte-buffer and array objects that callers read directly.
#pragma once

#include <cstddef>

#include "xq/kernel.h"
#include "xq/objects.h"

// The eye-catcher of every object header: the bytes "nevo".
inline constexpr uint32_t XQOBJ_EYECATCHER = xq::OBJ_EYECATCHER;

// Class names.
#define XQCLASS_STRING "XQString"        // XQChar text
#define XQCLASS_U8STRING "XQU8String"    // UTF-8 text
#define XQCLASS_DICTIONARY "XQDictionary"
#define XQCLASS_ARRAY "XQArray"
#define XQCLASS_BUFFER "XQByteBuffer"
#define XQCLASS_QUEUE "XQQueue"

// The object header and the base-object services: xq/objects.h.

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

// String objects ("XQString" and "XQU8String"): text and length are read
// directly (characters for "XQString", bytes for "XQU8String"); the text is
// followed by a NUL unless the constant-text flag is set. The first words are
// the XQU8String layout of xq/objects.h, so a UTF-8 string from any stand-in
// reads the same through either struct; the builder's fields follow them. A
// string made by a builder grows through append; appending to a string with
// constant text first copies the text into the string's pool.
struct XQStringObj {
  XQObjectHeader hdr;
  void* service;        // the string service that made it, or null
  int32_t constText;    // 1: the text is not the string's
  int32_t reserved;
  void* text;
  int64_t length;
  int32_t encoding;     // 20 (UTF-8) or 27 (XQChar)
  int32_t reserved2;
  XQPool* pool;
  int64_t capacity;     // units the text holds, 0 for constant text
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
  // Cleans the text in place: white space (space, tab, line feed, carriage
  // return, vertical tab, form feed) removed from both ends.
  XQStatus (*clean)(XQStringObj* s);
  // Whether the text ends with the given text (encoding 27 or 20, length in
  // its units): 1 or 0 in *result.
  XQStatus (*endsWith)(const XQStringObj* s, const void* text, int64_t length, int32_t encoding, int32_t* result);
};
static_assert(offsetof(XQStringObj, service) == offsetof(XQU8String, service) &&
              offsetof(XQStringObj, constText) == offsetof(XQU8String, constText) &&
              offsetof(XQStringObj, text) == offsetof(XQU8String, text) &&
              offsetof(XQStringObj, length) == offsetof(XQU8String, length) &&
              offsetof(XQStringObj, encoding) == offsetof(XQU8String, encoding) &&
              offsetof(XQStringObj, pool) == sizeof(XQU8String));
static_assert(sizeof(XQStringObj::text) == sizeof(XQU8String::text) &&
              sizeof(XQStringObj::length) == sizeof(XQU8String::length));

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
