// Base64 (the standard alphabet with "=" padding) between bytes and text in
// caller blocks or pool blocks.
#include "xq/base64.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace zelz;

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

extern "C" {

XQStatus zelzBase64Encode(XQPool* pool, const void* bytes, int64_t len, char** text, int64_t* cap) {
  if (!text || !cap || len < 0 || (len > 0 && !bytes)) return ZELZ_INVALID;
  // Four characters for each started group of three bytes, plus the NUL: 4 bytes need (4 + 2) / 3
  // * 4 + 1 = 9, and no bytes at all still need 1.
  const int64_t need = (len + 2) / 3 * 4 + 1;
  char* out = *text;
  if (out) {
    if (*cap < need) return ZELZ_INVALID;
  } else {
    out = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(need)));
    if (!out) return ZELZ_NOMEM;
  }
  const auto* in = static_cast<const uint8_t*>(bytes);
  char* w = out;
  for (int64_t i = 0; i < len; i += 3) {
    const uint32_t b0 = in[i];
    const uint32_t b1 = i + 1 < len ? in[i + 1] : 0;
    const uint32_t b2 = i + 2 < len ? in[i + 2] : 0;
    // Absent bytes count as zero, so the last real character carries zero low bits before "="
    // fills the rest. The single byte 0x41 makes group 0x410000, whose top two sextets are both
    // 16, giving "QQ==".
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    *w++ = kAlphabet[(group >> 18) & 63];
    *w++ = kAlphabet[(group >> 12) & 63];
    *w++ = i + 1 < len ? kAlphabet[(group >> 6) & 63] : '=';
    *w++ = i + 2 < len ? kAlphabet[group & 63] : '=';
  }
  *w = '\0';
  *text = out;
  *cap = w - out;
  return 0;
}

XQStatus zelzBase64Decode(XQPool* pool, const char* text, int64_t len, uint8_t** bytes, int64_t* cap) {
  if (!bytes || !cap || len < 0 || (len > 0 && !text)) return ZELZ_INVALID;
  // An upper bound that ignores padding: "QQ==" asks for 3 bytes though it yields 1, so a caller's
  // block must be sized for whole groups.
  const int64_t need = (len + 3) / 4 * 3;
  uint8_t* out = *bytes;
  const bool allocated = out == nullptr;
  if (!allocated) {
    if (*cap < need) return ZELZ_INVALID;
  } else {
    out = static_cast<uint8_t*>(poolAlloc(pool, static_cast<size_t>(need > 0 ? need : 1)));
    if (!out) return ZELZ_NOMEM;
  }
  // Frees and clears only a block made here. A caller's block stays with the caller and may
  // already hold the groups decoded before the bad one.
  auto fail = [&]() {
    if (allocated) {
      poolFree(pool, out);
      *bytes = nullptr;
      *cap = 0;
    }
    return ZELZ_INVALID;
  };
  if (len % 4 != 0) return fail();
  int64_t n = 0;
  for (int64_t i = 0; i < len; i += 4) {
    const bool last = i + 4 == len;
    uint32_t group = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      uint32_t v;
      if (c == '=') {
        // only as the last one or two characters of the last group
        if (!last || k < 2) return fail();
        ++pad;
        v = 0;
      } else {
        // Once padding has begun only "=" may follow, which refuses "QQ=A".
        if (pad) return fail();
        v = base64Index[c];
        if (v == 255) return fail();
      }
      group = (group << 6) | v;
    }
    out[n++] = static_cast<uint8_t>(group >> 16);
    // Each "=" drops one byte from the end of the group: one leaves two bytes, two leave one.
    if (pad < 2) out[n++] = static_cast<uint8_t>(group >> 8);
    if (pad < 1) out[n++] = static_cast<uint8_t>(group);
  }
  *bytes = out;
  *cap = n;
  return 0;
}

}  // extern "C"
