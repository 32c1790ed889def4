// The scripted server core, driven over a real socket with cpp-httplib's
// client: fixed answer sequences, routes with captures, precedence, the
// request log, and HTTPS with the throw-away CA.
#include "scripted_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "test_certificates.h"

namespace {

using xq::test::RecordedRequest;
using xq::test::ScriptedAnswer;
using xq::test::ScriptedServer;

// Content type, headers and delay keep their defaults, so the tests below script only a status and
// a body.
ScriptedAnswer answer(int status, const std::string& body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = body;
  return a;
}

// The cases share one server and run in order, because each GET of /s uses up one step of its
// sequence.
TEST(ScriptedServerTest, SequencesRepeatTheirLastAnswerAndRoutesSeeTheirCaptures) {
  ScriptedServer server;
  server.setAnswers("GET", "/s", {answer(503, "busy"), answer(200, "one"), answer(200, "last")});
  // The reply echoes method, captures and body, so one string comparison checks all that the
  // handler received. captures holds the groups only: for /items/12/parts/ab, at(0) is "12" and
  // at(1) is "ab".
  server.route("*", "/items/([0-9]+)/parts/([a-z]+)", [](const RecordedRequest& r) {
    return answer(201, r.method + " " + r.captures.at(0) + " " + r.captures.at(1) + " " + r.body);
  });
  // A later route is tried first; an exact fixed answer beats any route.
  server.route("DELETE", "/items/7/parts/([a-z]+)", [](const RecordedRequest&) { return answer(204, ""); });
  // This path also matches the first route, which would answer 201; getting 202 shows that the
  // fixed answer wins.
  server.setAnswer("POST", "/items/1/parts/fixed", answer(202, "fixed"));

  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"GET", "/s", "", 503, "busy"},
      {"GET", "/s", "", 200, "one"},
      {"GET", "/s", "", 200, "last"},
      {"GET", "/s", "", 200, "last"},
      {"PUT", "/s", "", 404, ""},  // the sequence is for GET only
      {"POST", "/items/12/parts/ab", "{\"x\":1}", 201, "POST 12 ab {\"x\":1}"},
      {"DELETE", "/items/7/parts/q", "", 204, ""},
      {"DELETE", "/items/8/parts/q", "", 201, "DELETE 8 q "},
      {"POST", "/items/1/parts/fixed", "b", 202, "fixed"},
      {"GET", "/items/x/parts/y", "", 404, ""},
  };
  // Four GETs of /s meet three scripted answers: 503, "one", "last", then "last" again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    httplib::Result res = c.method == "GET"    ? client.Get(c.path)
                          : c.method == "PUT"  ? client.Put(c.path, c.body, "application/json")
                          : c.method == "POST" ? client.Post(c.path, c.body, "application/json")
                                               : client.Delete(c.path);
    // A failed exchange leaves no response to dereference, so the test stops here instead of going
    // on to the status.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.reply);
  }

  const auto log = server.requests();
  // Unmatched requests are logged too, hence one entry per case. The size must hold before log[5],
  // the POST to /items/12/parts/ab, is indexed.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[5].method, "POST");
  EXPECT_EQ(log[5].body, "{\"x\":1}");
  // The client sends the name as Content-Type, so this lookup must ignore case.
  EXPECT_EQ(log[5].header("content-type"), "application/json");
  EXPECT_EQ(log[5].header("X-None"), "<absent>");
  EXPECT_EQ(log[5].captures, (std::vector<std::string>{"12", "ab"}));

  // clear() drops the fixed answers and the log, and keeps the routes.
  server.clear();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(client.Get("/s")->status, 404);
  // With its fixed answer gone, the same path falls through to the "*" route and gets 201 instead
  // of 202.
  EXPECT_EQ(client.Post("/items/1/parts/fixed", "", "text/plain")->status, 201);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ScriptedServerTest, AnswersCarryHeadersAndTheLogCanBeAwaited) {
  ScriptedServer server;
  ScriptedAnswer redirect = answer(307, "");
  redirect.headers["Location"] = "http://127.0.0.1:1/elsewhere";
  // The path is given without a query, yet it must match the request for /r?op=OPEN&x.
  server.setAnswer("GET", "/r", redirect);
  httplib::Client client("127.0.0.1", server.port());
  // The client does not follow redirects by default, so the 307 itself comes back and its Location
  // is never contacted.
  auto res = client.Get("/r?op=OPEN&x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 307);
  EXPECT_EQ(res->get_header_value("Location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_TRUE(server.waitForRequests([](const auto& log) { return log.size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(server.requests()[0].query.find("op=OPEN"), 0u);
  // No second request comes, so this call runs to its deadline; a short one keeps the test quick.
  EXPECT_FALSE(server.waitForRequests([](const auto& log) { return log.size() == 2; }, std::chrono::milliseconds(20)));
}

TEST(ScriptedServerTest, HttpsServesTheCertificateItWasGiven) {
  const auto& certs = xq::test::TestCertificates::get();
  ScriptedServer server(certs.serverCert, certs.serverKey);
  server.setAnswer("GET", "/x", answer(200, "secure"));
  EXPECT_EQ(server.address(), "https://127.0.0.1:" + std::to_string(server.port()));

  httplib::SSLClient trusting("127.0.0.1", server.port());
  trusting.set_ca_cert_path(certs.caCert.c_str());
  trusting.enable_server_certificate_verification(true);
  auto res = trusting.Get("/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "secure");

  // This client trusts a different CA, so verification fails during the handshake and no HTTP
  // request is sent.
  httplib::SSLClient other("127.0.0.1", server.port());
  other.set_ca_cert_path(certs.otherCaCert.c_str());
  other.enable_server_certificate_verification(true);
  EXPECT_FALSE(other.Get("/x"));
  EXPECT_EQ(server.requests().size(), 1u);  // the refused handshake logged nothing
}

}  // namespace
