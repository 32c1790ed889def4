// The template part of capture_lines.h.
#pragma once

#include <cstring>

namespace xqjsetout {

namespace detail {

// Passes on the callback's answer, so false stops the cutting. The prefix is never longer than the
// line: "%1zabc" of 6 bytes becomes "abc" of 3 with level 6.
template <class OnLine>
bool emitLine(uint8_t* text, size_t length, OnLine& onLine) {
  CapturedLine line{text, length, 0, 0};
  levelPrefix(text, length, &line.level, &line.prefixLength);
  line.text += line.prefixLength;
  line.length -= line.prefixLength;
  return onLine(line);
}

// The length must be at least 1. The search covers only starts where a whole separator still fits:
// with 10 bytes left and a separator of 3, the first 8 positions.
inline const uint8_t* findSeparator(const uint8_t* at, const uint8_t* end, const uint8_t* separator, size_t length) {
  while (static_cast<size_t>(end - at) >= length) {
    const void* first = std::memchr(at, separator[0], static_cast<size_t>(end - at) - length + 1);
    if (!first) return nullptr;
    const auto* p = static_cast<const uint8_t*>(first);
    if (std::memcmp(p, separator, length) == 0) return p;
    at = p + 1;
  }
  return nullptr;
}

}  // namespace detail

template <class OnLine>
void cutCapturedLines(uint8_t* bytes, size_t n, const uint8_t* separator, size_t separatorLength, bool separatorMode,
                      OnLine onLine) {
  uint8_t* at = bytes;
  uint8_t* const end = bytes + n;
  if (separatorMode) {
    while (at < end) {
      const uint8_t* cut = separatorLength ? detail::findSeparator(at, end, separator, separatorLength) : nullptr;
      uint8_t* stop = cut ? const_cast<uint8_t*>(cut) : end;
      uint8_t* text = at;
      // The tab goes before the prefix is looked for, so a record "\t%1zabc" still gets level 6.
      if (text < stop && *text == '\t') ++text;
      if (!detail::emitLine(text, static_cast<size_t>(stop - text), onLine)) return;
      if (!cut) return;
      // When the separator ends the bytes, at reaches end here and no empty record follows.
      at = stop + separatorLength;
    }
    return;
  }
  while (at < end) {
    auto* lineFeed = static_cast<uint8_t*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    uint8_t* stop = lineFeed ? lineFeed : end;
    for (uint8_t* p = static_cast<uint8_t*>(std::memchr(at, '\t', static_cast<size_t>(stop - at))); p;
         p = static_cast<uint8_t*>(std::memchr(p + 1, '\t', static_cast<size_t>(stop - p - 1))))
      *p = ' ';
    size_t length = static_cast<size_t>(stop - at);
    // The test of length keeps an empty line from reading the byte before its start.
    if (lineFeed && length && at[length - 1] == '\r') --length;
    if (!detail::emitLine(at, length, onLine)) return;
    if (!lineFeed) return;
    at = lineFeed + 1;
  }
}

}  // namespace xqjsetout
