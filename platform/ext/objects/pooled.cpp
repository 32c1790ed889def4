#include "pooled.h"

#include "xq/kernel.h"

using namespace xq;

namespace xqso {

namespace {

// Word 0 of the object keeps its pool.
XQStatus destroyPooled(void* obj) {
  return destroyObject(static_cast<void**>(obj)[0]);
}

}  // namespace

void* newPooledObject(XQHndlp h, const char* poolName, size_t bytes) {
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, poolName);
  if (!pool) return nullptr;
  void** obj = static_cast<void**>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL));
  if (!obj) {
    destroyObject(pool);
    return nullptr;
  }
  obj[0] = pool;
  obj[OBJ_DESTROY] = reinterpret_cast<void*>(destroyPooled);
  return obj;
}

}  // namespace xqso
