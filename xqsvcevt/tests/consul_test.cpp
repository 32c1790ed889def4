// The Consul client's configuration, taken from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "consul_standin.h"
#include "test_certificates.h"
#include "svcevt_fixture.h"
#include "xqk/host.h"

using namespace xq;
using svctest::X;

namespace {

// Sets environment variables, lets getConsulConfiguration turn them into a ConsulConfiguration,
// and sends requests with it to a local HTTP or HTTPS server. Address, token, TLS switch and CA
// location are read when the configuration is made, so a test sets its variables first and makes
// the configuration afterwards. The environment belongs to the whole process, and this list names
// the variables that are cleared before and after a test. Request tests then compare what the
// server received, what the call returned and what was logged, including that tokens and stored
// values stay out of the log.
const char* const kVariables[] = {"CONSUL_HTTP_ADDR", "ZOV_CONSUL_SERVER_SERVICE_HOST",
                                  "ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP", "ZOV_TLS_LISTENER_ENABLED",
                                  "CONSUL_TOKEN", "CONSUL_CACERT"};

// Boots the kernel with the extension loaded and none of the listed variables set, so a test sees
// just the settings it makes itself. The request and HTTPS suites further down build on it.
class ConsulConfigTest : public svctest::SvcEventTest {
 protected:
  // Clears first, so that neither the kernel's start nor the load can pick up a variable inherited
  // from the shell that runs the tests.
  void SetUp() override {
    clearEnvironment();
    SvcEventTest::SetUp();
    ASSERT_NE(load(), nullptr);
  }
  void TearDown() override {
    SvcEventTest::TearDown();
    clearEnvironment();
  }
  static void clearEnvironment() {
    for (const char* v : kVariables) unsetenv(v);
  }
  // Null and the empty string are different inputs: null removes the variable, "" leaves it set
  // but empty. The table has rows for both.
  static void setOrUnset(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Returns "<null>" for a null string, so an expected null can stand in a table of plain texts
  // and a mismatch prints readably. The length comes from the object, not from a terminator.
  static std::string text(const XQStringObj* s) {
    return s ? std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length)) : "<null>";
  }
};

// One row holds the inputs for a configuration and the fields it should end up with. For a wanted
// token or CA list, "<null>" means that the field itself is null.
struct ConfigCase {
  const char* what;
  const char* address;  // the environment, null for unset
  const char* host;
  const char* port;
  const char* tls;
  const char* token;
  const char* caCert;
  // Set through the extension's own method, so a row can offer both token sources at once.
  const char* extensionToken;  // set on the extension, null for none
  // Expected; a null address means no configuration.
  const char* wantAddress;
  const char* wantToken;
  const char* wantCA;
  uint8_t wantTLS;
};

TEST_F(ConsulConfigTest, TheConfigurationFollowsTheEnvironment) {
  // In the first row a CA location is set but TLS is off, so caList is expected to be null; the
  // location counts only with TLS on. The TLS switch accepts "true" in either case, and "yes"
  // leaves it off.
  const ConfigCase cases[] = {
      {"the address is taken whole, without a scheme added", "consul.example:8500/", "ignored", "1", nullptr,
       nullptr, "/ca.pem", nullptr, "consul.example:8500/", "<null>", "<null>", 0},
      {"with TLS the address stays whole and the CA list is read", "http://c:1", nullptr, nullptr, "true", nullptr,
       "/ca.pem", nullptr, "http://c:1", "<null>", "/ca.pem", 1},
      {"host and port", "", "127.0.0.1", "8500", nullptr, nullptr, nullptr, nullptr, "http://127.0.0.1:8500",
       "<null>", "<null>", 0},
      {"a host without a port has no colon", nullptr, "consul", "", nullptr, nullptr, nullptr, nullptr,
       "http://consul", "<null>", "<null>", 0},
      {"TRUE in capitals turns TLS on", nullptr, "consul", "8501", "TRUE", nullptr, "/etc/ca.pem", nullptr,
       "https://consul:8501", "<null>", "/etc/ca.pem", 1},
      {"another word leaves TLS off", nullptr, "consul", "8500", "yes", nullptr, "/etc/ca.pem", nullptr,
       "http://consul:8500", "<null>", "<null>", 0},
      {"an empty CA location is none", nullptr, "consul", nullptr, "true", nullptr, "", nullptr, "https://consul",
       "<null>", "<null>", 1},
      {"the token from the environment", nullptr, "consul", "8500", nullptr, "secret", nullptr, nullptr,
       "http://consul:8500", "secret", "<null>", 0},
      {"an empty token is none", nullptr, "consul", "8500", nullptr, "", nullptr, nullptr, "http://consul:8500",
       "<null>", "<null>", 0},
      {"the extension's token wins", nullptr, "consul", "8500", nullptr, "from-env", nullptr, "from-ext",
       "http://consul:8500", "from-ext", "<null>", 0},
      {"no host: no configuration", nullptr, nullptr, "8500", "true", "t", "/ca.pem", nullptr, nullptr, "", "", 0},
      {"an empty host: no configuration", "", "", "", nullptr, nullptr, nullptr, nullptr, nullptr, "", "", 0},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A token set on the extension is held by the extension, not by the environment, so changing
    // variables would not remove it. Loading again starts the row without the previous row's
    // token.
    unload();
    ASSERT_NE(load(), nullptr);
    setOrUnset("CONSUL_HTTP_ADDR", c.address);
    setOrUnset("ZOV_CONSUL_SERVER_SERVICE_HOST", c.host);
    setOrUnset("ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP", c.port);
    setOrUnset("ZOV_TLS_LISTENER_ENABLED", c.tls);
    setOrUnset("CONSUL_TOKEN", c.token);
    setOrUnset("CONSUL_CACERT", c.caCert);
    if (c.extensionToken) {
      // Widens byte by byte, which is correct for ASCII tokens only; a UTF-8 sequence would turn
      // into several wrong characters.
      const std::u32string t(c.extensionToken, c.extensionToken + std::char_traits<char>::length(c.extensionToken));
      ASSERT_EQ(ext->setConsulTokenXQText(ext, X(t.c_str())), 0u);
    }
    // Starts from a pointer that is neither null nor valid, so the rows that expect no
    // configuration prove that the call writes null itself.
    ConsulConfiguration* cfg = reinterpret_cast<ConsulConfiguration*>(0x1);
    ASSERT_EQ(svcevt::getConsulConfiguration(ext, pool, &cfg), 0u);
    if (!c.wantAddress) {
      EXPECT_EQ(cfg, nullptr);
      continue;
    }
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(xqobj::isClass(cfg, "ConsulConfiguration"));
    // The configuration records the pool it was made in, here the one passed to the call.
    EXPECT_EQ(cfg->pool, pool);
    EXPECT_EQ(text(cfg->address), c.wantAddress);
    EXPECT_EQ(text(cfg->token), c.wantToken);
    EXPECT_EQ(text(cfg->caList), c.wantCA);
    EXPECT_EQ(cfg->tls, c.wantTLS);
    xqobj::release(cfg);
  }
}

// A configuration keeps the token it was made with when the extension's
// token is replaced, and that token stays readable after the replacement.
TEST_F(ConsulConfigTest, AReplacedTokenLeavesAConfigurationInUseAlone) {
  setenv("ZOV_CONSUL_SERVER_SERVICE_HOST", "consul", 1);
  ASSERT_EQ(ext->setConsulTokenXQText(ext, X(U"first")), 0u);
  ConsulConfiguration* cfg = nullptr;
  ASSERT_EQ(svcevt::getConsulConfiguration(ext, pool, &cfg), 0u);
  ASSERT_NE(cfg, nullptr);
  // If the configuration merely pointed at the extension's string without holding a reference,
  // this replacement could free the text that the next line reads.
  ASSERT_EQ(ext->setConsulTokenXQText(ext, X(U"second")), 0u);
  EXPECT_EQ(text(cfg->token), "first");
  // A second configuration made now gets the new token, so the two exist side by side with
  // different tokens.
  ConsulConfiguration* later = nullptr;
  ASSERT_EQ(svcevt::getConsulConfiguration(ext, pool, &later), 0u);
  EXPECT_EQ(text(later->token), "second");
  xqobj::release(later);
  xqobj::release(cfg);
}

}  // namespace

namespace {

// Requests against the stand-in Consul on loopback, one server per program.
class ConsulRequestTest : public ConsulConfigTest {
 protected:
  // The server is started once and shared by the tests of the suite. State left by one test is
  // removed in SetUp, not by a restart.
  static void SetUpTestSuite() { consul = new xqconsul::ConsulStandin(); }
  static void TearDownTestSuite() {
    delete consul;
    consul = nullptr;
  }
  // The base SetUp comes first because it boots the kernel that the logger calls need. Captured
  // lines are dropped after it, so start-up messages cannot end up in a test's exact comparison of
  // log lines. Level 1 lets the trace lines through that some tests compare.
  void SetUp() override {
    ConsulConfigTest::SetUp();
    consul->clear();
    xqk::clearCaptures();
    xqk::setLoggerLevel("App.xq.serviceEvent", 1);
    logger = svcevt::getLogger(U"App.xq.serviceEvent");
  }
  void TearDown() override {
    // The configuration has to go before the base class takes the kernel down. It is null in a
    // test that made none or released its own.
    xqobj::release(cfg);
    ConsulConfigTest::TearDown();
  }
  // A configuration for an address (the stand-in's when empty).
  ConsulConfiguration* configure(const std::string& address = "") {
    xqobj::release(cfg);
    cfg = nullptr;
    setenv("CONSUL_HTTP_ADDR", (address.empty() ? consul->address() : address).c_str(), 1);
    EXPECT_EQ(svcevt::getConsulConfiguration(ext, pool, &cfg), 0u);
    return cfg;
  }
  // Limited to one logger and one level, so a test can compare the complete list and notice an
  // extra line as well as an absent one.
  std::vector<std::string> logged(int level) {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger == "App.xq.serviceEvent" && e.level == level) out.push_back(e.text);
    return out;
  }
  // Takes in lines of any logger and level, which is what a check that a secret was not logged
  // needs. The line breaks keep a match from running across two messages.
  std::string allLogged() {
    std::string out;
    for (const auto& e : xqk::logEvents()) out += e.text + "\n";
    return out;
  }

  static xqconsul::ConsulStandin* consul;
  ConsulConfiguration* cfg = nullptr;
  XQLogger* logger = nullptr;
};
xqconsul::ConsulStandin* ConsulRequestTest::consul = nullptr;

// Exactly one trailing slash is removed before the path is added. An address ending in "//" thus
// keeps one, and the logged URL has "//v1/catalog/service/rabbitmq" after the port. The path the
// server reports is the same in the three rows, so the trace line is what tells them apart.
TEST_F(ConsulRequestTest, AQueryCarriesItsHeadersAndJoinsTheURL) {
  struct Case {
    const char* what;
    const char* tail;   // appended to the stand-in's address
    // An empty token and an unset one both lead to no X-Consul-Token header. The log check skips
    // the empty one because searching for "" matches at position 0 in any text.
    const char* token;  // CONSUL_TOKEN
    const char* wantJoin;  // between the address and the path
    const char* wantToken;
  } cases[] = {
      {"no trailing slash", "", "t0ken", "", "t0ken"},
      {"one trailing slash is dropped", "/", "", "", "<absent>"},
      {"of two trailing slashes one is kept", "//", nullptr, "/", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consul->clear();
    xqk::clearCaptures();
    setOrUnset("CONSUL_TOKEN", c.token);
    // Comes after CONSUL_TOKEN is set, since the token is read when the configuration is made and
    // not for each request.
    configure(consul->address() + c.tail);
    char* answer = nullptr;
    int64_t bytes = -1;
    ASSERT_EQ(svcevt::sendConsulQuery(ext->dictionaryExt, cfg, pool, "/v1/catalog/service/rabbitmq", "pretty",
                                      nullptr, &answer, &bytes, logger),
              0u);
    const auto requests = consul->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/v1/catalog/service/rabbitmq");
    // Comparing with a list of one shows that a query writes a single trace line. The URL in it
    // stops at the path; the query text "pretty" is left out.
    EXPECT_EQ(logged(XQ_LOG_TRACE), std::vector<std::string>{"Sending Consul request " + consul->address() +
                                                             c.wantJoin + "/v1/catalog/service/rabbitmq."});
    EXPECT_EQ(r.query, "pretty");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("X-Consul-Token"), c.wantToken);
    // A query without a body still sends an explicit length of zero.
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(consul->port()));
    // The token never reaches the log.
    if (c.token && *c.token) EXPECT_EQ(allLogged().find(c.token), std::string::npos) << allLogged();
    // The answer is a block from the pool that the caller has to free.
    svcevt::freeBlock(pool, answer);
  }
}

// The token and the host go into the request's headers, which hold their
// own references: every request, and then the configuration, gives back
// every block it took.
TEST_F(ConsulRequestTest, RequestsGiveBackTheTokenAndHostTheyCarried) {
  consul->setValue("config/k", "v");
  setenv("CONSUL_TOKEN", "t0ken", 1);
  // Counted before configure(), while cfg is still null, so that releasing the configuration at
  // the end must bring the count back to this very number.
  const size_t before = xqk::liveBlocks();
  configure();
  XQStringObj* value = nullptr;
  ASSERT_EQ(svcevt::getConsulValue(ext, cfg, pool, "/v1/kv/config/k", &value, logger), 0u);
  xqobj::release(value);
  // Taken after one complete request with its value released. Three more requests have to leave
  // the count here; a single block kept by each of them would raise it by three.
  const size_t afterOne = xqk::liveBlocks();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(svcevt::getConsulValue(ext, cfg, pool, "/v1/kv/config/k", &value, logger), 0u);
    xqobj::release(value);
  }
  EXPECT_EQ(xqk::liveBlocks(), afterOne);
  EXPECT_EQ(consul->requests().back().header("X-Consul-Token"), "t0ken");
  xqobj::release(cfg);
  // TearDown releases cfg again, so the pointer must not stay behind after the release above.
  cfg = nullptr;
  EXPECT_EQ(xqk::liveBlocks(), before);
}

// An HTTP error status does not fail the call: sendConsulQuery returns 0 and hands over the body,
// so the caller has to cope with an error text in place of JSON. The status appears in the log
// only.
TEST_F(ConsulRequestTest, ANotFoundAnswerIsLoggedAndReturned) {
  consul->setAnswer("/v1/kv/missing", 404, "no such key");
  configure();
  char* answer = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(svcevt::sendConsulQuery(ext->dictionaryExt, cfg, pool, "/v1/kv/missing", "pretty", nullptr, &answer,
                                    &bytes, logger),
            0u);
  // The text is built from the returned byte count and does not rely on a terminator.
  EXPECT_EQ(std::string(answer, static_cast<size_t>(bytes)), "no such key");
  svcevt::freeBlock(pool, answer);
  EXPECT_EQ(logged(XQ_LOG_NOTICE), std::vector<std::string>{"Consul HTTP response status: 404"});
}

TEST_F(ConsulRequestTest, AnAnswerThatIsNoJSONIsLoggedWithItsPlaceNotItsText) {
  // The value has no quotes, so the parser stops right at the secret. A message that quoted the
  // offending text would therefore reveal it.
  consul->setAnswer("/v1/kv/config/application/rabbitmq/password", 200, "[{\"Value\": hunter2}]");
  configure();
  void* entry = nullptr;
  EXPECT_NE(svcevt::getConsulEntry(ext, cfg, pool, "/v1/kv/config/application/rabbitmq/password", &entry, logger),
            0u);
  EXPECT_EQ(entry, nullptr);
  const std::string log = allLogged();
  EXPECT_NE(log.find("/v1/kv/config/application/rabbitmq/password results could not be parsed"), std::string::npos)
      << log;
  // The position is logged as row and column. The column's number is left open, so the test does
  // not depend on where exactly the parser stops.
  EXPECT_NE(log.find("row=1 column="), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

// getConsulValue has to find a dictionary, read its "Value" and decode the base64: "c2VjcmV0"
// gives "secret". An empty array, an element of the wrong type and an unusable Value have to
// return the exact status in their rows.
TEST_F(ConsulRequestTest, KeyValueAnswers) {
  // Fourteen bytes for ten characters, with sequences of two and three bytes, so a decoder that
  // took bytes for characters or stopped at the first byte above 7F would be noticed.
  const std::string nonAscii = "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC";
  struct Case {
    const char* what;
    int status;
    std::string body;
    XQStatus want;
    // The decoded text for a row that succeeds. "<parse>" marks a row where any failure status
    // will do and the exact one is not compared.
    std::string value;
  } cases[] = {
      {"an array of one dictionary", 200, R"([{"Key":"k","Value":"c2VjcmV0"}])", 0, "secret"},
      {"a dictionary by itself", 200, R"({"Key":"k","Value":"c2VjcmV0"})", 0, "secret"},
      {"bytes that are not ASCII", 200, "[{\"Value\":\"cMOkc3N3w7ZyZCDigqw=\"}]", 0, nonAscii},
      {"an empty array", 200, "[]", 0x803FC065, ""},
      {"a text in place of a dictionary", 200, R"(["c2VjcmV0"])", 0x8BBFF858, ""},
      {"no Value", 200, R"([{"Key":"k"}])", 0x803FC003, ""},
      {"a value that is no base64", 200, R"([{"Value":"%%%"}])", 0x803FC003, ""},
      {"a 404 with an empty body", 404, "", 0x803FC003, "<parse>"},
      // Refused by the parser's depth limit, not run to the end of the stack.
      {"an answer nested 100,000 deep", 200, std::string(100000, '[') + std::string(100000, ']'), 0x803FC003, ""},
  };
  // One configuration serves the whole table, as only the server's answer changes between rows.
  configure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consul->setAnswer("/v1/kv/k", c.status, c.body);
    XQStringObj* value = nullptr;
    const XQStatus rc = svcevt::getConsulValue(ext, cfg, pool, "/v1/kv/k", &value, logger);
    if (c.value == "<parse>") {
      EXPECT_NE(rc, 0u);
      EXPECT_EQ(value, nullptr);
      continue;
    }
    EXPECT_EQ(rc, c.want);
    if (c.want != 0) {
      // A failed call has to leave the result null, so a caller may release it without looking at
      // the status.
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr);
    // The decoded bytes arrive as a UTF-8 string object, which the caller releases.
    EXPECT_TRUE(xqobj::isClass(value, XQCLASS_U8STRING));
    EXPECT_EQ(text(value), c.value);
    xqobj::release(value);
  }
}

// Runs the same request as GET and as PUT. Both have to send the JSON body's headers, and neither
// may write the stored value to the log, in plain or encoded form.
TEST_F(ConsulRequestTest, AWriteRequestLogsTheAnswersSizeNotItsValues) {
  consul->setValue("config/application/brel/password", "s3cr3t-value");
  configure();
  for (uint8_t put : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(put);
    consul->clear();
    // Stored again after the clear, so the PUT round starts with the same value as the GET round.
    consul->setValue("config/application/brel/password", "s3cr3t-value");
    xqk::clearCaptures();
    XQDictionaryObj* body = nullptr;
    ASSERT_EQ(ext->dictionaryExt->createEmpty(ext->dictionaryExt, pool, 1, &body), 0u);
    ASSERT_EQ(body->setU8Text(body, "a", -1, "b", 1), 0u);
    EXPECT_EQ(svcevt::sendConsulRequest(ext->dictionaryExt, cfg, pool, "/v1/kv/config/application/brel/password", body,
                                put, logger),
              0u);
    xqobj::release(body);
    const auto requests = consul->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, put ? "PUT" : "GET");
    EXPECT_EQ(requests[0].query, "");
    if (put) EXPECT_EQ(requests[0].body, R"({"a":"b"})");  // the stand-in reads no GET body
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The body {"a":"b"} is nine bytes long. The length is sent for the GET as well, although the
    // server does not read a body there.
    EXPECT_EQ(requests[0].header("Content-Length"), "9");
    const std::string log = allLogged();
    // Six bytes fill two base64 groups without padding, so "s3cr3t" always encodes to these eight
    // characters at the start of the stored value, whatever follows it.
    EXPECT_EQ(log.find("czNjcjN0"), std::string::npos) << log;  // the stored value, base64
    EXPECT_NE(log.find("Consul response: "), std::string::npos) << log;
    // Unlike sendConsulQuery, this call writes no line with the URL before sending.
    EXPECT_EQ(log.find("Sending Consul request"), std::string::npos) << log;
  }
}

TEST_F(ConsulRequestTest, WithoutTheHTTPExtensionARequestFailsWithoutAnAnswer) {
  configure();
  // Arranged after the configuration was made, which shows that the HTTP extension is needed for
  // sending a request and not for reading the environment.
  xqk::failExtensionLoad("htclient");
  // Both results start with values the call would not produce by accident, so the checks below
  // prove that it resets them to null and 0 on failure.
  char* answer = reinterpret_cast<char*>(0x1);
  int64_t bytes = -1;
  EXPECT_EQ(svcevt::sendConsulQuery(ext->dictionaryExt, cfg, pool, "/v1/kv/k", "pretty", nullptr, &answer, &bytes,
                                    logger),
            0x803FC009u);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(consul->requests().empty());
}

}  // namespace

namespace {

// Over HTTPS the server's certificate is checked against CONSUL_CACERT,
// name included.
class ConsulHttpsTest : public ConsulConfigTest {};

// Each row needs a server with its own certificate, so the servers are local here and not shared
// by the suite. The first row proves that the set-up works, which leaves the certificate as the
// reason for the other two failures.
TEST_F(ConsulHttpsTest, TheServerIsCheckedAgainstTheCaFile) {
  const xq::test::TestCertificates& certs = xq::test::TestCertificates::get();
  struct Case {
    const char* what;
    // The server presents cert and uses key; ca is what the client is told to check against,
    // passed through CONSUL_CACERT.
    std::string cert, key, ca;
    bool works;
  } cases[] = {
      {"the right CA", certs.serverCert, certs.serverKey, certs.caCert, true},
      {"another CA", certs.serverCert, certs.serverKey, certs.otherCaCert, false},
      {"a certificate naming another host", certs.otherName.cert, certs.otherName.key, certs.caCert, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives until the end of the row, longer than the request and the check of what was received.
    xqconsul::ConsulStandin consul(c.cert, c.key);
    consul.setValue("k", "secret");
    setenv("CONSUL_HTTP_ADDR", consul.address().c_str(), 1);
    setenv("ZOV_TLS_LISTENER_ENABLED", "true", 1);
    setenv("CONSUL_CACERT", c.ca.c_str(), 1);
    ConsulConfiguration* cfg = nullptr;
    ASSERT_EQ(svcevt::getConsulConfiguration(ext, pool, &cfg), 0u);
    XQStringObj* value = nullptr;
    // Called with a null logger, unlike the requests above; the lookup has to work without one.
    const XQStatus rc = svcevt::getConsulValue(ext, cfg, pool, "/v1/kv/k", &value, nullptr);
    if (c.works) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(text(value), "secret");
      EXPECT_EQ(consul.requests().size(), 1u);
    } else {
      EXPECT_NE(rc, 0u);
      EXPECT_EQ(value, nullptr);
      EXPECT_TRUE(consul.requests().empty());  // refused in the handshake
    }
    // In the refused rows value is still null here, and the release has to accept that.
    xqobj::release(value);
    xqobj::release(cfg);
  }
}

}  // namespace
