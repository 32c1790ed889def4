// The format engine's tables: conversion letters to rows, the rows (argument
// types by size modifier, handler, class word), and the digit sets.
#include "format.h"

#include <array>

namespace cpr {

namespace {
// Constant tables that tell the format engine how to treat a conversion. The conversion letter,
// taken as a byte, indexes FmtLookupTable for a row number; that row of FormatTable gives the
// argument type for the size modifier, the handler and the class word. The nine entries of an
// argument list stand in the same modifier order in all lists, and the row order must match the
// numbers in lookup().
constexpr uint32_t SIGNED_ARGS[] = {ARG_INT, ARG_SCHAR, ARG_SHORT, ARG_LONG, ARG_LLONG,
                                    ARG_INTMAX, ARG_SIZE, ARG_PTRDIFF, ARG_INT};
// The size and ptrdiff columns hold the same codes as in the signed list, so for them the rows
// differ in signedness only by CLASS_SIGNED.
constexpr uint32_t UNSIGNED_ARGS[] = {ARG_UINT, ARG_UCHAR, ARG_USHORT, ARG_ULONG, ARG_ULLONG,
                                      ARG_UINTMAX, ARG_SIZE, ARG_PTRDIFF, ARG_UINT};
// "L" takes a long double; "l" takes XQChar characters and text.
constexpr uint32_t FLOAT_ARGS[] = {ARG_DOUBLE, ARG_DOUBLE, ARG_DOUBLE, ARG_DOUBLE, ARG_DOUBLE,
                                   ARG_DOUBLE, ARG_DOUBLE, ARG_DOUBLE, ARG_LDOUBLE};
// A char passed through variable arguments is promoted to int, hence ARG_INT outside the "l"
// column.
constexpr uint32_t CHAR_ARGS[] = {ARG_INT, ARG_INT, ARG_INT, ARG_XQCHAR, ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT};
constexpr uint32_t STRING_ARGS[] = {ARG_STRING, ARG_STRING,  ARG_STRING, ARG_WSTRING, ARG_STRING,
                                    ARG_STRING, ARG_STRING,  ARG_STRING, ARG_STRING};
}  // namespace

// A C array cannot initialise another array, so the nine entries are spelled out one by one.
#define CPR_ROW(types, handler, cls) \
  {{types[0], types[1], types[2], types[3], types[4], types[5], types[6], types[7], types[8]}, handler, cls}
#define CPR_ALL(t) {t, t, t, t, t, t, t, t, t}

// For "%lx", 'x' gives row 4 and "l" selects column 3: ARG_ULONG, formatInt, CLASS_HEX.
const FormatRow FormatTable[FORMAT_ROWS] = {
    {CPR_ALL(0), nullptr, 0},
    CPR_ROW(SIGNED_ARGS, formatInt, CLASS_SIGNED),                  // 1: d, i
    CPR_ROW(UNSIGNED_ARGS, formatInt, 0),                           // 2: u
    CPR_ROW(UNSIGNED_ARGS, formatInt, CLASS_OCTAL),                 // 3: o
    CPR_ROW(UNSIGNED_ARGS, formatInt, CLASS_HEX),                   // 4: x
    CPR_ROW(UNSIGNED_ARGS, formatInt, CLASS_HEX | CLASS_UPPER),     // 5: X
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x00),                         // 6: f
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x01),                         // 7: F
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x20),                         // 8: e
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x21),                         // 9: E
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x40),                         // 10: g
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x41),                         // 11: G
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x28),                         // 12: a
    CPR_ROW(FLOAT_ARGS, formatFloat, 0x29),                         // 13: A
    CPR_ROW(CHAR_ARGS, formatChar, 0),                              // 14: c
    CPR_ROW(STRING_ARGS, formatString, 0),                          // 15: s
    {CPR_ALL(ARG_POINTER), formatInt, CLASS_HEX},                   // 16: p
    {CPR_ALL(ARG_POINTER), formatInt, CLASS_HEX | CLASS_UPPER},     // 17: P
    {{ARG_PINT, ARG_PSCHAR, ARG_PSHORT, ARG_PLONG, ARG_PLLONG, ARG_PINTMAX, ARG_PSIZE, ARG_PPTRDIFF, ARG_PINT},
     formatOut, 0},                                                 // 18: n
};
#undef CPR_ROW
#undef CPR_ALL

namespace {
constexpr std::array<uint8_t, 256> lookup() {
  // Zero-filled, so a byte that is no conversion letter leads to row 0, which has no handler.
  std::array<uint8_t, 256> t{};
  const char letters[] = "diuoxXfFeEgGaAcspPn";
  const uint8_t rows[] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // The bound is the size of rows, because letters also holds a terminating 0. The cast keeps the
  // index from going negative.
  for (size_t i = 0; i < sizeof rows; ++i) t[static_cast<uint8_t>(letters[i])] = rows[i];
  return t;
}
}  // namespace

const std::array<uint8_t, 256> FmtLookupTable = lookup();

const char IntLowTable[17] = "0123456789abcdef";
const char IntUpTable[17] = "0123456789ABCDEF";

}  // namespace cpr
