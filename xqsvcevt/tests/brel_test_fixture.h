// A booted kernel with the service-event extension and the stand-in broker:
// connection records, events, listeners that collect what they receive, and
// senders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "brel_fixture.h"
#include "svcevt_fixture.h"

namespace svctest {

// What a listener's callback was given, copied while it ran.
struct Got {
  std::string contentType, address, subject, body;
  bool hasPayload = false;
  nlohmann::json payload;
  uint64_t thread = 0;
};

struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Got> got;
  XQStringExt* stringExt = nullptr;
  // Waits until n events arrived; false after the time-out.
  bool waitFor(size_t n, int millis = 3000);
  std::vector<Got> snapshot();
  static void callback(ServiceEvent* event, void* context);
};

class BrelTest : public SvcEventTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record that connects to the test broker: host and port, user and
  // password, and the broker type "amqp091".
  xqSvcEventConnectionInfo info() const;
  // A listener on the filter (and the address, default when null), made
  // but not connected.
  xqSvcEventListener* newListener(Collector* c, const char32_t* filter = nullptr, const char32_t* address = nullptr);
  // The same, connected to the test broker with its queue bound.
  xqSvcEventListener* listening(Collector* c, const char32_t* filter = nullptr, const char32_t* address = nullptr);
  xqSvcEventSender* connectedSender();
  // An event dictionary parsed from JSON text in the test pool.
  XQDictionaryObj* eventFrom(const nlohmann::json& j);
  // An envelope with the address and subject headers.
  XQDictionaryObj* event(const std::string& address, const std::string& subject, const nlohmann::json& payload = {{"n", 1}});
  // Publishes raw bytes on the test broker, as another publisher would.
  void publishRaw(const std::string& address, const std::string& subject, const std::string& body);
  // Log lines of a logger at a level.
  std::vector<xqk::LogEvent> logged(const std::string& logger, int level);

  std::unique_ptr<xqtest::BrelBroker> broker;
  size_t blocksAtStart = 0;
};

std::string text(const XQStringObj* s);
// Whether a kernel event is posted.
bool posted(XQEvent* event);
inline uint64_t millisSince(std::chrono::steady_clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

}  // namespace svctest
