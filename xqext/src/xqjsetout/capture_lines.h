// The cutting of captured Java output into lines with their levels, apart
// from JNI so that it can be tested and fuzzed on bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xqjsetout {

// One line: its text (without its ending and its level prefix), the level
// the prefix gave (6, 5, or 0 without a prefix) and the prefix's length.
struct CapturedLine {
  uint8_t* text;
  size_t length;
  int32_t level;
  size_t prefixLength;
};

// Cuts the bytes into lines and hands each to onLine, in order, until
// onLine returns false. The bytes are changed in place.
//
// Without a separator (line mode) a line ends at a line feed or at the end of
// the bytes; a carriage return right before the line feed is dropped, every
// tab becomes a blank, and an empty line is a line; bytes that end in a line
// feed give no empty line after it.
//
// With a separator (separator mode) a record ends where the separator's bytes
// occur, or at the end of the bytes; tabs stay, but a record that begins with
// a tab loses that tab. An empty separator makes the bytes one record.
//
// The level prefixes, taken off the start of a line: "%1z", "%1h" (level 6)
// and "%2z", "%2h" (level 5) on a line of 3 bytes or more; "%-1z" (6) and
// "%-2z" (5) on a line of 4 bytes or more.
template <class OnLine>
void cutCapturedLines(uint8_t* bytes, size_t n, const uint8_t* separator, size_t separatorLength, bool separatorMode,
                      OnLine onLine);

// The level of a line's prefix and the prefix's length (0 and 0 without one).
void levelPrefix(const uint8_t* line, size_t length, int32_t* level, size_t* prefixLength);

}  // namespace xqjsetout

#include "capture_lines_impl.h"
