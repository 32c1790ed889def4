// Listeners: creation and identifier, the listener thread, the stop
// protocol, and the received-event object.
#include <sys/random.h>

#include <cstring>
#include <string>

#include "xq/kinfo.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

// A random suffix that makes a built identifier unique to its listener and
// hard to guess: 16 random bytes as lower-case hexadecimal digits.
bool randomSuffix(std::string& out) {
  // getrandom may hand over fewer bytes than asked for, so the loop goes on at the offset reached
  // until all 16 are there. The result is tested while still signed: -1 added to got as a size_t
  // would wrap the count.
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  out.clear();
  for (uint8_t b : bytes) {
    // The high four bits come first, so the byte 0xA7 gives "a7" and the 16 bytes give 32 digits.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return true;
}

// The first word of the command line, after its last "/"; empty when the
// line has no word.
XQStatus commandName(XQSvcEventExt* ext, XQPool* pool, const char* line, std::u32string& out) {
  void* command = nullptr;
  XQStatus rc = ext->stringExt->fromNative(ext->stringExt, &command, pool, line, static_cast<int64_t>(std::strlen(line)));
  if (rc != 0) return rc;
  XQArrayObj* words = nullptr;
  // A line such as "  /usr/bin/java -jar" yields empty pieces for its leading spaces, which the
  // loop below passes over.
  rc = ext->stringExt->split(ext->stringExt, pool, command, reinterpret_cast<const XQChar*>(U" "), 1, &words);
  xqobj::release(command);
  if (rc != 0) return rc;
  // Splitting keeps empty pieces: the first word is the first non-empty one.
  for (int64_t i = 0; i < words->count; ++i) {
    const auto* w = static_cast<const XQStringObj*>(words->items[i]);
    if (w->length == 0) continue;
    const auto* text = static_cast<const char32_t*>(w->text);
    // The scan runs backwards and stops at -1 when there is no slash, so slash + 1 is then 0 and
    // the whole word is taken. For "/usr/bin/java", 13 characters long, it stops at 8 and copies
    // 13 - 8 - 1 = 4 characters, "java". A word that ends in a slash leaves out empty.
    int64_t slash = w->length - 1;
    while (slash >= 0 && text[slash] != U'/') --slash;
    out.assign(text + slash + 1, static_cast<size_t>(w->length - slash - 1));
    break;
  }
  xqobj::release(words);
  return 0;
}

// The listener's identifier: the host, the command's name and the process
// from the kernel's information ("xqsvcevt" when the kernel cannot tell),
// then "-" and a random suffix of the listener's own, so that no two
// listeners share a queue or answer each other's shutdown event, and no
// outsider can guess it.
XQStatus buildIdentifier(xqSvcEventListener* l) {
  XQSvcEventExt* ext = l->conn.ext;
  XQPool* pool = l->conn.pool;
  std::u32string id = U"xqsvcevt";
  XQKernelInfo info{};
  info.size = sizeof info;
  // Missing kernel information is no error: id keeps its default, and the suffix below still tells
  // listeners apart. With host HOSTA, command java and process 123 the text becomes
  // "HOSTA-java-123" before the suffix. A failed conversion of the command line, however, does end
  // the call.
  if (xqzinfo(&info) == 0 && info.hostName && info.processId && info.commandLine) {
    std::u32string name;
    if (XQStatus rc = commandName(ext, pool, info.commandLine, name)) return rc;
    if (!name.empty())
      id = reinterpret_cast<const char32_t*>(info.hostName) + (U"-" + name) + U"-" +
           reinterpret_cast<const char32_t*>(info.processId);
  }
  std::string suffix;
  // Without random bytes the listener gets no identifier at all, since one built from host,
  // command and process alone would be the same for two listeners of one process.
  if (!randomSuffix(suffix)) return XQS_UNAVAILABLE;
  id += U'-';
  id.append(suffix.begin(), suffix.end());
  void* made = nullptr;
  // The length counts UTF-32 units, not bytes. The new string belongs to the listener, and
  // cleanupListener releases it.
  XQStatus rc = ext->stringExt->u8FromXQChar(ext->stringExt, &made, pool, reinterpret_cast<const XQChar*>(id.data()),
                                             static_cast<int64_t>(id.size()));
  if (rc == 0) l->identifier = static_cast<XQStringObj*>(made);
  return rc;
}

XQStatus setIdentifier(xqSvcEventListener* l, const XQChar* text) {
  if (!l || !text) return XQS_INVALID;
  // setU8Field takes the text in one of two forms. The setters pass null for the form they do not
  // have, and chooseText relies on the same convention.
  return setU8Field(l->conn.ext, l->conn.pool, text, nullptr, &l->identifier);
}

XQStatus setIdentifierU8(xqSvcEventListener* l, const char* text) {
  if (!l || !text) return XQS_INVALID;
  return setU8Field(l->conn.ext, l->conn.pool, nullptr, text, &l->identifier);
}

XQStatus setTenant(xqSvcEventListener* l, const XQChar* text) {
  if (!l || !text) return XQS_INVALID;
  // The tenant is kept in the connection part, unlike the identifier, which is a field of the
  // listener itself.
  return setU8Field(l->conn.ext, l->conn.pool, text, nullptr, &l->conn.tenant);
}

XQStatus setTenantU8(xqSvcEventListener* l, const char* text) {
  if (!l || !text) return XQS_INVALID;
  return setU8Field(l->conn.ext, l->conn.pool, nullptr, text, &l->conn.tenant);
}

// The thread spends its whole life inside the provider's listen call. The provider is read without
// a check, so the connection must have one before initListener creates the thread.
int64_t listenerThreadMain(void* arg) {
  auto* l = static_cast<xqSvcEventListener*>(arg);
  xqSvcEventProvider* p = l->conn.provider;
  return p->listen(p, l);
}

// This is the connection's start slot, so it gets the connection and casts it to the listener
// around it, which requires conn to be the listener's first member. On a failure, whatever was
// already created stays in the fields, where cleanupListener destroys it.
XQStatus initListener(xqSvcEventConnection* conn) {
  auto* l = reinterpret_cast<xqSvcEventListener*>(conn);
  XQHndlp h = Exported_XQHandle;
  auto eventCreate = service<EventCreateFn>(h, K_EVENT_CREATE);
  // Both events must exist before the thread does: the exit event is part of the thread's
  // parameters, and cleanupListener posts the one and waits on the other.
  l->stopEvent = eventCreate(h, nullptr, nullptr, "xqSvcEventListenerStopEvent");
  l->exitEvent = eventCreate(h, nullptr, nullptr, "xqSvcEventListenerExitEvent");
  if (!l->stopEvent || !l->exitEvent) return XQS_NOMEM;
  SvcThreadParms parms{listenerThreadMain, l, l->exitEvent, 0x80000000u};
  l->thread = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &parms, nullptr, "xqSvcEventListenerThread");
  if (!l->thread) return XQS_UNAVAILABLE;
  // Set only once a thread exists. cleanupListener waits for the exit event only when this is set,
  // because without a thread that wait would have nothing to end it.
  l->threadStarted = 1;
  return 0;
}

// The thread works with this listener and its provider, so it must have ended before any field is
// released. The order is therefore wake, post, wait, release.
void cleanupListener(xqSvcEventConnection* conn) {
  auto* l = reinterpret_cast<xqSvcEventListener*>(conn);
  XQLogger* logger = conn->provider ? conn->provider->logger : nullptr;
  XQ_LOG(logger, XQ_LOG_FINER, "Destroying event listener.");
  if (l->threadStarted) {
    // Set by the listen thread once it listens.
    if (const SvcWakeFn wake = __atomic_load_n(&l->wake, __ATOMIC_ACQUIRE)) {
      XQ_LOG(logger, XQ_LOG_FINER, "Waking listener, posting stop event and waiting for listen thread to exit.");
      wake(conn->provider, l);
    } else {
      XQ_LOG(logger, XQ_LOG_FINER, "Posting stop event and waiting for listen thread to exit.");
    }
    slotFn<EventPostFn>(l->stopEvent, EVENT_POST)(l->stopEvent, 0);
    XQEvent* exit = l->exitEvent;
    xqWait(nullptr, 1, &exit, nullptr, 1, 0);
    XQ_LOG(logger, XQ_LOG_FINER, "Listen thread exited.");
  }
  xqobj::release(l->filter);
  xqobj::release(l->address);
  destroyObject(l->thread);
  destroyObject(l->stopEvent);
  destroyObject(l->exitEvent);
  xqobj::release(l->identifier);
  l->filter = l->address = l->identifier = nullptr;
  l->thread = nullptr;
  l->stopEvent = l->exitEvent = nullptr;
}

// The filter or address: the default when the XQChar text is absent, else
// the UTF-8 text when useUTF8 is set, else the XQChar text.
XQStatus chooseText(XQSvcEventExt* ext, XQPool* pool, const XQChar* xq, const char* u8, uint8_t useUTF8,
                    const char* fallback, XQStringObj** out) {
  // The XQChar text alone decides on the default: when it is null the fallback is used, even if
  // useUTF8 is set and a UTF-8 text was passed. With useUTF8 set and the XQChar text present, a
  // null UTF-8 text counts as empty, not as the default.
  if (!xq) return setU8Field(ext, pool, nullptr, fallback, out);
  if (useUTF8) return setU8Field(ext, pool, nullptr, u8 ? u8 : "", out);
  return setU8Field(ext, pool, xq, nullptr, out);
}

}  // namespace

bool isListener(const void* conn) { return xqobj::isClass(conn, "xqSvcEventListener"); }

// Creation only fills in the object; the thread starts when the start slot, initListener, is
// called. On failure the caller's out pointer is left unwritten.
XQStatus createListener(XQSvcEventExt* ext, XQPool* pool, SvcListenerCallbackFn callback, void* context,
                        const XQChar* addressXQ, const XQChar* filterXQ, const char* addressU8, const char* filterU8,
                        uint8_t useUTF8, xqSvcEventListener** out) {
  if (!ext || !out) return XQS_INVALID;
  auto* l = static_cast<xqSvcEventListener*>(allocZeroed(pool, sizeof(xqSvcEventListener)));
  if (!l) return XQS_NOMEM;
  // The header comes first because the failure path below drops the half-built listener through
  // xqobj::release, which needs the destroy function and the reference count. Fields not yet set
  // are null, as the block is zeroed.
  initHeader(ext, &l->conn.hdr, "xqSvcEventListener", destroyConnection);
  l->conn.ext = ext;
  l->conn.pool = pool;
  l->conn.connect = connect;
  l->conn.connectSSL = connectSSL;
  l->conn.start = initListener;
  l->conn.stop = cleanupListener;
  l->callback = callback;
  l->context = context;
  l->parseOptions[0] = 0;
  l->parseOptions[1] = 1;
  l->parseOptions[2] = 1;
  l->setIdentifier = setIdentifier;
  l->setIdentifierU8 = setIdentifierU8;
  l->setTenant = setTenant;
  l->setTenantU8 = setTenantU8;
  XQStatus rc = chooseText(ext, pool, filterXQ, filterU8, useUTF8, "#", &l->filter);
  if (rc == 0) rc = chooseText(ext, pool, addressXQ, addressU8, useUTF8, "zov.application", &l->address);
  if (rc == 0) rc = buildIdentifier(l);
  if (rc != 0) {
    xqobj::release(l);
    return rc;
  }
  *out = l;
  return 0;
}

// The header is filled in by hand because only the base services are at hand here, while
// initHeader wants the extension. The count starts at 1, and that reference is the caller's.
ServiceEvent* newServiceEvent(const XQBaseServices* base, XQPool* pool) {
  auto* e = static_cast<ServiceEvent*>(allocZeroed(pool, sizeof(ServiceEvent)));
  if (!e) return nullptr;
  e->hdr.eyecatcher = XQOBJ_EYECATCHER;
  e->hdr.className = "ServiceEvent";
  e->hdr.release = base->release;
  __atomic_exchange_n(&e->hdr.refCount, 1, __ATOMIC_ACQ_REL);
  e->hdr.isClass = base->isClass;
  e->hdr.destroy = serviceEventDestroy;
  e->hdr.services = base;
  e->hdr.addRef = base->addRef;
  e->hdr.copyToPool = base->copyToPool;
  e->pool = pool;
  return e;
}

// Only a failed allocation or body copy fails the call. A body that is not valid JSON still yields
// an event and status 0, with the raw text in body and a null payload, so a caller must test the
// payload before using it.
XQStatus receivedEvent(const XQBaseServices* base, XQStringExt* stringExt, XQInstJsonExt* json, XQPool* pool,
                       const uint8_t options[6], const char* body, int64_t length, std::string_view type,
                       XQLogger* logger, ServiceEvent** out) {
  ServiceEvent* e = newServiceEvent(base, pool);
  if (!e) return XQS_NOMEM;
  void* made = nullptr;
  if (XQStatus rc = stringExt->u8FromU8(stringExt, &made, pool, body, length, 1)) {
    xqobj::release(e);
    return rc;
  }
  e->body = static_cast<XQStringObj*>(made);
  int64_t row = 0, column = 0;
  if (XQStatus rc = json->parse(json, pool, body, length, options, &e->payload, &row, &column)) {
    // Clears anything the failed parse may have left in the field, because serviceEventDestroy
    // releases whatever is there.
    e->payload = nullptr;
    // The type is a string_view with no terminating null, so its length has to go along as the
    // precision.
    XQ_LOG(logger, XQ_LOG_ERROR, "Could not parse event of type %.*hs.", static_cast<int>(type.size()), type.data());
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
    XQ_LOG(logger, XQ_LOG_TRACE, "Error row=%d, error col=%d, json=\n%.*hs", static_cast<int>(row),
           static_cast<int>(column), static_cast<int>(length), body);
  }
  *out = e;
  return 0;
}

XQStatus serviceEventDestroy(void* obj) {
  auto* e = static_cast<ServiceEvent*>(obj);
  // receivedEvent sets only body and payload, so the other fields can still be null here. The
  // block goes last, since the pool it is returned to is itself read from the event.
  void* fields[] = {e->contentType, e->address, e->subject, e->body, e->payload};
  for (void* f : fields) xqobj::release(f);
  freeBlock(e->pool, e);
  return 0;
}

}  // namespace svcevt
