// A growable array of 64-bit values that any number of threads may read
// while others append, insert, remove, update or sort. Its elements live in
// one array block, the buffer of an embedded lock-free buffer; growing and
// shrinking are that buffer's resizes.
#pragma once

#include <cstdint>

#include "skabuff.h"
#include "xq/types.h"

extern "C" {

struct sfArray {
  uint32_t flags;  // SFARRAY_OWNS_POOL
  uint32_t reserved;
  XQPool* pool;
  skABuff buffer;
};

typedef int32_t (*sfCompareFn)(const void* pivot, const void* element, void* context);

sfArray* sfArrayInitCapacity(XQPool* pool, int64_t capacity, XQJnl* jnl);
sfArray* sfArrayInit(XQPool* pool, XQJnl* jnl);
XQStatus sfArrayDestroy(sfArray* a);
int64_t sfArrayCount(sfArray* a);
int64_t sfArrayCapacity(sfArray* a);
uint64_t sfArraySubscript(sfArray* a, int64_t index, XQStatus* status);
uint64_t sfArrayFirst(sfArray* a, XQStatus* status);
uint64_t sfArrayLast(sfArray* a, XQStatus* status);
uint64_t sfArrayUpdateValue(sfArray* a, int64_t index, uint64_t value, XQStatus* status);
XQStatus sfArrayAppend(sfArray* a, uint64_t value);
XQStatus sfArrayInsert(sfArray* a, int64_t index, uint64_t value);
uint64_t sfArrayRemove(sfArray* a, int64_t index, XQStatus* status);
uint64_t sfArrayRemoveFirst(sfArray* a, XQStatus* status);
uint64_t sfArrayRemoveLast(sfArray* a, XQStatus* status);
XQStatus sfArrayRemoveAll(sfArray* a);
XQStatus sfArrayRemoveAllKeep(sfArray* a, uint64_t keep);
XQStatus sfArraySort(sfArray* a, sfCompareFn compare, void* context);
void xqsfQSort(void* base, int64_t n, int64_t width, sfCompareFn compare, void* context);
}

static_assert(sizeof(sfArray) == 80);

namespace xqn {
enum : uint32_t { SFARRAY_OWNS_POOL = 0x10000 };
enum : int64_t { SFARRAY_DEFAULT_CAPACITY = 20 };
inline constexpr int64_t SFARRAY_LAST = INT64_MIN;  // the last element
}  // namespace xqn
