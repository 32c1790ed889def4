// The Hadoop client's path operations on its three back ends, the WebHDFS
// request frame, credentials on the wire, and unique names.
#include <cstring>
#include <functional>
#include <thread>

#include "hd_files_fixture.h"

namespace {

using namespace hdfiles;
using xqtest::statusesOf;

constexpr XQStatus kAttachFailed = hdjzcli::ATTACH_FAILED;

// One path operation as a case calls it, and its results.
struct PathOperation {
  const char* method;  // the Java method
  std::function<int64_t(HdjzcliExtension*, HdjzcliCallContext*, const char*)> run;
  int64_t onTrue, onFalse, failed, noEnvironment;
};

std::vector<PathOperation> pathOperations() {
  auto op = [](auto slot) {
    return [slot](HdjzcliExtension* e, HdjzcliCallContext* c, const char* p) { return int64_t((e->ops.*slot)(e, c, p)); };
  };
  return {
      {"isExist", op(&HdjzcliOps::isFileExist), 1, 0, 0, 255},
      {"isDirectory", op(&HdjzcliOps::isDirectory), 1, 0, 0, 255},
      {"deleteFile", op(&HdjzcliOps::deleteFile), 1, 0, 0, 255},
      {"makeDirectory", op(&HdjzcliOps::makeDirectory), 1, 0, 0, 0},
      // The size is the Java long: "true" answers 1, "false" 0.
      {"getFileSize", op(&HdjzcliOps::getFileSizeFromHdfs), 1, 0, -1, -1},
  };
}

// Java back end: true, false, an exception (reported to the context's
// journal) and an attach failure (0x91FFD811, no detach).
TEST_F(HdFilesTest, JavaResultsFollowTheTable) {
  HdjzcliCallContext* ctx = javaContext();
  calls();
  for (const PathOperation& op : pathOperations()) {
    SCOPED_TRACE(op.method);
    for (double answer : {1.0, 0.0}) {
      xqk::clearCaptures();
      javaAnswer(op.method, answer);
      EXPECT_EQ(op.run(hd, ctx, "/d/f"), answer ? op.onTrue : op.onFalse);
      EXPECT_EQ(calls(), std::vector<std::string>{std::string(op.method) + "(/d/f)"});
      EXPECT_TRUE(xqtest::linesOf("context").empty());
    }
    xqk::clearCaptures();
    javaThrow(op.method, "cluster says no");
    EXPECT_EQ(op.run(hd, ctx, "/d/f"), op.failed);
    calls();
    std::vector<std::string> texts;
    for (const auto& l : xqtest::linesOf("context")) texts.push_back(l.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "cluster says no"), texts.end());
    EXPECT_TRUE(statusesOf("default").empty());
    javaClear();

    xqk::clearCaptures();
    const XQJniCounts before = threadCounts();
    jni()->steering->failAttaches(1);
    EXPECT_EQ(op.run(hd, ctx, "/d/f"), op.noEnvironment);
    EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{kAttachFailed});
    EXPECT_EQ(threadCounts().detachCalls, before.detachCalls);
    EXPECT_TRUE(calls().empty());
  }
}

// The Java back end works on real files under its root.
TEST_F(HdFilesTest, JavaWorksOnFilesUnderItsRoot) {
  HdjzcliCallContext* ctx = javaContext();
  writeAll(onHdfs("/d/f"), "12345");
  writeAll(onHdfs("/d/empty"), "");
  EXPECT_EQ(hd->ops.isFileExist(hd, ctx, "/d/f"), 1);
  EXPECT_EQ(hd->ops.isFileExist(hd, ctx, "/d/none"), 0);
  EXPECT_EQ(hd->ops.isDirectory(hd, ctx, "/d"), 1);
  EXPECT_EQ(hd->ops.isDirectory(hd, ctx, "/d/f"), 0);
  EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, "/d/f"), 5);
  EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, "/d/empty"), 0);
  EXPECT_EQ(hd->ops.makeDirectory(hd, ctx, "/e/g"), 1);
  EXPECT_TRUE(fs::is_directory(onHdfs("/e/g")));
  EXPECT_EQ(hd->ops.deleteFile(hd, ctx, "/d"), 1);
  EXPECT_FALSE(fs::exists(onHdfs("/d")));
  // A path that leaves the root is refused by the client: an exception.
  writeAll(localDir / "outside", "x");
  const std::string escape = "/../" + localDir.filename().string() + "/outside";
  EXPECT_EQ(hd->ops.deleteFile(hd, ctx, escape.c_str()), 0);
  EXPECT_TRUE(fs::exists(localDir / "outside"));
}

// WebHDFS back end, against the fake: exists, missing (404), a 500, begin
// or end failing, and a handle without a status block.
TEST_F(HdFilesTest, WebHdfsResultsFollowTheTable) {
  HdjzcliCallContext* ctx = webContext();
  writeAll(onWeb("/d/f"), "12345");
  struct Row {
    const char* what;
    const char* path;
    std::function<void()> fault;
    int32_t exists, directory;
    int64_t size;
    std::vector<XQStatus> context;  // after the three operations
  };
  const Row rows[] = {
      {"exists", "/d/f", [] {}, 1, 0, 5, {}},
      {"folder", "/d", [] {}, 1, 1, 0, {}},
      {"missing", "/d/none", [] {}, 0, 0, -1, {kAttachFailed, kAttachFailed}},
      {"500", "/d/f", [&] { fake().failNth("GETFILESTATUS", 1); }, 0, 0, 5, {}},
      {"begin fails", "/d/f", [&] { hooks->failAlways(XQWEBHDFS_OP_BEGIN, true); }, 0, 0, -1, {}},
      {"end fails", "/d/f", [&] { hooks->failAlways(XQWEBHDFS_OP_END, true); }, 0, 0, -1, {}},
      {"no block", "/d/f", [&] { hooks->failAlways(XQWEBHDFS_OP_STATUS, true); }, 0, 0, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    hooks->reset();
    xqk::clearCaptures();
    r.fault();
    EXPECT_EQ(hd->ops.isFileExist(hd, ctx, r.path), r.exists);
    fake().failNth("GETFILESTATUS", 0);
    EXPECT_EQ(hd->ops.isDirectory(hd, ctx, r.path), r.directory);
    EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, r.path), r.size);
    EXPECT_EQ(statusesOf("context"), r.context);
    // Each operation is one frame: a begin and an end.
    EXPECT_EQ(webCalls(XQWEBHDFS_OP_BEGIN).size(), 3u);
    EXPECT_EQ(webCalls(XQWEBHDFS_OP_END).size(), 3u);
  }
}

// The request text is the URL followed by the path, with nothing between;
// the record holds 16 at 24, 1 at 100, the text and its length.
TEST_F(HdFilesTest, RequestTextJoinsUrlAndPathAsTheyAre) {
  const std::string base = fake().url();
  struct Row {
    std::string url, path, text;
  } rows[] = {
      {base, "/d/f", base + "/d/f"},
      {base + "/", "/d/f", base + "//d/f"},
      {base + "/", "d/f", base + "/d/f"},
      {base, "d/f", base + "d/f"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url + " + " + r.path);
    HdjzcliCallContext* ctx = webContext(nullptr, nullptr, r.url);
    hooks->reset();
    hd->ops.isFileExist(hd, ctx, r.path.c_str());
    const auto open = webCalls(XQWEBHDFS_OP_OPEN);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(std::string(open[0].requestText), r.text);
    XQWebHdfsRequestParms rp;
    std::memcpy(&rp, open[0].parms, sizeof rp);
    EXPECT_EQ(rp.kind, 16);
    EXPECT_EQ(rp.flag, 1);
    EXPECT_EQ(rp.textLength, r.text.size());
    const auto* bytes = open[0].parms;
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof rp; ++i)
      if (bytes[i] && !(i == 24 || i == 100 || (i >= 104 && i < 120))) ++nonZero;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(std::string(open[0].arguments), r.path);
  }
}

// A failing begin sends no delete, and the request still ends; the text's
// block goes back to the context's pool.
TEST_F(HdFilesTest, FailingBeginSendsNothingAndStillEnds) {
  HdjzcliCallContext* ctx = webContext();
  writeAll(onWeb("/d/f"), "x");
  const size_t blocks = xqk::liveBlocks();
  hooks->failAlways(XQWEBHDFS_OP_BEGIN, true);
  EXPECT_EQ(hd->ops.deleteFile(hd, ctx, "/d/f"), 0);
  EXPECT_TRUE(webCalls(XQWEBHDFS_OP_DELETE).empty());
  EXPECT_EQ(webCalls(XQWEBHDFS_OP_END).size(), 1u);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(fs::exists(onWeb("/d/f")));
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  hooks->failAlways(XQWEBHDFS_OP_BEGIN, false);
  EXPECT_EQ(hd->ops.deleteFile(hd, ctx, "/d/f"), 1);
  EXPECT_FALSE(fs::exists(onWeb("/d/f")));
  EXPECT_EQ(requests("DELETE").at(0).query, "op=DELETE&recursive=true");
}

// A recursive delete of an empty or null path would take the whole tree:
// nothing is deleted, and nothing is sent or called. On a Databricks context
// the refusal is zovjzcli_dbrix's own.
TEST_F(HdFilesTest, EmptyOrNullPathDeletesNothing) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* web = webContext();
  HdjzcliCallContext* dbrix = dbrixContext();
  writeAll(onHdfs("/keep"), "x");
  writeAll(onWeb("/keep"), "x");
  writeAll(onDbfs("/keep"), "x");
  calls();
  hooks->reset();
  for (const char* path : {"", static_cast<const char*>(nullptr)}) {
    for (HdjzcliCallContext* ctx : {java, web}) EXPECT_EQ(hd->ops.deleteFile(hd, ctx, path), 0);
    EXPECT_NE(hd->ops.deleteFile(hd, dbrix, path), 0u);
    // Every other operation fails a null path without a call.
    if (!path)
      for (const PathOperation& op : pathOperations())
        for (HdjzcliCallContext* ctx : {java, web}) EXPECT_EQ(op.run(hd, ctx, path), op.failed) << op.method;
  }
  EXPECT_TRUE(webCalls().empty());
  EXPECT_TRUE(requests().empty());
  for (const std::string& c : calls()) EXPECT_EQ(c.find("HdjzClient"), std::string::npos) << c;
  EXPECT_TRUE(fs::exists(onHdfs("/keep")));
  EXPECT_TRUE(fs::exists(onWeb("/keep")));
  EXPECT_TRUE(fs::exists(onDbfs("/keep")));
}

// A Databricks context goes to zovjzcli_dbrix, even with a WebHDFS URL:
// delete and make directory answer 0 for success there, and a missing
// file's size -1 stays -1.
TEST_F(HdFilesTest, DatabricksResultsComeBackUnchanged) {
  CallContextParms p = dbrixParms();
  const std::string url = fake().url();
  p.webhdfsUrl = url.c_str();
  HdjzcliCallContext* ctx = keep(create(p));
  writeAll(onDbfs("/d/f"), "12345");
  hooks->reset();
  EXPECT_EQ(hd->ops.isFileExist(hd, ctx, "/d/f"), 1);
  EXPECT_EQ(hd->ops.isFileExist(hd, ctx, "/d/none"), 0);
  EXPECT_EQ(hd->ops.isDirectory(hd, ctx, "/d"), 1);
  EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, "/d/f"), 5);
  EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, "/d/none"), -1);
  EXPECT_EQ(hd->ops.makeDirectory(hd, ctx, "/m"), 0);
  EXPECT_TRUE(fs::is_directory(onDbfs("/m")));
  EXPECT_EQ(hd->ops.deleteFile(hd, ctx, "/d/f"), 0);
  EXPECT_FALSE(fs::exists(onDbfs("/d/f")));
  EXPECT_EQ(uint32_t(hd->ops.deleteFile(hd, ctx, "/d/none")), 0x803FC009u);
  EXPECT_TRUE(webCalls().empty());
  EXPECT_TRUE(requests().empty());

  // Made without a folder list, a Databricks context has no Databricks call
  // context: the operations fail as zovjzcli_dbrix's do.
  p.jarFolders = nullptr;
  HdjzcliCallContext* bare = keep(create(p));
  ASSERT_EQ(bare->databricks, nullptr);
  EXPECT_EQ(hd->ops.isFileExist(hd, bare, "/d"), 0);
  EXPECT_EQ(hd->ops.isDirectory(hd, bare, "/d"), 0);
  EXPECT_EQ(uint32_t(hd->ops.deleteFile(hd, bare, "/d")), 0x803FC009u);
  EXPECT_EQ(uint32_t(hd->ops.makeDirectory(hd, bare, "/m2")), 0x803FC009u);
  EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, bare, "/d"), -1);
  EXPECT_EQ(hd->ops.writeBlobToHdfs(hd, bare, "/w", "x", 1), 0x803FC009u);
  EXPECT_EQ(hd->ops.copyFromLocalFile(hd, bare, "/etc/hostname", "/w"), 0);
  EXPECT_TRUE(fs::is_directory(onDbfs("/d")));
}

// The fake sees "Authorization: Basic" of the context's user and password on
// every request, and nothing from a context without them; wrong credentials
// get a 401 and the operation's failure value. No secret reaches a journal.
TEST_F(HdFilesTest, CredentialsGoOnTheWire) {
  fake().addUser("alice", "s3cret-pw");
  HdjzcliCallContext* alice = webContext("alice", "s3cret-pw");
  HdjzcliCallContext* nobody = webContext();
  HdjzcliCallContext* wrong = webContext("alice", "not-it");
  const std::string header = "Basic " + enginetest::base64Of("alice:s3cret-pw");
  secret("s3cret-pw");
  secret("not-it");
  secret(enginetest::base64Of("alice:s3cret-pw"));
  secret(enginetest::base64Of("alice:not-it"));
  const std::string blob = pattern(9000);
  EXPECT_EQ(hd->ops.writeBlobToHdfs(hd, alice, "/a/b", blob.data(), blob.size()), 0u);
  EXPECT_EQ(hd->ops.isFileExist(hd, alice, "/a/b"), 1);
  EXPECT_EQ(hd->ops.deleteFile(hd, alice, "/a/b"), 1);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 6u);  // create and append (each redirected), status, delete
  for (const auto& r : sent) EXPECT_EQ(r.authorization, header) << r.method << " " << r.query;
  fake().clearLog();
  EXPECT_EQ(hd->ops.isFileExist(hd, nobody, "/a"), 0);
  EXPECT_EQ(hd->ops.isFileExist(hd, wrong, "/a"), 0);
  EXPECT_EQ(hd->ops.makeDirectory(hd, wrong, "/refused"), 0);
  const auto refused = requests();
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].authorization, "<absent>");
  for (const auto& r : refused) EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(fs::exists(onWeb("/refused")));
}

// Two contexts of two users on two threads share the one service object:
// every request the fake logs carries the header of the context whose folder
// it names.
TEST_F(HdFilesTest, ConcurrentContextsKeepTheirOwnCredentials) {
  fake().addUser("ann", "pw-ann");
  fake().addUser("bob", "pw-bob");
  HdjzcliCallContext* ann = webContext("ann", "pw-ann");
  HdjzcliCallContext* bob = webContext("bob", "pw-bob");
  hooks->record(false);
  auto work = [&](HdjzcliCallContext* ctx, const std::string& folder, int* fails) {
    for (int i = 0; i < 100; ++i) {
      const std::string path = folder + "/f" + std::to_string(i);
      if (hd->ops.makeDirectory(hd, ctx, path.c_str()) != 1) ++*fails;
      if (hd->ops.isDirectory(hd, ctx, path.c_str()) != 1) ++*fails;
    }
  };
  int annFails = 0, bobFails = 0;
  std::thread a(work, ann, "/ann", &annFails), b(work, bob, "/bob", &bobFails);
  a.join();
  b.join();
  EXPECT_EQ(annFails, 0);
  EXPECT_EQ(bobFails, 0);
  const auto sent = requests();
  EXPECT_EQ(sent.size(), 400u);
  const std::string annHeader = "Basic " + enginetest::base64Of("ann:pw-ann");
  const std::string bobHeader = "Basic " + enginetest::base64Of("bob:pw-bob");
  for (const auto& r : sent) {
    const bool annPath = r.rawPath.find("/webhdfs/v1/ann/") == 0;
    EXPECT_EQ(r.authorization, annPath ? annHeader : bobHeader) << r.rawPath;
    EXPECT_EQ(r.status, 200) << r.rawPath;
  }
}

// A unique name: folder, "/hdjzcli_" and the UUID, or "/tmp/hdjzcli_" and
// the UUID, in the caller's pool.
TEST_F(HdFilesTest, UniqueNamesUnderAFolder) {
  HdjzcliCallContext* ctx = javaContext();
  auto name = [&](const char* folder) {
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(hd->ops.generateUniqueNameUnderFolder(hd, ctx, ctx->pool, folder, &out), 0u);
    return out ? std::string(out) : std::string("<null>");
  };
  const std::string data = name("/data"), none = name(nullptr), slash = name("/data/"), empty = name("");
  EXPECT_EQ(data.size(), 50u);
  EXPECT_EQ(data.rfind("/data/hdjzcli_", 0), 0u);
  EXPECT_EQ(none.size(), 49u);
  EXPECT_EQ(none.rfind("/tmp/hdjzcli_", 0), 0u);
  EXPECT_EQ(slash.rfind("/data//hdjzcli_", 0), 0u);
  EXPECT_EQ(empty.rfind("/hdjzcli_", 0), 0u);
  const std::string uuid = data.substr(14);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[i], '-');
  EXPECT_NE(name("/data"), data);
  EXPECT_TRUE(statusesOf("context").empty());

  // A UUID that cannot be had, and blocks that cannot: the status is
  // journaled and returned, with no name.
  struct Row {
    const char* what;
    std::function<void()> fault;
    XQStatus status;
  } rows[] = {
      {"uuid", [] { xqk::failUuid(0x803FC009); }, 0x803FC009},
      {"first block", [] { xqk::failPoolAllocation("names", 1); }, 0x803FC002},
      {"second block", [] { xqk::failPoolAllocation("names", 2); }, 0x803FC002},
      {"name block", [] { xqk::failPoolAllocation("names", 3); }, 0x803FC002},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    xqk::clearCaptures();
    r.fault();
    XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "names");
    ASSERT_NE(pool, nullptr);
    const size_t blocks = xqk::liveBlocks();
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(hd->ops.generateUniqueNameUnderFolder(hd, ctx, pool, "/data", &out), r.status);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(statusesOf("context"), std::vector<XQStatus>{r.status});
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    xq::destroyObject(pool);
  }
}

}  // namespace
