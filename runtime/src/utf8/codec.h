// Byte tables and the one-character UTF-8 decoder that every UTF function
// shares.
#pragma once

#include <array>
#include <cstring>

#include "xq/status.h"
#include "xq/utf.h"

namespace xq::utf {

inline constexpr uint32_t REPLACEMENT = 0xFFFD;

constexpr std::array<uint8_t, 256> makeSeqLen() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
  return t;
}
constexpr std::array<uint8_t, 256> makeLeadValid() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0x80 || (b >= 0xC2 && b <= 0xF4);
  return t;
}
constexpr std::array<uint8_t, 256> makeCont() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = b >= 0x80 && b <= 0xBF;
  return t;
}

// Sequence length by first byte, valid lead bytes, continuation bytes, and
// the mask of a lead byte's value bits by sequence length.
inline constexpr std::array<uint8_t, 256> SEQ_LEN = makeSeqLen();
inline constexpr std::array<uint8_t, 256> LEAD_VALID = makeLeadValid();
inline constexpr std::array<uint8_t, 256> CONT = makeCont();
inline constexpr uint16_t LEAD_MASK[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

inline bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Whether the second byte of a sequence is allowed after the lead byte: the
// ranges that exclude overlong forms, surrogates and values above U+10FFFF.
inline bool secondInRange(uint8_t lead, uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return true;
  }
}

struct Decoded {
  uint32_t cp;       // the code point, U+FFFD when the status is not 0
  uint32_t len;      // bytes the character takes (its extent)
  XQStatus status;   // 0, XQS_UTF8_REPLACED or XQS_UTF8_CUT_SHORT
};

// Decodes a character whose first byte is 80 or above. Its extent is the
// first byte and the continuation bytes that follow it, at most one less
// than the sequence length and never past avail; nothing past the first
// byte that is not a continuation byte is read. The character is cut short
// (0x803FE814) when the text ends inside a sequence that could still become
// well-formed; every other defect is 0x803FE808.
__attribute__((noinline, cold)) inline Decoded decodeDefect(const uint8_t* s, int64_t avail) {
  const uint8_t b0 = s[0];
  const uint32_t n = SEQ_LEN[b0];
  const uint32_t lim = static_cast<int64_t>(n) < avail ? n : static_cast<uint32_t>(avail);
  uint32_t k = 1;
  while (k < lim && isCont(s[k])) ++k;
  const bool lead = LEAD_VALID[b0];
  if (k < n) {
    const bool couldContinue = lead && static_cast<int64_t>(k) == avail && (k < 2 || secondInRange(b0, s[1]));
    return {REPLACEMENT, k, couldContinue ? XQS_UTF8_CUT_SHORT : XQS_UTF8_REPLACED};
  }
  if (!lead || !secondInRange(b0, s[1])) return {REPLACEMENT, n, XQS_UTF8_REPLACED};
  uint32_t cp = b0 & LEAD_MASK[n];
  for (uint32_t i = 1; i < n; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return {cp, n, 0};
}

// Bounds of the second byte by lead byte: E0-EF by the low four bits, F0-F4
// by the low three.
inline constexpr uint8_t SECOND_LO3[16] = {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                           0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
inline constexpr uint8_t SECOND_HI3[16] = {0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF,
                                           0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0x9F, 0xBF, 0xBF};
inline constexpr uint8_t SECOND_LO4[8] = {0x90, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
inline constexpr uint8_t SECOND_HI4[8] = {0xBF, 0xBF, 0xBF, 0xBF, 0x8F, 0, 0, 0};

// The well-formed sequences first, each byte read only after the one
// before it passed; anything else goes to decodeDefect.
__attribute__((always_inline)) inline Decoded decodeMulti(const uint8_t* s, int64_t avail) {
  const uint32_t b0 = s[0];
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail >= 2 && isCont(s[1])) return {(b0 & 0x1F) << 6 | (s[1] & 0x3Fu), 2, 0};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail >= 3 && s[1] >= SECOND_LO3[b0 & 15] && s[1] <= SECOND_HI3[b0 & 15] && isCont(s[2]))
      return {(b0 & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu), 3, 0};
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail >= 4 && s[1] >= SECOND_LO4[b0 & 7] && s[1] <= SECOND_HI4[b0 & 7] && isCont(s[2]) && isCont(s[3]))
      return {(b0 & 0x07) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu), 4, 0};
  }
  return decodeDefect(s, avail);
}

inline Decoded decode(const uint8_t* s, int64_t avail) {
  if (s[0] < 0x80) return {s[0], 1, 0};
  return decodeMulti(s, avail);
}

// Extent of a character read without a length: at most its sequence length,
// ended by the first byte that is not a continuation byte.
inline Decoded decodeUnbounded(const uint8_t* s) { return decode(s, SEQ_LEN[s[0]]); }

// UTF-8 size of a code point as the writers write it: U+FFFD (3 bytes) for
// surrogates and values above U+10FFFF.
inline int encodedSize(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  if (cp <= 0x10FFFF) return 4;
  return 3;
}

inline bool isScalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Encodes a Unicode scalar value (the caller has replaced anything else);
// dst has room for encodedSize(cp) bytes. Returns the bytes written.
inline int encodeScalar(uint32_t cp, uint8_t* d) {
  if (cp < 0x80) {
    d[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    d[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    d[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    d[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    d[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    d[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  d[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  d[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  d[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  d[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// Encodes any value, U+FFFD in place of what is no scalar value; *replaced
// is set when that happened. dst has room for encodedSize(cp) bytes.
inline int encode(uint32_t cp, uint8_t* d, bool* replaced) {
  if (!isScalar(cp)) {
    *replaced = true;
    cp = REPLACEMENT;
  }
  return encodeScalar(cp, d);
}

// Eight bytes at once: true when none has its top bit set.
inline bool ascii8(const uint8_t* s) {
  uint64_t w;
  std::memcpy(&w, s, 8);
  return (w & 0x8080808080808080ull) == 0;
}

}  // namespace xq::utf
