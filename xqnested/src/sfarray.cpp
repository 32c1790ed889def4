/*
 * Stores the array's elements in one Block and runs each operation on it as a callback of the
 * embedded lock-free buffer. Reads go through skABuffRead and take no lock; callbacks that change
 * elements go through skABuffWrite and hold the block lock while they work. A callback that finds
 * the block full, or too empty before a removal, answers SKAB_RESIZE: the buffer then has
 * _abuffRealloc build another block and calls the callback again on it. The sorting kernel serves
 * both the block and, through xqsfQSort, plain memory of a caller.
 */
#include "sfarray.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "pause.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;
using namespace xqn;

namespace {

// The array block: lock, capacity, count, then capacity element slots.
struct Block {
  // 0 when free, 1 when held. The buffer admits several writers at once, so this lock is what
  // keeps them apart inside one block.
  std::atomic<uint64_t> lock;
  int64_t capacity;
  // Slots below the count hold elements; what lies above it is unspecified. Atomic because readers
  // load it without the lock.
  std::atomic<int64_t> count;
  std::atomic<uint64_t>* slots() { return reinterpret_cast<std::atomic<uint64_t>*>(this + 1); }
};
// The slots begin right behind this header, so a block of capacity 20 takes 24 + 20 * 8 = 184
// bytes. The overflow check in _abuffRealloc uses the same 24.
static_assert(sizeof(Block) == 24);

const XQPoolParms pParms = {};

void* poolAlloc(XQPool* pool, size_t size, uint32_t flags) {
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, flags);
}

// Takes the block alone, without its pool. A null block or a missing kernel handle makes it do
// nothing, which the cleanup in sfArrayInitCapacity relies on.
void kernelFree(void* block) {
  XQHndlp h = Exported_XQHandle;
  if (h && block) service<FreeFn>(h, K_FREE)(h, block);
}

// The block lock: taken by every callback that moves elements.
XQStatus lockBlock(Block* b) {
  // The plain load comes first so that waiting threads do not keep writing to the lock's cache
  // line. A nonzero status means a wait failed and the lock is not held: the caller must return
  // without unlocking.
  const XQStatus rc = pauseUntil([&] {
    uint64_t free = 0;
    return b->lock.load() == 0 && b->lock.compare_exchange_strong(free, 1);
  });
  return rc;
}
// For the holder alone: without the lock held, the subtraction would wrap 0 to the largest value
// and later lock attempts would find it taken.
void unlockBlock(Block* b) { b->lock.fetch_sub(1); }

// A block of many megabytes asks for huge pages: a growing array touches
// every page of each new block, and with small pages the first touches
// cost far more than the copy into them. Only advice: without huge pages
// the block is used as it is.
constexpr size_t kHugePage = size_t(2) << 20;
// Skips blocks under 8 MiB and rounds inwards to 2 MiB borders, so that the advice covers whole
// huge pages of this block and no neighbouring memory. A block of 9 MiB that starts 1 MiB past a
// border is advised for the 8 MiB from the next border on.
void adviseLargeBlock(void* block, size_t bytes) {
  if (bytes < 4 * kHugePage) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

Block* blockOf(void* buffer) { return static_cast<Block*>(buffer); }

// How a sort kernel reads and swaps elements: in a caller's memory as they
// are; in the array's block through the slots' atomics, since readers load
// the slots while the sort runs (relaxed: a reader needs whole values, and
// no order between them).
template <class E>
struct InPlace {
  using Value = E;
  static Value get(const E& e) { return e; }
  static void swap(E& a, E& b) { std::swap(a, b); }
};
struct SharedSlots {
  using Value = uint64_t;
  static Value get(const std::atomic<uint64_t>& e) { return e.load(std::memory_order_relaxed); }
  // Two separate stores: between them a reader can see b's value in both slots. Other writers must
  // be kept out by the block lock.
  static void swap(std::atomic<uint64_t>& a, std::atomic<uint64_t>& b) {
    const uint64_t t = a.load(std::memory_order_relaxed);
    a.store(b.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.store(t, std::memory_order_relaxed);
  }
};

// Bentley-McIlroy three-way partitioning with the last element as pivot.
// Recurses into the smaller part and loops on the larger, so the depth stays
// logarithmic even on sorted input.
template <class E, class Ops = InPlace<E>>
void qsortKernel(E* a, int64_t lo, int64_t hi, sfCompareFn cmp, void* ctx) {
  auto swap = [a](int64_t x, int64_t y) { Ops::swap(a[x], a[y]); };
  while (hi > lo) {
    const typename Ops::Value v = Ops::get(a[hi]);
    // The scans keep elements equal to the pivot at both ends, lo to p and q to hi - 1, with the
    // smaller ones after p and the greater ones before q. Example: 4 1 5 2 3 has pivot 3; the
    // scans stop at 4 and 2 and swap them, giving 2 1 5 4 3, then cross at 5, which changes places
    // with the pivot: 2 1 3 4 5. The parts left are 0 to 1 and 3 to 4.
    int64_t i = lo - 1, j = hi, p = lo - 1, q = hi;
    for (;;) {
      // The comparator gets the pivot first, so a positive answer means the element is smaller.
      // Both scans also stop at equal elements, which keeps the parts balanced when there are many
      // duplicates.
      do ++i;
      while (i < hi && cmp(&v, &a[i], ctx) > 0);
      do --j;
      while (j > lo && cmp(&v, &a[j], ctx) < 0);
      if (i >= j) break;
      swap(i, j);
      if (cmp(&v, &a[i], ctx) == 0) swap(++p, i);
      if (cmp(&v, &a[j], ctx) == 0) swap(j, --q);
    }
    swap(i, hi);
    j = i - 1;
    i = i + 1;
    // The equals collected at the ends are swapped in beside the pivot, and j and i move past
    // them, so the parts still to sort shrink by what was moved.
    for (int64_t k = lo; k < p; ++k, --j) swap(k, j);
    for (int64_t k = hi - 1; k > q; --k, ++i) swap(i, k);
    if (j - lo < hi - i) {
      qsortKernel<E, Ops>(a, lo, j, cmp, ctx);
      lo = i;
    } else {
      qsortKernel<E, Ops>(a, i, hi, cmp, ctx);
      hi = j;
    }
  }
}

XQStatus _abuffCount(void* buffer, void*, uint64_t, void* out) {
  *static_cast<int64_t*>(out) = buffer ? blockOf(buffer)->count.load() : 0;
  return buffer ? 0 : XQS_INVALID;
}

XQStatus _abuffCapacity(void* buffer, void*, uint64_t, void* out) {
  *static_cast<int64_t*>(out) = buffer ? blockOf(buffer)->capacity : 0;
  return buffer ? 0 : XQS_INVALID;
}

// SFARRAY_LAST on an empty array answers 0 with success, while an ordinary index out of range
// answers XQS_INVALID. The output is cleared first, so a failure leaves 0 in it.
XQStatus _abuffSubscript(void* buffer, void*, uint64_t value, void* out) {
  uint64_t* element = static_cast<uint64_t*>(out);
  *element = 0;
  Block* b = blockOf(buffer);
  if (!b) return XQS_INVALID;
  int64_t index = static_cast<int64_t>(value);
  const int64_t count = b->count.load();
  if (index == SFARRAY_LAST) {
    if (count == 0) return 0;
    index = count - 1;
  }
  // Checked against the one load of the count above. If a removal lowers the count right after,
  // the slot still lies inside the block, which cannot be freed while this reader is in the
  // buffer.
  if (index < 0 || index >= count) return XQS_INVALID;
  *element = b->slots()[index].load();
  return 0;
}

// Runs as a writer under the block lock, so that an update can overlap
// neither a resize (which would carry the old value into the new block) nor
// a removal shifting the slots.
XQStatus _abuffUpdate(void* buffer, void*, uint64_t value, void* inout) {
  Block* b = blockOf(buffer);
  const int64_t index = static_cast<int64_t>(value);
  // SFARRAY_LAST is negative and so is refused here, unlike in reading and removing.
  if (!b || index < 0) return XQS_INVALID;
  if (const XQStatus rc = lockBlock(b)) return rc;
  XQStatus rc = XQS_INVALID;
  if (index < b->count.load()) {
    // The word goes in as the new value and comes out as the old one.
    uint64_t* word = static_cast<uint64_t*>(inout);
    *word = b->slots()[index].exchange(*word);
    rc = 0;
  }
  unlockBlock(b);
  return rc;
}

// Position 0 appends; any other position is the index plus one, so 1 inserts before the first
// element. An insert needs an existing element at its index: index == count is refused, and so is
// an insert into an empty array.
XQStatus _abuffAdd(void* buffer, void*, uint64_t position, void* in) {
  Block* b = blockOf(buffer);
  if (!b) return XQS_INVALID;
  if (const XQStatus rc = lockBlock(b)) return rc;
  const int64_t count = b->count.load();
  if (count == b->capacity) {
    // Released before asking for the resize: other writers may be waiting for this lock inside the
    // buffer, and the resize waits until they have left.
    unlockBlock(b);
    return SKAB_RESIZE;
  }
  const uint64_t value = *static_cast<uint64_t*>(in);
  std::atomic<uint64_t>* s = b->slots();
  if (position == 0) {
    // Published to readers by the count's increment below.
    s[count].store(value, std::memory_order_relaxed);
  } else {
    const int64_t at = static_cast<int64_t>(position - 1);
    if (at < 0 || at >= count) {
      unlockBlock(b);
      return XQS_INVALID;
    }
    // Moves from the top down so that no slot is overwritten before it is copied. Inserting at 1
    // into a b c writes c to slot 3, b to slot 2 and then the new value to slot 1.
    for (int64_t k = count; k > at; --k) s[k].exchange(s[k - 1].load());
    s[at].exchange(value);
  }
  b->count.fetch_add(1);
  unlockBlock(b);
  return 0;
}

XQStatus _abuffSub(void* buffer, void*, uint64_t value, void* out) {
  uint64_t* element = static_cast<uint64_t*>(out);
  *element = 0;
  Block* b = blockOf(buffer);
  if (!b) return XQS_INVALID;
  if (const XQStatus rc = lockBlock(b)) return rc;
  int64_t count = b->count.load();
  int64_t index = static_cast<int64_t>(value);
  if (index == SFARRAY_LAST) {
    if (count == 0) {
      unlockBlock(b);
      return 0;
    }
    index = count - 1;
  }
  if (index < 0 || index >= count) {
    unlockBlock(b);
    return XQS_INVALID;
  }
  // Shrinks before removing, never below the default capacity by this test. Halving repeats until
  // the test fails: capacity 160 with 10 elements goes to 80, 40 and 20, and then the removal
  // runs.
  if (b->capacity > SFARRAY_DEFAULT_CAPACITY && count <= b->capacity / 2) {
    unlockBlock(b);
    return SKAB_RESIZE;
  }
  std::atomic<uint64_t>* s = b->slots();
  const uint64_t removed = s[index].load();
  // With the lock held the count is stable, so the loop just repeats a spurious failure of the
  // weak exchange. The count drops before the slots shift, so new readers no longer reach the last
  // slot; the local count keeps the old value for the loop below.
  while (!b->count.compare_exchange_weak(count, count - 1)) {
  }
  for (int64_t k = index; k < count - 1; ++k) s[k].exchange(s[k + 1].load());
  unlockBlock(b);
  *element = removed;
  return 0;
}

// The comparison function travels as the callback's value. It runs with the block lock held, so it
// may read this array but must not change it: such a call would wait for the lock that its own
// thread holds.
XQStatus _abuffSort(void* buffer, void*, uint64_t compare, void* context) {
  Block* b = blockOf(buffer);
  if (!b) return XQS_INVALID;
  if (const XQStatus rc = lockBlock(b)) return rc;
  const int64_t n = b->count.load();
  if (n > 0)
    qsortKernel<std::atomic<uint64_t>, SharedSlots>(b->slots(), 0, n - 1, reinterpret_cast<sfCompareFn>(compare),
                                                    context);
  unlockBlock(b);
  return 0;
}

// Without a current block, the first one or after a reset, the value is the wanted capacity, and
// anything below 1 means 20. With a current block the value is the index or position of the
// interrupted callback and is ignored.
XQStatus _abuffRealloc(void* current, void* context, uint64_t value, void** outNew) {
  *outNew = nullptr;
  sfArray* a = static_cast<sfArray*>(context);
  Block* cur = blockOf(current);
  int64_t capacity = SFARRAY_DEFAULT_CAPACITY, count = 0;
  if (!cur) {
    if (static_cast<int64_t>(value) >= 1) capacity = static_cast<int64_t>(value);
  } else {
    count = cur->count.load();
    // A full block grows by a quarter, at least 20: 20 becomes 40, 100 becomes 125. Otherwise it
    // is halved, unless half cannot hold the elements. That happens when another writer removed
    // one between the request and the resize: capacity 100 with 99 elements then becomes 119.
    if (count == cur->capacity)
      capacity = cur->capacity + std::max<int64_t>(cur->capacity / 4, SFARRAY_DEFAULT_CAPACITY);
    else
      capacity = cur->capacity / 2 < count ? count + SFARRAY_DEFAULT_CAPACITY : cur->capacity / 2;
  }
  if (capacity > (INT64_MAX - 24) / 8) return XQS_NOMEM;
  // Memory is not asked to be zeroed: readers stop at the count, so the free slots need no value.
  Block* b = static_cast<Block*>(poolAlloc(a->pool, sizeof(Block) + size_t(capacity) * 8, 0));
  if (!b) return XQS_NOMEM;
  adviseLargeBlock(b, sizeof(Block) + size_t(capacity) * 8);
  new (&b->lock) std::atomic<uint64_t>(0);
  b->capacity = capacity;
  new (&b->count) std::atomic<int64_t>(count);
  // The block is not shared until the switch publishes it, and no writer
  // changes the current one meanwhile (the resize runs with no other writer
  // inside), so the slots move in one copy.
  static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
  if (count > 0) std::memcpy(static_cast<void*>(b->slots()), static_cast<const void*>(cur->slots()), size_t(count) * 8);
  *outNew = b;
  return 0;
}

XQStatus _abuffFree(void* buffer, void*) {
  kernelFree(buffer);
  return 0;
}

// A failed read and a null array both come back as 0, the same as an empty array.
int64_t readWord(sfArray* a, skABuffWorkFn fn) {
  int64_t out = 0;
  if (!a || skABuffRead(&a->buffer, fn, 0, &out) != 0) return 0;
  return out;
}

void setStatus(XQStatus* status, XQStatus rc) {
  if (status) *status = rc;
}

struct Wide16 {
  uint64_t w[2];
};

}  // namespace

extern "C" {

// In these five entries lo and hi are both inclusive. The type picked here sets the step between
// elements and how much one swap moves.
void __qsort1__(void* a, int64_t lo, int64_t hi, sfCompareFn c, void* x) { qsortKernel(static_cast<uint8_t*>(a), lo, hi, c, x); }
void __qsort2__(void* a, int64_t lo, int64_t hi, sfCompareFn c, void* x) { qsortKernel(static_cast<uint16_t*>(a), lo, hi, c, x); }
void __qsort4__(void* a, int64_t lo, int64_t hi, sfCompareFn c, void* x) { qsortKernel(static_cast<uint32_t*>(a), lo, hi, c, x); }
void __qsort8__(void* a, int64_t lo, int64_t hi, sfCompareFn c, void* x) { qsortKernel(static_cast<uint64_t*>(a), lo, hi, c, x); }
void __qsort16__(void* a, int64_t lo, int64_t hi, sfCompareFn c, void* x) { qsortKernel(static_cast<Wide16*>(a), lo, hi, c, x); }

// A width other than 1, 2, 4, 8 or 16 leaves the data as it was, with no report.
void xqsfQSort(void* base, int64_t n, int64_t width, sfCompareFn compare, void* context) {
  if (n < 1 || !base || !compare) return;
  switch (width) {
    case 1: __qsort1__(base, 0, n - 1, compare, context); break;
    case 2: __qsort2__(base, 0, n - 1, compare, context); break;
    case 4: __qsort4__(base, 0, n - 1, compare, context); break;
    case 8: __qsort8__(base, 0, n - 1, compare, context); break;
    case 16: __qsort16__(base, 0, n - 1, compare, context); break;
    default: break;
  }
}

// Without a caller's pool the array makes one for itself and notes that in its flags, which
// decides later how it is destroyed.
sfArray* sfArrayInitCapacity(XQPool* pool, int64_t capacity, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  sfArray* a = nullptr;
  bool owns = false;
  if (!pool && h) {
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &pParms, jnl, "sfArray pool");
    owns = pool != nullptr;
  }
  if (pool) a = static_cast<sfArray*>(poolAlloc(pool, sizeof(sfArray), POOL_ZERO_FILL));
  if (!a && owns) destroyObject(pool);
  if (a) {
    // The pool must be in place before _abuffRealloc runs, since that allocates the first block
    // from it.
    a->pool = pool;
    a->flags = owns ? uint32_t(SFARRAY_OWNS_POOL) : 0u;
    a->buffer.context = a;
    a->buffer.realloc = _abuffRealloc;
    a->buffer.free = _abuffFree;
    void* first = nullptr;
    if (_abuffRealloc(nullptr, a, capacity > 0 ? uint64_t(capacity) : 0, &first) != 0 ||
        skABuffInit(&a->buffer, first) != 0) {
      // The buffer was not initialised, so its zero-filled record has no eyecatcher and
      // sfArrayDestroy would not free the first block; it is freed here. It is null when the
      // allocation itself failed.
      kernelFree(first);
      sfArrayDestroy(a);
      a = nullptr;
    }
  }
  if (!a && jnl) {
    static const char32_t text[] = U"initArrayCapacity() failure!";
    xqlMessageToJnl(jnl, XQ_SEV_ERROR, wide(text), int64_t(std::size(text) - 1));
  }
  return a;
}

sfArray* sfArrayInit(XQPool* pool, XQJnl* jnl) { return sfArrayInitCapacity(pool, 0, jnl); }

// Nothing here waits for threads still using the array; the caller must have stopped them. The
// blocks go before the record, because the buffer that knows them is embedded in it.
XQStatus sfArrayDestroy(sfArray* a) {
  if (!a || !a->pool) return 0;
  // An array with a pool of its own goes with the pool, blocks and all.
  if (a->flags & SFARRAY_OWNS_POOL) return destroyObject(a->pool);
  const XQStatus rc = skABuffDestroy(&a->buffer);
  kernelFree(a);
  return rc;
}

int64_t sfArrayCount(sfArray* a) { return readWord(a, _abuffCount); }
int64_t sfArrayCapacity(sfArray* a) { return readWord(a, _abuffCapacity); }

uint64_t sfArraySubscript(sfArray* a, int64_t index, XQStatus* status) {
  uint64_t element = 0;
  setStatus(status, a ? skABuffRead(&a->buffer, _abuffSubscript, uint64_t(index), &element) : XQS_INVALID);
  return element;
}
uint64_t sfArrayFirst(sfArray* a, XQStatus* status) { return sfArraySubscript(a, 0, status); }
uint64_t sfArrayLast(sfArray* a, XQStatus* status) { return sfArraySubscript(a, SFARRAY_LAST, status); }

// Returns the value replaced. 0 may be a real old value or a failure, so a caller that must tell
// them apart needs the status.
uint64_t sfArrayUpdateValue(sfArray* a, int64_t index, uint64_t value, XQStatus* status) {
  if (!a) {
    setStatus(status, XQS_INVALID);
    return 0;
  }
  uint64_t word = value;
  const XQStatus rc = skABuffWrite(&a->buffer, _abuffUpdate, uint64_t(index), &word);
  setStatus(status, rc);
  return rc == 0 ? word : 0;
}

XQStatus sfArrayAppend(sfArray* a, uint64_t value) {
  return a ? skABuffWrite(&a->buffer, _abuffAdd, 0, &value) : XQS_INVALID;
}

XQStatus sfArrayInsert(sfArray* a, int64_t index, uint64_t value) {
  if (!a) return XQS_INVALID;
  // Index -1 would become position 0 below and turn the insert into an append.
  if (index < 0) return XQS_INVALID;
  return skABuffWrite(&a->buffer, _abuffAdd, uint64_t(index) + 1, &value);
}

uint64_t sfArrayRemove(sfArray* a, int64_t index, XQStatus* status) {
  uint64_t element = 0;
  setStatus(status, a ? skABuffWrite(&a->buffer, _abuffSub, uint64_t(index), &element) : XQS_INVALID);
  return element;
}
uint64_t sfArrayRemoveFirst(sfArray* a, XQStatus* status) { return sfArrayRemove(a, 0, status); }
uint64_t sfArrayRemoveLast(sfArray* a, XQStatus* status) { return sfArrayRemove(a, SFARRAY_LAST, status); }

// Only the low byte of keep counts. The buffer switches to a new empty block, as large as the
// present one or, for 0, of the default capacity; readers inside the old block finish there.
XQStatus sfArrayRemoveAllKeep(sfArray* a, uint64_t keep) {
  if (!a) return XQS_INVALID;
  return skABuffReset(&a->buffer, (keep & 0xFF) ? uint64_t(sfArrayCapacity(a)) : 0);
}
XQStatus sfArrayRemoveAll(sfArray* a) { return sfArrayRemoveAllKeep(a, 0); }

XQStatus sfArraySort(sfArray* a, sfCompareFn compare, void* context) {
  if (!a) return XQS_UNAVAILABLE;
  if (!compare) return XQS_INVALID;
  return skABuffWrite(&a->buffer, _abuffSort, reinterpret_cast<uint64_t>(compare), context);
}

}  // extern "C"
