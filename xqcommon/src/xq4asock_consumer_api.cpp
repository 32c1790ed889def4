// The consumer interface that kernel code reaches through the extension
// record: the process's consumer created, queried and destroyed; a socket
// pair whose one end is already a connected producer; levels recorded for
// producers that connect later; and the layout and constants that the
// producer side publishes into a consumer that only collects them.
#include "xq4asock_consumer_api.h"

#include <cstring>

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq4asock.h"
#include "xq4asock_consumer.h"
#include "xqitcp.h"

using namespace xq;

namespace {

// Given when the lock was taken but no consumer is set, so a caller can tell this from a failure
// of the lock itself.
inline constexpr XQStatus SOCK_NO_CONSUMER = 0x807FC7E5;

// The kind selects the field in ownText and is half of the key of a cached encoding. ownText
// treats a value other than the first three as the protocol.
enum : uint32_t { TEXT_HOST = 0, TEXT_KEY = 1, TEXT_PORT = 2, TEXT_PROTOCOL = 3 };
// The tracker insert option of a modified-logger entry.
enum : uint32_t { MODIFIED_LOGGER_INSERT = 0x200000u };
// The pool's resize in place, used to give back what a measure overstated.
enum : uint32_t { POOL_SHRINK_IN_PLACE = 0x40000u };

const char32_t kSocketClass[] = U"SocketAppender";
const char32_t kProgrammaticName[] = U"Programmatic consumer SocketAppender";
// Logged in place of the key by encodedString, with a fixed length that does not show how long the
// key is.
const char32_t kMaskedKey[] = U"********";
// Stands in for a null text in the trace, where %s needs a string.
const char32_t kEmpty[] = U"";

template <size_t N>
constexpr int64_t lengthOf(const char32_t (&)[N]) {
  // The terminator is left out: "SocketAppender" is an array of 15 elements and gives 14.
  return int64_t(N - 1);
}

// A text of the consumer in another encoding, kept until the consumer's
// pool goes; its bytes follow the fields, then four zero bytes.
struct ConsumerEncodedString {
  // The list starts at encodedStrings in the consumer state, newest entry first.
  ConsumerEncodedString* next;
  uint32_t kind;
  int32_t encoding;
  // Points just behind this struct into the same allocation, so freeing the entry frees its text
  // too.
  uint8_t* text;
};
// 8 + 4 + 4 + 8 bytes without padding. The text begins at entry + 1, which is offset 24.
static_assert(sizeof(ConsumerEncodedString) == 24);

// The "Consumer instance lock", taken for reading (0, 1) or changing (1, 1)
// and released when the holder leaves its scope.
class InstanceLock {
 public:
  InstanceLock(SockExt* ext, bool change) : lock_(ext->consumerLock) {
    // Without a lock object the status is XQS_UNAVAILABLE and held_ stays false, so the destructor
    // does not touch the null lock.
    status_ = lock_ ? slotFn<LockLockFn>(lock_, LOCK_LOCK)(lock_, change ? 1 : 0, 1) : XQS_UNAVAILABLE;
    held_ = status_ == 0;
  }
  // 0 when taken, else the lock's status, which the operation returns.
  XQStatus status() const { return status_; }
  ~InstanceLock() { release(); }
  // May be called early and again by the destructor: held_ makes the second call do nothing. An
  // early release is needed before code that takes the same lock itself, such as createFails.
  void release() {
    if (held_) slotFn<LockUnlockFn>(lock_, LOCK_UNLOCK)(lock_);
    held_ = false;
  }
  // A copy would unlock a second time for a single lock call.
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  XQLock* lock_;
  XQStatus status_ = 0;
  bool held_ = false;
};

// The process's consumer under the lock just taken, or null with the
// lock's status or 0x807FC7E5.
XQAppender* lockedConsumer(SockExt* ext, const InstanceLock& lock, XQLogger* lg, XQStatus* rc) {
  // The status comes first: consumerInstance may be read only while the lock is held.
  if ((*rc = lock.status()) != 0) return nullptr;
  XQAppender* a = ext->consumerInstance;
  if (!a) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   No consumer defined");
    *rc = SOCK_NO_CONSUMER;
  }
  return a;
}

// The answer can change during an appender's life, because consumerCreate clears the flag when it
// takes a container over.
bool isContainer(XQAppender* a) { return (sockOf(a)->flags & SOCK_FLAG_CONTAINER) != 0; }

// Counts XQChar units up to the terminator, not bytes. A null text counts as 0.
int64_t textLength(const XQChar* text) {
  int64_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// The consumer's own text of a kind.
const XQChar* ownText(XQAppender* a, uint32_t kind) {
  // What is returned is the consumer's own field, not a copy, so it lives no longer than the
  // consumer does.
  const SocketAppender* s = sockOf(a);
  switch (kind) {
    case TEXT_HOST: return s->host;
    case TEXT_KEY: return s->key;
    case TEXT_PORT: return s->portText;
    default: return s->protocolName;
  }
}

// The text of a kind in an encoding other than XQChar, made once and kept
// in the consumer's cache. The caller holds the "Consumer instance lock".
XQStatus encodedString(SockExt* ext, XQAppender* a, int32_t encoding, uint32_t kind, const void** out) {
  // On a failure or the early return below, *out is left untouched. textQuery has set it to null
  // before the call.
  XQLogger* lg = ext->consumerLogger;
  SockConsumerState& cs = sockOf(a)->state.consumer;
  const XQChar* text = ownText(a, kind);
  // The key never goes into the log.
  const XQChar* shown = kind == TEXT_KEY ? wide(kMaskedKey) : text ? text : wide(kEmpty);
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerGetEncodedString(0x%p, %d, %d, %s)", static_cast<void*>(a), encoding,
         int(kind), shown);
  // A publish container has no cache: activation makes it.
  if (!cs.stringsLock || !text) {
    // Status 0 with a null text: the query succeeded but there is nothing to hand out.
    XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerGetEncodedString(0x%p)", 0u, static_cast<void*>(a));
    return 0;
  }
  XQLock* strings = cs.stringsLock;
  // The caller holds the instance lock for reading, which does not keep other queries off the
  // list. This second lock, taken for changing, covers search and insertion together, so two
  // queries cannot both add an entry for the same kind and encoding.
  slotFn<LockLockFn>(strings, LOCK_LOCK)(strings, 1, 1);
  XQStatus rc = 0;
  XQTranscoder* tp = nullptr;
  // Kind and encoding must both match: the host and the port in one encoding are two entries.
  auto* found = static_cast<ConsumerEncodedString*>(cs.encodedStrings);
  while (found && !(found->kind == kind && found->encoding == encoding)) found = found->next;
  if (found) {
    *out = found->text;
  } else {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Creating entry for encoding %d", encoding);
    XQHndlp h = sockKernel(ext);
    // A missing kernel handle or NLS service leaves tp null and ends in the same failure as a
    // pipeline that could not be created.
    auto* nls = h ? serviceData<XQNLS>(h, K_NLS) : nullptr;
    if (nls) tp = slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, encoding, 0, nullptr);
    // The terminator is not part of the source: the port "8080" gives 4 * sizeof(XQChar) bytes.
    // The zero bytes behind the result are added by hand further down.
    const int64_t sourceBytes = textLength(text) * int64_t(sizeof(XQChar));
    int64_t measured = 0;
    ConsumerEncodedString* entry = nullptr;
    if (!tp) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create transcoding pipeline");
      rc = XQS_NOMEM;
    } else if ((rc = tp->measure(tp, text, sourceBytes, &measured)) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode source, rc=0x%x", rc);
    } else {
      // The consumer's pool ties the entry to the consumer, so no list walk is needed here to free
      // it. A measure of 10 bytes asks for 24 + 10 + 4 = 38.
      XQPool* pool = common(a)->pool;
      entry = static_cast<ConsumerEncodedString*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(
          pool, sizeof(ConsumerEncodedString) + size_t(measured) + 4, POOL_ZERO_FILL));
      if (!entry) {
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate entry");
        rc = XQS_NOMEM;
      } else {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(entry + 1);
        int64_t written = 0;
        // The capacity passed is the measured size without the four extra bytes, which keeps room
        // for the terminator.
        rc = tp->transcode(tp, text, sourceBytes, bytes, measured, &written, nullptr);
        if (rc != 0) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode source, rc=0x%x", rc);
          // The entry is not in the list yet, so it can be freed without unlinking.
          slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, entry);
        } else {
          // The measure may be larger than the result: with 12 measured and 8 written, the block
          // goes from 40 to 36 bytes.
          if (written < measured) {
            void* kept = slotFn<PoolReallocFn>(pool, POOL_REALLOC)(
                pool, entry, sizeof(ConsumerEncodedString) + size_t(written) + 4, POOL_SHRINK_IN_PLACE);
            if (kept == entry) bytes = reinterpret_cast<uint8_t*>(entry + 1);
          }
          // The zeros follow the bytes written, not those measured, because after the shrink the
          // old end may lie outside the block. Four of them end a text whose units are up to four
          // bytes wide.
          std::memset(bytes + written, 0, 4);
          entry->kind = kind;
          entry->encoding = encoding;
          entry->text = bytes;
          // Linked at the head only after its fields are filled. Linked entries are not removed
          // here, so a text handed out earlier stays valid while later ones are added.
          entry->next = static_cast<ConsumerEncodedString*>(cs.encodedStrings);
          cs.encodedStrings = entry;
          *out = bytes;
        }
      }
    }
  }
  slotFn<LockUnlockFn>(strings, LOCK_UNLOCK)(strings);
  // Null when the text was found in the cache. The pipeline is local to this call, so it can go
  // after the list lock is released.
  if (tp) destroyObject(tp);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerGetEncodedString(0x%p)", rc, static_cast<void*>(a));
  return rc;
}

// The four text queries.
XQStatus textQuery(SockExt* ext, uint32_t kind, const char* name, int32_t encoding, const void** out) {
  XQLogger* lg = ext ? ext->logger : nullptr;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> %hs(0x%p, %d)", name, static_cast<void*>(ext), encoding);
  // Cleared before the checks, so that a caller who ignores the status finds null and not an old
  // pointer.
  if (out) *out = nullptr;
  if (!ext || !out) {
    XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=%hs(0x%p)", XQS_INVALID, name, static_cast<void*>(ext));
    return XQS_INVALID;
  }
  InstanceLock lock(ext, false);
  XQStatus rc = 0;
  XQAppender* a = lockedConsumer(ext, lock, lg, &rc);
  // Nothing to do: rc already holds the lock's status or the code for no consumer, and *out is
  // null.
  if (!a) {
  } else if (encoding == XQ_ENC_XQCHAR) {
    *out = ownText(a, kind);
  } else if (kind == TEXT_KEY && encoding == XQ_ENC_UTF8) {
    *out = sockOf(a)->keyUtf8;
  } else {
    // The conversion runs with the instance lock held. consumerDestroy needs that lock for
    // changing before it detaches the consumer, so the consumer stays in place meanwhile.
    rc = encodedString(ext, a, encoding, kind, out);
  }
  // The text still belongs to the consumer after this, so the caller may use it only as long as
  // that consumer exists.
  lock.release();
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=%hs(0x%p)", rc, name, static_cast<void*>(ext));
  return rc;
}

// This and the next three differ only in the kind and the name used in the trace; textQuery does
// the checks, the locking and the choice of encoding.
XQStatus consumerGetHost(SockExt* ext, int32_t encoding, const void** text) {
  return textQuery(ext, TEXT_HOST, "xq4asockConsumerGetHost", encoding, text);
}
XQStatus consumerGetKey(SockExt* ext, int32_t encoding, const void** text) {
  return textQuery(ext, TEXT_KEY, "xq4asockConsumerGetKey", encoding, text);
}
XQStatus consumerGetPortString(SockExt* ext, int32_t encoding, const void** text) {
  return textQuery(ext, TEXT_PORT, "xq4asockConsumerGetPortString", encoding, text);
}
XQStatus consumerGetProtocol(SockExt* ext, int32_t encoding, const void** text) {
  return textQuery(ext, TEXT_PROTOCOL, "xq4asockConsumerGetProtocol", encoding, text);
}

XQStatus consumerGetPort(SockExt* ext, uint16_t* port) {
  if (port) *port = 0;
  if (!ext || !port) return XQS_INVALID;
  InstanceLock lock(ext, false);
  XQStatus rc = 0;
  // When there is no consumer the port keeps the 0 set above, and rc carries the reason.
  if (XQAppender* a = lockedConsumer(ext, lock, ext->consumerLogger, &rc)) *port = sockOf(a)->port;
  lock.release();
  XQ_LOG(ext->consumerLogger, XQ_LOG_TRACE, ">><< 0x%x=xq4asockConsumerGetPort(0x%p, %d)", rc,
         static_cast<void*>(ext), int(*port));
  return rc;
}

XQStatus consumerGetProducerCount(SockExt* ext, int64_t* count) {
  XQLogger* lg = ext ? ext->logger : nullptr;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerGetProducerCount(0x%p)", static_cast<void*>(ext));
  if (count) *count = 0;
  if (!ext || !count) return XQS_INVALID;
  InstanceLock lock(ext, false);
  XQStatus rc = 0;
  XQAppender* a = lockedConsumer(ext, lock, lg, &rc);
  // No consumer: rc is set and the count stays 0.
  if (!a) {
  } else if (XQTrack* producers = sockOf(a)->state.consumer.producers) {
    // A publish container has no producer tracker and no producers.
    int64_t n = 0;
    // Counted into a local, so a failing tracker leaves the caller's count at 0.
    rc = slotFn<TrackCountFn>(producers, TRACK_COUNT)(producers, &n);
    if (rc != 0)
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to retrieve count of connections, rc=0x%x", rc);
    else
      *count = n;
  }
  lock.release();
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerGetProducerCount(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

int32_t consumerIsPresent(SockExt* ext) {
  if (!ext) return 0;
  InstanceLock lock(ext, false);
  // A publish container counts as present too, since the pointer alone is tested.
  const bool present = ext->consumerInstance != nullptr;
  lock.release();
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">><< %hs=xq4asockConsumerIsPresent(0x%p)", present ? "true" : "false",
         static_cast<void*>(ext));
  return present ? 1 : 0;
}

XQStatus consumerHandleCreate(SockExt* ext, void** socket, XQJnl* jnl) {
  XQLogger* lg = ext ? ext->logger : nullptr;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerHandleCreate(0x%p)", static_cast<void*>(ext));
  if (socket) *socket = nullptr;
  if (!ext || !socket) return XQS_INVALID;
  // Held until the producer exists, so that the consumer is not detached between the lookup and
  // the connection.
  InstanceLock lock(ext, false);
  XQStatus rc = 0;
  XQAppender* a = lockedConsumer(ext, lock, lg, &rc);
  auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
  XQItcpSocket *first = nullptr, *second = nullptr;
  if (!a) {
    // The journal is optional; the status is returned with or without it.
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
  } else if (isContainer(a)) {
    // A publish container has no listen thread to serve a connection.
    XQ_LOG(lg, XQ_LOG_TRACE, "   Consumer instance is a publish container");
    rc = XQS_UNSUPPORTED;
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
  } else if ((rc = tcp->socketPair(tcp, XQITCP_PAIR_STREAM, &first, &second, jnl)) != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create socket pair");
  } else {
    // Turns non-blocking mode off on the end given to the caller, so its reads and writes wait.
    second->setOption(second, XQITCP_OPT_NONBLOCKING, 0);
    // The first end belongs to the connected producer from here on, also
    // when its creation fails.
    if (!ConsumerCreateConnectedProducer(a, 0, first, jnl)) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create connected producer instance");
      // The caller gets no socket in this case, so its end is closed here. The first end must not
      // be destroyed again.
      second->destroy(second);
      rc = XQS_NOMEM;
    } else {
      *socket = second;
    }
  }
  lock.release();
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerHandleCreate(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

// The failure of a creation: the appender no longer the process's consumer,
// then destroyed.
XQStatus createFails(SockExt* ext, XQAppender* a, XQStatus rc) {
  {
    // The caller must have released the lock. The inner block gives it up again before the
    // destroy, which takes it too.
    InstanceLock lock(ext, true);
    // Compared first, because another creation may have installed its own consumer, which has to
    // stay.
    if (ext->consumerInstance == a) ext->consumerInstance = nullptr;
  }
  common(a)->ops->destroy(a);
  return rc;
}

XQStatus consumerCreate(SockExt* ext, const SocketAppenderParms* parms, XQJnl* jnl) {
  XQLogger* lg = ext ? ext->logger : nullptr;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerCreate(0x%p, 0x%p)", static_cast<void*>(ext),
         static_cast<const void*>(parms));
  if (!ext) return XQS_INVALID;
  XQAppender* a = nullptr;
  XQStatus rc = 0;
  {
    // Held only for the look at the existing consumer. Creation and configuration run without it,
    // which is why the container branch looks at consumerInstance again.
    InstanceLock lock(ext, true);
    if ((rc = lock.status()) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerCreate(0x%p)", rc, static_cast<void*>(ext));
      return rc;
    }
    if (XQAppender* existing = ext->consumerInstance) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   A consumer SocketAppender (%s) already exists", common(existing)->name);
      if (!isContainer(existing)) {
        // Released first, so that the journal and the trace are written without holding up other
        // operations.
        lock.release();
        if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, SOCK_CONSUMER_EXISTS);
        XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerCreate(0x%p)", SOCK_CONSUMER_EXISTS,
               static_cast<void*>(ext));
        return SOCK_CONSUMER_EXISTS;
      }
      // Take the container over with what was published into it.
      ext->consumerInstance = nullptr;
      // With the old flag gone, the later isContainer test reflects what has been set since, not
      // what the appender was before. A container can thus become an activated consumer.
      sockOf(existing)->flags &= ~SOCK_FLAG_CONTAINER;
      a = existing;
    }
  }
  if (!a) {
    slotFn<XQLogAppenderByClassFn>(ext->facility, LOGF_APPENDER_BY_CLASS)(
        ext->facility, wide(kSocketClass), lengthOf(kSocketClass), wide(kProgrammaticName),
        lengthOf(kProgrammaticName), &a);
    // Success is judged by the appender pointer, which was null before the call.
    if (!a) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create consumer SocketAppender");
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
      XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerCreate(0x%p)", XQS_NOMEM, static_cast<void*>(ext));
      return XQS_NOMEM;
    }
    // Reached only for a newly made appender; one taken over keeps the run mode it has.
    sockOf(a)->runMode = SOCK_RUN_CONSUMER;
  }
  // On a failure an appender taken over is destroyed like a new one, and what was published into
  // it goes too.
  if ((rc = xq4asockApplyParameters(a, parms, jnl)) != 0) {
    rc = createFails(ext, a, rc);
  } else if (isContainer(a)) {
    // A container is not activated on this path, so its role functions are set directly.
    sockOf(a)->role = &ConsumerFP;
    InstanceLock lock(ext, true);
    if ((rc = lock.status()) != 0) {
      lock.release();
      rc = createFails(ext, a, rc);
    } else if (!ext->consumerInstance) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Consumer SocketAppender publish container successfully configured");
      // From here on publishTarget can find it, so its parameters and role have to be complete.
      ext->consumerInstance = a;
    } else {
      // Another creation installed a consumer while the lock was free. The first one stays and
      // this one is given up.
      XQ_LOG(lg, XQ_LOG_TRACE, "   There is already a configured consumer SocketAppender");
      XQ_LOG_STATUS(lg, XQ_LOG_ERROR, SOCK_CONSUMER_EXISTS);
      // createFails takes the lock itself, so calling it with the lock held would lock twice.
      lock.release();
      rc = createFails(ext, a, SOCK_CONSUMER_EXISTS);
    }
  } else if ((rc = common(a)->ops->activate(a)) != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to activate consumer SocketAppender, status=0x%x", rc);
    // This path does not set consumerInstance here; should it point to the appender by now,
    // createFails clears it before the destroy.
    rc = createFails(ext, a, rc);
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerCreate(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

void consumerDestroy(SockExt* ext) {
  if (!ext) return;
  XQLogger* lg = ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerDestroy(0x%p)", static_cast<void*>(ext));
  XQAppender* a = nullptr;
  {
    InstanceLock lock(ext, true);
    a = ext->consumerInstance;
    // Detached for changing, after the readers have left: later calls find no consumer, and a
    // second destroy gets null and does nothing.
    ext->consumerInstance = nullptr;
  }
  // Outside the lock: the consumer's destroy takes it itself.
  if (a) common(a)->ops->destroy(a);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x0=xq4asockConsumerDestroy(0x%p)", static_cast<void*>(ext));
}

void consumerAdjustLogger(SockExt* ext, XQLogger* logger, int32_t level) {
  if (!ext) return;
  XQLogger* lg = ext->consumerLogger;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> xq4asockConsumerAdjustLogger(0x%p, 0x%p, %d)", static_cast<void*>(ext),
         static_cast<void*>(logger), level);
  InstanceLock lock(ext, false);
  XQAppender* a = ext->consumerInstance;
  XQTrack* modified = a ? sockOf(a)->state.consumer.modifiedLoggers : nullptr;
  // The function returns no status, so each refusal or failure below shows only in the trace.
  if (!a) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   No consumer defined");
  } else if (!modified || !sockOf(a)->tracker) {
    // A publish container keeps no levels: it has no trackers.
    XQ_LOG(lg, XQ_LOG_TRACE, "   Consumer instance is a publish container");
  } else if (logger) {
    XQTrackEntry* known = nullptr;
    // The logger is captured as known before its level is recorded; if that fails, no level is
    // stored.
    const XQStatus rc = CaptureKnownLogger(a, common(a)->pool, logger, 0, 0, nullptr, nullptr, &known);
    if (rc != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to capture logger, rc=0x%x", rc);
    } else {
      XQStatus status = 0;
      void* handle = nullptr;
      // The logger is the key of the entry and its level goes into the pad field. The cast keeps
      // the bits of a negative level: -1 is stored as 0xFFFFFFFF.
      XQTrackEntry* entry = slotFn<TrackInsertFn>(modified, TRACK_INSERT)(modified, MODIFIED_LOGGER_INSERT, 0, logger,
                                                                           &handle, nullptr, 0, &status);
      if (!entry)
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to capture modified logging level, rc=0x%x", status);
      else
        entry->pad = uint32_t(level);
    }
  }
  lock.release();
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< xq4asockConsumerAdjustLogger(0x%p)", static_cast<void*>(ext));
}

// The three checks of the publishing pair, under the lock (1, 1): the
// process's consumer, when it is a publish container not yet activated.
XQAppender* publishTarget(SockExt* ext, XQLogger* lg) {
  // The callers change the appender returned, hence the lock for changing. A refusal gives null,
  // which they report as the XQS_INVALID they start with.
  XQAppender* a = ext->consumerInstance;
  if (!a) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   No consumer instance to receive published layout");
  } else if (common(a)->activation > 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Activated consumer instance cannot receive published layout");
    a = nullptr;
  } else if (!isContainer(a)) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Consumer instance does not receive published information");
    a = nullptr;
  }
  return a;
}

}  // namespace

extern "C" {

// The values are assigned by position and must follow the field order of SockConsumerOps. Swapping
// two of the same type, such as the host and key queries, would still compile.
XQ_EXPORT void xq4asockConsumerAPI(SockConsumerOps* ops) {
  *ops = {consumerAdjustLogger, consumerCreate,           consumerDestroy,     consumerGetHost,
          consumerGetKey,       consumerGetPort,          consumerGetPortString, consumerGetProducerCount,
          consumerGetProtocol,  consumerIsPresent,        consumerHandleCreate};
}

XQ_EXPORT XQStatus xq4asockConsumerAddConstant(SockExt* ext, const char* name, int64_t nameLen, const char* pattern,
                                               int64_t patternLen, const char* def, int64_t defLen) {
  if (!ext) return XQS_INVALID;
  XQLogger* lg = ext->consumerLogger;
  // The length is given as the precision because the name need not be terminated; a null name is
  // logged as empty.
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerAddConstant(0x%p, %.*hs)", static_cast<void*>(ext),
         int(name ? nameLen : 0), name ? name : "");
  XQStatus rc = XQS_INVALID;
  {
    // Held across the addition, so the container cannot be taken over or activated by
    // consumerCreate halfway through.
    InstanceLock lock(ext, true);
    if (lock.status() != 0)
      rc = lock.status();
    else if (XQAppender* a = publishTarget(ext, lg))
      rc = xq4asockAppenderAddConstant(a, 0, nullptr, 0, nullptr, 0, nullptr, 0, name, nameLen, pattern, patternLen,
                                       def, defLen);
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerAddConstant(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

XQ_EXPORT XQStatus xq4asockConsumerPublishLayout(SockExt* ext, const uint8_t* layout, int64_t length) {
  if (!ext) return XQS_INVALID;
  XQLogger* lg = ext->consumerLogger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockConsumerPublishLayout(0x%p, %lld)", static_cast<void*>(ext),
         static_cast<long long>(length));
  XQStatus rc = XQS_INVALID;
  // A length of 0 with a null layout is allowed and empties the published layout.
  if (length < 0 || (length > 0 && !layout)) {
    XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerPublishLayout(0x%p)", rc, static_cast<void*>(ext));
    return rc;
  }
  {
    InstanceLock lock(ext, true);
    if (lock.status() != 0) {
      rc = lock.status();
    } else if (XQAppender* a = publishTarget(ext, lg)) {
      SocketAppender* s = sockOf(a);
      rc = 0;
      // The buffer only grows; a shorter layout reuses it.
      if (length > s->layoutCapacity) {
        // Rounded up to a multiple of 64: 100 gives 163 with the low six bits cleared, which is
        // 128, while 64 stays 64.
        const int64_t size = (length + 63) & ~int64_t(63);
        XQPool* pool = common(a)->pool;
        auto* grown =
            static_cast<uint8_t*>(slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, s->layout, size_t(size), 0));
        // The result is kept apart from s->layout until it is known to be good, so a failure does
        // not lose the old pointer, and the capacity and length are left alone.
        if (!grown) {
          XQ_LOG(lg, XQ_LOG_TRACE, "Failed to resize (%lld) layout XML buffer", static_cast<long long>(size));
          rc = XQS_NOMEM;
        } else {
          s->layout = grown;
          s->layoutCapacity = size;
        }
      }
      if (rc == 0) {
        // Skipped for 0, where both pointers may be null.
        if (length > 0) std::memcpy(s->layout, layout, size_t(length));
        // A new layout replaces the previous one. Bytes behind this length may be left over from a
        // longer one, so readers must go by layoutUsed.
        s->layoutUsed = length;
      }
    }
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockConsumerPublishLayout(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

XQ_EXPORT int64_t xq4asockConsumerSize() { return int64_t(sizeof(SockConsumerState)); }

}  // extern "C"
