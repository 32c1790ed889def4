// The WebHDFS fake over a real socket: its REST subset over the folder, the
// redirect of the data requests, the credential check, the request log, its
// injected failures and reported sizes, and paths that leave the folder.
#include "webhdfs_fake.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using xqwebhdfsfake::WebHdfsFake;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WebHdfsFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = xq::test::makeTempDir("xq_webhdfs_fake_");
    fake = std::make_unique<WebHdfsFake>(root);
    client = std::make_unique<httplib::Client>("127.0.0.1", fake->port());
  }
  void TearDown() override {
    client.reset();
    fake.reset();
    fs::remove_all(root);
  }
  // A request with an optional Basic header; the target is sent as written.
  httplib::Result send(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::string& auth = "") {
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    if (method == "GET") return client->Get(target, h);
    if (method == "DELETE") return client->Delete(target, h);
    if (method == "POST") return client->Post(target, h, body, "application/octet-stream");
    return client->Put(target, h, body, "application/octet-stream");
  }
  // The data request the first answer redirects to.
  std::string dataTarget(const httplib::Result& first) {
    const std::string location = first->get_header_value("Location");
    const std::string prefix = "http://127.0.0.1:" + std::to_string(fake->port());
    EXPECT_EQ(location.rfind(prefix, 0), 0u) << location;
    return location.substr(prefix.size());
  }

  fs::path root;
  std::unique_ptr<WebHdfsFake> fake;
  std::unique_ptr<httplib::Client> client;
};

// Create (through its redirect), append, status, read a range, make a
// folder, delete recursively.
TEST_F(WebHdfsFakeTest, ServesTheRestSubsetOverItsFolder) {
  auto first = send("PUT", "/webhdfs/v1/a/b%20c?op=CREATE&overwrite=true");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 307);
  EXPECT_EQ(send("PUT", dataTarget(first), "hello ")->status, 201);
  auto append = send("POST", "/webhdfs/v1/a/b%20c?op=APPEND");
  EXPECT_EQ(append->status, 307);
  EXPECT_EQ(send("POST", dataTarget(append), "world")->status, 200);
  EXPECT_EQ(readAll(root / "a" / "b c"), "hello world");
  auto status = send("GET", "/webhdfs/v1/a/b%20c?op=GETFILESTATUS");
  EXPECT_EQ(status->status, 200);
  EXPECT_NE(status->body.find("\"length\":11"), std::string::npos) << status->body;
  EXPECT_NE(send("GET", "/webhdfs/v1/a?op=GETFILESTATUS")->body.find("DIRECTORY"), std::string::npos);
  EXPECT_EQ(send("GET", "/webhdfs/v1/none?op=GETFILESTATUS")->status, 404);
  EXPECT_EQ(send("GET", "/webhdfs/v1/a/b%20c?op=OPEN&offset=6&length=3")->body, "wor");
  EXPECT_EQ(send("PUT", "/webhdfs/v1/x/y?op=MKDIRS")->body, "{\"boolean\":true}");
  EXPECT_TRUE(fs::is_directory(root / "x" / "y"));
  EXPECT_EQ(send("DELETE", "/webhdfs/v1/a?op=DELETE&recursive=true")->body, "{\"boolean\":true}");
  EXPECT_FALSE(fs::exists(root / "a"));
  // The log keeps the raw path and query of each request.
  const auto log = fake->requests();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[0].rawPath, "/webhdfs/v1/a/b%20c");
  EXPECT_EQ(log[0].query, "op=CREATE&overwrite=true");
  EXPECT_EQ(log[1].bodyLength, 6u);
  EXPECT_EQ(log[0].authorization, "<absent>");
}

// With users set, only their Basic credentials pass; the root and paths
// that leave it are never touched.
TEST_F(WebHdfsFakeTest, ChecksCredentialsAndKeepsToItsFolder) {
  fake->addUser("ann", "pw");
  EXPECT_EQ(send("PUT", "/webhdfs/v1/d?op=MKDIRS")->status, 401);
  EXPECT_EQ(send("PUT", "/webhdfs/v1/d?op=MKDIRS", "", "Basic YW5uOnd4")->status, 401);  // ann:wx
  EXPECT_EQ(send("PUT", "/webhdfs/v1/d?op=MKDIRS", "", "Basic YW5uOnB3")->status, 200);  // ann:pw
  EXPECT_EQ(fake->requests().back().authorization, "Basic YW5uOnB3");
  const std::string ann = "Basic YW5uOnB3";
  const fs::path outside = fs::path(xq::test::makeTempDir("xq_webhdfs_outside_"));
  std::ofstream(outside / "keep") << "x";
  const std::string escape = "/webhdfs/v1/..%2F" + outside.filename().string() + "%2Fkeep?op=DELETE&recursive=true";
  EXPECT_EQ(send("DELETE", escape, "", ann)->status, 400);
  EXPECT_EQ(send("DELETE", "/webhdfs/v1/?op=DELETE&recursive=true", "", ann)->body, "{\"boolean\":false}");
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::is_directory(root / "d"));
  fs::remove_all(outside);
}

// The n-th request of a kind gets 500; a reported size is not stored.
TEST_F(WebHdfsFakeTest, FailsAndMisreportsOnDemand) {
  std::ofstream(root / "f") << "12345";
  fake->failNth("GETFILESTATUS", 2);
  EXPECT_EQ(send("GET", "/webhdfs/v1/f?op=GETFILESTATUS")->status, 200);
  EXPECT_EQ(send("GET", "/webhdfs/v1/f?op=GETFILESTATUS")->status, 500);
  EXPECT_EQ(send("GET", "/webhdfs/v1/f?op=GETFILESTATUS")->status, 200);
  fake->reportSize("/f", (uint64_t(1) << 32) + 5);
  EXPECT_NE(send("GET", "/webhdfs/v1/f?op=GETFILESTATUS")->body.find("\"length\":4294967301"), std::string::npos);
  EXPECT_EQ(fs::file_size(root / "f"), 5u);
}

}  // namespace
