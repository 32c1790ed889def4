// The HTTP connection extension against the stand-in Consul, in one process:
// requests arrive as sent and are recorded as such, answers and unknown
// paths come back with their status and body, and HTTPS refuses a server it
// cannot verify as a transport failure with libcurl's error text.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "consul_standin.h"
#include "htclient.h"
#include "kernel_fixture.h"
#include "test_certificates.h"
#include "xq/services.h"
#include "xq/status.h"

namespace xqtest {
namespace {

using namespace xq;
using xq::test::TestCertificates;

struct Answer {
  XQStatus rc = 0;  // of the first step that failed
  HtAnswerStatus status{};
  std::string error, body;
};

class HtClientTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    client = reinterpret_cast<HtClientExt*>(load(U"htclient"));
    dictionaries = reinterpret_cast<XQDictionaryExt*>(load(U"xqdictionary"));
    ASSERT_NE(client, nullptr);
    ASSERT_NE(dictionaries, nullptr);
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  }
  void TearDown() override {
    destroyObject(client);
    destroyObject(dictionaries);
    destroyObject(pool);
    KernelTest::TearDown();
  }
  // Loads an extension by name through the kernel's own service. The kernel takes XQChar text,
  // hence the UTF-32 literals, and a length counted in characters.
  void* load(const std::u32string& name) {
    return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name.data()),
                                                         static_cast<int64_t>(name.size()), nullptr);
  }

  // One exchange: open, start, send with the headers, write the body when
  // there is one, read the status and the body.
  Answer exchange(const std::string& url, const char* method, const char* path, const char* query,
                  const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = "",
                  const char* caList = nullptr) {
    Answer a;
    HtOptions* options = nullptr;
    // Without a CA list no options object is made, and open gets null, which leaves libcurl on its
    // default store.
    if (caList) {
      options = client->optionsCreate(client, pool);
      EXPECT_NE(options, nullptr);
      EXPECT_EQ(client->optionSet(options, "SSLCALISTLOC", caList), 0u);
    }
    HtConnection* c = nullptr;
    a.rc = client->open(client, pool, url.data(), static_cast<int64_t>(url.size()), options, &c);
    // Destroyed before any request goes out, so the HTTPS cases also show that open took its own
    // copy of the CA path.
    if (options) client->optionsDestroy(options);
    if (a.rc) return a;
    XQDictionaryObj* hd = nullptr;
    void* unused = nullptr;
    // Each step stores its result in a.rc and runs only while that is 0, so the first failure is
    // the one kept. The connection is released on either outcome.
    if (!(a.rc = c->start(c, &unused)) && !(a.rc = dictionaries->createEmpty(dictionaries, pool, 1, &hd))) {
      for (const auto& [name, value] : headers)
        EXPECT_EQ(hd->setU8Text(hd, name.c_str(), -1, value.data(), static_cast<int64_t>(value.size())), 0u);
      a.rc = c->send(c, method, path, query, hd, 0);
      // With no body the write is left out altogether, so a GET goes through the extension's
      // branch for requests without one.
      if (!a.rc && !body.empty()) a.rc = c->write(c, body.data(), static_cast<int64_t>(body.size()));
      // A server that cannot be reached still gives rc 0 here; the failure is in a.status.
      if (!a.rc) a.rc = c->readStatus(c, &unused, &a.status);
      // The text belongs to the connection, so it is copied before the release below.
      if (a.status.errorText) a.error = a.status.errorText;
      char* text = nullptr;
      int64_t bytes = -1;
      if (!a.rc && !(a.rc = c->readBody(c, pool, &text, &bytes))) {
        EXPECT_NE(text, nullptr);
        if (text) {
          // The terminator sits just past the counted bytes, so the buffer must be one byte longer
          // than the body.
          EXPECT_EQ(text[bytes], '\0');
          a.body.assign(text, static_cast<size_t>(bytes));
          slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, text);
        }
      }
    }
    xqobj::release(hd);
    c->release(c);
    return a;
  }

  HtClientExt* client = nullptr;
  XQDictionaryExt* dictionaries = nullptr;
  XQPool* pool = nullptr;
};

TEST_F(HtClientTest, RequestsArriveAsSentAndAnswersComeBack) {
  xqconsul::ConsulStandin consul;
  consul.setAnswer("/v1/kv/app/x", 200, "stored");
  consul.setValue("app/secret", "p\xc3\xa4ss");
  // The Host header is set by hand to this value, port included, to show that the caller's header
  // reaches the server unchanged.
  const std::string authority = "127.0.0.1:" + std::to_string(consul.port());

  // A write: method, path, query, headers and body as sent.
  Answer put = exchange(consul.address(), "PUT", "/v1/kv/app/x", "cas=0",
                        {{"X-Consul-Token", "t0ken"}, {"Content-Type", "application/json"}, {"Host", authority}},
                        R"({"a":1})");
  EXPECT_EQ(put.rc, 0u);
  EXPECT_EQ(put.status.status, 0u);
  EXPECT_EQ(put.status.httpStatus, 200);
  EXPECT_EQ(put.body, "stored");

  // A read with the query "pretty", of a value kept as Consul keeps it.
  Answer get = exchange(consul.address(), "GET", "/v1/kv/app/secret", "pretty", {{"Accept", "*/*"}});
  EXPECT_EQ(get.status.httpStatus, 200);
  const auto entry = nlohmann::json::parse(get.body);
  ASSERT_TRUE(entry.is_array());
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry[0]["Key"], "app/secret");
  // The five bytes 70 c3 a4 73 73 split into 70 c3 a4, giving "cMOk", and 73 73, giving "c3M="
  // with one padding character.
  EXPECT_EQ(entry[0]["Value"], "cMOkc3M=");  // base64 of the UTF-8 bytes

  const auto requests = consul.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/v1/kv/app/x");
  EXPECT_EQ(requests[0].query, "cas=0");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("X-Consul-Token"), "t0ken");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Host"), authority);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].query, "pretty");
  EXPECT_EQ(requests[1].header("Accept"), "*/*");
  // The token was sent on the first connection only; headers belong to one connection and do not
  // carry over to the next.
  EXPECT_EQ(requests[1].header("X-Consul-Token"), "<absent>");
  EXPECT_EQ(requests[1].body, "");
}

// An HTTP error is a completed exchange with status 0 and its own code, while a port without a
// listener gives HTCLIENT_TRANSPORT and code 0. In both cases the calls themselves succeed.
TEST_F(HtClientTest, UnknownPathsAndTheDeadPortAreToldApart) {
  xqconsul::ConsulStandin consul;
  consul.setAnswer("/v1/catalog/service/rabbitmq", 500, "not json");
  struct Case {
    const char* what;
    // Empty stands for the dead address, which is known only after the table is built; the loop
    // puts it in.
    std::string url;
    const char* path;
    int wantHttp;
    XQStatus wantStatus;
    const char* wantBody;
  } cases[] = {
      {"an unknown key: 404 with an empty body", consul.address(), "/v1/kv/missing", 404, 0, ""},
      {"an unknown catalog service", consul.address(), "/v1/catalog/service/other", 404, 0, ""},
      {"a set error answer with its body", consul.address(), "/v1/catalog/service/rabbitmq", 500, 0, "not json"},
      // The stand-in's port after it is gone: a transport failure, no HTTP status.
      {"nobody listening", "", "/v1/kv/x", 0, HTCLIENT_TRANSPORT, ""},
  };
  std::string deadAddress;
  {
    xqconsul::ConsulStandin gone;
    deadAddress = gone.address();
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = exchange(c.url.empty() ? deadAddress : c.url, "GET", c.path, nullptr, {});
    EXPECT_EQ(a.rc, 0u);
    EXPECT_EQ(a.status.httpStatus, c.wantHttp);
    EXPECT_EQ(a.status.status, c.wantStatus);
    EXPECT_EQ(a.body, c.wantBody);
    // An error text must be there exactly when the transport failed: a 404 or 500 leaves it empty.
    EXPECT_EQ(a.error.empty(), c.wantStatus == 0) << a.error;
  }
}

// One accepted case and three refused ones, each with a single cause: the wrong CA, no CA list, or
// a certificate that does not name the address used.
TEST_F(HtClientTest, HttpsVerifiesTheServerAgainstTheCaList) {
  const TestCertificates& certs = TestCertificates::get();
  xqconsul::ConsulStandin served(certs.serverCert, certs.serverKey);
  xqconsul::ConsulStandin localhostOnly(certs.localhostCert, certs.localhostKey);
  served.setValue("k", "v");
  localhostOnly.setValue("k", "v");
  struct Case {
    const char* what;
    const xqconsul::ConsulStandin& server;
    const char* caList;  // null: the system's store
    bool accepted;
  } cases[] = {
      {"the CA that signed the server", served, certs.caCert.c_str(), true},
      {"another CA", served, certs.otherCaCert.c_str(), false},
      {"the system's store, which lacks the throw-away CA", served, nullptr, false},
      {"a certificate naming only localhost, reached at 127.0.0.1", localhostOnly, certs.caCert.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // rfind with position 0 is a prefix test. The last case depends on the numeric address:
    // reached as localhost, its certificate would match.
    ASSERT_EQ(c.server.address().rfind("https://127.0.0.1:", 0), 0u);
    Answer a = exchange(c.server.address(), "GET", "/v1/kv/k", nullptr, {}, "", c.caList);
    EXPECT_EQ(a.rc, 0u);
    if (c.accepted) {
      EXPECT_EQ(a.status.status, 0u) << a.error;
      EXPECT_EQ(a.status.httpStatus, 200);
      EXPECT_NE(a.body.find("\"Value\""), std::string::npos);
    } else {
      EXPECT_EQ(a.status.status, HTCLIENT_TRANSPORT);
      // The handshake fails before any HTTP is spoken, so there is no code to report.
      EXPECT_EQ(a.status.httpStatus, 0);
      EXPECT_FALSE(a.error.empty());
      EXPECT_EQ(a.body, "");
    }
  }
  // A refused handshake sends no request.
  EXPECT_EQ(served.requests().size(), 1u);
  // This server took part only in a refused case, so it must have seen nothing; the other one
  // served three cases, of which one was accepted.
  EXPECT_TRUE(localhostOnly.requests().empty());
}

// Walks one connection through its states, with a call that comes too early and one that comes
// twice. A refused call must leave the connection usable, so the same one then completes its
// exchange.
TEST_F(HtClientTest, OperationsOutOfOrderAreRefused) {
  xqconsul::ConsulStandin consul;
  const std::string url = consul.address();
  HtConnection* c = nullptr;
  ASSERT_EQ(client->open(client, pool, url.data(), static_cast<int64_t>(url.size()), nullptr, &c), 0u);
  void* unused = nullptr;
  HtAnswerStatus status{};
  EXPECT_EQ(c->readStatus(c, &unused, &status), HTCLIENT_SEQUENCE);
  XQDictionaryObj* hd = nullptr;
  ASSERT_EQ(dictionaries->createEmpty(dictionaries, pool, 1, &hd), 0u);
  EXPECT_EQ(c->send(c, "GET", "/v1/kv/x", nullptr, hd, 0), 0u);
  // The first send stays in force; the request count below shows that the refused one added
  // nothing.
  EXPECT_EQ(c->send(c, "GET", "/v1/kv/x", nullptr, hd, 0), HTCLIENT_SEQUENCE);
  EXPECT_EQ(c->readStatus(c, &unused, &status), 0u);
  EXPECT_EQ(status.httpStatus, 404);
  EXPECT_EQ(consul.requests().size(), 1u);
  // The connection made its own copies of the headers in send, so the dictionary and the
  // connection can be released in either order.
  xqobj::release(hd);
  c->release(c);
}

}  // namespace
}  // namespace xqtest
