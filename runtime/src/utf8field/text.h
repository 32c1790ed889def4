// Character stepping shared by the field, search and translation functions.
#pragma once

#include "../utf8/codec.h"

namespace xq::u8field {

inline const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// Extent of the character at s with avail bytes left (avail >= 1): its first
// byte and the continuation bytes that follow it, at most one less than its
// sequence length.
inline int64_t extent(const uint8_t* s, int64_t avail) {
  const uint8_t b0 = s[0];
  if (b0 < 0x80) return 1;
  const int64_t n = utf::SEQ_LEN[b0];
  const int64_t lim = n < avail ? n : avail;
  int64_t k = 1;
  while (k < lim && utf::isCont(s[k])) ++k;
  return k;
}

// Extent of a character given without a length (never past a byte that is
// not a continuation byte).
inline int64_t extent(const char* ch) { return extent(bytes(ch), utf::SEQ_LEN[bytes(ch)[0]]); }

inline bool badText(const void* p, int64_t n) { return n < 0 || (n > 0 && !p); }

}  // namespace xq::u8field
