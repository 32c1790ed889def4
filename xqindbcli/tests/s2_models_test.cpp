// Publishing and deleting model tables on a real MariaDB server, logins and
// TLS, and hostile table names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <thread>

#include "s2_fixture.h"

namespace xqtest {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using xq::test::MariaDbServer;

// Publishes and deletes models through ext and then inspects the result through mariaDb(), so what
// the server holds is read independently of the code under test. A test opens a session from
// connection options, makes the call, and compares the returned status with the server's tables or
// the captured journal. Database models2 lives on a server shared by the whole process and SetUp
// does not empty it, so a table left behind is still there for later tests. The TLS tests reuse
// these helpers with other options, and the last test runs publishing threads beside threads that
// use the client library directly.
class S2Models : public S2Test {
 protected:
  void SetUp() override {
    S2Test::SetUp();
    mariaDb().exec("CREATE DATABASE IF NOT EXISTS `models2`");
  }
  // The rows of a model table: index, offset, size and the blob's length, in
  // offset order.
  static Rows pieces(const std::string& db, const std::string& table) {
    // LENGTH counts bytes, so the sums and limits checked on this column are byte counts even for
    // binary pieces.
    return mariaDb().rows("SELECT `_index_`, `_offset_`, `_size_`, LENGTH(`blob`) FROM `" + db + "`.`" + table +
                          "` ORDER BY `_offset_`");
  }
  // The model read back: the pieces joined in offset order and inflated to
  // the uncompressed length the rows carry.
  static std::string readBack(const std::string& db, const std::string& table) {
    const Rows rows = mariaDb().rows("SELECT `_index_`, `blob` FROM `" + db + "`.`" + table + "` ORDER BY `_offset_`");
    // An absent model gives an empty string, which cannot equal the non-empty models compared
    // here.
    if (rows.empty()) return {};
    std::string compressed;
    for (const auto& r : rows) compressed += r[1];
    // Every row carries the same uncompressed length in `_index_`, so the first row is enough to
    // size the buffer.
    std::string out(std::stoul(rows[0][0]), '\0');
    uLongf length = out.size();
    // The slices form one zlib stream, so they are inflated only after joining. The length goes in
    // as the buffer's capacity and comes back as the bytes produced; a carried length that is too
    // small makes the call fail.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK)
      return "(not inflated)";
    out.resize(length);
    return out;
  }
  // Both names are pasted into SQL string literals, so they must hold no single quote. Backticks
  // and semicolons, as in the hostile names, are plain characters there.
  static bool tableExists(const std::string& db, const std::string& table) {
    return !mariaDb()
                .rows("SELECT 1 FROM information_schema.tables WHERE table_schema = '" + db + "' AND table_name = '" +
                      table + "'")
                .empty();
  }
  static std::string randomBytes(size_t n) {
    // The fixed seed gives the same bytes on every run. They are random because zlib cannot shrink
    // them, which keeps the number of pieces predictable.
    std::mt19937_64 random(42);
    std::string out(n, '\0');
    for (auto& c : out) c = char(random());
    return out;
  }
};

TEST_F(S2Models, APublishedModelIsOneTableOfPiecesThatReadsBackToTheSameBytes) {
  OQASession* s = session(mariaOptions());
  ASSERT_NE(s, nullptr);
  const std::string small = "0123456789";
  // 5 << 20 is 5242880 bytes. Incompressible, that is two and a half pieces of 2097152 bytes,
  // hence the three rows expected below.
  const std::string large = randomBytes(5 << 20);
  struct Case {
    const char* name;
    const std::string* model;
    const char* db;
    const char* table;
    size_t rows;
  } cases[] = {
      {"models2.tiny", &small, "models2", "tiny", 1},
      {"tiny_here", &small, MariaDbServer::kDatabase, "tiny_here", 1},
      {"models2.large", &large, "models2", "large", 3},
  };
  // The name without a database, tiny_here, must land in the session's own database, while the
  // qualified names go to models2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ext->publishModel(ext, s, c.name, c.model->data(), int64_t(c.model->size())), 0u);
    const Rows rows = pieces(c.db, c.table);
    ASSERT_EQ(rows.size(), c.rows);
    int64_t offset = 0, total = 0;
    // The total is needed before the rows are checked, because `_size_` holds the compressed
    // length of the whole model in each row, not the length of that row's piece.
    for (const auto& r : rows) total += std::stoll(r[3]);
    for (const auto& r : rows) {
      EXPECT_EQ(r[0], std::to_string(c.model->size()));
      // Each offset must equal the sum of the lengths before it, so a gap or an overlap fails.
      // With full pieces the large model has offsets 0, 2097152 and 4194304.
      EXPECT_EQ(r[1], std::to_string(offset));
      EXPECT_EQ(r[2], std::to_string(total));
      EXPECT_LE(std::stoll(r[3]), 2097152);
      offset += std::stoll(r[3]);
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(readBack(c.db, c.table) == *c.model);
    mariaDb().exec(std::string("DROP TABLE `") + c.db + "`.`" + c.table + "`");
  }
  EXPECT_TRUE(statuses().empty());
}

TEST_F(S2Models, PublishingOverAnExistingTableFailsWithTheServersError) {
  // The table has a foreign layout, so a publish that replaced or appended to existing tables
  // would not go unnoticed.
  mariaDb().exec("CREATE TABLE `models2`.`taken` (`a` INT)");
  OQASession* s = session(mariaOptions());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ext->publishModel(ext, s, "models2.taken", "abc", 3), kStatementError);
  EXPECT_TRUE(journalHolds(kStatementError, "[1050]")) << "MariaDB's 'table exists' error number";
  mariaDb().exec("DROP TABLE `models2`.`taken`");
}

// The layout is recognised by its column names without regard to case. A table that lacks some of
// the four columns is refused and stays, and a table that does not exist gives the server's error
// instead of the layout status.
TEST_F(S2Models, OnlyTheFourColumnModelLayoutIsDeleted) {
  OQASession* s = session(mariaOptions());
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* table;
    const char* columns;
    XQStatus status;
    bool kept;
  } cases[] = {
      {"four", "`_index_` BIGINT, `blob` LONGBLOB, `_offset_` BIGINT, `_size_` BIGINT", 0, false},
      {"capitals", "`_INDEX_` BIGINT, `BLOB` LONGBLOB, `_Offset_` BIGINT, `_SIZE_` BIGINT", 0, false},
      {"two", "`_index_` BIGINT, `blob` LONGBLOB", kNotAModelTable, true},
      {"three", "`_index_` BIGINT, `blob` LONGBLOB, `_offset_` BIGINT", kNotAModelTable, true},
      {"missing", nullptr, kStatementError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Without this, a journal line from the case before could satisfy this case's check.
    xqk::clearCaptures();
    // A null column list means that the table is not created, which is the "missing" case.
    if (c.columns) mariaDb().exec(std::string("CREATE TABLE `models2`.`") + c.table + "` (" + c.columns + ")");
    EXPECT_EQ(ext->deleteModel(ext, s, (std::string("models2.") + c.table).c_str()), c.status);
    EXPECT_EQ(tableExists("models2", c.table), c.kept);
    if (c.status == kNotAModelTable) EXPECT_TRUE(journalHolds(kNotAModelTable, std::string("models2.") + c.table));
    if (c.kept) mariaDb().exec(std::string("DROP TABLE `models2`.`") + c.table + "`");
  }
}

// Quotes around a name part are removed and the rest is treated as one identifier. For example,
// models2.`x`; DROP TABLE `victim`; --` becomes the table x; DROP TABLE victim; --, while the lone
// backtick inside bad`name is kept. An empty part or a third part is refused.
TEST_F(S2Models, HostileNamesAreQuotedOrRefusedAndTouchNothingElse) {
  mariaDb().exec("CREATE TABLE IF NOT EXISTS `models2`.`victim` (`a` INT)");
  OQASession* s = session(mariaOptions());
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* name;
    const char* table;  // what the sanitiser leaves, or null when refused
  } cases[] = {
      {"models2.bad`name", "bad`name"},
      {"`models2`.`dot.ted`", "dot.ted"},
      {"models2.x; DROP TABLE victim; --", "x; DROP TABLE victim; --"},
      {"models2.`x`; DROP TABLE `victim`; --`", "x; DROP TABLE victim; --"},
      {"models2.", nullptr},
      {"``", nullptr},
      {"a.b.c", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    const XQStatus published = ext->publishModel(ext, s, c.name, "model", 5);
    if (!c.table) {
      EXPECT_EQ(published, XQS_INVALID);
      continue;
    }
    EXPECT_EQ(published, 0u);
    EXPECT_TRUE(tableExists("models2", c.table));
    // Deleting by the same raw name shows that both calls reduce it to the same table.
    EXPECT_EQ(ext->deleteModel(ext, s, c.name), 0u);
    EXPECT_FALSE(tableExists("models2", c.table));
  }
  // The victim is still there, so the DROP text inside the names never ran as a statement.
  EXPECT_TRUE(tableExists("models2", "victim"));
}

TEST_F(S2Models, LoginsTakePlainAndEncodedPasswordsAndRefuseAWrongOne) {
  const std::string encodedPassword = encoded(MariaDbServer::kPassword);
  ASSERT_FALSE(encodedPassword.empty());
  secret(keepText(encodedPassword));
  struct Case {
    std::string password;
    XQStatus status;
  } cases[] = {{MariaDbServer::kPassword, 0}, {encodedPassword, 0}, {"Wrong-pw-0000", kConnectFailed}};
  secret("Wrong-pw-0000");
  for (const Case& c : cases) {
    xqk::clearCaptures();
    OQASession* s = session(mariaOptions(c.password));
    ASSERT_NE(s, nullptr);
    // The session opens even with the wrong password; the login happens in this call, so the
    // failure shows here.
    EXPECT_EQ(ext->publishModel(ext, s, "models2.login", "m", 1), c.status);
    // The returned status and the journalled one differ: kConnectFailed goes to the caller and
    // kConnectError to the journal, with the server's access-denied number 1045.
    if (c.status == kConnectFailed) EXPECT_TRUE(journalHolds(kConnectError, "[1045]"));
    // The next case publishes under the same name and would fail on an existing table without this
    // drop.
    if (c.status == 0) mariaDb().exec("DROP TABLE `models2`.`login`");
  }
}

// TLS with the peer checked whenever a CA is given.
class S2Tls : public S2Models {};

TEST_F(S2Tls, ACaChecksTheServerAndNoOptionsStayPlain) {
  const auto& certs = xq::test::TestCertificates::get();
  // The leading space separates this option from the ones it is appended to.
  const std::string ca = " SSL_CA=" + certs.caCert;
  struct Case {
    const char* what;
    std::string options;
    XQStatus status;
  } cases[] = {
      {"CA only", ca, 0},
      {"CA, certificate and key", ca + " SSL_CERT=" + certs.clientCert + " SSL_KEY=" + certs.clientKey, 0},
      {"a cipher", ca + " SSL_CIPHER=ECDHE-RSA-AES256-GCM-SHA384", 0},
      {"a CA of another issuer", " SSL_CA=" + certs.otherCaCert, kConnectFailed},
      {"no TLS options", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::clearCaptures();
    OQASession* s = session(mariaOptions(MariaDbServer::kPassword, c.options));
    ASSERT_NE(s, nullptr);
    // As with passwords, the connection is made here, so a CA that does not match the server's
    // certificate fails this call and not the opening of the session.
    EXPECT_EQ(ext->publishModel(ext, s, "models2.tls", "m", 1), c.status);
    if (c.status == 0) mariaDb().exec("DROP TABLE `models2`.`tls`");
    else EXPECT_TRUE(journalHolds(kConnectError));
  }
}

TEST_F(S2Tls, AServerCertificateForAnotherNameIsRefused) {
  const auto& certs = xq::test::TestCertificates::get();
  // The certificate is fixed when a server starts, so this case needs a server of its own. It
  // lasts until the end of the test.
  MariaDbServer other(xq::test::MariaDbOptions{true, certs.otherName.cert, certs.otherName.key});
  const std::string options = "SERVER=127.0.0.1 PORT=" + std::to_string(other.port()) +
                              " DATABASE=xqtest USER=xqtest PASSWORD='" + MariaDbServer::kPassword +
                              "' SSL_CA=" + certs.caCert;
  OQASession* s = session(options);
  ASSERT_NE(s, nullptr);
  // The client has the same CA that accepts the shared server, yet the connection must fail:
  // checking the issuer alone is not enough, the name must match too.
  EXPECT_EQ(ext->publishModel(ext, s, "xqtest.tls", "m", 1), kConnectFailed);
  EXPECT_TRUE(journalHolds(kConnectError));
}

}  // namespace
}  // namespace xqtest

namespace xqtest {
namespace {

// Back ends are loaded and released on every dispatch: the client library
// must survive releases on some threads while others are connected.
TEST_F(S2Models, ReleasesOnSomeThreadsLeaveOtherThreadsConnectionsWorking) {
  OQASession* s = session(mariaOptions());
  ASSERT_NE(s, nullptr);
  // This makes 32 tables, t0r0 to t7r3. Both numbers must stay at ten or below, because the
  // counting pattern further down accepts one digit for each.
  constexpr int kPublishers = 8, kRounds = 4;
  std::atomic<int> failures{0};
  std::atomic<bool> publishing{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPublishers; ++t)
    threads.emplace_back([&, t] {
      // All publishers share one session, so it must bear concurrent calls. The thread and round
      // numbers keep the table names distinct; a repeated name would fail as an existing table.
      for (int r = 0; r < kRounds; ++r) {
        const std::string name = "models2.t" + std::to_string(t) + "r" + std::to_string(r);
        if (ext->publishModel(ext, s, name.c_str(), "model bytes", 11) != 0) ++failures;
      }
    });
  std::vector<std::thread> connectors;
  std::atomic<int> connections{0};
  for (int t = 0; t < 2; ++t)
    connectors.emplace_back([&] {
      // These threads open fresh connections with the client library itself until the publishers
      // are done, so releases by the back end overlap with logins and queries here.
      while (publishing) {
        MYSQL* m = mysql_init(nullptr);
        if (!m || !mysql_real_connect(m, "127.0.0.1", MariaDbServer::kUser, MariaDbServer::kPassword,
                                      MariaDbServer::kDatabase, unsigned(mariaDb().port()), nullptr, 0) ||
            mysql_query(m, "SELECT 1") != 0)
          ++failures;
        else if (MYSQL_RES* r = mysql_store_result(m))
          mysql_free_result(r), ++connections;
        // A handle must be closed even when connecting failed, since mysql_init allocated it.
        if (m) mysql_close(m);
      }
    });
  // The publishers are joined before the flag is cleared, and the connectors after it. Joining the
  // connectors first would never return, as they loop until the flag falls.
  for (auto& t : threads) t.join();
  publishing = false;
  for (auto& t : connectors) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Guards against a pass in which no direct connection completed a query.
  EXPECT_GT(connections.load(), 0);
  EXPECT_EQ(mariaDb().rows("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'models2' AND "
                           "table_name REGEXP '^t[0-9]r[0-9]$'")[0][0],
            std::to_string(kPublishers * kRounds));
  for (int t = 0; t < kPublishers; ++t)
    for (int r = 0; r < kRounds; ++r)
      mariaDb().exec("DROP TABLE `models2`.`t" + std::to_string(t) + "r" + std::to_string(r) + "`");
}

}  // namespace
}  // namespace xqtest
