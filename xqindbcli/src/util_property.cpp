// Setting one name=value pair in a ";"-separated property text.
#include <cstring>
#include <string_view>

#include "util_pool.h"
#include "xq/utf8.h"
#include "zovutil.h"

namespace {

// Sets one name in a ";"-separated property text and returns the result as a new pool block,
// leaving the input as it was. utilReplaceProperty compares the trimmed key of each entry and lets
// join rebuild the text, either around the first match's old value or with the pair added at the
// end.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}

// The pieces joined into a NUL-terminated pool block, with ";" after them
// when the last piece does not end with one.
char* join(XQPool* pool, std::initializer_list<std::string_view> pieces) {
  // Starts at 1 for the NUL; the separator's byte is added only when it will be written.
  size_t total = 1;
  std::string_view last;
  for (std::string_view p : pieces) {
    total += p.size();
    if (!p.empty()) last = p;
  }
  const bool closed = !last.empty() && last.back() == ';';
  auto* out = static_cast<char*>(zovutil::poolAlloc(pool, total + (closed ? 0 : 1)));
  if (!out) return nullptr;
  size_t at = 0;
  for (std::string_view p : pieces) {
    std::memcpy(out + at, p.data(), p.size());
    at += p.size();
  }
  if (!closed) out[at++] = ';';
  out[at] = '\0';
  return out;
}

}  // namespace

extern "C" {

char* utilReplaceProperty(const char* text, int64_t textLength, const char* name, const char* value,
                          XQPool* pool) {
  if (!text || !name || !value || !pool || textLength < 0) return nullptr;
  const std::string_view all(text, size_t(textLength)), n(name), v(value);
  for (size_t start = 0; start < all.size();) {
    // The last entry may lack its ";", in which case find returns npos and the text's size bounds
    // it.
    const size_t end = std::min(all.find(';', start), all.size());
    const std::string_view entry = all.substr(start, end - start);
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = trim(entry.substr(0, eq));
      // Setting B to 9 in "A=1;B=2" keeps "A=1;B=", adds "9", and join closes it as "A=1;B=9;".
      if (key.size() == n.size() && xqzsu8NormEqual(key.data(), int64_t(key.size()), name, int64_t(n.size())))
        return join(pool, {all.substr(0, start + eq + 1), v, all.substr(end)});
    }
    start = end + 1;
  }
  // A separator is put in only where one is lacking: "A=1" becomes "A=1;B=2;", and an empty text
  // becomes "B=2;".
  return join(pool, {all, all.empty() || all.back() == ';' ? "" : ";", n, "=", v});
}

}  // extern "C"
