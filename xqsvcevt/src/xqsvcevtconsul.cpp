// The Consul client: the configuration taken from the kernel's options.
#include <iterator>
#include <string>

#include "xq/utf8.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

constexpr char32_t kAddressOption[] = U"OSENV.CONSUL_HTTP_ADDR";
constexpr char32_t kHostOption[] = U"OSENV.ZOV_CONSUL_SERVER_SERVICE_HOST";
constexpr char32_t kPortOption[] = U"OSENV.ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP";
constexpr char32_t kTLSOption[] = U"OSENV.ZOV_TLS_LISTENER_ENABLED";
constexpr char32_t kTokenOption[] = U"OSENV.CONSUL_TOKEN";
constexpr char32_t kCAOption[] = U"OSENV.CONSUL_CACERT";

template <size_t N>
XQStatus readOption(XQStringExt* sx, XQPool* pool, const char32_t (&name)[N], XQStringObj** out) {
  void* value = nullptr;
  XQStatus rc = sx->optionU8(sx, pool, reinterpret_cast<const XQChar*>(name), N - 1, &value);
  *out = rc == 0 ? static_cast<XQStringObj*>(value) : nullptr;
  if (rc != 0) xqobj::release(value);
  return rc;
}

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

XQStatus getConsulConfiguration(XQSvcEventExt* ext, XQPool* pool, ConsulConfiguration** out) {
  *out = nullptr;
  auto* cfg = static_cast<ConsulConfiguration*>(allocZeroed(pool, sizeof(ConsulConfiguration)));
  if (!cfg) return XQS_NOMEM;
  initHeader(ext, &cfg->hdr, "ConsulConfiguration", freeConsulConfiguration);
  cfg->pool = pool;
  XQStringExt* sx = ext->stringExt;
  deploymentIsSSL(sx, pool, &cfg->tls);

  XQStringObj* host = nullptr;
  XQStringObj* port = nullptr;
  auto fail = [&](XQStatus rc) {
    xqobj::release(host);
    xqobj::release(port);
    xqobj::release(cfg);
    return rc;
  };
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
    xqobj::release(cfg->address);
    cfg->address = static_cast<XQStringObj*>(made);
    xqobj::release(host);
    xqobj::release(port);
    host = port = nullptr;
  }

  // The extension's token is taken by reference under its lock, so that a
  // token set later leaves this configuration alone.
  if (ext->consulToken) {
    if (XQStatus rc = slotFn<LockLockFn>(ext->tokenLock, LOCK_LOCK)(ext->tokenLock, 0, 1)) return fail(rc);
    if (ext->consulToken) {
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

}  // namespace svcevt
