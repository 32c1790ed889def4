// Exceptions on kernel threads: a fault (SIGSEGV, SIGBUS, SIGFPE) raised
// while a handler is pushed on the calling kernel thread goes to that handler
// with an exception object; the object's resume operation jumps back to the
// guard that pushed the handler. Without a pushed handler the signal keeps
// the action it had before, so a fault outside a guard still ends the process.
//
// The signal handler runs on an alternate stack and neither allocates nor
// locks; the text service renders from the exception record alone.
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "xq/exception.h"

using namespace xq;

namespace xqk {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE};
constexpr size_t kAltStackBytes = 64 * 1024;

std::mutex g_armMu;
std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_exceptions{0};
struct sigaction g_previous[3];

// What the handler is given: a kernel object of words with the resume
// operation, and what the signal told.
struct ExceptionRecord {
  void* word[16];
  int signo;
  int code;
  void* address;
  const char* threadName;
};

XQStatus exceptionDestroy(void*) { return 0; }

void exceptionResume(void*, void* jumpBuffer) {
  if (jumpBuffer) siglongjmp(static_cast<__jmp_buf_tag*>(jumpBuffer), 1);
}

// The alternate stack of each thread that pushes a handler, so that a fault
// from an exhausted stack still reaches its handler.
struct AltStack {
  void* memory = nullptr;
  bool checked = false;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_altStack;

void ensureAltStack() {
  if (t_altStack.checked) return;
  t_altStack.checked = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one is there
  void* memory = std::malloc(kAltStackBytes);
  if (!memory) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_altStack.memory = memory;
}

int indexOf(int signo) {
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == signo) return i;
  return -1;
}

void onFault(int signo, siginfo_t* info, void*) {
  ExceptionHandlerFn fn = nullptr;
  void* recovery = nullptr;
  const char* threadName = "";
  if (topHandler(&fn, &recovery, &threadName) && fn) {
    ExceptionRecord e;
    std::memset(&e, 0, sizeof e);
    e.word[OBJ_DESTROY] = reinterpret_cast<void*>(&exceptionDestroy);
    e.word[EXCEPTION_RESUME] = reinterpret_cast<void*>(&exceptionResume);
    e.word[EXCEPTION_NUMBER] = reinterpret_cast<void*>(uintptr_t(g_exceptions.fetch_add(1) + 1));
    e.signo = signo;
    e.code = info ? info->si_code : 0;
    e.address = info ? info->si_addr : nullptr;
    e.threadName = threadName;
    fn(&e, recovery, signo);  // resumes at the guard; returns only when it could not
  }
  // Nobody took it: give the signal back to its earlier action.
  const int i = indexOf(signo);
  if (i >= 0) sigaction(signo, &g_previous[i], nullptr);
  g_armed = false;
  raise(signo);
}

// Small appenders for the text service: no allocation.
struct Out {
  XQChar* buf;
  int64_t cap;
  int64_t len = 0;
  void put(XQChar c) {
    if (len < cap) buf[len++] = c;
  }
  void text(const char* s) {
    for (; s && *s; ++s) put(static_cast<unsigned char>(*s));
  }
  void wide(const XQChar* s, int64_t n) {
    for (int64_t i = 0; s && i < n; ++i) put(s[i]);
  }
  void decimal(long long v) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) put('-');
    while (n) put(static_cast<unsigned char>(digits[--n]));
  }
  void hex(uintptr_t v) {
    text("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v);
    while (n) put(static_cast<unsigned char>(digits[--n]));
  }
};

const char* signalName(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

XQStatus exceptionText(void* exception, int32_t, int32_t, XQChar* buf, int64_t cap, int64_t* outLen,
                       const XQChar* separator, int64_t sepLen, int32_t) {
  if (outLen) *outLen = 0;
  if (!exception || !buf || cap <= 0) return XQS_INVALID;
  if (factoryFaultArmed() && factoryFails("xqExceptionText")) return XQS_UNAVAILABLE;
  const auto* e = static_cast<const ExceptionRecord*>(exception);
  Out out{buf, cap};
  out.text(signalName(e->signo));
  out.text(" (");
  out.decimal(e->signo);
  out.text(") code ");
  out.decimal(e->code);
  out.text(" at address ");
  out.hex(reinterpret_cast<uintptr_t>(e->address));
  out.wide(separator, sepLen);
  out.text("on kernel thread \"");
  out.text(e->threadName);
  out.text("\"");
  if (outLen) *outLen = out.len;
  return 0;
}

}  // namespace

void armFaultSignals() {
  ensureAltStack();
  if (g_armed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_armMu);
  if (g_armed.load()) return;
  struct sigaction sa{};
  sa.sa_sigaction = onFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
  g_armed = true;
}

void installExceptions(XQKernelServices& t) { t.slot[K_EXCEPTION_TEXT] = reinterpret_cast<void*>(exceptionText); }

}  // namespace xqk
