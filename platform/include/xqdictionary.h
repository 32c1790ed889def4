// The outside extension xqdictionary as the nested data store calls it: its
// extension record, which hands out the string, array and instance services,
// and the string service's operations.
//
// Choices of the stand-in where its callers leave things open:
// - The base-object services are release (destroys at zero), the class test,
//   retain (adds one reference) and copy-to-pool.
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

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/objects.h"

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

// The extension record: the common header, then words 9 to 11 reserved, then
// the string, array and instance services in words 12, 13 and 14.
struct XQDictionaryExt {
  XQ_EXT_S header;
  void* reserved[3];
  XQStringService* strings;
  XQArrayService* arrays;
  XQInstanceService* instances;
  const XQBaseObjectServices* base;
};
}

static_assert(offsetof(XQDictionaryExt, strings) == 12 * 8);
static_assert(offsetof(XQDictionaryExt, arrays) == 13 * 8);
static_assert(offsetof(XQDictionaryExt, instances) == 14 * 8);
