// Bulk kernels of the UTF-8 functions in a generic, an AVX2 and an AVX-512
// variant; the runtime chooses one set when it is first used, by what the
// processor offers.
// A kernel handles a leading stretch of well-formed text (or of units that
// encode without replacement) and says how far it got; the functions' own
// loops do the rest one character at a time, so every variant gives the same
// results, statuses and counts for every input.
#pragma once

#include <cstdint>

#include "xq/types.h"

namespace xq::utf {

struct Utf8Kernels {
  // Length q of a prefix of s[0, n) made of whole well-formed characters;
  // *chars receives how many (chars may be null when only the length is
  // wanted). s[0] must begin a character. The generic variant answers 0.
  int64_t (*wellFormedPrefix)(const uint8_t* s, int64_t n, int64_t* chars);
  // Decodes whole well-formed characters from the start of s[0, n) into at
  // most room host-order 4-byte units at d; returns the bytes read and sets
  // *units.
  int64_t (*decodePrefix)(const uint8_t* s, int64_t n, uint8_t* d, int64_t room, int64_t* units);
  // Encodes host-order 4-byte units from the start of s (n units) that are
  // Unicode scalar values into at most room bytes at d; returns the units
  // read and sets *bytes.
  int64_t (*encodePrefix)(const uint8_t* s, int64_t n, uint8_t* d, int64_t room, int64_t* bytes);
  // UTF-8 size of n units (1 to 4 each, by value).
  int64_t (*utf8Len)(const XQChar* text, int64_t n);
};

extern const Utf8Kernels genericUtf8Kernels;
extern const Utf8Kernels avx2Utf8Kernels;
// The AVX2 set with an AVX-512 well-formedness check.
extern const Utf8Kernels avx512Utf8Kernels;

bool avx2Supported();
bool avx512Supported();  // AVX-512 F and BW, and AVX2

// The AVX2 conversion kernels, which the AVX-512 set shares.
int64_t decodePrefixAvx2(const uint8_t* s, int64_t n, uint8_t* d, int64_t room, int64_t* units);
int64_t encodePrefixAvx2(const uint8_t* s, int64_t n, uint8_t* d, int64_t room, int64_t* bytes);

inline const Utf8Kernels& utf8Kernels() {
  static const Utf8Kernels& chosen = avx512Supported() ? avx512Utf8Kernels
                                     : avx2Supported() ? avx2Utf8Kernels
                                                       : genericUtf8Kernels;
  return chosen;
}

// The vector sets, each with its test of the processor (tests, fuzz
// targets and benchmarks compare every one this processor runs with the
// generic set).
struct Utf8Variant {
  const char* name;
  const Utf8Kernels* kernels;
  bool (*supported)();
};
inline constexpr Utf8Variant utf8VectorVariants[] = {{"avx2", &avx2Utf8Kernels, avx2Supported},
                                                     {"avx512", &avx512Utf8Kernels, avx512Supported}};

// The functions that use the kernels, with the set given explicitly (tests
// and fuzz targets compare the two).
int64_t validChars(const Utf8Kernels& k, const char* text, int64_t n, int64_t* offset);
int64_t numChars(const Utf8Kernels& k, const char* text, int64_t n);
int64_t stepChars(const Utf8Kernels& k, const char* text, int64_t n);  // UTF8_SLENB
XQStatus toXQChar(const Utf8Kernels& k, const uint8_t* s, int64_t n, uint8_t* d, int64_t cap, int64_t* written);
XQStatus fromXQChar(const Utf8Kernels& k, const uint8_t* s, int64_t n, uint8_t* d, int64_t cap, int64_t* written);
XQStatus replaceInvalid(const Utf8Kernels& k, const char* src, int64_t n, char* dst, int64_t cap, int64_t* written,
                        int32_t mode);

}  // namespace xq::utf
