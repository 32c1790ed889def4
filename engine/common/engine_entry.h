// What the entries and destroys of the engine clients do alike: loading and
// releasing kernel extensions and objects, the UTF-8 transcoders, the
// "en_US" locale, and statuses to a journal.
#pragma once

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/transcoder.h"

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

// Stand-ins for the operations whose behaviour comes later: each answers the
// failure its result type allows.
void* pendingNull();
int32_t pendingMinusOne();
int32_t pendingFalse();
XQStatus pendingStatus();
void pendingNothing();

}  // namespace engine
