// The kernel's dictionary extension "xqdictionary" as modules call it:
// dictionaries ("XQDictionary") whose entries keep their insertion order, and
// arrays (xqobject.h). A container takes its own reference on every object
// it stores and releases it when the entry is replaced or removed or the
// container goes.
#pragma once

#include <cstdarg>

#include "xq/ext.h"
#include "xqobject.h"

// Entry type codes of createFromEntries. Each entry is the word 1, the key
// (NUL-terminated UTF-8), its type code and the value; the code 21 closes
// the list. An entry whose text or object is null is left out.
enum : int32_t {
  XQDICT_BOOLEAN = 2,       // int, 0 or 1
  XQDICT_INTEGER = 3,       // int64_t
  XQDICT_TEXT = 4,          // NUL-terminated XQChar text
  XQDICT_TEXT_LENGTH = 5,   // XQChar text, then its int64_t length in characters
  XQDICT_U8TEXT = 6,        // NUL-terminated UTF-8 text
  XQDICT_DOUBLE = 7,        // double
  XQDICT_OBJECT = 8,        // an object; the dictionary takes its own reference
  XQDICT_END = 21,
};
inline constexpr int32_t XQDICT_ENTRY = 1;

// Kinds of typed get.
enum : int32_t { XQDICT_GET_BOOLEAN = 3, XQDICT_GET_INTEGER = 4, XQDICT_GET_DOUBLE = 5 };

// Key lengths are in bytes; -1 means NUL-terminated.
struct XQDictionaryObj {
  XQObjectHeader hdr;
  XQPool* pool;
  // The object under key, borrowed (no reference taken): 1 when found, 0
  // when absent or when the entry holds no object (a number or boolean).
  int (*get)(XQDictionaryObj* d, const char* key, int64_t keyLength, void** out);
  // A boolean (uint8_t), integer (int64_t) or double by key; *found 0 when
  // absent. A value of another kind: 0x803FC003.
  XQStatus (*getTyped)(XQDictionaryObj* d, const char* key, int64_t keyLength, int32_t kind, void* out,
                       int* found);
  // The object at a dotted path of dictionary keys ("headers.x"), borrowed.
  int (*getPath)(XQDictionaryObj* d, const char* path, void** out);
  XQStatus (*setObject)(XQDictionaryObj* d, const char* key, int64_t keyLength, void* obj);
  XQStatus (*setText)(XQDictionaryObj* d, const char* key, int64_t keyLength, const XQChar* text, int64_t length);
  XQStatus (*setU8Text)(XQDictionaryObj* d, const char* key, int64_t keyLength, const char* text, int64_t bytes);
  // The keys, in entry order, as an array of UTF-8 string objects in pool.
  XQStatus (*keys)(XQDictionaryObj* d, XQPool* pool, XQArrayObj** out);
  // Removes an entry; an absent key is no error.
  XQStatus (*remove)(XQDictionaryObj* d, const char* key, int64_t keyLength);
  int64_t (*count)(XQDictionaryObj* d);
  void* impl;
};

struct XQDictionaryExt {
  XQ_EXT_S hdr;
  const XQBaseServices* base;
  // An empty dictionary in pool; flag is 1.
  XQStatus (*createEmpty)(XQDictionaryExt* ext, XQPool* pool, int64_t flag, XQDictionaryObj** out);
  // A dictionary from entries (see the type codes above); flag is 1. A type
  // code not listed: 0x803FC003.
  XQStatus (*createFromEntries)(XQDictionaryExt* ext, XQPool* pool, int64_t flag, XQDictionaryObj** out, ...);
  // An array in pool holding a reference on each of count items.
  XQStatus (*createArray)(XQDictionaryExt* ext, XQPool* pool, void* const* items, int64_t count, XQArrayObj** out);
};
static_assert(offsetof(XQDictionaryExt, base) == 72 && offsetof(XQDictionaryExt, createEmpty) == 80);
