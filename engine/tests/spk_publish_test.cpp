// Libraries and models published through the Spark client: the pieces
// reach the stand-in publisher's reader byte for byte through a named pipe
// that is always removed; a publisher or reader that misbehaves gives a
// status, never a hang or a death by SIGPIPE; a file planted at the pipe's
// path is never touched; and the drops.
#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "spark_fixture.h"
#include "xq/status.h"

namespace {

using enginetest::statuses;
using sparktest::kContextJournal;
using sparktest::kPassword;
using sparktest::SparkTest;
using sparktest::textsOf;

constexpr char kConnection[] = "jdbc:spark://db.example:10000";

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// The names in a folder.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// A list of pieces, each a kind and its bytes.
struct Pieces {
  std::vector<std::string> data;
  std::vector<BlobListNode> nodes;
  Pieces(std::initializer_list<std::pair<int32_t, std::string>> pieces) {
    for (const auto& [kind, bytes] : pieces) {
      data.push_back(bytes);
      nodes.push_back({kind, int64_t(bytes.size()), nullptr, nullptr});
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].data = data[i].data();
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
  }
  const BlobListNode* first() const { return nodes.empty() ? nullptr : &nodes[0]; }
  std::string all() const {
    std::string out;
    for (const std::string& d : data) out += d;
    return out;
  }
};

// Bytes that differ from one place to the next.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

class SparkPublishTest : public SparkTest {
 protected:
  void SetUp() override {
    SparkTest::SetUp();
    char name[] = "/tmp/spk-publish-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override {
    SparkTest::TearDown();
    for (const std::string& e : entries(folder)) ::unlink((folder + "/" + e).c_str());
    ::rmdir(folder.c_str());
  }
  // A context whose Java side makes its pipes in the test's folder, with
  // the call log and the journals emptied.
  void fresh() {
    ctx = context();
    ASSERT_NE(ctx, nullptr);
    answerText("getJavaTempDir", folder);
    javaCalls();
    xqk::clearCaptures();
  }
  void row() {
    nextRow();
    fresh();
  }
  // How the next readers behave ("normal", "half", "never", "slow").
  void readerMode(const char* mode) {
    java([&](JNIEnv* env) {
      jclass c = env->FindClass("com/zov/xq/test/PipeReader");
      ASSERT_NE(c, nullptr);
      jmethodID m = env->GetStaticMethodID(c, "setMode", "(Ljava/lang/String;)V");
      jstring s = env->NewStringUTF(mode);
      env->CallStaticVoidMethod(c, m, s);
      ASSERT_FALSE(env->ExceptionCheck());
      env->DeleteLocalRef(s);
      env->DeleteLocalRef(c);
    });
  }
  // The call log with the pipe's path, which must lie in `under`, as
  // "<pipe>"; the path seen is kept.
  std::vector<std::string> calls(const std::string& under) {
    std::vector<std::string> out = javaCalls();
    const std::regex path(under + "/zovjzcli_[0-9A-Fa-f-]+");
    for (std::string& c : out) {
      std::smatch m;
      if (std::regex_search(c, m, path)) {
        pipe = m.str();
        c = std::regex_replace(c, path, "<pipe>");
      }
    }
    return out;
  }
  std::vector<std::string> calls() { return calls(folder); }
  static std::string read(const std::string& bytes) {
    return "read(" + std::to_string(bytes.size()) + ", " + sha256(bytes) + ")";
  }
  // The publish call of a list with the context's settings.
  static std::string publishBlob(const char* database, const char* library, const std::string& lengths,
                                 const std::string& kinds, bool flag) {
    return std::string("publishBlobLibrary(") + kConnection + ", <pipe>, " + database + ", " + library +
           ", analyst, " + kPassword + ", " + lengths + ", " + kinds + ", " + (flag ? "true" : "false") + ")";
  }
  SparkClientOps& ops() { return spark()->ops; }

  std::string folder;
  std::string pipe;
  SparkCallContext* ctx = nullptr;
};

// Lists and models reach the reader whole, with the Java arguments of each
// operation, and the pipe is gone afterwards.
TEST_F(SparkPublishTest, PiecesReachTheReader) {
  const Pieces one{{4, "one piece"}};
  const Pieces three{{1, "alpha"}, {2, ""}, {3, "gamma"}};
  const Pieces big{{6, pattern(12 << 20)}, {7, pattern(4 << 20)}};
  const std::string model = pattern(100000);
  struct Row {
    const char* what;
    std::function<XQStatus()> publish;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"one piece", [&] { return ops().publishBlobLibrary(ctx, "sales", "formats", one.first(), 1); },
       {"getJavaTempDir()", publishBlob("sales", "formats", "[9]", "[4]", true), read(one.all()),
        "waitForPublishCompletion()"}},
      {"three pieces, the second empty, no database or name",
       [&] { return ops().publishBlobLibrary(ctx, nullptr, nullptr, three.first(), 0x100); },
       {"getJavaTempDir()", publishBlob("default", "null", "[5, 0, 5]", "[1, 2, 3]", false), read(three.all()),
        "waitForPublishCompletion()"}},
      {"16 MiB", [&] { return ops().publishBlobLibrary(ctx, "sales", "big", big.first(), 1); },
       {"getJavaTempDir()", publishBlob("sales", "big", "[12582912, 4194304]", "[6, 7]", true), read(big.all()),
        "waitForPublishCompletion()"}},
      {"a model library", [&] { return ops().publishLibrary(ctx, "models", three.first()); },
       {"getJavaTempDir()",
        std::string("publishModelLibrary(") + kConnection + ", <pipe>, analyst, " + kPassword +
            ", models, [5, 0, 5], [1, 2, 3])",
        read(three.all()), "waitForPublishCompletion()"}},
      {"a model with its second length",
       [&] { return ops().publishOQAModel(ctx, "churn", model.data(), int64_t(model.size()), 4242); },
       {"getJavaTempDir()",
        std::string("publish(") + kConnection + ", <pipe>, analyst, " + kPassword + ", churn, 100000, 4242)",
        read(model), "waitForCompletion()"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row();
    EXPECT_EQ(r.publish(), 0u);
    EXPECT_EQ(calls(), r.calls);
    EXPECT_FALSE(pipe.empty());
    EXPECT_TRUE(entries(folder).empty()) << "the pipe is removed";
    EXPECT_TRUE(statuses(kContextJournal).empty());
  }
}

// Nothing to send returns 0 at once: no attach, no Java, no pipe.
TEST_F(SparkPublishTest, NothingToSend) {
  fresh();
  const Pieces emptyFirst{{1, ""}, {2, "later"}};
  BlobListNode noData{1, 5, nullptr, nullptr};
  const int64_t attaches = steering()->totalCounts().attachCalls;
  EXPECT_EQ(ops().publishBlobLibrary(ctx, "db", "lib", nullptr, 1), 0u);
  EXPECT_EQ(ops().publishBlobLibrary(ctx, "db", "lib", emptyFirst.first(), 1), 0u);
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", &noData), 0u);
  EXPECT_EQ(ops().publishOQAModel(ctx, "m", nullptr, 5, 0), 0u);
  EXPECT_EQ(ops().publishOQAModel(ctx, "m", "bytes", 0, 0), 0u);
  EXPECT_EQ(steering()->totalCounts().attachCalls, attaches);
  EXPECT_TRUE(javaCalls().empty());
  EXPECT_TRUE(entries(folder).empty());
  // A later piece that cannot be written as it says is refused before Java.
  const Pieces bad{{1, "abc"}, {2, "def"}};
  const_cast<BlobListNode&>(bad.nodes[1]).length = -1;
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", bad.first()), XQS_INVALID);
  EXPECT_TRUE(javaCalls().empty());
}

// The Java side's temporary folder: empty means the default folder, with
// nothing left there; null fails before any pipe is made.
TEST_F(SparkPublishTest, TheTemporaryFolder) {
  const Pieces one{{1, "x"}};
  fresh();
  java([&](JNIEnv* env) { xqtest::javaReturnEmpty(env, "getJavaTempDir"); });
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), 0u);
  const std::vector<std::string> seen = calls("/tmp");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[1].find("<pipe>"), std::string::npos) << seen[1];
  struct stat st;
  EXPECT_NE(::lstat(pipe.c_str(), &st), 0) << pipe << " is left";
  answerNull("getJavaTempDir");
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), XQS_NOMEM);
  EXPECT_EQ(javaCalls(), std::vector<std::string>{"getJavaTempDir()"});
}

// A publisher or reader that fails gives its status, removes the pipe and
// returns; a reader gone half way makes a short write, not a SIGPIPE.
TEST_F(SparkPublishTest, PublisherAndReaderFailures) {
  const Pieces small{{1, "payload"}};
  const Pieces large{{1, pattern(1 << 20)}};
  struct Row {
    const char* what;
    std::function<void()> steer;
    const Pieces& pieces;
    XQStatus status;
    std::vector<std::string> calls;
    std::vector<std::string> journal;
  };
  const std::string publish = publishBlob("db", "lib", "[7]", "[1]", true);
  const std::string publishLarge = publishBlob("db", "lib", "[1048576]", "[1]", true);
  const Row rows[] = {
      {"a throwing publish", [&] { throwFrom("publishBlobLibrary", "no room"); }, small,
       XQSJZCLI_E_START_PUBMOD_THREAD, {"getJavaTempDir()", publish}, {"no room"}},
      {"no publisher", [&] { answerNull("publishBlobLibrary"); }, small, XQSJZCLI_E_START_PUBMOD_THREAD,
       {"getJavaTempDir()", publish}, {}},
      {"a throwing wait", [&] { throwFrom("waitForPublishCompletion", "store failed"); }, small,
       XQSJZCLI_E_START_PUBMOD_WAIT, {"getJavaTempDir()", publish, read(small.all()), "waitForPublishCompletion()"},
       {"store failed"}},
      {"a reader gone half way", [&] { readerMode("half"); }, large, XQSJZCLI_E_START_PUBMOD_WAIT,
       {"getJavaTempDir()", publishLarge, read(large.all().substr(0, 1 << 19))},
       {"java.lang.IllegalStateException: publishing failed: the pipe gave 524288 of 1048576 bytes"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    row();
    r.steer();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ops().publishBlobLibrary(ctx, "db", "lib", r.pieces.first(), 1), r.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(calls(), r.calls);
    std::vector<std::string> journal = textsOf(kContextJournal);
    EXPECT_EQ(journal, r.journal);
    EXPECT_TRUE(entries(folder).empty());
  }
}

// A reader that never opens the pipe: the open gives up after its bound
// (scaled down here), and the wait follows.
TEST_F(SparkPublishTest, AReaderThatNeverOpens) {
  fresh();
  readerMode("never");
  xqk::setWaitScale(0.001);
  xqk::clearWaits();
  const Pieces one{{1, "x"}};
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), XQSJZCLI_E_FIFO_OPEN);
  const std::vector<int32_t> waits = xqk::waitsAsked();
  EXPECT_EQ(waits.size(), 1199u);
  EXPECT_EQ(waits.empty() ? 0 : waits.front(), 100);
  const std::vector<std::string> seen = calls();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], "read(never opened)");
  EXPECT_EQ(seen[3], "waitForPublishCompletion()");
  EXPECT_TRUE(entries(folder).empty());
}

// A plain file, or a link to one, at the path the next pipe takes is
// neither written, followed nor removed.
TEST_F(SparkPublishTest, APlantedFileIsNeverTouched) {
  const uint8_t uuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const Pieces one{{1, "x"}};
  fresh();
  xqk::presetUuid(uuid);
  ASSERT_EQ(ops().publishLibrary(ctx, "lib", one.first()), 0u);
  calls();
  const std::string path = pipe;
  ASSERT_FALSE(path.empty());
  const std::string target = folder + "-target";
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    std::ofstream(link ? target : path) << "mine";
    if (link) ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    xqk::presetUuid(uuid);
    EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), XQSJZCLI_E_FIFO_MAKE);
    EXPECT_EQ(javaCalls(), std::vector<std::string>{"getJavaTempDir()"});
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << "still there";
    EXPECT_EQ(link ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode), true);
    std::string text;
    std::getline(std::ifstream(link ? target : path), text);
    EXPECT_EQ(text, "mine");
    ::unlink(path.c_str());
  }
  ::unlink(target.c_str());
}

// While a slow reader reads: the pipe allows its owner alone, and two
// threads publishing at once have a pipe each.
TEST_F(SparkPublishTest, PipesOfTwoThreadsAtOnce) {
  fresh();
  SparkCallContext* other = context();
  ASSERT_NE(other, nullptr);
  readerMode("slow");
  const Pieces a{{1, pattern(400000)}};
  const Pieces b{{2, pattern(300000)}};
  std::atomic<int> done{0};
  XQStatus ra = 1, rb = 1;
  std::thread ta([&] { sparktest::onKernelThread("a", [&] { ra = ops().publishLibrary(ctx, "a", a.first()); }); done++; });
  std::thread tb([&] { sparktest::onKernelThread("b", [&] { rb = ops().publishLibrary(other, "b", b.first()); }); done++; });
  std::set<std::string> seen;
  size_t most = 0;
  while (done < 2) {
    const std::set<std::string> now = entries(folder);
    most = std::max(most, now.size());
    for (const std::string& e : now) {
      struct stat st;
      if (::lstat((folder + "/" + e).c_str(), &st) != 0) continue;
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      seen.insert(e);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ta.join();
  tb.join();
  EXPECT_EQ(ra, 0u);
  EXPECT_EQ(rb, 0u);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(most, 2u) << "both pipes at once";
  std::vector<std::string> reads;
  for (const std::string& c : javaCalls())
    if (c.rfind("read(", 0) == 0) reads.push_back(c);
  std::sort(reads.begin(), reads.end());
  std::vector<std::string> expected{read(a.all()), read(b.all())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reads, expected);
  EXPECT_TRUE(entries(folder).empty());
}

// A failed detach turns a successful publish into its status; a failed
// attach is the attach's status.
TEST_F(SparkPublishTest, AttachAndDetach) {
  fresh();
  const Pieces one{{1, "x"}};
  steering()->failAttaches(1);
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), XQSJZCLI_E_ATTACHTHREAD);
  EXPECT_EQ(statuses(kContextJournal), std::vector<XQStatus>{XQSJZCLI_E_ATTACHTHREAD});
  steering()->failAttaches(1);
  EXPECT_EQ(ops().dropLibrary(ctx, "lib"), XQSJZCLI_E_ATTACHTHREAD);
  EXPECT_TRUE(javaCalls().empty());
  // The thread stays attached after a failed detach: this comes last.
  steering()->failDetaches(1);
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), XQSJZCLI_E_DETACHTHREAD);
  EXPECT_EQ(statuses(), std::vector<XQStatus>{XQSJZCLI_E_DETACHTHREAD});
  EXPECT_TRUE(entries(folder).empty());
}

// The drops: their arguments in order ("default" for no database), and a
// throw as 0x9ABFE04C with its report.
TEST_F(SparkPublishTest, Drops) {
  fresh();
  const std::string head = std::string(kConnection) + ", analyst, " + kPassword + ", ";
  EXPECT_EQ(ops().dropBlobLibrary(ctx, nullptr, "formats"), 0u);
  EXPECT_EQ(ops().dropBlobLibrary(ctx, "sales", nullptr), 0u);
  EXPECT_EQ(ops().dropLibrary(ctx, "models"), 0u);
  EXPECT_EQ(javaCalls(), (std::vector<std::string>{"dropBlobLibrary(" + head + "default, formats)",
                                                   "dropBlobLibrary(" + head + "sales, null)",
                                                   "dropLibrary(" + head + "models)"}));
  throwFrom("dropLibrary", "table in use");
  EXPECT_EQ(ops().dropLibrary(ctx, "models"), XQSJZCLI_E_DROP_LIBRARY_ERROR);
  EXPECT_EQ(textsOf(kContextJournal), std::vector<std::string>{"table in use"});
  steering()->failDetaches(1);
  EXPECT_EQ(ops().dropBlobLibrary(ctx, "sales", "x"), XQSJZCLI_E_DETACHTHREAD);
}

// A missing Java method: the publish answers 0xFFFFFFFF with a note naming
// it, the drop 0x9ABFE04C.
class SparkPublishVariantTest : public SparkPublishTest {
 protected:
  std::string jarRoot() const override {
    return std::string(XQ_SPARK_VARIANT_ROOT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void expectNote(const char* method) {
    const std::vector<xqk::JournalLine> lines = xqtest::linesOf(kContextJournal);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status, XQSJZCLI_E_METHODNOTFOUND);
    EXPECT_EQ(lines.back().text,
              std::string("Method ") + method + " was not found in class com/zov/spark/jz/client/BlobLibrary.");
  }
};

TEST_F(SparkPublishVariantTest, no_publishModelLibrary) {
  fresh();
  const Pieces one{{1, "x"}};
  EXPECT_EQ(ops().publishLibrary(ctx, "lib", one.first()), kSparkFailed);
  expectNote("publishModelLibrary");
  EXPECT_TRUE(javaCalls().empty());
  EXPECT_TRUE(entries(folder).empty());
  EXPECT_EQ(ops().publishBlobLibrary(ctx, "db", "lib", one.first(), 1), 0u);
}

TEST_F(SparkPublishVariantTest, no_dropLibrary) {
  fresh();
  EXPECT_EQ(ops().dropLibrary(ctx, "lib"), XQSJZCLI_E_DROP_LIBRARY_ERROR);
  expectNote("dropLibrary");
  EXPECT_TRUE(javaCalls().empty());
}

}  // namespace
