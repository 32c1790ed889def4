/*
 * Runs an httplib server on its own thread and answers each request from what the test has set up.
 * A request is first recorded, then matched against scripted answers for its exact path, then
 * against pattern routes, and otherwise gets 404. Scripts, routes and the log share one lock,
 * which is released before a route's handler or an answer's delay runs, so a slow answer does not
 * hold up the others.
 */
#include "scripted_server.h"

#include <httplib.h>
#include <strings.h>

namespace xq::test {

// Names compare without regard to case. The marker tells a missing header from one with an empty
// value.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "<absent>";
}

ScriptedServer::ScriptedServer() : server_(std::make_unique<httplib::Server>()) { start(); }

ScriptedServer::ScriptedServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  start();
}

ScriptedServer::~ScriptedServer() {
  // stop() makes the listening call return; without it the join would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::address() const {
  return std::string(tls_ ? "https://" : "http://") + "127.0.0.1:" + std::to_string(port_);
}

ScriptedAnswer ScriptedServer::answer(RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(request);
    // A script for the request's own method wins over one for "*".
    for (const std::string& method : {request.method, std::string("*")}) {
      auto it = scripts_.find({method, request.path});
      if (it == scripts_.end() || it->second.answers.empty()) continue;
      Script& s = it->second;
      const ScriptedAnswer a = s.answers[s.next];
      // Stops at the last answer, which then repeats: 503, 200 is sent as 503, 200, 200.
      if (s.next + 1 < s.answers.size()) ++s.next;
      return a;
    }
    // Newest first, so a later route overrides an earlier one that matches the same path.
    for (auto r = routes_.rbegin(); r != routes_.rend(); ++r) {
      if (r->method != "*" && r->method != request.method) continue;
      std::smatch m;
      if (!std::regex_match(request.path, m, r->pattern)) continue;
      // Group 0 is the whole match, so captures start from group 1. The log entry gets them too;
      // back() is still this request because the lock has been held since it was added.
      for (size_t i = 1; i < m.size(); ++i) request.captures.push_back(m[i].str());
      requests_.back().captures = request.captures;
      handler = r->handler;
      break;
    }
  }
  if (!handler) return ScriptedAnswer{404, "", "application/json", {}, {}};
  return handler(request);
}

// Every path, a line feed in it too (a decoded %0A), which "." does not match.
constexpr char kAnyPath[] = "[\\s\\S]*";

void ScriptedServer::start() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.body = req.body;
    // Rebuilt from the parsed parameters, so it can differ from the raw target: "a=&b=1" becomes
    // "a&b=1".
    for (const auto& [k, v] : req.params) r.query += (r.query.empty() ? "" : "&") + k + (v.empty() ? "" : "=" + v);
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    const ScriptedAnswer a = answer(r);
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    res.set_content(a.body, a.contentType);
  };
  server_->Get(kAnyPath, handle);
  server_->Put(kAnyPath, handle);
  server_->Post(kAnyPath, handle);
  server_->Delete(kAnyPath, handle);
  server_->Patch(kAnyPath, handle);
  // Binding before the thread starts makes the port known by the time the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ScriptedServer::setAnswers(const std::string& method, const std::string& path,
                                std::vector<ScriptedAnswer> answers) {
  std::lock_guard<std::mutex> g(lock_);
  // Replaces an earlier script for the same method and path and begins at its first answer.
  scripts_[{method, path}] = Script{std::move(answers), 0};
}

void ScriptedServer::setAnswer(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  setAnswers(method, path, {std::move(answer)});
}

void ScriptedServer::route(const std::string& method, const std::string& pathPattern, Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  routes_.push_back(Route{method, std::regex(pathPattern), std::move(handler)});
}

// Routes stay; only scripts and the log go.
void ScriptedServer::clear() {
  std::lock_guard<std::mutex> g(lock_);
  scripts_.clear();
  requests_.clear();
}

void ScriptedServer::clearLog() {
  std::lock_guard<std::mutex> g(lock_);
  requests_.clear();
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

bool ScriptedServer::waitForRequests(const std::function<bool(const std::vector<RecordedRequest>&)>& enough,
                                     std::chrono::milliseconds deadline) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Tested before the deadline, so even a zero deadline checks once. The predicate gets a copy
    // of the log and runs without the lock.
    if (enough(requests())) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace xq::test
