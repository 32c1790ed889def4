// Long exchanges against the stand-in ZEL server: files uploaded in pieces in
// answer to the server's data requests, and one wait on several connections
// for the next response.
#include <Python.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "client_fixture.h"
#include "upload.h"
#include "watcher.h"
#include "xqioe.h"
#include "zel_fixture.h"

namespace {

using namespace xq;
using Clock = std::chrono::steady_clock;

// The server's digest: 64-bit FNV-1a in hexadecimal.
std::string digest(const std::string& bytes) {
  // The start value is also the result for no bytes at all, so an empty upload has the digest
  // cbf29ce484222325.
  uint64_t h = 0xcbf29ce484222325ull;
  // Reading the bytes as unsigned keeps those above 0x7F from being sign-extended, which would
  // flip the upper bits of the hash.
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
  // Sixteen hexadecimal digits and the terminator.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", (unsigned long long)h);
  return out;
}

// Holds one open connection, a directory for the uploaded files and the steering of the file
// extension. Further connections are collected as tests ask for them, and teardown repeats the
// leak check for each test.
class Exchange : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    xq::test::presetClientOptions();
    // Short texts with at most one insert, so that tests can compare a whole message.
    for (auto [status, text] : std::initializer_list<std::pair<XQStatus, const char*>>{
             {ZEL_FILE_OPEN, "837 [%Us]"}, {ZEL_NOT_CONNECTED, "838"}, {ZEL_EXCHANGE, "836"},
             {ZEL_CAPACITY, "822"}, {ZEL_NO_CONNECTION, "823"}, {ZEL_WATCHER_FULL, "824"}})
      xqk::addMessage(status, text);
    // Kept loaded, so that the file extension's steering outlives each upload's load and release.
    ioeLib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqioe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ioeLib, nullptr);
    // The steering record is reached through the library opened above, so the pointer is good only
    // until that handle is closed.
    hooks = reinterpret_cast<XQIoeTestHooks* (*)()>(dlsym(ioeLib, "xqioeTestHooks"))();
    *hooks = XQIoeTestHooks{};
    // The process id keeps test programs running side by side out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("zel_upload_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    c = open();
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    // The connections go first, since they count as live pools and blocks. The steering is reset
    // while its library is still open, and the counts are compared before the base teardown shuts
    // the kernel down.
    for (ZELConnection* x : others) zelConnectionDestroy(x);
    zelConnectionDestroy(c);
    *hooks = XQIoeTestHooks{};
    dlclose(ioeLib);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
    ClientTest::TearDown();
  }

  static ZELConnection* open() {
    return zelConnectionOpen("127.0.0.1", xq::test::ZelServerSet::get().plain.port(), "alice", "secret", nullptr);
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an upload can open it. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A parameter list of keyed int64 and text values.
  static ZELValueList* params(const std::vector<std::pair<const char*, int64_t>>& ints,
                              const std::vector<std::pair<const char*, const char*>>& texts = {}) {
    // The list is made to the exact size and filled by one running index, integers first: two
    // integers and one text take slots 0, 1 and 2. The caller destroys it.
    ZELValueList* l = zelValueListCreate(int32_t(ints.size() + texts.size()), nullptr);
    int32_t i = 0;
    for (const auto& [k, v] : ints) zelValueListSetInt64(l, i++, k, v);
    for (const auto& [k, v] : texts) zelValueListSetString(l, i++, k, v);
    return l;
  }

  // The argument is the number of writes counted earlier, so it is also the index of the first new
  // one.
  std::string stdoutSince(size_t first) const {
    std::string all;
    const auto w = stdoutWrites();
    for (size_t i = first; i < w.size(); ++i) all += w[i];
    return all;
  }

  static size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The response's results by key, as text.
  static std::map<std::string, std::string> results(ZELResponse* r) {
    std::map<std::string, std::string> out;
    // Reads through the response's own cursor until it gives null, so the results can be collected
    // once. Types other than text are converted as int64.
    while (ZELValue* v = zelResponseGetNextResult(r)) {
      const std::string type = zelValueGetType(v);
      out[zelValueGetKey(v)] = type == "string" ? zelValueGetString(v) : zelValueGetInt64AsString(v);
    }
    return out;
  }

  // The server answers the next action in step: no upload request was left behind.
  void expectInStep(ZELConnection* conn) {
    ZELValueList* none = zelValueListCreate(0, nullptr);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(zelConnectionInvoke(conn, "echo", none), 0u);
    zelValueListDestroy(none);
    ZELMessage* m = zelConnectionReceive(conn);
    ASSERT_NE(m, nullptr);
    ZELResponse* r = zelMessageToResponse(m, conn);
    // A data request still waiting on the connection would be received here in place of the echo's
    // answer, and it would not end an action.
    EXPECT_EQ(zelResponseHasDisposition(r), 1) << "the echo's response, not an upload's";
    EXPECT_EQ(zelResponseGetNMessages(r), 0);
    zelResponseDestroy(r);
    zelMessageDestroy(m);
  }

  // Invokes "delay" on a connection of its own.
  ZELConnection* delayed(int64_t ms, int64_t count = 1) {
    ZELConnection* x = open();
    EXPECT_NE(x, nullptr);
    // Teardown destroys the connection, so callers must not. On return its action is still running
    // or its response is unread, which is what a watcher needs.
    others.push_back(x);
    ZELValueList* l = params({{"ms", ms}, {"count", count}});
    EXPECT_EQ(zelConnectionInvoke(x, "delay", l), 0u);
    zelValueListDestroy(l);
    return x;
  }

  // Receives one response; whether it ended the action.
  static bool receiveOne(ZELConnection* x) {
    ZELMessage* m = zelConnectionReceive(x);
    EXPECT_NE(m, nullptr) << zelConnectionGetLastErrorMessage(x);
    // Without a message it answers true, so a caller sees the action as over and does not wait for
    // more.
    if (!m) return true;
    ZELResponse* r = zelMessageToResponse(m, x);
    const bool last = zelResponseHasDisposition(r) == 1;
    zelResponseDestroy(r);
    zelMessageDestroy(m);
    return last;
  }

  // Only looks at the flag: the response stays unread and the event stays as it is.
  static bool fired(ZELConnection* x) { return (*xqcalFlagWord(x->calConn) & kXQCalFlagResponseFired) != 0; }

  // The log keeps growing, so a test clears the captures first if only its own waits are to count.
  static bool waitedInKernel() {
    const auto calls = xqk::callLog();
    return std::any_of(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("thread.wait", 0) == 0; });
  }

  void* ioeLib = nullptr;
  XQIoeTestHooks* hooks = nullptr;
  std::filesystem::path dir;
  ZELConnection* c = nullptr;
  // Owned by the fixture; tests destroy their watcher before these go.
  std::vector<ZELConnection*> others;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The second term stretches the repeat from 256 to 1,792 bytes. As 65,536 is no multiple of
  // that, the second piece differs from the first, and a piece sent twice or skipped changes the
  // digest. Byte 7 is 917 + 1 = 918, stored as 150.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 7) & 0xFF);
  return s;
}

// Uploads one file per row over a shared connection and checks the response, the printed texts,
// the server's record of the data, and that the connection is still usable or closed as expected.
TEST_F(Exchange, UploadOutcomes) {
  // At 65,536 bytes a piece this takes four, the last of 3,392 bytes, so stops, failures and
  // hang-ups can fall in the middle of the file.
  const std::string big = pattern(200000);
  // The rows are filled by position, so a new field belongs at the end, or each row has to change
  // with it.
  struct Row {
    const char* name;
    std::string bytes;                                        // the file's contents
    std::vector<std::pair<const char*, int64_t>> ints;        // the action's parameters
    std::vector<std::pair<const char*, const char*>> texts;
    // The number of bytes after which reading fails, with -1 for no failure. At 70,000 the server
    // gets one full piece and 4,464 bytes, recorded as "65536,4464,-".
    int64_t failReadAfter = -1;
    bool zeroIndexed = false;
    bool response = true;                                     // a ZELResponse comes back
    std::string lastError;                                    // "" for none
    // One number per piece, with "-" for the end of the data. A record without the final "-" means
    // that the server stopped the upload first; an empty one skips the checks on the data.
    std::string sizes;                                        // the server's record of the answers
    std::map<std::string, int> printed;                       // texts on standard output and how often
    bool staysConnected = true;
    const char* pathOverride = nullptr;                       // "missing", "directory", "fifo": refused
  };
  // The expected last error for a status text of 300 characters: it is kept up to 199 of them.
  const std::string digits = [] {
    std::string d;
    for (int i = 0; i < 199; ++i) d += char('0' + i % 10);
    return d;
  }();
  std::vector<Row> rows = {
      {"empty file", "", {}, {}, -1, false, true, "", "-", {{"upload started", 1}, {"upload done", 1}}},
      {"65,537 bytes in two pieces", pattern(65537), {}, {}, -1, false, true, "", "65536,1,-"},
      {"blank requests passed over", "0123456789", {{"blankRequests", 2}}, {}, -1, false, true, "", "10,-"},
      {"a status stops the data", big, {{"stopAt", 2}}, {}, -1, false, true, "", "65536", {{"upload done", 1}}},
      {"read failure carried to the server", big, {}, {}, 70000, false, true, "", "65536,4464,-"},
      {"intermediate responses", "abc", {{"intermediate", 2}}, {}, -1, false, true, "", "3,-",
       {{"upload started", 1}, {"intermediate 1", 1}, {"intermediate 2", 1}, {"upload done", 1}}},
      {"severity 2", "abc", {{"severity", 2}, {"statusLength", 300}}, {}, -1, false, true, digits, "3,-"},
      {"refused at once", "abc", {{"refuse", 1}}, {}, -1, false, true, "upload refused", ""},
      {"renumbered", "abc", {{"code", 2720001}}, {{"doneMessage", "column[3] is wrong"}}, -1, true, true, "", "3,-",
       {{"column[2] is wrong", 1}}},
      {"missing path", "", {}, {}, -1, false, false, "", "", {}, true, "missing"},
      {"a directory", "", {}, {}, -1, false, false, "", "", {}, true, "directory"},
      {"a FIFO nobody writes to", "", {}, {}, -1, false, false, "", "", {}, true, "fifo"},
      {"server closes mid-exchange", big, {{"hangupAt", 2}}, {}, -1, false, false, "836", "", {}, false},
      {"server closes after a response", big, {{"hangupAt", 2}, {"hangupNote", 1}}, {}, -1, false, true, "836", "",
       {{"closing", 1}}, false},
      {"a kept response goes with its wait", big, {{"hangupAt", 3}, {"progressAfter", 1}}, {}, -1, false, false,
       "836", "", {{"progress", 1}}, false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row in which the server hung up leaves the connection closed, so the next row starts with
    // a new one.
    if (!zelConnectionIsConnected(c)) {
      zelConnectionDestroy(c);
      ASSERT_NE(c = open(), nullptr);
    }
    std::string path = file("in.bin", row.bytes);
    // Opening a FIFO waits for a writer: a late writer ends a wait that the upload should never have begun.
    std::atomic<bool> uploadOver{false}, writerNeeded{false};
    std::thread lateWriter;
    if (row.pathOverride) {
      const std::string kind = row.pathOverride;
      // These rows do not use the file written above; their path is one the upload has to refuse,
      // and the path appears in the error text.
      path = kind == "missing" ? (dir / "none").string() : kind == "fifo" ? (dir / "fifo").string() : dir.string();
      row.lastError = "837 [" + path + "]";
      if (kind == "fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        lateWriter = std::thread([&uploadOver, &writerNeeded, path] {
          // Gives the upload up to ten seconds, 1,000 steps of 10 ms, and leaves early once it has
          // returned.
          for (int i = 0; i < 1000 && !uploadOver; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (uploadOver) return;
          // Set before the open, so the test learns of the wait even though the writer then lets
          // the upload go on.
          writerNeeded = true;
          const int fd = ::open(path.c_str(), O_WRONLY);
          if (fd >= 0) ::close(fd);
        });
      }
    }
    hooks->failReadAfter = row.failReadAfter;
    if (row.zeroIndexed) zelConnectionSetZeroIndexedParameters(c);
    ZELValueList* l = params(row.ints, row.texts);
    // Counted after the parameter list was made, as the list outlives the checks and would
    // otherwise look like a leak.
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks(), out = stdoutWrites().size();

    ZELResponse* r = zelConnectionUpload(c, path.c_str(), l);
    uploadOver = true;
    // The thread uses the two flags by reference and must be joined before they go; a std::thread
    // destroyed while joinable ends the program.
    if (lateWriter.joinable()) lateWriter.join();
    EXPECT_FALSE(writerNeeded) << "the upload waited for a writer";

    EXPECT_EQ(r != nullptr, row.response);
    EXPECT_EQ(zelConnectionGetLastErrorMessage(c), row.lastError);
    EXPECT_EQ(hooks->openFiles, 0) << "the file is closed";
    const std::string printed = stdoutSince(out);
    for (const auto& [text, times] : row.printed) EXPECT_EQ(occurrences(printed, text), size_t(times)) << printed;
    if (r) {
      EXPECT_STREQ(zelResponseGetTypeName(r), "response");
      // One pool more than before means that whatever else the upload created is gone while its
      // response is still in use.
      EXPECT_EQ(xqk::livePools(), pools + 1) << "the response owns the upload pool";
      auto got = results(r);
      if (!row.sizes.empty()) {
        EXPECT_EQ(got["sizes"], row.sizes);
        const bool stopped = row.sizes.back() != '-';
        int64_t sent = 0;
        // Adds up the pieces and skips the end mark: "65536,4464,-" gives 70000. For the last
        // piece the comma is not found, and substr then takes the rest of the text.
        for (size_t at = 0; at < row.sizes.size();) {
          const size_t comma = row.sizes.find(',', at);
          const std::string piece = row.sizes.substr(at, comma - at);
          if (piece != "-") sent += std::stoll(piece);
          at = comma == std::string::npos ? row.sizes.size() : comma + 1;
        }
        EXPECT_EQ(got["bytes"], std::to_string(sent));
        // Only the part of the file that was sent is hashed, so a stopped or failed upload is
        // checked as closely as a whole one.
        EXPECT_EQ(got["digest"], digest(row.bytes.substr(0, size_t(sent)))) << (stopped ? "stopped" : "whole");
        // The constant is too large for int and is therefore unsigned, so it is compared as the
        // positive number 2160054531.
        EXPECT_EQ(got["readStatus"], row.failReadAfter >= 0 ? std::to_string(0x80BFD103) : "0");
      }
      zelResponseDestroy(r);
    }
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(zelConnectionIsConnected(c), row.staysConnected ? 1 : 0);
    if (row.staysConnected) expectInStep(c);
    zelValueListDestroy(l);
    hooks->failReadAfter = -1;
    // The zero-based numbering stays with the connection, so a new one keeps it from changing the
    // messages of later rows.
    if (row.zeroIndexed) {
      zelConnectionDestroy(c);
      ASSERT_NE(c = open(), nullptr);
    }
  }
}

TEST_F(Exchange, UploadTracesItsRequest) {
  ASSERT_EQ(zelConnectionSetBooleanOption(c, "trace_actions", 1), 0);
  ZELValueList* l = params({{"severity", 0}});
  const size_t out = stdoutWrites().size();
  ZELResponse* r = zelConnectionUpload(c, file("t.bin", "x").c_str(), l);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(stdoutSince(out).find("[xqzeltab.upload]"), std::string::npos) << stdoutSince(out);
  zelResponseDestroy(r);
  zelValueListDestroy(l);
}

// The refusal has to come before any work: the call log, cleared just before, must not show the
// file extension being loaded.
TEST_F(Exchange, UploadOnAConnectionNotConnected) {
  ASSERT_EQ(zelConnectionClose(c), 0u);
  xqk::clearCaptures();
  ZELValueList* l = params({});
  EXPECT_EQ(zelConnectionUpload(c, file("x.bin", "x").c_str(), l), nullptr);
  EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), "838");
  for (const std::string& call : xqk::callLog()) EXPECT_NE(call, "ext.load xqioe");
  EXPECT_EQ(zelConnectionUpload(nullptr, "x", l), nullptr);
  zelValueListDestroy(l);
}

// Goes through the reasons for which a watcher or an entry is refused. Adding returns the index of
// the entry, or -1.
TEST_F(Exchange, WatcherRefusals) {
  ZELError* error = zelErrorCreate(nullptr);
  EXPECT_EQ(zelConnectionEventWatcherCreateWithError(0, 100, nullptr, error), nullptr);
  EXPECT_STREQ(zelErrorGetLastErrorMessage(error), "822");
  zelErrorDestroy(error);

  ZELConnectionEventWatcher* w = zelConnectionEventWatcherCreate(2, 1000, "a=1 ");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(zelConnectionEventWatcherGetTypeName(w), "connectioneventwatcher");
  // The trailing blank of the given options is gone.
  EXPECT_STREQ(zelConnectionEventWatcherGetSOptions(w), "a=1");
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, nullptr), -1);
  EXPECT_STREQ(zelConnectionEventWatcherGetLastErrorMessage(w), "823");
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, c), -1) << "nothing pending";
  // No error text goes with this refusal, and the 823 of the call before has been cleared.
  EXPECT_STREQ(zelConnectionEventWatcherGetLastErrorMessage(w), "");
  ZELConnection* a = delayed(0);
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, a), 0);
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, a), 1) << "the same connection takes a second entry";
  // The capacity counts entries, not connections: a holds both of them, so a third is refused.
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, delayed(0)), -1);
  EXPECT_STREQ(zelConnectionEventWatcherGetLastErrorMessage(w), "824");
  EXPECT_EQ(zelConnectionEventWatcherWait(nullptr), -2);
  zelConnectionEventWatcherDestroy(w);
  EXPECT_EQ(zelConnectionIsConnected(a), 1) << "the connections stay";
}

TEST_F(Exchange, WatcherReportsTheFasterFirstThenTheOtherThenTheEnd) {
  ZELConnectionEventWatcher* w = zelConnectionEventWatcherCreate(2, 5000, nullptr);
  ZELConnection* slow = delayed(800);
  ZELConnection* fast = delayed(50);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, slow), 0);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, fast), 1);
  const auto start = Clock::now();
  // The result is the index given when the connection was added, so the faster one reports 1
  // although it answers first.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), 1);
  // The bound lies below the slow connection's 800 ms, so the wait cannot have lasted until that
  // response.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_TRUE(receiveOne(fast));
  EXPECT_EQ(zelConnectionEventWatcherWait(w), 0) << "the finished connection dropped out";
  EXPECT_TRUE(receiveOne(slow));
  // With no entry left the wait ends at once with -2, which differs from the -1 of a timeout.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -2);
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, delayed(0)), -1) << "dropped entries are not reused";
  zelConnectionEventWatcherDestroy(w);
}

TEST_F(Exchange, WatcherReportsSignalledEventsWithoutWaiting) {
  ZELConnectionEventWatcher* w = zelConnectionEventWatcherCreate(2, 5000, nullptr);
  ZELConnection* a = delayed(0);
  ZELConnection* b = delayed(0);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, a), 0);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, b), 1);
  // Both responses are in: the extension has fired both events.
  for (int i = 0; i < 1000 && !(fired(a) && fired(b)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Without both signals the checks below would depend on timing, so the test stops here if five
  // seconds did not bring them.
  ASSERT_TRUE(fired(a) && fired(b));
  xqk::clearCaptures();
  // With both ready, the lower index wins. The kernel log shows that the answer came without a
  // wait.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), 0) << "the first ready entry in order";
  EXPECT_FALSE(waitedInKernel());
  // Waiting does not consume anything: the entry is reported until its response has been received.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), 0) << "still unread, still ready";
  EXPECT_TRUE(receiveOne(a));
  EXPECT_EQ(zelConnectionEventWatcherWait(w), 1);
  EXPECT_FALSE(waitedInKernel());
  EXPECT_TRUE(receiveOne(b));
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -2);
  zelConnectionEventWatcherDestroy(w);
}

// One connection gives three responses, and its entry has to stay until the last of them has been
// read.
TEST_F(Exchange, WatcherRearmsForTheNextResponse) {
  ZELConnectionEventWatcher* w = zelConnectionEventWatcherCreate(1, 5000, nullptr);
  ZELConnection* a = delayed(100, 3);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, a), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zelConnectionEventWatcherWait(w), 0);
    // Only the third response ends the action, after which the final wait finds no entry.
    EXPECT_EQ(receiveOne(a), i == 2);
  }
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -2);
  zelConnectionEventWatcherDestroy(w);
}

TEST_F(Exchange, WatcherWaitsForTheNextResponseNotOnTheSignalOfOneRead) {
  // The time limit of 200 ms is far shorter than the two seconds between responses, so a wait
  // right after a read must time out.
  ZELConnectionEventWatcher* w = zelConnectionEventWatcherCreate(1, 200, nullptr);
  ZELConnection* a = delayed(2000, 2);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, a), 0);
  // Waits that time out until a response is ready.
  auto untilReady = [&] {
    // Up to 100 waits of 200 ms, twenty seconds in all. Any result but a timeout is returned at
    // once, so a dropped entry shows as -2 instead of being retried.
    for (int i = 0; i < 100; ++i)
      if (int32_t got = zelConnectionEventWatcherWait(w); got != -1) return got;
    return -1;
  };
  ASSERT_EQ(untilReady(), 0);
  EXPECT_FALSE(receiveOne(a));
  // The event the first response fired is still signalled; the second
  // response is two seconds away.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -1) << "reported ready on the signal of the response read";
  EXPECT_EQ(untilReady(), 0);
  EXPECT_TRUE(receiveOne(a));
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -2);
  zelConnectionEventWatcherDestroy(w);
}

TEST_F(Exchange, WatcherTimesOutAndDropsClosedConnections) {
  ZELConnectionEventWatcher* w = zelConnectionEventWatcherCreate(2, 100, nullptr);
  ZELConnection* a = delayed(3000);
  ZELConnection* b = delayed(3000);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, a), 0);
  ASSERT_EQ(zelConnectionEventWatcherAddConnection(w, b), 1);
  xqk::clearCaptures();
  auto start = Clock::now();
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -1);
  const auto took = Clock::now() - start;
  // A little below the limit of 100 ms, to allow for the grain of the clocks. The upper bound
  // stays under the 3,000 ms of the delays, so it was the limit that ended the wait and not a
  // response.
  EXPECT_GE(took, std::chrono::milliseconds(90));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_TRUE(waitedInKernel());

  ASSERT_EQ(zelConnectionClose(a), 0u);
  // A timeout and not -2, since the second entry is still live after the first has dropped out.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -1) << "only the other is waited on";
  // Closing the first connection gave no room for a new entry.
  EXPECT_EQ(zelConnectionEventWatcherAddConnection(w, delayed(0)), -1);
  EXPECT_STREQ(zelConnectionEventWatcherGetLastErrorMessage(w), "824") << "the live entries are full";
  ASSERT_EQ(zelConnectionClose(b), 0u);
  // The last connection is closed too, so nothing is left to wait on and the result changes from
  // timeout to end.
  EXPECT_EQ(zelConnectionEventWatcherWait(w), -2);
  zelConnectionEventWatcherDestroy(w);
}

}  // namespace
