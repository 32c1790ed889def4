// The atomic compare-and-set, the lock-free stack and the pool of four stacks.
//
// A popper owns a head while bit 0 is set: it alone reads the top node's link
// and replaces the head with it. A node popped and pushed again meanwhile can
// therefore never be unlinked with a stale link. Pushers never wait for each
// other, only for a popper holding the bit.
#include <sched.h>

#include "xq/lockfree.h"

namespace {

constexpr uint64_t BUSY = 1;
constexpr int SPINS_PER_YIELD = 92;
constexpr int POOL_PASSES = 12;
constexpr int POOL_HEADS = 4;

inline uint64_t loadHead(const uint64_t* head) { return __atomic_load_n(head, __ATOMIC_ACQUIRE); }

inline bool casHead(uint64_t* head, uint64_t expected, uint64_t value) {
  return __atomic_compare_exchange_n(head, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline uint64_t* linkOf(uint64_t node, int64_t linkOffset) {
  return reinterpret_cast<uint64_t*>(node + static_cast<uint64_t>(linkOffset));
}

// One attempt to push: false when the head was busy or changed meanwhile.
inline bool tryPush(uint64_t* head, uint64_t node, int64_t linkOffset) {
  const uint64_t top = loadHead(head);
  if (top & BUSY) return false;
  __atomic_store_n(linkOf(node, linkOffset), top, __ATOMIC_RELAXED);
  return casHead(head, top, node);
}

enum class PopResult { Empty, Contended, Popped };

// One attempt to pop: on success the node is in *node.
inline PopResult tryPop(uint64_t* head, int64_t linkOffset, uint64_t* node) {
  const uint64_t top = loadHead(head);
  if (top == 0) return PopResult::Empty;
  if ((top & BUSY) || !casHead(head, top, top | BUSY)) return PopResult::Contended;
  // The head is ours until the exchange below, which also clears the bit.
  const uint64_t next = __atomic_load_n(linkOf(top, linkOffset), __ATOMIC_RELAXED);
  __atomic_exchange_n(head, next, __ATOMIC_RELEASE);
  *node = top;
  return PopResult::Popped;
}

// Counts spins and yields the processor after every SPINS_PER_YIELD.
struct Backoff {
  int spins = 0;
  void spin() {
    if (++spins >= SPINS_PER_YIELD) {
      sched_yield();
      spins = 0;
    }
  }
};

}  // namespace

extern "C" {

int xqAtomicSet(uint64_t* word, uint64_t expected, uint64_t value) {
  // Always one compare-and-exchange: equal expected and new values succeed
  // only when the word holds them.
  return __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}

void xqAStackPush(uint64_t* head, void* node, int64_t linkOffset) {
  const auto n = reinterpret_cast<uint64_t>(node);
  for (Backoff backoff; !tryPush(head, n, linkOffset);) backoff.spin();
}

void* xqAStackPop(uint64_t* head, int64_t linkOffset) {
  uint64_t node = 0;
  for (Backoff backoff;;) {
    switch (tryPop(head, linkOffset, &node)) {
      case PopResult::Empty: return nullptr;
      case PopResult::Popped: return reinterpret_cast<void*>(node);
      case PopResult::Contended: backoff.spin(); break;
    }
  }
}

XQStatus xqAPoolInit(XQAPool* pool) {
  for (auto& h : pool->head) __atomic_exchange_n(&h.word, uint64_t{0}, __ATOMIC_SEQ_CST);
  return 0;
}

XQStatus xqAPoolDestroy(XQAPool* pool) { return xqAPoolInit(pool); }

void xqAPoolPush(XQAPool* pool, void* node, int64_t linkOffset) {
  const auto n = reinterpret_cast<uint64_t>(node);
  for (;;) {
    for (int pass = 0; pass < POOL_PASSES; ++pass)
      for (int i = 0; i < POOL_HEADS; ++i)
        if (tryPush(&pool->head[i].word, n, linkOffset)) return;
    sched_yield();
  }
}

void* xqAPoolPop(XQAPool* pool, int64_t linkOffset) {
  for (;;) {
    bool sawNodes = false;
    for (int pass = 0; pass < POOL_PASSES; ++pass) {
      for (int i = 0; i < POOL_HEADS; ++i) {
        uint64_t node = 0;
        switch (tryPop(&pool->head[i].word, linkOffset, &node)) {
          case PopResult::Empty: break;
          case PopResult::Contended: sawNodes = true; break;
          case PopResult::Popped: return reinterpret_cast<void*>(node);
        }
      }
    }
    if (!sawNodes) return nullptr;
    sched_yield();
  }
}

}  // extern "C"
