// The SQLite backing: statements run for real on a database file; names of
// three parts run as tables of an attached database named after the first
// two.
#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "objects.h"
#include "standin.h"

namespace edcm {

namespace {

// Runs table-services statements on a real SQLite connection. Statement text goes through compile,
// which splits it into tokens, attaches a database file for each three-part name it meets, and
// leaves one prepared SQLite statement. Direct execution keeps a statement with result columns as
// the cursor, which the column queries and the bulk add read later; prepare and execute use a
// separate slot. Both slots hang off the statement's backingState, made on first use and freed by
// release. Array work runs in one transaction, its own unless the caller already has one open.
struct SqlState {
  sqlite3_stmt* prepared = nullptr;
  sqlite3_stmt* cursor = nullptr;  // the last statement with result columns
};

// One token of a statement: an identifier (bare or quoted, with its value),
// a dot, or any other run of text.
struct Token {
  // Spaces, digits, operators and string literals are kOther; they are copied through as written
  // and can't be part of a three-part name.
  enum Kind { kIdentifier, kDot, kOther } kind;
  std::string text;   // as written
  std::string value;  // an identifier's name
};

// Returns the index just past the closing quote, or npos when the quote is never closed. A doubled
// closing quote counts as content: for "a""b" the pair at 2 and 3 is skipped and the result is 6.
size_t quotedEnd(const std::string& s, size_t i, char close) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return std::string::npos;
}

// Bytes from 0x80 up count as name characters, so UTF-8 names stay in one token.
bool bareChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool tokenize(const std::string& s, std::vector<Token>& out) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // The character that ends a quoted run, or 0 when c opens none; only the square bracket closes
    // with a different character.
    const char close = c == '"' ? '"' : c == '[' ? ']' : c == '`' ? '`' : c == '\'' ? '\'' : 0;
    if (close) {
      const size_t end = quotedEnd(s, i, close);
      if (end == std::string::npos) return false;
      const std::string text = s.substr(i, end - i);
      if (c == '\'') {
        // A string literal keeps its quotes and gets no value, so dots inside it are never read as
        // name separators.
        out.push_back(Token{Token::kOther, text, {}});
      } else {
        std::string value;
        // Drops the outer quotes and halves doubled closing quotes: "a""b" gives a"b. The second
        // of a pair is skipped after the first has been copied.
        for (size_t k = 1; k + 1 < text.size(); ++k) {
          value.push_back(text[k]);
          if (text[k] == close) ++k;
        }
        out.push_back(Token{Token::kIdentifier, text, value});
      }
      i = end;
    } else if (c == '.') {
      out.push_back(Token{Token::kDot, ".", {}});
      // A name can't start with a digit, so a number such as 1.5 falls to the last branch and is
      // never taken for a name.
      ++i;
    } else if (bareChar(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < s.size() && bareChar(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back(Token{Token::kIdentifier, s.substr(i, j - i), s.substr(i, j - i)});
      i = j;
    } else {
      out.push_back(Token{Token::kOther, std::string(1, c), {}});
      ++i;
    }
  }
  return true;
}

// Doubles embedded quotes, so a name holding spaces, dots or quotes stays a single SQL identifier.
std::string doubleQuoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// A file-name-safe form of a database name.
std::string fileSafe(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out.push_back(std::isalnum(c) || c == '_' || c == '-' ? char(c) : '_');
  return out;
}

class SqliteBacking : public Backing {
 public:
  SqliteBacking(sqlite3* db, std::string file) : db_(db), file_(std::move(file)) {}
  // The v2 close lets a statement that is still unfinalized keep the connection alive until it is
  // finalized.
  ~SqliteBacking() override { sqlite3_close_v2(db_); }

  XQStatus execDirect(Statement& s, const std::string& text) override {
    appendRecord("exec " + text);
    sqlite3_stmt* stmt = nullptr;
    if (XQStatus rc = compile(s, text, &stmt); rc) return rc;
    // Rows are stepped over and dropped; what later calls need from a query is its column
    // description.
    const int step = run(stmt);
    if (step != SQLITE_DONE && step != SQLITE_ROW) {
      // The error text is read before finalize, since a later SQLite call may replace it.
      const XQStatus rc = sqlFailure(s);
      sqlite3_finalize(stmt);
      return rc;
    }
    s.rowCount = sqlite3_changes(db_);
    // A finished statement keeps its columns and holds no lock once reset.
    sqlite3_reset(stmt);
    SqlState& st = state(s);
    // A statement with columns replaces the old cursor. One without columns, such as an INSERT,
    // leaves the earlier cursor open.
    if (sqlite3_column_count(stmt) > 0) {
      sqlite3_finalize(st.cursor);
      st.cursor = stmt;
    } else {
      sqlite3_finalize(stmt);
    }
    return 0;
  }

  XQStatus prepare(Statement& s, const std::string& text) override {
    appendRecord("prepare " + text);
    SqlState& st = state(s);
    sqlite3_finalize(st.prepared);
    // Cleared before compiling, so after a failed prepare execute reports that nothing is prepared
    // instead of running the old statement.
    st.prepared = nullptr;
    return compile(s, text, &st.prepared);
  }

  XQStatus execute(Statement& s) override {
    appendRecord("execute");
    SqlState& st = state(s);
    if (!st.prepared) return fail(s, "HY010", "no statement is prepared");
    const int64_t rows = s.paramsetSize > 0 ? s.paramsetSize : 1;
    // Autocommit is on only when no transaction is open. In that case this call owns the
    // transaction and must end it; otherwise the caller's transaction is left open.
    const bool own = sqlite3_get_autocommit(db_) != 0;
    if (own) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    int64_t changed = 0;
    for (int64_t r = 0; r < rows; ++r) {
      sqlite3_reset(st.prepared);
      // Reset keeps the old bindings, so they are cleared too; a marker with no binding is then
      // NULL and not the previous row's value.
      sqlite3_clear_bindings(st.prepared);
      for (const XqtsParameterBinding& b : s.parameters) {
        if (XQStatus rc = bindParameter(s, st.prepared, b, r, rows > 1); rc) return abandon(own, rc);
      }
      const int step = sqlite3_step(st.prepared);
      // The failure is read as the argument, before abandon issues ROLLBACK and changes the
      // connection's error text. In an own transaction one bad row undoes the rows before it.
      if (step != SQLITE_DONE && step != SQLITE_ROW) return abandon(own, sqlFailure(s));
      // SQLite counts changes per statement run, so the row count is their sum: three single-row
      // inserts give 3.
      changed += sqlite3_changes(db_);
    }
    // Ends the last run first, so the statement is no longer active when the transaction commits.
    sqlite3_reset(st.prepared);
    if (own && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlFailure(s);
    s.rowCount = changed;
    return 0;
  }

  XQStatus paramData(Statement& s, void**) override {
    return fail(s, "HY010", "no parameter is waiting for data");
  }
  XQStatus putData(Statement& s, const void*, int64_t) override {
    return fail(s, "HY010", "no parameter is waiting for data");
  }

  // Looks at the cursor alone: a statement that was only prepared reports 0 columns, and having no
  // cursor is not an error.
  XQStatus numResultCols(Statement& s, int32_t* count) override {
    sqlite3_stmt* cursor = state(s).cursor;
    *count = cursor ? sqlite3_column_count(cursor) : 0;
    return 0;
  }

  XQStatus column(Statement& s, int32_t column, std::string& name, int32_t& type) override {
    sqlite3_stmt* cursor = state(s).cursor;
    // Columns count from 1 here and from 0 in SQLite, hence the range check and the subtraction
    // below.
    if (!cursor || column < 1 || column > sqlite3_column_count(cursor)) return fail(s, "07009", "no such column");
    const char* n = sqlite3_column_name(cursor, column - 1);
    // SQLite gives no declared type for an expression, so its type code is that of an empty
    // declaration.
    const char* d = sqlite3_column_decltype(cursor, column - 1);
    name = n ? n : "";
    type = typeCode(d ? d : "");
    return 0;
  }

  // Adds the rows bound column-wise to the table of the open cursor.
  XQStatus bulkAdd(Statement& s) override {
    sqlite3_stmt* cursor = state(s).cursor;
    if (!cursor) return fail(s, "24000", "no cursor is open");
    // The target table is the origin of the cursor's first column. If that column is an expression
    // there is no origin, and the add is refused.
    const char* table = sqlite3_column_table_name(cursor, 0);
    const char* schema = sqlite3_column_database_name(cursor, 0);
    if (!table || !schema) return fail(s, "HY000", "the cursor names no table");
    std::string sql = "INSERT INTO " + doubleQuoted(schema) + "." + doubleQuoted(table) + " (";
    std::string values;
    // Builds, for example, INSERT INTO "main"."t" ("k", "v") VALUES (?, ?). The map is ordered by
    // column number, so this loop and the binding loop below meet the columns in the same order.
    for (const auto& [number, bound] : s.columns) {
      if (number < 1 || number > sqlite3_column_count(cursor)) return fail(s, "07009", "no such column");
      if (!values.empty()) {
        sql += ", ";
        values += ", ";
      }
      sql += doubleQuoted(sqlite3_column_name(cursor, number - 1));
      values += "?";
    }
    if (values.empty()) return fail(s, "07002", "no column is bound");
    sql += ") VALUES (" + values + ")";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) return sqlFailure(s);
    // The transaction begins after the insert has compiled, so the earlier returns leave nothing
    // to roll back.
    const bool own = sqlite3_get_autocommit(db_) != 0;
    if (own) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    const int64_t rows = s.rowArraySize > 0 ? s.rowArraySize : 1;
    for (int64_t r = 0; r < rows; ++r) {
      sqlite3_reset(insert);
      int index = 1;
      for (const auto& [number, bound] : s.columns) {
        XqtsParameterBinding b{};
        b.kind = bound.kind;
        b.value = bound.array;
        b.bufferLength = bound.elementSize;
        b.lengths = bound.lengths;
        // Markers are numbered by position, not by column: bound columns 1 and 3 go to markers 1
        // and 2.
        b.number = index++;
        if (XQStatus rc = bindParameter(s, insert, b, r, true); rc) {
          sqlite3_finalize(insert);
          return abandon(own, rc);
        }
      }
      if (sqlite3_step(insert) != SQLITE_DONE) {
        // The diagnostic is taken first, because finalize and ROLLBACK may both overwrite the
        // connection's error.
        const XQStatus rc = sqlFailure(s);
        sqlite3_finalize(insert);
        return abandon(own, rc);
      }
    }
    sqlite3_finalize(insert);
    if (own && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlFailure(s);
    s.rowCount = rows;
    return 0;
  }

  XQStatus endTransaction(bool rollBack) override {
    // With no transaction open there is nothing to end, and that counts as success.
    if (sqlite3_get_autocommit(db_)) return 0;
    return sqlite3_exec(db_, rollBack ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0
                                                                                                     : XQTS_ERROR;
  }

  // Closes the cursor slot only; a prepared statement can still be executed afterwards.
  void closeCursor(Statement& s) override {
    SqlState& st = state(s);
    sqlite3_finalize(st.cursor);
    st.cursor = nullptr;
  }

  void release(Statement& s) override {
    auto* st = static_cast<SqlState*>(s.backingState);
    if (!st) return;
    sqlite3_finalize(st->prepared);
    sqlite3_finalize(st->cursor);
    delete st;
    // Cleared so that a second release does nothing and later use starts with a fresh state.
    s.backingState = nullptr;
  }

 private:
  SqlState& state(Statement& s) {
    if (!s.backingState) s.backingState = new SqlState();
    return *static_cast<SqlState*>(s.backingState);
  }

  // Must directly follow the failing call, since it reads the connection's latest error. The
  // message text picks the state because SQLite reports a missing and an existing table under the
  // same general error code.
  XQStatus sqlFailure(Statement& s) {
    const std::string message = sqlite3_errmsg(db_);
    const int code = sqlite3_extended_errcode(db_);
    if (message.find("no such table") != std::string::npos)
      return fail(s, "42S02", "Base table or view not found: " + message, code);
    if (message.find("already exists") != std::string::npos)
      return fail(s, "42S01", "Base table or view already exists: " + message, code);
    return fail(s, "HY000", message, code);
  }

  XQStatus abandon(bool own, XQStatus rc) {
    if (own) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
  }

  // The statement with its names of three parts turned into tables of
  // attached databases, prepared; a text holding more than one statement
  // is refused.
  XQStatus compile(Statement& s, const std::string& text, sqlite3_stmt** out) {
    std::vector<Token> tokens;
    if (!tokenize(text, tokens)) return fail(s, "42000", "unbalanced quotes");
    std::string sql;
    for (size_t i = 0; i < tokens.size(); ++i) {
      // The five tokens must touch; a space between them is a token of its own and stops the
      // match. [d b]."s".t becomes "d b.s".t, and in a.b.c.d the rest, .d, follows unchanged as a
      // column.
      if (i + 4 < tokens.size() && tokens[i].kind == Token::kIdentifier && tokens[i + 1].kind == Token::kDot &&
          tokens[i + 2].kind == Token::kIdentifier && tokens[i + 3].kind == Token::kDot &&
          tokens[i + 4].kind == Token::kIdentifier) {
        const std::string database = tokens[i].value + "." + tokens[i + 2].value;
        if (XQStatus rc = attach(s, database); rc) return rc;
        sql += doubleQuoted(database) + "." + tokens[i + 4].text;
        i += 4;
        continue;
      }
      sql += tokens[i].text;
    }
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), out, &tail) != SQLITE_OK) return sqlFailure(s);
    bool rest = false;
    // SQLite compiles the first statement and points tail past it. A closing semicolon or trailing
    // space is fine, but further text is refused before anything has run.
    for (const char* p = tail; p && *p; ++p) rest = rest || !std::isspace(static_cast<unsigned char>(*p));
    // A text with no statement in it compiles without error to a null statement, so that is
    // checked too.
    if (!*out || rest) {
      sqlite3_finalize(*out);
      *out = nullptr;
      return fail(s, "42000", "a statement text holds exactly one statement");
    }
    return 0;
  }

  int run(sqlite3_stmt* stmt) {
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    return step;
  }

  XQStatus attach(Statement& s, const std::string& database) {
    // A database is attached once per connection; SQLite refuses a second attach under a name in
    // use. The name is recorded only after success, so a failed attach is tried again.
    if (attached_.count(database)) return 0;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "ATTACH DATABASE ? AS ?", -1, &stmt, nullptr) != SQLITE_OK) return sqlFailure(s);
    // For the database "d b.s" the file is the main file's path followed by .d_b_s.
    const std::string path = file_ + "." + fileSafe(database);
    sqlite3_bind_text(stmt, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, database.c_str(), -1, SQLITE_TRANSIENT);
    const int step = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (step != SQLITE_DONE) return sqlFailure(s);
    attached_.insert(database);
    return 0;
  }

  // Binds element r of a parameter (or a column-wise bound column): the
  // element stride is the buffer length (8 for integers), the length from
  // the length array, -1 a NULL.
  XQStatus bindParameter(Statement& s, sqlite3_stmt* stmt, const XqtsParameterBinding& b, int64_t r, bool array) {
    const int index = b.number;
    const int64_t row = array ? r : 0;
    // Without a length array the value is taken as zero-terminated.
    const int64_t length = b.lengths ? b.lengths[row] : XQTS_NTS;
    // Tested before the value pointer, so a NULL needs no buffer.
    if (length == XQTS_NULL_DATA) {
      sqlite3_bind_null(stmt, index);
      return 0;
    }
    if (length == XQTS_DATA_AT_EXEC) return fail(s, "HYC00", "data at execution is not offered here");
    if (!b.value) return fail(s, "HY009", "no value for a parameter");
    const char* base = static_cast<const char*>(b.value);
    switch (b.kind) {
      case XQTS_KIND_SBIGINT: {
        int64_t v;
        // Copied bytewise because the caller's buffer need not be aligned; row 2 starts at byte
        // 16.
        std::memcpy(&v, base + row * int64_t(sizeof v), sizeof v);
        sqlite3_bind_int64(stmt, index, v);
        return 0;
      }
      case XQTS_KIND_CHAR:
      case XQTS_KIND_BINARY: {
        const int64_t stride = b.bufferLength > 0 ? b.bufferLength : b.columnSize;
        const char* element = base + row * stride;
        // A driver may copy whole elements: every byte of one is read.
        volatile char touched = 0;
        // The caller's array must therefore hold the full stride for each row, even where the
        // lengths are shorter.
        for (int64_t k = 0; k < stride; ++k) touched = char(touched ^ element[k]);
        // A given length wins: "abcdefg" with length 3 binds abc. Otherwise the text ends at the
        // first zero byte or at the stride.
        const int64_t n = length >= 0 ? length : int64_t(strnlen(element, size_t(stride > 0 ? stride : 1 << 30)));
        if (b.kind == XQTS_KIND_CHAR) sqlite3_bind_text64(stmt, index, element, uint64_t(n), SQLITE_TRANSIENT, SQLITE_UTF8);
        else sqlite3_bind_blob64(stmt, index, element, uint64_t(n), SQLITE_TRANSIENT);
        return 0;
      }
      case XQTS_KIND_XQCHAR: {
        const int64_t stride = b.bufferLength > 0 ? b.bufferLength : b.columnSize * int64_t(sizeof(XQChar));
        const auto* element = reinterpret_cast<const XQChar*>(base + row * stride);
        // Lengths are in bytes, so they are divided by the character size; with four-byte
        // characters, 12 bytes are 3 characters.
        int64_t chars = length >= 0 ? length / int64_t(sizeof(XQChar)) : 0;
        if (length < 0)
          while (element[chars]) ++chars;
        const std::string utf8 = xqso::toUtf8(element, chars);
        sqlite3_bind_text64(stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return 0;
      }
      default:
        return fail(s, "HY003", "a value kind the table services do not take");
    }
  }

  sqlite3* db_;
  std::string file_;
  std::set<std::string> attached_;
};

}  // namespace

std::unique_ptr<Backing> openSqlite(const std::string& file, Diagnostic& failure) {
  if (file.empty()) {
    failure = Diagnostic{"08001", 0, "no database file is named"};
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails; it carries the message and
    // still has to be closed.
    failure = Diagnostic{"08001", 0, std::string("the database cannot be opened: ") + sqlite3_errmsg(db)};
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Waits up to five seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return std::make_unique<SqliteBacking>(db, file);
}

}  // namespace edcm
