// Formatted XQChar output through the kernel's formatter.
#include "pool.h"
#include "xq/log.h"

using namespace cpr;

extern "C" {

XQStatus cpr_wsprintfv(XQPool* pool, const XQChar* format, XQChar** out, int64_t* outLen, va_list args) {
  if (!pool || !format || !out) return XQS_INVALID;
  va_list again;
  va_copy(again, args);
  int64_t length = 0;
  XQStatus st = xqzFormatBuffV(nullptr, format, 0, nullptr, 0, &length, args);
  // An empty result fits the absent buffer; it is still handed back as text.
  if (st == XQS_FORMAT_BUFFER_SMALL || (st == 0 && length == 0)) {
    auto* text = static_cast<XQChar*>(poolAlloc(pool, static_cast<size_t>(length + 1) * sizeof(XQChar)));
    if (!text) {
      st = XQS_NOMEM;
    } else {
      st = length > 0 ? xqzFormatBuffV(nullptr, format, 0, text, length + 1, &length, again) : 0;
      if (st == 0) {
        text[length] = 0;
        *out = text;
        if (outLen) *outLen = length;
      } else {
        poolFree(pool, text);
      }
    }
  }
  va_end(again);
  return st;
}

XQStatus cpr_wsprintf(XQPool* pool, const XQChar* format, XQChar** out, int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  const XQStatus st = cpr_wsprintfv(pool, format, out, outLen, ap);
  va_end(ap);
  return st;
}

}  // extern "C"
