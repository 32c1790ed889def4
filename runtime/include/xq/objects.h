// Reference-counted kernel objects: the header every object that the
// outside extensions (and the modules that make objects of their own) lay
// out first, the base-object services copied into it, and the UTF-8 string
// of the dictionary extension's string service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

extern "C" {

struct XQBaseServices;
struct XQByteBuffer;
typedef XQStatus (*XQObjReleaseFn)(void* obj);
typedef int (*XQObjIsClassFn)(const void* obj, const char* className);
typedef XQStatus (*XQObjDestroyFn)(void* obj);
// Takes one more reference.
typedef XQStatus (*XQObjAddRefFn)(void* obj);
// Copies the object into another pool (object, pool, 1, out copy); the copy
// has its own reference count of 1.
typedef XQStatus (*XQObjCopyFn)(void* obj, XQPool* pool, int64_t flag, void** out);

// The header every object begins with: the eye-catcher "nevo". The reference
// count starts at 1 (set by an atomic exchange) and changes only atomically;
// release drops one reference and at zero calls destroy. The release, class
// test and the two further operations are copied from the base-object
// services of the extension that made the object.
struct XQObjectHeader {
  uint32_t eyecatcher;
  uint32_t pad;
  const char* className;
  XQObjReleaseFn release;
  int64_t refCount;
  XQObjIsClassFn isClass;
  XQObjDestroyFn destroy;
  const XQBaseServices* services;
  XQObjAddRefFn addRef;
  XQObjCopyFn copyToPool;
};

// The base-object services of an extension. The first four are copied into
// every object header it makes; an extension that offers no JSON writer or
// byte buffers leaves the last two null.
struct XQBaseServices {
  XQObjReleaseFn release;
  XQObjIsClassFn isClass;
  XQObjAddRefFn addRef;
  XQObjCopyFn copyToPool;
  // Writes an object as JSON text into a new UTF-8 string object in pool
  // (services, string extension record, pool, 0, 0, object, out text).
  XQStatus (*toJson)(const XQBaseServices* services, void* stringExt, XQPool* pool, int64_t, int64_t, void* obj,
                     void** out);
  // A zero-filled byte buffer of n bytes in pool; null with *status set on failure.
  XQByteBuffer* (*bufferCreate)(XQPool* pool, int64_t n, XQStatus* status);
};

// Class "XQU8String" of the string service: UTF-8 text. The text belongs to
// the string unless the constant-text flag is set (then it points into text
// the string does not own).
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
static_assert(offsetof(XQObjectHeader, className) == 8 && offsetof(XQObjectHeader, release) == 16 &&
              offsetof(XQObjectHeader, refCount) == 24 && offsetof(XQObjectHeader, isClass) == 32 &&
              offsetof(XQObjectHeader, destroy) == 40 && offsetof(XQObjectHeader, services) == 48 &&
              offsetof(XQObjectHeader, addRef) == 56 && offsetof(XQObjectHeader, copyToPool) == 64);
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
