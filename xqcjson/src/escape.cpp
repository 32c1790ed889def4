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
