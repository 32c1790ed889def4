// Searching UTF-8 text: a substring, one character, the first character in or
// not in a set.
#include <cstring>

#include "text.h"
#include "xq/chars.h"
#include "xq/utf8field.h"

using namespace xq::u8field;

namespace {

constexpr int64_t NOT_FOUND = -1;

// Offset of the first occurrence of the m bytes of needle (m >= 1) at or
// after `from`: each occurrence of the first byte that leaves room for the
// rest is compared in full.
int64_t findBytes(const char* text, int64_t n, const char* needle, int64_t m, int64_t from) {
  const int64_t lastStart = n - m;
  while (from <= lastStart) {
    const int64_t hit = skMemScan(text + from, lastStart - from + 1, static_cast<uint8_t>(needle[0]));
    if (hit < 0) return NOT_FOUND;
    const int64_t at = from + hit;
    if (std::memcmp(text + at + 1, needle + 1, static_cast<size_t>(m - 1)) == 0) return at;
    from = at + 1;
  }
  return NOT_FOUND;
}

// Whether the character of len bytes at c is one of the set's characters.
bool inSet(const uint8_t* c, int64_t len, const uint8_t* set, int64_t setBytes) {
  for (int64_t k = 0; k < setBytes;) {
    const int64_t e = extent(set + k, setBytes - k);
    if (e == len && std::memcmp(c, set + k, static_cast<size_t>(len)) == 0) return true;
    k += e;
  }
  return false;
}

bool allAscii(const uint8_t* s, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (s[i] >= 0x80) return false;
  return true;
}

int64_t findChars(const char* text, int64_t n, const char* set, int64_t setBytes) {
  if (!text || n <= 0 || !set || setBytes <= 0) return NOT_FOUND;
  const uint8_t* s = bytes(text);
  const uint8_t* c = bytes(set);
  if (setBytes == 1 || extent(c, setBytes) == setBytes) return xqzsu8FindCharText(text, n, set, setBytes, 0);
  if (allAscii(c, setBytes)) {
    bool member[128] = {};
    for (int64_t k = 0; k < setBytes; ++k) member[c[k]] = true;
    for (int64_t i = 0; i < n; ++i)
      if (s[i] < 0x80 && member[s[i]]) return i;
    return NOT_FOUND;
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < setBytes;) {
      const int64_t e = extent(c + k, setBytes - k);
      if (e <= n - i && std::memcmp(s + i, c + k, static_cast<size_t>(e)) == 0) return i;
      k += e;
    }
  }
  return NOT_FOUND;
}

int64_t verify(const char* text, int64_t n, const char* set, int64_t setBytes) {
  if (!text || n <= 0) return NOT_FOUND;
  if (!set || setBytes <= 0) return 0;
  const uint8_t* s = bytes(text);
  for (int64_t i = 0; i < n;) {
    const int64_t e = extent(s + i, n - i);
    if (!inSet(s + i, e, bytes(set), setBytes)) return i;
    i += e;
  }
  return NOT_FOUND;
}

}  // namespace

extern "C" {

int64_t xqzsu8IndexText(const char* text, int64_t n, const char* needle, int64_t m, int32_t) {
  if (!needle || m <= 0) return 0;
  if (!text || n < m) return NOT_FOUND;
  return findBytes(text, n, needle, m, 0);
}

// The character's first byte begins no other character of well-formed text,
// so the first occurrence of its bytes is the first occurrence of the
// character.
int64_t xqzsu8FindCharText(const char* text, int64_t n, const char* ch, int64_t chBytes, int32_t) {
  if (!ch || chBytes <= 0) return 0;
  if (!text || n < chBytes) return NOT_FOUND;
  return findBytes(text, n, ch, chBytes, 0);
}

int64_t xqzsu8FindChars(const char* text, int64_t n, const char* set, int64_t setBytes) {
  return findChars(text, n, set, setBytes);
}
int64_t xqzsu8FindCharsText(const char* text, int64_t n, const char* set, int64_t setBytes) {
  return findChars(text, n, set, setBytes);
}

int64_t xqzsu8Verify(const char* text, int64_t n, const char* set, int64_t setBytes) {
  return verify(text, n, set, setBytes);
}
int64_t xqzsu8VerifyText(const char* text, int64_t n, const char* set, int64_t setBytes) {
  return verify(text, n, set, setBytes);
}

}  // extern "C"
