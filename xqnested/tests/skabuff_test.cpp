// The lock-free buffer: statuses, the switch while readers are inside, and
// every switched-away buffer freed exactly once under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "skabuff.h"
#include "xq/status.h"

using namespace xqn;

namespace {

// Under the thread checker every atomic operation is far slower, and the
// load test does a fifth of its writes.
#ifdef __SANITIZE_THREAD__
constexpr int kWritesPerWriter = 600;
#else
constexpr int kWritesPerWriter = 3000;
#endif

// A test buffer: a generation number repeated in every word, and a mark
// set when it is freed (the memory is kept to the end of the test, so a
// reader on a freed buffer shows as a mark, not as a crash).
struct TBuf {
  int64_t gen;
  int64_t words[16];
  std::atomic<int> frees{0};
};

struct Owner {
  std::mutex mu;
  std::vector<std::unique_ptr<TBuf>> all;
  std::atomic<int64_t> made{0};
  std::atomic<int64_t> freed{0};
  std::atomic<int> failRealloc{0};
  void* meeting = nullptr;  // what a test's callbacks share
  skABuff ab{};

  TBuf* make(int64_t gen) {
    auto b = std::make_unique<TBuf>();
    b->gen = gen;
    for (auto& w : b->words) w = gen;
    std::lock_guard<std::mutex> g(mu);
    all.push_back(std::move(b));
    ++made;
    return all.back().get();
  }
};

XQStatus reallocCb(void* current, void* ctx, uint64_t value, void** out) {
  Owner* o = static_cast<Owner*>(ctx);
  if (o->failRealloc.load() > 0) {
    --o->failRealloc;
    return XQS_NOMEM;
  }
  *out = o->make(current ? static_cast<TBuf*>(current)->gen + 1 : int64_t(value));
  return 0;
}

XQStatus freeCb(void* buffer, void* ctx) {
  static_cast<TBuf*>(buffer)->frees.fetch_add(1);
  ++static_cast<Owner*>(ctx)->freed;
  return 0;
}

// Reads: the buffer is whole and not freed.
XQStatus checkRead(void* buffer, void*, uint64_t, void* out) {
  TBuf* b = static_cast<TBuf*>(buffer);
  bool ok = b->frees.load() == 0;
  for (auto w : b->words) ok = ok && w == b->gen;
  if (!ok) static_cast<std::atomic<int>*>(out)->fetch_add(1);
  return 0;
}

// Writes: asks for a new buffer every value-th call.
std::atomic<int64_t> g_writes{0};
XQStatus resizeEvery(void* buffer, void*, uint64_t every, void* out) {
  if (out) *static_cast<int64_t*>(out) = static_cast<TBuf*>(buffer)->gen;
  return (g_writes.fetch_add(1) % int64_t(every)) == 0 ? XQStatus(SKAB_RESIZE) : XQStatus(0);
}

XQStatus genOf(void* buffer, void*, uint64_t, void* out) {
  *static_cast<int64_t*>(out) = static_cast<TBuf*>(buffer)->gen;
  return 0;
}

class BufferTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    xqk::adoptThread("test");
    o.ab.context = &o;
    o.ab.realloc = reallocCb;
    o.ab.free = freeCb;
    ASSERT_EQ(skABuffInit(&o.ab, o.make(0)), 0u);
    g_writes = 0;
  }
  void TearDown() override {
    skABuffDestroy(&o.ab);
    xqk::releaseThread();
    KernelTest::TearDown();
  }
  int64_t gen() {
    int64_t g = -1;
    EXPECT_EQ(skABuffRead(&o.ab, genOf, 0, &g), 0u);
    return g;
  }
  Owner o;
};

TEST_F(BufferTest, ArgumentStatuses) {
  skABuff bare{};
  EXPECT_EQ(skABuffInit(nullptr, nullptr), XQS_UNAVAILABLE);
  EXPECT_EQ(skABuffInit(&bare, nullptr), XQS_INVALID);  // no reallocate callback
  EXPECT_EQ(skABuffRead(nullptr, genOf, 0, nullptr), XQS_UNAVAILABLE);
  EXPECT_EQ(skABuffWrite(nullptr, genOf, 0, nullptr), XQS_UNAVAILABLE);
  EXPECT_EQ(skABuffReset(nullptr, 0), XQS_UNAVAILABLE);
  EXPECT_EQ(skABuffRead(&o.ab, nullptr, 0, nullptr), XQS_INVALID);
  EXPECT_EQ(skABuffWrite(&o.ab, nullptr, 0, nullptr), XQS_INVALID);
}

TEST_F(BufferTest, DestroyOfUninitialisedOrTwiceFreesNothing) {
  skABuff never{};
  never.free = freeCb;
  never.context = &o;
  never.slotA.store(o.make(7));
  EXPECT_EQ(skABuffDestroy(&never), 0u);
  EXPECT_EQ(o.freed.load(), 0);
  EXPECT_EQ(skABuffDestroy(&o.ab), 0u);
  EXPECT_EQ(o.freed.load(), 1);
  EXPECT_EQ(skABuffDestroy(&o.ab), 0u);
  EXPECT_EQ(o.freed.load(), 1);
}

TEST_F(BufferTest, ResizeSwitchesAndFreesTheOldBufferOnce) {
  int64_t seen = -1;
  EXPECT_EQ(skABuffWrite(&o.ab, resizeEvery, 1000, &seen), 0u);  // first write asks for a resize
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(gen(), 1);
  EXPECT_EQ(o.freed.load(), 1);
  EXPECT_EQ(o.all[0]->frees.load(), 1);
  EXPECT_EQ(o.ab.state.load() & (SKAB_WRITERS | SKAB_RESIZING | SKAB_OLD_PENDING), 0u);
}

TEST_F(BufferTest, FailingReallocateLeavesTheBufferUsable) {
  o.failRealloc = 1;
  int64_t seen = -1;
  EXPECT_EQ(skABuffWrite(&o.ab, resizeEvery, 1000, &seen), XQS_NOMEM);
  EXPECT_EQ(gen(), 0);
  EXPECT_EQ(o.ab.state.load() & (SKAB_WRITERS | SKAB_RESIZING), 0u);
  g_writes = 0;
  EXPECT_EQ(skABuffWrite(&o.ab, resizeEvery, 1000, &seen), 0u);
  EXPECT_EQ(gen(), 1);
}

TEST_F(BufferTest, ResetMakesABufferFromTheValue) {
  EXPECT_EQ(skABuffReset(&o.ab, 42), 0u);
  EXPECT_EQ(gen(), 42);
  EXPECT_EQ(o.freed.load(), 1);
}

// A reader inside the buffer while another thread resizes: it finishes on
// the old buffer, intact, and is the one that frees it.
TEST_F(BufferTest, ReaderInsideDuringSwitchFreesTheOldBuffer) {
  std::atomic<int> stage{0};
  struct Ctx {
    std::atomic<int>* stage;
  } ctx{&stage};
  auto slowRead = [](void* buffer, void*, uint64_t, void* out) -> XQStatus {
    auto* st = static_cast<Ctx*>(out)->stage;
    st->store(1);
    while (st->load() != 2) std::this_thread::yield();
    return static_cast<TBuf*>(buffer)->frees.load() == 0 && static_cast<TBuf*>(buffer)->gen == 0 ? 0 : XQS_INVALID;
  };
  std::thread reader([&] {
    xqk::adoptThread("reader");
    EXPECT_EQ(skABuffRead(&o.ab, slowRead, 0, &ctx), 0u);
    xqk::releaseThread();
  });
  while (stage.load() != 1) std::this_thread::yield();
  int64_t seen = -1;
  EXPECT_EQ(skABuffWrite(&o.ab, resizeEvery, 1000, &seen), 0u);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(o.freed.load(), 0);  // the reader is still inside
  stage = 2;
  reader.join();
  // Left pending, the old buffer would keep the next resize waiting for ever.
  ASSERT_EQ(o.freed.load(), 1) << "the last reader out of the old buffer frees it";
  EXPECT_EQ(o.all[0]->frees.load(), 1);
  // The next resize can go ahead once the old buffer is gone.
  g_writes = 0;
  EXPECT_EQ(skABuffWrite(&o.ab, resizeEvery, 1000, &seen), 0u);
  EXPECT_EQ(gen(), 2);
}

// Two writers whose callbacks both find the first buffer full: one resizes,
// the other is told a resize is under way, leaves, waits, and runs its
// callback again on the new buffer. A second resize would make a third
// buffer and copy the contents twice.
TEST_F(BufferTest, TwoWritersAskingForAResizeOnTheSameBufferMakeOneNewBuffer) {
  struct Meeting {
    std::atomic<int> full{0};        // callbacks that found the first buffer full
    std::atomic<int> onNew{0};       // callbacks run on a later buffer
  } meeting;
  auto fullOnce = [](void* buffer, void* ctx, uint64_t, void* out) -> XQStatus {
    auto* m = static_cast<Meeting*>(static_cast<Owner*>(ctx)->meeting);
    const int64_t g = static_cast<TBuf*>(buffer)->gen;
    *static_cast<int64_t*>(out) = g;
    if (g != 0) {
      ++m->onNew;
      return 0;
    }
    // Both writers answer on the first buffer before either resizes (a
    // bounded wait, so that a writer kept out shows as a failure, not a hang).
    ++m->full;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m->full.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return SKAB_RESIZE;
  };
  o.meeting = &meeting;
  int64_t seen[2] = {-1, -1};
  XQStatus rc[2] = {1, 1};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      xqk::adoptThread("writer");
      rc[w] = skABuffWrite(&o.ab, fullOnce, 0, &seen[w]);
      xqk::releaseThread();
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(meeting.full.load(), 2);
  EXPECT_EQ(rc[0], 0u);
  EXPECT_EQ(rc[1], 0u);
  EXPECT_EQ(seen[0], 1) << "each callback ran again on the new buffer";
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(meeting.onNew.load(), 2);
  EXPECT_EQ(o.made.load(), 2) << "one resize only";
  EXPECT_EQ(o.freed.load(), 1);
  EXPECT_EQ(o.all[0]->frees.load(), 1);
  EXPECT_EQ(gen(), 1);
  EXPECT_EQ(o.ab.state.load() & (SKAB_WRITERS | SKAB_RESIZING | SKAB_OLD_PENDING), 0u);
}

// Eight kernel threads read while two write and resize; every buffer but the
// current one is freed exactly once, and no reader sees a freed buffer.
TEST_F(BufferTest, ReadersAndResizingWritersUnderLoad) {
  std::atomic<int> bad{0}, writersDone{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < 8; ++r)
    threads.emplace_back([&] {
      xqk::adoptThread("reader");
      while (!stop.load()) EXPECT_EQ(skABuffRead(&o.ab, checkRead, 0, &bad), 0u);
      xqk::releaseThread();
    });
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&] {
      xqk::adoptThread("writer");
      for (int i = 0; i < kWritesPerWriter; ++i)
        if (skABuffWrite(&o.ab, resizeEvery, 7, nullptr) != 0) {
          ADD_FAILURE() << "write " << i << " failed";
          break;
        }
      xqk::releaseThread();
      ++writersDone;
    });
  // A buffer switched away and never freed keeps the next resize waiting
  // for ever: past a deadline, report the frees and make the writers' pauses
  // fail until they have come back.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (writersDone.load() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (writersDone.load() < 2)
    ADD_FAILURE() << "writers still waiting after 120 s with " << o.made.load() << " buffers made and "
                  << o.freed.load() << " freed: a switched-away buffer was never freed";
  while (writersDone.load() < 2) {
    xqk::failFactory("xqtWaitParms");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  xqk::clearFaults();
  for (size_t k = 8; k < threads.size(); ++k) threads[k].join();
  stop = true;
  for (int k = 0; k < 8; ++k) threads[k].join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(o.made.load(), 100);
  EXPECT_EQ(o.freed.load(), o.made.load() - 1);
  for (auto& b : o.all) EXPECT_LE(b->frees.load(), 1);
  EXPECT_EQ(o.ab.state.load() & (SKAB_WRITERS | SKAB_RESIZING | SKAB_OLD_PENDING), 0u);
  EXPECT_EQ(o.ab.oldReaders.load(), 0);
}

// Off a kernel thread the pause falls back to a plain sleep: a write that
// must wait for a resize still finishes.
TEST_F(BufferTest, WritersOffKernelThreadsStillFinish) {
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_EQ(skABuffWrite(&o.ab, resizeEvery, 5, nullptr), 0u);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(o.freed.load(), o.made.load() - 1);
}

}  // namespace
