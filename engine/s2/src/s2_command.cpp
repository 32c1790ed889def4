// The command grammar of the engine call.
#include "s2_command.h"

#include <new>

#include "xq/status.h"

namespace s2 {

// Builds the text in a local string and hands it over only when complete, so every failure leaves
// the caller's command empty.
XQStatus buildCommand(std::string_view verb, const std::vector<CommandKey>& keys, std::string* command) {
  command->clear();
  try {
    std::string out(verb);
    for (const CommandKey& k : keys) {
      if (!k.value || k.length <= 0) continue;
      const std::string_view value(k.value, size_t(k.length));
      if (value.find('"') != std::string_view::npos) return XQS_INVALID;
      // Key db with value x adds a space and then db="x".
      out.append(" ").append(k.key).append("=\"").append(value).append("\"");
    }
    *command = std::move(out);
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
  return 0;
}

}  // namespace s2
