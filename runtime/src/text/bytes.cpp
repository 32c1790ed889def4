// Byte and XQChar primitives: lengths, copies, fills, scans and compares.
#include <cmath>
#include <cstring>

#include "vector.h"
#include "xq/chars.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;
using xq::text::vectorOps;

namespace {
// Copies of more bytes than this go to the bulk copy when the areas do not overlap.
constexpr int64_t BULK_COPY_MIN = 96;
}  // namespace

extern "C" {

XQStatus skUnsup(void) { return XQS_UNSUPPORTED; }

int64_t skStrLen(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

int64_t skStrTLen(const XQChar* text) {
  if (!text) return 0;
  int64_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The source comes first and the destination second, the reverse of strcpy. A null src still
// leaves dst a valid empty string, and the copied count includes the terminator, so dst must hold
// strlen(src) + 1 bytes.
void skStrCpy(const char* src, char* dst) {
  if (!dst) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::memcpy(dst, src, std::strlen(src) + 1);
}

void skStrTCpy(const XQChar* src, XQChar* dst) {
  if (!dst) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::memcpy(dst, src, (static_cast<size_t>(skStrTLen(src)) + 1) * sizeof(XQChar));
}

void skStrUp(char* bytes, int64_t n) {
  if (bytes && n > 0) vectorOps().upper8(bytes, n);
}

void skStrLow(char* bytes, int64_t n) {
  if (bytes && n > 0) vectorOps().lower8(bytes, n);
}

void skMemSet(void* dst, int value, int64_t n) {
  if (dst && n > 0) std::memset(dst, value, static_cast<size_t>(n));
}

void skMemTSet(XQChar* dst, XQChar value, int64_t n) {
  if (dst && n > 0) vectorOps().fill32(dst, value, n);
}

// Returns 1 when the scan gives a negative index, meaning it found no hit. An empty area also
// yields 1, before data is looked at; data itself is not tested for null here, unlike in
// skMemNScan.
int skMemNot(int value, const void* data, int64_t n) {
  if (n <= 0) return 1;
  return vectorOps().nscan8(data, n, static_cast<uint8_t>(value)) < 0;
}

int skMemTNot(XQChar value, const XQChar* data, int64_t n) {
  if (n <= 0) return 1;
  return vectorOps().nscan32(data, n, value) < 0;
}

int skMemCmp(const void* a, const void* b, int64_t n) {
  if (n <= 0) return 0;
  const int r = std::memcmp(a, b, static_cast<size_t>(n));
  // memcmp promises only the sign of its result, so it is reduced to exactly -1, 0 or 1.
  return (r > 0) - (r < 0);
}

// Compares whole units rather than bytes: on a little-endian machine memcmp would put 0x100 before
// 0x01, because it meets the low bytes 00 and 01 first.
int skWMemCmp(const XQChar* a, const XQChar* b, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void* skMemCpy(const void* src, void* dst, int64_t n) {
  if (n <= 0) return dst;
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  // memcpy requires disjoint areas, so both orders are tested; areas that merely touch qualify.
  // Overlapping ones need the forward loop, whose result differs from memmove: with "abcd", dst =
  // src + 1 and n = 3, the first byte is repeated and the area becomes "aaaa".
  if (n > BULK_COPY_MIN && (d + n <= s || s + n <= d)) {
    std::memcpy(d, s, static_cast<size_t>(n));
    return dst;
  }
  // Forward, one byte after the other, as callers of overlapping areas expect.
  for (int64_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

// The overlap-preserving counterpart of skMemCpy: the same "abcd" case gives "aabc" here.
void skMemSCpy(const void* src, void* dst, int64_t n) {
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
}

// The block comes from the caller's pool and must go back to that pool. With n = 0 the pool is
// still asked for a block, and its answer is returned as is.
void* skMemDup(const void* src, int64_t n, XQPool* pool) {
  if (!src || !pool || n < 0) return nullptr;
  void* block = slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, static_cast<size_t>(n), 0);
  if (block && n > 0) std::memcpy(block, src, static_cast<size_t>(n));
  return block;
}

int64_t skMemScan(const void* data, int64_t n, int value) {
  if (!data || n <= 0) return -1;
  return vectorOps().scan8(data, n, static_cast<uint8_t>(value));
}

int64_t skMemNScan(const void* data, int64_t n, int value) {
  if (!data || n <= 0) return -1;
  return vectorOps().nscan8(data, n, static_cast<uint8_t>(value));
}

int64_t skMemTNScan(const XQChar* data, int64_t n, XQChar value) {
  if (!data || n <= 0) return -1;
  return vectorOps().nscan32(data, n, value);
}

int skMissArray(const double* values, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (std::isnan(values[i])) return 1;
  return 0;
}

}  // extern "C"
