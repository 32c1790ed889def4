// The RabbitMQ appender's options: the table, and how each value lands in
// the appender.
#include <cstring>
#include <string>

#include "xq/chars.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq4arbt.h"

using namespace xq;

namespace {

// Takes one option by name, has it looked up and converted through the option table, and stores
// the result in the appender. Text values are copied into the extension's pool and replace the
// earlier copy; numbers and booleans go straight into the parameter structures or their flags.
// Nothing reaches the broker here: activation reads what was stored. The looked-up attribute owns
// the converted value, so each path that got one releases it after its last use.
const char32_t kMask[] = U"********";
// The position is the stored type number, so the order must not change.
const char32_t* const kExchangeTypes[] = {U"Direct", U"Fanout", U"Topic", U"Headers"};

// Blanks out a password's characters before its block is left or freed.
void wipe(XQChar* text, int64_t chars) {
  if (!text) return;
  volatile XQChar* p = text;
  for (int64_t i = 0; i < chars; ++i) p[i] = U' ';
}

// Replaces a text option's copy; the replaced copy goes back to the pool, a
// password's wiped first.
XQStatus keepText(RabbitAppExt* ext, const ResultsValue& v, const XQChar*& field, int64_t& len, bool secret) {
  // Copying comes before freeing, so when memory runs out the field still holds its former text
  // and length.
  XQChar* copy = rabbitCopy(ext, v.text, v.textLen);
  if (!copy) return XQS_NOMEM;
  rabbitFreeText(ext, field, len, secret);
  field = copy;
  len = v.textLen;
  return 0;
}

}  // namespace

extern "C" XQStatus RabbitAppenderSetOption(XQAppender* a, const XQChar* name, int64_t nameLen, const XQChar* value,
                                            int64_t valueLen) {
  if (!a || !name) return XQS_INVALID;
  RabbitAppExt* ext = extensionOf(a);
  RabbitAppender* r = privateOf(a);
  XQLogger* lg = ext->logger;
  ResultsAttribute* attr = nullptr;
  uint8_t present = 0;
  // On success attr holds the converted value, which this function must release with
  // resultsAttributeDestroy.
  XQStatus rc = resultsLookupOption(common(a)->locale, ext->pool, kRabbitOptions, RABBIT_OPTION_COUNT, name, nameLen,
                                    value, valueLen, 0, &present, &attr, nullptr);
  if (rc == RESULTS_NO_SUCH_OPTION) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, RABBIT_UNKNOWN_OPTION, "RabbitmqAppender", static_cast<int>(nameLen), name);
    return RABBIT_UNKNOWN_OPTION;
  }
  // A refused password is never shown.
  const ResultsOptionRow* row = resultsFindEntry(kRabbitOptions, RABBIT_OPTION_COUNT, 0, name, nameLen);
  const bool secret = row && row->tag == RABBIT_OPT_PASSWORD;
  const XQChar* shown = secret ? reinterpret_cast<const XQChar*>(kMask) : value;
  // Eight is the length of kMask, so the message does not reveal how long the password is. A null
  // value is shown with length 0.
  const int shownLen = secret ? 8 : static_cast<int>(value ? valueLen : 0);
  // Logs the cause when there is one, then the refusal with name and value, and answers
  // RABBIT_INVALID_OPTION whatever the cause was.
  auto refuse = [&](XQStatus cause) {
    if (cause) XQ_LOG_STATUS(lg, XQ_LOG_ERROR, cause);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, RABBIT_INVALID_OPTION, "RabbitmqAppender", static_cast<int>(nameLen), name,
                  shownLen, shown ? shown : reinterpret_cast<const XQChar*>(U""));
    return RABBIT_INVALID_OPTION;
  };
  if (rc != 0) return refuse(rc);

  // v refers into attr, so it must not be read once attr is destroyed.
  const ResultsValue& v = *attr->values[0];
  rc = 0;
  RabbitConnectionParms& cp = r->connectionParms;
  switch (attr->tag) {
    case RABBIT_OPT_EXCHANGE:
      if ((rc = keepText(ext, v, r->exchangeParms.name, r->exchangeParms.nameLen, false)) != 0)
        XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender exchange option allocation failed.");
      break;
    case RABBIT_OPT_HOST:
      if ((rc = keepText(ext, v, cp.host, cp.hostLen, false)) != 0)
        XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender hostname option allocation failed.");
      break;
    case RABBIT_OPT_PORT:
      // A port outside 0..65535 would wrap to another port without a word.
      if (v.value.i32 < 0 || v.value.i32 > 65535) {
        // The attribute goes first because refuse prints the caller's value, not the converted
        // one. For example 70000, cast to 16 bits, would have been stored as 4464.
        resultsAttributeDestroy(ext->pool, attr);
        return refuse(0);
      }
      cp.port = static_cast<uint16_t>(v.value.i32);
      break;
    case RABBIT_OPT_NOTLS: cp.noTls = v.value.boolean; break;
    case RABBIT_OPT_VHOST:
      if ((rc = keepText(ext, v, cp.vhost, cp.vhostLen, false)) != 0)
        XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender virtualHost option allocation failed.");
      break;
    case RABBIT_OPT_USERNAME:
      if ((rc = keepText(ext, v, cp.user, cp.userLen, false)) != 0)
        XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender username option allocation failed.");
      break;
    case RABBIT_OPT_PASSWORD:
      if ((rc = keepText(ext, v, cp.password, cp.passwordLen, true)) != 0)
        XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender password option allocation failed.");
      break;
    case RABBIT_OPT_EXCHANGE_TYPE: {
      // Stops at the first name that matches, so "Topic" gives 2; reaching 4 means that no name
      // matched, and the stored type stays unchanged.
      uint32_t type = 0;
      while (type < 4 && !xqzseqn(v.text, v.textLen, reinterpret_cast<const XQChar*>(kExchangeTypes[type]),
                                  static_cast<int64_t>(std::char_traits<char32_t>::length(kExchangeTypes[type]))))
        ++type;
      if (type == 4) {
        XQ_LOG(lg, XQ_LOG_TRACE, "RabbitmqAppender Could not find exchange type: %U.*s.", static_cast<int>(v.textLen),
               v.text);
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_INVALID);
        resultsAttributeDestroy(ext->pool, attr);
        return XQS_INVALID;
      }
      r->exchangeParms.type = type;
      break;
    }
    case RABBIT_OPT_ROUTING_KEY: {
      // The field is not const, so it cannot bind to keepText's reference and passes through a
      // local. After a failed copy the local still holds the old pointer, and writing it back
      // changes nothing.
      const XQChar* key = r->routingKey;
      rc = keepText(ext, v, key, r->routingKeyLen, false);
      r->routingKey = const_cast<XQChar*>(key);
      break;
    }
    case RABBIT_OPT_EXCHANGE_DURABLE:
      // Only a true value acts: it adds the flag, and false leaves the flags as they are.
      // Auto-delete below works the same way.
      if (v.value.boolean) r->exchangeParms.flags |= RABBIT_EXCHANGE_DURABLE;
      break;
    case RABBIT_OPT_EXCHANGE_AUTO_DELETE:
      if (v.value.boolean) r->exchangeParms.flags |= RABBIT_EXCHANGE_AUTO_DELETE;
      break;
    case RABBIT_OPT_DECLARE_EXCHANGE: r->declareExchange = v.value.boolean; break;
    case RABBIT_OPT_ASYNC_WRITES:
      // The reverse of the two flags above: asynchronous writes are on from creation, so only
      // false has something to do.
      if (!v.value.boolean) r->exchangeParms.flags &= ~RABBIT_EXCHANGE_ASYNC_WRITES;
      break;
  }
  // Only the text options can bring XQS_NOMEM here; their field has kept its old value, and the
  // status goes back to the caller.
  if (rc == XQS_NOMEM) XQ_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
  // The looked-up copy of a password goes blank before it is released.
  if (attr->tag == RABBIT_OPT_PASSWORD) wipe(const_cast<XQChar*>(v.text), v.textLen);
  // Reached by each option that was not refused, stored or not, since the appender keeps copies
  // and never a pointer into the attribute.
  resultsAttributeDestroy(ext->pool, attr);
  return rc;
}

