// The kernel services the service-event extension leans on: thread-local
// slot values, their destructors at thread end, UUID failures and the zone
// offset of the date-time query.
#include <atomic>
#include <thread>

#include "kernel_fixture.h"
#include "xq/numbers.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Checks thread-local slots from both ends: a worker made by the kernel sets a value and ends, and
// adopted threads read a slot that another has set. The first test depends on order, as the slot's
// destructor has to finish before the worker's exit event wakes the waiter. The other tests set a
// UUID failure and a zone offset through the kernel's test controls and read the effect through
// the ordinary calls.
class EventServicesTest : public xqtest::KernelTest {};

// Handed to the thread service by address, so the order and types of the fields must match what
// the kernel reads.
struct ThreadParms {
  int64_t (*entry)(void*);
  void* arg;
  XQEvent* exitEvent;
  uint32_t flags;
};

struct Shared {
  void* slot = nullptr;
  // Atomic because the worker adds to it while the test's thread reads it.
  std::atomic<int> destroyed{0};
};
// A slot destructor receives only the slot's value, so it finds the counter through this pointer.
// It points at a local of the test and is good only while that test runs.
Shared* g_shared = nullptr;

void slowDestructor(void* value) {
  // Slow on purpose: a waiter that wakes before this ends sees 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Adds the value itself, which is 1, so the total also shows how often the destructor ran.
  g_shared->destroyed += *static_cast<int*>(value);
}

int64_t setSlotAndEnd(void* arg) {
  // Static because the destructor reads it after this function has returned.
  static int one = 1;
  XQHndlp h = xqk::handle();
  XQThread* self = service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h);
  return slotFn<ThreadTLSSetFn>(self, THREAD_TLS_SET)(self, static_cast<Shared*>(arg)->slot, &one);
}

TEST_F(EventServicesTest, SlotDestructorsRunBeforeTheExitEventIsPosted) {
  Shared shared;
  g_shared = &shared;
  ASSERT_EQ(service<TLSCreateFn>(h, K_TLS_CREATE)(h, &shared.slot, slowDestructor, nullptr), 0u);
  XQEvent* done = service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, nullptr, "exit event");
  ThreadParms parms{setSlotAndEnd, &shared, done, 0x80000000u};
  XQThread* t = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &parms, nullptr, "worker");
  ASSERT_NE(t, nullptr);
  XQEvent* events[1] = {done};
  // If the event were posted before the destructors ran, the wait would return during the 50 ms
  // sleep and the count would still be 0.
  ASSERT_EQ(slotFn<ThreadWaitFn>(t, THREAD_WAIT)(t, 1, events, nullptr, 0, 5000), 0u);
  EXPECT_EQ(shared.destroyed.load(), 1);
  destroyObject(t);
  destroyObject(done);
  EXPECT_EQ(service<TLSDestroyFn>(h, K_TLS_DESTROY)(h, &shared.slot), 0u);
}

TEST_F(EventServicesTest, SlotValuesBelongToTheirThread) {
  void* slot = nullptr;
  ASSERT_EQ(service<TLSCreateFn>(h, K_TLS_CREATE)(h, &slot, nullptr, nullptr), 0u);
  XQThread* self = xqk::adoptThread("main");
  int mine = 1;
  ASSERT_EQ(slotFn<ThreadTLSSetFn>(self, THREAD_TLS_SET)(self, slot, &mine), 0u);
  // Starts as a non-null pointer, so the null expected below must come from the get on a thread
  // that never set the slot.
  void* other = reinterpret_cast<void*>(0x1);
  std::thread([&] {
    XQThread* t = xqk::adoptThread("other");
    slotFn<ThreadTLSGetFn>(t, THREAD_TLS_GET)(t, slot, &other);
    xqk::releaseThread();
  }).join();
  EXPECT_EQ(other, nullptr);
  void* back = nullptr;
  ASSERT_EQ(slotFn<ThreadTLSGetFn>(self, THREAD_TLS_GET)(self, slot, &back), 0u);
  EXPECT_EQ(back, &mine);
  ASSERT_EQ(service<TLSDestroyFn>(h, K_TLS_DESTROY)(h, &slot), 0u);
  EXPECT_NE(slotFn<ThreadTLSGetFn>(self, THREAD_TLS_GET)(self, slot, &back), 0u) << "a slot given back is unknown";
  xqk::releaseThread();
}

TEST_F(EventServicesTest, UuidGenerationFailsOnceWithTheStatusGiven) {
  auto gen = service<UuidGenerateFn>(h, K_UUID_GENERATE);
  uint8_t u[16];
  // The count names the call that fails: the first succeeds, the second returns the given status
  // and the third succeeds again.
  xqk::failUuid(0x803FC28F, 2);
  EXPECT_EQ(gen(h, u), 0u);
  EXPECT_EQ(gen(h, u), 0x803FC28Fu);
  EXPECT_EQ(gen(h, u), 0u);
}

TEST_F(EventServicesTest, TheZoneOffsetCanBeSet) {
  // Differs from both offsets set below, so each expected value must have been written by the
  // query.
  double offset = 1;
  xqk::setZoneOffset(19800);
  xqzdtgmt(&offset);
  EXPECT_EQ(offset, 19800);
  xqk::setZoneOffset(0);
  xqzdtgmt(&offset);
  EXPECT_EQ(offset, 0);
  xqk::clearZoneOffset();
}

}  // namespace
