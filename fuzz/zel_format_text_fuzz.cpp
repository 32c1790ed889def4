// libFuzzer target: splitting a formatter's format text. The name is the
// part before the trailing run of digits and points, and never ends in one.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/zel_format_text_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/zel_format_text_fuzz
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot.h"
#include "formatter.h"
#include "xqk/host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xqk::BootOptions options;
  options.searchPath = {XQ_DEFAULT_MODULE_DIR};
  xqboot_handle_manager(xqk::boot(options));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t callerWidth;
  std::memcpy(&callerWidth, data, 4);
  // Characters from the bytes: mostly digits and points, to reach the tail's paths.
  std::vector<XQChar> spec;
  for (size_t i = 4; i < size && spec.size() < zel::FORMAT_SPEC_CHARS; ++i) {
    const uint8_t b = data[i];
    spec.push_back(b < 0x80 ? XQChar("0123456789..AB$ "[b % 16]) : XQChar(b));
  }
  const zel::FormatSpec s = zel::splitFormatSpec(spec.data(), int64_t(spec.size()), callerWidth);
  if (s.nameLength < 0 || s.nameLength > int64_t(spec.size())) std::abort();
  if (s.nameLength > 0) {
    const XQChar last = spec[size_t(s.nameLength - 1)];
    if ((last >= '0' && last <= '9') || last == '.') std::abort();
  }
  if (s.decimals < 0) std::abort();
  return 0;
}
