// Splitting texts into token arrays, and database object names into parts.
//
// Each splitter walks its text twice with the same visitor: once to count
// the entries, once to copy them into the array, so that nothing but the
// array and its tokens is allocated.
#include <cstring>
#include <string_view>

#include "util_pool.h"
#include "zovutil.h"

using zovutil::freeTokens;
using zovutil::poolAlloc;
using zovutil::poolCopy;

namespace {

// One entry of a token array: a text, or a null entry.
struct Entry {
  const char* text;  // null for a null entry
  size_t length;
};

// Runs the walk twice: counts its entries, then copies them into a
// zero-filled array with a null entry after the last. Null with count 0
// when the walk gives nothing or an allocation fails.
template <class Walk>
char** collect(XQPool* pool, int64_t* count, Walk walk) {
  int64_t n = 0;
  walk([&](Entry) { ++n; });
  if (n == 0) return nullptr;
  auto** tokens = static_cast<char**>(poolAlloc(pool, size_t(n + 1) * sizeof(char*), true));
  if (!tokens) return nullptr;
  int64_t i = 0;
  bool failed = false;
  walk([&](Entry e) {
    if (failed) return;
    if (e.text && !(tokens[i] = poolCopy(pool, e.text, e.length))) failed = true;
    ++i;
  });
  if (failed) {
    freeTokens(pool, tokens, n);
    return nullptr;
  }
  *count = n;
  return tokens;
}

// A NUL-terminated copy of the text with every backquote removed.
char* withoutBackquotes(XQPool* pool, std::string_view text) {
  auto* out = static_cast<char*>(poolAlloc(pool, text.size() + 1));
  if (!out) return nullptr;
  size_t n = 0;
  for (char c : text)
    if (c != '`') out[n++] = c;
  out[n] = '\0';
  return out;
}

// An array of the parts, each without backquotes; null on failure.
char** unquotedParts(XQPool* pool, std::initializer_list<std::string_view> parts, int64_t* count) {
  const auto n = int64_t(parts.size());
  auto** out = static_cast<char**>(poolAlloc(pool, size_t(n + 1) * sizeof(char*), true));
  if (!out) return nullptr;
  int64_t i = 0;
  for (std::string_view part : parts) {
    if (!(out[i++] = withoutBackquotes(pool, part))) {
      freeTokens(pool, out, n);
      return nullptr;
    }
  }
  *count = n;
  return out;
}

}  // namespace

extern "C" {

char** utilTokenizeString(XQPool* pool, const char* text, char separator, int64_t* count) {
  if (!count) return nullptr;
  *count = 0;
  if (!text || !*text || separator == '\0') return nullptr;
  return collect(pool, count, [&](auto&& emit) {
    const char* p = text;
    if (*p == separator) emit(Entry{nullptr, 0});
    for (;;) {
      while (*p == separator) ++p;
      if (!*p) break;
      const char* start = p;
      while (*p && *p != separator) ++p;
      emit(Entry{start, size_t(p - start)});
    }
  });
}

char** utilTokenizeString2(XQPool* pool, const char* text, char separator, int64_t* count) {
  if (!count) return nullptr;
  *count = 0;
  if (!text || !*text || separator == '\0') return nullptr;
  // A text that ends inside quotes gives nothing.
  char quote = '\0';
  for (const char* p = text; *p; ++p) {
    if (quote ? *p == quote : (*p == '\'' || *p == '"')) quote = quote ? '\0' : *p;
  }
  if (quote) return nullptr;
  return collect(pool, count, [&](auto&& emit) {
    char open = '\0';
    const char* start = text;
    for (const char* p = text;; ++p) {
      if (*p == '\0' || (!open && *p == separator)) {
        const size_t n = size_t(p - start);
        emit(Entry{n ? start : nullptr, n});
        if (*p == '\0') break;
        start = p + 1;
      } else if (open ? *p == open : (*p == '\'' || *p == '"')) {
        open = open ? '\0' : *p;
      }
    }
  });
}

char** utilSplitString(XQPool* pool, const char* text, const char* delimiters, int64_t* count) {
  if (!count) return nullptr;
  *count = 0;
  if (!text || !*text || !delimiters || !*delimiters) return nullptr;
  return collect(pool, count, [&](auto&& emit) {
    const char* start = text;
    for (const char* p = text;; ++p) {
      if (*p == '\0' || std::strchr(delimiters, *p)) {
        emit(Entry{start, size_t(p - start)});
        if (*p == '\0') break;
        start = p + 1;
      }
    }
  });
}

int64_t utilCountChar(const char* text, char c) {
  int64_t n = 0;
  for (const char* p = text; p && *p; ++p) n += *p == c;
  return n;
}

char** utilSanitizeDatabaseObjectNames(XQPool* pool, const char* name, int64_t* count) {
  if (!count) return nullptr;
  *count = 0;
  if (!name) return nullptr;
  const std::string_view n(name);
  if (n.find('.') == std::string_view::npos) return unquotedParts(pool, {n}, count);
  // A dot next to a backquote separates a quoted database from its object.
  for (std::string_view separator : {"`.`", "`.", ".`"}) {
    const size_t at = n.find(separator);
    if (at == std::string_view::npos) continue;
    const size_t dot = at + separator.find('.');
    return unquotedParts(pool, {n.substr(0, dot), n.substr(dot + 1)}, count);
  }
  // One quoted name that holds dots.
  if (utilCountChar(name, '`') == 2) return unquotedParts(pool, {n}, count);
  return utilSplitString(pool, name, ".", count);
}

}  // extern "C"
