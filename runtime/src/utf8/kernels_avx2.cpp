// The AVX2 variants of the UTF-8 bulk kernels, and the generic set (which
// leaves all the work to the functions' own loops). Each AVX2 function
// carries its own target attribute, so the library still runs on processors
// without AVX2 (the dispatcher never calls these there). No kernel reads or
// writes outside the ranges it is given. The well-formedness check, 32
// bytes at a time, is the table method of faults.h.
#include <immintrin.h>

#include <array>
#include <cstring>

#include "faults.h"
#include "kernels.h"
#include "xq/utf.h"

#define XQ_AVX2 __attribute__((target("avx2,popcnt")))

namespace xq::utf {
namespace {

using namespace checks;

// The units of each group of 8 positions whose bit is set, moved to the front.
constexpr std::array<std::array<uint32_t, 8>, 256> makeCompress() {
  std::array<std::array<uint32_t, 8>, 256> t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int j = 0; j < 8; ++j)
      if (m >> j & 1) t[m][k++] = static_cast<uint32_t>(j);
  }
  return t;
}
alignas(32) constexpr auto COMPRESS = makeCompress();

// Encoding: 4 units of 1 to 4 bytes each, 2 bits of (size - 1) per unit in
// the key; the byte shuffle that packs their bytes, and the bytes in all.
struct PackTables {
  std::array<std::array<uint8_t, 16>, 256> shuffle{};
  std::array<uint8_t, 256> size{};
  std::array<uint8_t, 16> spread{};  // bit j of a 4-bit mask to bit 2j
};
constexpr PackTables makePack() {
  PackTables t{};
  for (int key = 0; key < 256; ++key) {
    int o = 0;
    for (int k = 0; k < 4; ++k) {
      const int len = (key >> (2 * k) & 3) + 1;
      for (int b = 0; b < len; ++b) t.shuffle[key][o++] = static_cast<uint8_t>(4 * k + b);
    }
    t.size[key] = static_cast<uint8_t>(o);
    for (; o < 16; ++o) t.shuffle[key][o] = 0x80;
  }
  for (int x = 0; x < 16; ++x)
    for (int j = 0; j < 4; ++j)
      if (x >> j & 1) t.spread[x] = static_cast<uint8_t>(t.spread[x] | 1 << (2 * j));
  return t;
}
alignas(32) constexpr PackTables PACK = makePack();

XQ_AVX2 inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
XQ_AVX2 inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
XQ_AVX2 inline __m256i table(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}
XQ_AVX2 inline bool none(__m256i v) { return _mm256_testz_si256(v, v); }

// The bytes n places before each byte of input, the bytes of prev before it.
template <int N>
XQ_AVX2 inline __m256i before(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

// Faults of the 32 bytes of input, prev being the 32 bytes before them.
XQ_AVX2 inline __m256i faults(__m256i input, __m256i prev) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = before<1>(input, prev);
  const __m256i firstHigh = _mm256_shuffle_epi8(table(FIRST_HIGH), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  const __m256i firstLow = _mm256_shuffle_epi8(table(FIRST_LOW), _mm256_and_si256(prev1, nibble));
  const __m256i secondHigh =
      _mm256_shuffle_epi8(table(SECOND_HIGH), _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
  // Bit 7 where the byte must be a third or fourth byte of a sequence.
  const __m256i third = _mm256_subs_epu8(before<2>(input, prev), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(before<3>(input, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must23, special);
}

// Bytes that begin a character (all but 80-BF), one bit each.
XQ_AVX2 inline uint32_t leadBits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-65))));
}

// Copies 4 to 32 bytes exactly, with two moves of a fixed size that may
// overlap: nothing past d + len is written.
inline void copyExact(uint8_t* d, const uint8_t* s, int64_t len) {
  if (len >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + len - 16, s + len - 16, 16);
  } else if (len >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + len - 8, s + len - 8, 8);
  } else {
    std::memcpy(d, s, 4);
    std::memcpy(d + len - 4, s + len - 4, 4);
  }
}

template <bool Count>
XQ_AVX2 inline int64_t wellFormedPrefixBody(const uint8_t* s, int64_t n, int64_t* chars) {
  // A sequence that the last block leaves open: its lead within 3 bytes of
  // the end, at or above C0, E0, F0.
  const __m256i openLimit = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                             static_cast<char>(0xDF), static_cast<char>(0xBF));
  int64_t b = 0, count = 0;
  __m256i prev = _mm256_setzero_si256(), open = prev;
  while (n - b >= 64) {
    const __m256i v0 = load(s + b), v1 = load(s + b + 32);
    if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) == 0) {
      if (!none(open)) break;
      count += 64;
    } else {
      if (!none(_mm256_or_si256(faults(v0, prev), faults(v1, v0)))) break;
      if constexpr (Count) count += _mm_popcnt_u32(leadBits(v0)) + _mm_popcnt_u32(leadBits(v1));
      open = _mm256_subs_epu8(v1, openLimit);
    }
    prev = v1;
    b += 64;
  }
  const int64_t q = wholeCharactersEnd(s, b, count);
  if constexpr (Count) *chars = count;
  return q;
}

// Without a count the lead bytes are not tallied: a check of well-formedness
// alone costs a fifth less.
XQ_AVX2 int64_t wellFormedPrefixAvx2(const uint8_t* s, int64_t n, int64_t* chars) {
  return chars ? wellFormedPrefixBody<true>(s, n, chars) : wellFormedPrefixBody<false>(s, n, nullptr);
}

// The code points of the 8 positions from p, each read as if a character
// began there (p + 16 bytes must be readable).
XQ_AVX2 inline __m256i decode8(const uint8_t* p) {
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,  //
                                          4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
  const __m256i x = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), gather);
  const __m256i six = _mm256_set1_epi32(0x3F);
  const __m256i b0 = _mm256_and_si256(x, _mm256_set1_epi32(0xFF));
  const __m256i c1 = _mm256_and_si256(_mm256_srli_epi32(x, 8), six);
  const __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(x, 16), six);
  const __m256i c3 = _mm256_srli_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0x3F000000)), 24);
  const __m256i cp2 = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0x1F)), 6), c1);
  const __m256i cp3 = _mm256_or_si256(
      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0x0F)), 12), _mm256_slli_epi32(c1, 6)),
      c2);
  const __m256i cp4 = _mm256_or_si256(
      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0x07)), 18), _mm256_slli_epi32(c1, 12)),
      _mm256_or_si256(_mm256_slli_epi32(c2, 6), c3));
  __m256i r = _mm256_blendv_epi8(b0, cp2, _mm256_cmpgt_epi32(b0, _mm256_set1_epi32(0xBF)));
  r = _mm256_blendv_epi8(r, cp3, _mm256_cmpgt_epi32(b0, _mm256_set1_epi32(0xDF)));
  return _mm256_blendv_epi8(r, cp4, _mm256_cmpgt_epi32(b0, _mm256_set1_epi32(0xEF)));
}

}  // namespace

XQ_AVX2 int64_t decodePrefixAvx2(const uint8_t* s, int64_t n, uint8_t* d, int64_t room, int64_t* unitsOut) {
  int64_t i = 0, u = 0;
  // 32 bytes a block; a block's last characters may read 16 bytes past it.
  while (n - i >= 48 && room - u >= 32) {
    const __m256i v = load(s + i);
    uint8_t* out = d + 4 * u;
    if (_mm256_movemask_epi8(v) == 0) {
      const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
      store(out, _mm256_cvtepu8_epi32(lo));
      store(out + 32, _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
      store(out + 64, _mm256_cvtepu8_epi32(hi));
      store(out + 96, _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
      i += 32;
      u += 32;
      continue;
    }
    // The block begins a character, so nothing before it matters.
    if (!none(faults(v, _mm256_setzero_si256()))) break;
    // A character that the block leaves open waits for the next block.
    int64_t end = 32;
    if (s[i + 31] >= 0xC0)
      end = 31;
    else if (s[i + 30] >= 0xE0)
      end = 30;
    else if (s[i + 29] >= 0xF0)
      end = 29;
    uint32_t leads = leadBits(v);
    if (end < 32) leads &= (1u << end) - 1;
    // Each group of 8 positions holds a character's first byte (no more
    // than 3 continuation bytes follow each other), so each group's store
    // covers what the one before wrote past its characters; the last group
    // writes exactly its own.
    for (int g = 0; g < 4; ++g) {
      const uint32_t m = leads >> (8 * g) & 0xFF;
      const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS[m].data()));
      const __m256i units = _mm256_permutevar8x32_epi32(decode8(s + i + 8 * g), order);
      const int64_t k = _mm_popcnt_u32(m);
      if (g < 3) {
        store(d + 4 * u, units);
      } else {
        alignas(32) uint8_t last[32];
        store(last, units);
        if (k) copyExact(d + 4 * u, last, 4 * k);
      }
      u += k;
    }
    i += end;
  }
  *unitsOut = u;
  return i;
}

XQ_AVX2 int64_t encodePrefixAvx2(const uint8_t* s, int64_t n, uint8_t* d, int64_t room, int64_t* bytesOut) {
  int64_t i = 0, o = 0;
  const __m256i six = _mm256_set1_epi32(0x3F), cont = _mm256_set1_epi32(0x80);
  while (n - i >= 8 && room - o >= 32) {
    const __m256i c = load(s + 4 * i);
    if (_mm256_testz_si256(c, _mm256_set1_epi32(static_cast<int>(0xFFFFFF80u)))) {
      const __m256i words = _mm256_packus_epi32(c, c);  // per half: units 0-3 (4-7) twice
      const __m256i bytes8 = _mm256_packus_epi16(words, words);
      const __m128i packed = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes8), _mm256_extracti128_si256(bytes8, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + o), packed);
      i += 8;
      o += 8;
      continue;
    }
    // Surrogates and values above U+10FFFF are written as U+FFFD by the
    // functions' own loop.
    const __m256i big = _mm256_cmpeq_epi32(_mm256_max_epu32(c, _mm256_set1_epi32(0x110000)), c);
    const __m256i offset = _mm256_sub_epi32(c, _mm256_set1_epi32(0xD800));
    const __m256i surrogate = _mm256_cmpeq_epi32(_mm256_min_epu32(offset, _mm256_set1_epi32(0x7FF)), offset);
    if (!none(_mm256_or_si256(big, surrogate))) break;
    const __m256i m1 = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7F));
    const __m256i m2 = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7FF));
    const __m256i m3 = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0xFFFF));
    const __m256i t0 = _mm256_or_si256(_mm256_and_si256(c, six), cont);
    const __m256i t1 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(c, 6), six), cont);
    const __m256i t2 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(c, 12), six), cont);
    const __m256i e2 = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(c, 6), _mm256_set1_epi32(0xC0)),
                                       _mm256_slli_epi32(t0, 8));
    const __m256i e3 = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(c, 12), _mm256_set1_epi32(0xE0)),
        _mm256_or_si256(_mm256_slli_epi32(t1, 8), _mm256_slli_epi32(t0, 16)));
    const __m256i e4 = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(c, 18), _mm256_set1_epi32(0xF0)), _mm256_slli_epi32(t2, 8)),
        _mm256_or_si256(_mm256_slli_epi32(t1, 16), _mm256_slli_epi32(t0, 24)));
    __m256i e = _mm256_blendv_epi8(c, e2, m1);
    e = _mm256_blendv_epi8(e, e3, m2);
    e = _mm256_blendv_epi8(e, e4, m3);
    const unsigned k1 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m1)));
    const unsigned k2 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m2)));
    const unsigned k3 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m3)));
    const unsigned keyLo = PACK.spread[k1 & 15] + PACK.spread[k2 & 15] + PACK.spread[k3 & 15];
    const unsigned keyHi = PACK.spread[k1 >> 4] + PACK.spread[k2 >> 4] + PACK.spread[k3 >> 4];
    const __m256i order = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(PACK.shuffle[keyLo].data()))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(PACK.shuffle[keyHi].data())), 1);
    const __m256i packed = _mm256_shuffle_epi8(e, order);
    // Packed in a scratch area first, so nothing past the bytes written is
    // touched.
    uint8_t bytes[48];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + PACK.size[keyLo]), _mm256_extracti128_si256(packed, 1));
    const int64_t size = PACK.size[keyLo] + PACK.size[keyHi];
    copyExact(d + o, bytes, size);
    o += size;
    i += 8;
  }
  *bytesOut = o;
  return i;
}

namespace {

int64_t noPrefix(const uint8_t*, int64_t, int64_t* chars) {
  if (chars) *chars = 0;
  return 0;
}
int64_t noDecode(const uint8_t*, int64_t, uint8_t*, int64_t, int64_t* units) {
  *units = 0;
  return 0;
}
int64_t noEncode(const uint8_t*, int64_t, uint8_t*, int64_t, int64_t* bytes) {
  *bytes = 0;
  return 0;
}

}  // namespace

const Utf8Kernels genericUtf8Kernels = {noPrefix, noDecode, noEncode, utf8LenGeneric};
const Utf8Kernels avx2Utf8Kernels = {wellFormedPrefixAvx2, decodePrefixAvx2, encodePrefixAvx2, utf8LenAvx2};

}  // namespace xq::utf
