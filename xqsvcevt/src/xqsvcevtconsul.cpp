// The Consul client: the configuration taken from the kernel's options, the
// requests made through the HTTP connection extension, and the look-ups of a
// catalog entry and of a key-value value.
#include <iterator>
#include <string>

#include "htclient.h"
#include "xq/log.h"
#include "xq/utf8.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

// The address option wins when it holds text. When it is empty, getConsulConfiguration builds an
// address from the host and port options, with the TLS switch choosing the scheme. The token
// option is a fallback for a token already set on the extension, and the CA option is read under
// TLS alone.
constexpr char32_t kAddressOption[] = U"OSENV.CONSUL_HTTP_ADDR";
constexpr char32_t kHostOption[] = U"OSENV.ZOV_CONSUL_SERVER_SERVICE_HOST";
constexpr char32_t kPortOption[] = U"OSENV.ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP";
constexpr char32_t kTLSOption[] = U"OSENV.ZOV_TLS_LISTENER_ENABLED";
constexpr char32_t kTokenOption[] = U"OSENV.CONSUL_TOKEN";
constexpr char32_t kCAOption[] = U"OSENV.CONSUL_CACERT";

// The array reference lets the compiler supply the name's length, so a name and its count cannot
// drift apart. On success the caller owns the string and must release it; on failure the output is
// null.
template <size_t N>
XQStatus readOption(XQStringExt* sx, XQPool* pool, const char32_t (&name)[N], XQStringObj** out) {
  void* value = nullptr;
  // N counts the terminating zero, so N - 1 is the text length: 22 for OSENV.CONSUL_HTTP_ADDR,
  // whose array has 23 elements.
  XQStatus rc = sx->optionU8(sx, pool, reinterpret_cast<const XQChar*>(name), N - 1, &value);
  *out = rc == 0 ? static_cast<XQStringObj*>(value) : nullptr;
  // A failed read may still have filled the pointer, and the caller is handed null, so the object
  // has to be let go here.
  if (rc != 0) xqobj::release(value);
  return rc;
}

// Copies by the stored byte length instead of looking for a terminator; a null object gives an
// empty string, so callers need no test of their own.
std::string textOf(const XQStringObj* s) {
  return s ? std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length)) : std::string();
}

// An optional setting: a non-empty text is kept, an empty or absent one
// leaves the field null; other failures are returned.
template <size_t N>
XQStatus readOptional(XQStringExt* sx, XQPool* pool, const char32_t (&name)[N], XQStringObj** field) {
  XQStringObj* value = nullptr;
  XQStatus rc = readOption(sx, pool, name, &value);
  if (rc == XQS_NAME_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  if (value->length == 0) {
    xqobj::release(value);
    return 0;
  }
  *field = value;
  return 0;
}

}  // namespace

// The flag is cleared first, so it stays 0 when the option is missing or the read fails. The text
// must normalise to "true" to set it; a value such as "1" is not in the comparison.
XQStatus deploymentIsSSL(XQStringExt* sx, XQPool* pool, uint8_t* flag) {
  *flag = 0;
  XQStringObj* value = nullptr;
  XQStatus rc = readOption(sx, pool, kTLSOption, &value);
  if (rc == XQS_NAME_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  *flag = xqzsu8NormEqual(static_cast<const char*>(value->text), value->length, "true", 4) ? 1 : 0;
  xqobj::release(value);
  return 0;
}

// Registered through initHeader as the object's clean-up. The block came zeroed from allocZeroed,
// so a configuration dropped half-built has null fields here, and the code depends on release
// accepting those. The block goes last because its fields and its pool are read from it.
XQStatus freeConsulConfiguration(void* obj) {
  auto* cfg = static_cast<ConsulConfiguration*>(obj);
  xqobj::release(cfg->address);
  xqobj::release(cfg->unused1);
  xqobj::release(cfg->token);
  xqobj::release(cfg->caList);
  xqobj::release(cfg->unused2);
  freeBlock(cfg->pool, cfg);
  return 0;
}

// Success has two forms: a configuration the caller must release, or status 0 with a null output
// when neither an address nor a host is given. Callers therefore have to test the pointer as well
// as the status.
XQStatus getConsulConfiguration(XQSvcEventExt* ext, XQPool* pool, ConsulConfiguration** out) {
  *out = nullptr;
  auto* cfg = static_cast<ConsulConfiguration*>(allocZeroed(pool, sizeof(ConsulConfiguration)));
  if (!cfg) return XQS_NOMEM;
  initHeader(ext, &cfg->hdr, "ConsulConfiguration", freeConsulConfiguration);
  cfg->pool = pool;
  XQStringExt* sx = ext->stringExt;
  // This must come before the address is built, since the flag picks the scheme there and later
  // decides whether the CA list is read.
  deploymentIsSSL(sx, pool, &cfg->tls);

  XQStringObj* host = nullptr;
  XQStringObj* port = nullptr;
  // Shared exit for the steps below. It captures host and port by reference, so it releases
  // whatever they hold at the time of the call, and dropping the configuration also drops the
  // fields filled so far.
  auto fail = [&](XQStatus rc) {
    xqobj::release(host);
    xqobj::release(port);
    xqobj::release(cfg);
    return rc;
  };
  // Unlike the optional settings, a missing name is an error here, so the line after it can read
  // the length without a null test.
  if (XQStatus rc = readOption(sx, pool, kAddressOption, &cfg->address)) return fail(rc);
  if (cfg->address->length == 0) {
    if (XQStatus rc = readOption(sx, pool, kHostOption, &host)) return fail(rc);
    if (XQStatus rc = readOption(sx, pool, kPortOption, &port)) return fail(rc);
    if (host->length == 0) return fail(0);  // Consul is not configured
    std::string address = (cfg->tls ? "https://" : "http://") + textOf(host);
    if (port->length != 0) address += ":" + textOf(port);
    void* made = nullptr;
    if (XQStatus rc = sx->u8FromU8(sx, &made, pool, address.data(), static_cast<int64_t>(address.size()), 1))
      return fail(rc);
    // The empty address is let go after its replacement exists. Released earlier, it would be
    // released a second time by fail if making the new string went wrong.
    xqobj::release(cfg->address);
    cfg->address = static_cast<XQStringObj*>(made);
    xqobj::release(host);
    xqobj::release(port);
    // Later steps can still call fail, which would release these two again if they were not
    // cleared.
    host = port = nullptr;
  }

  // The extension's token is taken by reference under its lock, so that a
  // token set later leaves this configuration alone.
  if (ext->consulToken) {
    if (XQStatus rc = slotFn<LockLockFn>(ext->tokenLock, LOCK_LOCK)(ext->tokenLock, 0, 1)) return fail(rc);
    // The first test was made without the lock, merely to skip locking when there is no token;
    // another thread may have changed the field since, so it is read again here.
    if (ext->consulToken) {
      // The configuration releases its token when it is freed, so it needs a reference of its own
      // beside the extension's.
      xqobj::addRef(ext->consulToken);
      cfg->token = ext->consulToken;
    }
    slotFn<LockUnlockFn>(ext->tokenLock, LOCK_UNLOCK)(ext->tokenLock);
  }
  if (!cfg->token) {
    if (XQStatus rc = readOptional(sx, pool, kTokenOption, &cfg->token)) return fail(rc);
  }
  if (cfg->tls) {
    if (XQStatus rc = readOptional(sx, pool, kCAOption, &cfg->caList)) return fail(rc);
  }
  *out = cfg;
  return 0;
}

namespace {

// One request: htclient loaded for it, the connection and the headers, all
// released when it goes.
struct ConsulRequest {
  HtClientExt* client = nullptr;
  HtConnection* conn = nullptr;
  XQDictionaryObj* headers = nullptr;
  XQStringObj* json = nullptr;
  // The connection was opened by the client, so it goes before the client is destroyed. Members
  // not reached by a failed exchange are still null.
  ~ConsulRequest() {
    if (conn) conn->release(conn);
    xqobj::release(headers);
    xqobj::release(json);
    destroyObject(client);
  }
};

std::string joinURL(const ConsulConfiguration* cfg, const char* path) {
  std::string url = textOf(cfg->address);
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

XQStatus setHeader(XQDictionaryObj* headers, const char* name, const char* value) {
  return headers->setU8Text(headers, name, -1, value, static_cast<int64_t>(std::char_traits<char>::length(value)));
}

// Opens, sends and reads the answer status, logging what is not a clean
// answer. quiet leaves out the request messages.
XQStatus exchange(XQDictionaryExt* dx, const ConsulConfiguration* cfg, XQPool* pool, const char* method,
                  const char* path, const char* query, void* body, bool quiet, XQLogger* logger,
                  ConsulRequest& r) {
  // The HTTP client, connection, headers and JSON text are stored in r as soon as they exist,
  // which is why the early returns below need no clean-up. The caller keeps r alive afterwards to
  // read the body from r.conn.
  if (!dx || !cfg || !pool || !path) return XQS_INVALID;
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  r.client = reinterpret_cast<HtClientExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(U"htclient"), 8, nullptr));
  if (!r.client) {
    XQ_LOG(logger, XQ_LOG_NOTICE, "The HTTP client extension could not be loaded.");
    return XQS_UNAVAILABLE;
  }
  const std::string url = joinURL(cfg, path);
  if (!quiet) XQ_LOG(logger, XQ_LOG_TRACE, "Sending Consul request %hs.", url.c_str());

  // The options are the one resource r does not hold, so they are destroyed by hand on the failing
  // path and again after open. They stay null without a CA list.
  HtOptions* options = nullptr;
  if (cfg->caList) {
    options = r.client->optionsCreate(r.client, pool);
    if (!options) return XQS_NOMEM;
    const std::string ca = textOf(cfg->caList);
    if (XQStatus rc = r.client->optionSet(options, "SSLCALISTLOC", ca.c_str())) {
      r.client->optionsDestroy(options);
      return rc;
    }
  }
  XQStatus rc = r.client->open(r.client, pool, url.data(), static_cast<int64_t>(url.size()), options, &r.conn);
  // Destroyed before the result of open is tested, so that a failed open does not leak them.
  if (options) r.client->optionsDestroy(options);
  if (rc) return rc;
  void* unused = nullptr;
  if ((rc = r.conn->start(r.conn, &unused))) return rc;

  if ((rc = dx->createEmpty(dx, pool, 1, &r.headers))) return rc;
  if ((rc = setHeader(r.headers, "Accept", "*/*"))) return rc;
  // The headers dictionary takes its own reference to what it holds.
  if (cfg->token) {
    if ((rc = r.headers->setObject(r.headers, "X-Consul-Token", -1, cfg->token))) return rc;
  }
  if (body) {
    void* text = nullptr;
    if ((rc = dx->base->toJson(dx->base, nullptr, pool, 0, 0, body, &text))) return rc;
    r.json = static_cast<XQStringObj*>(text);
    // The body may carry a stored value: only its size is logged.
    if (!quiet) XQ_LOG(logger, XQ_LOG_TRACE, "Consul request: %d bytes", static_cast<int>(r.json->length));
    char length[255];
    // The length is that of the serialised bytes, the same count that is passed to write below;
    // the two must agree or the server would wait for more or cut the body short.
    std::snprintf(length, sizeof length, "%lld", static_cast<long long>(r.json->length));
    if ((rc = setHeader(r.headers, "Content-Length", length))) return rc;
    if ((rc = setHeader(r.headers, "Content-Type", "application/json"))) return rc;
  } else if ((rc = setHeader(r.headers, "Content-Length", "0"))) {
    return rc;
  }
  if (r.conn->host) {
    if ((rc = r.headers->setObject(r.headers, "Host", -1, r.conn->host))) return rc;
  }
  // The headers go out first and the body follows in a separate write, so the content headers must
  // be complete by now.
  if ((rc = r.conn->send(r.conn, method, path, query, r.headers, 0))) return rc;
  if (r.json && (rc = r.conn->write(r.conn, static_cast<const char*>(r.json->text), r.json->length))) return rc;

  HtAnswerStatus answer{};
  if ((rc = r.conn->readStatus(r.conn, &unused, &answer))) return rc;
  // A status other than 200 is logged but not returned: a 404 leaves this function with 0, and its
  // body is then read like that of a good answer.
  if (answer.httpStatus != 200) XQ_LOG(logger, XQ_LOG_NOTICE, "Consul HTTP response status: %d", answer.httpStatus);
  if (answer.status != 0) XQ_LOG(logger, XQ_LOG_TRACE, "Consul HTTP Client XQ status: %x", answer.status);
  if (answer.errorText) XQ_LOG(logger, XQ_LOG_NOTICE, "Consul HTTP client error: %hs", answer.errorText);
  return 0;
}

}  // namespace

// A GET whose body is read into a block from the pool. On success the caller owns that block and
// frees it with freeBlock; the outputs are cleared first, so a failed exchange leaves null and 0.
XQStatus sendConsulQuery(XQDictionaryExt* dx, const ConsulConfiguration* cfg, XQPool* pool, const char* path,
                         const char* query, void* body, char** response, int64_t* length, XQLogger* logger) {
  if (!response || !length) return XQS_INVALID;
  *response = nullptr;
  *length = 0;
  ConsulRequest r;
  if (XQStatus rc = exchange(dx, cfg, pool, "GET", path, query, body, false, logger, r)) return rc;
  return r.conn->readBody(r.conn, pool, response, length);
}

// The result tells whether the exchange went through, not what Consul answered. The body is read,
// measured for the log and dropped, and a failure to read it does not change the returned 0.
XQStatus sendConsulRequest(XQDictionaryExt* dx, const ConsulConfiguration* cfg, XQPool* pool, const char* path,
                           void* body, uint8_t put, XQLogger* logger) {
  ConsulRequest r;
  if (XQStatus rc = exchange(dx, cfg, pool, put ? "PUT" : "GET", path, nullptr, body, true, logger, r)) return rc;
  char* answer = nullptr;
  int64_t bytes = 0;
  if (r.conn->readBody(r.conn, pool, &answer, &bytes) == 0 && answer) {
    // A key-value answer holds stored values: only its size is logged.
    if (bytes > 0) XQ_LOG(logger, XQ_LOG_NOTICE, "Consul response: %d bytes", static_cast<int>(bytes));
    freeBlock(pool, answer);
  }
  return 0;
}

// Fetches the path and parses the answer as JSON. The caller owns the resulting object; after a
// parse failure the output is null and the log gives the row and column.
XQStatus getConsulEntry(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, const char* path,
                        void** out, XQLogger* logger) {
  *out = nullptr;
  char* answer = nullptr;
  int64_t bytes = 0;
  if (XQStatus rc = sendConsulQuery(ext->dictionaryExt, cfg, pool, path, "pretty", nullptr, &answer, &bytes, logger))
    return rc;
  const uint8_t options[6] = {0, 0, 0, 0, 0, 0};
  int64_t row = 0, column = 0;
  XQStatus rc = ext->instJsonExt->parse(ext->instJsonExt, pool, answer ? answer : "", answer ? bytes : 0, options,
                                        out, &row, &column);
  if (rc) {
    *out = nullptr;
    XQ_LOG(logger, XQ_LOG_TRACE, "Consul query %hs results could not be parsed. result=%x row=%d column=%d", path, rc,
           static_cast<int>(row), static_cast<int>(column));
  }
  // Reached after success and failure alike. The parsed object outlives this text, so it must not
  // point into it.
  freeBlock(pool, answer);
  return rc;
}

// Takes the first element when the answer is an array, or the answer itself otherwise, and decodes
// its "Value". For [{"Key":"a","Value":"aGk="}] the caller receives the string "hi", which it must
// release.
XQStatus getConsulValue(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, const char* path,
                        XQStringObj** out, XQLogger* logger) {
  *out = nullptr;
  void* answer = nullptr;
  if (XQStatus rc = getConsulEntry(ext, cfg, pool, path, &answer, logger)) return rc;
  void* entry = answer;
  if (entry && xqobj::isClass(entry, XQCLASS_ARRAY)) {
    auto* a = static_cast<XQArrayObj*>(entry);
    entry = a->count > 0 ? a->items[0] : nullptr;
  }
  XQStatus rc = 0;
  void* value = nullptr;
  if (!entry) {
    // An empty array has no first element and counts as not found, which keeps it apart from an
    // entry of the wrong shape below.
    rc = SVCEVT_NO_FILE;
  } else if (!xqobj::isClass(entry, XQCLASS_DICTIONARY)) {
    rc = SVCEVT_NOT_A_STRING;
  } else {
    auto* d = static_cast<XQDictionaryObj*>(entry);
    if (!d->get(d, "Value", 5, &value) || !value ||
        !(xqobj::isClass(value, XQCLASS_U8STRING) || xqobj::isClass(value, XQCLASS_STRING)))
      rc = XQS_INVALID;
  }
  if (rc == 0) {
    XQByteBuffer* bytes = nullptr;
    auto* s = static_cast<XQStringObj*>(value);
    // Consul sends stored values as base64, so the text is decoded to bytes before a string is
    // made of them.
    rc = s->decode(s, pool, 1, &bytes);
    if (rc == 0) {
      void* made = nullptr;
      rc = ext->stringExt->u8FromU8(ext->stringExt, &made, pool, reinterpret_cast<const char*>(bytes->data),
                                    bytes->length, 1);
      xqobj::release(bytes);
      if (rc == 0) *out = static_cast<XQStringObj*>(made);
    }
  }
  // The entry and its value are borrowed from this object, so it is released after the decoding is
  // done, and they are not released themselves.
  xqobj::release(answer);
  return rc;
}

}  // namespace svcevt

// The exported write request.
extern "C" XQ_EXPORT XQStatus sendConsulRequest(XQDictionaryExt* dictionaryExt, const ConsulConfiguration* cfg,
                                                XQPool* pool, const char* path, void* body, uint8_t put,
                                                XQLogger* logger) {
  // The qualifier matters: the exported function has the same name and parameters as the one in
  // the namespace.
  return svcevt::sendConsulRequest(dictionaryExt, cfg, pool, path, body, put, logger);
}
