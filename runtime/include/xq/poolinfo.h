// The description of a kernel pool (pool slot 9): its name (null when it
// has none), the bytes it holds from the system, the part of them not given
// out, and the number of containers (chunks and blocks of their own) they
// come in.
#pragma once

#include <cstdint>

#include "xq/kernel.h"

namespace xq {

enum : int { POOL_INFO = 9 };
struct XQPoolInfo {
  const char* name;
  int64_t size;
  int64_t free;
  int64_t containers;
};
static_assert(sizeof(XQPoolInfo) == 32);
typedef XQStatus (*PoolInfoFn)(XQPool*, XQPoolInfo* out);

}  // namespace xq
