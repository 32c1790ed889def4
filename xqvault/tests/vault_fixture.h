// The secrets-service fake (HTTP and HTTPS, started once per test program)
// and a booted kernel with the client loaded.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqvault.h"

namespace vtest {

inline const std::string kToken = "root-token-5f1e";

// One running fake: its URL and the requests it logged.
struct VaultFake {
  pid_t pid = -1;
  int port = 0;
  bool tls = false;
  std::string logPath;
  std::string url() const;  // scheme, 127.0.0.1 and port, or localhost for TLS
  // Every request since the last clear: method, path, headers, body.
  std::vector<nlohmann::json> requests() const;
  void clear() const;
  // The answer to the next request: code and raw body, or a body of each
  // text repeated its count of times.
  void script(int code, const std::string& body) const;
  void script(int code, const std::vector<std::pair<std::string, size_t>>& parts) const;

  static VaultFake& http();
  static VaultFake& https();
  static VaultFake& httpsOtherName();  // a certificate naming other.example only
};

class VaultTest : public xqtest::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  XQVaultExt* load();

  // A context on a fake (token kToken unless given).
  XQVaultCtxt* context(const VaultFake& fake, const std::u32string& token = U"root-token-5f1e");
  XQVaultRequest request(const std::u32string& text, uint32_t word = 0, uint32_t ttl = 0);

  XQVaultExt* ext = nullptr;
  XQPool* pool = nullptr;
  std::vector<XQVaultCtxt*> contexts;
  std::deque<std::u32string> texts;
  size_t poolsBefore = 0, blocksBefore = 0;  // kept alive for the requests
};

std::string utf8(const XQChar* text, int64_t n = -1);
inline const XQChar* X(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }

}  // namespace vtest
