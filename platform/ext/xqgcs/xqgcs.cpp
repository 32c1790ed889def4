// Stand-in for the kernel's GCS extension: in-memory buckets shared by every
// client of the process, scripted failures and an ordered call log.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "xq/status.h"
#include "xqgcs.h"

namespace {

// Keeps buckets and objects in one process-wide store and serves two function tables over it: the
// client calls a driver makes, and a control table for tests. A client call typically takes the
// store's lock, logs itself, lets a scripted failure answer in its place and only then touches the
// data. Written bytes gather under a write handle and become an object when that handle is closed.
// Failures, holds and the log belong to the store, not to a client, so a script can be used up by
// whichever client calls first.
struct StoredObject {
  std::string data;
  int64_t time1 = 0;
  int64_t time2 = 0;
};

struct Bucket {
  int32_t state = XQGCS_BUCKET_OK;
  // When not 0, a bucket check fails with this status even though the bucket exists and is not
  // refused.
  XQStatus checkStatus = 0;
  // Ordered by name, which gives listings their order and puts the names sharing a prefix next to
  // each other.
  std::map<std::string, StoredObject> objects;
};

// The bytes of an open write, kept as the chunks written so that a large
// object is copied once more at the close rather than at every regrowth.
struct PendingWrite {
  std::string bucket;
  std::string name;
  std::vector<std::string> chunks;
  size_t size = 0;
};

struct Failure {
  int32_t op;
  int remaining;  // calls to let pass first
  XQStatus status;
  bool always;
};

struct LoggedCall {
  XQGCSCall call{};
  std::string bucket;
  std::string name;
};

// Everything here is read and changed under mu. The condition variable serves both directions of a
// hold: writers wait on it to be let go, and a test waits on it for writers to arrive.
struct Store {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, Bucket> buckets;
  std::map<int32_t, PendingWrite> writes;
  int32_t nextWriteHandle = 1;
  int32_t nextConnection = 0;
  std::map<std::string, std::string> domainKeys;
  bool workloadIdentity = false;
  std::string unknownPrefix;
  bool unknownPrefixSet = false;
  std::deque<Failure> failures;
  bool holdWrites = false;
  int writePermits = 0;
  // Writes parked at this moment, not a running total: each one adds itself before waiting and
  // takes itself off on waking.
  int heldWrites = 0;
  std::deque<LoggedCall> log;  // a deque keeps the texts in place as it grows
  bool logging = true;
  int64_t liveClients = 0;
};

Store& S() {
  static Store s;
  return s;
}

struct Client : XQGCSClient {
  // Owned by the client so that the pointer given out stays good after the lock is dropped. The
  // next successful objectInfo on the same client overwrites it.
  std::string lastInfoName;  // the name an objectInfo call handed out
};

// Logs a call; the caller holds the store's lock.
void logCall(int32_t op, const char* bucket, int64_t bucketLen, const char* name, int64_t nameLen,
             int32_t keySource = -1, uint64_t start = 0, int64_t length = 0, int32_t writeHandle = 0,
             int64_t bytes = 0) {
  Store& s = S();
  if (!s.logging) return;
  LoggedCall& l = s.log.emplace_back();
  if (bucket) l.bucket.assign(bucket, static_cast<size_t>(bucketLen));
  if (name) l.name.assign(name, static_cast<size_t>(nameLen));
  l.call.op = op;
  l.call.keySource = keySource;
  l.call.start = start;
  l.call.length = length;
  l.call.writeHandle = writeHandle;
  l.call.bytes = bytes;
}

// The scripted failure of this call of the operation, or 0; the caller
// holds the store's lock.
XQStatus scriptedFailure(int32_t op) {
  Store& s = S();
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if (it->op != op) continue;
    if (it->remaining > 0) {
      --it->remaining;
      continue;
    }
    const XQStatus st = it->status;
    if (!it->always) s.failures.erase(it);
    return st;
  }
  return 0;
}

// Splits a failure in two: the return value says only that the call failed, and the reason goes to
// status. With a null status the reason is lost, as in initialise and connect.
XQStatus fail(XQStatus* status, XQStatus st) {
  if (status) *status = st;
  return XQGCS_CALL_FAILED;
}

// The caller holds the lock, and the pointer must not be used after releasing it, since a reset
// destroys the buckets.
Bucket* findBucket(const char* bucket, int64_t len) {
  auto it = S().buckets.find(std::string(bucket ? bucket : "", bucket ? static_cast<size_t>(len) : 0));
  return it == S().buckets.end() ? nullptr : &it->second;
}

XQStatus destroyClient(void* p) {
  auto* c = static_cast<Client*>(p);
  {
    std::lock_guard<std::mutex> g(S().mu);
    logCall(XQGCS_OP_DESTROY_CLIENT, nullptr, 0, nullptr, 0);
    --S().liveClients;
  }
  delete c;
  return 0;
}

XQStatus initialise(XQGCSClient*, int32_t version, int32_t, XQJnl*) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_INITIALISE, nullptr, 0, nullptr, 0);
  // Comes before the version check, so a call with a wrong version also uses up a scripted
  // failure.
  if (XQStatus st = scriptedFailure(XQGCS_OP_INITIALISE)) return fail(nullptr, st);
  return version == 20 ? 0 : XQS_INVALID;
}

XQStatus connect(XQGCSClient*, int64_t, int32_t keySource, const char* key, int64_t keyLen, int32_t* handle,
                 int32_t* state, int64_t, XQJnl*, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_CONNECT, nullptr, 0, nullptr, 0, keySource);
  if (!handle) return XQS_INVALID;
  if (XQStatus st = scriptedFailure(XQGCS_OP_CONNECT)) return fail(nullptr, st);
  // These two sources need key text. Workload identity needs none but must have been switched on
  // through the control table, and a source outside the range is refused.
  const bool keyed = keySource == XQGCS_KEY_AUTH_DOMAIN || keySource == XQGCS_KEY_GIVEN;
  if ((keyed && (!key || keyLen <= 0)) ||
      (keySource == XQGCS_KEY_WORKLOAD_IDENTITY && !S().workloadIdentity) ||
      keySource < XQGCS_KEY_AUTH_DOMAIN || keySource > XQGCS_KEY_WORKLOAD_IDENTITY)
    return XQS_INVALID;
  *handle = S().nextConnection++;
  if (state) *state = 1;
  return 0;
}

XQStatus checkBucket(XQGCSClient*, int32_t handle, const char* bucket, int64_t bucketLen, int32_t* state,
                     XQStatus* status, int32_t, XQJnl*, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_CHECK_BUCKET, bucket, bucketLen, nullptr, 0);
  if (status) *status = 0;
  if (XQStatus st = scriptedFailure(XQGCS_OP_CHECK_BUCKET)) return fail(status, st);
  Bucket* b = findBucket(bucket, bucketLen);
  if (!b) return fail(status, XQGCS_STATUS_NOT_FOUND);
  // Set before the checks below, so a caller learns the bucket's state even when the check then
  // fails.
  if (state) *state = b->state;
  if (b->state == XQGCS_BUCKET_REFUSED) return fail(status, XQGCS_STATUS_FAILED);
  if (b->checkStatus) return fail(status, b->checkStatus);
  return 0;
}

XQStatus list(XQGCSClient*, int32_t, const char* bucket, int64_t bucketLen, XQGCSItem** items, int64_t* count,
              int64_t, XQStatus* status, int64_t, XQJnl*, int32_t prefixFlag, const char* prefix,
              int64_t prefixLen, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  const std::string p = prefixFlag && prefix ? std::string(prefix, static_cast<size_t>(prefixLen)) : "";
  logCall(XQGCS_OP_LIST, bucket, bucketLen, p.data(), static_cast<int64_t>(p.size()));
  if (status) *status = 0;
  if (!items || !count) return XQS_INVALID;
  if (XQStatus st = scriptedFailure(XQGCS_OP_LIST)) return fail(status, st);
  Bucket* b = findBucket(bucket, bucketLen);
  if (!b) return fail(status, XQGCS_STATUS_NOT_FOUND);
  if (S().unknownPrefixSet && p == S().unknownPrefix) return fail(status, XQGCS_STATUS_UNKNOWN_PREFIX);
  int64_t n = 0;
  // lower_bound lands on the first name not below the prefix, and matches are contiguous, so the
  // scan can stop at the first mismatch. With a/1, b, b/1, b/2, c and the prefix "b/", it starts
  // at b/1, stops at c and counts 2.
  for (auto it = b->objects.lower_bound(p); it != b->objects.end() && it->first.compare(0, p.size(), p) == 0; ++it)
    ++n;
  // No matches gives a null array with a count of 0 and still succeeds; freeItems copes, as
  // deleting a null array does nothing.
  auto* out = n ? new (std::nothrow) XQGCSItem[static_cast<size_t>(n)]() : nullptr;
  if (n && !out) return fail(status, XQGCS_STATUS_FAILED);
  int64_t i = 0;
  // The lock has been held since the count, so the same n entries follow from the same start and
  // the prefix need not be compared again.
  for (auto it = b->objects.lower_bound(p); i < n; ++it, ++i) {
    out[i].name = new char[it->first.size() + 1];
    std::memcpy(out[i].name, it->first.c_str(), it->first.size() + 1);
    out[i].time1 = it->second.time1;
    out[i].time2 = it->second.time2;
    out[i].size = static_cast<int64_t>(it->second.data.size());
  }
  *items = out;
  *count = n;
  return 0;
}

XQStatus freeItems(XQGCSClient*, XQGCSItem* items, int64_t count, int64_t, XQJnl*, int64_t) {
  {
    std::lock_guard<std::mutex> g(S().mu);
    logCall(XQGCS_OP_FREE_ITEMS, nullptr, 0, nullptr, 0, -1, 0, 0, 0, count);
    // There is no status argument here, so the scripted status is itself the return value, unlike
    // in the calls that go through fail.
    if (XQStatus st = scriptedFailure(XQGCS_OP_FREE_ITEMS)) {
      // The items go all the same: a failed free must not leak them.
      for (int64_t i = 0; i < count; ++i) delete[] items[i].name;
      delete[] items;
      return st;
    }
  }
  // Each name is an array of its own, so the count must be the one list returned with these items.
  for (int64_t i = 0; i < count; ++i) delete[] items[i].name;
  delete[] items;
  return 0;
}

XQStatus objectInfo(XQGCSClient* c, int32_t, const char* bucket, int64_t bucketLen, const char* name,
                    int64_t nameLen, XQGCSItem* item, XQStatus* status, int64_t, int32_t, XQJnl*, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_OBJECT_INFO, bucket, bucketLen, name, nameLen);
  if (status) *status = 0;
  if (!item || !name) return XQS_INVALID;
  if (XQStatus st = scriptedFailure(XQGCS_OP_OBJECT_INFO)) return fail(status, st);
  Bucket* b = findBucket(bucket, bucketLen);
  if (!b) return fail(status, XQGCS_STATUS_NOT_FOUND);
  auto it = b->objects.find(std::string(name, static_cast<size_t>(nameLen)));
  if (it == b->objects.end()) return fail(status, XQGCS_STATUS_NOT_FOUND);
  auto* cl = static_cast<Client*>(c);
  cl->lastInfoName = it->first;
  item->name = cl->lastInfoName.data();
  item->time1 = it->second.time1;
  item->time2 = it->second.time2;
  item->size = static_cast<int64_t>(it->second.data.size());
  return 0;
}

XQStatus deleteObject(XQGCSClient*, int32_t, const char* bucket, int64_t bucketLen, const char* name,
                      int64_t nameLen, XQStatus* status, int64_t, XQJnl*, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_DELETE, bucket, bucketLen, name, nameLen);
  if (status) *status = 0;
  if (XQStatus st = scriptedFailure(XQGCS_OP_DELETE)) return fail(status, st);
  Bucket* b = findBucket(bucket, bucketLen);
  // A missing bucket, a null name and an absent object all give the same status, so deleting an
  // object twice reports not found the second time.
  if (!b || !name || b->objects.erase(std::string(name, static_cast<size_t>(nameLen))) == 0)
    return fail(status, XQGCS_STATUS_NOT_FOUND);
  return 0;
}

XQStatus read(XQGCSClient*, int32_t, const char* bucket, int64_t bucketLen, const char* name, int64_t nameLen,
              void** dest, int64_t* length, XQStatus* status, int64_t, XQJnl*, int32_t, uint64_t start, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  // Kept apart because length is both input and output: it is zeroed before any failure can
  // return, while the log still needs what was asked for.
  const int64_t wanted = length ? *length : 0;
  if (status) *status = 0;
  if (!dest || !*dest || !length || wanted < 0 || !name) {
    logCall(XQGCS_OP_READ, bucket, bucketLen, name, nameLen, -1, start, wanted);
    return XQS_INVALID;
  }
  *length = 0;
  XQStatus st = scriptedFailure(XQGCS_OP_READ);
  Bucket* b = st ? nullptr : findBucket(bucket, bucketLen);
  // Without a bucket there is no end to compare with; the blank iterator only fills the variable,
  // and the test below looks at b first.
  auto it = b ? b->objects.find(std::string(name, static_cast<size_t>(nameLen))) : decltype(b->objects.end()){};
  if (!st && (!b || it == b->objects.end())) st = XQGCS_STATUS_NOT_FOUND;
  if (st) {
    logCall(XQGCS_OP_READ, bucket, bucketLen, name, nameLen, -1, start, wanted);
    return fail(status, st);
  }
  const std::string& data = it->second.data;
  const uint64_t size = data.size();
  // The start is compared first because size - start is unsigned and would wrap. For 10 bytes,
  // start 8 and 4 wanted give min(2, 4) = 2, and start 42 gives 0.
  const int64_t n = start >= size ? 0 : static_cast<int64_t>(std::min<uint64_t>(size - start, wanted));
  if (n) std::memcpy(*dest, data.data() + start, static_cast<size_t>(n));
  *length = n;
  // Logged last so that the entry can carry the bytes delivered; the lock is held throughout, so
  // the order of the log does not suffer.
  logCall(XQGCS_OP_READ, bucket, bucketLen, name, nameLen, -1, start, wanted, 0, n);
  return 0;
}

XQStatus openWrite(XQGCSClient*, int32_t, int32_t* writeHandle, int32_t, const char* bucket, int64_t bucketLen,
                   const char* name, int64_t nameLen, XQStatus* status, int64_t, XQJnl*, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  if (status) *status = 0;
  if (!writeHandle || !name) {
    logCall(XQGCS_OP_OPEN_WRITE, bucket, bucketLen, name, nameLen);
    return XQS_INVALID;
  }
  XQStatus st = scriptedFailure(XQGCS_OP_OPEN_WRITE);
  if (!st && !findBucket(bucket, bucketLen)) st = XQGCS_STATUS_NOT_FOUND;
  if (st) {
    logCall(XQGCS_OP_OPEN_WRITE, bucket, bucketLen, name, nameLen);
    return fail(status, st);
  }
  // Handles keep counting across a reset, so one left over from before it finds nothing instead of
  // reaching a newer write.
  const int32_t wh = S().nextWriteHandle++;
  PendingWrite& w = S().writes[wh];
  w.bucket.assign(bucket, static_cast<size_t>(bucketLen));
  w.name.assign(name, static_cast<size_t>(nameLen));
  *writeHandle = wh;
  // Logged only now because the entry records the new handle; the failing paths above log without
  // one.
  logCall(XQGCS_OP_OPEN_WRITE, bucket, bucketLen, name, nameLen, -1, 0, 0, wh);
  return 0;
}

XQStatus write(XQGCSClient*, int32_t, int32_t writeHandle, const void* bytes, int64_t length, XQStatus* status,
               int64_t, XQJnl*, int64_t) {
  Store& s = S();
  std::unique_lock<std::mutex> g(s.mu);
  if (status) *status = 0;
  // Waiting gives up the lock, so control calls and other clients go on meanwhile. The count goes
  // up before the notify because awaitHeldWrites sleeps on the same condition variable and tests
  // that count.
  if (s.holdWrites) {
    ++s.heldWrites;
    s.cv.notify_all();
    s.cv.wait(g, [&s] { return !s.holdWrites || s.writePermits > 0; });
    --s.heldWrites;
    // A permit is spent only while the hold is still on; a writer woken by the end of the hold
    // owes none.
    if (s.holdWrites) --s.writePermits;
  }
  // Logged after the wait, so the log shows the order in which writes were let through, not the
  // order in which they arrived.
  logCall(XQGCS_OP_WRITE, nullptr, 0, nullptr, 0, -1, 0, 0, writeHandle, length);
  // Fails before the bytes are added, so the write stays open with its earlier chunks and can be
  // continued.
  if (XQStatus st = scriptedFailure(XQGCS_OP_WRITE)) return fail(status, st);
  auto it = s.writes.find(writeHandle);
  if (it == s.writes.end()) return fail(status, XQGCS_STATUS_NOT_FOUND);
  if (length < 0 || (length && !bytes)) return XQS_INVALID;
  try {
    it->second.chunks.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(length));
    it->second.size += static_cast<size_t>(length);
  } catch (const std::bad_alloc&) {
    return fail(status, XQGCS_STATUS_FAILED);
  }
  return 0;
}

XQStatus closeWrite(XQGCSClient*, int32_t, int32_t writeHandle, XQStatus* status, int64_t, XQJnl*, int64_t) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_CLOSE_WRITE, nullptr, 0, nullptr, 0, -1, 0, 0, writeHandle);
  if (status) *status = 0;
  auto it = S().writes.find(writeHandle);
  if (it == S().writes.end()) return fail(status, XQGCS_STATUS_NOT_FOUND);
  // Taken out of the map before anything can fail. A failed close thus uses up the handle and
  // drops its bytes, and closing again reports not found.
  PendingWrite w = std::move(it->second);
  S().writes.erase(it);
  if (XQStatus st = scriptedFailure(XQGCS_OP_CLOSE_WRITE)) return fail(status, st);
  Bucket* b = findBucket(w.bucket.data(), static_cast<int64_t>(w.bucket.size()));
  if (!b) return fail(status, XQGCS_STATUS_NOT_FOUND);
  std::string data;
  try {
    // One reservation for the total avoids regrowth: chunks "ab" and "ef" reserve 4 bytes and join
    // as "abef".
    data.reserve(w.size);
    for (const std::string& c : w.chunks) data += c;
  } catch (const std::bad_alloc&) {
    return fail(status, XQGCS_STATUS_FAILED);
  }
  // Replaces the bytes of an object already there but leaves its two times alone; a new object
  // starts with both at 0.
  b->objects[w.name].data = std::move(data);
  return 0;
}

XQStatus readAuthDomainKey(XQGCSClient*, XQPool* pool, const XQChar* domain, int64_t, char** key, XQJnl*) {
  std::lock_guard<std::mutex> g(S().mu);
  // The length argument is ignored; the domain is measured up to its terminator.
  int64_t domainLen = 0;
  while (domain && domain[domainLen]) ++domainLen;
  const std::string d = domain ? xqso::toUtf8(domain, domainLen) : "";
  logCall(XQGCS_OP_READ_AUTH_DOMAIN_KEY, nullptr, 0, d.data(), static_cast<int64_t>(d.size()));
  if (!key || !pool) return XQS_INVALID;
  if (XQStatus st = scriptedFailure(XQGCS_OP_READ_AUTH_DOMAIN_KEY)) return fail(nullptr, st);
  auto it = S().domainKeys.find(d);
  if (it == S().domainKeys.end()) return XQGCS_CALL_FAILED;
  // Comes from the caller's pool with room for the terminator, because the key is handed back
  // without a length.
  auto* out = static_cast<char*>(xqso::alloc(pool, it->second.size() + 1));
  if (!out) return XQS_NOMEM;
  std::memcpy(out, it->second.c_str(), it->second.size() + 1);
  *key = out;
  return 0;
}

int32_t workloadIdentityAvailable(XQGCSClient*, XQJnl*) {
  std::lock_guard<std::mutex> g(S().mu);
  logCall(XQGCS_OP_WORKLOAD_IDENTITY, nullptr, 0, nullptr, 0);
  return S().workloadIdentity ? 1 : 0;
}

XQGCSClient* createClient(XQGCSExt*, XQJnl*) {
  {
    std::lock_guard<std::mutex> g(S().mu);
    logCall(XQGCS_OP_CREATE_CLIENT, nullptr, 0, nullptr, 0);
    // A pointer is all this call can return, so the scripted status itself is not passed on.
    if (scriptedFailure(XQGCS_OP_CREATE_CLIENT)) return nullptr;
  }
  auto* c = new (std::nothrow) Client();
  if (!c) return nullptr;
  c->eyecatcher = XQ_EYECATCHER;
  c->destroy = destroyClient;
  c->initialise = initialise;
  c->connect = connect;
  c->checkBucket = checkBucket;
  c->list = list;
  c->objectInfo = objectInfo;
  c->deleteObject = deleteObject;
  c->read = read;
  c->openWrite = openWrite;
  c->write = write;
  c->closeWrite = closeWrite;
  c->freeItems = freeItems;
  c->readAuthDomainKey = readAuthDomainKey;
  c->workloadIdentityAvailable = workloadIdentityAvailable;
  // The mutex is not recursive: the block above must have ended before it is locked again here.
  std::lock_guard<std::mutex> g(S().mu);
  ++S().liveClients;
  return c;
}

// The control interface.

void reset() {
  Store& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.buckets.clear();
  s.writes.clear();
  s.domainKeys.clear();
  s.workloadIdentity = false;
  s.unknownPrefixSet = false;
  s.unknownPrefix.clear();
  s.failures.clear();
  s.holdWrites = false;
  s.writePermits = 0;
  s.log.clear();
  s.logging = true;
  s.cv.notify_all();
}

void setBucket(const char* bucket, int32_t state) {
  std::lock_guard<std::mutex> g(S().mu);
  // Creates the bucket if it is new; otherwise only the state changes and its objects stay.
  S().buckets[bucket].state = state;
}

void putObject(const char* bucket, const char* name, const void* data, int64_t length, int64_t time1,
               int64_t time2) {
  std::lock_guard<std::mutex> g(S().mu);
  // Creates the bucket as well when needed, in its default usable state.
  StoredObject& o = S().buckets[bucket].objects[name];
  o.data.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  o.time1 = time1;
  o.time2 = time2;
}

bool getObject(const char* bucket, const char* name, void* data, int64_t capacity, int64_t* length) {
  std::lock_guard<std::mutex> g(S().mu);
  Bucket* b = findBucket(bucket, static_cast<int64_t>(std::strlen(bucket)));
  if (!b) return false;
  auto it = b->objects.find(name);
  if (it == b->objects.end()) return false;
  const int64_t size = static_cast<int64_t>(it->second.data.size());
  if (length) *length = size;
  // Copies no more than fits, while length reports the full size: a 10-byte object and a capacity
  // of 8 give 8 bytes and a length of 10. Null data asks for the size alone.
  if (data) std::memcpy(data, it->second.data.data(), static_cast<size_t>(std::min(size, capacity)));
  return true;
}

void setAuthDomainKey(const char* domain, const char* key) {
  std::lock_guard<std::mutex> g(S().mu);
  S().domainKeys[domain] = key;
}

void setWorkloadIdentity(bool available) {
  std::lock_guard<std::mutex> g(S().mu);
  S().workloadIdentity = available;
}

void setUnknownPrefix(const char* prefix) {
  std::lock_guard<std::mutex> g(S().mu);
  S().unknownPrefix = prefix;
  S().unknownPrefixSet = true;
}

void failOperation(int32_t op, int nth, XQStatus status, bool always) {
  std::lock_guard<std::mutex> g(S().mu);
  // Stores the calls to let pass: nth 3 becomes 2, while 1, 0 or a negative number hits the very
  // next call.
  S().failures.push_back({op, nth > 1 ? nth - 1 : 0, status, always});
}

void failBucketCheck(const char* bucket, XQStatus status) {
  std::lock_guard<std::mutex> g(S().mu);
  S().buckets[bucket].checkStatus = status;
}

void holdWrites(bool hold) {
  std::lock_guard<std::mutex> g(S().mu);
  S().holdWrites = hold;
  // Leftover permits would otherwise let writes slip through the next hold.
  if (!hold) S().writePermits = 0;
  S().cv.notify_all();
}

void releaseWrites(int count) {
  std::lock_guard<std::mutex> g(S().mu);
  // Permits add up and wait for writes that have not arrived yet: releasing 2 with one write
  // parked lets the next one pass as well.
  S().writePermits += count;
  S().cv.notify_all();
}

void awaitHeldWrites(int count) {
  std::unique_lock<std::mutex> g(S().mu);
  // Needs that many writes parked at the same time and has no timeout, so too few writers block
  // the caller for good.
  S().cv.wait(g, [count] { return S().heldWrites >= count; });
}

int64_t callCount() {
  std::lock_guard<std::mutex> g(S().mu);
  return static_cast<int64_t>(S().log.size());
}

bool callAt(int64_t index, XQGCSCall* out) {
  std::lock_guard<std::mutex> g(S().mu);
  if (index < 0 || index >= static_cast<int64_t>(S().log.size()) || !out) return false;
  LoggedCall& l = S().log[static_cast<size_t>(index)];
  *out = l.call;
  // These point into the log's own strings, so they last until a reset clears it; later calls only
  // append.
  out->bucket = l.bucket.c_str();
  out->name = l.name.c_str();
  return true;
}

int64_t liveClients() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().liveClients;
}

void setLogging(bool on) {
  std::lock_guard<std::mutex> g(S().mu);
  S().logging = on;
}

// Filled by position, so the order must match the struct. Entries of the same signature, such as
// releaseWrites and awaitHeldWrites, could be swapped without a compile error.
const XQGCSControl kControl = {reset,        setBucket,       putObject,       getObject,      setAuthDomainKey,
                               setWorkloadIdentity, setUnknownPrefix, failOperation, failBucketCheck,
                               holdWrites,   releaseWrites,   awaitHeldWrites, callCount,      callAt,
                               liveClients,  setLogging};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqgcs(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQGCSExt>(h, "xqgcs");
  if (!ext) return nullptr;
  ext->createClient = createClient;
  // Each loaded extension points at the same table, and so at the same store.
  ext->control = &kControl;
  return &ext->hdr;
}
