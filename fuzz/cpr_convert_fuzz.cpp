// Conversions of bytes from outside: UTF-8 and ISO-8859-1 to XQChar text and
// back. Well-formed UTF-8 and every ISO-8859-1 text come back byte for byte;
// ill-formed UTF-8 comes back with U+FFFD and a status that says so.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/cpr_convert_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/cpr_convert_fuzz
#include <cstdlib>
#include <cstring>

#include "cpr/cpr.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xqk/host.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

XQPool* g_pool = nullptr;

void release(void* block) { xq::slotFn<xq::PoolFreeFn>(g_pool, xq::POOL_FREE)(g_pool, block); }

bool hasReplacement(const XQChar* text, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (text[i] == 0xFFFD) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  g_pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "convert fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* src = reinterpret_cast<const char*>(data);
  const auto n = static_cast<int64_t>(size);
  const bool wellFormed = xqzsu8ValidChars(src, n, nullptr) == 0;

  XQChar* wide = nullptr;
  int64_t wlen = -1;
  const XQStatus st = cpr_toWstring_u8(g_pool, &wide, &wlen, src, n);
  check(st == 0 || st == XQS_UTF8_REPLACED);
  check(wide && wide[wlen] == 0 && wlen <= n);
  check((st == 0) == wellFormed);
  if (!wellFormed) check(hasReplacement(wide, wlen));
  char* back = nullptr;
  int64_t blen = -1;
  const XQStatus bst = cpr_toU8string(g_pool, &back, &blen, wide, wlen);
  check(bst == 0 && back && back[blen] == 0);
  if (wellFormed) check(blen == n && std::memcmp(back, src, size) == 0);
  release(back);
  release(wide);

  // Every byte is a character of ISO-8859-1.
  check(cpr_toWstring_cei(g_pool, &wide, &wlen, src, n, XQ_ENC_LATIN1) == 0);
  check(wlen == n && wide[wlen] == 0);
  check(cpr_toNstring_cei(g_pool, &back, &blen, wide, wlen, XQ_ENC_LATIN1) == 0);
  check(blen == n && back[blen] == 0 && std::memcmp(back, src, size) == 0);
  release(back);
  release(wide);
  return 0;
}
