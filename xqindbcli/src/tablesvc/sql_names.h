// Caller-given table names as identifiers in statements: a qualified name
// split into its parts at the dots outside quotes, each part either kept as
// one complete quoted identifier or quoted in the platform's quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xqts {

// The quote forms a module keeps as they stand.
enum QuoteForms : unsigned {
  kDoubleQuotes = 1,  // "name", with "" inside
  kBrackets = 2,      // [name], with ]] inside
  kBackquotes = 4,    // `name`, with `` inside
};

struct NameRules {
  unsigned kept;      // QuoteForms kept as they stand
  char open, close;   // the platform's quotes for every other part
  size_t maxParts;    // parts a name may have
};

// The rules of the modules: the table-services back end keeps all three
// forms and quotes in brackets on SYNAPSE, else in double quotes; the
// universal publisher keeps quotes and backquotes and quotes in double
// quotes. Teradata names have at most two parts, the others three.
NameRules xqtsNameRules(bool synapse, bool teradata);
NameRules publishNameRules();

struct NamePart {
  std::string text;    // as the caller wrote it
  std::string quoted;  // as a statement takes it
};

// The parts of the name; false, with no parts, for an empty name or part, a
// part that begins with a kept quote but is not one complete quoted
// identifier followed by a dot or the end, or too many parts.
bool splitName(std::string_view name, const NameRules& rules, std::vector<NamePart>& parts);

// The name as a statement takes it: its quoted parts joined by dots; empty
// when splitName refuses it.
std::string quoteName(std::string_view name, const NameRules& rules);

}  // namespace xqts
