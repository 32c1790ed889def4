// The entry-function pattern and the module destroy.
#include "xq/module.h"

#include <cstring>
#include <string>

using namespace xq;

namespace {

// Yields one 32-bit element per 16-bit unit up to the terminator, so size() is the length the
// kernel is given. The string must outlive the call that uses its data.
std::u32string widen(const char16_t* s) {
  std::u32string out;
  for (; *s; ++s) out.push_back(static_cast<char32_t>(*s));
  return out;
}


}  // namespace

void* Module::alloc(size_t size, bool zero) const {
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, zero ? static_cast<uint32_t>(POOL_ZERO_FILL) : 0u);
}

// Null is accepted because own() frees more_ before any overflow array exists.
void Module::free(void* block) const {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// Records an object for releaseAll. Null counts as success, so the create functions return null
// for it without a separate test. If the list cannot grow, the object is destroyed at once and
// false returned, so the caller must not use it.
bool Module::own(void* obj) {
  if (!obj) return true;
  if (nOwned_ == INLINE_OWNED + moreCap_) {
    // The overflow array starts at INLINE_OWNED entries and then doubles: with N inline places the
    // total capacity runs N, 2N, 3N, 5N.
    const int64_t cap = moreCap_ ? 2 * moreCap_ : INLINE_OWNED;
    void** grown = static_cast<void**>(alloc(static_cast<size_t>(cap) * sizeof(void*), false));
    if (!grown) {
      destroyObject(obj);
      return false;
    }
    if (moreCap_) std::memcpy(grown, more_, static_cast<size_t>(moreCap_) * sizeof(void*));
    free(more_);
    more_ = grown;
    moreCap_ = cap;
  }
  ownedAt(nOwned_++) = obj;
  return true;
}

void Module::release(void* obj) {
  // Searches from the newest entry and closes the gap by shifting, which keeps creation order for
  // releaseAll. An object not in the list is destroyed all the same.
  for (int64_t i = nOwned_ - 1; i >= 0; --i) {
    if (ownedAt(i) == obj) {
      for (int64_t j = i; j + 1 < nOwned_; ++j) ownedAt(j) = ownedAt(j + 1);
      --nOwned_;
      break;
    }
  }
  destroyObject(obj);
}

XQLock* Module::createLock(const char* name) {
  XQLock* lock = service<LockCreateFn>(handle, K_LOCK_CREATE)(handle, &lockParms, journal(), name);
  return own(lock) ? lock : nullptr;
}

XQEvent* Module::createEvent(const char* name) {
  static const uint8_t eventParms[24] = {};
  XQEvent* ev = service<EventCreateFn>(handle, K_EVENT_CREATE)(handle, eventParms, journal(), name);
  return own(ev) ? ev : nullptr;
}

XQTrack* Module::createTrack(const void* parms, const char* name) {
  XQTrack* track = service<TrackCreateFn>(handle, K_TRACK_CREATE)(handle, parms, journal(), name);
  return own(track) ? track : nullptr;
}

XQ_EXT_S* Module::loadExtension(const char16_t* name) {
  const std::u32string n = widen(name);
  XQ_EXT_S* ext = service<ExtensionLoadFn>(handle, K_EXTENSION_LOAD)(
      handle, reinterpret_cast<const XQChar*>(n.data()), static_cast<int64_t>(n.size()), journal());
  return own(ext) ? ext : nullptr;
}

// Reports the named service and returns the module's own failure status, so spec must be set
// before this is called.
XQStatus Module::failed(const char* serviceName) const {
  const XQStatus status = spec->serviceFailed;
  XQ_REPORT(logger, jnl, status, spec->name, serviceName);
  return status;
}

XQStatus Module::outOfMemory() const {
  XQ_REPORT(logger, jnl, XQS_NOMEM);
  return XQS_NOMEM;
}

void Module::releaseAll() {
  while (nOwned_ > 0) destroyObject(ownedAt(--nOwned_));
  // Owned objects go first, newest to oldest, then the journal, then the pool. Both pointers are
  // copied and cleared beforehand, so this object is not touched once the pool is destroyed.
  XQJnl* own = ownJnl;
  XQPool* p = pool;
  ownJnl = nullptr;
  pool = nullptr;
  destroyObject(own);
  destroyObject(p);  // frees the record and everything else from the pool
}

namespace xq::detail {

// Builds the module in dependency order: handle, spec and journal come first because failed() uses
// them for its report. Null means the failure has been reported and what was created here
// released.
void* beginEntry(XQHndlp h, XQJnl* jnl, const ModuleSpec& spec, size_t recordSize, Module& mod) {
  mod.handle = h;
  mod.spec = &spec;
  mod.jnl = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);

  if (spec.journalName) {
    mod.ownJnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, &jnlParms, mod.jnl, spec.journalName);
    if (!mod.ownJnl) {
      // Nothing else has been created yet, so this exit needs no releaseAll, unlike the later
      // ones.
      mod.failed("xqJnlCreate");
      return nullptr;
    }
  }

  if (spec.loggerName) {
    void* facility = serviceData(h, K_LOG_FACILITY);
    // A missing log facility is not an error; setup goes on without fetching a logger.
    if (facility) {
      const std::u32string n = widen(spec.loggerName);
      mod.logger = slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
          facility, reinterpret_cast<const XQChar*>(n.data()), static_cast<int64_t>(n.size()));
    }
    XQ_LOG(mod.logger, XQ_LOG_TRACE, ">> %hs()", spec.name);
  }

  mod.pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, mod.jnl, spec.poolName);
  if (!mod.pool) {
    mod.failed("xqPoolCreate");
    mod.releaseAll();
    return nullptr;
  }

  void* rec = mod.alloc(recordSize);
  if (!rec) {
    mod.outOfMemory();
    mod.releaseAll();
    return nullptr;
  }
  return rec;
}

void fillHeader(XQ_EXT_S* hdr, const ModuleSpec& spec, XQHndlp h, XQStatus (*realDestroy)(void*)) {
  hdr->eyecatcher = XQ_EYECATCHER;
  hdr->name = spec.displayName;
  hdr->destroy = nullptr;  // the kernel's loader provides the destroy word
  hdr->getReqVersion = xqGetReqVersion;
  hdr->getVersion = xqGetModuleVersion;
  hdr->parent = spec.setParent ? static_cast<void*>(h) : nullptr;
  hdr->realDestroy = realDestroy;
}

// Only the value of rec is printed; the record is not read.
void traceDestroy(const Module& mod, const char* arrow, void* rec) {
  XQ_LOG(mod.logger, XQ_LOG_TRACE, "%hs %hs realDestroy(0x%p)", arrow, mod.spec->name, rec);
}

}  // namespace xq::detail
