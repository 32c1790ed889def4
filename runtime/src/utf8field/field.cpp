// UTF-8 fields: copy, concatenation, justification, trailing white space,
// fills and squeezes. None of these allocates.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "text.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"

using namespace xq::u8field;

namespace {

// Fills and edits byte fields in the caller's own memory. Text that is too long is cut at a
// character boundary with UTF8_BLENB, and blankFill pads what is left where an entry promises a
// full field. The exported functions are mostly thin: concat, fill and squeeze each do the work
// for two entries. Characters passed without a length are measured by extent from their first
// byte.
constexpr char BLANK = ' ';

void blankFill(char* p, int64_t n) {
  // The guard matters because callers pass differences that can be negative, which would turn into
  // a huge size_t.
  if (n > 0) std::memset(p, BLANK, static_cast<size_t>(n));
}

// The pieces go in as long as they fit; a piece cut back to its whole
// characters, or a separator that does not fit or fills the field, ends the
// work, so that no piece follows one that was shortened.
int64_t concat(char* field, int64_t room, const char* separator, int64_t count, va_list ap) {
  // With no room the loop is not entered, so none of the variable arguments is read.
  if (!field || room < 0) room = 0;
  const int64_t sepLen = separator ? extent(separator) : 0;
  int64_t used = 0;
  for (int64_t i = 0; i < count && used < room; ++i) {
    const char* text = va_arg(ap, const char*);
    // Each piece is a pointer followed by a length, and the length must be passed as an int64_t; a
    // plain int here would be undefined behaviour.
    int64_t len = va_arg(ap, int64_t);
    if (i > 0 && sepLen > 0) {
      // The separator goes in before the piece is examined, so an empty or null piece still gets
      // one: "a", null, "b" with "," gives "a,,b".
      if (sepLen > room - used) break;
      std::memcpy(field + used, separator, static_cast<size_t>(sepLen));
      used += sepLen;
      if (used == room) break;
    }
    if (!text || len < 0) len = 0;
    // With 4 bytes left, the 5 bytes of "abcé" are cut to 3, because the last character needs two.
    const int64_t take = len <= room - used ? len : UTF8_BLENB(text, room - used);
    if (take > 0) std::memmove(field + used, text, static_cast<size_t>(take));
    used += take;
    if (take < len) break;
  }
  return used;
}

// Whether the character of len bytes at c is white space of the mode's set.
bool strippable(const uint8_t* c, int64_t len, bool allWhite) {
  switch (len) {
    case 1: return c[0] == 0x20 || (allWhite && c[0] >= 0x09 && c[0] <= 0x0D);
    case 2: return c[0] == 0xC2 && (c[1] == 0xA0 || (allWhite && c[1] == 0x85));
    case 3:
      if (c[0] == 0xE1) return c[1] == 0x9A && c[2] == 0x80;
      if (c[0] == 0xE3) return c[1] == 0x80 && c[2] == 0x80;
      if (c[0] != 0xE2) return false;
      // No lower bound is needed for c[2]: the caller counts only continuation bytes after the
      // first, so it is at least 0x80.
      if (c[1] == 0x80) return c[2] <= 0x8A || c[2] == 0xA8 || c[2] == 0xA9 || c[2] == 0xAF;
      return c[1] == 0x81 && c[2] == 0x9F;
    default: return false;
  }
}

int64_t fill(char* field, int64_t n, const char* character) {
  if (!field || !character || n <= 0) return 0;
  const int64_t len = extent(character);
  if (len == 1) {
    std::memset(field, character[0], static_cast<size_t>(n));
    return n;
  }
  // Only whole characters are written: a 3-byte character in a 10-byte field fills 9 bytes,
  // returns 9 and leaves the last byte as it was.
  const int64_t filled = n / len * len;
  for (int64_t i = 0; i < filled; i += len) std::memcpy(field + i, character, static_cast<size_t>(len));
  return filled;
}

int64_t squeeze(char* field, int64_t n, const char* character) {
  if (!field || n <= 0) return n > 0 ? n : 0;
  if (!character) return n;
  const int64_t len = extent(character);
  uint8_t* s = reinterpret_cast<uint8_t*>(field);
  int64_t kept = 0;
  if (len == 1) {
    const uint8_t c = bytes(character)[0];
    for (int64_t i = 0; i < n; ++i) {
      // The comparison is with the last byte kept, not the last one read, so "aaab" shrinks to
      // "ab". kept does not pass i, so no unread byte is overwritten.
      if (s[i] == c && kept > 0 && s[kept - 1] == c) continue;
      s[kept++] = s[i];
    }
  } else {
    const auto same = [&](int64_t at) {
      return at + len <= n && std::memcmp(s + at, character, static_cast<size_t>(len)) == 0;
    };
    for (int64_t i = 0; i < n;) {
      const int64_t e = extent(s + i, n - i);
      // A character whose tail lies beyond the end of the field is dropped, and its bytes become
      // blanks.
      const bool cutShortByEnd = i + e == n && e < xq::utf::SEQ_LEN[s[i]] && xq::utf::LEAD_VALID[s[i]];
      // An occurrence is dropped when another follows it, so the last of a run survives. The look
      // ahead reads bytes that the compaction has not reached yet.
      const bool squeezed = e == len && same(i) && same(i + len);
      if (!cutShortByEnd && !squeezed) {
        std::memmove(s + kept, s + i, static_cast<size_t>(e));
        kept += e;
      }
      i += e;
    }
  }
  blankFill(field + kept, n - kept);
  return n;
}

}  // namespace

extern "C" {

int64_t xqzsu8Copy(const char* src, int64_t n, char* field, int64_t fieldBytes) {
  if (!field || fieldBytes <= 0) return 0;
  int64_t copied = 0;
  if (src && n > 0) {
    copied = UTF8_BLENB(src, std::min(n, fieldBytes));
    // The move comes before the padding, since src may overlap the part of the field that is about
    // to be blanked.
    if (copied > 0) std::memmove(field, src, static_cast<size_t>(copied));
  }
  blankFill(field + copied, fieldBytes - copied);
  return copied;
}

int64_t xqzsu8CopyText(const char* src, int64_t n, int32_t, char* field, int64_t fieldBytes) {
  return xqzsu8Copy(src, n, field, fieldBytes);
}

int64_t xqzsu8Concat(char* field, int64_t fieldBytes, const char* separator, int64_t count, ...) {
  va_list ap;
  va_start(ap, count);
  const int64_t used = concat(field, fieldBytes, separator, count, ap);
  va_end(ap);
  if (field) blankFill(field + used, fieldBytes - used);
  return used;
}

// Unlike xqzsu8Concat, this leaves the bytes after the returned length as they were.
int64_t xqzsu8Concat2(char* field, int64_t fieldBytes, const char* separator, int64_t count, ...) {
  va_list ap;
  va_start(ap, count);
  const int64_t used = concat(field, fieldBytes, separator, count, ap);
  va_end(ap);
  return used;
}

int64_t xqzsu8ConcatText(...) { return 0; }

XQStatus xqzsu8Justify(char* field, int64_t n, int32_t letter, int64_t* textLength, int64_t* textOffset) {
  if (textLength) *textLength = 0;
  if (textOffset) *textOffset = 0;
  if (!field || n <= 0) return 0;
  int64_t first = 0;
  while (first < n && field[first] == BLANK) ++first;
  if (first == n) return 0;
  // A character other than a blank exists at first, so the backward scan stops there at the
  // latest.
  int64_t last = n - 1;
  while (field[last] == BLANK) --last;
  const int64_t length = last - first + 1;
  int64_t offset;
  switch (letter & 0xFF) {
    // In a field of 10, text of length 3 gets offset 3, with 3 blanks before it and 4 after; an
    // odd blank goes to the right.
    case 'C': case 'c': offset = (n - length) / 2; break;
    case 'L': case 'l': offset = 0; break;
    case 'R': case 'r': offset = n - length; break;
    // The text stays where it is, so this letter only measures.
    case 'N': case 'n': offset = first; break;
    default:
      // The measurements are still reported for an unknown letter, and the field is left alone.
      if (textLength) *textLength = length;
      if (textOffset) *textOffset = first;
      return XQS_BAD_JUSTIFY;
  }
  if (offset != first) {
    // The text moves first, because blanking first could erase it. With "  ab  " and R, "ab" goes
    // from 2 to 4 and then bytes 0 to 3 are blanked.
    std::memmove(field + offset, field + first, static_cast<size_t>(length));
    blankFill(field, offset);
    blankFill(field + offset + length, n - offset - length);
  }
  if (textLength) *textLength = length;
  if (textOffset) *textOffset = offset;
  return 0;
}

int64_t xqzsu8StripBlanks(const char* text, int64_t n, int32_t mode) {
  if (!text || n <= 0) return 0;
  const uint8_t* s = bytes(text);
  if (mode == XQ_STRIP_BLANKS) {
    while (n > 0 && s[n - 1] == 0x20) --n;
    return n;
  }
  // Any mode other than the two named ones strips the widest set.
  const bool allWhite = mode != XQ_STRIP_SPACES;
  while (n > 0) {
    int64_t start = n - 1;
    while (start > 0 && xq::utf::isCont(s[start])) --start;
    // For "a" followed by E3 80 80, start goes back from 3 to 1, the 3-byte space is removed and n
    // becomes 1.
    if (!strippable(s + start, n - start, allWhite)) break;
    n = start;
  }
  return n;
}

int64_t xqzsu8FillChars(char* field, int64_t n, const char* character) { return fill(field, n, character); }
int64_t xqszu8FillCharsText(char* field, int64_t n, const char* character) { return fill(field, n, character); }

int64_t xqzsu8Squeeze(char* field, int64_t n, const char* character) { return squeeze(field, n, character); }
int64_t xqzsu8SqueezeText(char* field, int64_t n, const char* character) { return squeeze(field, n, character); }

}  // extern "C"
