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
#include <malloc.h>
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

#include "exchange_actions.h"
#include "link.h"
#include "tables.h"
#include "wire.h"
#include "zel.pb-c.h"

namespace {

using zelwire::Envelope;
using zelwire::IoResult;
using zelwire::Link;

// Filled by main before the first session thread starts and only read afterwards, so the threads
// share it without a lock.
struct Config {
  std::map<std::string, std::string> users;
  std::set<std::string> locales;
  SSL_CTX* tls = nullptr;
  bool tlsUnconfigured = false;
} cfg;

// Atomic because the session threads change both counters at the same time.
std::atomic<int> openConnections{0};
std::atomic<long> nextSession{1};

// What a client presented at login, reported by the "login.info" action.
struct Login {
  // Two flags keep an absent user or password apart from an empty one. The password stays in the
  // form the client sent, protected or not.
  std::string user, password, locale, session;
  bool hasUser = false, hasPassword = false, passwordProtected = false;
  int64_t nworkers = 0;
  std::vector<std::string> authinfo;
};

constexpr uint32_t kRefusedLocale = 0x803FE819;
constexpr uint32_t kRefusedLogin = 0x803FE81A;

// The buffer must have the exact packed size beforehand, since the pack call writes into it
// without being told its length.
std::string packIdent(const Zel__IdentExchange* m) {
  std::string out(zel__ident_exchange__get_packed_size(m), '\0');
  zel__ident_exchange__pack(m, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Copies what the client sent before judging it, because the caller frees the message right after
// this call. The locale is checked first, then a token, then user and password.
bool checkLogin(const Zel__IdentExchange* in, Login* login, uint32_t* status, std::string* why) {
  login->hasUser = in->userid != nullptr;
  if (in->userid) login->user = in->userid;
  if (in->password) login->hasPassword = true, login->password = in->password;
  if (in->locale) login->locale = in->locale;
  if (in->has_number_of_nodes) login->nworkers = in->number_of_nodes;
  if (in->uuid) login->session = in->uuid;
  if (in->has_token) login->authinfo = zelwire::splitParts(in->token.data, in->token.len);

  // The check needs both a configured list and a locale from the client; when either is empty, the
  // login goes on.
  if (!cfg.locales.empty() && !login->locale.empty() && !cfg.locales.count(login->locale)) {
    *status = kRefusedLocale, *why = "unknown locale " + login->locale;
    return false;
  }
  // A token login passes with at least one NUL-terminated part in the token. User and password are
  // not compared on this path.
  if (in->has_type && in->type == ZEL__IDENT_PROV_TYPE__IdentTokenZEL) return !login->authinfo.empty();
  if (!login->hasUser) return true;  // anonymous
  // The comparison works on a copy: "{ZOV002}6162" is compared as "ab", while the login keeps the
  // protected text. A password not in that form is compared as it came.
  std::string pw = login->password;
  if (zelwire::unprotectPassword(pw, &pw)) login->passwordProtected = true;
  auto u = cfg.users.find(login->user);
  // An unknown user and a wrong password fall through to the same answer.
  if (u != cfg.users.end() && u->second == pw) return true;
  *status = kRefusedLogin, *why = "login refused for " + login->user;
  return false;
}

// Serves one connection in a thread of its own: first the TLS negotiation, then the login, then
// one request after another. It owns the socket through link_, so its destruction closes the
// connection.
class Session {
 public:
  explicit Session(int fd) : link_(fd) { ++openConnections; }
  // The body runs before link_ is destroyed, so the count has already dropped when this side
  // closes the socket.
  ~Session() { --openConnections; }

  void run() {
    // The order is fixed by the exchange: login data is read after negotiation so that it travels
    // under TLS where that is on.
    if (!negotiate() || !authenticate()) return;
    for (;;) {
      Envelope e;
      std::string payload;
      if (link_.receive(&e, &payload, -1) != IoResult::ok) return;
      // Type 2 is a request and tag 3 marks a control. A stop that arrives after its action has
      // ended lands here and is skipped, as are messages of other types.
      if (e.type != 2 || e.tag == 3) continue;  // a control with no action running
      Zel__Request* req = zel__request__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
      // A payload that cannot be unpacked ends the session without an answer.
      if (!req) return;
      bool ok = dispatch(req);
      // The request is freed after dispatch has returned because answers may borrow from it;
      // "echo" sends its very parameters back.
      zel__request__free_unpacked(req, nullptr);
      if (!ok) return;
    }
  }

 private:
  // The client opens with type 1, tag 5, within 10 seconds. The answer's tag settles the rest: 8
  // for TLS required but not available, 7 for going on in plain, 5 for a TLS handshake next.
  bool negotiate() {
    Envelope e;
    std::string payload;
    if (link_.receive(&e, &payload, 10000) != IoResult::ok || e.type != 1 || e.tag != 5) return false;
    // Tested before the TLS context, so this option wins when both are given on the command line.
    if (cfg.tlsUnconfigured) {
      link_.send(1, 8, 0, nullptr, 0);
      return false;
    }
    if (!cfg.tls) return link_.send(1, 7, 0, nullptr, 0) == IoResult::ok;
    // This answer must go out in plain: once the SSL object is adopted, the link's reads and
    // writes pass through it.
    if (link_.send(1, 5, 0, nullptr, 0) != IoResult::ok) return false;
    SSL* ssl = SSL_new(cfg.tls);
    SSL_set_fd(ssl, link_.fd());
    // Handing the object over before the handshake lets the link free it when SSL_accept fails as
    // well.
    link_.adoptSsl(ssl);
    return SSL_accept(ssl) == 1;
  }

  // Reads one ident message, judges it and answers in both cases. A refused client thus gets the
  // status and text first, and then the false result ends the session.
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

    // The answer borrows its strings from why and login_, so it must be packed while both exist
    // and are unchanged.
    Zel__IdentExchange out = ZEL__IDENT_EXCHANGE__INIT;
    Zel__Disposition disp = ZEL__DISPOSITION__INIT;
    out.disposition = &disp;
    if (!ok) {
      disp.has_severity = disp.has_reason = disp.has_status_code = 1;
      disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR;
      disp.reason = ZEL__DISPOSITION__REASON__AUTHENTICATION;
      // The status has its top bit set, so the signed field carries the same 32 bits as a negative
      // number.
      disp.status_code = int32_t(status);
      disp.formatted_status = why.data();
    } else {
      // A session id sent by the client is kept. Otherwise a counter shared by the whole process
      // supplies one: "session-1", then "session-2".
      if (login_.session.empty()) login_.session = "session-" + std::to_string(nextSession++);
      out.uuid = login_.session.data();
      if (login_.hasUser) out.username = login_.user.data();
    }
    std::string bytes = packIdent(&out);
    return link_.send(1, 1, 0, bytes.data(), bytes.size()) == IoResult::ok && ok;
  }

  // Serves intermediate and final responses alike. What tells them apart is the disposition:
  // without one, further responses of the action may follow.
  bool respond(Zel__Response* r) {
    std::string out(zel__response__get_packed_size(r), '\0');
    zel__response__pack(r, reinterpret_cast<uint8_t*>(out.data()));
    return link_.send(3, 2, 0, out.data(), out.size()) == IoResult::ok;
  }

  // Waits up to ms for a control message; true when it asks to stop.
  bool stopRequested(int ms) {
    // Silence within the time counts as no request to stop, so the caller can use this as its
    // pause between looks.
    if (link_.waitReadable(ms) != IoResult::ok) return false;
    Envelope e;
    std::string payload;
    if (link_.receive(&e, &payload, 1000) != IoResult::ok) return true;  // the peer left: stop too
    // Tag 3 with flags 2 is the request to stop. Another message that arrives here has been read
    // and is dropped.
    return e.tag == 3 && e.flags == 2;
  }

  // The parameter of that key, or null.
  static const Zel__Value* param(const Zel__Request* req, const char* key) {
    // The first parameter with the key wins, and parameters without a key are passed over.
    for (size_t i = 0; i < req->n_parameters; ++i)
      if (req->parameters[i]->key && std::strcmp(req->parameters[i]->key, key) == 0) return req->parameters[i];
    return nullptr;
  }
  static int64_t intParam(const Zel__Request* req, const char* key, int64_t fallback = 0) {
    const Zel__Value* v = param(req, key);
    // The fallback also applies when the parameter is there but holds no integer, such as a text.
    return v && v->has_int64_value ? v->int64_value : fallback;
  }
  static const char* textParam(const Zel__Request* req, const char* key) {
    const Zel__Value* v = param(req, key);
    return v ? v->string_value : nullptr;
  }

  // 64-bit FNV-1a of the bytes, in hexadecimal.
  static std::string digest(const uint8_t* data, size_t len) {
    // The start value is also the digest of empty data: "cbf29ce484222325".
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < len; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    // Sixteen digits and the terminator; the format pads with zeros, so digests have equal length.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", (unsigned long long)h);
    return out;
  }

  // What one data message of the client held, as one line:
  // "nrecs=N vblobcnt=K vblob=SIZE:DIGEST... datablob=SIZE:DIGEST end=0|1".
  static std::string describeData(const Zel__Response* m, bool digests) {
    // Two results, nrecs 3 and a 10-byte vblob, give "nrecs=3 vblob=10:" followed by the digest
    // and " end=0". A message without results gives " end=0" with its leading space.
    std::string out;
    for (size_t i = 0; i < m->n_results; ++i) {
      const Zel__Value* v = m->results[i];
      const std::string key = v->key ? v->key : "?";
      if (!out.empty()) out += ' ';
      if (v->has_blob_value)
        out += key + "=" + std::to_string(v->blob_value.len) +
               (digests ? ":" + digest(v->blob_value.data, v->blob_value.len) : std::string());
      else
        out += key + "=" + std::to_string(v->int64_value);
    }
    return out + " end=" + (m->disposition ? "1" : "0");
  }

  // Asks the client for data `requests` times (ending early at its end of
  // data) and reports each answer as a text result ("digest" 0: sizes only).
  bool dataAction(const Zel__Request* req, zelwire::ValueBuilder& vb) {
    const int64_t requests = intParam(req, "requests", 1);
    const bool digests = intParam(req, "digest", 1) != 0;
    Zel__Request ask = ZEL__REQUEST__INIT;
    ask.action_name = (char*)"data";
    // The question is the same in each round, so it is packed once and sent again.
    std::string out(zel__request__get_packed_size(&ask), '\0');
    zel__request__pack(&ask, reinterpret_cast<uint8_t*>(out.data()));
    for (int64_t i = 0; i < requests; ++i) {
      if (link_.send(2, 4, 0, out.data(), out.size()) != IoResult::ok) return false;
      Envelope e;
      std::string payload;
      if (link_.receive(&e, &payload, 10000) != IoResult::ok) return false;
      if (e.type != 3 || e.tag != 4) {
        vb.text("answer", ("unexpected type " + std::to_string(e.type) + " tag " + std::to_string(e.tag)).c_str());
        break;
      }
      Zel__Response* m = zel__response__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
      if (!m) {
        vb.text("answer", "unreadable");
        break;
      }
      // A disposition marks the client's last message. It is noted here because the message is
      // freed before the loop tests it.
      const bool end = m->disposition != nullptr;
      // With digests off, only the message that ends the data is reported, which keeps a long
      // transfer from piling up results.
      if (digests || end) vb.text("answer", describeData(m, digests).c_str());
      zel__response__free_unpacked(m, nullptr);
      if (end) break;
    }
    return true;
  }

  // Runs one action and sends its final response. False ends the session. Branches that fill in
  // the shared variables fall through to the respond call at the end, while those whose response
  // points to local variables respond before these go out of scope.
  bool dispatch(const Zel__Request* req) {
    const std::string name = req->action_name ? req->action_name : "";
    // The upload and the delayed actions (exchange_actions.cpp).
    if (bool keepOpen = true; zelexchange::run(name, req, link_, &keepOpen)) return keepOpen;
    // These are declared ahead of the branches because r keeps pointers into them until it is
    // packed at the end.
    Zel__Response r = ZEL__RESPONSE__INIT;
    Zel__Disposition disp = ZEL__DISPOSITION__INIT;
    r.disposition = &disp;
    zelwire::ValueBuilder vb;
    Zel__Performance perf = ZEL__PERFORMANCE__INIT;
    Zel__LogMessage log = ZEL__LOG_MESSAGE__INIT;
    Zel__LogMessage* logs[] = {&log};
    std::string text;

    if (name == "echo") {
      // Borrows the request's own array, keys and types included, without a copy.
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
      // Up to 1500 looks of 20 ms make about 30 seconds when no message arrives. A stop request or
      // a lost peer ends the loop early.
      for (int i = 0; i < 1500 && !stopped; ++i) stopped = stopRequested(20);
      vb.integer("stopped", stopped);
      r.n_results = vb.count(), r.results = vb.items();
      // The "stopped" result goes out in either case; only a stopped action adds the error
      // disposition.
      if (stopped) {
        disp.has_severity = disp.has_reason = 1;
        disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR, disp.reason = ZEL__DISPOSITION__REASON__ABORT;
        disp.formatted_status = (char*)"action stopped";
      }
    } else if (name == "responses") {
      // "count" responses without disposition, each with its number, before the last one.
      const int64_t count = intParam(req, "count");
      const int64_t results = intParam(req, "results", 1);
      // With count 3 and results 2 the client gets the numbers 0, 0, then 1, 1, then 2, 2 in three
      // responses, and then the final one with "responses" 3. A failed send ends the session at
      // once.
      for (int64_t i = 0; i < count; ++i) {
        zelwire::ValueBuilder each;
        for (int64_t k = 0; k < results; ++k) each.integer("i", i);
        Zel__Response part = ZEL__RESPONSE__INIT;
        part.n_results = each.count(), part.results = each.items();
        if (!respond(&part)) return false;
      }
      vb.integer("responses", count);
      r.n_results = vb.count(), r.results = vb.items();
    } else if (name == "blobs") {
      // "count" blob results of "size" bytes each, in one response.
      const int64_t count = intParam(req, "count"), size = intParam(req, "size");
      // A negative size or count is taken as 0, since the conversion to size_t would turn it into
      // a huge number.
      std::string bytes(size_t(size > 0 ? size : 0), '\0');
      // A pattern that repeats after 256 bytes: 0, 7, 14 and so on up to 252, then 3 at index 37.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
      std::vector<Zel__Value> blobs(size_t(count > 0 ? count : 0));
      std::vector<Zel__Value*> ptrs;
      for (auto& b : blobs) {
        zel__value__init(&b);
        b.has_type = b.has_blob_value = 1, b.type = ZEL__VALUE__TYPE__BLOB;
        // The blobs all point to the same bytes, so memory here does not grow with count until the
        // response is packed.
        b.blob_value = {bytes.size(), (uint8_t*)bytes.data()};
        ptrs.push_back(&b);
      }
      r.n_results = ptrs.size(), r.results = ptrs.data();
      return respond(&r);
    } else if (name == "dispose") {
      // A disposition and log messages as the parameters give them.
      disp.has_severity = disp.has_reason = disp.has_status_code = 1;
      // Numbers from the request are cast without a range check, so a test can send values outside
      // the enums. A missing one becomes 0.
      disp.severity = Zel__Disposition__Severity(intParam(req, "severity"));
      disp.reason = Zel__Disposition__Reason(intParam(req, "reason"));
      disp.status_code = int32_t(intParam(req, "code"));
      disp.formatted_status = const_cast<char*>(textParam(req, "status"));
      disp.debug_info = const_cast<char*>(textParam(req, "debug"));
      r.has_updateflags = param(req, "flags") != nullptr, r.updateflags = intParam(req, "flags");
      const Zel__Value* texts = param(req, "messages");
      // Sized once before the loop, so the addresses put into linePtrs stay valid.
      std::vector<Zel__LogMessage> lines(texts ? texts->n_value_list_values : 0);
      std::vector<Zel__LogMessage*> linePtrs;
      for (size_t i = 0; i < lines.size(); ++i) {
        zel__log_message__init(&lines[i]);
        // The levels run from 0 to 6 and start over: the eighth message has level 0 again.
        lines[i].has_level = 1, lines[i].level = Zel__LogLevel(i % 7);
        lines[i].text = texts->value_list_values[i]->string_value;
        linePtrs.push_back(&lines[i]);
      }
      r.n_log_messages = linePtrs.size(), r.log_messages = linePtrs.data();
      return respond(&r);
    } else if (name == "ask.client") {
      // A request from the server to the client, then the end of the action.
      Zel__Request ask = ZEL__REQUEST__INIT;
      ask.action_name = (char*)"client.question";
      vb.text("first", "one");
      vb.integer("second", 2);
      // A parameter without a key, next to the two keyed ones.
      vb.text(nullptr, "third");
      ask.n_parameters = vb.count(), ask.parameters = vb.items();
      std::string out(zel__request__get_packed_size(&ask), '\0');
      zel__request__pack(&ask, reinterpret_cast<uint8_t*>(out.data()));
      // No answer is awaited: the final response follows directly. If the client answers with
      // another type than 2, the session loop skips it.
      if (link_.send(2, 100, 7, out.data(), out.size()) != IoResult::ok) return false;
    } else if (name == "data") {
      if (!dataAction(req, vb)) return false;
      r.n_results = vb.count(), r.results = vb.items();
    } else if (name == "hangup") {
      // One response of the action, then the connection closes.
      Zel__Response part = ZEL__RESPONSE__INIT;
      // This response has no disposition, so the client sees the connection close while the action
      // is still open.
      respond(&part);
      return false;
    } else if (name == "table") {
      // The table the "name" parameter asks for ("rows" for the large one), as one table result.
      std::string blob = zeltables::blob(textParam(req, "name") ? textParam(req, "name") : "", intParam(req, "rows"));
      Zel__Table table = ZEL__TABLE__INIT;
      // The table borrows the blob's bytes, which is why this branch responds itself while blob
      // and value exist.
      table.has_xqctb_blob = 1, table.xqctb_blob = {blob.size(), reinterpret_cast<uint8_t*>(blob.data())};
      Zel__Value value = ZEL__VALUE__INIT;
      value.has_type = 1, value.type = ZEL__VALUE__TYPE__TABLE, value.table_value = &table;
      Zel__Value* results[] = {&value};
      // An unknown table name gives an empty blob and so a normal response without results, not an
      // error.
      if (!blob.empty()) r.n_results = 1, r.results = results;
      return respond(&r);
    } else if (name == "silent") {
      // The session stays open, so the client's next request is still read and served.
      return true;  // answers nothing
    } else {
      // The message is kept in text, which outlives this branch, because the disposition holds a
      // bare pointer to it.
      text = "unknown action " + name;
      disp.has_severity = disp.has_reason = 1;
      disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR, disp.reason = ZEL__DISPOSITION__REASON__EXCEPTION;
      disp.formatted_status = text.data();
    }
    return respond(&r);
  }

  Link link_;
  // Filled during authentication and kept for the whole session, so "login.info" can report it at
  // a later time.
  Login login_;
};

// Returns the listening socket, or -1 when binding or listening fails; *port is set on success.
int listenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  // Port 0 lets the system pick a free one, and the loopback address keeps the server off other
  // interfaces.
  a.sin_family = AF_INET, a.sin_addr.s_addr = htonl(INADDR_LOOPBACK), a.sin_port = 0;
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 64) != 0) return -1;
  // The chosen port is known only after bind, so it is read back from the socket.
  socklen_t len = sizeof a;
  getsockname(fd, (sockaddr*)&a, &len);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Returns 2 for bad arguments or TLS files that do not load, and 1 when it cannot listen.
// Otherwise it accepts connections until the process is killed.
int main(int argc, char** argv) {
  // Sessions receive large messages one after another: the C library keeps
  // the freed memory for the next one instead of handing it back each time.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Blocks below 32 MiB come from the heap, where freed memory is kept for reuse; a block with a
  // mapping of its own would go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--user" && i + 1 < argc) {
      std::string u = argv[++i];
      // The first colon divides the two, so a password may contain colons: "bob:a:b" gives user
      // bob with password "a:b". Without a colon the password is empty.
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
      // Skips both file names; the loop's own step then moves to the next option.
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
  // Printed once the socket listens, so whoever reads the line can connect right away.
  std::printf("port %d\n", port);
  // Output into a pipe is held in a buffer, and this process does not exit by itself, so without
  // the flush a waiting test would not see the port.
  std::fflush(stdout);
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    // The descriptor is copied into the thread, since the variable belongs to this round of the
    // loop. The temporary Session lives until run returns and then closes the socket; nobody joins
    // the thread.
    std::thread([fd] { Session(fd).run(); }).detach();
  }
}
