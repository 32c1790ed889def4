// The S3 driver on the in-memory S3 store and the file extension's S3 engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "s3_fixture.h"
#include "xqk/host.h"

using namespace ufstest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// An entry as "relative name|directory flag|permissions|size|detail|time".
std::string rendered(const XQUFSObjectInfo* e) {
  // Null permissions or detail show as "-", which differs from the ten dashes of a plain object's
  // permissions. The time is cut to whole seconds, giving for example
  // "a/x|0|----------|3|STANDARD|1700000000".
  return std::string(e->relName, e->relNameLen) + "|" + std::to_string(e->isDirectory) + "|" +
         (e->permissions ? e->permissions : "-") + "|" + std::to_string(e->size) + "|" +
         (e->detail1 ? std::string(e->detail1, e->detail1Len) : std::string("-")) + "|" +
         std::to_string(static_cast<int64_t>(e->modified));
}
// Reads just the entries that count covers, so a zeroed listing renders as an empty vector and
// matches the {} of the failing cases.
std::vector<std::string> rendered(const XQUFSDirectoryListing& l) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < l.count; ++i) out.push_back(rendered(l.entries[i]));
  return out;
}

class S3DriverTest : public S3Test {};

TEST_F(S3DriverTest, ListingsOfTheStore) {
  put("a/x", "abc", 1700000000.0);
  // An empty object whose key ends in a slash acts as a directory marker. Together with "a/sub/y"
  // it still yields a single "a/sub/" entry, while "e/", which has nothing but its marker, is
  // reported as an empty directory.
  put("a/sub/", "", 0, nullptr);
  put("a/sub/y", "yy");
  put("e/", "", 0, nullptr);
  put("f/g", "1");
  put("\xc3\xbc/\xe6\x97\xa5\xe6\x9c\xac.txt", "12345", 1600000000.0, "GLACIER");
  struct Case {
    const char* path;
    XQStatus status;
    std::vector<std::string> entries;
    // Index of the listing item the store fails to deliver, or -1 for none. Dropping item 1 of
    // "a/" fails the listing but keeps "a/sub/", which came before it; dropping item 0 leaves no
    // entry.
    int64_t dropItem = -1;
  };
  // The path "f" has no trailing slash, so its listing names the directory "f/" itself and not the
  // "f/g" inside it.
  const Case cases[] = {
      {"a/", 0, {"a/sub/|1|d---------|0|-|0", "a/x|0|----------|3|STANDARD|1700000000"}},
      {"a/x", XQUFS_NOT_A_DIRECTORY, {}},
      {"nothing/", XQUFS_NOT_A_DIRECTORY, {}},
      {"e/", XQUFS_DIRECTORY_EMPTY, {}},
      {"a/", XQUFS_LIST_FAILED, {"a/sub/|1|d---------|0|-|0"}, 1},
      {"a/", XQUFS_LIST_FAILED, {}, 0},
      {"\xc3\xbc/", 0, {"\xc3\xbc/\xe6\x97\xa5\xe6\x9c\xac.txt|0|----------|5|GLACIER|1600000000"}},
      {"f", 0, {"f/|1|d---------|0|-|0"}},
  };
  XQUFS* o = connected();
  // Taken after the connect, so the connection's own memory is part of the baseline and each case
  // has to return to exactly this number.
  const size_t blocks = xqk::liveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Set on each pass, so that -1 also withdraws the drop of the case before.
    store->dropItem(c.dropItem);
    XQUFSDirectoryListing l{};
    EXPECT_EQ(o->listDirectory(o, c.path, std::strlen(c.path), &l), c.status);
    EXPECT_EQ(rendered(l), c.entries);
    for (int64_t i = 0; i < l.count; ++i) {
      EXPECT_EQ(l.entries[i]->name, nullptr);
      EXPECT_EQ(l.entries[i]->relNameLen, std::strlen(l.entries[i]->relName));
    }
    // A failed listing may hold entries already delivered, so it is released like a complete one;
    // the two checks below show that neither a store listing nor a kernel block stays behind.
    EXPECT_EQ(o->releaseDirectoryListing(o, &l), 0u);
    EXPECT_EQ(store->liveListings(), 0);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // The root path of the parameters is not joined to the path.
  EXPECT_EQ(calls(1)[0], "isdir bkt a/");
}

TEST_F(S3DriverTest, ReadsAtTheCurrentPositionAndAtAnOffset) {
  std::string data(200, '\0');
  // Each byte equals its own offset, so the content read shows where the read started.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  put("r/data", data);
  XQUFS* o = connected();
  XQUFSDirectoryListing l{};
  ASSERT_EQ(o->listDirectory(o, "r/", 2, &l), 0u);
  ASSERT_EQ(l.count, 1);
  XQUFSObjectInfo* e = l.entries[0];
  char buf[256];
  int64_t n = 100;
  ASSERT_EQ(o->rewind(o), 0u);
  ASSERT_EQ(o->readBytes(o, e, buf, &n, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(std::string(buf, size_t(n)), data.substr(0, 100));
  n = 50;
  // A null entry goes on with the object read last: the first read took bytes 0 to 99, this one
  // takes 100 to 149 and leaves the position at 150.
  ASSERT_EQ(o->readBytes(o, nullptr, buf, &n, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(std::string(buf, size_t(n)), data.substr(100, 50));
  EXPECT_EQ(o->priv->ctx->readPos, 150u);
  n = 5;
  // An explicit offset reads from there without moving the current position, which stays at 150.
  ASSERT_EQ(o->readBytes(o, e, buf, &n, 10), 0u);
  EXPECT_EQ(std::string(buf, size_t(n)), data.substr(10, 5));
  EXPECT_EQ(o->priv->ctx->readPos, 150u);
  n = 100;
  // Only 50 of the 200 bytes remain after position 150, so a request for 100 succeeds with a count
  // of 50. The end is reported by the next read, with a count of 0.
  ASSERT_EQ(o->readBytes(o, nullptr, buf, &n, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(n, 50);
  n = 10;
  EXPECT_EQ(o->readBytes(o, nullptr, buf, &n, XQUFS_CURRENT_POSITION), XQS3_END);
  EXPECT_EQ(n, 0);
  // Call 0 is the connect and calls 1 and 2 come from the listing. The rewind logs nothing, so
  // call 3 is the first read.
  EXPECT_EQ(calls(3)[0], "read bkt r/data 0 100");
  o->releaseDirectoryListing(o, &l);
  n = 10;
  // Releasing the listing also drops the remembered object, so a null entry now names nothing and
  // the answer is not found where it was the end before.
  EXPECT_EQ(o->readBytes(o, nullptr, buf, &n, XQUFS_CURRENT_POSITION), XQUFS_NOT_FOUND);
}

TEST_F(S3DriverTest, ObjectInformation) {
  put("d/file.txt", "hello", 1650000000.0, "STANDARD");
  put("d/sub/z", "z");
  put("q/aa", "1");
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  struct Case {
    const char* path;
    XQStatus status;
    std::string rendered;
    bool named;
  };
  // A leading slash is dropped from the relative name but kept in name, which repeats the path as
  // asked. "d/sub" has no object of its own and counts as a directory because "d/sub/z" lies under
  // it, with or without the trailing slash.
  const Case cases[] = {
      {"d/file.txt", 0, "d/file.txt|0|----------|5|STANDARD|1650000000", true},
      {"/d/file.txt", 0, "d/file.txt|0|----------|5|STANDARD|1650000000", true},
      {"d/sub", 0, "d/sub|1|-|0|-|0", true},
      {"d/sub/", 0, "d/sub/|1|-|0|-|0", true},
      {"d/missing", XQUFS_NOT_FOUND, "", false},
      // A key that only begins another key's name is not that object.
      {"q/a", XQUFS_NOT_FOUND, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    XQUFSObjectInfo* info = newInfo(o);
    EXPECT_EQ(o->objectInfo(o, c.path, std::strlen(c.path), info), c.status);
    if (c.status == 0) {
      EXPECT_EQ(rendered(info), c.rendered);
      EXPECT_EQ(std::string(info->name, info->nameLen), c.path);
    }
    // The record is released after a not-found answer too; it was allocated after the baseline was
    // taken, so the block count would stay too high otherwise.
    EXPECT_EQ(o->releaseObjectInfo(o, info), 0u);
    EXPECT_EQ(store->liveListings(), 0);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(S3DriverTest, DeletionKeys) {
  XQUFS* o = connected();
  put("a/x");
  put("a/sub/y");
  put("a/sub/w");
  XQUFSDirectoryListing l{};
  ASSERT_EQ(o->listDirectory(o, "a/", 2, &l), 0u);
  ASSERT_EQ(l.count, 2);
  char nameXY[] = "x/y", slashXY[] = "/x/y";
  // Hand-made records with just a name, whereas listing entries have a null name and just a
  // relative name. The deletion takes its key from whichever is there and puts a slash in front
  // unless one is present, so "x/y" and "/x/y" both become "/x/y".
  XQUFSObjectInfo named{};
  named.name = nameXY;
  named.nameLen = 3;
  XQUFSObjectInfo slashed{};
  slashed.name = slashXY;
  slashed.nameLen = 4;
  XQUFSObjectInfo empty{};
  struct Case {
    const char* what;
    XQUFSObjectInfo* info;
    XQStatus status;
    std::vector<std::string> calls;
  };
  // No object "x/y" was ever put, so the first two cases also show that deleting an absent key
  // succeeds. The directory entry turns into one recursive call that removes both keys under
  // "a/sub/", and a record without a name is refused before the store is called.
  const Case cases[] = {
      {"name x/y", &named, 0, {"delete bkt /x/y"}},
      {"name /x/y", &slashed, 0, {"delete bkt /x/y"}},
      {"listing entry", l.entries[1], 0, {"delete bkt /a/x"}},
      {"listing directory", l.entries[0], 0, {"deldir bkt /a/sub/ 1"}},
      {"no name", &empty, XQS_INVALID, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t m = mark();
    EXPECT_EQ(o->deleteObject(o, c.info), c.status);
    EXPECT_EQ(calls(m), c.calls);
  }
  EXPECT_EQ(store->objectCount("bkt"), 0);
  EXPECT_EQ(store->liveListings(), 0);
  // The cases point at this listing's entries, so it has to last until the loop is done.
  o->releaseDirectoryListing(o, &l);
}

TEST_F(S3DriverTest, WriteStreamsThroughTheFileExtension) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  int callerValue = 7;
  XQUFSWriteStream ws{};
  ws.callerValue = &callerValue;
  // The length counts UTF-8 bytes: 4 for "out/", 5 for the name with its two-byte accented letters
  // and 4 for ".csv" make 13.
  ASSERT_EQ(o->openWriteStream(o, "out/\xc3\xa9t\xc3\xa9.csv", 13, &ws, 0), 0u);
  ASSERT_NE(ws.s3Stream, nullptr);
  const XQIoeS3OpenRecord& r = hooks->lastOpen;
  // The engine name is a fixed field of 8 characters padded with spaces, so it is read by length
  // and not up to a terminator.
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(r.engine), 8), U"S3      ");
  EXPECT_EQ(r.access, 2);
  EXPECT_EQ(r.disposition, 1);
  // The caller's pointer has to reach the open request unchanged.
  EXPECT_EQ(r.callerValue, &callerValue);
  EXPECT_EQ(r.recordFormat, 1);
  EXPECT_EQ(r.reserved0, 0);
  EXPECT_EQ(r.flags, uint64_t{XQIOE_S3_PUBLISH});
  EXPECT_NE(r.connection, nullptr);
  ASSERT_NE(r.bucket, nullptr);
  EXPECT_EQ(std::string(r.bucket->text, r.bucket->length), "bkt");
  EXPECT_STREQ(hooks->lastPath, "out/\xc3\xa9t\xc3\xa9.csv");
  EXPECT_STREQ(hooks->lastPurpose, "publish s3");
  EXPECT_EQ(o->writeBytesToStream(o, &ws, "hello ", 6), 0u);
  EXPECT_EQ(o->writeBytesToStream(o, &ws, "world", 5), 0u);
  EXPECT_EQ(object("out/\xc3\xa9t\xc3\xa9.csv"), "<missing>");  // the object appears at the close
  EXPECT_EQ(o->closeWriteStream(o, &ws), 0u);
  // The close clears the handle and returns the stream's memory, though the XQUFSWriteStream
  // record itself is the caller's.
  EXPECT_EQ(ws.s3Stream, nullptr);
  EXPECT_EQ(object("out/\xc3\xa9t\xc3\xa9.csv"), "hello world");
  EXPECT_EQ(hooks->openFiles, 0);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(S3DriverTest, WriteStreamFailures) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  struct Case {
    const char* what;
    const char* path;
    // Statuses expected from the three calls; the second row holds the faults given to the file
    // extension. A fault comes back unchanged, as 0x80BFD103 does from the open. After a failed
    // open there is no stream, so a write is invalid while a close succeeds as a no-op.
    XQStatus open, write, close;
    XQStatus failOpen = 0, failWrite = 0, failClose = 0;
    bool failTranscoder = false;
  };
  const Case cases[] = {
      {"empty path", "", XQUFS_LIST_FAILED, XQS_INVALID, 0},
      {"open fails", "k", 0x80BFD103, XQS_INVALID, 0, 0x80BFD103},
      {"write fails", "k", 0, 0x80BFD105, 0, 0, 0x80BFD105},
      {"close fails", "k", 0, 0, 0x80BFD106, 0, 0, 0x80BFD106},
      {"no transcoder", "k", XQS_UNSUPPORTED, XQS_INVALID, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zero withdraws the fault of the case before, so the three are assigned on each pass.
    hooks->failOpen = c.failOpen;
    hooks->failWrite = c.failWrite;
    hooks->failClose = c.failClose;
    if (c.failTranscoder) xqk::failFactory("xqnlsTPCreateToXQChar");
    XQUFSWriteStream ws{};
    EXPECT_EQ(o->openWriteStream(o, c.path, std::strlen(c.path), &ws, 0), c.open);
    // Cleared right after the open, so that a factory fault cannot hit the write or the close.
    xqk::clearFaults();
    EXPECT_EQ(ws.s3Stream != nullptr, c.open == 0);
    EXPECT_EQ(o->writeBytesToStream(o, &ws, "abc", 3), c.write);
    EXPECT_EQ(o->closeWriteStream(o, &ws), c.close);
    // Holds even when the write or the close itself failed: the close has to give up the file and
    // its memory whatever status it returns.
    EXPECT_EQ(hooks->openFiles, 0);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(S3DriverTest, TheS3ExtensionLoadsAtTheFirstConnectThatCanLoadIt) {
  // The create needs no S3 extension, so the object exists before the load fault is set; the load
  // happens in the connect.
  XQUFS* o = make({.port = 9000, .flag = 1});
  xqk::failExtensionLoad("xqs3");
  EXPECT_EQ(o->connect(o), XQS_UNAVAILABLE);
  xqk::clearFaults();
  bool journaled = false;
  for (const auto& l : xqk::journalLines())
    journaled |= l.severity == XQ_SEV_ERROR && l.text == "XQUFSConnectS3: Could not load XQS3 extension";
  EXPECT_TRUE(journaled);
  XQUFSDirectoryListing l{};
  EXPECT_EQ(o->listDirectory(o, "", 0, &l), XQUFS_NOT_CONNECTED);
  // The same object connects once the fault is gone, so a failed load is not remembered. The log
  // then has a single connect line, with an empty host because the texts give none.
  const int64_t m = mark();
  EXPECT_EQ(o->connect(o), 0u);
  EXPECT_THAT(calls(m), ElementsAre("connect tls=1 port=9000 host="));
  // A flag byte other than 1 asks for no TLS.
  XQUFS* plain = make({.port = 80, .flag = 2});
  EXPECT_EQ(plain->connect(plain), 0u);
  EXPECT_EQ(calls(m + 1)[0], "connect tls=0 port=80 host=");
}

TEST_F(S3DriverTest, AfterAFailedConnectEveryOperationSaysNotConnected) {
  put("k", "data");
  XQUFS* o = make();
  char buf[8];
  int64_t n = 4;
  XQUFSObjectInfo info{};
  char key[] = "k";
  // The record names an existing object, so a refused read or delete is due to the missing
  // connection and not to a missing name.
  info.relName = key;
  info.relNameLen = 1;
  XQUFSDirectoryListing l{};
  XQUFSWriteStream ws{};
  // Runs once before any connect and once after a failed one. writeBytes is the exception: it is
  // unsupported whatever the connection's state.
  auto everyOperation = [&](XQStatus want) {
    EXPECT_EQ(o->listDirectory(o, "", 0, &l), want);
    EXPECT_EQ(o->readBytes(o, &info, buf, &n, 0), want);
    EXPECT_EQ(o->objectInfo(o, "k", 1, &info), want);
    EXPECT_EQ(o->deleteObject(o, &info), want);
    EXPECT_EQ(o->openWriteStream(o, "k", 1, &ws, 0), want);
    EXPECT_EQ(o->writeBytesToStream(o, &ws, "x", 1), want);
    EXPECT_EQ(o->closeWriteStream(o, &ws), want);
    EXPECT_EQ(o->writeBytes(o), XQS_UNSUPPORTED);
  };
  everyOperation(XQUFS_NOT_CONNECTED);
  store->failNext(XQS3_OP_CONNECT, 1, XQS3_UNREACHABLE);
  EXPECT_EQ(o->connect(o), XQS3_UNREACHABLE);
  const int64_t m = mark();
  everyOperation(XQUFS_NOT_CONNECTED);
  // The refusals come from the driver itself: nothing is logged after the failed connect, and the
  // object the delete named still has its data.
  EXPECT_THAT(calls(m), IsEmpty());
  EXPECT_EQ(object("k"), "data");
}

TEST_F(S3DriverTest, AFailedCreateLeavesNothing) {
  const size_t blocks = xqk::liveBlocks();
  // Unlike the S3 extension, which the connect loads, the file extension is needed by the create
  // itself.
  xqk::failExtensionLoad("xqioe");
  EXPECT_EQ(make(), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  int failures = 0;
  // Fails the first allocation, then the second and so on, until a create gets through because it
  // makes fewer than nth allocations. Each failed create must leave the block count as it was.
  for (int nth = 1; nth < 50; ++nth) {
    xqk::failAllocation(nth);
    XQUFS* o = make();
    xqk::clearFaults();
    if (o) {
      destroy(o);
      break;
    }
    ++failures;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
  }
  // Guards against an empty pass: if the faults missed the create's allocations, the loop would
  // end early with few failures.
  EXPECT_GE(failures, 8);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  // Store kind 3 without parameters makes no object.
  XQUFSParms p{};
  p.storeKind = XQUFS_STORE_S3;
  // driverParms is still null here.
  EXPECT_EQ(ext->create(ext, &p, nullptr, nullptr), nullptr);
}

}  // namespace
