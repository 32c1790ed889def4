// The growable array: growth and shrinking, the statuses at the edges, and
// concurrent writers against readers.
#include <gtest/gtest.h>

#include <atomic>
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

// Appends, removals and updates against readers: every value a reader sees
// is one that was put in, and after the run the count and the contents add
// up, with every update kept.
TEST_F(ArrayTest, ConcurrentWritersAgainstReaders) {
  sfArray* a = sfArrayInit(nullptr, nullptr);
  constexpr int kAppenders = 3, kPerAppender = 4000, kRemovals = 3000;
  for (int i = 0; i < 100; ++i) sfArrayAppend(a, 1);  // slots the updater marks
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int64_t> removedSum{0};
  std::vector<std::thread> readers, writers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      xqk::adoptThread("reader");
      while (!stop.load()) {
        const int64_t n = sfArrayCount(a);
        XQStatus st = 0;
        const uint64_t v = sfArraySubscript(a, n > 0 ? n - 1 : 0, &st);
        if (st == 0 && n > 0 && v == 0) ++bad;
      }
      xqk::releaseThread();
    });
  for (int w = 0; w < kAppenders; ++w)
    writers.emplace_back([&] {
      xqk::adoptThread("appender");
      for (int i = 0; i < kPerAppender; ++i) EXPECT_EQ(sfArrayAppend(a, 1), 0u);
      xqk::releaseThread();
    });
  writers.emplace_back([&] {
    xqk::adoptThread("remover");
    for (int i = 0; i < kRemovals; ++i) {
      while (sfArrayCount(a) <= 150) std::this_thread::yield();  // slot 0 stays
      XQStatus st = 0;
      const uint64_t v = sfArrayRemoveLast(a, &st);
      EXPECT_EQ(st, 0u);
      removedSum += int64_t(v);
    }
    xqk::releaseThread();
  });
  writers.emplace_back([&] {
    xqk::adoptThread("updater");
    // Slot 0 is never removed (removals take the last, and there are always
    // more than 100 elements); each update adds one to it.
    for (int i = 0; i < 2000; ++i) {
      XQStatus st = 0;
      const uint64_t old = sfArraySubscript(a, 0, &st);
      sfArrayUpdateValue(a, 0, old + 1, &st);
      EXPECT_EQ(st, 0u);
    }
    xqk::releaseThread();
  });
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  const int64_t count = sfArrayCount(a);
  EXPECT_EQ(count, 100 + kAppenders * kPerAppender - kRemovals);
  int64_t sum = 0;
  for (int64_t i = 0; i < count; ++i) sum += int64_t(sfArraySubscript(a, i, nullptr));
  EXPECT_EQ(sfArraySubscript(a, 0, nullptr), 2001u);  // no update lost
  EXPECT_EQ(sum + removedSum.load(), 100 + kAppenders * kPerAppender + 2000);
  sfArrayDestroy(a);
}

}  // namespace
