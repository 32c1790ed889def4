// The MariaDB fixture and the scripted MySQL-protocol fake, each started
// once for the program, reached with bare Connector/C.
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstring>

#include "mariadb_fixture.h"
#include "mysql_fake.h"
#include "test_certificates.h"

namespace {

using nlohmann::json;
using xq::test::MariaDbServer;
using xq::test::MySqlFake;

constexpr char kFakePassword[] = "fake-fixture-pw";

// The server starts at the first call and lives until the program exits. A run that never calls
// this starts none.
MariaDbServer& server() {
  static MariaDbServer s;
  return s;
}
MySqlFake& fake() {
  static MySqlFake f(kFakePassword);
  return f;
}

// Owns one client handle. mysql_close also frees a handle whose connect failed, so tests can read
// the error from m until the scope ends.
struct Handle {
  MYSQL* m = mysql_init(nullptr);
  ~Handle() { mysql_close(m); }
  bool connect(int port, const char* password, const char* ca = nullptr, const char* db = nullptr) {
    if (ca) {
      // Both options must be set before mysql_real_connect, which does the TLS handshake. Without
      // a CA path, connect leaves the client's TLS defaults alone.
      mysql_options(m, MYSQL_OPT_SSL_CA, ca);
      const my_bool verify = 1;
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    return mysql_real_connect(m, "127.0.0.1", MariaDbServer::kUser, password, db, unsigned(port), nullptr, 0);
  }
};

TEST(MariaDbFixture, TheUserLogsInOverTlsWithThePeerChecked) {
  Handle h;
  ASSERT_TRUE(h.connect(server().port(), MariaDbServer::kPassword, xq::test::TestCertificates::get().caCert.c_str(),
                        MariaDbServer::kDatabase))
      << mysql_error(h.m);
  // The cipher is null on an unencrypted connection, so this shows that TLS was really used.
  EXPECT_NE(mysql_get_ssl_cipher(h.m), nullptr);
  Handle wrong;
  EXPECT_FALSE(wrong.connect(server().port(), "not-the-password"));
  // 1045 is the server's "access denied": the refusal came from the login and not from a failed
  // connection.
  EXPECT_EQ(mysql_errno(wrong.m), 1045u);
  EXPECT_GT(server().startSeconds(), 0.0);
  std::printf("mariadbd accepted connections %.2f s after its start\n", server().startSeconds());
}

TEST(MySqlFakeServer, ItChecksTheLoginAndAnswersByScript) {
  Handle wrong;
  EXPECT_FALSE(wrong.connect(fake().port(), "wrong"));
  EXPECT_EQ(mysql_errno(wrong.m), 1045u);

  // An entry pairs a pattern for the statement's text with an answer, either columns and rows or
  // an error number and text. The escaped third pattern matches the literal "f(?)", as the
  // statement is sent for preparing, before a value is bound.
  fake().script(json::array({
      {{"match", "^SELECT 1"}, {"columns", json::array({json::array({"n", "string"})})}, {"rows", json::array({json::array({"one"})})}},
      {{"match", "^BAD"}, {"error", json::array({1064, "scripted"})}},
      {{"match", "f\\(\\?\\)"},
       {"columns", json::array({json::array({"status", "longlong"}), json::array({"message", "string"})})},
       {"rows", json::array({json::array({7, "seven"})})}},
  }));
  fake().clearLog();
  Handle h;
  ASSERT_TRUE(h.connect(fake().port(), kFakePassword)) << mysql_error(h.m);
  ASSERT_EQ(mysql_query(h.m, "SELECT 1"), 0);
  MYSQL_RES* res = mysql_store_result(h.m);
  ASSERT_NE(res, nullptr);
  MYSQL_ROW row = mysql_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "one");
  mysql_free_result(res);
  EXPECT_NE(mysql_query(h.m, "BAD statement"), 0);
  EXPECT_EQ(mysql_errno(h.m), 1064u);

  MYSQL_STMT* stmt = mysql_stmt_init(h.m);
  const char* sql = "SELECT status, message FROM f(?)";
  ASSERT_EQ(mysql_stmt_prepare(stmt, sql, std::strlen(sql)), 0) << mysql_stmt_error(stmt);
  char param[] = "a command";
  // The terminator is left out: sizeof param is 10, so 9 bytes are sent. The binding keeps a
  // pointer to this length, so the variable must still exist when the statement is executed.
  unsigned long paramLength = sizeof param - 1;
  MYSQL_BIND in{};
  in.buffer_type = MYSQL_TYPE_STRING;
  in.buffer = param;
  in.buffer_length = paramLength;
  in.length = &paramLength;
  ASSERT_FALSE(mysql_stmt_bind_param(stmt, &in));
  ASSERT_EQ(mysql_stmt_execute(stmt), 0) << mysql_stmt_error(stmt);
  long long status = 0;
  char message[16] = {};
  unsigned long messageLength = 0;
  // The fetch writes into status, message and messageLength through these bindings, so they must
  // outlive it. The text is then built from its reported length, 5 for "seven", and needs no
  // terminator.
  MYSQL_BIND out[2]{};
  out[0].buffer_type = MYSQL_TYPE_LONGLONG;
  out[0].buffer = &status;
  out[1].buffer_type = MYSQL_TYPE_STRING;
  out[1].buffer = message;
  out[1].buffer_length = sizeof message;
  out[1].length = &messageLength;
  ASSERT_FALSE(mysql_stmt_bind_result(stmt, out));
  ASSERT_EQ(mysql_stmt_fetch(stmt), 0);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(std::string(message, messageLength), "seven");
  // The script holds one row, so a second fetch must report the end of the result.
  EXPECT_EQ(mysql_stmt_fetch(stmt), MYSQL_NO_DATA);
  mysql_stmt_close(stmt);

  const auto log = fake().log();
  ASSERT_FALSE(log.empty());
  // The execution is expected as the last entry even though the statement has been closed since.
  // Its parameter is logged as the bound text.
  EXPECT_EQ(log.back()["kind"], "execute");
  EXPECT_EQ(log.back()["params"], json::array({"a command"}));
  // Searches the whole JSON text of an entry, so the password would be found under any key.
  for (const json& e : log) EXPECT_EQ(e.dump().find(kFakePassword), std::string::npos);
}

}  // namespace
