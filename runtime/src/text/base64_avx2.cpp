// Base64 decoding of whole blocks of 32 XQChar units (eight groups) with
// AVX2, for processors that have it.
//
// The units are narrowed to bytes with saturation: a unit above 0xFF becomes
// 0x00 or 0xFF, neither of which is in the alphabet, so it fails the same
// check as any other character outside it. Each byte's high and low nibbles
// select bit masks whose AND is zero only for the 64 characters of the
// alphabet; a per-nibble offset then turns the characters into their 6-bit
// values, and two multiply-adds put four values into three bytes.
#include <immintrin.h>

#include "base64_vector.h"

#define XQ_AVX2 __attribute__((target("avx2")))

namespace xq::text {
namespace {

XQ_AVX2 inline __m256i loadUnits(const XQChar* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// 32 units to 32 bytes, in order.
XQ_AVX2 inline __m256i narrow(const XQChar* in) {
  const __m256i ab = _mm256_packus_epi32(loadUnits(in), loadUnits(in + 8));
  const __m256i cd = _mm256_packus_epi32(loadUnits(in + 16), loadUnits(in + 24));
  // The packs work per 128-bit lane: put the 4-byte pieces back in order.
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The 6-bit values of 32 characters, or false when one is outside the alphabet.
XQ_AVX2 inline bool values(__m256i chars, __m256i* out) {
  const __m256i lutLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offsets by high nibble: "+" 2, digits 3, A-O 4, P-Z 5, a-o 6, p-z 7; "/" takes index 1.
  const __m256i lutOffset = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19,
                                             4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
  const __m256i low = _mm256_and_si256(chars, nibble);
  const __m256i check =
      _mm256_and_si256(_mm256_shuffle_epi8(lutLow, low), _mm256_shuffle_epi8(lutHigh, high));
  if (!_mm256_testz_si256(check, check)) return false;
  const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
  *out = _mm256_add_epi8(chars, _mm256_shuffle_epi8(lutOffset, _mm256_add_epi8(slash, high)));
  return true;
}

// 32 six-bit values to 24 bytes: the low 24 bytes of the result.
XQ_AVX2 inline __m256i pack(__m256i v) {
  // Pairs of values to 12 bits, pairs of those to 24 bits in each 32-bit word.
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  // Each word's three bytes, most significant first, then the lanes joined.
  const __m256i bytes = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8,
                              14, 13, 12, -1, -1, -1, -1));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

}  // namespace

XQ_AVX2 bool base64DecodeBlocksAvx2(const XQChar* in, int64_t blocks, uint8_t* out) {
  for (int64_t b = 0; b < blocks; ++b, in += 32, out += 24) {
    __m256i v;
    if (!values(narrow(in), &v)) return false;
    const __m256i bytes = pack(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return true;
}

XQ_AVX2 bool base64DecodeBlocksToUnitsAvx2(const XQChar* in, int64_t blocks, XQChar* out) {
  for (int64_t b = 0; b < blocks; ++b, in += 32, out += 24) {
    __m256i v;
    if (!values(narrow(in), &v)) return false;
    const __m256i bytes = pack(v);
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi32(low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi32(high));
  }
  return true;
}

}  // namespace xq::text
