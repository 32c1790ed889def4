// Connection parameters resolved from their five sources: the block, the
// named resource configuration, the option, the environment, the default.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "xqredis_fixture.h"

namespace xqtest {
namespace {

// Runs updateConnParms on fresh instances and compares the resolved fields, as text, with what is
// expected. A table sets options, environment variables, stored configurations and block values
// for one case at a time, then checks the status, the journaled statuses and the named fields.
// Separate tests cover the switch words, a second resolution that keeps what is set, null
// arguments, the TLS check and the timeout setters. Options and environment variables belong to
// the process, so the loops undo them before the next case.
typedef XQStatus (*UpdateFn)(RedisInstance*, XQJnl*, const RedisConnParms*);

// Microseconds are printed without padding: {1, 500000} reads "1.500000", but an empty pair reads
// "0.0".
std::string timeoutText(const struct timeval& tv) {
  return std::to_string(tv.tv_sec) + "." + std::to_string(tv.tv_usec);
}

// Counts units up to the terminating zero, so the text must be terminated. Null gets a marker of
// its own, which keeps a missing value apart from an empty one.
std::string wideText(const XQChar* t) {
  if (!t) return "<null>";
  size_t n = 0;
  while (t[n]) ++n;
  return utf8(t, n);
}

// Every resolved field as text.
std::map<std::string, std::string> describe(const RedisInstance* inst) {
  const uint64_t f = inst->flags;
  // Tests both bits of a switch, because exactly one should be left after resolving. "both" and
  // "unset" match no expected value, so a pair left unsettled fails the comparison.
  auto pair = [](uint64_t flags, uint64_t on, uint64_t off, const char* onText, const char* offText) {
    const bool a = flags & on, b = flags & off;
    return a && b ? std::string("both") : a ? onText : b ? offText : "unset";
  };
  // The raw flags are listed beside the decoded pairs, so a case can also check bits outside the
  // two switches.
  return {
      {"host", text(inst->host)},
      {"hostXQ", wideText(inst->hostXQ)},
      {"port", std::to_string(inst->port)},
      {"tls", pair(f, REDIS_TLS_ON, REDIS_TLS_OFF, "on", "off")},
      {"cluster", pair(f, REDIS_CLUSTER, REDIS_SINGLE_NODE, "cluster", "single")},
      {"flags", std::to_string(f)},
      {"user", text(inst->authUser)},
      {"password", text(inst->authPass)},
      {"db", std::to_string(inst->logicalDB)},
      {"connect", timeoutText(inst->connectTimeout)},
      {"command", timeoutText(inst->commandTimeout)},
      {"ca", text(inst->caCert.utf8)},
      {"caXQ", wideText(inst->caCert.xq)},
      {"trust", text(inst->trustedCertPath.utf8)},
      {"cert", text(inst->clientCertFile.utf8)},
      {"key", text(inst->clientPrivKeyFile.utf8)},
      {"domain", text(inst->serverDomain.utf8)},
  };
}

using Fields = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One row of the table. A null fill leaves the fixture's block as it is, and only the fields
// listed in expect are compared, so a row names just what it is about. The journal list, by
// contrast, must match completely and in order.
struct ParmCase {
  const char* name;
  Pairs options;
  Pairs env;
  Pairs configs;  // configuration name, JSON
  std::function<void(RedisConnParms&)> fill;
  XQStatus status;
  std::vector<XQStatus> journal;  // statuses written to the caller's journal
  Fields expect;                  // the fields that must read so
};

// 257 bytes is the longest password accepted and 258 the first length refused. These strings must
// stay above the table, since its rows copy some of them while they are being initialised.
const std::string k257(257, 'p');
const std::string k258(258, 'p');
const std::string kHost1026(1026, 'h');
// Serves two rows: whole it is far too long, and read from offset 1025 it leaves 2050 - 1025 =
// 1025 bytes, the longest host accepted.
const std::string kHost2050(2050, 'h');

// An option that is set but empty still hides the environment variable and leads to the default.
// Port texts of 0 or below also give 6379, while text that is no number fails the update. The
// long-host rows name a configuration "x" that is not stored, which is no error: the 1025-byte row
// still returns 0. Hosts of 1026 and 2050 bytes return the same status but journal different ones.
const ParmCase kCases[] = {
    {"defaults", {}, {}, {}, nullptr, 0, {},
     {{"host", "localhost"}, {"hostXQ", "localhost"}, {"port", "6379"}, {"tls", "off"}, {"cluster", "single"},
      {"user", "<null>"}, {"password", "<null>"}, {"db", "0"}, {"connect", "1.500000"}, {"command", "1.500000"},
      {"ca", "<null>"}, {"trust", "<null>"}, {"cert", "<null>"}, {"key", "<null>"}, {"domain", "<null>"}}},
    {"the block's host names a configuration whose host wins", {}, {},
     {{"cachehost", R"({"host":"cfg.example","port":7000,"tls":true,"logicaldatabase":3,"connecttimeoutms":2500})"}},
     [](RedisConnParms& p) { p.host = "cachehost"; }, 0, {},
     {{"host", "cfg.example"}, {"port", "7000"}, {"tls", "on"}, {"cluster", "single"}, {"db", "3"},
      {"connect", "2.500000"}, {"command", "1.500000"}}},
    {"block values before the configuration's", {}, {},
     {{"named", R"({"host":"cfg.example","port":7000,"tls":true,"logicaldatabase":3,"authuser":"cfguser"})"}},
     [](RedisConnParms& p) {
       // The configuration's host wins even over a host in the block; the other fields set in both
       // go to the block.
       p.rsrcCfgName = "named";
       p.host = "block.example";
       p.port = 7100;
       // The off bit counts as a value of its own, so the configuration's "tls":true does not come
       // through.
       p.flags = REDIS_TLS_OFF;
       // Database 1 from the block beats the configuration's 3.
       p.logicalDB = 1;
       p.authUser = "blockuser";
       // Seconds and microseconds: a quarter of a second, read back as "0.250000".
       p.commandTimeout = {0, 250000};
     },
     0, {},
     {{"host", "cfg.example"}, {"port", "7100"}, {"tls", "off"}, {"db", "1"}, {"user", "blockuser"},
      {"command", "0.250000"}}},
    {"a configuration named by the option", {{"ZOV_REDIS_RESOURCE_CFG", "fromoption"}}, {},
     {{"fromoption", R"({"host":"opt-cfg.example","cluster":true,"clientcert":"c.pem","clientprivkey":"k.pem"})"}},
     nullptr, 0, {},
     {{"host", "opt-cfg.example"}, {"cluster", "cluster"}, {"cert", "c.pem"}, {"key", "k.pem"}}},
    {"the default configuration", {}, {},
     {{"DefaultRedisResourceCfg", R"({"host":"dflt.example","authuser":"u","authpassword":"pw"})"}}, nullptr, 0,
     {}, {{"host", "dflt.example"}, {"user", "u"}, {"password", "pw"}}},
    {"options", {{"ZOV_REDIS_HOST", "opt.example"}, {"ZOV_REDIS_PORT", "7001"}, {"ZOV_REDIS_AUTH_USER", "alice"},
                 {"ZOV_REDIS_AUTH_PASS", "secret"}, {"ZOV_REDIS_LOGICAL_DATABASE", "4"},
                 {"ZOV_REDIS_TRUST_CERT_PATH", "/certs"}, {"ZOV_REDIS_SERVER_DOMAIN", "redis.internal"}},
     {}, {}, nullptr, 0, {},
     {{"host", "opt.example"}, {"hostXQ", "opt.example"}, {"port", "7001"}, {"user", "alice"},
      {"password", "secret"}, {"db", "4"}, {"trust", "/certs"}, {"domain", "redis.internal"}}},
    {"the environment when no option is set", {},
     {{"ZOV_REDIS_HOST", "env.example"}, {"ZOV_REDIS_PORT", "7002"}, {"ZOV_REDIS_CLUSTER", "yes"}}, {}, nullptr, 0,
     {}, {{"host", "env.example"}, {"port", "7002"}, {"cluster", "cluster"}}},
    {"an option before the environment", {{"ZOV_REDIS_HOST", "opt.example"}}, {{"ZOV_REDIS_HOST", "env.example"}},
     {}, nullptr, 0, {}, {{"host", "opt.example"}}},
    {"an empty option gives the default", {{"ZOV_REDIS_HOST", ""}}, {{"ZOV_REDIS_HOST", "env.example"}}, {},
     nullptr, 0, {}, {{"host", "localhost"}}},
    {"the CA file from SSL_CERT_FILE", {}, {{"SSL_CERT_FILE", "/etc/ssl/ca.pem"}}, {}, nullptr, 0, {},
     {{"ca", "/etc/ssl/ca.pem"}, {"caXQ", "/etc/ssl/ca.pem"}}},
    {"the CA file option before SSL_CERT_FILE", {{"ZOV_REDIS_CA_CERT", "/x/ca.pem"}},
     {{"SSL_CERT_FILE", "/etc/ssl/ca.pem"}}, {}, nullptr, 0, {}, {{"ca", "/x/ca.pem"}}},
    {"a block switch before the option", {{"ZOV_REDIS_TLS", "no"}, {"ZOV_REDIS_CLUSTER", "yes"}}, {}, {},
     [](RedisConnParms& p) { p.flags = REDIS_TLS_ON | REDIS_SINGLE_NODE; }, 0, {},
     {{"tls", "on"}, {"cluster", "single"}}},
    {"both bits of a pair in the block leave one", {}, {}, {},
     [](RedisConnParms& p) { p.flags = REDIS_TLS_ON | REDIS_TLS_OFF | REDIS_CLUSTER | REDIS_SINGLE_NODE | 0x100; },
     0, {}, {{"tls", "on"}, {"cluster", "cluster"}, {"flags", std::to_string(REDIS_TLS_ON | REDIS_CLUSTER | 0x100)}}},
    {"port option 0", {{"ZOV_REDIS_PORT", "0"}}, {}, {}, nullptr, 0, {}, {{"port", "6379"}}},
    {"port option negative", {{"ZOV_REDIS_PORT", "-5"}}, {}, {}, nullptr, 0, {}, {{"port", "6379"}}},
    {"port option not a number", {{"ZOV_REDIS_PORT", "abc"}}, {}, {}, nullptr, XQS_NO_NUMBER,
     {REDIS_PORT_OPTION_NAN, REDIS_STEP_STATUS}, {}},
    {"port from the block before the option", {{"ZOV_REDIS_PORT", "7001"}}, {}, {},
     [](RedisConnParms& p) { p.port = 7200; }, 0, {}, {{"port", "7200"}}},
    {"logical database option negative", {{"ZOV_REDIS_LOGICAL_DATABASE", "-3"}}, {}, {}, nullptr, 0, {},
     {{"db", "0"}}},
    {"logical database on a cluster", {{"ZOV_REDIS_LOGICAL_DATABASE", "2"}, {"ZOV_REDIS_CLUSTER", "y"}}, {}, {},
     nullptr, REDIS_CLUSTER_DB_REFUSED, {REDIS_CLUSTER_NO_SELECT, REDIS_STEP_STATUS},
     {{"db", "0"}, {"cluster", "cluster"}}},
    {"logical database 0 on a cluster", {{"ZOV_REDIS_CLUSTER", "1"}}, {}, {}, nullptr, 0, {}, {{"db", "0"}}},
    {"logical database option not a number", {{"ZOV_REDIS_LOGICAL_DATABASE", "x"}}, {}, {}, nullptr, XQS_NO_NUMBER,
     {REDIS_STEP_STATUS, REDIS_DB_OPTION_NAN, REDIS_STEP_STATUS}, {}},
    {"a password of 257 bytes", {}, {}, {}, [](RedisConnParms& p) { p.authPass = k257.c_str(); }, 0, {},
     {{"password", k257}}},
    {"a password of 258 bytes", {}, {}, {}, [](RedisConnParms& p) { p.authPass = k258.c_str(); },
     REDIS_PASSWORD_BAD, {XQS_BUFFER_SMALL, REDIS_PASSWORD_BAD, REDIS_STEP_STATUS}, {{"password", "<null>"}}},
    {"a user of 258 bytes", {}, {}, {}, [](RedisConnParms& p) { p.authUser = k258.c_str(); }, REDIS_USER_BAD,
     {XQS_BUFFER_SMALL, REDIS_USER_BAD, REDIS_STEP_STATUS}, {}},
    {"a host of 1026 bytes", {}, {}, {}, [](RedisConnParms& p) { p.rsrcCfgName = "x"; p.host = kHost1026.c_str(); },
     REDIS_HOST_TOO_LONG, {XQS_BUFFER_SMALL, REDIS_HOST_BAD, REDIS_STEP_STATUS}, {{"host", "<null>"}}},
    {"a host of 2050 bytes", {}, {}, {}, [](RedisConnParms& p) { p.rsrcCfgName = "x"; p.host = kHost2050.c_str(); },
     REDIS_HOST_TOO_LONG, {XQS_BUFFER_SMALL, REDIS_HOST_TOO_LONG, REDIS_STEP_STATUS}, {}},
    {"a host option longer than its buffer", {{"ZOV_REDIS_HOST", std::string(1025, 'o')}}, {}, {}, nullptr,
     XQS_BUFFER_SMALL, {XQS_BUFFER_SMALL, REDIS_HOST_TOO_LONG, REDIS_STEP_STATUS}, {}},
    {"a host of 1025 bytes", {}, {}, {},
     [](RedisConnParms& p) { p.rsrcCfgName = "x"; p.host = kHost2050.c_str() + 1025; }, 0, {},
     {{"host", std::string(1025, 'h')}}},
    {"timeouts from the block and the configuration", {}, {},
     {{"t", R"({"connecttimeoutms":2500,"commandtimeoutms":999})"}},
     [](RedisConnParms& p) { p.rsrcCfgName = "t"; p.connectTimeout = {0, 250000}; }, 0, {},
     {{"connect", "0.250000"}, {"command", "0.999000"}}},
};

// Fetches the update function by its exported name. A fatal failure in SetUp keeps the test body
// from running, so the tests may call update without checking it.
class RedisParms : public RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    update = fn<UpdateFn>("updateConnParms");
    ASSERT_NE(update, nullptr);
  }
  // Stores a configuration through the instance's operation slot, with no journal. The assertion
  // leaves only this helper; the calling test goes on.
  void put(RedisInstance* inst, const std::string& name, const std::string& json) {
    ASSERT_EQ(redisOp<RedisPutRsrcCfgFn>(inst, RI_PUT_RSRC_CFG)(inst, nullptr, name.c_str(), nullptr, json.c_str(),
                                                                  nullptr),
              0u);
  }
  UpdateFn update = nullptr;
};

TEST_F(RedisParms, EachSourceInItsOrder) {
  for (const ParmCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Options and environment are in place before the instance is created and stay so until it is
    // destroyed.
    for (const auto& [name, value] : c.options) xqk::setOptionText(name, value);
    for (const auto& [name, value] : c.env) setEnv(name, value);
    RedisInstance* inst = create(nullptr);
    ASSERT_NE(inst, nullptr);
    for (const auto& [name, json] : c.configs) put(inst, name, json);
    RedisConnParms p = block();
    // The row changes only the members it cares about; the rest keeps the fixture's starting
    // values.
    if (c.fill) c.fill(p);
    // The journal is looked up again by this name, so rows need distinct names to keep their
    // statuses apart.
    XQJnl* jnl = journal(c.name);
    EXPECT_EQ(update(inst, jnl, &p), c.status);
    // Failing rows are checked in the same way as the others, including what the instance holds
    // after the failure, such as a password that stays null.
    EXPECT_EQ(statusesOf(c.name), c.journal);
    const Fields got = describe(inst);
    // at() throws for a misspelt field name instead of comparing with an empty string.
    for (const auto& [field, value] : c.expect) EXPECT_EQ(got.at(field), value) << field;
    // Removal goes through the instance, so it has to come before destroy. A
    // DefaultRedisResourceCfg left behind could supply values to later rows.
    for (const auto& [name, json] : c.configs)
      redisOp<RedisRemoveRsrcCfgFn>(inst, RI_REMOVE_RSRC_CFG)(inst, nullptr, name.c_str(), nullptr, nullptr);
    destroy(inst);
    // Undone for the next row, which would otherwise find these values as its own sources.
    for (const auto& [name, value] : c.options) xqk::clearOption(name);
    for (const auto& [name, value] : c.env) unsetenv(name.c_str());
  }
}

TEST_F(RedisParms, SwitchOptionsByTheirFirstCharacter) {
  struct Word {
    const char* value;
    bool on;
    XQStatus status;
    std::vector<XQStatus> journal;
  };
  // The first character decides, in either letter case. An empty text means off without a journal
  // line; an unknown word also means off and returns 0, but journals a warning status. Length is
  // checked too: the seven characters of "yesyes7" pass, the eight of "yesyesye" are refused
  // although they begin with y.
  const Word words[] = {
      {"yes", true, 0, {}},     {"Y", true, 0, {}},       {"true", true, 0, {}},  {"T", true, 0, {}},
      {"1", true, 0, {}},       {"no", false, 0, {}},     {"N", false, 0, {}},    {"false", false, 0, {}},
      {"F", false, 0, {}},      {"0", false, 0, {}},      {"", false, 0, {}},
      {"maybe", false, 0, {REDIS_SWITCH_NOT_BOOLEAN}},
      {"yesyes7", true, 0, {}},
      {"yesyesye", false, XQS_BUFFER_SMALL, {XQS_BUFFER_SMALL, REDIS_STEP_FAILED, REDIS_STEP_STATUS}},
  };
  // Both switches run through the same words, so they must share these rules.
  const std::pair<const char*, const char*> switches[] = {{"ZOV_REDIS_TLS", "tls"},
                                                          {"ZOV_REDIS_CLUSTER", "cluster"}};
  for (const auto& [option, field] : switches) {
    for (const Word& w : words) {
      SCOPED_TRACE(std::string(option) + "=" + w.value);
      xqk::setOptionText(option, w.value);
      RedisInstance* inst = create(nullptr);
      ASSERT_NE(inst, nullptr);
      RedisConnParms p = block();
      // Option and word together give each run a journal of its own.
      const std::string jname = std::string(option) + w.value;
      EXPECT_EQ(update(inst, journal(jname.c_str()), &p), w.status);
      EXPECT_EQ(statusesOf(jname), w.journal);
      // After a refused text the switch has no expected value, so only status and journal are
      // checked.
      if (w.status == 0) {
        const bool tls = std::string(field) == "tls";
        EXPECT_EQ(describe(inst).at(field), w.on ? (tls ? "on" : "cluster") : (tls ? "off" : "single"));
      }
      destroy(inst);
      xqk::clearOption(option);
    }
  }
  // The journal line names the function, the option and the text.
  xqk::setOptionText("ZOV_REDIS_TLS", "maybe");
  RedisInstance* inst = create(nullptr);
  RedisConnParms p = block();
  EXPECT_EQ(update(inst, journal("words"), &p), 0u);
  // The function named in the line is the one that saves the TLS switch, not the update function
  // called here.
  EXPECT_EQ(linesOf("words").at(0).text, "redisSaveTLSFlag: xqNameValueGet ZOV_REDIS_TLS gave maybe.");
}

TEST_F(RedisParms, KeepRuleChangesNothingSetButFillsWhatBecameEmpty) {
  // The first set of values, resolved below into the instance. The options then change, so each
  // field shows whether it was kept or read again.
  xqk::setOptionText("ZOV_REDIS_HOST", "first.example");
  xqk::setOptionText("ZOV_REDIS_AUTH_USER", "first-user");
  xqk::setOptionText("ZOV_REDIS_PORT", "7001");
  RedisInstance* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  RedisConnParms p = block();
  ASSERT_EQ(update(inst, nullptr, &p), 0u);
  xqk::setOptionText("ZOV_REDIS_HOST", "second.example");
  xqk::setOptionText("ZOV_REDIS_AUTH_USER", "second-user");
  xqk::setOptionText("ZOV_REDIS_PORT", "7002");
  xqk::setOptionText("ZOV_REDIS_TLS", "yes");
  // The user became empty; everything else stays as resolved.
  xq::service<xq::FreeFn>(h, xq::K_FREE)(h, inst->authUser);
  // The pointer was just freed, so it must be cleared: null is what marks the user as empty and
  // lets the next update fill it.
  inst->authUser = nullptr;
  // Database -1 means not given, whereas 0 would count as a choice. The keep bit makes the update
  // pass over fields that already hold a value.
  const RedisConnParms reconnect = {.version = 1, .flags = REDIS_KEEP_SET, .logicalDB = -1};
  ASSERT_EQ(update(inst, nullptr, &reconnect), 0u);
  const Fields got = describe(inst);
  EXPECT_EQ(got.at("host"), "first.example");
  EXPECT_EQ(got.at("port"), "7001");
  // Off counts as set, so the option that now says yes is not taken.
  EXPECT_EQ(got.at("tls"), "off");
  EXPECT_EQ(got.at("user"), "second-user");
  EXPECT_EQ(got.at("db"), "0");
  // The reconnect block carries zero timeouts, yet the resolved 1.5 seconds stay.
  EXPECT_EQ(got.at("connect"), "1.500000");
  // Without the keep bit everything is resolved again, and the block's
  // further bits are carried into the instance.
  RedisConnParms again = block();
  // The flags are replaced as a whole, so the keep bit is absent and this update reads the changed
  // options.
  again.flags = 0x40;
  ASSERT_EQ(update(inst, nullptr, &again), 0u);
  EXPECT_EQ(describe(inst).at("host"), "second.example");
  EXPECT_EQ(describe(inst).at("tls"), "on");
  EXPECT_EQ(inst->flags & 0x40, 0x40u);
}

TEST_F(RedisParms, ANullBlockActsAsZerosAndANullInstanceDoesNothing) {
  // With no instance there is nothing to resolve, and the call reports success.
  EXPECT_EQ(update(nullptr, nullptr, nullptr), 0u);
  RedisInstance* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  // Unlike the fixture's block, which leaves the database to the option, a null block supplies 0
  // as a value. A missing host still falls to the default.
  ASSERT_EQ(update(inst, nullptr, nullptr), 0u);
  // A zero block gives logical database 0 without reading its option.
  EXPECT_EQ(describe(inst).at("db"), "0");
  EXPECT_EQ(describe(inst).at("host"), "localhost");
}

TEST_F(RedisParms, TLSIsProhibitedUnlessTheInstanceHasTLSOn) {
  auto prohibited = fn<int (*)(RedisInstance*, XQJnl*)>("redisIsTLSProhibited");
  ASSERT_NE(prohibited, nullptr);
  RedisInstance* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  xqk::setLoggerLevel("App.xq.Redis", XQ_LOG_TRACE);
  // A new instance has not been resolved yet, and TLS already counts as prohibited: the answer
  // depends on the on bit being set, not on the off bit.
  EXPECT_EQ(prohibited(inst, nullptr), 1);
  RedisConnParms p = block();
  p.flags = REDIS_TLS_ON;
  ASSERT_EQ(update(inst, nullptr, &p), 0u);
  EXPECT_EQ(prohibited(inst, nullptr), 0);
  // Only the start of the entry line is matched, because the address after it differs from run to
  // run.
  EXPECT_TRUE(loggedText("redisIsTLSProhibited(0x"));
  EXPECT_TRUE(loggedText("TLS not prohibited in instance"));
}

TEST_F(RedisParms, TimeoutSettersDefaultOnlyAnEmptyPair) {
  // The setters are fetched by name and called on an instance that no update has touched, so both
  // of its timeout pairs start empty.
  auto setCommand = fn<XQStatus (*)(RedisInstance*, XQJnl*, const struct timeval*)>("redisSaveCommandTimeout");
  auto setConnect = fn<XQStatus (*)(RedisInstance*, XQJnl*, const struct timeval*)>("redisSaveConnectTimeout");
  ASSERT_NE(setCommand, nullptr);
  ASSERT_NE(setConnect, nullptr);
  RedisInstance* inst = create(nullptr);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(setCommand(inst, nullptr, nullptr), 0u);
  EXPECT_EQ(timeoutText(inst->commandTimeout), "1.500000");
  // Each setter writes its own pair: the command timeout got its default while the connect timeout
  // is still zero.
  EXPECT_EQ(timeoutText(inst->connectTimeout), "0.0");
  const struct timeval quarter = {0, 250000};
  EXPECT_EQ(setConnect(inst, nullptr, &quarter), 0u);
  EXPECT_EQ(timeoutText(inst->connectTimeout), "0.250000");
  // A null pair keeps what is set.
  EXPECT_EQ(setConnect(inst, nullptr, nullptr), 0u);
  EXPECT_EQ(timeoutText(inst->connectTimeout), "0.250000");
  // A zero pair is not the same as a null one: it replaces the quarter second already set with the
  // default of 1.5 seconds.
  const struct timeval zero = {0, 0};
  EXPECT_EQ(setConnect(inst, nullptr, &zero), 0u);
  EXPECT_EQ(timeoutText(inst->connectTimeout), "1.500000");
}

}  // namespace
}  // namespace xqtest
