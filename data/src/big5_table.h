// The Big5 transcoding table module: two hash tables (Big5 code to code
// point, code point to Big5 code) and a single-byte table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// The pair of a key k lies in bucket k mod 3942.
enum : uint64_t { BIG5_BUCKETS = 3942 };

struct Big5Pair {
  uint32_t key;
  // Big5 to Unicode: the code point. Unicode to Big5: the lead byte in the
  // low 8 bits, the trail byte in the next 8.
  uint32_t value;
};
static_assert(sizeof(Big5Pair) == 8);

struct Big5Bucket {
  const Big5Pair* pairs;  // ascending key order
  uint64_t count;
};
static_assert(sizeof(Big5Bucket) == 16);

struct Big5HashTable {
  uint64_t bucketCount;  // BIG5_BUCKETS
  const Big5Bucket* buckets;
};
static_assert(sizeof(Big5HashTable) == 16);

// Entry c: the code point of the single byte c (65,536 entries).
struct Big5SingleTable {
  const uint32_t* entries;
};
static_assert(sizeof(Big5SingleTable) == 8);

// There is no single-byte table from Unicode: three zero words.
struct Big5NoTable {
  uint64_t words[3];
};
static_assert(sizeof(Big5NoTable) == 24);

struct Big5TableHandle {
  XQ_EXT_S hdr;  // reqVersion 9.1.1, version 9.0.0, BIG5TABLEDestroy
  XQPool* pool;
  Big5HashTable ywin_ucs_table;
  Big5HashTable ucs_ywin_table;
  Big5SingleTable ywin_ucs_stable;
  Big5NoTable ucs_ywin_stable;
};
static_assert(offsetof(Big5TableHandle, pool) == 72);
static_assert(offsetof(Big5TableHandle, ywin_ucs_table) == 80);
static_assert(offsetof(Big5TableHandle, ucs_ywin_table) == 96);
static_assert(offsetof(Big5TableHandle, ywin_ucs_stable) == 112);
static_assert(offsetof(Big5TableHandle, ucs_ywin_stable) == 120);
static_assert(sizeof(Big5TableHandle) == 144);

extern "C" {
XQStatus BIG5TABLEDestroy(void* handle);
}
