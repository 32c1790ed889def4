// Stand-in for the kernel's TCP extension: POSIX sockets, OpenSSL for TLS, a
// select set on poll with an eventfd for the wake, and reverse look-ups on
// helper threads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "objects.h"
#include "xq/sigpipe.h"
#include "xq/status.h"
#include "xqitcp.h"

namespace {

// ---------------------------------------------------------------------------
// Test steering.
struct LookupState;
struct Steering {
  std::atomic<int32_t> blockReads{0}, blockWrites{0}, bindFailAt{0}, acceptErr{0}, bufferSize{0};
  std::atomic<XQStatus> selectStatus{0}, tlsWriteStatus{0};
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> hosts;
  std::condition_variable lookupCv;
  bool holdLookups = false;
  int32_t lookupsRunning = 0;
  // Every look-up thread is joined, never detached: its last instructions
  // are this library's, which the kernel unloads once the extension goes.
  std::vector<std::pair<std::thread, std::shared_ptr<LookupState>>> lookupThreads;
  std::map<std::string, int32_t> failingOperations;  // operation -> error number
  std::string addressText;
  std::atomic<uint32_t> readyFlags{0};
};
// Held on the heap rather than as a static: look-up threads may outlive static
// destruction. The last extension record to go frees it, once no look-up runs,
// so loading and unloading the extension again and again leaks nothing.
std::atomic<Steering*> steeringBlock{nullptr};
std::atomic<int32_t> liveExtensions{0};
Steering& firstSteering() {
  Steering* s = nullptr;
  auto* fresh = new Steering();
  if (steeringBlock.compare_exchange_strong(s, fresh)) return *fresh;
  delete fresh;
  return *s;
}
Steering& steering() {
  Steering* s = steeringBlock.load();
  return s ? *s : firstSteering();
}

// Takes one from a countdown; true when the caller is the one it counted to.
bool takeOne(std::atomic<int32_t>& counter) {
  int32_t v = counter.load();
  while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
  }
  return v > 0;
}

// The descriptor of a socket, for a test that hands it to a child process.
int32_t descriptorOf(XQItcpSocket* s);
// Whether the test asked the operation to fail, with the error number.
bool failing(const char* operation, int32_t* err) {
  Steering& s = steering();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.failingOperations.find(operation);
  if (it == s.failingOperations.end()) return false;
  if (err) *err = it->second;
  s.failingOperations.erase(it);
  return true;
}

const XQItcpControl kControl = {
    [](int32_t n) { steering().blockReads = n; },
    [](int32_t n) { steering().blockWrites = n; },
    [](int32_t nth) { steering().bindFailAt = nth; },
    [](int32_t err) { steering().acceptErr = err; },
    [](XQStatus st) { steering().selectStatus = st; },
    [](int32_t bytes) { steering().bufferSize = bytes; },
    [](XQStatus st) { steering().tlsWriteStatus = st; },
    [](const char* host, const char* const* addresses, int32_t count) {
      Steering& s = steering();
      std::lock_guard<std::mutex> lock(s.mutex);
      if (count <= 0) {
        s.hosts.erase(host);
        return;
      }
      s.hosts[host].assign(addresses, addresses + count);
    },
    [](int32_t hold) {
      Steering& s = steering();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.holdLookups = hold != 0;
      s.lookupCv.notify_all();
    },
    []() -> int32_t {
      Steering& s = steering();
      std::lock_guard<std::mutex> lock(s.mutex);
      return s.lookupsRunning;
    },
    []() {
      Steering& s = steering();
      s.blockReads = 0;
      s.blockWrites = 0;
      s.bindFailAt = 0;
      s.acceptErr = 0;
      s.bufferSize = 0;
      s.selectStatus = 0;
      s.tlsWriteStatus = 0;
      std::lock_guard<std::mutex> lock(s.mutex);
      s.hosts.clear();
      s.failingOperations.clear();
      s.addressText.clear();
      s.readyFlags = 0;
      s.holdLookups = false;
      s.lookupCv.notify_all();
    },
    [](const char* operation, int32_t err) {
      Steering& s = steering();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.failingOperations[operation] = err;
    },
    [](const char* text) {
      Steering& s = steering();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.addressText = text ? text : "";
    },
    [](uint32_t flags) { steering().readyFlags = flags; },
    descriptorOf,
};

// ---------------------------------------------------------------------------
// Helpers.
XQStatus osError(int32_t* err, int e) {
  if (err) *err = e;
  return XQITCP_OS_ERROR;
}
void clearErr(int32_t* err) {
  if (err) *err = 0;
}

std::string utf8Of(const XQChar* text, int64_t length) {
  if (!text || length <= 0) return {};
  return xqso::toUtf8(text, length);
}

// The characters of ASCII text into an XQChar buffer: in, the room; out, the
// length. A NUL follows when there is room.
XQStatus putText(const std::string& text, XQChar* buffer, int32_t* length) {
  if (!buffer || !length || *length < 0) return XQS_INVALID;
  const std::u32string wide = xqso::fromUtf8(text.data(), int64_t(text.size()));
  const int32_t room = *length;
  *length = int32_t(wide.size());
  if (int64_t(wide.size()) > room) return XQS_BUFFER_SMALL;
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(XQChar));
  if (int64_t(wide.size()) < room) buffer[wide.size()] = 0;
  return 0;
}

socklen_t addressLength(const XQItcpAddress* a) {
  switch (a->family) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return sizeof(sockaddr_storage);
  }
}

// The descriptor is an open stream socket.
bool isStreamSocket(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// OpenSSL writes through write(2), which raises SIGPIPE on a closed peer:
// the runtime's guard holds the signal back for the duration.
using xq::SigpipeGuard;

// ---------------------------------------------------------------------------
// A socket BIO whose writes never raise SIGPIPE: send(2) with MSG_NOSIGNAL,
// everything else as OpenSSL's socket BIO. Reads and writes of a TLS stream
// then need no signal mask around them.
int noSignalWrite(BIO* b, const char* data, size_t length, size_t* written) {
  *written = 0;
  const int fd = BIO_get_fd(b, nullptr);
  errno = 0;
  const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
  BIO_clear_retry_flags(b);
  if (n < 0) {
    if (BIO_sock_should_retry(-1)) BIO_set_retry_write(b);
    return 0;
  }
  *written = size_t(n);
  return 1;
}

const BIO_METHOD* noSignalSocketMethod() {
  static BIO_METHOD* const method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    if (m && (BIO_meth_set_write_ex(m, noSignalWrite) != 1 ||
              BIO_meth_set_read(m, BIO_meth_get_read(base)) != 1 ||
              BIO_meth_set_puts(m, BIO_meth_get_puts(base)) != 1 ||
              BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base)) != 1 ||
              BIO_meth_set_create(m, BIO_meth_get_create(base)) != 1 ||
              BIO_meth_set_destroy(m, BIO_meth_get_destroy(base)) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// What one read from the socket of a TLS stream takes at most. The library's
// own read-ahead fills its record buffer, then reads just the rest of a
// record cut at the end of what it holds: its reads average about this, and
// the buffered stream makes no fewer reads from the socket than it would.
constexpr int kTlsReadChunk = 8192;

// The TLS stream's writes go through a no-signal BIO on fd; its reads
// through a buffering BIO in front of that one. The buffer takes whatever
// has arrived, as many records as fit, in one read from the socket, and
// hands each record on without moving what follows it: a reader that has
// fallen behind pays per record, not per record for all that is held
// behind it (the library's own read-ahead moves the rest of its buffer to
// the front before every record).
bool attachSocketBio(SSL* ssl, int fd) {
  const BIO_METHOD* method = noSignalSocketMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return false;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  BIO* buffered = BIO_new(BIO_f_buffer());
  if (!buffered || BIO_set_read_buffer_size(buffered, kTlsReadChunk) != 1 || BIO_up_ref(bio) != 1) {
    BIO_free(buffered);
    BIO_free(bio);
    return false;
  }
  // The chain holds one reference to the socket BIO and the write side the
  // other; freeing the chain stops at the shared one.
  BIO_push(buffered, bio);
  SSL_set_bio(ssl, buffered, bio);
  return true;
}

struct Ext;
struct Select;

// ---------------------------------------------------------------------------
// Sockets.
enum class TlsPending { NONE, HANDSHAKE, IO, INJECTED };

struct Socket : XQItcpSocket {
  Ext* ext = nullptr;
  int fd = -1;
  bool nonBlocking = false;
  void* user = nullptr;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  TlsPending pending = TlsPending::NONE;
  XQStatus pendingWant = 0;
  // The stream reads ahead: OpenSSL may hold whole records that the socket
  // no longer shows as readable. Set once a read ran the held bytes dry
  // (what is left is part of a record, which more bytes on the socket
  // complete), cleared when a read hands out data.
  std::atomic<bool> tlsDrained{false};
  std::atomic<Select*> set{nullptr};
  std::string label;
  bool listening = false;  // listen was called
};
Socket* as(XQItcpSocket* s) { return static_cast<Socket*>(s); }
int32_t descriptorOf(XQItcpSocket* s) { return s ? as(s)->fd : -1; }

// Bytes the TLS stream took from the socket and has not yet looked at: in
// the library's record buffer, or in the buffer of its read BIO.
bool tlsHeld(Socket* s) { return SSL_has_pending(s->ssl) || BIO_pending(SSL_get_rbio(s->ssl)) > 0; }

// A TLS stream has data to read without waiting for the socket: plaintext
// that a read left, or records read ahead and not yet looked at.
bool tlsReadable(Socket* s) {
  return s->ssl && (SSL_pending(s->ssl) > 0 || (!s->tlsDrained.load(std::memory_order_relaxed) && tlsHeld(s)));
}

Socket* makeSocket(Ext* ext, int fd, const char* name);

void freeTls(Socket* s) {
  if (s->ssl) SSL_free(s->ssl);
  if (s->ctx) SSL_CTX_free(s->ctx);
  s->ssl = nullptr;
  s->ctx = nullptr;
  s->pending = TlsPending::NONE;
}

// The answer to an OpenSSL failure of a call that returned rc.
XQStatus tlsStatus(Socket* s, int rc, int32_t* err, bool reading) {
  const int code = SSL_get_error(s->ssl, rc);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return XQITCP_TLS_WANT_READ;
    case SSL_ERROR_WANT_WRITE:
      return XQITCP_TLS_WANT_WRITE;
    case SSL_ERROR_ZERO_RETURN:
      return reading ? 0 : osError(err, EPIPE);
    case SSL_ERROR_SYSCALL: {
      const int e = errno;
      ERR_clear_error();
      if (reading && rc == 0) return 0;  // the peer closed without a close notify
      return osError(err, e ? e : ECONNRESET);
    }
    default:
      ERR_clear_error();
      clearErr(err);
      return XQITCP_TLS_FAILED;
  }
}

// Waits until the stream is ready for what the pending TLS operation wants;
// a non-blocking socket only looks.
bool streamReady(Socket* s, XQStatus want) {
  pollfd p{s->fd, short(want == XQITCP_TLS_WANT_READ ? POLLIN : POLLOUT), 0};
  int rc;
  do rc = poll(&p, 1, s->nonBlocking ? 0 : -1);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

struct Select : XQItcpSelect {
  int wakeFd = -1;
  std::mutex mutex;
  std::vector<Socket*> sockets;
  size_t rotate = 0;
  std::string label;

  void remove(Socket* s) {
    std::lock_guard<std::mutex> lock(mutex);
    sockets.erase(std::remove(sockets.begin(), sockets.end(), s), sockets.end());
  }
};

XQStatus socketDestroy(void* p) {
  Socket* s = static_cast<Socket*>(p);
  if (!s) return XQS_INVALID;
  if (Select* set = s->set.exchange(nullptr)) set->remove(s);
  if (s->ssl) {
    SigpipeGuard guard;
    SSL_set_quiet_shutdown(s->ssl, 1);
    SSL_shutdown(s->ssl);
  }
  freeTls(s);
  if (s->fd >= 0) close(s->fd);
  delete s;
  return 0;
}

XQItcpSocket* socketAccept(XQItcpSocket* sp, int32_t nonBlocking, int32_t* err, int64_t) {
  Socket* s = as(sp);
  if (!s) return nullptr;
  if (const int32_t e = steering().acceptErr.exchange(0)) {
    osError(err, e);
    return nullptr;
  }
  int fd;
  do fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking == XQITCP_ACCEPT_NONBLOCKING ? SOCK_NONBLOCK : 0));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    osError(err, errno);
    return nullptr;
  }
  Socket* n = makeSocket(s->ext, fd, "accepted socket");
  if (!n) {
    close(fd);
    osError(err, ENOMEM);
    return nullptr;
  }
  n->nonBlocking = nonBlocking == XQITCP_ACCEPT_NONBLOCKING;
  clearErr(err);
  return n;
}

// A copy of the address with the port set.
sockaddr_storage withPort(const XQItcpAddress* a, int32_t port) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a, sizeof ss);
  if (ss.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(uint16_t(port));
  if (ss.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(uint16_t(port));
  return ss;
}

XQStatus socketBind(XQItcpSocket* sp, int64_t, int64_t, const XQItcpAddress* address, int64_t, int64_t, int32_t port,
                    int64_t, int32_t* err) {
  Socket* s = as(sp);
  if (!s || !address || port < 0 || port > 65535) return XQS_INVALID;
  Steering& st = steering();
  int32_t at = st.bindFailAt.load();
  while (at > 0 && !st.bindFailAt.compare_exchange_weak(at, at - 1)) {
  }
  if (at == 1) return osError(err, EADDRINUSE);
  const int one = 1;
  setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Each family binds apart, so that ::1 and 127.0.0.1 can share a port.
  if (address->family == AF_INET6) setsockopt(s->fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  const sockaddr_storage ss = withPort(address, port);
  if (bind(s->fd, reinterpret_cast<const sockaddr*>(&ss), addressLength(address)) != 0) return osError(err, errno);
  clearErr(err);
  return 0;
}

XQStatus socketEndConnection(XQItcpSocket* sp) {
  Socket* s = as(sp);
  if (!s) return XQS_INVALID;
  if (s->ssl && s->pending == TlsPending::NONE) {
    SigpipeGuard guard;
    SSL_shutdown(s->ssl);
    ERR_clear_error();
  }
  shutdown(s->fd, SHUT_WR);
  return 0;
}

XQStatus socketConnect(XQItcpSocket* sp, int64_t, int64_t, const XQItcpAddress* address, int64_t, int64_t,
                       int32_t port, int32_t* err) {
  Socket* s = as(sp);
  if (!s || !address || port < 0 || port > 65535) return XQS_INVALID;
  const sockaddr_storage ss = withPort(address, port);
  int rc;
  do rc = connect(s->fd, reinterpret_cast<const sockaddr*>(&ss), addressLength(address));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return osError(err, errno);
  clearErr(err);
  return 0;
}

XQStatus socketBytesAvailable(XQItcpSocket* sp, int32_t* count, int32_t* err) {
  Socket* s = as(sp);
  if (!s || !count) return XQS_INVALID;
  int n = 0;
  if (ioctl(s->fd, FIONREAD, &n) != 0) return osError(err, errno);
  if (s->ssl) n += SSL_pending(s->ssl);
  *count = n;
  clearErr(err);
  return 0;
}

XQStatus socketPeerAddress(XQItcpSocket* sp, XQItcpAddress* address, int32_t* addressLen, int32_t* err) {
  Socket* s = as(sp);
  if (!s || !address) return XQS_INVALID;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return osError(err, errno);
  std::memcpy(address, &ss, sizeof *address);
  if (addressLen) *addressLen = int32_t(len);
  clearErr(err);
  return 0;
}

XQStatus socketBoundPort(XQItcpSocket* sp, int32_t* port, int32_t* err) {
  Socket* s = as(sp);
  if (!s || !port) return XQS_INVALID;
  int32_t injected = 0;
  if (failing("boundPort", &injected)) return osError(err, injected);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return osError(err, errno);
  if (ss.ss_family == AF_INET)
    *port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  else if (ss.ss_family == AF_INET6)
    *port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  else
    return osError(err, EAFNOSUPPORT);
  clearErr(err);
  return 0;
}

XQStatus socketListen(XQItcpSocket* sp, int32_t backlog, int32_t* err) {
  Socket* s = as(sp);
  if (!s) return XQS_INVALID;
  int32_t injected = 0;
  if (failing("listen", &injected)) return osError(err, injected);
  if (listen(s->fd, backlog) != 0) return osError(err, errno);
  s->listening = true;
  clearErr(err);
  return 0;
}

XQStatus socketRead(XQItcpSocket* sp, void* buffer, int32_t* length, int32_t, int32_t* err, int64_t) {
  Socket* s = as(sp);
  if (!s || !length || *length < 0 || (!buffer && *length > 0)) return XQS_INVALID;
  const int32_t room = *length;
  *length = 0;
  if (takeOne(steering().blockReads)) return osError(err, EAGAIN);
  if (s->ssl) {
    if (s->pending != TlsPending::NONE) return s->pendingWant;
    if (room == 0) return 0;
    // A TLS read may write too (an alert, a key update answer): through the
    // no-signal BIO.
    const int rc = SSL_read(s->ssl, buffer, room);
    if (rc > 0) {
      s->tlsDrained.store(false, std::memory_order_relaxed);
      *length = rc;
      clearErr(err);
      return 0;
    }
    const XQStatus st = tlsStatus(s, rc, err, true);
    // No application data yet on a non-blocking stream reads as a plain
    // read that would block.
    if (st == XQITCP_TLS_WANT_READ) {
      s->tlsDrained.store(true, std::memory_order_relaxed);
      return osError(err, EAGAIN);
    }
    if (st == XQITCP_TLS_WANT_WRITE) {
      s->pending = TlsPending::IO;
      s->pendingWant = st;
    }
    if (st == 0) clearErr(err);
    return st;
  }
  ssize_t n = recv(s->fd, buffer, size_t(room), 0);
  if (n < 0) return osError(err, errno);
  *length = int32_t(n);
  clearErr(err);
  return 0;
}

XQStatus socketWrite(XQItcpSocket* sp, const void* data, int32_t* length, int32_t, int32_t* err, int64_t) {
  Socket* s = as(sp);
  if (!s || !length || *length < 0 || (!data && *length > 0)) return XQS_INVALID;
  const int32_t count = *length;
  *length = 0;
  if (takeOne(steering().blockWrites)) return osError(err, EAGAIN);
  if (s->ssl) {
    if (s->pending != TlsPending::NONE) return s->pendingWant;
    if (const XQStatus injected = steering().tlsWriteStatus.exchange(0)) {
      s->pending = TlsPending::INJECTED;
      s->pendingWant = injected;
      clearErr(err);
      return injected;
    }
    if (count == 0) return 0;
    const int rc = SSL_write(s->ssl, data, count);
    if (rc > 0) {
      *length = rc;
      clearErr(err);
      return 0;
    }
    const XQStatus st = tlsStatus(s, rc, err, false);
    if (st == XQITCP_TLS_WANT_READ || st == XQITCP_TLS_WANT_WRITE) {
      s->pending = TlsPending::IO;
      s->pendingWant = st;
    }
    return st;
  }
  ssize_t n = send(s->fd, data, size_t(count), MSG_NOSIGNAL);
  if (n < 0) return osError(err, errno);
  *length = int32_t(n);
  clearErr(err);
  return 0;
}

XQStatus socketSetOption(XQItcpSocket* sp, int32_t option, int64_t value) {
  Socket* s = as(sp);
  if (!s) return XQS_INVALID;
  switch (option) {
    case XQITCP_OPT_NONBLOCKING: {
      const int flags = fcntl(s->fd, F_GETFL);
      if (flags < 0) return XQITCP_OS_ERROR;
      if (fcntl(s->fd, F_SETFL, value ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) return XQITCP_OS_ERROR;
      s->nonBlocking = value != 0;
      return 0;
    }
    case XQITCP_OPT_LINGER: {
      linger l{int(value != 0), int(value > 0 ? value : 0)};
      return setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : XQITCP_OS_ERROR;
    }
    case XQITCP_OPT_SHUTDOWN:
      if (value) shutdown(s->fd, SHUT_RDWR);
      return 0;
    default:
      return XQS_INVALID;
  }
}

void* socketGetUserData(XQItcpSocket* sp) { return sp ? as(sp)->user : nullptr; }
void* socketSetUserData(XQItcpSocket* sp, void* data) {
  if (!sp) return nullptr;
  as(sp)->user = data;
  return data;
}

// The value of a TLS option by name, or empty.
std::string tlsOption(const XQItcpTlsParms* p, const char* name) {
  for (int32_t i = 0; i < p->optionCount; ++i) {
    const XQChar* n = p->optionNames ? p->optionNames[i] : nullptr;
    const XQChar* v = p->optionValues ? p->optionValues[i] : nullptr;
    if (!n || !v) continue;
    if (utf8Of(n, int64_t(std::char_traits<char32_t>::length(reinterpret_cast<const char32_t*>(n)))) == name)
      return utf8Of(v, int64_t(std::char_traits<char32_t>::length(reinterpret_cast<const char32_t*>(v))));
  }
  return {};
}

XQStatus handshake(Socket* s, int32_t* err) {
  SigpipeGuard guard;
  const int rc = SSL_do_handshake(s->ssl);
  if (rc == 1) {
    // Records the peer sent after its last handshake message may be held.
    s->tlsDrained.store(false, std::memory_order_relaxed);
    s->pending = TlsPending::NONE;
    clearErr(err);
    return 0;
  }
  const XQStatus st = tlsStatus(s, rc, err, false);
  if (st == XQITCP_TLS_WANT_READ || st == XQITCP_TLS_WANT_WRITE) {
    // What is held, if anything, waits for more bytes on the socket.
    if (st == XQITCP_TLS_WANT_READ) s->tlsDrained.store(true, std::memory_order_relaxed);
    s->pending = TlsPending::HANDSHAKE;
    s->pendingWant = st;
    clearErr(err);
    return st;
  }
  freeTls(s);
  return st;
}

// The system's trust store, read once for the process and shared by every
// context given no CA file: reading it parses every certificate of the
// system's bundle (tens of milliseconds), which a listener would otherwise
// pay again for each connection it accepts. Null if it could not be read.
X509_STORE* systemTrustStore() {
  static X509_STORE* const store = [] {
    X509_STORE* st = X509_STORE_new();
    if (st && X509_STORE_set_default_paths(st) != 1) {
      X509_STORE_free(st);
      st = nullptr;
    }
    ERR_clear_error();
    return st;
  }();
  return store;
}

XQStatus socketStartTls(XQItcpSocket* sp, const XQItcpTlsParms* p, int32_t* err, int64_t) {
  Socket* s = as(sp);
  if (!s || !p || p->optionCount < 0 || (p->role != XQITCP_TLS_CLIENT && p->role != XQITCP_TLS_SERVER))
    return XQS_INVALID;
  if (s->ssl) return XQS_INVALID;
  clearErr(err);
  const bool client = p->role == XQITCP_TLS_CLIENT;
  const std::string ca = tlsOption(p, "SSLCALISTLOC");
  const std::string cert = tlsOption(p, "SSLCERTLOC");
  const std::string key = tlsOption(p, "SSLPVTKEYLOC");
  s->ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
  if (!s->ctx) return XQITCP_TLS_FAILED;
  SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(s->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The read BIO buffers (see attachSocketBio): one read from the socket
  // takes as many records as have arrived, rather than two reads (header,
  // then body) for every record, without the library reading ahead too.
  SSL_CTX_set_read_ahead(s->ctx, 0);
  X509_STORE* system = ca.empty() ? systemTrustStore() : nullptr;
  if (system) SSL_CTX_set1_cert_store(s->ctx, system);
  bool ok = ca.empty() ? system != nullptr : SSL_CTX_load_verify_locations(s->ctx, ca.c_str(), nullptr) == 1;
  if (ok && (!client || (!cert.empty() && !key.empty()))) {
    if (cert.empty() || key.empty()) ok = false;  // a server needs its pair
    ok = ok && SSL_CTX_use_certificate_chain_file(s->ctx, cert.c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(s->ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(s->ctx) == 1;
  }
  // A client always checks the server; a server checks a client
  // certificate when one is presented.
  SSL_CTX_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
  if (ok) s->ssl = SSL_new(s->ctx);
  ok = ok && s->ssl && attachSocketBio(s->ssl, s->fd);
  if (ok && client) {
    const std::string server = utf8Of(p->serverName, p->serverNameLength);
    if (server.empty()) {
      ok = false;
    } else {
      in6_addr probe;
      const bool isAddress = inet_pton(AF_INET, server.c_str(), &probe) == 1 ||
                             inet_pton(AF_INET6, server.c_str(), &probe) == 1;
      if (isAddress) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), server.c_str()) == 1;
      } else {
        ok = SSL_set_tlsext_host_name(s->ssl, server.c_str()) == 1 && SSL_set1_host(s->ssl, server.c_str()) == 1;
      }
    }
  }
  if (!ok) {
    ERR_clear_error();
    freeTls(s);
    return XQITCP_TLS_FAILED;
  }
  if (client)
    SSL_set_connect_state(s->ssl);
  else
    SSL_set_accept_state(s->ssl);
  return handshake(s, err);
}

XQStatus socketContinueTls(XQItcpSocket* sp, int32_t* err, int64_t) {
  Socket* s = as(sp);
  if (!s || !s->ssl) return XQS_INVALID;
  clearErr(err);
  switch (s->pending) {
    case TlsPending::NONE:
      return 0;
    case TlsPending::HANDSHAKE:
      if (!streamReady(s, s->pendingWant)) return s->pendingWant;
      return handshake(s, err);
    case TlsPending::IO:
      if (!streamReady(s, s->pendingWant)) return s->pendingWant;
      s->pending = TlsPending::NONE;
      return 0;
    case TlsPending::INJECTED:
      s->pending = TlsPending::NONE;
      return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Select sets.
XQStatus selectDestroy(void* p) {
  Select* set = static_cast<Select*>(p);
  if (!set) return XQS_INVALID;
  {
    std::lock_guard<std::mutex> lock(set->mutex);
    for (Socket* s : set->sockets) s->set = nullptr;
    set->sockets.clear();
  }
  close(set->wakeFd);
  delete set;
  return 0;
}

XQStatus selectWake(XQItcpSelect* sp) {
  Select* set = static_cast<Select*>(sp);
  if (!set) return XQS_INVALID;
  const uint64_t one = 1;
  return write(set->wakeFd, &one, sizeof one) == sizeof one ? 0 : XQITCP_OS_ERROR;
}

XQStatus selectRegister(XQItcpSelect* sp, XQItcpSocket* socket, uint32_t, XQJnl*) {
  Select* set = static_cast<Select*>(sp);
  Socket* s = as(socket);
  if (!set || !s) return XQS_INVALID;
  Select* other = s->set.load();
  if (other && other != set) return XQS_INVALID;  // a socket belongs to one set
  int32_t injected = 0;
  if (failing("registerSocket", &injected)) return osError(nullptr, injected);
  std::lock_guard<std::mutex> lock(set->mutex);
  if (std::find(set->sockets.begin(), set->sockets.end(), s) == set->sockets.end()) set->sockets.push_back(s);
  s->set = set;
  return 0;
}

XQStatus selectDeregister(XQItcpSelect* sp, XQItcpSocket* socket, uint32_t, int64_t) {
  Select* set = static_cast<Select*>(sp);
  Socket* s = as(socket);
  if (!set || !s) return XQS_INVALID;
  std::lock_guard<std::mutex> lock(set->mutex);
  auto it = std::find(set->sockets.begin(), set->sockets.end(), s);
  if (it == set->sockets.end()) return XQS_INVALID;
  set->sockets.erase(it);
  s->set = nullptr;
  return 0;
}

XQStatus selectWait(XQItcpSelect* sp, int32_t* count, XQItcpSocket** sockets, uint32_t* flags, int32_t timeout,
                    int64_t, int64_t) {
  Select* set = static_cast<Select*>(sp);
  if (!set || !count || !sockets || !flags || *count <= 0) return XQS_INVALID;
  const int32_t room = std::min<int32_t>(*count, XQITCP_SELECT_MAX);
  *count = 0;
  if (const XQStatus failure = steering().selectStatus.exchange(0)) return failure;
  std::vector<Socket*> watched;
  std::vector<pollfd> fds;
  bool tlsBuffered = false;
  fds.push_back({set->wakeFd, POLLIN, 0});
  {
    // Sockets are looked at only under the set's lock: another thread may
    // deregister or destroy one while the wait runs.
    std::lock_guard<std::mutex> lock(set->mutex);
    watched = set->sockets;
    // Start each wait further along, so that more than the room of ready
    // sockets are all served in turn.
    if (!watched.empty()) {
      std::rotate(watched.begin(), watched.begin() + long(set->rotate % watched.size()), watched.end());
      set->rotate += size_t(room);
    }
    for (Socket* s : watched) {
      fds.push_back({s->fd, POLLIN, 0});
      if (tlsReadable(s)) tlsBuffered = true;
    }
  }
  int rc;
  do rc = poll(fds.data(), fds.size(), tlsBuffered ? 0 : timeout);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return XQITCP_OS_ERROR;
  if (fds[0].revents & POLLIN) {
    uint64_t drained;
    if (read(set->wakeFd, &drained, sizeof drained) < 0) {
    }
    return XQITCP_WOKEN;
  }
  std::lock_guard<std::mutex> lock(set->mutex);
  int32_t n = 0;
  uint32_t steered = 0;
  for (size_t i = 0; i < watched.size() && n < room; ++i) {
    Socket* s = watched[i];
    // A socket deregistered while the wait ran is not reported.
    if (std::find(set->sockets.begin(), set->sockets.end(), s) == set->sockets.end()) continue;
    uint32_t ready = 0;
    const short ev = fds[i + 1].revents;
    if ((ev & POLLIN) || tlsReadable(s)) ready |= XQITCP_SELECT_READ;
    if (ev & (POLLERR | POLLHUP | POLLNVAL)) ready |= XQITCP_SELECT_ERROR;
    if (!ready) continue;
    if (!s->listening && !steered) steered = steering().readyFlags.exchange(0);
    sockets[n] = s;
    flags[n] = (steered && !s->listening) ? steered : ready;
    ++n;
  }
  *count = n;
  return n > 0 ? 0 : XQITCP_TIMEOUT;
}

// ---------------------------------------------------------------------------
// Reverse look-ups. The request and its helper thread share a state; the
// thread writes the caller's buffer and posts the event under the state's
// lock and only while the request lives.
struct LookupState {
  std::mutex mutex;
  bool cancelled = false;
  XQChar* name = nullptr;
  int32_t* nameLength = nullptr;
  XQEvent* event = nullptr;
  bool finished = false;  // under the steering's mutex
};

// Joins the look-up threads that are done; the caller holds the steering's
// mutex, which a finished thread no longer takes.
void joinFinishedLookups(Steering& st) {
  auto& threads = st.lookupThreads;
  for (auto it = threads.begin(); it != threads.end();) {
    if (!it->second->finished) {
      ++it;
      continue;
    }
    it->first.join();
    it = threads.erase(it);
  }
}

struct Lookup : XQItcpLookup {
  std::shared_ptr<LookupState> state;
};

XQStatus lookupDestroy(void* p) {
  Lookup* l = static_cast<Lookup*>(p);
  if (!l) return XQS_INVALID;
  {
    std::lock_guard<std::mutex> lock(l->state->mutex);
    l->state->cancelled = true;
  }
  delete l;
  return 0;
}

void runLookup(std::shared_ptr<LookupState> state, sockaddr_storage ss, socklen_t len) {
  char host[NI_MAXHOST] = {};
  const int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  Steering& st = steering();
  {
    std::unique_lock<std::mutex> lock(st.mutex);
    st.lookupCv.wait(lock, [&] { return !st.holdLookups; });
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->cancelled) {
      XQStatus status = 0;
      if (rc != 0) {
        status = XQITCP_HOST_UNKNOWN;
        state->name[0] = 0;
        *state->nameLength = 0;
      } else {
        const std::u32string wide = xqso::fromUtf8(host, int64_t(std::strlen(host)));
        const int32_t room = *state->nameLength;
        const int32_t n = room > 0 ? std::min<int32_t>(room - 1, int32_t(wide.size())) : 0;
        if (room > 0) {
          std::memcpy(state->name, wide.data(), size_t(n) * sizeof(XQChar));
          state->name[n] = 0;
        }
        *state->nameLength = n;
      }
      xq::slotFn<xq::EventPostFn>(state->event, xq::EVENT_POST)(state->event, int64_t(status));
    }
  }
  std::lock_guard<std::mutex> lock(st.mutex);
  --st.lookupsRunning;
  state->finished = true;
  st.lookupCv.notify_all();
}

// ---------------------------------------------------------------------------
// The extension.
struct Ext : XQItcpExt {};

Socket* makeSocket(Ext* ext, int fd, const char* name) {
  auto* s = new (std::nothrow) Socket();
  if (!s) return nullptr;
  s->eyecatcher = XQ_EYECATCHER;
  s->label = name ? name : "socket";
  s->name = s->label.c_str();
  s->destroy = socketDestroy;
  s->accept = socketAccept;
  s->bind = socketBind;
  s->endConnection = socketEndConnection;
  s->connect = socketConnect;
  s->bytesAvailable = socketBytesAvailable;
  s->peerAddress = socketPeerAddress;
  s->boundPort = socketBoundPort;
  s->listen = socketListen;
  s->read = socketRead;
  s->write = socketWrite;
  s->setOption = socketSetOption;
  s->getUserData = socketGetUserData;
  s->setUserData = socketSetUserData;
  s->startTls = socketStartTls;
  s->continueTls = socketContinueTls;
  s->ext = ext;
  s->fd = fd;
  const int flags = fcntl(fd, F_GETFL);
  s->nonBlocking = flags >= 0 && (flags & O_NONBLOCK);
  if (const int bytes = steering().bufferSize.load()) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  return s;
}

bool validParms(const XQItcpSocketParms* p) {
  return p && p->type == XQITCP_STREAM && p->protocol == XQITCP_TCP;
}

XQChar* errorText(XQItcpExt*, XQPool* pool, int32_t err, int64_t) {
  if (!pool) return nullptr;
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  const std::u32string wide = xqso::fromUtf8(text, int64_t(std::strlen(text)));
  auto* out = static_cast<XQChar*>(xqso::alloc(pool, (wide.size() + 1) * sizeof(XQChar)));
  if (!out) return nullptr;
  std::memcpy(out, wide.data(), wide.size() * sizeof(XQChar));
  out[wide.size()] = 0;
  return out;
}

XQItcpLookup* reverseLookup(XQItcpExt*, const XQChar* address, int64_t addressLength, XQChar* name,
                            int32_t* nameLength, int64_t, XQEvent* event, int32_t family) {
  if (!address || !name || !nameLength || *nameLength <= 0 || !event) return nullptr;
  const std::string text = utf8Of(address, addressLength);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) != 1) return nullptr;
    len = sizeof *in;
  } else if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
      len = sizeof *in6;
    } else {
      // A v4-mapped address shown as its IPv4 part.
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      ss = {};
      in->sin_family = AF_INET;
      if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) != 1) return nullptr;
      len = sizeof *in;
    }
  } else {
    return nullptr;
  }
  auto* l = new (std::nothrow) Lookup();
  if (!l) return nullptr;
  l->eyecatcher = XQ_EYECATCHER;
  l->name = "host name look-up";
  l->destroy = lookupDestroy;
  l->state = std::make_shared<LookupState>();
  l->state->name = name;
  l->state->nameLength = nameLength;
  l->state->event = event;
  Steering& st = steering();
  std::lock_guard<std::mutex> lock(st.mutex);
  joinFinishedLookups(st);
  try {
    st.lookupThreads.reserve(st.lookupThreads.size() + 1);
    st.lookupThreads.emplace_back(std::thread(runLookup, l->state, ss, len), l->state);
  } catch (...) {
    delete l;
    return nullptr;
  }
  ++st.lookupsRunning;
  return l;
}

XQStatus localHostName(XQItcpExt*, XQChar* buffer, int32_t* length, int64_t) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return XQITCP_OS_ERROR;
  return putText(host, buffer, length);
}

XQStatus addressToText(XQItcpExt*, const XQItcpAddress* address, XQChar* buffer, int32_t* length) {
  if (!address) return XQS_INVALID;
  if (address->family != AF_INET && address->family != AF_INET6) return XQS_INVALID;
  {
    Steering& st = steering();
    std::unique_lock<std::mutex> lock(st.mutex);
    if (!st.addressText.empty()) {
      const std::string text = std::move(st.addressText);
      st.addressText.clear();
      lock.unlock();
      return putText(text, buffer, length);
    }
  }
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(address), addressLength(address), host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return XQS_INVALID;
  return putText(host, buffer, length);
}

XQItcpSelect* createSelectSet(XQItcpExt*, const XQItcpSelectParms*, int64_t, const char* name) {
  if (failing("createSelectSet", nullptr)) return nullptr;
  auto* set = new (std::nothrow) Select();
  if (!set) return nullptr;
  set->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (set->wakeFd < 0) {
    delete set;
    return nullptr;
  }
  set->eyecatcher = XQ_EYECATCHER;
  set->label = name ? name : "select set";
  set->name = set->label.c_str();
  set->destroy = selectDestroy;
  set->wake = selectWake;
  set->registerSocket = selectRegister;
  set->deregisterSocket = selectDeregister;
  set->wait = selectWait;
  return set;
}

XQItcpSocket* createSocket(XQItcpExt* ext, const XQItcpSocketParms* parms, int32_t* err, int64_t, const char* name) {
  int32_t injected = 0;
  if (failing("createSocket", &injected)) {
    osError(err, injected);
    return nullptr;
  }
  if (!validParms(parms) || (parms->family != AF_INET && parms->family != AF_INET6)) {
    osError(err, EINVAL);
    return nullptr;
  }
  const int fd = socket(parms->family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    osError(err, errno);
    return nullptr;
  }
  Socket* s = makeSocket(static_cast<Ext*>(ext), fd, name);
  if (!s) {
    close(fd);
    osError(err, ENOMEM);
    return nullptr;
  }
  clearErr(err);
  return s;
}

XQItcpSocket* socketInherited(XQItcpExt* ext, const XQChar* handleName, int64_t length, int64_t, int64_t,
                              const XQItcpSocketParms* parms, XQStatus* status, const char* name) {
  XQStatus dummy;
  if (!status) status = &dummy;
  *status = XQS_INVALID;
  if (!handleName || length <= 0 || !validParms(parms)) return nullptr;
  const char* value = std::getenv(utf8Of(handleName, length).c_str());
  if (!value || !*value) return nullptr;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  if (errno != 0 || *end != 0 || fd < 0 || fd > 0x7FFFFFFF) return nullptr;
  if (!isStreamSocket(int(fd))) {
    *status = XQITCP_OS_ERROR;
    return nullptr;
  }
  Socket* s = makeSocket(static_cast<Ext*>(ext), int(fd), name);
  *status = s ? 0 : XQS_NOMEM;
  return s;
}

XQStatus resolveHost(XQItcpExt*, const XQChar* host, int64_t length, int64_t, int64_t, XQItcpAddress* addresses,
                     int32_t* count, int64_t) {
  if (!host || length <= 0 || !addresses || !count || *count <= 0) return XQS_INVALID;
  if (failing("resolveHost", nullptr)) return XQITCP_HOST_UNKNOWN;
  const std::string name = utf8Of(host, length);
  const int32_t room = *count;
  *count = 0;
  Steering& st = steering();
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    auto fixed = st.hosts.find(name);
    if (fixed != st.hosts.end()) {
      for (const std::string& text : fixed->second) {
        if (*count >= room) break;
        XQItcpAddress& a = addresses[*count];
        std::memset(&a, 0, sizeof a);
        auto* in = reinterpret_cast<sockaddr_in*>(&a);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) == 1) {
          in->sin_family = AF_INET;
        } else if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
          in6->sin6_family = AF_INET6;
        } else {
          continue;
        }
        ++*count;
      }
      return *count > 0 ? 0 : XQITCP_HOST_UNKNOWN;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return XQITCP_HOST_UNKNOWN;
  for (addrinfo* ai = list; ai && *count < room; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(XQItcpAddress)) continue;
    XQItcpAddress& a = addresses[*count];
    std::memset(&a, 0, sizeof a);
    std::memcpy(&a, ai->ai_addr, ai->ai_addrlen);
    ++*count;
  }
  freeaddrinfo(list);
  return *count > 0 ? 0 : XQITCP_HOST_UNKNOWN;
}

int32_t addressFamily(XQItcpExt*, const XQItcpAddress* address) { return address ? address->family : 0; }

XQItcpSocket* socketFromHandle(XQItcpExt* ext, int64_t handle, const XQItcpSocketParms* parms, int64_t,
                               const char* name) {
  if (!validParms(parms) || handle < 0 || handle > 0x7FFFFFFF || !isStreamSocket(int(handle))) return nullptr;
  return makeSocket(static_cast<Ext*>(ext), int(handle), name);
}

XQStatus socketPair(XQItcpExt* ext, int32_t kind, XQItcpSocket** first, XQItcpSocket** second, XQJnl*) {
  if (kind != XQITCP_PAIR_STREAM || !first || !second) return XQS_INVALID;
  *first = *second = nullptr;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return XQITCP_OS_ERROR;
  Socket* a = makeSocket(static_cast<Ext*>(ext), fds[0], "socket pair end");
  Socket* b = makeSocket(static_cast<Ext*>(ext), fds[1], "socket pair end");
  if (!a || !b) {
    if (a) socketDestroy(a); else close(fds[0]);
    if (b) socketDestroy(b); else close(fds[1]);
    return XQS_NOMEM;
  }
  *first = a;
  *second = b;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqitcp(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<Ext>(h, "xqitcp");
  if (!ext) return nullptr;
  // Look-up threads post kernel events: the extension goes only once none runs.
  ext->hdr.realDestroy = [](void* p) -> XQStatus {
    Steering& st = steering();
    std::unique_lock<std::mutex> lock(st.mutex);
    st.holdLookups = false;
    st.lookupCv.notify_all();
    st.lookupCv.wait(lock, [&] { return st.lookupsRunning == 0; });
    joinFinishedLookups(st);
    lock.unlock();
    delete static_cast<Ext*>(p);
    if (--liveExtensions == 0) delete steeringBlock.exchange(nullptr);
    return 0;
  };
  ++liveExtensions;
  ext->errorText = errorText;
  ext->reverseLookup = reverseLookup;
  ext->localHostName = localHostName;
  ext->addressToText = addressToText;
  ext->createSelectSet = createSelectSet;
  ext->createSocket = createSocket;
  ext->socketInherited = socketInherited;
  ext->resolveHost = resolveHost;
  ext->addressFamily = addressFamily;
  ext->socketFromHandle = socketFromHandle;
  ext->socketPair = socketPair;
  ext->control = &kControl;
  return &ext->hdr;
}
