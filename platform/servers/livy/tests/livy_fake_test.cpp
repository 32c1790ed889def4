// The Livy stand-in over a real socket: the session and statement life
// cycles it scripts, failure bursts, raw bodies, the Authorization check,
// and HTTPS.
#include "livy_fake.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "test_certificates.h"

namespace {

using nlohmann::json;
using xq::test::LivyFake;

// Status 0 with a null body stands for a request that got no HTTP response.
struct Reply {
  int status;
  json body;  // null when the body is not JSON
};

class LivyFakeTest : public ::testing::Test {
 protected:
  // One server shared by all tests of the fixture, started on first use. SetUp() must reset it, or
  // ids and scripts would carry over from one test to the next.
  static LivyFake& fake() {
    static LivyFake f;
    return f;
  }
  void SetUp() override { fake().reset(); }

  // A method other than GET, POST or PUT is sent as DELETE. The body goes out only with POST and
  // PUT.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", fake().port());
    httplib::Result r = method == "GET"    ? c.Get(path, headers)
                        : method == "POST" ? c.Post(path, headers, body, "application/json")
                        : method == "PUT"  ? c.Put(path, headers, body, "application/json")
                                           : c.Delete(path, headers);
    EXPECT_TRUE(r) << method << " " << path;
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false, true)};
  }
  // Returns -1 when the reply carries no id; real ids start from 0.
  int start() {
    Reply r = call("POST", "/sessions", R"({"kind":"scala"})");
    EXPECT_EQ(r.status, 201);
    return r.body.value("id", -1);
  }
  std::string sessionState(int id) {
    Reply r = call("GET", "/sessions/" + std::to_string(id));
    return r.body.is_object() ? r.body.value("state", "<none>") : "<" + std::to_string(r.status) + ">";
  }
};

TEST_F(LivyFakeTest, SessionsWalkTheirScriptedStatesAndForcedStatesOverrideThem) {
  fake().setSessionStates({"starting", "starting", "", "idle"});
  const int a = start();
  const int b = start();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  // Five polls over four states: the empty one shows as a missing member, and the fifth poll
  // repeats "idle".
  const std::vector<std::string> want = {"starting", "starting", "<none>", "idle", "idle"};
  for (const std::string& w : want) EXPECT_EQ(sessionState(a), w);
  EXPECT_EQ(sessionState(b), "starting");  // each session walks the script from its start
  fake().forceSessionState(b, "dead");
  EXPECT_EQ(sessionState(b), "dead");

  Reply got = call("GET", "/sessions/0");
  EXPECT_EQ(got.body["appInfo"]["sparkUiUrl"], fake().address() + "/sparkui");
  fake().setAppInfo(nullptr);
  EXPECT_FALSE(call("GET", "/sessions/0").body.contains("appInfo"));

  // Must come before the DELETE, after which the same call gives 404, as the loop below checks.
  EXPECT_EQ(call("PUT", "/sessions/0/reset-timeout").status, 200);
  EXPECT_EQ(call("DELETE", "/sessions/0").status, 200);
  // Session 0 is deleted, 9 was never created and "x1" is not a number; the fake gives the same
  // answer for all three.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/sessions/0"}, {"DELETE", "/sessions/0"}, {"PUT", "/sessions/0/reset-timeout"},
           {"GET", "/sessions/9"}, {"GET", "/sessions/x1"}, {"POST", "/sessions/0/statements"}}) {
    EXPECT_EQ(call(method, path, "{\"code\":\"1\"}").status, 404) << method << " " << path;
  }
  EXPECT_EQ(fake().sessions().at(0).request, json({{"kind", "scala"}}));
  EXPECT_TRUE(fake().sessions().at(0).deleted);
  // The two start() calls. The next two counts are one successful call each plus the one refused
  // with 404 in the loop.
  EXPECT_EQ(fake().requestsOf(LivyFake::kCreateSession).size(), 2u);
  EXPECT_EQ(fake().requestsOf(LivyFake::kResetTimeout).size(), 2u);
  EXPECT_EQ(fake().requestsOf(LivyFake::kDeleteSession).size(), 2u);
}

TEST_F(LivyFakeTest, StatementsKeepTheirCodeAndReportOutputWhenAvailable) {
  const int id = start();
  // Quotes, backslashes, a line feed, a tab and multi-byte UTF-8, all of which must survive JSON
  // escaping on the way in and back.
  const std::string code = "val s = \"a\\\\b\"\n\tprintln(s) // \xc3\xa4\xe2\x82\xac";
  fake().setStatementStates({"waiting", "running", "", "available"});
  Reply posted = call("POST", "/sessions/0/statements", json({{"code", code}, {"kind", "scala"}}).dump());
  ASSERT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body["id"], 0);
  const std::string path = "/sessions/" + std::to_string(id) + "/statements/0";
  std::vector<std::string> seen;
  // One poll more than there are states, so the last must repeat; the output may appear only in
  // polls 4 and 5.
  for (int i = 0; i < 5; ++i) {
    Reply r = call("GET", path);
    seen.push_back(r.body.value("state", "<none>"));
    EXPECT_EQ(r.body["output"].is_null(), seen.back() != "available");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "running", "<none>", "available", "available"}));
  EXPECT_EQ(call("GET", path).body["output"]["data"], json({{"text/plain", ""}}));

  // Takes effect on a statement that is already available, since the output is read anew at each
  // GET.
  fake().setStatementOutput({{"status", "error"}, {"ename", "NameError"}, {"evalue", "x is not defined"}});
  EXPECT_EQ(call("GET", path).body["output"]["ename"], "NameError");
  EXPECT_EQ(fake().sessions().at(id).statements.at(0).code, code);
  EXPECT_EQ(fake().sessions().at(id).statements.at(0).kind, "scala");

  // The session has one statement, id 0, so 1 is just past the end.
  EXPECT_EQ(call("GET", "/sessions/0/statements/1").status, 404);
  EXPECT_EQ(call("POST", "/sessions/0/statements", "{}").status, 400);
  EXPECT_EQ(call("POST", "/sessions", "not json").status, 400);
}

TEST_F(LivyFakeTest, FailureBurstsRawBodiesAndTheExpectedAuthorization) {
  // Two posts use up the burst. The third is answered normally and creates session 0, since failed
  // posts take no id.
  fake().failNext(LivyFake::kCreateSession, 2, 503, "{\"Message\":\"busy\"}");
  EXPECT_EQ(call("POST", "/sessions", "{}").status, 503);
  EXPECT_EQ(call("POST", "/sessions", "{}").body, json({{"Message", "busy"}}));
  EXPECT_EQ(call("POST", "/sessions", "{}").status, 201);

  // Only the reply text changes: the session is created all the same.
  fake().setRawBody(LivyFake::kCreateSession, "{\"state\":\"starting\"}");
  EXPECT_EQ(call("POST", "/sessions", "{}").body, json({{"state", "starting"}}));

  fake().expectAuthorization("Basic dTpw");
  EXPECT_EQ(call("GET", "/sessions/0").status, 401);
  EXPECT_EQ(call("GET", "/sessions/0", "", {{"Authorization", "Basic dTpw"}}).status, 200);
  EXPECT_EQ(call("GET", "/sessions/0", "", {{"Authorization", "Bearer dTpw"}}).status, 401);
  // The empty value turns the rule round: a request without the header passes, and the value
  // accepted before is refused.
  fake().expectAuthorization("");
  EXPECT_EQ(call("GET", "/sessions/0").status, 200);
  EXPECT_EQ(call("GET", "/sessions/0", "", {{"Authorization", "Basic dTpw"}}).status, 401);

  const auto log = fake().requests();
  // Four POSTs and five GETs, the refused ones included. Index 4 is the first GET, sent without
  // the header, and index 5 the one with the accepted value.
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[4].header("Authorization"), "<absent>");
  EXPECT_EQ(log[5].header("Authorization"), "Basic dTpw");
  EXPECT_EQ(log[0].body, "{}");

  // Had the raw body outlived the reset, the reply would have no id and start() would return -1.
  fake().reset();
  EXPECT_TRUE(fake().requests().empty());
  EXPECT_EQ(start(), 0);  // ids start again, the scripts are gone
}

// Needs a fake of its own, since the fixture's shared one speaks plain HTTP.
TEST(LivyFakeTlsTest, ServesHttpsWithTheGivenCertificate) {
  const auto& certs = xq::test::TestCertificates::get();
  LivyFake fake(certs.serverCert, certs.serverKey);
  EXPECT_EQ(fake.address().rfind("https://127.0.0.1:", 0), 0u);
  httplib::SSLClient c("127.0.0.1", fake.port());
  // The client trusts the test CA and verifies the server against it, so the POST gets a reply
  // only if the given certificate was really served.
  c.set_ca_cert_path(certs.caCert.c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Post("/sessions", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
}

}  // namespace
