// The stand-in ZEL server for tests: a separate process on 127.0.0.1 with a
// free port, plain or under TLS, stopped by process id; it dies with the
// test process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xq::test {

struct ZelServerOptions {
  std::vector<std::string> users;    // "name:password"
  std::vector<std::string> locales;  // accepted locales; empty accepts every one
  bool tls = false;
  std::string certFile, keyFile;     // the server's pair; default the one naming localhost and 127.0.0.1
  bool tlsUnconfigured = false;      // requires TLS but has none to offer
};

class ZelServer {
 public:
  // Starts the server and waits until it accepts; throws std::runtime_error
  // when it does not come up.
  explicit ZelServer(ZelServerOptions options = {});
  ~ZelServer();
  ZelServer(const ZelServer&) = delete;
  ZelServer& operator=(const ZelServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

// The servers the client's tests share, started on first use and kept for
// the test program: plain (users alice:secret and bob:pw, locales en_US and
// fr_FR), TLS, TLS with a certificate naming localhost only, and one that
// requires TLS but has none configured.
struct ZelServerSet {
  ZelServer plain, tls, tlsOtherHost, tlsUnconfigured;
  static ZelServerSet& get();
};

// Kernel options of the stand-in server-client extension for tests: the
// fixture's CA as trust store, and waits of at most five seconds.
void presetClientOptions();

// A port on 127.0.0.1 where nothing listens.
int closedPort();

}  // namespace xq::test
