// Journals, locks, events and trackers (pools are in pools.cpp).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal.h"

using namespace xq;

namespace xqk {

// ---------------------------------------------------------------- journals
namespace {

void writeLine(Object* jnl, int sev, XQStatus status, const std::u32string& text) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().journal.push_back({jnl->name, sev, status, narrow(text)});
}

// With no buffer the caller asks for the length alone: 0 and the length.
XQStatus jnlMsgToBuf(XQJnl*, const XQChar* fmt, int64_t len, XQChar* buf, int64_t cap, int64_t* outLen,
                     va_list ap) {
  if (factoryFaultArmed() && factoryFails("xqlMessageToBuf")) return XQS_UNAVAILABLE;
  const std::u32string text = render(fromXQ(fmt, len), ap);
  if (!buf) {
    if (outLen) *outLen = static_cast<int64_t>(text.size());
    return 0;
  }
  return toBuffer(text, buf, cap, outLen);
}

XQStatus jnlMsgToJnl(XQJnl* j, XQSeverity sev, const XQChar* fmt, int64_t len, va_list ap) {
  writeLine(as<Object>(j), sev, 0, render(fromXQ(fmt, len), ap));
  return 0;
}

XQStatus jnlStatusToBuf(XQJnl*, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen, va_list ap) {
  if (factoryFaultArmed() && factoryFails("xqlStatusToBuf")) return XQS_UNAVAILABLE;
  return toBuffer(renderStatus(status, ap), buf, cap, outLen);
}

XQStatus jnlStatusToJnl(XQJnl* j, XQSeverity sev, XQStatus status, va_list ap) {
  writeLine(as<Object>(j), sev, status, renderStatus(status, ap));
  return 0;
}

XQStatus jnlConfig(XQJnl* j, uint64_t flags, ...) {
  record("jnl.config " + as<Object>(j)->name);
  if (factoryFails("xqlConfig")) return XQS_UNSUPPORTED;
  return 0;
}

XQStatus jnlLocale(XQJnl*, XQLocale** out) {
  if (out) *out = static_cast<XQLocale*>(K().localeBlock[LOCALE_BLOCK_DEFAULT]);
  return 0;
}

XQStatus jnlDestroy(void* j) {
  Object* jnl = as<Object>(j);
  if (jnl == K().defaultJournal) return 0;  // the kernel's own journal outlives its holders
  record("jnl.destroy " + jnl->name);
  delete jnl;
  return 0;
}

// Slot 3, the operation after destroy in the journal's table: the stand-in
// has nothing buffered; it records the call.
XQStatus jnlFlush(XQJnl* j) {
  record("jnl.flush " + as<Object>(j)->name);
  return 0;
}

}  // namespace

Object* makeJournal(const std::string& name) {
  Object* jnl = new Object;
  jnl->name = name;
  jnl->set(OBJ_DESTROY, jnlDestroy);
  jnl->set(JNL_MSG_TO_BUF, jnlMsgToBuf);
  jnl->set(JNL_MSG_TO_JNL, jnlMsgToJnl);
  jnl->set(JNL_STATUS_TO_BUF, jnlStatusToBuf);
  jnl->set(JNL_STATUS_TO_JNL, jnlStatusToJnl);
  jnl->set(JNL_CONFIG, jnlConfig);
  jnl->set(JNL_LOCALE, jnlLocale);
  jnl->set(JNL_FLUSH, jnlFlush);
  return jnl;
}

// ---------------------------------------------------------------- locks
namespace {

// A lock held exclusively by one thread or shared by any number. Each
// thread remembers the holds it took, so that release ends the right kind.
struct Lock : Object {
  std::mutex mu;
  std::condition_variable cv;
  int shared = 0;
  bool exclusive = false;
};

struct Hold {
  Lock* lock;
  bool exclusive;
};
thread_local std::vector<Hold> t_holds;

// The locks that exist, for heldLocks().
std::mutex g_locksMu;
std::set<Lock*> g_locks;

XQStatus lockLock(XQLock* l, int64_t mode, int64_t) {
  if (K().faults.locksBusy) return XQS_UNAVAILABLE;
  Lock* lock = as<Lock>(l);
  if (lockTakeFails(lock->name)) return XQS_UNAVAILABLE;
  const bool exclusive = mode != LOCK_SHARED;
  std::unique_lock<std::mutex> g(lock->mu);
  const auto available = [&] { return !lock->exclusive && (!exclusive || lock->shared == 0); };
  lock->cv.wait(g, available);
  if (exclusive)
    lock->exclusive = true;
  else
    ++lock->shared;
  t_holds.push_back({lock, exclusive});
  return 0;
}

XQStatus lockUnlock(XQLock* l) {
  Lock* lock = as<Lock>(l);
  auto it = std::find_if(t_holds.rbegin(), t_holds.rend(), [&](const Hold& h) { return h.lock == lock; });
  if (it == t_holds.rend()) return XQS_INVALID;
  const bool exclusive = it->exclusive;
  t_holds.erase(std::next(it).base());
  std::lock_guard<std::mutex> g(lock->mu);
  if (exclusive)
    lock->exclusive = false;
  else
    --lock->shared;
  lock->cv.notify_all();
  return 0;
}

XQStatus lockDestroy(void* l) {
  record("lock.destroy " + as<Lock>(l)->name);
  {
    std::lock_guard<std::mutex> g(g_locksMu);
    g_locks.erase(as<Lock>(l));
  }
  delete as<Lock>(l);
  return 0;
}

}  // namespace

std::vector<std::string> heldLocks() {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> g(g_locksMu);
  for (Lock* lock : g_locks) {
    std::lock_guard<std::mutex> held(lock->mu);
    if (lock->exclusive || lock->shared > 0) names.push_back(lock->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Object* makeLock(const std::string& name) {
  Lock* lock = new Lock;
  lock->name = name;
  {
    std::lock_guard<std::mutex> g(g_locksMu);
    g_locks.insert(lock);
  }
  lock->set(OBJ_DESTROY, lockDestroy);
  lock->set(LOCK_LOCK, lockLock);
  lock->set(LOCK_UNLOCK, lockUnlock);
  return lock;
}

// ---------------------------------------------------------------- events
namespace {

struct EventObj : Object {
  std::mutex mu;
  std::condition_variable cv;
  bool posted = false;
  int64_t code = 0;
};

XQStatus eventPost(XQEvent* e, int64_t code) {
  EventObj* ev = as<EventObj>(e);
  // Notified under the lock: a waiter that sees the post may destroy the
  // event at once, and must not do so while the notification runs.
  std::lock_guard<std::mutex> g(ev->mu);
  ev->posted = true;
  ev->code = code;
  ev->cv.notify_all();
  return 0;
}

XQStatus eventReset(XQEvent* e) {
  EventObj* ev = as<EventObj>(e);
  std::lock_guard<std::mutex> g(ev->mu);
  ev->posted = false;
  return 0;
}

int eventTest(XQEvent* e) {
  EventObj* ev = as<EventObj>(e);
  std::lock_guard<std::mutex> g(ev->mu);
  return ev->posted ? 1 : 0;
}

XQStatus eventTestState(XQEvent* e, uint32_t* state) {
  if (!state) return XQS_INVALID;
  *state = static_cast<uint32_t>(eventTest(e));
  return 0;
}

XQStatus eventTestStatus(XQEvent* e, uint32_t* posted, int64_t* status) {
  EventObj* ev = as<EventObj>(e);
  std::lock_guard<std::mutex> g(ev->mu);
  if (posted) *posted = ev->posted ? 1 : 0;
  if (status) *status = ev->posted ? ev->code : 0;
  return 0;
}

XQStatus eventDestroy(void* e) {
  record("event.destroy " + as<EventObj>(e)->name);
  delete as<EventObj>(e);
  return 0;
}

}  // namespace

Object* makeEvent(const std::string& name) {
  EventObj* ev = new EventObj;
  ev->name = name;
  ev->set(OBJ_DESTROY, eventDestroy);
  ev->set(EVENT_POST, eventPost);
  ev->set(EVENT_RESET, eventReset);
  ev->set(EVENT_TEST, eventTestState);
  ev->set(EVENT_TEST_STATUS, eventTestStatus);
  return ev;
}

// Waits until one of the events is posted or the time-out (milliseconds;
// negative waits without end) runs out: 0, or 0x803FC006.
XQStatus waitEvents(int64_t count, XQEvent** events, int32_t timeoutMs) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    for (int64_t i = 0; i < count; ++i)
      if (events[i] && eventTest(events[i])) return 0;
    if (timeoutMs >= 0 && clock::now() >= deadline) return count > 0 ? XQS_TIMEOUT : 0;
    if (count == 1 && events[0]) {
      EventObj* ev = as<EventObj>(events[0]);
      std::unique_lock<std::mutex> lk(ev->mu);
      if (timeoutMs < 0)
        ev->cv.wait(lk, [&] { return ev->posted; });
      else
        ev->cv.wait_until(lk, deadline, [&] { return ev->posted; });
      if (ev->posted) return 0;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// ---------------------------------------------------------------- trackers
// Entries keep stable addresses and the lowest free index. Remove with
// TRACK_REMOVE_ENTRY takes an entry out without the removal callback (its
// holder frees the resource itself); delete with TRACK_DELETE_ENTRY runs the
// callback; destroying the tracker runs the callback for every entry left.
// Entries got by index, by key or by find need no release; release (slot 18)
// ends the use of an entry got from insert and does nothing else.
namespace {

struct Entry : XQTrackEntry {
  std::string key;
  bool hasKey = false;  // inserted with a key, the empty one included
};

struct Track : Object {
  std::recursive_mutex mu;
  std::vector<Entry*> byIndex;  // index -> entry or null
  std::unordered_multimap<std::string, Entry*> byKey;
  TrackRemoveCallbackFn callback = nullptr;
  std::string report;
};

// The entry of lowest index under a key.
Entry* keyed(Track* t, const void* key, size_t bytes) {
  auto [first, last] = t->byKey.equal_range(std::string(static_cast<const char*>(key), bytes));
  Entry* found = nullptr;
  for (auto it = first; it != last; ++it)
    if (!found || it->second->index < found->index) found = it->second;
  return found;
}

void unkey(Track* t, Entry* e) {
  if (!e->hasKey) return;
  auto [first, last] = t->byKey.equal_range(e->key);
  for (auto it = first; it != last; ++it) {
    if (it->second == e) {
      t->byKey.erase(it);
      return;
    }
  }
}

XQTrackEntry* trackFind(XQTrack* tr, uint32_t flags, uint64_t, const void* key) {
  Track* t = as<Track>(tr);
  std::lock_guard<std::recursive_mutex> g(t->mu);
  for (Entry* e : t->byIndex)
    if (e && e->resource == key) return e;
  return nullptr;
}

XQTrackEntry* trackByIndex(XQTrack* tr, uint64_t, uint64_t, uint32_t index) {
  Track* t = as<Track>(tr);
  std::lock_guard<std::recursive_mutex> g(t->mu);
  return index < t->byIndex.size() ? t->byIndex[index] : nullptr;
}

XQTrackEntry* trackByKey(XQTrack* tr, uint32_t, uint64_t, const void* key, size_t bytes) {
  Track* t = as<Track>(tr);
  if (!key) return nullptr;
  std::lock_guard<std::recursive_mutex> g(t->mu);
  return keyed(t, key, bytes);
}

XQTrackEntry* trackInsert(XQTrack* tr, uint32_t flags, uint64_t, void* resource, void** outHandle, const void* key,
                          size_t bytes, XQStatus* status) {
  Track* t = as<Track>(tr);
  std::lock_guard<std::recursive_mutex> g(t->mu);
  if (key && (flags & 0x200000u)) {
    if (Entry* existing = keyed(t, key, bytes)) {
      if (status) *status = XQS_TRACK_EXISTS;
      if (outHandle) *outHandle = existing;
      return existing;
    }
  }
  if (allocationFails() || factoryFails("xqTrackInsert")) {
    if (status) *status = XQS_NOMEM;
    return nullptr;
  }
  Entry* e = new Entry;
  e->w0 = e->w1 = nullptr;
  e->resource = resource;
  e->pad = 0;
  e->hasKey = key != nullptr;
  if (key && bytes) e->key.assign(static_cast<const char*>(key), bytes);
  // A keyed entry shows the tracker's copy of its key: its address in word
  // 0, its byte length in word 1.
  if (e->hasKey) {
    e->w0 = e->key.data();
    e->w1 = reinterpret_cast<void*>(static_cast<uintptr_t>(e->key.size()));
  }
  size_t index = 0;
  while (index < t->byIndex.size() && t->byIndex[index]) ++index;
  if (index == t->byIndex.size()) t->byIndex.push_back(nullptr);
  t->byIndex[index] = e;
  e->index = static_cast<uint32_t>(index);
  if (e->hasKey) t->byKey.emplace(e->key, e);
  if (outHandle) *outHandle = e;
  if (status) *status = 0;
  return e;
}

// A small value in place of the callback is a setting word of the
// tracker's, which the stand-in takes and ignores; it is no function.
XQStatus trackSetCallback(XQTrack* tr, uint64_t, TrackRemoveCallbackFn cb) {
  constexpr uintptr_t kSettingWords = 0x1000;
  if (cb && reinterpret_cast<uintptr_t>(cb) < kSettingWords) return 0;
  as<Track>(tr)->callback = cb;
  return 0;
}

XQStatus trackRemove(XQTrack* tr, uint32_t flags, XQTrackEntry* entry) {
  Track* t = as<Track>(tr);
  Entry* e = static_cast<Entry*>(entry);
  TrackRemoveCallbackFn cb = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(t->mu);
    if (!e || e->index >= t->byIndex.size() || t->byIndex[e->index] != e) return XQS_INVALID;
    t->byIndex[e->index] = nullptr;
    unkey(t, e);
    if (flags & TRACK_DELETE_ENTRY) cb = t->callback;
  }
  if (cb) cb(e);
  delete e;
  return 0;
}

XQStatus trackReport(XQTrack* tr, uint64_t, uint64_t, char** out) {
  Track* t = as<Track>(tr);
  std::lock_guard<std::recursive_mutex> g(t->mu);
  size_t n = 0;
  for (Entry* e : t->byIndex) n += e != nullptr;
  if (out) {
    if (n == 0) {
      *out = nullptr;
    } else {
      t->report = t->name + ": " + std::to_string(n) + " entries held";
      *out = t->report.data();
    }
  }
  return 0;
}

// The closing operation: how many entries are still held.
XQStatus trackClose(XQTrack* tr, uint64_t, uint64_t, int64_t* outCount) {
  Track* t = as<Track>(tr);
  std::lock_guard<std::recursive_mutex> g(t->mu);
  int64_t n = 0;
  for (Entry* e : t->byIndex) n += e != nullptr;
  if (outCount) *outCount = n;
  return 0;
}

XQStatus trackCount(XQTrack* tr, int64_t* count) {
  if (factoryFails("xqTrackCount")) return XQS_UNAVAILABLE;
  return trackClose(tr, 0, 0, count);
}

XQStatus trackRelease(XQTrack*, XQTrackEntry*) { return 0; }

XQStatus trackChangeResource(XQTrack* tr, XQTrackEntry* entry, void* resource, uint64_t) {
  Track* t = as<Track>(tr);
  Entry* e = static_cast<Entry*>(entry);
  std::lock_guard<std::recursive_mutex> g(t->mu);
  if (!e || e->index >= t->byIndex.size() || t->byIndex[e->index] != e) return XQS_INVALID;
  e->resource = resource;
  return 0;
}

XQStatus trackDestroy(void* tr) {
  Track* t = as<Track>(tr);
  record("track.destroy " + t->name);
  for (Entry* e : t->byIndex) {
    if (!e) continue;
    if (t->callback) t->callback(e);
    delete e;
  }
  delete t;
  return 0;
}

}  // namespace

Object* makeTrack(const std::string& name) {
  Track* t = new Track;
  t->name = name;
  t->set(OBJ_DESTROY, trackDestroy);
  t->set(TRACK_FIND, trackFind);
  t->set(TRACK_BY_INDEX, trackByIndex);
  t->set(TRACK_BY_KEY, trackByKey);
  t->set(TRACK_INSERT, trackInsert);
  t->set(TRACK_SET_CALLBACK, trackSetCallback);
  t->set(TRACK_REMOVE, trackRemove);
  t->set(TRACK_REPORT, trackReport);
  t->set(TRACK_RELEASE, trackRelease);
  t->set(TRACK_CLOSE, trackClose);
  t->set(TRACK_COUNT, trackCount);
  t->set(TRACK_CHANGE_RESOURCE, trackChangeResource);
  return t;
}

}  // namespace xqk
