// Decoders of UTF-8 and UTF-16 text from outside: no read past the input,
// every step advances, the inlined and the callback conversions agree,
// well-formed text goes to XQChar text and back unchanged, and every vector
// variant of validation, counting and conversion that the processor runs
// agrees with the generic one.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/utf8_decode_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/utf8_decode_fuzz
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernels.h"
#include "xq/status.h"
#include "xq/utf.h"
#include "xq/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

XQStatus forwardReader(const uint8_t* s, int64_t n, uint32_t* cp, int64_t* used) { return UTF8_UTF32(s, n, cp, used); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  for (int64_t i = 0; i < n;) {
    uint32_t cp = 0;
    int64_t used = 0;
    const XQStatus st = UTF8_UTF32(data + i, n - i, &cp, &used);
    check(used >= 1 && used <= n - i);
    check(st == 0 ? cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) : cp == 0xFFFD);
    int64_t prefix = 0;
    const int legal = isLegalUTF8(data + i, used, &prefix);
    if (st == 0) check(legal == 1 && prefix == used);
    uint16_t units[2];
    UTF8_UTF16(data + i, n - i, units, &used);
    i += used;
  }
  for (int64_t i = 0; i + 1 < n;) {
    uint32_t cp = 0;
    int64_t used = 0;
    UTF16_UTF32_SWAP(data + i, n - i, &cp, &used);
    check(used >= 1 && used <= n - i);
    i += used;
  }

  const int64_t cap = size ? static_cast<int64_t>(data[0]) * 4 % (4 * n + 8) : 0;
  std::vector<XQChar> a(static_cast<size_t>(n) + 1), b(static_cast<size_t>(n) + 1);
  int64_t wa = 0, wb = 0;
  const XQStatus sa = ConvertToUTF32(data, n, a.data(), cap, &wa, UTF8_UTF32, COPY_UTF32_SWAP);
  const XQStatus sb = ConvertToUTF32(data, n, b.data(), cap, &wb, forwardReader, COPY_UTF32_SWAP);
  check(sa == sb && wa == wb && (wa == 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(wa)) == 0));
  check(wa <= cap);

  if (xqzsu8ValidChars(reinterpret_cast<const char*>(data), n, nullptr) == 0) {
    int64_t w = 0;
    check(ConvertToUTF32(data, n, a.data(), 4 * n, &w, UTF8_UTF32, COPY_UTF32_SWAP) == 0);
    check(w / 4 == xqzsu8NumChars(reinterpret_cast<const char*>(data), n));
    check(GET_UTF8_LEN_FROM_XQCHAR(a.data(), w / 4) == n);
    std::vector<uint8_t> back(size + 1);
    int64_t wback = 0;
    check(ConvertFromUTF32(a.data(), w, back.data(), n, &wback, UTF32_UTF8, COPY_UTF32b_SWAP) == 0);
    check(wback == n && (n == 0 || std::memcmp(back.data(), data, size) == 0));
  }
  using namespace xq::utf;
  for (const Utf8Variant& variant : utf8VectorVariants) {
    if (!variant.supported()) continue;
    const Utf8Kernels& k = *variant.kernels;
    const char* text = reinterpret_cast<const char*>(data);
    int64_t og = 0, ov = 0;
    check(validChars(genericUtf8Kernels, text, n, &og) == validChars(k, text, n, &ov) && og == ov);
    check(numChars(genericUtf8Kernels, text, n) == numChars(k, text, n));
    check(stepChars(genericUtf8Kernels, text, n) == stepChars(k, text, n));
    // Conversions both ways, with the room the first byte chooses; nothing
    // past what a variant reports written may differ either.
    std::vector<uint8_t> g(static_cast<size_t>(4 * n + 8), 0xEE), v(g);
    int64_t wg = -1, wv = -1;
    check(toXQChar(genericUtf8Kernels, data, n, g.data(), cap, &wg) == toXQChar(k, data, n, v.data(), cap, &wv) &&
          wg == wv && g == v);
    const int64_t room = size ? data[size - 1] % (n + 1) * 2 : 0;
    std::fill(g.begin(), g.end(), 0xEE);
    std::fill(v.begin(), v.end(), 0xEE);
    check(fromXQChar(genericUtf8Kernels, data, n, g.data(), room, &wg) ==
              fromXQChar(k, data, n, v.data(), room, &wv) &&
          wg == wv && g == v);
    if (n >= 4) {
      const int64_t units = n / 4;
      std::vector<XQChar> u(static_cast<size_t>(units));
      std::memcpy(u.data(), data, static_cast<size_t>(units) * 4);
      check(k.utf8Len(u.data(), units) == utf8LenGeneric(u.data(), units));
    }
  }
  return 0;
}
