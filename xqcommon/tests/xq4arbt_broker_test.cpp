// The RabbitMQ appender on a real broker on loopback (one per program), its
// events read back by consuming with bare librabbitmq.
#include "xq4arbt_test_fixture.h"

namespace {

// The consumer is bound before a test publishes, because a message that reaches the exchange with
// no queue bound is not kept. The "#" binding takes every routing key on a topic exchange.
class RabbitBrokerTest : public RabbitAppenderTest {
 protected:
  void SetUp() override {
    RabbitAppenderTest::SetUp();
    broker = &RabbitBroker::shared();
    consumer = std::make_unique<RabbitClient>(broker->port());
    consumer->consumeFrom(RabbitBroker::kExchange, "#");
    before = time(nullptr);
  }
  void TearDown() override {
    consumer.reset();
    RabbitAppenderTest::TearDown();
  }
  // The timeout applies to each delivery, not to the whole call. On a timeout the list comes back
  // short, so callers check its size before indexing it.
  std::vector<xq::test::RabbitDelivery> receive(size_t count, int timeoutMs = 5000) {
    std::vector<xq::test::RabbitDelivery> out;
    while (out.size() < count)
      if (auto d = xq::test::nextDelivery(consumer->connection(), timeoutMs))
        out.push_back(*d);
      else
        break;
    return out;
  }
  // Waits the full 300 ms whenever the answer is yes, so each use adds that to the test's time.
  bool nothingMore() { return !xq::test::nextDelivery(consumer->connection(), 300).has_value(); }

  RabbitBroker* broker = nullptr;
  std::unique_ptr<RabbitClient> consumer;
  time_t before = 0;
};

// Each %n in the pattern ends one message, so a single event becomes three deliveries with the
// same key and properties.
TEST_F(RabbitBrokerTest, PatternLinesGoOutAsTextWithTheDefaultRoutingKey) {
  XQAppender* a = plain("first %m%nsecond%nthird");
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  // Once activation has succeeded, the private part no longer points at a password.
  EXPECT_EQ(privateOf(a)->connectionParms.password, nullptr);
  ASSERT_EQ(attach("app.one", a), 0u);
  xqk::emitEvent("app.one", 4, "caf\xc3\xa9");
  auto got = receive(3);
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::string> bodies = {"first caf\xc3\xa9", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].body, bodies[i]);
    EXPECT_EQ(got[i].routingKey, "log.zov.INFO");
    EXPECT_EQ(got[i].contentType, "text/plain");
    EXPECT_EQ(got[i].appId, "zov");
    // Both bounds are inclusive because time() counts whole seconds: a message sent in the second
    // the test began has a timestamp equal to before.
    EXPECT_GE(got[i].timestamp, static_cast<uint64_t>(before));
    EXPECT_LE(got[i].timestamp, static_cast<uint64_t>(time(nullptr)));
  }
  EXPECT_TRUE(nothingMore());
}

// The client converts ASCII text thirty-two, then sixteen characters at a
// time, then one by one, and the rest through the runtime's converter:
// bodies whose other characters fall at the edges of those blocks arrive
// whole.
TEST_F(RabbitBrokerTest, BodiesArriveAsTheirUtf8WhereverTheirOtherCharactersFall) {
  // The two lengths steer where the other character lands: after a15 it is at index 15, the last
  // of a block of 16; after b16 at 16; after b16 and a15 at 31; after two b16 at 32. The case with
  // bytes ED A0 80 is the lone surrogate U+D800, which has no valid UTF-8 form.
  const std::string a15(15, 'a'), b16(16, 'b');
  const std::string varied = "The quick brown fox jumps over the lazy dog: 0123456789 times, then ~once~ more.";
  const struct {
    std::string text, body;
  } cases[] = {
      {a15, a15},
      {b16, b16},
      {b16 + "c", b16 + "c"},
      {std::string(3000, 'd'), std::string(3000, 'd')},
      {"\xc3\xa9" + b16 + b16, "\xc3\xa9" + b16 + b16},  // first character
      {a15 + "\xe2\x82\xac" + b16, a15 + "\xe2\x82\xac" + b16},  // last of the first block
      {b16 + "\xf0\x9f\x98\x80" + a15, b16 + "\xf0\x9f\x98\x80" + a15},  // first of the second
      {b16 + b16 + b16 + "\xc3\xa9", b16 + b16 + b16 + "\xc3\xa9"},  // after whole blocks
      {b16 + "\xed\xa0\x80" + b16, b16 + "\xef\xbf\xbd" + b16},  // a surrogate becomes U+FFFD
      {b16 + a15 + "\xe2\x82\xac" + b16, b16 + a15 + "\xe2\x82\xac" + b16},  // last of a block of 32
      {b16 + b16 + "\xf0\x9f\x98\x80" + a15, b16 + b16 + "\xf0\x9f\x98\x80" + a15},  // first after it
      {b16 + b16 + b16 + b16 + a15 + "\xc3\xa9", b16 + b16 + b16 + b16 + a15 + "\xc3\xa9"},
      {b16 + b16 + b16 + "x", b16 + b16 + b16 + "x"},  // 32, 16 and one
      {varied + "\xc3\xa9" + varied, varied + "\xc3\xa9" + varied},  // every character in its place
  };
  XQAppender* a = plain("%m");
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(attach("app.text", a), 0u);
  // All events go through one appender and one connection, so got[i] can be matched with cases[i]
  // by position.
  for (const auto& c : cases) xqk::emitEvent("app.text", 4, c.text);
  auto got = receive(std::size(cases));
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i].body, cases[i].body) << i;
  EXPECT_TRUE(nothingMore());
}

// Covers the default key, log.source.LEVEL, and a key built from a pattern. Both appenders take
// the payload source as their application id.
TEST_F(RabbitBrokerTest, ThePayloadSourceNamesKeyAndAppIdAndLevelsGetTheirOwnKeys) {
  setenv("ZOV_PAYLOAD_SOURCE", "batch7", 1);
  XQAppender* a = plain();
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  XQAppender* b = plain();
  ASSERT_EQ(xqk::setAppenderOption(b, "RoutingKey", "lvl.%S{eventmodel.payload.level}"), 0u);
  ASSERT_EQ(xqk::activateAppender(b), 0u);
  // Removed before the first event, so the expected "batch7" shows that the source was taken no
  // later than activation.
  unsetenv("ZOV_PAYLOAD_SOURCE");
  ASSERT_EQ(attach("src", a), 0u);
  ASSERT_EQ(attach("lvl", b), 0u);
  xqk::emitEvent("src", 5, "w");
  xqk::emitEvent("lvl", 6, "e");
  xqk::emitEvent("lvl", 3, "d");
  // Two connections: the messages of one keep their order, not across both.
  std::map<std::string, std::string> appIds;
  for (const auto& d : receive(3)) appIds[d.routingKey] = d.appId;
  const std::map<std::string, std::string> expected = {
      {"log.batch7.WARN", "batch7"}, {"lvl.ERROR", "batch7"}, {"lvl.DEBUG", "batch7"}};
  EXPECT_EQ(appIds, expected);
}

// The client keeps the previous publish's routing key converted: each
// event on one connection still goes out under its own level's key, longer
// or shorter than the one before it.
TEST_F(RabbitBrokerTest, EachEventOnAConnectionCarriesItsOwnLevelsKey) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::setAppenderOption(a, "RoutingKey", "lvl.%S{eventmodel.payload.level}"), 0u);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(attach("lvl", a), 0u);
  // The order makes successive keys shrink and grow, from the 9 characters of "lvl.ERROR" to the 8
  // of "lvl.INFO" and back to 9. Two FATAL events in a row cover a key that does not change.
  const struct {
    int level;
    const char* key;
  } cases[] = {{6, "lvl.ERROR"}, {4, "lvl.INFO"}, {2, "lvl.TRACE"}, {0, "lvl.NULL"},
               {7, "lvl.FATAL"}, {7, "lvl.FATAL"}, {3, "lvl.DEBUG"}, {5, "lvl.WARN"}};
  for (const auto& c : cases) xqk::emitEvent("lvl", c.level, "m");
  auto got = receive(std::size(cases));
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i].routingKey, cases[i].key) << i;
    EXPECT_EQ(got[i].appId, "zov") << i;
    EXPECT_EQ(got[i].contentType, "text/plain") << i;
  }
  EXPECT_TRUE(nothingMore());
}

// Unlike a pattern layout, the line break in the text does not split the event: it stays one
// message, with the break escaped inside the JSON string and the euro sign sent as plain UTF-8.
TEST_F(RabbitBrokerTest, AJsonLayoutPublishesOneUtf8Message) {
  XQAppender* a = plain("");
  xqk::setAppenderLayout(a, xqk::createLayout(LAYOUT_KIND_JSON));
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(attach("json", a), 0u);
  xqk::emitEvent("json", 6, "two\nlines \xe2\x82\xac");
  auto got = receive(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].contentType, "application/vnd.zov.event+json");
  EXPECT_EQ(got[0].routingKey, "log.zov.ERROR");
  EXPECT_NE(got[0].body.find("\"message\":\"two\\nlines \xe2\x82\xac\""), std::string::npos) << got[0].body;
  EXPECT_TRUE(nothingMore());
}

// Three appenders: one declares its exchange, one checks an existing exchange, and one checks an
// exchange that does not exist.
TEST_F(RabbitBrokerTest, DeclaringOrCheckingTheExchange) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::setAppenderOption(a, "Exchange", "i41.declared"), 0u);
  for (const char* o : {"DeclareExchange", "ExchangeDurable", "ExchangeAutoDelete"})
    ASSERT_EQ(xqk::setAppenderOption(a, o, "true"), 0u);
  ASSERT_EQ(xqk::setAppenderOption(a, "ExchangeType", "FANOUT"), 0u);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  bool listed = false;
  // The broker is asked directly, so this proves the declaration and its properties arrived. The
  // type was set as "FANOUT" and is expected in lower case.
  for (const auto& e : xq::test::listExchanges(*broker))
    if (e.name == "i41.declared") {
      listed = true;
      EXPECT_EQ(e.type, "fanout");
      EXPECT_TRUE(e.durable);
      EXPECT_TRUE(e.autoDelete);
    }
  EXPECT_TRUE(listed);

  // Only checked: durable and auto-delete do not apply.
  XQAppender* b = plain();
  ASSERT_EQ(xqk::setAppenderOption(b, "ExchangeDurable", "true"), 0u);
  ASSERT_EQ(xqk::activateAppender(b), 0u);
  EXPECT_EQ(privateOf(b)->exchangeParms.flags, 0x9u);

  XQAppender* c = plain();
  // DeclareExchange is not set, so the exchange is only checked and not created. The broker
  // answers by closing the channel, and activation must fail with that status, report it once and
  // log one line.
  ASSERT_EQ(xqk::setAppenderOption(c, "Exchange", "i41.missing"), 0u);
  EXPECT_EQ(xqk::activateAppender(c), RABBIT_CHANNEL_CLOSED);
  EXPECT_EQ(xqk::appenderFailures(c), (std::vector<XQStatus>{RABBIT_CHANNEL_CLOSED}));
  EXPECT_EQ(logged("Could not declare exchange named 'i41.missing'.").size(), 1u);
}

// A wrong password and an unknown virtual host both end in the same refused-login status.
TEST_F(RabbitBrokerTest, LoginAndVirtualHosts) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::setAppenderOption(a, "Password", "wrong-pass-77"), 0u);
  EXPECT_EQ(xqk::activateAppender(a), RABBIT_LOGIN_REFUSED);
  EXPECT_EQ(xqk::appenderFailures(a), (std::vector<XQStatus>{RABBIT_LOGIN_REFUSED}));
  EXPECT_EQ(logged("Could not get a connection with the given configuration.").size(), 1u);
  // The refused password must not turn up in the output that the failure produced.
  EXPECT_FALSE(anywhere("wrong-pass-77"));

  // The host must exist before b activates, as the login itself names it.
  xq::test::addVirtualHost(*broker, "i41-vhost");
  XQAppender* b = plain();
  for (auto [n, v] : {std::pair<const char*, const char*>{"VirtualHost", "i41-vhost"}, {"Exchange", "i41.vh"},
                      {"DeclareExchange", "true"}})
    ASSERT_EQ(xqk::setAppenderOption(b, n, v), 0u);
  ASSERT_EQ(xqk::activateAppender(b), 0u);
  bool listed = false;
  // Lists the exchanges of that virtual host alone, so a declaration made in the default one would
  // not count.
  for (const auto& e : xq::test::listExchanges(*broker, "i41-vhost")) listed |= e.name == "i41.vh";
  EXPECT_TRUE(listed);

  XQAppender* c = plain();
  ASSERT_EQ(xqk::setAppenderOption(c, "VirtualHost", "i41-nowhere"), 0u);
  EXPECT_EQ(xqk::activateAppender(c), RABBIT_LOGIN_REFUSED);
}

// Each row sets only the options it fills in. Rows whose CA list does not cover the broker's
// certificate must fail at activation; the others must also deliver an event.
TEST_F(RabbitBrokerTest, Tls) {
  const TestCertificates& certs = TestCertificates::get();
  struct Case {
    const char* what;
    std::string ca, cert, key;
    bool flows;
  };
  const Case cases[] = {
      {"CA list alone", certs.caCert, "", "", true},
      {"CA list and client pair", certs.caCert, certs.clientCert, certs.clientKey, true},
      {"another CA", certs.otherCaCert, "", "", false},
      {"no CA: the system store", "", "", "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQAppender* a = plain();
    ASSERT_EQ(xqk::setAppenderOption(a, "NoTLS", "false"), 0u);
    ASSERT_EQ(xqk::setAppenderOption(a, "Port", std::to_string(broker->tlsPort())), 0u);
    // An empty field leaves the option untouched instead of setting it to an empty text, which is
    // how the last row reaches the system store.
    if (!c.ca.empty()) {
      ASSERT_EQ(xqk::setAppenderOption(a, "SslCaList", c.ca), 0u);
    }
    if (!c.cert.empty()) {
      ASSERT_EQ(xqk::setAppenderOption(a, "SslCertificate", c.cert), 0u);
    }
    if (!c.key.empty()) {
      ASSERT_EQ(xqk::setAppenderOption(a, "SslPrivateKey", c.key), 0u);
    }
    const XQStatus rc = xqk::activateAppender(a);
    if (!c.flows) {
      EXPECT_EQ(rc, RABBIT_CONNECT_FAILED);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    // A logger of its own for each working case (tls1, tls2) keeps an earlier appender from
    // publishing the event a second time.
    const std::string logger = "tls" + std::to_string(++n);
    attach(logger, a);
    xqk::emitEvent(logger, 4, c.what);
    auto got = receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, c.what);
  }
}

// A server certificate that names only localhost does not pass for
// 127.0.0.1: host-name verification stays on.
TEST_F(RabbitBrokerTest, TlsRefusesACertificateForAnotherName) {
  const TestCertificates& certs = TestCertificates::get();
  // A second broker with a different certificate. The CA list set below is the one that succeeds
  // in the Tls test, so the name in the certificate is what differs.
  RabbitBroker other(xq::test::RabbitBrokerOptions{certs.localhostCert, certs.localhostKey});
  XQAppender* a = plain();
  ASSERT_EQ(xqk::setAppenderOption(a, "NoTLS", "false"), 0u);
  ASSERT_EQ(xqk::setAppenderOption(a, "Port", std::to_string(other.tlsPort())), 0u);
  ASSERT_EQ(xqk::setAppenderOption(a, "SslCaList", certs.caCert), 0u);
  EXPECT_EQ(xqk::activateAppender(a), RABBIT_CONNECT_FAILED);
  EXPECT_EQ(xqk::appenderFailures(a), (std::vector<XQStatus>{RABBIT_CONNECT_FAILED}));
}

TEST_F(RabbitBrokerTest, AFailedPublishIsLoggedOnceEvenWhenItsLogComesBack) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(attach("closing", a), 0u);
  // Attaching the appender to the logger its own failures go to sends each failure event back into
  // it. Without a guard against re-entry, one lost message would log without end.
  ASSERT_EQ(attach(kLoggerName, a), 0u);
  broker->closeAllConnections();
  // Closing all connections also cut the fixture's consumer, so a new one takes its place.
  consumer = std::make_unique<RabbitClient>(broker->port());
  consumer->consumeFrom(RabbitBroker::kExchange, "#");
  // Gives the appender's side time to see the close; a publish made too early could still be taken
  // by the socket and no failure would be logged.
  usleep(300000);
  xqk::clearCaptures();
  xqk::emitEvent("closing", 4, "lost");
  EXPECT_EQ(logged("RabbitmqAppender message put failed.").size(), 1u);
  xqk::emitEvent("closing", 4, "lost again");
  // The captures were not cleared in between, so 2 means exactly one more line for the second
  // event.
  EXPECT_EQ(logged("RabbitmqAppender message put failed.").size(), 2u);

  // A thread whose list cannot grow logs nothing, and nothing breaks.
  xqk::clearCaptures();
  xqk::failFactory("appenderListGrow");
  // Joined before the faults are cleared, so the injected failure holds for the whole of the
  // thread's event.
  std::thread([] { xqk::emitEvent("closing", 4, "quiet"); }).join();
  xqk::clearFaults();
  EXPECT_TRUE(logged("message put failed").empty());
}

// 8 threads send 50 messages each over one connection. The tail of 150 equal letters, 'a' for
// thread 0 up to 'h' for thread 7, would show text from two threads mixed in one body.
TEST_F(RabbitBrokerTest, EightThreadsOnOneAppender) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(attach("many", a), 0u);
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        xqk::emitEvent("many", 4, "thread " + std::to_string(t) + " message " + std::to_string(i) + " " +
                                       std::string(150, 'a' + t));
    });
  for (auto& th : threads) th.join();
  // A set, because the order between threads is open. It reaches 400 only if the 400 deliveries
  // all differ, so a lost or doubled message makes the size check fail.
  std::set<std::string> bodies;
  for (const auto& d : receive(kThreads * kEach)) bodies.insert(d.body);
  ASSERT_EQ(bodies.size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(bodies.count("thread " + std::to_string(t) + " message " + std::to_string(i) + " " +
                               std::string(150, 'a' + t)));
}

}  // namespace
