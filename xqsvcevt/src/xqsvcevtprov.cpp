// The RabbitMQ provider: discovery of the broker through Consul, the AMQP
// connection over TCP or TLS, the listen loop on the listener thread, and the
// conversion of a delivery into a received event.  It serves listeners only.
#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "xq/log.h"
#include "xq/numbers.h"
#include "xqsvcevtprov.h"

using namespace xq;

namespace svcevt {

namespace {

const char32_t kProviderLogger[] = U"App.xq.serviceEvent";
// The listen loop sends just its trace of an arriving delivery here; its other messages go to the
// provider's logger.
const char32_t kListenerLogger[] = U"App.xq.serviceEventListener";
const char kCatalogPath[] = "/v1/catalog/service/rabbitmq";
const char kUserPath[] = "/v1/kv/config/application/rabbitmq/username";
const char kPasswordPath[] = "/v1/kv/config/application/rabbitmq/password";
// This is also the longest a quiet listener takes to notice a stop, since rabbitListen looks at
// the stop event between reads. The notice logged at the start of that loop spells the number out
// as text, so change both together.
constexpr int kReadTimeoutSeconds = 10;
// A connect finishes within this or fails: the socket, the TLS handshake, the
// login and every step up to the consume share it, so that a broker that
// accepts and never answers holds the connecting thread (the caller's, or
// the listener's when it reconnects) no longer than this.
constexpr int kConnectTimeoutSeconds = 10;
// A close waits this long for the broker's answers before the connection is
// dropped anyway.
constexpr int kCloseTimeoutSeconds = 2;
// Queue, binding and consumer all live on this one channel. Channel 0 is reserved by AMQP for the
// connection's own methods.
constexpr amqp_channel_t kChannel = 1;
constexpr int kFrameMax = 131072;

// The provider functions receive a pointer to base and cast it to this type, so base has to stay
// the first member. The block starts zeroed: a null state means not connected, and rDisconnect
// accepts that.
struct RabbitProvider {
  xqSvcEventProvider base;
  amqp_socket_t* socket;            // owned by the connection state
  amqp_connection_state_t state;
  // Set once the broker has confirmed the channel, and cleared when the broker closes it or the
  // state is destroyed. rDisconnect sends a channel close only while it is set.
  uint8_t channelOpen;
  // Set after a successful login and not after the socket opens, so that no close is sent, and no
  // answer awaited, on a connection that never got through its handshake.
  uint8_t connectionOpen;
};

// The NUL-terminated text of a UTF-8 string object; empty for none.
std::string u8Text(const XQStringObj* s) {
  // The length is taken from the object, not from a terminator. The result is a temporary copy, so
  // its c_str() in a call argument lasts only until that full expression ends.
  return s ? std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length)) : std::string();
}

// A UTF-8 string object of a parsed JSON text value, with a reference of the
// caller's own.
XQStatus u8Value(XQSvcEventExt* ext, XQPool* pool, void* value, XQStringObj** out) {
  // Both branches leave the caller with one reference to release. Text that is UTF-8 already is
  // shared by adding a reference, and other text is converted into a new object in pool. On
  // failure out is not written, so callers set it to null first.
  if (xqobj::isClass(value, XQCLASS_U8STRING)) {
    xqobj::addRef(value);
    *out = static_cast<XQStringObj*>(value);
    return 0;
  }
  auto* s = static_cast<XQStringObj*>(value);
  void* made = nullptr;
  XQStatus rc = ext->stringExt->u8FromXQChar(ext->stringExt, &made, pool, static_cast<const XQChar*>(s->text),
                                             s->length);
  if (rc == 0) *out = static_cast<XQStringObj*>(made);
  return rc;
}

XQStatus rConnect(RabbitProvider* p, xqSvcEventConnection* conn);
void rDisconnect(RabbitProvider* p);

// The time left of a bound that began when the deadline was made; when none
// is left, a millisecond, so that the wait ends at once rather than reading
// as none given.
class Deadline {
 public:
  // The steady clock is used because a change of the system time must not lengthen or shorten a
  // wait.
  explicit Deadline(int seconds) : at_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
  timeval left() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at_ - std::chrono::steady_clock::now());
    // With 2.5 seconds left the count is 2500000, giving 2 seconds and 500000 microseconds. Once
    // the deadline has passed the count is zero or negative, and the floor of 1000 turns it into a
    // wait of one millisecond.
    const int64_t n = std::max<int64_t>(us.count(), 1000);
    return timeval{static_cast<time_t>(n / 1000000), static_cast<suseconds_t>(n % 1000000)};
  }
  // Every RPC from here on waits at most what is left.
  void boundRpcs(amqp_connection_state_t state) const {
    // The time left is worked out at the moment of the call, so this has to be repeated before a
    // later RPC; otherwise that RPC could wait as long as the one before it.
    const timeval t = left();
    amqp_set_rpc_timeout(state, &t);
  }

 private:
  std::chrono::steady_clock::time_point at_;
};

}  // namespace

// The result points into the string object and owns nothing, so the object has to outlive the AMQP
// call that uses it. For a null identifier the empty bytes make a queue declare ask the broker for
// a name.
amqp_bytes_t xqU8StringBytes(const XQStringObj* s) {
  if (!s) return amqp_empty_bytes;
  return amqp_bytes_t{static_cast<size_t>(s->length), s->text};
}

XQStatus u8StringAppendInt(XQStringObj* s, int32_t value) {
  // The longest text is that of -2147483648, 11 bytes with its sign.
  const std::string digits = std::to_string(value);
  return s->append(s, digits.data(), static_cast<int64_t>(digits.size()), 20);
}

XQStatus intToU8String(XQStringExt* stringExt, XQPool* pool, int32_t value, XQStringObj** out) {
  const std::string digits = std::to_string(value);
  void* made = nullptr;
  // On success the caller owns the new object; on failure out keeps its old value.
  XQStatus rc = stringExt->u8FromU8(stringExt, &made, pool, digits.data(), static_cast<int64_t>(digits.size()), 1);
  if (rc == 0) *out = static_cast<XQStringObj*>(made);
  return rc;
}

// Log text is built from pointers inside the reply, so this has to run before the connection's
// buffers are released or the connection is destroyed. It only reports: answering a close is left
// to checkReply and readPendingClose.
XQStatus checkRabbitError(const amqp_rpc_reply_t& reply, const XQChar* context, XQLogger* logger) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return 0;
    case AMQP_RESPONSE_NONE:
      XQ_LOG(logger, XQ_LOG_ERROR, "%s: No response from server. (RPC reply type missing.", context);
      break;
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      XQ_LOG(logger, XQ_LOG_ERROR, "%s: %hs", context, amqp_error_string2(reply.library_error));
      break;
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      // The method id decides what decoded points to, so it is compared before the cast. A reply
      // with another id, or with nothing decoded, gets the general message below.
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD && reply.reply.decoded) {
        const auto* m = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
        // The reply code is printed in hexadecimal, so AMQP code 404 shows up as 194. AMQP text
        // has no terminator, hence the explicit length in the format.
        XQ_LOG(logger, XQ_LOG_ERROR, "%s: Server connection error %x message: %.*hs", context, m->reply_code,
               static_cast<int>(m->reply_text.len), static_cast<const char*>(m->reply_text.bytes));
      } else if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD && reply.reply.decoded) {
        const auto* m = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
        XQ_LOG(logger, XQ_LOG_ERROR, "%s: Server channel error %x message: %.*hs", context, m->reply_code,
               static_cast<int>(m->reply_text.len), static_cast<const char*>(m->reply_text.bytes));
      } else {
        XQ_LOG(logger, XQ_LOG_ERROR, "%s: unknown server error.", context);
      }
      break;
    default:
      XQ_LOG(logger, XQ_LOG_ERROR, "%s: Unknown server response %d.", context, static_cast<int>(reply.reply_type));
      break;
  }
  // Whatever the cause, callers see this single status, and the details are found in the log
  // alone.
  return XQS_UNAVAILABLE;
}

// ---------------------------------------------------------------------------
// Discovery

// The catalog entry of an answer: an array stands for its first element when
// that is a dictionary; any other answer is the entry itself.
void* rabbitFindServer(void* answer) {
  // The result is borrowed from the answer and must not be released on its own. Of two
  // dictionaries in an array the first is taken; an empty array or one that starts with a text
  // gives null. A bare text is returned as it is and refused by rabbitGetServer.
  if (!answer || !xqobj::isClass(answer, XQCLASS_ARRAY)) return answer;
  auto* a = static_cast<XQArrayObj*>(answer);
  if (a->count == 0 || !xqobj::isClass(a->items[0], XQCLASS_DICTIONARY)) return nullptr;
  return a->items[0];
}

XQStatus rabbitGetServer(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, XQStringObj** host,
                         int32_t* port, uint8_t* tls, XQLogger* logger) {
  *host = nullptr;
  *port = 0;
  // The answer owns the entry, the address and the tags read below, so it is released last. The
  // host survives that because u8Value gave it a reference of its own.
  void* answer = nullptr;
  if (XQStatus rc = getConsulEntry(ext, cfg, pool, kCatalogPath, &answer, logger)) return rc;
  void* entry = rabbitFindServer(answer);
  XQStatus rc = 0;
  // Having no entry is logged but returns success with a null host and port 0. That lets
  // applyServerOptions still supply both; if it does not, rConnect refuses the missing host.
  if (!entry) {
    XQ_LOG(logger, XQ_LOG_ERROR, "Could get RabbitMQ server information from Consul.");
  } else if (!xqobj::isClass(entry, XQCLASS_DICTIONARY)) {
    rc = SVCEVT_NOT_A_STRING;
  } else {
    auto* d = static_cast<XQDictionaryObj*>(entry);
    void* address = nullptr;
    // A missing or non-text address is no error and leaves the host null.
    if (d->get(d, "ServiceAddress", -1, &address) && isTextObject(address)) rc = u8Value(ext, pool, address, host);
    int64_t number = 0;
    int found = 0;
    if (rc == 0 && (rc = d->getTyped(d, "ServicePort", -1, XQDICT_GET_INTEGER, &number, &found)) == 0 && found)
      *port = static_cast<int32_t>(number);
    void* tags = nullptr;
    // The tags come last and cannot fail, so a lookup that fails earlier leaves the TLS flag as it
    // was. The flag is only ever raised here: a connection already set to TLS stays so without the
    // tag.
    if (rc == 0 && d->get(d, "ServiceTags", -1, &tags) && xqobj::isClass(tags, XQCLASS_ARRAY)) {
      auto* a = static_cast<XQArrayObj*>(tags);
      for (int64_t i = 0; i < a->count; ++i) {
        auto* t = static_cast<XQStringObj*>(a->items[i]);
        // The tag has to match in full and in lower case: "SSL" or "ssl2" does not switch TLS on.
        // Both string classes are compared because parsed JSON may hold either, and their lengths
        // count characters of different sizes.
        if (xqobj::isClass(t, XQCLASS_U8STRING) && t->length == 3 && std::memcmp(t->text, "ssl", 3) == 0) *tls = 1;
        if (xqobj::isClass(t, XQCLASS_STRING) && t->length == 3 &&
            std::memcmp(t->text, U"ssl", 3 * sizeof(XQChar)) == 0)
          *tls = 1;
      }
    }
  }
  // On failure the caller gets no host to release and no port that belongs to a half-read entry.
  if (rc != 0) {
    xqobj::release(*host);
    *host = nullptr;
    *port = 0;
  }
  xqobj::release(answer);
  return rc;
}

XQStatus rabbitGetCredentials(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, XQStringObj** user,
                              XQStringObj** password, XQLogger* logger) {
  // Both values are fetched into locals and stored only when both calls succeeded. A failed
  // password lookup releases the new user name and leaves the connection's earlier pair in place,
  // so a new name is never combined with an old password.
  XQStringObj* u = nullptr;
  XQStringObj* pw = nullptr;
  XQStatus rc = getConsulValue(ext, cfg, pool, kUserPath, &u, logger);
  if (rc == 0 && (rc = getConsulValue(ext, cfg, pool, kPasswordPath, &pw, logger)) != 0) {
    xqobj::release(u);
    u = nullptr;
  }
  if (rc != 0) return rc;
  replaceField(user, u);
  replaceField(password, pw);
  return 0;
}

// Host and port of the server found, each replaced by its option when that
// is set and (for the port) a number.
void applyServerOptions(XQSvcEventExt* ext, XQPool* pool, XQStringObj** host, int32_t* port) {
  // The two options act independently. If Consul gave host a with port 5672, and only the port
  // option is set, to 5673, the result is a with 5673.
  XQStringExt* s = ext->stringExt;
  void* value = nullptr;
  const auto* hostName = reinterpret_cast<const XQChar*>(U"ZOV_RABBITMQ_SERVICE_HOST");
  if (s->optionU8(s, pool, hostName, textLength(hostName), &value) == 0 && value) {
    // A set but empty option does not override the host. The value either passes to the field or
    // is released here, so its reference is dropped exactly once.
    if (static_cast<XQStringObj*>(value)->length > 0) replaceField(host, static_cast<XQStringObj*>(value));
    else xqobj::release(value);
  }
  // The earlier object has been handed over or released by now, so the pointer is cleared to keep
  // the second lookup from acting on it again.
  value = nullptr;
  const auto* portName = reinterpret_cast<const XQChar*>(U"ZOV_RABBITMQ_SERVICE_PORT");
  if (s->optionXQ(s, pool, portName, textLength(portName), &value) == 0 && value) {
    auto* t = static_cast<XQStringObj*>(value);
    int64_t used = 0;
    int32_t number = 0;
    // The number goes into a local first, so text that does not parse leaves the port already
    // found unchanged.
    if (t->length > 0 && xqzs2i(static_cast<const XQChar*>(t->text), t->length, 1, &used, &number) == 0)
      *port = number;
    xqobj::release(value);
  }
}

// Fills in the connection from Consul in a fixed order: server, options over it, then credentials.
// The server lookup works on locals, so the connection's host and port stay as they were if it
// fails.
XQStatus rabbitGetConnectionInfo(XQSvcEventExt* ext, xqSvcEventConnection* conn, XQLogger* logger) {
  ConsulConfiguration* cfg = nullptr;
  if (XQStatus rc = getConsulConfiguration(ext, conn->pool, &cfg)) return rc;
  // Without a Consul configuration this succeeds and changes nothing; a connection that still has
  // no host is refused later by rConnect.
  if (!cfg) return 0;
  XQStringObj* host = nullptr;
  int32_t port = 0;
  XQStatus rc = rabbitGetServer(ext, cfg, conn->pool, &host, &port, &conn->tls, logger);
  if (rc != 0) {
    XQ_LOG(logger, XQ_LOG_TRACE, "Could not get RabbitMQ server information from Consul.");
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
    xqobj::release(cfg);
    return rc;
  }
  applyServerOptions(ext, conn->pool, &host, &port);
  // The host reference moves into the connection here, so the paths after this must not release
  // it.
  replaceField(&conn->host, host);
  conn->port = port;
  rc = rabbitGetCredentials(ext, cfg, conn->pool, &conn->userName, &conn->password, logger);
  xqobj::release(cfg);
  return rc;
}

// ---------------------------------------------------------------------------
// Received events

XQStatus rabbitToServiceEvent(const XQBaseServices* base, XQStringExt* stringExt, XQInstJsonExt* json, XQPool* pool,
                              const uint8_t options[6], const amqp_envelope_t* envelope, XQLogger* logger,
                              ServiceEvent** out) {
  const amqp_basic_properties_t& props = envelope->message.properties;
  // The library marks which properties a message carried by flag bits, and content_type has
  // meaning only when its bit is set.
  const amqp_bytes_t contentType =
      (props._flags & AMQP_BASIC_CONTENT_TYPE_FLAG) != 0 ? props.content_type : amqp_empty_bytes;
  const amqp_bytes_t& body = envelope->message.body;
  // Empty AMQP bytes may have a null pointer; an empty literal stands in so that the string
  // functions get a valid address along with length 0.
  auto text = [](const amqp_bytes_t& b) { return b.bytes ? static_cast<const char*>(b.bytes) : ""; };
  ServiceEvent* e = nullptr;
  if (XQStatus rc = receivedEvent(base, stringExt, json, pool, options, text(body), static_cast<int64_t>(body.len),
                                  std::string_view(text(contentType), contentType.len), logger, &e))
    return rc;
  // The event already exists at this point, so the loop below can release it as a whole when a
  // copy fails. The caller's pointer is written only at the end, after all three fields are
  // filled.
  const struct {
    amqp_bytes_t bytes;
    XQStringObj** field;
  } copies[] = {{contentType, &e->contentType},
                {envelope->exchange, &e->address},
                {envelope->routing_key, &e->subject}};
  for (const auto& c : copies) {
    void* made = nullptr;
    const auto length = static_cast<int64_t>(c.bytes.len);
    if (XQStatus rc = stringExt->u8FromU8(stringExt, &made, pool, text(c.bytes), length, 1)) {
      xqobj::release(e);
      return rc;
    }
    *c.field = static_cast<XQStringObj*>(made);
  }
  // This block only writes a trace. A payload that is null, not a dictionary, or without a UTF-8
  // id is still delivered as an event.
  if (xqobj::isClass(e->payload, XQCLASS_DICTIONARY)) {
    auto* d = static_cast<XQDictionaryObj*>(e->payload);
    void* id = nullptr;
    if (d->get(d, "id", 2, &id) && xqobj::isClass(id, XQCLASS_U8STRING)) {
      auto* s = static_cast<XQStringObj*>(id);
      XQ_LOG(logger, XQ_LOG_TRACE, "Service Event %.*hs: %.*hs %.*hs", static_cast<int>(s->length),
             static_cast<const char*>(s->text), static_cast<int>(e->subject->length),
             static_cast<const char*>(e->subject->text), static_cast<int>(e->address->length),
             static_cast<const char*>(e->address->text));
    }
  }
  *out = e;
  return 0;
}

// ---------------------------------------------------------------------------
// Connection

namespace {

// A close the broker sent is answered, so that the broker lets go at once and
// no later close waits for a reply that never comes.
void answerClose(RabbitProvider* p, amqp_channel_t channel, amqp_method_number_t method) {
  // Clearing the flags makes rDisconnect skip its own close for whatever the broker has already
  // closed. The result of the send is not looked at, because the state is about to be torn down
  // either way. Other method ids are ignored, so callers need not filter them.
  if (method == AMQP_CHANNEL_CLOSE_METHOD) {
    amqp_channel_close_ok_t ok{};
    amqp_send_method(p->state, channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    p->channelOpen = 0;
  } else if (method == AMQP_CONNECTION_CLOSE_METHOD) {
    amqp_connection_close_ok_t ok{};
    // Connection methods travel on channel 0. The channel ends with its connection, so both flags
    // are cleared.
    amqp_send_method(p->state, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
    p->channelOpen = 0;
    p->connectionOpen = 0;
  }
}

XQStatus checkReply(RabbitProvider* p, const amqp_rpc_reply_t& reply, const char32_t* context) {
  // An RPC reply does not say which channel it came on; the provider's single channel is the right
  // one for a channel close, and a connection close does not use the argument.
  if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION) answerClose(p, kChannel, reply.reply.id);
  return checkRabbitError(reply, reinterpret_cast<const XQChar*>(context), p->base.logger);
}

XQStatus check(RabbitProvider* p, const char32_t* context) {
  // The library keeps only the outcome of the latest RPC, so this has to follow the call it
  // checks, with no other RPC in between.
  return checkReply(p, amqp_get_rpc_reply(p->state), context);
}

// After a read that met a frame other than a delivery: the frame waiting is
// read, and a close from the broker answered.
void readPendingClose(RabbitProvider* p) {
  amqp_frame_t frame;
  timeval wait{1, 0};
  // If no frame comes within a second, or the read fails, nothing is answered and the flags stay
  // set; rDisconnect then attempts a normal close within its own bound.
  if (amqp_simple_wait_frame_noblock(p->state, &frame, &wait) != AMQP_STATUS_OK) return;
  if (frame.frame_type == AMQP_FRAME_METHOD) answerClose(p, frame.channel, frame.payload.method.id);
}

// The TLS socket: the CA list is the trust anchor when set, else the
// certificate location (deployments that keep their CA there), else the
// system's default store; the client pair is presented when both its
// locations are set.  Peer and host-name verification stay on.
XQStatus tlsSocket(RabbitProvider* p, xqSvcEventConnection* conn) {
  XQLogger* logger = p->base.logger;
  XQ_LOG(logger, XQ_LOG_FINER, "Creating RabbitMQ SSL socket.");
  // The connection state owns the socket from here on, so the error returns below free nothing;
  // the next rDisconnect destroys both.
  p->socket = amqp_ssl_socket_new(p->state);
  if (!p->socket) {
    XQ_LOG(logger, XQ_LOG_ERROR, "Could not create RabbitMQ SSL socket.");
    return XQS_UNAVAILABLE;
  }
  // With a certificate and key but no CA list, the certificate location serves twice, as trust
  // anchor and as client certificate. With a certificate alone it is only the anchor, and no
  // client pair is presented.
  const XQStringObj* trust = conn->caList ? conn->caList : conn->certificate;
  if (trust) {
    if (amqp_ssl_socket_set_cacert(p->socket, u8Text(trust).c_str()) != AMQP_STATUS_OK) {
      XQ_LOG(logger, XQ_LOG_ERROR, "Could not set RabbitMQ CA certificate.");
      return XQS_UNAVAILABLE;
    }
  } else {
    auto* ctx = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(p->socket));
    if (!ctx || SSL_CTX_set_default_verify_paths(ctx) != 1) {
      XQ_LOG(logger, XQ_LOG_ERROR, "Could not set RabbitMQ CA certificate.");
      return XQS_UNAVAILABLE;
    }
  }
  if (conn->certificate && conn->privateKey &&
      amqp_ssl_socket_set_key(p->socket, u8Text(conn->certificate).c_str(), u8Text(conn->privateKey).c_str()) !=
          AMQP_STATUS_OK) {
    XQ_LOG(logger, XQ_LOG_ERROR, "Could not set RabbitMQ client certificate.");
    return XQS_UNAVAILABLE;
  }
  return 0;
}

// The caller has to run rDisconnect first, because the state pointer is overwritten here. Failures
// return with whatever was built so far still in place, and the flags record how far it got, so
// that rDisconnect, run by the next connect or by the destructor, can close just that much.
XQStatus rConnect(RabbitProvider* p, xqSvcEventConnection* conn) {
  XQLogger* logger = p->base.logger;
  // Without a record, Consul or an option naming it there is nothing to
  // connect to.
  if (!conn->host || conn->host->length == 0) {
    XQ_LOG(logger, XQ_LOG_ERROR, "No RabbitMQ host is known.");
    return XQS_INVALID;
  }
  p->state = amqp_new_connection();
  if (!p->state) return XQS_NOMEM;
  if (conn->tls) {
    if (XQStatus rc = tlsSocket(p, conn)) return rc;
  } else {
    p->socket = amqp_tcp_socket_new(p->state);
    if (!p->socket) {
      XQ_LOG(logger, XQ_LOG_ERROR, "Could not create RabbitMQ socket.");
      return XQS_UNAVAILABLE;
    }
  }
  // All the waits below draw on this one deadline. If opening the socket takes 4 of the 10
  // seconds, the login gets at most 6, and the channel, queue, bind and consume steps share what
  // remains after it.
  const Deadline deadline(kConnectTimeoutSeconds);
  XQ_LOG(logger, XQ_LOG_FINER, "Opening RabbitMQ connection.");
  const std::string host = u8Text(conn->host);
  const timeval openWait = deadline.left();
  if (int rc = amqp_socket_open_noblock(p->socket, host.c_str(), conn->port, &openWait); rc != AMQP_STATUS_OK) {
    XQ_LOG(logger, XQ_LOG_ERROR, "%hs", amqp_error_string2(rc));
    return XQS_UNAVAILABLE;
  }
  XQ_LOG(logger, XQ_LOG_FINER, "Logging into RabbitMQ.");
  const std::string user = u8Text(conn->userName), password = u8Text(conn->password);
  const timeval loginWait = deadline.left();
  // The login has its own timeout in the library; the RPC timeout set by boundRpcs does not govern
  // it.
  amqp_set_handshake_timeout(p->state, &loginWait);
  // The arguments after the virtual host set no channel limit, propose the frame size and turn
  // heartbeats off.
  amqp_rpc_reply_t login =
      amqp_login(p->state, "/", 0, kFrameMax, 0, AMQP_SASL_METHOD_PLAIN, user.c_str(), password.c_str());
  if (checkReply(p, login, U"Login") != 0) return XQS_UNAVAILABLE;
  p->connectionOpen = 1;
  XQ_LOG(logger, XQ_LOG_FINER, "Opening RabbitMQ channel.");
  deadline.boundRpcs(p->state);
  amqp_channel_open(p->state, kChannel);
  if (check(p, U"Open channel") != 0) return XQS_UNAVAILABLE;
  p->channelOpen = 1;
  // The cast below is valid for a listener alone, so any other connection stops here. Its login
  // and channel stay open until rDisconnect.
  if (!isListener(conn)) return XQS_UNSUPPORTED;

  // This works because the connection is the first member of the listener.
  auto* l = reinterpret_cast<xqSvcEventListener*>(conn);
  if (l->identifier && l->identifier->length > 0) {
    XQ_LOG(logger, XQ_LOG_FINER, "Declaring RabbitMQ queue %.*hs.", static_cast<int>(l->identifier->length),
           static_cast<const char*>(l->identifier->text));
  } else {
    XQ_LOG(logger, XQ_LOG_FINER, "Declaring RabbitMQ queue %hs.", "(empty)");
  }
  deadline.boundRpcs(p->state);
  // The flags ask for a queue that is neither durable nor exclusive and is deleted once its last
  // consumer is gone. With an empty name the broker makes one up and returns it, so a reconnect
  // yields a different queue, which is why declaring, binding and consuming are all repeated
  // there.
  amqp_queue_declare_ok_t* declared =
      amqp_queue_declare(p->state, kChannel, xqU8StringBytes(l->identifier), 0, 0, 0, 1, amqp_empty_table);
  if (check(p, U"Declaring queue") != 0 || !declared) return XQS_UNAVAILABLE;
  // The name lives in the connection's buffers until they are released.
  const std::string queue(static_cast<const char*>(declared->queue.bytes), declared->queue.len);
  // These bytes point into the local string, which therefore has to live until the consume call is
  // done.
  const amqp_bytes_t queueBytes{queue.size(), const_cast<char*>(queue.data())};
  XQ_LOG(logger, XQ_LOG_FINER, "Binding RabbitMQ queue.");
  deadline.boundRpcs(p->state);
  // The listener's address names the exchange and its filter is the binding key, so the filter
  // decides which routing keys reach the queue.
  amqp_queue_bind(p->state, kChannel, queueBytes, xqU8StringBytes(l->address), xqU8StringBytes(l->filter),
                  amqp_empty_table);
  if (check(p, U"Binding queue") != 0) return XQS_UNAVAILABLE;
  XQ_LOG(logger, XQ_LOG_FINER, "Consuming events from RabbitMQ queue.");
  deadline.boundRpcs(p->state);
  // The second flag turns acknowledgements off: the broker counts a delivery as done once sent.
  // The loop therefore sends no acks, and an event that fails to convert is not delivered again.
  amqp_basic_consume(p->state, kChannel, queueBytes, amqp_empty_bytes, 0, 1, 0, amqp_empty_table);
  return check(p, U"Consuming events");
}

// Can be called at any time, also twice or after a connect that failed halfway, and always ends
// with a null state. Both closes share two seconds; if the channel close uses them up, the
// connection close gets one millisecond.
void rDisconnect(RabbitProvider* p) {
  if (!p->state) return;
  const Deadline deadline(kCloseTimeoutSeconds);
  deadline.boundRpcs(p->state);
  if (p->channelOpen) amqp_channel_close(p->state, kChannel, AMQP_REPLY_SUCCESS);
  deadline.boundRpcs(p->state);
  if (p->connectionOpen) amqp_connection_close(p->state, AMQP_REPLY_SUCCESS);
  // This frees the socket as well, so its pointer is only cleared below.
  amqp_destroy_connection(p->state);
  p->state = nullptr;
  p->socket = nullptr;
  p->channelOpen = 0;
  p->connectionOpen = 0;
}

XQStatus rabbitConnect(xqSvcEventProvider* base, xqSvcEventConnection* conn) {
  auto* p = reinterpret_cast<RabbitProvider*>(base);
  // A connection left from an earlier or failed attempt is closed first, since rConnect would
  // overwrite its only pointer.
  rDisconnect(p);
  return rConnect(p, conn);
}

XQStatus rabbitReconnect(xqSvcEventProvider* base, xqSvcEventConnection* conn) {
  auto* p = reinterpret_cast<RabbitProvider*>(base);
  rDisconnect(p);
  return rConnect(p, conn);
}

XQStatus rabbitSend(XQSvcEventExt*, xqSvcEventProvider*, XQDictionaryObj*, XQStringObj*, int32_t) {
  return XQS_UNSUPPORTED;
}

XQStatus rabbitConnectionDestroy(void* obj) {
  auto* p = static_cast<RabbitProvider*>(obj);
  // The connection has to go before the block, which holds the only pointer to it. A provider
  // whose creation failed has a null state, and the call then does nothing.
  rDisconnect(p);
  freeBlock(p->base.pool, p);
  return 0;
}

// Needs a connected provider and keeps the calling thread until a stop is posted or a reconnect
// fails. Both endings return 0, so the caller learns of a lost broker from the log only.
XQStatus rabbitListen(xqSvcEventProvider* base, xqSvcEventListener* l) {
  auto* p = reinterpret_cast<RabbitProvider*>(base);
  XQSvcEventExt* ext = l->conn.ext;
  XQLogger* logger = base->logger;
  XQLogger* listenLogger = getLogger(kListenerLogger);
  XQ_LOG(logger, XQ_LOG_NOTICE, "Rabbit MQ reader using 10 second timeout.");
  // The first three bytes are fixed and the listener's own three are reordered: parse options a,
  // b, c become 1, 1, 1, c, a, b.
  const uint8_t options[6] = {1, 1, 1, l->parseOptions[2], l->parseOptions[0], l->parseOptions[1]};
  const auto* context = reinterpret_cast<const XQChar*>(U"rabbitEventListener");
  for (;;) {
    // Gives back the memory of frames handled earlier; without it a long-running loop would keep
    // growing.
    amqp_maybe_release_buffers(p->state);
    amqp_envelope_t envelope;
    timeval timeout{kReadTimeoutSeconds, 0};
    // Only a normal reply leaves an envelope to destroy, so the paths for a timeout and an error
    // do not touch it.
    amqp_rpc_reply_t reply = amqp_consume_message(p->state, &envelope, &timeout, 0);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL) {
      XQ_LOG(listenLogger, XQ_LOG_TRACE, "Service event: %.*hs %.*hs", static_cast<int>(envelope.routing_key.len),
             static_cast<const char*>(envelope.routing_key.bytes), static_cast<int>(envelope.exchange.len),
             static_cast<const char*>(envelope.exchange.bytes));
      // Without a callback the delivery is still taken off the queue, traced and dropped.
      if (l->callback) {
        ServiceEvent* event = nullptr;
        XQStatus rc = rabbitToServiceEvent(ext->baseServices, ext->stringExt, ext->instJsonExt, l->conn.pool, options,
                                           &envelope, logger, &event);
        if (rc == 0) {
          // The callback runs on this thread, and nothing is read until it returns. The loop drops
          // its reference right after, so a callback that keeps the event needs one of its own.
          l->callback(event, l->context);
          xqobj::release(event);
        } else {
          XQ_LOG(logger, XQ_LOG_ERROR, "Could not create service event.");
          XQ_LOG_STATUS(logger, XQ_LOG_ERROR, rc);
        }
      }
      amqp_destroy_envelope(&envelope);
      // Under a steady flow of deliveries the read may never time out, so the stop is looked for
      // here too.
      if (eventPosted(l->stopEvent)) break;
      continue;
    }
    // A timeout is the normal result of a quiet queue; the connection stays up and the next read
    // starts. A stop posted 3 seconds into such a read is seen when its 10 seconds are over.
    if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_TIMEOUT) {
      if (eventPosted(l->stopEvent)) {
        XQ_LOG(logger, XQ_LOG_NOTICE, "RabbitMQ read timeout and exit event posted. Read loop exiting.");
        break;
      }
      XQ_LOG(logger, XQ_LOG_FINER, "Rabbit MQ read timeout.");
      continue;
    }
    // Library status codes are negative, so the sign is printed apart from the digits: -13 appears
    // as -0x000d.
    XQ_LOG(logger, XQ_LOG_FINER, "amqp response: reply_type = %d library_error = -0x%04x",
           static_cast<int>(reply.reply_type), static_cast<unsigned>(-reply.library_error));
    if (eventPosted(l->stopEvent)) {
      XQ_LOG(logger, XQ_LOG_NOTICE, "RabbitMQ errored but exit event posted. Read loop exiting.");
      checkRabbitError(reply, context, logger);
      break;
    }
    XQ_LOG(logger, XQ_LOG_FINER, "Rabbit listener errored while reading events. Reconnecting.");
    checkRabbitError(reply, context, logger);
    // This status means that a frame other than a delivery is waiting, which may be the broker's
    // close. It has to be read before the disconnect, which destroys the state and relies on the
    // flags that the answer clears.
    if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_UNEXPECTED_STATE)
      readPendingClose(p);
    rDisconnect(p);
    // A stop posted meanwhile ends the loop before the reconnect, and one
    // posted during it right after: a destroy waits for one bounded connect
    // at most, never for a read after it.
    if (eventPosted(l->stopEvent)) break;
    // There is one attempt per error and no retry: a broker that stays away longer than the
    // connect bound ends the loop.
    if (rConnect(p, &l->conn) != 0) {
      XQ_LOG(logger, XQ_LOG_FINER, "Rabbit listener could not reconnect.");
      break;
    }
    if (eventPosted(l->stopEvent)) break;
  }
  XQ_LOG(logger, XQ_LOG_NOTICE, "RabbitMQ read loop complete.");
  return 0;
}

}  // namespace

XQStatus rabbitProviderCreate(XQSvcEventExt* ext, xqSvcEventConnection* conn, xqSvcEventProvider** out) {
  // The zeroed block matters: a release before the first connect runs the destructor, which reads
  // the state pointer.
  auto* p = static_cast<RabbitProvider*>(allocZeroed(conn->pool, sizeof(RabbitProvider)));
  if (!p) return XQS_NOMEM;
  initHeader(ext, &p->base.hdr, "RabbitProvider", rabbitConnectionDestroy);
  p->base.pool = conn->pool;
  p->base.connect = rabbitConnect;
  p->base.listen = rabbitListen;
  p->base.send = rabbitSend;
  p->base.reconnect = rabbitReconnect;
  p->base.logger = getLogger(kProviderLogger);
  // A host given by the caller turns discovery off entirely, so its port, credentials and TLS
  // setting are used as they are.
  if (!conn->host) {
    if (XQStatus rc = rabbitGetConnectionInfo(ext, conn, p->base.logger)) {
      // The header is already set up, so the release ends in rabbitConnectionDestroy and frees the
      // block.
      xqobj::release(p);
      return rc;
    }
  }
  *out = &p->base;
  return 0;
}

}  // namespace svcevt
