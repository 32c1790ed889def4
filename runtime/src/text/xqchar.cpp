// XQChar text: reversal, searches, trailing blanks and the field concatenation.
#include <algorithm>
#include <cstdarg>

#include "xq/chars.h"

namespace {
constexpr XQChar BLANK = 0x20;
// Passed as separator, this value makes xqzscat join the texts with nothing between them.
constexpr XQChar NO_SEPARATOR = 0xFFFF;
}  // namespace

extern "C" {

XQStatus xqzbytrv(void* bytes, int64_t n) {
  if (bytes && n > 1) std::reverse(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + n);
  return 0;
}

void xqztchrv(XQChar* text, int64_t n) {
  if (text && n > 1) std::reverse(text, text + n);
}

int64_t xqzspos(const XQChar* text, int64_t n, XQChar ch) {
  if (!text) return -1;
  for (int64_t i = 0; i < n; ++i)
    if (text[i] == ch) return i;
  return -1;
}

int64_t xqzstrp(const XQChar* text, int64_t n) {
  if (!text) return 0;
  while (n > 0 && text[n - 1] == BLANK) --n;
  return n > 0 ? n : 0;
}

int64_t xqzsndx(const XQChar* text, int64_t n, const XQChar* needle, int64_t m) {
  // An empty needle is found at 0 even in a null text, so this test comes before the null check.
  if (m <= 0) return 0;
  if (!text || !needle || n < m) return -1;
  const XQChar first = needle[0];
  for (int64_t i = 0; i + m <= n; ++i) {
    if (text[i] != first) continue;
    int64_t k = 1;
    while (k < m && text[i + k] == needle[k]) ++k;
    if (k == m) return i;
  }
  return -1;
}

int64_t xqzscat(XQChar* field, int64_t capacity, XQChar separator, int64_t count, ...) {
  const bool terminate = capacity < 0;
  // A negative capacity asks for a terminator, and ~capacity is -capacity - 1, which keeps one
  // unit for it: -11 gives room for 10 units plus the 0.
  const int64_t room = terminate ? ~capacity : capacity;
  int64_t used = 0;
  va_list ap;
  va_start(ap, count);
  for (int64_t t = 0; t < count; ++t) {
    const XQChar* text = va_arg(ap, const XQChar*);
    int64_t length = va_arg(ap, int64_t);
    if (used >= room) continue;  // the arguments are still read, nothing fits
    // At least one unit is free here, but the separator may use it up, and then take is 0. An
    // empty or null text still gets its separator.
    if (t > 0 && separator != NO_SEPARATOR) field[used++] = separator;
    if (!text || length < 0) length = 0;
    const int64_t take = std::min(length, room - used);
    std::copy(text, text + take, field + used);
    used += take;
  }
  va_end(ap);
  if (terminate) {
    field[used] = 0;
  } else {
    // The padding is not counted in the returned length.
    std::fill(field + used, field + room, BLANK);
  }
  return used;
}

}  // extern "C"
