// What the entries and destroys of the engine clients do alike: loading and
// releasing kernel extensions and objects, the UTF-8 transcoders, the
// "en_US" locale, and statuses to a journal.
#pragma once

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/transcoder.h"
#include "xqjsetout.h"

namespace engine {

// The first steps of an entry: the journal (the one given, else the kernel's
// default one), the module pool and the zero-filled extension object of
// `size` bytes, its header filled: the eye-catcher, both version functions
// reporting 9.1.1, the parent handle and the destroy. Null after noPool or
// noObject to the journal.
void* beginEntry(XQHndlp h, XQJnl* jnl, const char* poolName, size_t size, XQStatus (*destroy)(void*),
                 XQStatus noPool, XQStatus noObject, XQJnl** journal, XQPool** pool);

// An extension loaded by name through the kernel handle, or null.
XQ_EXT_S* loadExtension(XQHndlp h, const char32_t* name, XQJnl* jnl);
// The transcoders from UTF-8 to XQChar text and back, made in that order:
// false when either cannot be made.
bool utf8Transcoders(XQNLS* nls, XQJnl* jnl, XQTranscoder** toXQChar, XQTranscoder** fromXQChar);
// The kernel's locale object for "en_US", or null.
XQLocale* enUSLocale(XQNLS* nls, XQHndlp h);
// The locks "Get JVM Lock" and "ClassLoader Tracker Lock", each with a
// zeroed attribute block: false after noLock to the journal when either
// cannot be made.
bool createJvmLocks(XQHndlp h, XQJnl* jnl, XQLock** jvmLock, XQLock** trackerLock, XQStatus noLock);
// Releases a kernel object or an extension through its word 2, and forgets it.
template <class T>
void release(T*& object) {
  xq::destroyObject(object);
  object = nullptr;
}
// A status with no inserts to the journal at severity 4.
void report(XQJnl* jnl, XQStatus status);

// An entry function: steps 1 to 4 (beginEntry, then the object's kernel
// handle, journal and pool), then the module's own steps; after a failure
// past the object, the destroy releases what exists and the entry gives null.
template <class Ext>
XQ_EXT_S* runEntry(XQHndlp h, XQJnl* jnl, const char* poolName, XQStatus (*destroy)(void*), XQStatus noPool,
                   XQStatus noObject, bool (*setUp)(Ext*)) {
  if (!h) return nullptr;
  XQJnl* journal = nullptr;
  XQPool* pool = nullptr;
  auto* ext = static_cast<Ext*>(beginEntry(h, jnl, poolName, sizeof(Ext), destroy, noPool, noObject, &journal, &pool));
  if (!ext) return nullptr;
  ext->kernel = h;
  ext->journal = journal;
  ext->pool = pool;
  if (setUp(ext)) return &ext->hdr;
  destroy(ext);
  return nullptr;
}

// The Java steps that end an entry: the start options, xqjni with its VM,
// and the class-loader tracker kept under the option's name.
template <class Ext>
bool javaSetUp(Ext* ext, const JniStatusFamily& codes, const char32_t* trackerOption, const char* trackerName) {
  if (!jniEnsureStartOptions(ext->kernel, ext->journal, ext->pool, ext->fromXQChar, codes)) return false;
  if (!jniObtainVM(ext->journal, codes, &ext->jni, &ext->vm)) return false;
  ext->classLoaderTracker =
      jniClassLoaderTracker(ext->kernel, ext->journal, trackerOption, trackerName, codes.trackerFailed);
  return ext->classLoaderTracker != nullptr;
}

// Stand-ins for the operations whose behaviour comes later: each answers the
// failure its result type allows.
void* pendingNull();
int32_t pendingMinusOne();
int32_t pendingFalse();
XQStatus pendingStatus();
void pendingNothing();

}  // namespace engine
