// The S3 driver end to end: the S3 extension's HTTP mode against the S3
// server on loopback over HTTPS, started once for the program.
#include <gtest/gtest.h>

#include <string>

#include "s3_fixture.h"
#include "test_certificates.h"
#include "test_process.h"
#include "xqk/host.h"

using namespace ufstest;

namespace {

const char kKey[] = "S3RVER";  // the server's own account

// The server process, its port and its data directory are static, so the tests of the suite share
// one server and whatever objects earlier tests left in it; each test still boots its own kernel
// and makes its own connection.
class S3EndToEndTest : public S3Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_STRNE(XQ_NODE, "") << "Node.js is missing";
    const auto& certs = xq::test::TestCertificates::get();
    dir = xq::test::makeTempDir("xqufs-s3rver-");
    pid = xq::test::spawnServer({XQ_NODE, std::string(XQ_S3RVER_DIR) + "/start.js", dir, "bkt", certs.serverCert, certs.serverKey},
                                &port);
  }
  // Also runs when the suite's setup stopped early, hence the guards: pid stays -1 if no server
  // was started and dir stays empty if none was made. The server is ended before its directory is
  // removed, so it is not still using the files.
  static void TearDownTestSuite() {
    if (pid > 0) xq::test::endProcess(pid);
    pid = -1;
    if (!dir.empty()) xq::test::run({"rm", "-rf", dir});
  }
  // The CA file is a kernel option, so it is set after the base class has booted the kernel and
  // cleared before that kernel is torn down.
  void SetUp() override {
    S3Test::SetUp();
    ASSERT_GT(pid, 0);
    xqk::setOptionText("XQS3.CAFILE", xq::test::TestCertificates::get().caCert);
  }
  void TearDown() override {
    xqk::clearOption("XQS3.CAFILE");
    S3Test::TearDown();
  }
  // Key id and secret are the same text. Flag 1 asks for TLS, and the bucket keeps its default
  // "bkt", which must match the bucket name given to the server at its start.
  S3Texts server() const {
    S3Texts t;
    t.host = "127.0.0.1";
    t.port = port;
    t.flag = 1;
    t.keyId = kKey;
    t.secret = kKey;
    return t;
  }
  // Writes the bytes through a stream.
  void write(XQUFS* o, const std::string& key, const std::string& data, size_t piece) {
    XQUFSWriteStream ws{};
    ASSERT_EQ(o->openWriteStream(o, key.data(), key.size(), &ws, 0), 0u);
    // The last piece is whatever remains: 100000 bytes in pieces of 7000 make 14 full writes and
    // one of 2000.
    for (size_t at = 0; at < data.size(); at += piece)
      ASSERT_EQ(o->writeBytesToStream(o, &ws, data.data() + at, int64_t(std::min(piece, data.size() - at))), 0u);
    ASSERT_EQ(o->closeWriteStream(o, &ws), 0u);
  }

  static inline pid_t pid = -1;
  static inline int port = 0;
  static inline std::string dir;
};

TEST_F(S3EndToEndTest, WriteListReadDescribeAndDelete) {
  XQUFS* o = connected(server());
  std::string data(100000, '\0');
  // i * 31 alone would repeat every 256 bytes; the i >> 7 term changes every 128, so neighbouring
  // 4096-byte blocks differ and a block read back twice or out of order is noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 7));
  write(o, "e2e/dir/obj.bin", data, 7000);

  XQUFSDirectoryListing l{};
  ASSERT_EQ(o->listDirectory(o, "e2e/dir/", 8, &l), 0u);
  ASSERT_EQ(l.count, 1);
  XQUFSObjectInfo* e = l.entries[0];
  EXPECT_EQ(std::string(e->relName, e->relNameLen), "e2e/dir/obj.bin");
  EXPECT_EQ(e->size, 100000);
  EXPECT_EQ(e->isDirectory, 0);
  // The server stamps the time itself, so only a lower bound can be checked; 1.6e9 seconds after
  // 1970 is September 2020.
  EXPECT_GT(e->modified, 1.6e9);

  std::string back;
  ASSERT_EQ(o->rewind(o), 0u);
  char buf[4096];
  for (;;) {
    // The count goes in as the buffer's capacity and comes back as the bytes read, so it is set
    // anew on each pass.
    int64_t n = sizeof buf;
    const XQStatus st = o->readBytes(o, e, buf, &n, XQUFS_CURRENT_POSITION);
    if (st == XQS3_END) break;
    ASSERT_EQ(st, 0u);
    back.append(buf, size_t(n));
    // Ends the loop if the driver keeps delivering data and never reports the end.
    ASSERT_LE(back.size(), data.size());
  }
  EXPECT_EQ(back, data);

  XQUFSObjectInfo* info = newInfo(o);
  ASSERT_EQ(o->objectInfo(o, "e2e/dir/obj.bin", 15, info), 0u);
  EXPECT_EQ(info->size, 100000);
  EXPECT_EQ(std::string(info->detail1, info->detail1Len), "STANDARD");
  o->releaseObjectInfo(o, info);
  info = newInfo(o);
  ASSERT_EQ(o->objectInfo(o, "e2e/dir", 7, info), 0u);
  EXPECT_EQ(info->isDirectory, 1);
  o->releaseObjectInfo(o, info);

  // The listing entry deletes its own key.
  ASSERT_EQ(o->deleteObject(o, e), 0u);
  // The entry e belongs to this listing, so the listing is released only after the read and the
  // delete that use it.
  o->releaseDirectoryListing(o, &l);
  info = newInfo(o);
  EXPECT_EQ(o->objectInfo(o, "e2e/dir/obj.bin", 15, info), XQUFS_NOT_FOUND);
  o->releaseObjectInfo(o, info);

  // A directory goes with everything under it.
  write(o, "e2e/tree/a", "aaa", 2);
  write(o, "e2e/tree/sub/b", "bbbb", 3);
  ASSERT_EQ(o->listDirectory(o, "e2e/tree/", 9, &l), 0u);
  ASSERT_EQ(l.count, 2);
  // Relies on key order: "e2e/tree/a" sorts before "e2e/tree/sub/".
  EXPECT_EQ(std::string(l.entries[1]->relName), "e2e/tree/sub/");
  EXPECT_EQ(l.entries[1]->isDirectory, 1);
  o->releaseDirectoryListing(o, &l);
  info = newInfo(o);
  ASSERT_EQ(o->objectInfo(o, "e2e/tree/", 9, info), 0u);
  ASSERT_EQ(o->deleteObject(o, info), 0u);
  o->releaseObjectInfo(o, info);
  // With no key left under the prefix there is nothing that makes the path a directory.
  EXPECT_EQ(o->listDirectory(o, "e2e/tree/", 9, &l), XQUFS_NOT_A_DIRECTORY);
}

TEST_F(S3EndToEndTest, ACertificateOfAnotherAuthorityIsRefused) {
  // Replaces the matching authority that SetUp installed; it has to happen before the connect,
  // where the certificate is checked.
  xqk::setOptionText("XQS3.CAFILE", xq::test::TestCertificates::get().otherCaCert);
  XQUFS* o = make(server());
  EXPECT_EQ(o->connect(o), XQS3_UNREACHABLE);
  XQUFSDirectoryListing l{};
  EXPECT_EQ(o->listDirectory(o, "", 0, &l), XQUFS_NOT_CONNECTED);
}

}  // namespace
