// The entry-function pattern and the module destroy, shared by every module.
//
//   struct MyExt {
//     XQ_EXT_S hdr;
//     MyOps ops;          // the module's operations, from the tenth word on
//     xq::Module mod;     // pool, journals, logger, and what the entry made
//     XQLock* lock;
//   };
//
//   static XQStatus fill(MyExt* ext, xq::Module& mod) {
//     ext->ops.doIt = myDoIt;
//     ext->lock = mod.createLock("MyExt Lock");
//     return ext->lock ? 0 : mod.failed("xqLockCreate");
//   }
//
//   extern "C" XQ_EXPORT XQ_EXT_S* myext(XQHndlp h, XQJnl* jnl) {
//     return xq::enterModule<MyExt>(h, jnl, kSpec, fill);
//   }
//
// A record type may define `static void beforeRelease(MyExt*)` to release
// what must go before the objects the entry made (instances, say).
#pragma once

#include "xq/ext.h"
#include "xq/log.h"
#include "xq/status.h"

namespace xq {

struct ModuleSpec {
  const char* name;            // module name, used in traces and failure inserts
  const char* displayName;     // header word 1, or null
  const char* poolName;        // or null for a nameless pool
  const char* journalName;     // the module's own journal ("<name> ext jnl"), or null
  const char16_t* loggerName;  // or null when the module does not log
  XQStatus serviceFailed;      // the module's status for a failed kernel service
  bool setParent;              // header word 5 holds the kernel handle
};

struct Module {
  enum { INLINE_OWNED = 32 };

  XQHndlp handle = nullptr;
  XQJnl* jnl = nullptr;      // the journal the entry was given, or the default journal
  XQJnl* ownJnl = nullptr;   // the module's own journal, when it keeps one
  XQLogger* logger = nullptr;
  XQPool* pool = nullptr;
  const ModuleSpec* spec = nullptr;

  // The journal the module writes to: its own, else the caller's.
  XQJnl* journal() const { return ownJnl ? ownJnl : jnl; }

  void* alloc(size_t size, bool zero = true) const;
  void free(void* block) const;

  // Factories: each records the object for release by the module destroy and
  // returns null when the kernel refuses (the caller then reports failed()).
  XQLock* createLock(const char* name);
  XQEvent* createEvent(const char* name);
  XQTrack* createTrack(const void* parms, const char* name);
  XQ_EXT_S* loadExtension(const char16_t* name);
  // Records any object with a destroy word for release by the module destroy.
  // When the list cannot grow (the pool refuses), the object is released at
  // once and false returned: nothing is left that nobody releases.
  bool own(void* obj);
  // Releases one owned object now, through its destroy word.
  void release(void* obj);

  // Reports a failed kernel service: the module's status with the module name
  // and the service name, to the journal at severity 4 and the logger at 6.
  XQStatus failed(const char* serviceName) const;
  // Reports a failed allocation (0x803FC002).
  XQStatus outOfMemory() const;

  // Releases what was made, newest first, then the pool, which frees the record.
  void releaseAll();

  // What the entry made, released newest first: the first INLINE_OWNED here,
  // the rest in a block from the pool (freed with it, after the release).
  void* owned_[INLINE_OWNED] = {};
  void** more_ = nullptr;
  int64_t nOwned_ = 0;
  int64_t moreCap_ = 0;

 private:
  void*& ownedAt(int64_t i) { return i < INLINE_OWNED ? owned_[i] : more_[i - INLINE_OWNED]; }
};

namespace detail {
// Steps 1 to 4 of the pattern: journal, logger, pool, zero-filled record.
void* beginEntry(XQHndlp h, XQJnl* jnl, const ModuleSpec& spec, size_t recordSize, Module& scratch);
void fillHeader(XQ_EXT_S* hdr, const ModuleSpec& spec, XQHndlp h, XQStatus (*realDestroy)(void*));
void traceDestroy(const Module& mod, const char* arrow, void* rec);
}  // namespace detail

template <class Rec>
XQStatus moduleDestroy(void* p) {
  Rec* rec = static_cast<Rec*>(p);
  Module mod = rec->mod;  // the record lives in the pool released last
  detail::traceDestroy(mod, ">>", rec);
  if constexpr (requires { Rec::beforeRelease(rec); }) Rec::beforeRelease(rec);
  mod.releaseAll();
  detail::traceDestroy(mod, "<<", rec);  // the logger is the kernel's, not the pool's
  return 0;
}

template <class Rec>
XQ_EXT_S* enterModule(XQHndlp h, XQJnl* jnl, const ModuleSpec& spec, XQStatus (*fill)(Rec*, Module&)) {
  static_assert(offsetof(Rec, hdr) == 0, "the extension record begins with its header");
  Module scratch;
  Rec* rec = static_cast<Rec*>(detail::beginEntry(h, jnl, spec, sizeof(Rec), scratch));
  if (!rec) return nullptr;
  rec->mod = scratch;
  detail::fillHeader(&rec->hdr, spec, h, &moduleDestroy<Rec>);
  if (fill(rec, rec->mod) != 0) {
    moduleDestroy<Rec>(rec);
    return nullptr;
  }
  return &rec->hdr;
}


}  // namespace xq
