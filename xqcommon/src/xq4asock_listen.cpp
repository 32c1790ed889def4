// The consumer's listen thread: it accepts producer connections, reads the
// frames of every connection without ever waiting on one, and hands each
// message to the activity of the connection's state.
#include <cstring>

#include "xq/chars.h"
#include "xq/hot.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq4asock_consumer.h"

using namespace xq;

namespace {

constexpr int32_t kSelectTimeoutMs = 60000;
// A pause after an accept that failed for want of descriptors or memory, so
// that a listen socket that stays ready does not make the thread spin.
constexpr int32_t kResourcePauseMs = 100;
// Messages handled for one readiness before the other sockets get their
// turn: past it, only the messages the read buffer already holds whole are
// handled (the select set would not report them), and what is still in the
// socket is read on its next readiness.
constexpr int32_t kMessagesPerReadiness = 256;

constexpr char32_t kProducerIp[] = U"Producer.IP";
constexpr char32_t kProducerHostname[] = U"Producer.Hostname";

enum AcceptErrno : int32_t {
  ERR_INTR = 4,
  ERR_AGAIN = 11,
  ERR_NOMEM = 12,
  ERR_NFILE = 23,
  ERR_MFILE = 24,
  ERR_PROTO = 71,
  ERR_CONNABORTED = 103,
  ERR_NOBUFS = 105,
};

// Accept failures that concern one connection or a passing shortage: the
// thread goes on. Shortages pause first.
bool acceptFailureIsTransient(int32_t err, bool* pause) {
  switch (err) {
    case ERR_CONNABORTED: case ERR_INTR: case ERR_AGAIN: case ERR_PROTO:
      *pause = false;
      return true;
    case ERR_MFILE: case ERR_NFILE: case ERR_NOBUFS: case ERR_NOMEM:
      *pause = true;
      return true;
    default:
      return false;
  }
}

void completeHostLookup(ConnectedProducer* p) {
  if (!p->lookupEvent) return;
  uint32_t posted = 0;
  int64_t status = 0;
  slotFn<EventTestStatusFn>(p->lookupEvent, EVENT_TEST_STATUS)(p->lookupEvent, &posted, &status);
  if (!posted) return;
  if (p->lookupRequest) destroyObject(p->lookupRequest);
  destroyObject(p->lookupEvent);
  p->lookupRequest = nullptr;
  p->lookupEvent = nullptr;
  XQLogger* lg = consumerLogger(p->consumer);
  if (status == 0) {
    ConnectedProducerAddConstant(p, wide(kProducerIp), 11, p->peerAddress, skStrTLen(p->peerAddress));
    ConnectedProducerAddConstant(p, wide(kProducerHostname), 17, p->hostName, skStrTLen(p->hostName));
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Peer address %Us resolved to host name %Us", p->peerAddress, p->hostName);
  } else {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Peer address %Us failed to resolve, rc=0x%x", p->peerAddress,
                 XQStatus(status));
  }
}

// Before the producer's configuration is complete no frame may be longer
// than the read buffer's bound, and before its key is accepted the only
// frame is the 42-byte key message: a header announcing anything else
// closes the connection as soon as it is in, before its body is read.
bool refusedHeader(ConnectedProducer* p) {
  if (p->state >= CP_STATE_EXECUTING) return false;
  if (ActivityScreenHeader(p) != 0) return true;
  const SocketAppenderMsgBuffer& b = p->readBuffer;
  if (!b.data || b.fillLength - b.readOffset < SA_HEADER_BYTES) return false;
  SocketAppenderMsgHeader h;
  std::memcpy(&h, b.data + b.readOffset, sizeof h);
  if (h.magic == SA_MAGIC_REVERSED) h.length = __builtin_bswap32(h.length);
  if (int64_t(h.length) + SA_HEADER_BYTES <= int64_t(b.maximum)) return false;
  CONSUMER_LOG(consumerLogger(p->consumer), XQ_LOG_TRACE,
               "   Message exceeds the size allowed before configuration, closing connection");
  return true;
}

// Continues the server handshake of a TLS connection: true once it is done.
bool continueHandshake(ConnectedProducer* p, bool* failed) {
  int32_t err = 0;
  const XQStatus rc = p->socket->continueTls(p->socket, &err, 0);
  if (rc == 0) {
    p->tlsPending = 0;
    return true;
  }
  if (rc != XQITCP_TLS_WANT_READ && rc != XQITCP_TLS_WANT_WRITE) {
    CONSUMER_LOG(consumerLogger(p->consumer), XQ_LOG_TRACE,
                 "   Failed to establish SSL connection, status=0x%x, error=%d", rc, err);
    *failed = true;
  }
  return false;
}

XQStatus dispatch(ConnectedProducer* p, XQStatus readStatus) {
  switch (p->state) {
    case CP_STATE_KEY: return ActivityKey(p);
    case CP_STATE_CONFIGURATION: return ActivityConfiguration(p);
    default: return ActivityExecuting(p, readStatus);
  }
}

// Reads and handles what has arrived; false when the connection was closed.
bool serve(ConnectedProducer* p) {
  XQAppender* a = p->consumer;
  XQLogger* lg = consumerLogger(a);
  const SocketAppenderIO io = consumerIO(a);
  for (int32_t handled = 0;; ++handled) {
    if (handled >= kMessagesPerReadiness && !xq4asockIOCheckMore(&io, lg, &p->readBuffer)) return true;
    const XQStatus rc =
        xq4asockIOReadMessageMode(&io, p->socket, lg, &p->header, &p->readBuffer, SA_READ_NO_WAIT);
    if (rc == SA_IO_NOT_YET) {
      if (!refusedHeader(p)) return true;
      ConsumerCloseProducer(p);
      return false;
    }
    if (rc == 0 || rc == SA_IO_TRUNCATED) {
      if (rc == SA_IO_TRUNCATED && p->state < CP_STATE_EXECUTING) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Message exceeds the size allowed before configuration, closing connection");
        ConsumerCloseProducer(p);
        return false;
      }
      if (dispatch(p, rc) != 0) {
        ConsumerCloseProducer(p);
        return false;
      }
    } else if (rc == SA_IO_SKIPPED) {
      // Before its key a connection sends the key message and nothing else.
      if (p->state == CP_STATE_KEY) {
        ConsumerCloseProducer(p);
        return false;
      }
    } else {
      if (rc == XQS_END) p->state = CP_STATE_CLOSED;
      ConsumerCloseProducer(p);
      return false;
    }
  }
}

}  // namespace

extern "C" {

XQ_HOT
void ConnectedProducerActivity(ConnectedProducer* p, uint32_t readyFlags) {
  XQAppender* a = p->consumer;
  XQLogger* lg = consumerLogger(a);
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> ConnectedProducerActivity(0x%p, %d)", static_cast<void*>(p), int(readyFlags));
  const void* traced = p;
  if (readyFlags == XQITCP_SELECT_ERROR) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Connected producer had error activity, closing connection");
    ConsumerCloseProducer(p);
  } else {
    if (logEnabled(lg, XQ_LOG_TRACE)) completeHostLookup(p);
    bool failed = false;
    if (!p->tlsPending || continueHandshake(p, &failed))
      serve(p);
    else if (failed)
      ConsumerCloseProducer(p);
  }
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< ConnectedProducerActivity(0x%p)", traced);
}

int64_t ConsumerListenThread(void* arg) {
  auto* a = static_cast<XQAppender*>(arg);
  SocketAppender* s = sockOf(a);
  SockConsumerState& st = s->state.consumer;
  SockExt* ext = s->ext;
  XQLogger* lg = ext->consumerLogger;
  XQHndlp h = sockKernel(ext);
  CONSUMER_LOG(lg, XQ_LOG_TRACE, ">> ConsumerListenThread(0x%p)", arg);
  XQThread* self = service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h);
  auto stopRequested = [&] { return self && slotFn<ThreadStopRequestedFn>(self, THREAD_STOP_REQUESTED)(self) != 0; };
  auto finish = [&](XQStatus rc) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=ConsumerListenThread(0x%p)", rc, arg);
    return int64_t(rc);
  };

  XQLock* lock = ext->consumerLock;
  slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, LOCK_EXCLUSIVE, 1);
  const bool another = ext->consumerInstance != nullptr;
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  if (another) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   A consumer SocketAppender (%Us) instance already exists", common(a)->name);
    CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, SOCK_CONSUMER_EXISTS);
    return finish(SOCK_CONSUMER_EXISTS);
  }

  auto* set = static_cast<XQItcpSelect*>(st.select);
  auto** listen = reinterpret_cast<XQItcpSocket**>(st.listenSockets);
  for (int32_t i = 0; i < st.listenCount; ++i) {
    const XQStatus rc = set->registerSocket(set, listen[i], XQITCP_SELECT_REGISTER, nullptr);
    if (rc != 0) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to register listen socket, 0x%x", rc);
      CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
      slotFn<EventPostFn>(st.startEvent, EVENT_POST)(st.startEvent, rc);
      return finish(rc);
    }
  }
  slotFn<EventPostFn>(st.startEvent, EVENT_POST)(st.startEvent, 0);

  XQItcpSocket* ready[XQITCP_SELECT_MAX];
  uint32_t flags[XQITCP_SELECT_MAX];
  while (!stopRequested()) {
    // The wait ends in time for the next connection whose key wait ends.
    const int32_t timeout = ConsumerCloseOverdue(a, kSelectTimeoutMs);
    int32_t count = XQITCP_SELECT_MAX;
    const XQStatus rc = set->wait(set, &count, ready, flags, timeout, 0, 0);
    if (stopRequested()) break;
    if (rc == XQITCP_TIMEOUT || rc == XQITCP_WOKEN) continue;
    if (rc != 0) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Select failed over 10 times, status=0x%x", rc);
      return finish(rc);
    }
    for (int32_t i = 0; i < count; ++i) {
      XQItcpSocket* sock = ready[i];
      bool isListen = false;
      for (int32_t j = 0; j < st.listenCount && !isListen; ++j) isListen = listen[j] == sock;
      if (!isListen) {
        if (auto* p = static_cast<ConnectedProducer*>(sock->getUserData(sock))) ConnectedProducerActivity(p, flags[i]);
        continue;
      }
      int32_t err = 0;
      XQItcpSocket* accepted = sock->accept(sock, XQITCP_ACCEPT_NONBLOCKING, &err, 0);
      if (!accepted) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to accept producer connection, rc=%d", err);
        bool pause = false;
        if (acceptFailureIsTransient(err, &pause)) {
          if (pause) xqWait(nullptr, 0, nullptr, nullptr, 0, kResourcePauseMs);
          continue;
        }
        CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, SOCK_CONSUMER_ACCEPT_FAILED);
        return finish(SOCK_CONSUMER_ACCEPT_FAILED);
      }
      if (!ConsumerCreateConnectedProducer(a, 1, accepted, nullptr))
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to create producer definition");
    }
  }
  return finish(0);
}

}  // extern "C"

