// Character classes and UTF-8 checks shared by the text reader and writer.
#ifndef XQION_TEXT_H
#define XQION_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xqion {

// Character classes by table: the reader asks for them on every byte.
enum : uint8_t { kIdentStart = 1, kIdentChar = 2, kDigit = 4, kNumberChar = 8, kSpace = 16, kOperator = 32, kHex = 64 };

struct ClassTable {
  uint8_t bits[256] = {};
  constexpr ClassTable() {
    for (int c = 0; c < 256; ++c) {
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool digit = c >= '0' && c <= '9';
      uint8_t b = 0;
      if (alpha || c == '_' || c == '$') b |= kIdentStart | kIdentChar | kNumberChar;
      if (digit) b |= kIdentChar | kDigit | kNumberChar;
      if (c == '.' || c == '+' || c == '-' || c == ':') b |= kNumberChar;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') b |= kSpace;
      for (char op : {'!', '#', '%', '&', '*', '+', '-', '.', '/', ';', '<', '=', '>', '?', '@', '^', '`', '|', '~'})
        if (c == op) b |= kOperator;
      if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) b |= kHex;
      bits[c] = b;
    }
  }
};
inline constexpr ClassTable kClasses{};

inline bool has_class(int c, uint8_t cls) { return c >= 0 && c < 256 && (kClasses.bits[c] & cls); }
inline bool is_ident_start(int c) { return has_class(c, kIdentStart); }
inline bool is_ident_char(int c) { return has_class(c, kIdentChar); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return has_class(c, kHex); }
inline int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
inline bool is_ws(int c) { return has_class(c, kSpace); }
inline bool is_number_char(int c) { return has_class(c, kNumberChar); }
inline bool is_operator_char(int c) { return has_class(c, kOperator); }

// Words that read back as something other than a symbol when unquoted.
inline bool is_keyword(std::string_view s) {
  return s == "null" || s == "true" || s == "false" || s == "nan";
}

// Length of the well-formed UTF-8 sequence at p (at most n bytes), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
inline size_t utf8_sequence(const uint8_t *p, size_t n) {
  uint8_t c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// True when the n bytes at p are all ASCII; short texts are read as two
// overlapping words, longer ones a word at a time.
__attribute__((always_inline)) inline bool all_ascii(const uint8_t *p, size_t n) {
  if (n >= 8) {
    uint64_t any = 0, w;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      __builtin_memcpy(&w, p + i, 8);
      any |= w;
    }
    __builtin_memcpy(&w, p + n - 8, 8);
    return !((any | w) & 0x8080808080808080ull);
  }
  if (n >= 4) {
    uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + n - 4, 4);
    return !((a | b) & 0x80808080u);
  }
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return !(any & 0x80);
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) by a state machine over the bytes, with no branch per byte.
// A state is a bit offset: the row of a byte holds, at each state's offset,
// the offset of the state it leads to.  States: 0 accepts; the others
// expect continuation bytes, some of them a narrower first one (after E0,
// ED, F0, F4); the last is the error sink.
struct Utf8Machine {
  enum : uint8_t { kAccept = 0, kOne = 6, kTwo = 12, kE0 = 18, kED = 24, kThree = 30, kF0 = 36, kF4 = 42, kError = 48 };
  // The bytes each state accepts and the state they lead to; any other
  // byte leads to the error sink.
  struct Edge {
    uint8_t from, low, high, to;
  };
  static constexpr Edge kEdges[] = {
      {kAccept, 0x00, 0x7F, kAccept}, {kAccept, 0xC2, 0xDF, kOne}, {kAccept, 0xE0, 0xE0, kE0},
      {kAccept, 0xE1, 0xEC, kTwo},    {kAccept, 0xED, 0xED, kED},  {kAccept, 0xEE, 0xEF, kTwo},
      {kAccept, 0xF0, 0xF0, kF0},     {kAccept, 0xF1, 0xF3, kThree}, {kAccept, 0xF4, 0xF4, kF4},
      {kOne, 0x80, 0xBF, kAccept},    {kTwo, 0x80, 0xBF, kOne},    {kE0, 0xA0, 0xBF, kOne},
      {kED, 0x80, 0x9F, kOne},        {kThree, 0x80, 0xBF, kTwo},  {kF0, 0x90, 0xBF, kTwo},
      {kF4, 0x80, 0x8F, kTwo},
  };
  uint64_t rows[256] = {};
  constexpr Utf8Machine() {
    for (int b = 0; b < 256; ++b)
      for (int st = kAccept; st <= kError; st += 6) rows[b] |= uint64_t(kError) << st;
    for (const Edge &e : kEdges)
      for (int b = e.low; b <= e.high; ++b)
        rows[b] = (rows[b] & ~(uint64_t(63) << e.from)) | uint64_t(e.to) << e.from;
  }
};
inline constexpr Utf8Machine kUtf8Machine{};

// The bytes of text that is not all ASCII.
__attribute__((noinline)) inline bool utf8_valid_mixed(const uint8_t *p, size_t n) {
  uint64_t st = Utf8Machine::kAccept;
  size_t i = 0;
  // Long text: words of ASCII between sequences are passed over whole.
  for (; i + 16 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    if (st == Utf8Machine::kAccept && !(w & 0x8080808080808080ull)) continue;
    for (size_t k = 0; k < 8; ++k) st = (kUtf8Machine.rows[p[i + k]] >> st) & 63;
  }
  for (; i < n; ++i) st = (kUtf8Machine.rows[p[i]] >> st) & 63;
  return st == Utf8Machine::kAccept;
}

// ASCII, the common case, is told where the check is made.
__attribute__((always_inline)) inline bool utf8_valid(const uint8_t *p, size_t n) {
  return all_ascii(p, n) || utf8_valid_mixed(p, n);
}

inline void utf8_append(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace xqion
#endif
