// The UTF-8 string library: characters, lengths and validity; modified
// UTF-8; case mapping, comparison and normalisation.
//
// Text is a pointer and a byte length unless a function says it is
// NUL-terminated. Functions given a length never read past it. Functions
// given neither a length nor a NUL-terminated text read one character: its
// first byte and the continuation bytes (80-BF) that follow it, never a byte
// past the first one that is not a continuation byte, so a terminator (or any
// other ASCII byte) always ends the character.
//
// How far one character extends ("extent"): its first byte and the
// continuation bytes that follow it, at most one less than the sequence
// length of the first byte. A character is well-formed when its first byte
// is a valid lead (00-7F, C2-F4), all its continuation bytes are present and
// the second byte is in A0-BF after E0, 80-9F after ED, 90-BF after F0 and
// 80-8F after F4.
//
// Statuses: 0x803FE807 the target is too small (the bytes written so far are
// reported); 0x803FE808 an ill-formed sequence was replaced by U+FFFD, the
// output is complete; 0x803FE862 no locale was given and the simple case
// mapping was used. The last two carry the error bit but report a complete
// result.
#pragma once

#include "xq/kernel.h"
#include "xq/utf.h"

extern "C" {

// ASCII case tables: A-Z to a-z (and back); every other byte to itself.
XQ_EXPORT extern const uint8_t ansi_lowcasetable[256];
XQ_EXPORT extern const uint8_t ansi_upcasetable[256];

// Sequence length of a first byte: 1 for 00-BF, 2 for C0-DF, 3 for E0-EF,
// 4 for F0-F7, 5 for F8-FB, 6 for FC-FF.
XQ_EXPORT int utf8_len(const char* p);
// Characters counted by sequence length: of a NUL-terminated text (never
// passing the terminator; null counts 0), or of n bytes (the last character
// may reach past n and still counts; nothing past n is read).
XQ_EXPORT int64_t UTF8_SLEN(const char* text);
XQ_EXPORT int64_t UTF8_SLENB(const char* text, int64_t n);
// The byte length cut back to a whole last character: a last character cut
// short is dropped, continuation bytes beyond it too. UTF8_BLEN takes a
// NUL-terminated text (0 for null).
XQ_EXPORT int64_t UTF8_BLEN(const char* text);
XQ_EXPORT int64_t UTF8_BLENB(const char* text, int64_t n);

// Extent of one character; with wellFormed, also whether it is well-formed.
XQ_EXPORT int64_t xqzsu8CharSize(const char* text, int* wellFormed);
XQ_EXPORT int64_t _U8CharSize(const char* text);
XQ_EXPORT int64_t _U8ValidCharSize(const char* text, int* wellFormed);
XQ_EXPORT int64_t xqzsu8CharSize2(const char* text);
XQ_EXPORT const char* xqzsu8NextChar(const char* text);
// The predicate's answer for the character's code point (U+FFFD when it is
// ill-formed).
XQ_EXPORT int _XQZSU8IsFunct(const char* text, int (*predicate)(XQChar));
// U+200C, U+200D and the characters the kernel's national-language services
// class as combining marks; false without those services.
XQ_EXPORT int xqzsu8IsCombining(const char* text);

// Counting by extent.
XQ_EXPORT int64_t xqzsu8NumChars(const char* text, int64_t n);
// Bytes that the first `chars` characters take (the text holds that many).
XQ_EXPORT int64_t xqzsu8ByteLength(const char* text, int64_t chars);
// Characters and bytes of a NUL-terminated text (nothing for null).
XQ_EXPORT void xqzsu8Lengths(const char* text, int64_t* chars, int64_t* bytes);
// Number of ill-formed characters (0: well-formed); *offset (may be null)
// receives the offset of the first, -1 when none.
XQ_EXPORT int64_t xqzsu8ValidChars(const char* text, int64_t n, int64_t* offset);
// Whether the field is made only of the one character (n 0: true).
XQ_EXPORT int _U8AllChars(const char* character, const char* field, int64_t n);

// Replacement texts of xqzsu8ReplaceInvalidChars by mode; any other mode
// replaces with U+FFFD.
enum : int32_t {
  XQ_U8_REPLACE_SPACE = 1,   // " "
  XQ_U8_REPLACE_SUB = 2,     // 0x1A
  XQ_U8_REPLACE_XML = 4,     // "&#xFFFD;"
  XQ_U8_REPLACE_ESCAPE = 8,  // "\uFFFD"
};
// Copies the text, every ill-formed character replaced; 0 or 0x803FE807.
XQ_EXPORT XQStatus xqzsu8ReplaceInvalidChars(const char* src, int64_t n, char* dst, int64_t cap,
                                             int64_t* written, int32_t mode);

// Modified UTF-8 flags.
enum : uint32_t {
  XQ_U8_MOD_NUL_AND_PAIRS = 0x1,  // NUL as C0 80 and supplementary characters as surrogate pairs
  XQ_U8_MOD_NO_PAIRS = 0x4,       // encode: supplementary characters are replaced; decode alone: plain copy
};
// Standard UTF-8 to modified UTF-8, and back.
XQ_EXPORT XQStatus xqzsu8Encode(const char* src, int64_t n, char* dst, int64_t cap, int64_t* written,
                                uint32_t flags);
XQ_EXPORT XQStatus xqzsu8Decode(const char* src, int64_t n, char* dst, int64_t cap, int64_t* written,
                                uint32_t flags);

// Case mapping in place: the byte length never changes; a text that becomes
// shorter is padded with blanks; a character whose mapped form is longer in
// UTF-8 than itself keeps its bytes; ill-formed bytes are left as they are.
XQ_EXPORT void xqzsu8Lower(char* text, int64_t n);
XQ_EXPORT void xqzsu8Upper(char* text, int64_t n);
// Case mapping into a second buffer; a null target or a capacity of 0 only
// measures (*out receives the bytes needed). Ill-formed sequences are
// written as U+FFFD (0x803FE808).
XQ_EXPORT XQStatus xqzsu8Lower2(const char* src, int64_t n, char* dst, int64_t cap, int64_t* out);
XQ_EXPORT XQStatus xqzsu8Upper2(const char* src, int64_t n, char* dst, int64_t cap, int64_t* out);
// The same with a locale's special casing; without a locale, the simple
// mapping and 0x803FE862 in place of success.
XQ_EXPORT XQStatus xqzsu8LocaleLower(XQLocale* locale, const char* src, int64_t n, char* dst, int64_t cap,
                                     int64_t* out);
XQ_EXPORT XQStatus xqzsu8LocaleUpper(XQLocale* locale, const char* src, int64_t n, char* dst, int64_t cap,
                                     int64_t* out);

// Bytewise ordering: -1, 0, 1.
XQ_EXPORT int xqzsu8Compare(const char* a, int64_t na, const char* b, int64_t nb);
XQ_EXPORT int xqzsu8CompareText(const char* a, int64_t na, const char* b, int64_t nb, int32_t encoding);
// Case-insensitive ordering, trailing blanks ignored: 0 identical, -1 or 1
// equal but for case (the first case difference decides), -2 or 2 different.
XQ_EXPORT int xqzsu8NormCompare(const char* a, int64_t na, const char* b, int64_t nb);
XQ_EXPORT int xqzsu8NormCompareText(const char* a, int64_t na, const char* b, int64_t nb, int32_t encoding);
// 1 when equal ignoring ASCII case, else 0.
XQ_EXPORT int xqzsu8NormASCIIEqual(const char* a, int64_t na, const char* b, int64_t nb);
// 1 when equal ignoring case character by character, else 0.
XQ_EXPORT int xqzsu8NormEqual(const char* a, int64_t na, const char* b, int64_t nb);
XQ_EXPORT int xqzsu8NormEqualText(const char* a, int64_t na, const char* b, int64_t nb, int32_t encoding);

// Normalisation forms of the kernel's normaliser.
enum : int32_t { XQ_NORM_NFC = 1, XQ_NORM_NFD = 2, XQ_NORM_NFKC = 3, XQ_NORM_NFKD = 4 };
// Option bits of the normaliser's comparison.
enum : uint32_t {
  XQ_NORMCMP_IGNORE_CASE = 0x10000,     // compare case-folded forms
  XQ_NORMCMP_CODE_POINT_ORDER = 0x8000, // order by code point rather than by UTF-16 unit
};
// Normalises src into dst with the kernel's normaliser: form is one of
// XQ_NORM_*, options 0. *out receives the bytes written; 0x803FE807 when the
// result does not fit (the whole characters that fit are written);
// 0x803FC002 when the normaliser cannot be made, 0x803FC32B without the
// kernel's national-language services.
XQ_EXPORT XQStatus xqzsu8ICUNormalize(const char* src, int64_t n, int32_t form, int32_t options, char* dst,
                                      int64_t cap, int64_t* out);
// Compares the two texts' normalised forms: -1, 0, 1; *status (may be null)
// receives the normaliser's status (0x803FE808 when a text was ill-formed).
XQ_EXPORT int32_t xqzsu8ICUNormCompare(const char* a, int64_t na, const char* b, int64_t nb, uint32_t options,
                                       XQStatus* status);
// 1 when the comparison succeeds with status 0 and finds the texts equal.
XQ_EXPORT int xqzsu8ICUNormEqual(const char* a, int64_t na, const char* b, int64_t nb, uint32_t options,
                                 XQStatus* status);

}  // extern "C"

namespace xq {

// The kernel's Unicode national-language services that the library calls.
//
// Case direction of the locale services.
enum : int32_t { CASE_LOWER = 1, CASE_UPPER = 2 };
// Room, in code points, of the out-arrays of the locale case services.
enum : int32_t { CASE_MAPPING_MAX = 8 };
// A locale object carries its 32-bit id at byte 808.
enum : size_t { LOCALE_ID_OFFSET = 808 };

// NLS slot 99: makes the normaliser once and keeps it in the data word at
// byte 1104; 0 with *out set, else a failure status.
typedef XQStatus (*NlsNormalizerCreateFn)(XQNLS*, void** out, int64_t zero);
// NLS slot 169: non-zero when the locale has case mappings of its own.
typedef int32_t (*NlsHasSpecialCasingFn)(XQNLS*, uint32_t localeId, int32_t direction);
// NLS slot 170: full case mapping of one code point in a locale into out
// (CASE_MAPPING_MAX code points); the number written, 0 when the code point
// has no full mapping of its own.
typedef int32_t (*NlsFullCaseFn)(XQNLS*, uint32_t localeId, XQChar cp, XQChar* out, int32_t direction);
// NLS slot 171: case mapping of cps[0] in its context: cps[1] follows it
// when count is 2, `previous` precedes it (0 at the start of the text). 0
// when the context changes the mapping: out (CASE_MAPPING_MAX code points)
// receives the mapping, *outCount its length (0 removes the character). The
// last argument is 1.
typedef XQStatus (*NlsContextCaseFn)(XQNLS*, uint32_t localeId, const XQChar* cps, int32_t count, XQChar* out,
                                     int32_t* outCount, int32_t direction, XQChar previous, int32_t one);

// The normaliser: word 10 (byte 80) points to its operation table.
enum : int { NORMALIZER_OPS = 80 / 8 };
enum NormalizerOp : int { NORMOP_NORMALIZE = 0, NORMOP_COMPARE = 1 };
typedef XQStatus (*NormalizeFn)(void* normalizer, const char* src, int64_t n, int32_t form, int32_t options,
                                char* dst, int64_t cap, int64_t* out);
typedef XQStatus (*NormCompareFn)(void* normalizer, const char* a, int64_t na, const char* b, int64_t nb,
                                  uint32_t options, int32_t* result);

}  // namespace xq
