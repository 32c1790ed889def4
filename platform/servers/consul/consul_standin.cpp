/*
 * Scripts a fake Consul over the shared HTTP server: a value is base64-encoded, wrapped in a
 * one-entry JSON array and given as the answer to GET and PUT alike.
 */
#include "consul_standin.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace xqconsul {

void ConsulStandin::setAnswer(const std::string& path, int status, const std::string& body) {
  xq::test::ScriptedAnswer a;
  a.status = status;
  a.body = body;
  server_.setAnswer("GET", path, a);
  server_.setAnswer("PUT", path, a);
}

void ConsulStandin::setValue(const std::string& key, const std::string& value) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends: 4
  // bytes take 4 * 2 + 1 = 9, then the resize leaves 8.
  std::string encoded(4 * ((value.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  encoded.resize(static_cast<size_t>(n));
  const nlohmann::json body = nlohmann::json::array({{{"Key", key}, {"Value", encoded}}});
  setAnswer("/v1/kv/" + key, 200, body.dump());
}

}  // namespace xqconsul
