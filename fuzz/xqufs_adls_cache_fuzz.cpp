// The credential cache's parsers over arbitrary text: the first byte
// chooses the cache text (parseDeviceCode) or a credentials-service reply
// (parseTokenFromSecret, with its base64 decoding). Whatever comes back
// lies in the pool, which is then back where it was.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqufs_adls_cache_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqufs_adls_cache_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>

#include "adls_cache.h"
#include "xq/ext.h"
#include "xqk/host.h"

namespace {

XQHndlp& kernel() {
  static XQHndlp h = [] {
    XQHndlp k = xqk::boot();
    xqextent(k);
    return k;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XQHndlp h = kernel();
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const XQPoolParms attrs{};
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, nullptr);
  if (!pool) std::abort();
  const size_t blocks = xqk::liveBlocks();
  if (data[0] & 1) {
    uint8_t* bytes = nullptr;
    int64_t count = -1;
    if (parseTokenFromSecret(pool, text.data(), static_cast<int64_t>(text.size()), &bytes, &count) == 0) {
      if (count < 0 || (count > 0 && !bytes)) std::abort();
      volatile uint8_t sink = 0;
      for (int64_t i = 0; i < count; ++i) sink ^= bytes[i];
      xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, bytes);
    }
  } else {
    char* out[4] = {};
    parseDeviceCode(pool, text.data(), static_cast<int64_t>(text.size()), &out[0], &out[1], &out[2], &out[3]);
    for (char* p : out) {
      if (!p) continue;
      volatile size_t n = std::char_traits<char>::length(p);
      (void)n;
      xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, p);
    }
  }
  if (xqk::liveBlocks() != blocks) std::abort();
  xq::destroyObject(pool);
  return 0;
}
