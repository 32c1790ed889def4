// The helper's text operations: the one-statement check of user Scala code,
// trimming, searching, and small texts in the caller's pool.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "helper.h"
#include "oqa_module.h"
#include "util_pool.h"
#include "xq/status.h"

using zovutil::poolAlloc;

namespace helper {

namespace {

// White space as the C locale's isspace knows it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

unsigned char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

// A semicolon stands outside any string literal when the double quotes
// before it (counted from the start, stopping at the text's first NUL) and
// after it (up to the NUL that ends its part of the text, or the given
// length) are both even in number. One pass over each NUL-separated part.
bool semicolonOutsideLiterals(const char* text, int64_t length) {
  int64_t quotesBeforeFirstNul = -1;  // known once the first part is counted
  for (int64_t start = 0; start < length;) {
    const void* nul = std::memchr(text + start, '\0', size_t(length - start));
    const int64_t end = nul ? static_cast<const char*>(nul) - text : length;
    int64_t partQuotes = 0;
    for (int64_t i = start; i < end; ++i) partQuotes += text[i] == '"';
    int64_t seen = 0;
    for (int64_t j = start; j < end; ++j) {
      if (text[j] == '"') {
        ++seen;
      } else if (text[j] == ';') {
        const int64_t before = quotesBeforeFirstNul < 0 ? seen : quotesBeforeFirstNul;
        const int64_t after = partQuotes - seen;
        if (before % 2 == 0 && after % 2 == 0) return true;
      }
    }
    if (quotesBeforeFirstNul < 0) quotesBeforeFirstNul = partQuotes;
    start = end + 1;
  }
  return false;
}

bool holdsLineBreak(const char* text, int64_t length) {
  for (int64_t i = 0; i < length; ++i)
    if (text[i] == '\n' || text[i] == '\f' || text[i] == '\r') return true;
  return false;
}

}  // namespace

XQStatus checkScalaCode(XQJnl* jnl, const char* text, int64_t length) {
  if (!text || length <= 0) return 0;
  if (!semicolonOutsideLiterals(text, length) && !holdsLineBreak(text, length)) return 0;
  return oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_SCALA_MULTI_STATEMENT);
}

XQStatus copyStringToXQMemory(XQPool* pool, const char* text, int64_t length, char** out) {
  if (!text || length == 0) return 0;
  if (length < 0 || !out) return XQS_INVALID;
  char* copy = zovutil::poolCopy(pool, text, size_t(length));
  if (!copy) return XQS_NOMEM;
  *out = copy;
  return 0;
}

char* trimSpaces(char* text) {
  if (!text || !*text) return text;
  size_t kept = std::strlen(text);
  while (kept > 0 && isSpace(text[kept - 1])) --kept;
  text[kept] = '\0';
  while (isSpace(*text)) ++text;
  return text;
}

int32_t indexOf(const char* text, int32_t length, char c) {
  if (!text || length <= 0) return -1;
  const void* found = std::memchr(text, c, size_t(length));
  return found ? int32_t(static_cast<const char*>(found) - text) : -1;
}

int32_t existsUTF8SubstringCaseInsen(const char* text, int64_t length, const char* pattern, int64_t patternLength) {
  if (patternLength <= 0) return 1;
  if (!text || !pattern || patternLength > length) return 0;
  // Knuth-Morris-Pratt over the lower-cased bytes: linear in both lengths.
  std::vector<int64_t> border;
  try {
    border.assign(size_t(patternLength), 0);
  } catch (const std::bad_alloc&) {
    for (int64_t at = 0; at + patternLength <= length; ++at) {
      int64_t k = 0;
      while (k < patternLength && lower(text[at + k]) == lower(pattern[k])) ++k;
      if (k == patternLength) return 1;
    }
    return 0;
  }
  for (int64_t i = 1, k = 0; i < patternLength; ++i) {
    while (k > 0 && lower(pattern[i]) != lower(pattern[k])) k = border[size_t(k - 1)];
    if (lower(pattern[i]) == lower(pattern[k])) ++k;
    border[size_t(i)] = k;
  }
  for (int64_t i = 0, k = 0; i < length; ++i) {
    while (k > 0 && lower(text[i]) != lower(pattern[k])) k = border[size_t(k - 1)];
    if (lower(text[i]) == lower(pattern[k])) ++k;
    if (k == patternLength) return 1;
  }
  return 0;
}

XQStatus concatUTF8Str(XQPool* pool, const char* first, const char* second, char** out) {
  if (!pool || !out) return XQS_INVALID;
  const size_t a = first ? std::strlen(first) : 0, b = second ? std::strlen(second) : 0;
  if (a > INT32_MAX || b > INT32_MAX) return XQS_INVALID;
  auto* joined = static_cast<char*>(poolAlloc(pool, a + b + 1, true));
  if (!joined) return XQS_NOMEM;
  if (a) std::memcpy(joined, first, a);
  if (b) std::memcpy(joined + a, second, b);
  *out = joined;
  return 0;
}

XQStatus intToUTF8Str(XQPool* pool, int32_t value, char** out) {
  if (!pool || !out) return XQS_INVALID;
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", value);
  auto* text = static_cast<char*>(poolAlloc(pool, size_t(n) + 1, true));
  if (!text) return XQS_NOMEM;
  std::memcpy(text, digits, size_t(n));
  *out = text;
  return 0;
}

}  // namespace helper
