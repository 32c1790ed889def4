// JSON string escaping: the runtime's functions over the one escaper of the
// modules that write JSON text (cpr/json_escape.h).
#include "cpr/json_escape.h"
#include "pool.h"

using namespace cpr;
using namespace cpr::json;

namespace {

template <class Unit>
int needsEscape(const Unit* text, int64_t count) {
  if (!text) return 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = code(text[i]);
    if (c < 128 && kJsonEsc[c]) return 1;
  }
  return 0;
}

// The escaped length: the count and what each escape adds.
template <class Unit>
int64_t escapedLength(const Unit* text, int64_t count) {
  int64_t length = count;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = code(text[i]);
    if (c < 128) length += kJsonEsc[c];
  }
  return length;
}

}  // namespace

extern "C" {

int cpr_json_needs_escape_u8(const char* text, int64_t count) { return needsEscape(text, count); }
int cpr_json_needs_escape_xq(const XQChar* text, int64_t count) { return needsEscape(text, count); }

int64_t cpr_json_escape_u8_into(char* out, const char* text, int64_t count, int32_t repair) {
  if (!out || !text || count <= 0) return 0;
  return escapeInto(out, text, count, repair);
}

XQStatus cpr_json_escape_u8(XQPool* pool, const char* text, int64_t count, char** out, int64_t* outCount) {
  if (!pool || !out || count < 0 || (!text && count > 0)) return XQS_INVALID;
  const int64_t length = escapedLength(text, count);
  auto* result = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(length > 0 ? length : 1)));
  if (!result) return XQS_NOMEM;
  // Without repair every byte from 0x80 up stays, so the text takes exactly
  // its escaped length.
  if (count > 0) escapeInto(result, text, count, 0);
  *out = result;
  if (outCount) *outCount = length;
  return 0;
}

XQStatus cpr_json_escape_xq(XQPool* pool, const XQChar* text, int64_t count, XQChar** out, int64_t* outCount) {
  if (!pool || !out || count < 0 || (!text && count > 0)) return XQS_INVALID;
  const int64_t length = escapedLength(text, count);
  auto* result = static_cast<XQChar*>(poolAlloc(pool, static_cast<size_t>(length > 0 ? length : 1) * sizeof(XQChar)));
  if (!result) return XQS_NOMEM;
  XQChar* w = result;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = code(text[i]);
    if (c < 128 && kJsonEsc[c])
      w += writeEscape(c, w);
    else
      *w++ = text[i];
  }
  *out = result;
  if (outCount) *outCount = length;
  return 0;
}

}  // extern "C"
