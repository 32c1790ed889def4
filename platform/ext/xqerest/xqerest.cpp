// The REST extension: one request per send on libcurl. The request body is
// read through the caller's reader, the reply is converted to the asked
// encoding and handed to the caller's writer in pieces.
#include "xqerest.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "extension.h"

namespace {

// Shared by all clients in the process, in bytes. It starts at 0, which makes deliver hand over
// the whole reply in one call.
std::atomic<uint64_t> gPieceSize{0};

struct Client : XQERestClient {
  std::vector<std::string> headers;  // UTF-8 lines
  // HTTP status of the last completed exchange, or 0 when there was none or the last send failed
  // before getting a reply.
  uint32_t status = 0;
};

// A time-out setting in milliseconds from the environment, else the default.
long timeoutMs(const char* name, long fallback) {
  // Only a whole positive decimal number is taken: "200" gives 200, while "200ms", "0" and "-5"
  // give the fallback. Zero must not pass through, since libcurl reads a zero total time-out as no
  // limit.
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  return (*end == '\0' && ms > 0) ? ms : fallback;
}
std::atomic<bool> gFailClientCreate{false};

// libcurl may call this several times for one reply, so it appends. Returning anything but the
// byte count received would make libcurl abort the transfer.
size_t onWrite(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The journal passed to the call wins over the request's own, and the kernel's default is looked
// up only when both are null.
XQJnl* journalOf(XQJnl* given, const XQERestRequest* r) {
  if (given) return given;
  if (r->jnl) return r->jnl;
  return xq::serviceData<XQJnl>(Exported_XQHandle, xq::K_DEFAULT_JNL);
}

// The failure text and libcurl's short description of what went wrong.
XQStatus fail(XQJnl* jnl, const XQERestRequest* r, const char* what) {
  if (jnl) {
    std::u32string line;
    // A null or empty failure text leaves only libcurl's description, without the ": " separator.
    for (const XQChar* t = r->failureText; t && *t; ++t) line += static_cast<char32_t>(*t);
    if (!line.empty()) line += U": ";
    line += xqso::fromUtf8(what, static_cast<int64_t>(std::char_traits<char>::length(what)));
    xqlMessageToJnl(jnl, XQ_SEV_ERROR, xq::wide(U"%Us"), 3, reinterpret_cast<const XQChar*>(line.c_str()));
  }
  return XQEREST_EXCHANGE_FAILED;
}

// Reads the body through the caller's reader, at most bodyLength bytes.
XQStatus readBody(XQERestRequest* r, std::string* body) {
  // Without a reader or with a zero length the reader is never called and the body stays empty.
  if (!r->reader || r->bodyLength == 0) return 0;
  char room[16384];
  for (int rounds = 0;; ++rounds) {
    uint64_t count = sizeof room;
    const XQStatus st = r->reader(r->readerContext, room, &count);
    if (st != 0 && st != XQEREST_BODY_END) return st;
    // The body never grows past bodyLength, so this cannot wrap. With 10 bytes left and 16
    // delivered, 10 are kept and the loop ends.
    const uint64_t left = r->bodyLength - body->size();
    body->append(room, count < left ? count : left);
    if (st == XQEREST_BODY_END || body->size() == r->bodyLength) return 0;
    // Empty answers are tolerated at first, but one that comes after more than 1000 rounds ends
    // the send.
    if (count == 0 && rounds > 1000) return XQS_INVALID;  // a reader that never ends
  }
}

// Hands the converted reply to the writer in order and stops at the first non-zero status, which
// becomes the result of send. An empty reply never reaches the writer.
XQStatus deliver(XQERestRequest* r, const std::string& reply) {
  if (!r->writer || reply.empty()) return 0;
  std::string out;
  uint64_t unit = 1;
  if (r->responseEncoding == XQ_ENC_XQCHAR) {
    const std::u32string wide = xqso::fromUtf8(reply.data(), static_cast<int64_t>(reply.size()));
    out.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char32_t));
    unit = sizeof(char32_t);
  } else {
    out = reply;
  }
  uint64_t piece = gPieceSize.load();
  // Rounds down to whole units: 6 becomes 4 for four-byte characters, and 3 becomes 0, which then
  // means the whole reply. UTF-8 has a unit of 1, so there a piece can end inside a multi-byte
  // character.
  piece -= piece % unit;
  if (piece == 0) piece = out.size();
  for (uint64_t at = 0; at < out.size(); at += piece) {
    const uint64_t n = out.size() - at < piece ? out.size() - at : piece;
    if (XQStatus st = r->writer(r->writerContext, out.data() + at, n)) return st;
  }
  return 0;
}

// Returns 0 for any HTTP reply, a 404 included; callers learn the code through readStatus. A
// non-zero result means bad arguments, a failing callback, no memory or a failed exchange.
XQStatus send(XQERestClient* client, XQERestRequest* r, XQJnl* given) {
  auto* self = static_cast<Client*>(client);
  // Cleared before any check, so a send that fails early does not leave the previous exchange's
  // status behind.
  self->status = 0;
  if (!r || !r->url) return XQS_INVALID;
  if (r->responseEncoding != XQ_ENC_XQCHAR && r->responseEncoding != XQ_ENC_UTF8) return XQS_INVALID;
  const char* method = nullptr;
  switch (r->method) {
    case XQEREST_GET: method = "GET"; break;
    case XQEREST_POST: method = "POST"; break;
    case XQEREST_PUT: method = "PUT"; break;
    case XQEREST_DELETE: method = "DELETE"; break;
    default: return XQS_INVALID;
  }
  int64_t urlChars = 0;
  while (r->url[urlChars]) ++urlChars;
  const std::string url = xqso::toUtf8(r->url, urlChars);
  std::string body;
  // The whole body is gathered before a connection exists, so a failing reader means nothing is
  // sent and no curl handle needs releasing.
  if (XQStatus st = readBody(r, &body)) return st;

  CURL* c = curl_easy_init();
  if (!c) return XQS_NOMEM;
  std::string reply;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  // An empty proxy string also overrides proxy settings from the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for time-outs, which matters in a multi-threaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs("XQEREST_CONNECT_TIMEOUT_MS", 10000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs("XQEREST_TIMEOUT_MS", 30000));
  struct curl_slist* lines = nullptr;
  for (const std::string& h : self->headers) {
    struct curl_slist* more = curl_slist_append(lines, h.c_str());
    // On failure the append leaves the old list intact, so it still has to be freed here.
    if (!more) {
      curl_slist_free_all(lines);
      curl_easy_cleanup(c);
      return XQS_NOMEM;
    }
    lines = more;
  }
  if (lines) curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host in the URL, on top of the chain check
  // above.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("XQEREST_CA_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  if (r->method == XQEREST_POST) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size must be set before the copy, because libcurl otherwise measures the body with
    // strlen and would cut it at a zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (r->method != XQEREST_GET) {
    // Setting post fields below switches the handle to POST; this replaces the verb on the wire.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    // A PUT always states its length (0 without a body), so that the peer
    // does not wait for a body that never comes.
    if (!body.empty() || r->method == XQEREST_PUT) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
  }
  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(c);
  // libcurl does not copy the header list, so it has to outlive the transfer.
  curl_slist_free_all(lines);
  if (rc != CURLE_OK) return fail(journalOf(given, r), r, curl_easy_strerror(rc));
  // Stored before delivery, so the status stays readable even when the writer fails.
  self->status = static_cast<uint32_t>(code);
  return deliver(r, reply);
}

// Lines add up on the client and go with each later send. The scan finishes before anything is
// stored, so a refused line changes nothing; a line break inside one would otherwise start a
// second header.
XQStatus addHeader(XQERestClient* client, const XQChar* line) {
  if (!client || !line) return XQS_INVALID;
  int64_t chars = 0;
  for (; line[chars]; ++chars)
    if (line[chars] == '\r' || line[chars] == '\n') return XQS_INVALID;
  static_cast<Client*>(client)->headers.push_back(xqso::toUtf8(line, chars));
  return 0;
}

XQStatus readStatus(XQERestClient* client, uint32_t* status) {
  if (!client || !status) return XQS_INVALID;
  *status = static_cast<Client*>(client)->status;
  return 0;
}

XQStatus destroyClient(void* p) {
  // Deleting as Client releases the header lines too.
  delete static_cast<Client*>(p);
  return 0;
}

XQERestClient* createClient(XQERestExt*, XQJnl*) {
  if (gFailClientCreate.load()) return nullptr;
  static std::once_flag once;
  // libcurl's global setup has to run before the first handle is made, and call_once keeps
  // concurrent first callers from racing through it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto* c = new (std::nothrow) Client();
  if (!c) return nullptr;
  c->eyecatcher = XQ_EYECATCHER;
  c->name = "xqerest client";
  c->destroy = destroyClient;
  c->send = send;
  c->addHeader = addHeader;
  c->readStatus = readStatus;
  return c;
}

// Both switches write process-wide state, so a change reaches existing clients and lasts until it
// is set back.
const XQERestControl kControl = {
    [](uint64_t bytes) { gPieceSize = bytes; },
    [](bool fail) { gFailClientCreate = fail; },
};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqerest(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQERestExt>("xqerest", h);
  if (!ext) return nullptr;
  ext->createClient = createClient;
  ext->control = &kControl;
  return &ext->hdr;
}
