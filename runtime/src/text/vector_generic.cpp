// The generic variants: the plain loops, for any processor.
#include "vector.h"

namespace xq::text {
namespace {

void fill32(XQChar* dst, XQChar value, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = value;
}

// Stops at the first hit; n of 0 or less gives -1 without reading data.
int64_t scan8(const void* data, int64_t n, uint8_t value) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i < n; ++i)
    if (p[i] == value) return i;
  return -1;
}

int64_t nscan8(const void* data, int64_t n, uint8_t value) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i < n; ++i)
    if (p[i] != value) return i;
  return -1;
}

int64_t nscan32(const XQChar* data, int64_t n, XQChar value) {
  for (int64_t i = 0; i < n; ++i)
    if (data[i] != value) return i;
  return -1;
}

// 'a' - 'A' is 32, so 'a' (97) becomes 'A' (65). Bytes from 0x80 stay unchanged whether char is
// signed or not.
void upper8(char* bytes, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<char>(bytes[i] - ('a' - 'A'));
}

void lower8(char* bytes, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] + ('a' - 'A'));
}

}  // namespace

// Initialised by position, so the order must follow VectorOps: scan8 and nscan8 share a type, and
// swapping them would still compile.
const VectorOps genericOps = {fill32, scan8, nscan8, nscan32, upper8, lower8};

}  // namespace xq::text
