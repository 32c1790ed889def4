// The AVX-512 variant of the well-formedness check: the table method of
// faults.h, 64 bytes a vector, and the text's last bytes through a masked
// load, so that no loop of single characters follows the check on
// well-formed text; a check of the whole text alone takes its start of one-
// and two-byte characters by their simpler rules, at about half the cost.
// The conversions and the UTF-8 size of XQChar text stay with the AVX2
// kernels, which every processor with AVX-512 also runs. (Byte permutes,
// where the processor has them, took the bytes before each byte in three
// instructions instead of four and measured no faster; so did loading the
// bytes one, two and three places earlier instead.)
#include <immintrin.h>

#include "faults.h"
#include "kernels.h"
#include "xq/utf.h"

#define XQ_AVX512 __attribute__((target("avx512f,avx512bw,popcnt")))

namespace xq::utf {
namespace {

using namespace checks;

XQ_AVX512 inline __m512i table(const uint8_t* t) {
  // The zero-masked forms, whose unmasked ones GCC warns about.
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The bytes n places before each byte of input, the bytes of prev before it.
template <int N>
XQ_AVX512 inline __m512i before(__m512i input, __m512i prev) {
  // Each 128-bit lane of input gets the lane before it (prev's last for the
  // first) shifted in.
  const __m512i lanesBefore = _mm512_maskz_alignr_epi64(0xFF, input, prev, 6);
  return _mm512_alignr_epi8(input, lanesBefore, 16 - N);
}

// The faults of the 64 bytes of input, prev being the 64 bytes before them
// (a byte without any for each byte without fault), ORed into faults.
XQ_AVX512 inline __m512i addFaults(__m512i faults, __m512i input, __m512i prev) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i prev1 = before<1>(input, prev);
  const __m512i firstHigh =
      _mm512_shuffle_epi8(table(FIRST_HIGH), _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble));
  const __m512i firstLow = _mm512_shuffle_epi8(table(FIRST_LOW), _mm512_and_si512(prev1, nibble));
  const __m512i secondHigh =
      _mm512_shuffle_epi8(table(SECOND_HIGH), _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble));
  // Three-way logic in one instruction each: the AND of the lookups, ...
  const __m512i special = _mm512_ternarylogic_epi32(firstHigh, firstLow, secondHigh, 0x80);
  // ... bit 7 where the byte must be a third or fourth byte of a sequence,
  const __m512i third = _mm512_subs_epu8(before<2>(input, prev), _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m512i fourth = _mm512_subs_epu8(before<3>(input, prev), _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m512i must23 = _mm512_ternarylogic_epi32(third, fourth, _mm512_set1_epi8(static_cast<char>(0x80)), 0xA8);
  // ... and faults | (must23 ^ special).
  return _mm512_ternarylogic_epi32(faults, must23, special, 0xF6);
}

XQ_AVX512 inline bool none(__m512i v) { return _mm512_test_epi8_mask(v, v) == 0; }

XQ_AVX512 inline bool faulty(__m512i input, __m512i prev) {
  return !none(addFaults(_mm512_setzero_si512(), input, prev));
}

XQ_AVX512 inline bool ascii(__m512i v) { return _mm512_movepi8_mask(v) == 0; }

// Text without bytes E0-FF holds characters of one and two bytes only. It
// is well-formed exactly when every byte 80-BF follows a byte C2-DF, every
// byte C2-DF is followed by one of 80-BF, and no byte is C0 or C1: a check
// of each byte against the one before it, without tables and without the
// bytes two and three back. Sets bit 7 of faults where a byte of input and
// the byte before it (its lane in prev1) break those rules.
XQ_AVX512 inline __m512i addTwoByteFaults(__m512i faults, __m512i input, __m512i prev1) {
  // The byte before less C2: 0-1D for C2-DF, FE and FF for C0 and C1.
  const __m512i sinceC2 = _mm512_sub_epi8(prev1, _mm512_set1_epi8(static_cast<char>(0xC2)));
  // Bit 7 where the byte before is C2-DF ...
  const __m512i lead = _mm512_subs_epu8(_mm512_set1_epi8(static_cast<char>(0x80 + 0x1D)), sinceC2);
  // ... and, by the byte's bits 7 and 6 (bit 6 is bit 7 of input + input),
  // where the byte continues (10xxxxxx) while that is not so, or the other
  // way round ...
  const __m512i wrong = _mm512_ternarylogic_epi32(input, _mm512_add_epi8(input, input), lead, 0x9A);
  // ... or where the byte before is C0 or C1.
  const __m512i c0c1 = _mm512_subs_epu8(sinceC2, _mm512_set1_epi8(0xFE - 0x80));
  return _mm512_ternarylogic_epi32(faults, wrong, c0c1, 0xFE);
}

XQ_AVX512 inline bool anyLongLead(__m512i v0, __m512i v1) {
  return _mm512_cmpge_epu8_mask(_mm512_max_epu8(v0, v1), _mm512_set1_epi8(static_cast<char>(0xE0))) != 0;
}

// The longest start s[0, b) of whole steps of 128 bytes before the first
// step with a byte E0 or above, checked by the rules of one- and two-byte
// characters into faults (bit 7 of each byte); returns b. Each byte before
// a block is loaded from one place earlier, the text's start having a zero
// byte before it.
XQ_AVX512 inline int64_t twoBytePrefix(const uint8_t* s, int64_t n, __m512i& faults) {
  if (n < 128) return 0;
  const __m512i v0 = _mm512_loadu_si512(s), v1 = _mm512_loadu_si512(s + 64);
  if (anyLongLead(v0, v1)) return 0;
  faults = addTwoByteFaults(faults, v0, before<1>(v0, _mm512_setzero_si512()));
  faults = addTwoByteFaults(faults, v1, _mm512_loadu_si512(s + 63));
  int64_t b = 128;
  for (; n - b >= 128; b += 128) {
    const __m512i w0 = _mm512_loadu_si512(s + b), w1 = _mm512_loadu_si512(s + b + 64);
    const __m512i prev1 = _mm512_loadu_si512(s + b - 1);
    // ASCII after ASCII: nothing to check.
    if (ascii(_mm512_ternarylogic_epi32(w0, w1, prev1, 0xFE))) continue;
    if (anyLongLead(w0, w1)) break;
    faults = addTwoByteFaults(faults, w0, prev1);
    faults = addTwoByteFaults(faults, w1, _mm512_loadu_si512(s + b + 63));
  }
  return b;
}

// Whether all of s[0, n) is well-formed: the faults of the whole text are
// gathered and looked at once, at the end. Text of one- and two-byte
// characters by their own rules while it lasts, then two blocks a step by
// the tables, skipped when they and the block before them are ASCII.
XQ_AVX512 bool wholeWellFormed(const uint8_t* s, int64_t n) {
  __m512i twoByteFaults = _mm512_setzero_si512(), found = twoByteFaults;
  int64_t b = twoBytePrefix(s, n, twoByteFaults);
  __m512i prev = b ? _mm512_loadu_si512(s + b - 64) : _mm512_setzero_si512();
  for (; n - b >= 128; b += 128) {
    const __m512i v0 = _mm512_loadu_si512(s + b), v1 = _mm512_loadu_si512(s + b + 64);
    if (!(ascii(_mm512_or_si512(v0, v1)) && ascii(prev))) found = addFaults(addFaults(found, v0, prev), v1, v0);
    prev = v1;
  }
  if (n - b >= 64) {
    const __m512i v = _mm512_loadu_si512(s + b);
    found = addFaults(found, v, prev);
    prev = v;
    b += 64;
  }
  // The rest, read with zero bytes after the text's end (the masked load
  // touches nothing past it): a character cut short by the end is a fault
  // there like any other.
  const int64_t rest = n - b;
  const __mmask64 in = rest ? ~uint64_t{0} >> (64 - rest) : 0;
  return ascii(twoByteFaults) && none(addFaults(found, _mm512_maskz_loadu_epi8(in, s + b), prev));
}

// Bytes that begin a character (all but 80-BF), one bit each.
XQ_AVX512 inline uint64_t leadBits(__m512i v) { return _mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8(-65)); }

// With a count: block by block, up to the first block with a fault.
XQ_AVX512 int64_t countedPrefix(const uint8_t* s, int64_t n, int64_t* chars) {
  int64_t b = 0, count = 0;
  __m512i prev = _mm512_setzero_si512();
  // ASCII after ASCII needs no check; after other bytes it may end a
  // character too early, which the check of its block finds.
  bool prevAscii = true;
  while (n - b >= 64) {
    const __m512i v = _mm512_loadu_si512(s + b);
    const bool isAscii = ascii(v);
    if (!(isAscii && prevAscii)) {
      if (faulty(v, prev)) break;
    }
    count += static_cast<int64_t>(_mm_popcnt_u64(leadBits(v)));
    prevAscii = isAscii;
    prev = v;
    b += 64;
  }
  if (n - b < 64) {
    const int64_t rest = n - b;
    const __mmask64 in = rest ? ~uint64_t{0} >> (64 - rest) : 0;
    const __m512i v = _mm512_maskz_loadu_epi8(in, s + b);
    if (!faulty(v, prev)) {
      *chars = count + static_cast<int64_t>(_mm_popcnt_u64(leadBits(v) & in));
      return n;
    }
  }
  const int64_t q = wholeCharactersEnd(s, b, count);
  *chars = count;
  return q;
}

// Without a count, well-formed text (the common case of a check) costs one
// pass that stops for nothing; text with a fault costs the counted pass as
// well, which finds where the well-formed part ends.
XQ_AVX512 int64_t wellFormedPrefixAvx512(const uint8_t* s, int64_t n, int64_t* chars) {
  if (chars) return countedPrefix(s, n, chars);
  if (wholeWellFormed(s, n)) return n;
  int64_t unused = 0;
  return countedPrefix(s, n, &unused);
}

}  // namespace

const Utf8Kernels avx512Utf8Kernels = {wellFormedPrefixAvx512, decodePrefixAvx2, encodePrefixAvx2, utf8LenAvx2};

bool avx512Supported() {
  __builtin_cpu_init();
  return avx2Supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

}  // namespace xq::utf
