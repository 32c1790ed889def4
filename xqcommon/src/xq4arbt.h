// The RabbitMQ appender: its extension record, its appender's private part,
// its option table and the operations its files share.
#pragma once

#include <cstddef>

#include "xq/ext.h"
#include "xq/logfacility.h"
#include "xqerbtmq.h"
#include "xqresult.h"

struct RabbitAppExt {
  XQ_EXT_S hdr;
  void* empty[2];
  XQAppender* (*createAppender)(XQ_EXT_S* ext, const XQChar* name, int64_t len);
  XQPool* pool;            // "RabbitAppender factory pool": every appender's copies
  void* facility;
  XQLogger* logger;        // "Logging.Appender.Rabbitmq"
  XQ_EXT_S* client;        // xqerbtmq
};
static_assert(offsetof(RabbitAppExt, createAppender) == xq::APPENDER_EXT_CREATE * 8);
static_assert(offsetof(RabbitAppExt, client) == 120);

struct RabbitAppender {
  void* connection;
  void* channel;
  void* exchange;
  RabbitExchangeParms exchangeParms;
  RabbitConnectionParms connectionParms;
  XQChar* routingKey;  // the RoutingKey option, or the default pattern after activation
  int64_t routingKeyLen;
  uint8_t declareExchange;
  uint8_t pad[7];
  RabbitMessageProperties properties;
  xq::XQRoutingKeyTable* keys;
  XQChar* appId;
};
static_assert(offsetof(RabbitAppender, exchangeParms) == 24);
static_assert(offsetof(RabbitAppender, connectionParms) == 56);
static_assert(offsetof(RabbitAppender, properties) == 272);
static_assert(sizeof(RabbitAppender) == 464);

// The size the appender asks the facility for, and its creation flags.
enum : uint64_t { RABBIT_APPENDER_SIZE = 720 };
static_assert(sizeof(RabbitAppender) <= RABBIT_APPENDER_SIZE);
enum : uint32_t { RABBIT_APPENDER_FLAGS = 0x70400000u };

// Options, tags 0 to 12 in table order.
enum RabbitOption : uint32_t {
  RABBIT_OPT_EXCHANGE,
  RABBIT_OPT_HOST,
  RABBIT_OPT_PORT,
  RABBIT_OPT_NOTLS,
  RABBIT_OPT_VHOST,
  RABBIT_OPT_USERNAME,
  RABBIT_OPT_PASSWORD,
  RABBIT_OPT_EXCHANGE_TYPE,
  RABBIT_OPT_ROUTING_KEY,
  RABBIT_OPT_EXCHANGE_DURABLE,
  RABBIT_OPT_EXCHANGE_AUTO_DELETE,
  RABBIT_OPT_DECLARE_EXCHANGE,
  RABBIT_OPT_ASYNC_WRITES,
  RABBIT_OPTION_COUNT,
};
extern const ResultsOptionRow kRabbitOptions[RABBIT_OPTION_COUNT];

inline constexpr XQStatus RABBIT_UNKNOWN_OPTION = 0x807FC414;
inline constexpr XQStatus RABBIT_INVALID_OPTION = 0x807FC415;

inline RabbitAppExt* extensionOf(XQAppender* a) {
  return reinterpret_cast<RabbitAppExt*>(xq::common(a)->extension);
}
inline RabbitAppender* privateOf(XQAppender* a) { return xq::appenderPrivate<RabbitAppender>(a); }

// Pool blocks of the extension pool.
void* rabbitAlloc(RabbitAppExt* ext, size_t bytes);
void rabbitFree(RabbitAppExt* ext, void* block);
// A NUL-terminated copy of XQChar text, or null.
XQChar* rabbitCopy(RabbitAppExt* ext, const XQChar* text, int64_t chars);
// Gives back a text option's copy (never the built-in virtual host "/"),
// blanking a secret's characters first.
void rabbitFreeText(RabbitAppExt* ext, const XQChar* text, int64_t chars, bool secret);
// The virtual host of a new appender.
extern const char32_t kRabbitDefaultVhost[2];

extern "C" {
XQ_EXPORT XQStatus RabbitAppenderSetOption(XQAppender* a, const XQChar* name, int64_t nameLen, const XQChar* value,
                                           int64_t valueLen);
XQ_EXPORT XQStatus RabbitAppenderActivate(XQAppender* a);
XQ_EXPORT void RabbitAppenderAppend(XQAppender* a, const xq::XQLogEvent* event);
XQ_EXPORT XQStatus RabbitAppenderDestroy(XQAppender* a);
}
