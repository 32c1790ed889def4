// The table-services back end and its older Teradata-only form, loaded by
// name: SYNAPSE publishing and deleting on the SQLite-backed stand-in, and
// TERADATA publishing, deleting and scoring as the recording stand-in sees
// them, the two modules side by side where they differ.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend.h"
#include "oqa_interfaces.h"
#include "tablesvc_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs publish, delete and score through a table of function pointers, so one test body can loop
// over both modules and expect different results only where they differ. A test sets the platform
// and connection text, optionally scripts failures or preset tables through control, makes the
// call, then checks the returned status, the recorded calls and the journal. Record and journal
// build up across calls, so loops that count or match entries clear them at the start of each
// case. The SYNAPSE tests also query the SQLite file, while the TERADATA tests rely on the record
// alone.
constexpr XQStatus kDbConnError = 0x9ABFE03F;
constexpr XQStatus kConnectFailed = 0x9ABFE061;
constexpr XQStatus kPublishError = 0x9ABFE08F;
constexpr XQStatus kMismatch = 0x9ABFE090;
constexpr XQStatus kNotAModelTable = 0x9ABFE044;
constexpr int32_t kSynapse = 3;
constexpr int32_t kTeradata = 9;

// The operations both back ends offer, whatever their order in the record.
struct Backend {
  // Used only to label traces; SetUp loads the modules by separate literals.
  const char* module;
  OqaPublishFn publish;
  OqaDeleteFn remove;
  OqaRunFn score;
  // Points at the header inside the module's own record. It is the first argument of each
  // operation and what TearDown destroys.
  XQ_EXT_S* ext;
};

class BackendTest : public xqtest::TableServicesTest {
 protected:
  void SetUp() override {
    TableServicesTest::SetUp();
    auto* xqts = reinterpret_cast<OqaXqtsExt*>(loadByName(U"zovoqacli_xqts"));
    ASSERT_NE(xqts, nullptr);
    backends[0] = Backend{"zovoqacli_xqts", xqts->publishModel, xqts->deleteModel, xqts->runModel, &xqts->hdr};
    // The cast reads the pointers by position, so this order must match the module's record:
    // scoring comes first here, then publish and delete.
    struct TeraOps {
      XQ_EXT_S hdr;
      OqaRunFn runModel;
      OqaPublishFn publishModel;
      OqaDeleteFn deleteModel;
    };
    auto* tera = reinterpret_cast<TeraOps*>(loadByName(U"zovoqacli_tera"));
    ASSERT_NE(tera, nullptr);
    backends[1] = Backend{"zovoqacli_tera", tera->publishModel, tera->deleteModel, tera->runModel, &tera->hdr};
    session.pool = pool;
    session.journal = jnl;
    session.platform = kSynapse;
    session.dbConnection = options();
    // Zero filling leaves each counted text null with length 0, which means unset, so a test fills
    // in only the fields it needs.
    parms = static_cast<OQARunParms*>(
        xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, sizeof(OQARunParms), xq::POOL_ZERO_FILL));
    // The mark is taken after the modules and parms exist, and TearDown checks before releasing
    // them, so they do not count as blocks a test left behind.
    markBlocks();
  }
  // The order matters: the leftover check first, then the release of what SetUp allocated, then a
  // new mark so that the base class does not tear down against the old one.
  void TearDown() override {
    expectNoBlockLeft();
    release(parms);
    for (Backend& b : backends) xq::destroyObject(b.ext);
    markBlocks();
    TableServicesTest::TearDown();
  }

  Backend& xqts() { return backends[0]; }
  Backend& tera() { return backends[1]; }
  // The connection text is fetched again on each call, so a test may switch it with setConnection,
  // useSqlite or useRecording at any time after SetUp. The payload goes with an explicit length
  // and need not end in NUL.
  XQStatus publish(Backend& b, const std::string& table, const std::string& payload) {
    session.dbConnection = options();
    return b.publish(b.ext, &session, table.c_str(), payload.data(), int64_t(payload.size()));
  }
  XQStatus remove(Backend& b, const std::string& table) {
    session.dbConnection = options();
    return b.remove(b.ext, &session, table.c_str());
  }
  // Takes no table name: the model, input and output all come from parms, which the test must fill
  // first.
  XQStatus score(Backend& b) {
    session.dbConnection = options();
    return b.score(b.ext, &session, parms);
  }
  // Splits the record at newlines. A last line without a newline is dropped, and clear() puts the
  // moved-from string back into a known empty state.
  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::string all = control->record(), line;
    for (char c : all) {
      if (c == '\n') lines.push_back(std::move(line)), line.clear();
      else line.push_back(c);
    }
    return lines;
  }
  // Counts lines that begin with prefix, since rfind from position 0 can match only there. The
  // match is open-ended: "attr 27 1" would also count a line "attr 27 10".
  int count(const std::string& prefix) {
    int n = 0;
    for (const auto& l : recorded()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  bool journalHas(const std::string& text) {
    for (const auto& t : journalTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  // Looks for an exact status on any captured journal line, which may differ from the status the
  // call returned.
  bool journalHasStatus(XQStatus status) {
    for (const auto& l : xqtest::linesOf(kJournal))
      if (l.status == status) return true;
    return false;
  }
  // The field points into storage, so each field needs a slot of its own that stays unchanged
  // until the call is over. An empty value gives a null pointer and length 0, the unset form.
  void setText(OQAText& field, std::string& storage, const std::string& value) {
    storage = value;
    field.text = value.empty() ? nullptr : storage.data();
    field.length = int64_t(storage.size());
  }

  Backend backends[2]{};
  OQASession session{};
  OQARunParms* parms = nullptr;
  // Backing for setText, one slot per field; the scoring test uses all eight.
  std::string storage[8];
};

// ---------------------------------------------------------------- SYNAPSE on SQLite
TEST_F(BackendTest, SynapsePublishesThreePartNamesAsUniversalRows) {
  // Both spellings must reach the same table: database and schema go into the file name, giving
  // ".dw_dbo", and only "model" names the table.
  for (const char* name : {"dw.dbo.model", "[dw].[dbo].[model]"}) {
    // The slice column holds 8000 characters, so 8000 fill exactly one row and 8004 leave 4 for a
    // second.
    for (int64_t textChars : {8000, 8004}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(textChars));
      control->reset();
      const std::string payload = payloadForText(textChars);
      ASSERT_EQ(publish(xqts(), name, payload), 0) << ::testing::PrintToString(journalTexts());
      const std::string file = dbFile + ".dw_dbo";
      EXPECT_EQ(readBack("model", file), payload);
      EXPECT_EQ(queryFile(file, "SELECT count(*) FROM model")[0][0], textChars > 8000 ? "2" : "1");
      EXPECT_EQ(count("exec CREATE TABLE [dw].[dbo].[model] ([_index_] BIGINT, [_blob_] VARCHAR(8000)"), 1);
      EXPECT_EQ(count("bulk 4"), 1);
      EXPECT_EQ(count("attr 7 4"), 1);
      EXPECT_EQ(count("attr 27 " + std::string(textChars > 8000 ? "2" : "1")), 1);
      // Deleting inside the loop also clears the way for the next round's CREATE TABLE under the
      // same name.
      ASSERT_EQ(remove(xqts(), name), 0);
      EXPECT_TRUE(queryFile(file, "SELECT name FROM sqlite_master WHERE name='model'").empty());
    }
  }
}

// Platforms other than SYNAPSE and TERADATA take backquoted names and a
// STRING slice column, and a connection text with DBMAX_TEXT set.
TEST_F(BackendTest, OtherPlatformsDeclareBackquotedColumns) {
  session.platform = 8;
  const std::string payload = "a model for another platform";
  ASSERT_EQ(publish(xqts(), "main.model", payload), 0) << ::testing::PrintToString(journalTexts());
  // Only the columns are backquoted; the table name keeps double quotes. SQLite calls its primary
  // database "main", so readBack finds the table without a separate file.
  EXPECT_EQ(count("exec CREATE TABLE \"main\".\"model\" (`_index_` BIGINT, `_blob_` STRING, `_offset_` BIGINT, "
                  "`_size_` BIGINT)"),
            1);
  EXPECT_EQ(readBack("model"), payload);
  EXPECT_EQ(remove(xqts(), "main.model"), 0);
}

// The first information type whose value offers the bulk add chooses the
// cursor type; none gives 0.
TEST_F(BackendTest, CursorTypeFollowsTheInformationTypes) {
  struct Case {
    std::vector<int32_t> offering;
    int32_t cursorType;
  };
  // The pairs fix the precedence: 150 wins over 144 and gives 1, and 146 wins over 167 and gives
  // 0. A lone 146 gives the same 0 as no offer at all.
  const Case cases[] = {{{146}, 0}, {{167}, 3}, {{150}, 1}, {{144}, 2}, {{}, 0}, {{150, 144}, 1}, {{167, 146}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursorType);
    control->reset();
    // All four types first get a value without the bulk add, then the offered ones are
    // overwritten. The two values differ only in bit 0x10000, so that bit decides.
    for (int32_t info : {146, 167, 150, 144}) control->setInfo(info, 0x20);
    for (int32_t info : c.offering) control->setInfo(info, 0x10000 | 0x20);
    ASSERT_EQ(publish(xqts(), "model", "payload"), 0);
    EXPECT_EQ(count("attr 6 " + std::to_string(c.cursorType)), 1);
    // Without this drop the next case would publish onto an existing table and fail.
    run("DROP TABLE model");
  }
}

// The four- and six-column layouts with each accepted type are model
// tables; other names, types or counts are not, and are kept.
TEST_F(BackendTest, SynapseDeleteRecognisesTheModelLayouts) {
  struct Case {
    const char* columns;
    bool model;
  };
  // The name and type of the slice column are judged together: in four columns, plain "blob"
  // passes as VARBINARY but not as VARCHAR, while the six-column layout takes VARCHAR and refuses
  // VARBINARY. Integer columns may be INT, INTEGER or BIGINT.
  const Case cases[] = {
      {"_index_ BIGINT, _blob_ VARCHAR(8000), _offset_ BIGINT, _size_ BIGINT", true},
      {"_index_ INTEGER, _blob_ NVARCHAR(100), _offset_ INT, _size_ INTEGER", true},
      {"_index_ BIGINT, _blob_ VARBINARY(100), _offset_ BIGINT, _size_ BIGINT", true},
      {"_index_ BIGINT, _blob_ BINARY(100), _offset_ BIGINT, _size_ BIGINT", true},
      {"_index_ BIGINT, blob VARBINARY(100), _offset_ BIGINT, _size_ BIGINT", true},
      {"\"index\" INT, type BIGINT, count INT, \"offset\" INT, size BIGINT, blob VARCHAR(10)", true},
      {"\"index\" INT, type BIGINT, count INT, \"offset\" INT, size BIGINT, blob VARBINARY(10)", false},
      {"id BIGINT, _blob_ VARCHAR(8000), _offset_ BIGINT, _size_ BIGINT", false},
      {"_index_ BIGINT, _blob_ BLOB, _offset_ BIGINT, _size_ BIGINT", false},
      {"_index_ VARCHAR(8), _blob_ VARCHAR(8000), _offset_ BIGINT, _size_ BIGINT", false},
      {"_index_ BIGINT, blob VARCHAR(100), _offset_ BIGINT, _size_ BIGINT", false},
      {"_index_ BIGINT, _blob_ VARCHAR(8000), _offset_ BIGINT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    // Clears the journal so that a message from an earlier refused table cannot satisfy this case.
    xqk::clearCaptures();
    run(std::string("CREATE TABLE t (") + c.columns + ")");
    EXPECT_EQ(remove(xqts(), "t"), c.model ? 0 : kMismatch);
    EXPECT_EQ(tables().size(), c.model ? 0u : 1u);
    if (!c.model) {
      EXPECT_TRUE(journalHas("Table t does not appear to be a model table."));
      // A refused table is still there and would block the next CREATE TABLE t.
      run("DROP TABLE t");
    }
  }
}

TEST_F(BackendTest, SynapseFailureAfterTheCreateDropsTheTable) {
  // The bulk call comes after the create, so this failure leaves a table that publish itself made
  // and has to remove.
  control->failCall(XQTS_KIND_STMT, XQTS_STMT_BULK_OPERATION, 1, XQTS_ERROR);
  EXPECT_EQ(publish(xqts(), "model", "payload"), XQTS_ERROR);
  EXPECT_THAT(tables(), Not(Contains("model")));
  // This time the table exists before the call. Publish must fail without dropping it or adding
  // rows, because it is not publish's own table.
  run("CREATE TABLE model (x INT)");
  EXPECT_EQ(publish(xqts(), "model", "payload"), XQTS_ERROR);
  EXPECT_THAT(tables(), Contains("model"));
  EXPECT_EQ(query("SELECT count(*) FROM model")[0][0], "0");
}

// ---------------------------------------------------------------- connections
TEST_F(BackendTest, ConnectionTextsPerPlatform) {
  struct Case {
    int32_t platform;
    xqts::ConnectMode mode;
    const char* given;
    const char* expected;
  };
  // An existing dbmax_text is matched without regard to case and changed in place, from 10 to
  // 8192, keeping its spelling; only a text without it gets the setting appended. On TERADATA the
  // mode picks MODE='A' for publishing and MODE='T' for scoring. An empty text stays empty.
  const Case cases[] = {
      {kTeradata, xqts::ConnectMode::kPublish, "DSN=td;UID=ada", "DSN=td;UID=ada;MODE='A';CLIENT_ENCODING=UTF8;"},
      {kTeradata, xqts::ConnectMode::kScore, "DSN=td;UID=ada", "DSN=td;UID=ada;MODE='T';CLIENT_ENCODING=UTF8;"},
      {kSynapse, xqts::ConnectMode::kPublish, "DSN=syn", "DSN=syn;NCHAR_AS_CHAR=YES;"},
      {8, xqts::ConnectMode::kPublish, "DSN=x;dbmax_text=10;UID=a", "DSN=x;dbmax_text=8192;UID=a;"},
      {8, xqts::ConnectMode::kPublish, "DSN=x", "DSN=x;DBMAX_TEXT=8192;"},
      {kSynapse, xqts::ConnectMode::kPublish, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    setConnection(c.given);
    EXPECT_EQ(xqts::connectionText(options(), c.platform, c.mode, pool), c.expected);
  }
}

TEST_F(BackendTest, ConnectFailuresAndEmptyTexts) {
  for (Backend* b : {&xqts(), &tera()}) {
    SCOPED_TRACE(b->module);
    for (int32_t platform : {kSynapse, kTeradata}) {
      // The older module serves TERADATA only, so the SYNAPSE round applies to the newer one
      // alone.
      if (b == &tera() && platform == kSynapse) continue;
      session.platform = platform;
      xqk::clearCaptures();
      control->addDiagnostic("28000", 18456, "login refused for ada");
      control->failCall(XQTS_KIND_DBC, XQTS_DBC_CONNECT, 1, XQTS_ERROR);
      // Two statuses are involved: the caller gets kDbConnError, while the journal carries
      // kConnectFailed along with the driver's message.
      EXPECT_EQ(publish(*b, "model", "payload"), kDbConnError);
      EXPECT_TRUE(journalHas("login refused for ada"));
      EXPECT_TRUE(journalHasStatus(kConnectFailed));
      EXPECT_TRUE(journalHas("host=[db.example] user=[ada] database=[sales]"));
      setConnection("");
      EXPECT_EQ(remove(*b, "model"), XQS_INVALID);
      EXPECT_TRUE(journalHasStatus(XQS_INVALID));
      // Restores a usable connection text; with the empty one, the next round's publish would not
      // get as far as the scripted connect failure.
      useSqlite();
    }
  }
}

// ---------------------------------------------------------------- TERADATA, recorded
class TeradataTest : public BackendTest {
 protected:
  // Must follow the base SetUp, which sets the platform to SYNAPSE. Switching to the recording
  // afterwards works because publish, remove and score read the connection text anew.
  void SetUp() override {
    BackendTest::SetUp();
    useRecording();
    session.platform = kTeradata;
  }
  static constexpr char kCreate[] =
      "exec CREATE SET TABLE \"db\".\"model\" (ModelName VARCHAR(128) CHARACTER SET UNICODE NOT CASESPECIFIC, "
      "ModelKL2 BLOB(2097088000), ModelFormats BLOB(2097088000), ModelUUID VARCHAR(36) CHARACTER SET UNICODE NOT "
      "CASESPECIFIC, Notes VARCHAR(512) CHARACTER SET UNICODE NOT CASESPECIFIC) UNIQUE PRIMARY INDEX (ModelName)";
  // Name and type code pairs in the column order of kCreate, in the form presetTable takes. The
  // delete test varies single entries of it.
  static constexpr char kModelColumns[] = "ModelName:-9;ModelKL2:-4;ModelFormats:-4;ModelUUID:12;Notes:12;";
};

TEST_F(TeradataTest, PublishSendsTheTableTheBindingsAndThePieces) {
  for (Backend* b : {&xqts(), &tera()}) {
    // Pieces hold up to 64000 bytes, so 64000 go out in one put and 64001 need a second put of 1
    // byte.
    for (int64_t size : {int64_t(64000), int64_t(64001)}) {
      SCOPED_TRACE(std::string(b->module) + " " + std::to_string(size));
      control->reset();
      ASSERT_EQ(publish(*b, "db.model", std::string(size_t(size), 'p')), 0) << ::testing::PrintToString(journalTexts());
      // The name is bound with 24 bytes, 4 for each of the 6 characters of ZOVOQA. Parameters 2
      // and 3 are sent later by token, and the put lines carry the token, not the parameter
      // number: token 1 gets the 4 bytes 0001, token 2 the payload.
      const std::vector<std::string> expected = {
          kCreate,
          "prepare INSERT INTO \"db\".\"model\" (ModelName, ModelKL2, ModelFormats, ModelUUID, Notes) VALUES (?, ?, ?, ?, ?)",
          "bind 1 kind 3 dir 1 type -9 size 24 buffer 24 length 24 value ZOVOQA",
          "bind 2 kind 2 dir 1 type -4 size 0 buffer 64000 length -2 token 1",
          "bind 3 kind 2 dir 1 type -4 size 0 buffer 64000 length -2 token 2",
          "bind 4 kind 3 dir 1 type -9 size 36 buffer -1 length -1",
          "bind 5 kind 3 dir 1 type -9 size 512 buffer -1 length -1",
          "execute",
          "put 1 4 0001",
          "put 2 64000",
      };
      std::vector<std::string> got;
      for (const auto& l : recorded())
        if (l != "connect" && l.rfind("disconnect", 0) != 0) got.push_back(l);
      // Has to stop the test here, since the iterator arithmetic below would run past the end of a
      // shorter list.
      ASSERT_GE(got.size(), expected.size());
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(expected.size())), expected);
      const std::vector<std::string> tail = size > 64000 ? std::vector<std::string>{"put 2 1 p", "commit"}
                                                         : std::vector<std::string>{"commit"};
      EXPECT_EQ(std::vector<std::string>(got.begin() + long(expected.size()), got.end()), tail);
    }
  }
}

// A failed insert rolls back and gives 0x9ABFE08F; the newer back end drops
// the table, the older one leaves it.
TEST_F(TeradataTest, FailedInsertRollsBackAndDropsOnlyInTheNewerBackEnd) {
  struct Case {
    const char* name;
    void (*script)(XqedcmTestControl*);
  };
  const Case cases[] = {
      {"unknown token",
       [](XqedcmTestControl* c) {
         // The bindings hand out tokens 1 and 2, so the 3 matches neither and the insert fails
         // after the first value.
         const intptr_t tokens[] = {1, 3};
         c->setDataTokens(tokens, 2);
       }},
      {"put fails", [](XqedcmTestControl* c) { c->failCall(XQTS_KIND_STMT, XQTS_STMT_PUT_DATA, 2, XQTS_ERROR); }},
      {"commit fails",
       [](XqedcmTestControl* c) { c->failCall(XQTS_KIND_DBC, XQTS_DBC_END_TRANSACTION, 1, XQTS_ERROR); }},
  };
  for (const Case& c : cases) {
    for (Backend* b : {&xqts(), &tera()}) {
      SCOPED_TRACE(std::string(c.name) + " " + b->module);
      control->reset();
      xqk::clearCaptures();
      // Runs after the reset, so that the scripted failure is in place for this publish.
      c.script(control);
      EXPECT_EQ(publish(*b, "db.model", "payload"), kPublishError);
      EXPECT_EQ(count("rollback"), 1);
      EXPECT_TRUE(journalHasStatus(kPublishError));
      EXPECT_EQ(count("exec DROP TABLE \"db\".\"model\""), b == &xqts() ? 1 : 0);
    }
  }
}

TEST_F(TeradataTest, DeleteChecksDifferBetweenTheBackEnds) {
  struct Case {
    const char* columns;
    XQStatus xqtsResult;
    XQStatus teraResult;
  };
  // The third row separates the modules: ModelKL2 has the right name but type 12 instead of -4.
  // The newer one compares types and refuses, while the older one accepts the names and drops the
  // table. An extra column or a wrong name is refused by both, each with its own status.
  const Case cases[] = {
      {kModelColumns, 0, 0},
      {"ModelName:-9;ModelKL2:-4;ModelFormats:-4;ModelUUID:12;Notes:12;Extra:4;", kMismatch, kNotAModelTable},
      {"ModelName:-9;ModelKL2:12;ModelFormats:-4;ModelUUID:12;Notes:12;", kMismatch, 0},
      {"ModelName:-9;ModelKL3:-4;ModelFormats:-4;ModelUUID:12;Notes:12;", kMismatch, kNotAModelTable},
  };
  for (const Case& c : cases) {
    for (Backend* b : {&xqts(), &tera()}) {
      SCOPED_TRACE(std::string(c.columns) + " " + b->module);
      control->reset();
      xqk::clearCaptures();
      control->presetTable("\"db\".\"model\"", c.columns);
      const XQStatus expected = b == &xqts() ? c.xqtsResult : c.teraResult;
      EXPECT_EQ(remove(*b, "db.model"), expected);
      EXPECT_EQ(count("exec DROP TABLE \"db\".\"model\""), expected == 0 ? 1 : 0);
      // The older module puts the connection's database, sales, in front of the name; the newer
      // one reports the name as it was passed.
      if (expected == kNotAModelTable) EXPECT_TRUE(journalHas("Table sales.db.model does not appear"));
      if (expected == kMismatch) EXPECT_TRUE(journalHas("Table db.model does not appear"));
    }
  }
}

// The six arguments of the scoring call, with and without a query, an
// output key and options.
TEST_F(TeradataTest, ScoringBindsTheSixArguments) {
  struct Case {
    const char* query;
    const char* key;
    const char* options;
    std::vector<std::string> values;
  };
  // The second case shows the defaults: without a query, one is built from the quoted input
  // database and table; without a key, OUTKEY says NO PRIMARY INDEX; null options leave an empty
  // value after "OPTIONS=".
  const Case cases[] = {
      {"SELECT a FROM src", "id", "THREADS=4",
       {"INQUERY=SELECT a FROM src", "MODELTABLE=db.model", "MODELNAME=ZOVOQA", "OUTTABLE=out.scored", "OUTKEY=id",
        "OPTIONS=THREADS=4"}},
      {"", "", nullptr,
       {"INQUERY=SELECT * FROM \"in\".\"src\"", "MODELTABLE=db.model", "MODELNAME=ZOVOQA", "OUTTABLE=out.scored",
        "OUTKEY=NO PRIMARY INDEX", "OPTIONS="}},
  };
  ActionInfo& a = parms->job.metadata.actionInfo;
  setText(a.modelDatabase, storage[0], "db");
  setText(a.modelTableName, storage[1], "model");
  setText(a.inputDatabaseName, storage[2], "in");
  setText(a.inputTableName, storage[3], "src");
  setText(a.outputDatabaseName, storage[4], "out");
  setText(a.outputTableName, storage[5], "scored");
  for (const Case& c : cases) {
    setText(a.inputQuery, storage[6], c.query);
    setText(a.outputTableKeys, storage[7], c.key);
    parms->job.scoringOptions = const_cast<char*>(c.options);
    for (Backend* b : {&xqts(), &tera()}) {
      SCOPED_TRACE(std::string(c.query) + " " + b->module);
      control->reset();
      // Needed by the newer module, which reads the model table's columns before the call.
      control->presetTable("\"db\".\"model\"", kModelColumns);
      ASSERT_EQ(score(*b), 0) << ::testing::PrintToString(journalTexts());
      EXPECT_EQ(count("prepare CALL ZOV_SYSFNLIB.ZOV_SCORE_JZ(?, ?, ?, ?, ?, ?)"), 1);
      std::vector<std::string> values;
      for (const auto& l : recorded()) {
        const size_t at = l.find(" value ");
        // The 7 skips " value " itself, leaving text such as "OUTKEY=id".
        if (l.rfind("bind ", 0) == 0 && at != std::string::npos) values.push_back(l.substr(at + 7));
        if (l.rfind("bind ", 0) == 0) EXPECT_THAT(l, HasSubstr("kind 3 dir 1 type -9"));
      }
      EXPECT_EQ(values, c.values);
      // The condition 1=0 yields the column descriptions without any rows, which is all the layout
      // check needs.
      EXPECT_EQ(count("exec SELECT * FROM \"db\".\"model\" WHERE 1=0"), b == &xqts() ? 1 : 0);
    }
  }
}

TEST_F(TeradataTest, ScoringChecksTheModelTableOnlyInTheNewerBackEnd) {
  ActionInfo& a = parms->job.metadata.actionInfo;
  setText(a.modelTableName, storage[1], "notamodel");
  setText(a.inputQuery, storage[6], "SELECT 1");
  EXPECT_EQ(score(xqts()), XQTS_ERROR);  // the table is not there
  // The table now exists but has a single column, so the result moves from a statement error to a
  // layout mismatch.
  control->presetTable("\"notamodel\"", "id:4;");
  EXPECT_EQ(score(xqts()), kMismatch);
  EXPECT_EQ(count("prepare CALL"), 0);
  control->addDiagnostic("42000", 7, "the procedure found no model");
  control->scriptStatement("ZOV_SCORE_JZ", XQTS_ERROR);
  EXPECT_EQ(score(tera()), XQTS_ERROR);
  // Nothing was reset since the newer module's two refusals, so this one call is the older
  // module's.
  EXPECT_EQ(count("prepare CALL"), 1);
  EXPECT_TRUE(journalHas("the procedure found no model"));
}

TEST_F(TeradataTest, ALongCallFailsBeforeAnythingIsSent) {
  ActionInfo& a = parms->job.metadata.actionInfo;
  setText(a.modelTableName, storage[1], "model");
  // Makes a query of 4107 characters, too long for the argument buffer.
  setText(a.inputQuery, storage[6], "SELECT " + std::string(4100, 'x'));
  // With a valid model table in place, the newer module's layout check passes and the length is
  // what fails.
  control->presetTable("\"model\"", kModelColumns);
  for (Backend* b : {&xqts(), &tera()}) {
    SCOPED_TRACE(b->module);
    EXPECT_EQ(score(*b), XQS_BUFFER_SMALL);
    EXPECT_EQ(count("prepare"), 0);
    EXPECT_EQ(count("bind"), 0);
  }
}

// Names that only look quoted never reach the table services.
TEST_F(TeradataTest, HostileNamesAreRefusedBeforeAnyStatement) {
  // The faults are text after a closing quote, an unclosed quote, an empty middle part, three
  // parts, which TERADATA does not take, and an empty name.
  for (const char* name : {"\"a\"; DROP TABLE t; SELECT \"b\"", "[x] ; DROP TABLE t", "\"open", "a..b", "a.b.c",
                           "`q`tail", ""}) {
    for (Backend* b : {&xqts(), &tera()}) {
      SCOPED_TRACE(std::string(name) + " " + b->module);
      // The count is compared around both operations, so even a connect would show up.
      const int64_t calls = control->calls();
      EXPECT_EQ(publish(*b, name, "payload"), XQS_INVALID);
      EXPECT_EQ(remove(*b, name), XQS_INVALID);
      EXPECT_EQ(control->calls(), calls);
    }
  }
  EXPECT_EQ(std::string(control->record()), "");
  // A doubled quote inside a quoted name is valid and is passed on still doubled.
  ASSERT_EQ(publish(xqts(), "\"we\"\"ird\"", "p"), 0);
  EXPECT_EQ(count("exec CREATE SET TABLE \"we\"\"ird\" ("), 1);
  // A dot inside quotes does not separate parts, so this name has two parts, not three.
  ASSERT_EQ(publish(tera(), "db.\"my.table\"", "p"), 0);
  EXPECT_EQ(count("exec CREATE SET TABLE \"db\".\"my.table\" ("), 1);
}

}  // namespace
