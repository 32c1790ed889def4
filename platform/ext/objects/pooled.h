// Objects that a stand-in hands out in a kernel pool of their own: the pool
// is created and destroyed with the object, so the kernel's call log and its
// count of live pools show each object's life.
#pragma once

#include "xq/kernel.h"

namespace xqso {

// A zero-filled object of `bytes` bytes whose word 2 destroys it with its
// pool; null when the pool or the block cannot be had.
void* newPooledObject(XQHndlp h, const char* poolName, size_t bytes);

}  // namespace xqso
