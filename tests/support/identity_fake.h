// The identity platform's token endpoint on 127.0.0.1 over HTTPS, one per
// certificate kind and test program, with its settings file and request log.
// Its certificates come from the throw-away CA of the Redis fixture.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace xq::test {

struct IdentityFake {
  pid_t pid = 0;
  int port = 0;
  std::string dir, logPath, settingsPath;

  // Started with the throw-away CA's server certificate, or with one that
  // names another host.
  static IdentityFake& trusted();
  static IdentityFake& otherName();

  std::string url() const;  // https://127.0.0.1:port
  void configure(const nlohmann::json& settings) const;
  // Logged requests: method, path, headers, raw (the body's bytes) and form.
  std::vector<nlohmann::json> requests() const;
};

}  // namespace xq::test
