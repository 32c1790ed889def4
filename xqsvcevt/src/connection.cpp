// Event connections: the fields shared by listeners and senders, the two
// connect operations, the choice of provider and the destroy.
#include <cstring>
#include <iterator>

#include "xq/log.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

// Fills every header field shown here from the extension's base services, except the class name
// and destroy function, which belong to the caller's type. The count starts at 1, so whoever
// creates the object holds the first reference and must release it.
void initHeader(XQSvcEventExt* ext, XQObjectHeader* hdr, const char* className, XQObjDestroyFn destroy) {
  const XQBaseServices* base = ext->baseServices;
  hdr->eyecatcher = XQOBJ_EYECATCHER;
  hdr->className = className;
  hdr->release = base->release;
  __atomic_exchange_n(&hdr->refCount, 1, __ATOMIC_ACQ_REL);
  hdr->isClass = base->isClass;
  hdr->destroy = destroy;
  hdr->services = base;
  hdr->addRef = base->addRef;
  hdr->copyToPool = base->copyToPool;
}

// Yields null for a null pool, so callers need one null check to cover both a missing pool and a
// failed allocation.
void* allocZeroed(XQPool* pool, size_t bytes) {
  return pool ? slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL) : nullptr;
}

void freeBlock(XQPool* pool, void* block) {
  if (pool && block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// Null when there is no handle or the handle has no log facility, so callers must be ready to run
// without a logger. The name has to end in a zero character, because its length is counted here.
XQLogger* getLogger(const char32_t* name) {
  XQHndlp h = Exported_XQHandle;
  void* facility = h ? serviceData(h, K_LOG_FACILITY) : nullptr;
  if (!facility) return nullptr;
  int64_t n = 0;
  while (name[n]) ++n;
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, reinterpret_cast<const XQChar*>(name), n);
}

XQJnl* defaultJournal() {
  XQHndlp h = Exported_XQHandle;
  return h ? serviceData<XQJnl>(h, K_DEFAULT_JNL) : nullptr;
}

// Takes over the caller's reference to value without adding one. The new pointer is stored before
// the old object is released, so the field never points at an object that has already been given
// up.
void replaceField(XQStringObj** field, XQStringObj* value) {
  XQStringObj* old = *field;
  *field = value;
  xqobj::release(old);
}

// Makes a UTF-8 string object from whichever form is given; the XQChar text wins when both are
// set. At least one must be non-null, since u8 goes to strlen when xq is null. On failure the
// field keeps its earlier value.
XQStatus setU8Field(XQSvcEventExt* ext, XQPool* pool, const XQChar* xq, const char* u8, XQStringObj** field) {
  void* made = nullptr;
  XQStatus rc = xq ? ext->stringExt->u8FromXQChar(ext->stringExt, &made, pool, xq, textLength(xq))
                   : ext->stringExt->u8FromU8(ext->stringExt, &made, pool, u8, static_cast<int64_t>(std::strlen(u8)), 1);
  if (rc != 0) return rc;
  replaceField(field, static_cast<XQStringObj*>(made));
  return 0;
}

bool isTextObject(const void* obj) {
  return xqobj::isClass(obj, XQCLASS_STRING) || xqobj::isClass(obj, XQCLASS_U8STRING);
}

// A null event and a failed test both count as not posted, so a caller polling this can't tell an
// error from an event that is still pending.
bool eventPosted(XQEvent* event) {
  uint32_t state = 0;
  return event && slotFn<EventTestFn>(event, EVENT_TEST)(event, &state) == 0 && state == 1;
}

namespace {

// The three TLS location options, in the order of the connection's fields.
struct LocationOption {
  const char32_t* name;
  XQStringObj* xqSvcEventConnection::*field;
};
// storeInfo walks this table by index beside its own array of certificate, private key and CA
// list. Both must keep the same order, or a value lands in the wrong field.
const LocationOption kLocations[] = {
    {U"SSLCERTLOC", &xqSvcEventConnection::certificate},
    {U"SSLPVTKEYLOC", &xqSvcEventConnection::privateKey},
    {U"SSLCALISTLOC", &xqSvcEventConnection::caList},
};

// A location from its option; one that cannot be read stays null.
void readLocationOption(xqSvcEventConnection* conn, const LocationOption& loc) {
  XQStringExt* s = conn->ext->stringExt;
  void* value = nullptr;
  const auto* name = reinterpret_cast<const XQChar*>(loc.name);
  // A failed read is turned into null and still stored, so a location left from an earlier connect
  // does not survive. The failure isn't reported to the caller.
  if (s->optionU8(s, conn->pool, name, textLength(name), &value) != 0) value = nullptr;
  replaceField(&(conn->*loc.field), static_cast<XQStringObj*>(value));
}

// A string object of XQChar text for the broker configuration.
XQStatus setConfigText(XQSvcEventExt* ext, XQPool* pool, XQDictionaryObj* config, const char* key,
                       const XQChar* text) {
  void* made = nullptr;
  // Any failure to make the string is reported as XQS_NOMEM, whatever code the string extension
  // returned; codes from setObject below pass through unchanged.
  if (ext->stringExt->xqFromXQChar(ext->stringExt, &made, pool, text, textLength(text)) != 0 || !made)
    return XQS_NOMEM;
  XQStatus rc = config->setObject(config, key, -1, made);
  xqobj::release(made);
  return rc;
}

// Needs the XQChar forms of broker host, user name and password. The dictionary is completed in a
// local variable first, so a failure halfway leaves the connection's earlier configuration in
// place.
XQStatus buildBrokerConfig(xqSvcEventConnection* conn, const xqSvcEventConnectionInfo* info) {
  if (!info->brokerHost || !info->brokerUserName || !info->brokerPassword) return XQS_INVALID;
  XQSvcEventExt* ext = conn->ext;
  XQDictionaryObj* config = nullptr;
  // The entry list is variadic, so the compiler does not convert the values to the expected types.
  // The casts give the integer 64 bits and the boolean an int; a changed type code needs a
  // matching cast.
  XQStatus rc = ext->dictionaryExt->createFromEntries(ext->dictionaryExt, conn->pool, 1, &config, XQDICT_ENTRY, "port",
                                                      XQDICT_INTEGER, static_cast<int64_t>(info->brokerPort),
                                                      XQDICT_ENTRY, "isSSL", XQDICT_BOOLEAN,
                                                      static_cast<int>(info->brokerTLS != 0), XQDICT_END);
  if (rc != 0) return rc;
  if ((rc = setConfigText(ext, conn->pool, config, "hostname", info->brokerHost)) != 0 ||
      (rc = setConfigText(ext, conn->pool, config, "username", info->brokerUserName)) != 0 ||
      (rc = setConfigText(ext, conn->pool, config, "password", info->brokerPassword)) != 0) {
    xqobj::release(config);
    return rc;
  }
  xqobj::release(conn->brokerConfig);
  conn->brokerConfig = config;
  return 0;
}

// The fields of a connection-information record.
XQStatus storeInfo(xqSvcEventConnection* conn, uint8_t tls, const xqSvcEventConnectionInfo* info) {
  // Each required value may come in either text form. This check runs before anything is stored,
  // so an incomplete record leaves the connection unchanged, while a failure further down leaves
  // the fields already set.
  if ((!info->host && !info->hostU8) || (!info->userName && !info->userNameU8) ||
      (!info->password && !info->passwordU8) || (!info->brokerType && !info->brokerTypeU8))
    return XQS_INVALID;
  XQSvcEventExt* ext = conn->ext;
  XQPool* pool = conn->pool;
  XQStatus rc;
  if ((rc = setU8Field(ext, pool, info->host, info->hostU8, &conn->host)) != 0) return rc;
  conn->port = info->port;
  if ((rc = setU8Field(ext, pool, info->userName, info->userNameU8, &conn->userName)) != 0 ||
      (rc = setU8Field(ext, pool, info->password, info->passwordU8, &conn->password)) != 0)
    return rc;
  conn->tls = tls;
  if (tls == 1) {
    const std::pair<const XQChar*, const char*> pairs[] = {{info->certificate, info->certificateU8},
                                                           {info->privateKey, info->privateKeyU8},
                                                           {info->caList, info->caListU8}};
    for (size_t i = 0; i < std::size(kLocations); ++i) {
      // A location given in neither form falls back to its option; one given in either form must
      // convert, or the connect fails.
      if (!pairs[i].first && !pairs[i].second) readLocationOption(conn, kLocations[i]);
      else if ((rc = setU8Field(ext, pool, pairs[i].first, pairs[i].second, &(conn->*kLocations[i].field))) != 0)
        return rc;
    }
  }
  if ((rc = setU8Field(ext, pool, info->brokerType, info->brokerTypeU8, &conn->brokerType)) != 0) return rc;
  return info->brokerConfig == 1 ? buildBrokerConfig(conn, info) : 0;
}

// The provider named, into the connection's provider field.
XQStatus getProvider(xqSvcEventConnection* conn, const XQChar* name, xqSvcEventProvider** field) {
  // Length is compared before content, so the match is exact and case-sensitive: "rabbit2" has 7
  // characters and fails against 6 before memcmp runs. The null test comes first because
  // textLength would read the name.
  auto is = [&](const char32_t* want, int64_t n) {
    return name && textLength(name) == n && std::memcmp(name, want, static_cast<size_t>(n) * sizeof(XQChar)) == 0;
  };
  xqSvcEventProvider* made = nullptr;
  XQStatus rc;
  if (is(U"rabbit", 6)) rc = rabbitProviderCreate(conn->ext, conn, &made);
  else if (is(U"brel", 4)) rc = brelProviderCreate(conn->ext, conn, &made);
  else return XQS_INVALID;
  if (rc != 0) return rc;
  // The old provider is released only once the new one exists, so an unknown name or a failed
  // create leaves the connection with the provider it had.
  xqobj::release(*field);
  *field = made;
  return 0;
}

// Runs in fixed order: settings, provider, provider connect, then the optional start hook. The
// provider's connect receives the connection, so its fields must be filled by then. With null info
// the stored host, user and password are left as they are. If connect or start fails, the new
// provider stays in the connection until it is replaced or destroyed.
XQStatus eventConnect(xqSvcEventConnection* conn, const XQChar* providerName, uint8_t tls,
                      const xqSvcEventConnectionInfo* info) {
  if (!conn) return XQS_INVALID;
  if (!info) {
    if (tls == 1)
      for (const LocationOption& loc : kLocations) readLocationOption(conn, loc);
  } else if (XQStatus rc = storeInfo(conn, tls, info)) {
    return rc;
  }
  if (XQStatus rc = getProvider(conn, providerName, &conn->provider)) return rc;
  if (XQStatus rc = conn->provider->connect(conn->provider, conn)) return rc;
  return conn->start ? conn->start(conn) : 0;
}

}  // namespace

XQStatus connect(xqSvcEventConnection* conn, const XQChar* providerName, const xqSvcEventConnectionInfo* info) {
  return eventConnect(conn, providerName, 0, info);
}

XQStatus connectSSL(xqSvcEventConnection* conn, const XQChar* providerName, const xqSvcEventConnectionInfo* info) {
  return eventConnect(conn, providerName, 1, info);
}

XQStatus destroyConnection(void* obj) {
  auto* conn = static_cast<xqSvcEventConnection*>(obj);
  if (!conn) return 0;
  // The stop hook runs while the provider and all fields are still held, since it receives the
  // whole connection. Releasing them first would hand it stale pointers.
  if (conn->stop) conn->stop(conn);
  xqobj::release(conn->provider);
  void* fields[] = {conn->host,     conn->certificate, conn->privateKey, conn->caList,     conn->userName,
                    conn->password, conn->tenant,      conn->brokerType, conn->brokerConfig};
  for (void* f : fields) xqobj::release(f);
  // The block goes last because the fields and the pool pointer are read from it. The pool itself
  // is not destroyed here.
  freeBlock(conn->pool, conn);
  return 0;
}

}  // namespace svcevt
