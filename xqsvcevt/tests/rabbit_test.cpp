// The RabbitMQ listener against a real broker (one per program): queues and
// bindings as the broker lists them, delivery into the callback, refusals,
// reconnects, TLS, the reply check, and events sent over the Brel provider
// through Consul discovery into RabbitMQ.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "brel_test_fixture.h"
#include "consul_standin.h"
#include "rabbitmq_fixture.h"
#include "test_certificates.h"
#include "xqk/host.h"
#include "xqsvcevtprov.h"

using namespace xq;
using namespace svctest;
using json = nlohmann::json;
using xq::test::RabbitBroker;
using xq::test::RabbitClient;
using xq::test::TestCertificates;

namespace {

// Most tests here follow one path: a listener is made with a filter and an identifier, connected,
// and from then on its own thread hands deliveries to a Collector, while a separate client
// publishes to the exchange. The test waits on the Collector and reads captured log lines to learn
// how far the provider got. A listener must be connected before anything is published, since its
// queue and binding come from the connect, and must be destroyed before its Collector goes out of
// scope. Relay and TlsPresenter take the broker's place where silence or a bad certificate is
// needed. The variables below are process-wide, so the fixture clears them around each test.
const char* const kVariables[] = {"CONSUL_HTTP_ADDR", "ZOV_CONSUL_SERVER_SERVICE_HOST", "ZOV_TLS_LISTENER_ENABLED",
                                  "CONSUL_TOKEN", "BREL_TLS_ENABLED", "ZOV_EVENT_ENCRYPTION_ENABLED"};

// A socket bound to a free loopback port, listening when a backlog is given;
// its port in *port.
int loopbackSocket(int* port, int backlog = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
  // then reads back which port was given.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // With no backlog the port is taken but refuses connections, which is enough for a caller that
  // just wants a port number.
  if (backlog > 0) listen(fd, backlog);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

class RabbitTest : public BrelTest {
 protected:
  void SetUp() override {
    // Cleared before the base setup, so that nothing it starts can pick up a Consul address or a
    // TLS or encryption switch from the shell.
    for (const char* v : kVariables) unsetenv(v);
    BrelTest::SetUp();
    xqk::clearCaptures();
    // Several tests look for lines at XQ_LOG_FINER, so both loggers are opened up here; the
    // captures are emptied first to keep an earlier test's lines out.
    xqk::setLoggerLevel("App.xq.serviceEvent", 1);
    xqk::setLoggerLevel("App.xq.serviceEventListener", 1);
  }
  void TearDown() override {
    BrelTest::TearDown();
    // Tests set some of these themselves, such as the Consul address and the encryption switch,
    // and the next test must start without them.
    for (const char* v : kVariables) unsetenv(v);
  }
  static RabbitBroker& rabbit() { return RabbitBroker::shared(); }

  struct Tls {
    // An empty string means the setting is absent: connect() turns it into a null pointer in the
    // record.
    std::string certificate, privateKey, caList;
  };
  // A record naming the test broker, plain or over TLS.
  xqSvcEventConnectionInfo rabbitInfo(const char* password = RabbitBroker::kPassword, int port = 0) {
    // Zeroing leaves the TLS fields null unless a test fills them. The record holds bare pointers,
    // so a password or path passed in must stay alive until the connect call has returned.
    xqSvcEventConnectionInfo i{};
    i.hostU8 = "127.0.0.1";
    // Port 0 stands for the shared broker's plain port; TLS tests and those with a relay or a
    // broker of their own pass a port explicitly.
    i.port = port ? port : rabbit().port();
    i.userNameU8 = RabbitBroker::kUser;
    i.passwordU8 = password;
    i.brokerTypeU8 = "amqp091";
    return i;
  }
  xqSvcEventListener* rabbitListener(Collector* c, const char32_t* filter, const char* identifier) {
    xqSvcEventListener* l = newListener(c, filter);
    // A null identifier leaves the listener as newListener made it. EXPECT is used because ASSERT
    // cannot appear in a function that returns a value.
    if (identifier) EXPECT_EQ(l->setIdentifierU8(l, identifier), 0u);
    return l;
  }
  // Connects over "rabbit" (with TLS when given); the listener thread runs
  // once this returns 0.
  XQStatus connect(xqSvcEventListener* l, const std::optional<Tls>& tls = {}, const char* password = nullptr) {
    // Without TLS the port argument is 0, which rabbitInfo resolves to the plain port.
    xqSvcEventConnectionInfo i = rabbitInfo(password ? password : RabbitBroker::kPassword,
                                            tls ? rabbit().tlsPort() : 0);
    if (!tls) return l->conn.connect(&l->conn, X(U"rabbit"), &i);
    // The pointers lead into the caller's Tls, which outlives the connect call below.
    i.certificateU8 = tls->certificate.empty() ? nullptr : tls->certificate.c_str();
    i.privateKeyU8 = tls->privateKey.empty() ? nullptr : tls->privateKey.c_str();
    i.caListU8 = tls->caList.empty() ? nullptr : tls->caList.c_str();
    return l->conn.connectSSL(&l->conn, X(U"rabbit"), &i);
  }
  // Destroys a listener while another thread publishes to its binding, so
  // that the stop does not wait out a read time-out.
  static void destroyWhilePublishing(xqSvcEventListener* l, const std::string& routingKey) {
    // The routing key must match the listener's filter, or the messages pass it by and the stop
    // waits out the read after all. Events published here may still reach the callback, so the
    // Collector has to outlive this call and counts taken afterwards can be higher.
    std::atomic<bool> done{false};
    std::thread publisher([&] {
      RabbitClient client(rabbit().port());
      while (!done) {
        client.publish(RabbitBroker::kExchange, routingKey, "{}");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // Blocks until the listener has stopped. The flag is set after that and not before, so the
    // publisher keeps waking the listener for as long as the stop takes.
    xqobj::release(l);
    done = true;
    publisher.join();
  }
  static void publish(const std::string& routingKey, const std::string& body, const std::string& contentType = "") {
    // A new connection for each message, closed on return, so that a test which closes the
    // broker's connections does not leave a stale client behind.
    RabbitClient client(rabbit().port());
    client.publish(RabbitBroker::kExchange, routingKey, body, contentType);
  }
  std::vector<std::string> texts(const char* logger, int level) {
    std::vector<std::string> out;
    for (const auto& e : logged(logger, level)) out.push_back(e.text);
    return out;
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& what) {
    // This is a substring match, so an empty text is found in the first line there is:
    // contains(lines, "") asks whether anything was logged.
    for (const auto& l : lines)
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
};

TEST_F(RabbitTest, EventsReachTheCallbackFromANamedAutoDeleteQueue) {
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"orders.*", "xq-rabbit-named");
  // On failure the provider's error lines are printed, since the status alone does not tell which
  // step failed.
  ASSERT_EQ(connect(l), 0u) << ::testing::PrintToString(texts("App.xq.serviceEvent", XQ_LOG_ERROR));

  // Both flags start false, so a queue or binding missing from the broker's list fails the test
  // just as one with wrong attributes does.
  bool queue = false, binding = false;
  for (auto& row : rabbit().listQueues({"name", "auto_delete", "exclusive"}))
    if (row["name"] == "xq-rabbit-named") queue = row["auto_delete"] == "true" && row["exclusive"] == "false";
  for (auto& row : rabbit().listBindings({"source_name", "destination_name", "routing_key"}))
    if (row["destination_name"] == "xq-rabbit-named")
      binding = row["source_name"] == RabbitBroker::kExchange && row["routing_key"] == "orders.*";
  EXPECT_TRUE(queue);
  EXPECT_TRUE(binding);

  // Of these three, orders.* takes the first and the third. Two events are therefore expected, and
  // the second one received is the message whose body does not parse.
  publish("orders.created", R"({"id": "e-1", "n": 2})", "application/json");
  publish("other.created", R"({"n": 3})");
  publish("orders.broken", "not json {");
  ASSERT_TRUE(c.waitFor(2, 5000));
  const auto got = c.snapshot();
  EXPECT_EQ(got[0].address, RabbitBroker::kExchange);
  EXPECT_EQ(got[0].subject, "orders.created");
  EXPECT_EQ(got[0].contentType, "application/json");
  EXPECT_EQ(got[0].body, R"({"id": "e-1", "n": 2})");
  ASSERT_TRUE(got[0].hasPayload);
  EXPECT_EQ(got[0].payload["n"], 2);
  EXPECT_EQ(got[1].subject, "orders.broken");
  EXPECT_EQ(got[1].contentType, "");  // none was set
  EXPECT_EQ(got[1].body, "not json {");
  // A body that is not JSON is still delivered with its raw text; the missing payload and the
  // logged error are the signs of the failed parse.
  EXPECT_FALSE(got[1].hasPayload);
  EXPECT_TRUE(contains(texts("App.xq.serviceEvent", XQ_LOG_ERROR), "Could not parse event of type"));
  destroyWhilePublishing(l, "orders.stop");
  // The stop published orders.stop, which matches the filter too, so the count may have grown past
  // two.
  EXPECT_EQ(c.snapshot().size() >= 2, true);
}

TEST_F(RabbitTest, WithoutAnIdentifierTheBrokerNamesTheQueue) {
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"anon.#", nullptr);
  // A listener gets a built identifier; take it away.
  xqobj::release(l->identifier);
  // The released pointer must not stay in the listener, and null is what makes the connect declare
  // a queue without a name.
  l->identifier = nullptr;
  ASSERT_EQ(connect(l), 0u);
  EXPECT_TRUE(contains(texts("App.xq.serviceEvent", XQ_LOG_FINER), "Declaring RabbitMQ queue (empty)."));
  bool serverNamed = false;
  // The queue's name is not known beforehand, so its row is found by the routing key, which no
  // other test uses. RabbitMQ starts the names it makes up with "amq.gen-".
  for (auto& row : rabbit().listBindings({"destination_name", "routing_key"}))
    if (row["routing_key"] == "anon.#") serverNamed = row["destination_name"].rfind("amq.gen-", 0) == 0;
  EXPECT_TRUE(serverNamed);
  // In a topic filter # takes any number of words, so anon.# matches anon.x.y; a * would take
  // exactly one.
  publish("anon.x.y", "{}");
  EXPECT_TRUE(c.waitFor(1, 5000));
  destroyWhilePublishing(l, "anon.stop");
}

TEST_F(RabbitTest, TwoListenersInOneProcessUseSeparateQueues) {
  Collector a, b;
  xqSvcEventListener* la = rabbitListener(&a, U"pair.a", "xq-pair-a");
  xqSvcEventListener* lb = rabbitListener(&b, U"pair.b", "xq-pair-b");
  ASSERT_EQ(connect(la), 0u);
  ASSERT_EQ(connect(lb), 0u);
  // Each body names its intended receiver, so a message that landed in the other listener's queue
  // shows up in the payload checks below.
  for (int i = 0; i < 3; ++i) publish("pair.a", "{\"to\": \"a\"}");
  publish("pair.b", "{\"to\": \"b\"}");
  ASSERT_TRUE(a.waitFor(3, 5000));
  ASSERT_TRUE(b.waitFor(1, 5000));
  for (const Got& g : a.snapshot()) EXPECT_EQ(g.payload["to"], "a");
  for (const Got& g : b.snapshot()) EXPECT_EQ(g.payload["to"], "b");
  // The two stops run at the same time, each with a publisher for its own key, so one listener is
  // torn down while the other may still be reading.
  std::thread other([&] { destroyWhilePublishing(lb, "pair.b"); });
  destroyWhilePublishing(la, "pair.a");
  other.join();
}

TEST_F(RabbitTest, RefusedConnections) {
  // The socket is bound to learn a free port and closed at once, leaving a port on which nothing
  // listens, so a connect there is refused straight away.
  const int closedPort = [] {
    int port = 0;
    close(loopbackSocket(&port));
    return port;
  }();
  // A sender is refused after its login and channel.
  {
    xqSvcEventSender* s = nullptr;
    ASSERT_EQ(ext->createSender(ext, pool, &s), 0u);
    const xqSvcEventConnectionInfo i = rabbitInfo();
    // The refusal comes late: the log lines below show that login and channel were done and that
    // no queue was declared for a sender.
    EXPECT_EQ(s->conn.connect(&s->conn, X(U"rabbit"), &i), XQS_UNSUPPORTED);
    const auto steps = texts("App.xq.serviceEvent", XQ_LOG_FINER);
    EXPECT_TRUE(contains(steps, "Logging into RabbitMQ."));
    EXPECT_TRUE(contains(steps, "Opening RabbitMQ channel."));
    EXPECT_FALSE(contains(steps, "Declaring RabbitMQ queue"));
    xqobj::release(s);
  }
  struct Case {
    const char* what;
    const char* password;
    int port;
    // The closed port has no fixed text, so its empty string asks for no more than one error line.
    const char* message;  // logged at level 6
  } cases[] = {
      {"a wrong password", "wrong", 0, "Login: "},
      {"a closed port", RabbitBroker::kPassword, closedPort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the lines of the sender above and of the previous case, which could otherwise satisfy
    // the search.
    xqk::clearCaptures();
    xqSvcEventListener* l = rabbitListener(nullptr, U"refused", "xq-refused");
    xqSvcEventConnectionInfo i = rabbitInfo(c.password, c.port);
    EXPECT_EQ(l->conn.connect(&l->conn, X(U"rabbit"), &i), XQS_UNAVAILABLE);
    EXPECT_TRUE(contains(texts("App.xq.serviceEvent", XQ_LOG_ERROR), c.message));
    // The rejected password is the word "wrong", so finding that word in an error line would mean
    // the password had been logged.
    for (const auto& line : texts("App.xq.serviceEvent", XQ_LOG_ERROR)) EXPECT_EQ(line.find("wrong"), std::string::npos);
    xqobj::release(l);
  }
  // No record and no Consul: nothing names a host.
  xqSvcEventListener* l = rabbitListener(nullptr, U"refused", "xq-refused");
  // SetUp removed the Consul variables and the record is null, so the failure is XQS_INVALID and
  // not the XQS_UNAVAILABLE of a host that was tried.
  EXPECT_EQ(l->conn.connect(&l->conn, X(U"rabbit"), nullptr), XQS_INVALID);
  xqobj::release(l);
}

TEST_F(RabbitTest, TheLoopReconnectsWhenTheBrokerClosesItsConnection) {
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"again.#", "xq-again");
  ASSERT_EQ(connect(l), 0u);
  publish("again.1", "{\"n\": 1}");
  ASSERT_TRUE(c.waitFor(1, 5000));
  // Closes connections on the shared broker from its side, which the listener sees as a failed
  // read.
  rabbit().closeAllConnections();
  // The queue is declared again on reconnect; publish until one arrives.
  const auto start = std::chrono::steady_clock::now();
  // The queue is auto-delete and disappears with its consumer, and the exchange drops a message
  // that matches no queue. A single publish could fall into that gap, so this repeats, about every
  // 200 ms, for at most 15 seconds.
  while (c.snapshot().size() < 2 && millisSince(start) < 15000) {
    publish("again.2", "{\"n\": 2}");
    c.waitFor(2, 200);
  }
  ASSERT_GE(c.snapshot().size(), 2u);
  EXPECT_TRUE(contains(texts("App.xq.serviceEvent", XQ_LOG_FINER),
                       "Rabbit listener errored while reading events. Reconnecting."));
  destroyWhilePublishing(l, "again.stop");
}

TEST_F(RabbitTest, AQuietListenerStopsWithinOneReadTimeOut) {
  xqSvcEventListener* l = rabbitListener(nullptr, U"quiet", "xq-quiet");
  ASSERT_EQ(connect(l), 0u);
  // Nothing is published here, unlike in destroyWhilePublishing, so the release has to wait for
  // the read in progress to time out; the limit leaves some slack above that.
  const auto start = std::chrono::steady_clock::now();
  xqobj::release(l);
  EXPECT_LT(millisSince(start), 11500u);
}

// A loopback port in front of the broker: it relays bytes both ways until
// it goes silent, when it drops the connections it relays and from then on
// accepts connections and never answers them. Dropping those too wakes any
// client still waiting on them.
class Relay {
 public:
  explicit Relay(int target) : target_(target) {
    // The socket and the pipe must exist before the thread starts, because run() polls both at
    // once.
    fd_ = loopbackSocket(&port_, 16);
    pipe(wake_);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    // The poke cuts short a poll in progress so that the flag is seen. After the join no other
    // thread uses the descriptors; the pipe is closed last because dropAll() still writes to it.
    stop_ = true;
    poke();
    thread_.join();
    dropAll();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
  }
  int port() const { return port_; }
  void goSilent() {
    std::lock_guard<std::mutex> g(mu_);
    // Set under the same lock that run() holds when it accepts, so a connection is either relayed
    // and closed here, or accepted later and held; none slips between.
    silent_ = true;
    for (auto& [client, server] : pairs_) {
      close(client);
      close(server);
    }
    pairs_.clear();
    // run() may be polling the descriptors just closed; the wake-up makes it build its list
    // afresh.
    poke();
  }
  // Drops the connections it holds unanswered.
  void dropHeld() {
    // The relay stays silent, so a client that connects again after this is held again.
    std::lock_guard<std::mutex> g(mu_);
    for (int c : held_) close(c);
    held_.clear();
    poke();
  }

 private:
  // One byte in the pipe ends the current poll. The result is dropped on purpose, and the odd cast
  // keeps the compiler from warning about that.
  void poke() { (void)!write(wake_[1], "x", 1); }
  void dropAll() {
    goSilent();
    dropHeld();
  }
  void run() {
    while (!stop_) {
      // Rebuilt on each pass because the pairs change: entry 0 is the listening socket, entry 1
      // the wake pipe, and from entry 2 on come the two ends of each pair.
      std::vector<pollfd> fds{{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      {
        // The lock covers the copying and is let go before the poll, so goSilent() and dropHeld()
        // do not have to wait for traffic.
        std::lock_guard<std::mutex> g(mu_);
        for (auto& [client, server] : pairs_) {
          fds.push_back({client, POLLIN, 0});
          fds.push_back({server, POLLIN, 0});
        }
      }
      // A time-out or an error starts the next pass, which also checks stop_ again, at the latest
      // after 200 ms.
      if (poll(fds.data(), fds.size(), 200) <= 0) continue;
      char drain[64];
      if (fds[1].revents) (void)!read(wake_[0], drain, sizeof drain);
      std::lock_guard<std::mutex> g(mu_);
      if (fds[0].revents & POLLIN) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0 && silent_) {
          // Accepted but neither read nor answered: the client's TCP connect succeeds and it then
          // waits for a reply.
          held_.push_back(c);
        } else if (c >= 0) {
          const int s = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<uint16_t>(target_));
          if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // The new pair is not in this pass's list; its bytes are read from the next pass on.
            pairs_.push_back({c, s});
          } else {
            close(s);
            close(c);
          }
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // The list may be out of date: goSilent() can empty the pairs between the poll and the
        // lock, and an earlier turn of this loop can drop a pair whose other end is also listed.
        // If entry 2 reports the end of its stream, for example, both ends are closed and entry 3
        // finds no pair.
        auto it = std::find_if(pairs_.begin(), pairs_.end(),
                               [&](const auto& p) { return p.first == fds[i].fd || p.second == fds[i].fd; });
        if (it == pairs_.end()) continue;  // dropped meanwhile
        const int to = it->first == fds[i].fd ? it->second : it->first;
        char buffer[16384];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // End of stream, a read error or a send that did not take all bytes ends the whole pair,
        // so each side sees the other's hang-up. MSG_NOSIGNAL turns a write to a closed peer into
        // an error instead of a signal that would kill the program.
        if (n <= 0 || send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          close(it->first);
          close(it->second);
          pairs_.erase(it);
        }
      }
    }
  }

  int target_, fd_, port_;
  // The read end is first and the write end second.
  int wake_[2];
  std::atomic<bool> stop_{false};
  // Guards silent_, pairs_ and held_, which the test's thread and run() both change.
  std::mutex mu_;
  bool silent_ = false;
  // The client's descriptor comes first, the broker's second; both belong to the relay.
  std::vector<std::pair<int, int>> pairs_;
  std::vector<int> held_;
  std::thread thread_;
};

// Runs a call that may block on a silent peer: false, after the failure is
// reported, when it did not return within the bound; the peer is then made
// to let go so that the call returns before the test goes on.
bool returnsWithin(std::chrono::milliseconds bound, const std::function<void()>& call,
                   const std::function<void()>& letGo) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  // The call gets a thread of its own so that this one can stop waiting for it. A future from a
  // packaged_task does not block when destroyed, so the wait here is ended by the join alone.
  std::thread runner(std::move(task));
  const bool inTime = done.wait_for(bound) == std::future_status::ready;
  if (!inTime) {
    ADD_FAILURE() << "still waiting after " << bound.count() << " ms";
    letGo();
  }
  // Joined even when late, because the call refers to locals of the test. letGo must therefore
  // really free the call, or this waits on.
  runner.join();
  return inTime;
}

// A peer that accepts connections (or lets the kernel accept them) and never
// answers: the connect fails within its bound, over TCP and over TLS, and
// the caller gets the connect failure.
TEST_F(RabbitTest, APeerThatNeverAnswersFailsTheConnectWithinItsBound) {
  const TestCertificates& certs = TestCertificates::get();
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    Relay silent(rabbit().port());
    // Silent before the first connection, so nothing is relayed and the broker's port serves
    // merely as a constructor argument.
    silent.goSilent();
    xqSvcEventListener* l = rabbitListener(nullptr, U"silent", "xq-silent");
    xqSvcEventConnectionInfo i = rabbitInfo(RabbitBroker::kPassword, silent.port());
    // Set for both turns; in the TLS one it rules out a missing CA as the reason for the failure.
    i.caListU8 = certs.caCert.c_str();
    // Starts as success, so the check below fails if the call never delivers a status. It is read
    // after returnsWithin has joined its thread.
    XQStatus rc = 0;
    const auto start = std::chrono::steady_clock::now();
    returnsWithin(
        std::chrono::milliseconds(11500),
        [&] {
          rc = tls ? l->conn.connectSSL(&l->conn, X(U"rabbit"), &i) : l->conn.connect(&l->conn, X(U"rabbit"), &i);
        },
        [&] { silent.dropHeld(); });
    EXPECT_EQ(rc, XQS_UNAVAILABLE);
    // Together with the 11500 ms above this brackets the failure: an immediate refusal would give
    // the same status but come far too soon.
    EXPECT_GE(millisSince(start), 9000u) << "the bound is the connect's, not an early give-up";
    xqobj::release(l);
  }
}

// The broker's address goes silent while a listener listens over TLS: the
// listener's reconnect meets a peer that never answers, and destroying the
// listener still returns within the connect's bound.
TEST_F(RabbitTest, AListenerWhoseBrokerGoesSilentIsDestroyedWithinTheBound) {
  const TestCertificates& certs = TestCertificates::get();
  Relay relay(rabbit().tlsPort());
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"hush.#", "xq-hush");
  xqSvcEventConnectionInfo i = rabbitInfo(RabbitBroker::kPassword, relay.port());
  i.caListU8 = certs.caCert.c_str();
  ASSERT_EQ(l->conn.connectSSL(&l->conn, X(U"rabbit"), &i), 0u);
  // Goes to the broker directly and not through the relay, so it shows that the relayed connection
  // delivers.
  publish("hush.1", "{}");
  ASSERT_TRUE(c.waitFor(1, 5000));
  relay.goSilent();
  const auto start = std::chrono::steady_clock::now();
  // The dropped connection makes the read fail; this line marks the start of the reconnect, which
  // the relay will accept and leave unanswered.
  while (!contains(texts("App.xq.serviceEvent", XQ_LOG_FINER),
                   "Rabbit listener errored while reading events. Reconnecting.") &&
         millisSince(start) < 15000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the reconnect's handshake
  returnsWithin(std::chrono::milliseconds(12000), [&] { xqobj::release(l); }, [&] { relay.dropHeld(); });
}

// A body nested 100,000 deep from anyone who can publish to the binding is
// no payload: the event still reaches the callback, with its body and no
// payload, and the listener goes on with the next.
TEST_F(RabbitTest, ADeeplyNestedBodyIsNoPayloadAndTheListenerGoesOn) {
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"deep.#", "xq-deep");
  ASSERT_EQ(connect(l), 0u);
  // The brackets balance, so this is well-formed JSON of 200,000 bytes, and its depth is what
  // keeps it from becoming a payload.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  publish("deep.1", deep);
  publish("deep.2", R"({"after": true})");
  ASSERT_TRUE(c.waitFor(2, 10000));
  const auto got = c.snapshot();
  EXPECT_EQ(got[0].body.size(), deep.size());
  EXPECT_FALSE(got[0].hasPayload);
  ASSERT_TRUE(got[1].hasPayload);
  EXPECT_EQ(got[1].payload["after"], true);
  EXPECT_TRUE(contains(texts("App.xq.serviceEvent", XQ_LOG_ERROR), "Could not parse event of type"));
  destroyWhilePublishing(l, "deep.stop");
}

// A TLS server on 127.0.0.1 that presents a certificate and stops at the
// handshake: enough to see a client refuse what it is shown.
class TlsPresenter {
 public:
  TlsPresenter(const std::string& cert, const std::string& key) {
    // OpenSSL writes to the socket without suppressing the signal, so the whole process ignores it
    // from here on.
    signal(SIGPIPE, SIG_IGN);  // the client hangs up mid-handshake
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    fd_ = loopbackSocket(&port_, 4);
    thread_ = std::thread([this] {
      // Serves a single connection. The handshake's result is not looked at, because the test
      // judges by the client's status.
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      SSL_accept(ssl);
      SSL_free(ssl);
      close(c);
    });
  }
  ~TlsPresenter() {
    // If no client came, the thread is still in accept; shutting the socket down makes that call
    // return. The context is freed after the join because the thread uses it.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }

 private:
  SSL_CTX* ctx_;
  int fd_, port_;
  std::thread thread_;
};

TEST_F(RabbitTest, TlsTrustsTheCaListThenTheCertificateLocation) {
  const TestCertificates& certs = TestCertificates::get();
  struct Case {
    const char* what;
    Tls tls;
    XQStatus want;
  } cases[] = {
      {"the CA list alone", {"", "", certs.caCert}, 0},
      {"the CA list and a client pair", {certs.clientCert, certs.clientKey, certs.caCert}, 0},
      {"the CA in the certificate location, as older deployments have it", {certs.caCert, "", ""}, 0},
      {"a client pair of another CA is presented and refused",
       {certs.foreignClient.cert, certs.foreignClient.key, certs.caCert},
       XQS_UNAVAILABLE},
      {"no CA at all: the system's store does not hold the test CA", {"", "", ""}, XQS_UNAVAILABLE},
      {"a CA list of another CA", {"", "", certs.otherCaCert}, XQS_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collector got;
    xqSvcEventListener* l = rabbitListener(&got, U"tls.#", "xq-tls");
    // The cases share one queue name, which works because each listener is destroyed before the
    // next one connects.
    ASSERT_EQ(connect(l, c.tls), c.want);
    // Holds for the refused cases too: the connection is marked as TLS whether or not the
    // handshake succeeded.
    EXPECT_EQ(l->conn.tls, 1);
    if (c.want == 0) {
      publish("tls.event", "{\"secure\": true}");
      EXPECT_TRUE(got.waitFor(1, 5000));
      destroyWhilePublishing(l, "tls.stop");
    } else {
      // A failed connect leaves no listener thread running, so there is no read to wake by
      // publishing.
      xqobj::release(l);
    }
  }
  // A server certificate that names only localhost, reached as 127.0.0.1.
  TlsPresenter presenter(certs.localhostCert, certs.localhostKey);
  xqSvcEventListener* l = rabbitListener(nullptr, U"tls.#", "xq-tls-name");
  xqSvcEventConnectionInfo i = rabbitInfo(RabbitBroker::kPassword, presenter.port());
  i.caListU8 = certs.caCert.c_str();
  EXPECT_EQ(l->conn.connectSSL(&l->conn, X(U"rabbit"), &i), XQS_UNAVAILABLE);
  xqobj::release(l);
}

TEST_F(RabbitTest, EveryReplyKindHasItsMessage) {
  XQLogger* logger = svcevt::getLogger(U"App.xq.serviceEvent");
  amqp_connection_close_t connectionClose{};
  // The messages print the code in hexadecimal: 320 is 0x140 and appears as "140", and the 404
  // below is 0x194 and appears as "194".
  connectionClose.reply_code = 320;
  connectionClose.reply_text = amqp_cstring_bytes("CONNECTION_FORCED - closed via management plugin");
  amqp_channel_close_t channelClose{};
  channelClose.reply_code = 404;
  channelClose.reply_text = amqp_cstring_bytes("NOT_FOUND - no exchange 'x' in vhost '/'");
  // Builds a reply with everything unset at zero. The decoded pointer leads to the locals above,
  // which have to live as long as the table does.
  auto reply = [](amqp_response_type_enum type, amqp_method_number_t id = 0, void* decoded = nullptr,
                  int libraryError = 0) {
    amqp_rpc_reply_t r{};
    r.reply_type = type;
    r.reply.id = id;
    r.reply.decoded = decoded;
    r.library_error = libraryError;
    return r;
  };
  // For a server exception the method id decides how the reply is read: the last case carries the
  // same channel-close data as the one before but another id, and yields the unknown error without
  // code or text.
  struct Case {
    const char* what;
    amqp_rpc_reply_t reply;
    XQStatus want;
    const char* message;
  } cases[] = {
      {"normal", reply(AMQP_RESPONSE_NORMAL), 0, nullptr},
      {"none", reply(AMQP_RESPONSE_NONE), XQS_UNAVAILABLE, "Step: No response from server. (RPC reply type missing."},
      {"library exception", reply(AMQP_RESPONSE_LIBRARY_EXCEPTION, 0, nullptr, AMQP_STATUS_SOCKET_ERROR),
       XQS_UNAVAILABLE, "Step: "},
      {"connection closed", reply(AMQP_RESPONSE_SERVER_EXCEPTION, AMQP_CONNECTION_CLOSE_METHOD, &connectionClose),
       XQS_UNAVAILABLE, "Step: Server connection error 140 message: CONNECTION_FORCED - closed via management plugin"},
      {"channel closed", reply(AMQP_RESPONSE_SERVER_EXCEPTION, AMQP_CHANNEL_CLOSE_METHOD, &channelClose),
       XQS_UNAVAILABLE, "Step: Server channel error 194 message: NOT_FOUND - no exchange 'x' in vhost '/'"},
      {"another method", reply(AMQP_RESPONSE_SERVER_EXCEPTION, AMQP_BASIC_RETURN_METHOD, &channelClose),
       XQS_UNAVAILABLE, "Step: unknown server error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::clearCaptures();
    EXPECT_EQ(svcevt::checkRabbitError(c.reply, X(U"Step"), logger), c.want);
    std::vector<xqk::LogEvent> lines = xqk::logEvents();
    if (!c.message) {
      // A normal reply must be silent as well as successful.
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, XQ_LOG_ERROR);
    // The text comes from the library and may differ between its releases, so the expected line is
    // built from the library's own function and not from the table.
    if (std::string(c.what) == "library exception")
      EXPECT_EQ(lines[0].text, std::string("Step: ") + amqp_error_string2(AMQP_STATUS_SOCKET_ERROR));
    else
      EXPECT_EQ(lines[0].text, c.message);
  }
}

// ---------------------------------------------------------------------------
// End to end: a "brel" sender found through Consul, broker type "amqp091",
// publishes into RabbitMQ, and a "rabbit" listener receives the envelope.

class EndToEndTest : public RabbitTest {
 protected:
  static void SetUpTestSuite() { consul = new xqconsul::ConsulStandin(); }
  static void TearDownTestSuite() {
    delete consul;
    consul = nullptr;
  }
  void SetUp() override {
    RabbitTest::SetUp();
    consul->clear();
    // Must follow RabbitTest::SetUp, which removes this variable; the fixture's TearDown removes
    // it again.
    setenv("CONSUL_HTTP_ADDR", consul->address().c_str(), 1);
    const std::string brel = "config/application/zov.event.brel.broker/";
    consul->setAnswer("/v1/catalog/service/brel", 200, R"([{"ServiceAddress": "127.0.0.1", "ServicePort": 5552}])");
    consul->setValue(brel + "username", "events");
    consul->setValue(brel + "password", "secret");
    consul->setValue(brel + "type", "amqp091");
    // The shared broker's port is only known at run time, so it is spliced into the answer.
    consul->setAnswer("/v1/catalog/service/rabbitmq", 200,
                      "[{\"ServiceAddress\": \"127.0.0.1\", \"ServicePort\": " + std::to_string(rabbit().port()) +
                          "}]");
    consul->setValue("config/application/rabbitmq/username", RabbitBroker::kUser);
    consul->setValue("config/application/rabbitmq/password", RabbitBroker::kPassword);
  }
  static xqconsul::ConsulStandin* consul;
};
xqconsul::ConsulStandin* EndToEndTest::consul = nullptr;

TEST_F(EndToEndTest, ABrelSenderReachesARabbitListener) {
  Collector c;
  // Both found through Consul: neither has a record.
  xqSvcEventListener* l = rabbitListener(&c, U"e2e.*", "xq-e2e");
  ASSERT_EQ(l->conn.connect(&l->conn, X(U"rabbit"), nullptr), 0u);
  xqSvcEventSender* s = nullptr;
  ASSERT_EQ(ext->createSender(ext, pool, &s), 0u);
  ASSERT_EQ(s->conn.connect(&s->conn, X(U"brel"), nullptr), 0u);
  // The listener is connected by now, so its queue is bound; an event sent before that would have
  // been dropped by the exchange.
  XQDictionaryObj* e = event(RabbitBroker::kExchange, "e2e.sent", {{"n", 7}});
  ASSERT_EQ(s->send(s, e, 0, 0), 0u);
  XQDictionaryObj* elsewhere = event(RabbitBroker::kExchange, "other.sent", {{"n", 8}});
  ASSERT_EQ(s->send(s, elsewhere, 0, 0), 0u);
  ASSERT_TRUE(c.waitFor(1, 5000));
  // The second event's subject does not match e2e.*; the short wait gives it time to turn up if
  // the filter let it through.
  EXPECT_FALSE(c.waitFor(2, 300));
  const Got got = c.snapshot()[0];
  EXPECT_EQ(got.address, RabbitBroker::kExchange);
  EXPECT_EQ(got.subject, "e2e.sent");
  ASSERT_TRUE(got.hasPayload);
  // The message body is the whole envelope, so the event's own data sits one level down, beside
  // the headers.
  EXPECT_EQ(got.payload["payload"]["n"], 7);
  EXPECT_EQ(got.payload["headers"]["zov-event-subject"], "e2e.sent");
  // Sending does not take over the test's reference to an event, so the test releases both itself.
  xqobj::release(e);
  xqobj::release(elsewhere);
  xqobj::release(s);
  destroyWhilePublishing(l, "e2e.stop");
}

TEST_F(EndToEndTest, ABackgroundSenderReachesARabbitListener) {
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"bg.*", "xq-e2e-bg");
  ASSERT_EQ(l->conn.connect(&l->conn, X(U"rabbit"), nullptr), 0u);
  xqSvcEventBackgroundSender* b = nullptr;
  ASSERT_EQ(ext->createBackgroundSender(ext, pool, X(U"brel"), 0, nullptr, &b), 0u);
  XQDictionaryObj* e = event(RabbitBroker::kExchange, "bg.sent", {{"n", 9}});
  ASSERT_EQ(b->sender.send(&b->sender, e, 0, 0), 0u);
  // A status of 0 from send is not taken as proof of delivery; the event's arrival at the listener
  // is.
  ASSERT_TRUE(c.waitFor(1, 5000));
  EXPECT_EQ(c.snapshot()[0].payload["payload"]["n"], 9);
  xqobj::release(e);
  xqobj::release(b);
  destroyWhilePublishing(l, "bg.stop");
}

TEST_F(EndToEndTest, AnEncryptedPayloadArrivesEncrypted) {
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  // The process id keeps test runs on the same machine out of each other's tenant directories.
  const std::string tenant = "tenant-e2e-" + std::to_string(getpid());
  const std::filesystem::path file =
      std::filesystem::path(secretsRoot()) / tenant / "shared" / "zov.event.brel.broker.encryption";
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the key is fully on disk before
  // the provider is loaded again. No newline is added, as it would become part of the key.
  std::ofstream(file, std::ios::binary) << key;
  setenv("ZOV_EVENT_ENCRYPTION_ENABLED", "true", 1);
  // The provider is loaded afresh with the switch and the key file already in place, and the
  // objects below are created from this new load.
  unload();
  ASSERT_NE(load(), nullptr);

  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"secret.*", "xq-e2e-enc");
  ASSERT_EQ(l->conn.connect(&l->conn, X(U"rabbit"), nullptr), 0u);
  xqSvcEventSender* s = nullptr;
  ASSERT_EQ(ext->createSender(ext, pool, &s), 0u);
  ASSERT_EQ(s->conn.connect(&s->conn, X(U"brel"), nullptr), 0u);
  // The envelope is written out in full because it needs the tenant header, whose value matches
  // the directory that holds the key.
  XQDictionaryObj* e = eventFrom({{"version", 1},
                                  {"type", "resource"},
                                  {"payload", {{"n", 11}}},
                                  {"headers",
                                   {{"zov-event-address", RabbitBroker::kExchange},
                                    {"zov-event-subject", "secret.sent"},
                                    {"__tenant", tenant}}}});
  ASSERT_EQ(s->send(s, e, 0, 0), 0u);
  ASSERT_TRUE(c.waitFor(1, 5000));
  const Got got = c.snapshot()[0];
  // An encrypted payload travels as a string where a plain one is an object; the headers stay
  // readable, so routing by subject still works.
  ASSERT_TRUE(got.payload["payload"].is_string());
  // The field's name must not appear anywhere in the message, which shows that no plain copy was
  // sent along with the encrypted one.
  EXPECT_EQ(got.body.find("\"n\""), std::string::npos);
  EXPECT_EQ(json::parse(decrypt(got.payload, key)), json({{"n", 11}}));
  xqobj::release(e);
  xqobj::release(s);
  destroyWhilePublishing(l, "secret.stop");
  std::filesystem::remove_all(std::filesystem::path(secretsRoot()) / tenant);
}

// On a broker of its own: the broker goes away for good.
TEST_F(RabbitTest, WhenTheBrokerStopsTheLoopEndsAndDestroyReturns) {
  // Stopping the shared broker would break the tests that run after this one.
  auto own = std::make_unique<RabbitBroker>();
  Collector c;
  xqSvcEventListener* l = rabbitListener(&c, U"gone.#", "xq-gone");
  xqSvcEventConnectionInfo i = rabbitInfo(RabbitBroker::kPassword, own->port());
  ASSERT_EQ(l->conn.connect(&l->conn, X(U"rabbit"), &i), 0u);
  {
    // The publish() helper talks to the shared broker, so this needs its own client; the scope
    // ends its connection before the broker stops.
    RabbitClient client(own->port());
    client.publish(RabbitBroker::kExchange, "gone.1", "{}");
  }
  ASSERT_TRUE(c.waitFor(1, 5000));
  own->stop();
  const auto start = std::chrono::steady_clock::now();
  // The notice marks the end of the listener's loop, after a failed reconnect; waiting for it
  // means the release below is timed on a loop that is already over.
  while (!contains(texts("App.xq.serviceEvent", XQ_LOG_NOTICE), "RabbitMQ read loop complete.") &&
         millisSince(start) < 15000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(contains(texts("App.xq.serviceEvent", XQ_LOG_FINER), "Rabbit listener could not reconnect."));
  const auto destroyed = std::chrono::steady_clock::now();
  xqobj::release(l);
  // With no read or reconnect left to wait for, the limit is far below the 11500 ms allowed for a
  // quiet listener.
  EXPECT_LT(millisSince(destroyed), 2000u);
}

}  // namespace
