// The HTTP connection extension: one libcurl exchange per connection.
#include "htclient.h"

#include <curl/curl.h>

#include <cstring>
#include <map>
#include <new>
#include <string>

#include "objects.h"
#include "xq/status.h"

using namespace xq;

namespace {

struct Options {
  std::map<std::string, std::string> values;
};

// The object behind a public HtConnection. The public part is a member whose impl points back
// here, so one delete frees both, and the errorText pointer that connReadStatus hands out lives
// until release.
struct Connection {
  HtConnection pub{};
  std::string url;     // scheme and authority, without a trailing "/"
  std::string caList;  // empty: the system's store
  std::string method, target, body, answer;
  std::string errorText;
  curl_slist* headers = nullptr;
  // Both only go from false to true: connSend sets the first, exchange the second. Body text is
  // accepted between the two, and the answer can be read after the second.
  bool sent = false, exchanged = false;
  XQStatus status = 0;
  int32_t httpStatus = 0;
};

Connection* of(HtConnection* c) { return static_cast<Connection*>(c->impl); }

// libcurl may deliver one answer in several pieces, so each is appended. Returning a number other
// than the bytes offered would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

XQStatus connRelease(HtConnection* pub) {
  if (!pub) return XQS_INVALID;
  Connection* c = of(pub);
  xqobj::release(pub->host);
  curl_slist_free_all(c->headers);
  delete c;
  return 0;
}

XQStatus connStart(HtConnection* pub, void** unused) {
  if (!pub) return XQS_INVALID;
  if (unused) *unused = nullptr;
  return 0;
}

// Only records the request; nothing goes out until the first connReadStatus, which leaves room for
// connWrite to add a body. Path "/v1/kv/x" with query "cas=0" becomes "/v1/kv/x?cas=0"; a null or
// empty query adds no "?".
XQStatus connSend(HtConnection* pub, const char* method, const char* path, const char* query,
                  XQDictionaryObj* headers, int64_t) {
  if (!pub || !method || !path) return XQS_INVALID;
  Connection* c = of(pub);
  if (c->sent) return HTCLIENT_SEQUENCE;
  c->method = method;
  c->target = path;
  if (query && *query) c->target += std::string("?") + query;
  if (headers) {
    XQArrayObj* keys = nullptr;
    if (XQStatus rc = headers->keys(headers, headers->pool, &keys)) return rc;
    for (int64_t i = 0; i < keys->count; ++i) {
      const std::string name = xqso::textOf(keys->items[i]);
      void* value = nullptr;
      if (!headers->get(headers, name.data(), static_cast<int64_t>(name.size()), &value)) continue;
      const std::string line = name + ": " + xqso::textOf(value);
      curl_slist* next = curl_slist_append(c->headers, line.c_str());
      // curl_slist_append copies the line. On failure it returns null and leaves the old list
      // intact, so c->headers still holds that list for connRelease to free.
      if (!next) {
        xqobj::release(keys);
        return XQS_NOMEM;
      }
      c->headers = next;
    }
    xqobj::release(keys);
  }
  c->sent = true;
  return 0;
}

XQStatus connWrite(HtConnection* pub, const char* text, int64_t bytes) {
  if (!pub || (!text && bytes) || bytes < 0) return XQS_INVALID;
  Connection* c = of(pub);
  if (!c->sent || c->exchanged) return HTCLIENT_SEQUENCE;
  c->body.append(text, static_cast<size_t>(bytes));
  return 0;
}

void exchange(Connection* c) {
  // Set before anything can fail, so a failed attempt also counts as the connection's one exchange
  // and a later connReadStatus does not repeat it.
  c->exchanged = true;
  CURL* curl = curl_easy_init();
  if (!curl) {
    c->status = XQS_NOMEM;
    return;
  }
  char error[CURL_ERROR_SIZE] = {0};
  const std::string url = c->url + c->target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, c->method.c_str());
  if (c->method == "GET" && c->body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl keeps only this pointer, so the body must not change until curl_easy_perform
    // returns. The option selects a POST, whose method name CURLOPT_CUSTOMREQUEST replaces; the
    // explicit size lets the body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, c->body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c->body.size()));
  }
  // Each header is sent as the caller set it ("Host" included).
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, c->headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c->answer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!c->caList.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, c->caList.c_str());
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    c->status = HTCLIENT_TRANSPORT;
    c->errorText = error[0] ? error : curl_easy_strerror(rc);
    // A transfer can break off after part of the body arrived; that part is dropped, so a failure
    // reads as an empty body.
    c->answer.clear();
  } else {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    c->httpStatus = static_cast<int32_t>(code);
  }
  curl_easy_cleanup(curl);
}

// The first call runs the exchange and can block for up to 30 seconds; later calls report the kept
// result. The return value covers only the call itself: a transport failure is in out->status, and
// an HTTP 500 is a finished exchange with out->status 0.
XQStatus connReadStatus(HtConnection* pub, void** unused, HtAnswerStatus* out) {
  if (!pub || !out) return XQS_INVALID;
  if (unused) *unused = nullptr;
  Connection* c = of(pub);
  if (!c->sent) return HTCLIENT_SEQUENCE;
  if (!c->exchanged) exchange(c);
  out->status = c->status;
  out->httpStatus = c->httpStatus;
  out->errorText = c->errorText.empty() ? nullptr : c->errorText.c_str();
  return 0;
}

XQStatus connReadBody(HtConnection* pub, XQPool* pool, char** buffer, int64_t* bytes) {
  if (!pub || !pool || !buffer || !bytes) return XQS_INVALID;
  *buffer = nullptr;
  *bytes = 0;
  Connection* c = of(pub);
  if (!c->exchanged) return HTCLIENT_SEQUENCE;
  // The extra byte is for a terminator that the reported length does not count. The copy belongs
  // to the caller's pool, so it does not depend on the connection.
  auto* out = static_cast<char*>(xqso::alloc(pool, c->answer.size() + 1));
  if (!out) return XQS_NOMEM;
  std::memcpy(out, c->answer.data(), c->answer.size());
  out[c->answer.size()] = '\0';
  *buffer = out;
  *bytes = static_cast<int64_t>(c->answer.size());
  return 0;
}

HtOptions* optionsCreate(HtClientExt*, XQPool*) {
  return reinterpret_cast<HtOptions*>(new (std::nothrow) Options());
}

XQStatus optionSet(HtOptions* options, const char* name, const char* value) {
  if (!options || !name || !value) return XQS_INVALID;
  reinterpret_cast<Options*>(options)->values[name] = value;
  return 0;
}

void optionsDestroy(HtOptions* options) { delete reinterpret_cast<Options*>(options); }

// Parses and copies but contacts no server. The CA path is copied out of options, so the caller
// may destroy them as soon as this returns.
XQStatus open(HtClientExt*, XQPool* pool, const char* url, int64_t bytes, const HtOptions* options,
              HtConnection** out) {
  if (!pool || !url || bytes <= 0 || !out) return XQS_INVALID;
  *out = nullptr;
  std::string text(url, static_cast<size_t>(bytes));
  // scheme://authority/path?query: the path and query go with the request.
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return XQS_INVALID;
  const std::string lower = text.substr(0, scheme);
  if (lower != "http" && lower != "https") return XQS_INVALID;
  const size_t slash = text.find('/', scheme + 3);
  const std::string authority = text.substr(scheme + 3, slash == std::string::npos ? std::string::npos
                                                                                     : slash - scheme - 3);
  if (authority.empty()) return XQS_INVALID;
  auto* c = new (std::nothrow) Connection();
  if (!c) return XQS_NOMEM;
  c->url = text.substr(0, scheme + 3) + authority;
  if (options) {
    const auto& values = reinterpret_cast<const Options*>(options)->values;
    auto ca = values.find("SSLCALISTLOC");
    if (ca != values.end()) c->caList = ca->second;
  }
  XQStringObj* host = nullptr;
  if (XQStatus rc = xqso::makeString(pool, false, authority.data(), static_cast<int64_t>(authority.size()), &host)) {
    delete c;
    return rc;
  }
  c->pub.release = connRelease;
  c->pub.start = connStart;
  c->pub.host = host;
  c->pub.send = connSend;
  c->pub.write = connWrite;
  c->pub.readStatus = connReadStatus;
  c->pub.readBody = connReadBody;
  c->pub.impl = c;
  *out = &c->pub;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* htclient(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<HtClientExt>(h, "htclient");
  if (!ext) return nullptr;
  ext->optionsCreate = optionsCreate;
  ext->optionSet = optionSet;
  ext->optionsDestroy = optionsDestroy;
  ext->open = open;
  return &ext->hdr;
}
