// The stand-in S3 extension: connections to a process-wide in-memory store,
// or over HTTP to a server (s3_http.cpp), with scripted failures and a call
// log for the tests.
#include "xqs3.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "extension.h"
#include "s3_internal.h"
#include "xq/kernel.h"

namespace {

// Serves list, read, put and delete calls either from maps held in memory or, when the connection
// has an endpoint, through the HTTP functions. An operation takes the one lock, logs itself, lets
// a scripted failure cut in and then picks the store. Connections are plain pool blocks that carry
// their function pointers and settings. Listings and deletion results are heap objects which the
// caller ends through their own destroy function, and a shared counter tracks those still alive.
// The control table lets tests fill, inspect and script the same state.
struct Object {
  std::string data;
  double time = 0;
  std::string detail;
};

// For each operation, failAt and failWith run in parallel: the same index holds a countdown and
// the status it ends in.
struct State {
  std::map<std::string, std::map<std::string, Object>> buckets;
  std::vector<std::string> log;
  std::vector<int> failAt[XQS3_OPS];  // countdowns, 1 = the next call
  std::vector<XQStatus> failWith[XQS3_OPS];
  int64_t dropIndex = -1;
};
// Guards gState. Operations hold it through their HTTP requests too, so they run one at a time
// across all connections. The counter of live listings is atomic because the destroy functions
// change it without this lock.
std::mutex gLock;
State gState;

void note(const std::string& s) {
  // The log keeps the first 4096 calls and drops later ones. The caller must hold gLock.
  if (gState.log.size() < 4096) gState.log.push_back(s);
}

// The scripted status of this call of the operation, else 0.
XQStatus scripted(int32_t op) {
  XQStatus st = 0;
  auto& at = gState.failAt[op];
  auto& with = gState.failWith[op];
  // Each pending countdown drops by one per call, so several can run out together; the last one's
  // status is then returned.
  for (size_t i = 0; i < at.size();) {
    if (--at[i] == 0) {
      st = with[i];
      // Both vectors lose the same index to stay in step, and i stays put because the next
      // countdown has moved into its place.
      at.erase(at.begin() + static_cast<long>(i));
      with.erase(with.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
  return st;
}

std::string textOf(const XQS3Text* t) {
  return t && t->text ? std::string(t->text, t->length) : std::string();
}

// The log shows the path as the caller passed it, leading slashes included, while keyOf strips
// them for the lookup.
std::string raw(const char* path) { return path ? path : ""; }

std::string keyOf(const char* path) {
  if (!path) return {};
  while (*path == '/') ++path;
  return path;
}

// ---------------------------------------------------------------------------
// The in-memory store's operations.

XQStatus memList(const std::string& bucket, const std::string& prefix, s3standin::ListingBuilder& b) {
  // Indexing creates an absent bucket, so an unknown name lists as empty and not as an error.
  auto& keys = gState.buckets[bucket];
  std::string lastDir;
  // The map is sorted, so the keys that share a prefix lie side by side: start at the first and
  // stop at the first that differs.
  for (auto it = keys.lower_bound(prefix); it != keys.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    if (key.size() == prefix.size() && !prefix.empty() && prefix.back() == '/') continue;  // the directory itself
    // With prefix "a/", the key "a/sub/y" has its next slash at index 5 and is reported as the
    // directory "a/sub/".
    const size_t slash = key.find('/', prefix.size());
    if (slash != std::string::npos && slash + 1 <= key.size()) {
      const std::string dir = key.substr(0, slash + 1);
      // Keys below one directory are neighbours, so remembering the last one is enough to report
      // it once.
      if (dir != lastDir) {
        b.add(dir, 0, nullptr, 0);
        lastDir = dir;
      }
      continue;
    }
    b.add(key, static_cast<int64_t>(it->second.data.size()), &it->second.detail, it->second.time);
  }
  return 0;
}

bool memIsDirectory(const std::string& bucket, const std::string& path) {
  if (path.empty()) return true;
  auto& keys = gState.buckets[bucket];
  // A directory exists when some key begins with its name and a slash, be it the marker "a/" or an
  // object below it. "ab" does not make "a" one.
  const std::string dir = path.back() == '/' ? path : path + "/";
  auto it = keys.lower_bound(dir);
  return it != keys.end() && it->first.compare(0, dir.size(), dir) == 0;
}

// Lives in zero-filled pool memory without a constructor or destructor being run, so its members
// must stay plain data.
struct MemConn : XQS3Connection {
  s3standin::Settings settings;
};

XQStatus opList(XQS3Connection* c, const XQS3Text* bucket, const char* path, XQS3Listing** out) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  auto* conn = static_cast<MemConn*>(c);
  std::lock_guard<std::mutex> g(gLock);
  const std::string b = textOf(bucket), p = keyOf(path);
  // Logging comes before the scripted status, so calls made to fail appear in the log as well.
  note("list " + b + " " + raw(path));
  if (XQStatus st = scripted(XQS3_OP_LIST)) return st;
  s3standin::ListingBuilder builder;
  XQStatus st = conn->settings.http ? s3standin::httpList(conn->settings, b, p, builder) : memList(b, p, builder);
  if (st != 0) return st;
  // The dropped item applies to one listing: the next that succeeds takes the index and clears it.
  builder.dropIndex = gState.dropIndex;
  gState.dropIndex = -1;
  return builder.finish(out);
}

XQStatus opDelete(XQS3Connection* c, const XQS3Text* bucket, const char* key, uint64_t, uint64_t, uint8_t* existed) {
  auto* conn = static_cast<MemConn*>(c);
  std::lock_guard<std::mutex> g(gLock);
  const std::string b = textOf(bucket), k = keyOf(key);
  note("delete " + b + " " + raw(key));
  // Cleared first, so a scripted failure leaves a defined value behind.
  if (existed) *existed = 0;
  if (XQStatus st = scripted(XQS3_OP_DELETE)) return st;
  if (conn->settings.http) return s3standin::httpDelete(conn->settings, b, k, existed);
  const bool found = gState.buckets[b].erase(k) > 0;
  if (existed) *existed = found ? 1 : 0;
  return 0;
}

XQStatus opIsDirectory(XQS3Connection* c, const XQS3Text* bucket, const char* path, uint8_t* isDir) {
  if (!isDir) return XQS_INVALID;
  *isDir = 0;
  auto* conn = static_cast<MemConn*>(c);
  std::lock_guard<std::mutex> g(gLock);
  const std::string b = textOf(bucket), p = keyOf(path);
  note("isdir " + b + " " + raw(path));
  if (XQStatus st = scripted(XQS3_OP_ISDIR)) return st;
  if (conn->settings.http) return s3standin::httpIsDirectory(conn->settings, b, p, isDir);
  *isDir = memIsDirectory(b, p) ? 1 : 0;
  return 0;
}

XQStatus destroyResult(XQS3Result* r) {
  delete r;
  // Deletion results share the listings' counter, so a forgotten one shows there too.
  --s3standin::liveListings;
  return 0;
}

XQStatus opDeleteDirectory(XQS3Connection* c, const XQS3Text* bucket, const char* key, uint64_t, uint8_t* removed,
                           int32_t recursive, XQS3Result** result) {
  auto* conn = static_cast<MemConn*>(c);
  if (result) *result = nullptr;
  if (removed) *removed = 0;
  std::lock_guard<std::mutex> g(gLock);
  const std::string b = textOf(bucket), k = keyOf(key);
  note("deldir " + b + " " + raw(key) + " " + std::to_string(recursive));
  if (XQStatus st = scripted(XQS3_OP_DELDIR)) return st;
  int64_t deleted = 0;
  if (conn->settings.http) {
    // On failure the caller gets no result object and removed stays 0, even if some objects were
    // already deleted.
    if (XQStatus st = s3standin::httpDeleteDirectory(conn->settings, b, k, recursive != 0, &deleted)) return st;
  } else {
    auto& keys = gState.buckets[b];
    const std::string dir = k.empty() || k.back() == '/' ? k : k + "/";
    for (auto it = keys.lower_bound(dir); it != keys.end() && it->first.compare(0, dir.size(), dir) == 0;) {
      // Without recursion, deleting "a/" takes "a/" and "a/x" but leaves "a/sub/y", which has a
      // further slash.
      if (!recursive && it->first.find('/', dir.size()) != std::string::npos) {
        ++it;
        continue;
      }
      // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
      it = keys.erase(it);
      ++deleted;
    }
  }
  if (removed) *removed = deleted > 0 ? 1 : 0;
  if (result) {
    auto* r = new (std::nothrow) XQS3Result{deleted, destroyResult};
    if (!r) return XQS_NOMEM;
    ++s3standin::liveListings;
    *result = r;
  }
  return 0;
}

XQStatus opRead(XQS3Connection* c, const XQS3Text* bucket, const char* key, void* dest, uint64_t start,
                int64_t wanted, int64_t* got) {
  // Calls refused here return before the log and the countdowns, so they do not use up a scripted
  // failure.
  if (!got || wanted < 0 || (wanted > 0 && !dest)) return XQS_INVALID;
  *got = 0;
  auto* conn = static_cast<MemConn*>(c);
  std::lock_guard<std::mutex> g(gLock);
  const std::string b = textOf(bucket), k = keyOf(key);
  note("read " + b + " " + raw(key) + " " + std::to_string(start) + " " + std::to_string(wanted));
  if (XQStatus st = scripted(XQS3_OP_READ)) return st;
  if (conn->settings.http) return s3standin::httpRead(conn->settings, b, k, dest, start, wanted, got);
  auto& keys = gState.buckets[b];
  auto it = keys.find(k);
  if (it == keys.end()) return XQS3_NO_SUCH_KEY;
  const std::string& data = it->second.data;
  // An empty object is at its end from offset 0. Past this check the subtraction below cannot
  // wrap.
  if (start >= data.size()) return XQS3_END;
  const size_t n = std::min<size_t>(static_cast<size_t>(wanted), data.size() - start);
  std::memcpy(dest, data.data() + start, n);
  *got = static_cast<int64_t>(n);
  return 0;
}

XQStatus opPut(XQS3Connection* c, const XQS3Text* bucket, const char* key, const void* bytes, int64_t length) {
  if (length < 0 || (length > 0 && !bytes)) return XQS_INVALID;
  auto* conn = static_cast<MemConn*>(c);
  std::lock_guard<std::mutex> g(gLock);
  const std::string b = textOf(bucket), k = keyOf(key);
  note("put " + b + " " + raw(key) + " " + std::to_string(length));
  if (XQStatus st = scripted(XQS3_OP_PUT)) return st;
  // A path of nothing but slashes has no key left once they are stripped.
  if (k.empty()) return XQS3_FAILED;
  if (conn->settings.http) return s3standin::httpPut(conn->settings, b, k, bytes, length);
  // Creates the object or replaces its whole content; nothing of an older value is kept.
  Object& o = gState.buckets[b][k];
  o.data.assign(static_cast<const char*>(bytes), static_cast<size_t>(length));
  o.time = static_cast<double>(time(nullptr));
  o.detail = "STANDARD";
  return 0;
}

XQS3Connection* connect(XQS3Ext* ext, XQPool* pool, int32_t tls, int32_t, int32_t port, const XQS3Text* endpoint,
                        const XQS3Text* keyId, const XQS3Text* secret, XQStatus* status) {
  XQStatus dummy;
  if (!status) status = &dummy;
  const std::string host = textOf(endpoint);
  {
    // The lock covers only the log line and the script; the check against the server further down
    // runs without it.
    std::lock_guard<std::mutex> g(gLock);
    // The key id and the secret are deliberately absent from this line, as the tests require.
    note("connect tls=" + std::to_string(tls) + " port=" + std::to_string(port) + " host=" + host);
    if (XQStatus st = scripted(XQS3_OP_CONNECT)) {
      *status = st;
      return nullptr;
    }
  }
  if (!pool) {
    *status = XQS_INVALID;
    return nullptr;
  }
  // The zero fill also supplies the terminators of the texts copied in below without one.
  void* block = xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, sizeof(MemConn), xq::POOL_ZERO_FILL);
  if (!block) {
    *status = XQS_NOMEM;
    return nullptr;
  }
  auto* c = static_cast<MemConn*>(block);
  c->eyecatcher = XQ_EYECATCHER;
  c->name = "xqs3 connection";
  c->list = opList;
  c->deleteObject = opDelete;
  c->isDirectory = opIsDirectory;
  c->deleteDirectory = opDeleteDirectory;
  c->read = opRead;
  c->put = opPut;
  s3standin::Settings& s = c->settings;
  s.http = !host.empty();
  s.tls = tls == 1;
  s.port = port;
  const std::string id = textOf(keyId), key = textOf(secret);
  std::string ca = s.http ? s3standin::caFileOption(static_cast<XQHndlp>(ext->hdr.parent)) : std::string();
  // Equality is refused as well, because a byte must remain for the terminator: a host may have at
  // most 255 bytes.
  if (host.size() >= sizeof s.host || id.size() >= sizeof s.keyId || key.size() >= sizeof s.secret ||
      ca.size() >= sizeof s.caFile) {
    xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
    *status = XQS_INVALID;
    return nullptr;
  }
  std::memcpy(s.host, host.data(), host.size());
  std::memcpy(s.keyId, id.data(), id.size());
  std::memcpy(s.secret, key.data(), key.size());
  std::memcpy(s.caFile, ca.data(), ca.size());
  *status = s.http ? s3standin::httpCheck(s) : 0;
  if (*status != 0) {
    // The secret is overwritten before the block goes back to the pool, where it could be handed
    // out again.
    std::memset(s.secret, 0, sizeof s.secret);
    xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
    return nullptr;
  }
  return c;
}

bool copyOut(const std::string& s, char* buffer, int64_t size) {
  // The size must exceed the length to leave room for the terminator: "list" needs 5 bytes.
  // Otherwise the buffer stays untouched.
  if (!buffer || size <= static_cast<int64_t>(s.size())) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

// The functions are matched to the table's fields by position, so their order has to follow
// XQS3Control.
const XQS3Control kControl = {
    [] {
      std::lock_guard<std::mutex> g(gLock);
      // Objects, log and scripts go together; the counter of live listings is kept, since callers
      // may still hold some.
      gState = State{};
    },
    [](const char* bucket, const char* key, const void* data, int64_t length, double time, const char* detail) {
      std::lock_guard<std::mutex> g(gLock);
      Object& o = gState.buckets[bucket ? bucket : ""][keyOf(key)];
      o.data.assign(static_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
      o.time = time;
      o.detail = detail ? detail : "";
    },
    [](const char* bucket, const char* key, void* buffer, int64_t capacity, int64_t* length) {
      std::lock_guard<std::mutex> g(gLock);
      auto& keys = gState.buckets[bucket ? bucket : ""];
      auto it = keys.find(keyOf(key));
      if (it == keys.end()) return false;
      const std::string& d = it->second.data;
      // The length is the object's full size even if the buffer takes less, so a caller can see
      // that the copy was cut.
      if (length) *length = static_cast<int64_t>(d.size());
      if (buffer && capacity > 0) std::memcpy(buffer, d.data(), std::min<size_t>(d.size(), size_t(capacity)));
      return true;
    },
    [](const char* bucket) {
      std::lock_guard<std::mutex> g(gLock);
      return static_cast<int64_t>(gState.buckets[bucket ? bucket : ""].size());
    },
    [](int32_t op, int nth, XQStatus status) {
      std::lock_guard<std::mutex> g(gLock);
      // Countdowns start at 1 for the next call; from 0 the first decrement would pass the firing
      // point.
      if (op < 0 || op >= XQS3_OPS || nth < 1) return;
      gState.failAt[op].push_back(nth);
      gState.failWith[op].push_back(status);
    },
    [](int64_t index) {
      std::lock_guard<std::mutex> g(gLock);
      gState.dropIndex = index;
    },
    [] {
      std::lock_guard<std::mutex> g(gLock);
      return static_cast<int64_t>(gState.log.size());
    },
    [](int64_t n, char* buffer, int64_t size) {
      std::lock_guard<std::mutex> g(gLock);
      return n >= 0 && n < static_cast<int64_t>(gState.log.size()) && copyOut(gState.log[size_t(n)], buffer, size);
    },
    [] { return s3standin::liveListings.load(); },
};

}  // namespace

namespace s3standin {

std::atomic<int64_t> liveListings{0};

void ListingBuilder::add(const std::string& key, int64_t size, const std::string* detail, double time) {
  entries.push_back({key, size, detail && !detail->empty(), detail ? *detail : std::string(), time});
}

namespace {
// Owns everything the listing's raw pointers lead to, so the texts and items are valid until
// destroyListing.
struct Listing : XQS3Listing {
  std::vector<ListingBuilder::Entry> entries;
  std::vector<XQS3Text> texts;  // two per entry: key, detail
  std::vector<XQS3Item> storage;
  std::vector<XQS3Item*> pointers;
};
XQStatus destroyListing(XQS3Listing* l) {
  // The cast back to Listing makes delete run the vectors' destructors.
  delete static_cast<Listing*>(l);
  --liveListings;
  return 0;
}
}  // namespace

XQStatus ListingBuilder::finish(XQS3Listing** out) {
  auto* l = new (std::nothrow) Listing();
  if (!l) return XQS_NOMEM;
  // Moving the entries leaves the builder without items, so it is good for one listing.
  l->entries = std::move(entries);
  const size_t n = l->entries.size();
  // The vectors get their final size before an address is taken, since growing later would move
  // the elements. Texts point at the entries in their final place for the same reason.
  l->texts.resize(2 * n);
  l->storage.resize(n);
  l->pointers.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = l->entries[i];
    // Entry i uses texts 2i and 2i+1, so entry 3 has its key at 6 and its detail at 7.
    l->texts[2 * i] = {e.key.data(), e.key.size(), {}};
    l->texts[2 * i + 1] = {e.detail.data(), e.detail.size(), {}};
    l->storage[i] = {&l->texts[2 * i], e.size, e.hasDetail ? &l->texts[2 * i + 1] : nullptr, e.time};
    // A dropped item still counts, so the reader meets a null pointer in the middle of the list.
    l->pointers[i] = static_cast<int64_t>(i) == dropIndex ? nullptr : &l->storage[i];
  }
  l->items = l->pointers.data();
  l->count = static_cast<int64_t>(n);
  l->destroy = destroyListing;
  ++liveListings;
  *out = l;
  return 0;
}

}  // namespace s3standin

extern "C" XQ_EXPORT XQ_EXT_S* xqs3(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQS3Ext>("xqs3", h);
  if (!ext) return nullptr;
  ext->connect = connect;
  // The table and the state behind it are shared by the extensions created here, so a reset
  // through one affects the others.
  ext->control = &kControl;
  return &ext->hdr;
}
