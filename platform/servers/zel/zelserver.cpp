// Stand-in ZEL server for tests: listens on 127.0.0.1 (a free port, printed
// on standard output as "port N"), plain or under TLS, authenticates through
// the ident exchange and runs a few actions by name.
//
//   zelserver [--user NAME:PASSWORD]... [--locale NAME]... [--tls CERT KEY]
//             [--tls-unconfigured]
//
// Without --locale every locale is accepted. --tls-unconfigured makes a
// server that requires TLS but has none to offer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "wire.h"
#include "zel.pb-c.h"

namespace {

using zelwire::Envelope;
using zelwire::IoResult;
using zelwire::Link;

struct Config {
  std::map<std::string, std::string> users;
  std::set<std::string> locales;
  SSL_CTX* tls = nullptr;
  bool tlsUnconfigured = false;
} cfg;

std::atomic<int> openConnections{0};
std::atomic<long> nextSession{1};

// What a client presented at login, reported by the "login.info" action.
struct Login {
  std::string user, password, locale, session;
  bool hasUser = false, hasPassword = false, passwordProtected = false;
  int64_t nworkers = 0;
  std::vector<std::string> authinfo;
};

constexpr uint32_t kRefusedLocale = 0x803FE819;
constexpr uint32_t kRefusedLogin = 0x803FE81A;

std::string packIdent(const Zel__IdentExchange* m) {
  std::string out(zel__ident_exchange__get_packed_size(m), '\0');
  zel__ident_exchange__pack(m, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

bool checkLogin(const Zel__IdentExchange* in, Login* login, uint32_t* status, std::string* why) {
  login->hasUser = in->userid != nullptr;
  if (in->userid) login->user = in->userid;
  if (in->password) login->hasPassword = true, login->password = in->password;
  if (in->locale) login->locale = in->locale;
  if (in->has_number_of_nodes) login->nworkers = in->number_of_nodes;
  if (in->uuid) login->session = in->uuid;
  if (in->has_token) login->authinfo = zelwire::splitParts(in->token.data, in->token.len);

  if (!cfg.locales.empty() && !login->locale.empty() && !cfg.locales.count(login->locale)) {
    *status = kRefusedLocale, *why = "unknown locale " + login->locale;
    return false;
  }
  if (in->has_type && in->type == ZEL__IDENT_PROV_TYPE__IdentTokenZEL) return !login->authinfo.empty();
  if (!login->hasUser) return true;  // anonymous
  std::string pw = login->password;
  if (zelwire::unprotectPassword(pw, &pw)) login->passwordProtected = true;
  auto u = cfg.users.find(login->user);
  if (u != cfg.users.end() && u->second == pw) return true;
  *status = kRefusedLogin, *why = "login refused for " + login->user;
  return false;
}

class Session {
 public:
  explicit Session(int fd) : link_(fd) { ++openConnections; }
  ~Session() { --openConnections; }

  void run() {
    if (!negotiate() || !authenticate()) return;
    for (;;) {
      Envelope e;
      std::string payload;
      if (link_.receive(&e, &payload, -1) != IoResult::ok) return;
      if (e.type != 2 || e.tag == 3) continue;  // a control with no action running
      Zel__Request* req = zel__request__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
      if (!req) return;
      bool ok = dispatch(req);
      zel__request__free_unpacked(req, nullptr);
      if (!ok) return;
    }
  }

 private:
  bool negotiate() {
    Envelope e;
    std::string payload;
    if (link_.receive(&e, &payload, 10000) != IoResult::ok || e.type != 1 || e.tag != 5) return false;
    if (cfg.tlsUnconfigured) {
      link_.send(1, 8, 0, nullptr, 0);
      return false;
    }
    if (!cfg.tls) return link_.send(1, 7, 0, nullptr, 0) == IoResult::ok;
    if (link_.send(1, 5, 0, nullptr, 0) != IoResult::ok) return false;
    SSL* ssl = SSL_new(cfg.tls);
    SSL_set_fd(ssl, link_.fd());
    link_.adoptSsl(ssl);
    return SSL_accept(ssl) == 1;
  }

  bool authenticate() {
    Envelope e;
    std::string payload;
    if (link_.receive(&e, &payload, 10000) != IoResult::ok || e.type != 1) return false;
    Zel__IdentExchange* in = zel__ident_exchange__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
    if (!in) return false;
    uint32_t status = 0;
    std::string why;
    bool ok = checkLogin(in, &login_, &status, &why);
    zel__ident_exchange__free_unpacked(in, nullptr);

    Zel__IdentExchange out = ZEL__IDENT_EXCHANGE__INIT;
    Zel__Disposition disp = ZEL__DISPOSITION__INIT;
    out.disposition = &disp;
    if (!ok) {
      disp.has_severity = disp.has_reason = disp.has_status_code = 1;
      disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR;
      disp.reason = ZEL__DISPOSITION__REASON__AUTHENTICATION;
      disp.status_code = int32_t(status);
      disp.formatted_status = why.data();
    } else {
      if (login_.session.empty()) login_.session = "session-" + std::to_string(nextSession++);
      out.uuid = login_.session.data();
      if (login_.hasUser) out.username = login_.user.data();
    }
    std::string bytes = packIdent(&out);
    return link_.send(1, 1, 0, bytes.data(), bytes.size()) == IoResult::ok && ok;
  }

  bool respond(Zel__Response* r) {
    std::string out(zel__response__get_packed_size(r), '\0');
    zel__response__pack(r, reinterpret_cast<uint8_t*>(out.data()));
    return link_.send(3, 2, 0, out.data(), out.size()) == IoResult::ok;
  }

  // Waits up to ms for a control message; true when it asks to stop.
  bool stopRequested(int ms) {
    if (link_.waitReadable(ms) != IoResult::ok) return false;
    Envelope e;
    std::string payload;
    if (link_.receive(&e, &payload, 1000) != IoResult::ok) return true;  // the peer left: stop too
    return e.tag == 3 && e.flags == 2;
  }

  bool dispatch(const Zel__Request* req) {
    const std::string name = req->action_name ? req->action_name : "";
    Zel__Response r = ZEL__RESPONSE__INIT;
    Zel__Disposition disp = ZEL__DISPOSITION__INIT;
    r.disposition = &disp;
    zelwire::ValueBuilder vb;
    Zel__Performance perf = ZEL__PERFORMANCE__INIT;
    Zel__LogMessage log = ZEL__LOG_MESSAGE__INIT;
    Zel__LogMessage* logs[] = {&log};
    std::string text;

    if (name == "echo") {
      r.n_results = req->n_parameters, r.results = req->parameters;
    } else if (name == "figures") {
      // Every performance figure set to its field number, update flags and a log line.
      zelwire::fillFigures(&perf);
      r.performance = &perf;
      r.has_updateflags = 1, r.updateflags = 0xA5;
      log.has_level = 1, log.level = ZEL__LOG_LEVEL__LOG_WARN, log.text = (char*)"figures sent";
      r.n_log_messages = 1, r.log_messages = logs;
    } else if (name == "login.info") {
      vb.text("user", login_.hasUser ? login_.user.c_str() : nullptr);
      vb.text("password", login_.hasPassword ? login_.password.c_str() : nullptr);
      vb.integer("protected", login_.passwordProtected);
      vb.text("locale", login_.locale.empty() ? nullptr : login_.locale.c_str());
      vb.integer("nworkers", login_.nworkers);
      vb.list("authinfo", login_.authinfo);
      vb.text("session", login_.session.c_str());
      r.n_results = vb.count(), r.results = vb.items();
    } else if (name == "server.connections") {
      vb.integer("open", openConnections.load() - 1);  // the asking one aside
      r.n_results = vb.count(), r.results = vb.items();
    } else if (name == "slow") {
      bool stopped = false;
      for (int i = 0; i < 1500 && !stopped; ++i) stopped = stopRequested(20);
      vb.integer("stopped", stopped);
      r.n_results = vb.count(), r.results = vb.items();
      if (stopped) {
        disp.has_severity = disp.has_reason = 1;
        disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR, disp.reason = ZEL__DISPOSITION__REASON__ABORT;
        disp.formatted_status = (char*)"action stopped";
      }
    } else if (name == "silent") {
      return true;  // answers nothing
    } else {
      text = "unknown action " + name;
      disp.has_severity = disp.has_reason = 1;
      disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR, disp.reason = ZEL__DISPOSITION__REASON__EXCEPTION;
      disp.formatted_status = text.data();
    }
    return respond(&r);
  }

  Link link_;
  Login login_;
};

int listenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET, a.sin_addr.s_addr = htonl(INADDR_LOOPBACK), a.sin_port = 0;
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 64) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, (sockaddr*)&a, &len);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--user" && i + 1 < argc) {
      std::string u = argv[++i];
      auto colon = u.find(':');
      cfg.users[u.substr(0, colon)] = colon == std::string::npos ? "" : u.substr(colon + 1);
    } else if (a == "--locale" && i + 1 < argc) {
      cfg.locales.insert(argv[++i]);
    } else if (a == "--tls" && i + 2 < argc) {
      cfg.tls = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_chain_file(cfg.tls, argv[i + 1]) != 1 ||
          SSL_CTX_use_PrivateKey_file(cfg.tls, argv[i + 2], SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "zelserver: cannot load %s / %s\n", argv[i + 1], argv[i + 2]);
        return 2;
      }
      i += 2;
    } else if (a == "--tls-unconfigured") {
      cfg.tlsUnconfigured = true;
    } else {
      std::fprintf(stderr, "zelserver: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  int port = 0;
  int lfd = listenLoopback(&port);
  if (lfd < 0) return 1;
  std::printf("port %d\n", port);
  std::fflush(stdout);
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd] { Session(fd).run(); }).detach();
  }
}
