// Boot and shut-down of the stand-in kernel, its factories, and the host API.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "internal.h"
#include "xq/utf8.h"

using namespace xq;

namespace xqk {

// Boot builds one global Kernel, fills its table of service slots with functions and objects, and
// hands the table's address out as the handle; shutdown takes it all apart again. Callers reach
// the factories through those slots, while tests steer the same state through the host functions,
// which arm faults, preset answers and read captures. Both sides meet in K() under its recursive
// mutex, with a few atomics that spare frequent calls the lock. K() dereferences the global
// pointer unchecked, so apart from boot, shutdown and handle, the host functions here need a
// booted kernel.
Kernel* g_kernel = nullptr;

Object* makeLogFacility();
void destroyLoggers();
// The facility's appender services (appenders.cpp).
void installAppenderServices(Object* facility);
void shutdownAppenders();

// Whether any factory is told to fail, read without the kernel's lock: the
// factories run on every call and message, and almost always none is.
// Written under the lock together with the faults.
std::atomic<bool> g_factoryFaultArmed{false};

namespace {
// Must follow every change to the factory map, or factoryFails would skip a fault just armed or
// keep taking the lock for none. The release store pairs with the acquire load in
// factoryFaultArmed.
void noteFactoryFaults() { g_factoryFaultArmed.store(!K().faults.factory.empty(), std::memory_order_release); }
}  // namespace

// Counts down under the lock and fires once: armed with 3, the calls leave 2, then 1, then reach
// 0, where the entry is erased and the call fails. A count of 0 or less fails on the next call.
bool factoryFails(std::string_view service) {
  if (!factoryFaultArmed()) return false;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = K().faults.factory.find(service);
  if (it == K().faults.factory.end()) return false;
  if (--it->second > 0) return false;
  K().faults.factory.erase(it);
  noteFactoryFaults();
  return true;
}

namespace {

// A null name becomes the empty string, since constructing a std::string from a null pointer is
// undefined.
std::string nameOf(const char* name) { return name ? name : ""; }

// The call is recorded before the fault check, so the call log also shows creations that were made
// to fail. The other create functions keep this order.
XQEvent* eventCreate(XQHndlp, const void*, XQJnl*, const char* name) {
  record("event.create ", name);
  if (factoryFails("xqEventCreate")) return nullptr;
  return reinterpret_cast<XQEvent*>(makeEvent(nameOf(name)));
}

XQLock* lockCreate(XQHndlp, const void*, XQJnl*, const char* name) {
  record("lock.create ", name);
  if (factoryFails("xqLockCreate")) return nullptr;
  return reinterpret_cast<XQLock*>(makeLock(nameOf(name)));
}

XQJnl* jnlCreate(XQHndlp, const void*, void*, const char* name) {
  record("jnl.create ", name);
  if (factoryFails("xqJnlCreate")) return nullptr;
  return reinterpret_cast<XQJnl*>(makeJournal(nameOf(name)));
}

XQPool* poolCreate(XQHndlp, const void*, XQJnl*, const char* name) {
  record("pool.create ", name);
  if (factoryFaultArmed() && factoryFails("xqPoolCreate")) return nullptr;
  return reinterpret_cast<XQPool*>(makePool(name ? std::string_view(name) : std::string_view()));
}

XQTrack* trackCreate(XQHndlp, const void* parms, XQJnl*, const char* name) {
  record("track.create ", name);
  if (factoryFails("xqTrackCreate")) return nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    auto& kept = K().trackerAttributes[nameOf(name)];
    const auto* bytes = static_cast<const uint8_t*>(parms);
    // The block is copied, so the test can read it after the caller's memory is gone. Null
    // parameters give an empty range, and a second tracker of the same name replaces the first
    // one's bytes.
    kept.assign(bytes, bytes ? bytes + kTrackerAttributeBytes : bytes);
  }
  return reinterpret_cast<XQTrack*>(makeTrack(nameOf(name)));
}

// A UUID the host asked the next generation to give.
struct PresetUuid {
  bool set = false;
  uint8_t bytes[16];
};
// Lives outside Kernel, so a new kernel does not reset it by itself; boot clears the flag.
PresetUuid g_presetUuid;

// An injected failure is tested first and leaves a preset UUID waiting for the next successful
// call. A preset is given once, byte for byte; otherwise the bytes are random.
XQStatus uuidGenerate(XQHndlp, uint8_t out[16]) {
  if (factoryFails("xqUuidGenerate")) {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    return K().uuidFailStatus;
  }
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    if (g_presetUuid.set) {
      std::memcpy(out, g_presetUuid.bytes, 16);
      g_presetUuid.set = false;
      return 0;
    }
  }
  // One generator per thread, seeded on first use, so drawing numbers needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out + i, &v, 8);
  }
  // Marks the bytes as a version 4 UUID of the standard variant: byte 6 gets the high digit 4 and
  // byte 8 the top bits 10, so 0xFF becomes 0x4F and 0xBF respectively.
  out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  return 0;
}

// Blocks of any pool go back to their pool; others were the C library's.
void kernelFree(XQHndlp, void* block) {
  // The pools are asked first, because passing a pool's block to free would corrupt the heap. A
  // null block is ignored.
  if (block && !freePoolBlock(block)) std::free(block);
}

// Goes straight to makePool, so a fault armed for xqPoolCreate is not counted down here.
XQPool* tempPoolGet(XQHndlp) { return reinterpret_cast<XQPool*>(makePool("temporary pool")); }
void tempPoolRelease(XQHndlp, XQPool* pool) { destroyObject(pool); }

// The function's own result travels only through the result pointer; the returned status is 0
// whatever it was. A null function counts as a result of 0.
int64_t kernelCall(XQHndlp, int64_t (*fn)(void*), void* args, int64_t* result, uint64_t, XQJnl*) {
  const int64_t rc = fn ? fn(args) : 0;
  if (result) *result = rc;
  return 0;
}

// Returns the value after the increment, so the first tick of a kernel is 1 and concurrent callers
// get different numbers.
uint64_t tick() { return ++K().ticks; }


}  // namespace

// A locale: word 3 leads to a record whose word 5 is the service table; the
// 32-bit locale id sits at byte 808; word 4 holds the locale's name.
struct Locale {
  // Must stay the first member: the locale's address is handed out as the address of word 0, and
  // the id is placed by byte offset from there. With 8-byte words, byte 808 is the start of word
  // 101.
  void* word[128] = {};
  Object env;
  std::string name;
  std::u32string wideName;
};
static_assert(LOCALE_ID_OFFSET + sizeof(uint32_t) <= sizeof(Locale::word));


namespace {
// Locale ids are the order in which the kernel made its locales, from 1.
Locale* newLocale(const std::string& name) {
  // Takes no lock itself: locale() holds it, and boot calls this while setting up. K() must
  // already point to the new kernel.
  Locale* l = new Locale;
  l->name = name;
  l->wideName = widen(name);
  l->word[OBJ_DESTROY] = nullptr;
  l->word[LOCALE_ENV] = &l->env;
  l->env.word[LOCALE_ENV_SERVICES] = &K().table;
  // The pointer stays good because the locale is on the heap and its name is not changed after
  // this.
  l->word[4] = l->name.data();
  K().locales.push_back(l);
  // Taken after the push, so the id is the index plus 1 and 0 stays free to mean no locale.
  const uint32_t id = static_cast<uint32_t>(K().locales.size());
  std::memcpy(reinterpret_cast<char*>(l->word) + LOCALE_ID_OFFSET, &id, sizeof id);
  return l;
}
}  // namespace

// Asking again for a name returns the same object with the same id; an unknown name makes a new
// locale.
XQLocale* locale(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  for (Locale* l : K().locales)
    if (l->name == name) return reinterpret_cast<XQLocale*>(l);
  return reinterpret_cast<XQLocale*>(newLocale(name));
}

std::string localeName(uint32_t id) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  return id >= 1 && id <= K().locales.size() ? K().locales[id - 1]->name : std::string();
}

// The pointer remains usable after the lock is released, since locales are deleted only at
// shutdown.
const std::u32string* localeWideName(uint32_t id) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  return id >= 1 && id <= K().locales.size() ? &K().locales[id - 1]->wideName : nullptr;
}

void presetUuid(const uint8_t (&bytes)[16]) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  std::memcpy(g_presetUuid.bytes, bytes, 16);
  g_presetUuid.set = true;
}

void failUuid(XQStatus status, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  // The status is kept apart from the faults, so it outlives both the failure and clearFaults, and
  // a later failFactory on the same service reports it again.
  K().uuidFailStatus = status;
  K().faults.factory["xqUuidGenerate"] = nth;
  noteFactoryFaults();
}

// Takes seconds east of GMT as a positive number; the dispatcher turns the sign, so 3600 is
// reported as -3600.
void setZoneOffset(double seconds) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().zoneOffset = seconds;
  K().zoneOffsetSet = true;
}

void clearZoneOffset() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().zoneOffsetSet = false;
}

XQHndlp boot(const BootOptions& options) {
  if (g_kernel) shutdown();
  // The global is set before anything else is made, because the factories and newLocale below
  // reach the kernel through K().
  g_kernel = new Kernel;
  Kernel& k = *g_kernel;
  k.options = options;
  // The new kernel has no faults, so this lowers a flag left raised by the one before.
  noteFactoryFaults();
  clearCallLog();
  g_presetUuid.set = false;
  if (k.options.searchPath.empty()) {
    if (const char* env = std::getenv("XQ_MODULE_PATH")) {
      std::string all = env;
      size_t start = 0;
      // Splits at colons and drops empty parts: "a::b" gives "a" and "b". The last part sets start
      // to one past the size, which ends the loop.
      while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) k.options.searchPath.push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
#ifdef XQ_DEFAULT_MODULE_DIR
    // Searched after the directories from the environment, and added only when the host gave no
    // search path of its own.
    k.options.searchPath.push_back(XQ_DEFAULT_MODULE_DIR);
#endif
  }
  XQKernelServices& t = k.table;
  t.slot[K_EVENT_CREATE] = reinterpret_cast<void*>(eventCreate);
  t.slot[K_LOCK_CREATE] = reinterpret_cast<void*>(lockCreate);
  t.slot[K_JNL_CREATE] = reinterpret_cast<void*>(jnlCreate);
  t.slot[K_POOL_CREATE] = reinterpret_cast<void*>(poolCreate);
  t.slot[K_TRACK_CREATE] = reinterpret_cast<void*>(trackCreate);
  t.slot[K_UUID_GENERATE] = reinterpret_cast<void*>(uuidGenerate);
  t.slot[K_LIBRARY_OPEN] = reinterpret_cast<void*>(libraryOpen);
  t.slot[K_KERNEL_CALL] = reinterpret_cast<void*>(kernelCall);
  t.slot[K_FREE] = reinterpret_cast<void*>(kernelFree);
  t.slot[K_TEMP_POOL_GET] = reinterpret_cast<void*>(tempPoolGet);
  t.slot[K_TEMP_POOL_RELEASE] = reinterpret_cast<void*>(tempPoolRelease);

  k.defaultJournal = makeJournal("default");
  t.slot[K_DEFAULT_JNL] = k.defaultJournal;
  k.logFacility = makeLogFacility();
  installAppenderServices(k.logFacility);
  t.slot[K_LOG_FACILITY] = k.logFacility;
  k.tickObject = new Object;
  k.tickObject->set(TICK_OBJECT_TICK, tick);
  t.slot[K_TICK_OBJECT] = k.tickObject;
  t.slot[K_TRACE_FLAGS] = nullptr;

  k.localeBlock[LOCALE_BLOCK_DEFAULT] = newLocale(k.options.locale);
  t.slot[K_LOCALE_BLOCK] = k.localeBlock;

  installThreads(t);
  installExceptions(t);
  installOptions(t);
  installLoader(t);
  installDispatch(t);
  installMessages(t);
  installCatalogue();
  installConversion(t);
  // Without this option the slot stays null, as the table starts zeroed.
  if (k.options.withNls) {
    k.nls = makeNls();
    t.slot[K_NLS] = k.nls;
  }
  installClientServices(t);
  installStreams(t);
  installPrograms();
  return &k.table;
}

// Takes the parts down while K() still works and clears the global only at the end; without a
// kernel it does nothing. Message tables are forgotten before the loader releases the modules they
// came from.
void shutdown() {
  if (!g_kernel) return;
  Kernel& k = *g_kernel;
  shutdownAppenders();
  forgetMessageTables();
  shutdownLoader();
  shutdownClientServices();
  if (k.nls) destroyNls(k.nls);
  shutdownThreads();
  for (Locale* l : k.locales) delete l;
  delete k.defaultJournal;
  delete k.logFacility;
  delete k.tickObject;
  destroyLoggers();
  destroyMessages();
  delete g_kernel;
  g_kernel = nullptr;
  // Runs with the global already null, so it must not use K().
  dropSparePoolMemory();
}

XQHndlp handle() { return g_kernel ? &g_kernel->table : nullptr; }

std::vector<JournalLine> journalLines() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  return K().journal;
}

std::vector<LogEvent> logEvents() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  std::vector<LogEvent> events;
  events.reserve(K().log.size());
  for (const CapturedEvent& c : K().log) {
    events.push_back(c.event);
    // The conversion happens on the returned copy, so the capture keeps its original text and can
    // be read again.
    if (c.text) events.back().text = narrow(*c.text);
  }
  return events;
}

void clearCaptures() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().journal.clear();
  K().log.clear();
  clearCallLog();
  K().dispatch.clear();
}

std::vector<DispatchCall> dispatchCalls() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  return K().dispatch;
}

// An empty function brings the built-in answers back. The dispatcher copies the hook under the
// lock and calls it outside, so a call already under way may still finish with the old one.
void setDispatchHook(std::function<uint64_t(int32_t, uint64_t, uint32_t)> hook) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().dispatchHook = std::move(hook);
}

void addMessage(XQStatus status, const std::string& format) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().catalogue[status] = widen(format);
}

void failFactory(const std::string& service, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.factory[service] = nth;
  noteFactoryFaults();
}

void failAllocation(int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.allocation = nth;
}

void failReallocation(int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.reallocation = nth;
}

void failExtensionLoad(const std::string& name, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.extensionLoad[name] = nth;
}

void setLocksBusy(bool busy) { K().faults.locksBusy = busy; }

namespace {
std::atomic<bool> g_lockFaultArmed{false};  // read on every take without the kernel's lock
}  // namespace

void failLockTake(const std::string& lockName, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.lockTake[lockName] = nth;
  g_lockFaultArmed = true;
}

// Unlike factoryFails, a spent entry stays in the map at 0 and no longer fails; arming with 0
// therefore never fires. Armed with 2, the first take passes and the second fails.
bool lockTakeFails(const std::string& name) {
  if (!g_lockFaultArmed) return false;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = K().faults.lockTake.find(name);
  if (it == K().faults.lockTake.end() || it->second <= 0) return false;
  return --it->second == 0;
}

std::vector<uint8_t> trackerAttributes(const std::string& trackerName) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = K().trackerAttributes.find(trackerName);
  // An unknown tracker and one made with null parameters both give an empty vector.
  return it == K().trackerAttributes.end() ? std::vector<uint8_t>{} : it->second;
}

void clearFaults() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  // Replaces all faults at once. The lock fault flag stays raised, which costs later takes a
  // look-up but makes none fail.
  K().faults = Faults{};
  noteFactoryFaults();
}

uint64_t tickCount() { return K().ticks; }
size_t livePools() { return K().livePools; }

}  // namespace xqk
