// Discovery through the stand-in Consul: the Brel service and its broker
// configuration by broker type, TLS and the location options, and the
// RabbitMQ server and credentials a "rabbit" listener finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "brel_test_fixture.h"
#include "consul_standin.h"
#include "xqk/host.h"

using namespace xq;
using namespace svctest;
using json = nlohmann::json;

namespace {

// Fills a local Consul server with catalog answers and stored keys, then lets the extension look
// up what a connection lacks. Most Brel tests connect a sender without a record and compare the
// fields found with what the test broker received; the TLS and RabbitMQ tests call
// svcevt::brelGetTLS and svcevt::rabbitGetConnectionInfo directly. What the server holds has to be
// in place before the connect or call that reads it. These variables would steer the look-ups from
// outside, so they are unset around a test.
const char* const kVariables[] = {"CONSUL_HTTP_ADDR", "ZOV_CONSUL_SERVER_SERVICE_HOST",
                                  "ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP", "ZOV_TLS_LISTENER_ENABLED",
                                  "CONSUL_TOKEN", "CONSUL_CACERT", "BREL_TLS_ENABLED", "SSLCERTLOC",
                                  "SSLPVTKEYLOC", "SSLCALISTLOC"};
// Prefixes of stored keys. Each ends with a slash, so a key's name is simply appended; the request
// path has "/v1/kv/" in front of it.
const char kBrelKeys[] = "config/application/zov.event.brel.broker/";
const char kRabbitKeys[] = "config/application/rabbitmq/";

// Extends the broker fixture with a Consul server that the suite shares. CONSUL_HTTP_ADDR points
// to it by default, and a test that wants no Consul unsets the variable.
class DiscoveryTest : public BrelTest {
 protected:
  static void SetUpTestSuite() { consul = new xqconsul::ConsulStandin(); }
  static void TearDownTestSuite() {
    delete consul;
    consul = nullptr;
  }
  // The variables go first so that the boot does not see them, and the server's address is set
  // after the boot. Captured log lines are dropped last, which leaves start-up messages out of
  // what allLogged() returns.
  void SetUp() override {
    for (const char* v : kVariables) unsetenv(v);
    BrelTest::SetUp();
    consul->clear();
    setenv("CONSUL_HTTP_ADDR", consul->address().c_str(), 1);
    xqk::clearCaptures();
    xqk::setLoggerLevel("App.xq.serviceEvent", 1);
  }
  void TearDown() override {
    BrelTest::TearDown();
    for (const char* v : kVariables) unsetenv(v);
  }

  // The Brel service in the catalog and its keys, broker type amqp091 with
  // the RabbitMQ look-ups behind it.
  void brelService(const std::string& type = "amqp091") {
    consul->setAnswer("/v1/catalog/service/brel", 200,
                      R"([{"ServiceAddress": "127.0.0.1", "ServicePort": 5552, "ServiceTags": []}])");
    consul->setValue(std::string(kBrelKeys) + "username", "events");
    consul->setValue(std::string(kBrelKeys) + "password", "secret");
    consul->setValue(std::string(kBrelKeys) + "type", type);
    consul->setValue(std::string(kBrelKeys) + "host", "broker.internal");
    consul->setValue(std::string(kBrelKeys) + "port", "6000");
    rabbitService(R"([{"ServiceAddress": "10.1.2.3", "ServicePort": 5671, "ServiceTags": ["ssl"]}])");
  }
  // The catalog is passed as raw text so that tests can supply malformed answers too; the
  // credentials are always the same good ones.
  void rabbitService(const std::string& catalog) {
    consul->setAnswer("/v1/catalog/service/rabbitmq", 200, catalog);
    consul->setValue(std::string(kRabbitKeys) + "username", "rabbit-user");
    consul->setValue(std::string(kRabbitKeys) + "password", "rabbit-pw");
  }
  // The caller releases the sender. Its connection starts without a host, which is what makes
  // connectBrel() go to Consul.
  xqSvcEventSender* newSender() {
    xqSvcEventSender* s = nullptr;
    EXPECT_EQ(ext->createSender(ext, pool, &s), 0u);
    return s;
  }
  // Connects a sender over "brel" without a record.
  XQStatus connectBrel(xqSvcEventSender* s) { return s->conn.connect(&s->conn, X(U"brel"), nullptr); }
  std::string allLogged() {
    std::string out;
    for (const auto& e : xqk::logEvents()) out += e.text + "\n";
    return out;
  }

  static xqconsul::ConsulStandin* consul;
};
xqconsul::ConsulStandin* DiscoveryTest::consul = nullptr;

// The Brel address and user come from the Brel service, the broker's from the RabbitMQ one. The
// tag "ssl" in the catalog becomes isSSL true, and the stored broker.internal:6000 is not used for
// this type.
TEST_F(DiscoveryTest, Amqp091RunsTheRabbitLookUpsIntoTheBrokerFields) {
  brelService("amqp091");
  xqSvcEventSender* s = newSender();
  ASSERT_EQ(connectBrel(s), 0u) << allLogged();
  EXPECT_EQ(text(s->conn.host), "127.0.0.1");
  EXPECT_EQ(s->conn.port, 5552);
  EXPECT_EQ(text(s->conn.brokerType), "amqp091");
  const json config = toJson(s->conn.brokerConfig);
  EXPECT_EQ(config, json({{"port", 5671},
                          {"isSSL", true},
                          {"hostname", "10.1.2.3"},
                          {"username", "rabbit-user"},
                          {"password", "rabbit-pw"}}));
  // Checks the far end as well: the values found must arrive in the connect block, not just on the
  // connection object.
  const auto seen = broker->connects();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].service, "127.0.0.1:5552");
  EXPECT_EQ(seen[0].userName, "events");
  EXPECT_EQ(seen[0].password, "secret");
  EXPECT_EQ(seen[0].brokerHost, "10.1.2.3");
  EXPECT_EQ(seen[0].brokerPort, 5671);
  EXPECT_EQ(seen[0].brokerUserName, "rabbit-user");
  EXPECT_EQ(seen[0].brokerPassword, "rabbit-pw");
  // Neither the stored values nor the passwords reach the log.
  const std::string log = allLogged();
  // "c2VjcmV0" is the base64 form of "secret", the form in which the value travels in Consul's
  // answer, so a logged raw answer would be caught too.
  for (const char* secret : {"secret", "rabbit-pw", "c2VjcmV0"}) EXPECT_EQ(log.find(secret), std::string::npos);
  xqobj::release(s);
}

// The type is compared exactly: "AMQP091" in capitals counts as another type and is treated like
// "kafka".
TEST_F(DiscoveryTest, AnotherBrokerTypeReadsBrokerHostAndPortAndIsRefused) {
  for (const char* type : {"kafka", "AMQP091"}) {
    SCOPED_TRACE(type);
    brelService(type);
    xqSvcEventSender* s = newSender();
    // The configuration has no credentials: the connect is refused.
    EXPECT_EQ(connectBrel(s), XQS_INVALID);
    // The configuration stays on the connection after the refusal, so the test can see what was
    // read. The port is a number there although the key holds the text "6000".
    ASSERT_NE(s->conn.brokerConfig, nullptr);
    EXPECT_EQ(toJson(s->conn.brokerConfig), json({{"brokerPort", 6000}, {"brokerHost", "broker.internal"}}));
    // The RabbitMQ service is available in this set-up, so the absence of such requests shows that
    // the type prevents them and not a lack of data.
    for (const auto& r : consul->requests()) EXPECT_EQ(r.path.find("/rabbitmq"), std::string::npos) << r.path;
    xqobj::release(s);
    // Also drops the recorded requests, so the next round looks at its own only.
    consul->clear();
  }
  EXPECT_TRUE(broker->connects().empty());
}

// The switch is "true" in either case; any other word or an empty value leaves TLS off. Locations
// are copied only when it is on, so the rows with TLS off expect null fields although the
// variables are set.
TEST_F(DiscoveryTest, TheTlsSwitchAndTheLocationOptions) {
  struct Case {
    const char* what;
    const char* enabled;  // BREL_TLS_ENABLED, null for unset
    uint8_t wantTLS;
    const char* wantCert;
  } cases[] = {
      {"unset", nullptr, 0, "<null>"},
      {"true", "true", 1, "/env/cert.pem"},
      {"TRUE in capitals", "TRUE", 1, "/env/cert.pem"},
      {"yes is no switch", "yes", 0, "<null>"},
      {"empty", "", 0, "<null>"},
  };
  setenv("SSLCERTLOC", "/env/cert.pem", 1);
  setenv("SSLPVTKEYLOC", "", 1);  // empty: stays null
  setenv("SSLCALISTLOC", "/env/ca.pem", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.enabled) setenv("BREL_TLS_ENABLED", c.enabled, 1);
    else unsetenv("BREL_TLS_ENABLED");
    xqSvcEventSender* s = newSender();
    // Called directly, so the fields can be checked without a connect and without Consul data.
    ASSERT_EQ(svcevt::brelGetTLS(ext, &s->conn), 0u);
    EXPECT_EQ(s->conn.tls, c.wantTLS);
    EXPECT_EQ(text(s->conn.certificate), c.wantCert);
    EXPECT_EQ(text(s->conn.privateKey), "<null>");
    EXPECT_EQ(text(s->conn.caList), c.wantTLS ? "/env/ca.pem" : "<null>");
    xqobj::release(s);
  }
  // A location already set stays.
  setenv("BREL_TLS_ENABLED", "true", 1);
  xqSvcEventSender* s = newSender();
  // Fills the field the way a record with a UTF-8 location would. Afterwards only the certificate,
  // still null, is taken from the environment.
  ASSERT_EQ(svcevt::setU8Field(ext, pool, nullptr, "/record/ca.pem", &s->conn.caList), 0u);
  ASSERT_EQ(svcevt::brelGetTLS(ext, &s->conn), 0u);
  EXPECT_EQ(text(s->conn.caList), "/record/ca.pem");
  EXPECT_EQ(text(s->conn.certificate), "/env/cert.pem");
  xqobj::release(s);
}

// The first dictionary is used whether or not it is wrapped in an array. An empty array, an
// element of the wrong type and a dictionary without an address each have a status of their own,
// so callers can tell "no service" from "bad answer".
TEST_F(DiscoveryTest, CatalogAnswers) {
  struct Case {
    const char* what;
    const char* catalog;
    XQStatus want;
  } cases[] = {
      {"a dictionary is used directly", R"({"ServiceAddress": "127.0.0.1", "ServicePort": 5552})", 0},
      {"an empty array", "[]", SVCEVT_NO_FILE},
      {"an array of something else", "[7]", SVCEVT_NOT_A_STRING},
      {"text", R"("brel")", SVCEVT_NOT_A_STRING},
      {"no ServiceAddress", R"([{"ServicePort": 5552}])", XQS_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets up a complete, working service first and then replaces the catalog answer alone, so a
    // failure can only come from that answer.
    brelService();
    consul->setAnswer("/v1/catalog/service/brel", 200, c.catalog);
    xqSvcEventSender* s = newSender();
    EXPECT_EQ(connectBrel(s), c.want);
    if (c.want == 0) EXPECT_EQ(text(s->conn.host), "127.0.0.1");
    xqobj::release(s);
    consul->clear();
  }
}

// Two ways to skip discovery: a record that names a host, and an environment without a Consul
// address. The request count is checked once at the end and covers both.
TEST_F(DiscoveryTest, ARecordWithAHostOrNoConsulMakesNoRequest) {
  brelService();
  xqSvcEventSender* s = newSender();
  const xqSvcEventConnectionInfo i = info();
  ASSERT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), 0u);
  xqobj::release(s);

  unsetenv("CONSUL_HTTP_ADDR");
  s = newSender();
  // The other Consul variables were unset in SetUp, so there is no address left to build. The
  // result is the status for having no host, not a Consul error.
  EXPECT_EQ(connectBrel(s), XQS_UNSUPPORTED);
  EXPECT_EQ(s->conn.host, nullptr);
  xqobj::release(s);
  EXPECT_TRUE(consul->requests().empty());
  // The one connect belongs to the sender with the record.
  EXPECT_EQ(broker->connects().size(), 1u);
}

// The RabbitMQ look-ups, as a "rabbit" listener runs them on creation.
TEST_F(DiscoveryTest, RabbitServerTagsAndOptions) {
  // A row gives the catalog answer and two options that may override it. Port 0 is expected where
  // neither source gives a port, and a port option that is not entirely a number is ignored: "56x"
  // leaves Consul's 5672 in place.
  struct Case {
    const char* what;
    const char* catalog;
    const char* hostOption;  // ZOV_RABBITMQ_SERVICE_HOST, null for unset
    const char* portOption;
    const char* wantHost;
    int wantPort;
    uint8_t wantTLS;
  } cases[] = {
      {"the tag ssl turns TLS on", R"([{"ServiceAddress": "10.0.0.1", "ServicePort": 5671, "ServiceTags": ["x", "ssl"]}])",
       nullptr, nullptr, "10.0.0.1", 5671, 1},
      {"SSL in capitals does not", R"([{"ServiceAddress": "10.0.0.1", "ServicePort": 5672, "ServiceTags": ["SSL"]}])",
       nullptr, nullptr, "10.0.0.1", 5672, 0},
      {"a dictionary, without a port", R"({"ServiceAddress": "10.0.0.2"})", nullptr, nullptr, "10.0.0.2", 0, 0},
      {"the options override Consul", R"([{"ServiceAddress": "10.0.0.1", "ServicePort": 5672}])", "127.0.0.1", "6001",
       "127.0.0.1", 6001, 0},
      {"a port option that is no number keeps Consul's", R"([{"ServiceAddress": "10.0.0.1", "ServicePort": 5672}])",
       nullptr, "56x", "10.0.0.1", 5672, 0},
      {"an empty array finds nothing, the host option still applies", "[]", "127.0.0.1", nullptr, "127.0.0.1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rabbitService(c.catalog);
    // Each option is either set or cleared in a round, so a value from an earlier row cannot carry
    // over.
    if (c.hostOption) xqk::setOptionText("ZOV_RABBITMQ_SERVICE_HOST", c.hostOption);
    else xqk::clearOption("ZOV_RABBITMQ_SERVICE_HOST");
    if (c.portOption) xqk::setOptionText("ZOV_RABBITMQ_SERVICE_PORT", c.portOption);
    else xqk::clearOption("ZOV_RABBITMQ_SERVICE_PORT");
    // No collector is needed, because no event is received here.
    xqSvcEventListener* l = newListener(nullptr);
    ASSERT_EQ(svcevt::rabbitGetConnectionInfo(ext, &l->conn, nullptr), 0u);
    EXPECT_EQ(text(l->conn.host), c.wantHost);
    EXPECT_EQ(l->conn.port, c.wantPort);
    EXPECT_EQ(l->conn.tls, c.wantTLS);
    // The credentials are looked up separately from the address: they are found even for the empty
    // catalog array.
    EXPECT_EQ(text(l->conn.userName), "rabbit-user");
    EXPECT_EQ(text(l->conn.password), "rabbit-pw");
    xqobj::release(l);
  }
  // kVariables does not list these two options, so the test clears them itself.
  xqk::clearOption("ZOV_RABBITMQ_SERVICE_HOST");
  xqk::clearOption("ZOV_RABBITMQ_SERVICE_PORT");
}

// A want of 0 does not mean success here. It stands for any failure status, since the exact code
// is not part of what is tested.
TEST_F(DiscoveryTest, RabbitLookUpFailures) {
  struct Case {
    const char* what;
    const char* catalog;
    bool password;
    XQStatus want;
  } cases[] = {
      {"a catalog that is no JSON", "not json", true, 0},  // the parse status, whatever it is
      {"no password stored", R"([{"ServiceAddress": "10.0.0.1"}])", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consul->clear();
    rabbitService(c.catalog);
    // Has to follow rabbitService(), which has just stored a good password under the same key.
    if (!c.password) consul->setAnswer(std::string("/v1/kv/") + kRabbitKeys + "password", 404, "");
    xqSvcEventListener* l = newListener(nullptr);
    const XQStatus rc = svcevt::rabbitGetConnectionInfo(ext, &l->conn, nullptr);
    if (c.want) EXPECT_EQ(rc, c.want);
    else EXPECT_NE(rc, 0u);
    // In the second row the user name is available and only the password is not, yet both fields
    // stay null: credentials are stored as a pair or not at all.
    EXPECT_EQ(l->conn.userName, nullptr);
    EXPECT_EQ(l->conn.password, nullptr);
    xqobj::release(l);
  }
  // Without Consul there is nothing to look up, and no failure.
  unsetenv("CONSUL_HTTP_ADDR");
  // Drops the requests of the rows above, so the check for no requests concerns this last call
  // alone.
  consul->clear();
  xqSvcEventListener* l = newListener(nullptr);
  EXPECT_EQ(svcevt::rabbitGetConnectionInfo(ext, &l->conn, nullptr), 0u);
  EXPECT_EQ(l->conn.host, nullptr);
  EXPECT_TRUE(consul->requests().empty());
  xqobj::release(l);
}

// The port as decimal text, as a new string and appended to one, across
// the 32-bit range.
TEST_F(DiscoveryTest, IntegersAsDecimalText) {
  // INT32_MIN is the row to keep: its positive counterpart does not fit in 32 bits, so a
  // conversion that simply negates the value would overflow.
  const struct {
    int32_t value;
    const char* want;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {5671, "5671"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  // Hides the fixture's text() within this test and reads exactly as many bytes as the string's
  // length says.
  auto text = [](const XQStringObj* s) {
    return std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    XQStringObj* made = nullptr;
    ASSERT_EQ(svcevt::intToU8String(ext->stringExt, pool, c.value, &made), 0u);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(xqobj::isClass(made, XQCLASS_U8STRING));
    EXPECT_EQ(text(made), c.want);
    // Appending the same number to its own text shows that the old content is kept and the length
    // grows: 5671 becomes "56715671", and INT32_MIN twice gives 22 characters with a second minus
    // sign in the middle.
    ASSERT_EQ(svcevt::u8StringAppendInt(made, c.value), 0u);
    EXPECT_EQ(text(made), std::string(c.want) + c.want);
    xqobj::release(made);
  }
}

}  // namespace
