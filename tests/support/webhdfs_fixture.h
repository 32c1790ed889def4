// The WebHDFS fake for a test: started on 127.0.0.1 with a port of its own
// over a new temporary folder, stopped (and the folder removed) when the
// fixture goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "test_process.h"
#include "webhdfs_fake.h"

namespace xqtest {

class WebHdfsFixture {
 public:
  WebHdfsFixture() : root_(xq::test::makeTempDir("xq-webhdfs-")), fake_(std::make_unique<xqwebhdfsfake::WebHdfsFake>(root_)) {}
  ~WebHdfsFixture() {
    fake_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  WebHdfsFixture(const WebHdfsFixture&) = delete;
  WebHdfsFixture& operator=(const WebHdfsFixture&) = delete;

  xqwebhdfsfake::WebHdfsFake& fake() { return *fake_; }
  // The folder the fake serves.
  const std::filesystem::path& root() const { return root_; }
  // The URL a path is appended to.
  std::string url() const { return fake_->url(); }

 private:
  std::filesystem::path root_;
  std::unique_ptr<xqwebhdfsfake::WebHdfsFake> fake_;
};

}  // namespace xqtest
