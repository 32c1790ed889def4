// A stand-in for the Livy REST interface on 127.0.0.1, in the test's own
// process, over HTTP or HTTPS. Sessions and statements are kept in memory;
// what they report is scripted by the test: the states a session or a
// statement goes through poll by poll, bursts of HTTP failures per route,
// reply bodies, and the Authorization value every request must carry.
// Every request is logged (method, path, headers, body).
#pragma once

#include "scripted_server.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace xq::test {

class LivyFake {
 public:
  enum Route { kCreateSession, kGetSession, kDeleteSession, kResetTimeout, kCreateStatement, kGetStatement };

  struct Statement {
    std::string code, kind;
    size_t polls = 0;
  };
  struct Session {
    nlohmann::json request;  // the body of its POST /sessions
    size_t polls = 0;
    std::optional<std::string> forcedState;
    bool deleted = false;
    std::vector<Statement> statements;
  };

  // HTTP without a certificate; HTTPS with the server's pair.
  LivyFake();
  LivyFake(const std::string& certFile, const std::string& keyFile);

  std::string address() const { return server_.address(); }
  int port() const { return server_.port(); }
  // The core, for routes of other services that share the same address.
  ScriptedServer& server() { return server_; }

  // Back to a fresh fake: no sessions, no scripts, an empty log, ids from 0.
  void reset();

  // The states a session reports on its successive GETs, from its creation;
  // the last repeats. A state "" makes a reply without a "state" member.
  // Default: {"idle"}.
  void setSessionStates(std::vector<std::string> states);
  // A state that session `id` reports from now on, whatever its script says.
  void forceSessionState(int id, const std::string& state);
  // Likewise for statements; default: {"available"}.
  void setStatementStates(std::vector<std::string> states);
  // The "output" member of an available statement. Default: status ok and
  // Livy's data member {"text/plain": ""}.
  void setStatementOutput(nlohmann::json output);
  // The "appInfo" member of a session reply; null leaves the member out.
  // Default: a "sparkUiUrl" on this fake's address.
  void setAppInfo(nlohmann::json appInfo);
  // The next `count` requests of a route get this status and body instead.
  void failNext(Route route, int count, int status, const std::string& body = "");
  // A body for every successful reply of a route, sent as it is (say, one
  // without an "id").
  void setRawBody(Route route, const std::string& body);
  // Every request must carry exactly this Authorization value ("" for none
  // at all); others get 401. Unset: anything goes.
  void expectAuthorization(std::optional<std::string> value);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::map<int, Session> sessions() const;
  // The requests of one route, in order.
  std::vector<RecordedRequest> requestsOf(Route route) const;
  static Route routeOf(const RecordedRequest& request);

 private:
  void install();
  std::optional<ScriptedAnswer> scripted(Route route, const RecordedRequest& request);
  ScriptedAnswer createSession(const RecordedRequest& request);
  ScriptedAnswer getSession(const RecordedRequest& request);
  ScriptedAnswer deleteSession(const RecordedRequest& request);
  ScriptedAnswer resetTimeout(const RecordedRequest& request);
  ScriptedAnswer createStatement(const RecordedRequest& request);
  ScriptedAnswer getStatement(const RecordedRequest& request);
  nlohmann::json sessionReply(int id, const std::string& state) const;

  ScriptedServer server_;
  mutable std::mutex lock_;
  int nextId_ = 0;
  std::map<int, Session> sessions_;
  std::vector<std::string> sessionStates_, statementStates_;
  nlohmann::json output_, appInfo_;
  std::map<Route, std::deque<ScriptedAnswer>> failures_;
  std::map<Route, std::string> rawBodies_;
  std::optional<std::string> authorization_;
};

}  // namespace xq::test
