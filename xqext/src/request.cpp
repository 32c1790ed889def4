// Pool blocks and the request's insert area.
#include <cstring>

#include "xqeprx.h"

using namespace xq;

// A request for zero bytes asks for one. The zero fill is what newNode relies on: a fresh node's
// child, next and text are null without being set.
void* prxAlloc(XQPool* pool, size_t size) {
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size ? size : 1, POOL_ZERO_FILL);
}

void* prxRealloc(XQPool* pool, void* block, size_t size) {
  return slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, block, size ? size : 1, 0);
}

void prxFree(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

void prxAddInsert(XQEPrxRequest* req, PrxInsertSlot slot, const char* text, size_t len) {
  const char** target = slot == PRX_INSERT_DETAIL1   ? &req->detailInsert1
                        : slot == PRX_INSERT_DETAIL2 ? &req->detailInsert2
                                                     : &req->patternInsert;
  *target = nullptr;
  const int64_t used = req->insertBytes < 0 ? 0 : req->insertBytes;
  // The text goes in whole with its NUL or not at all: with used 10 and len 4 the next insert
  // starts at offset 15. Without room the target stays null.
  if (!text || used + static_cast<int64_t>(len) + 1 > static_cast<int64_t>(PRX_INSERT_AREA)) return;
  char* at = req->inserts + used;
  std::memcpy(at, text, len);
  at[len] = '\0';
  req->insertBytes = static_cast<int32_t>(used + static_cast<int64_t>(len) + 1);
  *target = at;
}
