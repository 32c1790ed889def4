// The tables of the vector well-formedness checks (AVX2 and AVX-512).
//
// Well-formedness is checked a vector at a time by looking up three tables
// with the high and low halves of each byte and the one before it: each
// table entry is a set of the faults that the pair could show (a lead
// without continuation, a continuation without lead, an overlong form, a
// surrogate, a value above U+10FFFF), and a fault is present when all three
// lookups contain it. Third and fourth bytes of a sequence are checked
// against the lead two or three bytes back. Each table is 16 bytes, the
// reach of one byte shuffle; a vector holds a copy per 128-bit lane.
#pragma once

#include <cstdint>

namespace xq::utf::checks {

// Faults a byte pair may show. OVERLONG_4 and TOO_LARGE_1000 share a bit:
// the low half of the lead tells them apart.
inline constexpr uint8_t TOO_SHORT = 1 << 0;       // lead, then no continuation
inline constexpr uint8_t TOO_LONG = 1 << 1;        // no lead, then continuation
inline constexpr uint8_t OVERLONG_3 = 1 << 2;      // E0, then 80-9F
inline constexpr uint8_t TOO_LARGE = 1 << 3;       // F4, then 90-BF; F5-FF, then 90-BF
inline constexpr uint8_t SURROGATE = 1 << 4;       // ED, then A0-BF
inline constexpr uint8_t OVERLONG_2 = 1 << 5;      // C0 or C1, then continuation
inline constexpr uint8_t TOO_LARGE_1000 = 1 << 6;  // F5-FF, then 80-8F
inline constexpr uint8_t OVERLONG_4 = 1 << 6;      // F0, then 80-8F
inline constexpr uint8_t TWO_CONTS = 1 << 7;       // continuation, then continuation
inline constexpr uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// By the high half of the byte before.
alignas(16) inline constexpr uint8_t FIRST_HIGH[16] = {
    TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
    TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
// By the low half of the byte before.
alignas(16) inline constexpr uint8_t FIRST_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
    CARRY | OVERLONG_2,
    CARRY,
    CARRY,
    CARRY | TOO_LARGE,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000};
// By the high half of the byte itself.
alignas(16) inline constexpr uint8_t SECOND_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};

// The end of the whole characters of s[0, b) when those before b are
// well-formed but one may reach past b: back to the first byte of the
// character that may, which count (the leads before b) no longer counts.
inline int64_t wholeCharactersEnd(const uint8_t* s, int64_t b, int64_t& count) {
  for (int k = 1; k <= 3 && b - k >= 0; ++k) {
    if ((s[b - k] & 0xC0) != 0x80) {
      --count;
      return b - k;
    }
  }
  return b;
}

}  // namespace xq::utf::checks
