// The option words of a SET: the caller's option text cut into words.
#pragma once

#include <strings.h>

#include <cstring>

namespace redis {

// Up to five words of up to 10 bytes each, cut from the option text at
// blanks; a longer run of bytes makes several words.
struct OptionWords {
  enum { kMax = 5, kBytes = 10 };
  char word[kMax][kBytes + 1];
  int count = 0;

  explicit OptionWords(const char* options) {
    if (!options || !*options) return;
    const char* p = options;
    while (count < kMax) {
      while (*p == ' ') ++p;
      if (!*p) break;
      size_t n = 0;
      while (p[n] && p[n] != ' ' && n < kBytes) ++n;
      std::memcpy(word[count], p, n);
      word[count][n] = '\0';
      ++count;
      p += n;
      if (!*p) break;
    }
  }
  bool has(const char* w) const {
    for (int i = 0; i < count; ++i)
      if (strcasecmp(word[i], w) == 0) return true;
    return false;
  }
  // With NX or XX a nil reply means nothing was stored; with GET as well it
  // carries the old value instead.
  bool conditional() const { return (has("NX") || has("XX")) && !has("GET"); }
};

}  // namespace redis
