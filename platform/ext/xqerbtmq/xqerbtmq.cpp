// Stand-in for the kernel's RabbitMQ client extension, on librabbitmq.
#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>
#include <poll.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "objects.h"
#include "xq/status.h"
#include "xq/utf.h"
#include "xqerbtmq.h"

namespace {

struct RabbitExt {
  XQ_EXT_S hdr;
  RabbitConnectFn connect;
};

struct Connection;

// Channels and exchanges share the object header: word 2 destroys (nothing
// for these two: their connection owns them), word 3 is the operation.
struct Object {
  uint64_t eye = XQ_EYECATCHER;
  const char* name = nullptr;
  XQStatus (*destroy)(void*) = [](void*) -> XQStatus { return 0; };
  void* op = nullptr;
  Connection* conn = nullptr;
};

// The UTF-8 form of a short text that publishes mostly repeat (the routing
// key, the content type, app_id), converted again only when the text
// differs from the one before. bytes is what the library is handed: the
// UTF-8 text up to its first NUL, as a C string would give it.
struct CachedText {
  std::u32string source;
  std::string utf8;
  amqp_bytes_t bytes{0, nullptr};
  const CachedText& of(const XQChar* text, int64_t len) {
    const size_t n = text && len > 0 ? static_cast<size_t>(len) : 0;
    if (bytes.bytes && n == source.size() && (n == 0 || std::memcmp(source.data(), text, n * sizeof(XQChar)) == 0))
      return *this;
    return convert(text, n);
  }
  const CachedText& convert(const XQChar* text, size_t n);
};

struct Exchange : Object {
  std::string name;
  amqp_bytes_t nameBytes{0, nullptr};  // name as a C string, for every publish
  bool confirm = false;
  uint64_t nextTag = 1;
  CachedText routingKey, contentType, appId;  // under the connection's lock
  // What a publish hands the library, filled under the connection's lock;
  // the fields no publish sets stay zero.
  amqp_basic_properties_t properties{};
};

// Whether the broker has sent anything, without a system call on each
// publish: a thread waits for the socket to become readable, raises the
// flag, and waits again once a publish has read what came.
struct ReadWatch {
  std::atomic<bool> running{false};  // false: publishes look for themselves
  std::atomic<bool> readable{false};
  std::atomic<bool> stop{false};
  int wake = -1;  // an event counter: resumes the watch, or ends it with stop
  int socket = -1;
  std::thread thread;
};

struct Connection {
  uint64_t eye = XQ_EYECATCHER;
  const char* name = "rabbitmq connection";
  XQStatus (*destroy)(void*) = nullptr;
  void* op = nullptr;
  amqp_connection_state_t state = nullptr;
  uint16_t channelNo = 1;
  bool channelOpen = false;
  bool broken = false;
  std::mutex mu;  // librabbitmq connections are not thread-safe
  Object channel;
  std::vector<Exchange*> exchanges;
  ReadWatch watch;
};

std::string utf8(const XQChar* text, int64_t len) { return text && len > 0 ? xqso::toUtf8(text, len) : std::string(); }

__attribute__((noinline)) const CachedText& CachedText::convert(const XQChar* text, size_t n) {
  if (n > 0)
    source.assign(reinterpret_cast<const char32_t*>(text), n);
  else
    source.clear();
  utf8 = ::utf8(text, static_cast<int64_t>(n));
  bytes = amqp_cstring_bytes(utf8.c_str());
  return *this;
}

// Leading ASCII characters of XQChar text as bytes, thirty-two at a time:
// the count written, a multiple of thirty-two, stopping at the first block
// that holds anything else.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int64_t asciiBlocks32(const XQChar* text, int64_t units, char* out) {
  int64_t i = 0;
  const __m256i high = _mm256_set1_epi32(~0x7F);
  // The packs interleave the two halves four characters at a time; this
  // puts the groups of four back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; units - i >= 32; i += 32) {
    const auto* in = reinterpret_cast<const __m256i*>(text + i);
    const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1), c = _mm256_loadu_si256(in + 2),
                  d = _mm256_loadu_si256(in + 3);
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)), high)) break;
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}
#endif

// The leading ASCII characters of XQChar text as bytes: the count written,
// stopping at the first character that is anything else. Blocks of
// thirty-two characters where the processor has AVX2, then of sixteen, then
// one by one. Log text is mostly ASCII; the rest goes through the runtime's
// converter.
int64_t asciiPrefix(const XQChar* text, int64_t units, char* out) {
  int64_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = xq::utf::avx2Supported();
  if (units >= 32 && avx2) i = asciiBlocks32(text, units, out);
#endif
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi32(~0x7F);
  for (; units - i >= 16; i += 16) {
    const auto* in = reinterpret_cast<const __m128i*>(text + i);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1), c = _mm_loadu_si128(in + 2),
                  d = _mm_loadu_si128(in + 3);
    const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
#endif
  for (; i < units && text[i] < 0x80; ++i) out[i] = static_cast<char>(text[i]);
  return i;
}

// A body of XQChar text as UTF-8. Bodies up to kReusedBody characters are
// converted into the calling thread's buffer, which is kept for the next
// publish; larger ones into own.
constexpr int64_t kReusedBody = 16384;
amqp_bytes_t utf8Body(const XQChar* text, int64_t units, std::string& own) {
  thread_local std::string reused;
  std::string& out = units <= kReusedBody ? reused : own;
  const size_t need = static_cast<size_t>(units) * 4;
  if (out.size() < need) out.resize(need);
  const int64_t ascii = units > 0 ? asciiPrefix(text, units, out.data()) : 0;
  int64_t written = 0;
  if (units > ascii)
    ConvertFromUTF32(text + ascii, (units - ascii) * 4, out.data() + ascii, static_cast<int64_t>(out.size()) - ascii,
                     &written, UTF32_UTF8, COPY_UTF32b_SWAP);
  return {static_cast<size_t>(ascii + written), out.data()};
}

void watchSocket(Connection* c) {
  ReadWatch& w = c->watch;
  bool raised = false;  // readable raised, and not yet read by a publish
  for (;;) {
    pollfd fds[2] = {{w.wake, POLLIN, 0}, {w.socket, POLLIN, 0}};
    if (poll(fds, raised ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      w.running.store(false);
      return;
    }
    if (fds[0].revents) {
      uint64_t count = 0;
      if (read(w.wake, &count, sizeof count) < 0 && errno != EAGAIN) {
        w.running.store(false);
        return;
      }
      if (w.stop.load()) return;
      raised = false;
      continue;
    }
    if (!raised && fds[1].revents) {
      raised = true;
      w.readable.store(true, std::memory_order_release);
    }
  }
}

// Starts the watch of a connection whose publishes go without confirms;
// without one, publishes look at the socket themselves.
void startWatch(Connection* c) {
  ReadWatch& w = c->watch;
  w.socket = amqp_get_sockfd(c->state);
  if (w.thread.joinable() || w.socket < 0) return;
  w.wake = eventfd(0, EFD_CLOEXEC);
  if (w.wake < 0) return;
  try {
    w.running.store(true);
    w.thread = std::thread(watchSocket, c);
  } catch (...) {
    w.running.store(false);
    close(w.wake);
    w.wake = -1;
  }
}

// Wakes the watching thread: to end when stop is set, else to watch again.
void wakeWatch(ReadWatch& w) {
  const uint64_t one = 1;
  while (write(w.wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void stopWatch(Connection* c) {
  ReadWatch& w = c->watch;
  if (!w.thread.joinable()) return;
  w.stop.store(true);
  wakeWatch(w);
  w.thread.join();
  close(w.wake);
  w.wake = -1;
}

// After a publish has read what the broker sent: the watch waits for more.
void resumeWatch(Connection* c) {
  ReadWatch& w = c->watch;
  if (!w.thread.joinable()) return;
  w.readable.store(false);
  wakeWatch(w);
}

// The status of a reply that is not normal.
XQStatus statusOf(const amqp_rpc_reply_t& r) {
  switch (r.reply_type) {
    case AMQP_RESPONSE_NORMAL: return 0;
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) return RABBIT_CHANNEL_CLOSED;
      if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        auto* close = static_cast<amqp_connection_close_t*>(r.reply.decoded);
        // 530 NOT_ALLOWED: the virtual host is not open to this user.
        return close && close->reply_code == 530 ? RABBIT_LOGIN_REFUSED : RABBIT_CONNECTION_CLOSED;
      }
      return RABBIT_CLIENT_ERROR;
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      if (r.library_error == AMQP_STATUS_CONNECTION_CLOSED || r.library_error == AMQP_STATUS_SOCKET_ERROR ||
          r.library_error == AMQP_STATUS_SSL_ERROR || r.library_error == AMQP_STATUS_HEARTBEAT_TIMEOUT)
        return RABBIT_CONNECTION_CLOSED;
      return RABBIT_CLIENT_ERROR;
    default: return RABBIT_CLIENT_ERROR;
  }
}

XQStatus connectionDestroy(void* p) {
  auto* c = static_cast<Connection*>(p);
  if (!c) return XQS_INVALID;
  stopWatch(c);
  if (c->state) {
    if (!c->broken) {
      if (c->channelOpen) amqp_channel_close(c->state, c->channelNo, AMQP_REPLY_SUCCESS);
      amqp_connection_close(c->state, AMQP_REPLY_SUCCESS);
    }
    amqp_destroy_connection(c->state);
  }
  for (Exchange* e : c->exchanges) delete e;
  delete c;
  return 0;
}

// Waits for the broker's acknowledgement of a confirmed publish.
XQStatus awaitConfirm(Connection* c, uint64_t tag) {
  for (;;) {
    amqp_frame_t frame;
    int rc = amqp_simple_wait_frame(c->state, &frame);
    if (rc != AMQP_STATUS_OK) {
      c->broken = true;
      return RABBIT_CONNECTION_CLOSED;
    }
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    switch (frame.payload.method.id) {
      case AMQP_BASIC_ACK_METHOD: {
        auto* ack = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
        if (ack->delivery_tag >= tag) return 0;
        break;
      }
      case AMQP_BASIC_NACK_METHOD: return RABBIT_PUBLISH_NACKED;
      case AMQP_CHANNEL_CLOSE_METHOD: {
        amqp_channel_close_ok_t ok{};
        amqp_send_method(c->state, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
        c->channelOpen = false;
        return RABBIT_CHANNEL_CLOSED;
      }
      case AMQP_CONNECTION_CLOSE_METHOD: {
        amqp_connection_close_ok_t ok{};
        amqp_send_method(c->state, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        c->broken = true;
        return RABBIT_CONNECTION_CLOSED;
      }
      default: break;  // returned messages and the like
    }
  }
}

XQStatus publish(void* p, const XQChar* key, int64_t keyLen, const void* body, int64_t bodyBytes, int32_t mode,
                 RabbitMessageProperties props) {
  auto* e = static_cast<Exchange*>(p);
  if (!e || (!body && bodyBytes > 0) || bodyBytes < 0) return XQS_INVALID;
  std::string ownBody;
  amqp_bytes_t payload{static_cast<size_t>(bodyBytes), const_cast<void*>(body)};
  if (props.bodyEncoding == XQ_ENC_XQCHAR)
    payload = utf8Body(static_cast<const XQChar*>(body), bodyBytes / static_cast<int64_t>(sizeof(XQChar)), ownBody);
  Connection* c = e->conn;
  std::lock_guard<std::mutex> g(c->mu);
  if (c->broken) return RABBIT_CONNECTION_CLOSED;
  if (!c->channelOpen) return RABBIT_CHANNEL_CLOSED;
  const CachedText& routingKey = e->routingKey.of(key, keyLen);
  const CachedText& contentType = e->contentType.of(props.contentType, props.contentTypeLen);
  const CachedText& appId = e->appId.of(props.appId, props.appIdLen);
  amqp_basic_properties_t& bp = e->properties;
  bp._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_TIMESTAMP_FLAG |
              (contentType.utf8.empty() ? 0 : AMQP_BASIC_CONTENT_TYPE_FLAG) |
              (appId.utf8.empty() ? 0 : AMQP_BASIC_APP_ID_FLAG);
  bp.delivery_mode = mode == RABBIT_DELIVERY_PERSISTENT ? 2 : 1;
  bp.timestamp = static_cast<uint64_t>(props.timestamp);
  bp.content_type = contentType.bytes;
  bp.app_id = appId.bytes;
  int rc = amqp_basic_publish(c->state, c->channelNo, e->nameBytes, routingKey.bytes, 0, 0, &bp, payload);
  if (rc != AMQP_STATUS_OK) {
    c->broken = rc == AMQP_STATUS_SOCKET_ERROR || rc == AMQP_STATUS_CONNECTION_CLOSED || rc == AMQP_STATUS_SSL_ERROR;
    return c->broken ? RABBIT_CONNECTION_CLOSED : RABBIT_CLIENT_ERROR;
  }
  if (e->confirm) return awaitConfirm(c, e->nextTag++);
  // Without confirms, a close the broker already sent shows on the next
  // publish: look at what has arrived without waiting. Mostly nothing has:
  // the connection's watch says so without a system call; without a watch,
  // one look at the socket, which costs less than the library's own look.
  if (amqp_data_in_buffer(c->state) || amqp_frames_enqueued(c->state)) return 0;
  ReadWatch& w = c->watch;
  if (w.running.load(std::memory_order_acquire)) {
    if (!w.readable.load(std::memory_order_acquire)) return 0;
  } else {
    pollfd socketState{amqp_get_sockfd(c->state), POLLIN, 0};
    if (socketState.fd >= 0 && poll(&socketState, 1, 0) == 0) return 0;
  }
  timeval zero{0, 0};
  amqp_frame_t frame;
  rc = amqp_simple_wait_frame_noblock(c->state, &frame, &zero);
  resumeWatch(c);
  if (rc == AMQP_STATUS_TIMEOUT) return 0;
  if (rc != AMQP_STATUS_OK) {
    c->broken = true;
    return RABBIT_CONNECTION_CLOSED;
  }
  if (frame.frame_type == AMQP_FRAME_METHOD) {
    if (frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      amqp_connection_close_ok_t ok{};
      amqp_send_method(c->state, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      c->broken = true;
      return RABBIT_CONNECTION_CLOSED;
    }
    if (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD) {
      amqp_channel_close_ok_t ok{};
      amqp_send_method(c->state, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      c->channelOpen = false;
      return RABBIT_CHANNEL_CLOSED;
    }
  }
  return 0;
}

const char* const kTypes[] = {"direct", "fanout", "topic", "headers"};

void* exchange(void* p, XQStatus* status, RabbitExchangeParms parms) {
  auto* ch = static_cast<Object*>(p);
  XQStatus dummy;
  if (!status) status = &dummy;
  if (!ch || parms.size != sizeof(RabbitExchangeParms) || !parms.name || parms.nameLen <= 0 || parms.type > 3) {
    *status = XQS_INVALID;
    return nullptr;
  }
  Connection* c = ch->conn;
  auto* e = new Exchange;
  e->conn = c;
  e->op = reinterpret_cast<void*>(publish);
  e->name = utf8(parms.name, parms.nameLen);
  e->nameBytes = amqp_cstring_bytes(e->name.c_str());
  std::lock_guard<std::mutex> g(c->mu);
  const amqp_bytes_t name = e->nameBytes;
  if (parms.flags & RABBIT_EXCHANGE_PASSIVE)
    amqp_exchange_declare(c->state, c->channelNo, name, amqp_cstring_bytes(kTypes[parms.type]), 1, 0, 0, 0,
                          amqp_empty_table);
  else
    amqp_exchange_declare(c->state, c->channelNo, name, amqp_cstring_bytes(kTypes[parms.type]), 0,
                          (parms.flags & RABBIT_EXCHANGE_DURABLE) ? 1 : 0,
                          (parms.flags & RABBIT_EXCHANGE_AUTO_DELETE) ? 1 : 0, 0, amqp_empty_table);
  *status = statusOf(amqp_get_rpc_reply(c->state));
  if (*status == 0 && !(parms.flags & RABBIT_EXCHANGE_ASYNC_WRITES)) {
    amqp_confirm_select(c->state, c->channelNo);
    *status = statusOf(amqp_get_rpc_reply(c->state));
    e->confirm = true;
  }
  if (*status != 0) {
    if (*status == RABBIT_CHANNEL_CLOSED) c->channelOpen = false;
    if (*status == RABBIT_CONNECTION_CLOSED || *status == RABBIT_LOGIN_REFUSED) c->broken = true;
    delete e;
    return nullptr;
  }
  c->exchanges.push_back(e);
  if (!e->confirm) startWatch(c);
  return e;
}

void* openChannel(void* p, XQStatus* status) {
  auto* c = static_cast<Connection*>(p);
  XQStatus dummy;
  if (!status) status = &dummy;
  if (!c) {
    *status = XQS_INVALID;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(c->mu);
  if (c->channelOpen) {
    *status = 0;
    return &c->channel;
  }
  amqp_channel_open(c->state, c->channelNo);
  *status = statusOf(amqp_get_rpc_reply(c->state));
  if (*status != 0) return nullptr;
  c->channelOpen = true;
  return &c->channel;
}

// The TLS set-up: the CA list or the system's store, the client pair when
// both halves are given; peer and host-name verification stay on.
XQStatus setUpTls(amqp_socket_t* socket, const RabbitConnectionParms& p) {
  amqp_ssl_socket_set_verify_peer(socket, 1);
  amqp_ssl_socket_set_verify_hostname(socket, 1);
  const std::string ca = utf8(p.caList, p.caListLen);
  if (!ca.empty()) {
    if (amqp_ssl_socket_set_cacert(socket, ca.c_str()) != AMQP_STATUS_OK) return RABBIT_CONNECT_FAILED;
  } else {
    auto* ctx = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
    if (!ctx || SSL_CTX_set_default_verify_paths(ctx) != 1) return RABBIT_CONNECT_FAILED;
  }
  const std::string cert = utf8(p.cert, p.certLen), key = utf8(p.key, p.keyLen);
  if (!cert.empty() && !key.empty() && amqp_ssl_socket_set_key(socket, cert.c_str(), key.c_str()) != AMQP_STATUS_OK)
    return RABBIT_CONNECT_FAILED;
  return 0;
}

void* connect(XQ_EXT_S*, XQStatus* status, RabbitConnectionParms p) {
  XQStatus dummy;
  if (!status) status = &dummy;
  const std::string host = utf8(p.host, p.hostLen);
  if (host.empty()) {
    *status = RABBIT_NO_HOST;
    return nullptr;
  }
  if (p.size != sizeof(RabbitConnectionParms)) {
    *status = XQS_INVALID;
    return nullptr;
  }
  auto* c = new Connection;
  c->destroy = connectionDestroy;
  c->op = reinterpret_cast<void*>(openChannel);
  c->channel.op = reinterpret_cast<void*>(exchange);
  c->channel.conn = c;
  c->channelNo = p.channel ? p.channel : 1;
  c->state = amqp_new_connection();
  amqp_socket_t* socket = nullptr;
  XQStatus rc = c->state ? 0 : XQS_NOMEM;
  if (rc == 0) {
    socket = p.noTls ? amqp_tcp_socket_new(c->state) : amqp_ssl_socket_new(c->state);
    if (!socket) rc = RABBIT_CLIENT_ERROR;
  }
  if (rc == 0 && !p.noTls) rc = setUpTls(socket, p);
  const int port = p.port ? p.port : (p.noTls ? 5672 : 5671);
  if (rc == 0 && amqp_socket_open(socket, host.c_str(), port) != AMQP_STATUS_OK) rc = RABBIT_CONNECT_FAILED;
  if (rc == 0) {
    std::string vhost = utf8(p.vhost, p.vhostLen);
    if (vhost.empty()) vhost = "/";
    std::string user = utf8(p.user, p.userLen), password = utf8(p.password, p.passwordLen);
    const amqp_rpc_reply_t r = amqp_login(c->state, vhost.c_str(), 0, p.frameMax > 0 ? p.frameMax : 131072,
                                          p.heartbeat, AMQP_SASL_METHOD_PLAIN, user.c_str(), password.c_str());
    // The password's copy goes as soon as it has been sent.
    std::fill(password.begin(), password.end(), ' ');
    if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_CONNECTION_CLOSED)
      rc = RABBIT_LOGIN_REFUSED;  // the broker drops a refused login without a close
    else if (r.reply_type != AMQP_RESPONSE_NORMAL)
      rc = statusOf(r) == RABBIT_CONNECTION_CLOSED || statusOf(r) == RABBIT_LOGIN_REFUSED ? RABBIT_LOGIN_REFUSED
                                                                                           : statusOf(r);
    if (rc != 0) c->broken = true;
  } else if (c->state) {
    c->broken = true;
  }
  if (rc != 0) {
    connectionDestroy(c);
    *status = rc;
    return nullptr;
  }
  *status = 0;
  return c;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqerbtmq(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<RabbitExt>(h, "xqerbtmq");
  if (!ext) return nullptr;
  ext->connect = connect;
  return &ext->hdr;
}
