// The RabbitMQ appender's activation, append and destroy.
#include <cstring>
#include <ctime>

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq4arbt.h"

using namespace xq;

namespace {

// Turns log events into broker messages. Activation opens a connection, a channel and an exchange
// in that order, then settles the app id, the content type and the routing keys. Append publishes
// only when both the exchange and the keys are set, so a late activation failure clears the
// exchange to keep the appender silent. Append's failure report and destroy's farewell are logged
// under a per-thread list of appenders, which stops an appender from being handed its own text.
const char32_t kDefaultPattern[] = U"log.%S{OSENV.ZOV_PAYLOAD_SOURCE|zov}.%S{eventmodel.payload.level}";
const char32_t kAppIdVariable[] = U"OSENV.ZOV_PAYLOAD_SOURCE";
const char32_t kDefaultAppId[] = U"zov";
const char32_t kJsonContentType[] = U"application/vnd.zov.event+json";
const char32_t kTextContentType[] = U"text/plain";
static_assert(sizeof(kDefaultPattern) / 4 - 1 == 65);
static_assert(sizeof(kAppIdVariable) / 4 - 1 == 24);
static_assert(sizeof(kJsonContentType) / 4 - 1 == 30);

const XQChar* x(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

// An appender without a layout counts as a pattern one, so activation and append both treat its
// messages as plain text.
int32_t layoutKind(XQAppender* a) {
  XQLayout* layout = common(a)->layout;
  return layout ? slotFn<LayoutKindFn>(layout, LAYOUT_KIND)(layout) : LAYOUT_KIND_PATTERN;
}

// The calling thread's list of appenders being worked on: takes this
// appender on, or answers false when it is on already or there is no room.
bool enterGuard(RabbitAppExt* ext, XQAppender* a, XQAppenderList** out) {
  // A true answer must be paired with leaveGuard on the same thread, or this appender stays on the
  // list and its later reports are suppressed.
  XQAppenderList* list = slotFn<XQLogThreadAppendersFn>(ext->facility, LOGF_THREAD_APPENDERS)(ext->facility);
  if (!list) return false;
  for (int64_t i = 0; i < list->count; ++i)
    if (list->entries[i] == a) return false;
  // A full list has to grow before the write below; a list without a grow function, or one whose
  // grow fails, refuses the appender.
  if (list->count >= list->capacity && (!list->grow || list->grow(list) != 0)) return false;
  list->entries[list->count++] = a;
  *out = list;
  return true;
}

void leaveGuard(XQAppenderList* list, XQAppender* a) {
  // Searches from the end, where the newest entry normally sits, and fills the gap with the last
  // entry. Removing A from [A, B] leaves [B]; the order of the list is not kept.
  for (int64_t i = list->count - 1; i >= 0; --i)
    if (list->entries[i] == a) {
      list->entries[i] = list->entries[--list->count];
      return;
    }
}

// Reads the payload source from the environment into app_id: 0, or the
// status that ends the activation.
XQStatus readAppId(RabbitAppExt* ext, RabbitAppender* r) {
  XQHndlp h = static_cast<XQHndlp>(ext->hdr.parent);
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t size = 0;
  // This first call passes no buffer and a size of 0, to learn how many bytes the value takes.
  // "Buffer too small" is therefore an expected answer, handled below like success.
  XQStatus rc = get(h, x(kAppIdVariable), 24, NV_TEXT, nullptr, &size);
  if (rc == XQS_NAME_NOT_FOUND) {
    r->appId = rabbitCopy(ext, x(kDefaultAppId), 3);
    if (!r->appId) {
      XQ_LOG(ext->logger, XQ_LOG_TRACE, "RabbitmqAppender Could not copy app_id.");
      return XQS_NOMEM;
    }
    r->properties.appId = r->appId;
    r->properties.appIdLen = 3;
    return 0;
  }
  if (rc == XQS_BUFFER_SMALL || rc == 0) {
    // The size is in bytes and the block gets one extra zeroed character as terminator. A value of
    // 12 bytes needs 16 and gives an app id length of 3.
    r->appId = static_cast<XQChar*>(rabbitAlloc(ext, size + sizeof(XQChar)));
    if (!r->appId) return XQS_NOMEM;
    // An empty variable needs no second read: the zeroed block already is the empty string. When
    // the second read fails, the block stays in appId, and the next activation or destroy frees
    // it.
    rc = size ? get(h, x(kAppIdVariable), 24, NV_TEXT, r->appId, &size) : 0;
    if (rc == 0) {
      r->properties.appId = r->appId;
      r->properties.appIdLen = static_cast<int64_t>(size / sizeof(XQChar));
      return 0;
    }
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "RabbitmqAppender Failed to get app_id from environment variable.");
  return rc;
}

// A publish's own copy of the appender's properties, with its timestamp:
// made straight into the argument the client takes by value.
RabbitMessageProperties stamped(const RabbitMessageProperties& properties, int64_t timestamp) {
  RabbitMessageProperties own = properties;
  own.timestamp = timestamp;
  return own;
}

void releaseKeys(RabbitAppExt* ext, RabbitAppender* r) {
  if (XQRoutingKeyTable* t = r->keys) {
    // Only a level-dependent table has a key for each level; otherwise key[0] alone is used. The
    // keys go before the table that points to them.
    const int n = t->levelDependent ? LOG_LEVELS : 1;
    for (int i = 0; i < n; ++i) rabbitFree(ext, t->key[i]);
    rabbitFree(ext, t);
    r->keys = nullptr;
  }
}

}  // namespace

extern "C" {

// Can run again on the same appender: each stage first releases or replaces what an earlier run
// left. When a stage after the connection fails, the connection stays in the appender until the
// next activation or destroy releases it.
XQStatus RabbitAppenderActivate(XQAppender* a) {
  if (!a) return XQS_INVALID;
  RabbitAppExt* ext = extensionOf(a);
  RabbitAppender* r = privateOf(a);
  XQAppenderCommon* c = common(a);
  XQLogger* lg = ext->logger;
  XQStatus rc = 0;
  // Every failure: its text at level 3 (logged where it happens), the status
  // at level 6, and the facility's report-failure operation.
  auto fail = [&](XQStatus status) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, status);
    c->ops->reportFailure(a, status);
    return status;
  };

  if (!r->exchangeParms.name || r->exchangeParms.nameLen == 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender \"Exchange\" parameter must be specified");
    return fail(XQS_INVALID);
  }

  // A second activation starts from a fresh connection.
  if (r->connection) destroyObject(r->connection);
  // Channel and exchange are not destroyed one by one; their pointers are dropped together with
  // the connection so that none outlives it.
  r->connection = r->channel = r->exchange = nullptr;

  // The common TLS settings go into a local copy, so connectionParms keeps just what the
  // appender's own options set. A setting overrides only when it has both a pointer and a positive
  // length.
  RabbitConnectionParms cp = r->connectionParms;
  if (c->sslCaList && c->sslCaListLen > 0) cp.caList = c->sslCaList, cp.caListLen = c->sslCaListLen;
  if (c->sslCert && c->sslCertLen > 0) cp.cert = c->sslCert, cp.certLen = c->sslCertLen;
  if (c->sslKey && c->sslKeyLen > 0) cp.key = c->sslKey, cp.keyLen = c->sslKeyLen;
  r->connection = reinterpret_cast<RabbitConnectFn>(reinterpret_cast<void**>(ext->client)[RABBIT_EXT_CONNECT])(
      ext->client, &rc, cp);
  if (!r->connection) {
    XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender Could not get a connection with the given configuration.");
    // The client may return null and leave rc at 0; without the fallback status the failed
    // activation would be reported as success.
    return fail(rc ? rc : RABBIT_CLIENT_ERROR);
  }

  // The password has served its purpose once the connection is open, so its copy is blanked and
  // freed here and not kept until destroy. The pointer is cleared so that destroy does not free it
  // again.
  rabbitFreeText(ext, r->connectionParms.password, r->connectionParms.passwordLen, true);
  r->connectionParms.password = nullptr;
  r->connectionParms.passwordLen = 0;

  r->channel = slotFn<RabbitOpenChannelFn>(r->connection, RABBIT_OBJ_OP)(r->connection, &rc);
  if (!r->channel) {
    XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender Could not open a channel to the broker.");
    return fail(rc ? rc : RABBIT_CLIENT_ERROR);
  }

  // Passive is switched off when the exchange is to be declared. Otherwise the durable and
  // auto-delete flags are dropped, so those two options count only together with the declare
  // option, in whatever order they were set.
  if (r->declareExchange)
    r->exchangeParms.flags &= ~RABBIT_EXCHANGE_PASSIVE;
  else
    r->exchangeParms.flags &= ~(RABBIT_EXCHANGE_DURABLE | RABBIT_EXCHANGE_AUTO_DELETE);
  r->exchange = slotFn<RabbitExchangeFn>(r->channel, RABBIT_OBJ_OP)(r->channel, &rc, r->exchangeParms);
  if (!r->exchange) {
    XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender Could not declare exchange named '%U.*s'.",
           static_cast<int>(r->exchangeParms.nameLen), r->exchangeParms.name);
    return fail(rc ? rc : RABBIT_CLIENT_ERROR);
  }

  // Keys and app id of an earlier activation are freed before new ones take their place, or their
  // blocks would stay in the shared pool until the extension goes.
  releaseKeys(ext, r);
  rabbitFree(ext, r->appId);
  r->appId = nullptr;
  if ((rc = readAppId(ext, r)) != 0) {
    // Clearing the exchange is what makes append return early after a failure from here on.
    r->exchange = nullptr;
    return fail(rc);
  }

  if (layoutKind(a) == LAYOUT_KIND_JSON) {
    // The content types are static text that properties only points to, so they are never freed.
    // The body encoding must match the layout, because append sends the line's memory as it is.
    r->properties.contentType = x(kJsonContentType);
    r->properties.contentTypeLen = 30;
    r->properties.bodyEncoding = XQ_ENC_UTF8;
  } else {
    r->properties.contentType = x(kTextContentType);
    r->properties.contentTypeLen = 10;
    r->properties.bodyEncoding = XQ_ENC_XQCHAR;
  }

  // The default pattern is stored as if it were the option's value, so a second activation finds
  // it here and destroy frees it like any other copy.
  if (!r->routingKey) {
    r->routingKey = rabbitCopy(ext, x(kDefaultPattern), 65);
    if (!r->routingKey) {
      XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender Failed to copy default routing key format.");
      r->exchange = nullptr;
      return fail(XQS_NOMEM);
    }
    r->routingKeyLen = 65;
  }
  // The key table is made from the extension's pool, which is why releaseKeys gives its blocks
  // back there.
  rc = slotFn<XQLogParseRoutingKeyFn>(ext->facility, LOGF_PARSE_ROUTING_KEY)(ext->facility, ext->pool, r->routingKey,
                                                                             r->routingKeyLen, 0, &r->keys);
  if (rc != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender Failed to parse routing key pattern.");
    r->exchange = nullptr;
    return fail(rc);
  }
  return 0;
}

void RabbitAppenderAppend(XQAppender* a, const XQLogEvent* ev) {
  if (!a || !ev) return;
  RabbitAppender* r = privateOf(a);
  // An appender whose activation failed publishes nothing.
  if (!r->exchange || !r->keys) return;
  RabbitAppExt* ext = extensionOf(a);
  const bool json = layoutKind(a) == LAYOUT_KIND_JSON;
  const XQRoutingKeyTable* t = r->keys;
  // A level outside 0 to LOG_LEVELS - 1, such as -1, falls back to slot 0 and never indexes past
  // the keys. A table that does not depend on the level uses slot 0 too.
  const int slot = t->levelDependent && ev->level >= 0 && ev->level < LOG_LEVELS ? ev->level : 0;
  // Each publish stamps its own copy of the properties.
  const int64_t timestamp = static_cast<int64_t>(time(nullptr));
  auto publish = slotFn<RabbitPublishFn>(r->exchange, RABBIT_OBJ_OP);
  const XQRenderedMessage* m = ev->message;
  XQStatus rc = 0;
  if (m && m->lineCount > 0) {
    if (json) {
      // A JSON event is one message: only the first line is sent, and its length is passed on
      // unscaled.
      rc = publish(r->exchange, t->key[slot], t->length[slot], m->lines[0].text, m->lines[0].length,
                   RABBIT_DELIVERY_TRANSIENT, stamped(r->properties, timestamp));
    } else {
      // Each text line becomes a message of its own. The first failure ends the loop, so the
      // remaining lines of the event are not sent.
      for (int32_t i = 0; i < m->lineCount && rc == 0; ++i) {
        const XQRenderedLine& line = m->lines[i];
        int64_t chars = line.length;
        // A negative length marks text that is measured up to its terminator; a null text then
        // counts as 0 characters.
        if (chars < 0) {
          chars = 0;
          while (line.text && line.text[chars]) ++chars;
        }
        // The body length is in bytes: 5 characters of 4 bytes each are sent as 20.
        rc = publish(r->exchange, t->key[slot], t->length[slot], line.text,
                     chars * static_cast<int64_t>(sizeof(XQChar)), RABBIT_DELIVERY_TRANSIENT,
                     stamped(r->properties, timestamp));
      }
    }
  }
  if (rc == 0) return;
  XQAppenderList* list = nullptr;
  // When this thread is already working on the appender, the failure goes unreported, because
  // reporting it could lead straight back here.
  if (!enterGuard(ext, a, &list)) return;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "RabbitmqAppender message put failed.");
  XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc);
  leaveGuard(list, a);
}

XQStatus RabbitAppenderDestroy(XQAppender* a) {
  if (!a) return 0;
  RabbitAppExt* ext = extensionOf(a);
  RabbitAppender* r = privateOf(a);
  // The guard only keeps the farewell from logging into itself; the
  // connection goes in any case.
  XQAppenderList* list = nullptr;
  if (enterGuard(ext, a, &list)) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "Destroying RabbitmqAppender %Us", common(a)->name);
    leaveGuard(list, a);
  }
  rabbitFree(ext, r->appId);
  r->appId = nullptr;
  releaseKeys(ext, r);
  // The option copies go back to the shared pool with their appender.
  RabbitConnectionParms& cp = r->connectionParms;
  rabbitFreeText(ext, r->exchangeParms.name, r->exchangeParms.nameLen, false);
  rabbitFreeText(ext, cp.host, cp.hostLen, false);
  rabbitFreeText(ext, cp.vhost, cp.vhostLen, false);
  rabbitFreeText(ext, cp.user, cp.userLen, false);
  rabbitFreeText(ext, cp.password, cp.passwordLen, true);
  rabbitFreeText(ext, r->routingKey, r->routingKeyLen, false);
  // Cleared after the frees so that nothing in the appender points into returned blocks.
  r->exchangeParms.name = cp.host = cp.vhost = cp.user = cp.password = nullptr;
  r->routingKey = nullptr;
  XQStatus rc = 0;
  // The status of closing the connection is the result of the whole destroy; an appender that
  // never connected answers 0.
  if (r->connection) rc = destroyObject(r->connection);
  r->connection = r->channel = r->exchange = nullptr;
  return rc;
}

}  // extern "C"
