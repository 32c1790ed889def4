// Numbers, dates and times as text: conversions between numbers and XQChar
// text through the number services of the kernel's national-language object
// (nlsnum.h), the calendar fields of the kernel's date-time values, the
// local clock and its stamp, a microsecond clock and a pseudo-random
// generator.
//
// Date-time values are doubles counting seconds since 1 January 1960
// 00:00:00; weekdays are numbered 0 (Sunday) to 6 (Saturday).
#pragma once

#include "xq/types.h"

extern "C" {

// Number conversions. Each returns the number service's status, 0x803FC32B
// when the kernel has no national-language object, 0x803FC009 when there is
// no kernel handle yet. A form other than 0 reads the text as a whole field;
// form 0 reads the number at its start. *used receives the characters read.
XQ_EXPORT XQStatus xqzs2i(const XQChar* text, int64_t length, int32_t form, int64_t* used, int32_t* result);
XQ_EXPORT XQStatus xqzs2l(const XQChar* text, int64_t length, int32_t form, int64_t* used, int64_t* result);
XQ_EXPORT XQStatus xqzh2i(const XQChar* text, int64_t length, int64_t* used, int32_t* result);  // hexadecimal
XQ_EXPORT XQStatus xqzs2d(const XQChar* text, int64_t length, int64_t* used, double* result);
// Writers: decimal (xqzi2h: hexadecimal) text into the buffer of capacity
// characters, no terminator; *outLength (may be null) receives its length.
XQ_EXPORT XQStatus xqzi2s(int32_t value, XQChar* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzi2h(int32_t value, XQChar* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzl2s(int64_t value, XQChar* buffer, int64_t capacity, int64_t* outLength);
// decimals: digits after the point; negative gives the shortest exact text.
XQ_EXPORT XQStatus xqzd2s(double value, int32_t decimals, XQChar* buffer, int64_t capacity, int64_t* outLength);

// Calendar fields of a date-time value (from 1960 on); null out-pointers are
// skipped.
XQ_EXPORT void xqzdmdy(int32_t* month, int32_t* day, int32_t* year, int32_t* weekday, double datetime);
XQ_EXPORT void xqzdhms(int32_t* hour, int32_t* minute, int32_t* second, double datetime);
// Today's local date, and the local time of day with microseconds; return 0.
XQ_EXPORT XQStatus xqzdate(int32_t* month, int32_t* day, int32_t* year);
XQ_EXPORT XQStatus xqztime(int32_t* hour, int32_t* minute, double* seconds);
// The kernel's current date-time (seconds since 1960); *second (may be null)
// receives the kernel's second value, negated. 0 without a kernel handle.
XQ_EXPORT double xqzdtgmt(double* second);
// Seconds since 1 January 1970 with microseconds as a fraction; calls the
// kernel's clock tick at most every 6 seconds.
XQ_EXPORT double bkztod(void);
// (seconds since 1970 AND mask) * 1000000 + microseconds.
XQ_EXPORT int64_t xqzTimeUsec(uint64_t mask);
// Writes the local clock stamp "[HH:MM:SS] " and a NUL (12 bytes).
XQ_EXPORT void bkzGetLogTime(char* buffer);
// Copies the NUL-terminated source with its terminator into the destination,
// after the clock stamp (11 XQChar) when the flags have 0x20000 and not 0x200000.
XQ_EXPORT void bkzAddTimeT(const XQChar* src, XQChar* dst, uint64_t unused, uint32_t flags);
// The next number in 1 to 2147483646 of the multiplicative generator modulo
// 2^31 - 1; stored as the new state. A state of 0 is seeded from the clock.
XQ_EXPORT int32_t xqRand(uint32_t* state);
}

enum : uint32_t { XQ_STAMP_TIME = 0x20000u, XQ_STAMP_SUPPRESS = 0x200000u };
