// The program runner's command line: any argument vector quoted and split
// comes back unchanged, and any line either fails to split or splits into a
// vector that survives quoting and splitting again.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqels_quote_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqels_quote_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xqels.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes are characters; byte 0 ends an argument; byte 1 adds a character
  // beyond ASCII from the next two bytes.
  std::vector<std::u32string> argv(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.emplace_back();
    } else if (data[i] == 1 && i + 2 < size) {
      argv.back() += static_cast<char32_t>(0x80 + (data[i + 1] << 8 | data[i + 2]));
      i += 2;
    } else {
      argv.back() += static_cast<char32_t>(data[i]);
    }
  }
  std::vector<std::u32string> back;
  check(xqelsSplit(xqelsQuote(argv), &back));
  check(back == argv);

  const std::u32string line(data, data + size);
  std::vector<std::u32string> split;
  if (xqelsSplit(line, &split)) {
    check(xqelsSplit(xqelsQuote(split), &back));
    check(back == split);
  }
  return 0;
}
