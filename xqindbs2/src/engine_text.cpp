// The engine utilities' helpers over NUL-terminated UTF-8 text.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util_pool.h"
#include "zovjzutilities.h"

using zovutil::poolAlloc;

namespace {

// A pool copy of length bytes, terminated, or from malloc without a pool.
char* copyOf(const char* text, size_t length, XQPool* pool) {
  auto* copy = static_cast<char*>(pool ? poolAlloc(pool, length + 1) : std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

extern "C" {

char* utilGetString(char* text, int32_t* length, int32_t* end) {
  if (length) *length = 0;
  if (end) *end = 0;
  if (!text) return nullptr;
  // The count: an optional sign and decimal digits.
  size_t at = 0;
  bool negative = false;
  if (text[at] == '-' || text[at] == '+') negative = text[at++] == '-';
  const size_t digits = at;
  int64_t n = 0;
  for (; text[at] >= '0' && text[at] <= '9'; ++at)
    if (n <= INT32_MAX) n = n * 10 + (text[at] - '0');
  if (at == digits) return nullptr;
  if (negative) n = -n;
  const int64_t p = text[at] == ':' ? int64_t(at) + 1 : 0;
  int64_t k;
  if (n > 0) {
    // The count comes from the text itself: the bytes it names must be there.
    if (n > INT32_MAX - p || ::strnlen(text + p, size_t(n)) < size_t(n)) return nullptr;
    k = n;
  } else {
    k = int64_t(std::strcspn(text + p, " "));
    if (k == 0 || k > INT32_MAX - p) return nullptr;
  }
  if (length) *length = int32_t(k);
  if (end) *end = int32_t(p + k);
  return text + p;
}

int32_t utilIndexOf(const char* text, int32_t start, char c) {
  if (!text || start < 0) return -1;
  for (int32_t i = 0; text[start + i] && text[start + i] != '\n'; ++i)
    if (text[start + i] == c) return i;
  return -1;
}

int32_t utilIndexOfByLength(const char* text, int32_t length, int32_t start, char c) {
  if (!text || start < 0 || start >= length) return -1;
  const void* hit = std::memchr(text + start, c, size_t(length - start));
  return hit ? int32_t(static_cast<const char*>(hit) - (text + start)) : -1;
}

int32_t utilIsFilledWithSpaces(const char* bytes, int32_t length) {
  if (length <= 0) return 1;
  if (!bytes) return 0;
  for (int32_t i = 0; i < length; ++i)
    if (bytes[i] != ' ') return 0;
  return 1;
}

void utilToUpper(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

char* utilDupString(const char* text, int64_t length, XQPool* pool) {
  if (!text || length < 0) return nullptr;
  return copyOf(text, length == 0 ? std::strlen(text) : size_t(length), pool);
}

char* utilDuplicateString(XQPool* pool, const char* text, int64_t length) {
  if (!text || length <= 0 || !pool) return nullptr;
  return copyOf(text, size_t(length), pool);
}

char* utilCopyCharToXQMemory(const char* text, XQPool* pool) {
  if (!text || !pool) return nullptr;
  return copyOf(text, std::strlen(text), pool);
}

int32_t utilStripCharacter(char** text, char c) {
  if (!text || !*text || c == '\0') return 0;
  char* to = *text;
  int32_t removed = 0;
  for (const char* from = *text; *from; ++from) {
    if (*from == c) ++removed;
    else *to++ = *from;
  }
  *to = '\0';
  return removed;
}

}  // extern "C"
