// Byte and XQChar primitives of the runtime library: lengths, copies, fills,
// scans and compares; case mapping of XQChar text through built-in tables;
// searches; a field concatenation; the character-class predicates.
//
// XQChar text is a pointer and a length in characters unless a function says
// it is NUL-terminated. Functions whose names begin with sk take the source
// before the destination. None of them allocates, except skMemDup.
#pragma once

#include "xq/types.h"

extern "C" {

// Stands in table slots of operations a module does not support: 0x803FC004.
XQ_EXPORT XQStatus skUnsup(void);

// Lengths of NUL-terminated text; 0 for a null pointer.
XQ_EXPORT int64_t skStrLen(const char* text);
XQ_EXPORT int64_t skStrTLen(const XQChar* text);
// Copy up to and including the terminator; a null source writes an empty
// text, a null destination does nothing.
XQ_EXPORT void skStrCpy(const char* src, char* dst);
XQ_EXPORT void skStrTCpy(const XQChar* src, XQChar* dst);
// a-z to A-Z (or A-Z to a-z) in place; other bytes unchanged.
XQ_EXPORT void skStrUp(char* bytes, int64_t n);
XQ_EXPORT void skStrLow(char* bytes, int64_t n);

// Fill n bytes, or n XQChar units.
XQ_EXPORT void skMemSet(void* dst, int value, int64_t n);
XQ_EXPORT void skMemTSet(XQChar* dst, XQChar value, int64_t n);
// 1 when all n units equal the value (also when n is 0), else 0.
XQ_EXPORT int skMemNot(int value, const void* data, int64_t n);
XQ_EXPORT int skMemTNot(XQChar value, const XQChar* data, int64_t n);
// 0 when equal, else -1 or 1 by the first differing unit (bytes unsigned).
XQ_EXPORT int skMemCmp(const void* a, const void* b, int64_t n);
XQ_EXPORT int skWMemCmp(const XQChar* a, const XQChar* b, int64_t n);
// Copies forward and returns the destination; areas that may overlap need
// skMemSCpy, which copies correctly for any overlap.
XQ_EXPORT void* skMemCpy(const void* src, void* dst, int64_t n);
XQ_EXPORT void skMemSCpy(const void* src, void* dst, int64_t n);
// A copy of n bytes in a new block of the pool; null when the pool or the
// source is null or the allocation fails.
XQ_EXPORT void* skMemDup(const void* src, int64_t n, XQPool* pool);
// Index of the first byte equal (Scan) or not equal (NScan) to the value, or
// of the first XQChar not equal to it (TNScan); -1 when there is none.
XQ_EXPORT int64_t skMemScan(const void* data, int64_t n, int value);
XQ_EXPORT int64_t skMemNScan(const void* data, int64_t n, int value);
XQ_EXPORT int64_t skMemTNScan(const XQChar* data, int64_t n, XQChar value);
// 1 when any element is a NaN (a missing value), else 0.
XQ_EXPORT int skMissArray(const double* values, int64_t n);

// Reverse in place; xqzbytrv returns 0.
XQ_EXPORT XQStatus xqzbytrv(void* bytes, int64_t n);
XQ_EXPORT void xqztchrv(XQChar* text, int64_t n);
// Index of the first occurrence of ch; -1 when none, the text is null or n is 0.
XQ_EXPORT int64_t xqzspos(const XQChar* text, int64_t n, XQChar ch);
// Length without trailing blanks (U+0020).
XQ_EXPORT int64_t xqzstrp(const XQChar* text, int64_t n);
// Index of the first occurrence of the needle; 0 for an empty needle; -1 when
// absent or the text is empty.
XQ_EXPORT int64_t xqzsndx(const XQChar* text, int64_t n, const XQChar* needle, int64_t m);

// Case mapping in place. xqzstlo and xqzstup map characters below U+0080
// through the built-in tables and the others through the kernel's
// national-language object when it has one; without it the tables serve
// every character below U+10000 and others stay.
XQ_EXPORT void xqzstlo(XQChar* text, int64_t n);
XQ_EXPORT void xqzstup(XQChar* text, int64_t n);
// Each character below U+10000 to the smallest or largest of its case forms;
// return n.
XQ_EXPORT int64_t xqzstmin(XQChar* text, int64_t n);
XQ_EXPORT int64_t xqzstmax(XQChar* text, int64_t n);
// 1 when the texts have the same length and are equal ignoring case (the
// built-in tables), else 0.
XQ_EXPORT int xqzseqn(const XQChar* a, int64_t na, const XQChar* b, int64_t nb);
// Compares ignoring case, the shorter text taken as padded with blanks: -2 or
// 2 when they differ ignoring case, -1 or 1 when they differ in case only, 0
// when they are equal.
XQ_EXPORT int xqzsncmp(const XQChar* a, int64_t na, const XQChar* b, int64_t nb);

// Copies count texts, given as (const XQChar*, int64_t length) pairs, one
// after another into the field, as much of each as still fits, with the
// separator between texts unless it is 0xFFFF. A negative capacity k means a
// capacity of ~k and a terminating NUL after the last character (the field
// holds one character more); otherwise the rest of the field is filled with
// blanks. Returns the characters copied, separators included.
XQ_EXPORT int64_t xqzscat(XQChar* field, int64_t capacity, XQChar separator, int64_t count, ...);

// Character classes: non-zero when the character belongs to the class. With
// the kernel's national-language object, ASCII characters are classed by the
// built-in ASCII table and the others by the object; without it, by the
// built-in Unicode 9.0 ranges. xqnlsisspace always uses the white-space ranges.
XQ_EXPORT int xqnlsisdigit(uint32_t ch);
XQ_EXPORT int xqnlsislower(uint32_t ch);
XQ_EXPORT int xqnlsisupper(uint32_t ch);
XQ_EXPORT int xqnlsisalpha(uint32_t ch);
XQ_EXPORT int xqnlsisalnum(uint32_t ch);
XQ_EXPORT int xqnlsisprint(uint32_t ch);
XQ_EXPORT int xqnlsispunct(uint32_t ch);
XQ_EXPORT int xqnlsisgraph(uint32_t ch);
XQ_EXPORT int xqnlsiscntrl(uint32_t ch);
XQ_EXPORT int xqnlsisxdigit(uint32_t ch);
XQ_EXPORT int xqnlsisspace(uint32_t ch);
}

