// Inner state of the stand-in kernel, shared by its files.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/nlsnum.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xqk/host.h"

namespace xqk {

// A kernel object: a table of words with the destroy function in word 2.
// Each kind derives from it and fills the slots it offers.
// Kinds derive from it without virtual functions, so the object's address is
// the address of word 0.
struct Object {
  void* word[24] = {};
  std::string name;
  template <class F>
  void set(int slot, F fn) {
    word[slot] = reinterpret_cast<void*>(fn);
  }
};
template <class Kind>
inline Kind* as(void* p) {
  return static_cast<Kind*>(reinterpret_cast<Object*>(p));
}

// Messages that loggers and the message services hand out.
struct Message {
  XQStatus status = 0;
  uint32_t attributes = 0;  // the message's attribute word (LOG_MESSAGE_ATTRIBUTES)
  std::u32string text;
  bool noLineFeed = false;  // the render found no line feed in the text
};

// Messages are kernel-owned: made here, released when emitted, and the rest
// at shut-down (messages_live.cpp). A release of a pointer that is no live
// message does nothing.
Message* newMessage(XQStatus status, std::u32string text);
void releaseMessage(void* message);
// The storage of the text of the message this thread released last, for the
// next text it renders: an empty string when it kept none.
std::u32string takeReleasedText();
void destroyMessages();

// A count of calls until one fails, read without the kernel's lock by the
// pools (0: none is told to fail).
struct Countdown {
  std::atomic<int> n{0};
  Countdown() = default;
  Countdown(const Countdown& o) : n(o.n.load()) {}
  Countdown& operator=(const Countdown& o) {
    n.store(o.n.load());
    return *this;
  }
  Countdown& operator=(int calls) {
    n.store(calls);
    return *this;
  }
};

struct Faults {
  std::map<std::string, int, std::less<>> factory;  // service -> calls until it fails
  Countdown allocation;                // pool allocations until one fails
  std::map<std::string, int, std::less<>> extensionLoad;  // name -> its n-th load from now fails (0: every one)
  bool locksBusy = false;
  Countdown reallocation;              // pool reallocations until one fails
  // Option reads and writes that fail: name -> (calls until it fails, status).
  std::map<std::string, std::pair<int, XQStatus>, std::less<>> optionRead, optionWrite;
  // Pools by name whose n-th allocation fails (armed when the pool is made).
  std::map<std::string, int, std::less<>> poolAllocation;
  // The n-th conversion of any transcoder from now stops at the source's
  // first ill-formed sequence and answers this status (0: none armed).
  Countdown transcode;
  XQStatus transcodeStatus = 0;
  // Lock names whose n-th take from now fails.
  std::map<std::string, int, std::less<>> lockTake;
  // Loggers the facility's look-ups do not find ("" is the root logger).
  std::set<std::string, std::less<>> absentLoggers;
};
// Whether the facility's look-ups are told that the logger is absent.
bool loggerAbsent(const std::string& name);

// A captured event keeps its text as the XQChar text it came in, taken over
// from the emitted message rather than copied; logEvents() makes it UTF-8
// when a test reads the captures.
struct CapturedEvent {
  LogEvent event;  // text left empty
  std::shared_ptr<const std::u32string> text;
};

struct Kernel {
  XQKernelServices table{};
  BootOptions options;
  std::recursive_mutex mu;  // guards everything below
  std::vector<JournalLine> journal;
  std::vector<CapturedEvent> log;
  std::atomic<bool> keepLog{true};  // whether emitted events go to `log`
  bool recordOptionCalls = false;    // whether option reads and writes go to the call log
  std::vector<DispatchCall> dispatch;
  std::function<uint64_t(int32_t, uint64_t, uint32_t)> dispatchHook;
  std::map<std::string, struct Logger*> loggers;
  std::map<XQStatus, std::u32string> catalogue;
  Faults faults;
  std::atomic<uint64_t> ticks{0};
  std::atomic<size_t> livePools{0};
  Object* defaultJournal = nullptr;
  Object* logFacility = nullptr;
  Object* tickObject = nullptr;
  Object* mainThread = nullptr;
  void* localeBlock[xq::LOCALE_BLOCK_WORDS] = {};
  std::vector<struct Locale*> locales;  // a locale's id is its index + 1
  void* nls = nullptr;

  // Steering of the event services: the status an injected UUID failure
  // reports, and a zone offset that replaces the host's.
  XQStatus uuidFailStatus = XQS_NOMEM;
  bool zoneOffsetSet = false;
  double zoneOffset = 0;

  // The information query (dispatcher operation 16 with INFO_FLAGS): its
  // three texts, set at boot or by a test, and whether it fails.
  std::u32string infoHost, infoProcess;
  std::string infoCommand;
  bool infoSet = false;
  bool infoFails = false;

  // The attribute blocks trackers were made with, by tracker name.
  std::map<std::string, std::vector<uint8_t>> trackerAttributes;
};

extern Kernel* g_kernel;
inline Kernel& K() { return *g_kernel; }

// The call log (call_log.cpp). A caller that records one text often takes
// its number once; record(prefix, name) joins the two without allocating.
using CallId = uint32_t;
CallId callId(std::string_view text);
const char* callText(CallId id);  // the text of a number, kept for good
void record(CallId id);
void record(std::string_view call);
void record(std::string_view prefix, const char* name);
size_t callCount();
void clearCallLog();
// True when the named factory is told to fail on this call.
bool factoryFails(std::string_view service);

// Whether any factory fault is armed, read without a lock: paths that run
// on every call (morphs, pools made per message) ask this before the call.
extern std::atomic<bool> g_factoryFaultArmed;
inline bool factoryFaultArmed() { return g_factoryFaultArmed.load(std::memory_order_acquire); }

// Text helpers.
std::u32string widen(const std::string& utf8);
std::string narrow(const std::u32string& text);
// The same conversions of text the caller does not hold as a string.
std::u32string widenText(std::string_view utf8);
// The same, written over `out` in the storage it already has: true when the
// text holds a line feed.
bool widenInto(std::string_view utf8, std::u32string& out);
std::string narrowText(std::u32string_view text);
// The same, written over `out` in the storage it already has.
void narrowInto(std::u32string_view text, std::string& out);
// Leading blocks of sixteen ASCII characters as bytes, as many of `blocks`
// as hold nothing else: the number converted.
size_t narrowAsciiBlocks(const char32_t* in, char* out, size_t blocks);
std::u32string fromXQ(const XQChar* text, int64_t len);  // len 0: NUL-terminated
// The same text in place, for a caller that only reads it meanwhile.
std::u32string_view viewXQ(const XQChar* text, int64_t len);

// The kernel's format language: %Us, %U.*s and %s (XQChar text), %hs, %*hs and
// %.*hs (8-bit text), integers, %g/%f/%e, %p, %c, %%.
// With noLineFeed, set true when the render found the text holds no line
// feed (left alone when it did not look).
std::u32string render(std::u32string_view format, va_list ap, bool* noLineFeed = nullptr);
std::u32string renderStatus(XQStatus status, va_list ap);
// Writes text into a buffer of cap characters; the full length goes to
// *outLen; 0x803FC268 when it did not fit.
XQStatus toBuffer(const std::u32string& text, XQChar* buf, int64_t cap, int64_t* outLen);

// Statuses rendered from loaded message-table modules (message_tables.cpp):
// true with the text when a table the host named holds the status.
bool renderFromMessageTable(XQStatus status, va_list ap, std::u32string& out);
// At shut-down: the loader releases the modules; the tables are forgotten.
void forgetMessageTables();

// Factories of the kinds.
Object* makeJournal(const std::string& name);
Object* makePool(std::string_view name);
Object* makeLock(const std::string& name);
// Whether this take of the named lock is one a test made fail.
bool lockTakeFails(const std::string& name);
Object* makeEvent(const std::string& name);
Object* makeTrack(const std::string& name);
Object* makeThreadObject(const std::string& name);
// Frees a block of any live pool (the kernel's free service); false when no
// pool holds it.
bool freePoolBlock(void* block);
// Gives back the first chunks and mappings that dropped pools left for the
// next ones (at shut-down, so that an unloaded kernel image leaves none);
// the pools still alive then no longer count among the live blocks.
void dropSparePoolMemory();
// The armed allocation faults (pools.cpp): true on the call that is told to
// fail. Pools and trackers count them down.
bool allocationFails();
bool reallocationFails();

// The calling thread's own allocation fault (thread_faults.cpp): true on the
// allocation it is armed for.
bool threadAllocationFails();
// Whether any thread ever armed one: until then the pools do not ask.
extern std::atomic<bool> g_threadAllocationFaultsUsed;

// The steered answer of the next real-number read (number_faults.cpp), or 0.
XQStatus steeredRealRead();
XQStatus steeredRealWrite();  // the steered status of a real-number write, or 0

struct Logger* findOrMakeLogger(const std::string& name);

// Waits until one of the events is posted or the time-out (milliseconds) runs
// out: 0, or 0x803FC006.
XQStatus waitEvents(int64_t count, XQEvent** events, int32_t timeoutMs);

// The information query: fills the kernel information record (xq/kinfo.h).
uint64_t kernelInfo(void* record);

void installServices(XQKernelServices& table);
void installThreads(XQKernelServices& table);
void installOptions(XQKernelServices& table);
// The library service (libraries.cpp): a module object with release and
// symbol look-up.
void* libraryOpen(XQHndlp, const char* path, int64_t len, int32_t mode, XQJnl*);
void installLoader(XQKernelServices& table);
void installDispatch(XQKernelServices& table);
void installMessages(XQKernelServices& table);
void installCatalogue();
// The conversion block and the host name entry (conversion.cpp).
void installConversion(XQKernelServices& table);
void shutdownLoader();

// The program search, the process id entry and the scale of timed pauses
// (programs.cpp).
uint64_t searchProgram(xq::BlockSearch* block);
int32_t scaledWait(int32_t milliseconds);
// Keeps a timed pause without events as asked, before its scaling (wait_log.cpp).
void recordWait(int32_t milliseconds);
void installPrograms();
void* verdexReply(const std::string& name);
void shutdownThreads();
// Runs the destructors of the calling thread's slot values (thread end).
void runSlotDestructors();

// Exceptions (exceptions.cpp): SIGSEGV, SIGBUS and SIGFPE on a kernel thread
// with a pushed handler go to that handler with an exception object whose
// resume operation jumps back to the handler's guard.
void armFaultSignals();
bool topHandler(xq::ExceptionHandlerFn* fn, void** recovery, const char** threadName);
void installExceptions(XQKernelServices& table);

// The national-language object: the object itself, and the groups of
// services that fill its slots.
void* makeNls();
void destroyNls(void* nls);
void installNlsBasic(void** nls);
void installNlsUnicode(void** nls);
void installNlsUtf8(void** nls);
// The session encoding with its transcoders in the locale block, the factory
// towards XQChar, and the printf-style double formatter of the number services.
void installNlsSession(void** nls);
void installNlsZel(void** nls);
void installPrintfDouble(XQNumberServices& services);

// Services of processes that boot the kernel themselves (client_services.cpp).
void installClientServices(XQKernelServices& table);
void shutdownClientServices();

// File streams (streams.cpp): service slot 4 with the method "xqfileio".
void installStreams(XQKernelServices& table);

// Name of the locale with the given id; empty when the kernel made none.
std::string localeName(uint32_t id);
// The same as XQChar text, kept as long as the kernel; null when the kernel
// made none.
const std::u32string* localeWideName(uint32_t id);
// The caller's current locale, locale names and their check (nls_locale.cpp);
// whether ICU lists the name as an available locale.
void installNlsLocale(void** nls);
bool icuListsLocale(const std::string& name);

}  // namespace xqk
