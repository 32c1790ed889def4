/*
 * Plays the sending side of a socket appender connection for tests. Free functions pack events,
 * keys, capabilities and constants into byte strings through frame(), optionally with multi-byte
 * fields byte-swapped to imitate a peer of the other endianness. FakeProducer then carries those
 * strings over a socket it owns, obtained by connecting to loopback or from a socket pair. Its
 * sockets are non-blocking, so send and read poll until a deadline. Incoming bytes gather in
 * pending_ until a whole frame is there, and readUntil, closedWithin and configure are all built
 * on read.
 */
#include "xq4asock_fake_producer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "test_certificates.h"
#include "xq/kernel.h"
#include "xq4asock_hash.h"
#include "xq4asock_test_support.h"

namespace xqtest {

namespace {

using Clock = std::chrono::steady_clock;

// Callers name T explicitly because it fixes the field width on the wire. With reversed set, a
// uint16_t 0x0102 held as 02 01 on a little-endian host is appended as 01 02.
template <class T>
void put(std::string& out, T value, bool reversed) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (reversed) std::reverse(bytes, bytes + sizeof(T));
  out.append(bytes, sizeof(T));
}

bool wouldBlock(XQStatus st, int32_t err) { return st == XQITCP_OS_ERROR && (err == 11 || err == 4); }

}  // namespace

// The lengths f, l and n are written as given and not checked against rest, so a test can build a
// body whose lengths disagree with its contents. The fixed part is 11 bytes: 2+1+1+2+4+1.
std::string rawEventLineBody(uint8_t f, uint8_t l, int16_t n, const std::string& rest) {
  std::string body;
  put<int16_t>(body, 0, false);
  body.push_back(char(f));
  body.push_back(char(l));
  put<int16_t>(body, n, false);
  put<uint32_t>(body, 0, false);
  body.push_back(char(4));
  return body + rest;
}

std::string eventLineFrame(const EventLine& e, bool reversed) {
  std::string body;
  put<int16_t>(body, e.dropped, reversed);
  // Source and line lengths count their terminating NUL, so "abc" is sent as 4. One byte holds the
  // length, which limits each string to 254 characters.
  body.push_back(char(uint8_t(e.source.size() + 1)));
  body.push_back(char(uint8_t(e.line.size() + 1)));
  // The logger length counts no terminator, since none is written; text starts right after the
  // logger and runs to the end of the body.
  put<int16_t>(body, int16_t(e.logger.size()), reversed);
  put<uint32_t>(body, e.attribute, reversed);
  body.push_back(char(uint8_t(e.level)));
  body += e.source;
  body.push_back('\0');
  body += e.line;
  body.push_back('\0');
  body += e.logger + e.text;
  return frame(SA_MSG_EVENT_LINE, body, reversed);
}

std::string keyFrame(XQPool* pool, const std::string& key, uint64_t time, uint16_t port, bool reversed) {
  XQStatus st = 0;
  SocketAppenderHasher* h = xq4asockHasherCreate(pool, reinterpret_cast<const uint8_t*>(key.data()),
                                                 int32_t(key.size()), nullptr, &st);
  if (!h) return {};
  std::string body;
  put<uint64_t>(body, time, reversed);
  put<uint16_t>(body, port, reversed);
  uint8_t digest[SA_DIGEST_BYTES];
  // The digest covers the 10 bytes of time and port as already swapped, so both must be in the
  // body before hashing. A failure here or in creating the hasher yields an empty string instead
  // of a frame.
  st = xq4asockHasherBuildDigest(h, reinterpret_cast<const uint8_t*>(body.data()), digest, SA_DIGEST_BYTES);
  xq4asockHasherDestroy(h);
  if (st != 0) return {};
  body.append(reinterpret_cast<const char*>(digest), SA_DIGEST_BYTES);
  return frame(SA_MSG_KEY, body, reversed);
}

std::string capabilityFrame(uint16_t word, bool reversed) {
  std::string body;
  put<uint16_t>(body, word, reversed);
  return frame(SA_MSG_CAPABILITY, body, reversed);
}

std::string emptyFrame(uint16_t id, bool reversed) { return frame(id, "", reversed); }

std::string evaluatedConstantFrame(const std::string& name, const std::string& value) {
  // The NULs are built by count because a "\0" literal would convert to an empty string.
  return frame(SA_MSG_CONSTANT, name + std::string(1, '\0') + value + std::string(1, '\0'));
}

FakeProducer::FakeProducer(XQItcpSocket* s) : socket(s) {}

FakeProducer::~FakeProducer() {
  if (socket) xq::destroyObject(socket);
}

std::unique_ptr<FakeProducer> FakeProducer::connect(XQItcpExt* tcp, int32_t port, bool tls) {
  const XQItcpSocketParms parms{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
  XQItcpAddress address{};
  auto* in = reinterpret_cast<sockaddr_in*>(&address);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int32_t err = 0;
  XQItcpSocket* s = tcp->createSocket(tcp, &parms, &err, 0, "fake producer");
  if (!s) return nullptr;
  // Ownership is taken before connecting so that each later early return also destroys the socket.
  std::unique_ptr<FakeProducer> p(new FakeProducer(s));
  if (s->connect(s, 0, 0, &address, 0, 0, port, &err) != 0) return nullptr;
  if (tls) {
    static const char32_t kCa[] = U"SSLCALISTLOC";
    static const char32_t kServer[] = U"127.0.0.1";
    // The parameter arrays point into this string's buffer, so it has to stay alive across
    // startTls.
    const std::u32string ca = xqk::widenUtf8(xq::test::TestCertificates::get().caCert);
    const XQChar* names[] = {reinterpret_cast<const XQChar*>(kCa)};
    const XQChar* values[] = {reinterpret_cast<const XQChar*>(ca.c_str())};
    const XQItcpTlsParms client{1, 1, names, values, XQITCP_TLS_CLIENT, 0,
                                reinterpret_cast<const XQChar*>(kServer), 9, 1, {}};
    if (s->startTls(s, &client, &err, 0) != 0) return nullptr;
  }
  // Switched on only after connect and startTls, which therefore run without this option set and
  // need no retry loop here.
  s->setOption(s, XQITCP_OPT_NONBLOCKING, 1);
  return p;
}

// Only one end belongs to the returned object; the other is handed to the caller through
// consumerEnd.
std::unique_ptr<FakeProducer> FakeProducer::pair(XQItcpExt* tcp, XQItcpSocket** consumerEnd) {
  XQItcpSocket* mine = nullptr;
  if (tcp->socketPair(tcp, XQITCP_PAIR_STREAM, consumerEnd, &mine, nullptr) != 0) return nullptr;
  mine->setOption(mine, XQITCP_OPT_NONBLOCKING, 1);
  return std::unique_ptr<FakeProducer>(new FakeProducer(mine));
}

bool FakeProducer::send(const std::string& bytes, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    // A write offers at most 1 MiB and may take less, n returning the amount accepted. A 2.5 MiB
    // string needs at least three passes.
    int32_t n = int32_t(std::min<size_t>(bytes.size() - done, 1 << 20)), err = 0;
    const XQStatus st = socket->write(socket, bytes.data() + done, &n, XQITCP_IO_ONCE, &err, 0);
    if (st == 0) {
      done += size_t(n);
    } else if (wouldBlock(st, err) || st == 0x803FD065 || st == 0x803FD06B) {
      // The two non-OS statuses mean TLS has to advance before the same bytes are offered again.
      // The deadline is tested only when a write stalls, so steady progress may run past it.
      if (st != XQITCP_OS_ERROR) socket->continueTls(socket, &err, 0);
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return false;
    }
  }
  return true;
}

ReadResult FakeProducer::read(Frame& out, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered bytes are tried before the socket, since one chunk can hold several frames. A
    // partial frame stays in pending_ after a timeout, and the next call resumes it.
    if (pending_.size() >= size_t(SA_HEADER_BYTES)) {
      SocketAppenderMsgHeader h;
      // The header is copied in host byte order, so frames from the peer must use this machine's
      // endianness.
      std::memcpy(&h, pending_.data(), SA_HEADER_BYTES);
      if (pending_.size() >= SA_HEADER_BYTES + size_t(h.length)) {
        out.id = h.id;
        out.body = pending_.substr(SA_HEADER_BYTES, h.length);
        pending_.erase(0, SA_HEADER_BYTES + size_t(h.length));
        return ReadResult::FRAME;
      }
    }
    char chunk[65536];
    int32_t n = sizeof chunk, err = 0;
    const XQStatus st = socket->read(socket, chunk, &n, XQITCP_IO_ONCE, &err, 0);
    if (st == 0 && n == 0) return ReadResult::CLOSED;
    if (st == 0) {
      pending_.append(chunk, size_t(n));
      continue;
    }
    // Hard errors are reported as CLOSED too, just like an orderly end of stream.
    if (!wouldBlock(st, err) && st != 0x803FD065 && st != 0x803FD06B) return ReadResult::CLOSED;
    if (st != XQITCP_OS_ERROR) socket->continueTls(socket, &err, 0);
    if (Clock::now() > deadline) return ReadResult::TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The timeout applies to each frame, not the whole wait. The matching frame is included, so an
// empty result always means failure, and frames gathered before that are dropped.
std::vector<Frame> FakeProducer::readUntil(uint16_t id, int timeoutMs) {
  std::vector<Frame> frames;
  Frame f;
  while (read(f, timeoutMs) == ReadResult::FRAME) {
    frames.push_back(f);
    if (f.id == id) return frames;
  }
  return {};
}

bool FakeProducer::closedWithin(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Frame f;
  for (;;) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // Frames arriving meanwhile are consumed and discarded. Clamping to zero still lets read make
    // one attempt once the time is used up.
    const ReadResult r = read(f, std::max(left, 0));
    if (r == ReadResult::CLOSED) return true;
    if (r == ReadResult::TIMEOUT) return false;
  }
}

bool FakeProducer::configure(bool clone, bool constants) {
  std::string caps;
  if (constants) caps += capabilityFrame(SA_CAP_CONSTANTS);
  if (clone) caps += capabilityFrame(SA_CAP_REQUIRED | SA_CAP_CLONE_CONFIG);
  // The completion frame must come last, as it ends the capability list. The peer's configuration
  // is then read to its end before being acknowledged with the same message id.
  caps += capabilityFrame(SA_CAP_LOGGER_ID) + emptyFrame(SA_MSG_CAPABILITIES_COMPLETE);
  if (!send(caps)) return false;
  configuration = readUntil(SA_MSG_CONFIG_COMPLETE);
  if (configuration.empty()) return false;
  return send(emptyFrame(SA_MSG_CONFIG_COMPLETE));
}

void FakeProducer::reset() {
  // Linger has to be set while the socket still exists, as it governs how the close behaves.
  socket->setOption(socket, XQITCP_OPT_LINGER, 0);
  xq::destroyObject(socket);
  // Stops the destructor from destroying the socket twice. Send and read dereference this pointer,
  // so neither may be called after a reset.
  socket = nullptr;
}

}  // namespace xqtest
