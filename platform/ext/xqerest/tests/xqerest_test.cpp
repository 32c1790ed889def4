// The REST stand-in loaded by name, against the HTTPS identity endpoint on
// loopback: the request as the endpoint saw it (method, path, headers, body
// read through the caller's reader), the reply in pieces on character
// boundaries, refused certificates, a connection nobody answers, and
// failures of the caller's own callbacks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "identity_fake.h"
#include "scripted_server.h"
#include "kernel_fixture.h"
#include "redis_fixture.h"
#include "test_process.h"
#include "xq/status.h"
#include "xqerest.h"

namespace {

using xq::test::IdentityFake;

const char kSecret[] = "s3cr3t+&=value";
const char kForm[] = "grant_type=client_credentials&client_id=app-1&client_secret=s3cr3t%2B%26%3Dvalue&resource=r";

// The request body, handed out at most `step` bytes a call; a non-zero
// `answer` is given in place of the next piece.
struct Body {
  std::string text;
  size_t step = 1 << 20;
  XQStatus answer = 0;
  size_t at = 0;
  int calls = 0;
};
XQStatus readBody(void* data, void* target, uint64_t* count) {
  auto* b = static_cast<Body*>(data);
  ++b->calls;
  if (b->answer) return b->answer;
  const size_t n = std::min({static_cast<size_t>(*count), b->step, b->text.size() - b->at});
  std::memcpy(target, b->text.data() + b->at, n);
  b->at += n;
  *count = n;
  return b->at == b->text.size() ? XQEREST_BODY_END : 0;
}

// The reply's pieces; `failAt` (1-based) answers out of memory for that piece.
struct Reply {
  std::vector<std::string> pieces;
  size_t failAt = 0;
  std::string joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};
XQStatus writeReply(void* data, const void* bytes, uint64_t count) {
  auto* r = static_cast<Reply*>(data);
  r->pieces.emplace_back(static_cast<const char*>(bytes), count);
  return r->pieces.size() == r->failAt ? XQS_NOMEM : 0;
}

class XqerestTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqerest";
    ext = reinterpret_cast<XQERestExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.c_str()), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    client = ext->createClient(ext, nullptr);
    ASSERT_NE(client, nullptr);
    fake = &IdentityFake::trusted();
    fake->configure({{"client_id", "app-1"}, {"client_secret", kSecret}, {"token", "t\u00f6k\u20ac\U0001F511n"}});
    setenv("XQEREST_CA_FILE", xq::test::RedisCertificates::get().caCert.c_str(), 1);
    xqk::clearCaptures();
  }
  void TearDown() override {
    ext->control->setPieceSize(0);
    ext->control->failClientCreate(false);
    // No journal line shows the body or its secret.
    for (const auto& l : xqk::journalLines()) {
      EXPECT_EQ(l.text.find("s3cr3t"), std::string::npos) << l.text;
      EXPECT_EQ(l.text.find("client_secret"), std::string::npos) << l.text;
    }
    if (client) client->destroy(client);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  // Posts `body` to `base` + "/tenant-1/oauth2/token".
  XQStatus post(const std::string& base, Body* body, Reply* reply, int32_t encoding = XQ_ENC_XQCHAR) {
    url = xqtest::u32(base + "/tenant-1/oauth2/token");
    XQERestRequest r{};
    r.method = XQEREST_POST;
    r.url = reinterpret_cast<const XQChar*>(url.c_str());
    r.flag = 1;
    r.bodyLength = body->text.size();
    r.responseEncoding = encoding;
    r.writer = writeReply;
    r.writerContext = reply;
    r.reader = readBody;
    r.readerContext = body;
    r.failureText = reinterpret_cast<const XQChar*>(kFailure.c_str());
    return client->send(client, &r, nullptr);
  }
  bool journaledFailure() const {
    for (const auto& l : xqk::journalLines())
      if (l.text.rfind("token POST failed: ", 0) == 0) return true;
    return false;
  }

  const std::u32string kFailure = U"token POST failed";
  std::u32string url;
  XQERestExt* ext = nullptr;
  XQERestClient* client = nullptr;
  IdentityFake* fake = nullptr;
};

std::string headerOf(const nlohmann::json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1];
  return "";
}

// The body read through the reader in small steps arrives whole, with its
// length and form type; the reply comes back in the asked encoding, cut into
// pieces of the set size rounded down to whole characters.
TEST_F(XqerestTest, APostCarriesItsBodyAndTheReplyComesBackInPieces) {
  const std::string expectedUtf8 =
      R"({"token_type":"Bearer","expires_in":3599,"access_token":"t)" "\u00f6k\u20ac\U0001F511" R"(n"})";
  const std::u32string expectedWide = xqtest::u32(expectedUtf8);
  const std::string wideBytes(reinterpret_cast<const char*>(expectedWide.data()), expectedWide.size() * 4);
  struct Case {
    const char* what;
    int32_t encoding;
    uint64_t pieceSize;
    size_t bodyStep;
    size_t pieceBytes;  // the size of every piece but the last
  };
  const std::vector<Case> cases = {
      {"whole reply, body at once", XQ_ENC_XQCHAR, 0, 1 << 20, wideBytes.size()},
      {"4-byte pieces, body a byte a call", XQ_ENC_XQCHAR, 4, 1, 4},
      {"6 rounds down to 4", XQ_ENC_XQCHAR, 6, 7, 4},
      {"4,096-byte pieces", XQ_ENC_XQCHAR, 4096, 16, 4096},
      {"UTF-8, 3-byte pieces", XQ_ENC_UTF8, 3, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = fake->requests().size();
    ext->control->setPieceSize(c.pieceSize);
    Body body{kForm, c.bodyStep};
    Reply reply;
    ASSERT_EQ(post(fake->url(), &body, &reply, c.encoding), 0u);
    const std::string expected = c.encoding == XQ_ENC_UTF8 ? expectedUtf8 : wideBytes;
    EXPECT_EQ(reply.joined(), expected);
    for (size_t i = 0; i + 1 < reply.pieces.size(); ++i) EXPECT_EQ(reply.pieces[i].size(), c.pieceBytes) << i;
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), before + 1);
    const nlohmann::json& r = requests.back();
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/tenant-1/oauth2/token");
    EXPECT_EQ(r["raw"], kForm);
    EXPECT_EQ(headerOf(r, "Content-Length"), std::to_string(std::strlen(kForm)));
    EXPECT_EQ(headerOf(r, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(headerOf(r, "Host"), "127.0.0.1:" + std::to_string(fake->port));
  }
}

// The body length bounds what is sent even when the reader has more; an
// empty body is sent without asking the reader; an error reply's body still
// reaches the writer.
TEST_F(XqerestTest, TheBodyLengthBoundsTheBodyAndErrorRepliesAreDelivered) {
  const size_t before = fake->requests().size();
  Body longer{std::string(kForm) + "&extra=1"};
  Reply reply;
  url = xqtest::u32(fake->url() + "/tenant-1/oauth2/token");
  XQERestRequest r{};
  r.method = XQEREST_POST;
  r.url = reinterpret_cast<const XQChar*>(url.c_str());
  r.flag = 1;
  r.bodyLength = std::strlen(kForm);
  r.responseEncoding = XQ_ENC_UTF8;
  r.writer = writeReply;
  r.writerContext = &reply;
  r.reader = readBody;
  r.readerContext = &longer;
  ASSERT_EQ(client->send(client, &r, nullptr), 0u);
  ASSERT_EQ(fake->requests().size(), before + 1);
  EXPECT_EQ(fake->requests().back()["raw"], kForm);

  Body empty{""};
  Reply rejected;
  ASSERT_EQ(post(fake->url(), &empty, &rejected, XQ_ENC_UTF8), 0u);
  EXPECT_EQ(empty.calls, 0);
  ASSERT_EQ(fake->requests().size(), before + 2);
  EXPECT_EQ(fake->requests().back()["raw"], "");
  EXPECT_EQ(nlohmann::json::parse(rejected.joined())["error"], "invalid_request");
}

// A peer the CA file does not vouch for, or whose certificate names another
// host, gets no request; neither does a port nobody listens on. Each answers
// the exchange failure and journals the request's failure text.
TEST_F(XqerestTest, RefusedPeersAndDeadPortsGetNoRequest) {
  const auto& certs = xq::test::RedisCertificates::get();
  struct Case {
    const char* what;
    std::string ca, base;
  };
  const std::vector<Case> cases = {
      {"a certificate from another CA", certs.otherCaCert, fake->url()},
      {"a certificate for another name", certs.caCert, IdentityFake::otherName().url()},
      {"nothing listening", certs.caCert, "https://127.0.0.1:" + std::to_string(xq::test::freePort())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("XQEREST_CA_FILE", c.ca.c_str(), 1);
    const size_t trusted = fake->requests().size(), other = IdentityFake::otherName().requests().size();
    xqk::clearCaptures();
    Body body{kForm};
    Reply reply;
    EXPECT_EQ(post(c.base, &body, &reply), XQEREST_EXCHANGE_FAILED);
    EXPECT_TRUE(reply.pieces.empty());
    EXPECT_EQ(fake->requests().size(), trusted);
    EXPECT_EQ(IdentityFake::otherName().requests().size(), other);
    EXPECT_TRUE(journaledFailure());
  }
}

// The caller's own failures: a reader that fails sends nothing and gives its
// status; a writer out of memory stops the reply at that piece; a client that
// cannot be made is null.
TEST_F(XqerestTest, TheCallersFailuresStopTheExchange) {
  const size_t before = fake->requests().size();
  Body failing{kForm, 1 << 20, XQS_NOMEM};
  Reply reply;
  EXPECT_EQ(post(fake->url(), &failing, &reply), XQS_NOMEM);
  EXPECT_EQ(fake->requests().size(), before);
  EXPECT_TRUE(reply.pieces.empty());

  ext->control->setPieceSize(8);
  Body body{kForm};
  Reply full;
  Reply cut;
  cut.failAt = 2;
  ASSERT_EQ(post(fake->url(), &body, &full), 0u);
  body.at = 0;
  EXPECT_EQ(post(fake->url(), &body, &cut), XQS_NOMEM);
  EXPECT_GT(full.pieces.size(), 2u);
  EXPECT_EQ(cut.pieces.size(), 2u);

  ext->control->failClientCreate(true);
  EXPECT_EQ(ext->createClient(ext, nullptr), nullptr);
  ext->control->failClientCreate(false);
  XQERestClient* again = ext->createClient(ext, nullptr);
  ASSERT_NE(again, nullptr);
  again->destroy(again);
}

}  // namespace

namespace {

// Against the scripted server over plain HTTP: the client's header lines on
// every request, the HTTP status read back after each exchange, the
// negotiate kind adding no Authorization, and the time-outs ending a silent
// exchange.
class XqerestScriptedTest : public XqerestTest {
 protected:
  XQStatus call(int32_t method, const std::string& path, const std::string& bodyText, Reply* reply,
                int32_t authKind = 0) {
    url = xqtest::u32(server.address() + path);
    Body body{bodyText};
    XQERestRequest r{};
    r.method = method;
    r.authKind = authKind;
    r.url = reinterpret_cast<const XQChar*>(url.c_str());
    r.flag = 1;
    r.bodyLength = body.text.size();
    r.responseEncoding = XQ_ENC_UTF8;
    r.writer = writeReply;
    r.writerContext = reply;
    r.reader = readBody;
    r.readerContext = &body;
    r.failureText = reinterpret_cast<const XQChar*>(kFailure.c_str());
    return client->send(client, &r, nullptr);
  }
  xq::test::ScriptedServer server;
};

TEST_F(XqerestScriptedTest, HeaderLinesGoWithEveryRequestAndTheStatusIsReadBack) {
  xq::test::ScriptedAnswer missing;
  missing.status = 404;
  missing.body = R"({"Message":"gone"})";
  server.setAnswer("DELETE", "/s/1", missing);
  server.setAnswer("GET", "/s/2", xq::test::ScriptedAnswer{204, "", "application/json", {}, {}});
  uint32_t status = 7;
  EXPECT_EQ(client->readStatus(client, &status), 0);
  EXPECT_EQ(status, 0u);  // no exchange yet

  const std::u32string type = U"Content-Type: application/json", auth = U"Authorization: Bearer t\u00f6k";
  EXPECT_EQ(client->addHeader(client, reinterpret_cast<const XQChar*>(type.c_str())), 0);
  EXPECT_EQ(client->addHeader(client, reinterpret_cast<const XQChar*>(auth.c_str())), 0);
  for (const std::u32string bad : {U"X-A: 1\r\nX-B: 2", U"X-A: 1\n", U"X-A: \r"})
    EXPECT_EQ(client->addHeader(client, reinterpret_cast<const XQChar*>(bad.c_str())), XQS_INVALID);

  Reply reply;
  EXPECT_EQ(call(XQEREST_DELETE, "/s/1", "", &reply), 0);
  EXPECT_EQ(client->readStatus(client, &status), 0);
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(reply.joined(), R"({"Message":"gone"})");
  reply = Reply{};
  EXPECT_EQ(call(XQEREST_GET, "/s/2", "", &reply), 0);
  EXPECT_EQ(client->readStatus(client, &status), 0);
  EXPECT_EQ(status, 204u);
  EXPECT_TRUE(reply.pieces.empty());
  EXPECT_EQ(call(XQEREST_PUT, "/s/3", "", &reply, 4), 0);  // negotiate: the caller's header still goes

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.method;
    EXPECT_EQ(r.header("Authorization"), "Bearer t\xc3\xb6k") << r.method;
    EXPECT_EQ(r.header("X-B"), "<absent>");
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(XqerestScriptedTest, ASilentPeerEndsTheExchangeAtTheTimeOut) {
  xq::test::ScriptedAnswer slow;
  slow.delay = std::chrono::milliseconds(1500);
  server.setAnswer("GET", "/slow", slow);
  setenv("XQEREST_TIMEOUT_MS", "200", 1);
  Reply reply;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(call(XQEREST_GET, "/slow", "", &reply), XQEREST_EXCHANGE_FAILED);
  const auto took = std::chrono::steady_clock::now() - begin;
  unsetenv("XQEREST_TIMEOUT_MS");
  EXPECT_LT(took, std::chrono::milliseconds(1200));
  uint32_t status = 7;
  EXPECT_EQ(client->readStatus(client, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(journaledFailure());
}

}  // namespace
