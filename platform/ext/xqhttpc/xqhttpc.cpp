// The HTTP client extension: requests on libcurl, header lists, and the
// scripted mode of the tests.
#include "xqhttpc.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Builds HTTP requests and header lists in caller-supplied pools and performs each request either
// through libcurl or against a preset script that needs no network. Callers set options on a
// request, which stores them, then perform it; bodies travel both ways through the caller's
// callbacks, and the response code is read afterwards. The script is process-wide state behind one
// mutex: perform copies it while holding the lock and then runs on the copy. Objects are handed
// out as tables of function pointers whose impl field leads back to the full object.
struct Script {
  bool active = false;
  XQHttpScript s{};
  std::string body;
  std::string last;  // the last scripted request
};
// Guards gScript. The caller's read and write functions run without this lock, because they may
// call back into setOption or perform, which take it, and a std::mutex cannot be locked twice by
// one thread.
std::mutex gScriptLock;
Script gScript;

// Lives in pool memory but holds a std::vector, so it needs placement new in createHeaders and an
// explicit destructor call in headersRelease.
struct Headers {
  XQHttpHeaders pub;
  XQPool* pool;
  std::vector<std::string> lines;
};

struct Request {
  XQHttpRequest pub;
  XQPool* pool;
  std::string url, customMethod;
  int32_t method = XQHTTP_GET;
  // Refers to a list the caller owns: requestRelease does not free it, and it must stay alive
  // until perform returns. Lines appended after the option was set are sent too.
  Headers* headers = nullptr;
  XQHttpWriteFn writeFn = nullptr;
  void* writeData = nullptr;
  XQHttpReadFn readFn = nullptr;
  void* readData = nullptr;
  // Expected length of the request body in bytes. With the initial -1, or with 0, sendsBody is
  // false and readFn is not called.
  int64_t bodySize = -1;
  int32_t code = 0;
  // Carries a callback's failure past libcurl, which would report only its own error code;
  // performCurl returns this status first.
  XQStatus callbackStatus = 0;
  // Set once readFn has answered XQHTTPC_BODY_LAST, after which it is not called again for this
  // request.
  bool bodyDone = false;
};

std::string utf8Of(const XQChar* text) {
  int64_t n = 0;
  while (text && text[n]) ++n;
  return xqso::toUtf8(text, n);
}

XQStatus headersRelease(XQHttpHeaders* list) {
  if (!list) return XQS_INVALID;
  auto* h = static_cast<Headers*>(list->impl);
  // The pool is read before the destructor runs, since the object's fields are gone afterwards.
  XQPool* pool = h->pool;
  h->~Headers();
  xqso::free(pool, h);
  return 0;
}

// Formats one header line and stores it as UTF-8. The text is first tried in 1024 units and
// formatted again in a larger buffer if it did not fit.
XQStatus headersAppend(XQHttpHeaders* list, const XQChar* format, ...) {
  if (!list || !format) return XQS_INVALID;
  auto* h = static_cast<Headers*>(list->impl);
  int64_t fmtLen = 0;
  while (format[fmtLen]) ++fmtLen;
  std::vector<XQChar> buf(1024);
  for (;;) {
    va_list ap;
    // The argument list is started anew in each round, because a va_list that a call has consumed
    // cannot be used again.
    va_start(ap, format);
    int64_t full = 0;
    const XQStatus rc = xqzFormatBuffV(nullptr, format, fmtLen, buf.data(), static_cast<int64_t>(buf.size()),
                                       &full, ap);
    va_end(ap);
    // The length is tested before rc, so a cut-off text leads to a retry whatever status came with
    // it. One unit is kept for the terminator: a text of 1024 units fails the test against 1024,
    // and the buffer grows to 1025.
    if (full >= static_cast<int64_t>(buf.size())) {
      buf.resize(static_cast<size_t>(full) + 1);
      continue;
    }
    if (rc != 0) return rc;
    try {
      h->lines.push_back(xqso::toUtf8(buf.data(), full));
    } catch (const std::bad_alloc&) {
      return XQS_NOMEM;
    }
    return 0;
  }
}

XQStatus requestRelease(XQHttpRequest* request) {
  if (!request) return XQS_INVALID;
  auto* r = static_cast<Request*>(request->impl);
  XQPool* pool = r->pool;
  r->~Request();
  xqso::free(pool, r);
  return 0;
}

// Reads one value from ap, whose type depends on the option. The caller must pass exactly that
// type: a body size given as a plain int instead of int64_t would be misread.
XQStatus setOptionV(XQHttpRequest* request, int32_t option, va_list ap) {
  if (!request) return XQS_INVALID;
  auto* r = static_cast<Request*>(request->impl);
  {
    std::lock_guard<std::mutex> lock(gScriptLock);
    // A script can make one chosen option fail; the request is then left unchanged.
    if (gScript.active && gScript.s.failOption == option) return gScript.s.failStatus;
  }
  switch (option) {
    case XQHTTPC_OPT_URL: r->url = utf8Of(va_arg(ap, const XQChar*)); return 0;
    case XQHTTPC_OPT_METHOD: {
      const int32_t m = va_arg(ap, int32_t);
      if (m != XQHTTP_GET && m != XQHTTP_POST && m != XQHTTP_PUT && m != XQHTTP_DELETE) return XQHTTPC_BAD_OPTION;
      r->method = m;
      // Setting a standard method drops an earlier custom one. A custom method set later wins
      // again, because methodName looks at it first.
      r->customMethod.clear();
      return 0;
    }
    case XQHTTPC_OPT_CUSTOM_METHOD: r->customMethod = utf8Of(va_arg(ap, const XQChar*)); return 0;
    case XQHTTPC_OPT_HEADERS: {
      XQHttpHeaders* list = va_arg(ap, XQHttpHeaders*);
      r->headers = list ? static_cast<Headers*>(list->impl) : nullptr;
      return 0;
    }
    case XQHTTPC_OPT_WRITE_FN: r->writeFn = va_arg(ap, XQHttpWriteFn); return 0;
    case XQHTTPC_OPT_WRITE_DATA: r->writeData = va_arg(ap, void*); return 0;
    case XQHTTPC_OPT_READ_FN: r->readFn = va_arg(ap, XQHttpReadFn); return 0;
    case XQHTTPC_OPT_READ_DATA: r->readData = va_arg(ap, void*); return 0;
    case XQHTTPC_OPT_BODY_SIZE: r->bodySize = va_arg(ap, int64_t); return 0;
    default: return XQHTTPC_BAD_OPTION;
  }
}

XQStatus setOption(XQHttpRequest* request, int32_t option, ...) {
  va_list ap;
  va_start(ap, option);
  const XQStatus rc = setOptionV(request, option, ap);
  va_end(ap);
  return rc;
}

// The code is 0 until a perform succeeds; a failing perform does not update it.
XQStatus getInfo(XQHttpRequest* request, int32_t info, void* out) {
  if (!request || !out || info != XQHTTPC_INFO_CODE) return XQS_INVALID;
  *static_cast<int32_t*>(out) = static_cast<Request*>(request->impl)->code;
  return 0;
}

// The pointer may lead into customMethod, so it holds only until that string changes.
const char* methodName(const Request* r) {
  if (!r->customMethod.empty()) return r->customMethod.c_str();
  switch (r->method) {
    case XQHTTP_POST: return "POST";
    case XQHTTP_PUT: return "PUT";
    case XQHTTP_DELETE: return "DELETE";
    default: return "GET";
  }
}

bool sendsBody(const Request* r) { return r->readFn && r->bodySize > 0; }

// Reads the request body through the caller's callback, room by room.
XQStatus readBody(Request* r, int64_t room, std::string& body) {
  std::vector<char> piece(static_cast<size_t>(room));
  while (!r->bodyDone && static_cast<int64_t>(body.size()) < r->bodySize) {
    // n goes in as the room available and comes back as the bytes written, so it is reset for each
    // call. With a body size of 10 and room for 4, answers of 4, 4 and 2 bytes end the loop at 10.
    int64_t n = room;
    const XQStatus rc = r->readFn(r->readData, piece.data(), &n);
    if (rc != 0 && rc != XQHTTPC_BODY_LAST) return rc;
    // Checked before the append, which would otherwise read beyond piece.
    if (n < 0 || n > room) return XQS_INVALID;
    body.append(piece.data(), static_cast<size_t>(n));
    // The last piece may itself carry bytes, so it is appended before the flag ends the loop, even
    // if bodySize was not reached.
    if (rc == XQHTTPC_BODY_LAST) r->bodyDone = true;
    else if (n == 0) return XQS_INVALID;  // no progress
  }
  return 0;
}

// Plays a request against the script copy: reads the request body, records the request, then feeds
// the scripted response to writeFn.
XQStatus performScripted(Request* r, const Script& script) {
  const XQHttpScript& s = script.s;
  std::string body;
  if (sendsBody(r))
    if (XQStatus rc = readBody(r, s.readRoom > 0 ? s.readRoom : 16384, body)) return rc;
  // The record holds the method, the URL and each header on lines of their own, then an empty line
  // and the body, for lastScripted to return.
  std::string record = std::string(methodName(r)) + "\n" + r->url + "\n";
  if (r->headers)
    for (const std::string& l : r->headers->lines) record += l + "\n";
  record += "\n" + body;
  {
    std::lock_guard<std::mutex> lock(gScriptLock);
    gScript.last = record;
  }
  // Comes after the recording, so a test can still inspect a request that was scripted to fail.
  if (s.failPerform) return s.failStatus;
  // Without a piece size the response goes out in one piece. A body of 10 bytes with pieces of 4
  // arrives as 4, 4 and 2. An empty body gives a piece of 0, but the loop is then not entered.
  const int64_t piece = s.pieceSize > 0 ? s.pieceSize : static_cast<int64_t>(script.body.size());
  for (size_t at = 0; r->writeFn && at < script.body.size(); at += static_cast<size_t>(piece)) {
    const int64_t n = std::min<int64_t>(piece, static_cast<int64_t>(script.body.size() - at));
    if (XQStatus rc = r->writeFn(r->writeData, script.body.data() + at, n)) return rc;
  }
  r->code = s.code;
  return 0;
}

// Called by libcurl for each received piece. Returning fewer bytes than were offered makes libcurl
// stop the transfer, which is how a failing writeFn ends it; without a writeFn the data is dropped
// and counted as taken.
size_t onWrite(char* ptr, size_t size, size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  const size_t bytes = size * n;
  if (!r->writeFn) return bytes;
  if (XQStatus rc = r->writeFn(r->writeData, ptr, static_cast<int64_t>(bytes))) {
    r->callbackStatus = rc;
    return 0;
  }
  return bytes;
}

size_t onRead(char* buffer, size_t size, size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  // Returning 0 tells libcurl that the body has ended.
  if (r->bodyDone) return 0;
  int64_t count = static_cast<int64_t>(size * n);
  const int64_t room = count;
  const XQStatus rc = r->readFn(r->readData, buffer, &count);
  // A count outside the buffer is refused even when the callback reports success, and then becomes
  // XQS_INVALID.
  if ((rc != 0 && rc != XQHTTPC_BODY_LAST) || count < 0 || count > room) {
    r->callbackStatus = rc ? rc : XQS_INVALID;
    return CURL_READFUNC_ABORT;
  }
  if (rc == XQHTTPC_BODY_LAST) r->bodyDone = true;
  return static_cast<size_t>(count);
}

XQStatus performCurl(Request* r) {
  static std::once_flag once;
  // Global initialisation must happen once before the first handle, even when several threads
  // perform at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return XQS_NOMEM;
  curl_slist* list = nullptr;
  if (r->headers)
    for (const std::string& l : r->headers->lines) list = curl_slist_append(list, l.c_str());
  // A header name with nothing after the colon removes libcurl's own header, so it does not wait
  // for a 100 Continue before sending a larger body.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, r->url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, r);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // An unset or empty variable leaves libcurl's default certificate authorities in place.
  if (const char* ca = std::getenv("XQHTTPC_CA_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  const bool body = sendsBody(r);
  if (body) {
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, r);
  }
  // POST and PUT have their own libcurl modes, which also decide how the body is sent; DELETE and
  // custom names replace only the request word. A plain GET matches no branch, being libcurl's
  // default.
  if (r->method == XQHTTP_POST && r->customMethod.empty()) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (body) curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->bodySize));
    else curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else if (r->method == XQHTTP_PUT && r->customMethod.empty()) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body ? r->bodySize : 0));
  } else if (r->method == XQHTTP_DELETE || !r->customMethod.empty()) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methodName(r));
  }
  const CURLcode cc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(c);
  // Freed only after the transfer, because libcurl uses the header list without copying it.
  curl_slist_free_all(list);
  // Tested before cc: a callback failure also makes libcurl fail, and the caller should see the
  // callback's own status instead of XQHTTPC_TRANSPORT.
  if (r->callbackStatus) return r->callbackStatus;
  if (cc != CURLE_OK) return XQHTTPC_TRANSPORT;
  r->code = static_cast<int32_t>(code);
  return 0;
}

XQStatus perform(XQHttpRequest* request) {
  if (!request) return XQS_INVALID;
  auto* r = static_cast<Request*>(request->impl);
  Script script;
  {
    std::lock_guard<std::mutex> lock(gScriptLock);
    if (gScript.active) script = gScript;
  }
  // Keeps an allocation failure from leaving through the function-pointer interface as an
  // exception.
  try {
    return script.active ? performScripted(r, script) : performCurl(r);
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
}

XQStatus createRequest(XQHttpcExt*, XQPool* pool, XQHttpRequest** out) {
  if (!pool || !out) return XQS_INVALID;
  void* mem = xqso::alloc(pool, sizeof(Request));
  if (!mem) return XQS_NOMEM;
  auto* r = new (mem) Request();
  r->pool = pool;
  // Stores r as impl, from which each method recovers the Request. The caller gets the address of
  // the embedded pub, not a separate object.
  r->pub = {requestRelease, setOption, setOptionV, getInfo, perform, r};
  *out = &r->pub;
  return 0;
}

XQStatus createHeaders(XQHttpcExt*, XQPool* pool, XQHttpHeaders** out) {
  if (!pool || !out) return XQS_INVALID;
  void* mem = xqso::alloc(pool, sizeof(Headers));
  if (!mem) return XQS_NOMEM;
  auto* h = new (mem) Headers();
  h->pool = pool;
  h->pub = {headersRelease, headersAppend, h};
  *out = &h->pub;
  return 0;
}

// Replaces the whole script and forgets the last recorded request; null switches back to libcurl.
// The response body is copied, so the caller's buffer is not needed afterwards.
XQStatus setScript(XQHttpcExt*, const XQHttpScript* s) {
  std::lock_guard<std::mutex> lock(gScriptLock);
  gScript.active = s != nullptr;
  gScript.s = s ? *s : XQHttpScript{};
  gScript.body = s && s->body ? std::string(s->body, static_cast<size_t>(s->bodyLength)) : std::string();
  gScript.last.clear();
  return 0;
}

XQStatus lastScripted(XQHttpcExt*, char* buffer, int64_t capacity) {
  if (!buffer || capacity <= 0) return XQS_INVALID;
  std::lock_guard<std::mutex> lock(gScriptLock);
  // Leaves room for the terminator. A record of 10 bytes in a buffer of 8 gives 7 bytes, a zero
  // and XQS_BUFFER_SMALL; a capacity of 11 holds it whole.
  const size_t n = std::min(gScript.last.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(buffer, gScript.last.data(), n);
  buffer[n] = 0;
  return n < gScript.last.size() ? XQS_BUFFER_SMALL : 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqhttpc(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQHttpcExt>(h, "xqhttpc");
  if (!ext) return nullptr;
  ext->createRequest = createRequest;
  ext->createHeaders = createHeaders;
  ext->setScript = setScript;
  ext->lastScripted = lastScripted;
  return &ext->hdr;
}
