/*
 * Moves framed messages over a connected socket, in plain or through TLS once an SSL object has
 * been adopted. Sending packs the envelope and payload into one buffer and writes it out whole.
 * Receiving reads the 16 envelope bytes first, checks the announced length, then reads that many
 * payload bytes. Both directions rest on full-length loops that hide short reads and writes, so a
 * caller sees a whole message or a failure.
 */
#include "link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zelwire {

namespace {
void put32(uint8_t* p, uint32_t v) {
  p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

void encodeEnvelope(const Envelope& e, uint8_t out[kEnvelopeSize]) {
  put32(out, e.type), put32(out + 4, e.tag), put32(out + 8, e.flags), put32(out + 12, e.length);
}

// The fields are filled in even when the result is false, so a caller must look at the result
// before it uses length.
bool decodeEnvelope(const uint8_t in[kEnvelopeSize], Envelope* e) {
  e->type = get32(in), e->tag = get32(in + 4), e->flags = get32(in + 8), e->length = get32(in + 12);
  return e->length <= kMaxPayload;
}

Link::~Link() { close(); }

// May be called repeatedly: both handles are reset once released. TLS goes first because
// SSL_shutdown still writes its closing notice to the socket.
void Link::close() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IoResult Link::waitReadable(int timeoutMs) {
  if (fd_ < 0) return IoResult::closed;
  // Bytes TLS has already decrypted sit in the library, where poll cannot see them; without this
  // check the wait could last although data is there.
  if (ssl_ && SSL_pending(ssl_) > 0) return IoResult::ok;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return IoResult::ok;
    if (r == 0) return IoResult::timeout;
    if (errno != EINTR) return IoResult::error;
  }
}

IoResult Link::readFull(void* buf, size_t n, int timeoutMs, size_t* done) {
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole read, however many pieces it arrives in: with 1000 ms and a
  // first piece after 300 ms, about 700 ms remain.
  const auto end = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  IoResult r = IoResult::ok;
  while (got < n) {
    int left = -1;
    if (timeoutMs >= 0) {
      left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count());
      // A negative value would make poll wait without end, so an expired deadline becomes 0, a
      // last look without waiting.
      if (left < 0) left = 0;
    }
    if ((r = waitReadable(left)) != IoResult::ok) break;
    const size_t want = n - got;
    ssize_t piece;
    if (ssl_) {
      // SSL_read takes an int length, so larger reads go in pieces of at most 1 GiB.
      piece = SSL_read(ssl_, p + got, want > 1 << 30 ? 1 << 30 : int(want));
      if (piece <= 0) {
        int err = SSL_get_error(ssl_, int(piece));
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
        r = err == SSL_ERROR_ZERO_RETURN ? IoResult::closed : IoResult::error;
        break;
      }
    } else {
      piece = ::recv(fd_, p + got, want, 0);
      if (piece == 0) {
        r = IoResult::closed;
        break;
      }
      if (piece < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        r = IoResult::error;
        break;
      }
    }
    got += size_t(piece);
  }
  if (done) *done = got;
  return r;
}

IoResult Link::writeFull(const void* buf, size_t n) {
  if (fd_ < 0) return IoResult::closed;
  auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t put;
    if (ssl_) {
      put = SSL_write(ssl_, p, n > 1 << 30 ? 1 << 30 : int(n));
      if (put <= 0) return IoResult::error;
    } else {
      // MSG_NOSIGNAL turns a write to a departed peer into an error return; SIGPIPE would end the
      // whole process.
      put = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (put < 0) {
        if (errno == EINTR) continue;
        return IoResult::error;
      }
    }
    p += put, n -= size_t(put);
  }
  return IoResult::ok;
}

IoResult Link::send(uint32_t type, uint32_t tag, uint32_t flags, const void* payload, size_t len) {
  if (len > kMaxPayload) return IoResult::error;
  std::string frame(kEnvelopeSize + len, '\0');
  encodeEnvelope({type, tag, flags, uint32_t(len)}, reinterpret_cast<uint8_t*>(frame.data()));
  if (len) frame.replace(kEnvelopeSize, len, static_cast<const char*>(payload), len);
  return writeFull(frame.data(), frame.size());
}

IoResult Link::receiveEnvelope(Envelope* e, int timeoutMs, size_t* done) {
  uint8_t head[kEnvelopeSize];
  IoResult r = readFull(head, sizeof head, timeoutMs, done);
  if (r != IoResult::ok) return r;
  return decodeEnvelope(head, e) ? IoResult::ok : IoResult::error;
}

IoResult Link::receive(Envelope* e, std::string* payload, int timeoutMs) {
  IoResult r = receiveEnvelope(e, timeoutMs);
  if (r != IoResult::ok) return r;
  payload->resize(e->length);
  // The payload gets timeoutMs anew, so the whole call may take up to twice that time.
  return e->length ? readFull(payload->data(), e->length, timeoutMs) : IoResult::ok;
}

}  // namespace zelwire
