// The producer's tests: a fake consumer made of raw frames over loopback
// TCP, TLS or one end of a socket pair, and a fixture with an extension
// record of its own per test, producers made on it, and the pools' live
// blocks checked once the producers and the record are gone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel_fixture.h"
#include "xq/logfacility.h"
#include "xq4asock.h"
#include "xq4asock_io.h"
#include "xq4asock_producer.h"
#include "xqitcp.h"

namespace xqtest {

enum class Link { TCP, TLS, PAIR_CLS, PAIR_NAME };
const char* linkName(Link link);

// One frame as the producer wrote it.
struct Frame {
  uint16_t magic = 0;
  uint16_t id = 0;
  std::string body;
};

// Frames of the consumer's script, in this host's order (or the other).
std::string keyAccepted(bool reversed = false);
std::string capability(uint16_t word, const std::string& payload = "", bool reversed = false);
std::string capabilitiesComplete(bool reversed = false);
std::string constantDefinition(const std::string& name, const std::string& pattern, const std::string& def);
std::string loggerDefinition(uint8_t level, const std::string& name);
std::string configurationComplete(bool reversed = false);
// Key accepted, capabilities complete, the configuration given, complete.
std::string handshake(const std::string& capabilities = "", const std::string& configuration = "");

// A consumer that writes its script as soon as the producer is connected
// and then reads everything the producer writes (unless paused).
class FakeConsumer {
 public:
  FakeConsumer(XQItcpExt* tcp, Link link, std::string script);
  ~FakeConsumer();
  FakeConsumer(const FakeConsumer&) = delete;
  FakeConsumer& operator=(const FakeConsumer&) = delete;

  int32_t port() const { return port_; }
  int producerFd() const { return producerFd_; }
  int accepted() const { return accepted_.load(); }
  // Stops or resumes reading: a stopped consumer reads nothing until the
  // test resumes it.
  void pause(bool paused) { paused_ = paused; }
  // Closes the consumer's end of the connection.
  void hangUp();

  std::vector<Frame> frames() const;
  std::vector<Frame> framesOf(uint16_t id) const;
  // Waits (up to five seconds) until the predicate holds on the frames.
  bool waitFor(const std::function<bool(const std::vector<Frame>&)>& done) const;
  bool waitForCount(uint16_t id, size_t count) const;

 private:
  void run();

  XQItcpExt* tcp_;
  Link link_;
  std::string script_;
  XQItcpSocket* listener_ = nullptr;
  XQItcpSocket* pairEnd_ = nullptr;
  std::atomic<XQItcpSocket*> conn_{nullptr};
  int32_t port_ = 0;
  int producerFd_ = -1;
  std::atomic<int> accepted_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string stream_;
  std::thread thread_;
};

// An event line as read back.
struct EventLine {
  int16_t dropped = 0;
  uint8_t level = 0;
  std::string source, line, logger, text;
};
EventLine eventLine(const Frame& f);
std::vector<EventLine> eventLines(const std::vector<Frame>& frames);

class ProducerTest : public KernelTest {
 protected:
  static constexpr const char* kKey = "producer-test-key-4711";

  void SetUp() override;
  void TearDown() override;

  // A producer appender on the test's extension record for the consumer's
  // link, with more options after the link's own.
  XQAppender* producer(const FakeConsumer& consumer, Link link,
                       const std::vector<std::pair<std::string, std::string>>& options = {});
  // Destroys a producer before the test ends.
  void release(XQAppender* a);
  // The extension record again, with the launch extension loaded or not.
  void reloadExtension(bool withLaunch);

  // Appends one event straight to the producer's role, as the facility
  // would after rendering it.
  static void append(XQAppender* a, XQLogger* logger, const std::vector<std::string>& lines,
                     const char* path = "src/file.cpp", const char* line = "42", int32_t level = 4);
  static SockProducerState& state(XQAppender* a) { return sockOf(a)->state.producer; }
  static std::vector<std::string> pending(XQAppender* a);
  XQStatus setConstant(const std::string& name, const std::string& value);
  static bool logged(const std::string& text);

  SockExt* ext = nullptr;
  XQItcpExt* tcp = nullptr;
  std::vector<XQAppender*> made;
  size_t blocks = 0, pools = 0;
};

}  // namespace xqtest
