// The Spark properties parser: key=value entries from a text of lines.
#include <cerrno>
#include <cstring>
#include <string_view>

#include "util_pool.h"
#include "zovutil.h"

using zovutil::freeTokens;
using zovutil::poolAlloc;

namespace {

// Walks the text line by line, has parseLine cut each line into a key and a value that still point
// into the caller's text, and copies the pair as one "key=value" string into a pool array that
// doubles when full. Lines without a key are skipped. No null entry follows the last one, so
// callers must go by the count. A missing text or count and a failed allocation return null with
// errno set, while a text without entries returns null with count 0 and no errno.
constexpr int64_t kInitialRoom = 8;

// The standard white-space characters but the line feed, which ends lines.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "key=value" of one line, or an empty key for a line that gives no entry.
void parseLine(std::string_view line, std::string_view* key, std::string_view* value) {
  *key = {};
  *value = {};
  line = trim(line);
  if (line.empty() || line.front() == '#') return;
  size_t end = 0;
  while (end < line.size() && line[end] != '=' && !isBlank(line[end])) ++end;
  *key = line.substr(0, end);
  std::string_view rest = line.substr(end);
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  // Only one '=' is dropped, and blanks alone also separate: "a b=c" gives key "a" and value
  // "b=c", "a==b" gives "=b", and a bare "a" becomes the entry "a=".
  if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
  *value = trim(rest);
}

}  // namespace

extern "C" {

char** utilParseSparkPropertiesFromString(XQPool* pool, const char* text, int64_t* count) {
  if (!text || !count) {
    errno = EINVAL;
    return nullptr;
  }
  *count = 0;
  char** entries = nullptr;
  int64_t room = 0, n = 0;
  bool failed = false;
  std::string_view rest(text);
  while (!rest.empty() && !failed) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    std::string_view key, value;
    parseLine(line, &key, &value);
    if (key.empty()) continue;
    if (n == room) {
      const int64_t grown = room ? 2 * room : kInitialRoom;
      auto** moved = static_cast<char**>(zovutil::poolRealloc(pool, entries, size_t(grown) * sizeof(char*)));
      // On failure entries keeps the old array, which the cleanup after the loop still has to
      // free.
      if (!(failed = !moved)) {
        entries = moved;
        room = grown;
      }
    }
    auto* entry = failed ? nullptr : static_cast<char*>(poolAlloc(pool, key.size() + value.size() + 2));
    if (!entry) {
      failed = true;
      continue;
    }
    std::memcpy(entry, key.data(), key.size());
    entry[key.size()] = '=';
    std::memcpy(entry + key.size() + 1, value.data(), value.size());
    entry[key.size() + 1 + value.size()] = '\0';
    entries[n++] = entry;
  }
  if (failed) {
    freeTokens(pool, entries, n);
    errno = ENOMEM;
    return nullptr;
  }
  *count = n;
  return entries;
}

}  // extern "C"
