// Stand-in for the kernel's URI extension: percent encoding with a keep set.
#include <cstring>
#include <string>

#include "extension.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqeuri.h"

namespace {

// Percent-encodes text of 32-bit characters: unreserved characters and those in the caller's keep
// set pass through, and any other becomes one %XX group for each of its UTF-8 bytes. The exported
// function creates the extension object and stores the encoder in it, so callers reach the encoder
// through that object. The result grows in a local string and is copied to a block from the
// caller's pool at the end, so a failure leaves the outputs null and 0.
bool unreserved(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The UTF-8 bytes of one character, or 0 when it is no character.
int utf8(uint32_t c, unsigned char* b) {
  if (c < 0x80) {
    b[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  if (c < 0x10000) {
    b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

XQStatus encode(XQEUriExt*, XQPool* pool, const XQChar* text, int64_t chars, const XQChar* keep, int64_t keepChars,
                XQChar** out, int64_t* outChars, XQJnl*) {
  if (!out || !outChars || !pool || chars < 0 || keepChars < 0 || (chars > 0 && !text) || (keepChars > 0 && !keep))
    return XQS_INVALID;
  *out = nullptr;
  *outChars = 0;
  static const char* hex = "0123456789ABCDEF";
  std::u32string result;
  for (int64_t i = 0; i < chars; ++i) {
    const uint32_t c = static_cast<uint32_t>(text[i]);
    bool kept = unreserved(c);
    // With '/' in the keep set, "a/b c" becomes "a/b%20c".
    for (int64_t k = 0; !kept && k < keepChars; ++k) kept = static_cast<uint32_t>(keep[k]) == c;
    unsigned char bytes[4];
    const int n = utf8(c, bytes);
    // This check covers kept characters too: a surrogate or a value above 0x10FFFF fails the whole
    // call even when the keep set lists it.
    if (n == 0) return XQS_INVALID;
    if (kept) {
      result += static_cast<char32_t>(c);
      continue;
    }
    // U+00E9 has the bytes C3 A9 and so becomes "%C3%A9".
    for (int j = 0; j < n; ++j) {
      result += U'%';
      result += static_cast<char32_t>(hex[bytes[j] >> 4]);
      result += static_cast<char32_t>(hex[bytes[j] & 15]);
    }
  }
  // The extra element is the terminator, which the copy below does not write. An empty text still
  // gets a block.
  auto* block = static_cast<XQChar*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(
      pool, (result.size() + 1) * sizeof(XQChar), xq::POOL_ZERO_FILL));
  if (!block) return XQS_NOMEM;
  if (!result.empty()) std::memcpy(block, result.data(), result.size() * sizeof(XQChar));
  *out = block;
  *outChars = static_cast<int64_t>(result.size());
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqeuri(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEUriExt>("xqeuri", h);
  if (!ext) return nullptr;
  ext->encode = encode;
  return &ext->hdr;
}
