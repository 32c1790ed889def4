// Publishing a model as rows of the universal model table, and deleting
// such a table after its columns were checked.
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "jzclient.h"
#include "oqa_module.h"
#include "publish.h"
#include "sql_names.h"
#include "util_pool.h"
#include "xq/chars.h"
#include "xq/status.h"
#include "xqts_calls.h"
#include "zovjzclihelper.h"
#include "zovutil.h"

namespace publish {

namespace {

// This must agree with the VARCHAR(8000) in the CREATE TABLE text, because a full slice fills the
// column exactly.
constexpr int64_t kSliceChars = 8000;
constexpr int32_t kColumns = 4;
// Room for 9 characters of 4 bytes: the longest expected name, _offset_, has 8, plus a terminator.
constexpr int64_t kColumnNameBytes = 36;
// The order is significant: deleteModelUniversal compares these by position, and the CREATE and
// INSERT texts name the columns in the same order.
constexpr const char32_t* kModelColumns[kColumns] = {U"_index_", U"_blob_", U"_offset_", U"_size_"};

// The table name as statements take it; empty, journaled, when it is
// refused.
std::string quotedTable(const char* table, XQJnl* jnl) {
  const std::string_view name = table ? std::string_view(table) : std::string_view();
  std::string quoted = xqts::quoteName(name, xqts::publishNameRules());
  if (quoted.empty()) {
    // A refusal is journaled twice, first with the offending name and then as the general
    // invalid-argument status that the callers return.
    oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_INVALID_TABLE_NAME, int(name.size()), name.data());
    oqa::journal(jnl, XQ_SEV_ERROR, XQS_INVALID);
  }
  return quoted;
}

// Hands the status back unchanged after collecting the statement's messages on failure, so it can
// be wrapped around any call made on the statement.
XQStatus checkStatement(ZOVOQACliPublishContext* ctx, XQStatus rc) {
  if (!xqtsSucceeded(rc)) xqts::checkMessages(ctx->statement, ctx->journal, xqts::publishSeverity, false);
  return rc;
}

// One array per bound column with one element per row, plus a length array for each. The block
// holds the text slices back to back, 8000 bytes apart.
struct Rows {
  int64_t* index;
  int64_t* indexLengths;
  int64_t* blobLengths;
  int64_t* offsets;
  int64_t* offsetLengths;
  int64_t* sizes;
  int64_t* sizeLengths;
  char* block;
};

void freeRows(XQPool* pool, Rows& r) {
  for (int64_t* a : {r.index, r.indexLengths, r.blobLengths, r.offsets, r.offsetLengths, r.sizes, r.sizeLengths})
    zovutil::poolFree(pool, a);
  zovutil::poolFree(pool, r.block);
}

// The four descriptors, their statuses and element lengths.
XQStatus createBindingArrays(ZOVOQACliPublishContext* ctx) {
  // These arrays belong to the context's pool and go away with it, so a failure halfway needs no
  // cleanup here.
  ctx->parameters = static_cast<XqtsParameterBinding*>(
      zovutil::poolAlloc(ctx->pool, kColumns * sizeof(XqtsParameterBinding), true));
  ctx->parameterStatuses = static_cast<int32_t*>(zovutil::poolAlloc(ctx->pool, kColumns * sizeof(int32_t), true));
  ctx->elementLengths = static_cast<int64_t*>(zovutil::poolAlloc(ctx->pool, kColumns * sizeof(int64_t), true));
  if (!ctx->parameters || !ctx->parameterStatuses || !ctx->elementLengths) return XQS_NOMEM;
  const int32_t kinds[kColumns] = {XQTS_KIND_SBIGINT, XQTS_KIND_CHAR, XQTS_KIND_SBIGINT, XQTS_KIND_SBIGINT};
  const int32_t types[kColumns] = {XQTS_SQL_BIGINT, XQTS_SQL_VARCHAR, XQTS_SQL_BIGINT, XQTS_SQL_BIGINT};
  const int64_t elements[kColumns] = {8, kSliceChars, 8, 8};
  for (int32_t i = 0; i < kColumns; ++i) {
    XqtsParameterBinding& b = ctx->parameters[i];
    // Parameters are numbered from 1, while the arrays are indexed from 0. The value and length
    // pointers stay null until writePayloadToModelTable sets them.
    b.number = i + 1;
    b.kind = kinds[i];
    b.direction = XQTS_PARAM_INPUT;
    b.sqlType = types[i];
    b.columnSize = elements[i];
    // For the text column this is also the distance from one slice to the next in the block, so it
    // has to equal the slice size even though the last slice may be shorter.
    b.bufferLength = elements[i];
    ctx->elementLengths[i] = elements[i];
  }
  return 0;
}

// All rows in one execution of one prepared insert: the slices are bound in
// place from one zero-filled block of n x 8000 bytes.
XQStatus writePayloadToModelTable(ZOVOQACliPublishContext* ctx, const std::string& table, const char* text,
                                  int64_t textLength, int64_t payloadLength) {
  // Rounds up. A text of 20000 bytes gives 27999 / 8000 = 3 rows, with lengths 8000, 8000 and 4000
  // at offsets 0, 8000 and 16000.
  const int64_t n = (textLength + kSliceChars - 1) / kSliceChars;
  // An empty text inserts nothing and counts as success, which leaves the new table without rows.
  if (n == 0) return 0;
  // Starts with null pointers, so that after a failed allocation freeRows does not meet
  // indeterminate ones.
  Rows r{};
  int64_t** arrays[] = {&r.index, &r.indexLengths, &r.blobLengths, &r.offsets, &r.offsetLengths, &r.sizes,
                        &r.sizeLengths};
  bool ok = true;
  for (int64_t** a : arrays) {
    *a = static_cast<int64_t*>(zovutil::poolAlloc(ctx->pool, size_t(n) * sizeof(int64_t)));
    // The loop carries on after a failure and only remembers it, which leaves a single place below
    // to clean up.
    ok = ok && *a;
  }
  r.block = static_cast<char*>(zovutil::poolAlloc(ctx->pool, size_t(n * kSliceChars), true));
  if (!ok || !r.block) {
    freeRows(ctx->pool, r);
    return oqa::journal(ctx->journal, XQ_SEV_ERROR, XQS_NOMEM);
  }
  std::memcpy(r.block, text, size_t(textLength));
  for (int64_t i = 0; i < n; ++i) {
    // Despite the column's name this is not a row number: every row carries the length of the
    // payload before compression and encoding. The position of a slice is given by its offset.
    r.index[i] = payloadLength;
    r.indexLengths[i] = 8;
    r.offsets[i] = i * kSliceChars;
    r.offsetLengths[i] = 8;
    // Only the last row can be short. With 16000 bytes there are 2 rows, and the last still gets
    // 16000 - 8000 = 8000.
    r.blobLengths[i] = i + 1 < n ? kSliceChars : textLength - i * kSliceChars;
    // The length of the whole encoded text, repeated in each row, not the length of this row's
    // slice.
    r.sizes[i] = textLength;
    r.sizeLengths[i] = 8;
  }
  void* values[kColumns] = {r.index, r.block, r.offsets, r.sizes};
  int64_t* lengths[kColumns] = {r.indexLengths, r.blobLengths, r.offsetLengths, r.sizeLengths};
  for (int32_t i = 0; i < kColumns; ++i) {
    // The descriptors refer to the arrays without copying them, so the rows must stay allocated
    // until the statement has been executed.
    ctx->parameters[i].value = values[i];
    ctx->parameters[i].lengths = lengths[i];
  }

  // From here on each step runs only while rc is a success, so the first failure is the status
  // that reaches the end. The set size is what makes one execution cover all n rows.
  XQStatus rc = checkStatement(ctx, xqts::setAttribute(ctx->statement, XQTS_ATTR_PARAMSET_SIZE, n));
  XQChar* insert = nullptr;
  if (xqtsSucceeded(rc)) {
    // The table name arrives already quoted and goes in as it is. The column list has to keep the
    // order in which the descriptors are numbered.
    const std::string sql = "INSERT INTO " + table + " (\"_index_\", \"_blob_\", \"_offset_\", \"_size_\") VALUES (?, ?, ?, ?)";
    int64_t chars = 0;
    rc = utilTranscodeCharToXQCharNTS(ctx->pool, sql.data(), int64_t(sql.size()), &insert, &chars);
  }
  if (xqtsSucceeded(rc)) rc = checkStatement(ctx, xqts::prepare(ctx->statement, insert));
  zovutil::poolFree(ctx->pool, insert);
  if (xqtsSucceeded(rc)) rc = checkStatement(ctx, xqts::bindParameters(ctx->statement, kColumns, ctx->parameters,
                                                                       ctx->parameterStatuses));
  if (xqtsSucceeded(rc)) {
    // The bind call can succeed as a whole while a single descriptor was refused, so their
    // statuses are examined one by one and the first bad one becomes the result.
    for (int32_t i = 0; i < kColumns; ++i) {
      if (!xqtsSucceeded(ctx->parameterStatuses[i])) {
        rc = checkStatement(ctx, ctx->parameterStatuses[i]);
        break;
      }
    }
  }
  if (xqtsSucceeded(rc)) {
    rc = xqts::execute(ctx->statement);
    if (rc == XQTS_SUCCESS_WITH_INFO && ctx->journal)
      xqts::dumpMessages(xqts::kDumpExecute, ctx->connection, ctx->journal, rc);
    // A need-data answer is turned into success before the check, which leaves the row count below
    // to decide whether the rows arrived.
    rc = rc == XQTS_NEED_DATA ? XQTS_SUCCESS : checkStatement(ctx, rc);
  }
  if (xqtsSucceeded(rc)) {
    // Starts at -1, which can never equal n, so a count that was not filled in is treated as a
    // failed publish.
    int64_t count = -1;
    rc = checkStatement(ctx, xqts::rowCount(ctx->statement, &count));
    if (rc == XQTS_SUCCESS_WITH_INFO && ctx->journal)
      xqts::dumpMessages(xqts::kDumpRowCount, ctx->connection, ctx->journal, rc);
    if (xqtsSucceeded(rc) && count != n) {
      const std::string name = ctx->tableName ? ctx->tableName : "";
      rc = oqa::journal(ctx->journal, XQ_SEV_ERROR, xqts::kFailedToPublish, int(name.size()), name.c_str());
    }
  }
  // The descriptors outlive this function in the context, so their pointers are cleared before the
  // arrays behind them are freed.
  for (int32_t i = 0; i < kColumns; ++i) ctx->parameters[i].value = nullptr, ctx->parameters[i].lengths = nullptr;
  freeRows(ctx->pool, r);
  // The caller treats any non-zero status as a failure and drops the table, so success with
  // information must become 0 here.
  return xqtsSucceeded(rc) ? XQStatus(0) : rc;
}

}  // namespace

// Checks the arguments and the name before anything is opened, then connects, creates the table,
// encodes the payload and inserts the slices. Every exit after newContext goes through
// freeContext, which also releases the connection.
XQStatus publishModelUniversal(ZOVOQACliPublishExt* ext, DBConnOpts* options, const char* table,
                               const void* payload, int64_t payloadLength, XQJnl* jnl) {
  // A null payload is accepted only together with length 0.
  if (!ext || !options || (!payload && payloadLength > 0) || payloadLength < 0) return XQS_INVALID;
  const std::string quoted = quotedTable(table, jnl);
  if (quoted.empty()) return XQS_INVALID;
  ZOVOQACliPublishContext* ctx = newContext(ext, jnl);
  if (!ctx) return oqa::journal(jnl, XQ_SEV_ERROR, XQS_NOMEM);
  // Keeps the name as the caller spelled it, for the message written when the row count is wrong.
  // The statements use the quoted form.
  ctx->tableName = zovutil::poolCopy(ctx->pool, table, std::strlen(table));
  XQStatus rc = ctx->tableName ? connectToDatabase(ctx, options) : XQS_NOMEM;
  if (rc) {
    freeContext(ctx);
    return rc;
  }
  rc = execDirect(ctx, "CREATE TABLE " + quoted +
                           " (\"_index_\" BIGINT, \"_blob_\" VARCHAR(8000), \"_offset_\" BIGINT, \"_size_\" BIGINT)");
  // When the table already exists the creation fails and the call leaves here, before the drop
  // further down, so a table that this call did not make is not removed.
  if (!xqtsSucceeded(rc)) {
    freeContext(ctx);
    return rc;
  }
  char* text = nullptr;
  int64_t textLength = 0;
  rc = ext->helper->compressAndEncodeString(ctx->pool, payload, payloadLength, &text, &textLength);
  // Journaled here because the helper's status is not reported anywhere else on this path.
  if (rc) oqa::journal(jnl, XQ_SEV_ERROR, rc);
  if (!rc) rc = createBindingArrays(ctx);
  if (!rc) rc = writePayloadToModelTable(ctx, quoted, text, textLength, payloadLength);
  zovutil::poolFree(ctx->pool, text);
  if (rc) {
    // The table was made by this call: drop it, keeping the first failure.
    execDirect(ctx, "DROP TABLE " + quoted);
  }
  freeContext(ctx);
  return rc;
}

// Drops the table only after a probe has shown exactly the four model columns in their order,
// which protects other tables from a mistaken name.
XQStatus deleteModelUniversal(ZOVOQACliPublishExt* ext, DBConnOpts* options, const char* table, XQJnl* jnl) {
  if (!ext || !options) return XQS_INVALID;
  const std::string quoted = quotedTable(table, jnl);
  if (quoted.empty()) return XQS_INVALID;
  // The schema that messages name: the name's first part, or the options'
  // database for a name of one part.
  std::vector<xqts::NamePart> parts;
  xqts::splitName(table, xqts::publishNameRules(), parts);
  std::string schema, tablePart;
  if (parts.size() > 1) {
    // For "sales.model" the schema is "sales", and the rest starts at offset 5 + 1, giving
    // "model". Both strings serve only the message about a table that is no model table.
    schema = parts[0].text;
    tablePart = std::string(table).substr(parts[0].text.size() + 1);
  } else {
    schema = options->database.text ? std::string(options->database.text, size_t(options->database.length)) : "";
    tablePart = table;
  }

  ZOVOQACliPublishContext* ctx = newContext(ext, jnl);
  if (!ctx) return oqa::journal(jnl, XQ_SEV_ERROR, XQS_NOMEM);
  XQStatus rc = connectToDatabase(ctx, options);
  if (rc) {
    freeContext(ctx);
    return rc;
  }
  // The condition is false for every row, so the query fetches no data and still describes the
  // table's columns.
  rc = execDirect(ctx, "SELECT * FROM " + quoted + " WHERE 1=0");
  int32_t columns = 0;
  if (xqtsSucceeded(rc)) rc = checkStatement(ctx, xqts::numResultCols(ctx->statement, &columns));
  if (!xqtsSucceeded(rc)) {
    freeContext(ctx);
    return rc;
  }
  // The loop depends on this count: it asks for exactly four columns and stops at the first that
  // does not match.
  bool model = columns == kColumns;
  for (int32_t c = 0; model && c < kColumns; ++c) {
    XQChar name[kColumnNameBytes / sizeof(XQChar)] = {};
    int64_t bytes = 0;
    // Result columns are numbered from 1. The name's length comes back in bytes and is divided by
    // the character size below, so _index_ has to report 28 bytes to count as 7 characters.
    const XQStatus a = xqts::colAttribute(ctx->statement, c + 1, XQTS_DESC_NAME, name, kColumnNameBytes, &bytes);
    const auto* expected = reinterpret_cast<const XQChar*>(kModelColumns[c]);
    const int64_t expectedLength = int64_t(std::char_traits<char32_t>::length(kModelColumns[c]));
    // The lengths are compared first, because the character comparison covers only the expected
    // length and would accept a longer name that starts the same way.
    model = xqtsSucceeded(a) && bytes / int64_t(sizeof(XQChar)) == expectedLength &&
            xqzseqn(name, expectedLength, expected, expectedLength) == 1;
  }
  if (!model) {
    oqa::journal(jnl, XQ_SEV_ERROR, xqts::kNotAModelTable, schema.c_str(), tablePart.c_str());
    freeContext(ctx);
    // The table is left as it was, and the caller can tell this refusal from a database error by
    // its status.
    return xqts::kNotAModelTable;
  }
  rc = execDirect(ctx, "DROP TABLE " + quoted);
  freeContext(ctx);
  return rc;
}

}  // namespace publish
