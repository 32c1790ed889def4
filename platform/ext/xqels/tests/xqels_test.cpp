// The program runner and the file-system extension, loaded through the
// stand-in kernel: quoting round trips, output of both streams, the end of
// the output, exit statuses, release before the end; private directories and
// tree removal that does not follow links.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kernel_fixture.h"
#include "xq/services.h"
#include "xqels.h"
#include "xqioe.h"

namespace xqtest {
namespace {

namespace fs = std::filesystem;

// Exercises the runner and the file extension from outside, through the function tables that the
// loader returns. The quoting tests call xqelsQuote and xqelsSplit directly, while start() in Els
// quotes a vector that run() splits again, so those runs also depend on the round trip. A captured
// run is read to its end, then its exit event is waited for, then the status is read and the
// process released. Ioe builds on Els, so its tests have both extensions loaded, plus a scratch
// directory that is removed afterwards.
TEST(ElsQuoting, HostileArgumentsRoundTrip) {
  // The empty middle argument has to survive as a word of its own, and the mixtures of quotes and
  // backslashes are where escaping one can change the meaning of the other.
  const std::vector<std::vector<std::u32string>> cases = {
      {U"/bin/echo"},
      {U"a b", U"", U"c"},
      {U"\"", U"\\", U"\\\"", U"\"\\"},
      {U"; rm -rf /", U"$(touch pwned)", U"`id`", U"a\nb", U"tab\there"},
      {U"\u00e9\u4e2d\U0001F600", U"'single'", U"  lead and trail  "},
  };
  for (const auto& argv : cases) {
    std::vector<std::u32string> back;
    ASSERT_TRUE(xqelsSplit(xqelsQuote(argv), &back));
    EXPECT_EQ(back, argv);
  }
}

TEST(ElsQuoting, SplitsPlainWordsAndRefusesBrokenLines) {
  std::vector<std::u32string> argv;
  // Quoted text joins whatever touches it, so "thr ee" followed by x is the single word thr eex.
  // Outer blanks produce no empty words.
  ASSERT_TRUE(xqelsSplit(U"  /bin/prog  one\ttwo \"thr ee\"x ", &argv));
  EXPECT_EQ(argv, (std::vector<std::u32string>{U"/bin/prog", U"one", U"two", U"thr eex"}));
  // argv still holds the four words from above, so finding it empty shows that a split replaces
  // earlier contents. A blank line splits successfully into no words; run() is what refuses it.
  ASSERT_TRUE(xqelsSplit(U"   ", &argv));
  EXPECT_TRUE(argv.empty());
  // Refused in turn: a quote never closed, a line ending in a backslash inside quotes, and a
  // backslash before the letter n.
  for (const char32_t* bad : {U"\"open", U"a \"b\\", U"\"bad \\n escape\""}) EXPECT_FALSE(xqelsSplit(bad, &argv));
}

class Els : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    els = reinterpret_cast<XQElsExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqels"), 5, nullptr));
    ASSERT_NE(els, nullptr);
  }
  // Teardown runs in the reverse order of SetUp, so the extension goes while the base fixture is
  // still up.
  void TearDown() override {
    xq::destroyObject(els);
    KernelTest::TearDown();
  }

  // Runs the vector; the exit event is the test's.
  XQStatus start(const std::vector<std::u32string>& argv, bool capture, XQElsProcess** proc, XQEvent* event = nullptr) {
    // The record only points at the text, so the line is kept in a member that outlives the call.
    // run() copies it, so a later start() may overwrite it.
    line = xqelsQuote(argv);
    XQElsRunRecord r{};
    r.command = reinterpret_cast<const XQChar*>(line.c_str());
    r.exitEvent = event;
    // run() captures only when both fields are set this way; otherwise both streams go to
    // /dev/null.
    if (capture) {
      r.output = XQELS_OUTPUT_CAPTURE;
      r.streams = XQELS_STREAMS_BOTH;
    }
    return els->run(els, &r, 0, nullptr, proc);
  }

  // Stops at the first nonzero status, whatever it is, so a caller that cares must check the end
  // with a read of its own.
  static std::string readAll(XQElsProcess* p) {
    std::string out;
    // Smaller than some expected outputs: the eight characters of a b;$(x) need at least two
    // reads.
    char buf[7];
    int64_t n = 0;
    while (p->readOutput(p, 1, buf, sizeof buf, &n, nullptr) == 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  XQElsExt* els = nullptr;
  std::u32string line;
};

TEST_F(Els, CapturesBothStreamsAndReportsTheEndAndTheStatus) {
  // The status is the exit code, or 128 plus the signal number: a shell that sends itself SIGTERM,
  // 15, reports 143.
  struct Row {
    const char* script;
    std::string output;
    int32_t status;
  } rows[] = {
      {"printf out; printf err >&2; exit 0", "outerr", 0},
      {"printf 'a b;$(x)'; exit 3", "a b;$(x)", 3},
      {"kill -TERM $$", "", 128 + 15},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    XQEvent* ev = xq::service<xq::EventCreateFn>(h, xq::K_EVENT_CREATE)(h, nullptr, nullptr, "exit");
    XQElsProcess* p = nullptr;
    ASSERT_EQ(start({U"/bin/sh", U"-c", xqk::widenUtf8(r.script)}, true, &p, ev), 0u);
    EXPECT_EQ(readAll(p), r.output);
    char buf[4];
    // Starts nonzero so that the zero checked below must have been written by readOutput.
    int64_t n = 9;
    EXPECT_EQ(p->readOutput(p, 1, buf, sizeof buf, &n, nullptr), XQELS_END_OF_OUTPUT);
    EXPECT_EQ(n, 0);
    // The end of the output can come before the program is reaped. The reaper records the status
    // before it posts the event, so after this wait exitStatus no longer answers XQELS_RUNNING.
    ASSERT_EQ(xqWait(nullptr, 1, &ev, nullptr, 1, 10000), 0u);
    int32_t status = -1;
    EXPECT_EQ(p->exitStatus(p, &status), 0u);
    EXPECT_EQ(status, r.status);
    // Release comes before the event is destroyed, because it clears the reaper's pointer to the
    // event under the shared lock.
    p->release(p);
    xq::destroyObject(ev);
  }
}

TEST_F(Els, BadCommandLinesAndMissingProgramsFail) {
  XQElsProcess* p = nullptr;
  EXPECT_EQ(start({}, true, &p), XQELS_BAD_COMMAND);
  EXPECT_EQ(start({U""}, true, &p), XQELS_BAD_COMMAND);
  EXPECT_EQ(start({U"/no/such/program"}, true, &p), XQELS_START_FAILED);
  // posix_spawn does not search PATH, so a bare name is looked up in the current directory.
  EXPECT_EQ(start({U"relative-name-only"}, true, &p), XQELS_START_FAILED);
  // This line bypasses start(), whose quoting would turn the open quote into a well-formed
  // argument.
  const std::u32string broken = U"\"/bin/true";
  XQElsRunRecord r{};
  r.command = reinterpret_cast<const XQChar*>(broken.c_str());
  EXPECT_EQ(els->run(els, &r, 0, nullptr, &p), XQELS_BAD_COMMAND);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Els, ReleaseBeforeTheEndReturnsAtOnceAndTheChildIsReaped) {
  XQElsProcess* p = nullptr;
  ASSERT_EQ(start({U"/bin/sh", U"-c", U"echo started; while :; do echo more; done"}, true, &p), 0u);
  char buf[8];
  int64_t n = 0;
  ASSERT_EQ(p->readOutput(p, 1, buf, sizeof buf, &n, nullptr), 0u);
  // Taken now because the release deletes the process object.
  const pid_t pid = static_cast<pid_t>(p->pid);
  const auto before = std::chrono::steady_clock::now();
  p->release(p);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  bool gone = false;
  // A program that has ended but is not reaped keeps its /proc entry, so the entry's disappearance
  // proves the reaping as well. The loop allows about 5 seconds, 500 tries of 10 ms.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the writer ends on the closed pipe and is reaped";
}

TEST_F(Els, WithoutCaptureTheProgramRunsOnAndItsOutputIsDiscarded) {
  XQEvent* ev = xq::service<xq::EventCreateFn>(h, xq::K_EVENT_CREATE)(h, nullptr, nullptr, "exit");
  XQElsProcess* p = nullptr;
  ASSERT_EQ(start({U"/bin/sh", U"-c", U"echo lost; sleep 0.2; exit 4"}, false, &p, ev), 0u);
  int32_t status = 0;
  // The script's sleep keeps the program alive long enough for this early query.
  EXPECT_EQ(p->exitStatus(p, &status), XQELS_RUNNING);
  char buf[4];
  int64_t n = 0;
  EXPECT_EQ(p->readOutput(p, 1, buf, sizeof buf, &n, nullptr), XQELS_NOT_CAPTURED);
  ASSERT_EQ(xqWait(nullptr, 1, &ev, nullptr, 1, 10000), 0u);
  EXPECT_EQ(p->exitStatus(p, &status), 0u);
  EXPECT_EQ(status, 4);
  p->release(p);
  xq::destroyObject(ev);
}

class Ioe : public Els {
 protected:
  void SetUp() override {
    Els::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    io = reinterpret_cast<XQIoeExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqioe"), 5, nullptr));
    ASSERT_NE(io, nullptr);
    // mkdtemp replaces the X characters in place, hence a writable array that afterwards holds the
    // real path.
    char tmpl[] = "/tmp/xqioe_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work = tmpl;
  }
  void TearDown() override {
    xq::destroyObject(io);
    std::error_code ec;
    // The error_code form does not throw on a file-system error, so the base teardown still runs.
    fs::remove_all(work, ec);
    Els::TearDown();
  }
  std::u32string unique(const std::u32string& dir, const std::u32string& prefix) {
    const XQIoeNameRecord name{reinterpret_cast<const XQChar*>(prefix.data()), static_cast<int64_t>(prefix.size()),
                               XQIOE_KIND_DIRECTORY, 0};
    XQChar* path = nullptr;
    int64_t len = 0;
    EXPECT_EQ(io->uniquePath(io, dir.empty() ? nullptr : reinterpret_cast<const XQChar*>(dir.data()),
                             static_cast<int64_t>(dir.size()), &name, &path, &len, 0),
              0u);
    // The text is copied before the path goes back to the extension that allocated it.
    std::u32string out(reinterpret_cast<const char32_t*>(path), static_cast<size_t>(len));
    io->freePath(io, path);
    return out;
  }
  XQStatus call(XQIoeMakeDirectoryFn fn, const std::u32string& p) {
    return fn(io, reinterpret_cast<const XQChar*>(p.data()), static_cast<int64_t>(p.size()), nullptr);
  }

  XQIoeExt* io = nullptr;
  std::string work;
};

TEST_F(Ioe, UniqueDirectoriesArePrivateAndNeverReused) {
  const std::u32string dir = xqk::widenUtf8(work);
  const std::u32string a = unique(dir, U"xqimc-"), b = unique(dir, U"xqimc-");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir + U"/xqimc-", 0), 0u);
  // Seven is the slash plus the six characters of the prefix, and twelve is what the extension
  // appends.
  EXPECT_EQ(a.size(), dir.size() + 7 + 12);
  // uniquePath only chooses a name; nothing exists there until makeDirectory.
  EXPECT_EQ(call(io->pathExists, a), XQIOE_NOT_FOUND);
  ASSERT_EQ(call(io->makeDirectory, a), 0u);
  EXPECT_EQ(call(io->pathExists, a), 0u);
  EXPECT_EQ(call(io->makeDirectory, a), XQIOE_EXISTS);
  struct stat st{};
  ASSERT_EQ(stat(xqk::narrowUtf32(a).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing link under the name is not reused either.
  const std::u32string link = dir + U"/taken";
  // The link leads to a real directory, so a check that followed it would find something usable.
  fs::create_directory_symlink(work, xqk::narrowUtf32(link));
  EXPECT_EQ(call(io->makeDirectory, link), XQIOE_EXISTS);
  // Tests can have a path reported missing.
  io->reportMissing[0] = "/bin/sh";
  EXPECT_EQ(call(io->pathExists, U"/bin/sh"), XQIOE_NOT_FOUND);
  io->reportMissing[0] = nullptr;
  EXPECT_EQ(call(io->pathExists, U"/bin/sh"), 0u);
}

TEST_F(Ioe, StreamsMakeNewFilesAndTreesGoWithoutFollowingLinks) {
  const std::string tree = work + "/tree", outside = work + "/outside";
  fs::create_directories(tree + "/sub");
  fs::create_directory(outside);
  std::ofstream(outside + "/keep") << "kept";
  // A removal that descended through this link would delete the file kept outside the tree.
  fs::create_directory_symlink(outside, tree + "/sub/link");
  fs::create_symlink(outside + "/keep", tree + "/filelink");

  const std::u32string file = xqk::widenUtf8(tree + "/unit.cu");
  const XQIoeOpenParms write{XQIOE_OPEN_WRITE, 0, {}};
  XQIoeStream* s = nullptr;
  int64_t existing = -1;
  ASSERT_EQ(io->openStream(io, reinterpret_cast<const XQChar*>(file.data()), static_cast<int64_t>(file.size()), &write,
                           nullptr, "src", &s, &existing),
            0u);
  EXPECT_EQ(s->write(s, "int x;\n", 7, nullptr), 0u);
  // Closed before the file is read back, so the contents are compared only once the stream is
  // finished.
  EXPECT_EQ(s->close(s), 0u);
  std::ifstream in(tree + "/unit.cu");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "int x;\n");
  // Opening over an existing name or a link fails.
  const std::u32string viaLink = xqk::widenUtf8(tree + "/filelink");
  for (const std::u32string* p : {&file, &viaLink})
    EXPECT_NE(io->openStream(io, reinterpret_cast<const XQChar*>(p->data()), static_cast<int64_t>(p->size()), &write,
                             nullptr, "src", &s, &existing),
              0u);

  const std::u32string t = xqk::widenUtf8(tree);
  ASSERT_EQ(io->removeTree(io, reinterpret_cast<const XQChar*>(t.data()), static_cast<int64_t>(t.size()), 1, 0), 0u);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
}

}  // namespace
}  // namespace xqtest
