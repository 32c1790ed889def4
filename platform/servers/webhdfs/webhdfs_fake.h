// A stand-in for the WebHDFS REST interface on 127.0.0.1, in the test's own
// process (on the scripted server core), over a local folder: GETFILESTATUS, OPEN, DELETE, MKDIRS, and
// CREATE and APPEND through a redirect to the data location, as WebHDFS
// answers them. It checks Basic credentials against the users a test sets,
// records every request, and can fail, delay or misreport on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_server.h"

namespace xqwebhdfsfake {

struct LoggedRequest {
  std::string method;
  std::string rawPath;       // as sent, percent-encoded
  std::string query;         // as sent
  std::string op;            // the op parameter
  std::string authorization; // the header's value, or "<absent>"
  size_t bodyLength = 0;
  int status = 0;            // the answer's
};

class WebHdfsFake {
 public:
  // Serves the files under root at "/webhdfs/v1".
  explicit WebHdfsFake(std::filesystem::path root);
  ~WebHdfsFake();
  WebHdfsFake(const WebHdfsFake&) = delete;
  WebHdfsFake& operator=(const WebHdfsFake&) = delete;

  int port() const { return server_.port(); }
  // "http://127.0.0.1:port/webhdfs/v1", to which a path is appended.
  std::string url() const;
  const std::filesystem::path& root() const { return root_; }

  // With users set, every request needs "Authorization: Basic" of one of
  // them; anything else gets 401. With none, nothing is checked.
  void addUser(const std::string& user, const std::string& password);
  // The n-th request (1 for the next) of the op (GETFILESTATUS, OPEN, ...)
  // gets 500.
  void failNth(const std::string& op, int nth);
  // GETFILESTATUS reports this size for the path (as decoded) without
  // storing it.
  void reportSize(const std::string& path, uint64_t size);
  // Every answer waits this long first.
  void delay(std::chrono::milliseconds wait);

  std::vector<LoggedRequest> requests() const;
  void clearLog();

 private:
  struct Fault {
    int nth = 0;
    int seen = 0;
  };
  xq::test::ScriptedAnswer serve(const xq::test::RecordedRequest& request);
  bool authorised(const std::string& header) const;

  std::filesystem::path root_;
  xq::test::ScriptedServer server_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> users_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, uint64_t> sizes_;
  std::chrono::milliseconds delay_{0};
  std::vector<LoggedRequest> log_;
};

}  // namespace xqwebhdfsfake
