// The client-credential token from the HTTPS identity endpoint on loopback:
// every form value arrives intact, the reply's token member is read, and
// every failure gives its status without sending what must not be sent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adls.h"
#include "adls_fixture.h"
#include "driver.h"
#include "identity_fake.h"
#include "kernel_fixture.h"
#include "redis_fixture.h"
#include "test_process.h"
#include "xq/nls.h"
#include "xqejson.h"
#include "xqerest.h"
#include "xqazure.h"
#include "xqufs.h"

using namespace ufstest;
using xq::test::IdentityFake;

namespace {

const char kClientId[] = "app-0001";
// Every character here is unreserved in a URL, so percent-encoding leaves the secret unchanged.
// The comparison with the raw body further down depends on that.
const char kSecret[] = "s3cr3t-Value_~.";
const char kToken[] = "eyJ0eXAiOiJKV1QiLCJhbGciOi.tok";

// The defaults make a request that succeeds, so a case needs to change only the field it is about.
struct Inputs {
  std::string tenant = "tenant-1";
  std::string clientId = kClientId;
  std::string secret = kSecret;
  std::string resource = "https://storage.example/";
};

class AdlsTokenTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    fake = &IdentityFake::trusted();
    setenv("XQEREST_CA_FILE", xq::test::RedisCertificates::get().caCert.c_str(), 1);
    setenv("XQUFS_ADLS_LOGIN_HOST", fake->url().c_str(), 1);
    configure(kClientId, kSecret, kToken);
    rest = reinterpret_cast<XQERestExt*>(load(U"xqerest"));
    ASSERT_NE(rest, nullptr);
    ufs = load(U"xqufs");
    ASSERT_NE(ufs, nullptr);
    getToken = moduleSymbol<decltype(&azureGetAccessTokenRBAC)>("azureGetAccessTokenRBAC");
    ASSERT_NE(getToken, nullptr);
    XQPoolParms attrs{};
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, nullptr);
    // The baselines are taken once the extensions and the pool exist, and request compares with
    // them after each call. Anything that allocates lastingly in between would make those
    // comparisons fail.
    pools = xqk::livePools();
    blocks = xqk::liveBlocks();
    xqk::clearCaptures();
  }
  // A test stopped by a failed ASSERT may leave these settings on, so they are undone here, while
  // the extension that holds them is still loaded.
  void TearDown() override {
    rest->control->setPieceSize(0);
    rest->control->failClientCreate(false);
    xq::destroyObject(pool);
    xq::destroyObject(ufs);
    xq::destroyObject(rest);
    unsetenv("XQUFS_ADLS_LOGIN_HOST");
    KernelTest::TearDown();
  }
  XQ_EXT_S* load(const char32_t* name) { return ufstest::loadByName(h, name); }
  void configure(const std::string& id, const std::string& secret, const std::string& token,
                 nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json s = {{"client_id", id}, {"client_secret", secret}, {"token", token}};
    s.update(extra);
    fake->configure(s);
  }

  // One token request; the token's text on success. Afterwards the pools
  // hold what they held before (the token given back), and no journal line
  // or log event shows the secret or a token.
  XQStatus request(const Inputs& in, std::string* token = nullptr, const std::string& served = kToken) {
    // The parameters point straight into the caller's strings and carry explicit lengths, so the
    // inputs have to outlive the call.
    XQUFSADLSParms p{};
    p.tenantId = in.tenant.data();
    p.tenantIdLen = in.tenant.size();
    p.clientId = in.clientId.data();
    p.clientIdLen = in.clientId.size();
    p.clientSecret = in.secret.data();
    p.clientSecretLen = in.secret.size();
    p.resource = in.resource.data();
    p.resourceLen = in.resource.size();
    XQUFSADLSContext adls{};
    adls.parms = &p;
    XQUFSContext conn{};
    conn.pool = pool;
    // Starts zeroed, which is what lets the failure branch below demand that no token was stored.
    ADLSTokenRecord record{};
    ADLSTokenRecord* rp = &record;
    const XQStatus st = getToken(&adls, &conn, &rp);
    if (st == 0) {
      EXPECT_NE(record.accessToken, nullptr);
      if (token && record.accessToken) *token = record.accessToken;
      // The text is copied out first and the token then goes back to the pool it came from. This
      // must happen before the block count is compared, or every successful request would look
      // like a leak.
      ufs::poolFree(pool, record.accessToken);
    } else {
      EXPECT_EQ(record.accessToken, nullptr);
    }
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    expectNoSecret({in.secret, served, kToken});
    return st;
  }
  static void expectNoSecret(const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
      // Very short strings could turn up in ordinary text by chance, and an empty one is found in
      // every line.
      if (s.size() < 4) continue;
      for (const auto& l : xqk::journalLines()) EXPECT_EQ(l.text.find(s), std::string::npos) << l.text;
      for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find(s), std::string::npos) << e.text;
    }
  }
  size_t logged() const { return fake->requests().size(); }

  IdentityFake* fake = nullptr;
  decltype(&azureGetAccessTokenRBAC) getToken = nullptr;
  XQERestExt* rest = nullptr;
  XQ_EXT_S* ufs = nullptr;
  XQPool* pool = nullptr;
  size_t pools = 0, blocks = 0;
};

TEST_F(AdlsTokenTest, EveryFormValueArrivesAsItWasAndTheTokenComesBack) {
  struct Case {
    Inputs in;
    std::string path;  // as the endpoint saw it
  };
  // The first case keeps the defaults and the others change one field each, mostly to text with
  // characters that mean something in a form or a path. An unencoded "app&client_secret=x", for
  // instance, would arrive as the client id "app" followed by a second secret.
  std::vector<Case> cases(7);
  cases[1].in.secret = "a+b&c=d%25e f";
  cases[2].in.secret = "héllo wörld€";
  cases[3].in.clientId = "app&client_secret=x";
  cases[4].in.resource = "https://storage.example/?a=1&b=2#f";
  cases[5].in.tenant = "a/b?c";
  cases[6].in.resource = "";
  for (Case& c : cases) {
    Inputs& in = c.in;
    // The endpoint is told the same id and secret that the request will carry, so a value damaged
    // on the way would be answered as unknown credentials.
    configure(in.clientId, in.secret, kToken);
    const size_t before = logged();
    std::string token;
    ASSERT_EQ(request(in, &token), 0u) << in.secret << " " << in.clientId << " "
                                       << (logged() > before ? fake->requests().back()["raw"].get<std::string>() : "");
    EXPECT_EQ(token, kToken);
    const auto reqs = fake->requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const nlohmann::json& r = reqs.back();
    EXPECT_EQ(r["method"], "POST");
    const nlohmann::json& form = r["form"];
    ASSERT_TRUE(form.is_object()) << r["raw"];
    EXPECT_EQ(form.size(), 4u) << r["raw"];
    EXPECT_EQ(form["grant_type"][0], "client_credentials");
    EXPECT_EQ(form["client_id"][0], in.clientId);
    EXPECT_EQ(form["client_secret"][0], in.secret);
    EXPECT_EQ(form["resource"][0], in.resource);
  }
  // The tenant id is one path segment; values of unreserved characters go
  // out exactly as given.
  const auto reqs = fake->requests();
  // Seven requests were made, so counting back from the end, 2 is the sixth case with tenant
  // "a/b?c" and 7 is the first with the defaults. The slash and the question mark must arrive as
  // %2F and %3F, or they would split the path or begin a query.
  EXPECT_EQ(reqs[reqs.size() - 2]["path"], "/a%2Fb%3Fc/oauth2/token");
  EXPECT_EQ(reqs[reqs.size() - 7]["path"], "/tenant-1/oauth2/token");
  EXPECT_EQ(reqs[reqs.size() - 7]["raw"],
            "grant_type=client_credentials&client_id=app-0001&client_secret=s3cr3t-Value_~.&resource="
            "https%3A%2F%2Fstorage.example%2F");
}

TEST_F(AdlsTokenTest, TheReplyMayArriveInPiecesOfAnySize) {
  // Long enough that the token is always spread over several pieces: at least 5 of 4096 bytes, and
  // 5000 of 4 bytes.
  const std::string longToken(20000, 'x');
  for (const uint64_t piece : {4u, 8u, 4096u}) {
    rest->control->setPieceSize(piece);
    configure(kClientId, kSecret, longToken);
    std::string token;
    ASSERT_EQ(request({}, &token, longToken), 0u) << piece;
    EXPECT_EQ(token, longToken) << piece;
  }
}

TEST_F(AdlsTokenTest, RepliesWithoutAUsableTokenGiveTheirStatus) {
  struct Case {
    const char* what;
    std::string secret;  // the endpoint's; the request sends kSecret
    nlohmann::json extra;
    XQStatus status;
    std::string token;  // on success
  };
  // In the row that succeeds, "access_token_x" and "access" come in beside the real member, so the
  // name has to match as a whole; a comparison by prefix would pick up the wrong value.
  const std::vector<Case> cases = {
      {"unknown credentials: a 401 error reply", "other", {}, XQS_INVALID, ""},
      {"a reply that is no object", kSecret, {{"raw", "[\"access_token\"]"}}, XQS_INVALID, ""},
      {"a token that is no string", kSecret, {{"raw", "{\"access_token\":5}"}}, XQS_INVALID, ""},
      {"a reply that is no JSON", kSecret, {{"raw", "<html>busy</html>"}}, XQEJSON_EVENT_SYNTAX, ""},
      {"a longer name first is passed over", kSecret,
       {{"members", nlohmann::json::array({nlohmann::json::array({"access_token_x", "not-this-one"}),
                                           nlohmann::json::array({"access", "nor-this"})})}},
       0, kToken},
      {"a token beyond ASCII", kSecret, {{"token", "tök€n-secret"}}, XQS_UTF8_TARGET_SMALL, ""},
  };
  for (const Case& c : cases) {
    nlohmann::json s = {{"client_id", kClientId}, {"client_secret", c.secret}, {"token", kToken}};
    // The first case has a null here instead of an object, and update would throw on that.
    if (c.extra.is_object()) s.update(c.extra);
    fake->configure(s);
    std::string token;
    // The served token is read from the merged settings, so the search for secrets also covers a
    // token that a case has replaced.
    EXPECT_EQ(request({}, &token, s["token"]), c.status) << c.what;
    EXPECT_EQ(token, c.token) << c.what;
  }
}

TEST_F(AdlsTokenTest, AnUntrustedOrAbsentEndpointGetsNoRequest) {
  const auto& certs = xq::test::RedisCertificates::get();
  struct Case {
    const char* what;
    std::string ca, host;
  };
  const std::vector<Case> cases = {
      {"a certificate from another CA", certs.otherCaCert, fake->url()},
      {"a certificate for another name", certs.caCert, IdentityFake::otherName().url()},
      {"no endpoint listening", certs.caCert, "https://127.0.0.1:" + std::to_string(xq::test::freePort())},
  };
  for (const Case& c : cases) {
    // Both variables change after the extensions are loaded, so these cases depend on the values
    // being read again for each request.
    setenv("XQEREST_CA_FILE", c.ca.c_str(), 1);
    setenv("XQUFS_ADLS_LOGIN_HOST", c.host.c_str(), 1);
    // The second case addresses a different server, so that server's log must stay unchanged as
    // well; the first server's count alone would prove nothing there.
    const size_t before = logged(), otherBefore = IdentityFake::otherName().requests().size();
    xqk::clearCaptures();
    EXPECT_EQ(request({}), XQEREST_EXCHANGE_FAILED) << c.what;
    EXPECT_EQ(logged(), before) << c.what;
    EXPECT_EQ(IdentityFake::otherName().requests().size(), otherBefore) << c.what;
    // The failure is journaled by its text, without the body.
    bool journaled = false;
    // A result of 0 means that the line begins with this text, not merely that it contains it.
    for (const auto& l : xqk::journalLines())
      journaled |= l.text.find("XQUFSADLS(azureGetAccessTokenRBAC): POST request failed") == 0;
    EXPECT_TRUE(journaled) << c.what;
  }
  setenv("XQEREST_CA_FILE", certs.caCert.c_str(), 1);
}

TEST_F(AdlsTokenTest, EachMissingPieceIsOutOfMemoryAndNothingIsSent) {
  const size_t before = logged();
  xqk::failExtensionLoad("xqerest");
  EXPECT_EQ(request({}), XQS_NOMEM) << "xqerest";
  // Each fault is lifted before the next is set, so every request lacks exactly one piece and its
  // status can be put down to that piece.
  xqk::clearFaults();
  rest->control->failClientCreate(true);
  EXPECT_EQ(request({}), XQS_NOMEM) << "the client";
  rest->control->failClientCreate(false);
  // The object is only taken out of the kernel's slot for one request. Its pointer is kept here
  // and put back, as the later requests need it again.
  void* nls = h->slot[xq::K_NLS];
  h->slot[xq::K_NLS] = nullptr;
  EXPECT_EQ(request({}), XQS_NOMEM) << "the national-language object";
  h->slot[xq::K_NLS] = nls;
  for (const char* factory : {"xqnlsTPCreateToXQChar", "xqnlsTPCreateFromXQChar"}) {
    xqk::failFactory(factory);
    EXPECT_EQ(request({}), XQS_NOMEM) << factory;
    xqk::clearFaults();
  }
  xqk::failExtensionLoad("xqejson");
  EXPECT_EQ(request({}), XQS_NOMEM) << "xqejson";
  xqk::clearFaults();
  EXPECT_EQ(logged(), before);
  EXPECT_EQ(request({}), 0u);  // and all is well again
}

TEST_F(AdlsTokenTest, InputsTooLongForTheRequestSendNothing) {
  struct Case {
    const char* what;
    Inputs in;
  };
  std::vector<Case> cases(4);
  cases[0] = {"a long secret", {}};
  cases[0].in.secret.assign(3000, 'a');
  cases[1] = {"a secret that grows when encoded", {}};
  // Each "&" becomes "%26", so 1000 characters grow to 3000 bytes. With 105 bytes for the rest of
  // the form that makes 3105, more than the 3071 that fit, although the secret as given would have
  // fitted easily.
  cases[1].in.secret.assign(1000, '&');
  cases[2] = {"a long tenant id", {}};
  cases[2].in.tenant.assign(3100, 't');
  cases[3] = {"a long resource", {}};
  cases[3].in.resource.assign(5000, 'r');
  const size_t before = logged();
  for (const Case& c : cases) EXPECT_EQ(request(c.in), XQS_INVALID) << c.what;
  EXPECT_EQ(logged(), before);
  // Just inside the buffer it goes out.
  Inputs fits;
  // The fixed text is 105 bytes long, which leaves 2966 for the secret and gives a body of exactly
  // 3071 bytes. The one character added below makes it 3072, and that is refused.
  fits.secret.assign(3071 - std::string("grant_type=client_credentials&client_id=app-0001&client_secret="
                                        "&resource=https%3A%2F%2Fstorage.example%2F")
                                .size(),
                     's');
  // The endpoint has to know this secret: unknown credentials also give XQS_INVALID, which could
  // not be told from a body that is too long.
  configure(kClientId, fits.secret, kToken);
  EXPECT_EQ(request(fits), 0u);
  fits.secret += "s";
  EXPECT_EQ(request(fits), XQS_INVALID);
}

}  // namespace

namespace {

// A file-system object of store kind 1 with a client id and a secret signs
// in with the token the identity endpoint gives, and hands it to the
// storage handle.
TEST_F(AdlsTokenTest, TheClientCredentialMethodConnectsWithTheEndpointsToken) {
  auto* azure = reinterpret_cast<XQAzureExt*>(load(U"xqazure"));
  ASSERT_NE(azure, nullptr);
  azure->control->reset();
  const Inputs in;
  XQUFSADLSParms p{};
  p.tenantId = in.tenant.c_str();
  p.tenantIdLen = in.tenant.size();
  p.clientId = in.clientId.c_str();
  p.clientIdLen = in.clientId.size();
  p.clientSecret = in.secret.c_str();
  p.clientSecretLen = in.secret.size();
  p.resource = in.resource.c_str();
  p.resourceLen = in.resource.size();
  XQUFSParms up{};
  up.storeKind = XQUFS_STORE_ADLS;
  up.pool = pool;
  up.driverParms = &p;
  auto* ext = reinterpret_cast<XQUFSExt*>(ufs);
  // Counted after the storage extension is loaded and before the object is created, so that the
  // comparison at the end covers the object, its connection and its token, and nothing else.
  const size_t before = xqk::liveBlocks();
  XQUFS* o = ext->create(ext, &up, nullptr, nullptr);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->connect(o), 0u);
  char token[128] = {};
  ASSERT_TRUE(azure->control->lastCreate(token, sizeof token, nullptr));
  EXPECT_STREQ(token, kToken);
  char call[64];
  ASSERT_TRUE(azure->control->callAt(0, call, sizeof call));
  // The log shows only "?" in place of this token, so its text is checked through lastCreate
  // above. The dash means that no refresh token was passed.
  EXPECT_STREQ(call, "create ? -");
  xq::destroyObject(o);
  // Destroying the object must also release its storage handle. The count is read through azure,
  // which is therefore destroyed last.
  EXPECT_EQ(azure->control->liveHandles(), 0);
  EXPECT_EQ(xqk::liveBlocks(), before);
  expectNoSecret({in.secret, kToken});
  xq::destroyObject(azure);
}

}  // namespace
