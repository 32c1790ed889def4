// Case mapping and comparison of text from outside on the stand-in kernel's
// national-language services: measured and written lengths agree, output is
// well-formed, in-place mapping keeps the length, and the comparisons are
// consistent with themselves.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/utf8_case_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/utf8_case_fuzz
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xq/ext.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xqk/host.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

XQLocale* locales[5];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xqextent(xqk::boot());
  const char* names[] = {"en_US", "tr_TR", "lt", "el", "C"};
  for (int i = 0; i < 5; ++i) locales[i] = xqk::locale(names[i]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int64_t n = static_cast<int64_t>(size - 1);
  const bool upper = pick & 1;
  XQLocale* locale = pick & 2 ? locales[(pick >> 2) % 5] : nullptr;

  int64_t need = -1;
  const auto map = [&](char* dst, int64_t cap, int64_t* out) {
    if (pick & 0x80) return (upper ? xqzsu8Upper2 : xqzsu8Lower2)(text, n, dst, cap, out);
    return (upper ? xqzsu8LocaleUpper : xqzsu8LocaleLower)(locale, text, n, dst, cap, out);
  };
  const XQStatus measured = map(nullptr, 0, &need);
  check(measured != XQS_UTF8_TARGET_SMALL && need >= 0);
  std::vector<char> out(static_cast<size_t>(need));
  int64_t w = -1;
  check(map(out.data(), need, &w) == measured && w == need);
  check(xqzsu8ValidChars(out.data(), w, nullptr) == 0);
  if (need > 1) {  // (a capacity of 0 only measures)
    std::vector<char> small(static_cast<size_t>(need - 1));
    check(map(small.data(), need - 1, &w) == XQS_UTF8_TARGET_SMALL && w < need);
    check(std::memcmp(small.data(), out.data(), static_cast<size_t>(w)) == 0);
  }

  std::vector<char> inPlace(text, text + n);
  (upper ? xqzsu8Upper : xqzsu8Lower)(inPlace.data(), n);
  if (xqzsu8ValidChars(text, n, nullptr) == 0) check(xqzsu8ValidChars(inPlace.data(), n, nullptr) == 0);

  const int64_t half = n / 2;
  const char* b = text + half;
  const int64_t nb = n - half;
  check(xqzsu8NormCompare(text, n, text, n) == 0 && xqzsu8NormEqual(text, n, text, n) == 1);
  check(xqzsu8NormCompare(text, half, b, nb) == -xqzsu8NormCompare(b, nb, text, half));
  check(xqzsu8NormEqual(text, half, b, nb) == xqzsu8NormEqual(b, nb, text, half));
  check(xqzsu8Compare(text, half, b, nb) == -xqzsu8Compare(b, nb, text, half));
  XQStatus st = 0;
  const int32_t c = xqzsu8ICUNormCompare(text, half, b, nb, pick & 4 ? XQ_NORMCMP_IGNORE_CASE : 0, &st);
  check(c >= -1 && c <= 1);
  std::vector<char> norm(static_cast<size_t>(n) * 16 + 16);  // room for the largest expansions
  int64_t wn = 0;
  const XQStatus sn = xqzsu8ICUNormalize(text, n, XQ_NORM_NFC + (pick >> 5) % 4, 0, norm.data(),
                                         static_cast<int64_t>(norm.size()), &wn);
  check(sn == 0 || sn == XQS_UTF8_REPLACED);
  check(xqzsu8ValidChars(norm.data(), wn, nullptr) == 0);
  return 0;
}
