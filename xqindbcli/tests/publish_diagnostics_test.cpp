// The universal publisher's exported functions (state severities, the dump
// of diagnostic records with the connect's skip rules, the "not found"
// test and the connection text) and the table services' calling rule.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tablesvc_fixture.h"
#include "xqts_calls.h"
#include "zovoqacli_publish.h"

namespace {

// Looks up the publisher's exported functions in the loaded library and calls them through
// pointers. Tests that need handles first make an environment, a connection and a statement
// through the calling rule, then script diagnostics and a result on the control object and make
// one call, which leaves the statement with records to read. The functions under test read those
// records from the statement, and the journal or the return value shows what they made of them.
// Handles are closed before blocks are counted, and the library is released after that.
class ExportsTest : public xqtest::TableServicesTest {
 protected:
  void SetUp() override {
    TableServicesTest::SetUp();
    publisher = loadByName(U"zovoqacli_publish");
    ASSERT_NE(publisher, nullptr);
    // With RTLD_NOLOAD the call gives a handle only if the library is already in the process, so
    // it must follow the load above. It gives the instance the publisher runs in and adds a
    // reference that teardown has to drop.
    lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/zovoqacli_publish.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    severity = reinterpret_cast<SqlStateSeverityFn>(dlsym(lib, "sqlStateSeverity"));
    dump = reinterpret_cast<DumpMessagesToJnlFn>(dlsym(lib, "DumpMessagesToJnl"));
    notFound = reinterpret_cast<IsTableOrViewNotFoundErrorFn>(dlsym(lib, "isTableOrViewNotFoundError"));
    buildText = reinterpret_cast<BuildXQTSConnectionStringFn>(dlsym(lib, "buildXQTSConnectionString"));
    ASSERT_TRUE(severity && dump && notFound && buildText);
    // Set after the load, so that blocks the publisher keeps for itself do not count as left over.
    markBlocks();
  }
  void TearDown() override {
    // The handles must go before the count. Teardown also runs when setup stopped early, which is
    // why the library and the handles are tested for null.
    closeHandles();
    expectNoBlockLeft();
    if (lib) dlclose(lib);
    xq::destroyObject(publisher);
    markBlocks();  // the base fixture checks its own blocks against this
    TableServicesTest::TearDown();
  }

  // An environment, a connection on the test's SQLite file and a statement,
  // made through the calling rule.
  void openHandles() {
    // Each handle is made from the one before it, and the connection is open before the statement
    // is allocated on it.
    ASSERT_EQ(xqts::allocEnvironment(edcm, &env), 0);
    ASSERT_EQ(xqts::allocConnection(env, &dbc), 0);
    const std::u32string text = xqtest::u32(std::string("XQEDCM_BACKING=SQLITE;XQEDCM_FILE=") + dbFile);
    ASSERT_TRUE(xqtsSucceeded(xqts::connect(dbc, xqtest::chars(text), nullptr, 0, nullptr)));
    ASSERT_EQ(xqts::allocStatement(dbc, &stmt), 0);
  }
  void closeHandles() {
    // Children go before their parents, and the connection is disconnected before it is freed.
    // Setting the pointers to null makes a second call do nothing.
    if (stmt) xqts::freeStatement(stmt);
    if (dbc) {
      xqts::disconnect(dbc);
      xqts::freeConnection(dbc);
    }
    if (env) xqts::freeEnvironment(env);
    stmt = dbc = env = nullptr;
  }

  XQ_EXT_S* publisher = nullptr;
  void* lib = nullptr;
  SqlStateSeverityFn severity = nullptr;
  DumpMessagesToJnlFn dump = nullptr;
  IsTableOrViewNotFoundErrorFn notFound = nullptr;
  BuildXQTSConnectionStringFn buildText = nullptr;
  XqtsHandle* env = nullptr;
  XqtsHandle* dbc = nullptr;
  XqtsHandle* stmt = nullptr;
};

TEST_F(ExportsTest, SqlStateSeverityByClass) {
  struct Case {
    const char32_t* state;
    int32_t expected;
  };
  // The first two characters of the state decide: 00 gives 1, 02 gives 2, 01 gives 3 and the error
  // state here gives 4. The numbers do not follow the order of the classes. A null or empty state
  // has no class and gives 0.
  for (const Case& c : {Case{nullptr, 0}, Case{U"", 0}, Case{U"00000", 1}, Case{U"01004", 3}, Case{U"02000", 2},
                        Case{U"42S02", 4}}) {
    EXPECT_EQ(severity(reinterpret_cast<const XQChar*>(c.state)), c.expected);
  }
}

// One record each: the connect's code skips what it leaves as information;
// any other code writes every record, at severity 3 for a success.
TEST_F(ExportsTest, DumpSkipsTheConnectsInformationRecords) {
  struct Case {
    const char* state;
    int32_t native;
    bool skippedOnConnect;
  };
  // For some states the native number decides: 01000 is skipped with 5701 and 5703 but not with
  // 5702, and HY090 with 20204 but not with 1. Native numbers are signed, so those above
  // 0x7FFFFFFF are cast.
  const Case cases[] = {
      {"01S02", 0, true},        {"IM006", 0, true},     {"01000", 5701, true},
      {"01000", 5703, true},     {"01000", 5702, false}, {"42000", int32_t(0x807FC60C), true},
      {"HY090", 20204, true},    {"HY090", 1, false},    {"01S00", int32_t(0x80FFF819), true},
      {"01S00", 0, false},       {"08S01", 0, false},
  };
  openHandles();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.native));
    // Code 41 is the connect's. The same record goes through code 11 as well, to show that the
    // skipping depends on the code and not on the record alone.
    for (int32_t code : {41, 11}) {
      xqk::clearCaptures();
      // The record and the result are scripted first, then the attribute call picks both up; the
      // attribute itself does not matter.
      control->addDiagnostic(c.state, c.native, "the record");
      control->failCall(XQTS_KIND_STMT, XQTS_STMT_SET_ATTRIBUTE, 1, XQTS_SUCCESS_WITH_INFO);
      ASSERT_EQ(xqts::setAttribute(stmt, XQTS_ATTR_DRIVER_OPTION, 1), XQTS_SUCCESS_WITH_INFO);
      // The return value is not zero even when the record is skipped, so it does not tell whether
      // a line was written.
      EXPECT_NE(dump(code, XQTS_KIND_STMT, stmt, jnl, XQTS_SUCCESS_WITH_INFO), 0);
      const auto lines = xqtest::linesOf(kJournal);
      const bool skipped = code == 41 && c.skippedOnConnect;
      ASSERT_EQ(lines.size(), skipped ? 0u : 1u);
      if (!skipped) {
        EXPECT_EQ(lines[0].text, "the record");
        EXPECT_EQ(lines[0].severity, XQ_SEV_WARNING);
      }
    }
  }
  EXPECT_EQ(dump(41, XQTS_KIND_STMT, stmt, nullptr, 0), XQS_INVALID);
}

TEST_F(ExportsTest, DumpWritesFailuresAtErrorSeverityInOrder) {
  openHandles();
  control->addDiagnostic("42000", 1, "first");
  control->addDiagnostic("42000", 2, "second");
  control->failCall(XQTS_KIND_STMT, XQTS_STMT_SET_ATTRIBUTE, 1, XQTS_ERROR);
  ASSERT_EQ(xqts::setAttribute(stmt, XQTS_ATTR_DRIVER_OPTION, 1), XQTS_ERROR);
  dump(12, XQTS_KIND_STMT, stmt, jnl, XQTS_ERROR);
  const auto lines = xqtest::linesOf(kJournal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first");
  EXPECT_EQ(lines[1].text, "second");
  // The severity follows the result passed in and not the state of the record: in the test above,
  // 08S01 with a success is written as a warning.
  EXPECT_EQ(lines[0].severity, XQ_SEV_ERROR);
}

TEST_F(ExportsTest, TableOrViewNotFoundIsReadFromTheLastRecord) {
  openHandles();
  ZOVOQACliPublishContext ctx{};
  ctx.statement = stmt;
  EXPECT_EQ(notFound(&ctx), 0);  // no record
  const std::u32string missing = U"SELECT * FROM \"absent\" WHERE 1=0";
  EXPECT_EQ(xqts::execDirect(stmt, xqtest::chars(missing)), XQTS_ERROR);
  EXPECT_EQ(notFound(&ctx), 1);
  // The first record matches and the last does not, so a search through all records would wrongly
  // answer yes.
  control->addDiagnostic("42000", 1, "Base table or view not found");
  control->addDiagnostic("42000", 2, "syntax error");
  control->failCall(XQTS_KIND_STMT, XQTS_STMT_EXEC_DIRECT, 1, XQTS_ERROR);
  EXPECT_EQ(xqts::execDirect(stmt, xqtest::chars(missing)), XQTS_ERROR);
  EXPECT_EQ(notFound(&ctx), 0);
  // A missing statement or context counts as "not found" not being the case, and not as an error.
  ctx.statement = nullptr;
  EXPECT_EQ(notFound(&ctx), 0);
  EXPECT_EQ(notFound(nullptr), 0);
}

TEST_F(ExportsTest, ConnectionTextEndsWithTheCharacterOption) {
  ZOVOQACliPublishContext ctx{};
  ctx.pool = pool;
  setConnection("DSN=warehouse;UID=ada;PWD=x");
  XQChar* text = nullptr;
  ASSERT_EQ(buildText(&ctx, options(), &text), 0);
  int64_t n = 0;
  while (text[n]) ++n;
  // The given text has no closing semicolon, so one is put in before the option is added.
  EXPECT_EQ(xqtest::utf8(text, size_t(n)), "DSN=warehouse;UID=ada;PWD=x;NCHAR_AS_CHAR=YES;");
  release(text);
  setConnection("");
  EXPECT_EQ(buildText(&ctx, options(), &text), XQS_INVALID);
  // The variable still held the address of the released text, so the null shows that a failing
  // call clears its output.
  EXPECT_EQ(text, nullptr);
}

// The calling rule: an operation the stand-in keeps only in its fallback
// table is reached there; one in neither table gives 0x80FFF8B7; a handle
// of another kind gives 0x80FFF803 and nothing is called.
TEST_F(ExportsTest, CallingRuleUsesTheFallbackAndChecksTheKind) {
  openHandles();
  const auto* primary = static_cast<const XqtsOperation*>(stmt->primary);
  // The operation constants are byte offsets, so dividing by the entry size gives the index.
  // Unless this entry is empty, the success below would not prove that the fallback was used.
  ASSERT_EQ(primary[XQTS_STMT_ROW_COUNT / sizeof(XqtsOperation)].function, nullptr);
  int64_t rows = -1;
  EXPECT_EQ(xqts::rowCount(stmt, &rows), 0);

  const int64_t calls = control->calls();
  // Each call gets a live handle of the wrong kind: a connection for a statement, a statement for
  // a connection, a connection for an environment. The unchanged call count shows that the
  // connection was not freed by the last one.
  EXPECT_EQ(xqts::rowCount(dbc, &rows), XQTS_INVALID_HANDLE);
  EXPECT_EQ(xqts::allocStatement(stmt, nullptr), XQTS_INVALID_HANDLE);
  EXPECT_EQ(xqts::freeEnvironment(dbc), XQTS_INVALID_HANDLE);
  EXPECT_EQ(control->calls(), calls);

  control->withdraw(XQTS_KIND_STMT, XQTS_STMT_COL_ATTRIBUTE);
  control->withdraw(XQTS_KIND_STMT, XQTS_STMT_ROW_COUNT);
  XqtsHandle* bare = nullptr;
  ASSERT_EQ(xqts::allocStatement(dbc, &bare), 0);
  int64_t value = 0;
  EXPECT_EQ(xqts::colAttribute(bare, 1, XQTS_DESC_TYPE, nullptr, 0, &value), XQTS_NOT_AVAILABLE);
  EXPECT_EQ(xqts::rowCount(bare, &rows), XQTS_NOT_AVAILABLE);
  EXPECT_EQ(control->calls(), calls + 1);  // the allocation only
  // Teardown knows only the fixture's three handles, so this one has to be freed here.
  xqts::freeStatement(bare);
}

}  // namespace
