// Stand-in server-client extension: connection objects that speak the
// stand-in ZEL wire (envelopes around zel messages) over TCP, optionally
// under TLS, to the stand-in server.
//
// Decisions of the stand-in:
//   - connect offers TLS first; the server answers start-ssl (handshake, the
//     certificate checked against the trust store and the host name),
//     ssl-not-required (plain) or ssl-config-error (it requires TLS but has
//     none configured);
//   - every wait for the server ends after XQCAL_TIMEOUT seconds;
//   - WaitWithCallback hands every response to the callback and returns 0
//     on the first data request (its parameters unpacked into the pool as an
//     XQCalRequest, through the out value) or after a response that carries
//     a disposition (out value null);
//   - while the response event is armed a watcher thread posts it, and sets
//     bit 14 of the flag word, as soon as bytes from the server are readable;
//     arming or re-arming while bytes are waiting already posts it at once;
//   - SendValues answers 0x90BFC0C9 when the values could not be sent;
//   - a wait that ends inside a message (its envelope or payload begun, the
//     rest not come in time) leaves the stream out of step: the connection
//     counts as broken, and every later operation reports it not connected;
//   - a message from the server is checked on its wire bytes before it is
//     unpacked: one nested deeper than the client's records may be, or whose
//     records would take more than twice the largest frame, is refused
//     (records.h gives both limits) and the refusal is journaled.
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "link.h"
#include "records.h"
#include "wire.h"
#include "xq/log.h"
#include "xq/module.h"

namespace {

using namespace xq;
using namespace calrec;
using zelwire::Envelope;
using zelwire::IoResult;

struct CalExt {
  XQ_EXT_S hdr;
  XQCalCreateFn createConnection;
  Module mod;
};

struct State {
  XQHndlp h = nullptr;
  XQJnl* jnl = nullptr;
  int timeoutMs = 30000;
  zelwire::Link link;
  SSL_CTX* tls = nullptr;
  std::atomic<bool> connected{false};
  std::string session, user;

  std::mutex eventMutex;
  XQEvent* event = nullptr;
  std::atomic<bool> armed{false}, stop{false};
  std::thread watcher;
};

struct Conn {
  XQCalConn words;
  XQPool* pool;
  State* st;
};
static_assert(offsetof(Conn, words) == 0);

State* st(XQCalConn* c) { return reinterpret_cast<Conn*>(c)->st; }

// ---------------------------------------------------------------------------
// Options and journal lines.

std::u32string widen(const std::string& s) { return std::u32string(s.begin(), s.end()); }

std::string narrow(const XQChar* t, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && t[i]; ++i) {
    char32_t c = t[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 63)), out += char(0x80 | (c & 63));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 63)), out += char(0x80 | (c >> 6 & 63));
      out += char(0x80 | (c & 63));
    }
  }
  return out;
}

// A kernel option as text, else the environment through "OSENV." plus its name.
std::string option(XQHndlp h, const std::string& name) {
  for (const std::string& n : {name, "OSENV." + name}) {
    std::u32string wide = widen(n);
    const auto* key = reinterpret_cast<const XQChar*>(wide.data());
    XQChar buf[1024] = {};
    size_t size = sizeof buf - sizeof(XQChar);
    if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, key, int64_t(wide.size()), NV_TEXT, buf, &size) == 0)
      return narrow(buf, size / sizeof(XQChar));
  }
  return {};
}

void journalError(XQJnl* jnl, const std::string& text) {
  if (!jnl) return;
  std::u32string line;
  for (char c : text) {
    if (c == '%') line += U'%';  // the line is the format: keep a percent sign literal
    line += char32_t(static_cast<unsigned char>(c));
  }
  xqlMessageToJnl(jnl, XQ_SEV_ERROR, reinterpret_cast<const XQChar*>(line.data()), int64_t(line.size()));
}

static_assert(kMaxUnpackedBytes == 2 * uint64_t(zelwire::kMaxPayload));

// A message refused before unpacking, said in the journal; the status again.
XQStatus reportRefusal(State* s, XQStatus status) {
  if (status == kCalTooLarge)
    journalError(s->jnl, "ERROR: a message from the server was refused: unpacked, it would take more than " +
                             std::to_string(kMaxUnpackedBytes >> 20) + " MB.");
  else if (status == kCalBadMessage)
    journalError(s->jnl, "ERROR: a message from the server was refused: it is malformed or nested deeper than " +
                             std::to_string(kMaxWireNesting) + " levels.");
  return status;
}

// ---------------------------------------------------------------------------
// Connecting.

int connectTcp(const char* host, int port, int timeoutMs) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC, hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      pollfd p{fd, POLLOUT, 0};
      int err = errno == EINPROGRESS ? 0 : errno;
      socklen_t len = sizeof err;
      if (err == 0 && (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0))
        err = ETIMEDOUT;
      if (err) {
        ::close(fd);
        fd = -1;
        continue;
      }
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  freeaddrinfo(res);
  return fd;
}

// The three causes of a failed negotiation, with the status texts the
// client's hints look for.
enum class TlsFailure { untrusted, wrongHost, notConfigured };

void reportTls(State* s, TlsFailure why, const char* host) {
  static const struct {
    const char* status;
    const char* text;
  } kTexts[] = {{"807ff013", "the server's certificate is not trusted"},
                {"807ff008", "the server's certificate does not name the host"},
                {"803fd068", "the server requires TLS but has none configured"}};
  const auto& t = kTexts[int(why)];
  journalError(s->jnl, std::string("ERROR: negClientSSL failed with status ") + t.status + " for host " + host +
                           ": " + t.text + ".");
}

XQStatus startTls(State* s, const char* host) {
  if (!s->tls) {
    s->tls = SSL_CTX_new(TLS_client_method());
    if (!s->tls) return kCalTlsFailed;
    std::string ca = option(s->h, XQCAL_OPT_CAFILE);
    int loaded = ca.empty() ? SSL_CTX_set_default_verify_paths(s->tls)
                            : SSL_CTX_load_verify_locations(s->tls, ca.c_str(), nullptr);
    if (loaded != 1) {
      journalError(s->jnl, "ERROR: the trust store " + ca + " could not be read.");
      return kCalTlsFailed;
    }
    SSL_CTX_set_verify(s->tls, SSL_VERIFY_PEER, nullptr);
  }
  SSL* ssl = SSL_new(s->tls);
  if (!ssl) return kCalTlsFailed;
  SSL_set_tlsext_host_name(ssl, host);
  SSL_set1_host(ssl, host);
  SSL_set_fd(ssl, s->link.fd());
  s->link.adoptSsl(ssl);
  if (SSL_connect(ssl) == 1) return 0;
  long verify = SSL_get_verify_result(ssl);
  ERR_clear_error();
  bool wrongHost = verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH;
  reportTls(s, wrongHost ? TlsFailure::wrongHost : TlsFailure::untrusted, host);
  return kCalTlsFailed;
}

XQStatus negotiate(State* s, const char* host) {
  if (s->link.send(kXQCalTypeIdent, kXQCalTagStartSsl, 0, nullptr, 0) != IoResult::ok) return kCalIoError;
  Envelope e;
  std::string payload;
  IoResult r = s->link.receive(&e, &payload, s->timeoutMs);
  if (r != IoResult::ok) return r == IoResult::timeout ? kCalTimeout : kCalIoError;
  switch (e.tag) {
    case kXQCalTagStartSsl:
      return startTls(s, host);
    case kXQCalTagSslNotRequired:
      return 0;
    case kXQCalTagSslConfigError:
      reportTls(s, TlsFailure::notConfigured, host);
      return kCalTlsFailed;
    default:
      return kCalBadMessage;
  }
}

XQStatus identify(State* s, const XQCalConnectRecord* rec) {
  Zel__IdentExchange m = ZEL__IDENT_EXCHANGE__INIT;
  std::string token;
  m.has_type = 1;
  if (rec->authinfoCount > 0 && rec->authinfo) {
    token = zelwire::joinParts(rec->authinfo, rec->authinfoCount);
    m.type = ZEL__IDENT_PROV_TYPE__IdentTokenZEL;
    m.has_token = 1, m.token = {token.size(), (uint8_t*)token.data()};
  } else if (rec->user) {
    m.type = ZEL__IDENT_PROV_TYPE__IdentUserPass;
  } else {
    m.type = ZEL__IDENT_PROV_TYPE__IdentAnonymous;
    m.has_isanonymous = 1, m.isanonymous = 1;
  }
  m.userid = const_cast<char*>(rec->user);
  if (!m.has_token) m.password = const_cast<char*>(rec->password);
  m.locale = const_cast<char*>(rec->locale);
  m.uuid = const_cast<char*>(rec->session);
  m.has_number_of_nodes = 1, m.number_of_nodes = rec->nworkers;
  std::string out(zel__ident_exchange__get_packed_size(&m), '\0');
  zel__ident_exchange__pack(&m, reinterpret_cast<uint8_t*>(out.data()));
  OPENSSL_cleanse(token.data(), token.size());
  IoResult sent = s->link.send(kXQCalTypeIdent, kXQCalTagIdent, 0, out.data(), out.size());
  OPENSSL_cleanse(out.data(), out.size());
  if (sent != IoResult::ok) return kCalIoError;

  Envelope e;
  std::string payload;
  IoResult r = s->link.receive(&e, &payload, s->timeoutMs);
  if (r != IoResult::ok) return r == IoResult::timeout ? kCalTimeout : kCalIoError;
  const auto* replyBytes = reinterpret_cast<const uint8_t*>(payload.data());
  if (XQStatus refused = checkWire(&zel__ident_exchange__descriptor, replyBytes, payload.size()))
    return reportRefusal(s, refused);
  Zel__IdentExchange* reply = zel__ident_exchange__unpack(nullptr, payload.size(), replyBytes);
  if (!reply) return kCalBadMessage;
  XQStatus status = 0;
  if (reply->disposition && reply->disposition->severity == ZEL__DISPOSITION__SEVERITY__ERROR) {
    status = reply->disposition->status_code ? XQStatus(reply->disposition->status_code) : kCalRefused;
  } else {
    s->session = reply->uuid ? reply->uuid : "";
    s->user = reply->username ? reply->username : "";
  }
  zel__ident_exchange__free_unpacked(reply, nullptr);
  return status;
}

XQStatus opConnect(XQCalConn* c, const XQCalConnectRecord* rec) {
  State* s = st(c);
  if (!rec || rec->hostCount <= 0 || !rec->hosts) return kCalBadArgument;
  if (s->connected) return 0;
  for (int i = 0; i < rec->hostCount; ++i) {
    int fd = connectTcp(rec->hosts[i], rec->port, s->timeoutMs);
    if (fd < 0) continue;
    s->link.attach(fd);
    XQStatus status = negotiate(s, rec->hosts[i]);
    if (status == 0) status = identify(s, rec);
    if (status != 0) {
      s->link.close();
      return status;
    }
    s->connected = true;
    return 0;
  }
  return kCalUnreachable;
}

// ---------------------------------------------------------------------------
// The response event.

void watch(XQCalConn* c) {
  State* s = st(c);
  while (!s->stop) {
    if (!s->armed || !s->connected) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    pollfd p{s->link.fd(), POLLIN, 0};
    if (poll(&p, 1, 10) != 1) continue;
    std::lock_guard<std::mutex> lock(s->eventMutex);
    if (!s->armed) continue;
    s->armed = false;
    __atomic_fetch_or(xqcalFlagWord(c), kXQCalFlagResponseFired, __ATOMIC_SEQ_CST);
    if (s->event) slotFn<EventPostFn>(s->event, EVENT_POST)(s->event, 0);
  }
}

// Posts the armed event at once when bytes from the server are waiting
// already, as a signal would; the caller holds the event lock.
void fireIfReadable(XQCalConn* c) {
  State* s = st(c);
  if (!s->armed || !s->connected || s->link.waitReadable(0) != IoResult::ok) return;
  s->armed = false;
  __atomic_fetch_or(xqcalFlagWord(c), kXQCalFlagResponseFired, __ATOMIC_SEQ_CST);
  slotFn<EventPostFn>(s->event, EVENT_POST)(s->event, 0);
}

XQStatus opArm(XQCalConn* c, XQEvent* event) {
  State* s = st(c);
  if (!event) return kCalBadArgument;
  {
    std::lock_guard<std::mutex> lock(s->eventMutex);
    s->event = event;
    s->armed = true;
    fireIfReadable(c);
  }
  if (!s->watcher.joinable()) s->watcher = std::thread(watch, c);
  return 0;
}

XQStatus opRearm(XQCalConn* c) {
  State* s = st(c);
  std::lock_guard<std::mutex> lock(s->eventMutex);
  if (s->event) {
    s->armed = true;
    fireIfReadable(c);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sending and receiving.

XQStatus sendMessage(State* s, uint32_t type, uint32_t tag, uint32_t flags, const ProtobufCMessage* m) {
  if (!s->connected) return kCalNotConnected;
  std::string out(protobuf_c_message_get_packed_size(m), '\0');
  protobuf_c_message_pack(m, reinterpret_cast<uint8_t*>(out.data()));
  return s->link.send(type, tag, flags, out.data(), out.size()) == IoResult::ok ? 0 : kCalIoError;
}

XQStatus opSendRequest(XQCalConn* c, const XQCalRequest* req, int, int) {
  if (!req || !req->actionName) return kCalBadArgument;
  ZelBuilder b;
  Zel__Request* m = b.request(req);
  if (!b.ok()) return kCalBadArgument;
  return sendMessage(st(c), kXQCalTypeRequest, kXQCalTagClient, 0, &m->base);
}

XQStatus opSendValues(XQCalConn* c, const XQCalValues* values, int, int) {
  if (!values) return kCalBadArgument;
  XQCalResponse r{};
  XQCalDisposition d{};
  d.statusCode = int32_t(values->status[0]);
  r.disposition = &d;
  r.resultCount = values->count, r.results = values->values;
  ZelBuilder b;
  Zel__Response* m = b.response(&r);
  if (!b.ok()) return kCalBadArgument;
  return sendMessage(st(c), kXQCalTypeResponse, kXQCalTagData, 0, &m->base) == 0 ? 0 : kXQCalValuesNotSent;
}

XQStatus opSendMessage(XQCalConn* c, const XQCalMessage* msg) {
  State* s = st(c);
  if (!msg || msg->length < 0 || (msg->length > 0 && !msg->bytes)) return kCalBadArgument;
  if (!s->connected) return kCalNotConnected;
  return s->link.send(msg->type, msg->tag, msg->flags, msg->bytes, size_t(msg->length)) == IoResult::ok ? 0
                                                                                                        : kCalIoError;
}

XQStatus opPackValues(XQCalConn* c, XQPool* pool, const XQCalResponse* resp, char** out, int64_t* outLen) {
  if (!pool || !resp || !out || !outLen) return kCalBadArgument;
  ZelBuilder b;
  Zel__Response* m = b.response(resp);
  if (!b.ok()) return kCalBadArgument;
  size_t n = zel__response__get_packed_size(m);
  auto* buf = static_cast<char*>(bytesFor(pool, n));
  if (!buf) return kCalNoMemory;
  zel__response__pack(m, reinterpret_cast<uint8_t*>(buf));
  *out = buf, *outLen = int64_t(n);
  return 0;
}

XQStatus opReceive(XQCalConn* c, XQPool* pool, XQCalMessage* msg) {
  State* s = st(c);
  if (!pool || !msg) return kCalBadArgument;
  if (!s->connected) return kCalNotConnected;
  // The payload goes straight into the pool; when there is no room for it
  // there, it is read and dropped, so that the stream stays in step.
  Envelope e;
  size_t envelopeBytes = 0;
  IoResult r = s->link.receiveEnvelope(&e, s->timeoutMs, &envelopeBytes);
  char* bytes = nullptr;
  if (r == IoResult::ok) {
    bytes = bytesFor(pool, e.length);
    if (bytes) {
      if (e.length) r = s->link.readFull(bytes, e.length, s->timeoutMs);
    } else {
      std::string dropped(e.length, '\0');
      if (e.length) r = s->link.readFull(dropped.data(), e.length, s->timeoutMs);
    }
  }
  if (r != IoResult::ok) {
    // Only a wait that ended before the message began leaves the stream in
    // step: what follows a message's first byte is never read as a message
    // of its own.
    if (r != IoResult::timeout || envelopeBytes > 0) {
      if (r == IoResult::timeout)
        journalError(s->jnl, "ERROR: the server stopped in the middle of a message; the connection is broken.");
      s->connected = false;
    }
    return r == IoResult::timeout ? kCalTimeout : kCalIoError;
  }
  if (!bytes) return kCalNoMemory;
  msg->bytes = bytes, msg->length = int64_t(e.length);
  msg->type = e.type, msg->tag = e.tag, msg->flags = e.flags;
  return 0;
}

XQStatus opUnpackRequest(XQCalConn* c, XQPool* pool, const char* bytes, int64_t len, XQCalRequest** out) {
  if (!pool || !out || len < 0 || (len > 0 && !bytes)) return kCalBadArgument;
  return reportRefusal(st(c), unpackRequest(pool, reinterpret_cast<const uint8_t*>(bytes), size_t(len), out));
}

XQStatus opUnpackResponse(XQCalConn* c, XQPool* pool, const char* bytes, int64_t len, XQCalResponse** out) {
  if (!pool || !out || len < 0 || (len > 0 && !bytes)) return kCalBadArgument;
  return reportRefusal(st(c), unpackResponse(pool, reinterpret_cast<const uint8_t*>(bytes), size_t(len), out));
}

XQStatus opReceiveResponse(XQCalConn* c, XQPool* pool, XQCalResponse** out, int, int) {
  if (!out) return kCalBadArgument;
  *out = nullptr;
  for (;;) {
    XQCalMessage msg{};
    XQStatus status = opReceive(c, pool, &msg);
    if (status != 0) return status;
    if (msg.type == kXQCalTypeResponse || msg.type == kXQCalTypeNone)
      return reportRefusal(st(c),
                           unpackResponse(pool, reinterpret_cast<const uint8_t*>(msg.bytes), size_t(msg.length), out));
  }
}

XQStatus opWait(XQCalConn* c, XQPool* pool, XQCalMessage* msg, int, int, XQCalRequestCallback cb, void* arg,
                XQCalRequest** outValue) {
  if (!pool || !msg) return kCalBadArgument;
  if (outValue) *outValue = nullptr;
  for (;;) {
    *msg = XQCalMessage{};
    XQStatus status = opReceive(c, pool, msg);
    if (status != 0) return status;
    const auto* bytes = reinterpret_cast<const uint8_t*>(msg->bytes);
    if (msg->type == kXQCalTypeRequest && msg->tag == kXQCalTagData) {
      XQCalRequest* req = nullptr;
      status = reportRefusal(st(c), unpackRequest(pool, bytes, size_t(msg->length), &req));
      if (status == 0 && outValue) *outValue = req;
      return status;
    }
    if (msg->type != kXQCalTypeResponse) continue;
    if ((status = checkWire(&zel__response__descriptor, bytes, size_t(msg->length))) != 0)
      return reportRefusal(st(c), status);
    if (cb && (status = cb(c, pool, msg, arg)) != 0) return status;
    Zel__Response* m = zel__response__unpack(nullptr, size_t(msg->length), bytes);
    bool last = m && m->disposition;
    if (m) zel__response__free_unpacked(m, nullptr);
    if (last) return 0;
  }
}

XQStatus opSendControl(XQCalConn* c, int code, int64_t, int64_t, int64_t, int64_t, int64_t, XQJnl*) {
  State* s = st(c);
  if (!s->connected) return kCalNotConnected;
  return s->link.send(kXQCalTypeRequest, kXQCalTagControl, uint32_t(code), nullptr, 0) == IoResult::ok
             ? 0
             : kCalIoError;
}

void stopWatcher(State* s) {
  s->stop = true;
  if (s->watcher.joinable()) s->watcher.join();
  s->stop = false;
  s->armed = false;
}

XQStatus opClose(XQCalConn* c) {
  State* s = st(c);
  stopWatcher(s);
  s->connected = false;
  s->link.close();
  return 0;
}

int opIsConnected(XQCalConn* c) { return st(c)->connected ? 1 : 0; }
const char* opSession(XQCalConn* c) { return st(c)->connected ? st(c)->session.c_str() : nullptr; }
const char* opUser(XQCalConn* c) { return st(c)->connected && !st(c)->user.empty() ? st(c)->user.c_str() : nullptr; }

XQStatus opDestroy(XQCalConn* c) {
  if (!c) return 0;
  Conn* conn = reinterpret_cast<Conn*>(c);
  opClose(c);
  if (conn->st->tls) SSL_CTX_free(conn->st->tls);
  delete conn->st;
  XQPool* pool = conn->pool;
  destroyObject(pool);  // the object lives in its own pool
  return 0;
}

template <typename Fn>
void put(XQCalConn* c, int slot, Fn fn) {
  c->word[slot] = reinterpret_cast<void*>(fn);
}

XQCalConn* createConnection(XQ_EXT_S* ext, void*, XQJnl* jnl, const char* name) {
  auto* e = reinterpret_cast<CalExt*>(ext);
  XQHndlp h = e->mod.handle;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, "xqcal connection pool");
  if (!pool) return nullptr;
  auto* conn = static_cast<Conn*>(poolAlloc(pool, sizeof(Conn)));
  if (!conn) {
    destroyObject(pool);
    return nullptr;
  }
  conn->pool = pool;
  conn->st = new State;
  conn->st->h = h;
  conn->st->jnl = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  std::string timeout = option(h, XQCAL_OPT_TIMEOUT);
  if (!timeout.empty()) conn->st->timeoutMs = int(std::strtod(timeout.c_str(), nullptr) * 1000);
  XQCalConn* c = &conn->words;
  std::memcpy(&c->word[0], "nevo\0\0\0\0", 8);
  c->word[1] = const_cast<char*>(name);
  put(c, kXQCalDestroy, opDestroy);
  put(c, kXQCalConnect, opConnect);
  put(c, kXQCalPackValues, opPackValues);
  put(c, kXQCalUnpackRequest, opUnpackRequest);
  put(c, kXQCalUnpackResponse, opUnpackResponse);
  put(c, kXQCalArmResponseEvent, opArm);
  put(c, kXQCalRearm, opRearm);
  put(c, kXQCalIsConnected, opIsConnected);
  put(c, kXQCalSendControl, opSendControl);
  put(c, kXQCalClose, opClose);
  put(c, kXQCalGetSessionId, opSession);
  put(c, kXQCalSendMessage, opSendMessage);
  put(c, kXQCalReceive, opReceive);
  put(c, kXQCalSendRequest, opSendRequest);
  put(c, kXQCalSendValues, opSendValues);
  put(c, kXQCalReceiveResponse, opReceiveResponse);
  put(c, kXQCalGetUser, opUser);
  put(c, kXQCalWaitWithCallback, opWait);
  return c;
}

XQStatus fill(CalExt* ext, Module&) {
  ext->createConnection = createConnection;
  return 0;
}

const ModuleSpec kSpec = {"xqcal", "xqcal", "xqcal ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqcal(XQHndlp h, XQJnl* jnl) { return enterModule<CalExt>(h, jnl, kSpec, fill); }
