// The RabbitMQ appender: its entry, its options, and its events on a real
// broker on loopback, read back by consuming with bare librabbitmq.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "kernel_fixture.h"
#include "rabbitmq_admin.h"
#include "rabbitmq_fixture.h"
#include "test_certificates.h"
#include "xq/ext.h"
#include "xq/status.h"
#include "xq4arbt.h"
#include "xqk/appenders.h"

using namespace xq;
using xq::test::RabbitBroker;
using xq::test::RabbitClient;
using xq::test::TestCertificates;

namespace {

const char* kLoggerName = "Logging.Appender.Rabbitmq";

class RabbitAppenderTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    unsetenv("ZOV_PAYLOAD_SOURCE");
    xqk::setLoggerLevel(kLoggerName, 2);
  }
  void TearDown() override {
    for (XQAppender* a : made) xqk::releaseAppender(a);
    KernelTest::TearDown();
  }

  XQAppender* make(const std::string& name = "rabbit") {
    XQAppender* a = xqk::createAppender("RabbitmqAppender", name);
    EXPECT_NE(a, nullptr);
    if (a) made.push_back(a);
    return a;
  }
  void forget(XQAppender* a) { made.erase(std::find(made.begin(), made.end(), a)); }
  // A plain-TCP appender on the fixture's broker and its topic exchange.
  XQAppender* plain(const std::string& pattern = "%m") {
    XQAppender* a = make();
    for (auto [n, v] : {std::pair<const char*, std::string>{"Exchange", RabbitBroker::kExchange},
                        {"ExchangeType", "topic"},
                        {"Host", "127.0.0.1"},
                        {"Port", std::to_string(RabbitBroker::shared().port())},
                        {"NoTLS", "true"},
                        {"Username", RabbitBroker::kUser},
                        {"Password", RabbitBroker::kPassword}})
      EXPECT_EQ(xqk::setAppenderOption(a, n, v), 0u) << n;
    if (!pattern.empty()) xqk::setAppenderLayout(a, xqk::createLayout(LAYOUT_KIND_PATTERN, pattern));
    return a;
  }
  static std::vector<std::string> logged(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger == kLoggerName && e.text.find(text) != std::string::npos) out.push_back(e.text);
    return out;
  }
  static bool anywhere(const std::string& secret) {
    for (const auto& e : xqk::logEvents())
      if (e.text.find(secret) != std::string::npos) return true;
    for (const auto& l : xqk::journalLines())
      if (l.text.find(secret) != std::string::npos) return true;
    return false;
  }

  std::vector<XQAppender*> made;
};

// ---------------------------------------------------------------- without a broker

TEST_F(RabbitAppenderTest, EntryVersionsAndTheRecordAppendersAreMadeFrom) {
  XQ_EXT_S* ext = xqk::appenderExtension("RabbitmqAppender");
  ASSERT_NE(ext, nullptr);
  uint64_t v[3] = {};
  ext->getReqVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{9, 1, 1}));
  ext->getVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(std::vector<uint64_t>(v, v + 3), (std::vector<uint64_t>{1, 0, 0}));

  // Made by class twice: one extension record, whose pool both share.
  XQAppender* a = make("one");
  XQAppender* b = make("two");
  EXPECT_EQ(common(a)->extension, ext);
  EXPECT_EQ(common(b)->extension, ext);
  EXPECT_EQ(xqk::appenderExtension("RabbitmqAppender"), ext);
  auto* rec = reinterpret_cast<RabbitAppExt*>(ext);
  EXPECT_EQ(common(a)->pool, rec->pool);
  EXPECT_EQ(common(a)->flags, 0x70400000u);
  const RabbitAppender* r = privateOf(a);
  EXPECT_EQ(r->exchangeParms.size, 32u);
  EXPECT_EQ(r->exchangeParms.flags, 0x9u);
  EXPECT_EQ(r->exchangeParms.type, 0u);
  EXPECT_EQ(r->connectionParms.size, 192u);
  EXPECT_EQ(xqtest::utf8(r->connectionParms.vhost, r->connectionParms.vhostLen), "/");
  EXPECT_EQ(r->properties.size, 176u);
  EXPECT_EQ(logged("Creating RabbitmqAppender").size(), 2u);
}

TEST_F(RabbitAppenderTest, EntryFailures) {
  struct Case {
    const char* fault;
    const char* text;  // logged at level 3 on failure, or null
  };
  const Case cases[] = {
      {"Log4ZOVGetLogger", nullptr},
      {"xqPoolCreate", "RabbitmqAppender pool create failed"},
      {"alloc", "RabbitmqAppender handle allocation failed"},
      {"xqerbtmq", "RabbitmqAppender handle allocation failed"},
  };
  const size_t pools = xqk::livePools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    xqk::clearCaptures();
    if (std::string(c.fault) == "alloc")
      xqk::failAllocation(1);
    else if (std::string(c.fault) == "xqerbtmq")
      xqk::failExtensionLoad("xqerbtmq");
    else
      xqk::failFactory(c.fault);
    auto load = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD);
    const std::u32string name = U"xq4arbt";
    EXPECT_EQ(load(h, reinterpret_cast<const XQChar*>(name.data()), 7, nullptr), nullptr);
    xqk::clearFaults();
    if (c.text) {
      EXPECT_EQ(logged(c.text).size(), 1u);
      bool statusLogged = false;
      for (const auto& e : xqk::logEvents()) statusLogged |= e.status == XQS_NOMEM && e.level == 6;
      EXPECT_TRUE(statusLogged);
    }
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

TEST_F(RabbitAppenderTest, Options) {
  XQAppender* a = make();
  RabbitAppender* r = privateOf(a);
  struct Case {
    const char* name;
    const char* value;
    XQStatus status;
  };
  const Case cases[] = {
      {"exchange", "logs", 0},         {"HOST", "broker", 0},          {"Port", "5673", 0},
      {"Port", "65535", 0},            {"Port", "70000", 0x807FC415},  {"Port", "-1", 0x807FC415},
      {"Port", "x", 0x807FC415},       {"NoTLS", "yes", 0},            {"VirtualHost", "vh", 0},
      {"Username", "u", 0},            {"ExchangeType", "topic", 0},   {"ExchangeType", "Queue", XQS_INVALID},
      {"RoutingKey", "k.%p", 0},       {"ExchangeDurable", "on", 0},   {"ExchangeAutoDelete", "1", 0},
      {"DeclareExchange", "TRUE", 0},  {"AsyncWrites", "no", 0},       {"Colour", "red", 0x807FC414},
      {"threshold", "warn", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(xqk::setAppenderOption(a, c.name, c.value), c.status) << c.name << "=" << c.value;
  EXPECT_EQ(xqtest::utf8(r->exchangeParms.name, r->exchangeParms.nameLen), "logs");
  EXPECT_EQ(xqtest::utf8(r->connectionParms.host, r->connectionParms.hostLen), "broker");
  EXPECT_EQ(r->connectionParms.port, 65535);  // the refused values left it alone
  EXPECT_EQ(r->connectionParms.noTls, 1);
  EXPECT_EQ(xqtest::utf8(r->connectionParms.vhost, r->connectionParms.vhostLen), "vh");
  EXPECT_EQ(r->exchangeParms.type, 2u);  // "Queue" kept topic
  EXPECT_EQ(xqtest::utf8(r->routingKey, r->routingKeyLen), "k.%p");
  EXPECT_EQ(r->exchangeParms.flags, 0x1u | 0x2u | 0x4u);  // asynchronous writes off
  EXPECT_EQ(r->declareExchange, 1);
  EXPECT_EQ(common(a)->threshold, 5);

  // The rejected values are reported with their inserts.
  bool unknown = false;
  for (const auto& e : xqk::logEvents())
    unknown |= e.status == 0x807FC414 && e.text.find("RabbitmqAppender") != std::string::npos &&
               e.text.find("Colour") != std::string::npos;
  EXPECT_TRUE(unknown);
  EXPECT_EQ(logged("Could not find exchange type: Queue.").size(), 1u);
}

TEST_F(RabbitAppenderTest, APasswordIsNeverLoggedAndAReplacedCopyIsWiped) {
  XQAppender* a = make();
  RabbitAppender* r = privateOf(a);
  ASSERT_EQ(xqk::setAppenderOption(a, "Password", "first-secret"), 0u);
  const XQChar* first = r->connectionParms.password;
  ASSERT_EQ(xqk::setAppenderOption(a, "Password", "second-secret"), 0u);
  EXPECT_EQ(xqtest::utf8(first, 12), std::string(12, ' '));
  EXPECT_EQ(xqtest::utf8(r->connectionParms.password, r->connectionParms.passwordLen), "second-secret");
  // A refused password value: the insert shows the mask.
  EXPECT_EQ(xqk::setAppenderOption(a, "Password", "'"), 0x807FC415u);
  bool masked = false;
  for (const auto& e : xqk::logEvents()) masked |= e.status == 0x807FC415 && e.text.find("********") != std::string::npos;
  EXPECT_TRUE(masked);
  EXPECT_FALSE(anywhere("secret"));
}

TEST_F(RabbitAppenderTest, ActivationWithoutAnExchangeFailsAndAppendsDoNothing) {
  XQAppender* a = make();
  ASSERT_EQ(xqk::setAppenderOption(a, "Host", "127.0.0.1"), 0u);
  EXPECT_EQ(xqk::activateAppender(a), XQS_INVALID);
  EXPECT_EQ(xqk::appenderFailures(a), (std::vector<XQStatus>{XQS_INVALID}));
  EXPECT_EQ(logged("\"Exchange\" parameter must be specified").size(), 1u);
  EXPECT_EQ(privateOf(a)->connection, nullptr);
  // An append after a failed activation publishes and logs nothing.
  xqk::clearCaptures();
  XQRenderedLine line{reinterpret_cast<const XQChar*>(U"x"), 1};
  XQRenderedMessage m{0, 1, &line};
  XQLogEvent ev{xqk::logger("t"), "p", "1", 4, 27, &m, nullptr};
  void* module = dlopen(XQ_DEFAULT_MODULE_DIR "/xq4arbt.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto append = reinterpret_cast<void (*)(XQAppender*, const XQLogEvent*)>(dlsym(module, "RabbitAppenderAppend"));
  ASSERT_NE(append, nullptr);
  append(a, &ev);
  dlclose(module);
  EXPECT_TRUE(xqk::logEvents().empty());
}

TEST_F(RabbitAppenderTest, DestroyLogsOnce) {
  XQAppender* a = make("farewell");
  forget(a);
  ASSERT_EQ(xqk::attachAppender(kLoggerName, a), 0u);
  ASSERT_EQ(xqk::releaseAppender(a), 0u);
  ASSERT_EQ(xqk::detachAppender(kLoggerName, a), 0u);
  EXPECT_EQ(logged("Destroying RabbitmqAppender farewell").size(), 1u);
}

// ---------------------------------------------------------------- on the broker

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
  std::vector<xq::test::RabbitDelivery> receive(size_t count, int timeoutMs = 5000) {
    std::vector<xq::test::RabbitDelivery> out;
    while (out.size() < count)
      if (auto d = xq::test::nextDelivery(consumer->connection(), timeoutMs))
        out.push_back(*d);
      else
        break;
    return out;
  }
  bool nothingMore() { return !xq::test::nextDelivery(consumer->connection(), 300).has_value(); }

  RabbitBroker* broker = nullptr;
  std::unique_ptr<RabbitClient> consumer;
  time_t before = 0;
};

TEST_F(RabbitBrokerTest, PatternLinesGoOutAsTextWithTheDefaultRoutingKey) {
  XQAppender* a = plain("first %m%nsecond%nthird");
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_EQ(privateOf(a)->connectionParms.password, nullptr);
  ASSERT_EQ(xqk::attachAppender("app.one", a), 0u);
  xqk::emitEvent("app.one", 4, "caf\xc3\xa9");
  auto got = receive(3);
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::string> bodies = {"first caf\xc3\xa9", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].body, bodies[i]);
    EXPECT_EQ(got[i].routingKey, "log.zov.INFO");
    EXPECT_EQ(got[i].contentType, "text/plain");
    EXPECT_EQ(got[i].appId, "zov");
    EXPECT_GE(got[i].timestamp, static_cast<uint64_t>(before));
    EXPECT_LE(got[i].timestamp, static_cast<uint64_t>(time(nullptr)));
  }
  EXPECT_TRUE(nothingMore());
}

TEST_F(RabbitBrokerTest, ThePayloadSourceNamesKeyAndAppIdAndLevelsGetTheirOwnKeys) {
  setenv("ZOV_PAYLOAD_SOURCE", "batch7", 1);
  XQAppender* a = plain();
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  XQAppender* b = plain();
  ASSERT_EQ(xqk::setAppenderOption(b, "RoutingKey", "lvl.%S{eventmodel.payload.level}"), 0u);
  ASSERT_EQ(xqk::activateAppender(b), 0u);
  unsetenv("ZOV_PAYLOAD_SOURCE");
  ASSERT_EQ(xqk::attachAppender("src", a), 0u);
  ASSERT_EQ(xqk::attachAppender("lvl", b), 0u);
  xqk::emitEvent("src", 5, "w");
  xqk::emitEvent("lvl", 6, "e");
  xqk::emitEvent("lvl", 3, "d");
  auto got = receive(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].routingKey, "log.batch7.WARN");
  EXPECT_EQ(got[0].appId, "batch7");
  EXPECT_EQ(got[1].routingKey, "lvl.ERROR");
  EXPECT_EQ(got[2].routingKey, "lvl.DEBUG");
}

TEST_F(RabbitBrokerTest, AJsonLayoutPublishesOneUtf8Message) {
  XQAppender* a = plain("");
  xqk::setAppenderLayout(a, xqk::createLayout(LAYOUT_KIND_JSON));
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(xqk::attachAppender("json", a), 0u);
  xqk::emitEvent("json", 6, "two\nlines \xe2\x82\xac");
  auto got = receive(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].contentType, "application/vnd.zov.event+json");
  EXPECT_EQ(got[0].routingKey, "log.zov.ERROR");
  EXPECT_NE(got[0].body.find("\"message\":\"two\\nlines \xe2\x82\xac\""), std::string::npos) << got[0].body;
  EXPECT_TRUE(nothingMore());
}

TEST_F(RabbitBrokerTest, DeclaringOrCheckingTheExchange) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::setAppenderOption(a, "Exchange", "i41.declared"), 0u);
  for (const char* o : {"DeclareExchange", "ExchangeDurable", "ExchangeAutoDelete"})
    ASSERT_EQ(xqk::setAppenderOption(a, o, "true"), 0u);
  ASSERT_EQ(xqk::setAppenderOption(a, "ExchangeType", "FANOUT"), 0u);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  bool listed = false;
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
  ASSERT_EQ(xqk::setAppenderOption(c, "Exchange", "i41.missing"), 0u);
  EXPECT_EQ(xqk::activateAppender(c), RABBIT_CHANNEL_CLOSED);
  EXPECT_EQ(xqk::appenderFailures(c), (std::vector<XQStatus>{RABBIT_CHANNEL_CLOSED}));
  EXPECT_EQ(logged("Could not declare exchange named 'i41.missing'.").size(), 1u);
}

TEST_F(RabbitBrokerTest, LoginAndVirtualHosts) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::setAppenderOption(a, "Password", "wrong-pass-77"), 0u);
  EXPECT_EQ(xqk::activateAppender(a), RABBIT_LOGIN_REFUSED);
  EXPECT_EQ(xqk::appenderFailures(a), (std::vector<XQStatus>{RABBIT_LOGIN_REFUSED}));
  EXPECT_EQ(logged("Could not get a connection with the given configuration.").size(), 1u);
  EXPECT_FALSE(anywhere("wrong-pass-77"));

  xq::test::addVirtualHost(*broker, "i41-vhost");
  XQAppender* b = plain();
  for (auto [n, v] : {std::pair<const char*, const char*>{"VirtualHost", "i41-vhost"}, {"Exchange", "i41.vh"},
                      {"DeclareExchange", "true"}})
    ASSERT_EQ(xqk::setAppenderOption(b, n, v), 0u);
  ASSERT_EQ(xqk::activateAppender(b), 0u);
  bool listed = false;
  for (const auto& e : xq::test::listExchanges(*broker, "i41-vhost")) listed |= e.name == "i41.vh";
  EXPECT_TRUE(listed);

  XQAppender* c = plain();
  ASSERT_EQ(xqk::setAppenderOption(c, "VirtualHost", "i41-nowhere"), 0u);
  EXPECT_EQ(xqk::activateAppender(c), RABBIT_LOGIN_REFUSED);
}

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
    if (!c.ca.empty()) ASSERT_EQ(xqk::setAppenderOption(a, "SslCaList", c.ca), 0u);
    if (!c.cert.empty()) ASSERT_EQ(xqk::setAppenderOption(a, "SslCertificate", c.cert), 0u);
    if (!c.key.empty()) ASSERT_EQ(xqk::setAppenderOption(a, "SslPrivateKey", c.key), 0u);
    const XQStatus rc = xqk::activateAppender(a);
    if (!c.flows) {
      EXPECT_EQ(rc, RABBIT_CONNECT_FAILED);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    const std::string logger = "tls" + std::to_string(++n);
    xqk::attachAppender(logger, a);
    xqk::emitEvent(logger, 4, c.what);
    auto got = receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, c.what);
  }
}

TEST_F(RabbitBrokerTest, AFailedPublishIsLoggedOnceEvenWhenItsLogComesBack) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(xqk::attachAppender("closing", a), 0u);
  ASSERT_EQ(xqk::attachAppender(kLoggerName, a), 0u);
  broker->closeAllConnections();
  consumer = std::make_unique<RabbitClient>(broker->port());
  consumer->consumeFrom(RabbitBroker::kExchange, "#");
  usleep(300000);
  xqk::clearCaptures();
  xqk::emitEvent("closing", 4, "lost");
  EXPECT_EQ(logged("RabbitmqAppender message put failed.").size(), 1u);
  xqk::emitEvent("closing", 4, "lost again");
  EXPECT_EQ(logged("RabbitmqAppender message put failed.").size(), 2u);

  // A thread whose list cannot grow logs nothing, and nothing breaks.
  xqk::clearCaptures();
  xqk::failFactory("appenderListGrow");
  std::thread([] { xqk::emitEvent("closing", 4, "quiet"); }).join();
  xqk::clearFaults();
  EXPECT_TRUE(logged("message put failed").empty());
  xqk::detachAppender(kLoggerName, a);
}

TEST_F(RabbitBrokerTest, EightThreadsOnOneAppender) {
  XQAppender* a = plain();
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_EQ(xqk::attachAppender("many", a), 0u);
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        xqk::emitEvent("many", 4, "thread " + std::to_string(t) + " message " + std::to_string(i) + " " +
                                       std::string(150, 'a' + t));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> bodies;
  for (const auto& d : receive(kThreads * kEach)) bodies.insert(d.body);
  ASSERT_EQ(bodies.size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(bodies.count("thread " + std::to_string(t) + " message " + std::to_string(i) + " " +
                               std::string(150, 'a' + t)));
}

}  // namespace
