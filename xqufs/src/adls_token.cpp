// The client-credential token request: the form goes to the identity
// platform's token endpoint through the REST extension, and the reply's tree
// gives the access token.
#include <cstdlib>
#include <cstring>
#include <string>

#include "adls.h"
#include "adls_json.h"
#include "cpr/cpr.h"
#include "driver.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xqerest.h"

using namespace xq;

namespace {

// The URL and the form are built in buffers of this size, terminator included.
constexpr size_t kRequestBuffer = 3072;

// The setting that names the login host, scheme included; tests point it at
// a loopback endpoint.
constexpr char32_t kLoginHostSetting[] = U"XQUFS_ADLS_LOGIN_HOST";
constexpr const char* kDefaultLoginHost = "https://login.identity.invalid";

constexpr char32_t kFailureText[] = U"XQUFSADLS(azureGetAccessTokenRBAC): POST request failed";
constexpr char32_t kTokenMember[] = U"access_token";

XQ_EXT_S* loadExtension(const char32_t* name, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), 7, jnl);
}

// The login host from the setting, else the default.
std::string loginHost(XQPool* pool) {
  XQChar* value = nullptr;
  int64_t length = 0;
  std::string host = kDefaultLoginHost;
  if (cpr_getEnv(reinterpret_cast<const XQChar*>(kLoginHostSetting), pool, &value, &length) == 0 && value) {
    if (length > 0) {
      host.clear();
      for (int64_t i = 0; i < length; ++i) {
        const char32_t c = static_cast<char32_t>(value[i]);
        host += c < 0x80 ? static_cast<char>(c) : '?';  // a host is ASCII; anything else cannot resolve
      }
    }
    ufs::poolFree(pool, value);
  }
  return host;
}

// Appends text to a zero-filled buffer, keeping room for the terminator.
bool put(char* buf, size_t* used, const char* text, size_t len) {
  if (len >= kRequestBuffer - *used) return false;
  if (len) std::memcpy(buf + *used, text, len);
  *used += len;
  return true;
}

// Appends one value percent-encoded: a form value, or a path segment.
XQStatus putEncoded(XQPool* pool, char* buf, size_t* used, const char* value, uint64_t len) {
  if (len == 0) return 0;
  if (!value || len >= kRequestBuffer) return XQS_INVALID;
  char* enc = nullptr;
  int32_t encLen = 0;
  XQStatus st = cpr_url_encode(pool, value, static_cast<int32_t>(len), nullptr, 0, &enc, &encLen);
  if (st != 0) return st;
  if (!put(buf, used, enc, static_cast<size_t>(encLen))) st = XQS_INVALID;
  ufs::poolFree(pool, enc);
  return st;
}

bool putText(char* buf, size_t* used, const char* text) { return put(buf, used, text, std::strlen(text)); }

// Everything one request obtains, released together on every path.
struct Obtained {
  XQ_EXT_S* rest = nullptr;
  XQERestClient* client = nullptr;
  XQTranscoder* toXQChar = nullptr;
  XQTranscoder* fromXQChar = nullptr;
  XQ_EXT_S* json = nullptr;
  XQPool* pool = nullptr;  // the connection's
  XQChar* url = nullptr;
  RestResponseBuffer reply{};
  JsonNode* root = nullptr;
  ~Obtained() {
    if (root) destroyObject(root->pool);
    ufs::poolFree(pool, reply.buffer);
    ufs::poolFree(pool, url);
    destroyObject(client);
    destroyObject(toXQChar);
    destroyObject(fromXQChar);
    destroyObject(json);
    destroyObject(rest);
  }
};

// The first member named exactly "access_token": the lookup compares a
// prefix, so a longer name that begins alike is passed over.
JsonNode* tokenMember(JsonNode* first) {
  const uint64_t bytes = (std::char_traits<char32_t>::length(kTokenMember)) * sizeof(XQChar);
  JsonNode* n = first;
  while (n) {
    JsonNode* found = nullptr;
    if (find_json_item(n, reinterpret_cast<const XQChar*>(kTokenMember), bytes, &found) != 0) return nullptr;
    if (found->keyLength == bytes) return found;
    n = found->next;
  }
  return nullptr;
}

}  // namespace

extern "C" XQStatus azureGetAccessTokenRBAC(XQUFSADLSContext* adls, XQUFSContext* conn, ADLSTokenRecord** token) {
  if (!adls || !adls->parms || !conn || !token || !*token) return XQS_INVALID;
  const XQUFSADLSParms* p = adls->parms;
  XQJnl* jnl = conn->jnl;
  Obtained o;
  o.pool = conn->pool;
  XQHndlp h = Exported_XQHandle;

  o.rest = loadExtension(U"xqerest", jnl);
  if (!o.rest) return XQS_NOMEM;
  auto* restExt = reinterpret_cast<XQERestExt*>(o.rest);
  o.client = restExt->createClient(restExt, jnl);
  if (!o.client) return XQS_NOMEM;
  auto* nls = serviceData<XQNLS>(h, K_NLS);
  if (!nls) return XQS_NOMEM;
  o.toXQChar = slotFn<NlsTPCreateToXQCharFn>(nls, NLS_TP_CREATE_TO_XQCHAR)(nls, XQ_ENC_UTF8, 0, jnl);
  if (!o.toXQChar) return XQS_NOMEM;
  o.fromXQChar = slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_UTF8, 0, jnl);
  if (!o.fromXQChar) return XQS_NOMEM;
  o.json = loadExtension(U"xqejson", jnl);
  if (!o.json) return XQS_NOMEM;

  // The URL, with the tenant id as one path segment, and the form, each
  // value percent-encoded so that "&", "=" and "+" arrive as they were.
  char url[kRequestBuffer] = {};
  size_t urlLen = 0;
  const std::string host = loginHost(o.pool);
  if (!putText(url, &urlLen, host.c_str()) || !putText(url, &urlLen, "/")) return XQS_INVALID;
  if (XQStatus st = putEncoded(o.pool, url, &urlLen, p->tenantId, p->tenantIdLen)) return st;
  if (!putText(url, &urlLen, "/oauth2/token")) return XQS_INVALID;

  char form[kRequestBuffer] = {};
  size_t formLen = 0;
  const struct {
    const char* prefix;
    const char* value;
    uint64_t len;
  } fields[] = {{"grant_type=client_credentials&client_id=", p->clientId, p->clientIdLen},
                {"&client_secret=", p->clientSecret, p->clientSecretLen},
                {"&resource=", p->resource, p->resourceLen}};
  for (const auto& f : fields) {
    if (!putText(form, &formLen, f.prefix)) return XQS_INVALID;
    if (XQStatus st = putEncoded(o.pool, form, &formLen, f.value, f.len)) return st;
  }

  o.url = static_cast<XQChar*>(ufs::poolAlloc(o.pool, (urlLen + 1) * sizeof(XQChar)));
  if (!o.url) return XQS_NOMEM;
  int64_t written = 0;
  if (XQStatus st = o.toXQChar->transcode(o.toXQChar, url, static_cast<int64_t>(urlLen), o.url,
                                          static_cast<int64_t>(urlLen * sizeof(XQChar)), &written, nullptr))
    return st;

  RestRequestBody body{};
  body.data = reinterpret_cast<const uint8_t*>(form);
  body.length = formLen;
  o.reply.pool = o.pool;
  XQERestRequest req{};
  req.method = XQEREST_POST;
  req.url = o.url;
  req.flag = 1;
  req.bodyLength = formLen;
  req.responseEncoding = XQ_ENC_XQCHAR;
  req.writer = reinterpret_cast<decltype(req.writer)>(restResponseWriter);
  req.writerContext = &o.reply;
  req.reader = reinterpret_cast<decltype(req.reader)>(httpRestRequestReader);
  req.readerContext = &body;
  req.failureText = reinterpret_cast<const XQChar*>(kFailureText);
  if (XQStatus st = o.client->send(o.client, &req, jnl)) return st;

  if (XQStatus st = jsonParse(o.json, jnl, o.reply.buffer, o.reply.length, &o.root)) return st;
  if (o.root->kind != kJsonObject) return XQS_INVALID;
  const JsonNode* member = tokenMember(o.root->value.child);
  // Only a string is a token; any other value has no text to hand out.
  if (!member || member->kind != kJsonString) return XQS_INVALID;

  const uint64_t chars = member->valueLength / sizeof(XQChar);
  auto* utf8 = static_cast<char*>(ufs::poolAlloc(o.pool, chars + 1));
  if (!utf8) return XQS_NOMEM;
  if (XQStatus st = o.fromXQChar->transcode(o.fromXQChar, member->value.text,
                                            static_cast<int64_t>(member->valueLength), utf8,
                                            static_cast<int64_t>(chars), &written, nullptr)) {
    ufs::poolFree(o.pool, utf8);
    return st;
  }
  (*token)->accessToken = utf8;
  return 0;
}
