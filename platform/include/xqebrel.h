// The kernel's broker-client extension "xqebrel" as modules call it: a
// connection to the broker service opened from a connect block, publish of a
// message record, receive into one, and close.
//
// Texts in the three records are XQChar texts given as a pointer and a
// length in characters, not NUL-terminated; an absent text is a null pointer
// with length 0.
//
// Choices of the stand-in where its callers leave things open:
// - It is a broker inside the process, one per service address and port of
//   the connect block. A consumer connection's first receive binds the queue
//   named in the source block to the block's address (any address when it has
//   none) and subject pattern; publish delivers a copy to every queue with a
//   binding whose address equals the message's and whose pattern matches its
//   subject by topic rules ("*" one word, "#" zero or more).
// - Receive waits a bounded time (150 ms unless a test sets it) and then
//   answers XQEBREL_TIMEOUT; the body it hands out is allocated in the given
//   pool and the caller frees it there.
// - The other bytes of the records are recorded, not interpreted.
// - Broker type "amqp091" with a broker host in the connect block: the
//   connection forwards to that RabbitMQ over plain AMQP (broker host, port,
//   user and password of the block), opened on first use. Publish sends to
//   the exchange named by the address with the subject as routing key, and
//   the text properties as headers ("Content-Type" also as content type);
//   receive consumes from an auto-delete queue named in the source block,
//   bound by its address and subject, with the same bounded wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

inline constexpr XQStatus XQEBREL_UNREACHABLE = 0x9ABFF001;  // no broker at that address, or it is down
inline constexpr XQStatus XQEBREL_REFUSED = 0x9ABFF002;      // the credentials were refused
inline constexpr XQStatus XQEBREL_FAILED = 0x9ABFF003;       // the operation failed on the connection
inline constexpr XQStatus XQEBREL_TIMEOUT = 0x9ABFF004;      // no message arrived within the wait
inline constexpr XQStatus XQEBREL_NOT_CONSUMER = 0x9ABFF005; // receive on a connection made for publishing

struct XQEbrelText {
  const XQChar* text;
  int64_t length;
};
static_assert(sizeof(XQEbrelText) == 16);

// The connect block, 216 bytes.
struct XQEbrelConnectParms {
  XQEbrelText caList;          // 0
  XQEbrelText privateKey;      // 16
  XQEbrelText certificate;     // 32
  uint16_t consumer;           // 48: 1 for a connection that receives
  uint8_t pad50[6];
  XQEbrelText serviceAddress;  // 56
  uint16_t servicePort;        // 72
  uint8_t pad74[6];
  XQEbrelText brokerType;      // 80
  XQEbrelText tenant;          // 96
  XQEbrelText userName;        // 112
  XQEbrelText password;        // 128
  XQEbrelText clientId;        // 144
  XQEbrelText brokerHost;      // 160
  uint16_t brokerPort;         // 176
  uint8_t pad178[6];
  XQEbrelText brokerUserName;  // 184
  XQEbrelText brokerPassword;  // 200
};
static_assert(offsetof(XQEbrelConnectParms, caList) == 0 && offsetof(XQEbrelConnectParms, privateKey) == 16 &&
              offsetof(XQEbrelConnectParms, certificate) == 32 && offsetof(XQEbrelConnectParms, consumer) == 48 &&
              offsetof(XQEbrelConnectParms, serviceAddress) == 56 &&
              offsetof(XQEbrelConnectParms, servicePort) == 72 && offsetof(XQEbrelConnectParms, brokerType) == 80 &&
              offsetof(XQEbrelConnectParms, tenant) == 96 && offsetof(XQEbrelConnectParms, userName) == 112 &&
              offsetof(XQEbrelConnectParms, password) == 128 && offsetof(XQEbrelConnectParms, clientId) == 144 &&
              offsetof(XQEbrelConnectParms, brokerHost) == 160 && offsetof(XQEbrelConnectParms, brokerPort) == 176 &&
              offsetof(XQEbrelConnectParms, brokerUserName) == 184 &&
              offsetof(XQEbrelConnectParms, brokerPassword) == 200 && sizeof(XQEbrelConnectParms) == 216);

// The message record, 88 bytes: input of publish, output of receive.
struct XQEbrelMessageParms {
  int32_t encoding;      // 0: 20 (UTF-8)
  uint32_t pad4;
  const char* body;      // 8
  int64_t bodyLength;    // 16: bytes
  void* properties;      // 24: a kernel dictionary
  XQEbrelText address;   // 32
  XQEbrelText subject;   // 48
  uint16_t flags64;      // 64
  uint8_t flag66;        // 66
  uint8_t flag67;        // 67: 1 for events, 0 for the shutdown event
  uint32_t pad68;
  uint8_t persistent;    // 72
  uint8_t pad73[7];
  XQPool* pool;          // 80
};
static_assert(offsetof(XQEbrelMessageParms, body) == 8 && offsetof(XQEbrelMessageParms, bodyLength) == 16 &&
              offsetof(XQEbrelMessageParms, properties) == 24 && offsetof(XQEbrelMessageParms, address) == 32 &&
              offsetof(XQEbrelMessageParms, subject) == 48 && offsetof(XQEbrelMessageParms, flags64) == 64 &&
              offsetof(XQEbrelMessageParms, flag66) == 66 && offsetof(XQEbrelMessageParms, flag67) == 67 &&
              offsetof(XQEbrelMessageParms, persistent) == 72 && offsetof(XQEbrelMessageParms, pool) == 80 &&
              sizeof(XQEbrelMessageParms) == 88);

// The consume record, 80 bytes.
struct XQEbrelSourceParms {
  uint64_t word0;        // 0
  uint32_t pad8;
  uint32_t word12;       // 12
  XQEbrelText queue;     // 16
  XQEbrelText address;   // 32
  XQEbrelText subject;   // 48: the subject pattern
  uint16_t pad64;
  uint8_t flag66;        // 66
  uint8_t pad67[5];
  uint8_t flag72;        // 72
  uint8_t flag73;        // 73
  uint8_t pad74[6];
};
static_assert(offsetof(XQEbrelSourceParms, word12) == 12 && offsetof(XQEbrelSourceParms, queue) == 16 &&
              offsetof(XQEbrelSourceParms, address) == 32 && offsetof(XQEbrelSourceParms, subject) == 48 &&
              offsetof(XQEbrelSourceParms, flag66) == 66 && offsetof(XQEbrelSourceParms, flag72) == 72 &&
              offsetof(XQEbrelSourceParms, flag73) == 73 && sizeof(XQEbrelSourceParms) == 80);

struct XQEbrelConnection {
  XQStatus (*publish)(XQEbrelConnection* c, const XQEbrelMessageParms* message, XQJnl* jnl);
  // 0 with one message; XQEBREL_TIMEOUT when none came within the wait.
  XQStatus (*receive)(XQEbrelConnection* c, const XQEbrelSourceParms* source, XQEbrelMessageParms* out,
                      XQPool* pool, XQJnl* jnl);
  // (connection, 0): the connection is gone afterwards.
  XQStatus (*close)(XQEbrelConnection* c, int64_t flags);
  void* impl;
};

// ---------------------------------------------------------------------------
// What the stand-in recorded, for tests. Texts are UTF-8 and valid during the
// callback only; an absent text is null.
struct XQEbrelSeenConnect {
  const char* service;  // "address:port" of the broker
  const char* caList;
  const char* privateKey;
  const char* certificate;
  const char* brokerType;
  const char* tenant;
  const char* userName;
  const char* password;
  const char* clientId;
  const char* brokerHost;
  const char* brokerUserName;
  const char* brokerPassword;
  int consumer;
  int servicePort;
  int brokerPort;
  XQStatus status;
};

struct XQEbrelSeenMessage {
  const char* service;
  const char* address;
  const char* subject;
  const char* body;
  int64_t bodyLength;
  const char* properties;  // the properties dictionary as JSON text, or null
  int encoding;
  int flags64, flag66, flag67, persistent;
  int hasPool;              // the record named a pool
  const char* queue;        // the queue it was received from (received messages)
};

struct XQEbrelSeenSource {
  const char* service;
  const char* queue;
  const char* address;
  const char* subject;
  uint64_t word0;
  uint32_t word12;
  int flag66, flag72, flag73;
};

// One call on the broker client, in order.
struct XQEbrelCall {
  const char* what;   // "connect", "prepare", "publish", "receive", "close"
  XQStatus status;    // what the call answered (receive time-outs are not recorded)
  double millis;      // steady-clock time of the call
  uint64_t thread;    // the calling thread
};

enum XQEbrelFault : int32_t { XQEBREL_FAULT_CONNECT = 0, XQEBREL_FAULT_PUBLISH = 1, XQEBREL_FAULT_RECEIVE = 2 };

struct XQEbrelTestHooks {
  // Forgets every broker, binding, fault and record.
  void (*reset)();
  // The broker at service:port accepts only this user name and password.
  void (*setCredentials)(const char* service, int32_t port, const char* user, const char* password);
  // The next count calls of that kind fail with XQEBREL_FAILED.
  void (*failNext)(int32_t fault, int32_t count);
  // Takes the broker at service:port down (1) or brings it back (0); while it
  // is down connects, publishes and receives fail with XQEBREL_UNREACHABLE.
  void (*setDown)(const char* service, int32_t port, int32_t down);
  // How long a receive waits for a message, in milliseconds.
  void (*setReceiveWait)(int32_t millis);
  // Waits until at least count queues are bound at service:port; 1 when they
  // are, 0 after the time-out.
  int32_t (*waitForQueues)(const char* service, int32_t port, int32_t count, int32_t timeoutMillis);
  void (*forEachConnect)(void (*fn)(void* ctx, const XQEbrelSeenConnect* c), void* ctx);
  void (*forEachPublished)(void (*fn)(void* ctx, const XQEbrelSeenMessage* m), void* ctx);
  void (*forEachReceived)(void (*fn)(void* ctx, const XQEbrelSeenMessage* m), void* ctx);
  void (*forEachSource)(void (*fn)(void* ctx, const XQEbrelSeenSource* s), void* ctx);
  void (*forEachCall)(void (*fn)(void* ctx, const XQEbrelCall* c), void* ctx);
  // Connections opened and not yet closed.
  int32_t (*openConnections)();
  // Whether connects, sources, messages and calls are recorded for the walks
  // above: off until a test turns it on, and again after reset.
  void (*keepRecords)(int32_t on);
};

struct XQEbrelExt {
  XQ_EXT_S hdr;
  // (extension, block, journal, out connection) -> status.
  XQStatus (*connect)(XQEbrelExt* ext, const XQEbrelConnectParms* parms, XQJnl* jnl, XQEbrelConnection** out);
  // Called before every send; its result is not used.
  XQStatus (*prepare)(XQEbrelExt* ext);
  // The stand-in's test hooks; not part of the client's interface.
  const XQEbrelTestHooks* test;
};
static_assert(offsetof(XQEbrelExt, connect) == 72);
