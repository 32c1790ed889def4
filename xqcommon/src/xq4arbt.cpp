// The RabbitMQ appender's entry, extension record and appender creation.
#include "xq4arbt.h"

#include <cstring>
#include <string>

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Loads the RabbitMQ appender as an extension and makes its appenders. The entry gets the logger,
// creates one pool, places the zero-filled extension record in it and loads the client, undoing
// what it made when a step fails. Appenders are created from that same pool and start with
// built-in defaults, which their options change before activation. The allocation helpers here
// serve the option and activation code too, so each text copy lives in the shared pool and goes at
// the latest with the record.
const char16_t kLoggerName[] = u"Logging.Appender.Rabbitmq";
const char kPoolName[] = "RabbitAppender factory pool";

// Widens a char16_t literal one unit at a time, which is right for the plain ASCII names used
// here. N counts the terminator, so the 25 characters of kLoggerName arrive as N = 26 and the
// result has length 25.
template <size_t N>
std::u32string wideOf(const char16_t (&s)[N]) {
  return std::u32string(s, s + N - 1);
}

// Answers null without a facility, so the entry can ask for a logger before it knows that the
// facility exists.
XQLogger* loggerNamed(void* facility, const std::u32string& name) {
  if (!facility) return nullptr;
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
      facility, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()));
}

const XQAppenderSkeleton kRabbitSkel = {RabbitAppenderDestroy, RabbitAppenderActivate, RabbitAppenderAppend,
                                        RabbitAppenderSetOption, nullptr};

}  // namespace

// The address matters as well as the text: rabbitFreeText knows the built-in host by pointer, so
// an option that sets "/" still gets an ordinary pool copy that is freed.
const char32_t kRabbitDefaultVhost[2] = U"/";

// The zero fill is relied on: rabbitCopy writes no terminator of its own.
void* rabbitAlloc(RabbitAppExt* ext, size_t bytes) {
  return slotFn<PoolAllocFn>(ext->pool, POOL_ALLOC)(ext->pool, bytes, POOL_ZERO_FILL);
}

void rabbitFree(RabbitAppExt* ext, void* block) {
  if (block) slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, block);
}

// Allocates one character more than the text, so 3 characters take 4 * 4 = 16 bytes and the zeroed
// last one ends the string. Zero characters give an empty string, not null; null means a negative
// length or a failed allocation.
XQChar* rabbitCopy(RabbitAppExt* ext, const XQChar* text, int64_t chars) {
  if (chars < 0) return nullptr;
  auto* copy = static_cast<XQChar*>(rabbitAlloc(ext, static_cast<size_t>(chars + 1) * sizeof(XQChar)));
  if (copy && chars > 0) std::memcpy(copy, text, static_cast<size_t>(chars) * sizeof(XQChar));
  return copy;
}

void rabbitFreeText(RabbitAppExt* ext, const XQChar* text, int64_t chars, bool secret) {
  if (!text || text == reinterpret_cast<const XQChar*>(kRabbitDefaultVhost)) return;
  auto* owned = const_cast<XQChar*>(text);
  if (secret) {
    // Writing through volatile keeps the compiler from dropping the stores as dead just before the
    // block is freed.
    volatile XQChar* p = owned;
    for (int64_t i = 0; i < chars; ++i) p[i] = U' ';
  }
  rabbitFree(ext, owned);
}

extern "C" {

XQ_EXPORT XQStatus RabbitAppExtGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (patch) *patch = 1;
  return 0;
}

XQ_EXPORT XQStatus RabbitAppExtGetVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (patch) *patch = 0;
  return 0;
}

XQ_EXPORT XQStatus RabbitAppExtDestroy(void* rec) {
  auto* ext = static_cast<RabbitAppExt*>(rec);
  if (!ext) return XQS_INVALID;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "RabbitmqAppender factory is being destroyed.");
  // The client is null when the entry failed to load it, since the record starts zero-filled.
  if (ext->client) destroyObject(ext->client);
  // The pool holds the record and every copy the appenders made.
  destroyObject(ext->pool);
  return 0;
}

XQ_EXPORT XQAppender* RabbitAppExtCreateAppender(XQ_EXT_S* rec, const XQChar* name, int64_t len) {
  auto* ext = reinterpret_cast<RabbitAppExt*>(rec);
  if (!ext) return nullptr;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "Creating RabbitmqAppender %U.*s", static_cast<int>(len), name);
  // The appender is built on the extension's pool, not on one of its own, which is why its destroy
  // must hand back each copy separately.
  const XQAppenderCreation cb{ext->pool, RABBIT_APPENDER_SIZE, ext->logger, RABBIT_APPENDER_FLAGS, 0, &kRabbitSkel};
  XQAppender* a = slotFn<XQLogCreateAppenderFn>(ext->facility, LOGF_CREATE_APPENDER)(ext->facility, &cb, rec, name,
                                                                                      len);
  if (!a) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "RabbitmqAppender handle allocation failed");
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return nullptr;
  }
  RabbitAppender* r = privateOf(a);
  r->exchangeParms.size = sizeof(RabbitExchangeParms);
  r->exchangeParms.flags = RABBIT_EXCHANGE_PASSIVE | RABBIT_EXCHANGE_ASYNC_WRITES;
  r->exchangeParms.type = RABBIT_TYPE_DIRECT;
  r->connectionParms.size = sizeof(RabbitConnectionParms);
  r->connectionParms.vhost = reinterpret_cast<const XQChar*>(kRabbitDefaultVhost);
  r->connectionParms.vhostLen = 1;
  r->connectionParms.channel = 1;
  r->connectionParms.frameMax = 131072;
  r->connectionParms.heartbeat = 0;
  r->connectionParms.loginFlags = 0x1;
  r->properties.size = sizeof(RabbitMessageProperties);
  return a;
}

// The entry: the logger, the factory pool, the record and the client.
XQ_EXPORT XQ_EXT_S* xq4arbt(XQHndlp h, XQJnl* jnl) {
  // A null kernel handle leaves facility null, so no logger is found and the entry returns before
  // h is used for a service.
  void* facility = h ? serviceData<void>(h, K_LOG_FACILITY) : nullptr;
  XQLogger* logger = loggerNamed(facility, wideOf(kLoggerName));
  if (!logger) {
    if (XQLogger* main = loggerNamed(facility, U"Logging")) {
      XQ_LOG(main, XQ_LOG_TRACE, "RabbitmqAppender logger acquisition failed");
      XQ_LOG_STATUS(main, XQ_LOG_ERROR, XQS_NOMEM);
    }
    return nullptr;
  }
  XQPoolParms parms{};
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &parms, jnl, kPoolName);
  if (!pool) {
    XQ_LOG(logger, XQ_LOG_TRACE, "RabbitmqAppender pool create failed");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    return nullptr;
  }
  auto* ext = static_cast<RabbitAppExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(RabbitAppExt), POOL_ZERO_FILL));
  if (!ext) {
    destroyObject(pool);
    XQ_LOG(logger, XQ_LOG_TRACE, "RabbitmqAppender handle allocation failed");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.getReqVersion = RabbitAppExtGetReqVersion;
  ext->hdr.getVersion = RabbitAppExtGetVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = RabbitAppExtDestroy;
  ext->createAppender = RabbitAppExtCreateAppender;
  ext->pool = pool;
  ext->facility = facility;
  ext->logger = logger;
  static const char32_t kClient[] = U"xqerbtmq";
  ext->client = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kClient), 8, nullptr);
  if (!ext->client) {
    XQ_LOG(logger, XQ_LOG_TRACE, "RabbitmqAppender handle allocation failed");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    // Releases the pool and with it the record, so ext must not be touched afterwards.
    RabbitAppExtDestroy(ext);
    return nullptr;
  }
  return &ext->hdr;
}

}  // extern "C"
