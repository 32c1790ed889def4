// Call contexts of the Databricks client: their copies, their class loader
// kept in the module's tracker under the folder list, their Java objects,
// and their destroy.
#include "dbrix_context.h"

#include <cstring>

#include "dbrix.h"
#include "dbrix_status.h"
#include "jni_client.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Builds and tears down call contexts in stages that each rest on the one before: a pool, the
// context and its texts inside it, a class loader found or made under the tracker lock, then the
// Java classes and objects made in a JNI frame that needs that loader. A failed stage stops the
// build, and what came before is undone in reverse: Java references first, then the pool. The
// loader is shared through the tracker, so neither a failed build nor a destroy deletes it.
constexpr char kDbfs[] = "com/zov/hadoop/jz/client/DbfsClient";
constexpr char kClient[] = "com/zov/hadoop/jz/client/HdjzClient";
constexpr char kSummary[] = "com/zov/hadoop/jz/client/JobSummary";
constexpr JniLoaderCodes kLoaderCodes = {dbrix::NO_JAR_LIST, dbrix::NO_CLASS_LOADER, dbrix::NO_LOADER_REF,
                                         dbrix::LOADER_SETUP_FAILED};

// Returns false only when the allocation fails. A null text succeeds and leaves null in the field,
// so later code can tell an absent text from an empty one.
bool copyText(XQPool* pool, const char* text, char** out) {
  *out = nullptr;
  if (!text) return true;
  const size_t n = std::strlen(text);
  // The extra byte stays zero from the fill and ends the string: "abc" takes 4 bytes, of which 3
  // are copied.
  if (!(*out = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n + 1, POOL_ZERO_FILL)))) return false;
  std::memcpy(*out, text, n);
  return true;
}

// The context's loader, found under its folder list (the empty key without
// one) or made; the tracker lock is held throughout. False after the
// statuses of the failure.
bool classLoaderOf(DbrixExtension* ext, DbrixCallContext* ctx) {
  // Lookup and creation share one hold of the lock, so two callers with the same folder list
  // cannot both miss and each make a loader.
  XQLock* lock = ext->trackerLock;
  if (slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, 1, 1) != 0) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, dbrix::TRACKER_LOCK_BUSY);
    return false;
  }
  const char* key = ctx->folderList ? ctx->folderList : "";
  const size_t keyLength = std::strlen(key);
  ctx->classLoader = jniTrackedLoader(ext->classLoaderTracker, key, keyLength);
  if (!ctx->classLoader) {
    const JniLoaderRequest request{ext->kernel, ext->ioe, ext->fromXQChar, ext->classLoaderTracker, &kLoaderCodes,
                                   ctx->journal, ext->journal, key, keyLength, ctx->folderList, true, 1};
    ctx->classLoader = jniMakeLoader(jniModuleOf(ext), request);
  }
  // No return may be added between the lock and this line; a failed creation also passes here and
  // shows only as a null loader.
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  return ctx->classLoader != nullptr;
}

// A new object of the class with the given constructor and text arguments:
// its global reference, or null after the report of what it raised, or
// after 0x98FFD80F (class) to the module journal.
jobject newGlobalObject(DbrixExtension* ext, const JniModule& m, JNIEnv* env, DbrixCallContext* ctx, jclass cls,
                        const char* name, jmethodID init, jstring a, jstring b, jstring c) {
  // The argument list is variadic and the constructor's signature decides how many are read, so a
  // two-String constructor ignores the third.
  jobject local = env->NewObject(cls, init, a, b, c);
  // The exception check comes first, because a constructor that throws also yields null and
  // further JNI calls are not allowed while its exception is pending.
  if (jniReportPending(m, env, ctx->journal) || !local) return nullptr;
  jobject global = env->NewGlobalRef(local);
  // The global reference now keeps the object alive, so the local one is dropped at once, whether
  // or not the global one was had.
  env->DeleteLocalRef(local);
  if (!global) {
    env->ExceptionClear();
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, dbrix::NO_CLIENT_REF, int(std::strlen(name)), name);
  }
  return global;
}

}  // namespace

// Returns a complete context or null. The texts are copied, so the caller may free its own after
// the call, but a given journal is kept by pointer and must outlive the context.
DbrixCallContext* xqdbrixCreateCallContext(DbrixExtension* ext, const char* folderList, const char* restUrl,
                                           const char* token, XQJnl* jnl) {
  XQJnl* journal = jnl ? jnl : ext->journal;
  XQPool* pool = service<PoolCreateFn>(ext->kernel, K_POOL_CREATE)(ext->kernel, &poolParms, journal,
                                                                    "XQDBRIX Call Context Memory Pool");
  if (!pool) return nullptr;
  auto* ctx = static_cast<DbrixCallContext*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(DbrixCallContext), POOL_ZERO_FILL));
  const bool ok = ctx && copyText(pool, restUrl, &ctx->restUrl) && copyText(pool, token, &ctx->token) &&
                  copyText(pool, folderList, &ctx->folderList);
  // These are set even when a text copy failed, and before the next two stages, which report
  // through the context's journal.
  if (ctx) {
    ctx->pool = pool;
    ctx->journal = journal;
  }
  if (!ok || !classLoaderOf(ext, ctx) || !newDbfsClientInstance(ext, ctx)) {
    // This frees the context and its texts together. No Java reference is lost with them, since
    // newDbfsClientInstance deletes its own before it returns false.
    destroyObject(pool);
    return nullptr;
  }
  return ctx;
}

bool newDbfsClientInstance(DbrixExtension* ext, DbrixCallContext* ctx) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  // The frame is opened with the context's loader, so classLoaderOf must have succeeded before
  // this call.
  if (!jniFrameOpen(m, ext->journal, ctx->classLoader, frame)) return false;
  JNIEnv* env = frame.env;
  XQJnl* jnl = ctx->journal;
  const char* ctor = "<init>";
  // The chain stops at the first class that fails; later fields keep the null of the zero-filled
  // context, which lets the cleanup below run at any point.
  bool ok = (ctx->dbfsClass = jniGlobalClass(m, env, jnl, kDbfs, dbrix::NO_CLASS_REF, ext->journal)) &&
            (ctx->clientClass = jniGlobalClass(m, env, jnl, kClient, dbrix::NO_CLASS_REF, ext->journal)) &&
            (ctx->summaryClass = jniGlobalClass(m, env, jnl, kSummary, dbrix::NO_CLASS_REF, ext->journal));
  jmethodID dbfsInit = ok ? jniMethod(m, env, jnl, ctx->dbfsClass, kDbfs, ctor,
                                      "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", false)
                          : nullptr;
  jmethodID clientInit =
      dbfsInit ? jniMethod(m, env, jnl, ctx->clientClass, kClient, ctor, "(Ljava/lang/String;Ljava/lang/String;)V", false)
               : nullptr;
  // The second constructor is looked up only after the first was found, and that only after all
  // three classes, so this one pointer stands for every step so far.
  ok = clientInit != nullptr;
  // An absent text goes as a null String.
  jstring url = ok ? jniNewString(env, m.pool, ctx->restUrl) : nullptr;
  // A pending exception from the first string must be reported before more objects are made, so
  // the second is skipped then.
  jstring token = ok && !env->ExceptionCheck() ? jniNewString(env, m.pool, ctx->token) : nullptr;
  ok = ok && !jniReportPending(m, env, jnl);
  ok = ok && (ctx->dbfsClient = newGlobalObject(ext, m, env, ctx, ctx->dbfsClass, kDbfs, dbfsInit, url, token, nullptr));
  ok = ok && (ctx->client = newGlobalObject(ext, m, env, ctx, ctx->clientClass, kClient, clientInit, nullptr, nullptr,
                                            nullptr));
  env->DeleteLocalRef(url);
  env->DeleteLocalRef(token);
  // This must come before the frame closes, as it uses the frame's environment. The HdjzClient
  // object is made last, so on a failure its field is still null and needs no delete.
  if (!ok) destroyCallContextGlobalReferences(ext, ctx, env);
  jniFrameClose(m, frame);
  return ok;
}

void destroyCallContextGlobalReferences(DbrixExtension* ext, DbrixCallContext* ctx, JNIEnv* env) {
  const JniModule m = jniModuleOf(ext);
  jniDeleteGlobal(m, env, ctx->journal, ctx->dbfsClient, dbrix::CLIENT_REF_DELETE, kDbfs);
  jniDeleteGlobal(m, env, ctx->journal, ctx->dbfsClass, dbrix::CLASS_REF_DELETE, kDbfs);
  jniDeleteGlobal(m, env, ctx->journal, ctx->clientClass, dbrix::CLASS_REF_DELETE, kClient);
  jniDeleteGlobal(m, env, ctx->journal, ctx->summaryClass, dbrix::CLASS_REF_DELETE, kSummary);
}

void xqdbrixDestroyCallContext(DbrixExtension* ext, DbrixCallContext* ctx) {
  if (!ctx) return;
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniRawFrameOpen(m, ctx->journal, frame)) return;
  JNIEnv* env = frame.env;
  jniDeleteGlobal(m, env, ctx->journal, ctx->dbfsClient, dbrix::CLIENT_REF_DELETE, kDbfs);
  jniDeleteGlobal(m, env, ctx->journal, ctx->client, dbrix::CLIENT_REF_DELETE, kClient);
  jniDeleteGlobal(m, env, ctx->journal, ctx->dbfsClass, dbrix::CLASS_REF_DELETE, kDbfs);
  jniDeleteGlobal(m, env, ctx->journal, ctx->clientClass, dbrix::CLASS_REF_DELETE, kClient);
  jniDeleteGlobal(m, env, ctx->journal, ctx->summaryClass, dbrix::CLASS_REF_DELETE, kSummary);
  // The context lies in this pool, so its fields must not be read after this; the references above
  // have to be deleted first, while they can still be found.
  destroyObject(ctx->pool);
  jniFrameClose(m, frame);
}
