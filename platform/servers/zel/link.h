// The stand-in ZEL wire: each message travels in an envelope of four 32-bit
// big-endian words (type, tag, flags, payload length) followed by the packed
// zel message. A link is a connected socket, plain or under TLS.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelwire {

constexpr size_t kEnvelopeSize = 16;
constexpr uint32_t kMaxPayload = 64u << 20;

struct Envelope {
  uint32_t type = 0, tag = 0, flags = 0, length = 0;
};

void encodeEnvelope(const Envelope& e, uint8_t out[kEnvelopeSize]);
// False when the header announces a payload longer than kMaxPayload.
bool decodeEnvelope(const uint8_t in[kEnvelopeSize], Envelope* e);

enum class IoResult { ok, timeout, closed, error };

class Link {
 public:
  explicit Link(int fd = -1) : fd_(fd) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }
  void adoptSsl(SSL* ssl) { ssl_ = ssl; }
  void close();
  // Closes what the link holds and takes over a connected socket.
  void attach(int fd) {
    close();
    fd_ = fd;
  }

  // Whether bytes are ready within timeoutMs (-1: wait without end).
  IoResult waitReadable(int timeoutMs);
  // Reads n bytes; *done (when given) says how many came, also on failure.
  IoResult readFull(void* buf, size_t n, int timeoutMs, size_t* done = nullptr);
  IoResult writeFull(const void* buf, size_t n);

  IoResult send(uint32_t type, uint32_t tag, uint32_t flags, const void* payload, size_t len);
  // Reads one envelope and its payload.
  IoResult receive(Envelope* e, std::string* payload, int timeoutMs);
  // Only the envelope: the caller reads its e->length payload bytes next
  // (readFull), into a place of its own. *done as for readFull.
  IoResult receiveEnvelope(Envelope* e, int timeoutMs, size_t* done = nullptr);

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

}  // namespace zelwire
