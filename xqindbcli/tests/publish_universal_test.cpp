// The universal model publisher, loaded by name, on the SQLite-backed table
// services: rows written and read back, failures after the create dropping
// the table, deleting by layout, connection failures, and names that only
// look quoted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tablesvc_fixture.h"
#include "zovoqacli_publish.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Publishes and deletes models through the publisher's record, then looks into the SQLite database
// directly to see what really happened. A payload is encoded, cut into rows and written with one
// insert; the tests query the rows and decode them again. The control object scripts failures and
// records the operations, and the journal is captured, so both have to be cleared between cases
// that count or search them. Some expected statuses are the publisher's own, below, and others are
// passed on from the table services.
constexpr XQStatus kNotAModelTable = 0x9ABFE044;
constexpr XQStatus kFailedToPublish = 0x9ABFE062;
constexpr XQStatus kDbConnError = 0x9ABFE03F;
constexpr XQStatus kConnectFailed = 0x9ABFE061;

class PublishTest : public xqtest::TableServicesTest {
 protected:
  void SetUp() override {
    TableServicesTest::SetUp();
    publisher = reinterpret_cast<ZOVOQACliPublishExt*>(loadByName(U"zovoqacli_publish"));
    ASSERT_NE(publisher, nullptr);
    // The mark comes after the load, so the blocks the publisher holds while loaded are not
    // counted.
    markBlocks();
  }
  void TearDown() override {
    // Counted while the publisher is still loaded, so each publish or delete has to free its
    // blocks by itself and cannot leave them to the unload.
    expectNoBlockLeft();
    xq::destroyObject(publisher);
    markBlocks();  // the base fixture checks its own blocks against this
    TableServicesTest::TearDown();
  }

  // The payload goes in as pointer and length, so it may contain zero bytes; the table name ends
  // at its terminator.
  XQStatus publishPayload(const std::string& table, const std::string& payload) {
    return publisher->publishModelUniversal(publisher, options(), table.c_str(), payload.data(),
                                            int64_t(payload.size()), jnl);
  }
  XQStatus remove(const std::string& table) {
    return publisher->deleteModelUniversal(publisher, options(), table.c_str(), jnl);
  }
  bool journalHas(const std::string& text) {
    for (const auto& t : journalTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  bool journalHasStatus(XQStatus status) {
    for (const auto& l : xqtest::linesOf(kJournal))
      if (l.status == status) return true;
    return false;
  }
  // Counts the recorded lines that start with the prefix. Searching for a line feed plus the
  // prefix misses the first line, which has none before it, so that line is tested separately.
  // Since only the start is compared, "exec DROP" counts the drop of whatever table.
  int countRecorded(const std::string& prefix) {
    int n = 0;
    std::string record = control->record();
    for (size_t at = 0; (at = record.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
    if (record.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  ZOVOQACliPublishExt* publisher = nullptr;
};

TEST_F(PublishTest, RecordHoldsTheOperationsAndTheLoadedModules) {
  EXPECT_STREQ(publisher->hdr.name, "ZOV Omni Query Model Publishing");
  EXPECT_NE(publisher->helper, nullptr);
  EXPECT_NE(publisher->xqedcm, nullptr);
  EXPECT_EQ(publisher->journal, jnl);
}

TEST_F(PublishTest, EntryGivesNullWhenTheTableServicesOrTheHelperAreMissing) {
  for (const char* missing : {"xqedcm", "zovjzclihelper"}) {
    SCOPED_TRACE(missing);
    // The entry needs both modules, so either one missing gives null. Teardown then checks that
    // what was allocated before the failure has been given back.
    xqk::failExtensionLoad(missing, 1);
    EXPECT_EQ(loadByName(U"zovoqacli_publish"), nullptr);
    xqk::clearFaults();
  }
}

// Encoded texts around the slice size: every row carries the payload's
// length and the text's, the offsets step by 8000, and the slices joined in
// offset order decode to the payload. All rows go in one execution.
TEST_F(PublishTest, PayloadsAreWrittenInSlicesOf8000AndReadBack) {
  // The lengths cover a short text, one just below a slice, exactly one slice, a second row of
  // only 4 characters, and four rows of which the last again holds 4.
  for (int64_t textChars : {12, 7996, 8000, 8004, 24004}) {
    SCOPED_TRACE(textChars);
    const std::string payload = payloadForText(textChars);
    ASSERT_EQ(encodedLength(payload), textChars);
    // Clears the recorded operations, so the counts at the end belong to this publish alone.
    control->reset();
    ASSERT_EQ(publishPayload("main.model", payload), 0) << ::testing::PrintToString(journalTexts());
    // Division rounding up: 8000 gives 15999 / 8000 = 1 row, 8004 gives 2, and 24004 gives 32003 /
    // 8000 = 4.
    const int64_t rows = (textChars + 7999) / 8000;
    auto got = query("SELECT \"_index_\", length(\"_blob_\"), \"_offset_\", \"_size_\" FROM model ORDER BY \"_offset_\"");
    ASSERT_EQ(int64_t(got.size()), rows);
    for (int64_t i = 0; i < rows; ++i) {
      // Despite its name the column does not number the rows; it repeats the payload's length in
      // bytes, so only the offset gives their order.
      EXPECT_EQ(got[size_t(i)][0], std::to_string(payload.size()));
      EXPECT_EQ(got[size_t(i)][1], std::to_string(i + 1 < rows ? 8000 : textChars - i * 8000));
      EXPECT_EQ(got[size_t(i)][2], std::to_string(i * 8000));
      EXPECT_EQ(got[size_t(i)][3], std::to_string(textChars));
    }
    EXPECT_EQ(readBack("model"), payload);
    EXPECT_EQ(countRecorded("prepare INSERT"), 1);
    EXPECT_EQ(countRecorded("execute"), 1);
    // The attribute recorded as 22 is set to the number of rows, which lets the single execution
    // above write them all.
    EXPECT_EQ(countRecorded("attr 22 " + std::to_string(rows)), 1);
    // The next length creates the same table again and would fail if it still existed.
    run("DROP TABLE model");
  }
}

TEST_F(PublishTest, CreateThatAnswersSuccessWithInformationGoesOnToWriteTheRows) {
  const std::string payload = "a model payload";
  control->addDiagnostic("01000", 0, "the table was created with a note");
  // The create is the first statement executed directly, so it is the one that gets this result.
  // Testing for plain success alone would take it as a failure and leave the model unwritten.
  control->failCall(XQTS_KIND_STMT, XQTS_STMT_EXEC_DIRECT, 1, XQTS_SUCCESS_WITH_INFO);
  ASSERT_EQ(publishPayload("model", payload), 0);
  EXPECT_EQ(readBack("model"), payload);
}

// Failures after the table was created drop it again and keep the first
// failure, with the statement's diagnostics in the journal.
TEST_F(PublishTest, FailuresAfterTheCreateDropTheTable) {
  struct Case {
    const char* name;
    void (*script)(XqedcmTestControl*);
    XQStatus expected;
    const char* journaled;
  };
  // The lambdas capture nothing and so convert to plain function pointers. The payload fits in one
  // row, so a reported count of 5 cannot match; that case gives the publisher's own status, while
  // the others pass on the statement's error.
  const Case cases[] = {
      {"row count differs", [](XqedcmTestControl* c) { c->setRowCount(5); }, kFailedToPublish,
       "Model 'model' was not able to be published"},
      {"bind fails",
       [](XqedcmTestControl* c) {
         c->addDiagnostic("HY004", 3, "the binding was refused");
         c->failCall(XQTS_KIND_STMT, XQTS_STMT_BIND_PARAMETERS, 1, XQTS_ERROR);
       },
       XQTS_ERROR, "the binding was refused"},
      {"parameter status", [](XqedcmTestControl* c) { c->setParameterStatus(2, XQTS_ERROR); }, XQTS_ERROR,
       "parameter 2 refused"},
      {"execute fails",
       [](XqedcmTestControl* c) {
         c->addDiagnostic("40001", 9, "the insert was rolled back");
         c->failCall(XQTS_KIND_STMT, XQTS_STMT_EXECUTE, 1, XQTS_ERROR);
       },
       XQTS_ERROR, "the insert was rolled back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are cleared before the script is set, since a reset after it would remove the scripted
    // failure.
    control->reset();
    xqk::clearCaptures();
    c.script(control);
    EXPECT_EQ(publishPayload("model", "payload bytes"), c.expected);
    EXPECT_TRUE(journalHas(c.journaled)) << ::testing::PrintToString(journalTexts());
    EXPECT_THAT(tables(), Not(Contains("model")));
    // Exactly one drop, with the name quoted, so that it removes the table under the very name it
    // was created with.
    EXPECT_EQ(countRecorded("exec DROP TABLE \"model\""), 1);
  }
}

TEST_F(PublishTest, ExistingTableFailsAtTheCreateAndIsLeftAsItWas) {
  run("CREATE TABLE model (x TEXT); INSERT INTO model VALUES ('kept')");
  EXPECT_EQ(publishPayload("model", "payload"), XQTS_ERROR);
  EXPECT_TRUE(journalHas("already exists"));
  EXPECT_EQ(query("SELECT x FROM model"), (std::vector<std::vector<std::string>>{{"kept"}}));
  // A drop follows only a create that succeeded. Dropping after this failure would destroy a table
  // that the publish did not make.
  EXPECT_EQ(countRecorded("exec DROP"), 0);
}

// Only a table of exactly the four columns in order is dropped; the
// refusal names the schema before the first dot, or the options' database.
TEST_F(PublishTest, DeleteDropsOnlyTheUniversalLayout) {
  struct Case {
    const char* columns;
    const char* name;
    XQStatus expected;
    const char* message;
  };
  // The second case shows that the case of column names is ignored and that TEXT is taken as well
  // as VARCHAR(8000). The refused ones have two columns swapped, a fifth column, a missing fourth,
  // and a name that merely begins like the right one. For the bare name t the message says
  // sales.t, from the options' database.
  const Case cases[] = {
      {"\"_index_\" BIGINT, \"_blob_\" VARCHAR(8000), \"_offset_\" BIGINT, \"_size_\" BIGINT", "main.t", 0, nullptr},
      {"\"_INDEX_\" BIGINT, \"_Blob_\" TEXT, \"_offset_\" BIGINT, \"_size_\" BIGINT", "t", 0, nullptr},
      {"\"_blob_\" VARCHAR(8000), \"_index_\" BIGINT, \"_offset_\" BIGINT, \"_size_\" BIGINT", "main.t",
       kNotAModelTable, "Table main.t does not appear"},
      {"\"_index_\" BIGINT, \"_blob_\" VARCHAR(8000), \"_offset_\" BIGINT, \"_size_\" BIGINT, extra INT", "main.t",
       kNotAModelTable, "Table main.t does not appear"},
      {"\"_index_\" BIGINT, \"_blob_\" VARCHAR(8000), \"_offset_\" BIGINT", "t", kNotAModelTable,
       "Table sales.t does not appear"},
      {"\"_index_\" BIGINT, \"_blob_\" VARCHAR(8000), \"_offset_x\" BIGINT, \"_size_\" BIGINT", "t", kNotAModelTable,
       "Table sales.t does not appear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    xqk::clearCaptures();
    run(std::string("CREATE TABLE t (") + c.columns + ")");
    EXPECT_EQ(remove(c.name), c.expected);
    if (c.expected == 0) {
      EXPECT_THAT(tables(), Not(Contains("t")));
    } else {
      EXPECT_THAT(tables(), Contains("t"));
      // The message is null for the accepted layouts, and a string must not be built from null, so
      // it is used in this branch only.
      EXPECT_TRUE(journalHas(c.message)) << ::testing::PrintToString(journalTexts());
      run("DROP TABLE t");
    }
  }
}

TEST_F(PublishTest, DeletingAMissingTableGivesTheStatementsFailure) {
  // The missing table is reported with the statement's own error and not as a table of the wrong
  // layout, so a caller can tell the two apart.
  EXPECT_EQ(remove("absent"), XQTS_ERROR);
  EXPECT_TRUE(journalHas("Base table or view not found"));
}

TEST_F(PublishTest, PublishedModelIsDeletedAgain) {
  ASSERT_EQ(publishPayload("main.model", "payload"), 0);
  // The publish and the delete each have their own idea of the layout; this fails if one of them
  // changes without the other.
  EXPECT_EQ(remove("main.model"), 0);
  EXPECT_THAT(tables(), Not(Contains("model")));
}

// A failed connect is passed on as the connect error, not as a lack of
// memory; the journal names server, user and database and never the
// password.
TEST_F(PublishTest, ConnectionFailuresKeepTheirOwnStatus) {
  control->addDiagnostic("08001", 17, "the server refused the login");
  control->failCall(XQTS_KIND_DBC, XQTS_DBC_CONNECT, 1, XQTS_ERROR);
  // Two statuses are involved: the caller gets the connect error, while the journal line carries a
  // different one, checked below.
  EXPECT_EQ(publishPayload("model", "payload"), kDbConnError);
  EXPECT_TRUE(journalHas("the server refused the login"));
  EXPECT_TRUE(journalHasStatus(kConnectFailed));
  EXPECT_TRUE(journalHas("host=[db.example] user=[ada] database=[sales]"));
  EXPECT_THAT(tables(), Not(Contains("model")));

  // The scripted failure applied to the first connect only, so it is set again for the delete.
  control->addDiagnostic("08001", 17, "the server refused the login");
  control->failCall(XQTS_KIND_DBC, XQTS_DBC_CONNECT, 1, XQTS_ERROR);
  EXPECT_EQ(remove("model"), kDbConnError);

  setConnection("");
  EXPECT_EQ(publishPayload("model", "payload"), XQS_INVALID);
  EXPECT_EQ(remove("model"), XQS_INVALID);
}

TEST_F(PublishTest, ConnectionAllocationFailureIsPassedOn) {
  // Here the connection handle cannot even be allocated, and the status comes back unchanged,
  // unlike a failed connect, which is turned into the connect error.
  control->failCall(XQTS_KIND_ENV, XQTS_ENV_ALLOC_CONNECTION, 1, XQTS_ERROR);
  EXPECT_EQ(publishPayload("model", "payload"), XQTS_ERROR);
}

TEST_F(PublishTest, NoMemoryForTheContextIsReported) {
  // The context gets a pool of its own, so a failing pool creation is the lack of memory seen
  // here.
  xqk::failFactory("xqPoolCreate", 1);
  EXPECT_EQ(publishPayload("model", "payload"), XQS_NOMEM);
}

// Names that only look quoted are refused before any statement; names with
// a doubled quote or a quoted dot are created under exactly that name.
TEST_F(PublishTest, HostileNamesAreRefusedBeforeAnyStatement) {
  // This table is the target of the DROP inside two of the names; its presence at the end shows
  // that neither ran.
  run("CREATE TABLE t (x INT)");
  // The first name starts and ends with a quote, so looking only at the ends would take it as
  // quoted. Others have text after the closing quote, no closing quote, an empty part, nothing
  // between the quotes, or four parts.
  for (const char* name : {"\"a\"; DROP TABLE t; SELECT \"b\"", "\"a\" ; DROP TABLE t", "\"unclosed", "a..b",
                           ".t", "t.", "", "a.b.c.d", "\"\"", "`x`y"}) {
    SCOPED_TRACE(name);
    xqk::clearCaptures();
    const int64_t calls = control->calls();
    EXPECT_EQ(publishPayload(name, "payload"), XQS_INVALID);
    EXPECT_EQ(remove(name), XQS_INVALID);
    // The count of table service calls does not move, so the name is checked before a connection
    // is opened.
    EXPECT_EQ(control->calls(), calls);
    // For the empty name the second search matches any text, so that case asks only for some
    // journal line.
    EXPECT_TRUE(journalHas(std::string("[") + name + "]") || journalHas(name)) << ::testing::PrintToString(journalTexts());
  }
  EXPECT_THAT(tables(), Contains("t"));

  struct Kept {
    const char* given;
    const char* stored;
  };
  // A doubled quote inside a quoted name stands for one, and a dot inside quotes does not split
  // it. A quote in the middle of an unquoted name is an ordinary character.
  for (const Kept& k : {Kept{"\"we\"\"ird\"", "we\"ird"}, Kept{"main.\"my.table\"", "my.table"},
                        Kept{"`back``quoted`", "back`quoted"}, Kept{"plain\"quote", "plain\"quote"}}) {
    SCOPED_TRACE(k.given);
    ASSERT_EQ(publishPayload(k.given, "payload"), 0) << ::testing::PrintToString(journalTexts());
    EXPECT_THAT(tables(), Contains(k.stored));
    std::string quoted = "\"";
    // The stored name is turned back into a quoted SQL name by doubling each quote, so we"ird
    // becomes "we""ird"; the closing quote is added in the call below.
    for (const char* p = k.stored; *p; ++p) quoted += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    EXPECT_EQ(readBack(quoted + "\""), "payload");
    // The delete gets the name as first given, so it has to resolve it to the same table as the
    // publish did.
    EXPECT_EQ(remove(k.given), 0);
    EXPECT_THAT(tables(), Not(Contains(k.stored)));
  }
}

}  // namespace
