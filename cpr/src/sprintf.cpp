// Formatted 8-bit output into pool memory or a caller buffer.
#include <cstring>

#include "pool.h"

using namespace cpr;

namespace {
// Formats into a local buffer first and learns the length from that pass, then allocates the exact
// size in the pool. A result that fits is copied; a longer one is formatted again straight into
// the pool block. The caller-buffer variants pass through to the same formatter without
// allocating.
constexpr int64_t LOCAL_BUFFER = 128;
}

extern "C" {

XQStatus cpr_sprintfv(XQPool* pool, const char* format, char** out, int64_t* outLen, va_list args) {
  if (!pool || !format || !out) return XQS_INVALID;
  va_list again;
  // The first pass uses up args, so a second one needs its own copy, taken beforehand.
  va_copy(again, args);
  char local[LOCAL_BUFFER];
  int64_t length = 0;
  XQStatus st = cpr_format_buff(format, local, LOCAL_BUFFER, &length, args);
  auto* text = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(length + 1)));
  if (!text) {
    va_end(again);
    return XQS_NOMEM;
  }
  if (st == XQS_FORMAT_BUFFER_SMALL) {
    st = cpr_format_buff(format, text, length + 1, &length, again);
  } else {
    std::memcpy(text, local, static_cast<size_t>(length));
  }
  va_end(again);
  if (st == 0) text[length] = 0;
  *out = text;
  if (outLen) *outLen = length;
  return st;
}

XQStatus cpr_sprintf(XQPool* pool, const char* format, char** out, int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  const XQStatus st = cpr_sprintfv(pool, format, out, outLen, ap);
  va_end(ap);
  return st;
}

XQStatus cpr_sprintf2v(const char* format, char* buffer, int64_t* len, va_list args) {
  if (!format || !len) return XQS_INVALID;
  // *len is the room on entry and receives the length.
  return cpr_format_buff(format, buffer, *len, len, args);
}

XQStatus cpr_sprintf2(const char* format, char* buffer, int64_t* len, ...) {
  va_list ap;
  va_start(ap, len);
  const XQStatus st = cpr_sprintf2v(format, buffer, len, ap);
  va_end(ap);
  return st;
}

}  // extern "C"
