// UTF conversions: per-character readers and writers for UTF-8, UTF-16 and
// UTF-32 in both byte orders, the two drivers that run a reader and a writer
// over a whole text, a well-formedness test for one UTF-8 sequence and the
// UTF-8 size of XQChar text.
//
// Byte orders: readers without the _SWAP ending take big-endian data and
// COPY_UTF32 writes big-endian data; the UTF-16 writers without the ending
// (UTF32_UTF16, UTF32_UTF16s) write little-endian data and their _SWAP forms
// big-endian. XQChar text is UTF-32 in host order (little-endian), so
// UTF-8 -> XQChar is ConvertToUTF32(..., UTF8_UTF32, COPY_UTF32_SWAP) and
// XQChar -> UTF-8 is ConvertFromUTF32(..., UTF32_UTF8, COPY_UTF32b_SWAP).
//
// Statuses: XQS_UTF8_TARGET_SMALL (0x803FE807) the target has no room for the
// next character, nothing of it is written; XQS_UTF8_REPLACED (0x803FE808) an
// ill-formed sequence (or a value that is no Unicode scalar value) was met and
// U+FFFD delivered in its place; XQS_UTF8_CUT_SHORT (0x803FE814) the source
// ends inside a sequence.
//
// No reader reads past the bytes it is told are available, and no writer
// writes ill-formed UTF-8: surrogates and values above U+10FFFF are written
// as U+FFFD.
#pragma once

#include "xq/types.h"

extern "C" {

// Reader: decodes one character from src (avail bytes, at least 1).
typedef XQStatus (*XQUtfReader)(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed);
// Writer: encodes one code point into dst (cap bytes of room).
typedef XQStatus (*XQUtfWriter)(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);

// Reads characters with the reader and stores each as one 4-byte unit with
// the writer (COPY_UTF32 or COPY_UTF32_SWAP). An ill-formed sequence is
// stored as U+FFFD and the conversion goes on (result 0x803FE808); a source
// that ends inside a sequence stops before it (0x803FE814); a target without
// room for the rest of the source stops (0x803FE807). *written (may be null)
// receives the bytes stored.
XQ_EXPORT XQStatus ConvertToUTF32(const void* src, int64_t srcBytes, void* dst, int64_t cap, int64_t* written,
                                  XQUtfReader reader, XQUtfWriter writer);
// Reads 4-byte units with the reader (COPY_UTF32b or COPY_UTF32b_SWAP) and
// writes each with the writer of the target encoding. Note the order: the
// writer comes before the reader. 0x803FE807 when units remain that did not
// fit; 0x803FE808 when a unit was written as U+FFFD; 0x803FE814 when the
// source length leaves 1 to 3 bytes that make no unit.
XQ_EXPORT XQStatus ConvertFromUTF32(const void* src, int64_t srcBytes, void* dst, int64_t cap, int64_t* written,
                                    XQUtfWriter writer, XQUtfReader reader);

// Readers.
XQ_EXPORT XQStatus UTF8_UTF32(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed);
XQ_EXPORT XQStatus UTF16_UTF32(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed);
XQ_EXPORT XQStatus UTF16_UTF32_SWAP(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed);
XQ_EXPORT XQStatus COPY_UTF32b(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed);
XQ_EXPORT XQStatus COPY_UTF32b_SWAP(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed);

// Writers.
XQ_EXPORT XQStatus UTF32_UTF8(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);
// A 16-bit unit (the low 16 bits of the argument) as UTF-8.
XQ_EXPORT XQStatus UTF16_UTF8(uint32_t unit, uint8_t* dst, int64_t cap, int64_t* written);
XQ_EXPORT XQStatus UTF32_UTF16s(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);
XQ_EXPORT XQStatus UTF32_UTF16s_SWAP(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);
// One 16-bit unit, never a pair: a value above U+FFFF is written as U+FFFD.
XQ_EXPORT XQStatus UTF32_UTF16(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);
XQ_EXPORT XQStatus UTF32_UTF16_SWAP(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);
XQ_EXPORT XQStatus COPY_UTF32(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);
XQ_EXPORT XQStatus COPY_UTF32_SWAP(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written);

// Unit readers.
XQ_EXPORT uint16_t Byte2Word(const uint8_t* p);        // little-endian
XQ_EXPORT uint16_t Byte2Word_swap(const uint8_t* p);   // big-endian
XQ_EXPORT uint32_t Byte2DWord(const uint8_t* p);       // little-endian
XQ_EXPORT uint32_t Byte2DWord_swap(const uint8_t* p);  // big-endian
XQ_EXPORT uint32_t BYTE_UTF16_UTF32(const uint8_t* p);       // 16 bits, big-endian
XQ_EXPORT uint32_t BYTE_UTF16_UTF32_SWAP(const uint8_t* p);  // 16 bits, little-endian

// One UTF-8 character into one or two UTF-16 units in host order; a failure
// of any kind gives U+FFFD in units[0] and 0x803FE808. The caller tests
// units[0] for a high surrogate to learn whether units[1] was written.
XQ_EXPORT XQStatus UTF8_UTF16(const uint8_t* src, int64_t avail, uint16_t units[2], int64_t* consumed);
// Copies the smaller of the two lengths; 0x803FE807 when the source was longer.
XQ_EXPORT XQStatus COPY_UTF(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t cap, int64_t* written);
// Whether the len bytes (len being the sequence length of the first byte)
// form one well-formed UTF-8 sequence. *outLen receives the length of the
// well-formed prefix (len when legal). A length of 0 is legal; lengths above
// 4 never are.
XQ_EXPORT int isLegalUTF8(const uint8_t* p, int64_t len, int64_t* outLen);
// Bytes that n XQChar units take in UTF-8 (1, 2, 3 or 4 by value, no range check).
XQ_EXPORT int64_t GET_UTF8_LEN_FROM_XQCHAR(const XQChar* text, int64_t n);

}  // extern "C"

namespace xq::utf {
// The two forms GET_UTF8_LEN_FROM_XQCHAR chooses between once, by the
// processor's features; callable directly (the AVX2 form only where
// avx2Supported() says so).
int64_t utf8LenGeneric(const XQChar* text, int64_t n);
int64_t utf8LenAvx2(const XQChar* text, int64_t n);
bool avx2Supported();
}  // namespace xq::utf

// XQChar text as a UTF-8 string; a unit that is no character becomes U+FFFD.
#include <string>
namespace xq {
inline std::string utf8String(const XQChar* text, int64_t length) {
  std::string out(static_cast<size_t>(length > 0 ? length : 0) * 4, '\0');
  int64_t written = 0;
  if (text && length > 0)
    ConvertFromUTF32(text, length * 4, out.data(), static_cast<int64_t>(out.size()), &written, UTF32_UTF8,
                     COPY_UTF32b_SWAP);
  out.resize(static_cast<size_t>(written));
  return out;
}
}  // namespace xq
