// The GCS driver: create and destroy, connect with its key sources, listings
// with virtual directories, reads, object information, deletion and the
// duplication of parameters. The write streams are in gcs_stream.cpp.
#include <cstring>
#include <iterator>

#include "gcs.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"

using namespace xq;

namespace {

// Fills an XQUFS object's driver slots and serves them from a context held in the object's driver
// holder. Creation copies the parameters and loads the queue extension but opens nothing; connect
// must succeed before a listing, read, lookup or delete gets past its connection test. Both
// listings join the root with the path, fetch the store's items, turn them into entries from the
// context's pool and hand the items back to the client. The slot's lister walks the items twice,
// first to size the entry array and then to fill it, using a set of names already seen. Reads
// share the current object and read position in the object's context.
const char32_t kLoggerName[] = U"App.xq.xqhdf.gcs";

// len counts characters without the terminator, so U"xqgcs" is passed with 5.
XQ_EXT_S* loadExtension(XQHndlp h, const char32_t* name, int64_t len, XQJnl* jnl) {
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), len, jnl);
}

// Null when there is no handle or no log facility. The name's length is passed without its
// terminator: the array has 17 elements, so 16 is handed over.
XQLogger* gcsLogger() {
  XQHndlp h = Exported_XQHandle;
  void* facility = h ? serviceData(h, K_LOG_FACILITY) : nullptr;
  if (!facility) return nullptr;
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, wide(kLoggerName),
                                                                 std::size(kLoggerName) - 1);
}

// A zero-filled copy of exactly len bytes, or null when len is 0. False when
// the copy cannot be had.
bool copyText(XQPool* pool, const char* src, uint64_t len, char** out, uint64_t* outLen) {
  *out = nullptr;
  *outLen = 0;
  if (len == 0) return true;
  auto* copy = static_cast<char*>(ufs::poolAlloc(pool, len));
  if (!copy) return false;
  std::memcpy(copy, src, len);
  *out = copy;
  *outLen = len;
  return true;
}

// A terminated copy of len bytes.
char* terminatedCopy(XQPool* pool, const char* src, uint64_t len) {
  // The block is not zero-filled because each of its len + 1 bytes is written below.
  auto* copy = static_cast<char*>(ufs::poolAlloc(pool, len + 1, false));
  if (!copy) return nullptr;
  std::memcpy(copy, src, len);
  copy[len] = 0;
  return copy;
}

// Frees the copied texts and the context, but neither the client nor the extension, which
// destroyGCS releases first. It also takes a half-filled context: the block starts zero-filled, so
// a text not yet copied is null and is skipped. The driver holder is left alone, so a caller that
// has already stored the context there must clear it.
void freeGCSContext(XQPool* pool, XQUFSGCSContext* g) {
  if (!g) return;
  // The key's bytes are overwritten before the block returns to the pool, where a later allocation
  // could otherwise find them.
  if (g->key) std::memset(g->key, 0, g->keyLen);
  ufs::poolFree(pool, g->key);
  ufs::poolFree(pool, g->authDomain);
  ufs::poolFree(pool, g->bucket);
  ufs::poolFree(pool, g);
}

// The relative name of an object: the text after the root and the one
// separator that follows it, unless the root already ends with the
// separator; the whole name under an empty root.
uint64_t relativeOffset(const XQUFSContext* ctx) {
  // Root "data" gives 5 and so does root "data/": under either, "data/x.csv" has the relative name
  // "x.csv".
  if (ctx->rootLen == 0) return 0;
  return ctx->root[ctx->rootLen - 1] == '/' ? ctx->rootLen : ctx->rootLen + 1;
}

// The relative name points into info->name and is no block of its own, so it must not be freed
// separately and lives only as long as the name. A name no longer than the skipped part leaves
// both fields as they were: "data/" under root "data" has length 5 and skip 5. Callers therefore
// pass an info in which these fields are already zero.
void setObjectRelativeName(const XQUFSContext* ctx, XQUFSObjectInfo* info) {
  const uint64_t skip = relativeOffset(ctx);
  if (skip == 0) {
    info->relName = info->name;
    info->relNameLen = info->nameLen;
  } else if (info->nameLen > skip) {
    info->relName = info->name + skip;
    info->relNameLen = info->nameLen - skip;
  }
}

// ---------------------------------------------------------------------------
// The seen set of a listing: names in 16384 chains, the chain chosen by the
// hash of the name. Two names are the same only when their bytes are.
constexpr uint32_t kSeenBuckets = 16384;

// The set owns the node but only borrows the name, which may be the front part of a longer text
// and so has no terminator at len.
struct SeenNode {
  SeenNode* next;
  const char* name;
  uint64_t len;
};

// Zero bytes and spaces do not change the hash, so "a b" and "ab" share a chain; add tells them
// apart by length and bytes. As an example, "a" (97) becomes 99425 after the shift by 10 and 98928
// after the exclusive or, which the mask in add turns into chain 624.
uint32_t nameHash(const char* s, uint64_t len) {
  uint32_t hv = 0;
  for (uint64_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x00 || c == 0x20) continue;
    hv += c;
    hv += hv << 10;
    hv ^= hv >> 6;
  }
  return hv;
}

// make must succeed before add, which uses the buckets without a test. clear empties the chains
// but keeps the bucket array for another round; release gives up both.
struct SeenSet {
  XQPool* pool;
  SeenNode** buckets;

  bool make() {
    // The zero fill is what makes each chain start out empty.
    buckets = static_cast<SeenNode**>(ufs::poolAlloc(pool, sizeof(SeenNode*) * kSeenBuckets));
    return buckets != nullptr;
  }
  void clear() {
    // Lets release run after a make that failed.
    if (!buckets) return;
    for (uint32_t b = 0; b < kSeenBuckets; ++b) {
      for (SeenNode* n = buckets[b]; n;) {
        SeenNode* next = n->next;
        ufs::poolFree(pool, n);
        n = next;
      }
      buckets[b] = nullptr;
    }
  }
  void release() {
    clear();
    ufs::poolFree(pool, buckets);
    buckets = nullptr;
  }
  // Adds the name (kept by pointer): 1 when added, 0 when present, -1 when
  // the node cannot be had.
  int add(const char* name, uint64_t len) {
    // The mask picks a chain only because kSeenBuckets is a power of two. head is a reference into
    // the array, so assigning it below relinks the chain itself.
    SeenNode*& head = buckets[nameHash(name, len) & (kSeenBuckets - 1)];
    for (SeenNode* n = head; n; n = n->next)
      if (n->len == len && std::memcmp(n->name, name, len) == 0) return 0;
    auto* node = static_cast<SeenNode*>(ufs::poolAlloc(pool, sizeof(SeenNode), false));
    if (!node) return -1;
    *node = {head, name, len};
    head = node;
    return 1;
  }
};

// The counting pass and the filling pass must skip the same items, otherwise the entry array's
// size would not match what is put into it.
bool validItemName(const XQGCSItem& item) { return item.name != nullptr; }

// Virtual directories that the items reveal below the prefix length L, counted
// with the rule the listing itself follows: each item's whole name is seen
// first, then every directory "name[0..k]/" for a separator at k >= L that
// is not the name's last byte.
XQStatus countVirtualDirs(SeenSet& seen, const XQGCSItem* items, int64_t count, uint64_t L, int64_t* dirs) {
  *dirs = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!validItemName(items[i])) continue;
    const char* name = items[i].name;
    const uint64_t len = std::strlen(name);
    // Order matters here: if the item "data/a/" comes before "data/a/b", the directory is already
    // present and is not counted. In the reverse order the directory is counted, and the item
    // "data/a/" still gets its own entry.
    if (seen.add(name, len) < 0) return XQS_NOMEM;
    // With L = 5, "data/a/b/c" (length 10) has separators at 6 and 8 and so reveals "data/a/" and
    // "data/a/b/"; the one at 4 lies below L. Writing k + 1 < len rather than subtracting from len
    // keeps an empty name from wrapping around.
    for (uint64_t k = L; k + 1 < len; ++k) {
      if (name[k] != '/') continue;
      const int added = seen.add(name, k + 1);
      if (added < 0) return XQS_NOMEM;
      *dirs += added;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The slots.

XQStatus connectGCS(XQUFS* o) {
  // Builds a new client, finds a key for it, connects and checks the bucket, and only then
  // replaces the client in the context. Until that point each failure after the client's creation
  // goes through failWith, so a reconnect that fails leaves the earlier client and handle in use.
  XQUFSContext* ctx = ufs::contextOf(o);
  XQUFSGCSContext* g = ufs::gcsOf(o);
  if (!ctx || !g) return XQS_UNAVAILABLE;
  XQHndlp h = Exported_XQHandle;
  XQJnl* jnl = ufs::journalOf(o);
  // The extension stays in the context even when the connect fails later, so the next attempt does
  // not load it again.
  if (!g->gcsExt) {
    g->gcsExt = h ? reinterpret_cast<XQGCSExt*>(loadExtension(h, U"xqgcs", 5, jnl)) : nullptr;
    if (!g->gcsExt) {
      if (jnl) xqlMessageToJnl(jnl, XQ_SEV_ERROR, wide(U"XQGCSDRIVER: Could not load XQGCS extension"), 0);
      return XQS_UNAVAILABLE;
    }
  }
  XQGCSClient* client = g->gcsExt->createClient(g->gcsExt, jnl);
  if (!client) return XQS_UNAVAILABLE;
  // A connect that fails takes its new client with it; a kept connection
  // stays as it was.
  auto failWith = [client](XQStatus st) {
    destroyObject(client);
    return st;
  };
  if (client->initialise(client, 20, 0, jnl) != 0) return failWith(XQS_UNAVAILABLE);

  XQLogger* logger = gcsLogger();
  // The key sources are tried in a fixed order: the authentication domain, the key from the
  // parameters, then workload identity. A configured domain whose key cannot be read ends the
  // connect; it does not fall through to the next source. Workload identity passes a null key of
  // length 0.
  int32_t keySource;
  const char* key = nullptr;
  int64_t keyLen = 0;
  char* domainKey = nullptr;
  if (g->authDomainLen) {
    XQ_LOG(logger, XQ_LOG_FINER, "XQUFS(gcsGetAuthDomainKey): [Enter] authDomain: >%.*hs<",
           static_cast<int>(g->authDomainLen), g->authDomain);
    // Eight bytes are reserved for each UTF-8 byte, plus eight more. The transcoder is offered one
    // XQChar less than the block holds, which leaves room for the terminator written after it.
    const uint64_t blockBytes = 8 * g->authDomainLen + 8;
    auto* wideName = static_cast<XQChar*>(ufs::poolAlloc(ctx->pool, blockBytes, false));
    if (!wideName) return failWith(XQS_NOMEM);
    auto* tp = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(h));
    int64_t outBytes = 0;
    XQStatus st = tp ? tp->transcode(tp, g->authDomain, static_cast<int64_t>(g->authDomainLen), wideName,
                                     static_cast<int64_t>(blockBytes - sizeof(XQChar)), &outBytes, nullptr)
                     : XQS_UNAVAILABLE;
    // A name in which the transcoder replaced malformed UTF-8 is still looked up; only other
    // statuses stop before the key is read.
    if (st == 0 || st == XQS_UTF8_REPLACED) {
      wideName[outBytes / sizeof(XQChar)] = 0;
      st = client->readAuthDomainKey(client, ctx->pool, wideName, 0, &domainKey, jnl);
    }
    ufs::poolFree(ctx->pool, wideName);
    XQ_LOG(logger, XQ_LOG_FINER, "XQUFS(gcsGetAuthDomainKey): [Exit] status=0x%x", st);
    if (st != 0 || !domainKey) return failWith(XQUFS_DOMAIN_KEY_UNREADABLE);
    key = domainKey;
    keyLen = skStrLen(domainKey);
    keySource = XQGCS_KEY_AUTH_DOMAIN;
  } else if (g->keyLen) {
    key = g->key;
    keyLen = static_cast<int64_t>(g->keyLen);
    keySource = XQGCS_KEY_GIVEN;
  } else if (client->workloadIdentityAvailable(client, jnl)) {
    XQ_LOG(logger, XQ_LOG_TRACE, "XQUFS(XQUFSConnectGCS): key source: XQGCS_WORKLOAD_IDENTITY.");
    keySource = XQGCS_KEY_WORKLOAD_IDENTITY;
  } else {
    XQ_LOG(logger, XQ_LOG_TRACE, "XQUFS(XQUFSConnectGCS): key source unknown.");
    return failWith(XQUFS_NO_KEY_SOURCE);
  }

  // Starts negative because gcsConnected accepts only handles from 0 up.
  int32_t handle = -1;
  int32_t state = 0;
  const XQStatus rc = client->connect(client, 0, keySource, key, keyLen, &handle, &state, 0, jnl, 0);
  // Runs before rc is examined, so the domain's key is wiped and freed whether or not the connect
  // succeeded. A key from the parameters is not touched, as domainKey is then null, and it remains
  // for later connects.
  if (domainKey) {
    // The domain's key is needed for the connect only.
    std::memset(domainKey, 0, static_cast<size_t>(keyLen));
    ufs::poolFree(ctx->pool, domainKey);
  }
  if (rc != 0) return failWith(XQUFS_CONNECT_FAILED);
  XQStatus checkStatus = 0;
  state = 0;
  const XQStatus checked = client->checkBucket(client, handle, g->bucket, static_cast<int64_t>(g->bucketLen), &state,
                                               &checkStatus, 2, jnl, 0);
  // Tested ahead of the two statuses so that a refusal keeps its own result even when the check
  // also reports an error.
  if (state == XQGCS_BUCKET_REFUSED) return failWith(XQUFS_BUCKET_REFUSED);
  if (checkStatus != 0 || checked != 0) return failWith(XQUFS_BUCKET_CHECK_FAILED);

  // The handle came from the new client, so client and handle have to be replaced together.
  destroyObject(g->client);
  g->client = client;
  g->handle = handle;
  return 0;
}

// The store's items under the root joined with the path: the prefix and
// its length L (the whole bucket when both are empty). The caller frees the
// items through the client and the prefix into the context's pool.
struct StoreListing {
  XQGCSItem* items = nullptr;
  int64_t count = 0;
  char* prefix = nullptr;
  uint64_t L = 0;
};

XQStatus listStore(XQUFS* o, const char* path, uint64_t pathLen, XQUFSDirectoryListing* listing,
                   StoreListing& out) {
  XQUFSContext* ctx = ufs::contextOf(o);
  XQUFSGCSContext* g = ufs::gcsOf(o);
  if (!ctx || !ufs::gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  if (!listing || (pathLen && !path)) return XQS_INVALID;
  // joinName returns null both for an empty result and for a failed allocation; the length in
  // out.L tells them apart.
  out.prefix = ufs::joinName(ctx->pool, ctx->root, ctx->rootLen, path, pathLen, &out.L);
  if (!out.prefix && out.L) return XQS_NOMEM;
  XQStatus status = 0;
  const XQStatus rc =
      g->client->list(g->client, g->handle, g->bucket, static_cast<int64_t>(g->bucketLen), &out.items, &out.count,
                      0, &status, 0, ufs::journalOf(o), out.L ? 1 : 0, out.prefix, static_cast<int64_t>(out.L), 0);
  // The client reports through its return value and through status, and either one fails the
  // listing. The prefix is freed here, so after a failure callers return at once and must not call
  // endStoreListing.
  if (rc != 0 || status != 0) {
    ufs::poolFree(ctx->pool, out.prefix);
    return status == XQGCS_STATUS_UNKNOWN_PREFIX ? XQUFS_PREFIX_UNKNOWN : XQUFS_LIST_FAILED;
  }
  return 0;
}

// Frees the items through the client, whose status becomes the result of a
// listing that succeeded, and the prefix.
XQStatus endStoreListing(XQUFS* o, StoreListing& sl, XQStatus result) {
  // Has to run once for each listStore that succeeded, also when building the entries failed; an
  // earlier failure takes precedence over the status of freeing.
  XQUFSGCSContext* g = ufs::gcsOf(o);
  const XQStatus freed = g->client->freeItems(g->client, sl.items, sl.count, 0, ufs::journalOf(o), 0);
  ufs::poolFree(ufs::contextOf(o)->pool, sl.prefix);
  return result == 0 ? freed : result;
}

// A listing entry for an item: a zero-filled info with a terminated copy of
// the name and the item's size and times; null when it cannot be had.
XQUFSObjectInfo* itemEntry(XQPool* pool, const XQGCSItem& item, uint64_t len) {
  auto* info = static_cast<XQUFSObjectInfo*>(ufs::poolAlloc(pool, sizeof(XQUFSObjectInfo)));
  char* name = info ? terminatedCopy(pool, item.name, len) : nullptr;
  // Reached when either allocation failed; poolFree ignores the null info of the first case.
  if (!name) {
    ufs::poolFree(pool, info);
    return nullptr;
  }
  info->name = name;
  info->nameLen = len;
  info->size = item.size;
  // The times cross over: the item's time2 becomes modified, and its time1 becomes the info's
  // time2. objectInfoGCS assigns them the same way, so a listing and a lookup agree.
  info->modified = static_cast<double>(item.time2);
  info->time2 = static_cast<double>(item.time1);
  return info;
}

XQStatus listVirtualDirGCS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSDirectoryListing* listing) {
  StoreListing sl;
  if (XQStatus st = listStore(o, path, pathLen, listing, sl)) return st;
  XQUFSContext* ctx = ufs::contextOf(o);
  const XQGCSItem* items = sl.items;
  const int64_t count = sl.count;
  const uint64_t L = sl.L;

  XQStatus result = 0;
  SeenSet seen{ctx->pool, nullptr};
  int64_t dirs = 0;
  if (!seen.make())
    result = XQS_NOMEM;
  else
    result = countVirtualDirs(seen, items, count, L, &dirs);
  if (result == 0) {
    // Room for each item and each counted directory. The extra slot keeps the request from being
    // zero bytes for an empty listing and is not part of capacity.
    listing->entries = static_cast<XQUFSObjectInfo**>(
        ufs::poolAlloc(ctx->pool, sizeof(XQUFSObjectInfo*) * static_cast<uint64_t>(count + dirs + 1)));
    listing->count = 0;
    if (!listing->entries) result = XQS_NOMEM;
    // The set still holds each name from the counting pass. Without emptying it, add would find
    // the directories present and the loop below would create none. It also drops the pointers
    // into the items' names before the set is refilled from the entries' copies.
    seen.clear();
  }
  const int64_t capacity = count + dirs;
  for (int64_t i = 0; result == 0 && i < count; ++i) {
    const XQGCSItem& item = items[i];
    if (!validItemName(item)) continue;
    const uint64_t len = std::strlen(item.name);
    XQUFSObjectInfo* info = itemEntry(ctx->pool, item, len);
    if (!info) {
      result = XQS_NOMEM;
      break;
    }
    char* name = info->name;
    setObjectRelativeName(ctx, info);
    if (seen.add(name, len) < 0) {
      ufs::poolFree(ctx->pool, name);
      ufs::poolFree(ctx->pool, info);
      result = XQS_NOMEM;
      break;
    }
    // Repeats the counting rule on the copied name. Each directory is appended before the item
    // that revealed it, so "data/a/b" yields "data/a/" first and then itself.
    for (uint64_t k = L; result == 0 && k + 1 < len; ++k) {
      if (name[k] != '/') continue;
      const uint64_t dirLen = k + 1;
      // Seen by its bytes in the object's own name copy, which outlives the set.
      const int added = seen.add(name, dirLen);
      if (added == 0) continue;
      // A negative result from add leaves dir null, so a failed node and a failed directory
      // allocation share the error branch below.
      auto* dir = added > 0 ? static_cast<XQUFSObjectInfo*>(ufs::poolAlloc(ctx->pool, sizeof(XQUFSObjectInfo)))
                            : nullptr;
      char* dirName = dir ? terminatedCopy(ctx->pool, name, dirLen) : nullptr;
      if (!dirName || listing->count >= capacity) {
        ufs::poolFree(ctx->pool, dir);
        result = XQS_NOMEM;
        break;
      }
      dir->name = dirName;
      dir->nameLen = dirLen;
      // A virtual directory keeps the separator that follows the root.
      dir->relName = dirName + ctx->rootLen;
      dir->relNameLen = dirLen - ctx->rootLen;
      // The directory has no times of its own and takes those of the first item that revealed it.
      dir->modified = info->modified;
      dir->time2 = info->time2;
      dir->isDirectory = 0;
      // deleteObjectGCS recognises a virtual directory by this flag, as isDirectory stays 0.
      dir->virtualDir = XQUFS_VIRTUAL_DIRECTORY;
      listing->entries[listing->count++] = dir;
    }
    // Covers a failure in the directory loop as well as a full array. The item's entry is not in
    // the listing yet, so it is freed here. The set may still point at the name, but release frees
    // nodes without reading names.
    if (result != 0 || listing->count >= capacity) {
      ufs::poolFree(ctx->pool, name);
      ufs::poolFree(ctx->pool, info);
      if (result == 0) result = XQS_NOMEM;
      break;
    }
    listing->entries[listing->count++] = info;
  }
  seen.release();
  return endStoreListing(o, sl, result);
}

XQStatus readBytesGCS(XQUFS* o, XQUFSObjectInfo* info, void* dest, int64_t* length, uint64_t offset) {
  XQUFSContext* ctx = ufs::contextOf(o);
  XQUFSGCSContext* g = ufs::gcsOf(o);
  if (!ctx || !ufs::gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  // A null info means the object of the previous read. An info passed in becomes the current
  // object below, so it must outlive later reads that pass null.
  if (!info) info = ctx->current;
  if (!info) return XQUFS_NOT_FOUND;
  if (!dest || !length || *length < 0) return XQS_INVALID;
  // Only reads at the current position use and move readPos. With readPos at 100, such a read of
  // 50 bytes leaves it at 150, while a read at an explicit offset leaves it unchanged.
  const uint64_t start = offset == XQUFS_CURRENT_POSITION ? ctx->readPos : offset;
  void* target = dest;
  XQStatus status = 0;
  XQStatus rc = g->client->read(g->client, g->handle, g->bucket, static_cast<int64_t>(g->bucketLen), info->name,
                                static_cast<int64_t>(info->nameLen), &target, length, &status, 0,
                                ufs::journalOf(o), 32, start, 0);
  if (rc == 0) rc = status;
  // *length carries the wanted count in and the received count out; a successful read of no bytes
  // is reported as the end.
  if (rc == 0 && *length == 0) rc = XQS_END;
  if (offset == XQUFS_CURRENT_POSITION) ctx->readPos = start + static_cast<uint64_t>(*length);
  ctx->current = info;
  return rc;
}

XQStatus writeBytesGCS(XQUFS* o) {
  // A missing connection is reported first; with one, direct writes are unsupported and the
  // write-stream slots are the way to write.
  if (!ufs::gcsConnected(ufs::gcsOf(o))) return XQUFS_NOT_CONNECTED;
  return XQS_UNSUPPORTED;
}

XQStatus objectInfoGCS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSObjectInfo* info) {
  XQUFSContext* ctx = ufs::contextOf(o);
  XQUFSGCSContext* g = ufs::gcsOf(o);
  if (!ctx || !ufs::gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  if (!path || pathLen == 0) return XQUFS_NOT_FOUND;
  uint64_t len = 0;
  char* full = ufs::joinName(ctx->pool, ctx->root, ctx->rootLen, path, pathLen, &len);
  if (!full) return XQS_NOMEM;
  XQGCSItem item{};
  XQStatus status = 0;
  const XQStatus rc =
      g->client->objectInfo(g->client, g->handle, g->bucket, static_cast<int64_t>(g->bucketLen), full,
                            static_cast<int64_t>(len), &item, &status, 0, 2, ufs::journalOf(o), 0);
  ufs::poolFree(ctx->pool, full);
  // Failures of the call, of its status and an item without a name all come back as not found.
  // With a null info the method is purely an existence test.
  if (rc != 0 || status != 0 || !item.name) return XQUFS_NOT_FOUND;
  if (!info) return 0;
  const uint64_t nameLen = std::strlen(item.name);
  char* name = terminatedCopy(ctx->pool, item.name, nameLen);
  if (!name) return XQS_NOMEM;
  info->name = name;
  info->nameLen = nameLen;
  // The caller's info may hold values from earlier use, and setObjectRelativeName leaves the
  // fields alone for a name that is too short.
  info->relName = nullptr;
  info->relNameLen = 0;
  setObjectRelativeName(ctx, info);
  info->size = item.size;
  info->modified = static_cast<double>(item.time2);
  info->time2 = static_cast<double>(item.time1);
  info->objectKind = XQUFS_KIND_OBJECT;
  return 0;
}

XQStatus deleteObjectGCS(XQUFS* o, XQUFSObjectInfo* info) {
  XQUFSGCSContext* g = ufs::gcsOf(o);
  if (!ufs::gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  if (!info) return XQS_UNAVAILABLE;
  // A virtual directory is only derived from item names, so there is no object to delete and
  // success is returned without asking the store.
  if (info->virtualDir & XQUFS_VIRTUAL_DIRECTORY) return 0;
  XQStatus status = 0;
  const XQStatus rc =
      g->client->deleteObject(g->client, g->handle, g->bucket, static_cast<int64_t>(g->bucketLen), info->name,
                              static_cast<int64_t>(info->nameLen), &status, 0, ufs::journalOf(o), 0);
  return rc;
}

XQStatus dupParmsGCS(XQUFS*, const XQUFSParms* src, XQUFSParms* dst, XQPool* pool) {
  if (!src || !dst || !pool) return XQS_INVALID;
  dst->storeKind = src->storeKind;
  dst->jnl = src->jnl;
  dst->options = src->options;
  dst->pool = pool;
  // Cleared before the first copy, so that a failure on the way leaves no pointer from the source
  // or from earlier use in dst.
  dst->root = nullptr;
  dst->rootLen = 0;
  dst->driverParms = nullptr;
  char* root = nullptr;
  uint64_t rootLen = 0;
  if (!copyText(pool, src->root, src->rootLen, &root, &rootLen)) return XQS_NOMEM;
  dst->root = root;
  dst->rootLen = rootLen;
  // The root has already been copied by now, so another store kind leaves dst with its root and
  // null driver parameters.
  if (src->storeKind != XQUFS_STORE_GCS) return XQS_UNAVAILABLE;
  const auto* from = static_cast<const XQUFSGCSParms*>(src->driverParms);
  auto* to = static_cast<XQUFSGCSParms*>(ufs::poolAlloc(pool, sizeof(XQUFSGCSParms)));
  if (!to) return XQS_NOMEM;
  if (from) {
    char* texts[3] = {};
    uint64_t lens[3] = {};
    // The chain stops at the first copy that fails. The texts after it are still null, so the loop
    // below can pass all three to poolFree.
    const bool ok = copyText(pool, from->key, from->keyLen, &texts[0], &lens[0]) &&
                    copyText(pool, from->authDomain, from->authDomainLen, &texts[1], &lens[1]) &&
                    copyText(pool, from->bucket, from->bucketLen, &texts[2], &lens[2]);
    if (!ok) {
      for (char* t : texts) ufs::poolFree(pool, t);
      ufs::poolFree(pool, to);
      return XQS_NOMEM;
    }
    *to = {texts[0], lens[0], texts[1], lens[1], texts[2], lens[2]};
  }
  // Source parameters without a driver part still give a zero-filled block here, not null.
  dst->driverParms = to;
  return 0;
}

XQStatus destroyGCS(void* obj) {
  auto* o = static_cast<XQUFS*>(obj);
  if (!o) return 0;
  XQUFSContext* ctx = ufs::contextOf(o);
  if (XQUFSGCSContext* g = ufs::gcsOf(o)) {
    // The client is released before the extension that created it, and both before the context
    // that holds their pointers. destroyCommon comes last because it gives back the object's
    // context, whose pool is needed here, and the object itself.
    destroyObject(g->client);
    destroyObject(g->gcsExt);
    freeGCSContext(ctx ? ctx->pool : ufs::extPool(o), g);
    *o->priv->driver = nullptr;
  }
  destroyObject(o->queueExt);
  o->queueExt = nullptr;
  return ufs::destroyCommon(o);
}

}  // namespace

namespace ufs {

// An empty bucket name is stored as null by copyText, so a driver created without a bucket does
// not count as connected even after a handle was obtained.
bool gcsConnected(const XQUFSGCSContext* g) { return g && g->client && g->handle >= 0 && g->bucket; }

char* joinName(XQPool* pool, const char* root, uint64_t rootLen, const char* path, uint64_t pathLen,
               uint64_t* outLen) {
  // A separator is added only when both parts are non-empty and neither supplies one: "data" and
  // "x" give "data/x" with length 6, as do "data/" and "x". The result has no terminator, so
  // callers must use *outLen.
  const bool both = rootLen && pathLen;
  const bool separator = both && root[rootLen - 1] != '/' && path[0] != '/';
  const uint64_t len = rootLen + pathLen + (separator ? 1 : 0);
  *outLen = len;
  if (len == 0) return nullptr;
  auto* out = static_cast<char*>(poolAlloc(pool, len, false));
  if (!out) return nullptr;
  if (rootLen) std::memcpy(out, root, rootLen);
  if (separator) out[rootLen] = '/';
  // Placed from the end, so the path lands behind the separator when there is one.
  if (pathLen) std::memcpy(out + len - pathLen, path, pathLen);
  return out;
}

XQStatus createGCS(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx) {
  o->connect = connectGCS;
  o->listDirectory = listVirtualDirGCS;
  o->readBytes = readBytesGCS;
  o->writeBytes = writeBytesGCS;
  o->deleteObject = deleteObjectGCS;
  o->objectInfo = objectInfoGCS;
  o->openWriteStream = openWriteStreamGCS;
  o->writeBytesToStream = writeBytesToStreamGCS;
  o->closeWriteStream = closeWriteStreamGCS;
  o->dupParms = dupParmsGCS;

  auto* g = static_cast<XQUFSGCSContext*>(poolAlloc(ctx->pool, sizeof(XQUFSGCSContext)));
  if (!g) return XQS_NOMEM;
  // The zero fill would leave handle 0, which gcsConnected takes for a valid handle.
  g->handle = -1;
  if (const auto* p = static_cast<const XQUFSGCSParms*>(parms->driverParms)) {
    if (!copyText(ctx->pool, p->key, p->keyLen, &g->key, &g->keyLen) ||
        !copyText(ctx->pool, p->authDomain, p->authDomainLen, &g->authDomain, &g->authDomainLen) ||
        !copyText(ctx->pool, p->bucket, p->bucketLen, &g->bucket, &g->bucketLen)) {
      freeGCSContext(ctx->pool, g);
      return XQS_NOMEM;
    }
  }
  *o->priv->driver = g;
  // Set once the context is in the holder. If the queue extension then fails to load, this slot
  // stays set, which is why the holder is cleared when the context is freed.
  o->destroy = destroyGCS;
  XQHndlp h = Exported_XQHandle;
  o->queueExt = h ? loadExtension(h, U"xqequ", 5, ctx->jnl) : nullptr;
  if (!o->queueExt) {
    freeGCSContext(ctx->pool, g);
    *o->priv->driver = nullptr;
    return XQS_UNAVAILABLE;
  }
  return 0;
}

}  // namespace ufs

// The plain lister: one entry per item, no virtual directories, relative
// names from the end of the root on. No slot holds it.
extern "C" XQ_EXPORT XQStatus XQUFSListDirectoryGCS(XQUFS* o, const char* path, uint64_t pathLen,
                                                    XQUFSDirectoryListing* listing) {
  StoreListing sl;
  if (XQStatus st = listStore(o, path, pathLen, listing, sl)) return st;
  XQUFSContext* ctx = ufs::contextOf(o);
  XQStatus result = 0;
  listing->count = 0;
  listing->entries =
      static_cast<XQUFSObjectInfo**>(ufs::poolAlloc(ctx->pool, sizeof(XQUFSObjectInfo*) * (sl.count + 1)));
  if (!listing->entries) result = XQS_NOMEM;
  for (int64_t i = 0; result == 0 && i < sl.count; ++i) {
    if (!validItemName(sl.items[i])) continue;
    const uint64_t len = std::strlen(sl.items[i].name);
    XQUFSObjectInfo* info = itemEntry(ctx->pool, sl.items[i], len);
    if (!info) {
      result = XQS_NOMEM;
      break;
    }
    // No separator is skipped here: under root "data", "data/x" gets the relative name "/x", where
    // the slot's lister gives "x". A name exactly as long as the root gets an empty relative name,
    // not a null one.
    if (len >= ctx->rootLen) {
      info->relName = info->name + ctx->rootLen;
      info->relNameLen = len - ctx->rootLen;
    }
    // Needs no capacity test, since each item adds at most one entry and the array has room for
    // sl.count + 1.
    listing->entries[listing->count++] = info;
  }
  return endStoreListing(o, sl, result);
}
