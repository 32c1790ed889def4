// Kernel threads: the calling thread's record, threads the kernel starts,
// the wait on events, exception handlers and thread-local slots.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>

#include "call_entries.h"
#include "internal.h"
#include "spin_lock.h"

using namespace xq;

namespace xqk {

namespace {

struct Handler {
  ExceptionHandlerFn fn;
  void* recovery;
};

struct Thread : Object {
  std::vector<Handler> handlers;
  bool adopted = false;
  std::map<uintptr_t, void*> slotValues;  // slot key -> this thread's value
  std::atomic<int32_t> stopRequested{0};
  // The morph's fast path (below): the call-log text the name was last set
  // from, the boot generation the record is listed in as a dormant one, and
  // whether it is dormant now.
  const char* nameText = nullptr;
  uint64_t listedGeneration = 0;
  std::atomic<bool> dormant{false};
};

thread_local Thread* t_current = nullptr;

// Records of threads the kernel adopted and released, kept for the next
// adoptions until shut-down: a caller that morphs around every call adopts
// and releases its thread each time. (Not one per thread in a thread-local
// holder: a thread-local destructor would keep the kernel image from
// unloading.)
struct SpareThreads {
  static constexpr size_t kMax = 16;
  SpinLock mu;
  Thread* thread[kMax];
  size_t n = 0;
};
SpareThreads& spareThreads() {
  static SpareThreads* s = new SpareThreads;  // threads may end after static destruction
  return *s;
}

Thread* takeSpareThread() {
  SpareThreads& s = spareThreads();
  std::lock_guard<SpinLock> g(s.mu);
  return s.n ? s.thread[--s.n] : nullptr;
}

bool keepSpareThread(Thread* th) {
  SpareThreads& s = spareThreads();
  std::lock_guard<SpinLock> g(s.mu);
  if (s.n == SpareThreads::kMax) return false;
  s.thread[s.n++] = th;
  return true;
}

void dropSpareThreads() {
  SpareThreads& s = spareThreads();
  std::lock_guard<SpinLock> g(s.mu);
  while (s.n) delete s.thread[--s.n];
}

// The morph's call-log entry: callers morph under one name, so the number
// of its text is kept for the thread's next morph, with the name inside
// that text (texts stay for good).
constexpr std::string_view kMorphPrefix = "thread.morph ";
struct MorphText {
  const char* name;
  CallId id;
};
thread_local MorphText t_morphText{};

// The name's copy inside its call-log text, which stays for good: one text
// per name, so the same pointer means the same name.
[[gnu::noinline]] void rememberMorphText(MorphText& m, const char* name) {
  m.id = callId(std::string(kMorphPrefix) + name);
  m.name = callText(m.id) + kMorphPrefix.size();
}

const char* recordMorph(const char* name) {
  MorphText& m = t_morphText;
  if (!m.name || std::strcmp(m.name, name) != 0) [[unlikely]]
    rememberMorphText(m, name);
  recordInline(m.id);
  return m.name;
}

Object* makeThread(const char* name);
inline void releaseCurrent();

// ---------------------------------------------------------------------------
// The morph's fast path. A caller that morphs around every call adopts and
// releases its thread each time; the record it released stays with the
// thread, dormant, for its next adoption, so that neither takes a lock.
// Records are listed once per boot (at most kMax of them) so that shut-down
// frees the dormant ones, also those of threads that have ended; a new boot
// generation makes every thread forget the record it kept from an earlier
// boot. Shut-down runs when no other thread morphs.
struct DormantThreads {
  static constexpr size_t kMax = 64;
  SpinLock mu;
  std::vector<Thread*> listed;
};
DormantThreads& dormantThreads() {
  static DormantThreads* d = new DormantThreads;  // threads may end after static destruction
  return *d;
}
std::atomic<uint64_t> g_threadGeneration{1};
thread_local Thread* t_dormant = nullptr;
thread_local uint64_t t_dormantGeneration = 0;

Thread* takeDormantThread() {
  Thread* th = t_dormant;
  t_dormant = nullptr;
  if (!th || t_dormantGeneration != g_threadGeneration.load(std::memory_order_acquire)) return nullptr;
  th->dormant.store(false, std::memory_order_relaxed);
  return th;
}

// Lists a record for this boot generation; false when the list is full.
[[gnu::noinline]] bool listDormantThread(Thread* th, uint64_t generation) {
  DormantThreads& d = dormantThreads();
  std::lock_guard<SpinLock> g(d.mu);
  if (d.listed.size() == DormantThreads::kMax) return false;
  d.listed.push_back(th);
  th->listedGeneration = generation;
  return true;
}

// False when the record cannot be listed; it then goes the slow way.
bool keepDormantThread(Thread* th) {
  const uint64_t generation = g_threadGeneration.load(std::memory_order_acquire);
  if (t_dormant && t_dormantGeneration == generation) return false;
  if (th->listedGeneration != generation && !listDormantThread(th, generation)) return false;
  th->dormant.store(true, std::memory_order_relaxed);
  t_dormant = th, t_dormantGeneration = generation;
  return true;
}

// Takes a record off the list before it is freed.
void unlistThread(Thread* th) {
  if (t_dormant == th) t_dormant = nullptr;
  if (th->listedGeneration != g_threadGeneration.load(std::memory_order_acquire)) return;
  DormantThreads& d = dormantThreads();
  std::lock_guard<SpinLock> g(d.mu);
  d.listed.erase(std::remove(d.listed.begin(), d.listed.end(), th), d.listed.end());
  th->listedGeneration = 0;
}

// Shut-down: the dormant records go, records in use are no longer listed.
void dropDormantThreads() {
  g_threadGeneration.fetch_add(1, std::memory_order_acq_rel);
  DormantThreads& d = dormantThreads();
  std::lock_guard<SpinLock> g(d.mu);
  for (Thread* th : d.listed) {
    th->listedGeneration = 0;
    if (th->dormant.load(std::memory_order_relaxed)) delete th;
  }
  d.listed.clear();
  t_dormant = nullptr;
}

// ---------------------------------------------------------------------------

[[gnu::noinline]] Thread* spareOrNewThread(const char* name) {
  Thread* th = takeSpareThread();
  return th ? th : static_cast<Thread*>(makeThread(name));
}

[[gnu::noinline]] void nameThread(Thread* th, const char* name, const char* text) {
  th->name = name;
  th->nameText = text;
}

// The calling thread as an adopted kernel thread, its record its own dormant
// one or a spare one when there is one. `text` is the name's call-log copy,
// when the caller has it: a record named from the same text keeps its name.
// The common case (its own dormant record, named from the same text) stays
// inline in the morph; the rest is out of its way.
inline Thread* adopt(const char* name, const char* text = nullptr) {
  Thread* th = takeDormantThread();
  if (!th) [[unlikely]]
    th = spareOrNewThread(name);
  if (!text || th->nameText != text) [[unlikely]]
    nameThread(th, name, text);
  th->adopted = true;
  th->stopRequested.store(0, std::memory_order_relaxed);  // only a request of this adoption counts
  t_current = th;
  return th;
}

// Thread-local slots: a key per slot with its destructor. Guarded by the
// kernel's lock.
std::map<uintptr_t, void (*)(void*)>& slotDestructors() {
  static std::map<uintptr_t, void (*)(void*)> m;
  return m;
}
uintptr_t g_nextSlotKey = 1;

XQStatus tlsGet(XQThread* t, void* slot, void** value) {
  Thread* th = as<Thread>(t);
  const uintptr_t key = reinterpret_cast<uintptr_t>(slot);
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (!value || !slotDestructors().count(key)) return XQS_INVALID;
  auto it = th->slotValues.find(key);
  *value = it == th->slotValues.end() ? nullptr : it->second;
  return 0;
}

XQStatus tlsSet(XQThread* t, void* slot, void* value) {
  Thread* th = as<Thread>(t);
  const uintptr_t key = reinterpret_cast<uintptr_t>(slot);
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (!slotDestructors().count(key)) return XQS_INVALID;
  th->slotValues[key] = value;
  return 0;
}

XQStatus threadWait(XQThread*, int64_t count, XQEvent** events, void*, int32_t mode, int32_t timeout) {
  if (count <= 0) {
    recordWait(timeout);
    if (timeout > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaledWait(timeout)));
    return 0;
  }
  // A time-out of 0 with events waits without limit. Each wait on events is
  // logged, so that tests can tell a wait that happened from one avoided.
  record("thread.wait " + std::to_string(count));
  return waitEvents(count, events, timeout == 0 ? -1 : timeout);
}

// The wait with a parameter record: a pause of word 8 tenths of a
// millisecond (at most 10 ms). The fault "xqtWaitParms" makes it answer
// XQS_UNAVAILABLE.
XQStatus threadWaitParms(XQThread*, XQWaitParms* parms) {
  if (factoryFails("xqtWaitParms")) return XQS_UNAVAILABLE;
  const uint32_t tenths = parms ? std::min<uint32_t>(parms->word[WAIT_PARMS_LENGTH], 100) : 0;
  std::this_thread::sleep_for(std::chrono::microseconds(100 * tenths));
  return 0;
}

void* pushHandler(XQThread* t, ExceptionHandlerFn fn, void* recovery, XQJnl*) {
  Thread* th = as<Thread>(t);
  armFaultSignals();
  th->handlers.push_back({fn, recovery});
  return reinterpret_cast<void*>(th->handlers.size());
}

XQStatus popHandler(XQThread* t, void* pushed) {
  Thread* th = as<Thread>(t);
  const size_t depth = reinterpret_cast<size_t>(pushed);
  if (depth == 0 || depth > th->handlers.size()) return XQS_INVALID;
  th->handlers.resize(depth - 1);
  return 0;
}

XQStatus threadDestroy(void* t) {
  Thread* th = as<Thread>(t);
  if (th == K().mainThread) return 0;
  if (t_current == th) t_current = nullptr;
  unlistThread(th);
  delete th;
  return 0;
}

XQStatus threadStopRequest(XQThread* t) {
  as<Thread>(t)->stopRequested.store(1);
  return 0;
}

int32_t threadStopRequested(XQThread* t) { return as<Thread>(t)->stopRequested.load(); }

XQThread* threadCurrent(XQHndlp) { return reinterpret_cast<XQThread*>(t_current); }

struct ThreadParms {
  int64_t (*entry)(void*);
  void* arg;
  XQEvent* exitEvent;
  uint32_t flags;
};

XQThread* threadCreate(XQHndlp, const void* parms, XQJnl*, const char* name) {
  record("thread.create ", name);
  if (factoryFails("xqThreadCreate")) return nullptr;
  const ThreadParms p = *static_cast<const ThreadParms*>(parms);
  Thread* th = static_cast<Thread*>(makeThreadObject(name ? name : ""));
  std::thread([th, p] {
    t_current = th;
    const int64_t rc = p.entry ? p.entry(p.arg) : 0;
    // The slot destructors run before the exit event is posted, so nothing
    // they release outlives a wait on that event.
    runSlotDestructors();
    t_current = nullptr;
    if (p.exitEvent) slotFn<EventPostFn>(p.exitEvent, EVENT_POST)(p.exitEvent, rc);
  }).detach();
  return reinterpret_cast<XQThread*>(th);
}

// Word 0 of the morph context: 1 when this morph made the thread a kernel
// thread, so that only its own unmorph releases it.
XQStatus threadMorph(XQHndlp, XQMorphContext* ctx, uint64_t, const char* name) {
  if (!name) name = "";
  const char* text = recordMorph(name);
  if (factoryFaultArmed() && factoryFails("xqThreadMorph")) return XQS_UNAVAILABLE;
  const bool adopted = t_current == nullptr;
  if (adopted) adopt(name, text);
  if (ctx) ctx->word[0] = adopted ? 1 : 0;
  return 0;
}

XQStatus threadUnmorph(XQHndlp, XQMorphContext* ctx) {
  static const CallId unmorphText = callId("thread.unmorph");
  recordInline(unmorphText);
  if (ctx && ctx->word[0] == 1) {
    releaseCurrent();
    ctx->word[0] = 0;
  }
  return 0;
}

XQStatus tlsCreate(XQHndlp, void** slot, void (*dtor)(void*), XQJnl*) {
  if (!slot) return XQS_INVALID;
  record("tls.create");
  if (factoryFails("xqTLSCreate")) return XQS_NOMEM;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  const uintptr_t key = g_nextSlotKey++;
  slotDestructors()[key] = dtor;
  *slot = reinterpret_cast<void*>(key);
  return 0;
}

// Values that threads still hold are dropped without their destructor, as
// the slot's owner gives the slot back.
XQStatus tlsDestroy(XQHndlp, void** slot) {
  if (!slot || !*slot) return XQS_INVALID;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  slotDestructors().erase(reinterpret_cast<uintptr_t>(*slot));
  *slot = nullptr;
  return 0;
}

}  // namespace

Object* makeThreadObject(const std::string& name) { return makeThread(name.c_str()); }

namespace {
Object* makeThread(const char* name) {
  Thread* th = new Thread;
  th->name = name;
  th->set(OBJ_DESTROY, threadDestroy);
  th->set(THREAD_POP_HANDLER, popHandler);
  th->set(THREAD_PUSH_HANDLER, pushHandler);
  th->set(THREAD_WAIT, threadWait);
  th->set(THREAD_TLS_GET, tlsGet);
  th->set(THREAD_TLS_SET, tlsSet);
  th->set(THREAD_WAIT_PARMS, threadWaitParms);
  th->set(THREAD_STOP_REQUEST, threadStopRequest);
  th->set(THREAD_STOP_REQUESTED, threadStopRequested);
  return th;
}
}  // namespace

void runSlotDestructors() {
  Thread* th = t_current;
  if (!th) return;
  // A destructor may set values again; a few passes, as threads do.
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<std::pair<void (*)(void*), void*>> due;
    {
      std::lock_guard<std::recursive_mutex> g(K().mu);
      for (auto& [key, value] : th->slotValues) {
        auto d = slotDestructors().find(key);
        if (value && d != slotDestructors().end() && d->second) due.emplace_back(d->second, value);
      }
      th->slotValues.clear();
    }
    if (due.empty()) return;
    for (auto& [dtor, value] : due) dtor(value);
  }
}

XQThread* adoptThread(const std::string& name) {
  if (!t_current) adopt(name.c_str());
  return reinterpret_cast<XQThread*>(t_current);
}

namespace {
// A released record that does not stay with its thread: a spare one, or gone.
[[gnu::noinline]] void retireThread(Thread* th) {
  unlistThread(th);
  if (!th->slotValues.empty() || !keepSpareThread(th)) delete th;
}

// The release, inline in the unmorph that undoes an adoption on every call.
[[gnu::always_inline]] inline void releaseCurrent() {
  Thread* th = t_current;
  // Only the thread itself sets its values, so an empty set needs no lock.
  if (th && !th->slotValues.empty()) runSlotDestructors();
  t_current = nullptr;
  if (!th || !th->adopted || th == K().mainThread) return;
  // Nothing of this adoption stays with the record for the next: its
  // handlers were the released thread's.
  th->handlers.clear();
  if (th->slotValues.empty() && keepDormantThread(th)) [[likely]]
    return;
  retireThread(th);
}

}  // namespace

void releaseThread() { releaseCurrent(); }

void installThreads(XQKernelServices& t) {
  t.slot[K_THREAD_CREATE] = reinterpret_cast<void*>(threadCreate);
  t.slot[K_THREAD_CURRENT] = reinterpret_cast<void*>(threadCurrent);
  t.slot[K_THREAD_MORPH] = reinterpret_cast<void*>(threadMorph);
  t.slot[K_THREAD_UNMORPH] = reinterpret_cast<void*>(threadUnmorph);
  t.slot[K_TLS_CREATE] = reinterpret_cast<void*>(tlsCreate);
  t.slot[K_TLS_DESTROY] = reinterpret_cast<void*>(tlsDestroy);
  Thread* main = static_cast<Thread*>(makeThreadObject("main"));
  K().mainThread = main;
  t.slot[K_MAIN_THREAD] = main;
}

// The handler pushed last on the calling kernel thread, for the fault bridge;
// false when the calling thread is no kernel thread or has none pushed.
bool topHandler(ExceptionHandlerFn* fn, void** recovery, const char** threadName) {
  Thread* th = t_current;
  if (!th || th->handlers.empty()) return false;
  *fn = th->handlers.back().fn;
  *recovery = th->handlers.back().recovery;
  *threadName = th->name.c_str();
  return true;
}

void shutdownThreads() {
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    slotDestructors().clear();
  }
  if (t_current == K().mainThread) t_current = nullptr;
  delete static_cast<Thread*>(K().mainThread);
  K().mainThread = nullptr;
  dropDormantThreads();
  dropSpareThreads();
}

}  // namespace xqk
