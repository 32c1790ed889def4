// Thread-local event properties: one dictionary per kernel thread, kept in a
// thread-local slot that the extension creates on first use.
#include "xq/log.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

// Keeps a separate dictionary of event properties for the calling kernel thread, reached through
// one thread-local slot shared by the whole extension. Both setters go through propertiesForSet,
// which makes the slot if needed, reads it and creates a dictionary when the thread has none.
// Reading and clearing never create anything. The tlsCreated flag guards tlsSlot: the slot may be
// used only after an acquire load has seen the flag set.
XQThread* currentThread() {
  XQHndlp h = Exported_XQHandle;
  return h ? service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h) : nullptr;
}

XQStatus ensureSlot(XQSvcEventExt* ext) {
  // Paired with the release in createTLSSlot: a thread that sees the flag
  // also sees the slot.
  if (__atomic_load_n(&ext->tlsCreated, __ATOMIC_ACQUIRE)) return 0;
  XQStatus rc = createTLSSlot(ext);
  if (rc != 0) {
    XQHndlp h = Exported_XQHandle;
    void* facility = serviceData(h, K_LOG_FACILITY);
    XQLogger* root = facility ? slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
                                    facility, reinterpret_cast<const XQChar*>(U""), 0)
                              : nullptr;
    XQ_LOG(root, XQ_LOG_ERROR, "xqSvcEvent: Could not create thread local storage slot.");
    XQ_LOG_STATUS(root, XQ_LOG_ERROR, rc);
  }
  return rc;
}

// Status 0 with a null *out means the slot works but this thread has stored no dictionary yet.
XQStatus readSlot(XQSvcEventExt* ext, XQThread* thread, XQDictionaryObj** out) {
  void* value = nullptr;
  XQStatus rc = slotFn<ThreadTLSGetFn>(thread, THREAD_TLS_GET)(thread, ext->tlsSlot, &value);
  *out = static_cast<XQDictionaryObj*>(value);
  return rc;
}

// The calling thread's dictionary, made on first use.
XQStatus propertiesForSet(XQSvcEventExt* ext, XQDictionaryObj** out) {
  XQThread* thread = currentThread();
  if (!thread) return XQS_INVALID;
  if (XQStatus rc = ensureSlot(ext)) return rc;
  if (XQStatus rc = readSlot(ext, thread, out)) return rc;
  return *out ? 0 : createThreadInfo(ext, out);
}

}  // namespace

XQStatus createTLSSlot(XQSvcEventExt* ext) {
  if (XQStatus rc = slotFn<LockLockFn>(ext->tlsLock, LOCK_LOCK)(ext->tlsLock, 1, 1)) return rc;
  XQStatus rc = 0;
  // Tested again under the lock: if two threads both saw 0 in ensureSlot, the second finds 1 here
  // and keeps the first one's slot.
  if (!ext->tlsCreated) {
    XQHndlp h = Exported_XQHandle;
    rc = service<TLSCreateFn>(h, K_TLS_CREATE)(h, &ext->tlsSlot, destroyThreadInfo,
                                                serviceData<XQJnl>(h, K_DEFAULT_JNL));
    // Set only after the slot is filled in, so a failed creation leaves the flag at 0 and the next
    // caller tries again.
    if (rc == 0) __atomic_store_n(&ext->tlsCreated, 1, __ATOMIC_RELEASE);
  }
  slotFn<LockUnlockFn>(ext->tlsLock, LOCK_UNLOCK)(ext->tlsLock);
  return rc;
}

XQStatus createThreadInfo(XQSvcEventExt* ext, XQDictionaryObj** out) {
  XQThread* thread = currentThread();
  if (!thread) return XQS_INVALID;
  if (XQStatus rc = ensureSlot(ext)) return rc;
  XQDictionaryObj* d = nullptr;
  if (XQStatus rc = ext->dictionaryExt->createEmpty(ext->dictionaryExt, ext->pool, 1, &d)) return rc;
  // Until this call succeeds the new dictionary belongs to this function, hence the release on
  // failure. Afterwards the slot holds it and *out is only borrowed.
  if (XQStatus rc = slotFn<ThreadTLSSetFn>(thread, THREAD_TLS_SET)(thread, ext->tlsSlot, d)) {
    xqobj::release(d);
    return rc;
  }
  *out = d;
  return 0;
}

void destroyThreadInfo(void* dictionary) { xqobj::release(dictionary); }

XQDictionaryObj* threadProperties(XQSvcEventExt* ext) {
  if (!__atomic_load_n(&ext->tlsCreated, __ATOMIC_ACQUIRE)) return nullptr;
  XQThread* thread = currentThread();
  XQDictionaryObj* d = nullptr;
  // A failed read looks the same to the caller as a thread without properties.
  if (!thread || readSlot(ext, thread, &d) != 0) return nullptr;
  return d;
}

XQStatus setThreadProperty(XQSvcEventExt* ext, const XQChar* name, int64_t nameLength, const XQChar* value,
                           int64_t valueLength) {
  // A null value passes only with length 0; null with length 3 is refused.
  if (!ext || !name || nameLength < 0 || (!value && valueLength > 0) || valueLength < 0) return XQS_INVALID;
  XQDictionaryObj* d = nullptr;
  if (XQStatus rc = propertiesForSet(ext, &d)) return rc;
  // Keys are UTF-8, so the length passed on is the byte count, not nameLength: the single
  // character U+00E9 gives 2.
  const std::string key = toUtf8(name, nameLength);
  return d->setText(d, key.data(), static_cast<int64_t>(key.size()), value, valueLength);
}

XQStatus setThreadU8Property(XQSvcEventExt* ext, const char* name, int64_t nameLength, const char* value,
                             int64_t valueLength) {
  if (!ext || !name || nameLength < 0 || (!value && valueLength > 0) || valueLength < 0) return XQS_INVALID;
  XQDictionaryObj* d = nullptr;
  if (XQStatus rc = propertiesForSet(ext, &d)) return rc;
  return d->setU8Text(d, name, nameLength, value, valueLength);
}

XQStatus clearThreadProperties(XQSvcEventExt* ext) {
  if (!ext) return XQS_INVALID;
  XQThread* thread = currentThread();
  if (!thread) return XQS_INVALID;
  if (!__atomic_load_n(&ext->tlsCreated, __ATOMIC_ACQUIRE)) return 0;
  XQDictionaryObj* d = nullptr;
  if (XQStatus rc = readSlot(ext, thread, &d)) return rc;
  if (!d) return 0;
  XQArrayObj* keys = nullptr;
  // The keys are collected first, so the removals below do not disturb the walk. The emptied
  // dictionary stays in the slot for the next set.
  if (XQStatus rc = d->keys(d, ext->pool, &keys)) return rc;
  for (int64_t i = 0; i < keys->count; ++i) {
    auto* k = static_cast<XQStringObj*>(keys->items[i]);
    d->remove(d, static_cast<const char*>(k->text), k->length);
  }
  xqobj::release(keys);
  return 0;
}

}  // namespace svcevt
