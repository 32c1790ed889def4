// Stand-in for the kernel's WebHDFS extension: the service object, whose
// requests go over HTTP/1.1 with libcurl to the URL each request record
// names.
#include "xqwebhdfs.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fault_option.h"
#include "objects.h"
#include "pooled.h"
#include "xq/log.h"
#include "xq/status.h"

namespace {

// Replies larger than this are refused: a status is a few hundred bytes, a
// read at most what was asked for.
constexpr size_t kStatusReplyLimit = 1 << 20;
// The 60 seconds cover a whole exchange, connecting included. Sending data takes two exchanges, so
// it can last up to twice that.
constexpr long kConnectSeconds = 10;
constexpr long kRequestSeconds = 60;

// ------------------------------------------------------------ steering

struct Steering {
  // Guards every field below; the hooks and the operations may run on different threads.
  std::mutex lock;
  std::array<int64_t, XQWEBHDFS_OP_COUNT> failAt{};   // the n-th call from the reset, 0 for none
  // Calls since the last reset by operation, counted even while recording is off.
  std::array<int64_t, XQWEBHDFS_OP_COUNT> seen{};
  std::array<bool, XQWEBHDFS_OP_COUNT> always{};
  bool recording = true;
  std::vector<XQWebHdfsCall> calls;
  int64_t callCount = 0;
};
Steering& steering() {
  static Steering s;
  return s;
}

// Records the call and tells whether the steering makes it fail.
bool enter(int32_t op, const std::string& arguments, const XQWebHdfsRequestParms* rp) {
  // The operation must be within range, since it indexes the arrays unchecked; the callers here
  // pass constants.
  Steering& s = steering();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.recording) {
    XQWebHdfsCall c{};
    c.op = op;
    // The record starts zeroed and the last byte is never written, so a cut text stays terminated.
    std::strncpy(c.arguments, arguments.c_str(), sizeof c.arguments - 1);
    if (rp) {
      c.hasParms = true;
      std::memcpy(c.parms, rp, sizeof *rp);
      if (rp->text)
        std::memcpy(c.requestText, rp->text, std::min<size_t>(rp->textLength, sizeof c.requestText - 1));
    }
    s.calls.push_back(c);
    ++s.callCount;
  }
  // Counts first and compares afterwards, so the call under way is the one that can match. A
  // single failure is spent once the count moves past it.
  const int64_t n = ++s.seen[size_t(op)];
  return s.always[size_t(op)] || (s.failAt[size_t(op)] != 0 && s.failAt[size_t(op)] == n);
}

void failNth(int32_t op, int64_t nth) {
  if (op < 0 || op >= XQWEBHDFS_OP_COUNT) return;
  std::lock_guard<std::mutex> g(steering().lock);
  // Turns a distance from now into an absolute count: after 3 calls, asking for the 2nd stores 5,
  // and the fifth call fails. Zero disarms.
  steering().failAt[size_t(op)] = nth == 0 ? 0 : steering().seen[size_t(op)] + nth;
}
void failAlways(int32_t op, bool on) {
  if (op < 0 || op >= XQWEBHDFS_OP_COUNT) return;
  std::lock_guard<std::mutex> g(steering().lock);
  steering().always[size_t(op)] = on;
}
void record(bool on) {
  std::lock_guard<std::mutex> g(steering().lock);
  steering().recording = on;
}
// Copies at most capacity records but returns how many there are, so a call with capacity 0 tells
// the size to allocate.
int64_t calls(XQWebHdfsCall* out, int64_t capacity) {
  std::lock_guard<std::mutex> g(steering().lock);
  const auto& c = steering().calls;
  for (int64_t i = 0; i < capacity && size_t(i) < c.size(); ++i) out[i] = c[size_t(i)];
  return int64_t(c.size());
}
// Also turns recording back on and sets the counts to zero, so failures have to be armed after a
// reset, not before.
void reset() {
  Steering& s = steering();
  std::lock_guard<std::mutex> g(s.lock);
  s.failAt.fill(0);
  s.seen.fill(0);
  s.always.fill(false);
  s.recording = true;
  s.calls.clear();
  s.callCount = 0;
}
XQWebHdfsTestHooks gHooks{failNth, failAlways, record, calls, reset};

// ------------------------------------------------------------ the service

// What the stand-in keeps beside the service's words: the header of the
// request under way. One service object serves every caller and keeps one
// header, so callers serialise their requests.
struct ServiceState {
  XQHndlp kernel;
  std::string header;  // "Authorization: ..." as UTF-8, or empty
};
ServiceState* stateOf(XQWebHdfsService* svc) { return static_cast<ServiceState*>(svc->w1); }

std::string pathText(const char* path, int64_t length) {
  return path && length > 0 ? std::string(path, size_t(length)) : std::string();
}

// The path bytes percent-encoded but for unreserved characters and "/", so
// that "?", "#", "%", blanks and non-ASCII bytes name a file, never a query.
std::string encodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not get a negative value and the shift below has to give an
  // index from 0 to 15. The byte C3 becomes "%C3".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The URL of the request: the request text, whose trailing path bytes are
// encoded, and the query. Empty when the record does not end in the path.
std::string requestUrl(const XQWebHdfsRequestParms* rp, const char* path, int64_t pathLength,
                       const std::string& query) {
  // Checked before the subtraction below, which would wrap around if the path were longer than the
  // text.
  if (!rp || !rp->text || pathLength < 0 || rp->textLength < uint64_t(pathLength)) return {};
  const std::string text(rp->text, size_t(rp->textLength));
  const size_t base = text.size() - size_t(pathLength);
  // The text must end in exactly the given path, because that match tells where the encoding
  // starts. With a text of 20 bytes and the path "/a b", the first 16 stay as they are and the
  // rest becomes "/a%20b".
  if (text.compare(base, std::string::npos, pathText(path, pathLength)) != 0) return {};
  return text.substr(0, base) + encodePath(text.substr(base)) + "?" + query;
}

struct Reply {
  long code = 0;
  std::string body;
  std::string location;
  size_t limit = kStatusReplyLimit;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* r = static_cast<Reply*>(p);
  // Returning fewer bytes than were offered makes libcurl abort the transfer, so exchange reports
  // failure and the body never grows past the limit.
  if (r->body.size() + size * n > r->limit) {
    r->tooLarge = true;
    return 0;
  }
  r->body.append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* r = static_cast<Reply*>(p);
  // The data from libcurl is not zero-terminated, so it is copied before the string functions see
  // it.
  std::string line(data, size * n);
  // Header names have no fixed case. libcurl delivers one header line a call, and a later Location
  // replaces an earlier one.
  if (strncasecmp(line.c_str(), "Location:", 9) == 0) {
    size_t a = 9;
    while (a < line.size() && line[a] == ' ') ++a;
    size_t b = line.size();
    while (b > a && (line[b - 1] == '\r' || line[b - 1] == '\n')) --b;
    r->location = line.substr(a, b - a);
  }
  return size * n;
}

// One HTTP exchange: true when it took place (any status code).
bool exchange(ServiceState* st, const char* method, const std::string& url, const void* body, int64_t bodyLength,
              Reply& reply) {
  // A new handle for each exchange, so no option or connection carries over from one request to
  // the next.
  CURL* c = curl_easy_init();
  if (!c) return false;
  curl_slist* headers = nullptr;
  if (!st->header.empty()) headers = curl_slist_append(headers, st->header.c_str());
  // A name without a value removes the header: libcurl would otherwise add "Expect: 100-continue"
  // to larger bodies and wait for the answer.
  headers = curl_slist_append(headers, "Expect:");
  if (body) headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Replaces only the method word; whether a body is sent is decided by the POSTFIELDS options
  // below. Redirects are not followed, so the caller sees a 307 itself.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  // An empty string switches proxies off, including those named in the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestSeconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("XQWEBHDFS_CA_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  if (body) {
    // libcurl does not copy these bytes, so the body must stay valid until the transfer is over.
    // An empty body still needs a pointer that is not null.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, bodyLength ? body : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyLength));
  } else if (std::strcmp(method, "GET") != 0) {
    // PUT, POST and DELETE without data send an explicit empty body with length 0. Data that is
    // null with a count of 0 also ends up here.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.code);
  // Freed only after the transfer, because the handle refers to the list and does not copy it.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return rc == CURLE_OK;
}

// Writes the journal entry and returns the same status, so that callers can leave with one
// statement.
XQStatus fail(XQJnl* jnl) {
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_UNAVAILABLE);
  return XQS_UNAVAILABLE;
}

// A reply {"boolean": true}.
bool booleanTrue(const Reply& r) {
  if (r.code != 200) return false;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so counts as
  // false.
  const auto j = nlohmann::json::parse(r.body, nullptr, false);
  // The status code alone is not enough: WebHDFS can answer 200 with false, for instance when
  // there was nothing to delete.
  return j.is_object() && j.contains("boolean") && j["boolean"].is_boolean() && j["boolean"].get<bool>();
}

// A request that sends data: the first answer redirects (307) to where the
// data goes, which takes it.
XQStatus sendData(ServiceState* st, const char* method, const std::string& url, const void* data, int64_t count,
                  XQJnl* jnl) {
  Reply first;
  // The first request carries no data. Any answer but a 307 with a Location is a failure, even a
  // 200.
  if (!exchange(st, method, url, nullptr, 0, first) || first.code != 307 || first.location.empty()) return fail(jnl);
  // libcurl knows other schemes as well; only these two prefixes, in lower case, are accepted as a
  // target.
  if (first.location.rfind("http://", 0) != 0 && first.location.rfind("https://", 0) != 0) return fail(jnl);
  Reply second;
  // Integer division takes the whole 2xx range: 201 gives 2, 403 gives 4.
  if (!exchange(st, method, first.location, data, count, second) || second.code / 100 != 2) return fail(jnl);
  return 0;
}

std::string decimal(int64_t v) { return std::to_string(v); }

// ------------------------------------------------------------ handles

struct Handle {
  // The casts between the public handle and Handle rely on this being the first member.
  XQWebHdfsHandle pub;  // first: the handle's words
  XQWebHdfsStatusBlock block;
  // True while the caller holds a status block; handleStatus gives out no second one until it is
  // released.
  bool blockOut = false;
};

XQWebHdfsStatusBlock* handleStatus(XQWebHdfsHandle* h, uint32_t selector, uint64_t, uint64_t) {
  auto* handle = reinterpret_cast<Handle*>(h);
  // Recorded before the selector is checked, so a call with a wrong selector also appears in the
  // list.
  if (enter(XQWEBHDFS_OP_STATUS, decimal(selector), nullptr)) return nullptr;
  if (selector != XQWEBHDFS_STATUS_SELECTOR || handle->blockOut) return nullptr;
  // The caller gets a copy of its own, which must go back through handleReleaseStatus.
  auto* block = new (std::nothrow) XQWebHdfsStatusBlock(handle->block);
  handle->blockOut = block != nullptr;
  return block;
}

void handleReleaseStatus(XQWebHdfsHandle* h, uint64_t, XQWebHdfsStatusBlock* block) {
  if (!block) return;
  // Writes to the handle, so the block has to be released before the handle is closed.
  reinterpret_cast<Handle*>(h)->blockOut = false;
  delete block;
}

void handleClose(XQWebHdfsHandle* h) { delete reinterpret_cast<Handle*>(h); }

// ------------------------------------------------------------ operations

XQStatus prepare(XQWebHdfsService* svc, int32_t, uint64_t, XQJnl*) {
  ++svc->prepareCalls;
  int32_t status = 0;
  size_t size = sizeof status;
  XQHndlp h = stateOf(svc)->kernel;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const char32_t name[] = U"XQWEBHDFS.PREPARE_STATUS";
  // The size less one leaves out the terminating zero. If the option cannot be read, preparing
  // succeeds; otherwise its value is the status returned.
  if (get(h, reinterpret_cast<const XQChar*>(name), int64_t(std::size(name) - 1), xq::NV_INT32, &status,
          &size) != 0)
    return 0;
  return XQStatus(status);
}

// Keeps the header for the requests that follow, until end. A null header means none, and a forced
// failure leaves the stored one as it was.
XQStatus begin(XQWebHdfsService* svc, const XQChar* header, XQJnl* jnl) {
  int64_t n = 0;
  while (header && header[n]) ++n;
  const std::string text = header ? xqso::toUtf8(header, n) : std::string();
  if (enter(XQWEBHDFS_OP_BEGIN, text, nullptr)) return fail(jnl);
  stateOf(svc)->header = text;
  return 0;
}

XQStatus end(XQWebHdfsService* svc, XQJnl* jnl) {
  // Cleared before the steering is asked, so the header is gone even when end is made to fail.
  stateOf(svc)->header.clear();
  if (enter(XQWEBHDFS_OP_END, "", nullptr)) return fail(jnl);
  return 0;
}

// Asks for the file's status once and keeps it in the handle; handleStatus later answers from
// there without another request.
XQWebHdfsHandle* open(XQWebHdfsService* svc, const char* path, int64_t pathLength, uint32_t*,
                      const XQWebHdfsRequestParms* rp, XQJnl* jnl) {
  if (enter(XQWEBHDFS_OP_OPEN, pathText(path, pathLength), rp)) return nullptr;
  const std::string url = requestUrl(rp, path, pathLength, "op=GETFILESTATUS");
  Reply r;
  if (url.empty() || !exchange(stateOf(svc), "GET", url, nullptr, 0, r) || r.code != 200) return nullptr;
  const auto j = nlohmann::json::parse(r.body, nullptr, false);
  // A 200 whose body lacks the expected object is written to the journal; the earlier exits return
  // null without an entry.
  if (!j.is_object() || !j.contains("FileStatus") || !j["FileStatus"].is_object()) {
    fail(jnl);
    return nullptr;
  }
  const auto& fs = j["FileStatus"];
  auto* handle = new (std::nothrow) Handle{};
  if (!handle) return nullptr;
  handle->pub.status = handleStatus;
  handle->pub.releaseStatus = handleReleaseStatus;
  handle->pub.close = handleClose;
  // Read only if it is an unsigned number; a missing or negative length leaves the size at its
  // initial value.
  if (fs.contains("length") && fs["length"].is_number_unsigned()) handle->block.size = fs["length"].get<uint64_t>();
  handle->block.directory = fs.contains("type") && fs["type"] == "DIRECTORY" ? 1 : 0;
  return &handle->pub;
}

XQStatus removePath(XQWebHdfsService* svc, const char* path, int64_t pathLength, int32_t recursive,
                    const XQWebHdfsRequestParms* rp, XQJnl* jnl) {
  if (enter(XQWEBHDFS_OP_DELETE, pathText(path, pathLength) + " " + decimal(recursive), rp)) return fail(jnl);
  const std::string url =
      requestUrl(rp, path, pathLength, std::string("op=DELETE&recursive=") + (recursive == 1 ? "true" : "false"));
  Reply r;
  if (url.empty() || !exchange(stateOf(svc), "DELETE", url, nullptr, 0, r) || !booleanTrue(r)) return fail(jnl);
  return 0;
}

XQStatus makeDirectory(XQWebHdfsService* svc, const char* path, int64_t pathLength, int32_t permission,
                       const XQWebHdfsRequestParms* rp, XQJnl* jnl) {
  if (enter(XQWEBHDFS_OP_MKDIRS, pathText(path, pathLength) + " " + decimal(permission), rp)) return fail(jnl);
  std::string query = "op=MKDIRS";
  // Zero is a permission of its own, so only negative values leave the parameter out. The digits
  // are sent in decimal and WebHDFS reads them as octal: pass 755, not 0755, which would go out as
  // 493.
  if (permission >= 0) query += "&permission=" + decimal(permission);
  const std::string url = requestUrl(rp, path, pathLength, query);
  Reply r;
  if (url.empty() || !exchange(stateOf(svc), "PUT", url, nullptr, 0, r) || !booleanTrue(r)) return fail(jnl);
  return 0;
}

XQStatus read(XQWebHdfsService* svc, const char* path, int64_t pathLength, int64_t offset, int64_t length,
              int32_t bufferSize, void* destination, int64_t count, const XQWebHdfsRequestParms* rp, XQJnl* jnl) {
  if (enter(XQWEBHDFS_OP_READ,
            pathText(path, pathLength) + " " + decimal(offset) + " " + decimal(length) + " " + decimal(bufferSize) +
                " " + decimal(count),
            rp))
    return fail(jnl);
  if (count < 0 || offset < 0 || (count > 0 && !destination)) return fail(jnl);
  std::string query = "op=OPEN&offset=" + decimal(offset) + "&length=" + decimal(count);
  if (bufferSize > 0) query += "&buffersize=" + decimal(bufferSize);
  const std::string url = requestUrl(rp, path, pathLength, query);
  Reply r;
  // Together with the size test below this demands exactly count bytes: a longer reply aborts the
  // transfer and a shorter one fails, and the destination is written only on success.
  r.limit = size_t(count);
  if (url.empty() || !exchange(stateOf(svc), "GET", url, nullptr, 0, r) || r.code != 200 ||
      r.body.size() != size_t(count))
    return fail(jnl);
  if (count) std::memcpy(destination, r.body.data(), size_t(count));
  return 0;
}

XQStatus create(XQWebHdfsService* svc, const char* path, int64_t pathLength, int32_t overwrite, int64_t blockSize,
                int32_t replication, int32_t permission, int32_t bufferSize, const void* data, int64_t count,
                const XQWebHdfsRequestParms* rp, XQJnl* jnl) {
  if (enter(XQWEBHDFS_OP_CREATE,
            pathText(path, pathLength) + " " + decimal(overwrite) + " " + decimal(blockSize) + " " +
                decimal(replication) + " " + decimal(permission) + " " + decimal(bufferSize) + " " + decimal(count),
            rp))
    return fail(jnl);
  if (count < 0 || (count > 0 && !data)) return fail(jnl);
  std::string query = std::string("op=CREATE&overwrite=") + (overwrite == 1 ? "true" : "false");
  // Block size, replication and buffer size go out only when positive, which leaves the server's
  // defaults in force. Permission differs in that zero is sent too.
  if (blockSize > 0) query += "&blocksize=" + decimal(blockSize);
  if (replication > 0) query += "&replication=" + decimal(replication);
  if (permission >= 0) query += "&permission=" + decimal(permission);
  if (bufferSize > 0) query += "&buffersize=" + decimal(bufferSize);
  const std::string url = requestUrl(rp, path, pathLength, query);
  if (url.empty()) return fail(jnl);
  return sendData(stateOf(svc), "PUT", url, data, count, jnl);
}

XQStatus append(XQWebHdfsService* svc, const char* path, int64_t pathLength, int32_t bufferSize, const void* data,
                int64_t count, const XQWebHdfsRequestParms* rp, XQJnl* jnl) {
  if (enter(XQWEBHDFS_OP_APPEND,
            pathText(path, pathLength) + " " + decimal(bufferSize) + " " + decimal(count), rp))
    return fail(jnl);
  // Checked after enter, so a call with bad arguments is still recorded and counted.
  if (count < 0 || (count > 0 && !data)) return fail(jnl);
  std::string query = "op=APPEND";
  if (bufferSize > 0) query += "&buffersize=" + decimal(bufferSize);
  const std::string url = requestUrl(rp, path, pathLength, query);
  if (url.empty()) return fail(jnl);
  // The same two steps as create, but with POST, the method WebHDFS expects for appending.
  return sendData(stateOf(svc), "POST", url, data, count, jnl);
}

XQStatus releaseService(void* p) {
  auto* svc = static_cast<XQWebHdfsService*>(p);
  // The state lives on the C++ heap, outside the pool, so it is deleted while svc can still be
  // read; the pool goes last.
  delete stateOf(svc);
  svc->w1 = nullptr;
  return xq::destroyObject(svc->pool);
}

XQWebHdfsService* service(XQWebHdfsExt* ext, XQJnl*) {
  auto* h = static_cast<XQHndlp>(ext->hdr.parent);
  if (xqso::optionIsOne(h, U"XQWEBHDFS.FAILFIRST")) return nullptr;
  auto* svc = static_cast<XQWebHdfsService*>(xqso::newPooledObject(h, "xqwebhdfs service", sizeof(XQWebHdfsService)));
  if (!svc) return nullptr;
  auto* state = new (std::nothrow) ServiceState{h, {}};
  if (!state) {
    // The release function is not replaced until the state exists, so this runs the one
    // newPooledObject left in place.
    xq::destroyObject(svc);
    return nullptr;
  }
  svc->w1 = state;
  svc->release = releaseService;
  svc->prepare = prepare;
  svc->begin = begin;
  svc->end = end;
  svc->open = open;
  svc->remove = removePath;
  svc->makeDirectory = makeDirectory;
  svc->read = read;
  svc->create = create;
  svc->append = append;
  return svc;
}

}  // namespace

extern "C" XQ_EXPORT XQWebHdfsTestHooks* xqwebhdfsTestHooks() { return &gHooks; }

extern "C" XQ_EXPORT XQ_EXT_S* xqwebhdfs(XQHndlp h, XQJnl*) {
  // Comes before any service can start an exchange; libcurl allows repeated calls, so loading the
  // extension again does no harm.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto* ext = xqso::newExtension<XQWebHdfsExt>(h, "xqwebhdfs");
  if (!ext) return nullptr;
  ext->service = service;
  return &ext->hdr;
}
