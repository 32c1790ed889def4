// The growable array: growth and shrinking, the statuses at the edges, and
// concurrent writers against readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "sfarray.h"
#include "xq/status.h"

using namespace xqn;

namespace {

class ArrayTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    xqk::adoptThread("test");
  }
  void TearDown() override {
    xqk::releaseThread();
    KernelTest::TearDown();
  }
  sfArray* filled(int n) {
    sfArray* a = sfArrayInit(nullptr, nullptr);
    for (int i = 0; i < n; ++i) EXPECT_EQ(sfArrayAppend(a, 100 + i), 0u);
    return a;
  }
};

TEST_F(ArrayTest, OwnPoolGoesWithTheArray) {
  const size_t pools = xqk::livePools();
  sfArray* a = sfArrayInit(nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sfArrayCapacity(a), 20);
  EXPECT_EQ(xqk::livePools(), pools + 1);
  EXPECT_EQ(sfArrayDestroy(a), 0u);
  EXPECT_EQ(xqk::livePools(), pools);
  EXPECT_EQ(sfArrayDestroy(nullptr), 0u);
}

TEST_F(ArrayTest, GrowthAndShrink) {
  struct Case {
    int appends;       // elements appended to a default array
    int64_t capacity;  // capacity after them
  } grow[] = {{20, 20}, {21, 40}, {41, 60}, {61, 80}, {101, 125}, {126, 156}};
  for (const Case& c : grow) {
    sfArray* a = filled(c.appends);
    EXPECT_EQ(sfArrayCapacity(a), c.capacity) << c.appends;
    EXPECT_EQ(sfArrayCount(a), c.appends);
    sfArrayDestroy(a);
  }
  struct Shrink {
    int before;        // elements in a block of 40
    int64_t capacity;  // after one removal
  } shrink[] = {{20, 20}, {21, 40}};
  for (const Shrink& c : shrink) {
    sfArray* a = filled(21);  // a block of 40
    XQStatus st = 1;
    for (int i = 21; i > c.before; --i) sfArrayRemoveLast(a, &st);
    ASSERT_EQ(sfArrayCapacity(a), 40);
    EXPECT_EQ(sfArrayRemoveFirst(a, &st), 100u);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(sfArrayCapacity(a), c.capacity) << c.before;
    EXPECT_EQ(sfArrayCount(a), c.before - 1);
    for (int i = 0; i < c.before - 1; ++i) EXPECT_EQ(sfArraySubscript(a, i, nullptr), uint64_t(101 + i));
    sfArrayDestroy(a);
  }
}

TEST_F(ArrayTest, EdgesOfIndices) {
  sfArray* a = sfArrayInit(nullptr, nullptr);
  XQStatus st = 1;
  EXPECT_EQ(sfArrayLast(a, &st), 0u);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(sfArrayRemoveLast(a, &st), 0u);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(sfArrayFirst(a, &st), 0u);
  EXPECT_EQ(st, XQS_INVALID);
  EXPECT_EQ(sfArrayRemoveFirst(a, &st), 0u);
  EXPECT_EQ(st, XQS_INVALID);
  EXPECT_EQ(sfArrayAppend(a, 7), 0u);
  EXPECT_EQ(sfArrayInsert(a, 1, 9), XQS_INVALID);  // at the count
  EXPECT_EQ(sfArrayInsert(a, -1, 9), XQS_INVALID);
  EXPECT_EQ(sfArrayInsert(a, 0, 5), 0u);
  EXPECT_EQ(sfArrayFirst(a, nullptr), 5u);
  EXPECT_EQ(sfArrayLast(a, nullptr), 7u);
  EXPECT_EQ(sfArrayUpdateValue(a, 1, 8, &st), 7u);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(sfArrayCount(a), 2);
  EXPECT_EQ(sfArrayUpdateValue(a, SFARRAY_LAST, 1, &st), 0u);
  EXPECT_EQ(st, XQS_INVALID);
  EXPECT_EQ(sfArrayUpdateValue(a, 2, 1, &st), 0u);
  EXPECT_EQ(st, XQS_INVALID);
  EXPECT_EQ(sfArraySubscript(a, 2, &st), 0u);
  EXPECT_EQ(st, XQS_INVALID);
  EXPECT_EQ(sfArrayRemove(a, -5, &st), 0u);
  EXPECT_EQ(st, XQS_INVALID);
  EXPECT_EQ(sfArrayCount(a), 2);
  sfArrayDestroy(a);
}

TEST_F(ArrayTest, RemoveAllKeepsOrResetsTheCapacity) {
  for (uint64_t keep : {0x100ull, 1ull}) {
    sfArray* a = filled(41);
    EXPECT_EQ(sfArrayCapacity(a), 60);
    EXPECT_EQ(sfArrayRemoveAllKeep(a, keep), 0u);
    EXPECT_EQ(sfArrayCount(a), 0);
    EXPECT_EQ(sfArrayCapacity(a), (keep & 0xFF) ? 60 : 20) << keep;
    sfArrayDestroy(a);
  }
}

TEST_F(ArrayTest, NullArrays) {
  XQStatus st = 0;
  EXPECT_EQ(sfArrayCount(nullptr), 0);
  EXPECT_EQ(sfArrayCapacity(nullptr), 0);
  EXPECT_EQ(sfArrayAppend(nullptr, 1), XQS_INVALID);
  EXPECT_EQ(sfArrayInsert(nullptr, 0, 1), XQS_INVALID);
  EXPECT_EQ(sfArrayRemoveAll(nullptr), XQS_INVALID);
  EXPECT_EQ(sfArraySort(nullptr, nullptr, nullptr), XQS_UNAVAILABLE);
  for (auto op : {+[](XQStatus* s) { return sfArraySubscript(nullptr, 0, s); },
                  +[](XQStatus* s) { return sfArrayUpdateValue(nullptr, 0, 1, s); },
                  +[](XQStatus* s) { return sfArrayRemove(nullptr, 0, s); }}) {
    st = 0;
    EXPECT_EQ(op(&st), 0u);
    EXPECT_EQ(st, XQS_INVALID);
  }
}

TEST_F(ArrayTest, CreationFailureIsJournalledAndLeavesNothing) {
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  for (int nth : {1, 2}) {  // the record, the first block
    xqk::clearCaptures();
    xqk::failAllocation(nth);
    EXPECT_EQ(sfArrayInitCapacity(nullptr, 5, jnl), nullptr);
    auto lines = xqk::journalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "initArrayCapacity() failure!");
    EXPECT_EQ(lines[0].severity, 4);
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  xqk::clearFaults();
}

TEST_F(ArrayTest, FailedGrowthOrPauseLeavesTheArrayUnchanged) {
  sfArray* a = filled(20);
  xqk::failAllocation(1);
  EXPECT_EQ(sfArrayAppend(a, 1), XQS_NOMEM);
  EXPECT_EQ(sfArrayCount(a), 20);
  EXPECT_EQ(sfArrayCapacity(a), 20);
  EXPECT_EQ(sfArrayAppend(a, 1), 0u);
  EXPECT_EQ(sfArrayCount(a), 21);

  // A writer holding the block lock makes the next one pause; the pause fails.
  auto* lock = reinterpret_cast<std::atomic<uint64_t>*>(a->buffer.slotB.load() ? a->buffer.slotB.load()
                                                                                : a->buffer.slotA.load());
  lock->store(1);
  xqk::failFactory("xqtWaitParms");
  EXPECT_EQ(sfArrayAppend(a, 2), XQS_UNAVAILABLE);
  lock->store(0);
  xqk::clearFaults();
  EXPECT_EQ(sfArrayCount(a), 21);
  EXPECT_EQ(sfArrayLast(a, nullptr), 1u);
  EXPECT_EQ(a->buffer.state.load() & (SKAB_WRITERS | SKAB_RESIZING), 0u);
  sfArrayDestroy(a);
}

// Distinct values that carry a tag: a reader that loads a slot it should
// not (past the count, in a block being filled or one already freed) finds
// no tag, or a writer or sequence number that was never put in.
constexpr uint64_t kTag = 0xA5C3000000000000ull;
constexpr uint64_t kTagMask = 0xFFFF000000000000ull;
constexpr uint64_t tagged(uint64_t writer, uint64_t n) { return kTag | writer << 32 | n; }
constexpr uint64_t writerOf(uint64_t v) { return (v >> 32) & 0xFFFF; }
constexpr uint64_t sequenceOf(uint64_t v) { return v & 0xFFFFFFFF; }

// The values each writer puts in: writer w puts tagged(w, 0 .. count[w]-1).
struct Writers {
  std::vector<uint64_t> count;
  bool wasPut(uint64_t v) const {
    return (v & kTagMask) == kTag && writerOf(v) < count.size() && sequenceOf(v) < count[writerOf(v)];
  }
};

// Runs readers that load the last slot and a slot chosen at random until
// stop; gives the number of values seen that were never put in.
class Readers {
 public:
  Readers(sfArray* a, const Writers& w, int count) {
    for (int r = 0; r < count; ++r)
      threads_.emplace_back([this, a, &w, r] {
        xqk::adoptThread("reader");
        std::minstd_rand rng(r + 1);
        while (!stop_.load()) {
          const int64_t n = sfArrayCount(a);
          if (n == 0) continue;
          for (int64_t i : {n - 1, int64_t(rng() % uint64_t(n))}) {
            XQStatus st = 0;
            const uint64_t v = sfArraySubscript(a, i, &st);
            if (st == 0 && !w.wasPut(v)) ++bad_;  // a failed read: the slot was removed meanwhile
          }
        }
        xqk::releaseThread();
      });
  }
  ~Readers() { stop(); }
  int stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    return bad_.load();
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> bad_{0};
};

std::vector<uint64_t> contents(sfArray* a) {
  std::vector<uint64_t> out;
  for (int64_t i = 0, n = sfArrayCount(a); i < n; ++i) out.push_back(sfArraySubscript(a, i, nullptr));
  return out;
}

// What is left and what was removed are, together, every value put in, each
// once.
void expectEachValueOnce(const Writers& w, std::vector<uint64_t> left, const std::vector<uint64_t>& removed) {
  left.insert(left.end(), removed.begin(), removed.end());
  std::sort(left.begin(), left.end());
  std::vector<uint64_t> put;
  for (uint64_t writer = 0; writer < w.count.size(); ++writer)
    for (uint64_t n = 0; n < w.count[writer]; ++n) put.push_back(tagged(writer, n));
  EXPECT_TRUE(left == put) << left.size() << " values found, " << put.size() << " put in";
}

// Appends, removals and updates against readers: every value a reader sees
// is one that was put in, and after the run each value is in the array or
// was removed, exactly once, with every update kept.
TEST_F(ArrayTest, ConcurrentWritersAgainstReaders) {
  sfArray* a = sfArrayInit(nullptr, nullptr);
  constexpr int kAppenders = 3, kPerAppender = 4000, kRemovals = 3000, kUpdates = 2000;
  // Writers 0 to 2 append; 3 fills the 99 slots after slot 0, which holds
  // the updater's (writer 4) count of updates.
  const uint64_t kFirst = kAppenders, kUpdater = kAppenders + 1;
  Writers w{{kPerAppender, kPerAppender, kPerAppender, 99, kUpdates + 1}};
  sfArrayAppend(a, tagged(kUpdater, 0));
  for (uint64_t i = 0; i < 99; ++i) sfArrayAppend(a, tagged(kFirst, i));
  Readers readers(a, w, 4);
  std::vector<uint64_t> removed;
  std::vector<std::thread> writers;
  for (uint64_t id = 0; id < kAppenders; ++id)
    writers.emplace_back([&, id] {
      xqk::adoptThread("appender");
      for (uint64_t i = 0; i < kPerAppender; ++i) EXPECT_EQ(sfArrayAppend(a, tagged(id, i)), 0u);
      xqk::releaseThread();
    });
  writers.emplace_back([&] {
    xqk::adoptThread("remover");
    for (int i = 0; i < kRemovals; ++i) {
      while (sfArrayCount(a) <= 150) std::this_thread::yield();  // slot 0 stays
      XQStatus st = 0;
      removed.push_back(sfArrayRemoveLast(a, &st));
      EXPECT_EQ(st, 0u);
    }
    xqk::releaseThread();
  });
  writers.emplace_back([&] {
    xqk::adoptThread("updater");
    // Slot 0 is never removed (removals take the last, and there are always
    // more than 100 elements); each update counts one more.
    for (int i = 0; i < kUpdates; ++i) {
      XQStatus st = 0;
      const uint64_t old = sfArraySubscript(a, 0, &st);
      sfArrayUpdateValue(a, 0, old + 1, &st);
      EXPECT_EQ(st, 0u);
    }
    xqk::releaseThread();
  });
  for (auto& t : writers) t.join();
  EXPECT_EQ(readers.stop(), 0) << "values read that were never put in";
  std::vector<uint64_t> left = contents(a);
  ASSERT_EQ(left.size(), size_t(100 + kAppenders * kPerAppender - kRemovals));
  EXPECT_EQ(left[0], tagged(kUpdater, kUpdates)) << "an update was lost";
  // Each appender's values stay in the order it appended them.
  std::vector<int64_t> last(kAppenders, -1);
  for (uint64_t v : left)
    if (writerOf(v) < kAppenders) {
      EXPECT_GT(int64_t(sequenceOf(v)), last[writerOf(v)]);
      last[writerOf(v)] = int64_t(sequenceOf(v));
    }
  // Slot 0 went through every count but the last: those values are gone.
  for (uint64_t n = 0; n < kUpdates; ++n) removed.push_back(tagged(kUpdater, n));
  expectEachValueOnce(w, left, removed);
  sfArrayDestroy(a);
}

// Orders by value, or, given a seed, by a mix of the value and the seed: a
// new seed reorders most of the array, and no input is already in order
// (which costs this quicksort the square of the count).
int32_t byKey(const void* pivot, const void* element, void* seed) {
  auto key = [seed](const void* p) {
    const uint64_t v = *static_cast<const uint64_t*>(p);
    return seed ? (v ^ *static_cast<uint64_t*>(seed)) * 0x9E3779B97F4A7C15ull : v;
  };
  const uint64_t x = key(pivot), y = key(element);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A sorter moves the slots under readers while others append and remove:
// the readers still see only values that were put in (the thread checker
// also sees every move as an atomic store), and afterwards each value is in
// the array or was removed, exactly once, and a last sort orders them.
TEST_F(ArrayTest, SortAgainstReadersAndWriters) {
  sfArray* a = sfArrayInit(nullptr, nullptr);
  constexpr int kAppenders = 2, kPerAppender = 3000, kRemovals = 2000, kSorts = 100, kFirst = 200;
  Writers w{{kPerAppender, kPerAppender, kFirst}};
  for (uint64_t i = 0; i < kFirst; ++i) sfArrayAppend(a, tagged(kAppenders, i));
  Readers readers(a, w, 4);
  std::vector<uint64_t> removed;
  std::vector<std::thread> writers;
  for (uint64_t id = 0; id < kAppenders; ++id)
    writers.emplace_back([&, id] {
      xqk::adoptThread("appender");
      for (uint64_t i = 0; i < kPerAppender; ++i) EXPECT_EQ(sfArrayAppend(a, tagged(id, i)), 0u);
      xqk::releaseThread();
    });
  writers.emplace_back([&] {
    xqk::adoptThread("remover");
    for (int i = 0; i < kRemovals; ++i) {
      while (sfArrayCount(a) <= 150) std::this_thread::yield();
      XQStatus st = 0;
      removed.push_back(sfArrayRemoveLast(a, &st));
      EXPECT_EQ(st, 0u);
    }
    xqk::releaseThread();
  });
  writers.emplace_back([&] {
    xqk::adoptThread("sorter");
    for (uint64_t seed = 1; seed <= kSorts; ++seed) EXPECT_EQ(sfArraySort(a, byKey, &seed), 0u);
    xqk::releaseThread();
  });
  for (auto& t : writers) t.join();
  EXPECT_EQ(readers.stop(), 0) << "values read that were never put in";
  ASSERT_EQ(sfArraySort(a, byKey, nullptr), 0u);
  const std::vector<uint64_t> left = contents(a);
  EXPECT_EQ(left.size(), size_t(kFirst + kAppenders * kPerAppender - kRemovals));
  EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));
  expectEachValueOnce(w, left, removed);
  sfArrayDestroy(a);
}

}  // namespace
