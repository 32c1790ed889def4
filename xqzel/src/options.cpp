// The option string every client constructor accepts: options separated by
// white space, each a key with an optional "=" and value, no quoting.
#include <cstring>

#include "frame.h"

namespace zel {

namespace {
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

bool optionValue(const char* options, const char* key, const char** value, size_t* len) {
  if (!options || !key) return false;
  const size_t keyLen = std::strlen(key);
  const char* p = options;
  while (*p) {
    while (space(*p)) ++p;
    const char* k = p;
    while (*p && !space(*p) && *p != '=') ++p;
    const size_t kLen = static_cast<size_t>(p - k);
    const char* q = p;
    while (space(*q)) ++q;
    const bool hasValue = *q == '=';
    if (hasValue) {
      ++q;
      while (space(*q)) ++q;
      const char* v = q;
      while (*q && !space(*q)) ++q;
      p = q;
      if (kLen == keyLen && std::memcmp(k, key, keyLen) == 0) {
        *value = v;
        *len = static_cast<size_t>(q - v);
        return true;
      }
    } else if (kLen == keyLen && kLen > 0 && std::memcmp(k, key, keyLen) == 0) {
      return false;  // the first occurrence has no value
    }
    if (kLen == 0 && !hasValue && *p) ++p;
  }
  return false;
}

}  // namespace zel
