// The Databricks client's entry, destroy and version functions. The same
// source is built as zovjzcli_dbrix and as xqdbrix; DBRIX_ENTRY names the
// entry function.
#include "dbrix.h"
#include "dbrix_status.h"
#include "engine_entry.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Releases what the entry made, in this order, and ends the VM it obtained;
// the class-loader tracker stays in the option store for later loads.
XQStatus xqdbrixDestroy(void* p) {
  auto* ext = static_cast<DbrixExtension*>(p);
  engine::release(ext->jvmLock);
  engine::release(ext->trackerLock);
  engine::release(ext->ioe);
  engine::release(ext->toXQChar);
  engine::release(ext->fromXQChar);
  engine::release(ext->secure);
  engine::release(ext->outputTranscoder);
  engine::release(ext->enUS);
  if (ext->jni) {
    if (ext->vm) ext->vm->DestroyJavaVM();
    engine::release(ext->jni);
  }
  destroyObject(ext->pool);  // frees the object
  return 0;
}

void fillOperations(DbrixOps& ops) {
  void* const null = reinterpret_cast<void*>(engine::pendingNull);
  void* const minusOne = reinterpret_cast<void*>(engine::pendingMinusOne);
  void* const no = reinterpret_cast<void*>(engine::pendingFalse);
  void* const status = reinterpret_cast<void*>(engine::pendingStatus);
  void* const nothing = reinterpret_cast<void*>(engine::pendingNothing);
  ops = DbrixOps{null,   null,     nothing, status, status, no,     status, no,     status, status,
                 status, minusOne, status,  status, status, status, status, status, status, status};
}

// Steps 4 (the table) to 12 of the entry: false when the entry fails.
bool setUp(DbrixExtension* ext) {
  XQHndlp h = ext->kernel;
  XQJnl* jnl = ext->journal;
  fillOperations(ext->ops);
  if (!(ext->nls = nlsObject(h))) return false;
  if (!(ext->ioe = engine::loadExtension(h, U"xqioe", jnl))) return false;
  if (!engine::utf8Transcoders(ext->nls, jnl, &ext->toXQChar, &ext->fromXQChar)) return false;
  if (!engine::createJvmLocks(h, jnl, &ext->jvmLock, &ext->trackerLock, dbrix::NO_LOCK)) return false;
  if (!(ext->secure = reinterpret_cast<XQSecureExt*>(engine::loadExtension(h, U"xqsecure", jnl)))) return false;
  if (!(ext->enUS = engine::enUSLocale(ext->nls, h))) return false;
  return engine::javaSetUp(ext, dbrixStatusFamily(), U"DBFSCLI.CLASSLOADER.TRACKER",
                           "XQDBRIX Class Loader Resource Tracker");
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* DBRIX_ENTRY(XQHndlp h, XQJnl* jnl) {
  return engine::runEntry<DbrixExtension>(h, jnl, "XQDBRIX Memory Pool", xqdbrixDestroy, dbrix::NO_POOL,
                                          dbrix::NO_EXTENSION_OBJECT, setUp);
}
