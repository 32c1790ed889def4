// libFuzzer target: the engine command built from arbitrary key values. The
// input's bytes up to each NUL are the values of keys k0, k1, ... in order
// (an empty value is absent). A value holding a double quote refuses the
// command; otherwise the command is the verb and, for each present value in
// key order, " kN=\"value\"", so each value appears once between its quotes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "s2_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> values(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) values.emplace_back();
    else values.back().push_back(char(data[i]));
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < values.size(); ++i) names.push_back("k" + std::to_string(i));
  std::vector<s2::CommandKey> keys;
  std::vector<std::unique_ptr<char[]>> blocks;
  bool quoted = false;
  for (size_t i = 0; i < values.size(); ++i) {
    // Each value lives in a block of exactly its length, without a
    // terminator, so that a read past it is caught.
    blocks.emplace_back(new char[values[i].size() ? values[i].size() : 1]);
    std::memcpy(blocks.back().get(), values[i].data(), values[i].size());
    keys.push_back({names[i].c_str(), values[i].empty() ? nullptr : blocks.back().get(), int64_t(values[i].size())});
    quoted = quoted || values[i].find('"') != std::string::npos;
  }
  std::string command = "left over";
  const XQStatus status = s2::buildCommand("RUNMODEL", keys, &command);
  if (quoted) {
    if (status != 0x803FC003 || !command.empty()) std::abort();
    return 0;
  }
  if (status != 0) std::abort();
  std::string expected = "RUNMODEL";
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].empty()) expected += " " + names[i] + "=\"" + values[i] + "\"";
  if (command != expected) std::abort();
  return 0;
}
