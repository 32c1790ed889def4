// The connection event watcher: connections with responses pending are
// registered once; each wait drops the finished ones, re-arms the events the
// server-client extension fired, and waits on the rest with one kernel wait.
#include "watcher.h"

#include <cstring>

#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

const Kind kWatcherKind = {"connectioneventwatcher", "ZELConnectionEventWatcher", U"ZELConnectionEventWatcher",
                           "ZELConnectionEventWatcher IO", "ZELConnectionEventWatcher pool"};

XQHndlp handleOf(const ZELConnectionEventWatcher* w) { return static_cast<XQHndlp>(w->hdr.reserved[0]); }

// The part of re-arming that follows the extension's firing: the bit
// cleared, the event reset, the extension told to watch again.
void clearFired(XQCalConn* cal, XQEvent* event) {
  xqcalClearResponseFired(cal);
  slotFn<EventResetFn>(event, EVENT_RESET)(event);
  xqcalOp<XQCalRearmFn>(cal, kXQCalRearm)(cal);
}

bool watchable(ZELConnection* c) { return c && c->pendingResponses && calConnected(c); }

// Removes the entries of connections that finished, lost their object or
// disconnected; the later entries move down.
void dropFinished(ZELConnectionEventWatcher* w) {
  for (int32_t i = 0; i < w->count;) {
    ZELConnection* c = w->connections[i];
    if (watchable(c)) {
      ++i;
      continue;
    }
    if (c && c->calConn) clearFired(c->calConn, w->events[i]);
    const size_t later = size_t(w->count - i - 1);
    std::memmove(&w->connections[i], &w->connections[i + 1], later * sizeof *w->connections);
    std::memmove(&w->events[i], &w->events[i + 1], later * sizeof *w->events);
    std::memmove(&w->indexes[i], &w->indexes[i + 1], later * sizeof *w->indexes);
    --w->count;
    w->connections[w->count] = nullptr, w->events[w->count] = nullptr, w->indexes[w->count] = 0;
  }
}

// The registration index of the first entry whose event is signalled and
// that could be armed again; -1 when none. An entry whose arming fails is
// passed over.
int32_t firstReady(ZELConnectionEventWatcher* w) {
  for (int32_t i = 0; i < w->count; ++i) {
    XQEvent* ev = w->events[i];
    uint32_t state = 0;
    if (slotFn<EventTestFn>(ev, EVENT_TEST)(ev, &state) != 0 || !state) continue;
    if (slotFn<EventResetFn>(ev, EVENT_RESET)(ev) != 0) continue;
    ZELConnection* c = w->connections[i];
    if (!c->calConn) continue;
    xqcalOp<XQCalRearmFn>(c->calConn, kXQCalRearm)(c->calConn);
    if (calConnected(c) && xqcalOp<XQCalArmFn>(c->calConn, kXQCalArmResponseEvent)(c->calConn, ev) == 0)
      return w->indexes[i];
  }
  return -1;
}

}  // namespace

extern "C" {

ZELConnectionEventWatcher* zelConnectionEventWatcherCreateWithError(int32_t capacity, int32_t timeout,
                                                                    const char* options, ZELError* error) {
  return static_cast<ZELConnectionEventWatcher*>(
      constructWithError(kWatcherKind, options, error, [&](Frame& frame, ZELHeader* report) -> void* {
        XQHndlp h = frame.h;
        auto* w = reinterpret_cast<ZELConnectionEventWatcher*>(
            finish(kWatcherKind, options, sizeof(ZELConnectionEventWatcher), frame, report));
        if (!w) return nullptr;
        if (capacity < 1) {
          setLastError(report, ZEL_CAPACITY);
          destroy(&w->hdr);
          return nullptr;
        }
        XQPool* pool = w->hdr.pool;
        const size_t n = size_t(capacity);
        w->connections = static_cast<ZELConnection**>(zelz::poolAlloc(pool, n * sizeof(void*), POOL_ZERO_FILL));
        w->events = static_cast<XQEvent**>(zelz::poolAlloc(pool, n * sizeof(void*), POOL_ZERO_FILL));
        w->indexes = static_cast<int32_t*>(zelz::poolAlloc(pool, n * sizeof(int32_t), POOL_ZERO_FILL));
        if (!w->connections || !w->events || !w->indexes) {
          setLastError(report, ZEL_KERNEL_ALLOC);
          destroy(&w->hdr);
          return nullptr;
        }
        w->hdr.reserved[0] = h;
        w->timeout = timeout;
        w->count = capacity;
        return w;
      }));
}

ZELConnectionEventWatcher* zelConnectionEventWatcherCreate(int32_t capacity, int32_t timeout, const char* options) {
  return zelConnectionEventWatcherCreateWithError(capacity, timeout, options, nullptr);
}

void zelConnectionEventWatcherDestroy(ZELConnectionEventWatcher* w) {
  if (!w) return;
  {
    Morph morph(handleOf(w));
    if (!morph.okOrRaise()) return;
    if (w->error) zelErrorDestroy(w->error);
    const size_t own = sizeof *w - sizeof w->hdr;
    std::memset(reinterpret_cast<char*>(w) + sizeof w->hdr, 0, own);
  }
  destroy(&w->hdr);  // the locale, journal and IO device, then the pool with the arrays
}

const char* zelConnectionEventWatcherGetTypeName(ZELConnectionEventWatcher* w) {
  return typeName(w ? &w->hdr : nullptr);
}
const char* zelConnectionEventWatcherGetSOptions(ZELConnectionEventWatcher* w) {
  return options(w ? &w->hdr : nullptr);
}
const char* zelConnectionEventWatcherGetLastErrorMessage(ZELConnectionEventWatcher* w) {
  return lastError(w ? &w->hdr : nullptr);
}

int32_t zelConnectionEventWatcherAddConnection(ZELConnectionEventWatcher* w, ZELConnection* c) {
  if (!w) return -1;
  w->hdr.lastError[0] = '\0';
  Morph morph(handleOf(w));
  if (!morph.okOrRaise()) return -1;
  if (!c) {
    setLastError(&w->hdr, ZEL_NO_CONNECTION);
    return -1;
  }
  if (!watchable(c)) return -1;
  for (int32_t i = 0; i < w->count; ++i) {
    if (w->connections[i]) continue;
    w->connections[i] = c, w->events[i] = c->responseEvent, w->indexes[i] = i;
    return i;
  }
  setLastError(&w->hdr, ZEL_WATCHER_FULL);
  return -1;
}

int32_t zelConnectionEventWatcherWait(ZELConnectionEventWatcher* w) {
  if (!w) return -2;
  w->hdr.lastError[0] = '\0';
  Morph morph(handleOf(w));
  if (!morph.okOrRaise()) return -2;
  dropFinished(w);
  if (w->count == 0) return -2;
  for (int32_t i = 0; i < w->count; ++i) {
    XQCalConn* cal = w->connections[i]->calConn;
    if (!xqcalResponseFired(cal)) continue;
    clearFired(cal, w->events[i]);
    xqcalOp<XQCalArmFn>(cal, kXQCalArmResponseEvent)(cal, w->events[i]);
  }
  int32_t ready = firstReady(w);
  if (ready >= 0) return ready;
  if (xqWait(nullptr, w->count, w->events, nullptr, 0, w->timeout) != 0) return -1;
  ready = firstReady(w);
  return ready >= 0 ? ready : -1;
}

int libplov(void) { return 0; }

}  // extern "C"
