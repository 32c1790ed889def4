// The stand-in kernel's pools: blocks that move on reallocation stay in
// their pool, blocks of other pools and of the C library are told apart, and
// pools shared by threads keep their count.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/poolinfo.h"

using namespace xq;

namespace {

class PoolTest : public xqtest::KernelTest {
 protected:
  XQPool* pool(const char* name) { return service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name); }
  static void* alloc(XQPool* p, size_t n, uint32_t flags = 0) { return slotFn<PoolAllocFn>(p, POOL_ALLOC)(p, n, flags); }
  static void* realloc(XQPool* p, void* b, size_t n, uint32_t flags = 0) {
    return slotFn<PoolReallocFn>(p, POOL_REALLOC)(p, b, n, flags);
  }
  static void free(XQPool* p, void* b) { slotFn<PoolFreeFn>(p, POOL_FREE)(p, b); }
  void kernelFree(void* b) { service<FreeFn>(h, K_FREE)(h, b); }
};

bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

TEST_F(PoolTest, GrowingKeepsTheContentZeroFillsTheRestAndTheBlockInItsPool) {
  XQPool* p = pool("grow");
  // Neighbours on both sides, so that a block that moves must be relinked.
  void* before = alloc(p, 24);
  auto* b = static_cast<unsigned char*>(alloc(p, 10, POOL_ZERO_FILL));
  void* after = alloc(p, 24);
  std::memcpy(b, "0123456789", 10);
  size_t size = 10;
  // Small steps, then blocks large enough for the C library to remap, then
  // back down.
  for (size_t next : {size_t(100), size_t(4096), size_t(1) << 20, size_t(3) << 20, size_t(50)}) {
    b = static_cast<unsigned char*>(realloc(p, b, next, POOL_ZERO_FILL));
    ASSERT_NE(b, nullptr) << next;
    EXPECT_TRUE(aligned16(b)) << next;
    EXPECT_EQ(std::memcmp(b, "0123456789", 10), 0) << next;
    for (size_t i = 10; i < next; ++i) {
      const unsigned char want = i < size ? 0xAB : 0;  // kept, or new and zero
      if (b[i] != want) FAIL() << "byte " << i << " after growing to " << next;
    }
    std::memset(b + 10, 0xAB, next - 10);
    size = next;
  }
  // A null block is a new one of the pool.
  void* fresh = realloc(p, nullptr, 8);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(xqk::liveBlocks(), 4u);
  free(p, before);
  kernelFree(b);  // the free service finds the moved block's pool
  EXPECT_EQ(xqk::liveBlocks(), 2u);
  destroyObject(p);  // frees after and fresh, and nothing twice
  EXPECT_EQ(xqk::liveBlocks(), 0u);
  (void)after;
}

// Blocks handed out again, after a free or after the pool was emptied, are
// zero-filled when asked, do not overlap, and keep the count right.
TEST_F(PoolTest, BlocksGivenOutAgainAreZeroFilledAndApart) {
  XQPool* p = pool("reuse");
  const size_t sizes[] = {1, 16, 40, 100, 500, 976, 977, 2000, 70000, 300000};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<unsigned char*, size_t>> held;
    for (int copy = 0; copy < 40; ++copy)
      for (size_t n : sizes) {
        auto* b = static_cast<unsigned char*>(alloc(p, n, POOL_ZERO_FILL));
        ASSERT_NE(b, nullptr) << n;
        EXPECT_TRUE(aligned16(b)) << n;
        for (size_t i = 0; i < n; ++i)
          if (b[i] != 0) FAIL() << "byte " << i << " of a block of " << n << " in round " << round;
        std::memset(b, 0xA0 + copy % 16, n);
        held.emplace_back(b, n);
      }
    EXPECT_EQ(xqk::liveBlocks(), held.size());
    // Each block still holds its own filling: none overlaps another.
    for (size_t k = 0; k < held.size(); ++k) {
      const unsigned char want = static_cast<unsigned char>(0xA0 + (k / std::size(sizes)) % 16);
      auto [b, n] = held[k];
      if (b[0] != want || b[n - 1] != want) FAIL() << "block " << k << " of " << n << " was overwritten";
    }
    if (round == 0) {
      for (auto [b, n] : held) free(p, b);  // back to the pool one by one
    } else {
      ASSERT_EQ(slotFn<PoolEmptyFn>(p, POOL_EMPTY)(p), 0u);  // all at once
    }
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
  destroyObject(p);
}

// A buffer grown a page at a time, as a writer's stream grows it, keeps what
// it held at every step, whatever kind of block it has become.
TEST_F(PoolTest, ABufferGrownStepByStepKeepsItsContent) {
  XQPool* p = pool("stream");
  constexpr size_t kStep = 4096;
  auto* b = static_cast<unsigned char*>(alloc(p, kStep));
  ASSERT_NE(b, nullptr);
  size_t size = kStep;
  const auto pattern = [](size_t i) { return static_cast<unsigned char>(i * 131 + i / 4096); };
  for (size_t i = 0; i < size; ++i) b[i] = pattern(i);
  while (size < (size_t(6) << 20)) {
    b = static_cast<unsigned char*>(realloc(p, b, size + kStep));
    ASSERT_NE(b, nullptr) << size;
    for (size_t i = size; i < size + kStep; ++i) b[i] = pattern(i);
    size += kStep;
  }
  for (size_t i = 0; i < size; ++i)
    if (b[i] != pattern(i)) FAIL() << "byte " << i << " of " << size;
  EXPECT_EQ(xqk::liveBlocks(), 1u);
  destroyObject(p);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

// A buffer grown a page at a time past the size the C library serves mostly
// finds the page of its next step in already (a call brings in a batch of
// pages rather than a fault each), and reads the same as ever: what it held
// is kept and each new step reads zero when asked for zero.
TEST_F(PoolTest, ABufferGrownStepByStepHasItsNextPagesInAlready) {
  SKIP_WHERE_POOL_BLOCKS_ARE_PLAIN();
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  {
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool canPopulate = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    if (!canPopulate) GTEST_SKIP() << "the system brings no pages in ahead";
  }
  XQPool* p = pool("stream");
  constexpr size_t kStep = 4096;
  auto* b = static_cast<unsigned char*>(alloc(p, kStep, POOL_ZERO_FILL));
  ASSERT_NE(b, nullptr);
  const auto pattern = [](size_t i) { return static_cast<unsigned char>(i * 7 + i / 4096 + 1); };
  size_t size = kStep, steps = 0, nextIn = 0;
  for (size_t i = 0; i < size; ++i) b[i] = pattern(i);
  while (size < (size_t(3) << 20)) {
    b = static_cast<unsigned char*>(realloc(p, b, size + kStep, POOL_ZERO_FILL));
    ASSERT_NE(b, nullptr) << size;
    for (size_t i = size; i < size + kStep; ++i)
      if (b[i] != 0) FAIL() << "byte " << i << " of a new step of " << size;
    for (size_t i = size; i < size + kStep; ++i) b[i] = pattern(i);
    size += kStep;
    if (size < (size_t(1) << 20)) continue;
    // The page after the last step: in already, or past the batch brought
    // in or the block's mapping.
    const uintptr_t after = (reinterpret_cast<uintptr_t>(b) + size + page - 1) / page * page;
    unsigned char in = 0;
    ++steps;
    if (mincore(reinterpret_cast<void*>(after), page, &in) == 0 && (in & 1)) ++nextIn;
  }
  for (size_t i = 0; i < size; ++i)
    if (b[i] != pattern(i)) FAIL() << "byte " << i << " of " << size;
  EXPECT_GT(nextIn * 4, steps * 3) << nextIn << " of " << steps << " steps found the next page in";
  destroyObject(p);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(PoolTest, ABlockOfAnotherPoolOrOfTheCLibraryIsToldApart) {
  XQPool* a = pool("a");
  XQPool* b = pool("b");
  auto* inA = static_cast<char*>(alloc(a, 16));
  std::strcpy(inA, "kept");
  free(b, inA);  // not b's: left alone
  EXPECT_EQ(realloc(b, inA, 64), nullptr);
  EXPECT_STREQ(inA, "kept");
  EXPECT_EQ(xqk::liveBlocks(), 1u);
  destroyObject(b);
  EXPECT_STREQ(inA, "kept");
  // Blocks of the C library, small and large, go back to it.
  for (size_t n : {size_t(1), size_t(40), size_t(1) << 20}) kernelFree(std::malloc(n));
  EXPECT_EQ(xqk::liveBlocks(), 1u);
  destroyObject(a);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(PoolTest, AFailedReallocationLeavesTheBlockInItsPool) {
  XQPool* p = pool("p");
  auto* b = static_cast<char*>(alloc(p, 8));
  std::strcpy(b, "abc");
  xqk::failReallocation(1);
  EXPECT_EQ(realloc(p, b, 1 << 20), nullptr);
  EXPECT_STREQ(b, "abc");
  b = static_cast<char*>(realloc(p, b, 1 << 20));  // the fault was used up
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(xqk::liveBlocks(), 1u);
  destroyObject(p);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(PoolTest, ThreadsSharingAPoolKeepItsCount) {
  XQPool* shared = pool("shared");
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<void*> held;
      for (int i = 0; i < kRounds; ++i) {
        void* b = alloc(shared, size_t(16 + i % 64), POOL_ZERO_FILL);
        ASSERT_NE(b, nullptr);
        if (i % 3 == 0) b = realloc(shared, b, size_t(200 + i % 500));
        ASSERT_NE(b, nullptr);
        held.push_back(b);
        if (held.size() > 16) {
          // Each thread returns blocks both through the pool and through the free service.
          if (t % 2) free(shared, held.front()); else kernelFree(held.front());
          held.erase(held.begin());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(xqk::liveBlocks(), size_t(kThreads * 16));
  destroyObject(shared);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

// The bytes held are what the live blocks of every pool asked for, whatever
// kind of block each is and whatever it became on reallocation; the peak
// counts from its reset.
TEST_F(PoolTest, HeldBytesFollowWhatTheLiveBlocksAskedFor) {
  const size_t base = xqk::heldBytes();
  XQPool* pools[] = {pool("held a"), pool("held b")};
  struct Block {
    size_t size, resized;  // a small block, one of the C library, a mapped one
  };
  const Block blocks[] = {{24, 30}, {24, 500}, {900, 4000}, {4096, 100000}, {300000, 400000}, {size_t(2) << 20, 100}};
  std::vector<std::pair<XQPool*, void*>> held;
  size_t want = base;
  for (const Block& b : blocks) {
    XQPool* p = pools[held.size() % 2];
    held.emplace_back(p, alloc(p, b.size, POOL_ZERO_FILL));
    ASSERT_NE(held.back().second, nullptr);
    want += b.size;
    EXPECT_EQ(xqk::heldBytes(), want) << b.size;
  }
  EXPECT_EQ(xqk::liveBlocks(), held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    auto& [p, block] = held[i];
    block = realloc(p, block, blocks[i].resized);
    ASSERT_NE(block, nullptr);
    want = want - blocks[i].size + blocks[i].resized;
    EXPECT_EQ(xqk::heldBytes(), want) << blocks[i].size << " to " << blocks[i].resized;
  }
  EXPECT_EQ(xqk::liveBlocks(), held.size());

  xqk::resetPeakHeldBytes();
  const size_t atReset = want;
  EXPECT_EQ(xqk::peakHeldBytes(), atReset);
  void* passing = alloc(pools[0], size_t(1) << 20);
  free(pools[0], passing);
  void* staying = alloc(pools[1], 100);
  EXPECT_EQ(xqk::heldBytes(), want + 100);
  EXPECT_EQ(xqk::peakHeldBytes(), want + (size_t(1) << 20));

  free(pools[1], staying);
  free(pools[0], held[0].second);
  want -= blocks[0].resized;
  EXPECT_EQ(xqk::heldBytes(), want);
  slotFn<PoolEmptyFn>(pools[1], POOL_EMPTY)(pools[1]);
  for (size_t i = 1; i < held.size(); i += 2) want -= blocks[i].resized;
  EXPECT_EQ(xqk::heldBytes(), want);
  EXPECT_EQ(xqk::liveBlocks(), held.size() / 2 - 1);
  for (XQPool* p : pools) destroyObject(p);
  EXPECT_EQ(xqk::heldBytes(), base);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
  EXPECT_EQ(xqk::peakHeldBytes(), atReset + (size_t(1) << 20));
}

// A middling block given back to the C library's side of a pool serves the
// next pool's blocks of its size or less: zero-filled when asked, growing
// with its content, and counted like any other.
TEST_F(PoolTest, AMiddlingBlockOfAnEarlierPoolServesTheNextClean) {
  const size_t sizes[] = {4000, 3000, 16000, 1200, 4000};
  for (size_t round = 0; round < std::size(sizes); ++round) {
    XQPool* p = pool("middling");
    auto* zeroed = static_cast<unsigned char*>(alloc(p, sizes[round], POOL_ZERO_FILL));
    ASSERT_NE(zeroed, nullptr);
    for (size_t k = 0; k < sizes[round]; ++k)
      if (zeroed[k] != 0) FAIL() << "round " << round << ", byte " << k;
    auto* other = static_cast<unsigned char*>(alloc(p, sizes[round]));
    ASSERT_NE(other, nullptr);
    std::memset(zeroed, 0xAB, sizes[round]);
    std::memset(other, 0xCD, sizes[round]);
    zeroed = static_cast<unsigned char*>(realloc(p, zeroed, sizes[round] + 5000));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[sizes[round] - 1], 0xAB);
    EXPECT_EQ(other[0], 0xCD);
    EXPECT_EQ(xqk::liveBlocks(), 2u);
    EXPECT_EQ(xqk::heldBytes(), 2 * sizes[round] + 5000);
    free(p, other);
    EXPECT_EQ(xqk::liveBlocks(), 1u);
    destroyObject(p);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
    EXPECT_EQ(xqk::heldBytes(), 0u);
  }
}

// Pools made and dropped one after another, as a client makes one per
// message: what the last pool wrote in its chunk and its large blocks never
// shows through a zero-filled block of the next, blocks written to the end
// keep apart, and a large block grown in place keeps its content.
TEST_F(PoolTest, ThePoolOfTheNextMessageSeesNothingOfTheLast) {
  const size_t larges[] = {size_t(1) << 20, (size_t(1) << 20) - 100, size_t(3) << 20, size_t(600) << 10};
  for (int message = 0; message < 6; ++message) {
    XQPool* p = pool("message");
    const unsigned char mark = static_cast<unsigned char>(0x11 * (message + 1));
    std::vector<std::pair<unsigned char*, size_t>> held;
    for (int i = 0; i < 60; ++i) {
      const size_t n = size_t(8 + (i * 37) % 300);
      const uint32_t flags = i % 2 ? POOL_ZERO_FILL : 0;
      auto* b = static_cast<unsigned char*>(alloc(p, n, flags));
      ASSERT_NE(b, nullptr);
      if (flags)
        for (size_t k = 0; k < n; ++k)
          if (b[k] != 0) FAIL() << "small block of " << n << " in message " << message << ", byte " << k;
      held.emplace_back(b, n);
    }
    for (size_t n : larges) {
      for (uint32_t flags : {uint32_t(0), uint32_t(POOL_ZERO_FILL)}) {
        auto* b = static_cast<unsigned char*>(alloc(p, n, flags));
        ASSERT_NE(b, nullptr);
        if (flags)
          for (size_t k = 0; k < n; ++k)
            if (b[k] != 0) FAIL() << "large block of " << n << " in message " << message << ", byte " << k;
        held.emplace_back(b, n);
      }
    }
    for (auto [b, n] : held) std::memset(b, mark, n);
    for (auto [b, n] : held)
      if (b[0] != mark || b[n - 1] != mark) FAIL() << "a block of " << n << " was overwritten in message " << message;
    // The last large block grows where it is or moves, with its content.
    auto [last, n] = held.back();
    auto* grown = static_cast<unsigned char*>(realloc(p, last, n + (size_t(2) << 20)));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], mark);
    EXPECT_EQ(grown[n - 1], mark);
    EXPECT_EQ(xqk::liveBlocks(), held.size());
    destroyObject(p);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
}

}  // namespace

namespace {

// A pool tells its name, the bytes it holds, the part not given out and its
// containers; a pool without a name has none.
TEST_F(PoolTest, InfoTellsNameSizeFreeAndContainers) {
  XQPool* named = pool("described");
  XQPool* unnamed = pool(nullptr);
  auto info = [](XQPool* p) {
    XQPoolInfo i{};
    EXPECT_EQ(slotFn<PoolInfoFn>(p, POOL_INFO)(p, &i), 0u);
    return i;
  };
  XQPoolInfo empty = info(unnamed);
  EXPECT_EQ(empty.name, nullptr);
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(empty.containers, 0);
  void* small = alloc(named, 100);
  void* large = alloc(named, 1 << 20);
  XQPoolInfo i = info(named);
  EXPECT_STREQ(i.name, "described");
  EXPECT_GE(i.size, (1 << 20) + 100);
  EXPECT_EQ(i.free, i.size - (1 << 20) - 100);
  EXPECT_GE(i.containers, 2);
  free(named, large);
  EXPECT_LT(info(named).size, i.size);
  free(named, small);
  destroyObject(named);
  destroyObject(unnamed);
}

}  // namespace
