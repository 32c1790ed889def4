/*
 * Runs the ZEL server as a child process and learns its port from the first line it prints.
 * ZelServerSet::get() starts four of them in different configurations for the tests to share.
 * Client options and a port that refuses connections complete what those tests need. Each server
 * is tied to the parent's life by a death signal, so it ends even if no destructor runs.
 */
#include "zel_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "redis_fixture.h"
#include "xqcal.h"
#include "xqk/host.h"

namespace xq::test {

ZelServer::ZelServer(ZelServerOptions options) {
  std::vector<std::string> args = {XQ_ZELSERVER_PATH};
  for (const auto& u : options.users) args.insert(args.end(), {"--user", u});
  for (const auto& l : options.locales) args.insert(args.end(), {"--locale", l});
  if (options.tls) {
    const RedisCertificates& certs = RedisCertificates::get();
    args.insert(args.end(), {"--tls", options.certFile.empty() ? certs.serverCert : options.certFile,
                             options.keyFile.empty() ? certs.serverKey : options.keyFile});
  }
  if (options.tlsUnconfigured) args.push_back("--tls-unconfigured");
  std::vector<char*> argv;
  // These point into the strings of `args`, which must not change until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Only stdout goes to the pipe; stdin and stderr stay those of the test program.
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The server prints "port N" once it listens.
  std::string line;
  // Reading stops at the newline, at 64 characters, or when the server exits. "port 40123" then
  // gives 40123.
  char c;
  while (line.size() < 64 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.rfind("port ", 0) != 0) {
    // No destructor runs for an object whose constructor throws, so the child has to be ended
    // here.
    stop();
    throw std::runtime_error("the ZEL server did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

ZelServer::~ZelServer() { stop(); }

void ZelServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Makes a second call do nothing, such as the destructor's after an explicit stop, so a reused
  // process id is never signalled.
  pid_ = -1;
}

ZelServerSet& ZelServerSet::get() {
  // Allocated and never deleted, so no destructor stops these at exit; the death signal does.
  static ZelServerSet* set = [] {
    const RedisCertificates& certs = RedisCertificates::get();
    ZelServerOptions plain{{"alice:secret", "bob:pw"}, {"en_US", "fr_FR"}};
    ZelServerOptions tls{{"alice:secret"}, {}, true};
    ZelServerOptions otherHost = tls;
    otherHost.certFile = certs.localhostCert, otherHost.keyFile = certs.localhostKey;
    ZelServerOptions unconfigured;
    unconfigured.tlsUnconfigured = true;
    return new ZelServerSet{ZelServer(plain), ZelServer(tls), ZelServer(otherHost), ZelServer(unconfigured)};
  }();
  return *set;
}

void presetClientOptions() {
  xqk::setOptionText(XQCAL_OPT_CAFILE, RedisCertificates::get().caCert);
  xqk::setOptionText(XQCAL_OPT_TIMEOUT, "5");
}

// Binding to port 0 makes the kernel pick a port that is free at that moment.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET, a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);  // bound, never listened: nothing answers there
  return ntohs(a.sin_port);
}

}  // namespace xq::test
