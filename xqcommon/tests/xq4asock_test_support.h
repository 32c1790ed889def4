// Connections for the socket appender's transport tests: a booted kernel
// with the TCP extension, a pool, a logger whose lines the tests read, and
// connected socket pairs, loopback TCP and TLS streams whose far end a test
// writes raw bytes into.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "xq4asock_io.h"
#include "xqitcp.h"
#include "xqk/host.h"

namespace xqtest {

enum class Transport { PAIR, TCP, TLS };
inline const char* transportName(Transport t) {
  return t == Transport::PAIR ? "pair" : t == Transport::TCP ? "tcp" : "tls";
}

// The reader's end and the raw peer's end of one connection.
struct Connection {
  XQItcpSocket* reader = nullptr;
  XQItcpSocket* peer = nullptr;
};

class SockTest : public KernelTest {
 protected:
  static constexpr const char* kLogger = "Logging.Appender.Socket.Test";

  void SetUp() override;
  void TearDown() override;

  // A connection of the kind; the test owns both ends until close().
  Connection connect(Transport t);
  void close(Connection& c);
  XQItcpSocket* listenOnLoopback(int32_t* port);

  // Writes the bytes from the peer, whole, on a thread of its own so that a
  // full stream never stalls the test; pieces are written with the pause
  // between them, and the peer's end is closed afterwards when asked.
  void writeLater(XQItcpSocket* peer, std::vector<std::string> pieces, int pauseMs = 0, bool closeAfter = false);
  void joinWriter();

  // Log lines of the test logger, as rendered text or captured statuses.
  std::vector<std::string> lines() const;
  bool logged(const std::string& text) const;
  int countLogged(const std::string& text) const;

  // A buffer from the test pool.
  SocketAppenderMsgBuffer buffer(int32_t capacity, int32_t maximum = 0);
  void release(SocketAppenderMsgBuffer& b);

  XQItcpExt* tcp = nullptr;
  XQPool* pool = nullptr;
  XQLogger* logger = nullptr;
  SocketAppenderIO io{};
  std::thread writer;
};

// A frame's bytes: header in this host's order (or the other order) and body.
std::string frame(uint16_t id, const std::string& body, bool reversed = false);
std::string frameWithLength(uint16_t id, uint32_t length, const std::string& body, bool reversed = false);

}  // namespace xqtest
