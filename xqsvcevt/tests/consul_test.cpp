// The Consul client's configuration, taken from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "svcevt_fixture.h"

using namespace xq;
using svctest::X;

namespace {

const char* const kVariables[] = {"CONSUL_HTTP_ADDR", "ZOV_CONSUL_SERVER_SERVICE_HOST",
                                  "ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP", "ZOV_TLS_LISTENER_ENABLED",
                                  "CONSUL_TOKEN", "CONSUL_CACERT"};

class ConsulConfigTest : public svctest::SvcEventTest {
 protected:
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
  static void setOrUnset(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  static std::string text(const XQStringObj* s) {
    return s ? std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length)) : "<null>";
  }
};

struct ConfigCase {
  const char* what;
  const char* address;  // the environment, null for unset
  const char* host;
  const char* port;
  const char* tls;
  const char* token;
  const char* caCert;
  const char* extensionToken;  // set on the extension, null for none
  // Expected; a null address means no configuration.
  const char* wantAddress;
  const char* wantToken;
  const char* wantCA;
  uint8_t wantTLS;
};

TEST_F(ConsulConfigTest, TheConfigurationFollowsTheEnvironment) {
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
    unload();
    ASSERT_NE(load(), nullptr);
    setOrUnset("CONSUL_HTTP_ADDR", c.address);
    setOrUnset("ZOV_CONSUL_SERVER_SERVICE_HOST", c.host);
    setOrUnset("ZOV_CONSUL_SERVER_SERVICE_PORT_HTTP", c.port);
    setOrUnset("ZOV_TLS_LISTENER_ENABLED", c.tls);
    setOrUnset("CONSUL_TOKEN", c.token);
    setOrUnset("CONSUL_CACERT", c.caCert);
    if (c.extensionToken) {
      const std::u32string t(c.extensionToken, c.extensionToken + std::char_traits<char>::length(c.extensionToken));
      ASSERT_EQ(ext->setConsulTokenXQText(ext, X(t.c_str())), 0u);
    }
    ConsulConfiguration* cfg = reinterpret_cast<ConsulConfiguration*>(0x1);
    ASSERT_EQ(svcevt::getConsulConfiguration(ext, pool, &cfg), 0u);
    if (!c.wantAddress) {
      EXPECT_EQ(cfg, nullptr);
      continue;
    }
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(xqobj::isClass(cfg, "ConsulConfiguration"));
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
  ASSERT_EQ(ext->setConsulTokenXQText(ext, X(U"second")), 0u);
  EXPECT_EQ(text(cfg->token), "first");
  ConsulConfiguration* later = nullptr;
  ASSERT_EQ(svcevt::getConsulConfiguration(ext, pool, &later), 0u);
  EXPECT_EQ(text(later->token), "second");
  xqobj::release(later);
  xqobj::release(cfg);
}

}  // namespace
