// The command grammar of the engine call: the verb, then " key=\"value\""
// for each key with a value, in the caller's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xq/types.h"

namespace s2 {

// One key of a command; a null or empty value is left out.
struct CommandKey {
  const char* key;
  const char* value;
  int64_t length;  // of the value
};

// The command text; a value holding a double quote refuses the whole
// command (0x803FC003, the text left empty), as the engine's parser could
// not tell its end. 0x803FC002 when the text cannot be had.
XQStatus buildCommand(std::string_view verb, const std::vector<CommandKey>& keys, std::string* command);

}  // namespace s2
