/*
 * Answers Livy's session and statement calls from memory. Each route handler runs on the server's
 * side, takes lock_, lets scripted() refuse or fail the request first, and only then looks up or
 * changes the session. The test's setters take the same lock, so a script can change while
 * requests arrive. Replies are built from the current scripts at each poll, and a raw body, if
 * set, replaces the text of a successful reply last, after the state has already changed.
 */
#include "livy_fake.h"

#include <algorithm>

namespace xq::test {

namespace {

ScriptedAnswer reply(int status, const nlohmann::json& body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

ScriptedAnswer notFound(const std::string& what) { return reply(404, {{"msg", what + " not found."}}); }

// A sequence's entry for the n-th poll; the last entry repeats.
const std::string& nth(const std::vector<std::string>& states, size_t n) {
  // On an empty list size() - 1 would wrap round, so the setters ignore empty lists. With two
  // states, poll 5 reads index 1.
  return states[std::min(n, states.size() - 1)];
}

// Session and statement ids as the path carries them: decimal digits only.
std::optional<int> idOf(const std::string& text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so std::stoi cannot throw. Signs
  // and letters give nullopt, which the handlers turn into a 404.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(text);
}

}  // namespace

LivyFake::LivyFake() { install(); }

LivyFake::LivyFake(const std::string& certFile, const std::string& keyFile) : server_(certFile, keyFile) { install(); }

// Runs once per fake. Routes outlive reset(), which therefore need not add them again.
void LivyFake::install() {
  reset();
  // One path segment, without a slash. A route must match the whole path, so this one does not
  // take "/sessions/0/statements". The session id becomes capture 0 and a statement id capture 1.
  const std::string id = "/sessions/([^/]+)";
  server_.route("POST", "/sessions", [this](const RecordedRequest& r) { return createSession(r); });
  server_.route("GET", id, [this](const RecordedRequest& r) { return getSession(r); });
  server_.route("DELETE", id, [this](const RecordedRequest& r) { return deleteSession(r); });
  server_.route("PUT", id + "/reset-timeout", [this](const RecordedRequest& r) { return resetTimeout(r); });
  server_.route("POST", id + "/statements", [this](const RecordedRequest& r) { return createStatement(r); });
  server_.route("GET", id + "/statements/([^/]+)", [this](const RecordedRequest& r) { return getStatement(r); });
}

// Uses clearLog() and not clear(), so answers that a test set directly through server() stay in
// place.
void LivyFake::reset() {
  server_.clearLog();
  std::lock_guard<std::mutex> g(lock_);
  nextId_ = 0;
  sessions_.clear();
  sessionStates_ = {"idle"};
  statementStates_ = {"available"};
  output_ = {{"status", "ok"}, {"execution_count", 0}, {"data", {{"text/plain", ""}}}};
  appInfo_ = {{"driverLogUrl", nullptr}, {"sparkUiUrl", server_.address() + "/sparkui"}};
  failures_.clear();
  rawBodies_.clear();
  authorization_.reset();
}

// Poll counts are kept: a session already polled twice goes on at index 2 of the new list, or at
// its last entry if it is shorter.
void LivyFake::setSessionStates(std::vector<std::string> states) {
  std::lock_guard<std::mutex> g(lock_);
  if (!states.empty()) sessionStates_ = std::move(states);
}

// An id not yet in the map gets an entry here, and GET then finds it. A deleted session still
// answers 404, since that check comes before the state.
void LivyFake::forceSessionState(int id, const std::string& state) {
  std::lock_guard<std::mutex> g(lock_);
  sessions_[id].forcedState = state;
}

void LivyFake::setStatementStates(std::vector<std::string> states) {
  std::lock_guard<std::mutex> g(lock_);
  if (!states.empty()) statementStates_ = std::move(states);
}

void LivyFake::setStatementOutput(nlohmann::json output) {
  std::lock_guard<std::mutex> g(lock_);
  output_ = std::move(output);
}

void LivyFake::setAppInfo(nlohmann::json appInfo) {
  std::lock_guard<std::mutex> g(lock_);
  appInfo_ = std::move(appInfo);
}

// Bursts add up: a second call queues behind failures not yet sent.
void LivyFake::failNext(Route route, int count, int status, const std::string& body) {
  std::lock_guard<std::mutex> g(lock_);
  ScriptedAnswer a;
  a.status = status;
  a.body = body;
  for (int i = 0; i < count; ++i) failures_[route].push_back(a);
}

void LivyFake::setRawBody(Route route, const std::string& body) {
  std::lock_guard<std::mutex> g(lock_);
  rawBodies_[route] = body;
}

void LivyFake::expectAuthorization(std::optional<std::string> value) {
  std::lock_guard<std::mutex> g(lock_);
  authorization_ = std::move(value);
}

std::map<int, LivyFake::Session> LivyFake::sessions() const {
  std::lock_guard<std::mutex> g(lock_);
  return sessions_;
}

// Tells routes apart by method and number of slashes: "/sessions" has 1, "/sessions/0" has 2,
// "/sessions/0/statements/0" has 4. The path is not checked further, and a method not named here
// counts as a GET.
LivyFake::Route LivyFake::routeOf(const RecordedRequest& r) {
  const size_t slashes = std::count(r.path.begin(), r.path.end(), '/');
  if (r.method == "POST") return slashes == 1 ? kCreateSession : kCreateStatement;
  if (r.method == "PUT") return kResetTimeout;
  if (r.method == "DELETE") return kDeleteSession;
  return slashes <= 2 ? kGetSession : kGetStatement;
}

// The prefix test leaves out other services' requests on the same server. Refused and failed
// requests count too, as the server logs before it answers.
std::vector<RecordedRequest> LivyFake::requestsOf(Route route) const {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : server_.requests())
    if (r.path.rfind("/sessions", 0) == 0 && routeOf(r) == route) out.push_back(r);
  return out;
}

// A refused Authorization, a scripted failure, or nothing (the route answers).
// Called with the lock held.
std::optional<ScriptedAnswer> LivyFake::scripted(Route route, const RecordedRequest& request) {
  // Checked before the failure queue, so a 401 does not use up a scripted failure. An empty
  // expected value is compared with "<absent>", which header() returns for a missing header.
  if (authorization_) {
    const std::string got = request.header("Authorization");
    if (got != (authorization_->empty() ? "<absent>" : *authorization_))
      return reply(401, {{"msg", "Authentication failed."}});
  }
  auto& queue = failures_[route];
  if (queue.empty()) return std::nullopt;
  ScriptedAnswer a = queue.front();
  queue.pop_front();
  return a;
}

// Reads appInfo_, so the caller must hold lock_.
nlohmann::json LivyFake::sessionReply(int id, const std::string& state) const {
  nlohmann::json body = {{"id", id}, {"name", nullptr}, {"kind", "shared"}, {"log", nlohmann::json::array()}};
  if (!state.empty()) body["state"] = state;
  if (!appInfo_.is_null()) body["appInfo"] = appInfo_;
  return body;
}

ScriptedAnswer LivyFake::createSession(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  // Comes before any change: a scripted failure creates no session and uses no id.
  if (auto a = scripted(kCreateSession, r)) return *a;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
  // the 400 below.
  nlohmann::json request = nlohmann::json::parse(r.body, nullptr, false);
  if (!request.is_object()) return reply(400, {{"msg", "Rejected, the request is not a JSON object."}});
  const int id = nextId_++;
  sessions_[id].request = request;
  // The creation reply says "starting" whatever the script holds; the script's first state is for
  // the first GET.
  ScriptedAnswer a = reply(201, sessionReply(id, "starting"));
  if (auto raw = rawBodies_.find(kCreateSession); raw != rawBodies_.end()) a.body = raw->second;
  return a;
}

ScriptedAnswer LivyFake::getSession(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto a = scripted(kGetSession, r)) return *a;
  const auto id = idOf(r.captures.at(0));
  // A malformed id is treated as an unknown one, so a single test against end() covers both.
  auto it = id ? sessions_.find(*id) : sessions_.end();
  if (it == sessions_.end() || it->second.deleted) return notFound("Session '" + r.captures.at(0) + "'");
  Session& s = it->second;
  const std::string state = s.forcedState ? *s.forcedState : nth(sessionStates_, s.polls);
  // Counts under a forced state as well, but not for polls that were refused, failed or answered
  // 404.
  ++s.polls;
  ScriptedAnswer a = reply(200, sessionReply(*id, state));
  if (auto raw = rawBodies_.find(kGetSession); raw != rawBodies_.end()) a.body = raw->second;
  return a;
}

ScriptedAnswer LivyFake::deleteSession(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto a = scripted(kDeleteSession, r)) return *a;
  const auto id = idOf(r.captures.at(0));
  auto it = id ? sessions_.find(*id) : sessions_.end();
  if (it == sessions_.end() || it->second.deleted) return notFound("Session '" + r.captures.at(0) + "'");
  // Only marked, so that sessions() still shows its request and statements after the deletion.
  it->second.deleted = true;
  return reply(200, {{"msg", "deleted"}});
}

ScriptedAnswer LivyFake::resetTimeout(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto a = scripted(kResetTimeout, r)) return *a;
  const auto id = idOf(r.captures.at(0));
  auto it = id ? sessions_.find(*id) : sessions_.end();
  if (it == sessions_.end() || it->second.deleted) return notFound("Session '" + r.captures.at(0) + "'");
  return reply(200, {{"msg", "ok"}});
}

ScriptedAnswer LivyFake::createStatement(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto a = scripted(kCreateStatement, r)) return *a;
  const auto id = idOf(r.captures.at(0));
  auto it = id ? sessions_.find(*id) : sessions_.end();
  if (it == sessions_.end() || it->second.deleted) return notFound("Session '" + r.captures.at(0) + "'");
  const nlohmann::json request = nlohmann::json::parse(r.body, nullptr, false);
  // The order matters: the const operator[] needs a key that exists, so contains() must come
  // first.
  if (!request.is_object() || !request.contains("code") || !request["code"].is_string())
    return reply(400, {{"msg", "Rejected, the statement has no code."}});
  Statement st;
  st.code = request["code"].get<std::string>();
  if (request.contains("kind") && request["kind"].is_string()) st.kind = request["kind"].get<std::string>();
  auto& list = it->second.statements;
  list.push_back(st);
  // A statement's id is its index in the session's list, which getStatement() relies on.
  // Statements are never removed, so ids stay valid.
  const int sid = static_cast<int>(list.size()) - 1;
  ScriptedAnswer a = reply(201, {{"id", sid}, {"code", st.code}, {"state", "waiting"}, {"output", nullptr}});
  if (auto raw = rawBodies_.find(kCreateStatement); raw != rawBodies_.end()) a.body = raw->second;
  return a;
}

ScriptedAnswer LivyFake::getStatement(const RecordedRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto a = scripted(kGetStatement, r)) return *a;
  const auto id = idOf(r.captures.at(0));
  auto it = id ? sessions_.find(*id) : sessions_.end();
  if (it == sessions_.end() || it->second.deleted) return notFound("Session '" + r.captures.at(0) + "'");
  const auto sid = idOf(r.captures.at(1));
  auto& list = it->second.statements;
  if (!sid || static_cast<size_t>(*sid) >= list.size()) return notFound("Statement '" + r.captures.at(1) + "'");
  Statement& st = list[static_cast<size_t>(*sid)];
  const std::string state = nth(statementStates_, st.polls);
  ++st.polls;
  nlohmann::json body = {{"id", *sid}, {"code", st.code}, {"output", nullptr}};
  if (!state.empty()) body["state"] = state;
  // In any other state, a missing one included, the output stays null.
  if (state == "available") body["output"] = output_;
  ScriptedAnswer a = reply(200, body);
  if (auto raw = rawBodies_.find(kGetStatement); raw != rawBodies_.end()) a.body = raw->second;
  return a;
}

}  // namespace xq::test
