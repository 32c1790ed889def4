// The consumer role of the socket appender: the record of one producer
// connection, its constants, its protocol states, and the operations the
// consumer's files share (activation, connected producers, the listen
// thread, the connection activities and the diagnostic-context proxies).
//
// Threads: connected producers are created on the listen thread (accepted
// sockets) or, for a socket-pair end, on the caller of the consumer
// interface, which holds the "Consumer instance lock" shared; once a
// connection is registered with the select set only the listen thread
// touches it, so a connected producer and its constant list need no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/log.h"
#include "xq/logfacility.h"
#include "xq4asock.h"
#include "xq4asock_io.h"
#include "xqitcp.h"

// Every message of the consumer goes to the extension's consumer logger
// with this source path.
inline constexpr char kConsumerPath[] = "xqcommon/src/xq4asock_consumer";

#define CONSUMER_LOG(logger, level, fmt, ...)                                                        \
  do {                                                                                               \
    XQLogger* cons_lg_ = (logger);                                                                   \
    if (xq::logEnabled(cons_lg_, (level))) {                                                         \
      void* cons_msg_ = LoggerRender(cons_lg_, xq::wide(U"" fmt), 0 __VA_OPT__(, ) __VA_ARGS__);     \
      if (cons_msg_) xq::logEmit(cons_lg_, (level), XQ_STR(__LINE__), kConsumerPath, cons_msg_, nullptr); \
    }                                                                                                \
  } while (0)

#define CONSUMER_LOG_STATUS(logger, level, status, ...)                                              \
  do {                                                                                               \
    XQLogger* cons_lg_ = (logger);                                                                   \
    if (xq::logEnabled(cons_lg_, (level))) {                                                         \
      void* cons_msg_ = LoggerCapture(cons_lg_, (status)__VA_OPT__(, ) __VA_ARGS__);                 \
      if (cons_msg_) xq::logEmit(cons_lg_, (level), XQ_STR(__LINE__), kConsumerPath, nullptr, cons_msg_); \
    }                                                                                                \
  } while (0)

// Statuses of the consumer.
inline constexpr XQStatus SOCK_CONSUMER_APPEND_REFUSED = 0x807FC7E0;  // insert: the appender's class name
inline constexpr XQStatus SOCK_CONSUMER_EXISTS = 0x807FC7E1;
inline constexpr XQStatus SOCK_CONSUMER_ACCEPT_FAILED = 0x807FC7E2;
inline constexpr XQStatus SOCK_CONSUMER_TOO_MANY = 0x807FC7E3;  // insert: maxClients

// A connection's protocol state.
enum ConnectedProducerState : int32_t {
  CP_STATE_KEY = 0,
  CP_STATE_CONFIGURATION = 1,
  CP_STATE_EXECUTING = 2,
  CP_STATE_CLOSED = 3,  // the peer ended the stream
};

// Capabilities the producer registered (capability ids 1 to 3; 4 to 6 set
// no flag).
enum : uint32_t {
  CP_CAP_CLONE_CONFIG = 0x80000000u,
  CP_CAP_CONSTANTS = 0x40000000u,
  CP_CAP_LOGGER_ID = 0x20000000u,  // recorded, not used
};

// An entry of a connection's constant list: singly linked, newest first, one
// per name, from the consumer's appender pool. The name's characters follow
// the fields (not terminated); the value is a block of its own or null.
struct ConnectedProducerConstant {
  ConnectedProducerConstant* next;
  XQChar* name;
  uint64_t nameLength;
  XQChar* value;
  uint64_t valueLength;
  XQChar nameText[];
};
static_assert(offsetof(ConnectedProducerConstant, name) == 8);
static_assert(offsetof(ConnectedProducerConstant, value) == 24);
static_assert(sizeof(ConnectedProducerConstant) == 40);

// A connection accepted from a listen socket holds a place only while it
// shows its key: one that has not had its key accepted this long after it
// was accepted (the TLS handshake included) is closed. Connections waiting
// for their key are bounded apart from maxClients, which counts keyed
// connections only: when the bound is reached, the oldest waiting one is
// closed to make room.
inline constexpr int32_t SOCK_CONSUMER_KEY_WAIT_MS = 5000;
inline constexpr int32_t SOCK_CONSUMER_KEY_WAITERS = 64;

inline constexpr int32_t CP_PEER_TEXT_CHARS = 66;  // 65 characters and a NUL
inline constexpr int32_t CP_HOST_NAME_CHARS = 257;  // 256 characters and a NUL

// One producer connection of a consumer, zero-filled from the consumer's
// producer pool. The connection context starts at the second field: the
// proxies get its address from the logging facility and step back one word
// to reach the record.
struct ConnectedProducer {
  XQAppender* consumer;
  xq::XQDiagContextHeader context;  // three words 0, then mdcServices, ndcServices, nsdcServices
  XQItcpSocket* socket;             // owned
  uint8_t accepted;                 // 1: from a listen socket; 0: a socket-pair end
  uint8_t pad0[7];
  ConnectedProducerConstant* constants;
  XQChar* peerAddress;  // the displayed address: peerAddressText, or inside it past "::ffff:"
  XQChar peerAddressText[CP_PEER_TEXT_CHARS];
  XQChar hostName[CP_HOST_NAME_CHARS];
  int32_t hostNameLength;  // in: 256; out: as the look-up reports
  XQEvent* lookupEvent;    // "async host lookup"
  XQItcpLookup* lookupRequest;
  uint32_t capabilities;  // CP_CAP_*
  int32_t state;          // ConnectedProducerState
  SocketAppenderMsgHeader header;
  SocketAppenderMsgBuffer readBuffer;
  XQDiagContext* threadContext;  // the listen thread's own context, taken before each re-logged event
  // The server TLS handshake of an accepted socket still runs: the listen
  // thread continues it on each readiness before any frame is read.
  uint8_t tlsPending;
  // Accepted and still waiting for its key: in the consumer's list of such
  // connections, oldest first (listen thread only).
  uint8_t awaitingKey;
  uint8_t pad1[6];
  int64_t keyDeadline;  // steady-clock milliseconds
  ConnectedProducer* awaitingNext;
  ConnectedProducer* awaitingPrev;
};
static_assert(offsetof(ConnectedProducer, context) == 8);
static_assert(offsetof(ConnectedProducer, context.mdc) == 32);
static_assert(offsetof(ConnectedProducer, socket) == 56);
static_assert(offsetof(ConnectedProducer, accepted) == 64);
static_assert(offsetof(ConnectedProducer, constants) == 72);
static_assert(offsetof(ConnectedProducer, peerAddress) == 80);
static_assert(offsetof(ConnectedProducer, peerAddressText) == 88);
static_assert(offsetof(ConnectedProducer, hostName) == 88 + 66 * 4);
static_assert(offsetof(ConnectedProducer, hostNameLength) == 88 + 66 * 4 + 257 * 4);
static_assert(offsetof(ConnectedProducer, lookupEvent) == 1384);
static_assert(offsetof(ConnectedProducer, capabilities) == 1400);
static_assert(offsetof(ConnectedProducer, header) == 1408);
static_assert(offsetof(ConnectedProducer, readBuffer) == 1416);
static_assert(offsetof(ConnectedProducer, threadContext) == 1448);
static_assert(sizeof(ConnectedProducer) == 1488);

inline ConnectedProducer* producerOfContext(XQDiagContext* context) {
  return reinterpret_cast<ConnectedProducer*>(reinterpret_cast<char*>(context) - offsetof(ConnectedProducer, context));
}

// The consumer's framed-I/O view: its appender pool and the TCP extension.
inline SocketAppenderIO consumerIO(XQAppender* consumer) {
  return {xq::common(consumer)->pool, reinterpret_cast<XQItcpExt*>(sockExtOf(consumer)->tcp)};
}
inline XQLogger* consumerLogger(XQAppender* consumer) { return sockExtOf(consumer)->consumerLogger; }

// The diagnostic-context proxies, in the facility's table order.
extern const xq::XQMdcOps mdcServices;
extern const xq::XQNdcOps ndcServices;
extern const xq::XQNsdcOps nsdcServices;

extern "C" {

// The consumer's connection to a producer over the socket, which it takes
// over: registered with the select set and entered in the producer tracker,
// or null with the socket closed (a failure is journaled when jnl is given).
XQ_EXPORT ConnectedProducer* ConsumerCreateConnectedProducer(XQAppender* consumer, uint8_t accepted, XQItcpSocket* socket,
                                                   XQJnl* jnl);
// Adds or replaces a constant of the connection; failures are logged.
XQ_EXPORT void ConnectedProducerAddConstant(ConnectedProducer* producer, const XQChar* name, int64_t nameLength,
                                  const XQChar* value, int64_t valueLength);
// The producer tracker's removal callback: releases the connection and its socket.
XQStatus ConnectedProducerRelease(XQTrackEntry* entry);
// Removes the connection's tracker entry, which releases it; nothing when
// it has none.
void ConsumerCloseProducer(ConnectedProducer* producer);
// The connection's key was accepted: it leaves the connections waiting for
// their key. Non-zero (and nothing changes) when the keyed connections
// already exceed maxClients.
XQStatus ConsumerKeyAccepted(ConnectedProducer* producer);
// Closes the connections whose key wait has passed; returns the
// milliseconds until the next one's ends (limit when none is nearer).
int32_t ConsumerCloseOverdue(XQAppender* consumer, int32_t limit);

// The listen thread's entry; its argument is the consumer appender.
int64_t ConsumerListenThread(void* consumer);
// One readiness of a producer's socket: read and dispatch what has arrived.
void ConnectedProducerActivity(ConnectedProducer* producer, uint32_t readyFlags);

// The activities of the connection states; non-zero closes the connection.
XQStatus ActivityKey(ConnectedProducer* producer);
XQStatus ActivityConfiguration(ConnectedProducer* producer);
XQStatus ActivityExecuting(ConnectedProducer* producer, XQStatus readStatus);
XQStatus ActivityConfigurationConstant(ConnectedProducer* producer);

}  // extern "C"

// ---------------------------------------------------------------------------
// The configuration activity's helpers and the screening of a frame header.
extern "C" {
// Sends the definitions of the loggers that have a level, under the
// "Consumer instance lock" taken shared.
XQStatus ActivityConfigurationLoggers(ConnectedProducer* producer);
// The logger's UTF-8 name at offset in the message buffer (*buffer of
// *capacity bytes from pool; a null buffer address uses a buffer of its own),
// through the known-logger tracker: transcoded and entered the first time,
// copied from the entry's key afterwards (when copy is set). Growth replaces
// the buffer without keeping its contents. *entry: the logger's entry or null.
XQStatus CaptureKnownLogger(XQAppender* consumer, XQPool* pool, XQLogger* logger, uint8_t copy, int32_t offset,
                            uint8_t** buffer, int64_t* capacity, XQTrackEntry** entry);
// Judges the frame header buffered at the read offset before its body is
// read (reading without waiting): non-zero in the key state when the frame
// is not a key message of 42 bytes, so the connection closes at once.
XQStatus ActivityScreenHeader(ConnectedProducer* producer);
}  // extern "C"
