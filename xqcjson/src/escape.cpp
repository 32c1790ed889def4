// JSON string escaping of XQChar text and UTF-8 bytes.
#include <cstring>
#include <type_traits>

#include "xq/status.h"
#include "xqcjson.h"

using namespace xq;

namespace cjson {

const uint8_t jsonEsc[128] = {
    5, 5, 5, 5, 5, 5, 5, 5, 1, 1, 1, 5, 1, 1, 5, 5,  // 0x00
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,  // 0x10
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // 0x20: '"' and '/'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // 0x50: '\'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5,  // 0x70: DEL
};

namespace {

template <class Unit>
inline uint32_t code(Unit u) {
  return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(u));
}

template <class Unit>
int needsEscape(const Unit* text, int64_t count) {
  if (!text) return 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = code(text[i]);
    if (c < 128 && jsonEsc[c]) return 1;
  }
  return 0;
}

// Writes the escaped form of one character below 128 whose table entry is
// not zero; returns the units written.
template <class Unit>
int64_t writeEscape(uint32_t c, Unit* out) {
  static const char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case 8: out[1] = 'b'; return 2;
    case 9: out[1] = 't'; return 2;
    case 10: out[1] = 'n'; return 2;
    case 12: out[1] = 'f'; return 2;
    case 13: out[1] = 'r'; return 2;
    case '"': case '/': case '\\': out[1] = static_cast<Unit>(c); return 2;
    default:
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = kHex[(c >> 4) & 0xF];
      out[5] = kHex[c & 0xF];
      return 6;
  }
}

template <class Unit>
XQStatus escapeString(XQPool* pool, const Unit* text, int64_t count, Unit** out, int64_t* outCount) {
  if (!pool || !out || count < 0 || (!text && count > 0)) return XQS_INVALID;
  int64_t length = count;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t c = code(text[i]);
    if (c < 128) length += jsonEsc[c];
  }
  auto* result = static_cast<Unit*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, static_cast<size_t>(length > 0 ? length : 1) * sizeof(Unit), 0));
  if (!result) return XQS_NOMEM;
  if (length == count) {
    if (count > 0) std::memcpy(result, text, static_cast<size_t>(count) * sizeof(Unit));
  } else {
    Unit* w = result;
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t c = code(text[i]);
      if (c < 128 && jsonEsc[c])
        w += writeEscape(c, w);
      else
        *w++ = text[i];
    }
  }
  *out = result;
  if (outCount) *outCount = length;
  return 0;
}

}  // namespace

int needsEscapeXQ(XQCJsonExt*, const XQChar* text, int64_t count) { return needsEscape(text, count); }
int needsEscapeU8(XQCJsonExt*, const char* bytes, int64_t count) { return needsEscape(bytes, count); }

XQStatus escapeStringXQ(XQCJsonExt*, XQPool* pool, const XQChar* text, int64_t count, XQChar** out,
                        int64_t* outCount) {
  return escapeString(pool, text, count, out, outCount);
}

XQStatus escapeStringU8(XQCJsonExt*, XQPool* pool, const char* bytes, int64_t count, char** out, int64_t* outCount) {
  return escapeString(pool, bytes, count, out, outCount);
}

}  // namespace cjson
