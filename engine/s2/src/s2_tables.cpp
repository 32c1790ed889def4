// The job table, the multipart blob tables, the response table and the
// model-table check.
#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "s2_statement.h"
#include "xq/numbers.h"

namespace s2 {

// Runs the SQL for jobs, their responses and blobs stored in pieces, with a nonzero status ending
// an operation at the step that failed. Table names go into the SQL text through qualifiedName,
// since a placeholder can stand only for a value, while keys, JSON and bytes are bound as
// parameters. Those statements go through a local Statement in the order prepare, bind, execute,
// and its destructor closes the handle on early returns too. Job and response rows are found by
// their hash, and blob pieces carry an index and an offset. The functions share no state but the
// connection passed in.
XQStatus createJobTable(Connection& c, std::string_view database) {
  return c.execute("CREATE ROWSTORE REFERENCE TABLE IF NOT EXISTS " + qualifiedName(database, kJobTable) +
                   " (`job` JSON, `hash` CHAR(32) NOT NULL, `ts` TIMESTAMP, PRIMARY KEY (`hash`))");
}

XQStatus insertJobRow(Connection& c, std::string_view database, std::string_view json, std::string_view key) {
  Statement stmt(c);
  XQStatus status = stmt.prepare("INSERT INTO " + qualifiedName(database, kJobTable) +
                                 " (`job`, `hash`, `ts`) VALUES (?, ?, ?)");
  if (status != 0) return status;
  int32_t month = 0, day = 0, year = 0, hour = 0, minute = 0;
  double seconds = 0;
  xqzdate(&month, &day, &year);
  xqztime(&hour, &minute, &seconds);
  MYSQL_TIME now;
  // Zeroing also clears the fraction and sign fields, which are not set below.
  std::memset(&now, 0, sizeof now);
  now.year = unsigned(year);
  now.month = unsigned(month);
  now.day = unsigned(day);
  now.hour = unsigned(hour);
  now.minute = unsigned(minute);
  // The conversion drops the fraction: 59.9 is stored as 59.
  now.second = unsigned(seconds);
  now.time_type = MYSQL_TIMESTAMP_DATETIME;
  unsigned long jsonLength = static_cast<unsigned long>(json.size());
  unsigned long keyLength = static_cast<unsigned long>(key.size());
  // The binds follow the order of the placeholders. They hold the addresses of the two lengths and
  // of the time, so these locals must live until execute has run. The explicit lengths mean
  // neither view needs a terminating zero.
  MYSQL_BIND binds[3] = {textBind(json.data(), &jsonLength), textBind(key.data(), &keyLength), {}};
  binds[2].buffer_type = MYSQL_TYPE_TIMESTAMP;
  binds[2].buffer = &now;
  if ((status = stmt.bindParams(binds)) != 0) return status;
  return stmt.execute();
}

namespace {

// The key and "RESPONSE" as a statement's parameters (a statement of one
// parameter takes the key).
struct KeyParams {
  static constexpr char kResponse[] = "RESPONSE";
  // Declared before binds, because members are initialized in this order and binds takes the
  // address of both lengths. A copy of the struct would still point at the lengths of the
  // original. The name's length leaves out the terminating zero, giving 8.
  unsigned long keyLength, nameLength = sizeof kResponse - 1;
  MYSQL_BIND binds[2];
  explicit KeyParams(std::string_view key)
      : keyLength(static_cast<unsigned long>(key.size())),
        binds{textBind(key.data(), &keyLength), textBind(kResponse, &nameLength)} {}
};

// A prepared statement with the key's parameters, run once.
XQStatus runKeyed(Connection& c, const std::string& sql, std::string_view key) {
  Statement stmt(c);
  XQStatus status = stmt.prepare(sql);
  if (status != 0) return status;
  // Must outlive execute, which reads the key and lengths through the pointers held here.
  KeyParams params(key);
  if ((status = stmt.bindParams(params.binds)) != 0) return status;
  return stmt.execute();
}

}  // namespace

// A key that matches no row is still a success, as the count of deleted rows is not looked at.
XQStatus deleteJobRow(Connection& c, std::string_view database, std::string_view key) {
  return runKeyed(c, "DELETE FROM " + qualifiedName(database, kJobTable) + " WHERE `hash` = ?", key);
}

// Without IF NOT EXISTS, so a table already there makes this fail, unlike the job table's
// creation.
XQStatus createMultipartTable(Connection& c, std::string_view database, std::string_view table) {
  return c.execute("CREATE TABLE " + qualifiedName(database, table) +
                   " (`_index_` BIGINT, `blob` LONGBLOB, `_offset_` BIGINT, `_size_` BIGINT)");
}

// Splits the bytes into rows of at most kPieceSize. A length of two and a half pieces gives three
// rows with offsets 0, kPieceSize and 2 * kPieceSize, the last one half full. Each row repeats the
// same index and the whole length as its size. A length of zero writes no row and succeeds. If a
// later piece fails, nothing here removes the rows already inserted.
XQStatus writeMultipart(Connection& c, std::string_view database, std::string_view table, const void* bytes,
                        int64_t length, int64_t index) {
  Statement stmt(c);
  XQStatus status = stmt.prepare("INSERT INTO " + qualifiedName(database, table) +
                                 " (`_index_`, `blob`, `_offset_`, `_size_`) VALUES (?, ?, ?, ?)");
  if (status != 0) return status;
  long long indexValue = index, offset = 0, total = length;
  unsigned long pieceLength = 0;
  MYSQL_BIND binds[4] = {longBind(&indexValue), {}, longBind(&offset), longBind(&total)};
  binds[1].buffer_type = MYSQL_TYPE_LONG_BLOB;
  binds[1].length = &pieceLength;
  const char* data = static_cast<const char*>(bytes);
  while (offset < total) {
    const int64_t piece = std::min<int64_t>(total - offset, kPieceSize);
    binds[1].buffer = const_cast<char*>(data + offset);
    binds[1].buffer_length = static_cast<unsigned long>(piece);
    pieceLength = static_cast<unsigned long>(piece);
    // Bound again for each piece, since the client library works from its own copy of the binds
    // and would otherwise keep the previous buffer address.
    if ((status = stmt.bindParams(binds)) != 0) return status;
    if ((status = stmt.execute()) != 0) return status;
    offset += piece;
  }
  return 0;
}

// With ifExists false, a missing table is reported as a failure.
XQStatus dropTable(Connection& c, std::string_view database, std::string_view table, bool ifExists) {
  return c.execute(std::string("DROP TABLE ") + (ifExists ? "IF EXISTS " : "") + qualifiedName(database, table));
}

namespace {

// Reads column `column` of the current row whole into `out`.
bool fetchColumn(MYSQL_STMT* stmt, unsigned int column, unsigned long length, std::string* out) {
  // Sized before its address is taken below, so the library writes straight into the string. An
  // empty column ends here, with nothing to fetch.
  out->assign(length, '\0');
  if (length == 0) return true;
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  unsigned long got = 0;
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = out->data();
  b.buffer_length = length;
  b.length = &got;
  return mysql_stmt_fetch_column(stmt, &b, column, 0) == 0;
}

// The decimal length of the fourth column: errno on failure.
int parseLength(const std::string& text, long long* value) {
  if (text.empty()) return EINVAL;
  // Cleared first because strtoll sets errno on overflow but does not reset it on success.
  errno = 0;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0) return errno;
  // The whole text must be one number that is not negative: "12" gives 12, while "12x" and "-5"
  // give EINVAL.
  if (end == text.c_str() || *end != '\0' || *value < 0) return EINVAL;
  return 0;
}

}  // namespace

// Passes the bytes of each matching row to the sink, in the order fetched. No matching row is a
// success without a call to the sink. A nonzero status from the sink stops the reading and is
// returned.
XQStatus readResponse(Connection& c, std::string_view database, std::string_view key, const ResponseSink& sink) {
  // Positions count from zero and rest on the table's column order, since the query selects *.
  constexpr unsigned int kLengthColumn = 3, kBytesColumn = 4;
  Statement stmt(c);
  XQStatus status = stmt.prepare("SELECT * FROM " + qualifiedName(database, kResponseTable) +
                                 " WHERE `hash` = ? AND `name` = ?");
  if (status != 0) return status;
  KeyParams params(key);
  if ((status = stmt.bindParams(params.binds)) != 0) return status;
  if ((status = stmt.execute()) != 0) return status;
  const unsigned int columns = mysql_stmt_field_count(stmt.get());
  // Keeps the fixed positions inside the vectors sized by this count.
  if (columns <= kBytesColumn) {
    xqlStatusToJnl(c.journal(), XQ_SEV_ERROR, kStatementError, 0, "the response table has fewer than five columns");
    return kStatementError;
  }
  // Every column bound without a buffer: a fetch gives the lengths, and the
  // two columns used are then read whole.
  std::vector<MYSQL_BIND> results(columns);
  // The binds point into these vectors, so they must not be resized once bound.
  std::vector<unsigned long> lengths(columns);
  std::vector<my_bool> nulls(columns);
  for (unsigned int i = 0; i < columns; ++i) {
    std::memset(&results[i], 0, sizeof results[i]);
    results[i].buffer_type = MYSQL_TYPE_STRING;
    results[i].length = &lengths[i];
    results[i].is_null = &nulls[i];
  }
  if ((status = stmt.bindResults(results.data())) != 0) return status;
  std::string lengthText, bytes;
  for (;;) {
    const int rc = stmtFetch(stmt.get());
    if (rc == MYSQL_NO_DATA) return 0;
    // Truncation is the expected outcome here: the binds have no room, so a column with data does
    // not fit.
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return stmt.failed();
    if (!fetchColumn(stmt.get(), kLengthColumn, lengths[kLengthColumn], &lengthText)) return stmt.failed();
    long long stated = 0;
    if (const int error = parseLength(lengthText, &stated); error != 0) {
      xqlStatusToJnl(c.journal(), XQ_SEV_ERROR, kResponseLengthText, error);
      return kResponseLengthText;
    }
    // The length written in the row must equal the length the server reports for the bytes, or the
    // response is refused before its bytes are read.
    if (stated != static_cast<long long>(lengths[kBytesColumn])) {
      xqlStatusToJnl(c.journal(), XQ_SEV_ERROR, kResponseLengthMismatch);
      return kResponseLengthMismatch;
    }
    // Checked before fetchColumn allocates the string. As the two lengths are equal by now, this
    // bounds the real size too.
    if (stated > kMaxResponseBytes) return xqlStatusToJnl(c.journal(), XQ_SEV_ERROR, XQS_NOMEM), XQS_NOMEM;
    if (!fetchColumn(stmt.get(), kBytesColumn, lengths[kBytesColumn], &bytes)) return stmt.failed();
    // The string is reused for the next row, so the pointer holds good only during this call.
    if ((status = sink(bytes.data(), int64_t(bytes.size()))) != 0) return status;
  }
}

XQStatus deleteResponse(Connection& c, std::string_view database, std::string_view key) {
  return runKeyed(c, "DELETE FROM " + qualifiedName(database, kResponseTable) + " WHERE `hash` = ? AND `name` = ?",
                  key);
}

XQStatus checkModelTable(Connection& c, std::string_view database, std::string_view table, bool twoColumnLayout) {
  MYSQL* mysql = c.handle();
  // The condition is false for any row, so the result carries the column descriptions alone.
  const std::string sql = "SELECT * FROM " + qualifiedName(database, table) + " WHERE 1 = 0";
  if (realQuery(mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
    return statementFailed(c.journal(), mysql);
  MYSQL_RES* result = mysql_field_count(mysql) > 0 ? storeResult(mysql) : nullptr;
  bool model = false;
  if (result) {
    const unsigned int n = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    auto named = [&](unsigned int i, const char* name) {
      // Compares the column's name in the table, not an alias, without regard to case: "_INDEX_"
      // passes.
      return fields[i].org_name && strcasecmp(fields[i].org_name, name) == 0;
    };
    // The four-column form is the one createMultipartTable makes; its second column's name is not
    // checked. Two columns pass only when the caller allows that layout and the first is the
    // index.
    model = (n == 4 && named(0, "_index_") && named(2, "_offset_") && named(3, "_size_")) ||
            (twoColumnLayout && n == 2 && named(0, "_index_"));
    // The field array belongs to the result, so the names are compared before this.
    mysql_free_result(result);
  }
  if (model) return 0;
  // A string_view need not end in a zero, which c_str() below guarantees.
  const std::string db(database), name(table);
  xqlStatusToJnl(c.journal(), XQ_SEV_ERROR, kNotAModelTable, db.c_str(), name.c_str());
  return kNotAModelTable;
}

}  // namespace s2
