// The request logs the Python test servers write: one JSON object a line,
// with the request's body in hexadecimal under "body".
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace xq::test {

// Every logged request, its body's bytes decoded into the member `bodyAs`
// (which may be "body" itself).
inline std::vector<nlohmann::json> readRequestLog(const std::string& path, const char* bodyAs) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    nlohmann::json r = nlohmann::json::parse(line);
    const std::string hex = r["body"];
    std::string body;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      body.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    r[bodyAs] = body;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace xq::test
