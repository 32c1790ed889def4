// The kernel's RabbitMQ client extension as its callers see it: the records
// it takes by value, its objects' operations, and its statuses.
//
// Objects: the extension record (slot 9 connects), a connection (word 2
// destroys it with its channel and exchanges; word 3 opens the channel), a
// channel (word 3 declares or checks an exchange) and an exchange (word 3
// publishes). Channels and exchanges belong to their connection; their own
// destroy words do nothing.
//
// Publishes from several threads on one connection are serialised inside the
// client. A body in encoding 27 (XQChar text) is converted to UTF-8 before it
// is published, so that consumers of "text/plain" read text; a body in
// encoding 20 (UTF-8) goes out unchanged.
//
// The client never logs or journals a password.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

struct RabbitExchangeParms {
  uint64_t size;  // 32
  const XQChar* name;
  int64_t nameLen;
  uint32_t flags;  // RABBIT_EXCHANGE_*
  uint32_t type;   // RABBIT_TYPE_*
};
static_assert(sizeof(RabbitExchangeParms) == 32);
static_assert(offsetof(RabbitExchangeParms, flags) == 24);

enum : uint32_t {
  RABBIT_EXCHANGE_PASSIVE = 0x1,      // only check that the exchange exists
  RABBIT_EXCHANGE_DURABLE = 0x2,
  RABBIT_EXCHANGE_AUTO_DELETE = 0x4,
  // Publishes return once the message is written; clear, the channel runs
  // in confirm mode and each publish waits for the broker's acknowledgement.
  RABBIT_EXCHANGE_ASYNC_WRITES = 0x8,
};
enum : uint32_t { RABBIT_TYPE_DIRECT = 0, RABBIT_TYPE_FANOUT = 1, RABBIT_TYPE_TOPIC = 2, RABBIT_TYPE_HEADERS = 3 };

struct RabbitConnectionParms {
  uint64_t size;  // 192
  uint8_t noTls;  // 1: plain TCP; 0: TLS with peer and host-name verification
  uint8_t pad[7];
  const XQChar* caList;  // CA bundle to trust; empty: the system's default store
  int64_t caListLen;
  const XQChar* cert;    // client certificate and key, presented when both are set
  int64_t certLen;
  const XQChar* key;
  int64_t keyLen;
  uint64_t reserved[6];
  const XQChar* user;
  int64_t userLen;
  const XQChar* password;
  int64_t passwordLen;
  const XQChar* vhost;
  int64_t vhostLen;
  const XQChar* host;  // required
  int64_t hostLen;
  uint16_t port;       // 0: 5672, or 5671 with TLS
  // The four fixed settings: the channel number to open, the largest frame
  // in bytes, the heartbeat in seconds (0: none), and login flags (bit 0:
  // the PLAIN mechanism, the only one offered).
  uint16_t channel;
  int32_t frameMax;
  uint8_t heartbeat;
  uint8_t pad2[3];
  uint32_t loginFlags;
};
static_assert(sizeof(RabbitConnectionParms) == 192);
static_assert(offsetof(RabbitConnectionParms, caList) == 16);
static_assert(offsetof(RabbitConnectionParms, reserved) == 64);
static_assert(offsetof(RabbitConnectionParms, user) == 112);
static_assert(offsetof(RabbitConnectionParms, host) == 160);
static_assert(offsetof(RabbitConnectionParms, port) == 176);
static_assert(offsetof(RabbitConnectionParms, frameMax) == 180);
static_assert(offsetof(RabbitConnectionParms, heartbeat) == 184);
static_assert(offsetof(RabbitConnectionParms, loginFlags) == 188);

struct RabbitMessageProperties {
  uint64_t size;  // 176
  int64_t timestamp;  // seconds since 1970
  const XQChar* contentType;
  int64_t contentTypeLen;
  uint32_t bodyEncoding;  // 20 or 27
  uint32_t pad;
  const XQChar* appId;
  int64_t appIdLen;
  uint64_t reserved[15];
};
static_assert(sizeof(RabbitMessageProperties) == 176);
static_assert(offsetof(RabbitMessageProperties, bodyEncoding) == 32);
static_assert(offsetof(RabbitMessageProperties, appId) == 40);

// The value publishes pass beside the properties: the delivery mode.
enum : int32_t { RABBIT_DELIVERY_TRANSIENT = 1, RABBIT_DELIVERY_PERSISTENT = 2 };

enum : int { RABBIT_EXT_CONNECT = 9, RABBIT_OBJ_OP = 3 };
struct XQ_EXT_S;
typedef void* (*RabbitConnectFn)(XQ_EXT_S* ext, XQStatus* status, RabbitConnectionParms parms);
typedef void* (*RabbitOpenChannelFn)(void* connection, XQStatus* status);
typedef void* (*RabbitExchangeFn)(void* channel, XQStatus* status, RabbitExchangeParms parms);
typedef XQStatus (*RabbitPublishFn)(void* exchange, const XQChar* routingKey, int64_t routingKeyLen, const void* body,
                                    int64_t bodyBytes, int32_t deliveryMode, RabbitMessageProperties properties);

// Statuses.
inline constexpr XQStatus RABBIT_NO_HOST = 0x8A3FD201;           // a connection needs a host
inline constexpr XQStatus RABBIT_CONNECT_FAILED = 0x8A3FD202;    // TCP or TLS set-up failed (insert: reason)
inline constexpr XQStatus RABBIT_LOGIN_REFUSED = 0x8A3FD203;     // the broker refused the login or virtual host
inline constexpr XQStatus RABBIT_CHANNEL_CLOSED = 0x8A3FD204;    // the broker closed the channel (insert: reply)
inline constexpr XQStatus RABBIT_CONNECTION_CLOSED = 0x8A3FD205; // the broker or the network closed the connection
inline constexpr XQStatus RABBIT_PUBLISH_NACKED = 0x8A3FD206;    // the broker refused a confirmed publish
inline constexpr XQStatus RABBIT_CLIENT_ERROR = 0x8A3FD207;      // a library failure (insert: reason)
