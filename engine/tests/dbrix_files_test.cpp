// The Databricks client's DBFS path, file and stream operations against the
// Java stand-in on a local DBFS root.
#include <sys/mman.h>

#include <functional>

#include "dbrix_fixture.h"

namespace {

using namespace dbrixtest;
using xqtest::statusesOf;

class DbrixFilesTest : public DbrixTest {};

// One operation of the table with a path: how a case calls it.
struct PathOperation {
  const char* method;  // as the Java call log names it
  std::function<int32_t(DbrixExtension*, DbrixCallContext*)> run;
  int32_t onTrue, onFalse, onThrow, noEnvironment;
  bool detachesAfterFailedAttach;
};

std::vector<PathOperation> pathOperations() {
  auto one = [](auto op) {
    return [op](DbrixExtension* e, DbrixCallContext* c) { return int32_t((e->ops.*op)(e, c, "/d/f")); };
  };
  auto two = [](auto op) {
    return [op](DbrixExtension* e, DbrixCallContext* c) { return int32_t((e->ops.*op)(e, c, "/d/f", "/tmp/x")); };
  };
  const int32_t failed = int32_t(kFailed), none = int32_t(kNoEnvironment);
  return {
      {"deleteFile", one(&DbrixOps::deleteFile), 0, failed, failed, none, false},
      {"isExist", one(&DbrixOps::isFileExist), 1, 0, 0, 255, false},
      {"makeDirectory", one(&DbrixOps::makeDirectory), 0, failed, failed, none, false},
      {"isDirectory", one(&DbrixOps::isDirectory), 1, 0, 0, 255, false},
      // The size is the Java int; "false" answers 0, "true" 1.
      {"getFileSize", one(&DbrixOps::getFileSize), 1, 0, -1, -1, false},
      // The copies and the property setter return normally or throw.
      {"copyFileFromLocal", two(&DbrixOps::copyFileFromLocal), 1, 1, 0, 0, true},
      {"copyFileToLocal", two(&DbrixOps::copyFileToLocal), 1, 1, 0, 0, true},
      {"setConfigProperty", two(&DbrixOps::setConfigProperty), 0, 0, failed, failed, true},
  };
}

// Each operation across Java true, Java false, a Java exception and an
// attach failure: its result, the journal it writes, and whether it
// detaches after the failed attach.
TEST_F(DbrixFilesTest, EachOperationFollowsItsResultTable) {
  for (const PathOperation& op : pathOperations()) {
    SCOPED_TRACE(op.method);
    const std::string method = std::string("DbfsClient.") + op.method;
    for (double answer : {1.0, 0.0}) {
      withJava([&](JNIEnv* env) { xqtest::javaReturnNumber(env, method.c_str(), answer); });
      EXPECT_EQ(op.run(ext, ctx), answer ? op.onTrue : op.onFalse);
      ASSERT_EQ(javaLog().size(), 1u);
    }
    EXPECT_TRUE(xqtest::linesOf("context").empty());

    withJava([&](JNIEnv* env) { xqtest::javaThrowText(env, method.c_str(), "dbfs says no", 1); });
    EXPECT_EQ(op.run(ext, ctx), op.onThrow);
    EXPECT_EQ(textLines("context"), (std::vector<std::string>{"dbfs says no", "cause 1"}));
    EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>(2, 0)) << "two text lines and no status";
    EXPECT_EQ(javaLog().size(), 1u);
    xqk::clearCaptures();

    const XQJniCounts before = threadCounts();
    jni()->steering->failAttaches(1);
    EXPECT_EQ(op.run(ext, ctx), op.noEnvironment);
    EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{dbrix::ATTACH_FAILED});
    EXPECT_TRUE(statusesOf("default").empty());
    EXPECT_EQ(threadCounts().detachCalls - before.detachCalls, op.detachesAfterFailedAttach ? 1 : 0);
    EXPECT_TRUE(javaLog().empty());
    withJava([](JNIEnv* env) { xqtest::javaReset(env); });
    xqk::clearCaptures();
  }
}

// A failed detach is the module journal's and changes no result.
TEST_F(DbrixFilesTest, AFailedDetachGoesToTheModuleJournal) {
  jni()->steering->failDetaches(1);
  EXPECT_EQ(ext->ops.makeDirectory(ext, ctx, "/made"), 0u);
  EXPECT_EQ(statusesOf("default"), std::vector<XQStatus>{dbrix::DETACH_FAILED});
  EXPECT_TRUE(statusesOf("context").empty());
  EXPECT_TRUE(fs::is_directory(onRoot("/made")));
  vm()->DetachCurrentThread();
}

// A null path reaches no Java method; neither does an empty path to delete,
// which would name the client's whole root.
TEST_F(DbrixFilesTest, NullAndEmptyPathsReachNoJavaMethod) {
  writeAll(dbfsRoot / "keep", "k");
  const XQJniCounts before = threadCounts();
  EXPECT_EQ(ext->ops.deleteFile(ext, ctx, ""), kFailed);
  EXPECT_EQ(ext->ops.deleteFile(ext, ctx, nullptr), kFailed);
  EXPECT_EQ(ext->ops.isFileExist(ext, ctx, nullptr), 0);
  EXPECT_EQ(ext->ops.makeDirectory(ext, ctx, nullptr), kFailed);
  EXPECT_EQ(ext->ops.isDirectory(ext, ctx, nullptr), 0);
  EXPECT_EQ(ext->ops.getFileSize(ext, ctx, nullptr), -1);
  EXPECT_EQ(ext->ops.copyFileFromLocal(ext, ctx, nullptr, "/x"), 0);
  EXPECT_EQ(ext->ops.copyFileToLocal(ext, ctx, "/x", nullptr), 0);
  int64_t handle = 7;
  EXPECT_EQ(ext->ops.openFile(ext, ctx, nullptr, 1, &handle), kFailed);
  EXPECT_EQ(handle, 7);
  EXPECT_EQ(threadCounts().attachCalls, before.attachCalls);
  EXPECT_TRUE(javaLog().empty());
  EXPECT_TRUE(fs::exists(dbfsRoot / "keep"));
}

// A DbfsClient without makeDirectory: the lookup's error text, then the
// missing method with its class, and the failure result.
class DbrixVariantTest : public DbrixTest {
 protected:
  std::string jarRoot() const override { return std::string(XQ_DBRIX_VARIANT_ROOT) + "/no_makeDirectory"; }
};

TEST_F(DbrixVariantTest, AMissingMethodIsReportedWithItsClass) {
  EXPECT_EQ(ext->ops.makeDirectory(ext, ctx, "/d"), kFailed);
  const std::vector<xqk::JournalLine> lines = xqtest::linesOf("context");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 0u);
  EXPECT_NE(lines[0].text.find("java.lang.NoSuchMethodError"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("makeDirectory"), std::string::npos) << lines[0].text;
  EXPECT_EQ(lines[1].status, dbrix::METHOD_NOT_FOUND);
  EXPECT_NE(lines[1].text.find("makeDirectory"), std::string::npos) << lines[1].text;
  EXPECT_NE(lines[1].text.find("com/zov/hadoop/jz/client/DbfsClient"), std::string::npos) << lines[1].text;
  EXPECT_FALSE(fs::exists(onRoot("/d")));
  EXPECT_EQ(ext->ops.isFileExist(ext, ctx, "/"), 1) << "the other methods are there";
}

// Properties: a value of n bytes is an n + 1-byte copy in the context's
// pool; an empty or absent value hands out null and 0; a Java failure
// leaves the outputs as they were.
TEST_F(DbrixFilesTest, PropertiesAreSetAndCopiedOut) {
  ASSERT_EQ(ext->ops.setConfigProperty(ext, ctx, "spark.app", "seven77"), 0u);
  ASSERT_EQ(ext->ops.setConfigProperty(ext, ctx, "empty", ""), 0u);
  char* const untouched = reinterpret_cast<char*>(0x1);
  char* value = untouched;
  uint64_t length = 99;
  const size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(ext->ops.getConfigProperty(ext, ctx, "spark.app", &value, &length), 0u);
  ASSERT_NE(value, untouched);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(std::string(value, 8), std::string("seven77\0", 8));
  EXPECT_EQ(xqk::liveBlocks(), blocks + 1);
  for (const char* name : {"empty", "absent"}) {
    SCOPED_TRACE(name);
    value = untouched;
    length = 99;
    EXPECT_EQ(ext->ops.getConfigProperty(ext, ctx, name, &value, &length), kFailed);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);
  }
  value = untouched;
  length = 99;
  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "DbfsClient.getConfigProperty", "no properties"); });
  EXPECT_EQ(ext->ops.getConfigProperty(ext, ctx, "spark.app", &value, &length), kFailed);
  jni()->steering->failAttaches(1);
  EXPECT_EQ(ext->ops.getConfigProperty(ext, ctx, "spark.app", &value, &length), kNoEnvironment);
  EXPECT_EQ(value, untouched);
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(textLines("context"), std::vector<std::string>{"no properties"});
}

// The copy from local takes the local file first; the copy to local takes
// the DBFS path first: which file appears where shows it.
TEST_F(DbrixFilesTest, CopiesTakeTheirPathsInTheClientsOrder) {
  writeAll(localDir / "in.txt", "local bytes");
  EXPECT_EQ(ext->ops.copyFileFromLocal(ext, ctx, (localDir / "in.txt").c_str(), "/up/in.txt"), 1);
  EXPECT_EQ(readAll(onRoot("/up/in.txt")), "local bytes");
  EXPECT_EQ(ext->ops.copyFileToLocal(ext, ctx, "/up/in.txt", (localDir / "back.txt").c_str()), 1);
  EXPECT_EQ(readAll(localDir / "back.txt"), "local bytes");
  EXPECT_EQ(ext->ops.getFileSize(ext, ctx, "/up/in.txt"), 11);
  EXPECT_EQ(ext->ops.isDirectory(ext, ctx, "/up"), 1);
  EXPECT_EQ(ext->ops.deleteFile(ext, ctx, "/up"), 0u);
  EXPECT_EQ(ext->ops.isFileExist(ext, ctx, "/up/in.txt"), 0);
  EXPECT_EQ(ext->ops.getFileSize(ext, ctx, "/up/in.txt"), -1) << "a missing file throws";
  EXPECT_TRUE(rootListing().empty());
}

// ------------------------------------------------------------------ streams

// A blob goes out in blocks of 8192 bytes at most, in order; the file holds
// the blob. An empty blob makes no call.
TEST_F(DbrixFilesTest, BlobsAreWrittenInBlocksOfAtMost8192Bytes) {
  const struct {
    size_t length;
    std::vector<size_t> blocks;
  } rows[] = {{8192, {8192}}, {8193, {8192, 1}}, {20000, {8192, 8192, 3616}}, {0, {}}};
  int64_t expectedHandle = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    std::string blob(r.length, '\0');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 7 + i / 8192);
    const std::string path = "/blobs/b" + std::to_string(r.length);
    ASSERT_EQ(writeFile(path, blob), 0u);
    ++expectedHandle;
    std::vector<std::string> expected{"DbfsClient.openFile(" + path + ", true)"};
    for (size_t b : r.blocks)
      expected.push_back("DbfsClient.writeBlockToFile(" + std::to_string(expectedHandle) + ", byte[" +
                         std::to_string(b) + "])");
    expected.push_back("DbfsClient.closeStream(" + std::to_string(expectedHandle) + ")");
    EXPECT_EQ(javaLog(), expected);
    EXPECT_EQ(readAll(onRoot(path)), blob);
  }
  EXPECT_EQ(openStreams(), 0);
}

// An open answering 0 or a negative handle fails and leaves that handle; an
// open that cannot attach leaves the caller's 0.
TEST_F(DbrixFilesTest, OpensWithoutAHandleFail) {
  for (double answer : {0.0, -5.0}) {
    withJava([&](JNIEnv* env) { xqtest::javaReturnNumber(env, "DbfsClient.openFile", answer); });
    int64_t handle = 0;
    EXPECT_EQ(ext->ops.openFile(ext, ctx, "/o", 1, &handle), kFailed);
    EXPECT_EQ(handle, int64_t(answer));
  }
  withJava([](JNIEnv* env) { xqtest::javaReset(env); });
  int64_t handle = 0;
  jni()->steering->failAttaches(1);
  EXPECT_EQ(ext->ops.openFile(ext, ctx, "/o", 1, &handle), kNoEnvironment);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{dbrix::ATTACH_FAILED});
  EXPECT_EQ(openStreams(), 0);
}

// An exception in the second of three blocks: the first block is written,
// the stream stays open, the text is in the journal and the write fails.
TEST_F(DbrixFilesTest, AnExceptionStopsTheWriteAfterTheBlocksSent) {
  const std::string blob(20000, 'q');
  int64_t handle = 0;
  ASSERT_EQ(ext->ops.openFile(ext, ctx, "/part", 1, &handle), 0u);
  throwAt("DbfsClient.writeBlockToFile", "disk full", 2);
  EXPECT_EQ(ext->ops.writeBlobToFile(ext, ctx, handle, blob.data(), blob.size()), kFailed);
  EXPECT_EQ(openStreams(), 1);
  EXPECT_EQ(textLines("context"), std::vector<std::string>{"disk full"});
  EXPECT_EQ(javaLog().size(), 3u) << "open and two blocks";
  EXPECT_EQ(ext->ops.closeStream(ext, ctx, handle), 0u);
  EXPECT_EQ(fs::file_size(onRoot("/part")), 8192u);
  // A handle the client never gave out closes as the client says.
  EXPECT_EQ(ext->ops.closeStream(ext, ctx, 4242), 0u);
  withJava([](JNIEnv* env) { xqtest::javaThrowText(env, "DbfsClient.closeStream", "unknown stream"); });
  EXPECT_EQ(ext->ops.closeStream(ext, ctx, 4243), kFailed);
}

// A blob of 2^31 bytes is refused before Java is reached. Its memory is a
// reserved mapping that nothing may read.
TEST_F(DbrixFilesTest, ABlobOf2GiBIsRefusedUntouched) {
  const size_t length = size_t(1) << 31;
  void* blob = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(blob, MAP_FAILED);
  const XQJniCounts before = threadCounts();
  EXPECT_EQ(ext->ops.writeBlobToFile(ext, ctx, 1, blob, length), kFailed);
  EXPECT_EQ(ext->ops.writeBlobToFile(ext, ctx, 1, blob, UINT64_MAX), kFailed);
  EXPECT_EQ(threadCounts().attachCalls, before.attachCalls);
  EXPECT_TRUE(javaLog().empty());
  munmap(blob, length);
}

// ---------------------------------------------------------- paths as data

// DBFS paths are data: each is created, sized, copied and deleted under its
// own bytes, nothing else appears, and a path that leaves the root is
// refused.
TEST_F(DbrixFilesTest, PathsAreDataNeverCommands) {
  const char* names[] = {"with blank", "quote'\"d", "semi;colon", "$(x)", "back`tick", "star*", "pipe|", "amp&",
                         "line\nfeed", "caf\xc3\xa9", "smile\xf0\x9f\x98\x80", "what?", "hash#"};
  writeAll(localDir / "src", "payload");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string dir = std::string("/") + name;
    const std::string file = dir + "/" + name;
    ASSERT_EQ(ext->ops.makeDirectory(ext, ctx, dir.c_str()), 0u);
    ASSERT_EQ(writeFile(file, "12345"), 0u);
    EXPECT_EQ(readAll(onRoot(file)), "12345");
    EXPECT_EQ(ext->ops.getFileSize(ext, ctx, file.c_str()), 5);
    const std::string copy = file + ".copy";
    EXPECT_EQ(ext->ops.copyFileFromLocal(ext, ctx, (localDir / "src").c_str(), copy.c_str()), 1);
    EXPECT_EQ(readAll(onRoot(copy)), "payload");
    const fs::path back = localDir / name;
    EXPECT_EQ(ext->ops.copyFileToLocal(ext, ctx, file.c_str(), back.c_str()), 1);
    EXPECT_EQ(readAll(back), "12345");
    EXPECT_EQ(rootListing(), (std::vector<std::string>{name, std::string(name) + "/" + name,
                                                       std::string(name) + "/" + name + ".copy"}));
    EXPECT_EQ(ext->ops.deleteFile(ext, ctx, dir.c_str()), 0u);
    EXPECT_TRUE(rootListing().empty());
    fs::remove(back);
  }
  EXPECT_TRUE(textLines("context").empty());

  // Escapes through "..": refused by the client, nothing outside the root.
  const fs::path outside = dbfsRoot.parent_path() / (dbfsRoot.filename().string() + "-outside");
  const std::string escape = "/../" + outside.filename().string();
  EXPECT_EQ(ext->ops.makeDirectory(ext, ctx, escape.c_str()), kFailed);
  EXPECT_EQ(writeFile(escape + "/f", "x"), kFailed);
  EXPECT_EQ(ext->ops.copyFileFromLocal(ext, ctx, (localDir / "src").c_str(), (escape + "/g").c_str()), 0);
  EXPECT_EQ(ext->ops.deleteFile(ext, ctx, "/a/../.."), kFailed);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(dbfsRoot));
}

// --------------------------------------------------------------- hygiene

// Every method these operations call, made to throw in turn, leaves no
// exception pending and gives the failure value, with the VM's JNI checks
// quiet; a long run of calls and a 10 MiB blob raise no local-reference
// complaint.
TEST_F(DbrixFilesTest, ThrowingMethodsAndLongRunsLeaveTheJniStateClean) {
  StdoutCapture out;
  xqtest::StderrCapture err;
  for (const PathOperation& op : pathOperations()) {
    const std::string method = std::string("DbfsClient.") + op.method;
    withJava([&](JNIEnv* env) { xqtest::javaThrowText(env, method.c_str(), "thrown"); });
    EXPECT_EQ(op.run(ext, ctx), op.onThrow) << op.method;
  }
  for (const char* method : {"DbfsClient.openFile", "DbfsClient.writeBlockToFile", "DbfsClient.closeStream"})
    withJava([&](JNIEnv* env) { xqtest::javaThrowText(env, method, "thrown"); });
  int64_t handle = 0;
  EXPECT_EQ(ext->ops.openFile(ext, ctx, "/h", 1, &handle), kFailed);
  EXPECT_EQ(ext->ops.writeBlobToFile(ext, ctx, 1, "abc", 3), kFailed);
  EXPECT_EQ(ext->ops.closeStream(ext, ctx, 1), kFailed);
  withJava([](JNIEnv* env) {
    xqtest::javaReset(env);
    xqtest::javaRecording(env, false);
  });

  // 100,000 predicates on a thread the test attached, and a 10 MiB blob.
  withJava([&](JNIEnv* env) {
    EXPECT_FALSE(env->ExceptionCheck());
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(ext->ops.isFileExist(ext, ctx, "/nothing"), 0) << i;
    EXPECT_FALSE(env->ExceptionCheck());
  });
  const std::string big(10 << 20, 'b');
  ASSERT_EQ(writeFile("/big", big), 0u);
  EXPECT_EQ(fs::file_size(onRoot("/big")), big.size());
  const std::string printed = out.text() + err.text();
  EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("JNI"), std::string::npos) << printed;
}

}  // namespace
