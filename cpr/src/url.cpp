// Percent-encoding and decoding.
#include <cstring>

#include "pool.h"
#include "xq/chars.h"
#include "xq/nls.h"
#include "xq/utf8.h"
#include "xq/utf8num.h"

using namespace cpr;
using namespace xq;

namespace {

// 1 for the ASCII bytes that are escaped: all but the RFC 3986 unreserved
// characters (letters, digits, "-", ".", "_", "~"). Bytes from 0x80 are
// always escaped.
constexpr uint8_t ESCAPED[128] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1,  // 0x20: " !"#$%&'()*+,-./"
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,  // 0x30: digits ":;<=>?"
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40: "@" letters
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0,  // 0x50: letters "[\]^_"
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60: "`" letters
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1,  // 0x70: letters "{|}~" DEL
};

constexpr char HEX[] = "0123456789ABCDEF";
constexpr int64_t GROWTH = 6;

bool escaped(uint8_t byte, const char* keep, int32_t keepLen) {
  if (byte < 0x80 && !ESCAPED[byte]) return false;
  return !(keep && keepLen > 0 && std::memchr(keep, byte, static_cast<size_t>(keepLen)));
}

int isHexDigit(XQChar c) { return xqnlsisxdigit(c); }

// Hexadecimal digits are ASCII; a byte from 0x80 starts no digit, and is not
// decoded as a character that could reach past the text.
bool hexDigitAt(const char* text) {
  return static_cast<uint8_t>(*text) < 0x80 && _XQZSU8IsFunct(text, isHexDigit);
}

}  // namespace

extern "C" {

XQStatus cpr_url_encode(XQPool* pool, const char* src, int32_t srcLen, const char* keep, int32_t keepLen,
                        char** out, int32_t* outLen) {
  if (!out) return XQS_INVALID;
  if (!pool || (srcLen > 0 && !src)) return XQS_INVALID;
  const int64_t n = srcLen > 0 ? srcLen : 0;
  int64_t capacity = n + GROWTH;
  auto* text = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(capacity)));
  if (!text) return XQS_NOMEM;
  int64_t written = 0;
  for (int64_t i = 0; i < n; ++i) {
    const auto byte = static_cast<uint8_t>(src[i]);
    if (!escaped(byte, keep, keepLen)) {
      text[written++] = static_cast<char>(byte);
      continue;
    }
    // Room for this escape and one byte for each byte still to come.
    if (written - i + n + 2 >= capacity) {
      auto* grown = static_cast<char*>(poolRealloc(pool, text, static_cast<size_t>(capacity + GROWTH)));
      if (!grown) {
        poolFree(pool, text);
        return XQS_NOMEM;
      }
      text = grown;
      capacity += GROWTH;
    }
    text[written++] = '%';
    text[written++] = HEX[byte >> 4];
    text[written++] = HEX[byte & 0xF];
  }
  *out = text;
  if (outLen) *outLen = static_cast<int32_t>(written);
  return 0;
}

int32_t cpr_url_decode(char* text, int32_t len) {
  if (!text || len < 3) return len < 0 ? 0 : len;
  XQNLS* nls = nlsObject(Exported_XQHandle);
  XQNumberServices* numbers = nullptr;
  if (nls) {
    auto get = slotFn<NlsNumberServicesFn>(nls, NLS_NUMBER_SERVICES);
    numbers = get ? get(nls) : nullptr;
  }
  if (!numbers) return len;
  int32_t n = len;
  for (int32_t i = 0; i + 2 < n; ++i) {
    if (text[i] != '%' || !hexDigitAt(text + i + 1) || !hexDigitAt(text + i + 2)) continue;
    uint32_t value = 0;
    if (xqzsu8ToUInt(numbers, text + i + 1, 2, XQ_NUM_HEX, &value, nullptr) != 0) continue;
    text[i] = static_cast<char>(value);
    std::memmove(text + i + 1, text + i + 3, static_cast<size_t>(n - i - 3));
    n -= 2;
  }
  return n;
}

}  // extern "C"
