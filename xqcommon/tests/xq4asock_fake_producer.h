// A fake producer for the socket appender's consumer: raw frames over
// loopback TCP, over TLS, or on one end of a socket pair whose other end the
// test hands to the consumer. It reads what the consumer answers frame by
// frame, with time limits, and notices when the consumer ends the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xq4asock_io.h"
#include "xqitcp.h"

namespace xqtest {

struct Frame {
  uint16_t id = 0;
  std::string body;
};

enum class ReadResult { FRAME, CLOSED, TIMEOUT };

// The event line a producer sends (message 9): texts without their NULs,
// which the builder adds unless told otherwise.
struct EventLine {
  std::string logger = "prod";
  int level = 4;
  std::string text = "hello";
  std::string source = "producer.cpp";
  std::string line = "42";
  int16_t dropped = 0;
  uint32_t attribute = 0;
};
std::string eventLineFrame(const EventLine& e, bool reversed = false);
// The body of an event line with F, L and N as given and the bytes after the
// fixed part as given: for records that are not correctly formed.
std::string rawEventLineBody(uint8_t f, uint8_t l, int16_t n, const std::string& rest);
// A key message (frame) for the key, time and port, in this host's byte
// order or the other; the digest covers the bytes as sent.
std::string keyFrame(XQPool* pool, const std::string& key, uint64_t time, uint16_t port, bool reversed = false);
std::string capabilityFrame(uint16_t word, bool reversed = false);
std::string emptyFrame(uint16_t id, bool reversed = false);
std::string evaluatedConstantFrame(const std::string& name, const std::string& value);

class FakeProducer {
 public:
  // Over loopback TCP to the port; with tls, the client handshake runs
  // before the call returns. Null when the connection fails.
  static std::unique_ptr<FakeProducer> connect(XQItcpExt* tcp, int32_t port, bool tls = false);
  // One end of a new socket pair; the other end goes to *consumerEnd.
  static std::unique_ptr<FakeProducer> pair(XQItcpExt* tcp, XQItcpSocket** consumerEnd);
  ~FakeProducer();

  // Writes every byte; false once the stream is gone or it stays full for
  // the time limit.
  bool send(const std::string& bytes, int timeoutMs = 3000);
  ReadResult read(Frame& out, int timeoutMs = 3000);
  // Frames up to and including the first of the id; empty when the stream
  // ended or the time ran out first.
  std::vector<Frame> readUntil(uint16_t id, int timeoutMs = 3000);
  // True when the consumer ends the stream within the time (frames before
  // the end are dropped).
  bool closedWithin(int timeoutMs = 3000);
  // Sends the capabilities (cloneConfig and constants when asked, logger ID
  // always) and capabilities complete, reads through configuration complete
  // and answers it. The configuration frames are kept in `configuration`.
  bool configure(bool clone = false, bool constants = false);
  // Resets the connection (no orderly end).
  void reset();

  XQItcpSocket* socket = nullptr;
  std::vector<Frame> configuration;

 private:
  explicit FakeProducer(XQItcpSocket* s);
  std::string pending_;
};

}  // namespace xqtest
