// Rows of the universal model table added in one bulk operation, and the
// recognition of a model table by its columns.
#include <cstring>

#include "diagnostics.h"
#include "util_pool.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xqts.h"
#include "xqts_calls.h"

namespace xqtsbackend {

namespace {

// Stores an encoded model text as table rows of up to 8000 bytes and checks whether a table has
// one of the known model layouts. The insert copies the text into one block, fills parallel arrays
// with one element per row, binds them to a statement, opens a cursor on the table with a SELECT
// and adds all rows in a single call. The check runs a query that returns no rows and compares the
// described columns, by position, with the constant layouts. Both free their statement on every
// path after creating it and leave the connection to the caller.
constexpr int64_t kSliceChars = 8000;
constexpr int64_t kColumnNameBytes = 4096;

// Flushes at once after writing, and passes the status through so that a caller can journal and
// return in one statement.
XQStatus journal(XQJnl* jnl, XQStatus status) {
  if (jnl) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
    xq::slotFn<xq::JnlFlushFn>(jnl, xq::JNL_FLUSH)(jnl);
  }
  return status;
}

// The cursor type whose first attribute set offers the bulk add, in the
// order forward-only, static, keyset-driven, dynamic; none gives 0.
int32_t bulkCursorType(xqts::Connection& c) {
  struct Choice {
    int32_t info;
    int32_t cursorType;
  };
  static constexpr Choice kChoices[] = {{XQTS_INFO_FORWARD_ONLY_ATTRS1, 0},
                                        {XQTS_INFO_STATIC_ATTRS1, 3},
                                        {XQTS_INFO_KEYSET_ATTRS1, 1},
                                        {XQTS_INFO_DYNAMIC_ATTRS1, 2}};
  for (const Choice& choice : kChoices) {
    uint32_t value = 0;
    // A getInfo that fails counts as "not offered", and the search goes on with the next cursor
    // type.
    if (xqtsSucceeded(xqts::getInfo(c.dbc, choice.info, &value)) && (value & XQTS_CA1_BULK_ADD))
      return choice.cursorType;
  }
  // The same value as forward-only, so the caller cannot tell "none found" from the first choice;
  // the bulk operation itself then reports the failure.
  return 0;
}

// One expected column: its exact name and the two type codes, either of which is accepted.
struct Column {
  const char32_t* name;
  int32_t types[2];
};
struct Layout {
  const Column* columns;
  int32_t count;
};
constexpr Column kTeradata[] = {{U"ModelName", {XQTS_SQL_WVARCHAR, XQTS_SQL_VARCHAR}},
                                {U"ModelKL2", {XQTS_SQL_LONGVARBINARY, XQTS_SQL_VARBINARY}},
                                {U"ModelFormats", {XQTS_SQL_LONGVARBINARY, XQTS_SQL_VARBINARY}},
                                {U"ModelUUID", {XQTS_SQL_VARCHAR, XQTS_SQL_WVARCHAR}},
                                {U"Notes", {XQTS_SQL_VARCHAR, XQTS_SQL_WVARCHAR}}};
constexpr Column kJava[] = {{U"index", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                            {U"type", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                            {U"count", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                            {U"offset", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                            {U"size", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                            {U"blob", {XQTS_SQL_VARCHAR, XQTS_SQL_WVARCHAR}}};
constexpr Column kEncodedString[] = {{U"_index_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                                     {U"_blob_", {XQTS_SQL_VARCHAR, XQTS_SQL_WVARCHAR}},
                                     {U"_offset_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                                     {U"_size_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}}};
constexpr Column kBinary[] = {{U"_index_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                              {U"_blob_", {XQTS_SQL_BINARY, XQTS_SQL_VARBINARY}},
                              {U"_offset_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                              {U"_size_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}}};
constexpr Column kSingleStore[] = {{U"_index_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                                   {U"blob", {XQTS_SQL_BINARY, XQTS_SQL_VARBINARY}},
                                   {U"_offset_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}},
                                   {U"_size_", {XQTS_SQL_INTEGER, XQTS_SQL_BIGINT}}};

// Whether every column matches the layout; false also when a column
// attribute cannot be read (journaled).
bool matches(xqts::Connection& c, XqtsHandle* stmt, const Layout& layout) {
  for (int32_t i = 0; i < layout.count; ++i) {
    int64_t type = 0, bytes = 0;
    // The buffer is sized in characters, but colAttribute takes its room and reports the name's
    // length in bytes, hence the division before the comparison below.
    XQChar name[kColumnNameBytes / sizeof(XQChar)] = {};
    XQStatus rc = xqts::colAttribute(stmt, i + 1, XQTS_DESC_TYPE, nullptr, 0, &type);
    if (xqtsSucceeded(rc)) rc = xqts::colAttribute(stmt, i + 1, XQTS_DESC_NAME, name, kColumnNameBytes, &bytes);
    if (!xqtsSucceeded(rc)) {
      // The caller sees only false, so a failed read ends as a layout mismatch; this journal entry
      // is the one place that keeps the real status.
      journal(c.jnl, rc);
      return false;
    }
    const Column& col = layout.columns[i];
    const int64_t length = int64_t(std::char_traits<char32_t>::length(col.name));
    const bool typeOk = type == col.types[0] || type == col.types[1];
    // The lengths are compared first because xqzseqn looks at only length characters: without this
    // test a column "sizes" would pass for "size".
    if (!typeOk || bytes / int64_t(sizeof(XQChar)) != length ||
        xqzseqn(name, length, reinterpret_cast<const XQChar*>(col.name), length) != 1)
      return false;
  }
  return true;
}

}  // namespace

XQStatus columnWiseBulkInsert(OQASession* session, xqts::Connection& c, const std::string& quotedTable,
                              const char* text, int64_t textLength, int64_t payloadLength) {
  // Rounds up: 20000 bytes give 27999 / 8000 = 3 rows, and exactly 8000 give 15999 / 8000 = 1. An
  // empty text gives 0 rows and returns success without touching the table.
  const int64_t n = (textLength + kSliceChars - 1) / kSliceChars;
  if (n == 0) return 0;
  XQPool* pool = session->pool;
  int64_t* arrays[7] = {};
  bool ok = true;
  for (int64_t*& a : arrays) {
    a = static_cast<int64_t*>(zovutil::poolAlloc(pool, size_t(n) * sizeof(int64_t)));
    // Once one allocation fails ok stays false, and the block is then not attempted either. The
    // arrays start as null, so release never meets an unset pointer.
    ok = ok && a;
  }
  // The slices are bound from a copy of the text in one zero-filled block,
  // so that the last row's element of 8000 bytes lies inside it.
  auto* block = static_cast<char*>(ok ? zovutil::poolAlloc(pool, size_t(n * kSliceChars), true) : nullptr);
  auto release = [&] {
    for (int64_t* a : arrays) zovutil::poolFree(pool, a);
    zovutil::poolFree(pool, block);
  };
  if (!block) {
    release();
    return journal(c.jnl, XQS_NOMEM);
  }
  std::memcpy(block, text, size_t(textLength));
  int64_t* index = arrays[0];
  int64_t* indexLengths = arrays[1];
  int64_t* blobLengths = arrays[2];
  int64_t* offsets = arrays[3];
  int64_t* offsetLengths = arrays[4];
  int64_t* sizes = arrays[5];
  int64_t* sizeLengths = arrays[6];
  for (int64_t i = 0; i < n; ++i) {
    // Every row repeats payloadLength in the first column and the whole textLength in the last;
    // only the offset and the slice differ between rows.
    index[i] = payloadLength;
    indexLengths[i] = 8;
    // The last row takes what is left. For 20000 bytes the lengths are 8000, 8000 and 4000 at
    // offsets 0, 8000 and 16000.
    blobLengths[i] = i + 1 < n ? kSliceChars : textLength - i * kSliceChars;
    offsets[i] = i * kSliceChars;
    offsetLengths[i] = 8;
    sizes[i] = textLength;
    sizeLengths[i] = 8;
  }

  XQStatus rc = 0;
  XqtsHandle* stmt = xqts::newStatement(c, &rc);
  if (!stmt) {
    release();
    return rc;
  }
  const int32_t cursorType = bulkCursorType(c);
  rc = xqts::setAttribute(stmt, XQTS_ATTR_CURSOR_TYPE, cursorType);
  if (xqtsSucceeded(rc)) rc = xqts::setAttribute(stmt, XQTS_ATTR_CONCURRENCY, XQTS_CONCUR_VALUES);
  // The array size tells the statement how many elements each bound array has, so it must be the
  // same n that sized them.
  if (xqtsSucceeded(rc)) rc = xqts::setAttribute(stmt, XQTS_ATTR_ROW_ARRAY_SIZE, n);
  if (xqtsSucceeded(rc)) rc = xqts::bindColumn(stmt, 1, XQTS_KIND_SBIGINT, index, 8, indexLengths);
  // Column i lies at block + i x 8000, since the element size given here is also the stride from
  // row to row.
  if (xqtsSucceeded(rc)) rc = xqts::bindColumn(stmt, 2, XQTS_KIND_CHAR, block, kSliceChars, blobLengths);
  if (xqtsSucceeded(rc)) rc = xqts::bindColumn(stmt, 3, XQTS_KIND_SBIGINT, offsets, 8, offsetLengths);
  if (xqtsSucceeded(rc)) rc = xqts::bindColumn(stmt, 4, XQTS_KIND_SBIGINT, sizes, 8, sizeLengths);
  if (!xqtsSucceeded(rc)) {
    xqts::writeDiagnostics(c, stmt);
  } else {
    // The SELECT is there to open the cursor that the bulk add works through. The cursor
    // attributes and bindings are therefore set before it runs.
    rc = xqts::execText(c, stmt, "SELECT * FROM " + quotedTable);
    if (xqtsSucceeded(rc) || rc == XQTS_NEED_DATA) {
      rc = xqts::bulkOperation(stmt, XQTS_BULK_ADD);
      if (!xqtsSucceeded(rc) && rc != XQTS_NEED_DATA) xqts::writeDiagnostics(c, stmt);
    }
  }
  // The statement holds pointers into the arrays and the block, so it goes before release frees
  // them.
  xqts::freeStatement(stmt);
  release();
  // Success codes other than 0, and XQTS_NEED_DATA, become 0 because the caller treats any nonzero
  // status as a failed insert.
  return xqtsSucceeded(rc) || rc == XQTS_NEED_DATA ? XQStatus(0) : rc;
}

XQStatus validateModelTableSchema(xqts::Connection& c, const std::string& quotedTable, const std::string& name,
                                  bool teradata) {
  XQStatus rc = 0;
  XqtsHandle* stmt = xqts::newStatement(c, &rc);
  if (!stmt) return rc;
  // The condition is never true, so no model data is fetched while the result still describes the
  // columns.
  rc = xqts::execText(c, stmt, "SELECT * FROM " + quotedTable + " WHERE 1=0");
  int32_t count = 0;
  if (xqtsSucceeded(rc)) {
    rc = xqts::numResultCols(stmt, &count);
    if (!xqtsSucceeded(rc)) journal(c.jnl, rc);
  }
  if (!xqtsSucceeded(rc)) {
    xqts::freeStatement(stmt);
    return rc;
  }
  // The column count picks the candidate layouts, and matches then reads exactly that many
  // columns. Other counts leave this false.
  bool model = false;
  if (teradata) {
    model = count == 5 && matches(c, stmt, Layout{kTeradata, 5});
  } else if (count == 6) {
    model = matches(c, stmt, Layout{kJava, 6});
  } else if (count == 4) {
    // The three layouts differ only in the second column's name or types, so they are tried in
    // turn on the same statement.
    model = matches(c, stmt, Layout{kEncodedString, 4}) || matches(c, stmt, Layout{kBinary, 4}) ||
            matches(c, stmt, Layout{kSingleStore, 4});
  }
  // Freed only now, because matches reads the column attributes from this statement.
  xqts::freeStatement(stmt);
  if (model) return 0;
  if (c.jnl) {
    xqlStatusToJnl(c.jnl, XQ_SEV_ERROR, xqts::kModelTableMismatch, name.c_str());
    xq::slotFn<xq::JnlFlushFn>(c.jnl, xq::JNL_FLUSH)(c.jnl);
  }
  return xqts::kModelTableMismatch;
}

}  // namespace xqtsbackend
