// The JSON string escaper of the portable string runtime, inline for the
// writers of JSON text that escape many short strings (the runtime's own
// functions in cpr.h are built on it). UTF-8 text is scanned sixteen bytes at
// a time for the bytes that need a look of their own; runs that need nothing
// are copied whole.
#pragma once

#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpr/copy_bytes.h"

namespace cpr::json {


// For each code below 128, the characters its escape adds: 0 none; 1 for a
// backslash and a letter or the character itself; 5 for "\u00" and two
// lower-case hexadecimal digits.
inline constexpr uint8_t kJsonEsc[128] = {
    5, 5, 5, 5, 5, 5, 5, 5, 1, 1, 1, 5, 1, 1, 5, 5,  // 0x00
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // 0x10
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // 0x20: '"' and '/'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // 0x50: '\'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5,  // 0x70: DEL
};

// Writes the escaped form of one character below 128 whose table entry is
// not zero; returns the units written (2 or 6).
template <class Unit>
inline int64_t writeEscape(uint32_t c, Unit* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case 8: out[1] = 'b'; return 2;
    case 9: out[1] = 't'; return 2;
    case 10: out[1] = 'n'; return 2;
    case 12: out[1] = 'f'; return 2;
    case 13: out[1] = 'r'; return 2;
    case '"': case '/': case '\\': out[1] = static_cast<Unit>(c); return 2;
    default:
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = kHex[(c >> 4) & 0xF];
      out[5] = kHex[c & 0xF];
      return 6;
  }
}

template <class Unit>
inline uint32_t code(Unit u) {
  return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(u));
}

// Length of the well-formed UTF-8 sequence at p, or 0 with *bad set to the
// length of its longest ill-formed start (at least 1).
inline int64_t utf8Sequence(const uint8_t* p, int64_t n, int64_t* bad) {
  const uint8_t c = p[0];
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (int i = 1; i <= need; ++i) {
    const uint8_t lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
    if (i >= n || p[i] < lower || p[i] > upper) {
      *bad = i;
      return 0;
    }
  }
  return need + 1;
}

// The first of sixteen bytes that need a look of their own (one with a
// table entry, or from 0x80 up), or 16; and the same for fewer than sixteen
// bytes, which are read as two overlapping words held in registers, so that
// no read goes past the text and no vector is put together in memory.
#ifdef __SSE2__
inline unsigned flaggedMask(__m128i v) {
  // As signed bytes, those from 0x80 up are below 0x20 too.
  const __m128i flagged = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
  return static_cast<unsigned>(_mm_movemask_epi8(flagged));
}

inline int firstFlagged16(const uint8_t* p) {
  const unsigned mask = flaggedMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return mask ? std::countr_zero(mask) : 16;
}

inline int64_t firstFlaggedShort(const uint8_t* p, int64_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    const unsigned mask = flaggedMask(_mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a)));
    if (mask & 0xFF) return std::countr_zero(mask);
    return mask ? n - 8 + std::countr_zero(mask >> 8) : n;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    const unsigned mask = flaggedMask(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a))) & 0xFF;
    if (mask & 0xF) return std::countr_zero(mask);
    return mask ? n - 4 + std::countr_zero(mask >> 4) : n;
  }
  for (int64_t k = 0; k < n; ++k)
    if (p[k] >= 128 || kJsonEsc[p[k]]) return k;
  return n;
}
#else
inline int firstFlagged16(const uint8_t* p) {
  for (int k = 0; k < 16; ++k)
    if (p[k] >= 128 || kJsonEsc[p[k]]) return k;
  return 16;
}

inline int64_t firstFlaggedShort(const uint8_t* p, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (p[k] >= 128 || kJsonEsc[p[k]]) return k;
  return n;
}
#endif

// Escapes count bytes of UTF-8 text into out, which has room for
// cpr_json_escape_room(count) bytes; with repair each ill-formed sequence
// becomes U+FFFD. Returns the bytes written.
inline int64_t escapeInto(char* out, const char* text, int64_t count, int32_t repair) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  char* d = out;
  int64_t i = 0;
  while (i < count) {
    int64_t k;
    if (count - i >= 16) {
      // The room for the longest form holds these sixteen bytes, however
      // many of them are kept.
      std::memcpy(d, p + i, 16);
      k = firstFlagged16(p + i);
    } else {
      copyBytes(d, text + i, static_cast<size_t>(count - i));
      k = firstFlaggedShort(p + i, count - i);
    }
    i += k;
    d += k;
    if (i >= count || k == 16) continue;
    const uint8_t c = p[i];
    if (c < 128) {
      if (kJsonEsc[c]) {
        d += writeEscape(c, d);
      } else {
        *d++ = static_cast<char>(c);
      }
      ++i;
      continue;
    }
    if (!repair) {
      *d++ = static_cast<char>(c);
      ++i;
      continue;
    }
    int64_t bad = 0;
    if (const int64_t len = utf8Sequence(p + i, count - i, &bad)) {
      for (int64_t m = 0; m < len; ++m) d[m] = static_cast<char>(p[i + m]);
      d += len;
      i += len;
    } else {
      std::memcpy(d, "\xEF\xBF\xBD", 3);
      d += 3;
      i += bad;
    }
  }
  return d - out;
}

}  // namespace cpr::json
