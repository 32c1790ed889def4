// The connection-options grammar: one scan over a text's entries, keys and
// values, never reading past the text's length.
#include "option_grammar.h"

#include <cstring>

#include "xq/utf8.h"

namespace dbconopts {

namespace {

// A lookup rescans the text from its start: findOption walks the entries for one name, and
// findAlias repeats that walk for each name of a table until one hits. Found values are views into
// the caller's text, not copies, so that text must outlive them. A miss leaves the output view
// unwritten.
bool sameName(std::string_view key, std::string_view name) {
  return key.size() == name.size() &&
         xqzsu8NormEqual(key.data(), int64_t(key.size()), name.data(), int64_t(name.size())) != 0;
}

}  // namespace

bool findOption(std::string_view text, std::string_view name, char separator, std::string_view* value) {
  bool found = false;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && text[i] == separator) ++i;
    if (i >= n) break;
    const size_t keyStart = i;
    while (i < n && text[i] != '=' && text[i] != ' ' && text[i] != separator) ++i;
    const std::string_view key = text.substr(keyStart, i - keyStart);
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) break;
    // With separator ";", "A B=1" drops A and stops here on B, which the next round reads as a
    // key.
    if (text[i] != '=') continue;  // the key is dropped; the scan goes on here
    ++i;
    while (i < n && text[i] == ' ') ++i;
    std::string_view entryValue;
    if (i < n && (text[i] == '\'' || text[i] == '"')) {
      const size_t close = text.find(text[i], i + 1);
      // A match found before the unclosed quote still counts.
      if (close == std::string_view::npos) break;  // an unclosed quote ends the scan
      // For A='x y' the quotes are at 2 and 6, so three bytes from 3 are taken.
      entryValue = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const size_t start = i;
      while (i < n && text[i] != separator) ++i;
      entryValue = text.substr(start, i - start);
      while (!entryValue.empty() && entryValue.back() == ' ') entryValue.remove_suffix(1);
    }
    if (sameName(key, name)) {
      *value = entryValue;
      found = true;
    }
  }
  return found;
}

// Table order beats text order: with aliases UID, USER the text "UID=b USER=a" gives b, although
// USER comes last.
bool findAlias(std::string_view text, const char* const* aliases, char separator, std::string_view* value) {
  for (const char* const* a = aliases; a && *a; ++a)
    if (findOption(text, *a, separator, value)) return true;
  return false;
}

bool propertiesOf(std::string_view text, char separator, std::string_view* properties) {
  const size_t at = text.find(separator);
  // Without this test npos + 1 would wrap to 0 and the whole text would pass as properties.
  if (at == std::string_view::npos) return false;
  *properties = text.substr(at + 1);
  return true;
}

int32_t positiveNumber(std::string_view value) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i == value.size()) return 0;
  int64_t number = 0;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return 0;
    number = number * 10 + (value[i] - '0');
    // Testing after every digit keeps the 64-bit sum from overflowing on long input; 2147483648
    // already gives 0.
    if (number > INT32_MAX) return 0;
  }
  return negative || number < 1 ? 0 : int32_t(number);
}

}  // namespace dbconopts
