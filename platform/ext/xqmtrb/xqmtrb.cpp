// The platform-services extension: an in-memory credentials store per
// domain and the current user's identity, with a request log for tests.
#include "xqmtrb.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "extension.h"

namespace {

using nlohmann::json;

// Holds all that requests and controls share, read and changed under gLock. Keeping it in one
// struct lets the reset restore every default, and drop tokens and log, by assigning State().
struct State {
  int32_t mode = XQMTRB_MODE_ANSWER;
  bool hasUser = true;
  std::string user = "user-1";
  std::map<std::string, std::string> secrets;  // domain -> token
  std::vector<std::string> log;
};
std::mutex gLock;
State gState;

const std::string kCredentials = "/credentials/domains/";

// The caller gets a malloc copy to give back through releaseRequest. It ends in a zero byte that
// replyLength does not count.
XQStatus reply(XQMtrbRequest* r, const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return XQS_NOMEM;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  r->reply = copy;
  r->replyLength = static_cast<int64_t>(text.size());
  return 0;
}

// The domain of a credentials path that ends in the suffix, or "".
std::string domainOf(const std::string& path, const std::string& suffix) {
  // At least one character must stand between prefix and suffix, which also keeps the subtractions
  // below from wrapping. "/credentials/domains/abc/secrets" with the suffix "/secrets" gives
  // "abc".
  if (path.compare(0, kCredentials.size(), kCredentials) != 0 || path.size() <= kCredentials.size() + suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  const std::string d = path.substr(kCredentials.size(), path.size() - kCredentials.size() - suffix.size());
  // A slash means the path has further parts, so "a/b" gives "" and the request is answered as not
  // found.
  return d.find('/') == std::string::npos ? d : "";
}

XQStatus request(XQMtrbExt*, XQMtrbRequest* r, int32_t method, const XQChar* path, int64_t pathLength, const char*,
                 int64_t, const char*, int64_t, uint64_t) {
  if (!r || !path || pathLength <= 0) return XQS_INVALID;
  // Cleared before anything can fail further down, so releaseRequest finds null after an error. An
  // earlier reply must be released before the request is used again, or its pointer is lost.
  r->reply = nullptr;
  r->replyLength = 0;
  const std::string p = xqso::toUtf8(path, pathLength);
  std::lock_guard<std::mutex> g(gLock);
  // Logged before the mode is checked, so requests that are refused or find the service
  // unavailable appear in the log too.
  gState.log.push_back(std::to_string(method) + " " + p);
  if (gState.mode == XQMTRB_MODE_UNAVAILABLE) return XQMTRB_UNAVAILABLE;
  if (gState.mode == XQMTRB_MODE_REFUSE) return XQMTRB_REFUSED;
  if (method == XQMTRB_GET && p == "/identities/users/@currentUser") {
    // Having no user is not an error: the answer is an empty object with status 0.
    return reply(r, gState.hasUser ? json{{"id", gState.user}}.dump() : std::string("{}"));
  }
  if (method == XQMTRB_GET) {
    const std::string d = domainOf(p, "/secrets");
    if (d.empty()) return XQMTRB_NOT_FOUND;
    auto it = gState.secrets.find(d);
    if (it == gState.secrets.end()) return XQMTRB_NOT_FOUND;
    return reply(r, json{{"secrets", {{"token", it->second}}}}.dump());
  }
  // Tokens are read through a path ending in /secrets, but stored and deleted through one ending
  // in /users/@currentUser.
  const std::string d = domainOf(p, "/users/@currentUser");
  if (d.empty()) return XQMTRB_NOT_FOUND;
  if (method == XQMTRB_DELETE) {
    // Erasing a domain that is not there does nothing, so a repeated delete also answers 0.
    gState.secrets.erase(d);
    return 0;
  }
  if (method != XQMTRB_PUT || !r->body || r->bodyLength <= 0) return XQS_INVALID;
  // The last argument turns exceptions off: a bad text gives a discarded value, which is no object
  // and is therefore refused below.
  const json body = json::parse(std::string(r->body, static_cast<size_t>(r->bodyLength)), nullptr, false);
  // The tests run from the outside in, because operator[] on a const json needs the key to exist.
  // A token is stored only for the current user's id.
  if (!body.is_object() || !body.contains("secrets") || !body["secrets"].is_object() ||
      !body["secrets"].contains("token") || !body["secrets"]["token"].is_string() ||
      body.value("identityId", std::string()) != gState.user)
    return XQMTRB_REFUSED;
  gState.secrets[d] = body["secrets"]["token"].get<std::string>();
  return 0;
}

XQStatus releaseRequest(XQMtrbExt*, XQMtrbRequest* r) {
  if (!r) return 0;
  std::free(r->reply);
  // Clearing the pointer makes a second release harmless, since free accepts null.
  r->reply = nullptr;
  r->replyLength = 0;
  return 0;
}

bool copyOut(const std::string& s, char* buffer, int64_t size) {
  // The size must leave room for the zero byte: "abc" needs 4. A buffer that is too small is left
  // untouched and never gets a cut text.
  if (!buffer || size <= static_cast<int64_t>(s.size())) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

const XQMtrbControl kControl = {
    [] {
      std::lock_guard<std::mutex> g(gLock);
      gState = State();
    },
    [](int32_t mode) {
      std::lock_guard<std::mutex> g(gLock);
      gState.mode = mode;
    },
    [](const char* id) {
      std::lock_guard<std::mutex> g(gLock);
      gState.hasUser = id != nullptr;
      gState.user = id ? id : "";
    },
    [] {
      std::lock_guard<std::mutex> g(gLock);
      return static_cast<int64_t>(gState.log.size());
    },
    [](int64_t n, char* buffer, int64_t size) {
      std::lock_guard<std::mutex> g(gLock);
      return n >= 0 && n < static_cast<int64_t>(gState.log.size()) && copyOut(gState.log[n], buffer, size);
    },
    [](const char* domain, char* buffer, int64_t size) {
      std::lock_guard<std::mutex> g(gLock);
      auto it = gState.secrets.find(domain ? domain : "");
      return it != gState.secrets.end() && copyOut(it->second, buffer, size);
    },
};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqmtrb(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQMtrbExt>("xqmtrb", h);
  if (!ext) return nullptr;
  ext->request = request;
  ext->releaseRequest = releaseRequest;
  ext->control = &kControl;
  return &ext->hdr;
}
