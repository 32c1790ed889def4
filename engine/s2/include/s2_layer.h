// The SingleStore layer that the adapter's back end and the engine's
// SingleStore client share: the connection, statements, the job table, the
// external function and the call of the engine through it, the command
// grammar, the multipart blob tables, the response table and the model
// table check. Every statement names its database objects as identifiers in
// backticks; values travel as bound parameters.
//
// Statuses: 0; 0xFFFFFFFF for a connection that cannot be had (0x9ABFE040 or
// 0x9ABFE03F journalled); 0x9ABFE042 for a failed statement (journalled with
// the library's error number and text); 0x9ABFE044 for a table that is not a
// model table; 0x803FC002 when memory or a statement handle cannot be had;
// 0x803FC003 for a value the command cannot carry or an empty name; the
// engine's own non-zero status.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s2_calls.h"
#include "s2_command.h"
#include "xq/types.h"

namespace s2 {

inline constexpr XQStatus kConnectFailed = 0xFFFFFFFF;
inline constexpr XQStatus kConnectError = 0x9ABFE03F;       // error number, text
inline constexpr XQStatus kHandleError = 0x9ABFE040;
inline constexpr XQStatus kStatementError = 0x9ABFE042;     // error number, text
inline constexpr XQStatus kNotAModelTable = 0x9ABFE044;     // database, table
inline constexpr XQStatus kMetaObjectNotLoaded = 0x9ABFE04E;
inline constexpr XQStatus kResponseLengthText = 0x9ABFE04F; // errno
inline constexpr XQStatus kResponseLengthMismatch = 0x9ABFE050;

inline constexpr char kJobTable[] = "zovjzv5";
inline constexpr char kResponseTable[] = "zovjzresponsev1";
inline constexpr char kFunction[] = "zovjzFunction";
inline constexpr char kFunctionSocket[] = "/opt/zov/zovjz.sock";
// The engine call's parameter and message buffers.
inline constexpr size_t kMessageBuffer = 32768;
// Blobs go into multipart tables in pieces of at most this size.
inline constexpr int64_t kPieceSize = 2097152;
// A response larger than this is refused as memory that cannot be had.
inline constexpr int64_t kMaxResponseBytes = int64_t(1) << 30;

// How a connection is made. Texts are NUL-terminated or null; a null or
// empty TLS setting is absent.
struct ConnectSettings {
  const char* host = nullptr;
  unsigned int port = 0;
  const char* user = nullptr;
  // Plain or encoded; decoded for the login. Its encoded form, which the
  // engine's commands carry, is utilEnsurePasswordEncoding's.
  const char* password = nullptr;
  const char* database = nullptr;
  const char* tlsCa = nullptr;
  const char* tlsCert = nullptr;
  const char* tlsKey = nullptr;
  const char* tlsCipher = nullptr;
};

// An open connection, closed by its destructor.
class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The handle with the TLS options that are set; whenever a CA is given
  // the server's certificate and name are verified too, so a server without
  // TLS or with a certificate for another name is refused.
  XQStatus open(XQPool* pool, XQJnl* jnl, const ConnectSettings& settings);
  void close();
  bool isOpen() const { return mysql_ != nullptr; }
  MYSQL* handle() const { return mysql_; }
  XQJnl* journal() const { return jnl_; }

  // A statement run as text, its result set, if any, read to its end.
  XQStatus execute(const std::string& sql);

 private:
  MYSQL* mysql_ = nullptr;
  XQJnl* jnl_ = nullptr;
};

// A name as an identifier: in backticks, a backtick inside written twice.
std::string quoteName(std::string_view name);
// `database`.`object`
std::string qualifiedName(std::string_view database, std::string_view object);

// ---------------------------------------------------------------- job table
XQStatus createJobTable(Connection& c, std::string_view database);
// The job row: the JSON, the 32-character key and the kernel's local date
// and time.
XQStatus insertJobRow(Connection& c, std::string_view database, std::string_view json, std::string_view key);
XQStatus deleteJobRow(Connection& c, std::string_view database, std::string_view key);

// ---------------------------------------------------------------- engine call
// CREATE OR REPLACE FUNCTION of the external function in the database.
std::string functionStatement(std::string_view database);
XQStatus createFunction(Connection& c, std::string_view database);

// Calls the function with the command and reads every row: the last
// non-zero status is the result; the answer text, one
// "ZOV/JZ response: Status:[%ld] " and message per row, is journalled at
// severity 4 when the result is not 0, else at 2.
XQStatus callFunction(Connection& c, std::string_view database, const std::string& command);

// ---------------------------------------------------------------- multipart tables
XQStatus createMultipartTable(Connection& c, std::string_view database, std::string_view table);
// The bytes in pieces of at most 2 MiB, each row with _index_ the given
// value, _offset_ the bytes written before it and _size_ the total.
XQStatus writeMultipart(Connection& c, std::string_view database, std::string_view table, const void* bytes,
                        int64_t length, int64_t index);
// DROP TABLE; with ifExists a missing table is no failure.
XQStatus dropTable(Connection& c, std::string_view database, std::string_view table, bool ifExists);

// ---------------------------------------------------------------- response table
// The response rows of the key: each row's fourth column read as a decimal
// length (0x9ABFE04F when it is not one), compared with the fifth column's
// length (0x9ABFE050 when it differs); the bytes handed to the sink, whose
// failure ends the reading. The first error ends the reading.
using ResponseSink = std::function<XQStatus(const char* bytes, int64_t length)>;
XQStatus readResponse(Connection& c, std::string_view database, std::string_view key, const ResponseSink& sink);
XQStatus deleteResponse(Connection& c, std::string_view database, std::string_view key);

// ---------------------------------------------------------------- model tables
// 0 when the table's columns, read by a select that matches no row, make a
// model table: four columns whose first, third and fourth are _index_,
// _offset_ and _size_ by their underlying names, without regard to case;
// with twoColumnLayout also two columns whose first is _index_. Otherwise
// 0x9ABFE044 journalled with the names, or 0x9ABFE042 for a failed select.
XQStatus checkModelTable(Connection& c, std::string_view database, std::string_view table, bool twoColumnLayout);

// Journals a statement failure of the connection or the statement.
XQStatus statementFailed(XQJnl* jnl, MYSQL* mysql);
XQStatus statementFailed(XQJnl* jnl, MYSQL_STMT* stmt);

}  // namespace s2
