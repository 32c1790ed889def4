// The number and date services object of the national-language services
// (XQNLS slot 154): its slots and their signatures. The runtime's number
// conversions (numbers.h) and its UTF-8 number and date text forward to these
// slots; the kernel implements them. Every slot takes the object first and
// returns an XQStatus.
//
// Text: the XQChar slots read and write XQChar text (lengths in characters),
// the UTF-8 slots UTF-8 text (lengths in bytes). No slot writes a terminator.
//
// Parsers (text, length, flags, out value, out used): skip leading blanks,
// read an optional sign (a minus only for signed kinds) and then digits, and
// stop at the first character that cannot continue the number; *used (may be
// null) receives the characters or bytes read, blanks and sign included.
// Flags: XQ_NUM_HEX reads hexadecimal digits. The field parsers (slots 64 and
// 68) also skip trailing blanks and require the whole text to be the number.
//   XQS_NO_NUMBER (0x803FE810)  no digits where the number should be (or, for a
//                               field parser, more than a number); value 0;
//   XQS_NUMBER_TOO_LARGE (0x803FE811)  the number does not fit the kind; value 0.
//
// Formatters (value, width, minDigits, flags, buffer, capacity, out length):
// decimal text (hexadecimal, upper case, for slot 63) with at least minDigits
// digits, right-aligned with blanks in width characters when width is larger;
// *outLength (may be null) receives the length written. XQS_BUFFER_SMALL
// (0x803FC268) when the text does not fit: nothing is written and *outLength
// receives the length needed. Flags other than XQ_NUM_BEST are accepted and
// do not change the text.
//
// Doubles: XQ_NUM_BEST (or negative decimals) gives the shortest text that
// reads back as the same double; otherwise fixed notation with that many
// decimals. A field that does not fit the buffer gives XQS_NUMBER_BUFFER_SMALL
// (0x803FE80E) instead: the buffer then holds the number without the field's
// blanks, or when that is too long its shortest text, and *outLength its
// length; when neither fits nothing is written and *outLength receives the
// length of the field.
//
// Dates and times: date-time values count seconds since 1 January 1960
// 00:00:00, date values days since that day, time values seconds since
// midnight. Text forms: "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DD", "HH:MM:SS", the
// seconds followed by a point and six digits when they have a fraction;
// parsing also takes a blank in place of the "T". A text that is not such a
// date or time gives XQS_NO_NUMBER.
#pragma once

#include <cstdint>

#include "xq/types.h"

namespace xq {

enum NumberServicesSlot : int {
  NUM_FORMAT_DOUBLE = 39,   // XQChar
  NUM_PARSE_DOUBLE = 50,    // XQChar
  NUM_FORMAT_INT = 62,      // XQChar, 32-bit
  NUM_FORMAT_INT_HEX = 63,  // XQChar, 32-bit as unsigned hexadecimal
  NUM_PARSE_INT_FIELD = 64, // XQChar, 32-bit
  NUM_PARSE_INT = 65,       // XQChar, 32-bit
  NUM_FORMAT_LONG = 66,     // XQChar, 64-bit
  NUM_PARSE_LONG_FIELD = 68,  // XQChar, 64-bit
  NUM_PARSE_LONG = 69,      // XQChar, 64-bit
  U8_PARSE_DOUBLE = 71,
  U8_FORMAT_DOUBLE = 74,
  U8_FORMAT_INTFAST = 75,
  U8_FORMAT_INTMAX = 76,
  U8_FORMAT_UINTFAST = 77,
  U8_FORMAT_UINTMAX = 78,
  U8_PARSE_INTFAST = 79,
  U8_PARSE_INTMAX = 80,
  U8_PARSE_UINTFAST = 81,
  U8_PARSE_UINTMAX = 82,
  U8_FORMAT_INT = 83,
  U8_FORMAT_UINT = 84,
  U8_PARSE_INT = 85,
  U8_PARSE_UINT = 86,
  U8_FORMAT_LONG = 87,
  U8_FORMAT_ULONG = 88,
  U8_PARSE_LONG = 89,
  U8_PARSE_ULONG = 90,
  U8_FORMAT_DATETIME = 95,
  U8_FORMAT_DATE = 96,
  U8_FORMAT_TIME = 97,
  U8_PARSE_DATETIME = 98,
  U8_PARSE_DATE = 99,
  U8_PARSE_TIME = 100,
  NUMBER_SERVICES_WORDS = 104,
};

}  // namespace xq

enum : uint32_t {
  XQ_NUM_HEX = 0x1,     // parsers: hexadecimal digits
  XQ_NUM_BEST = 0x800,  // double formatters: shortest text that reads back the same
};

struct XQNumberServices {
  void* slot[xq::NUMBER_SERVICES_WORDS];
};

namespace xq {

template <class T, class Unit>
using NumFormatFn = XQStatus (*)(XQNumberServices*, T value, int32_t width, int32_t minDigits, uint32_t flags,
                                 Unit* buffer, int64_t capacity, int64_t* outLength);
template <class T, class Unit>
using NumParseFn = XQStatus (*)(XQNumberServices*, const Unit* text, int64_t length, uint32_t flags, T* value,
                                int64_t* used);

// XQChar slots.
typedef XQStatus (*NumFormatDoubleFn)(XQNumberServices*, int32_t width, int32_t decimals, uint32_t flags,
                                      XQChar* buffer, int64_t capacity, int64_t* outLength, double value);
typedef XQStatus (*NumParseDoubleFn)(XQNumberServices*, const XQChar* text, int64_t length, double* value,
                                     int64_t* used);
typedef NumFormatFn<int32_t, XQChar> NumFormatIntFn;   // 62, 63
typedef NumParseFn<int32_t, XQChar> NumParseIntFn;     // 64, 65
typedef NumFormatFn<int64_t, XQChar> NumFormatLongFn;  // 66
typedef NumParseFn<int64_t, XQChar> NumParseLongFn;    // 68, 69

// UTF-8 slots. The reserved arguments are 0.
typedef XQStatus (*U8ParseDoubleFn)(XQNumberServices*, const char* text, int64_t length, double* value,
                                    int64_t* used, uint64_t reserved);
typedef XQStatus (*U8FormatDoubleFn)(XQNumberServices*, int32_t width, int32_t decimals, uint32_t flags,
                                     double value, char* buffer, int64_t capacity, int64_t* outLength,
                                     uint64_t reserved);
typedef NumFormatFn<int_fast64_t, char> U8FormatIntfastFn;    // 75
typedef NumFormatFn<intmax_t, char> U8FormatIntmaxFn;         // 76
typedef NumFormatFn<uint_fast64_t, char> U8FormatUintfastFn;  // 77
typedef NumFormatFn<uintmax_t, char> U8FormatUintmaxFn;       // 78
typedef NumParseFn<int_fast64_t, char> U8ParseIntfastFn;      // 79
typedef NumParseFn<intmax_t, char> U8ParseIntmaxFn;           // 80
typedef NumParseFn<uint_fast64_t, char> U8ParseUintfastFn;    // 81
typedef NumParseFn<uintmax_t, char> U8ParseUintmaxFn;         // 82
typedef NumFormatFn<int32_t, char> U8FormatIntFn;             // 83
typedef NumFormatFn<uint32_t, char> U8FormatUIntFn;           // 84
typedef NumParseFn<int32_t, char> U8ParseIntFn;               // 85
typedef NumParseFn<uint32_t, char> U8ParseUIntFn;             // 86
typedef NumFormatFn<int64_t, char> U8FormatLongFn;            // 87
typedef NumFormatFn<uint64_t, char> U8FormatULongFn;          // 88
typedef NumParseFn<int64_t, char> U8ParseLongFn;              // 89
typedef NumParseFn<uint64_t, char> U8ParseULongFn;            // 90
// 95 date-time, 96 date, 97 time.
typedef XQStatus (*U8FormatDateFn)(XQNumberServices*, double value, char* buffer, int64_t capacity,
                                   int64_t* outLength);
// 98 date-time, 99 date, 100 time.
typedef XQStatus (*U8ParseDateFn)(XQNumberServices*, const char* text, int64_t length, double* value,
                                  int64_t* used);

}  // namespace xq

// ---------------------------------------------------------------------------
// Slot 40: a double as C's printf renders it, as XQChar text, in at least
// width characters with the given precision. The flag word names the style
// and the flags below. XQS_NUMBER_BUFFER_SMALL (0x803FE80E) when the text
// does not fit: nothing is written and *outLength receives the length needed.
namespace xq {
enum : int { NUM_FORMAT_DOUBLE_PRINTF = 40 };
typedef XQStatus (*NumFormatDoublePrintfFn)(XQNumberServices*, double value, int32_t width, int32_t precision,
                                            uint32_t flags, XQChar* buffer, int64_t capacity, int64_t* outLength);
}  // namespace xq

enum : uint32_t {
  XQ_DBL_FIXED = 0x2,           // "f"
  XQ_DBL_GENERAL = 0x1,         // "g"
  XQ_DBL_GENERAL_UPPER = 0x400, // "G"
  XQ_DBL_EXP = 0x10,            // "e"
  XQ_DBL_EXP_UPPER = 0x20,      // "E"
  XQ_DBL_HEX = 0x100,           // "a" (with XQ_DBL_EXP)
  XQ_DBL_HEX_UPPER = 0x80,      // "A" (with XQ_DBL_EXP_UPPER)
  XQ_DBL_PLUS = 0x10000,        // "+"
  XQ_DBL_LEFT = 0x40000,        // "-"
  XQ_DBL_ZERO = 0x80000,        // "0"
  XQ_DBL_ALT = 0x100000,        // "#"
  XQ_DBL_SPACE = 0x200000,      // " "
  XQ_DBL_ALT_GENERAL = 0x400000,  // "#" with "g" or "G": keep trailing zeros
};
