// A stack of fixed-size elements in one contiguous block that grows by ten
// elements at a time.
#include <cstring>

#include "pool.h"

using namespace cpr;

namespace {
// Keeps the elements in one pool block addressed by index times element size, with a header from
// the same pool. Push copies an item in and may move the block, so pointers from push, pop or top
// hold only until the next push.
constexpr uint64_t STACK_GROWTH = 10;

char* element(cpr_stack* stack, uint64_t index) {
  return static_cast<char*>(stack->data) + index * stack->elementSize;
}
}  // namespace

extern "C" {

cpr_stack* cpr_stack_create(XQPool* pool, uint64_t elementSize) {
  if (!pool) return nullptr;
  // The zero fill leaves data null and both counters 0, so the first push allocates the block.
  auto* stack = static_cast<cpr_stack*>(poolAlloc(pool, sizeof(cpr_stack), true));
  if (!stack) return nullptr;
  stack->eyecatcher = XQ_EYECATCHER;
  stack->destroy = cpr_stack_destroy;
  stack->pool = pool;
  stack->elementSize = elementSize;
  return stack;
}

void* cpr_stack_push(cpr_stack* stack, const void* item) {
  if (!stack || !item) return nullptr;
  if (stack->count == stack->capacity) {
    const uint64_t capacity = stack->capacity + STACK_GROWTH;
    void* grown = poolRealloc(stack->pool, stack->data, capacity * stack->elementSize);
    // The old block and capacity are still in place here, so a failed push changes nothing.
    if (!grown) return nullptr;
    stack->data = grown;
    stack->capacity = capacity;
  }
  char* slot = element(stack, stack->count++);
  std::memcpy(slot, item, stack->elementSize);
  return slot;
}

void* cpr_stack_pop(cpr_stack* stack) {
  if (!stack || stack->count == 0) return nullptr;
  // The element's bytes stay in the block until a later push overwrites them.
  return element(stack, --stack->count);
}

void* cpr_stack_top(cpr_stack* stack) {
  if (!stack || stack->count == 0) return nullptr;
  return element(stack, stack->count - 1);
}

XQStatus cpr_stack_destroy(cpr_stack* stack) {
  if (!stack) return 0;
  if (stack->data) poolFree(stack->pool, stack->data);
  poolFree(stack->pool, stack);
  return 0;
}

}  // extern "C"
