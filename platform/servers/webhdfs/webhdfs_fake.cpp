/*
 * Answers WebHDFS calls from a local folder, with one handler behind a catch-all route of the
 * scripted server. A request's raw target is split into path and query, then the settings made by
 * the test are read under the lock: users, faults, sizes and delay. Refusals come first, in the
 * order credentials, injected failure, bad path; only then does the op, paired with its HTTP
 * method, reach the file system. File work runs without the lock, which is taken again to log the
 * request with its final status.
 */
#include "webhdfs_fake.h"

#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

namespace xqwebhdfsfake {

namespace fs = std::filesystem;

namespace {

// sizeof counts the terminating zero, so the prefix length is written as sizeof kPrefix - 1, which
// is 11.
constexpr char kPrefix[] = "/webhdfs/v1";

// Returns an empty string for malformed input, which the caller then rejects because it holds no
// colon.
std::string decodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded bytes, so they are cut off here. "YQ==" yields n = 3
  // and pad = 2, leaving the single byte "a".
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

// The file a decoded request path names under the root; false for a path
// outside it (a ".." component, a zero byte, or no "/webhdfs/v1" prefix).
bool fileOf(const fs::path& root, const std::string& path, fs::path& out, std::string& relative) {
  // The path arrives decoded, so a separator sent as %2F is already a slash and the ".." test
  // below sees it.
  if (path.rfind(kPrefix, 0) != 0 || path.find('\0') != std::string::npos) return false;
  relative = path.substr(sizeof kPrefix - 1);
  fs::path p = root;
  size_t at = 0;
  // Empty and "." components are dropped, so "/a//./b" gives root/a/b, and an empty path or "/"
  // gives the root itself. Appending piece by piece also keeps a leading slash from replacing the
  // root, as joining an absolute path would.
  while (at <= relative.size()) {
    size_t next = relative.find('/', at);
    if (next == std::string::npos) next = relative.size();
    const std::string part = relative.substr(at, next - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") p /= part;
    at = next + 1;
  }
  out = p;
  return true;
}

void json(xq::test::ScriptedAnswer& a, int status, const nlohmann::json& body) {
  a.status = status;
  a.body = body.dump();
  a.contentType = "application/json";
}

void notFound(xq::test::ScriptedAnswer& a, const std::string& path) {
  json(a, 404, {{"RemoteException",
                 {{"exception", "FileNotFoundException"}, {"message", "File does not exist: " + path}}}});
}

// The parameters of a raw query, decoded.
std::map<std::string, std::string> queryOf(const std::string& query) {
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      // An incomplete or non-hexadecimal escape is kept as plain text.
      if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    // Names and values are decoded only after the split, so an encoded & or = stays inside its
    // value. A name without "=" maps to an empty string, and a repeated name keeps its last value.
    out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

}  // namespace

WebHdfsFake::WebHdfsFake(fs::path root) : root_(std::move(root)) {
  // [\s\S] also matches line breaks, which "." does not in ECMAScript, so a decoded path holding
  // one still reaches serve().
  server_.route("*", std::string(kPrefix) + "([\\s\\S]*)",
                [this](const xq::test::RecordedRequest& r) { return serve(r); });
}

WebHdfsFake::~WebHdfsFake() = default;

std::string WebHdfsFake::url() const { return server_.address() + kPrefix; }

void WebHdfsFake::addUser(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> g(lock_);
  users_[user] = password;
}

void WebHdfsFake::failNth(const std::string& op, int nth) {
  std::lock_guard<std::mutex> g(lock_);
  // The target is counted from the requests seen so far, and that count is kept. With 3 seen, nth
  // = 1 sets the target to 4, the next request. An op is counted only once it has an entry here.
  faults_[op] = Fault{faults_[op].seen + nth, faults_[op].seen};
}

void WebHdfsFake::reportSize(const std::string& path, uint64_t size) {
  std::lock_guard<std::mutex> g(lock_);
  sizes_[path] = size;
}

void WebHdfsFake::delay(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> g(lock_);
  delay_ = wait;
}

std::vector<LoggedRequest> WebHdfsFake::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

void WebHdfsFake::clearLog() {
  std::lock_guard<std::mutex> g(lock_);
  log_.clear();
}

// Reads users_ without locking, so the caller must hold lock_; locking again here would deadlock.
bool WebHdfsFake::authorised(const std::string& header) const {
  if (users_.empty()) return true;
  if (header.rfind("Basic ", 0) != 0) return false;
  const std::string pair = decodeBase64(header.substr(6));
  // The first colon ends the user name, so a password may itself contain colons.
  const size_t colon = pair.find(':');
  if (colon == std::string::npos) return false;
  auto it = users_.find(pair.substr(0, colon));
  return it != users_.end() && it->second == pair.substr(colon + 1);
}

xq::test::ScriptedAnswer WebHdfsFake::serve(const xq::test::RecordedRequest& req) {
  using xq::test::ScriptedAnswer;
  LoggedRequest r;
  r.method = req.method;
  const size_t q = req.target.find('?');
  r.rawPath = req.target.substr(0, q);
  r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  const std::map<std::string, std::string> params = queryOf(r.query);
  auto param = [&](const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  r.op = param("op");
  r.authorization = req.header("Authorization");
  r.bodyLength = req.body.size();
  bool failing = false, allowed = false, hasReported = false;
  uint64_t reported = 0;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard<std::mutex> g(lock_);
    auto f = faults_.find(r.op);
    // Counting happens before the credential check takes effect, so a request answered 401 still
    // uses up a turn. Equality makes the fault fire once.
    if (f != faults_.end()) failing = ++f->second.seen == f->second.nth;
    allowed = authorised(r.authorization == "<absent>" ? std::string() : r.authorization);
    wait = delay_;
    // The key is the decoded path after the prefix, such as "/f", and is compared as text without
    // normalising. The min keeps substr within range for a shorter path.
    auto s = sizes_.find(req.path.substr(std::min(req.path.size(), sizeof kPrefix - 1)));
    if (s != sizes_.end()) {
      hasReported = true;
      reported = s->second;
    }
  }
  ScriptedAnswer a;
  a.delay = wait;
  fs::path file;
  std::string relative;
  std::error_code ec;
  auto number = [&](const char* name, uint64_t fallback) {
    const std::string v = param(name);
    // Nineteen digits always fit in uint64_t, so stoull cannot overflow. Signs, other characters
    // and longer values give the fallback.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 19) return fallback;
    return uint64_t(std::stoull(v));
  };
  if (!allowed) {
    json(a, 401, {{"RemoteException", {{"exception", "SecurityException"}}}});
  } else if (failing) {
    json(a, 500, {{"RemoteException", {{"exception", "IOException"}}}});
  } else if (!fileOf(root_, req.path, file, relative)) {
    json(a, 400, {{"RemoteException", {{"exception", "IllegalArgumentException"}}}});
  } else if (r.op == "GETFILESTATUS" && req.method == "GET") {
    if (!fs::exists(file, ec)) {
      notFound(a, relative);
    } else {
      const bool dir = fs::is_directory(file, ec);
      // A reported size wins even for a directory, but a missing path has already been answered
      // with 404.
      const uint64_t size = hasReported ? reported : dir ? 0 : uint64_t(fs::file_size(file, ec));
      json(a, 200, {{"FileStatus", {{"length", size}, {"type", dir ? "DIRECTORY" : "FILE"}, {"pathSuffix", ""}}}});
    }
  } else if (r.op == "OPEN" && req.method == "GET") {
    std::ifstream in(file, std::ios::binary);
    if (!in || fs::is_directory(file, ec)) {
      notFound(a, relative);
    } else {
      const uint64_t size = uint64_t(fs::file_size(file, ec));
      const uint64_t offset = number("offset", 0);
      // Must come before the subtraction below, which would wrap around for an offset past the
      // end. An offset equal to the size gives an empty body.
      if (offset > size) {
        json(a, 400, {{"RemoteException", {{"exception", "EOFException"}}}});
      } else {
        // The range is clipped to what is left: with size 11, offset 6 and length 3 give 3 bytes,
        // while no length gives the remaining 5.
        const uint64_t length = std::min(number("length", size), size - offset);
        a.body.assign(length, '\0');
        in.seekg(std::streamoff(offset));
        in.read(a.body.data(), std::streamsize(length));
        a.contentType = "application/octet-stream";
      }
    }
  } else if (r.op == "DELETE" && req.method == "DELETE") {
    // The root itself stays: only what lies under it goes.
    bool removed = false;
    // Without recursive=true, a folder that still has entries is not removed and the answer is
    // false. A missing path also gives false, with status 200.
    if (file != root_ && fs::exists(file, ec))
      removed = param("recursive") == "true" ? fs::remove_all(file, ec) > 0 : fs::remove(file, ec);
    json(a, 200, {{"boolean", removed && !ec}});
  } else if (r.op == "MKDIRS" && req.method == "PUT") {
    fs::create_directories(file, ec);
    // create_directories returns false when the folder already exists, so success is read from the
    // folder being there.
    json(a, 200, {{"boolean", !ec && fs::is_directory(file)}});
  } else if ((r.op == "CREATE" && req.method == "PUT") || (r.op == "APPEND" && req.method == "POST")) {
    if (param("data") != "true") {
      // As WebHDFS answers: the data goes to the location given.
      a.status = 307;
      a.body.clear();
      // The op came from the query, so the target already has a "?" and "&" can extend it. The
      // added parameter sends the repeated request to the branches below.
      a.headers["Location"] = server_.address() + req.target + "&data=true";
    } else if (r.op == "CREATE") {
      // An existing file is refused only here, on the data request; the first CREATE is redirected
      // regardless.
      if (param("overwrite") != "true" && fs::exists(file, ec)) {
        json(a, 403, {{"RemoteException", {{"exception", "FileAlreadyExistsException"}}}});
      } else {
        fs::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(req.body.data(), std::streamsize(req.body.size()));
        a.status = out ? 201 : 500;
      }
    } else if (!fs::is_regular_file(file, ec)) {
      notFound(a, relative);
    } else {
      std::ofstream out(file, std::ios::binary | std::ios::app);
      out.write(req.body.data(), std::streamsize(req.body.size()));
      a.status = out ? 200 : 500;
    }
  } else {
    json(a, 400, {{"RemoteException", {{"exception", "UnsupportedOperationException"}}}});
  }
  r.status = a.status;
  // Logged before the answer is returned, so a client that has its reply finds its request in the
  // log. Concurrent requests appear in the order they finish here.
  std::lock_guard<std::mutex> g(lock_);
  log_.push_back(r);
  return a;
}

}  // namespace xqwebhdfsfake
