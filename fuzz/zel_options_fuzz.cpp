// libFuzzer target: the client's option-string reader. The first byte picks
// the key; the rest is the option string. A value found lies inside the
// string, follows "=" and holds no white space.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/zel_options_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/zel_options_fuzz
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kKeys[] = {"locale", "a", "=", ""};
  const char* key = kKeys[data[0] % 4];
  const std::string options(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* value = nullptr;
  size_t len = 0;
  if (zel::optionValue(options.c_str(), key, &value, &len)) {
    const char* begin = options.c_str();
    const char* end = begin + std::strlen(begin);
    if (value < begin || value + len > end) std::abort();
    for (size_t i = 0; i < len; ++i)
      if (std::strchr(" \t\n\v\f\r", value[i]) && value[i]) std::abort();
  }
  return 0;
}
