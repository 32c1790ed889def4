// The kernel service stubs against a recording dispatcher, the wait's
// fallbacks, and signal save and restore.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "kernel_fixture.h"
#include "xq/services.h"
#include "xq/status.h"

namespace {

using namespace xq;

// What the dispatcher hook saw last. An op of -1 means that no call has arrived, which the tests
// of skipped calls rely on.
struct Seen {
  int32_t op = -1;
  // Either a plain number or the address of an argument block, depending on the stub.
  uint64_t value = 0;
  uint32_t flags = 0;
  std::vector<uint64_t> block;  // the argument block's words as the dispatcher saw them
};

class StubsTest : public xqtest::KernelTest {
 protected:
  // Records the call and copies `words` words of the block the value points to;
  // `fill` may write a reply into the block.
  void hook(size_t words, uint64_t result, std::function<void(uint64_t value)> fill = {}) {
    // Captures the fixture by pointer and the other three by copy, so fill may be a temporary, but
    // the hook must not run once the test object is gone.
    xqk::setDispatchHook([this, words, result, fill](int32_t op, uint64_t value, uint32_t flags) {
      seen.op = op;
      seen.value = value;
      seen.flags = flags;
      // Resizes and clears the record first, so words of an earlier, longer block cannot linger.
      seen.block.assign(words, 0);
      // With words at 0 the value is never dereferenced, which lets stubs pass plain numbers such
      // as 7. The copy is taken before fill runs, so the record holds what the stub sent and not
      // the reply.
      if (words) std::memcpy(seen.block.data(), reinterpret_cast<void*>(value), words * 8);
      if (fill) fill(value);
      return result;
    });
  }
  Seen seen;
};

constexpr uint32_t F = DISPATCH_FLAGS;
// Turns small numbers into recognisable pointers. The tables only compare them as words, so they
// need not point to memory.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

struct ValueStub {
  const char* name;
  // Wrapped in a uint64_t function so that stubs with different return types fit into one table.
  std::function<uint64_t()> call;
  int32_t op;
  uint64_t value;
  uint32_t flags;
};

TEST_F(StubsTest, ValueStubsSendTheirOperationValueAndFlags) {
  // Where a stub takes flags of its own, they are added to the common ones: xqbStartXQAT(1, 0x20)
  // must send value 1 with F | 0x20. xqzinfo is the exception and sends a set that is not built
  // from F. The -3 given to xqexit must arrive sign-extended to 64 bits, as 0xFFFFFFFFFFFFFFFD.
  const std::vector<ValueStub> table = {
      {"xqtConfigureSignals", [] { return xqtConfigureSignals(7, 0x4); }, 0, 7, F | 0x4},
      {"xqbStartXQAT", [] { return xqbStartXQAT(1, 0x20); }, 3, 1, F | 0x20},
      {"xqbLogStatMessage", [] { return xqbLogStatMessage(2, 0); }, 4, 2, F},
      {"xqbProcessXQATcommand", [] { return xqbProcessXQATcommand(3, 1); }, 5, 3, F | 1},
      {"xqbProcessXQATrequest", [] { return xqbProcessXQATrequest(4, 2); }, 6, 4, F | 2},
      {"xqzSetSupVerNum", [] { return xqzSetSupVerNum(5, 0); }, 7, 5, F},
      {"xqzstats", [] { return xqzstats(8); }, 8, 8, F},
      {"xqzSetDefaultLocale", [] { return xqzSetDefaultLocale(9); }, 9, 9, F},
      {"xqzGetIOCount", [] { return xqzGetIOCount(10); }, 10, 10, F},
      {"xqlSetLogLoc", [] { return xqlSetLogLoc(11); }, 11, 11, F},
      {"xqzinfo", [] { return xqzinfo(P(0x1600)); }, 16, 0x1600, 0x10200000},
      {"xqexit", [] { return xqexit(-3); }, 17, static_cast<uint64_t>(-3), F},
      {"xqzSetEncodings", [] { return xqzSetEncodings(); }, 19, 0, F},
      {"skSetAttentionNotify", [] { return skSetAttentionNotify(20); }, 20, 20, F},
      {"xqatnenq", [] { return xqatnenq(21); }, 21, 21, F},
      {"xqtChangeMethods", [] { return xqtChangeMethods(24); }, 24, 24, F},
      {"xqtGetExcSupport", [] { return xqtGetExcSupport(25); }, 25, 25, F},
      {"xqtResetMethods", [] { return xqtResetMethods(); }, 26, 0, F},
      {"xqtSetAsyncThreadId", [] { return xqtSetAsyncThreadId(27); }, 27, 27, F},
      {"xqtClearAsyncThreadid", [] { return xqtClearAsyncThreadid(); }, 28, 0, F},
      {"xqtSetSignalHandlers", [] { return xqtSetSignalHandlers(29); }, 29, 29, F},
      {"xqtClearSignalHandlers", [] { return xqtClearSignalHandlers(); }, 30, 0, F},
      {"bktThreadInit", [] { return bktThreadInit(31); }, 31, 31, F},
      {"bktSetupThreadStackGuar", [] { return bktSetupThreadStackGuar(); }, 32, 0, F},
      {"xqSetExternalRtrace", [] { return xqSetExternalRtrace(37); }, 37, 37, F},
      {"xqbRtraceReleaseEntry", [] { return xqbRtraceReleaseEntry(38); }, 38, 38, F},
      {"xqRemoveAbortCallback", [] { return xqRemoveAbortCallback(40); }, 40, 40, F},
      {"xqInvokeAbortCallbacks", [] { return xqInvokeAbortCallbacks(41); }, 41, 41, F},
      {"xqtSaveFPControl", [] { return xqtSaveFPControl(P(0x4300)); }, 43, 0x4300, F},
      {"xqtRestoreFPControl", [] { return xqtRestoreFPControl(P(0x4400)); }, 44, 0x4400, F},
      {"xqtMaskAllFPExceptions", [] { return xqtMaskAllFPExceptions(); }, 45, 0, F},
      {"xqtSetPthreadId", [] { return xqtSetPthreadId(); }, 48, 0, F},
      {"xqbSetIsNative", [] { return xqbSetIsNative(); }, 49, 0, F},
      {"xqbClearIsNative", [] { return xqbClearIsNative(); }, 50, 0, F},
      {"xqbRegisterPerfmon", [] { return xqbRegisterPerfmon(55); }, 55, 55, F},
      {"xqzSetCurrRootCB", [] { return xqzSetCurrRootCB(61); }, 61, 61, F},
      {"xqmSetBackingStore", [] { return xqmSetBackingStore(63); }, 63, 63, F},
  };
  for (const ValueStub& row : table) {
    // Zero words, because the values in this table are not addresses that could be read.
    hook(0, 0x1234);
    const uint64_t rc = row.call();
    // The record is not reset between rows, but no operation number occurs twice in the table, so
    // a stub that dispatched nothing would leave the previous number and fail here.
    EXPECT_EQ(seen.op, row.op) << row.name;
    EXPECT_EQ(seen.value, row.value) << row.name;
    EXPECT_EQ(seen.flags, row.flags) << row.name;
    // Only the low 32 bits are compared, so stubs with a 32-bit result and those with a 64-bit one
    // pass the same check.
    EXPECT_EQ(rc & 0xFFFFFFFF, 0x1234u) << row.name;
  }
}

TEST_F(StubsTest, InitializeSignalHandlersAlwaysReturnsZero) {
  // The dispatcher answers with an error here; the stub must still make the call, as operation 1,
  // and drop that answer.
  hook(0, XQS_UNAVAILABLE);
  EXPECT_EQ(xqtInitializeXQSignalHandlers(), 0u);
  EXPECT_EQ(seen.op, 1);
}

struct BlockStub {
  const char* name;
  std::function<uint64_t()> call;
  int32_t op;
  uint32_t flags;
  // Its length also tells the hook how many words to copy, so a result word has to be listed as
  // well, as the zero it holds before the reply.
  std::vector<uint64_t> block;  // expected words of the argument block
};

// 32-bit fields share a word with their neighbour; padding reads as zero
// because the stubs zero-initialise their blocks.
uint64_t w32(uint32_t lo, uint32_t hi = 0) { return lo | (static_cast<uint64_t>(hi) << 32); }

TEST_F(StubsTest, BlockStubsFillTheirBlocksInArgumentOrder) {
  // Zeros mark words the stub leaves for the reply, first in xqAddAbortCallback and last in
  // xqModuleLoadp. xqLogRtraceEntry moves its first argument to the fifth word. bksSearch derives
  // the upper half of its last word from the flags: 0x800 alone gives 5, 0x20 gives 1 and 0x1
  // gives 0, while 0x842 also contains 0x800 and yet gives 2, so one of its other bits takes
  // precedence.
  const std::vector<BlockStub> table = {
      {"xqbLogTraceMessage", [] { return xqbLogTraceMessage(P(1), P(2), 3); }, 12, F, {1, 2, 3}},
      {"xqModuleLoadp", [] { return reinterpret_cast<uint64_t>(xqModuleLoadp(P(1), P(2), 3, P(4))); }, 13, F,
       {1, 2, 3, 4, 0}},
      {"xqzGetVerdexInfo", [] { return reinterpret_cast<uint64_t>(xqzGetVerdexInfo(static_cast<const XQChar*>(P(0x10)), 7, 0x55, nullptr, P(0x20))); },
       14, F, {0x10, 7, 0x55, 0x20, 0, 0}},
      {"bksSearch", [] { return bksSearch(P(1), P(2), P(3), P(4), 0x842, nullptr); }, 15, F, {1, 2, 3, 4, w32(0x842, 2)}},
      {"bksSearch 0x800", [] { return bksSearch(P(1), P(2), P(3), P(4), 0x800, nullptr); }, 15, F, {1, 2, 3, 4, w32(0x800, 5)}},
      {"bksSearch 0x20", [] { return bksSearch(P(1), P(2), P(3), P(4), 0x20, nullptr); }, 15, F, {1, 2, 3, 4, w32(0x20, 1)}},
      {"bksSearch 0", [] { return bksSearch(P(1), P(2), P(3), P(4), 0x1, nullptr); }, 15, F, {1, 2, 3, 4, w32(1, 0)}},
      {"xqbEnableRtrace", [] { return xqbEnableRtrace(5, P(6)); }, 34, F, {5, 6}},
      {"xqbDisableRtrace", [] { return xqbDisableRtrace(7, P(8)); }, 35, F, {7, 8}},
      {"xqLogRtraceEntry", [] { xqLogRtraceEntry(9, P(10), P(11), 12); return 0; }, 36, F, {0, 10, 11, 12, 9}},
      {"xqAddAbortCallback", [] { return xqAddAbortCallback(P(1), P(2), 3); }, 39, F, {0, 1, 2, 3}},
      {"xqSetExtendedPaths", [] { return xqSetExtendedPaths(P(1), P(2), 3, 4); }, 42, F, {1, 2, w32(3, 4)}},
      {"xqzGetShortVer", [] { return xqzGetShortVer(1, 2, 3, 4, 5); }, 51, F, {1, 2, 3, 4, 5}},
      {"xqGetOSPath", [] { return reinterpret_cast<uint64_t>(xqGetOSPath(6)); }, 52, F, {0, 6}},
      {"xqReleaseOSPath", [] { xqReleaseOSPath(P(0x99)); return 0; }, 53, F, {0x99, 0}},
      {"skassert", [] { return skassert(P(1), P(2), P(3), 4); }, 54, F, {1, 2, 3, 4}},
      {"xqzPushTrackResourceHandler", [] { return xqzPushTrackResourceHandler(1, 2, 3, 4); }, 57, F, {1, 2, 3, 4, 0}},
      {"xqzPopTrackResourceHandler", [] { return xqzPopTrackResourceHandler(1, 2); }, 58, F, {1, 2}},
      {"xqzResourceChange", [] { return xqzResourceChange(1, 2, 3); }, 59, F, {1, 2, 3}},
      {"xqsFindLoadlibs", [] { return xqsFindLoadlibs(1, 2); }, 62, F, {1, 2}},
      {"xqatndeq", [] { return xqatndeq(); }, 22, F, {0}},
      {"bktRestoreStackWindows", [] { return static_cast<uint64_t>(bktRestoreStackWindows()); }, 33, F, {0}},
      {"xqzGetCurrRootAddr", [] { return xqzGetCurrRootAddr(); }, 60, F, {0}},
  };
  for (const BlockStub& row : table) {
    hook(row.block.size(), 0);
    // The result is ignored here; the test for result fields checks what comes back.
    row.call();
    EXPECT_EQ(seen.op, row.op) << row.name;
    EXPECT_EQ(seen.flags, row.flags) << row.name;
    EXPECT_EQ(seen.block, row.block) << row.name;
  }
}

TEST_F(StubsTest, ResultFieldsComeBackFromTheBlock) {
  struct Row {
    const char* name;
    std::function<uint64_t()> call;
    // Index of the 64-bit word in the block from which the stub takes its return value.
    size_t resultWord;
  };
  const std::vector<Row> table = {
      {"xqModuleLoadp", [] { return reinterpret_cast<uint64_t>(xqModuleLoadp(P(1), P(2), 3, P(4))); }, 4},
      {"xqAddAbortCallback", [] { return xqAddAbortCallback(P(1), P(2), 3); }, 0},
      {"xqGetOSPath", [] { return reinterpret_cast<uint64_t>(xqGetOSPath(6)); }, 0},
      {"xqzPushTrackResourceHandler", [] { return xqzPushTrackResourceHandler(1, 2, 3, 4); }, 4},
      {"xqatndeq", [] { return xqatndeq(); }, 0},
      {"xqzGetCurrRootAddr", [] { return xqzGetCurrRootAddr(); }, 0},
  };
  for (const Row& row : table) {
    // The dispatcher returns 0x77 while the block receives 0xABCDEF, so a stub that handed back
    // the dispatcher's status instead of the field would be caught.
    hook(0, 0x77, [&](uint64_t value) { reinterpret_cast<uint64_t*>(value)[row.resultWord] = 0xABCDEF; });
    EXPECT_EQ(row.call(), 0xABCDEFu) << row.name;
  }
  // Kept out of the table because this result is a 32-bit field: the reply writes four bytes, not
  // eight.
  hook(0, 0x77, [](uint64_t value) { *reinterpret_cast<uint32_t*>(value) = 0x1234; });
  EXPECT_EQ(bktRestoreStackWindows(), 0x1234u);
}

TEST_F(StubsTest, VerdexStatusGoesToTheOptionalPointer) {
  // Two answers travel separately: the dispatcher's return value is the status, and the reply
  // field of the block is the pointer the stub returns.
  hook(6, 0x803FC009, [](uint64_t value) { reinterpret_cast<BlockVerdex*>(value)->reply = P(0x5150); });
  XQStatus status = 0;
  EXPECT_EQ(xqzGetVerdexInfo(nullptr, 0, 0, &status, nullptr), P(0x5150));
  EXPECT_EQ(status, 0x803FC009u);
  // Without a status pointer the status is dropped and the reply still comes back.
  EXPECT_EQ(xqzGetVerdexInfo(nullptr, 0, 0, nullptr, nullptr), P(0x5150));
}

TEST_F(StubsTest, InfoWordsUseTheirSelectorFlags) {
  struct Row {
    std::function<uint64_t()> call;
    uint32_t flags;
    uint64_t expected;
  };
  // All four share operation 16 and differ only in one selector bit, from 0x1000 to 0x8000. The
  // global flags are 32 bits wide, so only the low half of the reply, 0x55667788, survives.
  const std::vector<Row> table = {
      {[] { return xqzGetStartPort(); }, 0x10001000, 0x1122334455667788},
      {[] { return xqzGetMinPort(); }, 0x10002000, 0x1122334455667788},
      {[] { return xqzGetMaxPort(); }, 0x10004000, 0x1122334455667788},
      {[] { return static_cast<uint64_t>(xqzGetGlobalFlags()); }, 0x10008000, 0x55667788},
  };
  for (const Row& row : table) {
    hook(0, 0, [](uint64_t value) { *reinterpret_cast<uint64_t*>(value) = 0x1122334455667788; });
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_EQ(seen.op, 16);
    EXPECT_EQ(seen.flags, row.flags);
  }
}

TEST_F(StubsTest, RtraceEntryIsSkippedWithoutAPointerOrWhenTraceFlagsSaySo) {
  hook(0, 0);
  xqLogRtraceEntry(1, nullptr, P(2), 3);
  // Still the initial -1, so the hook did not run. As nothing resets the record, the call that
  // does dispatch has to come last in this test.
  EXPECT_EQ(seen.op, -1);
  // A trace flags word of 1 suppresses the entry even with a valid pointer, while the word 2 below
  // lets it through.
  h->slot[K_TRACE_FLAGS] = P(1);
  xqLogRtraceEntry(1, P(2), P(3), 4);
  EXPECT_EQ(seen.op, -1);
  h->slot[K_TRACE_FLAGS] = P(2);
  xqLogRtraceEntry(1, P(2), P(3), 4);
  EXPECT_EQ(seen.op, 36);
  h->slot[K_TRACE_FLAGS] = nullptr;
}

TEST_F(StubsTest, MemoryAmountIsCappedFlooredAndConvertedWhole) {
  struct Row {
    double amount;
    uint64_t floor, cap, expected;
  };
  // A floor or cap of 0 means no limit. With a floor of 600 and a cap of 500, 1000 is first cut to
  // 500, which is below 600, so the result is 0 and not 500. The amount 18446744073709549568 is
  // 2^64 - 2048, the largest double below 2^64; a conversion through a signed 64-bit integer could
  // not hold it.
  const std::vector<Row> table = {
      {1000.0, 0, 0, 1000},
      {1000.0, 0, 500, 500},
      {1000.0, 2000, 0, 0},
      {1000.0, 900, 0, 1000},
      {1000.0, 600, 500, 0},  // capped first, then below the floor
      {18446744073709549568.0, 0, 0, 18446744073709549568ull},  // at and above 2^63
      {9223372036854775808.0, 0, 0, 9223372036854775808ull},
  };
  for (const Row& row : table) {
    hook(0, 0x99, [&](uint64_t value) { reinterpret_cast<BlockMemAvail*>(value)->amount = row.amount; });
    // Starts at 1 so that the rows expecting 0 prove that the stub wrote a zero.
    uint64_t out = 1;
    EXPECT_EQ(xqmGuessHostFriendlyMemAvail(&out, 3, row.floor, row.cap), 0x99u);
    EXPECT_EQ(out, row.expected) << row.amount << " floor " << row.floor << " cap " << row.cap;
    EXPECT_EQ(seen.op, 46);
  }
  hook(2, 0, [](uint64_t value) { reinterpret_cast<BlockMemAvail*>(value)->amount = 12345.0; });
  uint64_t out = 0;
  xqmrlmem(&out, 7);
  EXPECT_EQ(out, 12345u);
  // The stub's second argument sits in the low half of the second word; the mask leaves the upper
  // half out of the comparison.
  EXPECT_EQ(seen.block[1] & 0xFFFFFFFF, 7u);
  hook(2, 0);
  xqmSetRealMemsize(4096);
  double size;
  // The size is sent as a double, so the recorded word is copied bit by bit; a numeric cast would
  // turn its bit pattern into a huge number.
  std::memcpy(&size, &seen.block[0], sizeof size);
  EXPECT_EQ(size, 4096.0);
  EXPECT_EQ(seen.block[1] & 0xFFFFFFFF, 0u);
}

TEST_F(StubsTest, FloatingPointStubsWorkThroughTheKernel) {
  alignas(16) unsigned char area[FP_SAVE_AREA_SIZE];
  // No hook is set, so these calls reach the kernel's own dispatcher. Saving first and restoring
  // last gives the thread its floating-point state back after the masking.
  EXPECT_EQ(xqtSaveFPControl(area), 0u);
  EXPECT_EQ(xqtMaskAllFPExceptions(), 0u);
  EXPECT_EQ(xqtRestoreFPControl(area), 0u);
}

TEST(StubsWithoutHandle, FloatingPointStubsAndWaitReportUnavailable) {
  // Stops the test if a handle exists, since the calls would then reach a kernel instead of
  // reporting unavailable.
  ASSERT_EQ(Exported_XQHandle, nullptr);
  unsigned char area[FP_SAVE_AREA_SIZE];
  EXPECT_EQ(xqtMaskAllFPExceptions(), XQS_UNAVAILABLE);
  EXPECT_EQ(xqtSaveFPControl(area), XQS_UNAVAILABLE);
  EXPECT_EQ(xqtRestoreFPControl(area), XQS_UNAVAILABLE);
  EXPECT_EQ(xqWait(nullptr, 0, nullptr, nullptr, 1, 1), XQS_UNAVAILABLE);
}

// A thread object whose wait records that it was used.
struct FakeThread {
  // Has to stay the first member: the object's address is passed as an XQThread, and the wait
  // function is looked up in these words.
  void* word[16] = {};
  int waits = 0;
};
// Global because fakeWait is a plain function and has no other way to tell the test which thread
// it was given.
FakeThread* g_lastWaited = nullptr;
XQStatus fakeWait(XQThread* t, int64_t, XQEvent**, void*, int32_t mode, int32_t timeout) {
  g_lastWaited = reinterpret_cast<FakeThread*>(t);
  ++g_lastWaited->waits;
  // Packs mode and timeout into the result, so the caller can see that both arrived: mode 1 with
  // timeout 25 gives 1025.
  return static_cast<XQStatus>(mode * 1000 + timeout);
}
FakeThread g_current;
XQThread* currentIsFake(XQHndlp) { return reinterpret_cast<XQThread*>(&g_current); }
XQThread* currentIsNone(XQHndlp) { return nullptr; }

TEST_F(StubsTest, WaitFallsBackFromCallerToCurrentToMainThread) {
  FakeThread mainThread, given;
  // All three objects share one wait function, so only g_lastWaited tells which of them was
  // chosen.
  for (FakeThread* t : {&mainThread, &given, &g_current}) t->word[THREAD_WAIT] = reinterpret_cast<void*>(fakeWait);
  void* savedMain = h->slot[K_MAIN_THREAD];
  void* savedCurrent = h->slot[K_THREAD_CURRENT];
  h->slot[K_MAIN_THREAD] = &mainThread;

  // The current-thread service exists but returns null, which must lead on to the main thread.
  h->slot[K_THREAD_CURRENT] = reinterpret_cast<void*>(currentIsNone);
  EXPECT_EQ(xqWait(nullptr, 0, nullptr, nullptr, 1, 25), 1025u);
  EXPECT_EQ(g_lastWaited, &mainThread);
  EXPECT_EQ(xqWait(reinterpret_cast<XQThread*>(h), 0, nullptr, nullptr, 1, 1), 1001u);
  EXPECT_EQ(g_lastWaited, &mainThread) << "the handle itself stands for the calling thread";

  h->slot[K_THREAD_CURRENT] = reinterpret_cast<void*>(currentIsFake);
  xqWait(nullptr, 0, nullptr, nullptr, 1, 1);
  EXPECT_EQ(g_lastWaited, &g_current);

  // A thread given by the caller wins, although a current thread is available at this point.
  xqWait(reinterpret_cast<XQThread*>(&given), 0, nullptr, nullptr, 0, 250);
  EXPECT_EQ(g_lastWaited, &given);

  h->slot[K_THREAD_CURRENT] = reinterpret_cast<void*>(currentIsNone);
  // Now no thread is given, current or main, so nothing is left to wait on.
  h->slot[K_MAIN_THREAD] = nullptr;
  EXPECT_EQ(xqWait(nullptr, 0, nullptr, nullptr, 1, 1), XQS_UNAVAILABLE);

  // The main thread slot held the address of a local object, so the saved pointers must be back
  // before the function returns.
  h->slot[K_MAIN_THREAD] = savedMain;
  h->slot[K_THREAD_CURRENT] = savedCurrent;
}

TEST_F(StubsTest, WaitOnTheRealKernelSleepsAndWaitsOnEvents) {
  // With no events the wait is a plain sleep, and running out of time counts as success; with an
  // event that is not posted, as below, it is a timeout.
  EXPECT_EQ(xqWait(nullptr, 0, nullptr, nullptr, 1, 1), 0u);
  XQEvent* ev = service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, nullptr, "test event");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(xqWait(nullptr, 1, &ev, nullptr, 0, 5), XQS_TIMEOUT);
  // After the post the same wait with the same arguments must succeed, so only the event's state
  // makes the difference.
  slotFn<EventPostFn>(ev, EVENT_POST)(ev, 0);
  EXPECT_EQ(xqWait(nullptr, 1, &ev, nullptr, 0, 5), 0u);
  destroyObject(ev);
}

TEST(SignalSave, SizeQuery) {
  size_t size = 0;
  // A null buffer with a size pointer is a query and succeeds; with both null there is nothing to
  // fill or report, and the call fails.
  EXPECT_EQ(bkt_save_signal_handlers(nullptr, &size), 0u);
  EXPECT_EQ(size, 6232u);
  EXPECT_EQ(bkt_save_signal_handlers(nullptr, nullptr), XQS_NOMEM);
  EXPECT_EQ(xqtSaveSignalHandlers(nullptr, &size), 0u);
}

// Two distinct handlers, so that a restored handler can be told from one installed later.
void onUsr1(int) {}
void onUsr2(int) {}

// In a child process, since signal actions are process-wide.
TEST(SignalSave, RestorePutsBackEveryActionDefaultsIncluded) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    // The three signals start as default, handled and ignored, and each is changed to something
    // else after the save.
    signal(SIGUSR1, SIG_DFL);
    signal(SIGUSR2, onUsr2);
    signal(SIGHUP, SIG_IGN);
    std::vector<unsigned char> buf(6232);
    if (xqtSaveSignalHandlers(buf.data(), nullptr) != 0) ++failures;
    signal(SIGUSR1, onUsr1);  // installed after the save: must not survive
    signal(SIGUSR2, SIG_DFL);
    signal(SIGHUP, onUsr1);
    if (xqtRestoreSignalHandlers(buf.data()) != 0) ++failures;
    struct sigaction a;
    // With a null new action, sigaction only reads the current one.
    sigaction(SIGUSR1, nullptr, &a);
    // Each check adds its own weight, so the sum tells which failed. The parent sees only the low
    // 8 bits of the exit status: 1000 arrives as 232, which is still not zero.
    if (a.sa_handler != SIG_DFL) failures += 10;
    sigaction(SIGUSR2, nullptr, &a);
    if (a.sa_handler != onUsr2) failures += 100;
    sigaction(SIGHUP, nullptr, &a);
    if (a.sa_handler != SIG_IGN) failures += 1000;
    // Leaves without running the exit handlers and stream flushing that the child inherited from
    // the test program.
    _exit(failures);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalSave, KillAndStopAreNeverTouched) {
  // The system refuses every change to SIGKILL and SIGSTOP with EINVAL, so a
  // restore that asked would leave errno set; every other record here is one
  // the system accepts, and the records still apply.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<unsigned char> buf(6232);
    // Fills the buffer with the current actions, so only the record changed below differs from
    // what is already in force.
    xqtSaveSignalHandlers(buf.data(), nullptr);
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = onUsr1;
    // Records lie in signal order starting with signal 1, so signal n begins at (n - 1) *
    // SIGNAL_RECORD_SIZE. Where SIGUSR1 is 10, that is after nine records.
    std::memcpy(buf.data() + (SIGUSR1 - 1) * SIGNAL_RECORD_SIZE, &handler, sizeof handler);
    // Cleared directly before the restore and read directly after it, so that no other call can
    // set or change the value.
    errno = 0;
    xqtRestoreSignalHandlers(buf.data());
    const int err = errno;
    struct sigaction a;
    sigaction(SIGUSR1, nullptr, &a);
    // One bit for each failure, so an exit status of 3 means that both checks failed.
    _exit((a.sa_handler == onUsr1 ? 0 : 1) | (err == 0 ? 0 : 2));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the records did not apply; 2: SIGKILL or SIGSTOP was asked to change";
}

}  // namespace
