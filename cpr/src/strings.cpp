// Pool strings: duplication, building, concatenation, and the tokenizer.
#include <cstring>

#include "pool.h"
#include "xq/chars.h"

using namespace cpr;

namespace {

// Frees the old output, then copies n units and a 0 unit into a new block.
template <class Unit>
XQStatus ndup(XQPool* pool, Unit** out, int64_t* outLen, const Unit* src, int64_t n) {
  if (!out) return XQS_INVALID;
  // A null source counts as success with no text, whatever the pool and n are.
  if (!src) {
    *out = nullptr;
    if (outLen) *outLen = 0;
    return 0;
  }
  if (!pool || n < 0) return XQS_INVALID;
  // The old block is gone before src is read, so src must not point into it, and *out must be null
  // or a block of this pool.
  if (*out) poolFree(pool, *out);
  *out = nullptr;
  auto* copy = static_cast<Unit*>(poolAlloc(pool, static_cast<size_t>(n + 1) * sizeof(Unit)));
  if (!copy) return XQS_NOMEM;
  if (n > 0) std::memcpy(copy, src, static_cast<size_t>(n) * sizeof(Unit));
  copy[n] = 0;
  *out = copy;
  if (outLen) *outLen = n;
  return 0;
}

template <class Unit>
int64_t length(const Unit* text) {
  if constexpr (sizeof(Unit) == 1) return skStrLen(text);
  else return skStrTLen(text);
}

// Grows the string by the source in one reallocation; on failure the string
// and its length stay as they were.
template <class Unit>
Unit* concat(XQPool* pool, Unit** str, int64_t* len, const Unit* src, int64_t srcLen) {
  if (!pool || !str || srcLen < 0) return nullptr;
  // A positive *len is taken as the current length without measuring; a null or zero one makes the
  // string be measured. A null *str counts as empty.
  const int64_t old = *str ? (len && *len > 0 ? *len : length(*str)) : 0;
  // A length of 0 means "measure it", so src must then end in a 0 unit.
  if (srcLen == 0) srcLen = length(src);
  // Appending "cde" to "ab" asks for 2 + 3 + 1 = 6 units.
  auto* grown = static_cast<Unit*>(poolRealloc(pool, *str, static_cast<size_t>(old + srcLen + 1) * sizeof(Unit)));
  if (!grown) return nullptr;
  if (srcLen > 0) std::memcpy(grown + old, src, static_cast<size_t>(srcLen) * sizeof(Unit));
  grown[old + srcLen] = 0;
  *str = grown;
  if (len) *len = old + srcLen;
  return grown;
}

}  // namespace

extern "C" {

XQStatus cpr_str_ndup(XQPool* pool, char** out, int64_t* outLen, const char* src, int64_t n) {
  return ndup(pool, out, outLen, src, n);
}

XQStatus cpr_wstr_ndup(XQPool* pool, XQChar** out, int64_t* outLen, const XQChar* src, int64_t n) {
  return ndup(pool, out, outLen, src, n);
}

char* cpr_str_build(XQPool* pool, char** str, int64_t* len, int count, ...) {
  if (!pool || !str) return nullptr;
  const auto n = static_cast<uint16_t>(count);
  va_list ap;
  va_start(ap, count);
  int64_t sum = 0;
  // The first pass over the arguments only adds up lengths, so that one reallocation is enough.
  // The list is then started afresh for the copying pass.
  for (uint16_t i = 0; i < n; ++i) sum += skStrLen(va_arg(ap, const char*));
  va_end(ap);
  // The old length is measured from the text; *len is output only here.
  const int64_t old = skStrLen(*str);
  auto* grown = static_cast<char*>(poolRealloc(pool, *str, static_cast<size_t>(old + sum + 1)));
  if (!grown) return nullptr;
  int64_t at = old;
  va_start(ap, count);
  for (uint16_t i = 0; i < n; ++i) {
    const char* piece = va_arg(ap, const char*);
    const int64_t k = skStrLen(piece);
    if (k > 0) std::memcpy(grown + at, piece, static_cast<size_t>(k));
    at += k;
  }
  va_end(ap);
  grown[at] = 0;
  *str = grown;
  if (len) *len = at;
  return grown;
}

char* cpr_strcat(XQPool* pool, char** str, int64_t* len, const char* src, int64_t srcLen) {
  return concat(pool, str, len, src, srcLen);
}

XQChar* cpr_wstrcat(XQPool* pool, XQChar** str, int64_t* len, const XQChar* src, int64_t srcLen) {
  return concat(pool, str, len, src, srcLen);
}

char* cpr_strtok(char* str, void*, const char* delimiters, char** save) {
  if (!save || !delimiters) return nullptr;
  // A null str continues from where the last call stopped.
  char* p = str ? str : *save;
  if (!p) return nullptr;
  // Skipping leading delimiters means that a run of them yields no empty tokens.
  p += std::strspn(p, delimiters);
  if (!*p) {
    *save = nullptr;
    return nullptr;
  }
  char* end = p + std::strcspn(p, delimiters);
  // The delimiter is overwritten in the caller's text. With "a,,b" and ",", the first call returns
  // "a" and saves ",b"; the second returns "b" and saves null, so the third returns null.
  if (*end) {
    *end = 0;
    *save = end + 1;
  } else {
    *save = nullptr;
  }
  return p;
}

}  // extern "C"
