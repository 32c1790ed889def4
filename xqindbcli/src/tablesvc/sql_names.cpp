// Quoting of caller-given table names.
#include "sql_names.h"

namespace xqts {

NameRules xqtsNameRules(bool synapse, bool teradata) {
  NameRules r{kDoubleQuotes | kBrackets | kBackquotes, '"', '"', teradata ? size_t(2) : size_t(3)};
  if (synapse) {
    r.open = '[';
    r.close = ']';
  }
  return r;
}

NameRules publishNameRules() { return NameRules{kDoubleQuotes | kBackquotes, '"', '"', 3}; }

namespace {
// The closing quote of a kept form that opens with c, or 0.
char closingOf(char c, unsigned kept) {
  if (c == '"' && (kept & kDoubleQuotes)) return '"';
  if (c == '[' && (kept & kBrackets)) return ']';
  if (c == '`' && (kept & kBackquotes)) return '`';
  return 0;
}

std::string quotePart(std::string_view text, char open, char close) {
  std::string out(1, open);
  for (char c : text) {
    out.push_back(c);
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}
}  // namespace

bool splitName(std::string_view name, const NameRules& rules, std::vector<NamePart>& parts) {
  parts.clear();
  size_t i = 0;
  while (true) {
    if (parts.size() == rules.maxParts) {
      parts.clear();
      return false;
    }
    const size_t start = i;
    if (i < name.size() && closingOf(name[i], rules.kept)) {
      // One complete quoted identifier: doubled closing quotes inside, and
      // nothing but a dot or the end after its close.
      const char close = closingOf(name[i], rules.kept);
      ++i;
      bool closed = false;
      while (i < name.size()) {
        if (name[i] == close) {
          if (i + 1 < name.size() && name[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        ++i;
      }
      // An identifier of nothing between its quotes is an empty part.
      if (!closed || i - start == 2 || (i < name.size() && name[i] != '.')) {
        parts.clear();
        return false;
      }
      const std::string text(name.substr(start, i - start));
      parts.push_back(NamePart{text, text});
    } else {
      while (i < name.size() && name[i] != '.') ++i;
      if (i == start) {
        parts.clear();
        return false;
      }
      const std::string_view text = name.substr(start, i - start);
      parts.push_back(NamePart{std::string(text), quotePart(text, rules.open, rules.close)});
    }
    if (i == name.size()) return true;
    ++i;  // the dot
  }
}

std::string quoteName(std::string_view name, const NameRules& rules) {
  std::vector<NamePart> parts;
  if (!splitName(name, rules, parts)) return std::string();
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('.');
    out += parts[k].quoted;
  }
  return out;
}

}  // namespace xqts
