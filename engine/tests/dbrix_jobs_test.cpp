// The Databricks client's jobs: the run parameters and their option list,
// the dispatch with its staging on the local DBFS root, the wait with the
// removal of the job's temporary files, and the status and summary.
#include <cstring>
#include <functional>
#include <regex>

#include "dbrix_fixture.h"
#include "dbrix_job.h"
#include "xq/uuid.h"

namespace {

using namespace dbrixtest;
using xqtest::statusesOf;
using Strings = std::vector<std::string>;

class DbrixJobsTest : public DbrixTest {
 protected:
  // The record lives in its own pool, so destroying the pool releases it whole. That comes first,
  // while the extension that made the record still exists; the base then destroys the context and
  // the extension.
  void TearDown() override {
    if (rp) xq::destroyObject(rp->pool);
    DbrixTest::TearDown();
  }
  // Replaces the current record, so pointers taken from the earlier one, such as its mainProgram,
  // are dead after this call. If the creation fails, rp is null and neither TearDown nor the next
  // call destroys a pool twice.
  DbrixRunParameters* fresh() {
    if (rp) xq::destroyObject(rp->pool);
    rp = ext->ops.createRunParameters(ext);
    return rp;
  }
  // The option vectors the Java dispatch received.
  Strings dispatched() {
    Strings out;
    // An entry reads "dispatch([-a, b])": ten characters before the options and two after, hence
    // the size less 12. The bracket in the prefix keeps the "dispatch.staged(" entries out.
    for (const std::string& c : javaLog())
      if (c.rfind("dispatch([", 0) == 0) out.push_back(c.substr(10, c.size() - 12));
    return out;
  }
  // The log's entries that begin with the prefix.
  Strings logged(const std::string& prefix) {
    Strings out;
    for (const std::string& c : javaLog())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // The captured output lines (severity 2) of the call context's journal.
  Strings capturedLines() {
    Strings out;
    // Reading the journal does not empty it, unlike the Java log: a case may call this and
    // textLines on the same lines, and has to call clearCaptures before it looks at a new round.
    for (const auto& l : xqtest::linesOf("context"))
      if (l.severity == 2) out.push_back(l.text);
    return out;
  }
  // A fresh record with two-byte blobs for the three programs and the grid
  // parameters: its program.
  DbrixKL2BlobParms* withFourBlobs() {
    // Null when no record could be made, so callers assert on the result. The four path fields
    // stay unset, which leaves it to the dispatch to name all four files.
    if (!fresh()) return nullptr;
    DbrixKL2BlobParms* p = rp->mainProgram;
    p->itemStoreBlob = "is";
    p->itemStoreBlobLength = 2;
    p->programBlob = "ds";
    p->programBlobLength = 2;
    p->keepListBlob = "kl";
    p->keepListBlobLength = 2;
    rp->gridParmsData = "gp";
    rp->gridParmsDataLength = 2;
    return p;
  }
  // Owned through its pool; null until the first fresh() and after a failed one.
  DbrixRunParameters* rp = nullptr;
};

// ------------------------------------------------------------ option list

class DbrixOptionListTest : public DbrixJobsTest {
 protected:
  // The option list of the record, built on the test's thread.
  std::pair<bool, Strings> optionList(int failAt = 0, bool throwing = false) {
    // Answers the builder's own result first, where true means that it failed, and then the
    // strings the vector holds at that point, so that a list cut short can be compared too. Each
    // call starts a new vector, so one record can be listed several times.
    return withJava([&](JNIEnv* env) {
      // The frame takes the local references made below and drops them together at the pop, which
      // is why the strings are copied out of the vector before it.
      env->PushLocalFrame(16);
      ArgumentVectorMetadata* rec = jniCreateArgumentVector(jniModuleOf(ext), ext, env, ctx->journal, ctx->pool);
      if (failAt > 0) rec->vector = xqtest::failingVector(env, failAt, throwing);
      const bool failed = createJobSubmissionArgumentVector(ext, ctx, env, rec, rp);
      Strings v = xqtest::vectorStrings(env, rec->vector);
      // Even when an add raised, the builder has to hand the thread back with no exception
      // pending.
      EXPECT_FALSE(env->ExceptionCheck());
      env->PopLocalFrame(nullptr);
      return std::make_pair(failed, v);
    });
  }
};

// A fresh record on a context with a REST URL and a token.
TEST_F(DbrixOptionListTest, AFreshRecordSendsTheContextAndTheFixedOptions) {
  ASSERT_NE(fresh(), nullptr);
  // The three sub-records come with the record, so the cases fill their fields without creating
  // them first.
  EXPECT_NE(rp->mainProgram, nullptr);
  EXPECT_NE(rp->resourceManagement, nullptr);
  EXPECT_NE(rp->sqlParms, nullptr);
  // Nothing was set on the record: the URL and the token come from the call context, and "-cnbo 1"
  // and "-oft 0" are sent as defaults. "-databricks" stands alone, without a value.
  EXPECT_EQ(optionList(), std::make_pair(false, Strings{"-resturl", "https://adb.example", "-token", "dapi-token",
                                                        "-cnbo", "1", "-oft", "0", "-databricks"}));
}

// A record that cannot be made whole leaves nothing behind and journals
// nothing.
TEST_F(DbrixOptionListTest, ARecordThatCannotBeMadeLeavesNothing) {
  // Taken before any attempt, since the fixture's own extension and context already hold pools and
  // blocks; the check is for no growth, not for zero.
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(ext->ops.createRunParameters(ext), nullptr);
  // Fails each of the first four allocations from the record's pool in turn. With nth at 3, two
  // blocks exist already when the third fails, and both have to go together with the pool.
  for (int nth = 1; nth <= 4; ++nth) {
    xqk::failPoolAllocation("XQDBRIX Run Parameters Memory Pool", nth);
    EXPECT_EQ(ext->ops.createRunParameters(ext), nullptr) << nth;
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  EXPECT_TRUE(xqk::journalLines().empty());
}

// The edge cases of the list: what is left out, the trace rule, the order.
TEST_F(DbrixOptionListTest, EdgeCasesOfTheList) {
  const Strings head{"-resturl", "https://adb.example", "-token", "dapi-token", "-cnbo", "1"};
  // Places a row's options on either side of "-databricks": the valued ones go before it, the
  // flags and the "-p" parameters after it. A row with options ahead of "-resturl" cannot use this
  // and spells out its whole list.
  auto with = [&](Strings middle, Strings tail) {
    Strings v = head;
    v.insert(v.end(), middle.begin(), middle.end());
    v.push_back("-databricks");
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // Static, so that the lambdas in the table can name the arrays without capturing them, and so
  // that the pointers stored in a record stay valid.
  static const char* params[] = {"a=1", "b=2", "c=3"};
  static const char* columns[] = {"c1", "c2"};
  // A value out of range is left out together with its option, without failing the build: an
  // outputFileType of 100 removes even the "-oft 0" that a fresh record sends. The trace rows show
  // two separate rules: traceOn with level 0 sends "-t 10" and no "-v", while level 150 loses its
  // "-t" but still brings "-v".
  const struct {
    const char* what;
    std::function<void(DbrixRunParameters*)> fill;
    Strings vector;
  } rows[] = {
      {"out of range", [](auto* r) { r->dbPort = 70000; r->jobType = 10; r->outputFileType = 100; }, with({}, {})},
      {"trace on, level 0", [](auto* r) { r->traceOn = 1; }, with({"-oft", "0", "-t", "10"}, {})},
      {"level 12", [](auto* r) { r->traceLevel = 12; }, with({"-oft", "0", "-t", "12"}, {"-v"})},
      {"level 150", [](auto* r) { r->traceLevel = 150; }, with({"-oft", "0"}, {"-v"})},
      {"level 9 with verbose", [](auto* r) { r->traceLevel = 9; r->verbose = 1; }, with({"-oft", "0", "-t", "9"}, {"-v"})},
      {"empty texts", [](auto* r) { r->inputSchemaName = ""; r->optJ = ""; r->mainProgram->programFile = ""; },
       with({"-oft", "0"}, {})},
      {"three parameters last",
       [](auto* r) { r->parameterList = params; r->parameterCount = 3; r->keepTemp = 1; r->overwrite = 1; },
       with({"-oft", "0"}, {"-f", "-keeptemp", "-p", "a=1", "-p", "b=2", "-p", "c=3"})},
      {"eleven-digit rmots, negative rmit",
       [](auto* r) { r->resourceManagement->rmots = 12345678901; r->resourceManagement->rmit = -3; },
       with({"-oft", "0"}, {})},
      {"resource management in its order",
       [](auto* r) {
         // The values are set with rmse before rmsem, yet the list has "-rmsem" first: the order
         // belongs to the builder, not to the caller. The ten digits of 1234567890 are sent, where
         // the row above loses its eleven-digit value.
         auto* m = r->resourceManagement;
         m->rmit = 1; m->rmot = 2; m->rmots = 1234567890; m->rmse = 4; m->rmsem = 5; m->rmtimeout = 6;
       },
       with({"-oft", "0", "-rmit", "1", "-rmot", "2", "-rmots", "1234567890", "-rmsem", "5", "-rmse", "4",
             "-rmtimeout", "6"},
            {})},
      {"two SQL columns",
       [](auto* r) { r->sqlParms->sqlSo = "so"; r->sqlParms->sqlStatement = "select 1"; r->sqlParms->sqlColumns = columns;
                     // The count tells how many entries of the array are read; each column gets a
                     // "-sqlcl" of its own instead of one joined value.
                     r->sqlParms->sqlColumnCount = 2; },
       with({"-oft", "0", "-sqlso", "so", "-sqlstmt", "select 1", "-sqlcl", "c1", "-sqlcl", "c2"}, {})},
      {"program and numbers",
       [](auto* r) {
         // Written in full because "-dbport" and the program's files come before "-resturl". The
         // 5000000000 for dbMaxText does not fit in 32 bits and has to arrive undamaged.
         r->dbPort = 1521; r->mainProgram->itemStoreFile = "/i"; r->mainProgram->programFile = "/p";
         r->mainProgram->keepListFile = "/k"; r->mainProgram->keepListColumns = "x,y"; r->dbServer = "db";
         r->userFormatFile = "/uf"; r->gridParmsFile = "/gp"; r->tempFolder = "/t"; r->jobType = 9;
         r->gridWorkerNodes = 4; r->sessionCei = 7; r->dbMaxText = 5000000000; r->bytesPerCharacter = 3;
       },
       {"-dbport", "1521", "-is", "/i", "-ds", "/p", "-kl", "/k", "-klc", "x,y", "-resturl", "https://adb.example",
        "-token", "dapi-token", "-dbserver", "db", "-uf", "/uf", "-gp", "/gp", "-tmp", "/t", "-cnbo", "1", "-type", "9",
        "-gwn", "4", "-oft", "0", "-cei", "7", "-dbmxtxt", "5000000000", "-bpc", "3", "-databricks"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A new record for each row, so that no field set by an earlier row reaches the next list.
    ASSERT_NE(fresh(), nullptr);
    r.fill(rp);
    EXPECT_EQ(optionList(), std::make_pair(false, r.vector));
  }
}

// The first add that fails (raising or answering false) ends the list.
TEST_F(DbrixOptionListTest, TheFirstFailedAddEndsTheList) {
  ASSERT_NE(fresh(), nullptr);
  // Level 12 would add "-t", "12" and "-v" near the end, so there are later options that would
  // show if the builder went on after the failure.
  rp->traceLevel = 12;
  for (bool throwing : {true, false}) {
    SCOPED_TRACE(throwing);
    // Adds 1 and 2 are "-resturl" and its value; add 3, "-token", fails. The two strings already
    // added stay in the vector, and the result is true for both kinds of failure.
    EXPECT_EQ(optionList(3, throwing), std::make_pair(true, Strings{"-resturl", "https://adb.example"}));
  }
}

// ----------------------------------------------------------------- dispatch

// A record with nothing to stage asks for no UUID and makes no DBFS call;
// the vector is built and dispatched.
TEST_F(DbrixJobsTest, NothingToStageMakesNoNameAndNoDbfsCall) {
  ASSERT_NE(fresh(), nullptr);
  // Armed so that asking for a UUID would fail: a status of 0 then shows that no name was
  // generated.
  xqk::failFactory("xqUuidGenerate");
  EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
  const Strings log = javaLog();
  ASSERT_EQ(log.size(), 1u) << log.at(1);
  EXPECT_EQ(log[0], "dispatch([-resturl, https://adb.example, -token, dapi-token, -cnbo, 1, -oft, 0, -databricks])");
  EXPECT_TRUE(rootListing().empty());
  EXPECT_TRUE(xqtest::linesOf("context").empty());
}

// Names: the folder, "/", "dbfscli_" and the UUID's text; "/tmp/dbfscli_"
// without a folder; two names differ. The job's Java side finds the files
// with the blobs' bytes.
TEST_F(DbrixJobsTest, StagedBlobsAreNamedFromTheirFolderAndAUuid) {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // A UUID's text is 32 hex digits and 4 dashes, with no terminator, so the string below is built
  // from exactly 36 units. They are ASCII, so narrowing each one loses nothing.
  XQChar wide[36];
  ASSERT_EQ(xqUuidToStr(bytes, wide), 0u);
  const std::string uuid(wide, wide + 36);
  const std::string program = "print('hello')";
  // The slash is added even when the folder ends in one: "/data/jobs/" gives
  // "/data/jobs//dbfscli_" and the UUID. The file system treats the doubled slash as one, so the
  // file is still found.
  for (const char* folder : {"/data/jobs", "/data/jobs/", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(folder ? folder : "(none)");
    ASSERT_NE(fresh(), nullptr);
    rp->tempFolder = folder;
    rp->mainProgram->programBlob = program.data();
    rp->mainProgram->programBlobLength = program.size();
    rp->mainProgram->itemStoreBlob = "items";
    rp->mainProgram->itemStoreBlobLength = 5;
    // Only the first name gets these bytes. The item store carries the expected UUID although the
    // program's blob was set first, so the item store is staged first; the program's name can be
    // checked by its pattern alone.
    xqk::presetUuid(bytes);
    ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
    const std::string expected = (folder ? std::string(folder) + "/" : std::string("/tmp/")) + "dbfscli_" + uuid;
    EXPECT_EQ(rp->mainProgram->itemStoreFile, expected);
    ASSERT_NE(rp->mainProgram->programFile, nullptr);
    EXPECT_TRUE(std::regex_match(std::string(rp->mainProgram->programFile),
                                 std::regex(".*/dbfscli_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_STRNE(rp->mainProgram->programFile, rp->mainProgram->itemStoreFile);
    EXPECT_EQ(readAll(onRoot(rp->mainProgram->programFile)), program);
    EXPECT_EQ(logged("dispatch.staged"),
              (Strings{"dispatch.staged(-is, items)", "dispatch.staged(-ds, " + program + ")"}));
  }
}

// What is staged, what is copied, and which name each gets.
TEST_F(DbrixJobsTest, StagingEdgeCases) {
  const std::string formats = (localDir / "formats").string();
  writeAll(formats, "local formats");
  fs::create_directories(onRoot("/caller"));
  writeAll(onRoot("/caller/is"), "caller's item store");
  // Held in a variable because the check after the dispatch compares addresses: the field has to
  // keep the caller's very pointer, not a copy of its text.
  const char* callerIs = "/caller/is";

  // An item store of length 0 is not staged; grid parameters of length 0
  // are an empty file whose name is recorded.
  ASSERT_NE(fresh(), nullptr);
  // Its length stays 0, and for the item store the length decides. For the grid parameters below
  // it is the non-null pointer that counts, even with no bytes behind it.
  rp->mainProgram->itemStoreBlob = "unused";
  rp->mainProgram->itemStoreFile = callerIs;
  rp->gridParmsData = "";
  ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
  EXPECT_EQ(rp->mainProgram->itemStoreFile, callerIs);
  ASSERT_NE(rp->gridParmsFile, nullptr);
  EXPECT_TRUE(fs::exists(onRoot(rp->gridParmsFile)));
  EXPECT_EQ(fs::file_size(onRoot(rp->gridParmsFile)), 0u);
  // One open and one close with no write between them: an empty blob still makes the file but
  // sends no block.
  EXPECT_EQ(logged("DbfsClient."), (Strings{"DbfsClient.openFile(" + std::string(rp->gridParmsFile) + ", true)",
                                            "DbfsClient.closeStream(1)"}));

  // A local file and data: only the file is copied, to a new name.
  ASSERT_NE(fresh(), nullptr);
  // Both sources are set at once to show that the local file wins and the data is ignored; the log
  // holds one copy and no stream calls.
  rp->localUserFormatFile = formats.c_str();
  rp->userFormatData = "data";
  rp->userFormatDataLength = 4;
  ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
  ASSERT_NE(rp->userFormatFile, nullptr);
  EXPECT_EQ(readAll(onRoot(rp->userFormatFile)), "local formats");
  EXPECT_EQ(logged("DbfsClient."), Strings{"DbfsClient.copyFileFromLocal(" + formats + ", " +
                                           rp->userFormatFile + ")"});

  // A local file with a target set: the copy goes there.
  ASSERT_NE(fresh(), nullptr);
  rp->localUserFormatFile = formats.c_str();
  rp->userFormatFile = "/caller/uf";
  ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
  EXPECT_STREQ(rp->userFormatFile, "/caller/uf");
  EXPECT_EQ(readAll(onRoot("/caller/uf")), "local formats");

  // Data with a target set: a new name replaces it.
  ASSERT_NE(fresh(), nullptr);
  rp->userFormatData = "data";
  rp->userFormatDataLength = 4;
  rp->userFormatFile = "/caller/uf";
  ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
  ASSERT_NE(rp->userFormatFile, nullptr);
  EXPECT_NE(std::string(rp->userFormatFile), "/caller/uf");
  EXPECT_EQ(readAll(onRoot(rp->userFormatFile)), "data");
  // The file from the step before is still whole: data goes to a newly named file and never into
  // the target the caller had set.
  EXPECT_EQ(readAll(onRoot("/caller/uf")), "local formats");
}

// The open of the program's file fails: the item store stays recorded,
// nothing after it is staged, and what Java printed reaches the journal.
TEST_F(DbrixJobsTest, AFailedStagingEndsTheDispatchWithItsOutput) {
  DbrixKL2BlobParms* p = withFourBlobs();
  ASSERT_NE(p, nullptr);
  withJava([](JNIEnv* env) { xqtest::javaPrintFirst(env, "DbfsClient.openFile", "opening\n"); });
  // The first open, for the item store, goes through and the second, for the program, throws. Each
  // open prints "opening" before that, which is why the line is expected twice.
  throwAt("DbfsClient.openFile", "no room", 2);
  EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), kFailed);
  EXPECT_NE(p->itemStoreFile, nullptr);
  EXPECT_EQ(p->programFile, nullptr);
  EXPECT_EQ(p->keepListFile, nullptr);
  EXPECT_EQ(rp->gridParmsFile, nullptr);
  EXPECT_EQ(capturedLines(), (Strings{"opening", "opening"}));
  // The exception's text comes first and the captured output after it, since the output is passed
  // on when the dispatch ends.
  EXPECT_EQ(textLines("context"), (Strings{"no room", "opening", "opening"}));
  EXPECT_TRUE(dispatched().empty());
  // No folder was set, so the file lies under "tmp", and the listing counts that folder as well.
  EXPECT_EQ(rootListing().size(), 2u) << "the item store's file and its folder";
}

// The captured output of a successful dispatch reaches the journal from
// trace level 10 on; a failed one always.
TEST_F(DbrixJobsTest, CapturedOutputFollowsTheTraceLevel) {
  withJava([](JNIEnv* env) { xqtest::javaPrintFirst(env, "dispatch", "job accepted\n"); });
  // The two levels on either side of the threshold: 9 keeps the output back, 10 journals it.
  for (int level : {9, 10}) {
    SCOPED_TRACE(level);
    ASSERT_NE(fresh(), nullptr);
    rp->traceLevel = level;
    EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
    EXPECT_EQ(capturedLines(), level >= 10 ? Strings{"job accepted"} : Strings{});
    xqk::clearCaptures();
  }
  // dispatch throws: its report and the output, and no missing method.
  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "dispatch", "cluster gone", 1); });
  ASSERT_NE(fresh(), nullptr);
  EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), kFailed);
  // The report gives the exception and its one cause, then the output follows. This record's trace
  // level was never set, so it is the failure that lets "job accepted" through.
  EXPECT_EQ(textLines("context"), (Strings{"cluster gone", "cause 1", "job accepted"}));
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>(3, 0)) << "text lines only";
}

// An attach failure: its status, the failure, nothing else.
TEST_F(DbrixJobsTest, ADispatchWithoutJavaDoesNothing) {
  ASSERT_NE(fresh(), nullptr);
  // There is a blob to stage, so a null programFile at the end shows that staging never began, not
  // that it had nothing to do.
  rp->mainProgram->programBlob = "x";
  rp->mainProgram->programBlobLength = 1;
  // Fails one attach only, so the helpers that attach a thread afterwards to read the Java log
  // still work.
  jni()->steering->failAttaches(1);
  EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), kFailed);
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{dbrix::ATTACH_FAILED});
  EXPECT_TRUE(statusesOf("default").empty());
  EXPECT_TRUE(javaLog().empty());
  EXPECT_EQ(rp->mainProgram->programFile, nullptr);
}

// The dispatch attaches and detaches the thread once; the staging's
// operations run inside its frame.
TEST_F(DbrixJobsTest, OneAttachAndOneDetachPerDispatch) {
  ASSERT_NE(fresh(), nullptr);
  auto* p = rp->mainProgram;
  p->itemStoreBlob = "is";
  p->itemStoreBlobLength = 2;
  p->programBlob = "ds";
  p->programBlobLength = 2;
  const std::string uf = (localDir / "uf").string();
  writeAll(uf, "uf");
  rp->localUserFormatFile = uf.c_str();
  // Both counts are read right beside the dispatch, with no helper call between them, because the
  // helpers attach threads of their own.
  const XQJniCounts before = threadCounts();
  ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
  const XQJniCounts after = threadCounts();
  EXPECT_EQ(after.attaches - before.attaches, 1);
  EXPECT_EQ(after.detaches - before.detaches, 1);
  // Read once and counted twice: a second read would find the log already emptied.
  const Strings log = javaLog();
  auto count = [&](const std::string& prefix) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("DbfsClient."), 7) << "two streams of three calls, one copy";
  EXPECT_EQ(count("dispatch.staged"), 3);
}

// ------------------------------------------------------- status and summary

TEST_F(DbrixJobsTest, VersionAndTrackingUrlTexts) {
  // A marker address that is only compared, never read through. It tells an operation that sets
  // the text to null from one that does not write it at all.
  char* const untouched = reinterpret_cast<char*>(0x1);
  char* text = untouched;
  uint64_t length = 99;
  EXPECT_EQ(ext->ops.getSparkVersion(ext, ctx, &text, &length), 0u);
  // The length is 5 and leaves out the terminator; reading one byte more shows that the terminator
  // is there.
  EXPECT_EQ(std::string(text, length + 1), std::string("3.5.0\0", 6));
  withJava([](JNIEnv* env) {
    xqtest::javaReturnEmpty(env, "DbfsClient.getSparkVersion");
    xqtest::javaReturnEmpty(env, "getTrackingURL");
  });
  // The two operations treat an empty Java string differently: for the version it is a failure,
  // for the tracking URL a success with a null text. Both clear the text and the length.
  EXPECT_EQ(ext->ops.getSparkVersion(ext, ctx, &text, &length), kFailed);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  text = untouched;
  length = 99;
  EXPECT_EQ(ext->ops.getTrackingURL(ext, ctx, &text, &length), 0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);

  withJava([](JNIEnv* env) { xqtest::javaReturnText(env, "getTrackingURL", env->NewStringUTF("https://run/7")); });
  EXPECT_EQ(ext->ops.getTrackingURL(ext, ctx, &text, &length), 0u);
  EXPECT_STREQ(text, "https://run/7");
  EXPECT_EQ(length, 13u);

  text = untouched;
  withJava([](JNIEnv* env) { xqtest::javaReturnNull(env, "getTrackingURL"); });
  // A null string from Java is a failure, unlike an empty one, but it journals nothing; the
  // outputs are cleared all the same.
  EXPECT_EQ(ext->ops.getTrackingURL(ext, ctx, &text, &length), kNoEnvironment);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(xqtest::linesOf("context").empty());

  // A throwing getTrackingURL: its report, a null result, nothing pending.
  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "getTrackingURL", "no run"); });
  EXPECT_EQ(ext->ops.getTrackingURL(ext, ctx, &text, &length), kNoEnvironment);
  EXPECT_EQ(textLines("context"), Strings{"no run"});
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{0});
  withJava([](JNIEnv* env) { xqtest::javaReset(env); });
  // The call after the throwing one succeeds, so the exception did not outlive its own operation.
  EXPECT_EQ(ext->ops.getSparkVersion(ext, ctx, &text, &length), 0u);

  jni()->steering->failAttaches(1);
  text = untouched;
  EXPECT_EQ(ext->ops.getTrackingURL(ext, ctx, &text, &length), kNoEnvironment);
  // When the attach fails the outputs are not written, so a caller may read them only after
  // checking the status.
  EXPECT_EQ(text, untouched);
}

// Each field is filled from a getter of its own, and one that throws or answers null costs just
// that field. With no summary object at all the caller's structure stays as it was, whether the
// call answered null (status 0) or threw (a failure).
TEST_F(DbrixJobsTest, SummaryIsFilledGetterByGetter) {
  JobSummary summary;
  // A non-zero pattern in every byte, so that any write shows in the comparison, even of a null or
  // a zero. The two progress values are exact in binary and compare equal without a tolerance.
  std::memset(&summary, 0x5A, sizeof summary);
  summary.mapProgress = 0.25f;
  summary.reduceProgress = 0.75f;
  const JobSummary before = summary;
  withJava([](JNIEnv* env) { xqtest::javaReturnNull(env, "getJobSummary"); });
  EXPECT_EQ(ext->ops.getJobSummary(ext, ctx, &summary), 0u);
  EXPECT_EQ(std::memcmp(&summary, &before, sizeof summary), 0);

  withJava([](JNIEnv* env) {
    xqtest::javaReset(env);
    xqtest::javaReturnText(env, "JobSummary.getJobStatus", env->NewStringUTF("SUCCEEDED"));
    xqtest::javaReturnText(env, "JobSummary.getJobId", env->NewStringUTF("run-42"));
    xqtest::javaThrowText(env, "JobSummary.getJobName", "no name");
    xqtest::javaReturnText(env, "JobSummary.getTrackingURL", env->NewStringUTF("https://run/42"));
    xqtest::javaReturnNull(env, "JobSummary.getFailureInfo");
    xqtest::javaReturnNumber(env, "JobSummary.getJobState", 2);
    xqtest::javaReturnNumber(env, "JobSummary.getFileSplits", 3);
    xqtest::javaReturnNumber(env, "JobSummary.getInputBytes", 5e9);
    xqtest::javaThrowText(env, "JobSummary.getOutputBytes", "no count");
    xqtest::javaReturnNumber(env, "JobSummary.getTruncations", 7);
  });
  EXPECT_EQ(ext->ops.getJobSummary(ext, ctx, &summary), 0u);
  EXPECT_STREQ(summary.jobStatus, "SUCCEEDED");
  EXPECT_EQ(summary.jobStatusLength, 9u);
  EXPECT_STREQ(summary.jobId, "run-42");
  // The getter threw, yet the fields after it are filled: the name becomes null with length 0 in
  // place of the old pattern, and the exception is reported and cleared before the next getter
  // runs.
  EXPECT_EQ(summary.jobName, nullptr);
  EXPECT_EQ(summary.jobNameLength, 0u);
  EXPECT_STREQ(summary.trackingUrl, "https://run/42");
  EXPECT_EQ(summary.failureInfo, nullptr);
  EXPECT_EQ(summary.failureInfoLength, 0u);
  EXPECT_EQ(summary.jobState, 2);
  EXPECT_EQ(summary.fileSplits, 3);
  EXPECT_EQ(summary.inputRecords, 0);
  // Beyond 32 bits, so a narrowed count would show here.
  EXPECT_EQ(summary.inputBytes, 5000000000);
  EXPECT_EQ(summary.outputBytes, 0);
  EXPECT_EQ(summary.truncations, 7);
  EXPECT_EQ(summary.mapProgress, 0.25f);
  EXPECT_EQ(summary.reduceProgress, 0.75f);
  EXPECT_EQ(textLines("context"), (Strings{"no name", "no count"}));
  // Five texts and eight numbers. The two progress fields keep what the caller put in, as no
  // getter is called for them.
  EXPECT_EQ(logged("JobSummary.").size(), 13u) << "every getter, the progress getters not";

  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "getJobSummary", "no summary"); });
  std::memcpy(&summary, &before, sizeof summary);
  EXPECT_EQ(ext->ops.getJobSummary(ext, ctx, &summary), kNoEnvironment);
  EXPECT_EQ(std::memcmp(&summary, &before, sizeof summary), 0);
}

// ---------------------------------------------------------------- the wait

class DbrixWaitTest : public DbrixJobsTest {
 protected:
  // A record with three program blobs and grid parameters, dispatched.
  void dispatchFourFiles() {
    // Leaves the record as a caller has it after a dispatch, with its four paths set by the
    // staging. A second call in the same case begins with a new record and new names.
    DbrixKL2BlobParms* p = withFourBlobs();
    ASSERT_NE(p, nullptr);
    rp->tempFolder = "/jobs";
    ASSERT_EQ(ext->ops.dispatchJob(ext, ctx, rp), 0u);
    // Copied into strings, since the wait releases the paths and clears the fields. The order is
    // that of the staging, and the deletions are compared in the same order.
    files = {p->itemStoreFile, p->programFile, p->keepListFile, rp->gridParmsFile};
    for (const std::string& f : files) ASSERT_TRUE(fs::exists(onRoot(f))) << f;
    // Empties the log of the staging's calls, so that the cases see those of the wait alone.
    javaLog();
  }
  void expectPathsCleared() {
    EXPECT_EQ(rp->mainProgram->itemStoreFile, nullptr);
    EXPECT_EQ(rp->mainProgram->programFile, nullptr);
    EXPECT_EQ(rp->mainProgram->keepListFile, nullptr);
    EXPECT_EQ(rp->gridParmsFile, nullptr);
  }
  Strings files;
};

// The job's own exit code is the operation's status: a 3 from Java comes back as 3, and the
// clean-up does not change it.
TEST_F(DbrixWaitTest, TheWaitAnswersTheJobsCodeAndRemovesItsFiles) {
  dispatchFourFiles();
  withJava([](JNIEnv* env) { xqtest::javaReturnNumber(env, "waitForCompletion", 3); });
  const size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(ext->ops.waitForCompletion(ext, ctx, rp), 3u);
  expectPathsCleared();
  // One block for each of the four paths goes back to the pool. The count was taken after the
  // dispatch, so the record and its other blocks do not matter.
  EXPECT_EQ(xqk::liveBlocks(), blocks - 4);
  Strings deletes;
  for (const std::string& f : files) deletes.push_back("DbfsClient.deleteFile(" + f + ")");
  EXPECT_EQ(logged("DbfsClient."), deletes);
  // Only the files are deleted; the folder they were staged in stays.
  EXPECT_EQ(rootListing(), Strings{"jobs"});
}

// keepTemp is set after the dispatch and still counts, as the wait reads it. It spares the files
// but not the record's paths, so a case needs its own copies to find them.
TEST_F(DbrixWaitTest, KeptFilesStayButTheirPathsAreCleared) {
  dispatchFourFiles();
  rp->keepTemp = 1;
  EXPECT_EQ(ext->ops.waitForCompletion(ext, ctx, rp), 0u);
  expectPathsCleared();
  EXPECT_TRUE(logged("DbfsClient.").empty());
  for (const std::string& f : files) EXPECT_TRUE(fs::exists(onRoot(f))) << f;
}

// A lost run still cleans up: the exception is reported first and the files are deleted in the
// same attachment. Only a failed attach skips the removal, and then the record keeps its paths.
TEST_F(DbrixWaitTest, AThrowingWaitStillRemovesTheFiles) {
  dispatchFourFiles();
  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "waitForCompletion", "lost the run"); });
  EXPECT_EQ(ext->ops.waitForCompletion(ext, ctx, rp), kNoEnvironment);
  expectPathsCleared();
  EXPECT_EQ(rootListing(), Strings{"jobs"});
  EXPECT_EQ(textLines("context"), Strings{"lost the run"});
  // Without Java nothing is removed.
  dispatchFourFiles();
  jni()->steering->failAttaches(1);
  EXPECT_EQ(ext->ops.waitForCompletion(ext, ctx, rp), kNoEnvironment);
  EXPECT_EQ(rp->mainProgram->programFile, files[1]);
}

// Paths the caller set are the caller's: one with a blob length of 0, and
// one whose blob a failed dispatch never staged, are neither deleted nor
// freed nor cleared.
TEST_F(DbrixWaitTest, TheCallersOwnPathsAreLeftAlone) {
  fs::create_directories(onRoot("/mine"));
  for (const char* f : {"/mine/is", "/mine/ds"}) writeAll(onRoot(f), "mine");
  // This memory is not from the record's pool, so the wait must not release it. The checks at the
  // end compare addresses, which would also catch a path replaced by an equal copy.
  const std::string itemStore = "/mine/is", program = "/mine/ds";  // the caller's own memory
  ASSERT_NE(fresh(), nullptr);
  auto* p = rp->mainProgram;
  p->itemStoreFile = itemStore.c_str();
  p->programFile = program.c_str();
  p->programBlob = "new program";
  p->programBlobLength = 11;
  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "DbfsClient.openFile", "no room"); });
  EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), kFailed);
  // From here a deletion would succeed if it were tried, so the files that remain show that none
  // was.
  withJava([](JNIEnv* env) { xqtest::javaReset(env); });
  EXPECT_EQ(ext->ops.waitForCompletion(ext, ctx, rp), 0u);
  EXPECT_EQ(p->itemStoreFile, itemStore.c_str());
  EXPECT_EQ(p->programFile, program.c_str());
  EXPECT_EQ(readAll(onRoot("/mine/ds")), "mine");
  EXPECT_EQ(readAll(onRoot("/mine/is")), "mine");
  EXPECT_TRUE(logged("DbfsClient.deleteFile").empty());
}

}  // namespace

namespace {

// Every Java method of the job operations, made to throw in turn, leaves
// no exception pending, and the VM's JNI checks stay quiet.
TEST_F(DbrixWaitTest, ThrowingJobMethodsLeaveTheJniStateClean) {
  // Both captures span the whole loop, because a warning may be printed in any round and by any
  // call.
  StdoutCapture out;
  xqtest::StderrCapture err;
  const char* methods[] = {"DbfsClient.openFile", "DbfsClient.writeBlockToFile", "DbfsClient.closeStream",
                           "DbfsClient.copyFileFromLocal", "dispatch", "waitForCompletion", "DbfsClient.deleteFile",
                           "getTrackingURL", "DbfsClient.getSparkVersion", "getJobSummary",
                           "JobSummary.getJobStatus", "JobSummary.getJobId", "JobSummary.getJobName",
                           "JobSummary.getTrackingURL", "JobSummary.getFailureInfo", "JobSummary.getJobState",
                           "JobSummary.getFileSplits", "JobSummary.getInputRecords", "JobSummary.getInputBytes",
                           "JobSummary.getOutputRecords", "JobSummary.getOutputBytes",
                           "JobSummary.getTranscodeErrors", "JobSummary.getTruncations"};
  const std::string uf = (localDir / "uf").string();
  writeAll(uf, "uf");
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    withJava([&](JNIEnv* env) {
      xqtest::javaReset(env);
      xqtest::javaThrowText(env, method, "thrown");
    });
    ASSERT_NE(fresh(), nullptr);
    rp->mainProgram->programBlob = "ds";
    rp->mainProgram->programBlobLength = 2;
    rp->localUserFormatFile = uf.c_str();
    // Four of the methods run while files are staged and so fail the dispatch. The deletion
    // belongs to the wait and the version to a call of its own, so the dispatch still succeeds
    // when these throw. The 11 is the length of "DbfsClient.".
    const bool staging = std::strncmp(method, "DbfsClient.", 11) == 0 && std::strcmp(method, "DbfsClient.deleteFile") &&
                         std::strcmp(method, "DbfsClient.getSparkVersion");
    EXPECT_EQ(ext->ops.dispatchJob(ext, ctx, rp), staging || !std::strcmp(method, "dispatch") ? kFailed : 0u);
    char* text = nullptr;
    uint64_t length = 0;
    // The results are ignored from here on: every operation runs in every round, also after a
    // failed dispatch, so that each method in the list is reached by one of them.
    ext->ops.getTrackingURL(ext, ctx, &text, &length);
    ext->ops.getSparkVersion(ext, ctx, &text, &length);
    JobSummary summary{};
    ext->ops.getJobSummary(ext, ctx, &summary);
    ext->ops.waitForCompletion(ext, ctx, rp);
    EXPECT_EQ(withJava([](JNIEnv* env) { return env->ExceptionCheck(); }), JNI_FALSE);
    // Also shows that the round did call its method: a name that nothing called would leave no
    // report.
    EXPECT_FALSE(textLines("context").empty()) << "the exception's report";
    xqk::clearCaptures();
  }
  // Taking the text puts the standard output back, so the messages of the checks below reach the
  // terminal.
  const std::string printed = out.text() + err.text();
  EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("JNI"), std::string::npos) << printed;
}

}  // namespace
