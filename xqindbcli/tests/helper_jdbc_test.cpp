// JDBC URLs of the helper: the keys of the caller's entries as the URL
// builder receives them, the credentials of an authentication domain, the
// builder's sizing and building answers, and what is left after each.
#include <functional>
#include <string>
#include <vector>

#include "helper_fixture.h"
#include "xqejdbcu.h"

namespace xqtest {
namespace {

// Feeds option entries to the helper's URL operations and looks at what arrives at the builder.
// Each case lists its entries as Key values, which entriesOf turns into the array the helper
// reads; after the call the test asks its own handle on the builder for the last record and gives
// that to the case's check. Cases may also make one stage fail, and then the outputs must stay as
// they were set. Faults and options are cleared and blocks marked anew for each case, so that one
// case does not disturb the next.
struct Key {
  int32_t kind;
  const char* key;
  int32_t integer;
  const char* text;
};
Key text(const char* key, const char* value) { return {kJdbcOptionText, key, 0, value}; }
Key number(const char* key, int32_t value) { return {kJdbcOptionInteger, key, value, nullptr}; }

// The entries borrow the key and text pointers, so the strings must outlive the helper's call;
// each entry starts zeroed, which leaves no field undefined.
std::vector<JdbcOptionEntry> entriesOf(const std::vector<Key>& keys) {
  std::vector<JdbcOptionEntry> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    out[i] = JdbcOptionEntry{};
    out[i].kind = keys[i].kind;
    out[i].key = keys[i].key;
    out[i].integer = keys[i].integer;
    out[i].text = keys[i].text;
  }
  return out;
}

// The length bounds the copy, so no terminator is needed, and a null text cannot be confused with
// an empty one.
std::string shown(const JdbcText& t) { return t.text ? std::string(t.text, size_t(t.length)) : "(null)"; }

// Which stage is made to fail. SizeZero and FailBuild strike the two calls to the builder, the one
// that asks for the size and the one that writes the URL.
enum class Fault { None, NoIdent, NoBuilder, SizeZero, FailBuild };

struct Case {
  const char* name;
  std::vector<Key> keys;
  int32_t setting;
  Fault fault;
  XQStatus status;
  // The record the builder received, its setting; run when the builder was called.
  std::function<void(const JdbcUserProps&, int32_t setting)> check;
};

class HelperJdbc : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    // Held for the test, so that the builder's last record outlives the
    // helper's release of it.
    builder = reinterpret_cast<XQEjdbcuExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"xqejdbcu"), 8, nullptr));
    ASSERT_NE(builder, nullptr);
    setOption("XQIDENT.warehouse.USER", "domain-user");
    setOption("XQIDENT.warehouse.PASSWORD", secret("domain-Pa55"));
    // A second mark, since the builder and the options were added after the one in the base SetUp
    // and would otherwise count as left over.
    markBlocks();
  }
  void TearDown() override {
    for (const char* name : {"XQEJDBCU.SIZE_ZERO", "XQEJDBCU.FAIL_BUILD"}) xqk::clearOption(name);
    // The builder goes before the base class takes down what it was loaded through.
    xq::destroyObject(builder);
    HelperTest::TearDown();
  }
  XQEjdbcuExt* builder = nullptr;
};

TEST_F(HelperJdbc, EntriesReachTheBuilderAsItsRecord) {
  // The checks run later in the loop and one captures this pointer by reference, so it has to stay
  // in scope with the table.
  const char* pwd = secret("entry-Pa55");
  const std::vector<Case> cases = {
      {"a domain with an empty value falls back to uid and pwd",
       {text("authenticationDomain", ""), text("uid", "alice"), text("pwd", pwd)}, 20, Fault::None, 0,
       [&](const JdbcUserProps& p, int32_t) {
         EXPECT_EQ(shown(p.user), "alice");
         EXPECT_EQ(shown(p.password), pwd);
       }},
      {"the domain's credentials come through xqident",
       {text("AuthenticationDomain", "warehouse"), text("uid", "alice"), text("pwd", pwd)}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         // The domain wins over uid and pwd given beside it, and its key is found despite the
         // capital A.
         EXPECT_EQ(shown(p.user), "domain-user");
         EXPECT_EQ(shown(p.password), "domain-Pa55");
       }},
      {"an unknown domain is the identity extension's failure",
       {text("authenticationDomain", "nowhere")}, 20, Fault::None, 0x85FFCC01, nullptr},
      {"xqident missing", {text("authenticationDomain", "warehouse")}, 20, Fault::NoIdent,
       XQSJZCLI_E_LOADIDENTEXTENSION, nullptr},
      {"no uid or pwd gives null texts", {text("uid", "")}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         // An empty uid is treated like a missing one: the builder gets null, not an empty text.
         EXPECT_EQ(p.user.text, nullptr);
         EXPECT_EQ(p.password.text, nullptr);
       }},
      {"port 0 leaves the field 0", {number("port", 0)}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) { EXPECT_EQ(p.port, 0); }},
      {"port -1 leaves the field 0", {number("port", -1)}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) { EXPECT_EQ(p.port, 0); }},
      {"dbmaxText absent beside port", {number("PORT", 10000), text("server", "db.example.net")}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         // The key matches in upper case too.
         EXPECT_EQ(p.port, 10000);
         EXPECT_EQ(p.dbmaxText, 0);
         EXPECT_EQ(shown(p.server), "db.example.net");
       }},
      {"a text entry does not answer an integer key and the first entry wins",
       {text("port", "99"), number("dbmaxText", 4096), number("dbmaxText", 8192), number("dbmaxBinary", 7)}, 20,
       Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         // The text 99 is not converted for an integer key, so port stays 0; of the two dbmaxText
         // entries 4096 is taken and 8192 passed over.
         EXPECT_EQ(p.port, 0);
         EXPECT_EQ(p.dbmaxText, 4096);
         EXPECT_EQ(p.dbmaxBinary, 7);
       }},
      {"zooKeeperPort without a quorum", {number("zooKeeperPort", 2181)}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         EXPECT_EQ(p.zooKeeperPort, 0);
         EXPECT_EQ(p.hasZooKeeperQuorum, 0);
       }},
      {"zooKeeperPort with an empty quorum", {text("zooKeeperQuorum", ""), number("zooKeeperPort", 2181)}, 20,
       Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         // An empty quorum counts as none, so 2181 is dropped just as when the key is absent.
         EXPECT_EQ(p.zooKeeperPort, 0);
         EXPECT_EQ(p.hasZooKeeperQuorum, 0);
       }},
      {"zooKeeperPort with a quorum",
       {text("zooKeeperQuorum", "zk1,zk2"), text("zooKeeperNamespace", "hive"), number("zooKeeperPort", 2181)}, 20,
       Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         EXPECT_EQ(p.zooKeeperPort, 2181);
         EXPECT_EQ(p.hasZooKeeperQuorum, 1);
         EXPECT_EQ(shown(p.zooKeeperQuorum), "zk1,zk2");
         EXPECT_EQ(shown(p.zooKeeperNamespace), "hive");
       }},
      {"url without uri", {text("url", "jdbc:hive2://h:1")}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) { EXPECT_EQ(shown(p.uri), "jdbc:hive2://h:1"); }},
      {"uri before url", {text("url", "jdbc:u"), text("uri", "jdbc:i")}, 20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) { EXPECT_EQ(shown(p.uri), "jdbc:i"); }},
      {"the texts go to their fields",
       {text("httpPath", "/cliservice"), text("schema", "sales"), text("properties", "a=b"),
        text("trustStorePassword", "ts"), text("clusterID", "c-1"), text("webhdfsurl", "http://w")},
       20, Fault::None, 0,
       [](const JdbcUserProps& p, int32_t) {
         EXPECT_EQ(shown(p.httpPath), "/cliservice");
         EXPECT_EQ(shown(p.schema), "sales");
         EXPECT_EQ(shown(p.properties), "a=b");
         EXPECT_EQ(shown(p.trustStorePassword), "ts");
         EXPECT_EQ(shown(p.clusterID), "c-1");
         EXPECT_EQ(shown(p.webhdfsurl), "http://w");
         EXPECT_EQ(p.server.text, nullptr);
       }},
      {"a setting of 0 becomes 20", {}, 0, Fault::None, 0,
       [](const JdbcUserProps&, int32_t setting) { EXPECT_EQ(setting, 20); }},
      {"a negative setting becomes 20", {}, -4, Fault::None, 0,
       [](const JdbcUserProps&, int32_t setting) { EXPECT_EQ(setting, 20); }},
      {"a positive setting is passed", {}, 7, Fault::None, 0,
       [](const JdbcUserProps&, int32_t setting) { EXPECT_EQ(setting, 7); }},
      {"the sizing call answering 0", {text("server", "s")}, 20, Fault::SizeZero, 0, nullptr},
      {"the building call failing", {text("server", "s")}, 20, Fault::FailBuild, XQEJDBCU_FAILED, nullptr},
      {"xqejdbcu missing", {text("server", "s")}, 20, Fault::NoBuilder, XQS_NOMEM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.fault) {
      case Fault::NoIdent: xqk::failExtensionLoad("xqident"); break;
      case Fault::NoBuilder: xqk::failExtensionLoad("xqejdbcu"); break;
      case Fault::SizeZero: xqk::setOptionInt("XQEJDBCU.SIZE_ZERO", 1); break;
      case Fault::FailBuild: xqk::setOptionInt("XQEJDBCU.FAIL_BUILD", 1); break;
      case Fault::None: break;
    }
    // Marked after the fault is set, so what setting it allocates is not held against the helper.
    markBlocks();
    // With no keys the count is 0 and data() may be null, which the helper must accept; a null
    // array with a count of 2 is refused in the last test.
    const std::vector<JdbcOptionEntry> entries = entriesOf(c.keys);
    char* url = nullptr;
    int64_t length = -1;
    const XQStatus rc = helper->generateJdbcConnectionString(helper, pool, entries.data(), int64_t(entries.size()),
                                                             c.setting, 3, &url, &length, jnl);
    EXPECT_EQ(rc, c.status);
    // Status 0 is not enough to expect a URL: when the sizing call answers 0 the helper succeeds
    // but hands nothing back, so url stays null and length stays -1.
    if (rc == 0 && c.fault == Fault::None) {
      ASSERT_NE(url, nullptr);
      EXPECT_EQ(url[length], '\0');
      EXPECT_EQ(std::string(url).rfind("jdbc:xqejdbcu:3:", 0), 0u) << url;
      release(url);
    } else {
      EXPECT_EQ(url, nullptr) << "nothing handed back";
      EXPECT_EQ(length, -1);
    }
    expectNoBlockLeft();
    // Failing cases carry no check, because lastRecord could still give the record of an earlier
    // case.
    if (c.check) {
      JdbcUserProps seen{};
      int32_t selector = 0, setting = 0;
      ASSERT_EQ(builder->lastRecord(builder, &seen, &selector, &setting), 0u);
      EXPECT_EQ(selector, 3);
      c.check(seen, setting);
    }
    xqk::clearFaults();
    xqk::clearOption("XQEJDBCU.SIZE_ZERO");
    xqk::clearOption("XQEJDBCU.FAIL_BUILD");
  }
}

TEST_F(HelperJdbc, TheSecondOperationTakesTheCredentialsItIsGiven) {
  const std::vector<JdbcOptionEntry> entries = entriesOf({text("uid", "ignored"), text("server", "db")});
  char* url = nullptr;
  int64_t length = 0;
  ASSERT_EQ(helper->generateJdbcConnectionString2(helper, pool, entries.data(), 2, 20, 1, &url, &length, "carol",
                                                  secret("given-Pa55"), jnl),
            0u);
  // Selector 1 and setting 20 lead the URL, then comes the server entry. The user is carol, not
  // the uid entry "ignored", so credentials passed as arguments replace those in the list.
  EXPECT_EQ(std::string(url, size_t(length)),
            "jdbc:xqejdbcu:1:20;server=db;user=carol;password=given-Pa55");
  release(url);
  expectNoBlockLeft();
  EXPECT_EQ(helper->generateJdbcConnectionString2(helper, pool, nullptr, 2, 20, 1, &url, &length, nullptr, nullptr,
                                                  jnl),
            XQS_INVALID);
}

}  // namespace
}  // namespace xqtest
