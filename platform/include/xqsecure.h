// The kernel's password-encoding extension "xqsecure" as modules call it:
// encoding a password or token with a numbered method, and decoding an
// encoded one.
//
// This is a stand-in. Its encoded form is one of the sixteen tags that mark
// an encoded value ("{ZOV005}", "{ZOV002}", "{ZOV001}", "{ZOV003}",
// "{ZOV004}", "{ZOV}", "{BASE64}", "{ZOVCFG}", "{ZOVENC}", "{ZOV011}" to
// "{ZOV017}") followed by the standard base64 of the text's UTF-8 bytes:
// anyone can read it back, so nothing it encodes is kept secret.
//
// Operations are counted from the first word after the XQ_EXT_S header,
// which is operation 1. Decode is operation 35, encode operation 36;
// operations 1 to 34 are not offered (null). Texts are XQChar text with
// lengths in characters; a result is allocated from the pool the caller
// passes, with a terminating zero that its length does not count, and the
// caller frees it there. The journal may be null; the stand-in writes
// nothing to it and logs nothing, no value least of all.
//
// Decode: a text that begins with one of the tags (compared without regard
// to case) decodes to the text its base64 part holds; 0x85FFCB01 when that
// part is not base64 of well-formed UTF-8. A text without a tag decodes to
// itself: callers recognise a plain password by that.
//
// Encode: methods 1 to 5 and 11 to 17 give the tag "{ZOV" + the method in
// three digits + "}" (method 5 "{ZOV005}", method 11 "{ZOV011}"); any other
// method gives 0x85FFCB02. Text with a unit that is no Unicode scalar value
// (a surrogate or above U+10FFFF) cannot be encoded: 0x803FC003.
//
// Both give 0x803FC003 for a null pool or out-value, a negative length or
// a null text of non-zero length, and 0x803FC002 when the result cannot be
// allocated.
//
// Faults tests ask for through the kernel's options (32-bit numbers):
// "XQSECURE.FAIL_DECODE" and "XQSECURE.FAIL_ENCODE" set to n make the n-th
// call of that operation from then on fail with 0x85FFCB03, nothing
// allocated. To make the extension fail to load, tests use the kernel's
// xqk::failExtensionLoad("xqsecure").
#pragma once

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQSECURE_MALFORMED = 0x85FFCB01;   // a tagged text that does not decode
inline constexpr XQStatus XQSECURE_BAD_METHOD = 0x85FFCB02;  // an encoding method it does not know
inline constexpr XQStatus XQSECURE_FAILED = 0x85FFCB03;      // the operation failed (a fault a test asked for)

inline constexpr int XQSECURE_OP_DECODE = 35;
inline constexpr int XQSECURE_OP_ENCODE = 36;
// The method the in-database adapter encodes passwords with, and the one
// the job-submission arguments use.
inline constexpr int32_t XQSECURE_METHOD_PASSWORD = 11;
inline constexpr int32_t XQSECURE_METHOD_JOB = 5;

struct XQSecureExt;
// (extension, pool, text, length in characters, out text, out length in
// characters, journal or null)
typedef XQStatus (*XQSecureDecodeFn)(XQSecureExt* ext, XQPool* pool, const XQChar* text, int64_t length,
                                     XQChar** out, int64_t* outLength, XQJnl* jnl);
// (extension, pool, method, text, length in characters, out text, out
// length in characters, journal or null)
typedef XQStatus (*XQSecureEncodeFn)(XQSecureExt* ext, XQPool* pool, int32_t method, const XQChar* text,
                                     int64_t length, XQChar** out, int64_t* outLength, XQJnl* jnl);

struct XQSecureExt {
  XQ_EXT_S hdr;
  void* notOffered[XQSECURE_OP_DECODE - 1];  // operations 1 to 34
  XQSecureDecodeFn decode;                   // operation 35
  XQSecureEncodeFn encode;                   // operation 36
};
static_assert(offsetof(XQSecureExt, decode) == sizeof(XQ_EXT_S) + (XQSECURE_OP_DECODE - 1) * sizeof(void*));
static_assert(offsetof(XQSecureExt, encode) == sizeof(XQ_EXT_S) + (XQSECURE_OP_ENCODE - 1) * sizeof(void*));
static_assert(offsetof(XQSecureExt, decode) == 344 && sizeof(XQSecureExt) == 360);
