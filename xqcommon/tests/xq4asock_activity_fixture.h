// A consumer socket appender listening on a dynamic loopback port, fake
// producers connected to it, and a memory appender on the "prod" loggers
// that shows what the consumer re-logged (layout "%c|%p|%m|%X{region}").
// The suite names hold "Thread" so that the ThreadSanitizer run takes them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"
#include "xq4asock_consumer.h"
#include "xq4asock_fake_producer.h"
#include "xq4asock_test_fixture.h"
#include "xq4asock_test_support.h"
#include "xqk/host.h"

// Runs both ends of the socket conversation in one process. startConsumer configures and activates
// a listening appender, keyed and executing take a fake producer to the state a test needs, and
// relogged reads what reached the memory sink. The consumer handles its connections on a thread of
// its own, so a test has to wait for a result with waitFor before it checks it. At the end the
// producers close first, then the sinks go, and the TCP extension the sockets came from is
// destroyed after them.
inline constexpr char kKey[] = "activity-key";

// What startConsumer should set. Apart from the threshold, which is passed on even when 0, a
// member left at zero, false or empty leaves the matching option untouched.
struct ConsumerOptions {
  std::string pattern;
  std::vector<std::array<std::string, 3>> constants;  // name, value pattern, default
  int threshold = 0;
  bool nonBlocking = false;
  int maxMessageSize = 0;  // 0: the default
  bool tls = false;
  int maxClients = 0;
};

// Constants of a connection made in the test's own memory.
struct ConstantList {
  // The newest constant is at the head, so a walk meets the constants in the reverse of the order
  // they were added.
  ConnectedProducerConstant* head = nullptr;
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::u32string> values;
  void add(const std::string& name, const std::string& value) {
    const std::u32string n = xqtest::u32(name);
    values.push_back(xqtest::u32(value));
    // The name's characters follow the record in the same block, without a terminator; nameLength
    // alone bounds them.
    blocks.emplace_back(new char[sizeof(ConnectedProducerConstant) + n.size() * sizeof(XQChar)]);
    auto* c = reinterpret_cast<ConnectedProducerConstant*>(blocks.back().get());
    std::memcpy(c->nameText, n.data(), n.size() * sizeof(XQChar));
    c->name = c->nameText;
    c->nameLength = n.size();
    c->value = reinterpret_cast<XQChar*>(values.back().data());
    c->valueLength = values.back().size();
    c->next = head;
    head = c;
  }
};

class ConsumerThreadActivities : public SocketAppenderTest {
 protected:
  void SetUp() override {
    SocketAppenderTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    tcp = reinterpret_cast<XQItcpExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqitcp"), 6, nullptr));
    ASSERT_NE(tcp, nullptr);
    // Gives keyFrame a pool that does not belong to the consumer under test.
    testPool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &::poolParms, nullptr, "fake producers");
    sink = memorySink("prod", "%c|%p|%m|%X{region}");
    ASSERT_NE(sink, nullptr);
  }
  void TearDown() override {
    // Closes the sockets while the TCP extension they were connected through still exists.
    producers.clear();
    // The consumer notices a closed socket on its own thread, so its producers disappear a little
    // later. A timeout is not reported here; teardown just goes on.
    for (XQAppender* c : consumers) waitFor([&] { return producerCount(c) == 0; });
    for (auto& [logger, appender] : sinks) {
      xqk::detachAppender(logger, appender);
      xqk::releaseAppender(appender);
    }
    // TearDown also runs when an assertion in SetUp stopped it early, so tcp may still be null.
    if (tcp) tcp->control->reset();
    xq::destroyObject(testPool);
    xq::destroyObject(tcp);
    SocketAppenderTest::TearDown();
  }

  // A memory appender with the layout on the logger (and its descendants).
  XQAppender* memorySink(const std::string& logger, const std::string& pattern) {
    XQAppender* a = xqk::createAppender("MemoryAppender", "sink." + logger);
    if (!a) return nullptr;
    xqk::setAppenderLayout(a, xqk::createLayout(0, pattern));
    xqk::activateAppender(a);
    xqk::attachAppender(logger, a);
    // Recorded so that TearDown detaches and releases it; the caller must not do so as well.
    sinks.emplace_back(logger, a);
    return a;
  }

  // Returns null if the appender cannot be made or activated. Only an activated consumer is listed
  // in consumers, whose size also numbers the names: consumer0, consumer1 and so on.
  XQAppender* startConsumer(const ConsumerOptions& o) {
    XQAppender* a = make("consumer" + std::to_string(consumers.size()));
    if (!a) return nullptr;
    std::vector<std::u32string> texts;
    // The pointers t hands out lead into strings held by this vector, and growing it would move
    // short strings along with their characters. Four texts besides three for each constant leave
    // room for 20 constants: 4 + 3 * 20 = 64.
    texts.reserve(64);
    auto t = [&](const std::string& s) {
      texts.push_back(xqtest::u32(s));
      return reinterpret_cast<const XQChar*>(texts.back().c_str());
    };
    std::vector<SockParmsConstant> constants;
    for (const auto& c : o.constants) constants.push_back({t(c[0]), t(c[1]), t(c[2])});
    SocketAppenderParms parms{};
    parms.host = t("127.0.0.1");
    // Port 0 lets the system choose a free port; portOf reads the chosen one after activation.
    parms.port = t("0");
    parms.key = t(kKey);
    parms.flags = SOCK_FLAG_CLONE;
    parms.pattern = o.pattern.empty() ? nullptr : t(o.pattern);
    parms.constantCount = int32_t(constants.size());
    parms.constants = constants.data();
    parms.threshold = uint32_t(o.threshold);
    using ApplyFn = XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*);
    EXPECT_EQ(fn<ApplyFn>("xq4asockApplyParameters")(a, &parms, nullptr), 0u);
    EXPECT_EQ(set(a, "runMode", "consumer"), 0u);
    if (o.maxMessageSize) {
      EXPECT_EQ(set(a, "maxMessageSize", std::to_string(o.maxMessageSize)), 0u);
    }
    if (o.nonBlocking) {
      EXPECT_EQ(set(a, "nonBlocking", "true"), 0u);
    }
    if (o.maxClients) {
      EXPECT_EQ(set(a, "maxClients", std::to_string(o.maxClients)), 0u);
    }
    if (o.tls) {
      const auto& certs = xq::test::TestCertificates::get();
      EXPECT_EQ(set(a, "protocol", "TLS"), 0u);
      EXPECT_EQ(set(a, "SslCertificate", certs.serverCert), 0u);
      EXPECT_EQ(set(a, "SslPrivateKey", certs.serverKey), 0u);
    }
    // The options are all in place by now; activation is what makes the consumer listen.
    const XQStatus st = xqk::activateAppender(a);
    EXPECT_EQ(st, 0u);
    if (st != 0) return nullptr;
    consumers.push_back(a);
    return a;
  }

  int32_t portOf(XQAppender* c) { return priv(c)->port; }
  XQPool* pool() { return testPool; }

  // Connected and keyed: the consumer answered key accepted.
  std::unique_ptr<xqtest::FakeProducer> keyed(XQAppender* c, bool tls = false) {
    // A failure at any step gives null, and the half-open connection closes with p.
    auto p = xqtest::FakeProducer::connect(tcp, portOf(c), tls);
    if (!p) return nullptr;
    if (!p->send(xqtest::keyFrame(testPool, kKey, uint64_t(time(nullptr)), uint16_t(portOf(c))))) return nullptr;
    xqtest::Frame f;
    // Reads exactly one frame, so whatever the consumer sends next is left for the caller.
    if (p->read(f) != xqtest::ReadResult::FRAME || f.id != SA_MSG_KEY_ACCEPTED) return nullptr;
    return p;
  }
  // Keyed and configured: the connection is executing.
  std::unique_ptr<xqtest::FakeProducer> executing(XQAppender* c, bool clone = false, bool constants = false,
                                                  bool tls = false) {
    auto p = keyed(c, tls);
    if (!p || !p->configure(clone, constants)) return nullptr;
    return p;
  }

  std::vector<xqk::MemoryRecord> relogged() { return xqk::memoryRecords(sink); }
  // Waits up to ms (four times as long under the thread checker, which
  // slows the consumer's thread as much as the test's).
  static bool waitFor(const std::function<bool()>& done, int ms = 5000) {
#ifdef __SANITIZE_THREAD__
    ms *= 4;
#endif
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so it is tried at least once and once more
    // after the last sleep.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static std::vector<std::string> consumerLogged(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents()) {
      if (e.logger == "Logging.Appender.Socket.Consumer" && e.text.find(text) != std::string::npos)
        out.push_back(e.text);
    }
    return out;
  }
  static int64_t producerCount(XQAppender* c) {
    XQTrack* t = sockOf(c)->state.consumer.producers;
    int64_t n = 0;
    // A missing tracker or a failed count gives -1, so waiting for zero cannot succeed by mistake.
    if (!t || xq::slotFn<xq::TrackCountFn>(t, xq::TRACK_COUNT)(t, &n) != 0) return -1;
    return n;
  }
  static const ConnectedProducer* firstProducer(XQAppender* c) {
    XQTrack* t = sockOf(c)->state.consumer.producers;
    // Indexes can be empty where entries were removed, so the first 64 are probed until one holds
    // a producer. The result is borrowed and lasts only as long as that connection.
    for (uint32_t i = 0; t && i < 64; ++i)
      if (XQTrackEntry* e = xq::slotFn<xq::TrackByIndexFn>(t, xq::TRACK_BY_INDEX)(t, 0, 0, i))
        return static_cast<const ConnectedProducer*>(e->resource);
    return nullptr;
  }

  XQItcpExt* tcp = nullptr;
  XQPool* testPool = nullptr;
  XQAppender* sink = nullptr;
  std::vector<std::pair<std::string, XQAppender*>> sinks;
  std::vector<XQAppender*> consumers;
  std::vector<std::unique_ptr<xqtest::FakeProducer>> producers;
};
