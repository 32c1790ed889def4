/*
 * Creates each handle inside a pool made for it alone, so that closing a handle means destroying
 * its pool.
 */
#include "data_module.h"

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace xqdata {

namespace {
// Word 9 of every data-module handle, right after the common header.
struct HandleHead {
  XQ_EXT_S hdr;
  XQPool* pool;
};
static_assert(offsetof(HandleHead, pool) == 72);
}  // namespace

void* openHandle(XQHndlp parent, XQJnl* jnl, const char* poolName, uint32_t poolFlags, size_t size,
                 XQStatus (*destroy)(void*)) {
  if (!parent) return nullptr;
  const DataPoolParms parms{poolFlags, {}};
  XQPool* pool = service<PoolCreateFn>(parent, K_POOL_CREATE)(parent, &parms, jnl, poolName);
  // Zero fill matters: header and module fields that are not set explicitly stay zero.
  void* block = pool ? slotFn<void* (*)(XQPool*, size_t, uint32_t)>(pool, POOL_ALLOC)(pool, size, POOL_ZERO_FILL)
                     : nullptr;
  if (!block) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    // The pool is null here if it could not be made, and set if only the allocation failed.
    destroyObject(pool);
    return nullptr;
  }
  auto* head = static_cast<HandleHead*>(block);
  head->hdr.eyecatcher = XQ_EYECATCHER;
  head->hdr.getReqVersion = xqGetReqVersion;
  head->hdr.getVersion = xqGetModuleVersion;
  head->hdr.parent = parent;
  head->hdr.realDestroy = destroy;
  head->pool = pool;
  return block;
}

XQStatus closeHandle(void* handle) {
  if (!handle) return 0;
  // The handle lies in this pool, so nothing may read it after this call.
  destroyObject(static_cast<HandleHead*>(handle)->pool);
  return 0;
}

}  // namespace xqdata
