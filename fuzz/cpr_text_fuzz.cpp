// The tokenizer on text and delimiter sets from outside, and the format
// directive scanner on bytes from outside: neither reads past its input,
// tokens hold no delimiter, and a scanned directive ends inside the bytes
// it was given.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/cpr_text_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/cpr_text_fuzz
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cpr/cpr.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t delimLen = data[0] % 6 < size ? data[0] % 6 : size - 1;
  const std::string delimiters(reinterpret_cast<const char*>(data + 1), delimLen);
  const char* rest = reinterpret_cast<const char*>(data + 1 + delimLen);
  const size_t n = size - 1 - delimLen;

  std::unique_ptr<char[]> text(new char[n + 1]);
  std::memcpy(text.get(), rest, n);
  text[n] = 0;
  const std::string delims = delimiters.c_str();  // the set ends at its first NUL
  char* save = nullptr;
  size_t covered = 0;
  for (char* t = cpr_strtok(text.get(), nullptr, delims.c_str(), &save); t;
       t = cpr_strtok(nullptr, nullptr, delims.c_str(), &save)) {
    check(t >= text.get() && t < text.get() + n && *t);
    const size_t len = std::strlen(t);
    check(std::strcspn(t, delims.c_str()) == len);
    covered += len;
    check(covered <= n);
  }

  // The scanner gets an exact-size copy with no terminator.
  std::unique_ptr<char[]> spec(new char[n + 1]);
  spec[0] = '%';
  std::memcpy(spec.get() + 1, rest, n);
  cpr_format_spec parsed;
  std::memset(&parsed, 0, sizeof parsed);
  if (pcnt_scan(spec.get(), static_cast<int64_t>(n) + 1, &parsed) == 0) {
    check(parsed.length >= 2 && parsed.length <= n + 1);
    check(parsed.letter == static_cast<unsigned char>(spec[parsed.length - 1]));
    check(parsed.sizeIndex < CPR_SIZE_COUNT);
    check(parsed.width >= 0 && parsed.precision >= 0);
  }
  return 0;
}
