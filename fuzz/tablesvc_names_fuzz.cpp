// libFuzzer target: table names as the table-services modules quote them.
// The first byte chooses the module's rules (the table-services back end on
// SYNAPSE, on another platform or on TERADATA, or the universal publisher);
// the rest is the name. A name is either refused, or quoted into parts that
// split back into the same parts, each a complete quoted identifier with no
// closing quote left undoubled inside it.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/tablesvc_names_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/tablesvc_names_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql_names.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

char closeOf(char open) { return open == '[' ? ']' : open; }

// Whether the part is one complete quoted identifier of the opening quote
// it starts with: its closing quotes inside doubled, its last byte the
// close.
bool completeQuoted(const std::string& part) {
  if (part.size() < 3) return false;
  const char open = part[0];
  if (open != '"' && open != '[' && open != '`') return false;
  const char close = closeOf(open);
  if (part.back() != close) return false;
  for (size_t i = 1; i + 1 < part.size(); ++i) {
    if (part[i] != close) continue;
    if (i + 2 >= part.size() || part[i + 1] != close) return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  xqts::NameRules rules;
  switch (data[0] % 4) {
    case 0: rules = xqts::xqtsNameRules(true, false); break;
    case 1: rules = xqts::xqtsNameRules(false, false); break;
    case 2: rules = xqts::xqtsNameRules(false, true); break;
    default: rules = xqts::publishNameRules(); break;
  }
  const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<xqts::NamePart> parts;
  if (!xqts::splitName(name, rules, parts)) {
    check(parts.empty());
    check(xqts::quoteName(name, rules).empty());
    return 0;
  }
  check(!parts.empty() && parts.size() <= rules.maxParts);
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    check(completeQuoted(parts[i].quoted));
    if (i) joined += '.';
    joined += parts[i].quoted;
  }
  check(joined == xqts::quoteName(name, rules));
  // The quoted name splits back into the same parts, each kept as it is.
  std::vector<xqts::NamePart> again;
  xqts::NameRules all = rules;
  all.kept = xqts::kDoubleQuotes | xqts::kBrackets | xqts::kBackquotes;
  check(xqts::splitName(joined, all, again));
  check(again.size() == parts.size());
  for (size_t i = 0; i < parts.size(); ++i) check(again[i].text == parts[i].quoted && again[i].quoted == parts[i].quoted);
  return 0;
}
