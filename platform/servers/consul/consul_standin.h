// A stand-in for the Consul HTTP interface on 127.0.0.1, in the test's own
// process: answers set by the test per path, and every request recorded.
#pragma once

#include "scripted_server.h"

#include <string>
#include <vector>

namespace xqconsul {

using RecordedRequest = xq::test::RecordedRequest;

class ConsulStandin {
 public:
  // HTTP without a certificate; HTTPS with the server's pair.
  ConsulStandin() = default;
  ConsulStandin(const std::string& certFile, const std::string& keyFile) : server_(certFile, keyFile) {}

  int port() const { return server_.port(); }
  // "http://127.0.0.1:port" or "https://...".
  std::string address() const { return server_.address(); }

  // The answer to GET or PUT of a path (without query); unknown paths get
  // 404 with an empty body.
  void setAnswer(const std::string& path, int status, const std::string& body);
  // A key-value entry as Consul answers it: [{"Key": key, "Value": base64}].
  void setValue(const std::string& key, const std::string& value);
  void clear() { server_.clear(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  xq::test::ScriptedServer server_;
};

}  // namespace xqconsul
