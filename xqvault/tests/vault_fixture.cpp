/*
 * Runs fake secrets services as Python child processes and gives each test a kernel, a pool and
 * the loaded extension to talk to them. The plain and the TLS fake start together on first use and
 * are shared by the tests of the process, so SetUp empties their request logs. A test scripts a
 * reply by posting to the fake, calls the extension through a context, then reads the log to see
 * what was sent. TearDown destroys contexts, extension and pool in that order and expects the
 * kernel's live counts to be back where SetUp found them.
 */
#include "vault_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "redis_fixture.h"
#include "request_log.h"
#include "test_process.h"

using namespace xq;

namespace vtest {

namespace {

// otherName has an effect only together with tls, where it selects a different certificate and
// key. spawnServer fills in the port, so url() is usable once this returns.
VaultFake start(bool tls, bool otherName = false) {
  VaultFake f;
  f.tls = tls;
  f.logPath = xq::test::makeTempDir("vaultfake") + "/requests.log";
  std::vector<std::string> args = {"/usr/bin/python3", XQ_VAULT_FAKE, "--token", kToken, "--log", f.logPath};
  if (tls) {
    const auto& certs = xq::test::RedisCertificates::get();
    args.insert(args.end(), {"--cert", otherName ? certs.otherName.cert : certs.serverCert, "--key",
                             otherName ? certs.otherName.key : certs.serverKey});
  }
  f.pid = xq::test::spawnServer(args, &f.port);
  return f;
}

// The member initialisers start both servers, and the destructor ends both.
struct Fakes {
  VaultFake http = start(false), https = start(true);
  ~Fakes() {
    for (VaultFake* f : {&http, &https}) {
      xq::test::endProcess(f->pid);
    }
  }
};

// A function-local static: nothing starts until a test asks for a fake, and both end when the
// process exits normally.
Fakes& fakes() {
  static Fakes f;
  return f;
}

// Control requests go through curl's command-line-free cousin: python. The
// body goes through its standard input, which takes more than one argument
// can hold.
void post(const VaultFake& f, const std::string& path, const std::string& body) {
  // The URL stands in single quotes in a shell command, so a path must not contain one.
  // Certificate checking is off for this control request, so it also reaches the TLS fakes.
  const std::string cmd = "/usr/bin/python3 -c \"import sys,ssl,urllib.request as u;"
                          "c=ssl._create_unverified_context();"
                          "u.urlopen(u.Request(sys.argv[1],data=sys.stdin.buffer.read(),method='POST'),context=c)\" '" +
                          f.url() + path + "'";
  FILE* in = popen(cmd.c_str(), "w");
  if (!in) throw std::runtime_error("script request failed");
  const bool written = std::fwrite(body.data(), 1, body.size(), in) == body.size();
  // pclose stands first in the condition so that it runs even after a short write. An HTTP error
  // makes Python exit with a nonzero code, which ends up as the exception here.
  if (pclose(in) != 0 || !written) throw std::runtime_error("script request failed");
}

}  // namespace

std::string VaultFake::url() const {
  return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port);
}

std::vector<nlohmann::json> VaultFake::requests() const {
  return xq::test::readRequestLog(logPath, "body");
}

// Opening with trunc empties the log, and the temporary stream closes it at once.
void VaultFake::clear() const { std::ofstream(logPath, std::ios::trunc); }

void VaultFake::script(int code, const std::string& body) const {
  post(*this, "/_script", nlohmann::json({{"code", code}, {"body", body}}).dump());
}

// Each pair is written as a two-element JSON array of text and number.
void VaultFake::script(int code, const std::vector<std::pair<std::string, size_t>>& parts) const {
  post(*this, "/_script", nlohmann::json({{"code", code}, {"parts", parts}}).dump());
}

VaultFake& VaultFake::http() { return fakes().http; }
VaultFake& VaultFake::https() { return fakes().https; }

// Started only by the test that needs it; it dies with the test process.
VaultFake& VaultFake::httpsOtherName() {
  static VaultFake f = start(true, true);
  return f;
}

std::string utf8(const XQChar* text, int64_t n) {
  // Here a negative length means NUL-terminated, and 0 is a real length, unlike in the extension's
  // own records.
  if (n < 0) {
    n = 0;
    while (text[n]) ++n;
  }
  return xqtest::utf8(text, static_cast<size_t>(n));
}

void VaultTest::SetUp() {
  KernelTest::SetUp();
  // Set before the extension is loaded below.
  setenv("XQHTTPC_CA_FILE", xq::test::RedisCertificates::get().caCert.c_str(), 1);
  VaultFake::http().clear();
  VaultFake::https().clear();
  // Counted before the test pool is created, so the pool and what comes from it must be gone again
  // for TearDown's comparison to hold.
  poolsBefore = xqk::livePools();
  blocksBefore = xqk::liveBlocks();
  pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  ASSERT_NE(load(), nullptr);
}

void VaultTest::TearDown() {
  // Contexts go first: their destroy reaches the pool through the extension.
  for (XQVaultCtxt* c : contexts) c->destroy(c);
  destroyObject(ext);
  destroyObject(pool);
  // Everything the test made went with the contexts, the extension and the pool.
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  KernelTest::TearDown();
}

XQVaultExt* VaultTest::load() {
  const std::u32string name = U"xqvault";
  ext = reinterpret_cast<XQVaultExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  return ext;
}

XQVaultCtxt* VaultTest::context(const VaultFake& fake, const std::u32string& token) {
  // Both texts are stored before either pointer is taken, so no later push comes between taking a
  // pointer and using it. The lengths are 0, which makes the extension count the characters.
  texts.push_back(xqtest::u32(fake.url()));
  texts.push_back(token);
  // An empty token becomes a null pointer, so createContext looks for the ZOV_VAULT_TOKEN setting
  // instead.
  const XQVaultParms p{X(texts[texts.size() - 2]), 0, token.empty() ? nullptr : X(texts.back()), 0};
  XQVaultCtxt* ctx = nullptr;
  EXPECT_EQ(ext->createContext(ext, &p, &ctx), 0u);
  if (ctx) contexts.push_back(ctx);
  return ctx;
}

XQVaultRequest VaultTest::request(const std::u32string& text, uint32_t word, uint32_t ttl) {
  // The fixture keeps the text, because the returned record holds just a pointer to it.
  texts.push_back(text);
  XQVaultRequest r{};
  r.pool = pool;
  r.word = word;
  r.text = X(texts.back());
  r.textLength = static_cast<int64_t>(text.size());
  r.wrapTTL = ttl;
  return r;
}

}  // namespace vtest
