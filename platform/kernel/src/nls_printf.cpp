// The number services' printf-style double formatter (slot 40): the text C's
// printf gives for the style and flags of the flag word, as XQChar text.
#include <cmath>
#include <cstdio>
#include <string>

#include "internal.h"

using namespace xq;

namespace xqk {

namespace {

char styleLetter(uint32_t flags) {
  if (flags & XQ_DBL_HEX) return 'a';
  if (flags & XQ_DBL_HEX_UPPER) return 'A';
  if (flags & XQ_DBL_GENERAL) return 'g';
  if (flags & XQ_DBL_GENERAL_UPPER) return 'G';
  if (flags & XQ_DBL_EXP) return 'e';
  if (flags & XQ_DBL_EXP_UPPER) return 'E';
  return 'f';
}

// The length of printf's text, measured without making it: beyond what a
// double can show (its exact expansion has at most 767 significant digits),
// each further digit of precision adds one character (for "g" without "#"
// none, as its trailing zeros go), and a field wider than the text adds its
// blanks. So a huge width or precision costs no more than a small one.
int64_t printedLength(const char* format, int32_t width, int32_t precision, double value, uint32_t flags) {
  constexpr int32_t kShown = 1100;
  const int32_t p = precision < kShown ? precision : kShown;
  const int n = std::snprintf(nullptr, 0, format, 0, p, value);
  if (n < 0) return -1;
  int64_t length = n;
  const bool general = flags & (XQ_DBL_GENERAL | XQ_DBL_GENERAL_UPPER);
  if (precision > kShown && std::isfinite(value) && (!general || (flags & (XQ_DBL_ALT | XQ_DBL_ALT_GENERAL))))
    length += precision - kShown;
  return width > length ? width : length;
}

XQStatus formatDoublePrintf(XQNumberServices*, double value, int32_t width, int32_t precision, uint32_t flags,
                            XQChar* buffer, int64_t capacity, int64_t* outLength) {
  record("num.formatDouble");
  if (outLength) *outLength = 0;
  char format[16] = "%";
  size_t k = 1;
  if (flags & XQ_DBL_LEFT) format[k++] = '-';
  if (flags & XQ_DBL_PLUS) format[k++] = '+';
  if (flags & XQ_DBL_SPACE) format[k++] = ' ';
  if (flags & (XQ_DBL_ALT | XQ_DBL_ALT_GENERAL)) format[k++] = '#';
  if (flags & XQ_DBL_ZERO) format[k++] = '0';
  format[k++] = '*';
  format[k++] = '.';
  format[k++] = '*';
  format[k++] = styleLetter(flags);
  format[k] = 0;
  const int64_t n = printedLength(format, width, precision, value, flags);
  if (n < 0) return XQS_INVALID;
  if (outLength) *outLength = n;
  if (n > capacity || !buffer) return XQS_NUMBER_BUFFER_SMALL;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, width, precision, value);
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  return 0;
}

}  // namespace

void installPrintfDouble(XQNumberServices& services) {
  services.slot[NUM_FORMAT_DOUBLE_PRINTF] = reinterpret_cast<void*>(formatDoublePrintf);
}

}  // namespace xqk
