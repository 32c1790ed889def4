// The external function, the command grammar and the engine call.
#include <cinttypes>
#include <cstdio>
#include <new>

#include "s2_statement.h"

namespace s2 {

// Defines the external function in a database and calls it with the command as a bound parameter.
// callFunction prepares, binds, executes and fetches in that order, gathers the rows' messages
// into one text and journals that text once after the last row; a failure before then returns
// without it.
std::string functionStatement(std::string_view database) {
  return "CREATE OR REPLACE FUNCTION " + qualifiedName(database, kFunction) +
         "(`command` TEXT) RETURNS TABLE(`status` BIGINT, `message` TEXT) AS COLLOCATED SERVICE '" +
         kFunctionSocket + "' FORMAT ROWDAT_1";
}

XQStatus createFunction(Connection& c, std::string_view database) { return c.execute(functionStatement(database)); }

XQStatus callFunction(Connection& c, std::string_view database, const std::string& command) {
  Statement stmt(c);
  XQStatus status = stmt.prepare("SELECT `status`, `message` FROM " + qualifiedName(database, kFunction) + "(?)");
  // A failed prepare is returned as XQS_NOMEM, while a failed execute keeps its own status.
  if (status != 0) return status == kStatementError ? XQS_NOMEM : status;
  // The command is bound at its own length: a longer command than the
  // engine's message buffer goes whole, and nothing is copied.
  unsigned long commandLength = static_cast<unsigned long>(command.size());
  MYSQL_BIND param = textBind(command.data(), &commandLength);
  if (stmt.bindParams(&param) != 0) return XQS_NOMEM;
  if ((status = stmt.execute()) != 0) return status;

  long long rowStatus = 0;
  std::string message(kMessageBuffer, '\0');
  unsigned long messageLength = 0;
  my_bool messageNull = 0, statusNull = 0;
  // Bound once and refilled by each fetch, so the targets must outlive the loop.
  MYSQL_BIND results[2] = {longBind(&rowStatus), {}};
  results[0].is_null = &statusNull;
  results[1].buffer_type = MYSQL_TYPE_STRING;
  results[1].buffer = message.data();
  results[1].buffer_length = kMessageBuffer;
  results[1].length = &messageLength;
  results[1].is_null = &messageNull;
  if (stmt.bindResults(results) != 0) return XQS_NOMEM;

  XQStatus engineStatus = 0;
  std::string answer;
  try {
    for (;;) {
      rowStatus = 0;
      messageLength = 0;
      const int rc = stmtFetch(stmt.get());
      if (rc == MYSQL_NO_DATA) break;
      // A message longer than the buffer is taken as far as it fits.
      if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return stmt.failed();
      // A NULL status counts as 0, both in the result and in the text.
      if (statusNull) rowStatus = 0;
      // A later 0 does not undo an error: statuses 0, 8, 0 give 8.
      if (rowStatus != 0) engineStatus = static_cast<XQStatus>(rowStatus);
      // The longest prefix is 47 characters, with a 20-character number, so 64 is enough.
      char prefix[64];
      std::snprintf(prefix, sizeof prefix, "ZOV/JZ response: Status:[%lld] ", rowStatus);
      answer.append(prefix);
      // The length reported is that of the whole message, so one of 40000 bytes is cut to the
      // 32768 held.
      if (!messageNull) answer.append(message.data(), std::min<size_t>(messageLength, kMessageBuffer));
    }
  } catch (const std::bad_alloc&) {
    return xqlStatusToJnl(c.journal(), XQ_SEV_ERROR, XQS_NOMEM), XQS_NOMEM;
  }
  xqlMessageToJnl(c.journal(), engineStatus != 0 ? XQ_SEV_ERROR : XQ_SEV_NOTE,
                  reinterpret_cast<const XQChar*>(U"%hs"), 3, answer.c_str());
  return engineStatus;
}

}  // namespace s2
