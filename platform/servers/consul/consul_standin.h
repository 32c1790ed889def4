// A stand-in for the Consul HTTP interface on 127.0.0.1, in the test's own
// process: answers set by the test per path, and every request recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace xqconsul {

struct Answer {
  int status = 200;
  std::string body;
};

struct RecordedRequest {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;  // names as sent
  // The value of a header, or "<absent>".
  std::string header(const std::string& name) const;
};

class ConsulStandin {
 public:
  // HTTP without a certificate; HTTPS with the server's pair.
  ConsulStandin();
  ConsulStandin(const std::string& certFile, const std::string& keyFile);
  ~ConsulStandin();
  ConsulStandin(const ConsulStandin&) = delete;
  ConsulStandin& operator=(const ConsulStandin&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:port" or "https://...".
  std::string address() const;

  // The answer to GET or PUT of a path (without query); unknown paths get
  // 404 with an empty body.
  void setAnswer(const std::string& path, int status, const std::string& body);
  // A key-value entry as Consul answers it: [{"Key": key, "Value": base64}].
  void setValue(const std::string& key, const std::string& value);
  void clear();
  std::vector<RecordedRequest> requests() const;

 private:
  void start();
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace xqconsul
