// UUID text: 36 XQChar, groups of 8, 4, 4, 4 and 12 hexadecimal digits.
#include "xq/status.h"
#include "xq/uuid.h"

namespace {

constexpr char DIGITS[] = "0123456789ABCDEF";

// Text positions of the 16 bytes' high digits: the three fields are written
// as numbers (most significant byte first), the last 8 bytes as they lie.
// Byte i of the UUID goes to position POSITION[i].
constexpr int POSITION[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};

int hexValue(XQChar ch) {
  if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return static_cast<int>(ch - 'a' + 10);
  return -1;
}

}  // namespace

extern "C" {

XQStatus xqUuidToStr(const uint8_t uuid[16], XQChar* text) {
  if (!uuid || !text) return XQS_INVALID;
  for (int i = 0; i < 16; ++i) {
    text[POSITION[i]] = static_cast<XQChar>(DIGITS[uuid[i] >> 4]);
    text[POSITION[i] + 1] = static_cast<XQChar>(DIGITS[uuid[i] & 15]);
  }
  text[8] = text[13] = text[18] = text[23] = '-';
  return 0;
}

XQStatus xqStrToUuid(const XQChar* text, uint8_t uuid[16]) {
  if (!text || !uuid) return XQS_INVALID;
  for (int i = 0; i < 16; ++i) {
    const int high = hexValue(text[POSITION[i]]);
    const int low = hexValue(text[POSITION[i] + 1]);
    if (high < 0 || low < 0) return XQS_INVALID;
    uuid[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return 0;
}

}  // extern "C"
