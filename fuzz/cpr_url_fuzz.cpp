// Percent-encoding of bytes from outside with a keep set from the input:
// decoding never reads or writes past the length it is given, and decoding
// an encoding gives back the input.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/cpr_url_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/cpr_url_fuzz
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cpr/cpr.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

XQPool* g_pool = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  g_pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "url fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t keepLen = data[0] % 8 < size ? data[0] % 8 : size - 1;
  const char* keep = reinterpret_cast<const char*>(data + 1);
  const char* src = keep + keepLen;
  const auto n = static_cast<int32_t>(size - 1 - keepLen);

  // Decoding in place: an exact-size copy, so ASan sees any access beyond it.
  std::unique_ptr<char[]> raw(new char[static_cast<size_t>(n) + 1]);
  std::memcpy(raw.get(), src, static_cast<size_t>(n));
  const int32_t decoded = cpr_url_decode(raw.get(), n);
  check(decoded >= 0 && decoded <= n);

  char* out = nullptr;
  int32_t len = -1;
  check(cpr_url_encode(g_pool, src, n, keep, static_cast<int32_t>(keepLen), &out, &len) == 0);
  check(len >= n && len <= 3 * n);
  std::unique_ptr<char[]> encoded(new char[static_cast<size_t>(len) + 1]);
  std::memcpy(encoded.get(), out, static_cast<size_t>(len));
  xq::slotFn<xq::PoolFreeFn>(g_pool, xq::POOL_FREE)(g_pool, out);
  // Without "%" in the keep set every "%" of the output starts an escape.
  if (!std::memchr(keep, '%', keepLen)) {
    const int32_t back = cpr_url_decode(encoded.get(), len);
    check(back == n && std::memcmp(encoded.get(), src, static_cast<size_t>(n)) == 0);
  }
  return 0;
}
