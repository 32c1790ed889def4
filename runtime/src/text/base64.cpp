// Base64 between bytes or XQChar units and XQChar text.
#include <climits>
#include <cstring>

#include "base64_vector.h"
#include "vector.h"
#include "xq/base64.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

extern "C" const uint8_t base64Index[256] = {
#define X 255
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,   // 00
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,   // 10
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  62, X,  X,  X,  63,  // 20  + /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, X,  X,  X,  X,  X,  X,   // 30  0-9
    X,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 40  A-O
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, X,  X,  X,  X,  X,   // 50  P-Z
    X,  26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 60  a-o
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, X,  X,  X,  X,  X,   // 70  p-z
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,   // 80-FF
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
    X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,  X,
#undef X
};

namespace {

constexpr XQChar ALPHABET[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
constexpr XQChar PAD = '=';

// The largest input whose encoding still has a 32-bit length.
constexpr int64_t MAX_ENCODE_INPUT = INT32_MAX / 4 * 3;

void* poolAlloc(XQPool* pool, size_t bytes) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, 0); }
void poolFree(XQPool* pool, void* block) { slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block); }

// The result buffer: the caller's, or a new block of the pool.
template <class T>
struct Output {
  T* data = nullptr;
  bool allocated = false;
};

template <class T>
XQStatus openOutput(XQPool* pool, T** result, size_t bytes, Output<T>& out) {
  if (*result) {
    out.data = *result;
    return 0;
  }
  if (!pool) return XQS_INVALID;
  out.data = static_cast<T*>(poolAlloc(pool, bytes));
  if (!out.data) return XQS_NOMEM;
  out.allocated = true;
  return 0;
}

// Ends a call: on success terminates an allocated result and hands it out; on
// failure frees it and clears the outputs.
template <class T, class Length>
XQStatus closeOutput(XQPool* pool, XQStatus st, Output<T>& out, int64_t length, T** result, Length* resultLength) {
  if (st != 0) {
    if (out.allocated) {
      poolFree(pool, out.data);
      *result = nullptr;
    }
    if (resultLength) *resultLength = 0;
    return st;
  }
  if (out.allocated) {
    out.data[length] = 0;
    *result = out.data;
  }
  if (resultLength) *resultLength = static_cast<Length>(length);
  return 0;
}

// Two alphabet characters for each 12-bit value, the first in the low half
// (the one at the lower address).
struct PairTable {
  uint64_t pair[4096];
  constexpr PairTable() : pair() {
    for (uint32_t i = 0; i < 4096; ++i) pair[i] = ALPHABET[i >> 6] | uint64_t{ALPHABET[i & 63]} << 32;
  }
};
constexpr PairTable PAIRS;

inline void putPair(XQChar* o, uint32_t twelveBits) {
  const uint64_t p = PAIRS.pair[twelveBits];
  std::memcpy(o, &p, sizeof p);
}

// Encodes n units (each at most 0xFF) of any integer type; returns the
// characters written. The caller checks the units beforehand.
template <class Unit>
int64_t encode(const Unit* in, int64_t n, XQChar* out) {
  XQChar* o = out;
  int64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t bits = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | uint32_t(in[i + 2]);
    putPair(o, bits >> 12);
    putPair(o + 2, bits & 0xFFF);
    o += 4;
  }
  if (n - i == 1) {
    const uint32_t x = in[i] & 0xFF;
    o[0] = ALPHABET[x >> 2];
    o[1] = ALPHABET[(x & 3) << 4];
    o[2] = o[3] = PAD;
    o += 4;
  } else if (n - i == 2) {
    const uint32_t x = in[i] & 0xFF, y = in[i + 1] & 0xFF;
    o[0] = ALPHABET[x >> 2];
    o[1] = ALPHABET[((x & 3) << 4) | (y >> 4)];
    o[2] = ALPHABET[(y & 15) << 2];
    o[3] = PAD;
    o += 4;
  }
  return o - out;
}

template <class Unit>
XQStatus encodeTo(XQPool* pool, const Unit* in, int64_t n, XQChar** result, int32_t* resultLength) {
  if (!result || n < 0 || (n > 0 && !in)) return XQS_INVALID;
  if (n > MAX_ENCODE_INPUT) return XQS_INVALID;
  const int64_t chars = (n + 2) / 3 * 4;
  Output<XQChar> out;
  if (XQStatus st = openOutput(pool, result, static_cast<size_t>(chars + 1) * sizeof(XQChar), out))
    return closeOutput(pool, st, out, 0, result, resultLength);
  XQStatus st = 0;
  if constexpr (sizeof(Unit) > 1) {
    // One byte per unit: a unit above 0xFF would lose its high bits.
    Unit wide = 0;
    for (int64_t i = 0; i < n; ++i) wide |= in[i];
    if (wide > 0xFF) st = XQS_INVALID;
  }
  const int64_t written = st == 0 ? encode(in, n, out.data) : 0;
  return closeOutput(pool, st, out, written, result, resultLength);
}

// Each byte's 6-bit value already shifted to its place in a group's 24
// bits; bytes outside the alphabet carry BAD_BITS instead.
constexpr uint32_t BAD_BITS = 0x80000000u;
struct ShiftedIndex {
  uint32_t value[4][256];
  constexpr ShiftedIndex() : value() {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c)
        value[k][c] = base64IndexOf(c) == 255 ? BAD_BITS : uint32_t(base64IndexOf(c)) << (18 - 6 * k);
  }
  static constexpr int base64IndexOf(int c) {
    for (int i = 0; i < 64; ++i)
      if (ALPHABET[i] == XQChar(c)) return i;
    return 255;
  }
};
constexpr ShiftedIndex SHIFTED;

// The 24 bits of four characters; BAD_BITS set when one is outside the
// alphabet (the caller checks separately that no unit is above 0xFF).
inline uint32_t groupBits(XQChar a, XQChar b, XQChar c, XQChar d) {
  return SHIFTED.value[0][a & 0xFF] | SHIFTED.value[1][b & 0xFF] | SHIFTED.value[2][c & 0xFF] |
         SHIFTED.value[3][d & 0xFF];
}

// Decodes groups of four characters without pads; false when a unit is not
// base64 text. Byte output takes four bytes per store, the fourth overwritten
// by the next group, so the last group of the call stores its three alone.
template <class T>
bool decodeGroups(const XQChar* in, int64_t groups, T* out) {
  uint32_t units = 0;  // OR of every unit: above 0xFF is not base64 text
  uint32_t bits = 0;   // OR of every group's bits: BAD_BITS marks a unit outside the alphabet
  int64_t g = 0;
  if constexpr (sizeof(T) == 1) {
    for (; g + 1 < groups; ++g, in += 4, out += 3) {
      units |= in[0] | in[1] | in[2] | in[3];
      const uint32_t b = groupBits(in[0], in[1], in[2], in[3]);
      bits |= b;
      const uint32_t bytes = __builtin_bswap32(b << 8);
      std::memcpy(out, &bytes, sizeof bytes);
    }
  }
  for (; g < groups; ++g, in += 4, out += 3) {
    units |= in[0] | in[1] | in[2] | in[3];
    const uint32_t b = groupBits(in[0], in[1], in[2], in[3]);
    bits |= b;
    out[0] = static_cast<T>((b >> 16) & 0xFF);
    out[1] = static_cast<T>((b >> 8) & 0xFF);
    out[2] = static_cast<T>(b & 0xFF);
  }
  return units <= 0xFF && !(bits & BAD_BITS);
}

constexpr int64_t BLOCK_UNITS = 32;
constexpr int64_t BLOCK_GROUPS = BLOCK_UNITS / 4;

bool decodeBlocks(const XQChar* in, int64_t blocks, uint8_t* out) {
  static const auto chosen = xq::text::cpuHasAvx2() ? xq::text::base64DecodeBlocksAvx2
                                                      : xq::text::base64DecodeBlocksGeneric;
  return chosen(in, blocks, out);
}

bool decodeBlocks(const XQChar* in, int64_t blocks, XQChar* out) {
  static const auto chosen = xq::text::cpuHasAvx2() ? xq::text::base64DecodeBlocksToUnitsAvx2
                                                      : xq::text::base64DecodeBlocksToUnitsGeneric;
  return chosen(in, blocks, out);
}

// Decodes count units of base64 text into bytes of the output (one byte per
// element of T); returns the elements written, or -1 for invalid text.
template <class T>
int64_t decode(const XQChar* in, int64_t count, T* out) {
  if (count % 4 != 0) return -1;
  if (count == 0) return 0;
  const int64_t last = count - 4;
  const int64_t groups = last / 4;  // every group but the last
  const int64_t blocks = groups / BLOCK_GROUPS;
  if (blocks > 0 && !decodeBlocks(in, blocks, out)) return -1;
  const int64_t done = blocks * BLOCK_GROUPS;
  if (!decodeGroups(in + done * 4, groups - done, out + done * 3)) return -1;
  T* o = out + groups * 3;
  // The last group may end in one or two pads.
  const XQChar a = in[last], b = in[last + 1], c = in[last + 2], d = in[last + 3];
  const int bytes = d != PAD ? 3 : c != PAD ? 2 : 1;
  const uint32_t units = a | b | (bytes > 1 ? c : 0) | (bytes > 2 ? d : 0);
  const uint32_t g = groupBits(a, b, bytes > 1 ? c : 'A', bytes > 2 ? d : 'A');
  if (units > 0xFF || (g & BAD_BITS)) return -1;
  o[0] = static_cast<T>((g >> 16) & 0xFF);
  if (bytes > 1) o[1] = static_cast<T>((g >> 8) & 0xFF);
  if (bytes > 2) o[2] = static_cast<T>(g & 0xFF);
  return groups * 3 + bytes;
}

template <class T, class Length>
XQStatus decodeTo(XQPool* pool, const XQChar* text, int32_t count, size_t bytesPerGroup, size_t extraBytes,
                  T** result, Length* resultLength) {
  if (!result) return XQS_INVALID;
  Output<T> out;
  XQStatus st = count < 0 || (count > 0 && !text) || count % 4 != 0 ? XQS_INVALID : 0;
  if (st == 0) st = openOutput(pool, result, static_cast<size_t>(count / 4) * bytesPerGroup + extraBytes, out);
  const int64_t written = st == 0 ? decode(text, count, out.data) : 0;
  if (written < 0) st = XQS_INVALID;
  return closeOutput(pool, st, out, written, result, resultLength);
}

}  // namespace

namespace xq::text {
bool base64DecodeBlocksGeneric(const XQChar* in, int64_t blocks, uint8_t* out) {
  return decodeGroups(in, blocks * BLOCK_GROUPS, out);
}
bool base64DecodeBlocksToUnitsGeneric(const XQChar* in, int64_t blocks, XQChar* out) {
  return decodeGroups(in, blocks * BLOCK_GROUPS, out);
}
}  // namespace xq::text

extern "C" {

XQStatus base64Encode(XQPool* pool, const XQChar* units, int64_t count, XQChar** result, int32_t* resultLength) {
  return encodeTo(pool, units, count, result, resultLength);
}

XQStatus base64EncodeBlob(XQPool* pool, const void* bytes, int64_t count, XQChar** result,
                          int32_t* resultLength) {
  return encodeTo(pool, static_cast<const uint8_t*>(bytes), count, result, resultLength);
}

XQStatus base64Decode(XQPool* pool, const XQChar* text, int32_t count, XQChar** result, int32_t* resultLength) {
  return decodeTo(pool, text, count, 12, 20, result, resultLength);
}

XQStatus base64DecodeBlob(XQPool* pool, const XQChar* text, int32_t count, uint8_t** result,
                          int64_t* resultLength) {
  return decodeTo(pool, text, count, 3, 5, result, resultLength);
}

}  // extern "C"
