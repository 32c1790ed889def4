// The connection-options module: populate over every option form, the
// grammar's edge cases through the getters, and the authentication domain.
#include <map>
#include <string>

#include "dbconopts_fixture.h"
#include "xqident.h"

namespace xqtest {
namespace {

// Runs option texts through populate and through the single getters and compares what comes out.
// The table of member pointers lets filled turn an options record into a map of its set fields, so
// a field filled by mistake fails a case just as a missing one does. Block counts back this up:
// the values live in the session pool, the working copy is gone after the call, and nothing is
// left once the session ends.
struct Field {
  const char* name;
  OQAText DBConnOpts::*member;
};
// A text field of the record that is not in this table would escape the map comparison; filled
// from an option, it would show only as one block too many in the count.
const Field kTextFields[] = {
    {"jdbcProperties", &DBConnOpts::jdbcProperties},
    {"connectionString", &DBConnOpts::connectionString},
    {"server", &DBConnOpts::server},
    {"database", &DBConnOpts::database},
    {"schema", &DBConnOpts::schema},
    {"platformName", &DBConnOpts::platformName},
    {"httpPath", &DBConnOpts::httpPath},
    {"engineDatabase", &DBConnOpts::engineDatabase},
    {"clusterId", &DBConnOpts::clusterId},
    {"classPath", &DBConnOpts::classPath},
    {"leadingFolders", &DBConnOpts::leadingFolders},
    {"user", &DBConnOpts::user},
    {"password", &DBConnOpts::password},
    {"encodedPassword", &DBConnOpts::encodedPassword},
    {"bearerToken", &DBConnOpts::bearerToken},
    {"azureTenantId", &DBConnOpts::azureTenantId},
    {"sslCa", &DBConnOpts::sslCa},
    {"sslCert", &DBConnOpts::sslCert},
    {"sslKey", &DBConnOpts::sslKey},
    {"sslCipher", &DBConnOpts::sslCipher},
    {"sslKeyStore", &DBConnOpts::sslKeyStore},
    {"sslKeyStorePassword", &DBConnOpts::sslKeyStorePassword},
    {"sslTrustStore", &DBConnOpts::sslTrustStore},
    {"sslTrustStorePassword", &DBConnOpts::sslTrustStorePassword},
    {"userPrincipal", &DBConnOpts::userPrincipal},
    {"authType", &DBConnOpts::authType},
    {"authDomain", &DBConnOpts::authDomain},
    {"authScope", &DBConnOpts::authScope},
    {"accessToken", &DBConnOpts::accessToken},
    {"defaultAuthPlugin", &DBConnOpts::defaultAuthPlugin},
};

using Fields = std::map<std::string, std::string>;

class Populate : public DbConOptsTest {
 protected:
  // Every filled text field by name, each checked to be NUL-terminated.
  Fields filled() const {
    Fields out;
    for (const Field& f : kTextFields) {
      const OQAText& t = opts.*(f.member);
      // A null text means unset and stays out of the map, while a present but empty value would be
      // listed as an empty string.
      if (!t.text) continue;
      EXPECT_EQ(t.text[t.length], '\0') << f.name;
      out[f.name] = text(t);
    }
    return out;
  }
};

// Among alias names the order of the module's list decides, not the place in the text, so
// PWD=later PASSWORD=first gives first. For one name given twice the last complete value counts,
// so SERVER=one SERVER=two gives two. Options go before URI properties, and a URI displaces
// CONNECTSTR wholly, so the DATABASE=d inside CONNECTSTR is not taken.
TEST_F(Populate, FillsTheRecordFromEveryOptionForm) {
  const char* uri = "jdbc:spark://h.example:443/default;transportMode=http;UID=alice;PWD=Pw0rd-x;"
                    "HTTPPath=sql/1.0/o/1/0123-abc";
  struct Case {
    const char* name;
    std::string text;
    Fields fields;
    // A port that is absent, zero, negative, not a number or too large gives 0. 4294967297 is 2^32
    // + 1 and would become 1 if it were cut to 32 bits, so that case tells a range check from
    // truncation.
    int32_t port = 0;
    // DATABASE=sales CATALOG=main leaves two blocks for one field: main is stored, then sales
    // takes its place, and main stays until the pool is destroyed.
    size_t overwritten = 0;  // copies a later option replaced, kept by the pool
  } const cases[] = {
      {"DATABASE wins over CATALOG", "DATABASE=sales CATALOG=main", {{"database", "sales"}}, 0, 1},
      {"CATALOG alone", "CATALOG=main", {{"database", "main"}}},
      {"a later alias name first in the text", "PWD=later PASSWORD=first PASS=second",
       {{"password", "first"}}},
      {"the first alias that occurs", "PWD=fourth PASS=second", {{"password", "second"}}},
      {"a name given twice", "SERVER=one SERVER=two", {{"server", "two"}}},
      {"port", "PORT=5432", {}, 5432},
      {"port zero", "PORT=0", {}},
      {"port negative", "PORT=-5", {}},
      {"port not a number", "PORT=abc", {}},
      {"port beyond 32 bits", "PORT=4294967297", {}},
      {"service alias", "SERVICE=1521", {}, 1521},
      {"spaces round = and quotes", "user = 'a b' schema=\"s p\"", {{"user", "a b"}, {"schema", "s p"}}},
      {"a password in double quotes holding ;", "PASSWORD=\"p;w d\" USER=u", {{"password", "p;w d"}, {"user", "u"}}},
      {"an unclosed quote after an earlier value", "USER=bob SERVER=s USER='x y", {{"user", "bob"}, {"server", "s"}}},
      {"an unclosed quote alone", "USER='x", {}},
      {"an unclosed quote passes to the next alias", "USERNAME=dan UID='x", {{"user", "dan"}}},
      {"a trailing ; of the whole text", "SERVER=s;", {{"server", "s"}}},
      {"a dropped key", "junk SERVER=s", {{"server", "s"}}},
      {"key case", "server=s Schema=x", {{"server", "s"}, {"schema", "x"}}},
      {"the URI and its properties",
       std::string("URI='") + uri + "' PLATFORM=databricks",
       {{"connectionString", uri},
        {"user", "alice"},
        {"password", "Pw0rd-x"},
        {"httpPath", "sql/1.0/o/1/0123-abc"},
        {"clusterId", "0123-abc"},
        {"platformName", "databricks"}}},
      {"URI properties compare without case", "URL='jdbc:x;uid=u;pwd=p;httppath=a/b'",
       {{"connectionString", "jdbc:x;uid=u;pwd=p;httppath=a/b"},
        {"user", "u"},
        {"password", "p"},
        {"httpPath", "a/b"},
        {"clusterId", "b"}}},
      {"options win over URI properties", "USER=opt HTTPPATH=x/y URI='jdbc:x;UID=u;HTTPPath=a/b'",
       {{"connectionString", "jdbc:x;UID=u;HTTPPath=a/b"}, {"user", "opt"}, {"httpPath", "x/y"}, {"clusterId", "y"}}},
      {"OAUTH2 without a user", "AUTHTYPE=OAUTH2 URI='jdbc:x;Auth_AccessToken=tok123'",
       {{"connectionString", "jdbc:x;Auth_AccessToken=tok123"},
        {"authType", "OAUTH2"},
        {"accessToken", "tok123"},
        {"password", "tok123"},
        {"user", "token"}}},
      {"OAUTH2 with a user", "AUTH=oauth2 URI='jdbc:x;UID=u;AUTH_ACCESSTOKEN=tok123'",
       {{"connectionString", "jdbc:x;UID=u;AUTH_ACCESSTOKEN=tok123"},
        {"authType", "oauth2"},
        {"accessToken", "tok123"},
        {"password", "tok123"},
        {"user", "u"}}},
      {"a token without OAUTH2", "URI='jdbc:x;AUTH_ACCESSTOKEN=tok123'",
       {{"connectionString", "jdbc:x;AUTH_ACCESSTOKEN=tok123"}}},
      {"a URI without ;", "URI=jdbc:x://host", {{"connectionString", "jdbc:x://host"}}},
      {"CONNECTSTR beside URI", "CONNECTSTR='DATABASE=d;UID=c' URI='jdbc:x;UID=u'",
       {{"connectionString", "jdbc:x;UID=u"}, {"user", "u"}}},
      {"CONNECTSTR alone", "NOPROMPT='DSN=d;UID=c;PWD=p'",
       {{"connectionString", "DSN=d;UID=c;PWD=p"}, {"database", "d"}, {"user", "c"}, {"password", "p"}}},
      {"an HTTP path ending in /", "HTTPPATH=sql/1.0/", {{"httpPath", "sql/1.0/"}}},
      {"the SSL options",
       "SSL_CA=/ca.pem SSL_CERT=/c.pem SSL_KEY=/k.pem SSL_CIPHER=AES256 SSLKEYSTORE=/ks.jks "
       "SSL_KEY_STORE_PWD=kspw SSL_TRUST_STORE=/ts.jks SSLTrustStorePwd=tspw",
       {{"sslCa", "/ca.pem"},
        {"sslCert", "/c.pem"},
        {"sslKey", "/k.pem"},
        {"sslCipher", "AES256"},
        {"sslKeyStore", "/ks.jks"},
        {"sslKeyStorePassword", "kspw"},
        {"sslTrustStore", "/ts.jks"},
        {"sslTrustStorePassword", "tspw"}}},
      {"scope, plugin", "AUTHSCOPE=https://db/.default DEFAULT_AUTH_PLUGIN=mysql_clear_password",
       {{"authScope", "https://db/.default"}, {"defaultAuthPlugin", "mysql_clear_password"}}},
      {"non-ASCII values", "USER=j\xC3\xBCrgen PASSWORD='\xE5\xAF\x86 \xF0\x9F\x94\x91'",
       {{"user", "j\xC3\xBCrgen"}, {"password", "\xE5\xAF\x86 \xF0\x9F\x94\x91"}}},
  };
  // Registered before the first call, so the check at the end covers the lines and events of all
  // cases. One-letter passwords such as p are not listed, as they would match ordinary words.
  for (const char* s : {"Pw0rd-x", "tok123", "p;w d", "kspw", "tspw", "\xE5\xAF\x86 \xF0\x9F\x94\x91"}) secret(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    const size_t before = xqk::liveBlocks();
    // Status 0 is expected for malformed entries too: a bad port or an unclosed quote costs only
    // that entry, and the rest of the text is still read.
    ASSERT_EQ(populate(c.text), 0u);
    const Fields got = filled();
    EXPECT_EQ(got, c.fields);
    EXPECT_EQ(opts.port, c.port);
    // Every block the call left in the session pool is a field's value.
    EXPECT_EQ(xqk::liveBlocks() - before, got.size() + c.overwritten);
  }
  endSession();
  expectNoBlockLeft();
}

TEST_F(Populate, NoTextChangesNothingAndMemoryFailuresLeaveOneFieldEmpty) {
  newSession();
  opts.connectionString = {const_cast<char*>("from the run parameters"), 23};
  // A null text with a length and a text with length 0 both count as no text: the status is 0, and
  // neither the earlier connection string nor the server changes.
  EXPECT_EQ(ext->populate(ext, &opts, nullptr, 5), 0u);
  EXPECT_EQ(ext->populate(ext, &opts, "SERVER=s", 0), 0u);
  EXPECT_EQ(text(opts.connectionString), "from the run parameters");
  EXPECT_EQ(opts.server.text, nullptr);
  opts.connectionString = {};

  xqk::failAllocation(1);
  EXPECT_EQ(populate("SERVER=s"), XQS_NOMEM) << "no working copy";
  // The working copy is the first allocation, the database the second.
  newSession();
  xqk::failAllocation(2);
  // The status is 0 despite the failed copy, so a caller that needs the database must look at the
  // field, and cannot tell this from an option not given. The fault hits one allocation, so the
  // three later copies succeed.
  ASSERT_EQ(populate("DATABASE=d SERVER=s USER=u PASSWORD=pw"), 0u);
  EXPECT_EQ(opts.database.text, nullptr);
  EXPECT_EQ(text(opts.server), "s");
  EXPECT_EQ(text(opts.user), "u");
  EXPECT_EQ(text(opts.password), "pw");
  endSession();
  expectNoBlockLeft();
}

TEST_F(Populate, AVeryLargeTextIsReadInOnePassPerName) {
  // A mebibyte of entries around the ones looked for, and a quoted value
  // of half a mebibyte.
  std::string big;
  while (big.size() < (size_t(1) << 20)) big += "KEY" + std::to_string(big.size()) + "=value ";
  const std::string quoted(size_t(1) << 19, 'q');
  // SERVER stands at both ends of more than 2.6 million bytes, so the expected value is found only
  // by a scan that gets past both blocks and the long quoted value.
  const std::string options = "SERVER=first " + big + "PASSWORD='" + quoted + "' " + big + "SERVER=last";
  newSession();
  ASSERT_EQ(populate(options), 0u);
  EXPECT_EQ(text(opts.server), "last");
  EXPECT_EQ(opts.password.length, int64_t(quoted.size()));
  endSession();
  expectNoBlockLeft();
}

TEST_F(Populate, TheAuthenticationDomainGivesTheUserAndPassword) {
  setOption("XQIDENT.finance.USER", "svc_fin");
  setOption("XQIDENT.finance.PASSWORD", secret("dom\xC3\xA4in-pw"));
  newSession();
  // The domain's pair takes the place of USER and PASSWORD in the same text, while other options
  // such as SERVER are kept.
  ASSERT_EQ(populate("AUTHDOMAIN=finance USER=ignored PASSWORD=ignored SERVER=s"), 0u);
  EXPECT_EQ(text(opts.user), "svc_fin");
  EXPECT_EQ(opts.user.length, 7);
  EXPECT_EQ(text(opts.password), "dom\xC3\xA4in-pw");
  EXPECT_EQ(text(opts.authDomain), "finance");
  EXPECT_EQ(text(opts.server), "s");

  newSession();
  const size_t sessionBlocks = xqk::liveBlocks();
  // An unknown domain fails the call, but the record is not rolled back: the fields already copied
  // remain and go with the session pool.
  EXPECT_EQ(populate("SERVER=s AUTHDOMAIN=nobody"), XQIDENT_UNKNOWN_DOMAIN);
  EXPECT_EQ(opts.user.text, nullptr);
  EXPECT_EQ(xqk::liveBlocks() - sessionBlocks, 2u) << "the server and the domain; the working copy is freed";

  newSession();
  xqk::failExtensionLoad("xqident");
  EXPECT_EQ(populate("AUTHDOMAIN=finance"), XQSJZCLI_E_LOADIDENTEXTENSION);
  EXPECT_EQ(opts.password.text, nullptr);
  EXPECT_TRUE(linesOf("dbconopts test").empty()) << "returned, not journaled";
  endSession();
  expectNoBlockLeft();
}

TEST_F(DbConOptsTest, GettersReadOptionsAndJdbcProperties) {
  const char* const* users = ZOVOQADBCONOPTS_CONN_USERNAME_OPTIONS;
  const char* const* ports = ZOVOQADBCONOPTS_CONN_PORT_OPTIONS;
  struct Case {
    const char* name;
    // Selects the JDBC getters, which start after the first separator: in UID=skipped;PORT=15 the
    // user is not found and the port is 15.
    bool jdbc;
    std::string text;
    char separator;
    std::string user;  // "<none>" when not found
    // A text searched without a hit sets the number to 0, while a text with nothing to search
    // leaves it alone. So SERVER=s gives 0, but an empty text, or a JDBC text without a separator,
    // leaves -7.
    int32_t port;      // -7: left as it was
  } const cases[] = {
      {"space separator", false, "USER=u PORT=15", ' ', "u", 15},
      {"; separator", false, "USER=u;PORT=15;", ';', "u", 15},
      {"; separator keeps spaces inside a value", false, "USER=a b;PORT=15", ';', "a b", 15},
      {"runs of separators", false, ";;USER=u;;;PORT=15", ';', "u", 15},
      {"not found", false, "SERVER=s", ' ', "<none>", 0},
      {"empty text", false, "", ' ', "<none>", -7},
      {"JDBC properties", true, "jdbc:x://h:1/db;UID=u;PORT=15", ';', "u", 15},
      {"JDBC: the part before the first separator is skipped", true, "UID=skipped;PORT=15", ';', "<none>", 15},
      {"JDBC text without separator", true, "jdbc:x://h/UID=u", ';', "<none>", -7},
      {"JDBC empty text", true, "", ';', "<none>", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither start value is a possible result here, so the checks show that a miss writes null
    // and 0.
    char* value = reinterpret_cast<char*>(1);
    int64_t length = 9;
    int32_t port = -7;
    const auto get = c.jdbc ? ext->getJdbcStringProperty : ext->getStringOption;
    const auto number = c.jdbc ? ext->getJdbcNumericProperty : ext->getNumericOption;
    ASSERT_EQ(get(c.text.data(), int64_t(c.text.size()), users, &value, &length, pool, c.separator), 0u);
    EXPECT_EQ(text({value, length}), c.user);
    if (!value) EXPECT_EQ(length, 0);
    // A found value is a pool copy that belongs to the caller; without this release the block
    // count at the end would be off.
    if (value) release(value);
    ASSERT_EQ(number(c.text.data(), int64_t(c.text.size()), ports, &port, pool, c.separator), 0u);
    EXPECT_EQ(port, c.port);
  }
  int32_t port = -7;
  EXPECT_EQ(ext->getNumericOption(nullptr, 10, ports, &port, pool, ' '), 0u);
  EXPECT_EQ(port, -7) << "a null text leaves the number";
  char* value = nullptr;
  int64_t length = 0;
  xqk::failAllocation(1);
  EXPECT_EQ(ext->getStringOption("USER=u", 6, users, &value, &length, pool, ' '), XQS_NOMEM);
  EXPECT_EQ(value, nullptr);
  // Only the given length is read.
  EXPECT_EQ(ext->getStringOption("USER=abc", 6, users, &value, &length, pool, ' '), 0u);
  // Six bytes end after USER=a, so the value is a although bc follows in memory.
  EXPECT_EQ(text({value, length}), "a");
  release(value);
  expectNoBlockLeft();
}

}  // namespace
}  // namespace xqtest
