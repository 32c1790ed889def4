// Passwords, the connection, plain statements and identifier quoting.
#include <cstring>

#include "s2_layer.h"
#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "zovutil.h"

namespace s2 {

namespace {

// The connection attempt gives up after this many seconds.
constexpr unsigned int kConnectTimeoutSeconds = 30;

// Opens and closes the connection, runs plain statements and quotes names for use in SQL. open()
// makes a handle, sets its options, decodes the password and only then logs in; a failure after
// the handle exists closes it again. execute() needs an open connection, and a failed statement is
// journalled through statementFailed, which also supplies the status to return.
bool present(const char* text) { return text && *text; }

// A pool text that is wiped before it is freed.
struct SecretText {
  XQPool* pool;
  char* text = nullptr;
  int64_t length = 0;
  ~SecretText() {
    if (text) {
      // Volatile keeps the compiler from dropping writes to memory that is about to be freed.
      volatile char* p = text;
      for (int64_t i = 0; i < length; ++i) p[i] = 0;
      zovutil::poolFree(pool, text);
    }
  }
};

}  // namespace

XQStatus Connection::open(XQPool* pool, XQJnl* jnl, const ConnectSettings& settings) {
  // Frees a handle left from an earlier open, which would otherwise be lost.
  close();
  jnl_ = jnl;
  mysql_ = init();
  if (!mysql_) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, kHandleError);
    return kConnectFailed;
  }
  const unsigned int timeout = kConnectTimeoutSeconds;
  // Options take effect at the connect, so they must all be set before it.
  mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (present(settings.tlsCa)) mysql_options(mysql_, MYSQL_OPT_SSL_CA, settings.tlsCa);
  if (present(settings.tlsCert)) mysql_options(mysql_, MYSQL_OPT_SSL_CERT, settings.tlsCert);
  if (present(settings.tlsKey)) mysql_options(mysql_, MYSQL_OPT_SSL_KEY, settings.tlsKey);
  if (present(settings.tlsCipher)) mysql_options(mysql_, MYSQL_OPT_SSL_CIPHER, settings.tlsCipher);
  if (present(settings.tlsCa)) {
    // A CA alone does not make the library check the server's name: without
    // this a connection meant for the server can be taken by another.
    const my_bool verify = 1;
    mysql_options(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  SecretText decoded{pool};
  if (settings.password) {
    const XQStatus status = utilDecodeString(pool, settings.password, &decoded.text, &decoded.length, jnl);
    if (status != 0) {
      xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
      close();
      return status;
    }
  }
  if (!realConnect(mysql_, settings.host, settings.user, decoded.text, settings.database, settings.port)) {
    // Number and text come from the handle, so they are journalled before close() frees it.
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, kConnectError, int(errorNumber(mysql_)), errorText(mysql_));
    close();
    return kConnectFailed;
  }
  return 0;
}

void Connection::close() {
  if (mysql_) mysql_close(mysql_);
  mysql_ = nullptr;
}

XQStatus statementFailed(XQJnl* jnl, MYSQL* mysql) {
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, kStatementError, int(errorNumber(mysql)), errorText(mysql));
  return kStatementError;
}

XQStatus statementFailed(XQJnl* jnl, MYSQL_STMT* stmt) {
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, kStatementError, int(stmtErrorNumber(stmt)), stmtErrorText(stmt));
  return kStatementError;
}

XQStatus Connection::execute(const std::string& sql) {
  if (!mysql_) return kConnectFailed;
  if (realQuery(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return statementFailed(jnl_, mysql_);
  // Zero columns means a statement without a result set; this is checked first because storeResult
  // returns null for that as well as for a failure.
  if (mysql_field_count(mysql_) == 0) return 0;
  // Takes all rows off the connection, which could not run the next statement while they were
  // pending.
  MYSQL_RES* result = storeResult(mysql_);
  if (!result) return statementFailed(jnl_, mysql_);
  mysql_free_result(result);
  return 0;
}

std::string quoteName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('`');
  for (char c : name) {
    // The name a`b becomes `a``b`, so a backtick inside cannot end the identifier early.
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string qualifiedName(std::string_view database, std::string_view object) {
  return quoteName(database) + "." + quoteName(object);
}

}  // namespace s2
