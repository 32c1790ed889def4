// The consumer role: activation, the role pair the appender skeleton calls,
// and destroy.
#include <chrono>
#include <cstring>
#include <thread>

#include "xq/chars.h"
#include "xq/numbers.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq4asock_consumer.h"
#include "xq4asock_hash.h"

using namespace xq;

namespace {

// Brings up and takes down the receiving end of the socket appender. ConsumerActivate wraps
// activate, which builds trackers, a lock, a pool, the layout XML and the listen sockets, starts
// the listen thread, waits for its verdict and only then registers the appender as the extension's
// one consumer instance. Everything made on the way is stored in the appender's consumer state at
// once, so an early return leaves it where consumerDestroy can find it. consumerDestroy first ends
// the thread, then releases what the thread used. The exported ConsumerFP pair gives the appender
// its append and destroy operations for this role.
constexpr int32_t kMaxAddresses = 10;
// Passed to listen for each socket, so the limit applies per address and not to the consumer as a
// whole.
constexpr int32_t kListenBacklog = 128;
constexpr int32_t kPortTextChars = 10;
constexpr int32_t kErrAddressInUse = 98;
// A dynamic port that another program takes on a later address between our
// binds is rare; a few fresh tries are plenty, and a host whose every try
// collides fails with the bind status instead of retrying for ever.
constexpr int32_t kMaxPortRestarts = 16;

// The layout XML text around the escaped conversion pattern.
constexpr char kLayoutPrefix[] = "<layout>   <param name=\"ConversionPattern\" value=\"";
constexpr char kLayoutSuffix[] = "\"/></layout>";
constexpr int64_t kLayoutPrefixBytes = sizeof(kLayoutPrefix) - 1;
constexpr int64_t kLayoutSuffixBytes = sizeof(kLayoutSuffix) - 1;
// sizeof counts the terminating NUL, hence the minus one above. The check pins the lengths that
// writeLayoutXml adds to its buffer size, so a change to either literal has to be made knowingly.
static_assert(kLayoutPrefixBytes == 50 && kLayoutSuffixBytes == 12);

XQHndlp kernelOf(XQAppender* a) { return sockKernel(sockExtOf(a)); }
XQItcpExt* tcpOf(XQAppender* a) { return reinterpret_cast<XQItcpExt*>(sockExtOf(a)->tcp); }

// Only the last two attribute words are set; the rest stay zero. The callers treat a null result
// as out of memory.
XQTrack* makeTracker(XQAppender* a, uint32_t flags, XQJnl* jnl, const char* name) {
  uint64_t attributes[4] = {};
  attributes[2] = 1;
  attributes[3] = flags;
  XQHndlp h = kernelOf(a);
  return service<TrackCreateFn>(h, K_TRACK_CREATE)(h, attributes, jnl, name);
}

XQEvent* makeEvent(XQAppender* a, const char* name) {
  XQEventParms parms{};
  XQHndlp h = kernelOf(a);
  return service<EventCreateFn>(h, K_EVENT_CREATE)(h, &parms, nullptr, name);
}

// The text of an operating-system error number, from the appender pool
// (an empty text when the pool has none).
struct ErrorText {
  // Must stay declared before text: members are initialised in declaration order, and the
  // initialiser of text reads this member.
  XQAppender* a;
  XQChar* text;
  ErrorText(XQAppender* appender, int32_t err) : a(appender), text(tcpOf(a)->errorText(tcpOf(a), common(a)->pool, err, 0)) {}
  ~ErrorText() { sockFree(a, text); }
  // The pointer is good only while this object lives, because the destructor frees the text. The
  // shared empty string spares callers a null check.
  const XQChar* get() const {
    static const XQChar kEmpty[1] = {0};
    return text ? text : kEmpty;
  }
};

// A failed TCP operation's status at level 6: with the operation's name and
// the error text when the error number is in err.
void logTcpStatus(XQAppender* a, XQStatus rc, const char* operation, int32_t err) {
  XQLogger* lg = consumerLogger(a);
  if (rc == XQITCP_OS_ERROR) {
    // Tested here as well as in the logging macro so that no error text is fetched and allocated
    // for a message that would be dropped.
    if (!logEnabled(lg, XQ_LOG_ERROR)) return;
    ErrorText text(a, err);
    CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, rc, operation, text.get());
  } else {
    CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
  }
}

// The conversion pattern with &, <, > and " escaped, so that every
// producer can parse the layout XML text made of it.
int64_t escapedLength(const uint8_t* text, int64_t bytes) {
  // Must count exactly what writeEscaped writes, since the buffer is sized from it with no slack.
  // For a<b the count is 1 + 4 + 1 = 6. Working byte by byte is sound for UTF-8, where no byte of
  // a multi-byte character equals one of these ASCII characters.
  int64_t n = 0;
  for (int64_t i = 0; i < bytes; ++i) {
    switch (text[i]) {
      case '&': n += 5; break;
      case '<': case '>': n += 4; break;
      case '"': n += 6; break;
      default: n += 1;
    }
  }
  return n;
}

// Needs room for escapedLength bytes at out and returns the position after the last byte written,
// which is where the layout suffix goes.
uint8_t* writeEscaped(uint8_t* out, const uint8_t* text, int64_t bytes) {
  for (int64_t i = 0; i < bytes; ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      // The continue belongs to the for loop: a plain byte is already written, and the copy below
      // would otherwise run with a null entity.
      default: *out++ = text[i]; continue;
    }
    const size_t n = std::strlen(entity);
    std::memcpy(out, entity, n);
    out += n;
  }
  return out;
}

XQStatus failNoMemory(XQLogger* lg) {
  CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
  return XQS_NOMEM;
}

// Converts the pattern to UTF-8 in a temporary buffer, then escapes it into s->layout between the
// fixed prefix and suffix. Measuring comes first so that the buffer fits exactly. Each exit after
// the allocation has to free the temporary buffer.
XQStatus writeLayoutXml(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  XQLogger* lg = consumerLogger(a);
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(kernelOf(a)));
  if (!tp) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode conversionPattern, rc=0x%x", XQS_UNAVAILABLE);
    return XQS_UNAVAILABLE;
  }
  // The transcoder counts bytes while patternLen counts characters. With four-byte characters, a
  // pattern of 5 characters is 20 source bytes.
  const int64_t srcBytes = s->patternLen * int64_t(sizeof(XQChar));
  int64_t utf8Bytes = 0;
  XQStatus rc = tp->measure(tp, s->pattern, srcBytes, &utf8Bytes);
  if (rc != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode conversionPattern, rc=0x%x", rc);
    return rc;
  }
  // At least one byte is requested, so a measured length of zero does not turn into a zero-sized
  // allocation.
  auto* utf8 = static_cast<uint8_t*>(sockAlloc(a, size_t(utf8Bytes > 0 ? utf8Bytes : 1)));
  if (!utf8) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate UTF-8 conversionPattern");
    return failNoMemory(lg);
  }
  int64_t written = 0;
  rc = tp->transcode(tp, s->pattern, srcBytes, utf8, utf8Bytes, &written, nullptr);
  if (rc != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode conversionPattern, rc=0x%x", rc);
    sockFree(a, utf8);
    return rc;
  }
  // The total has no terminator, so readers must go by layoutUsed. A pattern of a<b gives 6 + 50 +
  // 12 = 68 bytes.
  const int64_t size = escapedLength(utf8, written) + kLayoutPrefixBytes + kLayoutSuffixBytes;
  XQPool* pool = common(a)->pool;
  // The result goes into a local first, so s->layout keeps its old value when resizing fails. The
  // pointer and both sizes are updated together once the text is complete.
  auto* layout = static_cast<uint8_t*>(slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, s->layout, size_t(size), 0));
  if (!layout) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "Failed to resize (%lld) layout XML buffer", static_cast<long long>(size));
    sockFree(a, utf8);
    return XQS_NOMEM;
  }
  uint8_t* out = layout;
  std::memcpy(out, kLayoutPrefix, kLayoutPrefixBytes);
  out = writeEscaped(out + kLayoutPrefixBytes, utf8, written);
  std::memcpy(out, kLayoutSuffix, kLayoutSuffixBytes);
  s->layout = layout;
  s->layoutCapacity = size;
  s->layoutUsed = size;
  sockFree(a, utf8);
  return 0;
}

// Releases filters, layout and locale that were set on the appender but have no use in this role.
// Each field is cleared, so nothing later reaches a destroyed object.
void destroyIgnored(XQAppender* a) {
  XQAppenderCommon* c = common(a);
  XQLogger* lg = consumerLogger(a);
  if (c->filters) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Destroying ignored filters");
    void* facility = sockExtOf(a)->facility;
    while (XQLogFilter* f = c->filters) {
      // The head moves on before the filter is destroyed, because next cannot be read afterwards.
      c->filters = f->next;
      slotFn<XQLogDestroyFilterFn>(facility, LOGF_DESTROY_FILTER)(facility, f);
    }
  }
  if (c->layout) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Destroying ignored layout");
    destroyObject(c->layout);
    c->layout = nullptr;
  }
  if (c->locale) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Destroying ignored locale");
    destroyObject(c->locale);
    c->locale = nullptr;
  }
}

// Empties the slots but keeps the array, so bindAll can fill it again after a restart. It may be
// called repeatedly, and also before the array exists.
void closeListenSockets(SockConsumerState& st) {
  for (int32_t i = 0; st.listenSockets && i < st.listenCount; ++i) {
    if (st.listenSockets[i]) destroyObject(st.listenSockets[i]);
    st.listenSockets[i] = nullptr;
  }
}

// One pass over the addresses. Sets *restart when a later address could not
// take the dynamic port the first one got.
XQStatus bindAll(XQAppender* a, const XQItcpAddress* addresses, int32_t count, int32_t* workingPort,
                 bool lastTry, bool* restart) {
  SocketAppender* s = sockOf(a);
  SockConsumerState& st = s->state.consumer;
  XQItcpExt* tcp = tcpOf(a);
  XQLogger* lg = consumerLogger(a);
  *restart = false;
  *workingPort = s->port;
  for (int32_t i = 0; i < count; ++i) {
    int32_t err = 0;
    // The family is taken from each address, so one host name may yield both IPv4 and IPv6
    // sockets.
    const XQItcpSocketParms parms{tcp->addressFamily(tcp, &addresses[i]), XQITCP_STREAM, XQITCP_TCP, 1};
    auto* sock = tcp->createSocket(tcp, &parms, &err, 0, "SocketAppender listen socket");
    if (!sock) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create listen socket, error=%d", err);
      logTcpStatus(a, XQITCP_OS_ERROR, "tcpCreateSocket", err);
      return XQITCP_OS_ERROR;
    }
    // Stored before the bind, so that a failure further down leaves the socket where
    // closeListenSockets will destroy it.
    st.listenSockets[i] = sock;
    XQStatus rc = sock->bind(sock, 0, 0, &addresses[i], 0, 0, *workingPort, 0, &err);
    if (rc != 0) {
      // Only a clash over a port the system chose is worth another pass. If the first address was
      // given port 41000 and the second reports 41000 in use, a fresh port may suit both. A
      // configured port in use is an error at once, as is a clash on the last try.
      if (i > 0 && rc == XQITCP_OS_ERROR && err == kErrAddressInUse && s->port == 0 && !lastTry) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to bind ipAddr to dynamically acquired port, restarting...");
        *restart = true;
        // Zero here does not mean success: the caller has to look at *restart before it relies on
        // the sockets.
        return 0;
      }
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to bind listen socket, status=0x%x, error=%d", rc, err);
      logTcpStatus(a, rc, "tcpSockBind", err);
      return rc;
    }
    // With port 0 the system picks one during the bind. It is read back once, from the first
    // socket, and every later address is then bound to that same number.
    if (i == 0 && *workingPort == 0) {
      int32_t port = 0;
      rc = sock->boundPort(sock, &port, &err);
      if (rc != 0) {
        logTcpStatus(a, rc, "tcpSockGetPort", err);
        return rc;
      }
      *workingPort = port;
    }
    rc = sock->listen(sock, kListenBacklog, &err);
    if (rc != 0) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to activate listen socket, status=0x%x, error=%d", rc, err);
      logTcpStatus(a, rc, "tcpSockListen", err);
      return rc;
    }
  }
  return 0;
}

// Resolves the configured host, opens one listening socket per address on a common port, and
// records the port when it was chosen dynamically. Sockets opened before a failure stay in the
// state for consumerDestroy.
XQStatus openListenSockets(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  SockConsumerState& st = s->state.consumer;
  XQItcpExt* tcp = tcpOf(a);
  XQLogger* lg = consumerLogger(a);

  XQItcpAddress addresses[kMaxAddresses] = {};
  // Holds the capacity of the array on the way in and the number of addresses found on the way
  // out.
  int32_t count = kMaxAddresses;
  XQStatus rc = tcp->resolveHost(tcp, s->host, s->hostLen, 0, 0, addresses, &count, 0);
  if (rc != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create resolve host name");
    CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
    return rc;
  }
  st.listenSockets = static_cast<void**>(sockAlloc(a, sizeof(void*) * size_t(count > 0 ? count : 1)));
  if (!st.listenSockets) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate listen socket array");
    return failNoMemory(lg);
  }
  st.listenCount = count;

  int32_t workingPort = 0;
  // Attempts 0 to 16 make at most 17 passes. The last one may not ask for a restart, so the loop
  // always ends. Each pass resets the working port from s->port, which makes the system choose
  // anew.
  for (int32_t attempt = 0;; ++attempt) {
    bool restart = false;
    rc = bindAll(a, addresses, count, &workingPort, attempt == kMaxPortRestarts, &restart);
    if (rc != 0) return rc;
    if (!restart) break;
    // The sockets already bound hold the rejected port and fill slots that the next pass writes,
    // so they go first.
    closeListenSockets(st);
  }

  // s->port is written only after every address is bound. While it is 0, bindAll takes the port as
  // dynamic; set earlier, a clash would count as a fixed port in use and end the retries.
  if (s->port == 0) {
    s->port = uint16_t(workingPort);
    sockFree(a, s->portText);
    s->portText = static_cast<XQChar*>(sockAlloc(a, sizeof(XQChar) * (kPortTextChars + 1)));
    if (!s->portText) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate port string");
      return failNoMemory(lg);
    }
    int64_t length = 0;
    // Port 41000 gives a length of 5, and the terminator goes to index 5. The buffer has room for
    // 10 characters and the NUL.
    xqzi2s(workingPort, s->portText, kPortTextChars, &length);
    s->portTextLen = length;
    s->portText[length] = 0;
  }
  return 0;
}

// The steps run in order of dependence: whatever the listen thread may touch exists before the
// thread is created, and the appender is registered only once the thread is known to run. Failures
// return directly without undoing anything, leaving the cleanup to consumerDestroy.
XQStatus activate(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  SockConsumerState& st = s->state.consumer;
  SockExt* ext = s->ext;
  XQLogger* lg = ext->consumerLogger;
  XQHndlp h = sockKernel(ext);

  // Set before anything is created, so the destroy operation of this role is in place even if a
  // later step fails.
  s->role = &ConsumerFP;

  s->tracker = makeTracker(a, 0xA0000001u, nullptr, "SocketAppender logger tracker");
  if (!s->tracker) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create logger tracker");
    return failNoMemory(lg);
  }
  st.modifiedLoggers = makeTracker(a, 0x80000001u, nullptr, "SocketAppender modified logger tracker");
  if (!st.modifiedLoggers) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create modified logger level tracker");
    return failNoMemory(lg);
  }
  XQLockParms lockAttributes{};
  st.stringsLock = service<LockCreateFn>(h, K_LOCK_CREATE)(h, &lockAttributes, nullptr, "Requested encoded strings lock");
  if (!st.stringsLock) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create strings lock");
    return failNoMemory(lg);
  }
  uint32_t poolAttributes[6] = {POOL_SHARED_BY_THREADS};
  st.producerPool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, poolAttributes, nullptr,
                                                            "SocketAppender connected producer pool");
  if (!st.producerPool) return failNoMemory(lg);
  st.producers = makeTracker(a, 0x20000000u, serviceData<XQJnl>(h, K_DEFAULT_JNL), "SocketAppender producer track");
  if (!st.producers) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create connected producers tracker");
    return failNoMemory(lg);
  }
  // Installed before a connection can be entered, so that removing an entry releases its
  // connection and socket.
  slotFn<TrackSetCallbackFn>(st.producers, TRACK_SET_CALLBACK)(st.producers, 0, ConnectedProducerRelease);

  XQStatus rc = 0;
  // An empty pattern builds no layout XML and leaves s->layout as it was.
  if (s->patternLen > 0 && (rc = writeLayoutXml(a)) != 0) return rc;

  destroyIgnored(a);
  XQAppenderCommon* c = common(a);
  c->flags = (c->flags & ~0x60000000u) | 0x01000000u;

  XQItcpExt* tcp = tcpOf(a);
  const XQItcpSelectParms selectParms{8, {0, 0}};
  st.select = tcp->createSelectSet(tcp, &selectParms, 0, "SocketAppender select");
  if (!st.select) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create select handle");
    return failNoMemory(lg);
  }

  // With the inherit flag the consumer opens no ports of its own and needs no key hasher; the
  // listen thread still runs.
  if (!(s->flags & SOCK_FLAG_INHERIT)) {
    s->hasher = xq4asockHasherCreate(c->pool, s->keyUtf8, int32_t(s->keyUtf8Len), lg, &rc);
    if (!s->hasher) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create hash support, rc=0x%x", rc);
      // A null hasher must never be reported as success, so a status of zero is replaced by out of
      // memory.
      return rc ? rc : XQS_NOMEM;
    }
    if ((rc = openListenSockets(a)) != 0) return rc;
  }

  st.exitEvent = makeEvent(a, "SocketAppender listen thread exit event");
  if (!st.exitEvent) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create listen thread exit event");
    return failNoMemory(lg);
  }
  st.startEvent = makeEvent(a, "SocketAppender listen thread start event");
  if (!st.startEvent) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create listen thread started event");
    return failNoMemory(lg);
  }
  XQThreadParms threadParms{};
  threadParms.entry = ConsumerListenThread;
  threadParms.arg = a;
  threadParms.exitEvent = st.exitEvent;
  threadParms.flags = THREAD_MODULE_FLAGS;
  st.listenThread = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &threadParms, nullptr, "SocketAppender listen thread");
  if (!st.listenThread) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create listen thread");
    return failNoMemory(lg);
  }

  // Both events are given to the wait because the thread may end without ever reporting a start.
  // Testing each one afterwards tells which case occurred.
  XQEvent* events[2] = {st.startEvent, st.exitEvent};
  xqWait(nullptr, 2, events, nullptr, 0, 0);
  uint32_t started = 0, exited = 0;
  int64_t startStatus = 0, exitStatus = 0;
  slotFn<EventTestStatusFn>(st.startEvent, EVENT_TEST_STATUS)(st.startEvent, &started, &startStatus);
  slotFn<EventTestStatusFn>(st.exitEvent, EVENT_TEST_STATUS)(st.exitEvent, &exited, &exitStatus);
  // Checked before the exit event: a thread that failed to start may have ended too, and its start
  // status names the cause.
  if (started && startStatus != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to start listen thread");
    return XQStatus(startStatus);
  }
  if (exited) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Listen thread exited");
    // A thread that has ended cannot serve connections, so even an exit status of zero becomes a
    // failure.
    return exitStatus ? XQStatus(exitStatus) : XQS_NOMEM;
  }

  XQLock* lock = ext->consumerLock;
  slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, LOCK_EXCLUSIVE, 1);
  // The test and the assignment share one exclusive hold of the lock, so two appenders activating
  // together cannot both register. The loser has already built its sockets and thread, which
  // remain until its own destroy.
  if (ext->consumerInstance) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   There is already a configured consumer SocketAppender");
    CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, SOCK_CONSUMER_EXISTS);
    slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
    return SOCK_CONSUMER_EXISTS;
  }
  CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Consumer SocketAppender successfully configured");
  ext->consumerInstance = a;
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  return 0;
}

// Drops the event: this role takes in events from producers and is no target for local logging.
// The first refusal is logged as a notice naming the appender class.
void consumerAppend(XQAppender* a, const XQLogEvent*) {
  SockConsumerState& st = sockOf(a)->state.consumer;
  // Two threads may both report the first refused event; the flag only
  // keeps later events quiet.
  if (__atomic_load_n(&st.appendWarned, __ATOMIC_RELAXED)) return;
  __atomic_store_n(&st.appendWarned, uint8_t(1), __ATOMIC_RELAXED);
  CONSUMER_LOG_STATUS(consumerLogger(a), XQ_LOG_NOTICE, SOCK_CONSUMER_APPEND_REFUSED, common(a)->className);
}

// Tests each field for null before releasing it and clears it afterwards, so it copes with an
// activation that stopped at any step.
XQStatus consumerDestroy(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  SockConsumerState& st = s->state.consumer;
  SockExt* ext = s->ext;
  XQLogger* lg = ext->consumerLogger;
  CONSUMER_LOG(lg, XQ_LOG_TRACE, ">> ConsumerAppenderDestroy(0x%p)", static_cast<void*>(a));

  if (st.listenThread) {
    // The request comes before the wake-up, so that a thread leaving its select wait finds the
    // stop already asked for. The wait on the exit event must finish before anything below is
    // destroyed, since the thread uses those objects.
    slotFn<ThreadStopRequestFn>(st.listenThread, THREAD_STOP_REQUEST)(st.listenThread);
    if (st.select) {
      auto* set = static_cast<XQItcpSelect*>(st.select);
      set->wake(set);
    }
    // Non-null whenever listenThread is, because activate creates the event first.
    XQEvent* exit = st.exitEvent;
    xqWait(nullptr, 1, &exit, nullptr, 0, 0);
    destroyObject(st.listenThread);
    st.listenThread = nullptr;
  }
  if (st.startEvent) destroyObject(st.startEvent);
  if (st.exitEvent) destroyObject(st.exitEvent);
  st.startEvent = st.exitEvent = nullptr;
  closeListenSockets(st);

  if (st.stringsLock) destroyObject(st.stringsLock);
  st.stringsLock = nullptr;
  // The tracker goes before the pool: its removal callback releases connection records whose
  // memory comes from producerPool.
  if (st.producers) destroyObject(st.producers);
  st.producers = nullptr;
  if (st.producerPool) destroyObject(st.producerPool);
  st.producerPool = nullptr;
  if (st.modifiedLoggers) destroyObject(st.modifiedLoggers);
  st.modifiedLoggers = nullptr;
  if (st.select) destroyObject(st.select);
  st.select = nullptr;

  XQLock* lock = ext->consumerLock;
  slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, LOCK_EXCLUSIVE, 1);
  // An appender refused because another consumer was registered also comes through here, and must
  // not remove the other one's registration.
  if (ext->consumerInstance == a) ext->consumerInstance = nullptr;
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  CONSUMER_LOG(lg, XQ_LOG_TRACE, "<< ConsumerAppenderDestroy(0x%p)", static_cast<void*>(a));
  return 0;
}

}  // namespace

const SockRolePair ConsumerFP = {consumerAppend, consumerDestroy};

// Adds only entry and exit traces around activate; the status passes through unchanged. The logger
// is fetched once so that both traces go to the same place.
extern "C" XQ_EXPORT XQStatus ConsumerActivate(XQAppender* a) {
  XQLogger* lg = consumerLogger(a);
  CONSUMER_LOG(lg, XQ_LOG_TRACE, ">> ConsumerActivate(0x%p)", static_cast<void*>(a));
  const XQStatus rc = activate(a);
  CONSUMER_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=ConsumerActivate(0x%p)", rc, static_cast<void*>(a));
  return rc;
}
