// What the data modules share: making the pool and the zero-filled handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

namespace xqdata {

// Pool parameter block of the data modules: the flags word leads, the rest
// stays zero.
struct DataPoolParms {
  uint32_t flags;
  uint8_t rest[20];
};
static_assert(sizeof(DataPoolParms) == 24);

// Makes the named pool and a zero-filled handle of `size` bytes from it,
// with the common header filled (required version 9.1.1, the module's own
// version, `destroy` as the module's destroy). When the pool or the handle
// cannot be had, 0x803FC002 goes to `jnl` at severity 4 (when given), the
// pool is destroyed and null returned.
void* openHandle(XQHndlp parent, XQJnl* jnl, const char* poolName, uint32_t poolFlags, size_t size,
                 XQStatus (*destroy)(void*));

// Destroys the pool of a handle whose word 9 holds it; null is accepted.
XQStatus closeHandle(void* handle);

}  // namespace xqdata
