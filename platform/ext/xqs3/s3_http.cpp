// The S3 stand-in's HTTP mode on libcurl: path-style requests
// ("/bucket/key"), signed by libcurl's own signature version 4 for the
// service "s3", with listings read by libxml2. HTTPS checks the server's
// certificate and host name against the CA file of the kernel option
// "XQS3.CAFILE" (else the system's store).
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "s3_internal.h"
#include "text32.h"
#include "xq/kernel.h"

namespace s3standin {

namespace {

// Turns store operations into signed HTTP requests and their answers into XQS3 status codes. The
// operations go through request, which uses a fresh curl handle and fills a Reply, and statusOf
// judges the result. Listings pass through listPage, which parses one page of XML, and mostly
// through listAll, which follows the continuation tokens. A Reply's code stays 0 when the transfer
// itself failed, so curl has to be looked at first. Requests share no state but libcurl's one-time
// initialisation.
struct Reply {
  long code = 0;
  std::string body;
  CURLcode curl = CURLE_OK;
};

// libcurl delivers a body in pieces, hence the append; returning less than it offered would abort
// the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A cursor over the caller's bytes, which it does not own; they must stay valid until the transfer
// ends.
struct Upload {
  const char* data;
  size_t left;
};
// Ten bytes asked for through a 4-byte buffer go out as 4, 4 and 2; the next call returns 0, which
// libcurl takes as the end of the body.
size_t supply(char* buffer, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  const size_t take = std::min(u->left, size * n);
  std::memcpy(buffer, u->data, take);
  u->data += take;
  u->left -= take;
  return take;
}

// Percent-encodes everything but the unreserved characters (and "/" when kept).
std::string encode(const std::string& s, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because a negative char would be invalid for isalnum and would
  // index outside kHex. UTF-8 is encoded byte by byte, and a space becomes "%20".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string base(const Settings& s) {
  return std::string(s.tls ? "https://" : "http://") + s.host + ":" + std::to_string(s.port);
}

void initOnce() {
  // Global initialisation must not run twice at once, so threads that make their first request
  // together wait here for one of them.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request; the method, the URL path and query, optional headers and body.
Reply request(const Settings& s, const char* method, const std::string& pathAndQuery,
              const std::vector<std::string>& headers = {}, const void* body = nullptr, int64_t bodyLength = -1) {
  initOnce();
  Reply r;
  CURL* c = curl_easy_init();
  if (!c) {
    r.curl = CURLE_FAILED_INIT;
    return r;
  }
  const std::string url = base(s) + pathAndQuery;
  const std::string userpwd = std::string(s.keyId) + ":" + s.secret;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The signature takes its key pair from CURLOPT_USERPWD, so the two options belong together. The
  // region is fixed.
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
  curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.c_str());
  // Timeouts must not rely on signals, which are unsuitable in a process with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  // This limit covers the whole transfer, body included; a longer one ends as XQS3_UNREACHABLE.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (s.caFile[0]) curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  // The default length of -1 counts as an empty body. libcurl keeps just the address of this
  // cursor, so it has to outlive curl_easy_perform.
  Upload up{static_cast<const char*>(body), bodyLength > 0 ? size_t(bodyLength) : 0};
  // The payload is sent unsigned; the header names it so.
  struct curl_slist* list = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  if (std::strcmp(method, "PUT") == 0) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, supply);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(up.left));
    // A header name without a value removes the header, so libcurl does not wait for a "100
    // Continue" before it sends the body.
    list = curl_slist_append(list, "Expect:");
  } else if (std::strcmp(method, "HEAD") == 0) {
    // Naming HEAD as a custom request instead would leave libcurl waiting for a body that does not
    // come.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (std::strcmp(method, "GET") != 0) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  r.curl = curl_easy_perform(c);
  if (r.curl == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.code);
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

XQStatus statusOf(const Reply& r) {
  if (r.curl != CURLE_OK) return XQS3_UNREACHABLE;
  if (r.code >= 200 && r.code < 300) return 0;
  // A missing bucket also answers 404, so the body is searched before the code is taken to mean a
  // missing key. A HEAD reply has no body and therefore cannot name the bucket.
  if (r.body.find("NoSuchBucket") != std::string::npos) return XQS3_NO_SUCH_BUCKET;
  if (r.code == 404) return XQS3_NO_SUCH_KEY;
  return XQS3_FAILED;
}

std::string objectPath(const std::string& bucket, const std::string& key) {
  // Slashes inside a key stay path separators: bucket "b" and key "a/x y" give "/b/a/x%20y".
  return "/" + encode(bucket, false) + "/" + encode(key, true);
}

// Seconds since 1970 of "2024-01-01T10:00:00.000Z".
double isoTime(const std::string& t) {
  struct tm tm {};
  // Parsing stops after the seconds, leaving ".000Z" unread; text that does not match gives 0. The
  // example above yields 1704103200.
  if (!strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return 0;
  return double(timegm(&tm));
}

// Looks at direct children only and takes the first match; a missing element reads as empty text.
// The content is a copy made by libxml2 and has to be freed here.
std::string childText(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent->children; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0) {
      xmlChar* text = xmlNodeGetContent(n);
      std::string out = text ? reinterpret_cast<const char*>(text) : "";
      xmlFree(text);
      return out;
    }
  }
  return {};
}

struct Page {
  std::vector<ListingBuilder::Entry> entries;
  std::string next;  // the continuation token, when truncated
};

// One page of a version-2 listing.
XQStatus listPage(const Settings& s, const std::string& bucket, const std::string& prefix, bool delimited,
                  const std::string& token, int maxKeys, Page* out) {
  // The prefix's slashes are encoded too: bucket "b" and prefix "a/" give
  // "/b?list-type=2&prefix=a%2F".
  std::string q = "/" + encode(bucket, false) + "?list-type=2&prefix=" + encode(prefix, false);
  // With a delimiter the server folds deeper keys into CommonPrefixes, so "a/sub/y" under "a/"
  // comes back as "a/sub/".
  if (delimited) q += "&delimiter=%2F";
  if (maxKeys > 0) q += "&max-keys=" + std::to_string(maxKeys);
  if (!token.empty()) q += "&continuation-token=" + encode(token, false);
  const Reply r = request(s, "GET", q);
  if (XQStatus st = statusOf(r)) return st;
  xmlDoc* doc = xmlReadMemory(r.body.data(), int(r.body.size()), "listing.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return XQS3_FAILED;
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(n->name);
    if (name == "Contents") {
      ListingBuilder::Entry e;
      e.key = childText(n, "Key");
      e.size = std::strtoll(childText(n, "Size").c_str(), nullptr, 10);
      e.detail = childText(n, "StorageClass");
      // An empty storage class counts as none, which makes finish leave the item's detail null.
      e.hasDetail = !e.detail.empty();
      e.time = isoTime(childText(n, "LastModified"));
      out->entries.push_back(std::move(e));
    } else if (name == "CommonPrefixes") {
      // A directory has size 0, no detail and time 0, the same values memList gives it.
      out->entries.push_back({childText(n, "Prefix"), 0, false, {}, 0});
    } else if (name == "IsTruncated" && childText(root, "IsTruncated") == "true") {
      out->next = childText(root, "NextContinuationToken");
    }
  }
  xmlFreeDoc(doc);
  return 0;
}

// Every item of a listing, pages followed; the prefix's own key left out
// when it is a directory's.
XQStatus listAll(const Settings& s, const std::string& bucket, const std::string& prefix, bool delimited,
                 std::vector<ListingBuilder::Entry>* out) {
  std::string token;
  // The bound ends the loop even if a server keeps handing out tokens; reaching it is a failure,
  // not a shortened listing.
  for (int pages = 0; pages < 10000; ++pages) {
    Page p;
    if (XQStatus st = listPage(s, bucket, prefix, delimited, token, 0, &p)) return st;
    // A listing without delimiter keeps the prefix's own key, which lets a recursive deletion
    // remove it with the rest.
    for (auto& e : p.entries)
      if (!(delimited && e.key == prefix && !prefix.empty() && prefix.back() == '/')) out->push_back(std::move(e));
    if (p.next.empty()) return 0;
    token = p.next;
  }
  return XQS3_FAILED;
}

}  // namespace

std::string caFileOption(XQHndlp h) {
  if (!h) return {};
  static const char32_t kName[] = U"XQS3.CAFILE";
  XQChar buf[1024] = {};
  // The size goes in as the room in bytes, one character held back, and is read afterwards as the
  // value's length in bytes.
  size_t size = sizeof buf - sizeof(XQChar);
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  if (!get || get(h, reinterpret_cast<const XQChar*>(kName), 11, xq::NV_TEXT, buf, &size) != 0) return {};
  std::string out;
  xqstandin::toUtf8(std::u32string(reinterpret_cast<const char32_t*>(buf), size / sizeof(XQChar)), &out);
  return out;
}

XQStatus httpCheck(const Settings& s) { return statusOf(request(s, "GET", "/")); }

XQStatus httpList(const Settings& s, const std::string& bucket, const std::string& prefix, ListingBuilder& out) {
  std::vector<ListingBuilder::Entry> entries;
  if (XQStatus st = listAll(s, bucket, prefix, true, &entries)) return st;
  // Keys and common prefixes are separate elements in the answer; sorting merges them into the
  // byte order in which the in-memory map lists them.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  out.entries = std::move(entries);
  return 0;
}

XQStatus httpIsDirectory(const Settings& s, const std::string& bucket, const std::string& path, uint8_t* isDir) {
  if (path.empty()) {
    *isDir = 1;
    return 0;
  }
  Page p;
  // The added slash keeps "a" from matching a key such as "ab". One item under the prefix is proof
  // enough, so a single key is requested.
  const std::string dir = path.back() == '/' ? path : path + "/";
  if (XQStatus st = listPage(s, bucket, dir, true, {}, 1, &p)) return st;
  *isDir = p.entries.empty() ? 0 : 1;
  return 0;
}

XQStatus httpRead(const Settings& s, const std::string& bucket, const std::string& key, void* dest, uint64_t start,
                  int64_t wanted, int64_t* got) {
  *got = 0;
  // A length of 0 has no valid range, since both ends are inclusive: start 1 and wanted 3 ask for
  // "bytes=1-3".
  if (wanted == 0) return 0;
  const std::string range =
      "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + uint64_t(wanted) - 1);
  const Reply r = request(s, "GET", objectPath(bucket, key), {range});
  // This has to come before statusOf, which would report a start beyond the end as XQS3_FAILED.
  if (r.curl == CURLE_OK && r.code == 416) return XQS3_END;
  if (XQStatus st = statusOf(r)) return st;
  // A server that ignores the range answers the whole object.
  size_t from = 0;
  // A partial answer, code 206, already begins at start, so from stays 0 for it.
  if (r.code == 200) {
    if (start >= r.body.size()) return XQS3_END;
    from = size_t(start);
  }
  const size_t n = std::min(size_t(wanted), r.body.size() - from);
  std::memcpy(dest, r.body.data() + from, n);
  *got = int64_t(n);
  return 0;
}

XQStatus httpDelete(const Settings& s, const std::string& bucket, const std::string& key, uint8_t* existed) {
  // S3 reports success for deleting a missing key as well, so only a request beforehand can tell
  // whether it existed.
  const Reply head = request(s, "HEAD", objectPath(bucket, key));
  if (head.curl != CURLE_OK) return XQS3_UNREACHABLE;
  if (existed) *existed = head.code == 200 ? 1 : 0;
  return statusOf(request(s, "DELETE", objectPath(bucket, key)));
}

XQStatus httpDeleteDirectory(const Settings& s, const std::string& bucket, const std::string& key, bool recursive,
                             int64_t* deleted) {
  *deleted = 0;
  const std::string dir = key.empty() || key.back() == '/' ? key : key + "/";
  std::vector<ListingBuilder::Entry> entries;
  // The full list is gathered before the first deletion, so removing objects cannot disturb the
  // paging.
  if (XQStatus st = listAll(s, bucket, dir, !recursive, &entries)) return st;
  if (!recursive) {
    // The directory's own key is left out of a delimited listing.
    Page own;
    // The directory's own key sorts ahead of the longer keys that begin with it, so one item
    // suffices to find it.
    if (XQStatus st = listPage(s, bucket, dir, true, {}, 1, &own)) return st;
    if (!own.entries.empty() && own.entries[0].key == dir) entries.push_back(own.entries[0]);
  }
  for (const auto& e : entries) {
    // Entries such as "a/sub/" stand for deeper keys, which a deletion that is not recursive
    // leaves alone.
    if (!recursive && e.key.back() == '/' && e.key != dir) continue;
    // The first failure ends the loop; objects deleted until then stay deleted and counted.
    if (XQStatus st = statusOf(request(s, "DELETE", objectPath(bucket, e.key)))) return st;
    ++*deleted;
  }
  return 0;
}

XQStatus httpPut(const Settings& s, const std::string& bucket, const std::string& key, const void* bytes,
                 int64_t length) {
  return statusOf(request(s, "PUT", objectPath(bucket, key), {"Content-Type: application/octet-stream"}, bytes,
                          length));
}

}  // namespace s3standin
