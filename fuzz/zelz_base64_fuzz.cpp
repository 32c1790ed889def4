// libFuzzer target: the client's base64 decoder, into the pool and into a
// caller's block, with invalid text leaving no block behind; decoded bytes
// encode to text that decodes to them again.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/zelz_base64_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/zelz_base64_fuzz
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_pool.h"
#include "zelz.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XQPool* pool = fuzz::pool();
  fuzz::Pool& fp = fuzz::g_pool;
  const char* text = reinterpret_cast<const char*>(data);
  const int64_t len = static_cast<int64_t>(size);

  uint8_t* bytes = nullptr;
  int64_t n = 0;
  const XQStatus rc = zelzBase64Decode(pool, text, len, &bytes, &n);
  if (rc != 0) {
    if (rc != ZELZ_INVALID || bytes || n != 0 || fp.live != 0) std::abort();
  } else {
    if (n > (len + 3) / 4 * 3) std::abort();
    char* again = nullptr;
    int64_t chars = 0;
    if (zelzBase64Encode(pool, bytes, n, &again, &chars) != 0) std::abort();
    // Unused low bits of the last character may differ; the bytes may not.
    uint8_t* back = nullptr;
    int64_t m = 0;
    if (chars != len || zelzBase64Decode(pool, again, chars, &back, &m) != 0) std::abort();
    if (m != n || std::memcmp(back, bytes, static_cast<size_t>(n)) != 0) std::abort();
    fuzz::poolFree(pool, back);
    fuzz::poolFree(pool, again);
    fuzz::poolFree(pool, bytes);
  }
  std::vector<uint8_t> block((len + 3) / 4 * 3 + 1);
  uint8_t* mine = block.data();
  int64_t room = static_cast<int64_t>(block.size()) - 1;
  const XQStatus rc2 = zelzBase64Decode(pool, text, len, &mine, &room);
  if (rc2 != rc || mine != block.data()) std::abort();
  if (fp.live != 0) std::abort();
  return 0;
}
