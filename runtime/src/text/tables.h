// The runtime's built-in character tables (generated into unicode_tables.cpp
// by tools/unicode/gen_tables.py): case deltas for the blocks below U+10000,
// the smallest and largest case forms, the ASCII class table and the class
// range tables of Unicode 9.0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

namespace xq::text {

struct CasePair {
  XQChar from;
  XQChar to;
};
struct CodeRange {
  uint32_t first;
  uint32_t last;
};

// Case tables, blocks of 128 code points below U+10000. A negative block
// entry means nothing in the block changes; otherwise it is the offset of the
// block's row. A delta of CASE_AUX sends the character to the auxiliary list.
enum : int { CASE_BLOCKS = 512, CASE_ROW = 128, CASE_AUX = -128 };
extern const int16_t skz_metatable[CASE_BLOCKS];
extern const int8_t skz_downshift[19 * CASE_ROW];
extern const int8_t skz_upshift[19 * CASE_ROW];
extern const CasePair skz_downaux[20];  // ended by a pair whose from is 0
extern const CasePair skz_upaux[21];

extern const int32_t skz_min_meta[CASE_BLOCKS];
extern const int32_t skz_max_meta[CASE_BLOCKS];
extern const int32_t skz_minshift[31 * CASE_ROW];
extern const int32_t skz_maxshift[29 * CASE_ROW];
extern const size_t skz_minshiftRows;
extern const size_t skz_maxshiftRows;

// ASCII class table: per code point its value, class word, a word the class
// tests do not read, 0, upper-case mapping, lower-case mapping, three zeros.
enum : int { CCL_CLASS = 1, CCL_UPPER = 4, CCL_LOWER = 5 };
extern const uint32_t ansi_ccl[128][9];

// Range tables, (first, last) pairs in ascending order.
#define XQ_RANGE_TABLE(name)          \
  extern const CodeRange name[];      \
  extern const size_t name##Count;
XQ_RANGE_TABLE(digitRanges)
XQ_RANGE_TABLE(hexDigitRanges)
XQ_RANGE_TABLE(spaceRanges)
XQ_RANGE_TABLE(controlRanges)
XQ_RANGE_TABLE(letterRanges)
XQ_RANGE_TABLE(lowerRanges)
XQ_RANGE_TABLE(upperRanges)
XQ_RANGE_TABLE(printRanges)
XQ_RANGE_TABLE(graphRanges)
XQ_RANGE_TABLE(punctRanges)
#undef XQ_RANGE_TABLE

}  // namespace xq::text
