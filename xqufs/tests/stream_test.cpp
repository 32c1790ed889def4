// GCS write streams, synchronous and asynchronous.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "ufs_fixture.h"

using namespace ufstest;
using ::testing::ElementsAre;

namespace {

constexpr int64_t MiB = 1 << 20;

class StreamTest : public UfsTest {
 protected:
  // The byte counts of the store's writes since the mark.
  std::vector<int64_t> writes(int64_t from) const {
    // Keeps the log's order, so the result shows the chunk sizes in the order they reached the
    // store.
    std::vector<int64_t> out;
    for (const Call& c : calls(from))
      if (c.op == XQGCS_OP_WRITE) out.push_back(c.bytes);
    return out;
  }
  static std::string pattern(int64_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    // The period of 23 does not divide the 8 MiB chunk size: chunks at 0, 8 and 16 MiB start with
    // 'a', 'c' and 'e', so swapped chunks change the content.
    for (int64_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>('a' + i % 23);
    return s;
  }
};

TEST_F(StreamTest, ASynchronousStreamWritesEachCallThroughThenCloses) {
  XQUFS* o = connected({.root = "out"});
  XQUFSWriteStream s{};
  const int64_t from = mark();
  ASSERT_EQ(o->openWriteStream(o, "sync.bin", 8, &s, 0), 0u);
  EXPECT_EQ(o->writeBytesToStream(o, &s, "0123456789", 10), 0u);
  // Written bytes are not visible as an object until the close publishes them.
  EXPECT_EQ(object("out/sync.bin"), "<missing>");
  EXPECT_EQ(o->writeBytesToStream(o, &s, "abcdefghij", 10), 0u);
  EXPECT_EQ(o->closeWriteStream(o, &s), 0u);
  EXPECT_THAT(ops(from), ElementsAre(XQGCS_OP_OPEN_WRITE, XQGCS_OP_WRITE, XQGCS_OP_WRITE, XQGCS_OP_CLOSE_WRITE));
  // Here the root of the parameters is joined to the path.
  EXPECT_EQ(calls(from)[0].name, "out/sync.bin");
  EXPECT_EQ(object("out/sync.bin"), "0123456789abcdefghij");
  EXPECT_EQ(kernelCalls("thread.create"), 0);
  EXPECT_EQ(s.gcsWriteHandle, nullptr);
  // The first close cleared the handle, so a second one finds no open stream and says so without
  // touching the store.
  EXPECT_EQ(o->closeWriteStream(o, &s), XQS_UNAVAILABLE);
}

TEST_F(StreamTest, AStoreThatRefusesTheOpenGivesUnavailable) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  // The caller gets XQS_UNAVAILABLE and not the store's own code 9. The store is opened before any
  // thread is made, so a refusal leaves no writer to stop.
  store->failOperation(XQGCS_OP_OPEN_WRITE, 1, 9, false);
  XQUFSWriteStream s{};
  EXPECT_EQ(o->openWriteStream(o, "x", 1, &s, XQUFS_STREAM_ASYNC), XQS_UNAVAILABLE);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(kernelCalls("thread.create"), 0);
}

TEST_F(StreamTest, AnAsynchronousStreamUploadsLargeWritesInChunksInOrder) {
  XQUFS* o = connected();
  XQUFSWriteStream s{};
  const std::string data = pattern(20 * MiB);
  const int64_t from = mark();
  ASSERT_EQ(o->openWriteStream(o, "big", 3, &s, XQUFS_STREAM_ASYNC), 0u);
  EXPECT_EQ(s.async, 1);
  EXPECT_NE(s.writerThread, nullptr);
  EXPECT_EQ(kernelCalls("thread.create UFS Async Writer"), 1);
  ASSERT_EQ(o->writeBytesToStream(o, &s, data.data(), static_cast<int64_t>(data.size())), 0u);
  ASSERT_EQ(o->closeWriteStream(o, &s), 0u);
  // One 20 MiB call is cut into chunks of at most 8 MiB: 8 + 8 + 4.
  EXPECT_THAT(writes(from), ElementsAre(8 * MiB, 8 * MiB, 4 * MiB));
  // The store's write is closed only after the queued chunks have been uploaded, otherwise the
  // tail would be lost.
  EXPECT_EQ(ops(from).back(), XQGCS_OP_CLOSE_WRITE);
  // Compared inside EXPECT_TRUE, which keeps a failure from printing two 20 MiB strings.
  EXPECT_TRUE(object("big") == data);
  EXPECT_EQ(s.writerContext, nullptr);
}

TEST_F(StreamTest, ManySmallWritesUploadOneChunkEachAndTheCloseWaitsForThemAll) {
  XQUFS* o = connected();
  XQUFSWriteStream s{};
  const int64_t from = mark();
  ASSERT_EQ(o->openWriteStream(o, "small", 5, &s, XQUFS_STREAM_ASYNC), 0u);
  std::string expect;
  for (int i = 0; i < 50; ++i) {
    const std::string piece = std::to_string(i) + ",";
    expect += piece;
    ASSERT_EQ(o->writeBytesToStream(o, &s, piece.data(), static_cast<int64_t>(piece.size())), 0u);
  }
  ASSERT_EQ(o->closeWriteStream(o, &s), 0u);
  const std::vector<int64_t> w = writes(from);
  // Small writes are not merged: each call becomes a chunk of its own, even though a piece is 2 or
  // 3 bytes long.
  EXPECT_EQ(w.size(), 50u);
  EXPECT_EQ(ops(from).back(), XQGCS_OP_CLOSE_WRITE);
  EXPECT_EQ(object("small"), expect);
}

TEST_F(StreamTest, TheCallerWaitsWhileAllThreeBuffersAreInFlight) {
  XQUFS* o = connected();
  XQUFSWriteStream s{};
  ASSERT_EQ(o->openWriteStream(o, "held", 4, &s, XQUFS_STREAM_ASYNC), 0u);
  // Uploads now block inside the store until released, which keeps the buffers occupied.
  store->holdWrites(true);
  for (const char* c : {"1", "2", "3"}) ASSERT_EQ(o->writeBytesToStream(o, &s, c, 1), 0u);
  // The writer holds the first chunk in its upload; the other two wait in
  // the queue: no buffer is free for a fourth.
  store->awaitHeldWrites(1);
  // Atomic because the caller thread sets it while the test thread reads it.
  std::atomic<bool> fourthDone{false};
  std::thread caller([&] {
    EXPECT_EQ(o->writeBytesToStream(o, &s, "4", 1), 0u);
    fourthDone = true;
  });
  store->awaitHeldWrites(1);
  EXPECT_FALSE(fourthDone.load());
  // Finishing one upload gives its buffer back, and the waiting fourth write takes it; the join
  // returns once that write is done.
  store->releaseWrites(1);
  caller.join();
  EXPECT_TRUE(fourthDone.load());
  // Has to come before the close, which waits for the remaining uploads and would hang while they
  // are held.
  store->holdWrites(false);
  ASSERT_EQ(o->closeWriteStream(o, &s), 0u);
  EXPECT_EQ(object("held"), "1234");
}

TEST_F(StreamTest, AFailedUploadReachesTheCallerAndNothingAfterItIsUploaded) {
  struct Case {
    const char* what;
    int writesAfterFailure;  // writes attempted before the close
  } cases[] = {{"reported by a later write", 8}, {"reported by the close", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQUFS* o = connected();
    XQUFSWriteStream s{};
    ASSERT_EQ(o->openWriteStream(o, "fail", 4, &s, XQUFS_STREAM_ASYNC), 0u);
    const int64_t from = mark();
    // The second upload fails. Its code 0x44 is not what the caller sees: both the later write and
    // the close give XQGCS_CALL_FAILED.
    store->failOperation(XQGCS_OP_WRITE, 2, 0x44, false);
    XQStatus seen = 0;
    // Makes up to 10 writes in the first case and exactly 2 in the second, stopping at the first
    // error. The first two must succeed, because a write returns once its chunk is queued and not
    // when it is uploaded.
    for (int i = 0; i < 2 + c.writesAfterFailure && seen == 0; ++i) {
      seen = o->writeBytesToStream(o, &s, "chunk", 5);
      if (i < 2) {
        ASSERT_EQ(seen, 0u);
      }
      if (i == 1) {
        // Wait until the second chunk's upload has failed.
        while (writes(from).size() < 2) std::this_thread::yield();
      }
    }
    // The upload's failure as the client's write gave it, as a synchronous
    // stream's write would.
    if (c.writesAfterFailure) {
      EXPECT_EQ(seen, XQGCS_CALL_FAILED);
    }
    XQThread* writer = s.writerThread;
    EXPECT_NE(writer, nullptr);
    // The close reports the failure even when a write has already done so, so a caller that checks
    // just the close still learns of it.
    EXPECT_EQ(o->closeWriteStream(o, &s), XQGCS_CALL_FAILED);
    // Chunks queued after the failed one are dropped, yet the store's write is still closed and
    // the writer's events are destroyed.
    EXPECT_EQ(writes(from).size(), 2u);
    EXPECT_EQ(ops(from).back(), XQGCS_OP_CLOSE_WRITE);
    EXPECT_EQ(kernelCalls("event.destroy"), kernelCalls("event.create"));
    EXPECT_EQ(s.writerThread, nullptr);
    destroy(o);
  }
}

TEST_F(StreamTest, AFailedAsynchronousOpenLeavesNothingRunningOrAllocated) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  const size_t pools = xqk::livePools();
  // Whatever fails, nothing stays behind, the store's write is closed when
  // it was opened, and closing the record afterwards is harmless.
  auto check = [&](XQUFSWriteStream& s, int64_t from, XQStatus st, int refusedEvents = 0) {
    EXPECT_EQ(st, XQS_NOMEM);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
    // A refused create is logged like a successful one but has nothing to destroy, so it is
    // subtracted before the two counts are compared.
    EXPECT_EQ(kernelCalls("event.create") - refusedEvents, kernelCalls("event.destroy"));
    const std::vector<int32_t> log = ops(from);
    // The log is empty when the failure came before the store was opened; otherwise it must show
    // the open and its matching close, with no write between them.
    if (!log.empty()) {
      EXPECT_THAT(log, ElementsAre(XQGCS_OP_OPEN_WRITE, XQGCS_OP_CLOSE_WRITE));
    }
    EXPECT_EQ(s.async, 0);
    EXPECT_EQ(s.writerThread, nullptr);
    EXPECT_EQ(s.gcsWriteHandle, nullptr);
    EXPECT_EQ(o->closeWriteStream(o, &s), XQS_UNAVAILABLE);
    EXPECT_EQ(o->writeBytesToStream(o, &s, "a", 1), XQS_INVALID);
  };
  struct Step {
    const char* what;
    const char* factory;
    // Which call of the factory fails: each of the two queues has its own pool, so the second
    // xqPoolCreate hits the second queue.
    int nth;
  } steps[] = {
      {"first queue", "xqPoolCreate", 1},
      {"second queue", "xqPoolCreate", 2},
      {"event", "xqEventCreate", 1},
      {"thread", "xqThreadCreate", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    XQUFSWriteStream s{};
    const int64_t from = mark();
    // Resets the kernel call counts so that they cover this step alone; the store's log is
    // separate and uses the mark.
    xqk::clearCaptures();
    xqk::failFactory(step.factory, step.nth);
    const XQStatus st = o->openWriteStream(o, "x", 1, &s, XQUFS_STREAM_ASYNC);
    // Lifted before check() runs, so that its own close and write calls meet no fault.
    xqk::clearFaults();
    const std::string factory = step.factory;
    // The refused thread creation is itself in the log, so it is taken off; in the other steps no
    // thread may have been asked for.
    EXPECT_EQ(kernelCalls("thread.create") - (factory == "xqThreadCreate" ? 1 : 0), 0);
    check(s, from, st, factory == "xqEventCreate" ? 1 : 0);
  }
  int failed = 0;
  // Moves the fault one allocation further each time until an open succeeds, whose stream is then
  // closed normally.
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    XQUFSWriteStream s{};
    const int64_t from = mark();
    xqk::clearCaptures();
    xqk::failAllocation(nth);
    const XQStatus st = o->openWriteStream(o, "x", 1, &s, XQUFS_STREAM_ASYNC);
    xqk::clearFaults();
    if (st == 0) {
      EXPECT_EQ(o->closeWriteStream(o, &s), 0u);
      break;
    }
    // A failed allocation never finds a thread running, because the writer is started after the
    // memory it needs is in place.
    EXPECT_EQ(kernelCalls("thread.create"), 0);
    check(s, from, st);
    ++failed;
  }
  EXPECT_GE(failed, 8);  // the block, the name, the context, the queues, three buffers and their data
}

TEST_F(StreamTest, RepeatedStreamsGiveTheirMemoryBack) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  const size_t pools = xqk::livePools();
  for (int i = 0; i < 20; ++i) {
    XQUFSWriteStream s{};
    // Even rounds are synchronous and odd ones asynchronous, ten of each.
    ASSERT_EQ(o->openWriteStream(o, "again", 5, &s, i % 2 ? uint32_t{XQUFS_STREAM_ASYNC} : 0u), 0u);
    ASSERT_EQ(o->writeBytesToStream(o, &s, "bytes", 5), 0u);
    ASSERT_EQ(o->closeWriteStream(o, &s), 0u);
  }
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(xqk::livePools(), pools);
  // Each round replaces the object, so the content is one "bytes" and not twenty.
  EXPECT_EQ(object("again"), "bytes");
}

}  // namespace
