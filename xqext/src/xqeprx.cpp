// The regular-expression extension: its entry, its extension record and
// operation table, instances with an interpreter of their own, and the
// destroy of both.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "interp.h"
#include "xq/log.h"

using namespace xq;

namespace {

// Attribute block of the pattern tracker.
struct TrackParms {
  uint32_t word0;   // 1
  uint32_t pad4;
  uint64_t word1;
  uint64_t word2;   // 1
  uint32_t at24;    // 0x60000000
  uint8_t rest[28];
};
static_assert(sizeof(TrackParms) == 56 && offsetof(TrackParms, word2) == 16 && offsetof(TrackParms, at24) == 24);
constexpr TrackParms kTrackParms = {1, 0, 0, 1, 0x60000000u, {}};

// Attribute block of an instance pool.
struct WorkPoolParms {
  uint32_t word0;  // 0x80000000
  uint8_t rest[28];
};
static_assert(sizeof(WorkPoolParms) == 32);
constexpr WorkPoolParms kWorkPoolParms = {0x80000000u, {}};

void reportNoMemory(XQJnl* jnl) {
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
}

XQStatus destroyExtension(void* p);
XQEPrxInstance* createInstance(XQEPrxExt* ext, void* unused, XQJnl* jnl);
XQStatus destroyInstanceWord(void* p);

// Extension records alive in the process, the most recent last.
std::mutex& liveMutex() {
  static std::mutex m;
  return m;
}
std::vector<XQEPrxExt*>& liveRecords() {
  static std::vector<XQEPrxExt*> all;
  return all;
}

void clearQueue(PrxQueue& q) {
  for (PrxQueueSlot& s : q.slots) s = PrxQueueSlot{nullptr, -1, -1};
  q.head = -1;
  q.tail = -1;
  q.count = 0;
}

XQStatus destroyExtension(void* p) {
  XQEPrxExt* ext = static_cast<XQEPrxExt*>(p);
  {
    std::lock_guard<std::mutex> g(liveMutex());
    auto& live = liveRecords();
    live.erase(std::remove(live.begin(), live.end(), ext), live.end());
  }
  // The tracker's removal callback frees every compiled pattern still
  // tracked, on the interpreter that compiled it; records evicted and left
  // to their interpreter go with it too. The interpreters go after.
  destroyObject(ext->track);
  ext->track = nullptr;
  prxFreeInterpRecords(ext, &ext->debug);
  prxFreeInterpRecords(ext, &ext->normal);
  destroyObject(ext->lock);
  ext->lock = nullptr;
  prxInterpDestroy(&ext->debug);
  prxInterpDestroy(&ext->normal);
  ext->recMutex.~mutex();
  prxFree(ext->pool, ext->ops);
  destroyObject(ext->pool);  // frees the record
  return 0;
}

}  // namespace

XQEPrxExt* prxDefaultExt() {
  std::lock_guard<std::mutex> g(liveMutex());
  return liveRecords().empty() ? nullptr : liveRecords().back();
}

namespace {

XQEPrxInstance* createInstance(XQEPrxExt* ext, void*, XQJnl* jnl) {
  XQHndlp h = ext->handle;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &kWorkPoolParms, nullptr, "WORKPOOL");
  if (!pool) {
    reportNoMemory(jnl);
    return nullptr;
  }
  auto* inst = static_cast<XQEPrxInstance*>(prxAlloc(pool, sizeof(XQEPrxInstance)));
  auto* interp = static_cast<PrxInterp*>(prxAlloc(pool, sizeof(PrxInterp)));
  if (!inst || !interp || !prxInterpMake(interp)) {
    destroyObject(pool);
    reportNoMemory(jnl);
    return nullptr;
  }
  interp->pool = pool;
  // The journal is the caller's; without one the kernel's default journal
  // stands in, so the first word of a live instance is never null.
  inst->jnl = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  inst->ext = ext;
  inst->destroy = destroyInstanceWord;
  inst->interp = interp;
  return inst;
}

// Destroys an instance and sets the caller's pointer to null; a null
// pointer does nothing. The journal stays: it belongs to the caller.
XQStatus destroyInstance(XQEPrxInstance** pinst) {
  if (!pinst || !*pinst) return 0;
  XQEPrxInstance* inst = *pinst;
  PrxInterp* interp = inst->interp;
  XQPool* pool = interp->pool;
  // Patterns compiled on the interpreter must not outlive it.
  prxFreeInterpRecords(inst->ext, interp);
  prxInterpDestroy(interp);
  destroyObject(pool);  // frees the instance and the holder
  *pinst = nullptr;
  return 0;
}

// The instance's destroy word. Holders pass the object alone, as with every
// kernel object; callers of the instance interface pass a pointer to their
// instance pointer, which is then set to null. The first word tells them
// apart: an instance begins with a journal, whose destroy word is not this.
XQStatus destroyInstanceWord(void* p) {
  if (!p) return 0;
  void* first = *static_cast<void**>(p);
  if (!first) return 0;  // a pointer to an instance pointer already cleared
  if (slotFn<void*>(first, OBJ_DESTROY) == reinterpret_cast<void*>(&destroyInstanceWord))
    return destroyInstance(static_cast<XQEPrxInstance**>(p));
  XQEPrxInstance* inst = static_cast<XQEPrxInstance*>(p);
  return destroyInstance(&inst);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqeprx(XQHndlp h, XQJnl* jnl) {
  XQJnl* journal = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, journal, nullptr);
  if (!pool) {
    reportNoMemory(journal);
    return nullptr;
  }
  auto* ext = static_cast<XQEPrxExt*>(prxAlloc(pool, sizeof(XQEPrxExt)));
  if (!ext) {
    reportNoMemory(journal);
    destroyObject(pool);
    return nullptr;
  }
  // Eye-catcher, display name and parent stay zero.
  ext->pool = pool;
  ext->handle = h;
  ext->hdr.getReqVersion = xqGetReqVersion;
  ext->hdr.getVersion = xqGetModuleVersion;
  ext->hdr.realDestroy = destroyExtension;
  ext->createInstance = createInstance;
  ext->normal.locale = LC_GLOBAL_LOCALE;
  ext->debug.locale = LC_GLOBAL_LOCALE;
  new (&ext->recMutex) std::mutex;
  new (&ext->recentId) std::atomic<int32_t>(0);

  ext->track = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &kTrackParms, journal, "XQEPrxInfo Track");
  if (ext->track)
    slotFn<TrackSetCallbackFn>(ext->track, TRACK_SET_CALLBACK)(ext->track, 0, cbPrxInfoResT);
  if (ext->track) ext->lock = service<LockCreateFn>(h, K_LOCK_CREATE)(h, &lockParms, journal, "XQEPrxRes Lock");
  if (ext->lock) {
    ext->ops = static_cast<XQEPrxOps*>(prxAlloc(pool, sizeof(XQEPrxOps)));
    if (!ext->ops) reportNoMemory(journal);
  }
  if (!ext->ops) {
    destroyObject(ext->lock);
    destroyObject(ext->track);
    ext->recMutex.~mutex();
    destroyObject(pool);
    return nullptr;
  }
  ext->ops->parse = xqeprxParse;
  ext->ops->free = xqeprxFree;
  ext->ops->match = xqeprxMatch;
  ext->ops->substitute = xqeprxSubstitute;
  ext->ops->info = xqeprxInfo;
  ext->ops->evalMatch = prxEvalMatch;
  ext->ops->evalSubstitute = prxEvalSubstitute;

  // An interpreter that cannot be made stays absent; calls that need it
  // report 0x803FC009.
  prxInterpMake(&ext->normal);
  prxInterpMake(&ext->debug);

  clearQueue(ext->queue);
  {
    std::lock_guard<std::mutex> g(liveMutex());
    liveRecords().push_back(ext);
  }
  return &ext->hdr;
}
