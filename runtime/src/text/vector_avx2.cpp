// The AVX2 variants. Each function carries its own target attribute, so the
// library still runs on processors without AVX2 (the dispatcher never calls
// these there). Inputs shorter than a vector take the plain loop; longer ones
// end with one vector that overlaps the previous one instead of a byte loop,
// so nothing outside [data, data + n) is ever read or written.
#include <immintrin.h>

#include "vector.h"

#define XQ_AVX2 __attribute__((target("avx2")))

namespace xq::text {
namespace {

constexpr int64_t V = 32;  // bytes per vector

XQ_AVX2 inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
XQ_AVX2 inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Fills [p, p + bytes) with the pattern v (bytes >= 32), which repeats every
// 4 bytes at most. With phaseFree the inner stores start at a 32-byte
// boundary, which keeps the pattern's phase only when that boundary lies a
// multiple of 4 bytes from p.
XQ_AVX2 inline void fillBytes(uint8_t* p, int64_t bytes, __m256i v, bool phaseFree) {
  uint8_t* const end = p + bytes;
  store(p, v);
  uint8_t* q = p + V;
  if (phaseFree) q = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p + V) & ~uintptr_t(V - 1));
  for (; q + 4 * V <= end; q += 4 * V) {
    store(q, v);
    store(q + V, v);
    store(q + 2 * V, v);
    store(q + 3 * V, v);
  }
  for (; q + V <= end; q += V) store(q, v);
  store(end - V, v);
}

XQ_AVX2 void fill32(XQChar* dst, XQChar value, int64_t n) {
  if (n < V / 4) {
    for (int64_t i = 0; i < n; ++i) dst[i] = value;
    return;
  }
  auto* p = reinterpret_cast<uint8_t*>(dst);
  // Aligning the inner stores keeps the pattern only for 4-byte aligned text.
  fillBytes(p, n * 4, _mm256_set1_epi32(static_cast<int>(value)), (reinterpret_cast<uintptr_t>(p) & 3) == 0);
}

// Index of the first byte whose bit is set in the mask of one vector at i.
inline int64_t firstBit(int64_t i, uint32_t mask) { return i + __builtin_ctz(mask); }

// scan8 and nscan8: the mask of bytes equal to the value, inverted for nscan.
template <bool kEqual>
XQ_AVX2 inline uint32_t hits(__m256i data, __m256i v) {
  const uint32_t eq = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(data, v)));
  return kEqual ? eq : ~eq;
}

template <bool kEqual>
XQ_AVX2 int64_t scanBytes(const void* data, int64_t n, uint8_t value) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (n < V) {
    for (int64_t i = 0; i < n; ++i)
      if ((p[i] == value) == kEqual) return i;
    return -1;
  }
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  int64_t i = 0;
  for (; i + 2 * V <= n; i += 2 * V) {
    const uint32_t a = hits<kEqual>(load(p + i), v);
    const uint32_t b = hits<kEqual>(load(p + i + V), v);
    if (a | b) return a ? firstBit(i, a) : firstBit(i + V, b);
  }
  for (; i + V <= n; i += V)
    if (uint32_t a = hits<kEqual>(load(p + i), v)) return firstBit(i, a);
  if (i < n) {
    // The bytes before i in this last vector were seen and did not hit.
    if (uint32_t a = hits<kEqual>(load(p + n - V), v)) return firstBit(n - V, a);
  }
  return -1;
}

XQ_AVX2 int64_t scan8(const void* data, int64_t n, uint8_t value) { return scanBytes<true>(data, n, value); }
XQ_AVX2 int64_t nscan8(const void* data, int64_t n, uint8_t value) { return scanBytes<false>(data, n, value); }

XQ_AVX2 inline uint32_t misses32(__m256i data, __m256i v) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(data, v)));
}

XQ_AVX2 int64_t nscan32(const XQChar* data, int64_t n, XQChar value) {
  constexpr int64_t U = V / 4;  // units per vector
  if (n < U) {
    for (int64_t i = 0; i < n; ++i)
      if (data[i] != value) return i;
    return -1;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  int64_t i = 0;
  for (; i + 2 * U <= n; i += 2 * U) {
    const uint32_t a = misses32(load(p + i * 4), v);
    const uint32_t b = misses32(load(p + i * 4 + V), v);
    if (a | b) return a ? i + __builtin_ctz(a) / 4 : i + U + __builtin_ctz(b) / 4;
  }
  for (; i + U <= n; i += U)
    if (uint32_t a = misses32(load(p + i * 4), v)) return i + __builtin_ctz(a) / 4;
  if (i < n) {
    if (uint32_t a = misses32(load(p + (n - U) * 4), v)) return n - U + __builtin_ctz(a) / 4;
  }
  return -1;
}

// Case change of the ASCII letters from..from+25 by XOR with 0x20. Applying it
// twice to a byte changes nothing more, so the last vector may overlap.
XQ_AVX2 inline __m256i flipCase(__m256i data, __m256i below, __m256i above, __m256i bit) {
  // Signed compares: bytes from 0x80 are negative and never in range.
  const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi8(data, below), _mm256_cmpgt_epi8(above, data));
  return _mm256_xor_si256(data, _mm256_and_si256(in, bit));
}

XQ_AVX2 void changeCase(char* bytes, int64_t n, char first) {
  auto* p = reinterpret_cast<uint8_t*>(bytes);
  const char last = static_cast<char>(first + 25);
  if (n < V) {
    for (int64_t i = 0; i < n; ++i)
      if (bytes[i] >= first && bytes[i] <= last) bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
    return;
  }
  const __m256i below = _mm256_set1_epi8(static_cast<char>(first - 1));
  const __m256i above = _mm256_set1_epi8(static_cast<char>(last + 1));
  const __m256i bit = _mm256_set1_epi8(0x20);
  int64_t i = 0;
  for (; i + 2 * V <= n; i += 2 * V) {
    const __m256i a = load(p + i);
    const __m256i b = load(p + i + V);
    store(p + i, flipCase(a, below, above, bit));
    store(p + i + V, flipCase(b, below, above, bit));
  }
  for (; i + V <= n; i += V) store(p + i, flipCase(load(p + i), below, above, bit));
  if (i < n) store(p + n - V, flipCase(load(p + n - V), below, above, bit));
}

XQ_AVX2 void upper8(char* bytes, int64_t n) { changeCase(bytes, n, 'a'); }
XQ_AVX2 void lower8(char* bytes, int64_t n) { changeCase(bytes, n, 'A'); }

}  // namespace

const VectorOps avx2Ops = {fill32, scan8, nscan8, nscan32, upper8, lower8};

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace xq::text
