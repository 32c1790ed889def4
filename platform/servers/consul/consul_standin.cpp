#include "consul_standin.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <chrono>

namespace xqconsul {

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "<absent>";
}

ConsulStandin::ConsulStandin() : server_(std::make_unique<httplib::Server>()) { start(); }

ConsulStandin::ConsulStandin(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  start();
}

ConsulStandin::~ConsulStandin() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ConsulStandin::address() const {
  return std::string(tls_ ? "https://" : "http://") + "127.0.0.1:" + std::to_string(port_);
}

void ConsulStandin::start() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    for (const auto& [k, v] : req.params) r.query += (r.query.empty() ? "" : "&") + k + (v.empty() ? "" : "=" + v);
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    Answer a{404, ""};
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(r);
      auto it = answers_.find(req.path);
      if (it != answers_.end()) a = it->second;
    }
    res.status = a.status;
    res.set_content(a.body, "application/json");
  };
  server_->Get(".*", handle);
  server_->Put(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ConsulStandin::setAnswer(const std::string& path, int status, const std::string& body) {
  std::lock_guard<std::mutex> g(lock_);
  answers_[path] = Answer{status, body};
}

void ConsulStandin::setValue(const std::string& key, const std::string& value) {
  std::string encoded(4 * ((value.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  encoded.resize(static_cast<size_t>(n));
  const nlohmann::json body = nlohmann::json::array({{{"Key", key}, {"Value", encoded}}});
  setAnswer("/v1/kv/" + key, 200, body.dump());
}

void ConsulStandin::clear() {
  std::lock_guard<std::mutex> g(lock_);
  answers_.clear();
  requests_.clear();
}

std::vector<RecordedRequest> ConsulStandin::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

}  // namespace xqconsul
