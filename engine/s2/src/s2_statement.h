// A prepared statement of one connection, closed when it goes out of scope.
#pragma once

#include <cstring>
#include <string>

#include "s2_layer.h"
#include "xq/log.h"
#include "xq/status.h"

namespace s2 {

class Statement {
 public:
  explicit Statement(Connection& c) : c_(c) {}
  ~Statement() {
    if (stmt_) mysql_stmt_close(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // A statement handle that cannot be had is out of memory; a failed
  // prepare is a statement failure.
  XQStatus prepare(const std::string& sql) {
    stmt_ = stmtInit(c_.handle());
    if (!stmt_) return xqlStatusToJnl(c_.journal(), XQ_SEV_ERROR, XQS_NOMEM), XQS_NOMEM;
    if (stmtPrepare(stmt_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return failed();
    return 0;
  }
  XQStatus bindParams(MYSQL_BIND* binds) { return stmtBindParam(stmt_, binds) ? failed() : 0; }
  XQStatus bindResults(MYSQL_BIND* binds) { return stmtBindResult(stmt_, binds) ? failed() : 0; }
  XQStatus execute() { return stmtExecute(stmt_) != 0 ? failed() : 0; }
  XQStatus failed() { return statementFailed(c_.journal(), stmt_); }
  MYSQL_STMT* get() const { return stmt_; }

 private:
  Connection& c_;
  MYSQL_STMT* stmt_ = nullptr;
};

inline MYSQL_BIND textBind(const char* text, unsigned long* length) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = const_cast<char*>(text);
  b.buffer_length = *length;
  b.length = length;
  return b;
}

inline MYSQL_BIND longBind(long long* value) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = value;
  return b;
}

}  // namespace s2
