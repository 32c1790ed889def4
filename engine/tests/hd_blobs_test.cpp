// The Hadoop client's blob reads, writes and streams on its back ends, and
// hostile paths kept as data.
#include <sys/mman.h>

#include <functional>

#include "hd_files_fixture.h"

namespace {

using namespace hdfiles;
using xqtest::statusesOf;

struct Read {
  XQStatus rc;
  std::string bytes;
  bool blob;
};

class HdBlobsTest : public HdFilesTest {
 protected:
  Read read(HdjzcliCallContext* ctx, const std::string& path) {
    void* blob = reinterpret_cast<void*>(1);
    uint64_t length = 99;
    const XQStatus rc = hd->ops.readBlobFromHdfs(hd, ctx, path.c_str(), ctx->pool, &blob, &length);
    Read r{rc, {}, blob != nullptr};
    if (rc == 0 && blob) r.bytes.assign(static_cast<const char*>(blob), length);
    if (rc == 0 && !blob) EXPECT_EQ(length, 0u);
    if (blob && blob != reinterpret_cast<void*>(1)) xq::slotFn<xq::PoolFreeFn>(ctx->pool, xq::POOL_FREE)(ctx->pool, blob);
    return r;
  }
  XQStatus write(HdjzcliCallContext* ctx, const std::string& path, const std::string& bytes) {
    return hd->ops.writeBlobToHdfs(hd, ctx, path.c_str(), bytes.data(), bytes.size());
  }
  // The bodies the fake took for CREATE and APPEND, in order, with the op.
  std::vector<std::string> transfers() {
    std::vector<std::string> out;
    for (const auto& r : requests())
      if (r.query.find("data=true") != std::string::npos) out.push_back(r.op + " " + std::to_string(r.bodyLength));
    return out;
  }
};

// 20,000 bytes: over WebHDFS one create of 8192 and appends of 8192 and
// 3616; through Java three writes, a flush and a close. The files hold the
// bytes, and read back whole.
TEST_F(HdBlobsTest, BlobsGoInBlocksOf8192) {
  HdjzcliCallContext* web = webContext();
  HdjzcliCallContext* java = javaContext();
  const std::string blob = pattern(20000);
  EXPECT_EQ(write(web, "/w/blob", blob), 0u);
  EXPECT_EQ(transfers(), (std::vector<std::string>{"CREATE 8192", "APPEND 8192", "APPEND 3616"}));
  EXPECT_EQ(readAll(onWeb("/w/blob")), blob);
  calls();
  EXPECT_EQ(write(java, "/j/blob", blob), 0u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"createFile(/j/blob)", "OutputStream.write(8192)",
                                               "OutputStream.write(8192)", "OutputStream.write(3616)",
                                               "OutputStream.flush()", "OutputStream.close()"}));
  EXPECT_EQ(readAll(onHdfs("/j/blob")), blob);
  for (HdjzcliCallContext* ctx : {web, java}) {
    const Read r = read(ctx, ctx == web ? "/w/blob" : "/j/blob");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_TRUE(r.bytes == blob);
  }
  // Reads of 8192 bytes: three over WebHDFS.
  EXPECT_EQ(requests("OPEN").size(), 3u);
}

// An empty blob makes an empty file (one create of 0 bytes; no write, a flush
// and a close), and an empty file reads as 0, no blob and length 0; 1 MiB
// goes there and back on each back end.
TEST_F(HdBlobsTest, EmptyAndLargeBlobsRoundTrip) {
  HdjzcliCallContext* web = webContext();
  HdjzcliCallContext* java = javaContext();
  calls();
  EXPECT_EQ(write(web, "/e", ""), 0u);
  EXPECT_EQ(transfers(), std::vector<std::string>{"CREATE 0"});
  EXPECT_EQ(write(java, "/e", ""), 0u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"createFile(/e)", "OutputStream.flush()", "OutputStream.close()"}));
  EXPECT_TRUE(fs::exists(onWeb("/e")) && fs::file_size(onWeb("/e")) == 0);
  EXPECT_TRUE(fs::exists(onHdfs("/e")) && fs::file_size(onHdfs("/e")) == 0);
  const std::string big = pattern(1 << 20);
  for (HdjzcliCallContext* ctx : {web, java}) {
    const Read empty = read(ctx, "/e");
    EXPECT_EQ(empty.rc, 0u);
    EXPECT_FALSE(empty.blob);
    EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, "/e"), 0);
    EXPECT_EQ(write(ctx, "/big", big), 0u);
    const Read r = read(ctx, "/big");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_TRUE(r.bytes == big);
  }
  EXPECT_TRUE(statusesOf("context").empty());
}

// Sizes of 2^31 bytes or more over WebHDFS: the size is the whole 64-bit
// count, a read fails before any read request, and a write of 2^31 bytes is
// refused before any request.
TEST_F(HdBlobsTest, WebHdfsRefusesWhatItCannotCount) {
  HdjzcliCallContext* web = webContext();
  writeAll(onWeb("/huge"), "12345");
  fake().reportSize("/huge", (uint64_t(1) << 32) + 5);
  EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, web, "/huge"), (int64_t(1) << 32) + 5);
  const Read r = read(web, "/huge");
  EXPECT_EQ(r.rc, XQStatus(-1));
  EXPECT_EQ(r.blob, true);  // the out-value was not touched
  EXPECT_TRUE(requests("OPEN").empty());
  EXPECT_TRUE(webCalls(XQWEBHDFS_OP_READ).empty());

  // 2^31 bytes of address space that is never touched.
  const size_t n = size_t(1) << 31;
  void* reserved = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  hooks->reset();
  fake().clearLog();
  EXPECT_EQ(hd->ops.writeBlobToHdfs(hd, web, "/w", reserved, n), XQS_INVALID);
  munmap(reserved, n);
  EXPECT_TRUE(webCalls().empty());
  EXPECT_TRUE(requests().empty());
}

// A WebHDFS transfer whose n-th read, create or append fails gives that
// status; the request still ends, and the block buffer goes back.
TEST_F(HdBlobsTest, FailingTransferRequestsGiveTheirStatus) {
  HdjzcliCallContext* web = webContext();
  const std::string blob = pattern(20000);
  ASSERT_EQ(write(web, "/f", blob), 0u);
  const size_t blocks = xqk::liveBlocks();
  struct Row {
    const char* what;
    std::function<XQStatus()> run;
    int32_t op;
  } rows[] = {
      {"read", [&] { return read(web, "/f").rc; }, XQWEBHDFS_OP_READ},
      {"create", [&] { return write(web, "/f", blob); }, XQWEBHDFS_OP_CREATE},
      {"append", [&] { return write(web, "/f", blob); }, XQWEBHDFS_OP_APPEND},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    hooks->reset();
    hooks->failNth(r.op, 2 - (r.op == XQWEBHDFS_OP_CREATE));
    EXPECT_EQ(r.run(), 0x803FC009u);
    EXPECT_EQ(webCalls(XQWEBHDFS_OP_BEGIN).size(), webCalls(XQWEBHDFS_OP_END).size());
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // A 500 from the fake fails the same way.
  hooks->reset();
  fake().failNth("APPEND", 1);
  EXPECT_EQ(write(web, "/f", blob), 0x803FC009u);
}

// A Java stream that ends before the size the client reported fails the
// read, rather than handing out padding.
TEST_F(HdBlobsTest, JavaStreamThatEndsEarlyFails) {
  HdjzcliCallContext* java = javaContext();
  writeAll(onHdfs("/short"), pattern(100));
  endEarly("/short", 40);
  EXPECT_EQ(read(java, "/short").rc, XQStatus(-1));
  calls();
  endEarly("/short", 1000);
  const Read r = read(java, "/short");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.bytes, pattern(100));
}

// A Databricks context writes through the DBFS streams (a failing write
// returns its status and leaves the stream open) and reads through the Java
// client on the DBFS root.
TEST_F(HdBlobsTest, DatabricksWritesThroughDbfsStreams) {
  HdjzcliCallContext* ctx = dbrixContext();
  const std::string blob = pattern(10000);
  calls();
  EXPECT_EQ(write(ctx, "/d/b", blob), 0u);
  std::vector<std::string> log = calls();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front().rfind("DbfsClient.openFile(/d/b, true)", 0), 0u);
  EXPECT_EQ(log.back().rfind("DbfsClient.closeStream(", 0), 0u);
  EXPECT_EQ(readAll(onDbfs("/d/b")), blob);
  const Read r = read(ctx, "/d/b");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_TRUE(r.bytes == blob);
  javaThrow("DbfsClient.writeBlockToFile", "no room");
  calls();
  EXPECT_EQ(write(ctx, "/d/c", blob), 0x803FC009u);
  for (const std::string& c : calls()) EXPECT_EQ(c.find("closeStream"), std::string::npos) << c;
}

// One read of at most count bytes through Java on every context; the
// offset is the Java array's.
TEST_F(HdBlobsTest, StreamReadsFromTheStartThroughJava) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* web = webContext();
  writeAll(onHdfs("/s40"), pattern(40));
  writeAll(onHdfs("/s0"), "");
  for (HdjzcliCallContext* ctx : {java, web}) {
    std::string buffer(120, '#');
    int64_t n = 99;
    EXPECT_EQ(hd->ops.streamBlobFromHdfs(hd, ctx, "/s40", nullptr, buffer.data(), 100, 0, &n), 0u);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(buffer.substr(0, 40), pattern(40));
    EXPECT_EQ(buffer.substr(40), std::string(80, '#'));
    buffer.assign(120, '#');
    EXPECT_EQ(hd->ops.streamBlobFromHdfs(hd, ctx, "/s0", nullptr, buffer.data(), 100, 0, &n), 0u);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(buffer, std::string(120, '#'));
  }
  EXPECT_TRUE(requests().empty());
  xqk::clearCaptures();
  int64_t n = 99;
  std::string buffer(120, '#');
  EXPECT_EQ(hd->ops.streamBlobFromHdfs(hd, java, "/s40", nullptr, buffer.data(), 100, 1, &n), XQStatus(-1));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(xqtest::linesOf("context").empty());
}

// Paths are data on the Java and WebHDFS back ends: each file is created,
// sized, read and deleted under its own bytes; the fake sees them
// percent-encoded; nothing outside the roots is touched.
TEST_F(HdBlobsTest, HostilePathsStayData) {
  HdjzcliCallContext* java = javaContext();
  HdjzcliCallContext* web = webContext();
  const std::vector<std::string> names = {
      "/p/with blank", "/p/quote'\"", "/p/$(touch x);`y`|&", "/p/line\nfeed", "/p/what?op=DELETE",
      "/p/hash#frag",  "/p/100%25%", "/p/naïve-日本",       "/p/emoji-\xF0\x9F\x98\x80",
  };
  const size_t outside = std::distance(fs::directory_iterator(localDir), fs::directory_iterator());
  for (HdjzcliCallContext* ctx : {java, web}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const fs::path local = ctx == web ? onWeb(name) : onHdfs(name);
      const std::string bytes = "bytes of " + name;
      ASSERT_EQ(write(ctx, name, bytes), 0u);
      EXPECT_EQ(readAll(local), bytes);
      EXPECT_EQ(hd->ops.getFileSizeFromHdfs(hd, ctx, name.c_str()), int64_t(bytes.size()));
      EXPECT_EQ(read(ctx, name).bytes, bytes);
      EXPECT_EQ(hd->ops.deleteFile(hd, ctx, name.c_str()), 1);
      EXPECT_FALSE(fs::exists(local));
    }
  }
  for (const auto& r : requests()) {
    EXPECT_EQ(r.rawPath.find_first_of(" ?#\n'\"\x80"), std::string::npos) << r.rawPath;
    EXPECT_EQ(r.status / 100, r.status == 307 ? 3 : 2) << r.rawPath;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(localDir), fs::directory_iterator()), long(outside));
  EXPECT_TRUE(fs::is_empty(onHdfs("/p")));
  EXPECT_TRUE(fs::is_empty(onWeb("/p")));
}

}  // namespace
