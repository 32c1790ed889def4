// Pools.
//
// Each block carries a 48-byte header in front of it: its pool, its size,
// its links, what kind of block it is, and a mark. The header ends right
// before the block, so the block is 16-byte aligned, and the mark is the
// last word before it.
//
// Small blocks are cut from the pool's own chunks and go back to a free list
// of their size class, so building and dropping many nodes and strings never
// reaches the C library's allocator, and emptying or destroying the pool
// hands back whole chunks. Chunks start small and double up to 2 MB; the
// 2 MB ones are mapped directly and asked for huge pages, so a pool that
// holds millions of blocks pays a page fault per 2 MB rather than per 4 KB.
// First chunks and records of pools that are gone serve the next pools.
// Larger blocks are kept in the pool's doubly linked list of large blocks:
// middling ones from the C library (a pool record keeps one that was given
// back for its next pools), the largest mapped directly with room to grow,
// so that a buffer grown a step at a time is remapped now and then rather
// than copied at every step. Mappings of large blocks that are gone serve
// the next large blocks (up to 128 MB of them are kept; a zero-filled block
// gets one with its pages dropped).
//
// Each pool counts its live blocks and the bytes they asked for under its
// own lock, and the counts are summed over the pools when read, so that no
// allocation updates a count that every thread shares.
//
// Under the address checker every block comes from the C library one by
// one, so that it still sees each block's bounds and each use after a free.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "call_entries.h"
#include "internal.h"
#include "spin_lock.h"
#include "xq/poolinfo.h"

#if defined(__SANITIZE_ADDRESS__)
#define XQK_POOL_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XQK_POOL_PLAIN 1
#endif
#endif

using namespace xq;

namespace xqk {

namespace {

constexpr uint64_t kBlockMark = 0x6b636f6c426c6f50ull;  // a live pool block

// The peak of the bytes held in pool blocks (for benchmarks that bound what
// a streaming exchange holds) is followed once a caller has reset it: from
// then on every block taken or given back moves these process-wide counts,
// while until then no allocation touches memory that every thread shares.
// The live blocks and the bytes held now are counted by each pool under its
// own lock and summed when read.
std::atomic<bool> g_peakFollowed{false};
std::atomic<ptrdiff_t> g_heldSinceReset{0};  // bytes taken less bytes given back since the reset
std::atomic<ptrdiff_t> g_peakSinceReset{0};
std::atomic<size_t> g_heldAtReset{0};

[[gnu::noinline]] void followHold(ptrdiff_t n) {
  const ptrdiff_t now = g_heldSinceReset.fetch_add(n, std::memory_order_relaxed) + n;
  ptrdiff_t peak = g_peakSinceReset.load(std::memory_order_relaxed);
  while (now > peak && !g_peakSinceReset.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void holdBytes(size_t n) {
  if (g_peakFollowed.load(std::memory_order_relaxed)) [[unlikely]]
    followHold(ptrdiff_t(n));
}
void dropBytes(size_t n) {
  if (g_peakFollowed.load(std::memory_order_relaxed)) [[unlikely]]
    g_heldSinceReset.fetch_sub(ptrdiff_t(n), std::memory_order_relaxed);
}

struct Pool;

struct alignas(16) BlockHeader {
  Pool* pool;
  BlockHeader* prev;  // large blocks: the pool's list
  BlockHeader* next;  // large blocks: the pool's list; a free small block: its free list
  size_t size;        // the size asked for
  uint64_t info;      // the kind in the low bits; a small block's class, a mapped block's mapping length
  uint64_t mark;      // the word right before the block
};
static_assert(sizeof(BlockHeader) == 48);

enum : uint64_t { KIND_SMALL = 1, KIND_HEAP = 2, KIND_MAPPED = 3, KIND_MASK = 3 };

#ifdef XQK_POOL_PLAIN
constexpr size_t kSmallLimit = 0;         // header and block: no small blocks
constexpr size_t kMapLimit = SIZE_MAX;    // no mapped blocks
constexpr size_t kKeptHeapLimit = 0;      // no block of the C library kept
#else
constexpr size_t kSmallLimit = 1024;      // header and block, at most
constexpr size_t kMapLimit = 256 * 1024;  // header and block, from here on mapped
constexpr size_t kKeptHeapLimit = 16 * 1024;  // header and block, at most
#endif
constexpr size_t kClassCount = 1024 / 16 + 1;
constexpr size_t kFirstChunk = 4096;
constexpr size_t kMappedChunk = 2u << 20;

// A piece of memory small blocks are cut from; the header is 16 bytes, so
// the blocks cut after it stay 16-byte aligned.
struct alignas(16) Chunk {
  Chunk* next;
  size_t bytes;  // the whole chunk, this header included
};

struct Pool : Object {
  SpinLock mu;
  // Allocations until one fails, armed by name for this pool (0: none).
  std::atomic<int> failIn{0};
  BlockHeader head{};  // the large blocks' sentinel: head.next is the newest
  Chunk* chunks = nullptr;
  char* bump = nullptr;  // the unused end of the newest chunk
  char* bumpEnd = nullptr;
  bool bumpZeroed = false;  // whether that end is zero-filled (a mapped chunk)
  size_t nextChunk = kFirstChunk;
  size_t smallLive = 0;
  size_t smallBytes = 0;  // asked for by the live small blocks
  size_t largeLive = 0;
  size_t largeBytes = 0;  // asked for by the live large blocks
  // The largest block of the C library the pool gave back since it last
  // took one, when not larger than kKeptHeapLimit, kept for the pool's next
  // one of its size or less: a record that serves a pool per message then
  // serves each message's middling block without the C library. It stays
  // with the record when the pool is emptied and when it goes spare.
  BlockHeader* keptHeap = nullptr;
  size_t keptHeapBytes = 0;  // header and block
  BlockHeader* freeSmall[kClassCount] = {};
  // The call-log number of "pool.destroy " and the name, once known: a
  // record of a dropped pool that serves the next pool of the same name
  // keeps it.
  CallId destroyCall = 0;
  bool destroyCallKnown = false;
  // Every record, in use or spare, is on the list of pools whose counts are
  // summed; only those made since the last shut-down count.
  Pool* listedPrev = nullptr;
  Pool* listedNext = nullptr;
  uint64_t generation = 0;
  Pool();
  ~Pool();
};

// The list of pool records, and the generation of the pools made since the
// last shut-down.
struct PoolList {
  SpinLock mu;
  Pool* first = nullptr;
};
PoolList& poolList() {
  static PoolList* l = new PoolList;  // pools may go after static destruction
  return *l;
}
std::atomic<uint64_t> g_poolGeneration{1};
// Whether a pool name is armed to fail an allocation, read without the lock
// by every pool made.
std::atomic<bool> g_poolFaultArmed{false};

Pool::Pool() {
  head.prev = head.next = &head;
  PoolList& l = poolList();
  std::lock_guard<SpinLock> g(l.mu);
  listedNext = l.first;
  if (l.first) l.first->listedPrev = this;
  l.first = this;
}

Pool::~Pool() {
  std::free(keptHeap);
  PoolList& l = poolList();
  std::lock_guard<SpinLock> g(l.mu);
  (listedPrev ? listedPrev->listedNext : l.first) = listedNext;
  if (listedNext) listedNext->listedPrev = listedPrev;
}

// The sum over the pools made since the last shut-down, each read under its lock.
template <typename Count>
size_t sumOverPools(Count count) {
  PoolList& l = poolList();
  const uint64_t generation = g_poolGeneration.load(std::memory_order_relaxed);
  size_t sum = 0;
  std::lock_guard<SpinLock> g(l.mu);
  for (Pool* pool = l.first; pool; pool = pool->listedNext) {
    std::lock_guard<SpinLock> gp(pool->mu);
    if (pool->generation == generation) sum += count(*pool);
  }
  return sum;
}

size_t pageSize() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

void* blockOf(BlockHeader* hdr) { return hdr + 1; }
uint64_t kindOf(const BlockHeader* hdr) { return hdr->info & KIND_MASK; }

void setMark(BlockHeader* hdr, uint64_t mark) { __atomic_store_n(&hdr->mark, mark, __ATOMIC_RELAXED); }

// The header of a pool block, or null for a block no pool made. Reads the
// word before the block: for a block of the C library that word is its own
// bookkeeping, readable and never the mark, which the address checker does
// not know.
__attribute__((no_sanitize("address", "thread"))) BlockHeader* headerOf(void* block) {
  BlockHeader* hdr = static_cast<BlockHeader*>(block) - 1;
  return __atomic_load_n(&hdr->mark, __ATOMIC_RELAXED) == kBlockMark ? hdr : nullptr;
}

// The header of a block of this pool, or null.
BlockHeader* headerIn(Pool* pool, void* block) {
  BlockHeader* hdr = headerOf(block);
  return hdr && hdr->pool == pool ? hdr : nullptr;
}

void link(Pool* pool, BlockHeader* hdr) {
  hdr->prev = &pool->head;
  hdr->next = pool->head.next;
  pool->head.next->prev = hdr;
  pool->head.next = hdr;
}

void unlink(BlockHeader* hdr) {
  hdr->prev->next = hdr->next;
  hdr->next->prev = hdr->prev;
}

// ------------------------------------------------------------ mapped memory

// Zero-filled pages, or null.
void* mapPages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Faults in the pages of a range that is about to be written, in one call
// rather than a fault per page as each is first touched. Where the system
// cannot, the pages fault in as they are written, as before.
void populate(void* at, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes) madvise(at, bytes, MADV_POPULATE_WRITE);
#else
  (void)at, (void)bytes;
#endif
}

// A 2 MB chunk on a 2 MB boundary, asked for huge pages.
void* mapChunk() {
  char* p = static_cast<char*>(mapPages(2 * kMappedChunk));
  if (!p) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const size_t lead = roundUp(at, kMappedChunk) - at;
  if (lead) munmap(p, lead);
  munmap(p + lead + kMappedChunk, kMappedChunk - lead);
  madvise(p + lead, kMappedChunk, MADV_HUGEPAGE);
  return p + lead;
}

// ------------------------------------------------------------- small blocks

size_t classOf(size_t size) { return (sizeof(BlockHeader) + size + 15) / 16; }
bool isSmall(size_t size) { return sizeof(BlockHeader) + size <= kSmallLimit; }

// First chunks of pools that are gone, for the next pools: a pool made per
// message then costs no allocation of its first chunk. Their bytes are
// whatever the last pool left there.
struct SpareChunks {
  static constexpr size_t kMax = 64;
  SpinLock mu;
  Chunk* chunk[kMax];
  size_t n = 0;
};
SpareChunks& spareChunks() {
  static SpareChunks* s = new SpareChunks;  // pools may go after static destruction
  return *s;
}

void* takeSpareChunk() {
  SpareChunks& s = spareChunks();
  std::lock_guard<SpinLock> g(s.mu);
  return s.n ? s.chunk[--s.n] : nullptr;
}

bool keepSpareChunk(Chunk* c) {
  SpareChunks& s = spareChunks();
  std::lock_guard<SpinLock> g(s.mu);
  if (s.n == SpareChunks::kMax) return false;
  s.chunk[s.n++] = c;
  return true;
}

// A new chunk for the pool; false when none is left. Only a mapped chunk
// comes zero-filled.
[[gnu::noinline]] bool growChunks(Pool* pool) {
  const size_t bytes = pool->nextChunk;
  void* mem = nullptr;
  if (bytes >= kMappedChunk)
    mem = mapChunk();
  else if (!(bytes == kFirstChunk && (mem = takeSpareChunk())))
    mem = std::malloc(bytes);
  if (!mem) return false;
  pool->bumpZeroed = bytes >= kMappedChunk;
  Chunk* c = static_cast<Chunk*>(mem);
  c->next = pool->chunks;
  c->bytes = bytes;
  pool->chunks = c;
  pool->bump = reinterpret_cast<char*>(c + 1);
  pool->bumpEnd = reinterpret_cast<char*>(c) + bytes;
  if (bytes < kMappedChunk) pool->nextChunk = bytes * 2;
  return true;
}

void releaseChunks(Pool* pool) {
  for (Chunk* c = pool->chunks; c;) {
    Chunk* next = c->next;
    if (c->bytes >= kMappedChunk)
      munmap(c, c->bytes);
    else if (c->bytes != kFirstChunk || !keepSpareChunk(c))
      std::free(c);
    c = next;
  }
  pool->chunks = nullptr;
  pool->bump = pool->bumpEnd = nullptr;
  pool->nextChunk = kFirstChunk;
  pool->smallLive = 0;
  pool->smallBytes = 0;
  std::memset(pool->freeSmall, 0, sizeof pool->freeSmall);
}

// A small block, zero-filled when asked; under the pool's lock.
BlockHeader* takeSmall(Pool* pool, size_t size, uint32_t flags) {
  const size_t cls = classOf(size);
  BlockHeader* hdr = pool->freeSmall[cls];
  if (hdr) {
    pool->freeSmall[cls] = hdr->next;
    if (flags & POOL_ZERO_FILL) std::memset(blockOf(hdr), 0, size);
  } else {
    const size_t bytes = cls * 16;
    if (size_t(pool->bumpEnd - pool->bump) < bytes && !growChunks(pool)) return nullptr;
    hdr = reinterpret_cast<BlockHeader*>(pool->bump);
    pool->bump += bytes;
    if ((flags & POOL_ZERO_FILL) && !pool->bumpZeroed) std::memset(blockOf(hdr), 0, size);
  }
  hdr->pool = pool;
  hdr->prev = hdr->next = nullptr;
  hdr->size = size;
  hdr->info = (cls << 2) | KIND_SMALL;
  ++pool->smallLive;
  pool->smallBytes += size;
  return hdr;
}

void putSmall(Pool* pool, BlockHeader* hdr) {
  const size_t cls = hdr->info >> 2;
  hdr->next = pool->freeSmall[cls];
  pool->freeSmall[cls] = hdr;
  --pool->smallLive;
  pool->smallBytes -= hdr->size;
}

// ------------------------------------------------------------- large blocks

size_t mappingFor(size_t size) { return roundUp(sizeof(BlockHeader) + size, pageSize()); }

// Mappings of large blocks that are gone, kept for the next large blocks:
// a message of megabytes copied, packed or received into a pool then reuses
// pages that are in already rather than faulting in fresh ones. A kept
// mapping serves a zero-filled block too, once its pages are dropped (they
// come back zero-filled when touched): that costs what unmapping it would
// have cost, but no new mapping, and not at the time the block is freed.
struct SpareMappings {
  static constexpr size_t kMax = 32;
  static constexpr size_t kMaxBytes = size_t(128) << 20;
  SpinLock mu;
  void* at[kMax];
  size_t length[kMax];
  size_t n = 0;
  size_t bytes = 0;
};
SpareMappings& spareMappings() {
  static SpareMappings* s = new SpareMappings;  // pools may go after static destruction
  return *s;
}

// The smallest kept mapping of at least `need` bytes, and not more than
// twice that, so that a small block does not hold on to a large mapping.
void* takeSpareMapping(size_t need, size_t* length) {
  SpareMappings& s = spareMappings();
  std::lock_guard<SpinLock> g(s.mu);
  size_t best = s.n;
  for (size_t i = 0; i < s.n; ++i)
    if (s.length[i] >= need && s.length[i] / 2 <= need && (best == s.n || s.length[i] < s.length[best])) best = i;
  if (best == s.n) return nullptr;
  void* at = s.at[best];
  *length = s.length[best];
  s.bytes -= s.length[best];
  --s.n;
  s.at[best] = s.at[s.n], s.length[best] = s.length[s.n];
  return at;
}

bool keepSpareMapping(void* at, size_t length) {
  SpareMappings& s = spareMappings();
  std::lock_guard<SpinLock> g(s.mu);
  if (s.n == SpareMappings::kMax || length > SpareMappings::kMaxBytes - s.bytes) return false;
  s.at[s.n] = at, s.length[s.n] = length;
  ++s.n;
  s.bytes += length;
  return true;
}

// A large block in the pool's list, zero-filled when asked; under the lock.
// Out of line, so that small blocks are taken without its frame.
[[gnu::noinline]] BlockHeader* takeLarge(Pool* pool, size_t size, uint32_t flags) {
  const size_t bytes = sizeof(BlockHeader) + size;
  BlockHeader* hdr;
  uint64_t info;
  if (bytes >= kMapLimit) {
    size_t length = mappingFor(size);
    hdr = static_cast<BlockHeader*>(takeSpareMapping(length, &length));
    if (hdr && (flags & POOL_ZERO_FILL) && madvise(hdr, length, MADV_DONTNEED) != 0) {
      munmap(hdr, length);
      hdr = nullptr;
    }
    if (!hdr) hdr = static_cast<BlockHeader*>(mapPages(length = mappingFor(size)));
    info = length | KIND_MAPPED;
  } else if (pool->keptHeap && bytes <= pool->keptHeapBytes) {
    hdr = pool->keptHeap;
    pool->keptHeap = nullptr;
    if (flags & POOL_ZERO_FILL) std::memset(blockOf(hdr), 0, size);
    info = KIND_HEAP;
  } else {
    hdr = static_cast<BlockHeader*>((flags & POOL_ZERO_FILL) ? std::calloc(1, bytes) : std::malloc(bytes));
    info = KIND_HEAP;
  }
  if (!hdr) return nullptr;
  hdr->pool = pool;
  hdr->size = size;
  hdr->info = info;
  link(pool, hdr);
  ++pool->largeLive;
  pool->largeBytes += size;
  return hdr;
}

void freeLarge(BlockHeader* hdr) {
  Pool* pool = hdr->pool;
  --pool->largeLive;
  pool->largeBytes -= hdr->size;
  unlink(hdr);
  if (kindOf(hdr) == KIND_HEAP) {
    // The larger of it and the one kept before stays.
    const size_t bytes = sizeof(BlockHeader) + hdr->size;
    if (bytes > kKeptHeapLimit || (pool->keptHeap && bytes <= pool->keptHeapBytes)) {
      std::free(hdr);
    } else {
      std::free(pool->keptHeap);
      pool->keptHeap = hdr;
      pool->keptHeapBytes = bytes;
    }
  } else if (!keepSpareMapping(hdr, hdr->info & ~KIND_MASK))
    munmap(hdr, hdr->info & ~KIND_MASK);
}

}  // namespace

// Counts a fault countdown down: true on the call it reaches zero. Zero
// (no fault armed) is read without a lock.
static bool countdown(std::atomic<int>& n) {
  int left = n.load(std::memory_order_relaxed);
  while (left > 0)
    if (n.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  return false;
}

// Inline on the pools' own way: no call and no thread-local read while no
// thread ever armed a fault of its own.
static inline bool poolAllocationFails() {
  return (g_threadAllocationFaultsUsed.load(std::memory_order_relaxed) && threadAllocationFails()) ||
         countdown(K().faults.allocation.n);
}
bool allocationFails() { return poolAllocationFails(); }
bool reallocationFails() { return countdown(K().faults.reallocation.n); }

namespace {

// --------------------------------------------------------------- the pool

// A new block of the pool (its header marked), or null; under the lock.
// Inline in the allocation and the free, whose calls it mostly is.
[[gnu::always_inline]] inline BlockHeader* take(Pool* pool, size_t size, uint32_t flags) {
  BlockHeader* hdr = isSmall(size) ? takeSmall(pool, size, flags) : takeLarge(pool, size, flags);
  if (!hdr) return nullptr;
  setMark(hdr, kBlockMark);
  holdBytes(size);
  return hdr;
}

// Gives a block back, to its pool's free list or to the system; under the lock.
[[gnu::always_inline]] inline void release(BlockHeader* hdr) {
  setMark(hdr, 0);
  dropBytes(hdr->size);
  if (kindOf(hdr) == KIND_SMALL)
    putSmall(hdr->pool, hdr);
  else
    freeLarge(hdr);
}

bool tooLarge(size_t size) { return size > SIZE_MAX / 2 - sizeof(BlockHeader); }

void* poolAlloc(XQPool* p, size_t size, uint32_t flags) {
  if (poolAllocationFails() || tooLarge(size)) return nullptr;
  Pool* pool = as<Pool>(p);
  if (pool->failIn.load(std::memory_order_relaxed) > 0 && countdown(pool->failIn)) return nullptr;
  std::lock_guard<SpinLock> g(pool->mu);
  BlockHeader* hdr = take(pool, size, flags);
  return hdr ? blockOf(hdr) : nullptr;
}

// A block that is not this pool's is left alone.
void poolFree(XQPool* p, void* block) {
  if (!block) return;
  Pool* pool = as<Pool>(p);
  std::lock_guard<SpinLock> g(pool->mu);
  if (BlockHeader* hdr = headerIn(pool, block)) release(hdr);
}

// Pages of a mapped block that its next steps will write.
struct Room {
  char* at = nullptr;
  size_t bytes = 0;
};

// A mapped block grown a step at a time (a batch at most) has its pages
// brought in up to the end of the batch its new end lies in, each time it
// enters the next batch or is remapped, rather than a fault per page as each
// step first writes it. No page is brought in further ahead, so a block that
// stops growing holds little more than it would have; a block grown by more
// than a batch is left to fault in as it is written.
constexpr size_t kAheadBatch = size_t(64) << 10;

void roomAhead(BlockHeader* hdr, size_t oldSize, size_t size, size_t length, bool remapped, Room* room) {
  const size_t from = sizeof(BlockHeader) + oldSize, to = sizeof(BlockHeader) + size;
  if (to <= from || to - from > kAheadBatch) return;
  if (!remapped && (to - 1) / kAheadBatch == (from - 1) / kAheadBatch) return;
  const size_t start = from / pageSize() * pageSize();
  const size_t end = std::min(roundUp(to, kAheadBatch), length);
  if (end > start) *room = Room{reinterpret_cast<char*>(hdr) + start, end - start};
}

// Grows or shrinks a block where it lies, when that is possible without
// copying: within a small block's class, within a mapped block's mapping or
// by remapping it, and with the C library's realloc for the rest. The block
// in its new place, or null with the block left as it was.
BlockHeader* resize(Pool* pool, BlockHeader* hdr, size_t size, Room* room) {
  switch (kindOf(hdr)) {
    case KIND_SMALL:
      return classOf(size) <= (hdr->info >> 2) ? hdr : nullptr;
    case KIND_MAPPED: {
      const size_t length = hdr->info & ~KIND_MASK;
      if (sizeof(BlockHeader) + size <= length) {
        roomAhead(hdr, hdr->size, size, length, false, room);
        return hdr;
      }
      // Room for growing on: a buffer grown in small steps is remapped
      // a logarithmic number of times.
      const size_t want = std::max(mappingFor(size), roundUp(length + length / 2, pageSize()));
      const size_t oldSize = hdr->size;
      unlink(hdr);
      void* moved = mremap(hdr, length, want, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) {
        link(pool, hdr);
        return nullptr;
      }
      auto* grown = static_cast<BlockHeader*>(moved);
      grown->info = want | KIND_MAPPED;
      link(pool, grown);
      roomAhead(grown, oldSize, size, want, true, room);
      return grown;
    }
    default: {
      if (sizeof(BlockHeader) + size >= kMapLimit) return nullptr;
      // Out of the list while it may move.
      unlink(hdr);
      auto* grown = static_cast<BlockHeader*>(std::realloc(hdr, sizeof(BlockHeader) + size));
      link(pool, grown ? grown : hdr);
      return grown;
    }
  }
}

void* poolRealloc(XQPool* p, void* block, size_t size, uint32_t flags) {
  if (reallocationFails()) return nullptr;
  if (!block) return poolAlloc(p, size, flags);
  if (tooLarge(size)) return nullptr;
  Pool* pool = as<Pool>(p);
  std::unique_lock<SpinLock> g(pool->mu);
  BlockHeader* hdr = headerIn(pool, block);
  if (!hdr) return nullptr;
  const size_t old = hdr->size;
  Room room;
  BlockHeader* moved = resize(pool, hdr, size, &room);
  if (!moved) {
    // Another kind of block: a new one, the content copied over (the pages
    // of a new mapping that the copy writes brought in at once).
    if (!(moved = take(pool, size, 0))) return nullptr;
    if (kindOf(moved) == KIND_MAPPED) populate(moved, sizeof(BlockHeader) + std::min(old, size));
    std::memcpy(blockOf(moved), blockOf(hdr), std::min(old, size));
    release(hdr);
  }
  if (moved->size != size) {
    // Grown or shrunk where it lies.
    if (size > old)
      holdBytes(size - old);
    else
      dropBytes(old - size);
    size_t& bytes = kindOf(moved) == KIND_SMALL ? pool->smallBytes : pool->largeBytes;
    bytes = bytes - old + size;
  }
  moved->size = size;
  if ((flags & POOL_ZERO_FILL) && size > old) std::memset(static_cast<char*>(blockOf(moved)) + old, 0, size - old);
  void* out = blockOf(moved);
  // The pages ahead come in without holding the pool's lock.
  g.unlock();
  populate(room.at, room.bytes);
  return out;
}

XQStatus poolEmpty(XQPool* p) {
  Pool* pool = as<Pool>(p);
  std::lock_guard<SpinLock> g(pool->mu);
  while (pool->head.next != &pool->head) release(pool->head.next);
  dropBytes(pool->smallBytes);
  releaseChunks(pool);
  return 0;
}

// Pool records that are gone, emptied, for the next pools: a module that
// makes a pool per message then allocates no record for it. Under the
// address checker each pool is a record of its own, so that it sees a use
// of a destroyed pool.
struct SparePools {
#ifdef XQK_POOL_PLAIN
  static constexpr size_t kMax = 0;
#else
  static constexpr size_t kMax = 32;
#endif
  SpinLock mu;
  Pool* pool[kMax + 1];
  size_t n = 0;
};
SparePools& sparePools() {
  static SparePools* s = new SparePools;  // pools may go after static destruction
  return *s;
}

Pool* takeSparePool() {
  SparePools& s = sparePools();
  std::lock_guard<SpinLock> g(s.mu);
  return s.n ? s.pool[--s.n] : nullptr;
}

bool keepSparePool(Pool* pool) {
  SparePools& s = sparePools();
  std::lock_guard<SpinLock> g(s.mu);
  if (s.n >= SparePools::kMax) return false;
  std::memset(pool->word, 0, sizeof pool->word);
  s.pool[s.n++] = pool;
  return true;
}

// The chunks and the blocks of their own, with what the blocks asked for.
XQStatus poolInfo(XQPool* p, XQPoolInfo* out) {
  if (!p || !out) return XQS_INVALID;
  Pool* pool = as<Pool>(p);
  std::lock_guard<SpinLock> g(pool->mu);
  size_t size = 0, containers = 0;
  for (Chunk* c = pool->chunks; c; c = c->next, ++containers) size += c->bytes;
  for (BlockHeader* b = pool->head.next; b && b != &pool->head; b = b->next, ++containers)
    size += b->size + sizeof(BlockHeader);
  const size_t held = pool->smallBytes + pool->largeBytes;
  out->name = pool->name.empty() ? nullptr : pool->name.c_str();
  out->size = int64_t(size);
  out->free = size > held ? int64_t(size - held) : 0;
  out->containers = int64_t(containers);
  return 0;
}

XQStatus poolDestroy(void* p) {
  Pool* pool = as<Pool>(p);
  if (!pool->destroyCallKnown) [[unlikely]] {
    pool->destroyCall = callId("pool.destroy " + pool->name);
    pool->destroyCallKnown = true;
  }
  recordInline(pool->destroyCall);
  poolEmpty(reinterpret_cast<XQPool*>(pool));
  --K().livePools;
  if (!keepSparePool(pool)) delete pool;
  return 0;
}

}  // namespace

size_t liveBlocks() { return sumOverPools([](const Pool& p) { return p.smallLive + p.largeLive; }); }
size_t heldBytes() { return sumOverPools([](const Pool& p) { return p.smallBytes + p.largeBytes; }); }

size_t peakHeldBytes() {
  if (!g_peakFollowed.load(std::memory_order_relaxed)) return heldBytes();
  return g_heldAtReset.load(std::memory_order_relaxed) + size_t(g_peakSinceReset.load(std::memory_order_relaxed));
}

void resetPeakHeldBytes() {
  g_peakFollowed.store(true, std::memory_order_relaxed);
  g_heldSinceReset.store(0, std::memory_order_relaxed);
  g_peakSinceReset.store(0, std::memory_order_relaxed);
  g_heldAtReset.store(heldBytes(), std::memory_order_relaxed);
}

void dropSparePoolMemory() {
  // The pools still alive no longer count: the next boot starts from none.
  g_poolGeneration.fetch_add(1, std::memory_order_relaxed);
  SpareChunks& chunks = spareChunks();
  {
    std::lock_guard<SpinLock> g(chunks.mu);
    while (chunks.n) std::free(chunks.chunk[--chunks.n]);
  }
  {
    SparePools& pools = sparePools();
    std::lock_guard<SpinLock> g(pools.mu);
    while (pools.n) delete pools.pool[--pools.n];
  }
  SpareMappings& maps = spareMappings();
  std::lock_guard<SpinLock> g(maps.mu);
  while (maps.n) {
    --maps.n;
    munmap(maps.at[maps.n], maps.length[maps.n]);
  }
  maps.bytes = 0;
}

bool freePoolBlock(void* block) {
  BlockHeader* hdr = headerOf(block);
  if (!hdr) return false;
  Pool* pool = hdr->pool;
  std::lock_guard<SpinLock> g(pool->mu);
  release(hdr);
  return true;
}

void failPoolAllocation(const std::string& name, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.poolAllocation[name] = nth;
  g_poolFaultArmed = true;
}

Object* makePool(std::string_view name) {
  Pool* pool = takeSparePool();
  if (!pool) pool = new Pool;
  if (pool->name != name) {
    pool->name = name;
    pool->destroyCallKnown = false;
  }
  pool->generation = g_poolGeneration.load(std::memory_order_relaxed);
  pool->failIn = 0;
  if (g_poolFaultArmed.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    auto it = K().faults.poolAllocation.find(name);
    if (it != K().faults.poolAllocation.end()) {
      pool->failIn = it->second;
      K().faults.poolAllocation.erase(it);
    }
    g_poolFaultArmed = !K().faults.poolAllocation.empty();
  }
  pool->set(OBJ_DESTROY, poolDestroy);
  pool->set(POOL_ALLOC, poolAlloc);
  pool->set(POOL_FREE, poolFree);
  pool->set(POOL_REALLOC, poolRealloc);
  pool->set(POOL_EMPTY, poolEmpty);
  pool->set(POOL_INFO, poolInfo);
  ++K().livePools;
  return pool;
}

}  // namespace xqk
