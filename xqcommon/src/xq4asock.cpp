// The socket appender's entry, extension record, appender creation and the
// skeleton the logging facility calls.
#include "xq4asock.h"

#include <cstring>

#include "xq/hot.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xqitcp.h"

using namespace xq;

namespace {

// Loads the socket appender as an extension, creates its appenders and passes the facility's calls
// on to the role that activation chose. The entry builds a zero-filled record in its own pool,
// then adds loggers, the TCP support, the optional launch support and two locks; a failure at any
// step is undone by the same destroy that ends a complete extension. Each appender gets a separate
// pool. Append and destroy go through the role pair, so nothing here depends on whether an
// appender consumes or produces.
const char32_t kMainLogger[] = U"Logging.Appender.Socket";
const char32_t kConsumerLogger[] = U"Logging.Appender.Socket.Consumer";
const char32_t kProducerLogger[] = U"Logging.Appender.Socket.Producer";
const char32_t kUseLaunch[] = U"SOCKET_APPENDER_USE_XQCLS";
const char32_t kTcp[] = U"xqitcp";
const char32_t kLaunch[] = U"xqcls";

// Takes the length from the array type, without the terminator: U"xqitcp" is an array of 7 and
// gives 6.
template <size_t N>
constexpr int64_t lengthOf(const char32_t (&)[N]) {
  return int64_t(N - 1);
}

XQLogger* loggerNamed(void* facility, const char32_t* name, int64_t len) {
  if (!facility) return nullptr;
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, wide(name), len);
}

XQ_EXT_S* load(XQHndlp h, const char32_t* name, int64_t len, XQJnl* jnl) {
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(name), len, jnl);
}

XQLock* makeLock(XQHndlp h, XQJnl* jnl, const char* name) {
  uint8_t attributes[16] = {};
  attributes[1] = 1;
  return service<LockCreateFn>(h, K_LOCK_CREATE)(h, attributes, jnl, name);
}

const XQAppenderSkeleton kSkeleton = {SocketAppenderDestroy, SocketAppenderActivateOptions, SocketAppenderAppend,
                                      SocketAppenderSetOption, SocketAppenderSetXMLOption};

const char32_t kTcpName[] = U"TCP";

// The entry's failure: journal, release, trace, null.
XQ_EXT_S* entryFails(XQLogger* lg, XQJnl* jnl, XQStatus status, SockExt* ext, XQPool* pool) {
  // ext and pool are alternatives, because destroying the record also destroys its pool; doing
  // both would free the pool twice. The status is journalled only when the caller gave a journal.
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
  if (ext)
    xq4asockDestroy(ext);
  else if (pool)
    destroyObject(pool);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x0=xq4asock(0x%x)", status);
  return nullptr;
}

}  // namespace

// Uses the appender's own pool, so a block must be returned through sockFree with the same
// appender. The zero fill supplies the terminator for sockCopy.
void* sockAlloc(XQAppender* a, size_t bytes) {
  XQPool* pool = common(a)->pool;
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL);
}

void sockFree(XQAppender* a, const void* block) {
  XQPool* pool = common(a)->pool;
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, const_cast<void*>(block));
}

// The result is null for a negative length or when memory runs out; zero characters give an empty,
// terminated string. 4 characters take 5 * 4 = 20 bytes.
XQChar* sockCopy(XQAppender* a, const XQChar* text, int64_t chars) {
  if (chars < 0) return nullptr;
  auto* copy = static_cast<XQChar*>(sockAlloc(a, size_t(chars + 1) * sizeof(XQChar)));
  if (copy && chars > 0) std::memcpy(copy, text, size_t(chars) * sizeof(XQChar));
  return copy;
}

XQ_HOT
XQHndlp sockKernel(SockExt* ext) { return static_cast<XQHndlp>(ext->hdr.parent); }

// The buffer must have room for capacity + 1 characters, since a name that fills the capacity is
// terminated at buffer[capacity]. On failure *length is left untouched.
XQStatus sockLocalHostName(SockExt* ext, XQChar* buffer, int64_t capacity, int64_t* length) {
  auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
  if (!tcp || !tcp->localHostName) return XQS_UNAVAILABLE;
  // Goes in as the room available and comes back as the name's length, which is then cut to the
  // capacity in case the name is longer.
  int32_t room = int32_t(capacity);
  const XQStatus rc = tcp->localHostName(tcp, buffer, &room, 0);
  if (rc != 0) return rc;
  *length = room < capacity ? room : capacity;
  buffer[*length] = 0;
  return 0;
}

extern "C" {

XQ_EXPORT XQStatus xq4asockGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (patch) *patch = 1;
  return 0;
}

XQ_EXPORT XQStatus xq4asockGetVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (patch) *patch = 20260608;
  return 0;
}

// Also serves as the clean-up of a half-built extension, so each member is tested before use; the
// zero-filled record makes those not yet created null.
XQ_EXPORT XQStatus xq4asockDestroy(void* rec) {
  auto* ext = static_cast<SockExt*>(rec);
  if (!ext) return 0;
  // Kept in a local because the closing trace comes after the pool, and the record with it, is
  // gone.
  XQLogger* lg = ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockDestroy(0x%p)", rec);
  if (ext->constantLock) destroyObject(ext->constantLock);
  if (XQLock* lock = ext->consumerLock) {
    // The shared consumer is taken out of the record under the lock, so another thread holding or
    // waiting for the lock sees either the instance or null.
    slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, 1, 1);
    XQAppender* consumer = ext->consumerInstance;
    ext->consumerInstance = nullptr;
    slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
    // Destroyed after unlocking, so the consumer's own clean-up may take this lock without waiting
    // for itself. The lock is destroyed last for the same reason.
    if (consumer) common(consumer)->ops->destroy(consumer);
    destroyObject(lock);
  }
  if (ext->launch) destroyObject(ext->launch);
  if (ext->tcp) destroyObject(ext->tcp);
  // The pool holds the record.
  destroyObject(ext->pool);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x0=xq4asockDestroy(0x%p)", rec);
  return 0;
}

XQ_EXPORT XQ_EXT_S* xq4asock(XQHndlp h, XQJnl* jnl) {
  void* facility = h ? serviceData<void>(h, K_LOG_FACILITY) : nullptr;
  XQLogger* lg = loggerNamed(facility, kMainLogger, lengthOf(kMainLogger));
  if (!lg) {
    // Without a logger the journal is the only place left to report to. A null h ends here too,
    // since it yields no facility.
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return nullptr;
  }
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asock()");
  XQPoolParms parms{};
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &parms, jnl, "SocketAppender extension");
  if (!pool) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create extension pool");
    return entryFails(lg, jnl, XQS_NOMEM, nullptr, nullptr);
  }
  // entryFails and xq4asockDestroy depend on this zero fill to tell which members exist.
  auto* ext = static_cast<SockExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(SockExt), POOL_ZERO_FILL));
  if (!ext) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate extension handle");
    return entryFails(lg, jnl, XQS_NOMEM, nullptr, pool);
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.destroy = xq4asockDestroy;
  ext->hdr.getReqVersion = xq4asockGetReqVersion;
  ext->hdr.getVersion = xq4asockGetVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = xq4asockDestroy;
  ext->createAppender = xq4asockCreateAppender;
  // The role tables are stored in the record itself, so a pointer to one of them is valid as long
  // as the extension is.
  xq4asockConsumerAPI(&ext->consumer);
  xq4asockProducerAPI(&ext->producer);
  ext->pool = pool;
  ext->facility = facility;
  ext->logger = lg;
  ext->consumerLogger = loggerNamed(facility, kConsumerLogger, lengthOf(kConsumerLogger));
  // A missing role logger is no reason to fail: the main logger stands in, so later code need not
  // test for null.
  if (!ext->consumerLogger) ext->consumerLogger = lg;
  ext->producerLogger = loggerNamed(facility, kProducerLogger, lengthOf(kProducerLogger));
  if (!ext->producerLogger) ext->producerLogger = lg;

  ext->tcp = load(h, kTcp, lengthOf(kTcp), jnl);
  if (!ext->tcp) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to load TCP support");
    // From here on ext is passed too, so its destroy releases whatever has been loaded so far.
    return entryFails(lg, jnl, XQS_NOMEM, ext, pool);
  }
  uint8_t useLaunch = 0;
  size_t size = 1;
  XQStatus rc = service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide(kUseLaunch), lengthOf(kUseLaunch), SOCK_NV_BOOLEAN,
                                                              &useLaunch, &size);
  // An unset variable means that launch support is not wanted; any other failure to read it ends
  // the load.
  if (rc == XQS_NAME_NOT_FOUND) {
    useLaunch = 0;
  } else if (rc != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to fetch use XQCLS indicator, status=0x%x", rc);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
    return entryFails(lg, jnl, rc, ext, pool);
  }
  // Launch support is loaded only on request, so ext->launch is null in the ordinary case and
  // users of it must test for that.
  if (useLaunch) {
    ext->launch = load(h, kLaunch, lengthOf(kLaunch), jnl);
    if (!ext->launch) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to load ZEL launch support");
      return entryFails(lg, jnl, XQS_NOMEM, ext, pool);
    }
  }
  ext->consumerLock = makeLock(h, jnl, "Consumer instance lock");
  if (!ext->consumerLock) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create consumer SocketAppender lock");
    return entryFails(lg, jnl, XQS_NOMEM, ext, pool);
  }
  ext->constantLock = makeLock(h, jnl, "Runtime set constant lock");
  if (!ext->constantLock) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create runtime set constant lock");
    return entryFails(lg, jnl, XQS_NOMEM, ext, pool);
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%p=xq4asock(0x%x)", static_cast<void*>(ext), 0u);
  return &ext->hdr;
}

// The facility allocates the appender with room for a SocketAppender, and this function fills in
// the defaults. No socket is opened here; that is left to activation.
XQ_EXPORT XQAppender* xq4asockCreateAppender(XQ_EXT_S* rec, const XQChar* name, int64_t len) {
  auto* ext = reinterpret_cast<SockExt*>(rec);
  if (!ext) return nullptr;
  XQLogger* lg = ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockCreateAppender(%.*s)", static_cast<int>(len), name);
  XQHndlp h = sockKernel(ext);
  XQPoolParms parms{};
  // A pool for each appender keeps its allocations apart from the extension's and from those of
  // other appenders.
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &parms, nullptr, "SocketAppender pool");
  if (!pool) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create appender pool");
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
    return nullptr;
  }
  // The skeleton is static and shared by all socket appenders; it is how the facility reaches the
  // functions in this file.
  const XQAppenderCreation cb{pool, sizeof(SocketAppender), lg, SOCK_APPENDER_FLAGS, 0, &kSkeleton};
  XQAppender* a = slotFn<XQLogCreateAppenderFn>(ext->facility, LOGF_CREATE_APPENDER)(ext->facility, &cb, rec, name,
                                                                                      len);
  if (!a) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
    return nullptr;
  }
  SocketAppender* s = sockOf(a);
  s->ext = ext;
  s->maxClients = 2048;
  s->maxMessageSize = 8192;
  s->protocol = SOCK_PROTO_TCP;
  // Points to static text, not to a pool copy, so this default must not be given to sockFree.
  s->protocolName = wide(kTcpName);
  s->protocolNameLen = 3;
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%p=xq4asockCreateAppender(%.*s)", static_cast<void*>(a), static_cast<int>(len),
         name);
  return a;
}

XQ_HOT
XQ_EXPORT void SocketAppenderAppend(XQAppender* a, const XQLogEvent* event) {
  if (!a) return;
  // An appender on a logger that its own traces and failure texts reach
  // (the root logger, say) is handed them while it appends: the calling
  // thread's list of appenders being worked on keeps it off that path, so
  // that it neither recurses nor waits for its own lock.
  void* facility = sockExtOf(a)->facility;
  XQAppenderList* working = slotFn<XQLogThreadAppendersFn>(facility, LOGF_THREAD_APPENDERS)(facility);
  // Without the list there is no protection against recursion, so the event is dropped and not
  // appended unguarded.
  if (!working) return;
  for (int64_t i = 0; i < working->count; ++i)
    if (working->entries[i] == a) return;
  // A list that is full and cannot grow also drops the event, because writing at count would run
  // past its entries.
  if (working->count >= working->capacity && (!working->grow || working->grow(working) != 0)) return;
  // From here to the removal at the end there must be no early return, or the appender would stay
  // listed and ignore this thread's later events.
  working->entries[working->count++] = a;
  XQLogger* lg = sockExtOf(a)->logger;
  XQ_LOG(lg, XQ_LOG_FINER, ">> SocketAppenderAppend(0x%p)", static_cast<void*>(a));
  // An appender whose activation chose no role has nowhere to send events.
  if (const SockRolePair* role = sockOf(a)->role) role->append(a, event);
  XQ_LOG(lg, XQ_LOG_FINER, "<< SocketAppenderAppend(0x%p)", static_cast<void*>(a));
  // Nested appends of other appenders may have changed the list meanwhile, so the entry is
  // searched for and not assumed to be last. The last entry moves into its place: [A, B, C]
  // without A becomes [C, B].
  for (int64_t i = working->count - 1; i >= 0; --i)
    if (working->entries[i] == a) {
      working->entries[i] = working->entries[--working->count];
      break;
    }
}

XQ_EXPORT XQStatus SocketAppenderDestroy(XQAppender* a) {
  if (!a) return 0;
  SocketAppender* s = sockOf(a);
  XQLogger* lg = s->ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> SocketAppenderDestroy(0x%p)", static_cast<void*>(a));
  // The role goes first, while the tracker and the hasher still exist for it to use. It is null
  // when activation chose none.
  if (s->role) s->role->destroy(a);
  if (s->tracker) {
    destroyObject(s->tracker);
    s->tracker = nullptr;
  }
  if (s->hasher) {
    destroyObject(s->hasher);
    s->hasher = nullptr;
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x0=SocketAppenderDestroy(0x%p)", static_cast<void*>(a));
  return 0;
}

// Writer callback that collects a layout's XML piece by piece: each call adds its bytes behind
// those already in the appender's buffer. The writer's context must be the appender. Nothing is
// terminated here; layoutUsed tells how much is valid.
XQ_EXPORT XQStatus SocketAppenderSerializeXML(XQXmlWriter* writer, const uint8_t* bytes, int64_t count) {
  if (!writer || count <= 0) return 0;
  auto* a = static_cast<XQAppender*>(writer->context);
  SocketAppender* s = sockOf(a);
  if (s->layoutUsed + count >= s->layoutCapacity) {
    // Rounds the needed size up to a multiple of 64, so that many short pieces do not each cause a
    // reallocation: 100 bytes for an empty buffer give (100 + 63) & ~63 = 128.
    const int64_t size = (s->layoutUsed + count + 63) & ~int64_t(63);
    XQPool* pool = common(a)->pool;
    // The result goes into a local first, so that on failure the appender still holds its old
    // buffer, capacity and collected bytes.
    auto* grown = static_cast<uint8_t*>(slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, s->layout, size_t(size), 0));
    if (!grown) {
      XQ_LOG(s->ext->logger, XQ_LOG_TRACE, "Failed to resize (%lld) layout XML buffer", static_cast<long long>(size));
      return XQS_NOMEM;
    }
    s->layout = grown;
    s->layoutCapacity = size;
  }
  std::memcpy(s->layout + s->layoutUsed, bytes, size_t(count));
  s->layoutUsed += count;
  return 0;
}

}  // extern "C"
