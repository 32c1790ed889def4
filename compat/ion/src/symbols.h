// The first id of each symbol text, hashed: a reader's local symbols and a
// loaded symbol table look names up through it, so n look-ups cost O(n).
#ifndef XQION_SYMBOLS_H
#define XQION_SYMBOLS_H

#include <xqion/ion.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace xqion {

class SymbolIds {
 public:
  // Keeps the first id a text is given.
  void add(const std::string &text, SID sid) { ids_.emplace(text, sid); }
  SID find(std::string_view text) const {
    auto it = ids_.find(text);
    return it == ids_.end() ? UNKNOWN_SID : it->second;
  }
  void clear() { ids_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, SID, Hash, std::equal_to<>> ids_;
};

}  // namespace xqion
#endif
