// Lock-free structures: an atomic compare-and-set of a 64-bit word, an
// intrusive stack and a pool of four stacks. Nodes belong to the caller and
// carry a 64-bit link word at an offset the caller passes to every call;
// nodes are at least 2-byte aligned (bit 0 of a head is a popper's busy
// flag). A node must not be freed while another thread may still pop it.
#pragma once

#include "xq/types.h"

// A pool: four stack heads on separate 64-byte lines.
struct alignas(64) XQAPool {
  struct alignas(64) Head {
    uint64_t word;
  } head[4];
};
static_assert(sizeof(XQAPool) == 256);

extern "C" {
// Stores the new value when the word holds the expected value, as one atomic
// step; 1 when it did, else 0 (the word unchanged).
XQ_EXPORT int xqAtomicSet(uint64_t* word, uint64_t expected, uint64_t value);
XQ_EXPORT void xqAStackPush(uint64_t* head, void* node, int64_t linkOffset);
// The top node, or null when the stack is empty.
XQ_EXPORT void* xqAStackPop(uint64_t* head, int64_t linkOffset);
// Set the four heads to 0; return 0. Destroying does not touch the nodes.
XQ_EXPORT XQStatus xqAPoolInit(XQAPool* pool);
XQ_EXPORT XQStatus xqAPoolDestroy(XQAPool* pool);
XQ_EXPORT void xqAPoolPush(XQAPool* pool, void* node, int64_t linkOffset);
XQ_EXPORT void* xqAPoolPop(XQAPool* pool, int64_t linkOffset);
}
