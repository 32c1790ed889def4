/*
 * Carries out the steps shared by the entry functions of the engine clients, reaching the kernel
 * through function slots looked up on its handle. runEntry calls beginEntry first and passes the
 * resulting object to the module's own set-up, which can use the other helpers. Those leave
 * whatever they made in the caller's out parameters even when they fail, so that the destroy can
 * release it.
 */
#include "engine_entry.h"

#include <string>

#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace engine {

namespace {

XQStatus version911(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

}  // namespace

void* beginEntry(XQHndlp h, XQJnl* jnl, const char* poolName, size_t size, XQStatus (*destroy)(void*),
                 XQStatus noPool, XQStatus noObject, XQJnl** journal, XQPool** pool) {
  *journal = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  *pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, *journal, poolName);
  if (!*pool) {
    report(*journal, noPool);
    return nullptr;
  }
  // The zero fill lets fields that a failed set-up never reached read as null when runEntry calls
  // the destroy.
  auto* hdr = static_cast<XQ_EXT_S*>(slotFn<PoolAllocFn>(*pool, POOL_ALLOC)(*pool, size, POOL_ZERO_FILL));
  if (!hdr) {
    report(*journal, noObject);
    // runEntry gets null and releases nothing itself, so the pool has to go here.
    destroyObject(*pool);
    return nullptr;
  }
  hdr->eyecatcher = XQ_EYECATCHER;
  hdr->getReqVersion = version911;
  hdr->getVersion = version911;
  hdr->parent = h;
  hdr->realDestroy = destroy;
  return hdr;
}

XQ_EXT_S* loadExtension(XQHndlp h, const char32_t* name, XQJnl* jnl) {
  const auto length = int64_t(std::char_traits<char32_t>::length(name));
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(name), length, jnl);
}

bool utf8Transcoders(XQNLS* nls, XQJnl* jnl, XQTranscoder** toXQChar, XQTranscoder** fromXQChar) {
  *toXQChar = slotFn<NlsTPCreateToXQCharFn>(nls, NLS_TP_CREATE_TO_XQCHAR)(nls, XQ_ENC_UTF8, 0, jnl);
  if (!*toXQChar) return false;
  *fromXQChar = slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_UTF8, 0, jnl);
  return *fromXQChar != nullptr;
}

XQLocale* enUSLocale(XQNLS* nls, XQHndlp h) {
  auto byName = slotFn<NlsLocaleByNameFn>(nls, NLS_LOCALE_BY_NAME);
  // 5 is the length of "en_US" without its terminator.
  return byName ? byName(nls, wide(U"en_US"), 5, h) : nullptr;
}

bool createJvmLocks(XQHndlp h, XQJnl* jnl, XQLock** jvmLock, XQLock** trackerLock, XQStatus noLock) {
  auto create = service<LockCreateFn>(h, K_LOCK_CREATE);
  *jvmLock = create(h, &lockParms, jnl, "Get JVM Lock");
  *trackerLock = *jvmLock ? create(h, &lockParms, jnl, "ClassLoader Tracker Lock") : nullptr;
  // The second lock is tried only after the first succeeds and is null otherwise, so this one test
  // covers both.
  if (*trackerLock) return true;
  report(jnl, noLock);
  return false;
}

void report(XQJnl* jnl, XQStatus status) { xqlStatusToJnl(jnl, XQ_SEV_ERROR, status); }

void* pendingNull() { return nullptr; }
int32_t pendingMinusOne() { return -1; }
int32_t pendingFalse() { return 0; }
XQStatus pendingStatus() { return XQS_UNSUPPORTED; }
void pendingNothing() {}

}  // namespace engine
