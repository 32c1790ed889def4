// UTF-8 size of XQChar text: a generic form and one for processors with
// 256-bit integer vectors, chosen once at run time.
#include <immintrin.h>

#include "kernels.h"
#include "xq/utf.h"

namespace xq::utf {

int64_t utf8LenGeneric(const XQChar* text, int64_t n) {
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t c = text[i];
    total += 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
  }
  return total;
}

namespace {
// Per lane, minus the number of the three thresholds the unit lies below.
__attribute__((target("avx2"))) inline __m256i belowCount(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 7), zero);
  const __m256i b = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 11), zero);
  const __m256i c = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 16), zero);
  return _mm256_add_epi32(_mm256_add_epi32(a, b), c);
}

__attribute__((target("avx2"))) inline int64_t sumLanes(__m256i acc) {
  // Lanes hold small negative 32-bit counts; widen to 64 bits and add.
  const __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(acc));
  const __m256i hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(acc, 1));
  const __m256i s = _mm256_add_epi64(lo, hi);
  alignas(32) int64_t w[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), s);
  return w[0] + w[1] + w[2] + w[3];
}
}  // namespace

__attribute__((target("avx2"))) int64_t utf8LenAvx2(const XQChar* text, int64_t n) {
  // Each unit takes 4 bytes less one per threshold (80, 800, 10000) it lies
  // below. A lane loses at most 12 per 32 units, so 32-bit lane sums are
  // folded into the total well before they could overflow.
  int64_t below = 0, i = 0;
  constexpr int64_t FOLD_EVERY = int64_t{1} << 24;  // blocks of 32 units
  while (n - i >= 32) {
    int64_t blocks = (n - i) / 32;
    if (blocks > FOLD_EVERY) blocks = FOLD_EVERY;
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    const __m256i notAscii = _mm256_set1_epi32(~0x7F);
    int64_t asciiBlocks = 0;
    for (int64_t b = 0; b < blocks; ++b, i += 32) {
      const __m256i* p = reinterpret_cast<const __m256i*>(text + i);
      const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
      const __m256i v2 = _mm256_loadu_si256(p + 2), v3 = _mm256_loadu_si256(p + 3);
      // 32 units below 80 take a byte each: 3 below each one's 4.
      if (_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v2, v3)), notAscii)) {
        ++asciiBlocks;
        continue;
      }
      acc0 = _mm256_add_epi32(acc0, belowCount(v0));
      acc1 = _mm256_add_epi32(acc1, belowCount(v1));
      acc2 = _mm256_add_epi32(acc2, belowCount(v2));
      acc3 = _mm256_add_epi32(acc3, belowCount(v3));
    }
    below += sumLanes(acc0) + sumLanes(acc1) + sumLanes(acc2) + sumLanes(acc3) - 96 * asciiBlocks;
  }
  return 4 * i + below + utf8LenGeneric(text + i, n - i);
}

bool avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

}  // namespace xq::utf

extern "C" int64_t GET_UTF8_LEN_FROM_XQCHAR(const XQChar* text, int64_t n) {
  if (!text || n <= 0) return 0;
  return xq::utf::utf8Kernels().utf8Len(text, n);
}
