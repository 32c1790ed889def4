// Stand-in for the kernel's password-encoding extension: a tag and the
// base64 of the text's UTF-8 bytes (the runtime's base64), reversible by
// anyone. It writes nothing to a journal and logs nothing.
#include <cstring>
#include <string>

#include "fault_option.h"
#include "objects.h"
#include "xq/base64.h"
#include "xq/utf.h"
#include "xq/utf8.h"
#include "xqsecure.h"

namespace {

// The tags of an encoded value, in the order they are tested.
constexpr const char* kTags[] = {"{ZOV005}", "{ZOV002}", "{ZOV001}", "{ZOV003}", "{ZOV004}", "{ZOV}",
                                 "{BASE64}", "{ZOVCFG}", "{ZOVENC}", "{ZOV011}", "{ZOV012}", "{ZOV013}",
                                 "{ZOV014}", "{ZOV015}", "{ZOV016}", "{ZOV017}"};

// Touches only a to z and ignores the locale; any other character passes through, so a non-ASCII
// letter never matches a tag.
XQChar asciiUpper(XQChar c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The length in characters of the tag the text begins with, or 0.
int64_t tagLength(const XQChar* text, int64_t length) {
  // A tag must match up to its closing brace, so no tag is a prefix of another and at most one can
  // match: "{zov011}YWJj" gives 8, "{ZOV99}YWJj" gives 0.
  for (const char* tag : kTags) {
    const auto n = static_cast<int64_t>(std::strlen(tag));
    // Keeps the comparison inside the text, which need not be zero-terminated, and keeps a null
    // text of length 0 from being read.
    if (n > length) continue;
    int64_t i = 0;
    while (i < n && asciiUpper(text[i]) == static_cast<XQChar>(tag[i])) ++i;
    if (i == n) return n;
  }
  return 0;
}

// Surrogates and values above 10FFFF have no UTF-8 form, so encode refuses them.
bool isScalarValue(XQChar c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The characters into a new pool block with a terminating zero.
XQStatus copyOut(XQPool* pool, const XQChar* text, int64_t length, XQChar** out, int64_t* outLength) {
  auto* block = static_cast<XQChar*>(xqso::alloc(pool, static_cast<size_t>(length + 1) * sizeof(XQChar)));
  if (!block) return XQS_NOMEM;
  // An empty text may come with a null pointer, which memcpy must not be given.
  if (length > 0) std::memcpy(block, text, static_cast<size_t>(length) * sizeof(XQChar));
  block[length] = 0;
  *out = block;
  *outLength = length;
  return 0;
}

// Runs before the outputs are cleared, so a call refused here leaves them untouched. A null text
// is fine when its length is 0.
bool badArguments(XQPool* pool, const XQChar* text, int64_t length, XQChar** out, int64_t* outLength) {
  return !pool || !out || !outLength || length < 0 || (!text && length > 0);
}

XQStatus decode(XQSecureExt* ext, XQPool* pool, const XQChar* text, int64_t length, XQChar** out,
                int64_t* outLength, XQJnl*) {
  if (badArguments(pool, text, length, out, outLength)) return XQS_INVALID;
  *out = nullptr;
  *outLength = 0;
  // Counted after the argument check, so a refused call does not use up the countdown.
  if (xqso::countdownHits(static_cast<XQHndlp>(ext->hdr.parent), U"XQSECURE.FAIL_DECODE")) return XQSECURE_FAILED;
  const int64_t tag = tagLength(text, length);
  if (tag == 0) return copyOut(pool, text, length, out, outLength);
  const int64_t encodedLength = length - tag;
  // The base64 routine takes a 32-bit length; a longer text would be cut by the cast.
  if (encodedLength > INT32_MAX) return XQSECURE_MALFORMED;
  uint8_t* bytes = nullptr;
  int64_t byteCount = 0;
  const XQStatus rc = base64DecodeBlob(pool, text + tag, static_cast<int32_t>(encodedLength), &bytes, &byteCount);
  // Lack of memory keeps its own status; other decoding errors become one.
  if (rc == XQS_NOMEM) return rc;
  if (rc != 0) return XQSECURE_MALFORMED;
  XQStatus result = XQSECURE_MALFORMED;
  const char* utf8 = reinterpret_cast<const char*>(bytes);
  // Valid base64 can still hold bytes that are not UTF-8: "/w==" is the single byte FF.
  if (xqzsu8ValidChars(utf8, byteCount, nullptr) == 0) {
    // Caught here so that the decoded bytes are still freed below and no exception leaves through
    // the function table.
    try {
      const std::u32string plain = xqso::fromUtf8(utf8, byteCount);
      result = copyOut(pool, reinterpret_cast<const XQChar*>(plain.data()), static_cast<int64_t>(plain.size()), out,
                       outLength);
    } catch (const std::bad_alloc&) {
      result = XQS_NOMEM;
    }
  }
  xqso::free(pool, bytes);
  return result;
}

XQStatus encode(XQSecureExt* ext, XQPool* pool, int32_t method, const XQChar* text, int64_t length, XQChar** out,
                int64_t* outLength, XQJnl*) {
  if (badArguments(pool, text, length, out, outLength)) return XQS_INVALID;
  *out = nullptr;
  *outLength = 0;
  if (xqso::countdownHits(static_cast<XQHndlp>(ext->hdr.parent), U"XQSECURE.FAIL_ENCODE")) return XQSECURE_FAILED;
  // Comes after the countdown, so a call with a bad method still counts as one.
  if (!((method >= 1 && method <= 5) || (method >= 11 && method <= 17))) return XQSECURE_BAD_METHOD;
  for (int64_t i = 0; i < length; ++i)
    if (!isScalarValue(text[i])) return XQS_INVALID;
  XQChar* encoded = nullptr;
  int32_t encodedLength = 0;
  XQStatus rc;
  try {
    const std::string utf8 = xq::utf8String(text, length);
    rc = base64EncodeBlob(pool, utf8.data(), static_cast<int64_t>(utf8.size()), &encoded, &encodedLength);
  } catch (const std::bad_alloc&) {
    rc = XQS_NOMEM;
  }
  if (rc != 0) return rc;
  XQChar tagged[8];
  // Method 17 gives 0, 1 and 7, hence "{ZOV017}"; the four characters, three digits and brace fill
  // the array of 8 exactly.
  const char digits[] = {char('0' + method / 100), char('0' + method / 10 % 10), char('0' + method % 10)};
  const char* tag = "{ZOV";
  int64_t t = 0;
  for (const char* p = tag; *p; ++p) tagged[t++] = static_cast<XQChar>(*p);
  for (char d : digits) tagged[t++] = static_cast<XQChar>(d);
  tagged[t++] = '}';
  // For "abc" this is 8 for the tag, 4 for "YWJj" and 1 for the zero: 13 characters, with 12
  // reported as the length.
  auto* block = static_cast<XQChar*>(xqso::alloc(pool, static_cast<size_t>(t + encodedLength + 1) * sizeof(XQChar)));
  if (block) {
    std::memcpy(block, tagged, static_cast<size_t>(t) * sizeof(XQChar));
    std::memcpy(block + t, encoded, static_cast<size_t>(encodedLength) * sizeof(XQChar));
    block[t + encodedLength] = 0;
    *out = block;
    *outLength = t + encodedLength;
  }
  // The untagged base64 is scratch and goes back whether or not the result block was obtained.
  xqso::free(pool, encoded);
  return block ? 0 : XQS_NOMEM;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqsecure(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQSecureExt>(h, "xqsecure");
  if (!ext) return nullptr;
  ext->decode = decode;
  ext->encode = encode;
  return &ext->hdr;
}
