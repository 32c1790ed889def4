// Pool blocks and the kernel handle as the util library's files reach them.
#pragma once

#include <cstring>

#include "xq/ext.h"
#include "xq/kernel.h"

namespace zovutil {

inline void* poolAlloc(XQPool* pool, size_t size, bool zero = false) {
  if (!pool) return nullptr;
  return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, size, zero ? uint32_t(xq::POOL_ZERO_FILL) : 0u);
}

inline void poolFree(XQPool* pool, void* block) {
  if (pool && block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

inline void* poolRealloc(XQPool* pool, void* block, size_t size) {
  if (!pool) return nullptr;
  return xq::slotFn<xq::PoolReallocFn>(pool, xq::POOL_REALLOC)(pool, block, size, 0);
}

// A NUL-terminated copy of length bytes, or null.
inline char* poolCopy(XQPool* pool, const char* text, size_t length) {
  auto* copy = static_cast<char*>(poolAlloc(pool, length + 1));
  if (!copy) return nullptr;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Frees a token array made by the splitters: its count entries, then the array.
inline void freeTokens(XQPool* pool, char** tokens, int64_t count) {
  if (!tokens) return;
  for (int64_t i = 0; i < count; ++i) poolFree(pool, tokens[i]);
  poolFree(pool, tokens);
}

}  // namespace zovutil
