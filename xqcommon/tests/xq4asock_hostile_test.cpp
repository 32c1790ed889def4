// Hostile peers at a consumer socket appender, each while a good producer
// keeps sending events: the good producer's events all arrive, only the bad
// connection is closed, nothing an unauthenticated peer sends is re-logged,
// and the listen thread keeps serving. Their time limits fit a plain build;
// the ThreadSanitizer run takes the consumer's other suites.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "xq4asock_activity_fixture.h"

using namespace xqtest;

namespace {

// A plain socket for the peers that misbehave below the frame level.
int rawConnect(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void resetClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Sends event lines on logger "prod.good" from a thread of its own until stopped.
class GoodProducer {
 public:
  explicit GoodProducer(std::unique_ptr<FakeProducer> p) : p_(std::move(p)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        EventLine e;
        e.logger = "prod.good";
        e.text = "good " + std::to_string(sent_.load());
        if (!p_->send(eventLineFrame(e))) {
          failed_ = true;
          return;
        }
        ++sent_;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~GoodProducer() { stop(); }
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }
  int sent() const { return sent_; }
  bool failed() const { return failed_; }

 private:
  std::unique_ptr<FakeProducer> p_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<int> sent_{0};
};

}  // namespace

class ConsumerHostilePeers : public ConsumerThreadActivities {
 protected:
  size_t countOf(const std::string& logger) {
    size_t n = 0;
    for (const auto& r : relogged()) n += r.logger == logger;
    return n;
  }
  // Connections the consumer has taken in since the kernel's captures were cleared.
  static int acceptedTotal() { return int(consumerLogged(">> ConsumerCreateConnectedProducer(").size()); }
};

TEST_F(ConsumerHostilePeers, EachBadPeerClosesOnlyItsOwnConnection) {
  ConsumerOptions o;
  // A configuration larger than the small socket buffers of the row that
  // stops reading.
  o.constants = {{"big", "", std::string(256 * 1024, 'd')}};
  // Without the I/O traces, so that the 1,000 connections below go quickly.
  xqk::setLoggerLevel("Logging.Appender.Socket.Consumer", 3);
  XQAppender* c = startConsumer(o);
  ASSERT_NE(c, nullptr);
  const int32_t port = portOf(c);
  const uint64_t now = uint64_t(time(nullptr));
  EventLine bad;
  bad.logger = "prod.bad";

  struct Row {
    const char* name;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"a wrong key",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         ASSERT_TRUE(p->send(keyFrame(pool(), "wrong", now, uint16_t(port)) + eventLineFrame(bad)));
         EXPECT_TRUE(p->closedWithin());
       }},
      {"event lines with no key",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         p->send(eventLineFrame(bad) + eventLineFrame(bad) + eventLineFrame(bad));
         EXPECT_TRUE(p->closedWithin());
       }},
      {"a header announcing 4 GiB in the key state",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         ASSERT_TRUE(p->send(frameWithLength(SA_MSG_KEY, 0xFFFFFFFFu, std::string(100, 'g'))));
         EXPECT_TRUE(p->closedWithin(1000));
       }},
      {"a header of any other length than a key's, with no body",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         ASSERT_TRUE(p->send(frameWithLength(SA_MSG_KEY, SA_KEY_BODY_BYTES + 1, "")));
         EXPECT_TRUE(p->closedWithin(1000));
       }},
      {"a 100 MiB body after the key",
       [&] {
         auto p = keyed(c);
         ASSERT_TRUE(p);
         p->send(frameWithLength(SA_MSG_EVENT_LINE, 100u << 20, std::string(4096, 'b')));
         EXPECT_TRUE(p->closedWithin(1000));
       }},
      {"half a header, then silence",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         ASSERT_TRUE(p->send(frame(SA_MSG_KEY, std::string(42, 'k')).substr(0, 4)));
         Frame f;
         EXPECT_EQ(p->read(f, 300), ReadResult::TIMEOUT);
       }},
      {"half a body, then silence",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         ASSERT_TRUE(p->send(keyFrame(pool(), kKey, now, uint16_t(port)).substr(0, 30)));
         Frame f;
         EXPECT_EQ(p->read(f, 300), ReadResult::TIMEOUT);
       }},
      {"a byte at a time, slowly",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         const std::string key = keyFrame(pool(), kKey, now, uint16_t(port));
         for (size_t i = 0; i < 5; ++i) {
           ASSERT_TRUE(p->send(key.substr(i, 1)));
           std::this_thread::sleep_for(std::chrono::milliseconds(120));
         }
       }},
      {"an unknown magic",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         p->send(std::string(50, 'X'));
         EXPECT_TRUE(p->closedWithin());
       }},
      {"garbage in the other byte order",
       [&] {
         auto p = FakeProducer::connect(tcp, port);
         p->send(frame(SA_MSG_EVENT_LINE, std::string(42, '\x7f'), true) + eventLineFrame(bad, true));
         EXPECT_TRUE(p->closedWithin());
       }},
      {"a reset in the middle of a frame",
       [&] {
         const int fd = rawConnect(port);
         ASSERT_GE(fd, 0);
         const std::string key = keyFrame(pool(), kKey, now, uint16_t(port));
         ASSERT_EQ(::send(fd, key.data(), 20, MSG_NOSIGNAL), 20);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         resetClose(fd);
       }},
      {"1,000 connections opened and closed",
       [&] {
         // In batches below the listen backlog, so that no connect waits for
         // the system to retry it.
         const int before = acceptedTotal();
         for (int i = 0; i < 1000; ++i) {
           if (i % 50 == 0) {
             ASSERT_TRUE(waitFor([&] { return acceptedTotal() - before >= i; })) << i;
           }
           const int fd = rawConnect(port);
           ASSERT_GE(fd, 0) << i;
           ::close(fd);
         }
       }},
      {"a producer that stops reading during configuration",
       [&] {
         tcp->control->bufferSize(4096);
         auto p = keyed(c);
         tcp->control->bufferSize(0);
         ASSERT_TRUE(p);
         ASSERT_TRUE(p->send(capabilityFrame(SA_CAP_CONSTANTS) + emptyFrame(SA_MSG_CAPABILITIES_COMPLETE)));
         // Nothing is read until the consumer has given up on the configuration.
         EXPECT_TRUE(waitFor([&] { return producerCount(c) == 1; }, 4000));
         EXPECT_TRUE(p->closedWithin());
       }},
  };

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto goodConnection = executing(c);
    ASSERT_TRUE(goodConnection);
    const size_t before = countOf("prod.good");
    GoodProducer good(std::move(goodConnection));
    ASSERT_TRUE(waitFor([&] { return good.sent() > 3; }));
    r.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int sent = good.stop();
    EXPECT_FALSE(good.failed());
    // Every good event arrives, nothing of the bad peer's does, and the bad
    // connection is gone while the good one stays.
    EXPECT_TRUE(waitFor([&] { return countOf("prod.good") == before + size_t(sent); }))
        << countOf("prod.good") - before << " of " << sent;
    EXPECT_EQ(countOf("prod.bad"), 0u);
    EXPECT_TRUE(waitFor([&] { return producerCount(c) == 1; })) << producerCount(c);
  }
  // The listen thread still serves a new producer.
  auto last = executing(c);
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->send(eventLineFrame({})));
  EXPECT_TRUE(waitFor([&] { return countOf("prod") == 1; }));
}

TEST_F(ConsumerHostilePeers, AtATlsConsumerStalledHandshakesAndPlainClientsHoldOnlyThemselves) {
  ConsumerOptions o;
  o.tls = true;
  XQAppender* c = startConsumer(o);
  ASSERT_NE(c, nullptr);
  auto goodConnection = executing(c, false, false, true);
  ASSERT_TRUE(goodConnection);
  GoodProducer good(std::move(goodConnection));
  ASSERT_TRUE(waitFor([&] { return good.sent() > 3; }));

  // A client hello that never completes, and a plain client's key.
  const int stalled = rawConnect(portOf(c));
  ASSERT_GE(stalled, 0);
  const char hello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
  ASSERT_EQ(::send(stalled, hello, sizeof hello - 1, MSG_NOSIGNAL), ssize_t(sizeof hello - 1));
  auto plain = FakeProducer::connect(tcp, portOf(c));
  ASSERT_TRUE(plain);
  plain->send(keyFrame(pool(), kKey, uint64_t(time(nullptr)), uint16_t(portOf(c))) + eventLineFrame({}));
  EXPECT_TRUE(plain->closedWithin());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int sent = good.stop();
  EXPECT_FALSE(good.failed());
  EXPECT_TRUE(waitFor([&] { return countOf("prod.good") == size_t(sent); }));
  EXPECT_EQ(countOf("prod"), 0u);
  EXPECT_EQ(producerCount(c), 2);  // the good producer and the stalled handshake
  ::close(stalled);
  EXPECT_TRUE(waitFor([&] { return producerCount(c) == 1; }));
}

// ---------------------------------------------------------------- places held without a key

// Connections that connect and send nothing hold no place among maxClients:
// a producer with the key gets in beside them, and they are closed once
// their key wait has passed.
TEST_F(ConsumerHostilePeers, IdleConnectionsLockNoProducerOutAndAreClosedInTime) {
  XQAppender* c = startConsumer({.maxClients = 4});
  ASSERT_NE(c, nullptr);
  std::vector<int> idle;
  const auto opened = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    idle.push_back(rawConnect(portOf(c)));
    ASSERT_GE(idle.back(), 0);
  }
  ASSERT_TRUE(waitFor([&] { return producerCount(c) == 5; }));
  auto good = executing(c);
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->send(eventLineFrame({})));
  EXPECT_TRUE(waitFor([&] { return countOf("prod") == 1; }));
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "closed before its key wait passed";
  }
  // Each idle connection ends once its wait has passed.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, SOCK_CONSUMER_KEY_WAIT_MS + 5000), 1);
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(SOCK_CONSUMER_KEY_WAIT_MS - 100));
  EXPECT_TRUE(waitFor([&] { return producerCount(c) == 1; }));
  EXPECT_EQ(consumerLogged("sent no key within").size(), 5u);
  ASSERT_TRUE(good->send(eventLineFrame({})));
  EXPECT_TRUE(waitFor([&] { return countOf("prod") == 2; }));
}

// Connections waiting for their key are bounded apart: past the bound the
// oldest is closed to make room, and a producer with the key still gets in.
TEST_F(ConsumerHostilePeers, WaitingForTheKeyIsBoundedByClosingTheOldest) {
  xqk::setLoggerLevel("Logging.Appender.Socket.Consumer", 3);
  XQAppender* c = startConsumer({.maxClients = 2});
  ASSERT_NE(c, nullptr);
  std::vector<int> idle;
  for (int i = 0; i < SOCK_CONSUMER_KEY_WAITERS; ++i) {
    idle.push_back(rawConnect(portOf(c)));
    ASSERT_GE(idle.back(), 0);
    ASSERT_TRUE(waitFor([&] { return producerCount(c) == i + 1; })) << i;
  }
  auto good = keyed(c);
  ASSERT_TRUE(good);
  EXPECT_EQ(producerCount(c), SOCK_CONSUMER_KEY_WAITERS);
  // The oldest went; the second oldest is still open.
  pollfd p{idle[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  char byte;
  EXPECT_LE(::recv(idle[0], &byte, 1, 0), 0);
  pollfd second{idle[1], POLLIN, 0};
  EXPECT_EQ(poll(&second, 1, 0), 0);
  EXPECT_EQ(consumerLogged("Too many connections waiting for their key").size(), 1u);
  for (int fd : idle) ::close(fd);
}

// maxClients counts connections whose key was accepted, and holds one more
// than its value: the key of the next is refused and it is closed, and a
// socket-pair end past the limit is refused in the caller's journal.
TEST_F(ConsumerHostilePeers, MaxClientsAdmitsOneMoreKeyedThanItsValue) {
  XQAppender* c = startConsumer({.maxClients = 2});
  ASSERT_NE(c, nullptr);
  const int idle = rawConnect(portOf(c));
  ASSERT_GE(idle, 0);
  std::vector<std::unique_ptr<FakeProducer>> admitted;
  for (int i = 0; i < 3; ++i) {
    admitted.push_back(keyed(c));
    ASSERT_TRUE(admitted.back()) << i;
  }
  auto fourth = FakeProducer::connect(tcp, portOf(c));
  ASSERT_TRUE(fourth);
  ASSERT_TRUE(fourth->send(keyFrame(pool(), kKey, uint64_t(time(nullptr)), uint16_t(portOf(c)))));
  EXPECT_TRUE(fourth->closedWithin());
  EXPECT_EQ(consumerLogged("   Exceeded number of allowed connected producers").size(), 1u);
  EXPECT_TRUE(waitFor([&] { return producerCount(c) == 4; }));  // the three and the idle one

  XQItcpSocket* consumerEnd = nullptr;
  auto pair = FakeProducer::pair(tcp, &consumerEnd);
  ASSERT_TRUE(pair);
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, nullptr, nullptr, "handle");
  using CreateFn = ConnectedProducer* (*)(XQAppender*, uint8_t, XQItcpSocket*, XQJnl*);
  EXPECT_EQ(fn<CreateFn>("ConsumerCreateConnectedProducer")(c, 0, consumerEnd, jnl), nullptr);
  bool journaled = false;
  for (const auto& l : xqk::journalLines()) journaled |= l.status == SOCK_CONSUMER_TOO_MANY;
  EXPECT_TRUE(journaled);
  xq::destroyObject(jnl);
  ::close(idle);
}
