// The socket appender: its extension record, its appender's private part,
// the parameter block of programmatic creation, constant definitions, the
// option table, and the operations its files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/logfacility.h"
#include "xq4asock_state.h"
#include "xqexml.h"
#include "xqresult.h"

struct SockExt;

// Consumer interface, in the extension record's order.
typedef void (*SockConsumerAdjustLoggerFn)(SockExt*, XQLogger*, int32_t level);
typedef XQStatus (*SockConsumerCreateFn)(SockExt*, const struct SocketAppenderParms*, XQJnl*);
typedef void (*SockConsumerDestroyFn)(SockExt*);
typedef XQStatus (*SockConsumerGetTextFn)(SockExt*, int32_t encoding, const void** text);
typedef XQStatus (*SockConsumerGetPortFn)(SockExt*, uint16_t* port);
typedef XQStatus (*SockConsumerGetCountFn)(SockExt*, int64_t* count);
typedef int32_t (*SockConsumerIsPresentFn)(SockExt*);
typedef XQStatus (*SockConsumerHandleCreateFn)(SockExt*, void** socket, XQJnl*);
// Producer interface.
typedef XQStatus (*SockProducerCreateFn)(SockExt*, const struct SocketAppenderParms*, XQJnl*);
typedef XQStatus (*SockProducerSetConstantFn)(SockExt*, const XQChar* name, int64_t nameLen, int32_t encoding,
                                              const void* value, int64_t valueBytes, XQJnl*);

struct SockConsumerOps {
  SockConsumerAdjustLoggerFn adjustLogger;
  SockConsumerCreateFn create;
  SockConsumerDestroyFn destroy;
  SockConsumerGetTextFn getHost;
  SockConsumerGetTextFn getKey;
  SockConsumerGetPortFn getPort;
  SockConsumerGetTextFn getPortString;
  SockConsumerGetCountFn getProducerCount;
  SockConsumerGetTextFn getProtocol;
  SockConsumerIsPresentFn isPresent;
  SockConsumerHandleCreateFn handleCreate;
};
static_assert(sizeof(SockConsumerOps) == 11 * 8);

struct SockProducerOps {
  SockProducerCreateFn create;
  SockProducerSetConstantFn setConstant;
};
static_assert(sizeof(SockProducerOps) == 2 * 8);

struct SockExt {
  XQ_EXT_S hdr;  // eye-catcher, name, destroy word, versions, parent, destroy, two reserved words
  void* empty[2];
  xq::AppenderExtCreateFn createAppender;
  SockConsumerOps consumer;
  SockProducerOps producer;
  XQPool* pool;               // "SocketAppender extension"
  void* facility;
  XQLogger* logger;           // "Logging.Appender.Socket"
  XQLogger* consumerLogger;   // ".Consumer", or the main logger
  XQLogger* producerLogger;   // ".Producer", or the main logger
  XQ_EXT_S* tcp;              // xqitcp
  XQ_EXT_S* launch;           // xqcls, or null
  XQLock* consumerLock;       // "Consumer instance lock"
  XQAppender* consumerInstance;
  XQLock* constantLock;       // "Runtime set constant lock"
  int64_t constantGeneration;
  void* constants;            // run-time constants, newest first
};
static_assert(offsetof(SockExt, createAppender) == xq::APPENDER_EXT_CREATE * 8);
static_assert(offsetof(SockExt, consumer) == 96);
static_assert(offsetof(SockExt, producer) == 184);
static_assert(offsetof(SockExt, pool) == 200);
static_assert(offsetof(SockExt, constants) == 288);
static_assert(sizeof(SockExt) == 296);

// The role pair: append and destroy of the role chosen at activation.
struct SockRolePair {
  void (*append)(XQAppender*, const xq::XQLogEvent*);
  XQStatus (*destroy)(XQAppender*);
};

// A constant definition: one block holding both forms of the name.
struct SockConstant {
  SockConstant* next;
  XQChar* name;  // inside this block, NUL-terminated
  int64_t nameLen;
  char* nameUtf8;  // inside this block, NUL-terminated
  int64_t nameUtf8Len;
  char* value;  // UTF-8, NUL-terminated, owned; or null
  int64_t valueLen;
  char* defaultValue;  // UTF-8, NUL-terminated, owned; or null
  int64_t defaultLen;
};
static_assert(sizeof(SockConstant) == 72);

enum : uint32_t { SOCK_RUN_NONE = 0, SOCK_RUN_CONSUMER = 1, SOCK_RUN_PRODUCER = 2 };
enum : uint32_t { SOCK_PROTO_TCP = 0, SOCK_PROTO_TLS = 1 };

// The appender's flag bits.
enum : uint32_t {
  SOCK_FLAG_HOSTNAME = 0x100000u,     // this machine's name when no host is configured
  SOCK_FLAG_PUBLISH = 0x200000u,      // the producer hands what it receives to the publish container
  SOCK_FLAG_INHERIT = 0x400000u,      // inherit the connection
  SOCK_FLAG_CLONE = 0x800000u,        // clone the configuration
  SOCK_FLAG_CONTAINER = 0x80000000u,  // the consumer is a publish container
  SOCK_PARMS_COPIED_FLAGS = SOCK_FLAG_CONTAINER | SOCK_FLAG_PUBLISH | SOCK_FLAG_HOSTNAME,
};

// The private part of a socket appender.
struct SocketAppender {
  const SockRolePair* role;  // set by the role's activation
  SockExt* ext;
  void* hasher;
  XQChar* pattern;
  int64_t patternLen;
  XQChar* host;
  int64_t hostLen;
  XQChar* key;
  int64_t keyLen;
  uint8_t* keyUtf8;
  int64_t keyUtf8Len;
  int64_t layoutCapacity;
  int64_t layoutUsed;
  uint8_t* layout;
  SockConstant* constants;
  XQChar* portText;
  int64_t portTextLen;
  uint16_t port;
  uint16_t pad0;
  int32_t maxClients;
  uint32_t maxMessageSize;
  uint32_t pad1;
  const XQChar* protocolName;
  int64_t protocolNameLen;
  uint32_t protocol;
  uint32_t runMode;
  uint32_t flags;
  uint8_t nonBlocking;
  uint8_t pad2[3];
  int32_t sslCount;
  const XQChar** sslNames;
  const XQChar** sslValues;
  XQTrack* tracker;
  union {
    SockConsumerState consumer;
    SockProducerState producer;
  } state;
};
static_assert(offsetof(SocketAppender, layoutCapacity) == 88);
static_assert(offsetof(SocketAppender, port) == 136);
static_assert(offsetof(SocketAppender, protocolName) == 152);
static_assert(offsetof(SocketAppender, tracker) == 208);
static_assert(offsetof(SocketAppender, state) == 216);
static_assert(sizeof(SocketAppender) == 216 + (sizeof(SockConsumerState) > sizeof(SockProducerState)
                                                   ? sizeof(SockConsumerState)
                                                   : sizeof(SockProducerState)));

enum : uint32_t { SOCK_APPENDER_FLAGS = 0x60400000u };
// The name-value store's one-byte Boolean.
enum : int32_t { SOCK_NV_BOOLEAN = 0 };

// The parameter block of programmatic creation. Version 0 ends before adjust.
struct SockParmsConstant {
  const XQChar* name;
  const XQChar* value;
  const XQChar* defaultValue;
};
struct SocketAppenderParms {
  int32_t version;
  int32_t pad0;
  const XQChar* host;
  const XQChar* port;
  const XQChar* protocol;
  const XQChar* key;
  uint32_t flags;
  int32_t pad1;
  const XQChar* pattern;
  int32_t constantCount;
  int32_t pad2;
  const SockParmsConstant* constants;
  uint32_t threshold;
  uint32_t pad3;
  void* adjust;  // version 1: an object whose first word is XQStatus (*)(void* self, XQAppender*, XQJnl*)
};
static_assert(offsetof(SocketAppenderParms, flags) == 40);
static_assert(offsetof(SocketAppenderParms, constants) == 64);
static_assert(offsetof(SocketAppenderParms, threshold) == 72);
static_assert(offsetof(SocketAppenderParms, adjust) == 80);
static_assert(sizeof(SocketAppenderParms) == 88);
enum : size_t { SOCK_PARMS_V0_SIZE = offsetof(SocketAppenderParms, adjust) };
typedef XQStatus (*SockAdjustFn)(void* self, XQAppender*, XQJnl*);

// The blob stream: the whole of its data on the first read, then the end.
struct SockBlobStream {
  XQXmlStream methods;  // close, open, read, resolve
  const void* data;
  int64_t length;
  uint8_t consumed;
};
static_assert(offsetof(SockBlobStream, data) == 32);

// The layout XML writer is the XML extension's writer record: the function
// SocketAppenderSerializeXML and, as its context, the appender.

// Options, tags 0 to 9 in table order.
enum SockOption : uint32_t {
  SOCK_OPT_KEY,
  SOCK_OPT_CLONE,
  SOCK_OPT_HOST,
  SOCK_OPT_INHERIT,
  SOCK_OPT_MAX_CLIENTS,
  SOCK_OPT_MAX_MESSAGE,
  SOCK_OPT_NON_BLOCKING,
  SOCK_OPT_PORT,
  SOCK_OPT_PROTOCOL,
  SOCK_OPT_RUN_MODE,
  SOCK_OPTION_COUNT,
};
extern const ResultsOptionRow kSockOptions[SOCK_OPTION_COUNT];

inline constexpr XQStatus SOCK_UNKNOWN_OPTION = 0x807FC414;
inline constexpr XQStatus SOCK_INVALID_OPTION = 0x807FC415;
inline constexpr XQStatus SOCK_PARMS_VERSION = 0x807FC7DF;
inline constexpr XQStatus SOCK_NO_RUN_MODE = 0x807FC7E8;
inline constexpr XQStatus SOCK_UUID_INFO = 0x803FC28F;  // a UUID service answer that still gives a UUID

inline SockExt* sockExtOf(XQAppender* a) { return xq::appenderPrivate<SocketAppender>(a)->ext; }
inline SocketAppender* sockOf(XQAppender* a) { return xq::appenderPrivate<SocketAppender>(a); }

// Blocks of the appender's pool.
void* sockAlloc(XQAppender* a, size_t bytes);
void sockFree(XQAppender* a, const void* block);
// A NUL-terminated copy of XQChar text in the appender's pool, or null.
XQChar* sockCopy(XQAppender* a, const XQChar* text, int64_t chars);
XQHndlp sockKernel(SockExt* ext);
// This machine's host name from the TCP extension, NUL-terminated in a
// buffer of capacity + 1 characters.
XQStatus sockLocalHostName(SockExt* ext, XQChar* buffer, int64_t capacity, int64_t* length);

extern "C" {
XQ_EXPORT XQ_EXT_S* xq4asock(XQHndlp h, XQJnl* jnl);
XQ_EXPORT XQStatus xq4asockDestroy(void* ext);
XQ_EXPORT XQStatus xq4asockGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch);
XQ_EXPORT XQStatus xq4asockGetVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch);
XQ_EXPORT XQAppender* xq4asockCreateAppender(XQ_EXT_S* ext, const XQChar* name, int64_t len);

XQ_EXPORT XQStatus SocketAppenderDestroy(XQAppender* a);
XQ_EXPORT XQStatus SocketAppenderActivateOptions(XQAppender* a);
XQ_EXPORT void SocketAppenderAppend(XQAppender* a, const xq::XQLogEvent* event);
XQ_EXPORT XQStatus SocketAppenderSetOption(XQAppender* a, const XQChar* name, int64_t nameLen, const XQChar* value,
                                           int64_t valueLen);
XQ_EXPORT XQStatus SocketAppenderSetXMLOption(XQAppender* a, void* element);
XQ_EXPORT XQStatus SocketAppenderSerializeXML(XQXmlWriter* writer, const uint8_t* bytes, int64_t count);

XQ_EXPORT XQStatus xq4asockApplyParameters(XQAppender* a, const SocketAppenderParms* parms, XQJnl* jnl);
XQ_EXPORT XQStatus xq4asockAppenderAddConstant(XQAppender* a, uint8_t validate, const XQChar* name, int64_t nameLen,
                                               const XQChar* value, int64_t valueLen, const XQChar* def,
                                               int64_t defLen, const char* nameUtf8, int64_t nameUtf8Len,
                                               const char* valueUtf8, int64_t valueUtf8Len, const char* defUtf8,
                                               int64_t defUtf8Len);

XQ_EXPORT XQStatus XMLBlobStreamOpen(XQXmlStream* stream);
XQ_EXPORT XQStatus XMLBlobStreamClose(XQXmlStream* stream);
XQ_EXPORT XQStatus XMLBlobStreamResolve(XQXmlStream* stream);
XQ_EXPORT XQStatus XMLBlobStreamRead(XQXmlStream* stream, const void** data, int64_t* length);

// The roles. Until they are built their activations answer 0x803FC004.
XQ_EXPORT XQStatus ConsumerActivate(XQAppender* a);
XQ_EXPORT XQStatus ProducerActivate(XQAppender* a);
XQ_EXPORT void xq4asockConsumerAPI(SockConsumerOps* ops);
XQ_EXPORT void xq4asockProducerAPI(SockProducerOps* ops);
}
extern const SockRolePair ConsumerFP;
extern const SockRolePair ProducerFP;
