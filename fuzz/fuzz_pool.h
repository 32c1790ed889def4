// A pool of the kernel's shape on malloc for the fuzz targets, counting its
// live blocks (zero-filled allocation, free and reallocation).
#pragma once

#include <cstdlib>

#include "xq/kernel.h"

namespace fuzz {

struct Pool {
  void* word[8] = {};
  long live = 0;
};

inline void* poolAlloc(XQPool* p, size_t size, uint32_t flags) {
  void* b = (flags & xq::POOL_ZERO_FILL) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (b) ++reinterpret_cast<Pool*>(p)->live;
  return b;
}

inline void poolFree(XQPool* p, void* b) {
  if (!b) return;
  --reinterpret_cast<Pool*>(p)->live;
  std::free(b);
}

inline void* poolRealloc(XQPool*, void* b, size_t size, uint32_t) { return std::realloc(b, size); }

// The process's one pool.
inline Pool g_pool;
inline XQPool* pool() {
  g_pool.word[xq::POOL_ALLOC] = reinterpret_cast<void*>(poolAlloc);
  g_pool.word[xq::POOL_FREE] = reinterpret_cast<void*>(poolFree);
  g_pool.word[xq::POOL_REALLOC] = reinterpret_cast<void*>(poolRealloc);
  return reinterpret_cast<XQPool*>(&g_pool);
}

}  // namespace fuzz
