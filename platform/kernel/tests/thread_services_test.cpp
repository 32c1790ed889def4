// The stand-in kernel's threads, events, trackers and locks as a module
// with a thread of its own uses them.
#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqk/host.h"

using namespace xq;

namespace {

// Drives the kernel's threading objects through their slot functions, partly from real second
// threads. The helpers create an event, tracker or lock, and the test that asks for one destroys
// it. The worker test follows a result from the thread's return value to its exit event, where
// test() reads it; the tracker test records releases in globals; the lock test watches atomic
// flags set by other threads. Threads are joined, or seen to post their exit event, before the
// objects they use are destroyed.
class ThreadServices : public xqtest::KernelTest {
 protected:
  XQEvent* event(const char* name) {
    XQEventParms parms{};
    return service<EventCreateFn>(h, K_EVENT_CREATE)(h, &parms, nullptr, name);
  }
  XQTrack* tracker() {
    uint64_t attributes[4] = {0, 0, 1, 0x20000000};
    return service<TrackCreateFn>(h, K_TRACK_CREATE)(h, attributes, nullptr, "test tracker");
  }
  XQLock* lock() { return service<LockCreateFn>(h, K_LOCK_CREATE)(h, &lockParms, nullptr, "test lock"); }
  static std::pair<uint32_t, int64_t> test(XQEvent* e) {
    // Both start at 7, which no test expects, so a call that fails to write them shows up.
    uint32_t posted = 7;
    int64_t status = 7;
    EXPECT_EQ(slotFn<EventTestStatusFn>(e, EVENT_TEST_STATUS)(e, &posted, &status), 0u);
    return {posted, status};
  }
};

// Lives on the test's stack and is used by the thread, so it must last until the exit event is
// posted. The loop count and flag are atomic because the worker writes them and the test reads
// them.
struct Worker {
  XQHndlp h;
  std::atomic<int> loops{0};
  std::atomic<bool> sawSelf{false};
};

// Runs until a stop is requested on its own thread object, looked up from inside the thread. Its
// return value becomes the exit event's status; 64 bits keep 0x803FC777 positive, where 32 signed
// bits would not.
int64_t workUntilStopped(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  XQThread* self = service<ThreadCurrentFn>(w->h, K_THREAD_CURRENT)(w->h);
  w->sawSelf = self != nullptr;
  while (self && !slotFn<ThreadStopRequestedFn>(self, THREAD_STOP_REQUESTED)(self)) {
    ++w->loops;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0x803FC777;
}

TEST_F(ThreadServices, ThreadStopsOnRequestAndItsResultPostsTheExitEvent) {
  XQEvent* exit = event("exit");
  Worker w{h};
  XQThreadParms parms{};
  parms.entry = workUntilStopped;
  parms.arg = &w;
  parms.exitEvent = exit;
  parms.flags = THREAD_MODULE_FLAGS;
  XQThread* t = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &parms, nullptr, "worker");
  ASSERT_NE(t, nullptr);
  while (w.loops.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(test(exit), std::make_pair(0u, int64_t(0)));  // still running
  EXPECT_EQ(slotFn<ThreadStopRequestedFn>(t, THREAD_STOP_REQUESTED)(t), 0);
  // This only asks: the worker notices at its next loop check, so the test then polls the exit
  // event.
  EXPECT_EQ(slotFn<ThreadStopRequestFn>(t, THREAD_STOP_REQUEST)(t), 0u);
  while (test(exit).first == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(w.sawSelf);
  EXPECT_EQ(test(exit), std::make_pair(1u, int64_t(0x803FC777)));
  destroyObject(t);
  destroyObject(exit);
}

TEST_F(ThreadServices, EventTestReportsTheStatusOncePosted) {
  XQEvent* e = event("e");
  EXPECT_EQ(test(e), std::make_pair(0u, int64_t(0)));
  slotFn<EventPostFn>(e, EVENT_POST)(e, 0x807FC7E1);
  EXPECT_EQ(test(e), std::make_pair(1u, int64_t(0x807FC7E1)));
  // Reset clears the status along with the posted mark.
  slotFn<EventResetFn>(e, EVENT_RESET)(e);
  EXPECT_EQ(test(e), std::make_pair(0u, int64_t(0)));
  destroyObject(e);
}

XQTrackEntry* g_released[4];
int g_releasedCount = 0;
// Called through a plain function pointer, so it keeps its record in globals: the resource
// pointers, in release order.
XQStatus noteRelease(XQTrackEntry* e) {
  g_released[g_releasedCount++] = static_cast<XQTrackEntry*>(e->resource);
  return 0;
}

TEST_F(ThreadServices, TrackerCountsFindsKeepsTheCallersWordAndReleases) {
  XQTrack* t = tracker();
  g_releasedCount = 0;
  slotFn<TrackSetCallbackFn>(t, TRACK_SET_CALLBACK)(t, 0, noteRelease);
  auto insert = slotFn<TrackInsertFn>(t, TRACK_INSERT);
  auto count = [&] {
    int64_t n = -1;
    EXPECT_EQ(slotFn<TrackCountFn>(t, TRACK_COUNT)(t, &n), 0u);
    return n;
  };
  int a = 0, b = 0, c = 0;
  const uint64_t keyA = 0x1111, keyB = 0x2222;
  XQStatus st = 1;
  XQTrackEntry* ea = insert(t, TRACK_INSERT_FIND_KEY, 0, &a, nullptr, &keyA, 8, &st);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(trackEntryWord(ea), 0u);
  // The word is returned by reference and lives in the entry, so the later find reads 5 back.
  trackEntryWord(ea) = 5;  // e.g. a logger's level
  XQTrackEntry* eb = insert(t, TRACK_INSERT_FIND_KEY, 0, &b, nullptr, &keyB, 8, &st);
  // The same key again finds the entry rather than adding one.
  EXPECT_EQ(insert(t, TRACK_INSERT_FIND_KEY, 0, &c, nullptr, &keyA, 8, &st), ea);
  EXPECT_EQ(st, XQS_TRACK_EXISTS);
  // c was not added: its insert returned a's entry, leaving two.
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(slotFn<TrackByKeyFn>(t, TRACK_BY_KEY)(t, TRACK_BY_RESOURCE, 0, &keyB, 8), eb);
  EXPECT_EQ(slotFn<TrackFindFn>(t, TRACK_FIND)(t, TRACK_BY_RESOURCE, 0, &a), ea);
  EXPECT_EQ(trackEntryWord(slotFn<TrackFindFn>(t, TRACK_FIND)(t, TRACK_BY_RESOURCE, 0, &a)), 5u);
  // Removal runs the callback; destroy runs it for what is left.
  EXPECT_EQ(slotFn<TrackRemoveFn>(t, TRACK_REMOVE)(t, TRACK_DELETE_ENTRY, eb), 0u);
  EXPECT_EQ(count(), 1);
  xqk::failFactory("xqTrackCount");
  int64_t n = 0;
  // Called directly because count() expects success, and the armed fault makes this one fail.
  EXPECT_EQ(slotFn<TrackCountFn>(t, TRACK_COUNT)(t, &n), XQS_UNAVAILABLE);
  destroyObject(t);
  ASSERT_EQ(g_releasedCount, 2);
  EXPECT_EQ(static_cast<void*>(g_released[0]), static_cast<void*>(&b));
  EXPECT_EQ(static_cast<void*>(g_released[1]), static_cast<void*>(&a));
}

TEST_F(ThreadServices, SharedHoldsCoexistAndExcludeAnExclusiveOne) {
  XQLock* l = lock();
  auto take = slotFn<LockLockFn>(l, LOCK_LOCK);
  auto release = slotFn<LockUnlockFn>(l, LOCK_UNLOCK);
  ASSERT_EQ(take(l, LOCK_SHARED, 1), 0u);
  std::atomic<bool> sharedToo{false}, exclusive{false};
  std::thread reader([&] {
    take(l, LOCK_SHARED, 1);  // beside the test's shared hold
    sharedToo = true;
    release(l);
  });
  // Joining while the test still holds the lock shows that the reader did not need it released.
  reader.join();
  EXPECT_TRUE(sharedToo);
  std::thread writer([&] {
    take(l, LOCK_EXCLUSIVE, 1);
    exclusive = true;
    release(l);
  });
  // Gives the writer time to reach the lock; a lock that let it in would set exclusive by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(exclusive);  // waits for the shared hold
  release(l);
  writer.join();
  EXPECT_TRUE(exclusive);
  // An exclusive hold keeps a shared taker out until it ends.
  ASSERT_EQ(take(l, LOCK_EXCLUSIVE, 1), 0u);
  std::atomic<bool> read{false};
  std::thread late([&] {
    take(l, LOCK_SHARED, 1);
    read = true;
    release(l);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(read);
  release(l);
  late.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(release(l), XQS_INVALID);  // nothing held
  destroyObject(l);
}

}  // namespace
