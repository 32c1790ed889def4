// Base64 between bytes or XQChar units and XQChar text.
#include <climits>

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

// Encodes n units (each at most 0xFF) of any integer type; returns the
// characters written. The caller checks the units beforehand or afterwards.
template <class Unit>
int64_t encode(const Unit* in, int64_t n, XQChar* out) {
  XQChar* o = out;
  int64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t x = in[i], y = in[i + 1], z = in[i + 2];
    const uint32_t bits = (x << 16) | (y << 8) | z;
    o[0] = ALPHABET[(bits >> 18) & 63];
    o[1] = ALPHABET[(bits >> 12) & 63];
    o[2] = ALPHABET[(bits >> 6) & 63];
    o[3] = ALPHABET[bits & 63];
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

// Decodes count units of base64 text into bytes of the output (one byte per
// element of T); returns the elements written, or -1 for invalid text.
template <class T>
int64_t decode(const XQChar* in, int64_t count, T* out) {
  if (count % 4 != 0) return -1;
  if (count == 0) return 0;
  const int64_t last = count - 4;
  uint32_t units = 0;   // OR of every unit: above 0xFF is not base64 text
  uint32_t values = 0;  // OR of every index: 255 marks a unit outside the alphabet
  T* o = out;
  for (int64_t i = 0; i < last; i += 4) {
    const XQChar a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
    units |= a | b | c | d;
    const uint32_t va = base64Index[a & 0xFF], vb = base64Index[b & 0xFF];
    const uint32_t vc = base64Index[c & 0xFF], vd = base64Index[d & 0xFF];
    values |= va | vb | vc | vd;
    const uint32_t bits = (va << 18) | (vb << 12) | (vc << 6) | vd;
    o[0] = static_cast<T>((bits >> 16) & 0xFF);
    o[1] = static_cast<T>((bits >> 8) & 0xFF);
    o[2] = static_cast<T>(bits & 0xFF);
    o += 3;
  }
  // The last group may end in one or two pads.
  const XQChar a = in[last], b = in[last + 1], c = in[last + 2], d = in[last + 3];
  const int bytes = d != PAD ? 3 : c != PAD ? 2 : 1;
  units |= a | b | (bytes > 1 ? c : 0) | (bytes > 2 ? d : 0);
  const uint32_t va = base64Index[a & 0xFF], vb = base64Index[b & 0xFF];
  const uint32_t vc = bytes > 1 ? base64Index[c & 0xFF] : 0, vd = bytes > 2 ? base64Index[d & 0xFF] : 0;
  values |= va | vb | vc | vd;
  if (units > 0xFF || values > 63) return -1;
  const uint32_t bits = (va << 18) | (vb << 12) | (vc << 6) | vd;
  o[0] = static_cast<T>((bits >> 16) & 0xFF);
  if (bytes > 1) o[1] = static_cast<T>((bits >> 8) & 0xFF);
  if (bytes > 2) o[2] = static_cast<T>(bits & 0xFF);
  return (o - out) + bytes;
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
