// Table names qualified per platform and the platform code of a session.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbconopts_fixture.h"

namespace xqtest {
namespace {

// Checks how the connection-options module qualifies table names and settles on a platform code. A
// name case prepares the options record through session, sends one name through build and compares
// the status, the text and the journal lines. Results come from the test's pool and are released
// one by one, while the session's own pool goes when the session ends. The block count comes last,
// because it compares with the mark left by the fixture's SetUp.
class TableNames : public DbConOptsTest {
 protected:
  // A session with the connection string and schema given ("" for none).
  void session(const char* connection, const char* schema) {
    DBConnOpts& o = newSession();
    // The record borrows the caller's text without copying it, so the text must outlive the
    // session. Ending the session destroys the pool and does not free the text.
    if (*connection) o.connectionString = {const_cast<char*>(connection), int64_t(std::strlen(connection))};
    if (*schema) o.schema = {const_cast<char*>(schema), int64_t(std::strlen(schema))};
  }
  struct Result {
    XQStatus status;
    std::string name;
  };
  Result build(int32_t platform, const std::string& name) {
    // Neither start value is a legal result, so the checks after a failure prove that the module
    // itself set the pointer to null and the length to 0.
    char* out = reinterpret_cast<char*>(1);
    int64_t length = -1;
    const XQStatus rc = ext->genTableName(ext, platform, &opts, pool, name.data(), int64_t(name.size()), &out, &length);
    // The text is copied by its length before release frees it, so a wrong length shows in the
    // comparison.
    Result r{rc, rc == 0 ? std::string(out, size_t(length)) : std::string()};
    if (rc == 0) {
      EXPECT_EQ(out[length], '\0');
      release(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
    }
    return r;
  }
};

// Only dots outside backquotes separate parts: for DATABRICKS `a.b`.`c.d`.e has three parts and
// passes unchanged, while c.s.t.u has four and is refused. Missing leading parts are filled in
// where the platform has a source for them, so orders with ConnCatalog=main and ConnSchema=s
// becomes main.s.orders.
TEST_F(TableNames, EachPlatformQualifiesItsNames) {
  // A part longer than 1023 bytes is cut without an error, each part by itself: 1500 bytes of p
  // come out as 1023.
  const std::string longPart(1500, 'p');
  const std::string cutPart(1023, 'p');
  // Multi-byte characters across the cut: the part ends at a whole character.
  const std::string widePart = std::string(1022, 'w') + "\xC3\xA9" + "tail";
  struct Case {
    int32_t platform;
    const char* connection;
    const char* schema;
    std::string name;
    XQStatus status;
    std::string result;
  } const cases[] = {
      // SYNAPSE: database from the connection string, schema from the name or the options.
      {kPlatformSynapse, "jdbc:sqlserver://h:1433;databaseName=dw;encrypt=true", "", "sales.orders", 0, "dw.sales.orders"},
      {kPlatformSynapse, "jdbc:sqlserver://h:1433;Database=dw", "dbo", "orders", 0, "dw.dbo.orders"},
      {kPlatformSynapse, "jdbc:sqlserver://h:1433;encrypt=true", "dbo", "orders", XQSJZCLI_E_MISSING_DATABASE_NAME, ""},
      {kPlatformSynapse, "jdbc:sqlserver://h:1433", "dbo", "orders", XQSJZCLI_E_MISSING_DATABASE_NAME, ""},
      {kPlatformSynapse, "", "dbo", "orders", XQSJZCLI_E_MISSING_DATABASE_NAME, ""},
      {kPlatformSynapse, "jdbc:x;database=dw", "", "orders", XQSJZCLI_E_MISSING_SCHEMA_NAME, ""},
      {kPlatformSynapse, "", "", "db.s.t", 0, "db.s.t"},
      {kPlatformSynapse, "", "", "a.b.c.d", XQSJZCLI_E_INVALID_TABLE_NAME, ""},
      {kPlatformSynapse, "jdbc:x;database=dw", "", "`my.schema`.orders", 0, "dw.`my.schema`.orders"},
      {kPlatformSynapse, "jdbc:x;database=dw", "", longPart + ".t", 0, "dw." + cutPart + ".t"},
      // DATABRICKS: catalog and schema from the connection string.
      {kPlatformDatabricks, "jdbc:databricks://h:443;ConnCatalog=main;ConnSchema=s", "", "orders", 0, "main.s.orders"},
      {kPlatformDatabricks, "jdbc:databricks://h:443;ConnSchema=s", "", "orders", 0, "s.orders"},
      {kPlatformDatabricks, "jdbc:databricks://h:443;catalog=c", "opt", "orders", 0, "c.opt.orders"},
      {kPlatformDatabricks, "jdbc:databricks://h:443;catalog=c", "", "x.orders", 0, "c.x.orders"},
      {kPlatformDatabricks, "", "", "orders", XQSJZCLI_E_MISSING_SCHEMA_NAME, ""},
      {kPlatformDatabricks, "", "", "c.s.t", 0, "c.s.t"},
      {kPlatformDatabricks, "", "", "c.s.t.u", XQSJZCLI_E_INVALID_TABLE_NAME, ""},
      {kPlatformDatabricks, "", "", "`a.b`.`c.d`.e", 0, "`a.b`.`c.d`.e"},
      {kPlatformDatabricks, "", "", widePart + ".t", 0, std::string(1022, 'w') + ".t"},
      // CLOUDERA.
      {kPlatformCloudera, "", "", "orders", 0, "orders"},
      {kPlatformCloudera, "", "s", "orders", 0, "s.orders"},
      {kPlatformCloudera, "", "s", "db.orders", 0, "db.orders"},
      {kPlatformCloudera, "", "", "a.b.c", 0, "a.b.c"},
      {kPlatformCloudera, "", "", ".orders", 0, ".orders"},  // an empty part keeps its dot
      {kPlatformCloudera, "", "", "a.b.c.d", XQSJZCLI_E_INVALID_TABLE_NAME, ""},
      {kPlatformCloudera, "", "", longPart + "." + longPart, 0, cutPart + "." + cutPart},
      // SINGLESTORE and TERADATA: database.table.
      {kPlatformSingleStore, "", "", "orders", XQSJZCLI_E_MISSING_DATABASE_NAME, ""},
      {kPlatformSingleStore, "", "", "db.orders", 0, "db.orders"},
      {kPlatformSingleStore, "", "", "a.b.c", XQSJZCLI_E_INVALID_TABLE_NAME, ""},
      {kPlatformTeradata, "", "", "`x.y`.z", 0, "`x.y`.z"},
      {kPlatformTeradata, "", "", "a.b.c", XQSJZCLI_E_INVALID_TABLE_NAME, ""},
      // Codes without a builder.
      {2, "", "", "orders", XQSJZCLI_E_UNSUPPORTED_PLATFORM, ""},
      {kPlatformNone, "", "", "orders", XQSJZCLI_E_UNSUPPORTED_PLATFORM, ""},
      {kPlatformHadoop, "", "", "orders", XQSJZCLI_E_UNSUPPORTED_PLATFORM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.platform) + " " + c.name.substr(0, 40) + " " + c.connection);
    session(c.connection, c.schema);
    // Drops the lines of the preceding case, so that the count below belongs to this call alone.
    clearCaptures();
    const Result r = build(c.platform, c.name);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.name, c.result);
    const auto lines = linesOf("dbconopts test");
    if (c.status == 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Stops the test when the count is off, since lines[0] does not exist in an empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, c.status);
    EXPECT_EQ(lines[0].severity, XQ_SEV_ERROR);
    // The refused name must appear whole in brackets, for example [a.b.c.d].
    if (c.status == XQSJZCLI_E_INVALID_TABLE_NAME) EXPECT_NE(lines[0].text.find("[" + c.name + "]"), std::string::npos);
  }
  // The last session's pool was made after the mark, so it must go before the blocks are counted.
  endSession();
  expectNoBlockLeft();
}

TEST_F(TableNames, TwoLevelNamesAndFullyQualifiedNames) {
  DBConnOpts& o = newSession();
  o.database = {const_cast<char*>("sales"), 5};
  char* out = nullptr;
  int64_t length = 0;
  ASSERT_EQ(ext->genTwoLevelTableName(ext, &o, pool, "orders", 6, &out, &length), 0u);
  EXPECT_EQ(std::string(out, size_t(length)), "sales.orders");
  release(out);
  struct Case {
    const char* first;
    const char* second;
    const char* table;
    const char* result;
  } const cases[] = {
      {"c", "s", "t", "c.s.t"}, {nullptr, "s", "t", "s.t"}, {"c", nullptr, "t", "c.t"}, {nullptr, nullptr, "t", "t"}};
  // A null part drops out together with its dot: c, null and t give c.t, not c..t.
  for (const Case& c : cases) {
    ASSERT_EQ(ext->genFullyQualifiedTableName(pool, c.first, c.first ? 1 : 0, c.second, c.second ? 1 : 0, c.table, 1,
                                              &out, &length),
              0u);
    EXPECT_STREQ(out, c.result);
    EXPECT_EQ(length, int64_t(std::strlen(c.result)));
    release(out);
  }
  // Out of memory is returned, not journaled.
  clearCaptures();
  xqk::failAllocation(1);
  EXPECT_EQ(ext->genTwoLevelTableName(ext, &o, pool, "orders", 6, &out, &length), XQS_NOMEM);
  // out still holds the pointer released in the last pass of the loop, so null here shows that the
  // failing call cleared it.
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(linesOf("dbconopts test").empty());
  endSession();
  expectNoBlockLeft();
}

// A platform named in the options wins over the engine name, as databricks does over SSTORE.
// HADOOP there decides nothing by itself: engine TERADATA gives Teradata, engine HADOOP gives
// Cloudera, and no engine gives none. A quoted value keeps its blank, so 'SYNAPSE ' matches no
// platform. Engine names are compared without regard to case over eight bytes, so the ninth byte
// of TERADATAX is ignored.
TEST_F(DbConOptsTest, ThePlatformComesFromTheOptionsElseTheEngineName) {
  struct Case {
    const char* options;
    const char* engine;
    int64_t engineLength;
    int32_t platform;
  } const cases[] = {
      {"PLATFORM=databricks", "SSTORE  ", 8, kPlatformDatabricks},
      {"SERVER=s PLATFORM=Synapse", nullptr, 0, kPlatformSynapse},
      {"PLATFORM=SINGLESTORE", "HADOOP  ", 8, kPlatformSingleStore},
      {"platform=teradata", nullptr, 0, kPlatformTeradata},
      {"PLATFORM=cloudera", nullptr, 0, kPlatformCloudera},
      {"PLATFORM=HADOOP", "HADOOP  ", 8, kPlatformCloudera},
      {"PLATFORM=HADOOP", "TERADATA", 8, kPlatformTeradata},
      {"PLATFORM=HADOOP", nullptr, 0, kPlatformNone},
      {"PLATFORM='SYNAPSE '", nullptr, 0, kPlatformNone},
      {nullptr, "SSTORE  ", 8, kPlatformSingleStore},
      {nullptr, "S2      ", 8, kPlatformSingleStore},
      {nullptr, "s2      ", 8, kPlatformSingleStore},
      {nullptr, "hadoop  ", 8, kPlatformCloudera},
      {nullptr, "TERADATA", 8, kPlatformTeradata},
      {nullptr, "SPARK   ", 8, kPlatformNone},
      {"", "S2", 2, kPlatformSingleStore},       // short names read as blank-padded
      {"", "HADOOP", 6, kPlatformCloudera},
      {"", "SSTORE", 6, kPlatformSingleStore},
      {"", "S2XXXXXX", 2, kPlatformSingleStore}, // nothing past the length is read
      {"", "S", 1, kPlatformNone},
      {"", "TERADATAX", 9, kPlatformTeradata},
      {nullptr, nullptr, 0, kPlatformNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options ? c.options : "null") + " / " + (c.engine ? c.engine : "null"));
    EXPECT_EQ(ext->getTargetPlatform(ext, c.engine, c.engineLength, c.options,
                                     c.options ? int64_t(std::strlen(c.options)) : 0),
              c.platform);
  }
  // A name of two bytes alone in its block: reading past it would be caught.
  auto* shortName = static_cast<char*>(std::malloc(2));
  // No NUL follows the two bytes, so the length passed is the sole bound on the read.
  std::memcpy(shortName, "S2", 2);
  EXPECT_EQ(ext->getTargetPlatform(ext, shortName, 2, nullptr, 0), kPlatformSingleStore);
  std::free(shortName);
  expectNoBlockLeft();
}

}  // namespace
}  // namespace xqtest
