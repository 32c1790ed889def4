#include "webhdfs_fake.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace xqwebhdfsfake {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "/webhdfs/v1";

std::string headerOf(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string("<absent>");
}

std::string decodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

// The file a decoded request path names under the root; false for a path
// outside it (a ".." component, a zero byte, or no "/webhdfs/v1" prefix).
bool fileOf(const fs::path& root, const std::string& path, fs::path& out, std::string& relative) {
  if (path.rfind(kPrefix, 0) != 0 || path.find('\0') != std::string::npos) return false;
  relative = path.substr(sizeof kPrefix - 1);
  fs::path p = root;
  size_t at = 0;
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

void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void notFound(httplib::Response& res, const std::string& path) {
  answerJson(res, 404, {{"RemoteException",
                         {{"exception", "FileNotFoundException"}, {"message", "File does not exist: " + path}}}});
}

}  // namespace

WebHdfsFake::WebHdfsFake(fs::path root) : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {
  start();
}

WebHdfsFake::~WebHdfsFake() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string WebHdfsFake::url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPrefix; }

void WebHdfsFake::addUser(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> g(lock_);
  users_[user] = password;
}

void WebHdfsFake::failNth(const std::string& op, int nth) {
  std::lock_guard<std::mutex> g(lock_);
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

bool WebHdfsFake::authorised(const std::string& header) const {
  if (users_.empty()) return true;
  if (header.rfind("Basic ", 0) != 0) return false;
  const std::string pair = decodeBase64(header.substr(6));
  const size_t colon = pair.find(':');
  if (colon == std::string::npos) return false;
  auto it = users_.find(pair.substr(0, colon));
  return it != users_.end() && it->second == pair.substr(colon + 1);
}

void WebHdfsFake::start() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    LoggedRequest r;
    r.method = req.method;
    const size_t q = req.target.find('?');
    r.rawPath = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    r.op = req.get_param_value("op");
    r.authorization = headerOf(req, "Authorization");
    r.bodyLength = req.body.size();
    bool failing = false, allowed = false;
    std::chrono::milliseconds wait{0};
    uint64_t reported = 0;
    bool hasReported = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto f = faults_.find(r.op);
      if (f != faults_.end()) failing = ++f->second.seen == f->second.nth;
      allowed = authorised(r.authorization == "<absent>" ? std::string() : r.authorization);
      wait = delay_;
      auto s = sizes_.find(req.path.substr(std::min(req.path.size(), sizeof kPrefix - 1)));
      if (s != sizes_.end()) {
        hasReported = true;
        reported = s->second;
      }
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    fs::path file;
    std::string relative;
    std::error_code ec;
    if (!allowed) {
      answerJson(res, 401, {{"RemoteException", {{"exception", "SecurityException"}}}});
    } else if (failing) {
      answerJson(res, 500, {{"RemoteException", {{"exception", "IOException"}}}});
    } else if (!fileOf(root_, req.path, file, relative)) {
      answerJson(res, 400, {{"RemoteException", {{"exception", "IllegalArgumentException"}}}});
    } else if (r.op == "GETFILESTATUS" && req.method == "GET") {
      if (!fs::exists(file, ec)) {
        notFound(res, relative);
      } else {
        const bool dir = fs::is_directory(file, ec);
        const uint64_t size = hasReported ? reported : dir ? 0 : uint64_t(fs::file_size(file, ec));
        answerJson(res, 200,
                   {{"FileStatus", {{"length", size}, {"type", dir ? "DIRECTORY" : "FILE"}, {"pathSuffix", ""}}}});
      }
    } else if (r.op == "OPEN" && req.method == "GET") {
      std::ifstream in(file, std::ios::binary);
      if (!in || fs::is_directory(file, ec)) {
        notFound(res, relative);
      } else {
        const uint64_t size = uint64_t(fs::file_size(file, ec));
        const uint64_t offset = req.has_param("offset") ? std::stoull(req.get_param_value("offset")) : 0;
        uint64_t length = req.has_param("length") ? std::stoull(req.get_param_value("length")) : size;
        if (offset > size) {
          answerJson(res, 400, {{"RemoteException", {{"exception", "EOFException"}}}});
        } else {
          length = std::min(length, size - offset);
          std::string bytes(length, '\0');
          in.seekg(std::streamoff(offset));
          in.read(bytes.data(), std::streamsize(length));
          res.status = 200;
          res.set_content(bytes, "application/octet-stream");
        }
      }
    } else if (r.op == "DELETE" && req.method == "DELETE") {
      // The root itself stays: only what lies under it goes.
      bool removed = false;
      if (file != root_ && fs::exists(file, ec)) {
        removed = req.get_param_value("recursive") == "true" ? fs::remove_all(file, ec) > 0 : fs::remove(file, ec);
      }
      answerJson(res, 200, {{"boolean", removed && !ec}});
    } else if (r.op == "MKDIRS" && req.method == "PUT") {
      fs::create_directories(file, ec);
      answerJson(res, 200, {{"boolean", !ec && fs::is_directory(file)}});
    } else if ((r.op == "CREATE" && req.method == "PUT") || (r.op == "APPEND" && req.method == "POST")) {
      if (req.get_param_value("data") != "true") {
        res.status = 307;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(port_) + req.target + "&data=true");
      } else if (r.op == "CREATE") {
        if (req.get_param_value("overwrite") != "true" && fs::exists(file, ec)) {
          answerJson(res, 403, {{"RemoteException", {{"exception", "FileAlreadyExistsException"}}}});
        } else {
          fs::create_directories(file.parent_path(), ec);
          std::ofstream out(file, std::ios::binary | std::ios::trunc);
          out.write(req.body.data(), std::streamsize(req.body.size()));
          res.status = out ? 201 : 500;
        }
      } else if (!fs::is_regular_file(file, ec)) {
        notFound(res, relative);
      } else {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(req.body.data(), std::streamsize(req.body.size()));
        res.status = out ? 200 : 500;
      }
    } else {
      answerJson(res, 400, {{"RemoteException", {{"exception", "UnsupportedOperationException"}}}});
    }
    r.status = res.status;
    std::lock_guard<std::mutex> g(lock_);
    log_.push_back(r);
  };
  server_->Get(".*", handle);
  server_->Put(".*", handle);
  server_->Post(".*", handle);
  server_->Delete(".*", handle);
  server_->set_payload_max_length(64u << 20);
  server_->set_read_timeout(30, 0);
  server_->set_write_timeout(30, 0);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace xqwebhdfsfake
