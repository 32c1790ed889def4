// The secrets-service client against the fake, over HTTP and HTTPS.
#include <cstdlib>
#include <functional>

#include "redis_fixture.h"
#include "vault_fixture.h"
#include "xqdictionary.h"

using namespace xq;
using namespace vtest;
using json = nlohmann::json;

namespace {

// The X-Vault headers of a logged request, in order.
std::vector<std::string> vaultHeaders(const json& r) {
  std::vector<std::string> out;
  // Each logged header is a pair of name and value. With start position 0, rfind matches only at
  // the front of the name, and the match is case-sensitive. Headers outside the prefix are
  // dropped, so exact comparisons of the result do not depend on what the transport adds.
  for (const auto& h : r["headers"])
    if (h[0].get<std::string>().rfind("X-Vault-", 0) == 0) out.push_back(h[0].get<std::string>() + ": " + h[1].get<std::string>());
  return out;
}

// The bool parameter picks the transport: false for the HTTP fake, true for the HTTPS one. The
// expected requests and results are the same for both, so a test added here must not depend on the
// scheme.
class VaultOps : public VaultTest, public ::testing::WithParamInterface<bool> {
 protected:
  const VaultFake& fake() const { return GetParam() ? VaultFake::https() : VaultFake::http(); }
};

// Every operation: the exact request the service saw, and the result.
TEST_P(VaultOps, EveryOperationSendsItsRequestAndHandsBackItsResult) {
  XQVaultCtxt* ctx = context(fake());
  ASSERT_NE(ctx, nullptr);
  const std::string tokenHeader = "X-Vault-Token: " + kToken;
  struct Seen {
    std::string method, path;
    std::vector<std::string> headers;
    std::string body;
  };
  // Looks only at the newest logged request, so it has to run right after the operation it checks.
  // An ASSERT cannot be used in a lambda that returns a value, hence the EXPECT followed by an
  // early return that keeps back() away from an empty vector.
  auto last = [&]() -> Seen {
    const auto rs = fake().requests();
    EXPECT_FALSE(rs.empty());
    if (rs.empty()) return {};
    const json& r = rs.back();
    return {r["method"], r["path"], vaultHeaders(r), r["body"]};
  };
  // The header list is compared as a whole: an extra X-Vault header, a missing one or a changed
  // order fails just as a wrong value does.
  auto expectSeen = [&](const Seen& want) {
    const Seen got = last();
    EXPECT_EQ(got.method, want.method);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.headers, want.headers);
    EXPECT_EQ(got.body, want.body);
  };

  // Both lengths are 0 and yet the whole path and value arrive, so 0 means text that runs to its
  // terminator. The one character U+00E9 goes out as the two UTF-8 bytes C3 A9.
  ASSERT_EQ(ctx->writeSecret(ctx, X(U"app/db"), 0, X(U"s3cr\u00e9t"), 0), 0u);
  expectSeen({"PUT", "/v1/secret/app/db", {tokenHeader}, "{\"value\":\"s3cr\xC3\xA9t\"}"});

  XQChar* text = nullptr;
  int64_t n = 0;
  XQVaultRequest read = request(U"app/db");
  ASSERT_EQ(ctx->readSecret(ctx, &read, &text, &n), 0u);
  EXPECT_EQ(utf8(text, n), "s3cr\xC3\xA9t");
  // The length handed back does not count the terminator, which must still be there for callers
  // that pass no length pointer.
  EXPECT_EQ(text[n], 0u);
  expectSeen({"GET", "/v1/secret/app/db", {tokenHeader}, ""});

  // Word 1 asks for a wrapped read. With ttl 0 the header carries 30 seconds, and the text handed
  // back is a wrapping token starting with "s." instead of the secret.
  XQVaultRequest readWrapped = request(U"app/db", 1, 0);
  ASSERT_EQ(ctx->readSecret(ctx, &readWrapped, &text, &n), 0u);
  // Copied because text is overwritten by the unwrap that uses this token.
  const std::u32string wrappedToken(reinterpret_cast<char32_t*>(text), static_cast<size_t>(n));
  EXPECT_EQ(utf8(text, n).rfind("s.", 0), 0u);
  expectSeen({"GET", "/v1/secret/app/db", {tokenHeader, "X-Vault-Wrap-TTL: 30"}, ""});

  XQVaultRequest unwrap = request(wrappedToken);
  ASSERT_EQ(ctx->unwrap(ctx, &unwrap, &text, &n), 0u);
  EXPECT_EQ(utf8(text, n), "s3cr\xC3\xA9t");
  // An unwrap authenticates with the wrapping token itself: it replaces the context's token in the
  // header, and the body stays empty.
  expectSeen({"POST", "/v1/sys/wrapping/unwrap", {"X-Vault-Token: " + utf8(X(wrappedToken))}, ""});

  void* keys = nullptr;
  XQVaultRequest list = request(U"app");
  ASSERT_EQ(ctx->listSecrets(ctx, &list, 0, &keys), 0u);
  ASSERT_TRUE(xqobj::isClass(keys, XQCLASS_ARRAY));
  auto* arr = static_cast<XQArrayObj*>(keys);
  ASSERT_EQ(arr->count, 1);
  // The write to app/db above is what makes "db" the single entry under "app". The array's strings
  // hold narrow characters, unlike the XQChar texts the other operations hand out.
  EXPECT_EQ(std::string(static_cast<const char*>(static_cast<XQStringObj*>(arr->items[0])->text)), "db");
  EXPECT_EQ(arr->hdr.refCount, 1);  // the caller's one reference
  xqobj::release(keys);
  expectSeen({"LIST", "/v1/secret/app", {tokenHeader}, ""});

  // For a wrap the second argument is the lifetime itself, 120 giving a header of 120, whereas for
  // a read it is the switch that turns wrapping on. The quotes in the text must come out escaped
  // in the JSON body.
  XQVaultRequest wrap = request(U"wrapped \"data\"", 120);
  ASSERT_EQ(ctx->wrap(ctx, &wrap, &text, &n), 0u);
  const std::u32string dataToken(reinterpret_cast<char32_t*>(text), static_cast<size_t>(n));
  expectSeen({"POST", "/v1/sys/wrapping/wrap", {tokenHeader, "X-Vault-Wrap-TTL: 120"},
              "{\"value\":\"wrapped \\\"data\\\"\"}"});

  XQVaultRequest unwrapData = request(dataToken);
  void* data = nullptr;
  ASSERT_EQ(ctx->unwrapData(ctx, &unwrapData, &data), 0u);
  // The copy lives on after the parsed reply is gone.
  ASSERT_TRUE(xqobj::isClass(data, XQCLASS_DICTIONARY));
  void* value = nullptr;
  auto* d = static_cast<XQDictionaryObj*>(data);
  // The 5 is the length of the key "value".
  ASSERT_TRUE(d->get(d, "value", 5, &value));
  EXPECT_EQ(std::string(static_cast<const char*>(static_cast<XQStringObj*>(value)->text)), "wrapped \"data\"");
  EXPECT_EQ(d->hdr.refCount, 1);
  xqobj::release(data);
  // A second unwrap of the same token is refused by the service.
  EXPECT_EQ(ctx->unwrapData(ctx, &unwrapData, &data), 0x803FC009u);

  ASSERT_EQ(ctx->deleteSecret(ctx, X(U"app/db"), 0), 0u);
  expectSeen({"DELETE", "/v1/secret/app/db", {tokenHeader}, ""});
  // ListSecrets on a path that holds nothing: 404, success with no array.
  keys = reinterpret_cast<void*>(1);
  // The delete above removed the only key under "app", so this listing finds nothing. The out
  // pointer starts as 1, so a null afterwards proves that the call wrote it.
  ASSERT_EQ(ctx->listSecrets(ctx, &list, 0, &keys), 0u);
  EXPECT_EQ(keys, nullptr);
}

TEST_P(VaultOps, UnwrapRawHandsBackTheBodyAndATerminator) {
  XQVaultCtxt* ctx = context(fake(), U"");
  // The wrap needs a context token, so this second context does it; both contexts talk to the same
  // fake, which therefore knows the token when the first one unwraps it.
  XQVaultCtxt* withToken = context(fake());
  XQChar* token = nullptr;
  int64_t n = 0;
  XQVaultRequest wrap = request(U"raw");
  ASSERT_EQ(withToken->wrap(withToken, &wrap, &token, &n), 0u);
  // Unwrapping needs no context token.
  XQVaultRequest unwrap = request(std::u32string(reinterpret_cast<char32_t*>(token), static_cast<size_t>(n)));
  char* raw = nullptr;
  ASSERT_EQ(ctx->unwrapRaw(ctx, &unwrap, &raw), 0u);
  // Matches the service's bytes exactly, down to the blanks after the colons. A body that had been
  // parsed and written out again could lose them.
  const std::string expected = "{\"data\": {\"value\": \"raw\"}}";
  EXPECT_EQ(std::string(raw), expected);
  EXPECT_EQ(raw[expected.size()], 0);
}

// The lambda names the two runs "http" and "https"; without it GoogleTest would number them 0 and
// 1.
INSTANTIATE_TEST_SUITE_P(Transports, VaultOps, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

class VaultTestHttp : public VaultTest {
 protected:
  const VaultFake& fake() const { return VaultFake::http(); }
};

TEST_F(VaultTestHttp, ScriptedAnswers) {
  XQVaultCtxt* ctx = context(fake());
  XQChar* text = nullptr;
  int64_t n = 0;
  void* keys = nullptr;
  XQVaultRequest read = request(U"p");
  fake().script(200, "");
  // A 200 is not success for a delete: it is refused with the same status as a 403 on a read. The
  // scripted runs further down answer deletes with 204, which is accepted.
  EXPECT_EQ(ctx->deleteSecret(ctx, X(U"p"), 0), 0x803FC009u);
  struct Case {
    const char* what;
    int code;
    std::string body;
    XQStatus status;
  };
  // Three kinds of failure are kept apart: a body that does not parse gives XQINSTJSON_SYNTAX, one
  // that parses but lacks a usable text value gives 0x803FC003, and a refusing HTTP code gives
  // 0x803FC009. The code is judged first: "{}" is a bad reply with 200 but a refusal with 403.
  const std::vector<Case> reads = {
      {"not JSON", 200, "{oops", XQINSTJSON_SYNTAX},
      {"number out of range", 200, "{\"data\":{\"value\":1e999}}", XQINSTJSON_SYNTAX},
      {"no data", 200, "{}", 0x803FC003u},
      {"no value", 200, "{\"data\":{}}", 0x803FC003u},
      {"value not text", 200, "{\"data\":{\"value\":[1]}}", 0x803FC003u},
      // Deeper than the object conversion goes: refused, nothing made.
      {"nested 100,000 deep", 200, std::string(100000, '[') + std::string(100000, ']'), 0x803FC003u},
      {"value nested 100,000 deep", 200,
       "{\"data\":{\"value\":" + std::string(100000, '[') + std::string(100000, ']') + "}}", 0x803FC003u},
      {"forbidden", 403, "{}", 0x803FC009u},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.what);
    // A script answers one request only, so it is set again before each read.
    fake().script(c.code, c.body);
    EXPECT_EQ(ctx->readSecret(ctx, &read, &text, &n), c.status);
  }
  XQVaultRequest list = request(U"p");
  fake().script(200, "{\"data\":{\"keys\":\"a\"}}");
  EXPECT_EQ(ctx->listSecrets(ctx, &list, 0, &keys), 0x803FC003u);
  EXPECT_EQ(keys, nullptr);
}

// A reply has a size limit: one of exactly the limit is read whole, one
// byte more ends the transfer with 0x803FC009.
TEST_F(VaultTestHttp, AReplyPastTheLimitIsRefused) {
  XQVaultCtxt* ctx = context(fake());
  XQVaultRequest read = request(U"p");
  const std::string head = "{\"data\":{\"value\":\"", tail = "\"}}";
  // The frame around the value counts against the limit too. The head is 18 bytes and the tail 3,
  // so the fill is the limit less 21, and the first reply comes to exactly the limit.
  const size_t fill = static_cast<size_t>(XQVAULT_REPLY_LIMIT) - head.size() - tail.size();
  XQChar* text = nullptr;
  int64_t n = 0;
  fake().script(200, {{head, 1}, {"x", fill}, {tail, 1}});
  ASSERT_EQ(ctx->readSecret(ctx, &read, &text, &n), 0u);
  EXPECT_EQ(n, static_cast<int64_t>(fill));
  // The text came from the request's pool and goes back through that pool's free slot. The pointer
  // is then cleared so that the check after the refused read can tell that nothing was handed out.
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, text);
  text = nullptr;
  fake().script(200, {{head, 1}, {"x", fill + 1}, {tail, 1}});
  EXPECT_EQ(ctx->readSecret(ctx, &read, &text, &n), 0x803FC009u);
  EXPECT_EQ(text, nullptr);
}

// A reply nested deeper than the JSON service takes is a bad reply
// (0x803FC003) for every operation that reads one, with nothing left over;
// one nested within it is handed out whole.
TEST_F(VaultTestHttp, ADeeplyNestedReplyIsABadReply) {
  XQVaultCtxt* ctx = context(fake());
  XQVaultRequest r = request(U"p");
  // Builds an object whose "data" is a chain of arrays, each holding the next. A depth of 2 gives
  // {"data":[[]]}.
  auto nested = [](size_t depth) {
    return std::vector<std::pair<std::string, size_t>>{{"{\"data\":", 1}, {"[", depth}, {"]", depth}, {"}", 1}};
  };
  XQChar* text = nullptr;
  int64_t n = 0;
  void* data = nullptr;
  void* keys = nullptr;
  // The script is repeated before each of the four operations because each one uses up its answer.
  // The out pointers start null and must still be null after all four.
  fake().script(200, nested(200000));
  EXPECT_EQ(ctx->readSecret(ctx, &r, &text, &n), 0x803FC003u);
  fake().script(200, nested(200000));
  EXPECT_EQ(ctx->unwrap(ctx, &r, &text, &n), 0x803FC003u);
  fake().script(200, nested(200000));
  EXPECT_EQ(ctx->unwrapData(ctx, &r, &data), 0x803FC003u);
  fake().script(200, nested(200000));
  EXPECT_EQ(ctx->listSecrets(ctx, &r, 0, &keys), 0x803FC003u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(keys, nullptr);

  fake().script(200, nested(400));
  ASSERT_EQ(ctx->unwrapData(ctx, &r, &data), 0u);
  size_t depth = 0;
  // Counts one level per array and steps into its first item. The innermost array is empty, so it
  // is counted and then ends the walk: two nested arrays give 2, and 400 give 400. The object
  // around "data" is not part of the count.
  for (void* at = data; xqobj::isClass(at, XQCLASS_ARRAY); ++depth) {
    auto* a = static_cast<XQArrayObj*>(at);
    at = a->count ? a->items[0] : nullptr;
  }
  EXPECT_EQ(depth, 400u);
  xqobj::release(data);
}

// Paths with a "." or ".." segment are refused before any request; other
// paths go out percent-encoded and read back.
TEST_F(VaultTestHttp, Paths) {
  XQVaultCtxt* ctx = context(fake());
  // A dot segment is refused wherever it stands: alone, at the front or in the middle. The last
  // path would otherwise climb out of the secret prefix to another part of the service.
  for (const std::u32string p : {U"..", U".", U"a/../b", U"a/./b", U"../sys/seal"}) {
    EXPECT_EQ(ctx->deleteSecret(ctx, X(p), 0), 0x803FC003u);
    EXPECT_EQ(ctx->writeSecret(ctx, X(p), 0, X(U"v"), 0), 0x803FC003u);
    XQVaultRequest r = request(p);
    XQChar* t = nullptr;
    EXPECT_EQ(ctx->readSecret(ctx, &r, &t, nullptr), 0x803FC003u);
  }
  EXPECT_TRUE(fake().requests().empty());
  struct Case {
    std::u32string path;
    std::string raw;
  };
  // Slashes stay as separators, and other reserved characters are encoded. A percent sign is data,
  // never an existing escape, so "pct%41" becomes "pct%2541" and does not turn into "pctA". The
  // segment "..x" only begins with dots and is allowed.
  const std::vector<Case> cases = {
      {U"plain/name-1_x.y~", "/v1/secret/plain/name-1_x.y~"},
      {U"with blank", "/v1/secret/with%20blank"},
      {U"pct%41", "/v1/secret/pct%2541"},
      {U"q?x=1#f", "/v1/secret/q%3Fx%3D1%23f"},
      {U"caf\u00e9/..x", "/v1/secret/caf%C3%A9/..x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // Cleared on each pass so that the size check sees just this write; the read at the end of the
    // previous pass has logged a request as well.
    fake().clear();
    // The value contains its own path, so a secret stored or read under the wrong path shows up in
    // the comparison below. The temporary string lives until the call has returned.
    ASSERT_EQ(ctx->writeSecret(ctx, X(c.path), 0, X(U"v:" + c.path), 0), 0u);
    ASSERT_EQ(fake().requests().size(), 1u);
    EXPECT_EQ(fake().requests()[0]["path"], c.raw);
    XQVaultRequest r = request(c.path);
    XQChar* t = nullptr;
    int64_t n = 0;
    ASSERT_EQ(ctx->readSecret(ctx, &r, &t, &n), 0u);
    EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(t), static_cast<size_t>(n)), U"v:" + c.path);
  }
}

// Values are stored exactly as given, whatever they hold.
TEST_F(VaultTestHttp, ValuesRoundTrip) {
  XQVaultCtxt* ctx = context(fake());
  std::u32string big(1 << 20, U'x');
  // Puts 256 quotes into 1,048,576 characters. The step of 4099 is 4096 plus 3, so the quotes fall
  // at shifting offsets (0, 3, 6 and so on) within blocks of 4096, and escaping makes the body
  // longer than the value.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = U'"';
  const std::vector<std::u32string> values = {
      U"quote \" backslash \\ slash /", U"\u0001\u001f\n\t\r", U"\u00e9\u4e2d\U0001F600", U"", U"\"},\"x\":{\"",
      big};
  for (const std::u32string& v : values) {
    SCOPED_TRACE(v.size());
    ASSERT_EQ(ctx->writeSecret(ctx, X(U"v"), 0, X(v), static_cast<int64_t>(v.size())), 0u);
    XQVaultRequest r = request(U"v");
    XQChar* t = nullptr;
    int64_t n = 0;
    ASSERT_EQ(ctx->readSecret(ctx, &r, &t, &n), 0u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both texts, which run to a
    // million characters for the largest value.
    EXPECT_TRUE(std::u32string(reinterpret_cast<char32_t*>(t), static_cast<size_t>(n)) == v);
  }
  // A value given with its length needs no terminator.
  const XQChar unterminated[] = {'a', 'b', 'c'};
  // Length 2 of a three-character array: the "c" must not appear in the body, and nothing may be
  // read in search of a terminator.
  ASSERT_EQ(ctx->writeSecret(ctx, X(U"v"), 0, unterminated, 2), 0u);
  EXPECT_EQ(fake().requests().back()["body"], "{\"value\":\"ab\"}");
}

TEST_F(VaultTestHttp, ContextCreation) {
  struct Case {
    std::string given;
    std::string kept;
  };
  // Exactly one trailing slash is removed, so a URL ending in two keeps one.
  for (const Case& c : std::vector<Case>{{"http://h:1", "http://h:1"}, {"http://h:1/", "http://h:1"},
                                         {"http://h:1//", "http://h:1/"}}) {
    const std::u32string url = xqtest::u32(c.given);
    const XQVaultParms p{X(url), 0, nullptr, 0};
    XQVaultCtxt* ctx = nullptr;
    ASSERT_EQ(ext->createContext(ext, &p, &ctx), 0u);
    contexts.push_back(ctx);
    EXPECT_EQ(utf8(ctx->url), c.kept);
    XQChar* copy = ctx->getURL(ctx, pool);
    EXPECT_EQ(utf8(copy), c.kept);
    // The URL is handed out as a copy made in the caller's pool; with no pool there is nowhere to
    // put it and the result is null.
    EXPECT_EQ(ctx->getURL(ctx, nullptr), nullptr);
  }
  // The option comes before the environment; no URL anywhere is refused.
  setenv("ZOV_VAULT_URL", "http://from-env", 1);
  // Both sources are set at once, so the result shows which one wins. The trailing slash is
  // dropped from an option's URL as well, and clearing the option lets the environment's URL
  // through.
  xqk::setOptionText("ZOV_VAULT_URL", "http://from-option/");
  XQVaultCtxt* ctx = nullptr;
  const XQVaultParms none{nullptr, 0, nullptr, 0};
  ASSERT_EQ(ext->createContext(ext, &none, &ctx), 0u);
  contexts.push_back(ctx);
  EXPECT_EQ(utf8(ctx->url), "http://from-option");
  xqk::clearOption("ZOV_VAULT_URL");
  ASSERT_EQ(ext->createContext(ext, &none, &ctx), 0u);
  contexts.push_back(ctx);
  EXPECT_EQ(utf8(ctx->url), "http://from-env");
  unsetenv("ZOV_VAULT_URL");
  ctx = reinterpret_cast<XQVaultCtxt*>(1);
  EXPECT_EQ(ext->createContext(ext, &none, &ctx), 0x803FC003u);
  EXPECT_EQ(ctx, nullptr);

  // No token anywhere: the context is made; operations that need one refuse
  // without a request.
  unsetenv("ZOV_VAULT_TOKEN");
  XQVaultCtxt* noToken = context(fake(), U"");
  ASSERT_NE(noToken, nullptr);
  EXPECT_EQ(noToken->token, nullptr);
  XQVaultRequest r = request(U"p");
  XQChar* t = nullptr;
  // A missing token gives 0x803FC004, distinct from the 0x803FC003 of a bad argument. The unwrap
  // calls are not in this list because they send the token from the request.
  EXPECT_EQ(noToken->readSecret(noToken, &r, &t, nullptr), 0x803FC004u);
  EXPECT_EQ(noToken->writeSecret(noToken, X(U"p"), 0, X(U"v"), 0), 0x803FC004u);
  EXPECT_EQ(noToken->deleteSecret(noToken, X(U"p"), 0), 0x803FC004u);
  EXPECT_EQ(noToken->wrap(noToken, &r, &t, nullptr), 0x803FC004u);
  void* keys = nullptr;
  EXPECT_EQ(noToken->listSecrets(noToken, &r, 0, &keys), 0x803FC004u);
  EXPECT_TRUE(fake().requests().empty());
  // The token from the environment.
  setenv("ZOV_VAULT_TOKEN", kToken.c_str(), 1);
  XQVaultCtxt* envToken = context(fake(), U"");
  EXPECT_EQ(utf8(envToken->token), kToken);
  // The environment belongs to the whole process, so a variable left set would reach the tests
  // that run later.
  unsetenv("ZOV_VAULT_TOKEN");
}

TEST_F(VaultTestHttp, ArgumentChecks) {
  XQVaultCtxt* ctx = context(fake());
  XQChar* t = nullptr;
  void* keys = reinterpret_cast<void*>(1);
  // Even with no request at all, the out pointer is cleared before the call returns, so a caller
  // never sees its old value.
  EXPECT_EQ(ctx->listSecrets(ctx, nullptr, 0, &keys), 0x803FC003u);
  EXPECT_EQ(keys, nullptr);
  XQVaultRequest noPool = request(U"p");
  noPool.pool = nullptr;
  XQVaultRequest noText = request(U"p");
  noText.text = nullptr;
  // A request is unusable in three ways: it is null, it has no pool for the result, or it has no
  // text. The five calls that hand back text or data and the listing must treat all three alike.
  for (XQVaultRequest* r : {static_cast<XQVaultRequest*>(nullptr), &noPool, &noText}) {
    EXPECT_EQ(ctx->readSecret(ctx, r, &t, nullptr), 0x803FC003u);
    EXPECT_EQ(ctx->wrap(ctx, r, &t, nullptr), 0x803FC003u);
    EXPECT_EQ(ctx->unwrap(ctx, r, &t, nullptr), 0x803FC003u);
    char* raw = nullptr;
    EXPECT_EQ(ctx->unwrapRaw(ctx, r, &raw), 0x803FC003u);
    void* d = nullptr;
    EXPECT_EQ(ctx->unwrapData(ctx, r, &d), 0x803FC003u);
    EXPECT_EQ(ctx->listSecrets(ctx, r, 0, &keys), 0x803FC003u);
  }
  XQVaultRequest ok = request(U"p");
  // The request itself is valid here; it is the third argument, 1 instead of 0, that is turned
  // down, and with a status of its own.
  EXPECT_EQ(ctx->listSecrets(ctx, &ok, 1, &keys), 0x803FC004u);
  EXPECT_EQ(ctx->writeSecret(ctx, nullptr, 0, X(U"v"), 0), 0x803FC003u);
  EXPECT_EQ(ctx->writeSecret(ctx, X(U"p"), 0, nullptr, 0), 0x803FC003u);
  EXPECT_EQ(ctx->deleteSecret(ctx, nullptr, 0), 0x803FC003u);
  EXPECT_TRUE(fake().requests().empty());
}

// HTTPS checks the service's certificate: a CA that did not sign it, or a
// certificate for another name, ends the request before any token is sent.
TEST_F(VaultTest, HttpsRefusesAnUntrustedService) {
  const auto& certs = xq::test::RedisCertificates::get();
  XQVaultCtxt* ctx = context(VaultFake::https());
  XQVaultRequest r = request(U"p");
  XQChar* t = nullptr;
  setenv("XQHTTPC_CA_FILE", certs.otherCaCert.c_str(), 1);
  EXPECT_EQ(ctx->readSecret(ctx, &r, &t, nullptr), XQHTTPC_TRANSPORT);
  // The right CA is put back first, so that the next failure can come only from the name in the
  // certificate.
  setenv("XQHTTPC_CA_FILE", certs.caCert.c_str(), 1);
  // A service whose certificate names another host is refused too.
  const VaultFake& other = VaultFake::httpsOtherName();
  XQVaultCtxt* wrongName = context(other);
  EXPECT_EQ(wrongName->readSecret(wrongName, &r, &t, nullptr), XQHTTPC_TRANSPORT);
  EXPECT_TRUE(other.requests().empty());
  // Both logs being empty shows that the connection ended before any header, and so before the
  // token, was sent.
  EXPECT_TRUE(VaultFake::https().requests().empty());
}

TEST_F(VaultTest, EntryFailuresLeaveNothingBehind) {
  destroyObject(ext);
  ext = nullptr;
  // Counted after the fixture's own client is gone, so each failed load must come back to exactly
  // these numbers.
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  struct Case {
    const char* what;
    std::function<void()> inject;
    bool logged;
  };
  // Only a failed extension load is expected to leave the log event. With no logger there is
  // nothing to write to, and the pool and record failures are reported by the null result alone.
  const std::vector<Case> cases = {
      {"logger", [] { xqk::failFactory("Log4ZOVGetLogger", 1); }, false},
      {"xqhttpc", [] { xqk::failExtensionLoad("xqhttpc"); }, true},
      {"xqinstjson", [] { xqk::failExtensionLoad("xqinstjson"); }, true},
      {"pool", [] { xqk::failFactory("xqPoolCreate", 1); }, false},
      {"record", [] { xqk::failAllocation(1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::clearCaptures();
    c.inject();
    EXPECT_EQ(load(), nullptr);
    // The fault is lifted before anything is counted, and the load after the loop relies on none
    // being left armed.
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    bool logged = false;
    for (const auto& e : xqk::logEvents())
      logged |= e.logger == "App.xq.Vault" && e.level == 6 && e.status == 0x803FC193u;
    EXPECT_EQ(logged, c.logged);
  }
  ASSERT_NE(load(), nullptr);
}

// Scripted transport failures and allocation failures at every step give
// their statuses and leave no block behind.
TEST_F(VaultTest, ScriptedFailuresAndAllocations) {
  XQVaultCtxt* ctx = context(VaultFake::http());
  const std::u32string name = U"xqhttpc";
  // The script set through this handle also governs the requests made by ctx. The 7 is the length
  // of the name.
  auto* http = reinterpret_cast<XQHttpcExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), 7, nullptr));
  ASSERT_NE(http, nullptr);
  XQVaultRequest r = request(U"p");
  XQChar* t = nullptr;
  for (int option : {100, 202, 209, 402, 403}) {
    XQHttpScript s{};
    s.failOption = option;
    // Each option gets its own status, for example 0x803FC154 for option 100, so the read must
    // pass on that very failure and not a general one.
    s.failStatus = 0x803FC0F0u + static_cast<XQStatus>(option);
    http->setScript(http, &s);
    EXPECT_EQ(ctx->readSecret(ctx, &r, &t, nullptr), s.failStatus) << option;
  }
  // These options are tried on a write, which has a body to send; the ones above are tried on a
  // read.
  for (int option : {404, 405, 601}) {
    XQHttpScript s{};
    s.failOption = option;
    s.failStatus = 0x803FC0AFu;
    http->setScript(http, &s);
    EXPECT_EQ(ctx->writeSecret(ctx, X(U"p"), 0, X(U"v"), 0), s.failStatus) << option;
  }
  XQHttpScript perform{};
  perform.failPerform = 1;
  perform.failStatus = XQHTTPC_TRANSPORT;
  http->setScript(http, &perform);
  EXPECT_EQ(ctx->readSecret(ctx, &r, &t, nullptr), XQHTTPC_TRANSPORT);

  // The body goes out in the rooms offered, one byte at a time included.
  XQHttpScript rooms{};
  rooms.code = 204;
  rooms.readRoom = 1;
  http->setScript(http, &rooms);
  ASSERT_EQ(ctx->writeSecret(ctx, X(U"p"), 0, X(U"\"x\""), 0), 0u);
  char last[4096];
  ASSERT_EQ(http->lastScripted(http, last, sizeof last), 0u);
  // The blank line before the JSON marks the start of the body, so the match proves that the body
  // begins there and arrived in order, with its quotes escaped, although it left one byte at a
  // time.
  EXPECT_NE(std::string(last).find("\n\n{\"value\":\"\\\"x\\\"\"}"), std::string::npos) << last;

  // Allocation failures at each step of every operation: the n-th
  // allocation from the start fails, until the operation gets through.
  auto freeText = [&](void* p) { slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, p); };
  const std::string wrapInfo = "{\"wrap_info\":{\"token\":\"s.wrapped\",\"ttl\":30}}";
  const std::string data = "{\"data\":{\"value\":\"secret-value\"}}";
  XQVaultRequest wrapped = request(U"p", 1);
  XQVaultRequest token = request(U"s.wrapped");
  struct Op {
    const char* name;
    int code;
    std::string reply;
    // Runs the operation; on success checks and frees what it handed out.
    std::function<XQStatus()> run;
  };
  const std::vector<Op> ops = {
      {"ReadSecret", 200, data,
       [&] {
         XQChar* out = nullptr;
         const XQStatus rc = ctx->readSecret(ctx, &r, &out, nullptr);
         if (rc == 0) {
           EXPECT_EQ(utf8(out), "secret-value");
           freeText(out);
         }
         return rc;
       }},
      {"ReadSecret wrapped", 200, wrapInfo,
       [&] {
         XQChar* out = nullptr;
         const XQStatus rc = ctx->readSecret(ctx, &wrapped, &out, nullptr);
         if (rc == 0) {
           EXPECT_EQ(utf8(out), "s.wrapped");
           freeText(out);
         }
         return rc;
       }},
      {"WriteSecret", 204, "", [&] { return ctx->writeSecret(ctx, X(U"p"), 0, X(U"v\"1"), 0); }},
      {"DeleteSecret", 204, "", [&] { return ctx->deleteSecret(ctx, X(U"p"), 0); }},
      {"ListSecrets", 200, "{\"data\":{\"keys\":[\"a\",\"b/\"]}}",
       [&] {
         void* keys = nullptr;
         const XQStatus rc = ctx->listSecrets(ctx, &r, 0, &keys);
         if (rc == 0) {
           EXPECT_EQ(static_cast<XQArrayObj*>(keys)->count, 2);
           xqobj::release(keys);
         }
         return rc;
       }},
      {"Wrap", 200, wrapInfo,
       [&] {
         XQChar* out = nullptr;
         const XQStatus rc = ctx->wrap(ctx, &r, &out, nullptr);
         if (rc == 0) {
           EXPECT_EQ(utf8(out), "s.wrapped");
           freeText(out);
         }
         return rc;
       }},
      {"Unwrap", 200, data,
       [&] {
         XQChar* out = nullptr;
         const XQStatus rc = ctx->unwrap(ctx, &token, &out, nullptr);
         if (rc == 0) {
           EXPECT_EQ(utf8(out), "secret-value");
           freeText(out);
         }
         return rc;
       }},
      {"UnwrapData", 200, data,
       [&] {
         void* out = nullptr;
         const XQStatus rc = ctx->unwrapData(ctx, &token, &out);
         if (rc == 0) {
           EXPECT_TRUE(xqobj::isClass(out, XQCLASS_DICTIONARY));
           xqobj::release(out);
         }
         return rc;
       }},
      {"UnwrapRaw", 200, data,
       [&] {
         char* out = nullptr;
         const XQStatus rc = ctx->unwrapRaw(ctx, &token, &out);
         if (rc == 0) {
           EXPECT_EQ(std::string(out), data);
           freeText(out);
         }
         return rc;
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    XQHttpScript ok{};
    ok.code = op.code;
    // Only a pointer is stored, so the reply text must outlive the run; it belongs to the ops
    // vector, which does.
    ok.body = op.reply.data();
    ok.bodyLength = static_cast<int64_t>(op.reply.size());
    ok.pieceSize = 5;
    http->setScript(http, &ok);
    const size_t blocks = xqk::liveBlocks();
    int failures = 0;
    XQStatus rc = XQS_NOMEM;
    // If an operation makes four allocations, nth 1 to 4 each fail one of them and nth 5 lets it
    // through, giving four failures. The bound of 200 stops an operation that never succeeds, and
    // the check on rc after the loop then fails.
    for (int nth = 1; nth < 200 && rc != 0; ++nth) {
      xqk::failAllocation(nth);
      rc = op.run();
      xqk::clearFaults();
      if (rc != 0) {
        ++failures;
        // Running out of memory must keep its own status at every step and not turn up as a
        // transport or syntax error.
        EXPECT_EQ(rc, 0x803FC002u) << nth;
      }
      // Checked after success as well as failure, which is why each operation frees its result
      // before returning.
      EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
    }
    EXPECT_EQ(rc, 0u);
    // Shows that the faults really struck: an operation that got through at once would pass the
    // other checks without testing anything.
    EXPECT_GT(failures, 2);
  }
  // The script is taken away before the handle used to set it is destroyed.
  http->setScript(http, nullptr);
  destroyObject(http);
}

// Neither the token nor a secret reaches a journal line or a log event, at
// any logger level.
TEST_F(VaultTest, NoTokenOrSecretInAnyLogLine) {
  xqk::setLoggerThresholds("App.xq.Vault", 1, 1);
  xqk::clearCaptures();
  // The URL carries a user and password on purpose: they may not appear in the log, while the host
  // part must.
  const std::u32string url = xqtest::u32("http://user:pw@127.0.0.1:" + std::to_string(VaultFake::http().port) + "/");
  const std::u32string token = xqtest::u32(kToken);
  const XQVaultParms p{X(url), 0, X(token), 0};
  XQVaultCtxt* ctx = nullptr;
  ASSERT_EQ(ext->createContext(ext, &p, &ctx), 0u);
  contexts.push_back(ctx);
  ASSERT_EQ(ctx->writeSecret(ctx, X(U"k"), 0, X(U"top-secret-value"), 0), 0u);
  XQVaultRequest wrap = request(U"wrapped-secret");
  XQChar* t = nullptr;
  int64_t n = 0;
  ASSERT_EQ(ctx->wrap(ctx, &wrap, &t, &n), 0u);
  // Kept as a separate string because the unwrap below overwrites t, and the token is searched for
  // afterwards.
  const std::string wrapToken = utf8(t, n);
  XQVaultRequest unwrap = request(xqtest::u32(wrapToken));
  ASSERT_EQ(ctx->unwrap(ctx, &unwrap, &t, &n), 0u);
  bool sawURL = false;
  for (const auto& e : xqk::logEvents()) {
    for (const std::string& secret : {kToken, wrapToken, std::string("top-secret-value"),
                                      std::string("wrapped-secret"), std::string("pw@")})
      EXPECT_EQ(e.text.find(secret), std::string::npos) << e.text;
    if (e.text.find("Vault URI is http://127.0.0.1:") != std::string::npos) sawURL = true;
  }
  for (const auto& l : xqk::journalLines())
    for (const std::string& secret : {kToken, wrapToken, std::string("top-secret-value")})
      EXPECT_EQ(l.text.find(secret), std::string::npos) << l.text;
  // Proves that the client's log lines were captured at all; without it an empty log would satisfy
  // every search above.
  EXPECT_TRUE(sawURL);
}

}  // namespace
