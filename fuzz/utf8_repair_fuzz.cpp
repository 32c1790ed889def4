// Repair and modified UTF-8 on text from outside: repair output is always
// well-formed, decode of encode gives the repaired text, nothing is written
// past the room given, the counts agree with each other, and every vector
// variant of repair that the processor runs agrees with the generic one.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/utf8_repair_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/utf8_repair_fuzz
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernels.h"
#include "xq/status.h"
#include "xq/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool wellFormed(const std::vector<char>& t, int64_t n) { return xqzsu8ValidChars(t.data(), n, nullptr) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const int64_t n = static_cast<int64_t>(size);

  // Repair in every mode, with all the room it needs and with a random room.
  for (int32_t mode : {0, 1, 2, 4, 8}) {
    std::vector<char> out(size * 8 + 1);
    int64_t w = -1;
    check(xqzsu8ReplaceInvalidChars(text, n, out.data(), static_cast<int64_t>(out.size()), &w, mode) == 0);
    check(wellFormed(out, w));
    const int64_t room = size ? data[size - 1] % (n + 1) : 0;
    std::vector<char> small(static_cast<size_t>(room));
    int64_t ws = -1;
    const XQStatus st = xqzsu8ReplaceInvalidChars(text, n, small.data(), room, &ws, mode);
    check(ws <= room && (st == 0 || st == XQS_UTF8_TARGET_SMALL));
    check(ws == 0 || std::memcmp(small.data(), out.data(), static_cast<size_t>(ws)) == 0);
  }

  for (const xq::utf::Utf8Variant& variant : xq::utf::utf8VectorVariants) {
    if (!variant.supported()) continue;
    const int64_t room = size ? data[0] % (n + 1) * 3 : 0;
    for (int32_t mode : {0, 4}) {
      std::vector<char> g(size * 8 + 8, 'x'), v(g);
      int64_t wg = -1, wv = -1;
      check(xq::utf::replaceInvalid(xq::utf::genericUtf8Kernels, text, n, g.data(), room, &wg, mode) ==
                xq::utf::replaceInvalid(*variant.kernels, text, n, v.data(), room, &wv, mode) &&
            wg == wv && g == v);
    }
  }

  // Modified UTF-8: decode of encode is the repaired text.
  std::vector<char> repaired(size * 3 + 1), mod(size * 3 + 1), back(size * 3 + 1);
  int64_t wr = 0, wm = 0, wb = 0;
  xqzsu8ReplaceInvalidChars(text, n, repaired.data(), static_cast<int64_t>(repaired.size()), &wr, 0);
  const XQStatus se = xqzsu8Encode(text, n, mod.data(), static_cast<int64_t>(mod.size()), &wm, 1);
  check(se == 0 || se == XQS_UTF8_REPLACED);
  check(xqzsu8Decode(mod.data(), wm, back.data(), static_cast<int64_t>(back.size()), &wb, 1) == 0);
  check(wb == wr && (wb == 0 || std::memcmp(back.data(), repaired.data(), static_cast<size_t>(wb)) == 0));
  // Decoding text from outside gives well-formed text (NUL stays a byte).
  const XQStatus sd = xqzsu8Decode(text, n, back.data(), static_cast<int64_t>(back.size()), &wb, 1);
  check(sd == 0 || sd == XQS_UTF8_REPLACED);
  check(wellFormed(back, wb));
  xqzsu8Decode(text, n, back.data(), size ? data[0] % (n + 1) : 0, &wb, 0);
  xqzsu8Encode(text, n, mod.data(), size ? data[0] % (n + 1) : 0, &wm, 4);

  // Counts and cuts.
  std::string terminated(text, size);
  const int64_t chars = xqzsu8NumChars(text, n);
  check(xqzsu8ByteLength(terminated.c_str(), chars) == n);
  const int64_t cut = UTF8_BLENB(text, n);
  check(cut >= 0 && cut <= n);
  check(UTF8_SLENB(text, n) <= n);
  int64_t offset = 0;
  const int64_t bad = xqzsu8ValidChars(text, n, &offset);
  check((bad == 0) == (offset == -1) && bad <= chars);
  return 0;
}
