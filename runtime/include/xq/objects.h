// Reference-counted kernel objects: the header every object that the
// string and dictionary services make starts with, and the UTF-8 string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

extern "C" {

struct XQObjectHeader;
typedef XQStatus (*XQObjReleaseFn)(void* obj);
typedef int (*XQObjIsClassFn)(const void* obj, const char* className);
typedef XQStatus (*XQObjDestroyFn)(void* obj);
// Adds a reference (the first further operation).
typedef XQStatus (*XQObjRetainFn)(void* obj);
// Copies the object into a pool: (object, pool, 1, out copy).
typedef XQStatus (*XQObjCopyFn)(void* obj, XQPool* pool, int64_t one, void** outCopy);

// The base-object services: the operations every header copies at creation.
struct XQBaseObjectServices {
  XQObjReleaseFn release;
  XQObjIsClassFn isClass;
  XQObjRetainFn retain;
  XQObjCopyFn copyToPool;
};

struct XQObjectHeader {
  uint32_t eyecatcher;  // 0x6F76656E
  uint32_t reserved;
  const char* className;
  XQObjReleaseFn release;        // drops one reference; destroys at zero
  int64_t refCount;              // set to 1 when made; changed only atomically
  XQObjIsClassFn isClass;
  XQObjDestroyFn destroy;
  const XQBaseObjectServices* base;
  XQObjRetainFn retain;
  XQObjCopyFn copyToPool;
};

// Class "XQU8String": UTF-8 text. The text belongs to the string unless the
// constant-text flag is set (then it points into text the string does not
// own).
struct XQU8String {
  XQObjectHeader header;
  void* service;        // the string service that made it
  int32_t constText;    // 1: the text is not the string's
  int32_t reserved;
  const char* text;
  int64_t length;       // bytes
  int32_t encoding;     // 20 (UTF-8)
  int32_t reserved2;
};
}

static_assert(sizeof(XQObjectHeader) == 72);
static_assert(offsetof(XQObjectHeader, className) == 8 && offsetof(XQObjectHeader, release) == 16);
static_assert(offsetof(XQObjectHeader, refCount) == 24 && offsetof(XQObjectHeader, isClass) == 32);
static_assert(offsetof(XQObjectHeader, destroy) == 40 && offsetof(XQObjectHeader, base) == 48);
static_assert(offsetof(XQObjectHeader, copyToPool) == 64);
static_assert(offsetof(XQU8String, service) == 72 && offsetof(XQU8String, constText) == 80);
static_assert(offsetof(XQU8String, text) == 88 && offsetof(XQU8String, length) == 96);
static_assert(offsetof(XQU8String, encoding) == 104 && sizeof(XQU8String) == 112);

namespace xq {
enum : uint32_t { OBJ_EYECATCHER = 0x6F76656E };
enum : int32_t { ENCODING_UTF8 = 20 };
inline XQStatus releaseObject(void* obj) {
  return obj ? static_cast<XQObjectHeader*>(obj)->release(obj) : 0;
}
}  // namespace xq
