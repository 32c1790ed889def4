/*
 * Runs two HTTPS identity servers as Python child processes and lets tests script and inspect them
 * through files. The first use of either accessor starts both, each with its own certificate, and
 * static destruction stops them and removes their directories. Settings reach a child as a JSON
 * file, its requests come back as a log with one JSON object per line, and its port is read once
 * from its standard output.
 */
#include "identity_fake.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "redis_fixture.h"

namespace ufstest {

namespace {

IdentityFake start(const std::string& cert, const std::string& key) {
  IdentityFake f;
  char dir[] = "/tmp/identityfakeXXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  f.dir = dir;
  f.logPath = f.dir + "/requests.log";
  f.settingsPath = f.dir + "/settings.json";
  // Written before the fork, so the settings file exists by the time the child looks for it.
  f.configure({{"client_id", ""}, {"client_secret", ""}, {"token", ""}});
  std::vector<std::string> args = {"/usr/bin/python3", XQ_IDENTITY_FAKE, "--log",  f.logPath, "--settings",
                                   f.settingsPath,     "--cert",          cert,     "--key",    key};
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    // The setting survives execv, so the server dies with the test process even if a crash skips
    // the destructor below.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this end left open, a child that exits early would never cause an end of file, and the
  // read of the port would block.
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  if (!out || fscanf(out, "%d", &f.port) != 1) throw std::runtime_error("the identity fake did not start");
  fclose(out);
  f.pid = pid;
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
      kill(f->pid, SIGTERM);
      waitpid(f->pid, nullptr, 0);
      std::system(("rm -rf '" + f->dir + "'").c_str());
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
  // Writing aside and renaming means a reader finds the old or the new settings, never half of
  // them.
  const std::string tmp = settingsPath + ".new";
  std::ofstream(tmp) << settings.dump();
  std::rename(tmp.c_str(), settingsPath.c_str());
}

std::vector<nlohmann::json> IdentityFake::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(logPath);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    nlohmann::json r = nlohmann::json::parse(line);
    const std::string hex = r["body"];
    std::string body;
    // Bodies are logged in hex, two digits a byte: "4f4b" becomes "OK".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    r["raw"] = body;
    out.push_back(r);
  }
  return out;
}

// Port 0 makes the kernel pick a free port; once the socket is closed, nothing listens there.
int closedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace ufstest
