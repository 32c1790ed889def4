// The identity fake's token endpoints, over HTTPS with the throw-away CA:
// the v2.0 path with its "scope", the form decoded to its original values,
// the configured lifetime, and the scripted failures.
#include <httplib.h>

#include <gtest/gtest.h>

#include "identity_fake.h"
#include "test_certificates.h"

namespace {

using nlohmann::json;
using xq::test::IdentityFake;

// Percent-encodes a form value byte by byte. The loop variable is unsigned so that bytes above
// 0x7F stay positive, both for isalnum and as an index into hex: 0xC3 gives hex[12] and hex[3],
// "%C3". A space becomes "%20", not "+".
std::string encode(const std::string& v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Reply {
  int status;
  json body;
};

Reply post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  // The "&" goes in once body holds something, so the first pair has none. Keys go in unencoded
  // and must be plain form names.
  for (const auto& [k, v] : form) body += (body.empty() ? "" : "&") + k + "=" + encode(v);
  httplib::SSLClient c("127.0.0.1", IdentityFake::trusted().port);
  c.set_ca_cert_path(xq::test::TestCertificates::get().caCert.c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Post(path, body, "application/x-www-form-urlencoded");
  EXPECT_TRUE(r);
  // EXPECT_TRUE records a failure but lets the function go on. Without this return, the next line
  // would dereference an empty result.
  if (!r) return {0, nullptr};
  return {r->status, json::parse(r->body, nullptr, false)};
}

TEST(IdentityFakeTest, TheV2EndpointTakesAScopeAndDecodesEveryValue) {
  const IdentityFake& fake = IdentityFake::trusted();
  // The secret holds the characters a form decoder can get wrong: "+", "&", "=", "%", a space and
  // a two-byte UTF-8 letter.
  const std::string secret = "a+b&c=d%e f\xc3\xa4";
  fake.configure({{"client_id", "id 1"}, {"client_secret", secret}, {"token", "tok"}, {"expires_in", 42}});
  const std::vector<std::pair<std::string, std::string>> v2 = {{"client_id", "id 1"},
                                                               {"scope", "https://x/.default"},
                                                               {"client_secret", secret},
                                                               {"grant_type", "client_credentials"}};
  Reply r = post("/ten/oauth2/v2.0/token", v2);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["access_token"], "tok");
  EXPECT_EQ(r.body["expires_in"], 42);
  const auto log = fake.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["path"], "/ten/oauth2/v2.0/token");
  EXPECT_EQ(log.back()["form"]["client_secret"][0], secret);

  // The v2.0 path wants a scope, the older one a resource.
  EXPECT_EQ(post("/ten/oauth2/token", v2).status, 400);
  auto withoutScope = v2;
  // The index relies on the order of v2, where the second pair is the scope and the third the
  // secret.
  withoutScope[1] = {"resource", "https://x/"};
  EXPECT_EQ(post("/ten/oauth2/v2.0/token", withoutScope).status, 400);
  EXPECT_EQ(post("/ten/oauth2/token", withoutScope).status, 200);
  auto wrongSecret = v2;
  wrongSecret[2].second = "a b";
  EXPECT_EQ(post("/ten/oauth2/v2.0/token", wrongSecret).status, 401);

  // configure replaces the whole settings file, so the client and the token are named again beside
  // the failure. The request that got 200 above now gets the scripted status and body.
  fake.configure({{"client_id", "id 1"}, {"client_secret", secret}, {"token", "tok"},
                  {"fail", json::array({503, "{\"error\":\"temporarily_unavailable\"}"})}});
  r = post("/ten/oauth2/v2.0/token", v2);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body["error"], "temporarily_unavailable");
}

}  // namespace
