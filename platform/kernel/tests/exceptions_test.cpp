// Faults on kernel threads: a fault inside a call guarded by a pushed
// handler reaches the handler, whose resume jumps back to the guard; a fault
// outside any guard still ends the process.
#include <fenv.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "kernel_fixture.h"
#include "xq/exception.h"
#include "xq/kernel.h"
#include "xq/services.h"

namespace {

using namespace xq;

struct Caught {
  sigjmp_buf jump;
  int32_t code = 0;
  std::u32string text;
  int64_t textLength = -1;
};

int32_t handler(void* exception, void* recovery, int32_t code) {
  auto* c = static_cast<Caught*>(recovery);
  c->code = code;
  XQChar buf[256];
  int64_t len = 0;
  static const XQChar sep[] = {'|'};
  auto text = service<ExceptionTextFn>(xqk::handle(), K_EXCEPTION_TEXT);
  if (text(exception, 30, 0, buf, 256, &len, sep, 1, 0) == 0) {
    c->textLength = len;
    c->text.assign(reinterpret_cast<const char32_t*>(buf), static_cast<size_t>(len));
  }
  reinterpret_cast<ExceptionResumeFn>(words(exception)[EXCEPTION_RESUME])(exception, c->jump);
  return 2;
}

// Faults of each kind the bridge takes.
void readUnmapped() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  volatile char c = *static_cast<volatile char*>(page);
  (void)c;
}
// A real division fault, which the undefined-behaviour checker must let happen.
__attribute__((no_sanitize_undefined)) void divideByZero() {
  volatile int zero = 0;
  volatile int dividend = 7;
  volatile int r = dividend / zero;
  (void)r;
}
void raiseBus() { raise(SIGBUS); }

class FaultBridgeTest : public xqtest::KernelTest {};

TEST_F(FaultBridgeTest, FaultInsideGuardResumesAtTheGuardWithItsCodeAndText) {
  XQThread* t = xqk::adoptThread("guarded thread");
  auto push = slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER);
  auto pop = slotFn<ThreadPopHandlerFn>(t, THREAD_POP_HANDLER);
  const struct {
    void (*fault)();
    int32_t code;
    const char* name;
  } cases[] = {{readUnmapped, SIGSEGV, "SIGSEGV"}, {divideByZero, SIGFPE, "SIGFPE"}, {raiseBus, SIGBUS, "SIGBUS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Caught caught;
    void* pushed = push(t, handler, &caught, nullptr);
    ASSERT_NE(pushed, nullptr);
    volatile bool resumed = false;
    if (sigsetjmp(caught.jump, 1) == 0) {
      c.fault();
    } else {
      resumed = true;
    }
    EXPECT_EQ(pop(t, pushed), 0u);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(caught.code, c.code);
    const std::string text = xqk::narrowUtf32(caught.text);
    EXPECT_EQ(text.rfind(c.name, 0), 0u) << text;
    EXPECT_NE(text.find("|on kernel thread \"guarded thread\""), std::string::npos) << text;
  }
  // The signal mask was restored on each jump: a fault after the others is caught too.
  Caught again;
  void* pushed = push(t, handler, &again, nullptr);
  if (sigsetjmp(again.jump, 1) == 0) readUnmapped();
  pop(t, pushed);
  EXPECT_EQ(again.code, SIGSEGV);
  xqk::releaseThread();
}

// Each exception carries the next number; the text service can be made to fail.
TEST_F(FaultBridgeTest, ExceptionNumbersAndAFailingText) {
  XQThread* t = xqk::adoptThread("numbered thread");
  static uint64_t numbers[2];
  static XQStatus textStatus[2];
  static int at;
  struct Jump {
    sigjmp_buf jump;
  } jump;
  auto numbering = [](void* exception, void* recovery, int32_t) -> int32_t {
    numbers[at] = reinterpret_cast<uintptr_t>(words(exception)[EXCEPTION_NUMBER]);
    XQChar room[64];
    int64_t written = 0;
    textStatus[at] =
        service<ExceptionTextFn>(xqk::handle(), K_EXCEPTION_TEXT)(exception, 50, 0, room, 64, &written, nullptr, 0, 0);
    reinterpret_cast<ExceptionResumeFn>(words(exception)[EXCEPTION_RESUME])(exception,
                                                                            static_cast<Jump*>(recovery)->jump);
    return 2;
  };
  for (at = 0; at < 2; ++at) {
    if (at == 1) xqk::failFactory("xqExceptionText");
    void* pushed = slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER)(t, numbering, &jump, nullptr);
    if (sigsetjmp(jump.jump, 1) == 0) readUnmapped();
    slotFn<ThreadPopHandlerFn>(t, THREAD_POP_HANDLER)(t, pushed);
  }
  xqk::clearFaults();
  EXPECT_GT(numbers[0], 0u);
  EXPECT_EQ(numbers[1], numbers[0] + 1);
  EXPECT_EQ(textStatus[0], 0u);
  EXPECT_NE(textStatus[1], 0u);
  xqk::releaseThread();
}

TEST_F(FaultBridgeTest, TextStaysWithinTheCapacityGiven) {
  XQThread* t = xqk::adoptThread("a thread with a name longer than the room for the text");
  auto push = slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER);
  static XQChar room[9];
  static int64_t written;
  struct Small {
    sigjmp_buf jump;
  } small;
  auto smallHandler = [](void* exception, void* recovery, int32_t) -> int32_t {
    room[8] = 0xFFFF;
    service<ExceptionTextFn>(xqk::handle(), K_EXCEPTION_TEXT)(exception, 30, 0, room, 8, &written, nullptr, 0, 0);
    reinterpret_cast<ExceptionResumeFn>(words(exception)[EXCEPTION_RESUME])(exception,
                                                                            static_cast<Small*>(recovery)->jump);
    return 2;
  };
  void* pushed = push(t, smallHandler, &small, nullptr);
  if (sigsetjmp(small.jump, 1) == 0) readUnmapped();
  slotFn<ThreadPopHandlerFn>(t, THREAD_POP_HANDLER)(t, pushed);
  EXPECT_EQ(written, 8);
  EXPECT_EQ(room[8], 0xFFFFu);
  xqk::releaseThread();
}

TEST_F(FaultBridgeTest, FaultWithNoHandlerPushedEndsTheProcess) {
  XQThread* t = xqk::adoptThread("unguarded");
  auto push = slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER);
  // The bridge is armed by an earlier push; with that handler popped a fault is fatal.
  Caught caught;
  void* pushed = push(t, handler, &caught, nullptr);
  slotFn<ThreadPopHandlerFn>(t, THREAD_POP_HANDLER)(t, pushed);
  // The earlier action (the default, or a checker's handler) ends the process.
  EXPECT_DEATH(readUnmapped(), "");
  xqk::releaseThread();
}


class FloatingPointControlTest : public xqtest::KernelTest {};

// The dispatcher's floating-point operations: masking sets every exception
// mask and clears the pending flags; a restore brings back the rounding and
// the masks that were saved.
TEST_F(FloatingPointControlTest, MaskingAndRestoringBringBackWhatWasSaved) {
  auto dispatch = service<ServiceDispatchFn>(xqk::handle(), K_SERVICE_DISPATCH);
  const int rounding = fegetround();
  fenv_t start;
  fegetenv(&start);
  alignas(16) unsigned char area[FP_SAVE_AREA_SIZE];
  for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    fesetround(mode);
    feenableexcept(FE_DIVBYZERO);
    ASSERT_EQ(dispatch(OP_SAVE_FP_CONTROL, reinterpret_cast<uint64_t>(area), 0), 0u);
    feraiseexcept(FE_INEXACT);
    ASSERT_EQ(dispatch(OP_MASK_FP_EXCEPTIONS, 0, 0), 0u);
    EXPECT_EQ(fegetexcept(), 0) << "every exception masked";
    EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0) << "no flag left pending";
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;  // masked: no signal
    EXPECT_TRUE(__builtin_isinf(quotient));
    fesetround(mode == FE_UPWARD ? FE_DOWNWARD : FE_UPWARD);
    ASSERT_EQ(dispatch(OP_RESTORE_FP_CONTROL, reinterpret_cast<uint64_t>(area), 0), 0u);
    EXPECT_EQ(fegetround(), mode);
    EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
    fedisableexcept(FE_ALL_EXCEPT);
  }
  fesetenv(&start);
  fesetround(rounding);
}

}  // namespace
