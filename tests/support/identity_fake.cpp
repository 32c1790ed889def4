/*
 * Starts two Python HTTPS servers when either is first asked for, keeps them for the rest of the
 * program, then ends them and removes their folders. Settings reach a server through a JSON file,
 * and its requests come back through a log file in the same folder.
 */
#include "identity_fake.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "redis_fixture.h"
#include "request_log.h"
#include "test_process.h"

namespace xq::test {

namespace {

IdentityFake start(const std::string& cert, const std::string& key) {
  IdentityFake f;
  f.dir = makeTempDir("identityfake");
  f.logPath = f.dir + "/requests.log";
  f.settingsPath = f.dir + "/settings.json";
  // Writes a settings file before the server is started with its path.
  f.configure({{"client_id", ""}, {"client_secret", ""}, {"token", ""}});
  f.pid = spawnServer({"/usr/bin/python3", XQ_IDENTITY_FAKE, "--log", f.logPath, "--settings", f.settingsPath,
                       "--cert", cert, "--key", key},
                      &f.port);
  return f;
}

struct Fakes {
  IdentityFake trusted, otherName;
  Fakes() {
    const auto& certs = xq::test::RedisCertificates::get();
    trusted = start(certs.serverCert, certs.serverKey);
    otherName = start(certs.otherName.cert, certs.otherName.key);
  }
  ~Fakes() {
    for (IdentityFake* f : {&trusted, &otherName}) {
      endProcess(f->pid);
      std::filesystem::remove_all(f->dir);
    }
  }
};

Fakes& fakes() {
  static Fakes f;
  return f;
}

}  // namespace

IdentityFake& IdentityFake::trusted() { return fakes().trusted; }
IdentityFake& IdentityFake::otherName() { return fakes().otherName; }

std::string IdentityFake::url() const { return "https://127.0.0.1:" + std::to_string(port); }

void IdentityFake::configure(const nlohmann::json& settings) const {
  const std::string tmp = settingsPath + ".new";
  std::ofstream(tmp) << settings.dump();
  // The stream above is a temporary, closed and flushed by the end of its statement. The rename
  // then swaps the file in one step, so a reader finds the old settings or the new ones, never
  // half of them.
  std::rename(tmp.c_str(), settingsPath.c_str());
}

std::vector<nlohmann::json> IdentityFake::requests() const {
  return readRequestLog(logPath, "raw");
}

}  // namespace xq::test
