// The kernel's dictionary extension "xqdictionary" as modules call it:
// dictionaries ("XQDictionary") whose entries keep their insertion order, and
// arrays (xqobject.h). A container takes its own reference on every object
// it stores and releases it when the entry is replaced or removed or the
// container goes.
//
// The record also hands out the string, array and instance services that the
// nested data store calls.
//
// Choices of the stand-in where its callers leave things open:
// - The base-object services of the string service's objects are release
//   (destroys at zero), the class test, add-reference and copy-to-pool.
// - Dictionary option flag, bit 0: the dictionary is shared by threads and
//   its operations take a lock of its own; other bits are ignored.
// - Dictionary keys are bytes, ordered bytewise (as unsigned bytes, a
//   shorter key before every longer key it begins); the ordered index is a
//   balanced tree in that order, which fixes every output order.
// - A value stored in a dictionary or an array gains a reference; one that
//   is replaced loses it; destroying the container releases every value.
// - The split iterator gives every piece between separators, empty ones
//   included: "a..b" gives "a", "", "b"; "" gives one empty piece; ".a"
//   gives "" and "a". A piece points into the split text (constant text).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/objects.h"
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
  // The keys, in entry order, as an array in pool of UTF-8 string objects.
  // The strings are the entries' own key strings (made in the dictionary's
  // pool when the key was added), each with a reference the array holds.
  XQStatus (*keys)(XQDictionaryObj* d, XQPool* pool, XQArrayObj** out);
  // Removes an entry; an absent key is no error.
  XQStatus (*remove)(XQDictionaryObj* d, const char* key, int64_t keyLength);
  int64_t (*count)(XQDictionaryObj* d);
  void* impl;
};

extern "C" {

struct XQStringService;

// The split iterator: next (iterator, separator, its byte length, the string
// that receives the piece) returns non-zero while it produced a piece.
struct XQSplitIterator {
  int (*next)(XQSplitIterator* it, const char* separator, int64_t sepLength, XQU8String* piece);
  const XQU8String* source;
  int64_t offset;   // next byte to read; above the length once done
  uint64_t reserved;
};

struct XQStringService {
  // A new string in the pool; with copy 1 the text is copied, with 0 the
  // string refers to it. The caller releases the string.
  XQStatus (*u8StringCreate)(XQStringService* svc, XQU8String** out, XQPool* pool, const char* text,
                             int64_t length, int32_t copy);
  // Sets up an empty string in a place the caller owns (no reference count
  // to drop; releasing it frees nothing).
  XQStatus (*u8StringInitEmpty)(XQStringService* svc, XQU8String* place, XQPool* pool, const char* text,
                                int64_t length);
  // Starts a split of the text into an iterator record.
  XQStatus (*splitStart)(const XQU8String* text, XQSplitIterator* it);
};

struct XQDictionary;
struct XQArray;
struct XQDictEntry;

// The instance service: dictionaries of objects under byte keys.
struct XQInstanceService {
  XQStatus (*create)(XQInstanceService* svc, XQPool* pool, uint32_t options, XQDictionary** out);
  // Copies the key and takes a reference to the value; a value already under
  // the key is released.
  XQStatus (*xqDictionarySetValue)(XQDictionary* d, const char* key, int64_t keyLength, void* value);
  // Takes the value out without releasing it (the caller gets its
  // reference); null when the key is absent.
  void* (*remove)(XQDictionary* d, const char* key, int64_t keyLength);
  void* (*lookup)(XQDictionary* d, const char* key, int64_t keyLength);
  int64_t (*count)(XQDictionary* d);
  // The ordered index: an entry by key, the first entry, the entry after one
  // (null at the end), and an entry's key and value. An entry stays valid
  // until its key is removed (replacing the value keeps the entry).
  XQDictEntry* (*xqeavlFind)(XQDictionary* d, const char* key, int64_t keyLength);
  XQDictEntry* (*first)(XQDictionary* d);
  XQDictEntry* (*next)(XQDictionary* d, XQDictEntry* e);
  const char* (*entryKey)(XQDictEntry* e, int64_t* keyLength);
  void* (*entryValue)(XQDictEntry* e);
  // The entry's key as a string object that the entry owns (borrowed).
  XQU8String* (*entryKeyString)(XQDictEntry* e);
};

// The array service: vectors of objects.
struct XQArrayService {
  XQStatus (*create)(XQArrayService* svc, XQPool* pool, XQArray** out);
  // Replaces the item at an index below the count (the old one is released).
  XQStatus (*xqArraySetItem)(XQArray* a, int64_t index, void* item);
  XQStatus (*xqArrayAddItem)(XQArray* a, void* item);
  int64_t (*count)(XQArray* a);
  void** (*items)(XQArray* a);  // the item vector, count entries
};

struct XQDictionaryExt {
  XQ_EXT_S hdr;
  const XQBaseServices* base;
  // An empty dictionary in pool; flag is 1.
  XQStatus (*createEmpty)(XQDictionaryExt* ext, XQPool* pool, int64_t flag, XQDictionaryObj** out);
  // A dictionary from entries (see the type codes above); flag is 1. A type
  // code not listed: 0x803FC003.
  XQStatus (*createFromEntries)(XQDictionaryExt* ext, XQPool* pool, int64_t flag, XQDictionaryObj** out, ...);
  // Words 12, 13 and 14: the string, array and instance services.
  XQStringService* strings;
  XQArrayService* arrays;
  XQInstanceService* instances;
  // An array in pool holding a reference on each of count items.
  XQStatus (*createArray)(XQDictionaryExt* ext, XQPool* pool, void* const* items, int64_t count, XQArrayObj** out);
};
}

static_assert(offsetof(XQDictionaryExt, base) == 9 * 8 && offsetof(XQDictionaryExt, createEmpty) == 10 * 8);
static_assert(offsetof(XQDictionaryExt, createFromEntries) == 11 * 8);
static_assert(offsetof(XQDictionaryExt, strings) == 12 * 8);
static_assert(offsetof(XQDictionaryExt, arrays) == 13 * 8);
static_assert(offsetof(XQDictionaryExt, instances) == 14 * 8);
static_assert(offsetof(XQDictionaryExt, createArray) == 15 * 8);
