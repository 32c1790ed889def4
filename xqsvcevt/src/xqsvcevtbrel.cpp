// The Brel provider: connection block, connect, reconnect and send through
// the broker client, the listen loop, the received-event conversion, and the
// shutdown event that wakes a listener.
#include <algorithm>
#include <cstring>
#include <string>

#include "xq/chars.h"
#include "xq/log.h"
#include "xq/numbers.h"
#include "xq/services.h"
#include "xq/uuid.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

const char32_t kProviderLogger[] = U"App.xq.serviceEvent";
// The listen loop writes received message bodies under this logger, apart from the provider's own
// messages, so the two can be switched on separately.
const char32_t kListenerLogger[] = U"App.xq.serviceEventListener";
// Used at both ends of the shutdown: buildShutdownEnvelope writes it as payloadType, and
// isOwnShutdown compares a received event's content type with it. Both must use the same text, or
// a listener no longer recognises its own shutdown.
const char kShutdownType[] = "application/vnd.zov.event.shutdown";
// Waits of the listen loop between reconnect attempts: doubling from the
// first, up to the last.
constexpr int32_t kFirstBackoffMs = 100;
// With a first wait of 100 ms, reopen announces 100, 200, 400, 800, 1600 and 3200 ms, then stays
// at 3200.
constexpr int32_t kMaxBackoffMs = 3200;

// XQChar copies of the connection's texts that a connect block points to.
struct BrelTexts {
  XQStringObj* address;
  XQStringObj* userName;
  XQStringObj* password;
  XQStringObj* certificate;
  XQStringObj* privateKey;
  XQStringObj* caList;
  XQStringObj* tenant;
  XQStringObj* identifier;
  XQStringObj* brokerType;
  // The broker configuration's texts, when they are not XQChar strings already.
  XQStringObj* brokerHost;
  XQStringObj* brokerUserName;
  XQStringObj* brokerPassword;
};

// Drops every text and leaves the fields null, so the struct can be filled again or released
// twice. A new field in BrelTexts must be added to this list too, or its string is never released.
void releaseTexts(BrelTexts& t) {
  XQStringObj** all[] = {&t.address,    &t.userName,   &t.password,  &t.certificate,
                         &t.privateKey, &t.caList,     &t.tenant,    &t.identifier,
                         &t.brokerType, &t.brokerHost, &t.brokerUserName, &t.brokerPassword};
  for (XQStringObj** f : all) replaceField(f, nullptr);
}

// The base must stay the first member: the entry points receive an xqSvcEventProvider pointer and
// cast it back to this type. parms holds bare pointers into texts, so texts may change only
// together with parms, which is why both are kept for the provider's whole life and can serve a
// reconnect.
struct BrelProvider {
  xqSvcEventProvider base;
  XQJnl* jnl;
  BrelTexts texts;
  XQEbrelConnectParms parms;
  XQEbrelConnection* conn;
  XQSvcEventExt* ext;
  // The XQChar forms of the address and subject the last send converted: a
  // sender mostly sends to the same ones again.
  XQStringObj* sentAddress;
  XQStringObj* sentSubject;
};

// Borrows the object's text without copying or taking a reference, so the string object has to
// outlive the result. A null object becomes a null pointer with length 0.
XQEbrelText textOf(const XQStringObj* s) {
  if (!s) return {nullptr, 0};
  return {static_cast<const XQChar*>(s->text), s->length};
}

const XQEbrelText kClientId = {reinterpret_cast<const XQChar*>(U"xqsvcevt"), 8};

// An XQChar copy of a string object of either kind in pool, into *field;
// null stays null.
XQStatus copyText(XQSvcEventExt* ext, XQPool* pool, const XQStringObj* from, XQStringObj** field) {
  void* made = nullptr;
  if (from) {
    if (XQStatus rc = ext->stringExt->toXQString(ext->stringExt, from, pool, &made)) return rc;
  }
  // Runs for a null source as well, so a text left from an earlier connect is cleared instead of
  // surviving into the new block. The field takes over the reference that the conversion returned.
  replaceField(field, static_cast<XQStringObj*>(made));
  return 0;
}

// A broker-configuration text as XQChar text; a UTF-8 value is converted
// into *held.
XQStatus configText(XQSvcEventExt* ext, XQPool* pool, XQDictionaryObj* config, const char* key, XQStringObj** held,
                    XQEbrelText* out, bool* found) {
  // A missing key and a value that is no text both count as not found and return 0, leaving it to
  // the caller to decide whether that is an error. A value that already is XQChar is not copied:
  // out then points into the configuration's own object, so the configuration must outlive the
  // connect block.
  void* value = nullptr;
  *found = config->get(config, key, -1, &value) && isTextObject(value);
  if (!*found) return 0;
  if (xqobj::isClass(value, XQCLASS_STRING)) {
    *out = textOf(static_cast<XQStringObj*>(value));
    return 0;
  }
  if (XQStatus rc = copyText(ext, pool, static_cast<XQStringObj*>(value), held)) return rc;
  *out = textOf(*held);
  return 0;
}

void logStatusText(XQLogger* logger, int level, const char* fmtPrefix, const XQStringObj* s);

// Fills a connect block from the connection and opens a broker connection
// with it. The texts the block points to are made into t, which the caller
// keeps as long as the block is used.
XQStatus buildConnection(BrelProvider* p, xqSvcEventConnection* conn, XQEbrelConnectParms* block, bool sender,
                         BrelTexts& t, XQEbrelConnection** out) {
  XQSvcEventExt* ext = conn->ext;
  XQPool* pool = p->base.pool;
  XQLogger* logger = p->base.logger;
  if (!p->jnl) p->jnl = defaultJournal();
  // The block may be a reused one or an uninitialised local. Clearing it first means that fields
  // not filled below, such as the broker host and port when there is no broker configuration, are
  // zero and not left over.
  std::memset(block, 0, sizeof *block);
  block->consumer = sender ? 0 : 1;
  // User name and password of the service are required even though the other texts may be null.
  // The test comes before any conversion, so nothing in t has changed when it fails.
  if (!conn->userName || !conn->password) return XQS_INVALID;
  XQStatus rc;
  const bool listener = isListener(conn);
  // The first failing conversion ends the chain. Texts already made stay in t, whose owner
  // releases them: the provider's destroy function for a normal connect, sendBrelShutdown for its
  // local set.
  if ((rc = copyText(ext, pool, conn->host, &t.address)) != 0 ||
      (rc = copyText(ext, pool, conn->privateKey, &t.privateKey)) != 0 ||
      (rc = copyText(ext, pool, conn->caList, &t.caList)) != 0 ||
      (rc = copyText(ext, pool, conn->certificate, &t.certificate)) != 0 ||
      (rc = copyText(ext, pool, conn->userName, &t.userName)) != 0 ||
      (rc = copyText(ext, pool, conn->password, &t.password)) != 0 ||
      (rc = copyText(ext, pool, conn->tenant, &t.tenant)) != 0 ||
      (rc = copyText(ext, pool, listener ? reinterpret_cast<xqSvcEventListener*>(conn)->identifier : nullptr,
                     &t.identifier)) != 0 ||
      (rc = copyText(ext, pool, conn->brokerType, &t.brokerType)) != 0)
    return rc;
  block->caList = textOf(t.caList);
  block->privateKey = textOf(t.privateKey);
  block->certificate = textOf(t.certificate);
  block->serviceAddress = textOf(t.address);
  block->servicePort = static_cast<uint16_t>(conn->port);
  block->brokerType = textOf(t.brokerType);
  block->tenant = textOf(t.tenant);
  block->userName = textOf(t.userName);
  block->password = textOf(t.password);
  // A listener with an identifier connects under that identifier; a sender, or a listener without
  // one, uses the fixed client id.
  block->clientId = t.identifier ? textOf(t.identifier) : kClientId;
  if (XQDictionaryObj* config = conn->brokerConfig) {
    bool found = false;
    // The two ways of building the configuration use different keys: brelGetRabbitConfig stores
    // "hostname" and brelGetBrokerConfig stores "brokerHost". The second key is tried only when
    // the first holds no text, and both share one text slot because at most one of them is used.
    if ((rc = configText(ext, pool, config, "hostname", &t.brokerHost, &block->brokerHost, &found)) != 0) return rc;
    if (!found &&
        (rc = configText(ext, pool, config, "brokerHost", &t.brokerHost, &block->brokerHost, &found)) != 0)
      return rc;
    int64_t port = 0;
    int portFound = 0;
    if (config->getTyped(config, "port", -1, XQDICT_GET_INTEGER, &port, &portFound) == 0 && portFound)
      block->brokerPort = static_cast<uint16_t>(port);
    bool user = false, password = false;
    if ((rc = configText(ext, pool, config, "username", &t.brokerUserName, &block->brokerUserName, &user)) != 0 ||
        (rc = configText(ext, pool, config, "password", &t.brokerPassword, &block->brokerPassword, &password)) != 0)
      return rc;
    if (!user || !password) {
      // Only the "amqp091" configuration carries credentials; other broker
      // types cannot connect yet.
      logStatusText(logger, XQ_LOG_ERROR, "The broker configuration of type %s has no user name or password.",
                    t.brokerType);
      return XQS_INVALID;
    }
  }
  logStatusText(logger, XQ_LOG_TRACE, "Connecting to broker %s", t.brokerType);
  // If the connect fails, the block and its texts stay filled, so brelReconnect or reopen can try
  // again later with the same parameters.
  rc = ext->ebrelExt->connect(ext->ebrelExt, block, p->jnl, out);
  if (rc != 0) {
    XQ_LOG(logger, XQ_LOG_ERROR, "Could not get Brel connection.");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
  }
  return rc;
}

// Logs a format with one XQChar text insert ("%s"), "(none)" when absent.
void logStatusText(XQLogger* logger, int level, const char* fmt, const XQStringObj* s) {
  if (!logEnabled(logger, level)) return;
  const std::u32string wideFmt(fmt, fmt + std::strlen(fmt));  // formats are ASCII
  // The literal stands in for a null string, because the insert is rendered from a bare character
  // pointer.
  const auto* text = s ? static_cast<const XQChar*>(s->text) : reinterpret_cast<const XQChar*>(U"(none)");
  void* msg = LoggerRender(logger, reinterpret_cast<const XQChar*>(wideFmt.c_str()), 0, text);
  if (msg) logEmit(logger, level, XQ_STR(__LINE__), XQ_SOURCE_PATH, msg, nullptr);
}

// Opens the provider's main connection as sender or consumer, depending on the kind of connection
// object. The old connection is closed before buildConnection runs, since that rewrites the block
// and the texts the old one was opened with.
XQStatus brelConnect(xqSvcEventProvider* base, xqSvcEventConnection* conn) {
  auto* p = reinterpret_cast<BrelProvider*>(base);
  if (p->conn) {
    p->conn->close(p->conn, 0);
    p->conn = nullptr;
  }
  return buildConnection(p, conn, &p->parms, !isListener(conn), p->texts, &p->conn);
}

// Opens a connection again from the block that an earlier brelConnect filled; nothing is read from
// the connection object again except its extension. After a failure p->conn stays null, which
// makes brelSend refuse to send and brelListen reopen.
XQStatus brelReconnect(xqSvcEventProvider* base, xqSvcEventConnection* conn) {
  auto* p = reinterpret_cast<BrelProvider*>(base);
  if (p->conn) {
    p->conn->close(p->conn, 0);
    p->conn = nullptr;
  }
  XQEbrelExt* ebrel = conn->ext->ebrelExt;
  XQEbrelConnection* made = nullptr;
  XQStatus rc = ebrel->connect(ebrel, &p->parms, p->jnl, &made);
  if (rc == 0) p->conn = made;
  return rc;
}

// Whether a UTF-8 text is ASCII and the same, unit for unit, as an XQChar
// text.
bool sameAsciiText(const XQStringObj* u8, const XQStringObj* xq) {
  // Equal lengths are checked first, so the one index in the loop stays inside both texts.
  if (!xq || !u8->text || !xq->text || u8->length != xq->length) return false;
  const auto* a = static_cast<const unsigned char*>(u8->text);
  const auto* b = static_cast<const XQChar*>(xq->text);
  // Bytes from 0x80 up are refused because they are parts of longer UTF-8 sequences, not
  // characters. Without that test the two bytes C3 A9, a single accented letter, would match an
  // XQChar text holding the two separate characters 00C3 and 00A9.
  for (int64_t i = 0; i < u8->length; ++i)
    if (a[i] >= 0x80 || a[i] != b[i]) return false;
  return true;
}

// An XQChar string object of a header text, with a reference of the
// caller's own. A UTF-8 text is converted into *last, unless *last holds it
// already.
XQStatus headerText(XQSvcEventExt* ext, XQPool* pool, XQDictionaryObj* headers, const char* key, XQStringObj** last,
                    XQStringObj** out) {
  void* value = nullptr;
  // A header that is missing or holds something other than text is an error here, unlike in
  // configText, because a message cannot be sent without its address and subject.
  if (!headers->get(headers, key, -1, &value) || !isTextObject(value)) return XQS_INVALID;
  if (xqobj::isClass(value, XQCLASS_STRING)) {
    // An XQChar header is handed out as it is and does not touch the remembered text; the extra
    // reference lets the caller release the result the same way in both cases.
    xqobj::addRef(value);
    *out = static_cast<XQStringObj*>(value);
    return 0;
  }
  *out = nullptr;
  // When consecutive sends use the same ASCII text, the conversion is skipped and the remembered
  // object is shared. Text outside ASCII never matches and is converted on each send. A failed
  // conversion returns before *last is replaced.
  if (!sameAsciiText(static_cast<XQStringObj*>(value), *last))
    if (XQStatus rc = copyText(ext, pool, static_cast<XQStringObj*>(value), last)) return rc;
  // One reference stays with the provider's cache and one goes to the caller, so the release at
  // the end of brelSend does not empty the cache.
  xqobj::addRef(*last);
  *out = *last;
  return 0;
}

// Publishes the JSON text as the message body and the event's headers dictionary as the message
// properties, taking address and subject from two of those headers. The event must therefore be a
// dictionary with a "headers" dictionary inside. The message only borrows json, the headers and
// both texts, so they have to stay alive until publish returns.
XQStatus brelSend(XQSvcEventExt* ext, xqSvcEventProvider* base, XQDictionaryObj* event, XQStringObj* json,
                  int32_t persist) {
  auto* p = reinterpret_cast<BrelProvider*>(base);
  ext->ebrelExt->prepare(ext->ebrelExt);
  if (!p->conn || !event || !json) return XQS_INVALID;
  void* headersObj = nullptr;
  if (!event->get(event, "headers", -1, &headersObj) || !xqobj::isClass(headersObj, XQCLASS_DICTIONARY))
    return XQS_INVALID;
  auto* headers = static_cast<XQDictionaryObj*>(headersObj);
  XQStringObj* address = nullptr;
  XQStringObj* subject = nullptr;
  XQStatus rc = headerText(ext, base->pool, headers, "zov-event-address", &p->sentAddress, &address);
  if (rc == 0) rc = headerText(ext, base->pool, headers, "zov-event-subject", &p->sentSubject, &subject);
  if (rc == 0) {
    XQEbrelMessageParms m{};
    m.encoding = 20;
    m.body = static_cast<const char*>(json->text);
    m.bodyLength = json->length;
    m.properties = headers;
    m.address = textOf(address);
    m.subject = textOf(subject);
    m.flags64 = 0;
    m.flag66 = 1;
    m.flag67 = 1;
    m.persistent = static_cast<uint8_t>(persist);
    rc = p->conn->publish(p->conn, &m, p->jnl);
  }
  // Both are released on every path from here, including when the first header failed and they are
  // still null.
  xqobj::release(address);
  xqobj::release(subject);
  return rc;
}

// ---------------------------------------------------------------------------
// The shutdown event.

XQStatus setUUID(XQStringExt* stringExt, XQPool* pool, XQDictionaryObj* d, const char* key, int64_t keyLength) {
  XQHndlp h = Exported_XQHandle;
  uint8_t uuid[16];
  XQStatus rc = service<UuidGenerateFn>(h, K_UUID_GENERATE)(h, uuid);
  // SVCEVT_UUID_LOCAL is accepted next to 0: the identifier is used although the status is not
  // zero. Any other status ends the envelope.
  if (rc != 0 && rc != SVCEVT_UUID_LOCAL) return rc;
  // Exactly the 36 characters of the usual text form, 32 hex digits and 4 hyphens. There is no
  // room for a terminator, so the length is passed along explicitly.
  XQChar text[36];
  xqUuidToStr(uuid, text);
  void* made = nullptr;
  if (stringExt->xqFromXQChar(stringExt, &made, pool, text, 36) != 0 || !made) return XQS_NOMEM;
  rc = d->setObject(d, key, keyLength, made);
  // The dictionary keeps its own reference, so the local one is given up whether or not setObject
  // succeeded.
  xqobj::release(made);
  return rc;
}

// Builds the event that isOwnShutdown will recognise. Three values matter for that: payloadType,
// which becomes the content type because these headers have no Content-Type; the listener's
// identifier; and timestamp-seconds, which must be later than the start of the listen loop. On
// success the caller owns *out; on failure the partial envelope is released and *out is not
// touched.
XQStatus buildShutdownEnvelope(XQSvcEventExt* ext, XQPool* pool, xqSvcEventListener* l, double now,
                               XQDictionaryObj** out) {
  XQDictionaryExt* dx = ext->dictionaryExt;
  XQDictionaryObj* env = nullptr;
  XQDictionaryObj* payload = nullptr;
  XQDictionaryObj* headers = nullptr;
  XQStatus rc = dx->createFromEntries(dx, pool, 1, &env, XQDICT_ENTRY, "version", XQDICT_INTEGER, int64_t{1},
                                      XQDICT_ENTRY, "timeStamp", XQDICT_DOUBLE, now, XQDICT_END);
  if (rc == 0) rc = setUUID(ext->stringExt, pool, env, "id", 2);
  if (rc == 0) rc = env->setU8Text(env, "type", -1, "shutdown", 8);
  if (rc == 0) rc = env->setU8Text(env, "payloadType", -1, kShutdownType, std::strlen(kShutdownType));
  if (rc == 0)
    rc = dx->createFromEntries(dx, pool, 1, &payload, XQDICT_ENTRY, "action", XQDICT_U8TEXT, "ShutdownListener",
                               XQDICT_END);
  if (rc == 0) rc = env->setObject(env, "payload", -1, payload);
  if (rc == 0)
    rc = dx->createFromEntries(dx, pool, 1, &headers, XQDICT_ENTRY, "zov-administrative-action", XQDICT_U8TEXT,
                               "TRUE", XQDICT_ENTRY, "zov-remote-address", XQDICT_U8TEXT, "127.0.0.1", XQDICT_ENTRY,
                               "zov-activity-event", XQDICT_U8TEXT, "ShutdownListener", XQDICT_ENTRY,
                               "zov-event-source", XQDICT_U8TEXT, "xqhttp", XQDICT_ENTRY, "zov-deployment-id",
                               XQDICT_U8TEXT, "zarn", XQDICT_ENTRY, "xqsvcevt-identifier", XQDICT_OBJECT,
                               static_cast<void*>(l->identifier), XQDICT_ENTRY, "timestamp-seconds", XQDICT_DOUBLE,
                               now, XQDICT_END);
  if (rc == 0) rc = env->setObject(env, "headers", -1, headers);
  // The envelope holds its own references to both dictionaries after setObject, so these go on
  // success and failure alike.
  xqobj::release(payload);
  xqobj::release(headers);
  if (rc != 0) {
    xqobj::release(env);
    return rc;
  }
  *out = env;
  return 0;
}

// The wake operation: publishes the listener's shutdown event over a
// connection of its own, leaving the provider's block and connection to the
// listen loop.
XQStatus sendBrelShutdown(xqSvcEventProvider* base, xqSvcEventListener* l) {
  // Without a started thread no loop is waiting for a message, so there is nothing to wake and
  // that counts as success.
  if (!l->threadStarted) return 0;
  auto* p = reinterpret_cast<BrelProvider*>(base);
  XQSvcEventExt* ext = l->conn.ext;
  XQPool* pool = base->pool;
  XQLogger* logger = base->logger;
  // The same clock that brelListen reads for its start time; isOwnShutdown compares the two values
  // directly, so they must stay in one unit and time base.
  const double now = xqzdtgmt(nullptr);
  XQDictionaryObj* env = nullptr;
  if (XQStatus rc = buildShutdownEnvelope(ext, pool, l, now, &env)) return rc;
  XQStringObj* json = nullptr;
  void* text = nullptr;
  XQStatus rc = ext->baseServices->toJson(ext->baseServices, ext->stringExt, pool, 0, 0, env, &text);
  // The envelope is no longer needed once its JSON text exists, so it is dropped before the status
  // is looked at, which covers both outcomes.
  xqobj::release(env);
  if (rc != 0) return rc;
  json = static_cast<XQStringObj*>(text);
  XQ_LOG(logger, XQ_LOG_FINER, "shutdown event: %hs", static_cast<const char*>(json->text));

  XQDictionaryObj* properties = nullptr;
  XQStringObj* address = nullptr;
  XQStringObj* subject = nullptr;
  rc = ext->dictionaryExt->createFromEntries(ext->dictionaryExt, pool, 0, &properties, XQDICT_ENTRY, "Content-Type",
                                             XQDICT_U8TEXT, "application/vnd.zov.event+json", XQDICT_END);
  if (rc == 0) {
    // The event has to reach the address the listener consumes from, so the listener's own address
    // is used when it has one and the default "zov.application" otherwise. The length 15 belongs
    // to that literal and must change with it.
    if (l->address) rc = copyText(ext, pool, l->address, &address);
    else rc = ext->stringExt->xqFromXQChar(ext->stringExt, reinterpret_cast<void**>(&address), pool,
                                           reinterpret_cast<const XQChar*>(U"zov.application"), 15);
  }
  // A filter of exactly "#" is taken as accepting all subjects. It selects messages and is no
  // subject to publish under, so the fixed shutdown subject is used instead, as it is when there
  // is no filter. With another filter, the filter text itself becomes the subject so that the
  // listener's source matches it.
  const bool allSubjects = l->filter && l->filter->length == 1 && static_cast<const char*>(l->filter->text)[0] == '#';
  if (rc == 0) {
    if (l->filter && !allSubjects) rc = copyText(ext, pool, l->filter, &subject);
    else rc = ext->stringExt->xqFromXQChar(ext->stringExt, reinterpret_cast<void**>(&subject), pool,
                                           reinterpret_cast<const XQChar*>(U"zov.application.xqsvcevt.shutdown"), 33);
  }
  if (rc == 0) {
    if (l->filter && !allSubjects) logStatusText(logger, XQ_LOG_FINER, "Sending shutdown event to %s", subject);
    XQEbrelMessageParms m{};
    m.encoding = 20;
    m.body = static_cast<const char*>(json->text);
    m.bodyLength = json->length;
    m.properties = properties;
    m.address = textOf(address);
    m.subject = textOf(subject);
    m.flag66 = 1;
    m.flag67 = 0;
    m.pool = pool;
    XQEbrelConnectParms block;
    // Block and texts are local because the listen loop may be using the provider's own set to
    // reconnect at the same time. Passing true opens a sending connection although the connection
    // object belongs to a listener.
    BrelTexts texts{};
    XQEbrelConnection* conn = nullptr;
    rc = buildConnection(p, &l->conn, &block, true, texts, &conn);
    if (rc == 0) {
      rc = conn->publish(conn, &m, defaultJournal());
      // The connection serves this single message and is closed whether or not publish succeeded;
      // the status returned is that of publish.
      conn->close(conn, 0);
      if (rc != 0) {
        XQ_LOG(logger, XQ_LOG_ERROR, "Could not publish listener wake up event.");
        XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
      }
    }
    // Must come after the close, since the block points into these texts. It also covers a
    // buildConnection that failed halfway.
    releaseTexts(texts);
  }
  xqobj::release(properties);
  xqobj::release(address);
  xqobj::release(subject);
  xqobj::release(json);
  return rc;
}

// ---------------------------------------------------------------------------
// Listening.

// The listener's text as an XQChar string in pool, or the default.
XQStatus sourceText(XQSvcEventExt* ext, XQPool* pool, const XQStringObj* from, const char32_t* fallback,
                    XQStringObj** held, XQEbrelText* out) {
  // A given text is converted into *held, which the caller must keep while out is used. The
  // default is not copied: out points at the literal itself and *held stays null. With neither,
  // out is left as the caller set it, which in brelListen is a zeroed field.
  if (from) {
    if (XQStatus rc = copyText(ext, pool, from, held)) return rc;
    *out = textOf(*held);
  } else if (fallback) {
    // Counts the characters up to the terminating zero: "#" gives 1 and "watchevents" gives 11.
    int64_t n = 0;
    while (fallback[n]) ++n;
    *out = {reinterpret_cast<const XQChar*>(fallback), n};
  }
  return 0;
}

// Waits on the stop event; true when it was posted.
bool waitForStop(xqSvcEventListener* l, int32_t ms) {
  XQEvent* stop = l->stopEvent;
  // The event is asked as well as the wait result, so a timeout or a failed wait never looks like
  // a stop request.
  return xqWait(nullptr, 1, &stop, nullptr, 1, ms) == 0 && eventPosted(stop);
}

// After a failed receive: opens the provider's connection again, waiting on
// the stop event between attempts with a growing pause, so that a lost
// broker neither spins the thread nor floods the log. false when the
// listener was stopped meanwhile.
bool reopen(BrelProvider* p, xqSvcEventListener* l, int32_t& backoff) {
  XQEbrelExt* ebrel = l->conn.ext->ebrelExt;
  for (;;) {
    // Waits before the attempt, not after it. With a pause of 0, as on the first call or after a
    // good receive, the first attempt is made at once; the separate test below still notices a
    // stop in that case.
    if (backoff > 0 && waitForStop(l, backoff)) return false;
    if (eventPosted(l->stopEvent)) return false;
    // Raised before the connect, so the error message names the pause that really follows: the
    // first failure sets and reports 100 ms, and the next pass waits those 100 ms and moves on to
    // 200.
    backoff = backoff == 0 ? kFirstBackoffMs : std::min(backoff * 2, kMaxBackoffMs);
    XQEbrelConnection* made = nullptr;
    XQStatus rc = ebrel->connect(ebrel, &p->parms, nullptr, &made);
    if (rc == 0) {
      // backoff is not reset here. Only a receive that works or times out resets it, so a broker
      // that accepts connections but fails each receive is still met with growing pauses.
      p->conn = made;
      return true;
    }
    XQ_LOG(p->base.logger, XQ_LOG_ERROR, "Could not reconnect to the broker; retrying in %d ms.", backoff);
    XQ_LOG_STATUS(p->base.logger, XQ_LOG_ERROR, rc);
  }
}

// Runs the listener until it is stopped, by the stop event or by its own shutdown message, and
// hands each other event to the callback. Lost connections are reopened inside the loop and are
// not reported to the caller, so a nonzero status comes only from preparing the source texts.
XQStatus brelListen(xqSvcEventProvider* base, xqSvcEventListener* l) {
  auto* p = reinterpret_cast<BrelProvider*>(base);
  XQSvcEventExt* ext = l->conn.ext;
  XQPool* pool = base->pool;
  XQLogger* logger = base->logger;
  XQLogger* listenLogger = getLogger(kListenerLogger);
  // Taken before anything is received. Shutdown events stamped at or before this moment are meant
  // for an earlier run and are ignored by isOwnShutdown.
  const double startTime = xqzdtgmt(nullptr);
  XQ_LOG(logger, XQ_LOG_FINER, "listener start time = %f", startTime);
  // Set before the first receive, so that a stop requested from then on can interrupt the wait by
  // sending a message.
  l->wake = sendBrelShutdown;

  XQEbrelSourceParms source{};
  source.word12 = 1;
  source.flag66 = 1;
  source.flag72 = 1;
  source.flag73 = 1;
  // The source block points into these converted texts on each receive, so they are released only
  // after the loop has ended.
  XQStringObj* held[3] = {};
  XQStatus rc = sourceText(ext, pool, l->identifier, U"watchevents", &held[0], &source.queue);
  if (rc == 0) rc = sourceText(ext, pool, l->address, nullptr, &held[1], &source.address);
  if (rc == 0) rc = sourceText(ext, pool, l->filter, U"#", &held[2], &source.subject);
  if (rc != 0) {
    for (XQStringObj* h : held) xqobj::release(h);
    return rc;
  }
  XQ_LOG(logger, XQ_LOG_TRACE, "Consuming events from %hs/%hs",
         l->address ? static_cast<const char*>(l->address->text) : "",
         l->filter ? static_cast<const char*>(l->filter->text) : "#");

  // The listener's three parse options go to the JSON parser in a different order from the one
  // they are stored in: 2, 0, 1. The first three entries are fixed.
  const uint8_t options[6] = {1, 1, 1, l->parseOptions[2], l->parseOptions[0], l->parseOptions[1]};
  int32_t backoff = 0;
  rc = 0;
  for (;;) {
    // Reached with no connection at the start or after a failed receive. reopen gives up only when
    // a stop was requested, so a false result ends the loop normally.
    if (!p->conn && !reopen(p, l, backoff)) break;
    // Cleared on each pass, so the body pointer freed in the previous pass cannot be seen again.
    XQEbrelMessageParms m{};
    XQStatus got = p->conn->receive(p->conn, &source, &m, pool, p->jnl);
    // A timeout is an ordinary quiet period: the connection is kept and only the stop event is
    // checked. Any other failure discards the connection, and the next pass opens a new one unless
    // a stop was posted.
    if (got != 0 && got != XQEBREL_TIMEOUT) {
      p->conn->close(p->conn, 0);
      p->conn = nullptr;
      if (eventPosted(l->stopEvent)) break;
      continue;
    }
    backoff = 0;
    if (got == 0) {
      const int len = static_cast<int>(m.bodyLength);
      XQ_LOG(listenLogger, XQ_LOG_FINER, "Service Event: %.*hs", len, m.body);
      XQ_LOG(listenLogger, XQ_LOG_TRACE, "Service event: %.*hs", len, m.body);
      ServiceEvent* event = nullptr;
      XQStatus made = brelToServiceEvent(ext->baseServices, ext->stringExt, ext->instJsonExt, l->conn.pool, options,
                                         m.body, m.bodyLength, logger, &event);
      // A message that cannot be turned into an event is logged and dropped, and listening goes
      // on. Text that merely fails to parse as JSON does not end up here, because
      // brelToServiceEvent still returns an event for it.
      if (made != 0) {
        XQ_LOG(logger, XQ_LOG_ERROR, "Could not create service event.");
        XQ_LOG_STATUS(logger, XQ_LOG_ERROR, made);
      } else if (isOwnShutdown(l, event, startTime, logger)) {
        XQ_LOG(logger, XQ_LOG_FINER, "Got shutdown event, listener terminating.");
        xqobj::release(event);
        // Needed here because the break skips the release of the body at the end of the branch.
        // The body was allocated by receive in this pool.
        freeBlock(pool, const_cast<char*>(m.body));
        break;
      } else {
        // A shutdown event for a different listener also reaches the callback like any other
        // event. The loop gives up its reference right after the call, so a callback that keeps
        // the event needs a reference of its own.
        if (l->callback) l->callback(event, l->context);
        xqobj::release(event);
      }
      freeBlock(pool, const_cast<char*>(m.body));
    }
    if (eventPosted(l->stopEvent)) break;
  }
  for (XQStringObj* h : held) xqobj::release(h);
  return 0;
}

// Also runs for a provider that brelProviderCreate gives up halfway: its memory started zeroed, so
// each field is either set or null. The block itself is freed last because the steps before it
// still read from it.
XQStatus brelProviderDestroy(void* obj) {
  auto* p = static_cast<BrelProvider*>(obj);
  releaseTexts(p->texts);
  replaceField(&p->sentAddress, nullptr);
  replaceField(&p->sentSubject, nullptr);
  if (p->conn) p->conn->close(p->conn, 0);
  freeBlock(p->base.pool, p);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Received events.

namespace {

// Fills only a field that is still null, so values found in the payload are kept and readers of
// the event need not test these fields for null.
XQStatus emptyText(XQStringExt* s, XQPool* pool, XQStringObj** field) {
  if (*field) return 0;
  void* made = nullptr;
  XQStatus rc = s->u8FromU8(s, &made, pool, "", 0, 1);
  if (rc == 0) *field = static_cast<XQStringObj*>(made);
  return rc;
}

// A text value at a path of the payload, with a reference taken; values
// that are no text are left alone.
XQStringObj* pathText(XQDictionaryObj* d, const char* path) {
  void* v = nullptr;
  if (!d->getPath(d, path, &v) || !isTextObject(v)) return nullptr;
  // The payload dictionary owns the value; the added reference lets the event release its field
  // independently of the payload.
  xqobj::addRef(v);
  return static_cast<XQStringObj*>(v);
}

// Compares with an ASCII text of n bytes, in either kind of string object. UTF-8 is compared as
// bytes; XQChar text is compared unit by unit, with each wanted byte widened without a sign.
bool textEquals(const XQStringObj* s, const char* want, size_t n) {
  if (xqobj::isClass(s, XQCLASS_U8STRING))
    return static_cast<size_t>(s->length) == n && std::memcmp(s->text, want, n) == 0;
  if (static_cast<size_t>(s->length) != n) return false;
  const auto* t = static_cast<const XQChar*>(s->text);
  for (size_t i = 0; i < n; ++i)
    if (t[i] != static_cast<unsigned char>(want[i])) return false;
  return true;
}

void logText(XQLogger* logger, const char* u8fmt, const char* xqfmt, const XQStringObj* s);

}  // namespace

// Turns a message body into an event that keeps both the text and the parsed payload. Only a
// failure to create the event or its strings fails the call; a parse error is logged and gives an
// event with a null payload and empty texts. A null body is treated as one of length 0. On success
// the caller owns *out.
XQStatus brelToServiceEvent(const XQBaseServices* base, XQStringExt* stringExt, XQInstJsonExt* json, XQPool* pool,
                            const uint8_t options[6], const char* body, int64_t length, XQLogger* logger,
                            ServiceEvent** out) {
  ServiceEvent* e = newServiceEvent(base, pool);
  if (!e) return XQS_NOMEM;
  void* made = nullptr;
  XQStatus rc = stringExt->u8FromU8(stringExt, &made, pool, body ? body : "", body ? length : 0, 1);
  if (rc != 0) {
    xqobj::release(e);
    return rc;
  }
  e->body = static_cast<XQStringObj*>(made);
  int64_t row = 0, column = 0;
  rc = json->parse(json, pool, body ? body : "", body ? length : 0, options, &e->payload, &row, &column);
  if (rc != 0) {
    // Cleared so that nothing the parser may have left is released with the event or mistaken for
    // a payload. The parser's status stops here: rc is overwritten by the emptyText calls below.
    e->payload = nullptr;
    XQ_LOG(logger, XQ_LOG_ERROR, "Could not parse event of type %hs.", "(unknown)");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
    XQ_LOG(logger, XQ_LOG_TRACE, "Error row=%d, error col=%d, json=\n%.*hs", static_cast<int>(row),
           static_cast<int>(column), static_cast<int>(length), body ? body : "");
  } else if (xqobj::isClass(e->payload, XQCLASS_DICTIONARY)) {
    auto* d = static_cast<XQDictionaryObj*>(e->payload);
    e->contentType = pathText(d, "headers.Content-Type");
    // The header has priority and payloadType is the fallback. The shutdown event relies on this,
    // as its headers carry no Content-Type.
    if (!e->contentType) e->contentType = pathText(d, "payloadType");
    e->subject = pathText(d, "headers.zov-event-subject");
    e->address = pathText(d, "headers.zov-event-address");
  }
  if ((rc = emptyText(stringExt, pool, &e->contentType)) != 0 || (rc = emptyText(stringExt, pool, &e->subject)) != 0 ||
      (rc = emptyText(stringExt, pool, &e->address)) != 0) {
    xqobj::release(e);
    return rc;
  }
  *out = e;
  return 0;
}

// True only when the content type is the shutdown type, the event is not older than this listen
// loop and the identifier is this listener's. The tests run from the general to the specific, and
// a wrong or missing part means an ordinary event, not an error.
bool isOwnShutdown(xqSvcEventListener* l, ServiceEvent* e, double startTime, XQLogger* logger) {
  logText(logger, "contentType: %hs", "contentType: %s", e->contentType);
  if (!e->contentType || !textEquals(e->contentType, kShutdownType, sizeof kShutdownType - 1) ||
      !xqobj::isClass(e->payload, XQCLASS_DICTIONARY))
    return false;
  auto* payload = static_cast<XQDictionaryObj*>(e->payload);
  double stamp = 0;
  void* headers = nullptr;
  if (payload->get(payload, "headers", -1, &headers) && xqobj::isClass(headers, XQCLASS_DICTIONARY)) {
    auto* h = static_cast<XQDictionaryObj*>(headers);
    int found = 0;
    // An absent or unreadable stamp becomes 0, which the test below takes as no stamp and lets
    // through.
    if (h->getTyped(h, "timestamp-seconds", -1, XQDICT_GET_DOUBLE, &stamp, &found) != 0 || !found) stamp = 0;
  }
  XQ_LOG(logger, XQ_LOG_FINER, "starttime = %f timestamp = %f", startTime, stamp);
  // With a start time of 1000.0, a stamp of 999.5 or 1000.0 is refused as left from an earlier
  // run, 1000.2 is accepted, and 0 skips the age test.
  if (stamp != 0 && !(stamp > startTime)) return false;
  void* id = nullptr;
  if (!payload->getPath(payload, "headers.xqsvcevt-identifier", &id) || !isTextObject(id)) return false;
  const auto* given = static_cast<const XQStringObj*>(id);
  logText(logger, "xqsvcevt-identifier: %hs", "xqsvcevt-identifier: %s", given);
  // A listener without an identifier cannot claim a shutdown event as its own; its loop then ends
  // through the stop event.
  if (!l->identifier) return false;
  XQ_LOG(logger, XQ_LOG_FINER, "listener identifier: %hs", static_cast<const char*>(l->identifier->text));
  // UTF-8 text is compared as bytes with the listener's identifier. Another string kind goes
  // through its own compare function, and one without such a function does not match.
  if (xqobj::isClass(given, XQCLASS_U8STRING))
    return given->length == l->identifier->length &&
           std::memcmp(given->text, l->identifier->text, static_cast<size_t>(given->length)) == 0;
  return given->compare && given->compare(given, l->identifier) == 0;
}

namespace {

// Takes the same message in two formats because the insert differs by string kind: "%hs" for UTF-8
// text and "%s" for XQChar text. Swapping them would make the renderer read the characters at the
// wrong width.
void logText(XQLogger* logger, const char* u8fmt, const char* xqfmt, const XQStringObj* s) {
  if (!s || !logEnabled(logger, XQ_LOG_FINER)) return;
  const bool u8 = xqobj::isClass(s, XQCLASS_U8STRING);
  const char* fmt = u8 ? u8fmt : xqfmt;
  const std::u32string wideFmt(fmt, fmt + std::strlen(fmt));  // formats are ASCII
  void* msg = LoggerRender(logger, reinterpret_cast<const XQChar*>(wideFmt.c_str()), 0, s->text);
  if (msg) logEmit(logger, XQ_LOG_FINER, XQ_STR(__LINE__), XQ_SOURCE_PATH, msg, nullptr);
}


// ---------------------------------------------------------------------------
// Discovery of the Brel service and its broker through Consul.

const char kBrelCatalogPath[] = "/v1/catalog/service/brel";
const char kBrelKeyPrefix[] = "/v1/kv/config/application/zov.event.brel.broker/";

// Reads one key below the broker prefix; "port", for instance, is looked up as the prefix followed
// by "port". The field is replaced only after a successful read, so a failure keeps its old value.
XQStatus brelValue(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, const char* key,
                   XQStringObj** field, XQLogger* logger) {
  XQStringObj* value = nullptr;
  const std::string path = std::string(kBrelKeyPrefix) + key;
  if (XQStatus rc = getConsulValue(ext, cfg, pool, path.c_str(), &value, logger)) return rc;
  replaceField(field, value);
  return 0;
}

// Sets key to an XQChar string object of a UTF-8 string's text, or to null.
XQStatus dictSetXQStringU8(XQDictionaryObj* d, const char* key, int64_t keyLength, XQStringExt* stringExt,
                           const XQStringObj* s) {
  if (!s) return d->setObject(d, key, keyLength, nullptr);
  void* made = nullptr;
  // The converted copy is made in the string's own pool, or in the dictionary's when the string
  // has none.
  if (XQStatus rc = stringExt->toXQString(stringExt, s, s->pool ? s->pool : d->pool, &made)) return rc;
  XQStatus rc = d->setObject(d, key, keyLength, made);
  xqobj::release(made);
  return rc;
}

}  // namespace

// An optional setting: a field that is already set is kept, and an option that is unset,
// unreadable or empty leaves the field null. None of these is an error, so the result is 0 in each
// case.
XQStatus getSSLEnv(XQStringExt* stringExt, XQPool* pool, const char32_t* option, XQStringObj** field) {
  if (*field) return 0;
  void* value = nullptr;
  const auto* name = reinterpret_cast<const XQChar*>(option);
  if (stringExt->optionU8(stringExt, pool, name, textLength(name), &value) != 0 || !value) return 0;
  if (static_cast<XQStringObj*>(value)->length == 0) {
    xqobj::release(value);
    return 0;
  }
  *field = static_cast<XQStringObj*>(value);
  return 0;
}

// Sets the TLS flag from the environment and looks for certificate, key and CA list only when it
// is on. A missing option or a failed read counts as off.
XQStatus brelGetTLS(XQSvcEventExt* ext, xqSvcEventConnection* conn) {
  XQStringExt* s = ext->stringExt;
  void* value = nullptr;
  const auto* name = reinterpret_cast<const XQChar*>(U"OSENV.BREL_TLS_ENABLED");
  const auto* yes = reinterpret_cast<const XQChar*>(U"true");
  bool on = s->optionXQ(s, conn->pool, name, textLength(name), &value) == 0 && value &&
            xqzseqn(static_cast<const XQChar*>(static_cast<XQStringObj*>(value)->text),
                    static_cast<XQStringObj*>(value)->length, yes, 4) == 1;
  xqobj::release(value);
  conn->tls = on ? 1 : 0;
  if (!on) return 0;
  XQStatus rc = getSSLEnv(s, conn->pool, U"OSENV.SSLCERTLOC", &conn->certificate);
  if (rc == 0) rc = getSSLEnv(s, conn->pool, U"OSENV.SSLPVTKEYLOC", &conn->privateKey);
  if (rc == 0) rc = getSSLEnv(s, conn->pool, U"OSENV.SSLCALISTLOC", &conn->caList);
  return rc;
}

// Builds the configuration for the "amqp091" type under the keys that buildConnection reads:
// "hostname", "port", "username" and "password". Everything after the first failure is skipped,
// and *out is set only when the dictionary is complete.
XQStatus brelGetRabbitConfig(XQSvcEventExt* ext, xqSvcEventConnection* conn, const ConsulConfiguration* cfg,
                             XQDictionaryObj** out, XQLogger* logger) {
  XQStringObj* host = nullptr;
  XQStringObj* user = nullptr;
  XQStringObj* password = nullptr;
  int32_t port = 0;
  uint8_t tls = 0;
  XQDictionaryObj* config = nullptr;
  XQStatus rc = rabbitGetServer(ext, cfg, conn->pool, &host, &port, &tls, logger);
  if (rc == 0) rc = rabbitGetCredentials(ext, cfg, conn->pool, &user, &password, logger);
  if (rc == 0)
    rc = ext->dictionaryExt->createFromEntries(ext->dictionaryExt, conn->pool, 1, &config, XQDICT_ENTRY, "port",
                                               XQDICT_INTEGER, static_cast<int64_t>(port), XQDICT_ENTRY, "isSSL",
                                               XQDICT_BOOLEAN, static_cast<int>(tls != 0), XQDICT_END);
  XQStringExt* s = ext->stringExt;
  if (rc == 0) rc = dictSetXQStringU8(config, "hostname", -1, s, host);
  if (rc == 0) rc = dictSetXQStringU8(config, "username", -1, s, user);
  if (rc == 0) rc = dictSetXQStringU8(config, "password", -1, s, password);
  // The dictionary holds converted copies, so the originals are released on both paths.
  for (XQStringObj* t : {host, user, password}) xqobj::release(t);
  if (rc != 0) {
    xqobj::release(config);
    return rc;
  }
  *out = config;
  return 0;
}

// Builds the configuration for broker types other than "amqp091", from the host and port stored
// under the broker prefix. It holds no credentials.
XQStatus brelGetBrokerConfig(XQSvcEventExt* ext, xqSvcEventConnection* conn, const ConsulConfiguration* cfg,
                             XQLogger* logger) {
  XQStringObj* host = nullptr;
  XQStringObj* portText = nullptr;
  XQStatus rc = brelValue(ext, cfg, conn->pool, "host", &host, logger);
  if (rc == 0) rc = brelValue(ext, cfg, conn->pool, "port", &portText, logger);
  void* wide = nullptr;
  // The number parser takes XQChar text, so the stored UTF-8 port is converted first; a stored
  // "5672" becomes the integer 5672 in the dictionary.
  if (rc == 0) rc = ext->stringExt->toXQString(ext->stringExt, portText, conn->pool, &wide);
  int32_t port = 0;
  if (rc == 0) {
    auto* w = static_cast<XQStringObj*>(wide);
    int64_t used = 0;
    rc = xqzs2i(static_cast<const XQChar*>(w->text), w->length, 1, &used, &port);
  }
  XQDictionaryObj* config = nullptr;
  if (rc == 0)
    rc = ext->dictionaryExt->createFromEntries(ext->dictionaryExt, conn->pool, 1, &config, XQDICT_ENTRY, "brokerPort",
                                               XQDICT_INTEGER, static_cast<int64_t>(port), XQDICT_END);
  if (rc == 0) rc = dictSetXQStringU8(config, "brokerHost", -1, ext->stringExt, host);
  for (void* t : {static_cast<void*>(host), static_cast<void*>(portText), wide}) xqobj::release(t);
  if (rc != 0) {
    xqobj::release(config);
    return rc;
  }
  // The old configuration is replaced only now that the new one is complete, so a failure above
  // leaves the connection as it was.
  xqobj::release(conn->brokerConfig);
  conn->brokerConfig = config;
  return 0;
}

// Fills the connection in steps that depend on each other: the service's address and port from the
// catalog, the TLS settings, then credentials and broker type, and last the broker configuration,
// whose form depends on that type. The first failure skips the remaining steps, but fields already
// replaced keep their new values.
XQStatus brelGetConnectionInfo(XQSvcEventExt* ext, xqSvcEventConnection* conn, XQLogger* logger) {
  ConsulConfiguration* cfg = nullptr;
  if (XQStatus rc = getConsulConfiguration(ext, conn->pool, &cfg)) return rc;
  // Without a Consul address there is nowhere to look: no request is made.
  if (!cfg) {
    XQ_LOG(logger, XQ_LOG_ERROR, "No Consul address is configured; the Brel service cannot be found.");
    return XQS_UNSUPPORTED;
  }
  void* answer = nullptr;
  XQStatus rc = getConsulEntry(ext, cfg, conn->pool, kBrelCatalogPath, &answer, logger);
  // entry only borrows from answer, either as the answer itself or as its first array element, so
  // answer may be released only after address and port have been read.
  void* entry = answer;
  if (rc == 0 && entry && xqobj::isClass(entry, XQCLASS_ARRAY)) {
    auto* a = static_cast<XQArrayObj*>(entry);
    // Only the first listed instance is used. An empty list gives null, which is reported below as
    // SVCEVT_NO_FILE.
    entry = a->count > 0 ? a->items[0] : nullptr;
  }
  if (rc == 0 && !entry) rc = SVCEVT_NO_FILE;
  if (rc == 0 && !xqobj::isClass(entry, XQCLASS_DICTIONARY)) rc = SVCEVT_NOT_A_STRING;
  if (rc == 0) {
    auto* d = static_cast<XQDictionaryObj*>(entry);
    void* address = nullptr;
    if (!d->get(d, "ServiceAddress", -1, &address) || !isTextObject(address)) {
      rc = XQS_INVALID;
    } else if (xqobj::isClass(address, XQCLASS_U8STRING)) {
      // The host now shares the string with the catalog answer, so it needs a reference that
      // outlasts the release of the answer.
      xqobj::addRef(address);
      replaceField(&conn->host, static_cast<XQStringObj*>(address));
    } else {
      auto* a = static_cast<XQStringObj*>(address);
      void* made = nullptr;
      // The host is kept as UTF-8 in both branches, so an XQChar address is converted here.
      rc = ext->stringExt->u8FromXQChar(ext->stringExt, &made, conn->pool, static_cast<const XQChar*>(a->text),
                                        a->length);
      if (rc == 0) replaceField(&conn->host, static_cast<XQStringObj*>(made));
    }
    int64_t port = 0;
    int found = 0;
    // A missing port is no error and is stored as 0; a failed read is passed on.
    if (rc == 0 && (rc = d->getTyped(d, "ServicePort", -1, XQDICT_GET_INTEGER, &port, &found)) == 0)
      conn->port = found ? static_cast<int32_t>(port) : 0;
  }
  xqobj::release(answer);
  if (rc == 0) rc = brelGetTLS(ext, conn);
  if (rc == 0) rc = brelValue(ext, cfg, conn->pool, "username", &conn->userName, logger);
  if (rc == 0) rc = brelValue(ext, cfg, conn->pool, "password", &conn->password, logger);
  if (rc == 0) rc = brelValue(ext, cfg, conn->pool, "type", &conn->brokerType, logger);
  if (rc == 0) {
    const XQStringObj* type = conn->brokerType;
    // Compared as bytes with a fixed length of 7, so both the length and the text must match: a
    // longer type name that begins with "amqp091" takes the other branch.
    if (type && type->length == 7 && std::memcmp(type->text, "amqp091", 7) == 0) {
      XQDictionaryObj* config = nullptr;
      rc = brelGetRabbitConfig(ext, conn, cfg, &config, logger);
      if (rc == 0) {
        xqobj::release(conn->brokerConfig);
        conn->brokerConfig = config;
      }
    } else {
      rc = brelGetBrokerConfig(ext, conn, cfg, logger);
    }
  }
  xqobj::release(cfg);
  return rc;
}

XQStatus brelProviderCreate(XQSvcEventExt* ext, xqSvcEventConnection* conn, xqSvcEventProvider** out) {
  auto* p = static_cast<BrelProvider*>(allocZeroed(conn->pool, sizeof(BrelProvider)));
  if (!p) return XQS_NOMEM;
  // The destroy function is registered before anything can fail, so releasing the provider below
  // cleans up whatever has been set by then.
  initHeader(ext, &p->base.hdr, "BrelProvider", brelProviderDestroy);
  p->base.pool = conn->pool;
  p->base.connect = brelConnect;
  p->base.listen = brelListen;
  p->base.send = brelSend;
  p->base.reconnect = brelReconnect;
  p->base.logger = getLogger(kProviderLogger);
  p->ext = ext;
  // Discovery runs only for a connection without a host. A caller that sets the host must also
  // supply user name and password, since buildConnection refuses to connect without them. No
  // broker connection is opened here; that is left to connect or to the listen loop.
  if (!conn->host) {
    if (XQStatus rc = brelGetConnectionInfo(ext, conn, p->base.logger)) {
      xqobj::release(p);
      return rc;
    }
  }
  *out = &p->base;
  return 0;
}

}  // namespace svcevt
