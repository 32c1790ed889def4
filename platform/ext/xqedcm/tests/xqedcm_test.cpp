// The table-services stand-in: statements on SQLite (one statement a text,
// three-part names in attached databases, column types, parameter arrays
// with their lengths, the bulk add of bound rows), and the recording
// backing's catalogue, script and data at execution.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kernel_fixture.h"
#include "xqedcm.h"

namespace xqtest {
namespace {

// Drives the table services through their operation tables, as a client module would, and checks
// results, diagnostics and the control's record. SetUp loads the extension, resets the shared
// controls and notes the live handle count; open then builds environment, connection and statement
// in that order. The SQLite tests work on a database file named after the process, while the last
// test uses the recording backing. TearDown frees the handles from child to parent and expects the
// live count to be back at its starting value.
class Edcm : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XqedcmExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"xqedcm"), 6, nullptr));
    ASSERT_NE(ext, nullptr);
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so this reaches the same
    // instance and the same controls as the extension. It still adds a reference, which TearDown
    // drops.
    lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqedcm.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    control = reinterpret_cast<XqedcmTestControl* (*)()>(dlsym(lib, "xqedcmTestControl"))();
    // The controls are shared by the whole process, so what an earlier test scripted or recorded
    // must go before this one starts.
    control->reset();
    live = control->liveHandles();
    // The process id keeps test processes running at the same time off each other's files.
    file = (std::filesystem::temp_directory_path() / ("xqedcm_standin_" + std::to_string(getpid()) + ".db")).string();
    // Removes leftovers of an earlier process that had the same id.
    cleanFiles();
  }
  void TearDown() override {
    // A null handle means open stopped early or was not called, so each one is tested before it is
    // freed.
    if (stmt) call<XqtsNoArgFn>(stmt, XQTS_STMT_FREE);
    if (dbc) {
      call<XqtsNoArgFn>(dbc, XQTS_DBC_DISCONNECT);
      call<XqtsNoArgFn>(dbc, XQTS_DBC_FREE);
    }
    if (env) call<XqtsNoArgFn>(env, XQTS_ENV_FREE);
    // Compared after the frees above, so a handle left behind by the test shows up here.
    if (control) EXPECT_EQ(control->liveHandles(), live);
    cleanFiles();
    if (lib) dlclose(lib);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  void cleanFiles() {
    std::error_code ec;
    // Attached databases are files whose paths start with the main file's path, so a prefix match
    // removes them along with it.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path(), ec))
      if (e.path().string().rfind(file, 0) == 0) std::filesystem::remove(e.path(), ec);
  }

  // The stand-in's own operation table walk: primary, then fallback.
  template <class Fn, class... Args>
  XQStatus call(XqtsHandle* handle, uint32_t offset, Args... args) {
    // The offset is in bytes from the start of a table. An empty slot in the primary table passes
    // the call on to the fallback, and one empty in both gives XQTS_NOT_AVAILABLE.
    for (const void* table : {handle->primary, handle->fallback}) {
      const auto* op = reinterpret_cast<const XqtsOperation*>(static_cast<const char*>(table) + offset);
      // The pointer is cast to Fn unchecked, so Fn must be the operation's real type; callers
      // spell out argument types such as int64_t(0) for that reason.
      if (op->function) return reinterpret_cast<Fn>(op->function)(op->context, args...);
    }
    return XQTS_NOT_AVAILABLE;
  }

  void open(const std::string& text) {
    ASSERT_EQ(ext->allocEnvironment(ext, &env, 0), 0);
    ASSERT_EQ(call<XqtsAllocHandleFn>(env, XQTS_ENV_ALLOC_CONNECTION, &dbc, int64_t(0)), 0);
    const std::u32string wide = u32(text);
    // The text is passed with XQTS_NTS in place of a length, so it is read up to its terminator.
    ASSERT_EQ(call<XqtsConnectFn>(dbc, XQTS_DBC_CONNECT, int64_t(0), reinterpret_cast<const XQChar*>(wide.c_str()),
                                  XQTS_NTS, static_cast<XQChar*>(nullptr), int64_t(0), static_cast<int64_t*>(nullptr),
                                  int64_t(0)),
              0);
    ASSERT_EQ(call<XqtsAllocHandleFn>(dbc, XQTS_DBC_ALLOC_STATEMENT, &stmt, int64_t(0)), 0);
  }
  XQStatus exec(const std::string& sql) {
    const std::u32string wide = u32(sql);
    return call<XqtsTextFn>(stmt, XQTS_STMT_EXEC_DIRECT, reinterpret_cast<const XQChar*>(wide.c_str()), XQTS_NTS);
  }
  XQStatus prepare(const std::string& sql) {
    const std::u32string wide = u32(sql);
    return call<XqtsTextFn>(stmt, XQTS_STMT_PREPARE, reinterpret_cast<const XQChar*>(wide.c_str()), XQTS_NTS);
  }
  std::string lastDiagnostic(XqtsHandle* handle, uint32_t countOp, uint32_t recordOp) {
    int32_t count = 0;
    call<XqtsDiagCountFn>(handle, countOp, int32_t(0), XQTS_DIAG_NUMBER, &count, XQTS_IS_INTEGER, int64_t(0));
    // An empty result means the handle has no diagnostic.
    if (count < 1) return "";
    XQChar state[6] = {}, text[XQTS_DIAG_TEXT_SIZE] = {};
    int32_t native = 0, length = 0;
    // Records count from 1, so asking for number count reads the last one. The result is the
    // five-character state, a space and the text.
    call<XqtsDiagRecordFn>(handle, recordOp, count, state, &native, text, XQTS_DIAG_TEXT_SIZE, &length);
    return utf8(state, 5).c_str() + std::string(" ") + utf8(text, size_t(length));
  }
  std::string columnName(int32_t column, int64_t* type) {
    XQChar name[64] = {};
    int64_t bytes = 0;
    // The type comes back through the numeric output and the name through the buffer, so two calls
    // are needed.
    call<XqtsColAttributeFn>(stmt, XQTS_STMT_COL_ATTRIBUTE, column, XQTS_DESC_TYPE, static_cast<void*>(nullptr),
                             int64_t(0), type);
    call<XqtsColAttributeFn>(stmt, XQTS_STMT_COL_ATTRIBUTE, column, XQTS_DESC_NAME, static_cast<void*>(name),
                             int64_t(sizeof name), &bytes);
    // The length comes back in bytes and is turned into characters: 4 bytes are one four-byte
    // character.
    return utf8(name, size_t(bytes) / sizeof(XQChar));
  }

  XqedcmExt* ext = nullptr;
  void* lib = nullptr;
  XqedcmTestControl* control = nullptr;
  int64_t live = 0;
  std::string file;
  XqtsHandle* env = nullptr;
  XqtsHandle* dbc = nullptr;
  XqtsHandle* stmt = nullptr;
};

TEST_F(Edcm, OneStatementATextAndItsRefusal) {
  open("XQEDCM_BACKING=SQLITE;XQEDCM_FILE=" + file);
  // The closing semicolon is allowed, as nothing follows it.
  EXPECT_EQ(exec("CREATE TABLE a (x INT);"), 0);
  // Refused as a whole: neither the CREATE nor the DROP may take effect.
  EXPECT_EQ(exec("CREATE TABLE b (x INT); DROP TABLE a"), XQTS_ERROR);
  EXPECT_EQ(lastDiagnostic(stmt, XQTS_STMT_DIAG_COUNT, XQTS_STMT_DIAG_RECORD),
            "42000 a statement text holds exactly one statement");
  EXPECT_EQ(exec("SELECT * FROM a WHERE 1=0"), 0);  // a is still there
  EXPECT_EQ(exec("SELECT * FROM \"missing\" WHERE 1=0"), XQTS_ERROR);
  // The first 34 characters are the state and the fixed wording; SQLite's own message after them
  // is not compared.
  EXPECT_EQ(lastDiagnostic(stmt, XQTS_STMT_DIAG_COUNT, XQTS_STMT_DIAG_RECORD).substr(0, 34),
            "42S02 Base table or view not found");
}

TEST_F(Edcm, QuotesThreePartNamesAndColumnTypes) {
  open("XQEDCM_BACKING=SQLITE;XQEDCM_FILE=" + file);
  // Uses a different quoting style for each part of the name, with a space in the first, and one
  // column for each type to be mapped.
  ASSERT_EQ(exec("CREATE TABLE [d b].\"s\".`t` (i INTEGER, b BIGINT, v VARCHAR(10), n NVARCHAR(5), l BLOB, "
                 "vb VARBINARY(9), bi BINARY(3))"),
            0);
  // The first two parts name the attached database d b.s, whose space and dot become underscores
  // in the file name.
  EXPECT_TRUE(std::filesystem::exists(file + ".d_b_s"));
  // Other quotes around the same three names must reach the same table. The condition matches no
  // row, yet the columns are still described.
  ASSERT_EQ(exec("SELECT * FROM \"d b\".[s].t WHERE 1=0"), 0);
  int32_t columns = 0;
  ASSERT_EQ(call<XqtsNumResultColsFn>(stmt, XQTS_STMT_NUM_RESULT_COLS, &columns), 0);
  ASSERT_EQ(columns, 7);
  const std::pair<const char*, int64_t> expected[] = {{"i", 4}, {"b", -5}, {"v", 12}, {"n", -9},
                                                      {"l", -4}, {"vb", -3}, {"bi", -2}};
  for (int32_t c = 0; c < 7; ++c) {
    int64_t type = 0;
    EXPECT_EQ(columnName(c + 1, &type), expected[c].first);
    EXPECT_EQ(type, expected[c].second);
  }
  // The record holds the text as the caller gave it, from before the three-part name is rewritten.
  EXPECT_NE(std::string(control->record()).find("exec CREATE TABLE [d b].\"s\".`t` ("), std::string::npos);
}

// Parameter arrays run row by row from the bound arrays with their element
// sizes and lengths; a NULL length stores NULL.
TEST_F(Edcm, ParameterArraysAndTheBulkAdd) {
  open("XQEDCM_BACKING=SQLITE;XQEDCM_FILE=" + file);
  ASSERT_EQ(exec("CREATE TABLE t (k BIGINT, v VARCHAR(8))"), 0);
  int64_t keys[3] = {1, 2, 3};
  // Each element is 8 bytes wide, so row r starts at byte 8 * r.
  char values[3][8] = {"abcdefg", "hi", "zz"};
  // Length 3 cuts abcdefg to abc, the NULL mark hides hi, and length 2 takes all of zz.
  int64_t valueLengths[3] = {3, XQTS_NULL_DATA, 2};
  int64_t keyLengths[3] = {8, 8, 8};
  XqtsParameterBinding b[2] = {};
  b[0] = XqtsParameterBinding{1, XQTS_KIND_SBIGINT, XQTS_PARAM_INPUT, 0, keys, 8, keyLengths, {}, XQTS_SQL_BIGINT, 0, 8, {}};
  b[1] = XqtsParameterBinding{2, XQTS_KIND_CHAR, XQTS_PARAM_INPUT, 0, values, 8, valueLengths, {}, XQTS_SQL_VARCHAR, 0, 8, {}};
  // One execute then runs the statement three times, once for each array element.
  ASSERT_EQ(call<XqtsSetAttributeFn>(stmt, XQTS_STMT_SET_ATTRIBUTE, XQTS_ATTR_PARAMSET_SIZE, int64_t(3), XQTS_IS_UINTEGER), 0);
  ASSERT_EQ(prepare("INSERT INTO t (k, v) VALUES (?, ?)"), 0);
  // Preset to -1 so that a status of 0 proves the bind call wrote it.
  int32_t statuses[2] = {-1, -1};
  ASSERT_EQ(call<XqtsBindParametersFn>(stmt, XQTS_STMT_BIND_PARAMETERS, int32_t(2), b, statuses, int64_t(0)), 0);
  EXPECT_EQ(statuses[0], 0);
  ASSERT_EQ(call<XqtsNoArgFn>(stmt, XQTS_STMT_EXECUTE), 0);
  int64_t rows = 0;
  ASSERT_EQ(call<XqtsRowCountFn>(stmt, XQTS_STMT_ROW_COUNT, &rows), 0);
  // The sum over the three runs, not the count of the last one.
  EXPECT_EQ(rows, 3);

  // Two more rows through the cursor of a select, bound column-wise.
  ASSERT_EQ(exec("SELECT * FROM t"), 0);
  int64_t moreKeys[2] = {4, 5};
  // Two 8-byte elements and the terminator. The dots fill each element, and the lengths of 4 must
  // keep them out of the table.
  char moreValues[17] = "four....five....";
  int64_t moreLengths[2] = {4, 4};
  ASSERT_EQ(call<XqtsSetAttributeFn>(stmt, XQTS_STMT_SET_ATTRIBUTE, XQTS_ATTR_ROW_ARRAY_SIZE, int64_t(2), XQTS_IS_UINTEGER), 0);
  // The key lengths from before serve again; two rows use just the first two entries.
  ASSERT_EQ(call<XqtsBindColumnFn>(stmt, XQTS_STMT_BIND_COLUMN, int32_t(1), XQTS_KIND_SBIGINT, static_cast<void*>(moreKeys),
                                   int64_t(8), keyLengths),
            0);
  ASSERT_EQ(call<XqtsBindColumnFn>(stmt, XQTS_STMT_BIND_COLUMN, int32_t(2), XQTS_KIND_CHAR, static_cast<void*>(moreValues),
                                   int64_t(8), moreLengths),
            0);
  ASSERT_EQ(call<XqtsOptionFn>(stmt, XQTS_STMT_BULK_OPERATION, XQTS_BULK_ADD), 0);

  EXPECT_NE(std::string(control->record()).find("bulk 4"), std::string::npos);

  sqlite3* db = nullptr;
  // A second connection sees only committed data, so this also proves both writes were committed.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  // Joining text with NULL gives NULL in SQL, so coalesce is needed to make the NULL row visible.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(k || '=' || coalesce(v, 'NULL'), ',') FROM (SELECT * FROM t ORDER BY k)",
                               -1, &q, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "1=abc,2=NULL,3=zz,4=four,5=five");
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST_F(Edcm, RecordingKeepsStatementsBindingsAndPieces) {
  // The password is there so that the last check can prove it stays out of the record.
  open("XQEDCM_BACKING=RECORD;PWD=hidden");
  ASSERT_EQ(exec("CREATE TABLE \"m\" (A VARCHAR(3), B BLOB(9)) UNIQUE PRIMARY INDEX (A)"), 0);
  // The recording backing remembers created tables, so the same name a second time fails.
  EXPECT_EQ(exec("CREATE TABLE \"m\" (A INT)"), XQTS_ERROR);
  ASSERT_EQ(exec("SELECT * FROM \"m\" WHERE 1=0"), 0);
  int64_t type = 0;
  // The name and type come from the recorded CREATE TABLE, with no database behind them.
  EXPECT_EQ(columnName(2, &type), "B");
  EXPECT_EQ(type, -4);
  // Sets the status that the CALL statement below must return.
  control->scriptStatement("CALL", XQTS_ERROR);
  EXPECT_EQ(exec("CALL p()"), XQTS_ERROR);

  ASSERT_EQ(prepare("INSERT INTO \"m\" (A, B) VALUES (?, ?)"), 0);
  int64_t atExec = XQTS_DATA_AT_EXEC;
  XqtsParameterBinding b{};
  b.number = 1;
  b.kind = XQTS_KIND_BINARY;
  // With data at execution the value is a token handed back to the caller, not an address to read,
  // so any number will do.
  b.value = reinterpret_cast<void*>(7);
  b.lengths = &atExec;
  ASSERT_EQ(call<XqtsBindParametersFn>(stmt, XQTS_STMT_BIND_PARAMETERS, int32_t(1), &b, static_cast<int32_t*>(nullptr),
                                       int64_t(0)),
            0);
  // Execute stops and asks for data. The caller then fetches the token, puts the bytes and asks
  // again; a status of 0 means no parameter is still waiting.
  ASSERT_EQ(call<XqtsNoArgFn>(stmt, XQTS_STMT_EXECUTE), XQTS_NEED_DATA);
  void* token = nullptr;
  ASSERT_EQ(call<XqtsParamDataFn>(stmt, XQTS_STMT_PARAM_DATA, &token), XQTS_NEED_DATA);
  EXPECT_EQ(reinterpret_cast<intptr_t>(token), 7);
  EXPECT_EQ(call<XqtsPutDataFn>(stmt, XQTS_STMT_PUT_DATA, static_cast<const void*>("abc"), int64_t(3)), 0);
  EXPECT_EQ(call<XqtsParamDataFn>(stmt, XQTS_STMT_PARAM_DATA, &token), 0);
  const std::string record = control->record();
  // The piece is recorded with its token, its length and its bytes.
  EXPECT_NE(record.find("put 7 3 abc"), std::string::npos);
  EXPECT_NE(record.find("bind 1 kind 2"), std::string::npos);
  EXPECT_EQ(record.find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace xqtest
