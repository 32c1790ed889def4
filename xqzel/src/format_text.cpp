// Splitting a format text into its name, width and decimals.
#include <algorithm>

#include "formatter.h"
#include "xq/numbers.h"

namespace zel {

namespace {

bool isDigit(XQChar c) { return c >= '0' && c <= '9'; }

// The number at text[*at] when a digit starts there; *at moves past it.
bool number(const XQChar* text, int64_t length, int64_t* at, int32_t* out) {
  if (*at >= length || !isDigit(text[*at])) return false;
  int64_t used = 0;
  int32_t value = 0;
  if (xqzs2i(text + *at, length - *at, 0, &used, &value) != 0 || used <= 0) return false;
  *at += std::min(used, length - *at);
  *out = value;
  return true;
}

}  // namespace

FormatSpec splitFormatSpec(const XQChar* spec, int64_t length, int32_t callerWidth) {
  if (!spec || length < 0) length = 0;
  int64_t tail = length;
  while (tail > 0 && (isDigit(spec[tail - 1]) || spec[tail - 1] == '.')) --tail;
  FormatSpec out{tail, callerWidth < 1 ? int32_t(FORMAT_DEFAULT_WIDTH) : callerWidth, 0};
  int64_t at = tail;
  number(spec, length, &at, &out.width);
  if (at < length) ++at;  // the point
  number(spec, length, &at, &out.decimals);
  return out;
}

}  // namespace zel
