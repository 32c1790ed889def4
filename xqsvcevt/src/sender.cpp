// Senders and background senders: send with a bounded retry that reconnects
// between attempts, and a queue with a thread of its own that sends for the
// caller.
#include "xq/log.h"
#include "xq/services.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

// Attempts a background sender makes for each event.
constexpr int32_t kBackgroundRetries = 5;
// The pause before each reconnect, in milliseconds.
constexpr int32_t kRetryPauseMs = 250;

// Sends under the send lock. retries bounds failed sends and failed
// reconnects together; 0, or a negative count, makes one attempt.
XQStatus sendEvent(xqSvcEventSender* s, XQDictionaryObj* event, XQStringObj* json, int32_t persist, int32_t retries) {
  XQSvcEventExt* ext = s->conn.ext;
  xqSvcEventProvider* p = s->conn.provider;
  // A sender has no provider until it is connected, so sending before that is refused.
  if (!p) return XQS_INVALID;
  if (XQStatus rc = slotFn<LockLockFn>(s->sendLock, LOCK_LOCK)(s->sendLock, 1, 1)) return rc;
  XQStatus rc = p->send(ext, p, event, json, persist);
  // The first send counts as attempt 1. With retries at 5 there are at most four more rounds, thus
  // up to 1000 ms of pauses. A round whose reconnect fails is used up without a send: if the first
  // two reconnects fail, at most three sends are made in all.
  for (int32_t attempts = 1; rc != 0 && attempts < retries; ++attempts) {
    // With no events to wait for, this call is just a pause.
    xqWait(nullptr, 0, nullptr, nullptr, 1, kRetryPauseMs);
    rc = p->reconnect(p, &s->conn);
    if (rc == 0) rc = p->send(ext, p, event, json, persist);
  }
  slotFn<LockUnlockFn>(s->sendLock, LOCK_UNLOCK)(s->sendLock);
  return rc;
}

// Writes the out pointer only on success, so a caller that set it to null can release it either
// way. The text belongs to the caller.
XQStatus toJsonText(XQSvcEventExt* ext, XQPool* pool, void* obj, XQStringObj** out) {
  void* text = nullptr;
  XQStatus rc = ext->baseServices->toJson(ext->baseServices, ext->stringExt, pool, 0, 0, obj, &text);
  if (rc == 0) *out = static_cast<XQStringObj*>(text);
  return rc;
}

XQStatus send(xqSvcEventSender* s, XQDictionaryObj* event, int32_t persist, int32_t retries) {
  if (!s || !event) return XQS_INVALID;
  XQSvcEventExt* ext = s->conn.ext;
  // Encryption must precede the JSON, or the text would carry the plain event. It also happens
  // once, outside the retry loop, so every attempt sends the same text.
  if (ext->encryption.enabled)
    if (XQStatus rc = ext->encryption.encryptEvent(s, event)) return rc;
  XQStringObj* json = nullptr;
  if (XQStatus rc = toJsonText(ext, s->conn.pool, event, &json)) return rc;
  XQStatus rc = sendEvent(s, event, json, persist, retries);
  xqobj::release(json);
  return rc;
}

// Takes an event, its JSON text, or both. Without an event the text is parsed to get one, since
// the provider is given both forms. When both are passed and encryption is off, the text goes out
// as it stands, with no check that it matches the event.
XQStatus sendUsingJSON(xqSvcEventSender* s, XQDictionaryObj* event, XQStringObj* jsonText, int32_t persist,
                       int32_t retries) {
  if (!s || (!event && !jsonText)) return XQS_INVALID;
  XQSvcEventExt* ext = s->conn.ext;
  void* obj = event;
  if (!obj) {
    int64_t row = 0, column = 0;
    const uint8_t options[6] = {0, 0, 0, 0, 0, 0};
    const auto* text = static_cast<const char*>(jsonText->text);
    XQStatus rc = ext->instJsonExt->parse(ext->instJsonExt, s->conn.pool, text, jsonText->length, options, &obj, &row,
                                          &column);
    if (rc != 0) {
      XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, SVCEVT_BAD_JSON);
      XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc, static_cast<int>(row), static_cast<int>(column));
      // The caller gets this one status for any parse error; the parser's own status and the
      // position appear only in the log.
      return SVCEVT_BAD_JSON;
    }
  } else {
    // The extra reference puts a passed event on the same footing as a parsed one, so the single
    // release at the end is right for both and the caller keeps its own reference.
    xqobj::addRef(obj);
  }
  XQStatus rc = 0;
  XQStringObj* made = nullptr;
  // Valid JSON need not be an object: "[1,2]" parses but is no dictionary, and the casts below
  // depend on this test.
  if (!xqobj::isClass(obj, XQCLASS_DICTIONARY)) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "xqSvcEventSendUsingJSON: The JSON object is not a dictionary.");
    rc = SVCEVT_NOT_A_STRING;
  } else if (ext->encryption.enabled) {
    // With encryption on, the caller's text is not used, because it shows the event as it was
    // before. New text is made from the encrypted dictionary.
    rc = ext->encryption.encryptEvent(s, static_cast<XQDictionaryObj*>(obj));
    if (rc != 0) {
      XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, SVCEVT_ENCRYPT_FAILED);
      XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc);
    } else if ((rc = toJsonText(ext, s->conn.pool, obj, &made)) == 0) {
      rc = sendEvent(s, static_cast<XQDictionaryObj*>(obj), made, persist, retries);
    }
  } else if (!jsonText) {
    // An event without its text goes out as the event's own JSON.
    if ((rc = toJsonText(ext, s->conn.pool, obj, &made)) == 0)
      rc = sendEvent(s, static_cast<XQDictionaryObj*>(obj), made, persist, retries);
  } else {
    rc = sendEvent(s, static_cast<XQDictionaryObj*>(obj), jsonText, persist, retries);
  }
  xqobj::release(made);
  xqobj::release(obj);
  return rc;
}

// Listeners are turned away because they share the connection layout and could be passed in as
// senders. Background senders get this function too, through initSender.
XQStatus eventReconnect(xqSvcEventSender* s) {
  if (!s || isListener(s)) return XQS_INVALID;
  xqSvcEventProvider* p = s->conn.provider;
  if (!p) return XQS_INVALID;
  return p->reconnect(p, &s->conn);
}

// The lock goes first because destroyConnection finishes off the object that holds it.
XQStatus destroySender(void* obj) {
  auto* s = static_cast<xqSvcEventSender*>(obj);
  destroyObject(s->sendLock);
  s->sendLock = nullptr;
  return destroyConnection(s);
}

XQStatus initSender(XQSvcEventExt* ext, XQPool* pool, xqSvcEventSender* s) {
  // The header is set before anything can fail, so that callers can drop a sender without a lock
  // through xqobj::release, which leads to destroySender.
  initHeader(ext, &s->conn.hdr, "xqSvcEventSender", destroySender);
  s->conn.ext = ext;
  s->conn.pool = pool;
  s->conn.connect = connect;
  s->conn.connectSSL = connectSSL;
  s->reconnect = eventReconnect;
  XQLockParms attrs{};
  attrs.bytes[1] = 1;
  XQHndlp h = Exported_XQHandle;
  s->sendLock = service<LockCreateFn>(h, K_LOCK_CREATE)(h, &attrs, defaultJournal(), "xqSvcEvent send lock");
  if (!s->sendLock) return XQS_NOMEM;
  s->send = send;
  s->sendUsingJSON = sendUsingJSON;
  return 0;
}

// ---------------------------------------------------------------------------
// Background senders.

XQStatus enqueue(xqSvcEventBackgroundSender* b, void* eventCopy, int32_t persist, void* json) {
  XQSvcEventExt* ext = b->sender.conn.ext;
  XQDictionaryObj* element = nullptr;
  XQStatus rc = json ? ext->dictionaryExt->createFromEntries(ext->dictionaryExt, b->sender.conn.pool, 1, &element,
                                                             XQDICT_ENTRY, "event", XQDICT_OBJECT, eventCopy,
                                                             XQDICT_ENTRY, "persist", XQDICT_BOOLEAN,
                                                             static_cast<int>(persist != 0), XQDICT_ENTRY, "json",
                                                             XQDICT_OBJECT, json, XQDICT_END)
                     : ext->dictionaryExt->createFromEntries(ext->dictionaryExt, b->sender.conn.pool, 1, &element,
                                                             XQDICT_ENTRY, "event", XQDICT_OBJECT, eventCopy,
                                                             XQDICT_ENTRY, "persist", XQDICT_BOOLEAN,
                                                             static_cast<int>(persist != 0), XQDICT_END);
  xqobj::release(eventCopy);
  xqobj::release(json);
  if (rc != 0) return rc;
  // After a successful put the element belongs to the queue and then to the thread, which releases
  // it. Only a failed put leaves it to be released here.
  if ((rc = b->queue->put(b->queue, 0, element, 1)) != 0) xqobj::release(element);
  return rc;
}

// Status 0 means queued, not sent; a later failure shows up only in the log. The retry count is
// ignored in favour of kBackgroundRetries.
XQStatus backgroundSend(xqSvcEventSender* s, XQDictionaryObj* event, int32_t persist, int32_t) {
  if (!s || !event) return XQS_INVALID;
  auto* b = reinterpret_cast<xqSvcEventBackgroundSender*>(s);
  void* copy = nullptr;
  // The copy lets the caller change or release its event at once, while the thread may not reach
  // it until much later.
  if (XQStatus rc = event->hdr.copyToPool(event, s->conn.pool, 1, &copy)) return rc;
  return enqueue(b, copy, persist, nullptr);
}

// Unlike sendUsingJSON, this needs the event even when the text is given.
XQStatus backgroundSendUsingJSON(xqSvcEventSender* s, XQDictionaryObj* event, XQStringObj* jsonText, int32_t persist,
                                 int32_t) {
  if (!s || !event) return XQS_INVALID;
  auto* b = reinterpret_cast<xqSvcEventBackgroundSender*>(s);
  void* copy = nullptr;
  if (XQStatus rc = event->hdr.copyToPool(event, s->conn.pool, 1, &copy)) return rc;
  void* json = nullptr;
  // Missing text is made now, on the caller's thread, so an event that cannot be turned into JSON
  // is reported to the caller instead of only being logged.
  XQStatus rc = jsonText ? jsonText->hdr.copyToPool(jsonText, s->conn.pool, 1, &json)
                         : toJsonText(s->conn.ext, s->conn.pool, copy, reinterpret_cast<XQStringObj**>(&json));
  if (rc != 0) {
    // enqueue has not been reached, so the copy is still owned here.
    xqobj::release(copy);
    return rc;
  }
  return enqueue(b, copy, persist, json);
}

int64_t backgroundSenderThread(void* arg) {
  auto* b = static_cast<xqSvcEventBackgroundSender*>(arg);
  xqSvcEventSender* s = &b->sender;
  XQLogger* logger = s->conn.ext->logger;
  // A null element ends the loop and with it the thread. destroyBackgroundSender brings this about
  // by shutting the queue down.
  while (auto* element = static_cast<XQDictionaryObj*>(b->queue->take(b->queue, 0, 1))) {
    void* event = nullptr;
    void* json = nullptr;
    uint8_t persist = 0;
    int found = 0;
    if (element->get(element, "event", -1, &event) &&
        element->getTyped(element, "persist", -1, XQDICT_GET_BOOLEAN, &persist, &found) == 0 && found) {
      element->get(element, "json", -1, &json);
      // Calls the direct functions by name. The sender's own slots now hold the queueing versions,
      // and going through them would put the event back in the queue without end.
      XQStatus rc = json ? sendUsingJSON(s, static_cast<XQDictionaryObj*>(event), static_cast<XQStringObj*>(json),
                                         persist, kBackgroundRetries)
                         : send(s, static_cast<XQDictionaryObj*>(event), persist, kBackgroundRetries);
      if (rc != 0) {
        XQ_LOG(logger, XQ_LOG_ERROR, "Background sender dropped an event after %d attempts.", kBackgroundRetries);
        XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
      }
    }
    // Released only after the send, because event and json were obtained from the element and no
    // references of their own were taken.
    xqobj::release(element);
  }
  return 0;
}

XQStatus destroyBackgroundSender(void* obj) {
  auto* b = static_cast<xqSvcEventBackgroundSender*>(obj);
  // The thread uses the queue, the connection and the send lock, so all of them must outlive it.
  // An event in the middle of its retries is waited for. If creation failed before the thread
  // started, there is no exit to wait for.
  if (b->threadStarted) {
    b->queue->shutdown(b->queue, 0xFFFFFFFFu);
    XQEvent* exit = b->exitEvent;
    xqWait(nullptr, 1, &exit, nullptr, 1, 0);
  }
  xqobj::release(b->queue);
  destroyObject(b->thread);
  destroyObject(b->exitEvent);
  b->queue = nullptr;
  b->thread = nullptr;
  b->exitEvent = nullptr;
  // The destroy function saved at creation, destroySender, does the rest: the lock, the connection
  // and the object itself.
  return b->senderDestroy(b);
}

}  // namespace

// The new sender is not connected. Until one of its connect slots has given it a provider, sending
// returns XQS_INVALID.
XQStatus createSender(XQSvcEventExt* ext, XQPool* pool, xqSvcEventSender** out) {
  if (!ext || !out) return XQS_INVALID;
  auto* s = static_cast<xqSvcEventSender*>(allocZeroed(pool, sizeof(xqSvcEventSender)));
  if (!s) return XQS_NOMEM;
  if (XQStatus rc = initSender(ext, pool, s)) {
    xqobj::release(s);
    return rc;
  }
  *out = s;
  return 0;
}

XQStatus createBackgroundSender(XQSvcEventExt* ext, XQPool* pool, const XQChar* providerName, uint8_t useTLS,
                                const xqSvcEventConnectionInfo* info, xqSvcEventBackgroundSender** out) {
  if (!ext || !out) return XQS_INVALID;
  auto* b = static_cast<xqSvcEventBackgroundSender*>(allocZeroed(pool, sizeof(xqSvcEventBackgroundSender)));
  if (!b) return XQS_NOMEM;
  xqSvcEventSender* s = &b->sender;
  if (XQStatus rc = initSender(ext, pool, s)) {
    xqobj::release(s);
    return rc;
  }
  // Saved before it is overwritten, since destroyBackgroundSender ends by calling it. From here
  // on, xqobj::release also cleans up the queue, thread and exit event.
  b->senderDestroy = s->conn.hdr.destroy;
  s->conn.hdr.className = "xqSvcEventBackgroundSender";
  s->conn.hdr.destroy = destroyBackgroundSender;
  // Connecting comes first, so a bad provider or connection fails the call before any queue or
  // thread exists.
  XQStatus rc = useTLS ? connectSSL(&s->conn, providerName, info) : connect(&s->conn, providerName, info);
  if (rc == 0) {
    s->send = backgroundSend;
    s->sendUsingJSON = backgroundSendUsingJSON;
    XQHndlp h = Exported_XQHandle;
    b->queue = ext->equExt->create(ext->equExt, 0, defaultJournal(), "xqsvcevent background send queue");
    // Each step is tried only if the one before it worked, so the single test for a null thread
    // covers the queue, the event and the thread.
    b->exitEvent = b->queue ? service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, nullptr,
                                                                        "xqSvcEventBackgroundSenderExitEvent")
                            : nullptr;
    SvcThreadParms parms{backgroundSenderThread, b, b->exitEvent, 0x80000000u};
    b->thread = b->exitEvent ? service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &parms, nullptr,
                                                                          "xqSvcEventBackgroundSenderThread")
                             : nullptr;
    if (!b->thread) rc = XQS_NOMEM;
  }
  if (rc != 0) {
    xqobj::release(b);
    *out = nullptr;
    return rc;
  }
  // Set after the failure branch on purpose: releasing a sender whose thread was never created
  // must not wait for that thread's exit.
  b->threadStarted = 1;
  *out = b;
  return 0;
}

}  // namespace svcevt
