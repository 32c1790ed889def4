// The REST clients' HTTP layer against the Livy fake and the identity fake:
// the authorization each session gets, bodies by method, replies and error
// reports, the reply buffer, failing extensions, refused peers, the token
// request, and traces that never hold a secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "http_request.h"
#include "identity_fake.h"
#include "json_tree.h"
#include "livy_fake.h"
#include "test_certificates.h"

namespace xqtest {
namespace {

using nlohmann::json;
using xq::test::LivyFake;
using xq::test::RecordedRequest;

// Chosen to need care in each encoding: a two-byte UTF-8 letter, the colon that also separates
// user and password in Basic credentials, and the ampersand that separates form fields. In a form
// they must go out as %C3%9F, %3A and %26.
constexpr char kPassword[] = "pa\xc3\x9f:w&rd";
constexpr char kToken[] = "bearer-t0ken-value";

// One server for all tests, started on first use. SetUp resets it, so requests and scripted
// replies of one test do not reach the next.
LivyFake& fake() {
  static LivyFake f;
  return f;
}

// Gives each test a session with its connection options, pointed at the Livy fake with a user and
// password, and a trace journal. Tests change single fields before they create a request.
class HttpLayerTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    fake().reset();
    secret(kPassword);
    secret(kToken);
    secret("dXNlcjpwYcOfOncmcmQ=");  // the Basic value of user:password
    // Both records are zero-filled, so the fields not set below, such as authType and bearerToken,
    // start out empty.
    session = static_cast<OQASession*>(alloc(sizeof(OQASession)));
    opts = static_cast<DBConnOpts*>(alloc(sizeof(DBConnOpts)));
    session->pool = pool;
    session->dbConnection = opts;
    opts->pool = pool;
    session->serviceUrl = text(fake().address());
    session->user = text("user");
    session->password = text(kPassword);
    trace = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "ZOVOQASessionTrace");
    ASSERT_NE(trace, nullptr);
    session->traceJournal = trace;
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000));
    // Comes after the fixture's own allocations, so the session, the options and the trace journal
    // are not counted against the test.
    markBlocks();
  }
  void TearDown() override {
    xq::destroyObject(trace);
    AdapterTest::TearDown();
  }
  void* alloc(size_t bytes) { return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, bytes, xq::POOL_ZERO_FILL); }
  // The result points into texts_ and holds no copy, so it is valid until the fixture is
  // destroyed. The length leaves out the terminator.
  OQAText text(const std::string& s) {
    texts_.push_back(s);
    return OQAText{texts_.back().data(), static_cast<int64_t>(s.size())};
  }
  // Journal lines of one journal, rendered.
  static std::vector<std::string> linesOf(const std::string& journal) {
    std::vector<std::string> out;
    for (const auto& l : xqk::journalLines())
      if (l.journal == journal) out.push_back(l.text);
    return out;
  }
  // Nonzero statuses of all journals in the order written. Lines with status 0, such as traces,
  // drop out, so an empty result means that no error was reported.
  static std::vector<XQStatus> statuses() {
    std::vector<XQStatus> out;
    for (const auto& l : xqk::journalLines())
      if (l.status) out.push_back(l.status);
    return out;
  }

  OQASession* session = nullptr;
  DBConnOpts* opts = nullptr;
  XQJnl* trace = nullptr;

 private:
  // A deque, because push_back leaves existing elements where they are. In a vector, growth would
  // move short strings along with their characters and leave earlier OQAText pointers dangling.
  std::deque<std::string> texts_;
};

// The table pins how the type is matched. "bas" and "kerb" count as abbreviations, while "BASIC"
// and "kerberos5" match nothing and fall to the bearer token. Kerberos sends no header and sets
// authKind 4 instead. A missing token still gives a bare "Bearer", and Databricks sends the
// password as the token even for "basic".
TEST_F(HttpLayerTest, EachSessionGetsItsAuthorization) {
  struct Case {
    const char* authType;
    bool databricks;
    const char* password;
    const char* bearer;
    std::string header;  // "<absent>" when none
    int32_t authKind;
  } const cases[] = {
      {"", false, kPassword, nullptr, "Basic dXNlcjpwYcOfOncmcmQ=", 0},
      {"basic", false, kPassword, nullptr, "Basic dXNlcjpwYcOfOncmcmQ=", 0},
      {"bas", false, kPassword, nullptr, "Basic dXNlcjpwYcOfOncmcmQ=", 0},
      {"basic", false, "", nullptr, "Basic dXNlcjo=", 0},
      {"BASIC", false, kPassword, kToken, std::string("Bearer ") + kToken, 0},
      {"kerb", false, kPassword, kToken, "<absent>", 4},
      {"kerberos", false, kPassword, kToken, "<absent>", 4},
      {"kerberos5", false, kPassword, kToken, std::string("Bearer ") + kToken, 0},
      {"token", false, kPassword, kToken, std::string("Bearer ") + kToken, 0},
      {"token", false, kPassword, nullptr, "Bearer", 0},
      {"basic", true, kToken, nullptr, std::string("Bearer ") + kToken, 0},
      {"basic", true, "", nullptr, "Bearer", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authType) + (c.databricks ? " databricks" : " livy"));
    // Empties the log, so the single request expected below is this case's own.
    fake().reset();
    opts->authType = text(c.authType);
    opts->bearerToken = c.bearer ? text(c.bearer) : OQAText{};
    session->password = text(c.password);
    HttpRequestParms* r = c.databricks ? httpDBrixCreateRequest(session, "/sessions", nullptr)
                                       : httpLivyCreateRequest(session, "/sessions", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->parms.authKind, c.authKind);
    // The writer takes names and values in turn, so these two calls make {"kind":"scala"}.
    ASSERT_EQ(r->writer->writeString(r->writer, "kind", 4, 0), 0);
    ASSERT_EQ(r->writer->writeString(r->writer, "scala", 5, 0), 0);
    EXPECT_EQ(httpSubmitPostRequestJson(r, trace), 0);
    httpDestroyRequestParms(r);
    const auto log = fake().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Authorization"), c.header);
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  }
  expectNoBlockLeft();
}

// Sends seven requests and checks them by position in the log: the empty post, the session start,
// the code, the ready-made body, then GET, PUT and DELETE.
TEST_F(HttpLayerTest, BodiesGoOnlyWithPosts) {
  fake().setStatementStates({"available"});
  HttpRequestParms* empty = httpLivyCreateRequest(session, "/sessions", nullptr);
  // No member: no body, which the fake refuses as a session request.
  ASSERT_EQ(httpSubmitPostRequestJson(empty, trace), kHttpBadRequest);
  httpDestroyRequestParms(empty);
  HttpRequestParms* start = httpLivyCreateRequest(session, "/sessions", nullptr);
  ASSERT_EQ(start->writer->writeString(start->writer, "kind", 4, 0), 0);
  ASSERT_EQ(start->writer->writeString(start->writer, "scala", 5, 0), 0);
  ASSERT_EQ(httpSubmitPostRequestJson(start, trace), 0);
  httpDestroyRequestParms(start);

  HttpRequestParms* post = httpLivyCreateRequest(session, "/sessions/0/statements", nullptr);
  // Quotes, backslashes, a newline, a tab and a two-byte letter: the writer must escape the first
  // four and pass the letter through as UTF-8. The body is compared with the JSON library's own
  // output, and the fake must get the same code back after parsing.
  const std::string code = "println(\"a\\\\b\")\n\t\xc3\xa4";
  ASSERT_EQ(post->writer->writeString(post->writer, "code", 4, 0), 0);
  ASSERT_EQ(post->writer->writeString(post->writer, code.data(), static_cast<int64_t>(code.size()), 0), 0);
  ASSERT_EQ(httpSubmitPostRequestJson(post, trace), 0);
  int64_t id = -1;
  EXPECT_EQ(jsonGetNodeInt64Value(post->reply, "id", &id), 0);
  EXPECT_EQ(id, 0);
  httpDestroyRequestParms(post);

  HttpRequestParms* data = httpLivyCreateRequest(session, "/sessions/0/statements", nullptr);
  // A ready-made body is sent as it stands and by its length, here 12 bytes, without going through
  // the writer. The cast is needed because the field is not const.
  data->bodyText = const_cast<char*>("{\"code\":\"1\"}");
  data->bodyTextLength = 12;
  EXPECT_EQ(httpSubmitPostRequestWithData(data, trace), 0);
  httpDestroyRequestParms(data);
  // Each request is given a body that its method must not send. The submit results are ignored,
  // since only what reached the fake matters here.
  for (auto submit : {httpSubmitGetRequest, httpSubmitPutRequest, httpSubmitDeleteRequest}) {
    HttpRequestParms* r = httpLivyCreateRequest(session, "/sessions/0", nullptr);
    r->bodyText = const_cast<char*>("{\"never\":1}");
    r->bodyTextLength = 11;
    submit(r, trace);
    httpDestroyRequestParms(r);
  }

  const auto log = fake().requests();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[1].body, R"({"kind":"scala"})");
  EXPECT_EQ(log[2].body, json({{"code", code}}).dump());
  EXPECT_EQ(fake().sessions().at(0).statements.at(0).code, code);
  EXPECT_EQ(log[3].body, "{\"code\":\"1\"}");
  for (size_t i = 4; i < 7; ++i) EXPECT_EQ(log[i].body, "") << log[i].method;
  EXPECT_EQ(log[4].method, "GET");
  EXPECT_EQ(log[5].method, "PUT");
  EXPECT_EQ(log[6].path, "/sessions/0");
  expectNoBlockLeft();
}

// A session is started first, so that the last GET finds a real session 0 once the scripted
// failures are used up.
TEST_F(HttpLayerTest, RepliesAndTheirErrorReports) {
  fake().setSessionStates({"idle"});
  HttpRequestParms* start = httpLivyCreateRequest(session, "/sessions", nullptr);
  ASSERT_EQ(start->writer->writeString(start->writer, "kind", 4, 0), 0);
  ASSERT_EQ(start->writer->writeString(start->writer, "scala", 5, 0), 0);
  ASSERT_EQ(httpSubmitPostRequestJson(start, trace), 0);
  httpDestroyRequestParms(start);
  clearCaptures();
  // The cases differ in where the error text comes from. A 404 quotes the Message member, a 500
  // quotes the whole body although it has a Message too, and a body that is not JSON is quoted as
  // it is. An empty body leaves nothing to quote and gets a status of its own, while 204 is a
  // success without a reply.
  struct Case {
    const char* name;
    int status;
    std::string body;
    XQStatus result;
    std::vector<XQStatus> journaled;
    std::string line;  // a journal line that must appear, or ""
  } const cases[] = {
      {"204", 204, "", 0, {}, ""},
      {"404 with a message", 404, R"({"Message":"no such session","MessageId":"x"})", kHttpBadRequest,
       {kHttpErrorMessage}, "HTTP Error [404] no such session"},
      {"500", 500, R"({"Message":"boom"})", kHttpBadRequest, {kHttpErrorMessage},
       R"(HTTP Error [500] {"Message":"boom"})"},
      {"not JSON", 502, "<html>bad gateway</html>", kHttpBadRequest, {kHttpErrorMessage},
       "HTTP Error [502] <html>bad gateway</html>"},
      {"no body", 503, "", kHttpBadRequest, {kHttpErrorNoResponse}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearCaptures();
    fake().failNext(LivyFake::kGetSession, 1, c.status, c.body);
    // A journal separate from the trace shows that error reports go to the one given when the
    // request is created, not to the one passed to submit.
    XQJnl* own = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "request journal");
    HttpRequestParms* r = httpLivyCreateRequest(session, "/sessions/0", own);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(httpSubmitGetRequest(r, trace), c.result);
    EXPECT_EQ(r->httpStatus, static_cast<uint32_t>(c.status));
    EXPECT_EQ(r->reply, nullptr);
    // Looking up a name in a null reply gives null, so callers need not check for a reply first.
    EXPECT_EQ(jsonGetNode(r->reply, "state"), nullptr);
    EXPECT_EQ(statuses(), c.journaled);
    if (!c.line.empty()) {
      const auto lines = linesOf("request journal");
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << (lines.empty() ? "" : lines[0]);
    }
    // The request was created with this journal, so it is destroyed before the journal is.
    httpDestroyRequestParms(r);
    xq::destroyObject(own);
  }
  // A 2xx reply with a body is parsed and traced.
  clearCaptures();
  HttpRequestParms* r = httpLivyCreateRequest(session, "/sessions/0", nullptr);
  EXPECT_EQ(httpSubmitGetRequest(r, trace), 0);
  const char* state = nullptr;
  uint64_t length = 0;
  jsonGetNodeStringValue(r->reply, "state", &state, &length);
  EXPECT_EQ(std::string(state, length), "idle");
  httpDestroyRequestParms(r);
  const auto traced = linesOf("ZOVOQASessionTrace");
  ASSERT_EQ(traced.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(traced[0].rfind("[zovoqarest_http:submit] Response data:\n{\"appInfo\"", 0), 0u) << traced[0];
}

// The message holds a two-byte and a three-byte character, so a length counted in characters
// instead of bytes, or a lossy conversion, would show in the comparison.
TEST_F(HttpLayerTest, TheErrorTextRenderedIntoTheRequest) {
  const std::string message = "Sitzung \xc3\xbc\xe2\x82\xac nicht gefunden";
  for (int status : {404, 500}) {
    fake().failNext(LivyFake::kGetSession, 1, status, json({{"Message", message}}).dump());
    HttpRequestParms* r = httpLivyCreateRequest(session, "/sessions/0", nullptr);
    ASSERT_EQ(httpSubmitGetRequest(r, nullptr), kHttpBadRequest);
    // Drops whatever the submit itself journaled, so the check for no statuses covers the
    // rendering alone.
    clearCaptures();
    logHttpErrorMessageToBuffer(r, nullptr);
    // No special case for 500 here: the message is taken from the body.
    EXPECT_EQ(std::string(r->errorText, r->errorTextLength), "HTTP Error [" + std::to_string(status) + "] " + message);
    EXPECT_EQ(r->errorText[r->errorTextLength], '\0');
    EXPECT_TRUE(statuses().empty());  // rendered, not journaled
    httpDestroyRequestParms(r);
  }
}

TEST_F(HttpLayerTest, TheReplyBufferGrowsInSteps) {
  RestResponseBuffer b{};
  b.pool = pool;
  // These bytes and the terminator make exactly 65,536, one step of 64 KiB, yet the capacity
  // expected is two steps: an exact fit already takes the next one.
  const std::string big(65535, 'x');
  ASSERT_EQ(httpRestResponseWriter(&b, big.data(), big.size()), 0);
  EXPECT_EQ(b.capacity, 131072u);
  EXPECT_EQ(static_cast<char*>(b.buffer)[b.length], '\0');
  release(b.buffer);

  RestResponseBuffer many{};
  many.pool = pool;
  std::string expected;
  // Each piece is "p" and six digits, 7 bytes, so 10,000 of them make 70,000 and cross a step on
  // the way. They all differ, so a piece lost, doubled or moved while growing would show.
  for (int i = 0; i < 10000; ++i) {
    const std::string piece = "p" + std::to_string(100000 + i).substr(0, 6);
    expected += piece;
    ASSERT_EQ(httpRestResponseWriter(&many, piece.data(), piece.size()), 0);
    ASSERT_EQ(static_cast<char*>(many.buffer)[many.length], '\0');
  }
  EXPECT_EQ(std::string(static_cast<char*>(many.buffer), many.length), expected);
  EXPECT_EQ(many.capacity, 131072u);  // 70,000 bytes and the terminator, in 64 KiB steps
  // An empty piece is accepted and is not an error.
  EXPECT_EQ(httpRestResponseWriter(&many, "", 0), 0);

  // A failed first allocation or growth leaves the buffer as it was.
  RestResponseBuffer none{};
  none.pool = pool;
  // Makes the next allocation fail, which is the buffer's first.
  xqk::failAllocation(1);
  EXPECT_EQ(httpRestResponseWriter(&none, "x", 1), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(none.buffer, nullptr);
  EXPECT_EQ(none.capacity, 0u);
  EXPECT_EQ(none.length, 0u);
  // A copy of the fields, not of the bytes, so the pointer can be compared afterwards. The 70,000
  // bytes held and 65,535 more exceed 131,072, so the append has to grow the buffer and meets the
  // failure. The old block stays owned by the buffer and is released at the end.
  const RestResponseBuffer before = many;
  xqk::failReallocation(1);
  EXPECT_EQ(httpRestResponseWriter(&many, big.data(), big.size()), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(many.buffer, before.buffer);
  EXPECT_EQ(many.capacity, before.capacity);
  EXPECT_EQ(many.length, before.length);
  release(many.buffer);
}

// For each extension in turn, both kinds of request must come back null and whatever was loaded
// before the failure must be unloaded again. Only the message table from SetUp may remain.
TEST_F(HttpLayerTest, EachExtensionFailingToLoadGivesNoRequest) {
  for (const char* name : {"xqerest", "xqejson", "zovjzclihelper"}) {
    SCOPED_TRACE(name);
    xqk::failExtensionLoad(name);
    EXPECT_EQ(httpLivyCreateRequest(session, "/sessions", nullptr), nullptr);
    EXPECT_EQ(httpAzureCreateTokenRequest(session, nullptr), nullptr);
    // Lifts the fault before the next round, so that one extension fails at a time.
    xqk::clearFaults();
    EXPECT_EQ(xqk::loadedExtensions(), std::vector<std::string>{"clientmsgs_en"});
  }
  EXPECT_TRUE(fake().requests().empty());
  expectNoBlockLeft();
}

// Two peers must be refused, one for its issuer and one for its name. The third differs only in
// its certificate and succeeds, which shows that the refusals come from the certificate check and
// not from the setup.
TEST_F(HttpLayerTest, HttpsPeersThatCannotBeTrustedGetNoRequest) {
  const auto& certs = xq::test::TestCertificates::get();
  setenv("XQEREST_CA_FILE", certs.caCert.c_str(), 1);
  struct Peer {
    const char* name;
    std::string cert, key;
  } const peers[] = {{"another CA", certs.foreignClient.cert, certs.foreignClient.key},
                     {"another name", certs.otherName.cert, certs.otherName.key},
                     {"trusted", certs.serverCert, certs.serverKey}};
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.name);
    // Each peer is a server of its own with its own address, so the session's URL is set anew in
    // each round.
    LivyFake tls(p.cert, p.key);
    session->serviceUrl = text(tls.address());
    HttpRequestParms* r = httpLivyCreateRequest(session, "/sessions", nullptr);
    ASSERT_EQ(r->writer->writeString(r->writer, "kind", 4, 0), 0);
    ASSERT_EQ(r->writer->writeString(r->writer, "scala", 5, 0), 0);
    const XQStatus st = httpSubmitPostRequestJson(r, nullptr);
    httpDestroyRequestParms(r);
    const bool trusted = std::string(p.name) == "trusted";
    EXPECT_EQ(st, trusted ? 0u : XQEREST_EXCHANGE_FAILED);
    // A refused peer must see no request at all: the exchange has to end in the handshake, before
    // the authorization header is sent.
    EXPECT_EQ(tls.requests().size(), trusted ? 1u : 0u);
  }
  unsetenv("XQEREST_CA_FILE");
}

// The tenant is escaped as one path segment: in "ten ant/1" the space becomes %20 and the slash
// %2F, so it cannot add a level to the path.
TEST_F(HttpLayerTest, TheTokenRequestGoesToTheTenantsPathAndIsNeverTraced) {
  const auto& identity = xq::test::IdentityFake::trusted();
  setenv("XQEREST_CA_FILE", xq::test::TestCertificates::get().caCert.c_str(), 1);
  // Sends the token request to the fake in place of the host used otherwise.
  setOption("ZOVOQAREST_TOKEN_HOST", identity.url());
  identity.configure({{"client_id", "user"}, {"client_secret", kPassword}, {"token", kToken}});
  opts->azureTenantId = text("ten ant/1");
  HttpRequestParms* r = httpAzureCreateTokenRequest(session, nullptr);
  ASSERT_NE(r, nullptr);
  // bodyText only points at this string, so it must outlive both submits.
  const std::string form = "client_id=user&scope=s&client_secret=pa%C3%9F%3Aw%26rd&grant_type=client_credentials";
  r->bodyText = const_cast<char*>(form.c_str());
  r->bodyTextLength = static_cast<int64_t>(form.size());
  EXPECT_EQ(httpSubmitPostRequestWithData(r, trace), 0);
  const char* token = nullptr;
  uint64_t length = 0;
  jsonGetNodeStringValue(r->reply, "access_token", &token, &length);
  EXPECT_EQ(std::string(token, length), kToken);
  httpDestroyRequestParms(r);

  // The fake now expects another secret, so the same form is refused. This covers the error path,
  // whose reply must stay out of the trace as well.
  identity.configure({{"client_id", "user"}, {"client_secret", "other"}, {"token", kToken}});
  r = httpAzureCreateTokenRequest(session, nullptr);
  r->bodyText = const_cast<char*>(form.c_str());
  r->bodyTextLength = static_cast<int64_t>(form.size());
  EXPECT_EQ(httpSubmitPostRequestWithData(r, trace), kHttpBadRequest);
  httpDestroyRequestParms(r);
  unsetenv("XQEREST_CA_FILE");

  const auto log = identity.requests();
  // The identity fake is not reset here and its log may hold earlier requests, so the count is a
  // lower bound and the newest entry is examined.
  ASSERT_GE(log.size(), 2u);
  const json& last = log.back();
  EXPECT_EQ(last["path"], "/ten%20ant%2F1/oauth2/v2.0/token");
  EXPECT_EQ(last["form"]["client_secret"][0], kPassword);
  // Unlike the Livy and Databricks requests, this one carries its credentials in the form only, so
  // an Authorization header would be wrong.
  for (const auto& hdr : last["headers"]) {
    EXPECT_NE(hdr[0], "Authorization");
    if (hdr[0] == "Content-Type") EXPECT_EQ(hdr[1], "application/x-www-form-urlencoded");
  }
  // Both submits were handed the trace journal, and neither the token nor the refusal may have
  // left a line in it.
  EXPECT_TRUE(linesOf("ZOVOQASessionTrace").empty());
}

// The password stands twice in the reply, once between escaped quotes and once after them, so
// replacing only the first would fail. Its 9 bytes become four stars, which do not give away the
// length, and the JSON escapes around it stay as they were.
TEST_F(HttpLayerTest, TracedRepliesShowThePasswordAsStars) {
  fake().setRawBody(LivyFake::kCreateSession,
                    std::string(R"({"id":0,"code":"val p = \")") + kPassword + R"(\" // )" + kPassword + "\"}");
  HttpRequestParms* r = httpLivyCreateRequest(session, "/sessions", nullptr);
  ASSERT_EQ(r->writer->writeString(r->writer, "kind", 4, 0), 0);
  ASSERT_EQ(r->writer->writeString(r->writer, "scala", 5, 0), 0);
  EXPECT_EQ(httpSubmitPostRequestJson(r, trace), 0);
  httpDestroyRequestParms(r);
  const auto traced = linesOf("ZOVOQASessionTrace");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_NE(traced[0].find(R"("code":"val p = \"****\" // ****")"), std::string::npos) << traced[0];
}

}  // namespace
}  // namespace xqtest
