// An HTTP or HTTPS server on 127.0.0.1 in the test's own process, whose
// answers the test scripts per route, and which records every request.
// The protocol stand-ins (key-value store, session servers, file servers)
// are built on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace xq::test {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;  // extra reply headers
  // A pause before the answer goes out, for peers that are slow to reply.
  std::chrono::milliseconds delay{0};
};

struct RecordedRequest {
  std::string method, path, query, body;
  std::string target;  // the request target as sent, still percent-encoded, with its query
  std::map<std::string, std::string> headers;  // names as sent
  // Path parameters captured by a route's pattern (its groups, in order).
  std::vector<std::string> captures;
  // The value of a header, or "<absent>".
  std::string header(const std::string& name) const;
};

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

  // HTTP without a certificate; HTTPS with the server's pair.
  ScriptedServer();
  ScriptedServer(const std::string& certFile, const std::string& keyFile);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:port" or "https://...".
  std::string address() const;

  // Fixed answers for one method ("*" for any) and one exact path (without
  // query). Each request takes the next answer of the sequence; the last one
  // repeats. They take precedence over routes.
  void setAnswers(const std::string& method, const std::string& path, std::vector<ScriptedAnswer> answers);
  void setAnswer(const std::string& method, const std::string& path, ScriptedAnswer answer);

  // A handler for one method ("*" for any) and a path pattern (ECMAScript,
  // matched against the whole path); its groups reach the handler as
  // `captures`. The route added last is tried first. Handlers run on the
  // server's threads without the server's lock held.
  void route(const std::string& method, const std::string& pathPattern, Handler handler);

  // Unmatched requests get 404 with an empty body.
  // clear() drops fixed answers and the log; routes stay.
  void clear();
  void clearLog();
  std::vector<RecordedRequest> requests() const;
  // Waits until `enough` holds for the log, or the deadline passes; answers
  // whether it held.
  bool waitForRequests(const std::function<bool(const std::vector<RecordedRequest>&)>& enough,
                       std::chrono::milliseconds deadline) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  struct Script {
    std::vector<ScriptedAnswer> answers;
    std::size_t next = 0;
  };
  void start();
  ScriptedAnswer answer(RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Script> scripts_;  // (method, path)
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace xq::test
