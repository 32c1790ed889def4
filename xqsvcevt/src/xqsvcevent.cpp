// The service-event extension: entry, extension record, destroy and the
// Consul-token setters.
#include "xqsvcevent.h"

#include <iterator>

#include "xq/log.h"

using namespace xq;

namespace {

// Builds the service-event extension record and hands its header to the kernel, which later tears
// it down through realDestroy. The entry creates a pool, allocates the record inside it, loads the
// required extensions, fills in the operation table, creates the two locks and starts encryption
// last. From the moment the record exists, a failed required step goes through realDestroy, which
// therefore has to cope with a half-built record. The Consul token is shared state, swapped under
// tokenLock.
const char32_t kLoggerName[] = U"App.xq.serviceEvent";

XQStatus getReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

XQStatus getVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 1;
  *minor = 0;
  *patch = 0;
  return 0;
}

// The attribute block of the module's locks: all zero but the second byte.
XQLockParms lockAttributes() {
  XQLockParms p{};
  p.bytes[1] = 1;
  return p;
}

XQ_EXT_S* load(XQHndlp h, const char32_t* name) {
  // Counts characters without the terminator, so U"xqjwt" gives 5.
  int64_t n = 0;
  while (name[n]) ++n;
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), n, nullptr);
}

// Also runs on a partly built record, where the zero fill has left null in the fields not yet set.
XQStatus realDestroy(void* rec) {
  auto* ext = static_cast<XQSvcEventExt*>(rec);
  XQHndlp h = Exported_XQHandle;
  svcevt::releaseEncryption(ext);
  // The flag, not the slot value, tells whether there is a slot to destroy.
  if (ext->tlsCreated && h) service<TLSDestroyFn>(h, K_TLS_DESTROY)(h, &ext->tlsSlot);
  destroyObject(ext->tlsLock);
  xqobj::release(ext->consulToken);
  destroyObject(ext->tokenLock);
  destroyObject(ext->ebrelExt);
  destroyObject(ext->stringExt);
  destroyObject(ext->dictionaryExt);
  destroyObject(ext->instJsonExt);
  destroyObject(ext->jwtExt);
  destroyObject(ext->equExt);
  destroyObject(ext->encryption.cipherExt);
  // The record lives in this pool, so the pointer is saved before the record is freed, and the
  // pool goes last.
  XQPool* pool = ext->pool;
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, ext);
  destroyObject(pool);
  return 0;
}

XQStatus setConsulToken(XQSvcEventExt* ext, void* token) {
  if (!ext || !token) return XQS_INVALID;
  // The token is taken over on every outcome, a refused one included.
  if (!xqobj::isClass(token, XQCLASS_U8STRING)) {
    xqobj::release(token);
    return XQS_INVALID;
  }
  void* held = token;
  // The stored token must live in the extension's own pool, since the caller's pool may go away
  // earlier.
  if (static_cast<XQStringObj*>(token)->pool != ext->pool) {
    void* copy = nullptr;
    if (XQStatus rc = xqobj::header(token)->copyToPool(token, ext->pool, 1, &copy)) return rc;
    held = copy;
  }
  // Any copying is done by now, so the lock covers just the pointer swap. If locking fails, the
  // new token is released and the old one stays in place.
  if (XQStatus rc = slotFn<LockLockFn>(ext->tokenLock, LOCK_LOCK)(ext->tokenLock, 1, 1)) {
    xqobj::release(held);
    return rc;
  }
  XQStringObj* previous = ext->consulToken;
  ext->consulToken = static_cast<XQStringObj*>(held);
  slotFn<LockUnlockFn>(ext->tokenLock, LOCK_UNLOCK)(ext->tokenLock);
  // Released after the unlock, so other threads do not wait for it.
  xqobj::release(previous);
  return 0;
}

XQStatus setConsulTokenXQText(XQSvcEventExt* ext, const XQChar* text) {
  if (!ext || !text) return XQS_INVALID;
  void* token = nullptr;
  // The text is created in the extension's pool, the one setConsulToken compares against. That
  // call then takes ownership, so nothing is released here.
  if (XQStatus rc = ext->stringExt->u8FromXQChar(ext->stringExt, &token, ext->pool, text, svcevt::textLength(text)))
    return rc;
  return setConsulToken(ext, token);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqsvcevt(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "xqstring pool");
  if (!pool) return nullptr;
  // The zero fill is what lets realDestroy tell unset fields from set ones after an early failure.
  auto* ext = static_cast<XQSvcEventExt*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(XQSvcEventExt), POOL_ZERO_FILL));
  if (!ext) {
    // Without a record realDestroy cannot run, so the pool is destroyed directly.
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.getReqVersion = getReqVersion;
  ext->hdr.getVersion = getVersion;
  ext->hdr.realDestroy = realDestroy;
  ext->pool = pool;
  // Without a log facility the logger stays null and the entry carries on. std::size counts the
  // terminator, so the length passed is 20 - 1 = 19.
  if (void* facility = serviceData(h, K_LOG_FACILITY))
    ext->logger = slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
        facility, reinterpret_cast<const XQChar*>(kLoggerName), std::size(kLoggerName) - 1);

  // Each load is required; the first that fails ends the entry.
  if (!(ext->ebrelExt = reinterpret_cast<XQEbrelExt*>(load(h, U"xqebrel"))) ||
      !(ext->stringExt = reinterpret_cast<XQStringExt*>(load(h, U"xqstring"))) ||
      !(ext->dictionaryExt = reinterpret_cast<XQDictionaryExt*>(load(h, U"xqdictionary"))) ||
      !(ext->instJsonExt = reinterpret_cast<XQInstJsonExt*>(load(h, U"xqinstjson"))) ||
      !(ext->jwtExt = reinterpret_cast<XQJwtExt*>(load(h, U"xqjwt"))) ||
      !(ext->equExt = reinterpret_cast<XQEquExt*>(load(h, U"xqequ")))) {
    realDestroy(ext);
    return nullptr;
  }
  // Borrowed from the string extension, so it is valid only while that stays loaded and has no
  // release of its own in realDestroy.
  ext->baseServices = ext->stringExt->base;
  ext->formatDateTime = svcevt::formatDateTime;
  ext->getSessionSig = svcevt::getSessionSig;
  ext->getSessionSigXQ = svcevt::getSessionSigXQ;
  ext->createEventHeader = svcevt::createEventHeader;
  ext->setSubjectHeader = svcevt::setSubjectHeader;
  ext->createEvent = svcevt::createEvent;
  ext->createResourceEvent = svcevt::createResourceEvent;
  ext->setThreadProperty = svcevt::setThreadProperty;
  ext->setThreadU8Property = svcevt::setThreadU8Property;
  ext->clearThreadProperties = svcevt::clearThreadProperties;
  ext->setConsulTokenXQText = setConsulTokenXQText;
  ext->setConsulToken = setConsulToken;
  ext->addObjectProperties = svcevt::addObjectProperties;
  ext->createSecurityEvent = svcevt::createSecurityEvent;
  ext->createListener = svcevt::createListener;
  ext->createSender = svcevt::createSender;
  ext->createBackgroundSender = svcevt::createBackgroundSender;

  const XQLockParms attrs = lockAttributes();
  auto lockCreate = service<LockCreateFn>(h, K_LOCK_CREATE);
  // Both locks must exist before the record is returned, because the operations set above lock
  // them without checking for null.
  if (!(ext->tlsLock = lockCreate(h, &attrs, jnl, "xqsvcevt TLS slot lock")) ||
      !(ext->tokenLock = lockCreate(h, &attrs, jnl, "xqsvcevt consul token lock"))) {
    realDestroy(ext);
    return nullptr;
  }
  // Events go out unencrypted when encryption cannot start; the start has
  // logged why.
  svcevt::initEncryption(ext);
  // The header is the record's first member, so this address is also the record's, which
  // realDestroy relies on when it casts back.
  return &ext->hdr;
}
