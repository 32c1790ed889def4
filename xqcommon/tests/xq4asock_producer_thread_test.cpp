// Eight threads log through one producer while another sets run-time
// constants: every event that is not counted as dropped arrives whole, and
// the lines of different events never interleave. A non-blocking producer's
// consumer stops reading part way and stays stopped until every logging
// call has returned; once it reads again, the constant's latest value comes
// before the next event.
#include <atomic>
#include <cstdio>
#include <thread>

#include "xq/status.h"
#include "xq4asock_producer_fixture.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

using namespace xq;
using namespace xqtest;

namespace {

class ProducerThreads : public ProducerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProducerThreads, EventsArriveWholeOrCounted) {
  const bool nonBlocking = GetParam();
  constexpr int kThreads = 8;
  constexpr int kEvents = 300;
  if (nonBlocking) tcp->control->bufferSize(8192);
  FakeConsumer consumer(tcp, Link::TCP,
                        handshake(nonBlocking ? capability(SA_CAP_NON_BLOCKING) : "",
                                  constantDefinition("Run.Time", "%S{OSENV.PRODUCER_TEST_UNSET}", "")));
  XQAppender* a = producer(consumer, Link::TCP);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(pending(a), std::vector<std::string>{"Run.Time"});

  std::atomic<bool> logging{true};
  std::thread setter([&] {
    for (int n = 0; logging; ++n) {
      EXPECT_EQ(setConstant("Run.Time", "value-" + std::to_string(n)), 0u);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> loggers;
  std::atomic<int> finished{0};
  for (int t = 0; t < kThreads; ++t) {
    loggers.emplace_back([&, t] {
      XQLogger* logger = xqk::logger("threads.t" + std::to_string(t));
      const std::string padding(200 + 37 * t, char('a' + t));
      for (int e = 0; e < kEvents; ++e) {
        const std::string id = std::to_string(t) + ":" + std::to_string(e);
        // The consumer of a non-blocking producer stops reading for good.
        if (nonBlocking && t == 0 && e == kEvents / 3) consumer.pause(true);
        // A constant set before each event as well, so that one is due at
        // nearly every append; with the long line last, the stopped stream
        // most often refuses the write after it, a constant's.
        EXPECT_EQ(setConstant("Run.Time", "value-" + id), 0u);
        append(a, logger, {id + " first", id + " second " + padding});
      }
      ++finished;
    });
  }
  // Every logging call returns while the consumer stays stopped; a call that
  // waits for it fails the test once the consumer is let go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (finished < kThreads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool returned = finished == kThreads;
  consumer.pause(false);
  for (std::thread& th : loggers) th.join();
  logging = false;
  setter.join();
  ASSERT_TRUE(returned) << "a logging call waited for the stopped consumer";
  ASSERT_EQ(setConstant("Run.Time", "latest"), 0u);
  // Last events from this thread until one goes out whole: they finish what
  // is half written and carry what is still counted. Each is numbered, so
  // that the one that went out last shows that all before it arrived.
  int lastAttempts = 0;
  for (;; ++lastAttempts) {
    ASSERT_LT(lastAttempts, 5000);
    const int32_t droppedBefore = state(a).dropped;
    append(a, xqk::logger("threads.last"), {"last " + std::to_string(lastAttempts)});
    if (state(a).dropped != droppedBefore + 1 && state(a).toSend == state(a).sent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string lastText = "last " + std::to_string(lastAttempts);
  ASSERT_TRUE(consumer.waitFor([&](const std::vector<Frame>& fs) {
    for (const EventLine& e : eventLines(fs))
      if (e.text == lastText) return true;
    return false;
  }));

  // Walk the stream: the two lines of an event are adjacent, every frame is
  // whole, and constants come as whole frames between events; the last
  // constant before the first "last" carries the latest value.
  int64_t dropped = 0, whole = 0, lasts = 0;
  std::string open;  // an event whose first line arrived
  std::string constantBeforeLast;
  for (const Frame& f : consumer.frames()) {
    if (f.id == SA_MSG_CONSTANT) {
      if (lasts == 0) constantBeforeLast = f.body;
      if (f.body != std::string("Run.Time\0latest\0", 16)) {
        EXPECT_EQ(f.body.rfind(std::string("Run.Time\0value-", 15), 0), 0u);
      }
      continue;
    }
    if (f.id != SA_MSG_EVENT_LINE) continue;
    const EventLine e = eventLine(f);
    // Every line of an event carries the count in its fixed part.
    if (e.text.rfind("last ", 0) == 0) {
      dropped += e.dropped;
      ++lasts;
      continue;
    }
    const std::string id = e.text.substr(0, e.text.find(' '));
    const bool first = e.text.find(" second") == std::string::npos;
    const int t = std::stoi(id.substr(0, id.find(':')));
    EXPECT_EQ(e.logger, "threads.t" + std::to_string(t));
    if (first) {
      dropped += e.dropped;
      EXPECT_EQ(e.text, id + " first");
      // An event whose second line was dropped was counted.
      open = id;
    } else {
      EXPECT_EQ(e.text, id + " second " + std::string(200 + 37 * t, char('a' + t)));
      EXPECT_EQ(open, id) << "lines of different events interleaved";
      if (open == id) ++whole;
      open.clear();
    }
  }
  EXPECT_EQ(constantBeforeLast, std::string("Run.Time\0latest\0", 16));
  const int64_t attempts = int64_t(kThreads) * kEvents + lastAttempts + 1;
  dropped += state(a).dropped;
  if (nonBlocking) {
    // Each attempt arrived whole or was counted.
    EXPECT_EQ(whole + lasts + dropped, attempts);
  } else {
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(whole, int64_t(kThreads) * kEvents);
  }
  EXPECT_TRUE(state(a).active);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProducerThreads, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "nonBlocking" : "blocking"); });

}  // namespace
