// XQChar fills, scans and ASCII case changes in a generic and an AVX2 variant;
// the runtime chooses one set when it is first used, by what the processor
// offers. Both sets give the results of the simple loops for every length and
// alignment. The byte fill is the C library's memset, which already chooses a
// variant for the processor (an AVX2 byte fill of our own measured no faster).
#pragma once

#include <cstdint>

#include "xq/types.h"

namespace xq::text {

struct VectorOps {
  void (*fill32)(XQChar* dst, XQChar value, int64_t n);
  int64_t (*scan8)(const void* data, int64_t n, uint8_t value);   // first equal, or -1
  int64_t (*nscan8)(const void* data, int64_t n, uint8_t value);  // first not equal, or -1
  int64_t (*nscan32)(const XQChar* data, int64_t n, XQChar value);
  void (*upper8)(char* bytes, int64_t n);  // a-z to A-Z
  void (*lower8)(char* bytes, int64_t n);  // A-Z to a-z
};

extern const VectorOps genericOps;
extern const VectorOps avx2Ops;

bool cpuHasAvx2();

inline const VectorOps& vectorOps() {
  static const VectorOps& chosen = cpuHasAvx2() ? avx2Ops : genericOps;
  return chosen;
}

}  // namespace xq::text
