// The broker's formatter. A conversion it does not know (floating point
// included) is copied as text and reads no argument.
#include "format.h"

#include <climits>
#include <cstring>

namespace imc {

// Turns a printf-style format and its arguments into characters, handed one at a time to a sink
// that either stores and counts them or just counts them. formatWith copies plain text and "%%"
// itself and passes what follows any other percent sign to __pfmt, which parses flags, width,
// precision and length, then prints through emitNumber or emitField. The running count in SinkData
// is both the return value and what "%n" stores, so a sink must raise it once per character.
void sput(int ch, SinkData* data) {
  *data->pos++ = static_cast<char>(ch);
  ++data->count;
}

void count(int, SinkData* data) { ++data->count; }

namespace {

enum : unsigned {
  F_LEFT = 1,
  F_PLUS = 2,
  F_SPACE = 4,
  F_ALT = 8,
  F_ZERO = 16,
};

enum Length { LEN_NONE, LEN_H, LEN_L };

struct Spec {
  unsigned flags = 0;
  int width = 0;
  int precision = -1;  // none
  Length length = LEN_NONE;
};

// Digits are consumed even after the value has reached INT_MAX, so parsing resumes behind the
// number. Without digits the result is 0, which makes "%.s" a precision of 0.
int readNumber(const char*& p) {
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < INT_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

void pad(Sink sink, SinkData* data, int ch, int64_t n) {
  for (; n > 0; --n) sink(ch, data);
}

// A field: prefix (sign or base marker), zeros for the precision, digits or
// text, padded to the width.
void emitField(const Spec& s, const char* prefix, int64_t zeros, const char* body, int64_t bodyLen, bool numeric,
               Sink sink, SinkData* data) {
  const int64_t prefixLen = static_cast<int64_t>(std::strlen(prefix));
  const int64_t len = prefixLen + zeros + bodyLen;
  const int64_t fill = s.width > len ? s.width - len : 0;
  // Zero fill goes between the prefix and the digits: "%05d" of -42 has length 3 and fill 2 and
  // gives "-0042". The left flag or an explicit precision turns the fill back into spaces.
  const bool zeroPad = numeric && (s.flags & F_ZERO) && !(s.flags & F_LEFT) && s.precision < 0;
  if (!(s.flags & F_LEFT) && !zeroPad) pad(sink, data, ' ', fill);
  for (const char* p = prefix; *p; ++p) sink(*p, data);
  if (zeroPad) pad(sink, data, '0', fill);
  pad(sink, data, '0', zeros);
  for (int64_t i = 0; i < bodyLen; ++i) sink(static_cast<unsigned char>(body[i]), data);
  if (s.flags & F_LEFT) pad(sink, data, ' ', fill);
}

void emitNumber(const Spec& s, uint64_t magnitude, bool negative, bool isSigned, unsigned base, bool upper,
                bool pointer, Sink sink, SinkData* data) {
  const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  int n = 0;
  // Zero yields no digits here; the default precision of 1 below supplies its single "0".
  for (uint64_t v = magnitude; v != 0; v /= base) digits[n++] = digitsOf[v % base];
  char body[24];
  for (int i = 0; i < n; ++i) body[i] = digits[n - 1 - i];
  int precision = s.precision;
  // "%p" of 0x1234 thus gives "00001234". s.precision itself stays negative, so the 0 flag still
  // fills a wider field with zeros.
  if (pointer && precision < 0) precision = 8;
  if (precision < 0) precision = 1;
  int64_t zeros = precision > n ? precision - n : 0;
  char prefix[3] = {};
  if (isSigned) {
    if (negative) prefix[0] = '-';
    else if (s.flags & F_PLUS) prefix[0] = '+';
    else if (s.flags & F_SPACE) prefix[0] = ' ';
  } else if ((s.flags & F_ALT) && !pointer) {
    if (base == 16 && magnitude != 0) {
      prefix[0] = '0';
      prefix[1] = upper ? 'X' : 'x';
    } else if (base == 8 && zeros == 0 && (n == 0 || body[0] != '0')) {
      // "%#o" of 8 has the digits "10" and becomes "010". A zero at the default precision already
      // has zeros at 1 and gets no second one.
      zeros = 1;
    }
  }
  emitField(s, prefix, zeros, body, n, true, sink, data);
}

}  // namespace

const char* __pfmt(const char* spec, MY_VA_LIST* args, Sink sink, SinkData* data) {
  // Arguments are read from a copy, so a conversion rejected after its "*" was read leaves the
  // caller's list where it was.
  MY_VA_LIST work;
  va_copy(work.ap, args->ap);
  Spec s;
  const char* p = spec;
  for (;; ++p) {
    if (*p == '-') s.flags |= F_LEFT;
    else if (*p == '+') s.flags |= F_PLUS;
    else if (*p == ' ') s.flags |= F_SPACE;
    else if (*p == '#') s.flags |= F_ALT;
    else if (*p == '0') s.flags |= F_ZERO;
    else break;
  }
  if (*p == '*') {
    const int w = static_cast<int>(work.next());
    if (w < 0) {
      s.flags |= F_LEFT;
      // Negating INT_MIN would overflow an int.
      s.width = w == INT_MIN ? INT_MAX : -w;
    } else {
      s.width = w;
    }
    ++p;
  } else {
    s.width = readNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      const int v = static_cast<int>(work.next());
      s.precision = v < 0 ? -1 : v;
      ++p;
    } else {
      s.precision = readNumber(p);
    }
  }
  if (*p == 'h') {
    s.length = LEN_H;
    ++p;
  } else if (*p == 'l') {
    s.length = LEN_L;
    ++p;
    if (*p == 'l') ++p;
  } else if (*p == 'L') {
    s.length = LEN_L;
    ++p;
  }
  const char conv = *p;
  switch (conv) {
    case 'd':
    case 'i': {
      const uint64_t raw = work.next();
      const int64_t v = s.length == LEN_L ? static_cast<int64_t>(raw) : static_cast<int32_t>(raw);
      // The negation is unsigned, so the most negative 64-bit value gets its magnitude 2^63
      // without overflow.
      const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      emitNumber(s, magnitude, v < 0, true, 10, false, false, sink, data);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      uint64_t v = work.next();
      // Narrowing drops the upper bits of the word: "%x" of an int -1 prints ffffffff whatever the
      // upper half holds.
      if (s.length == LEN_H) v = static_cast<uint16_t>(v);
      else if (s.length == LEN_NONE) v = static_cast<uint32_t>(v);
      const unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
      emitNumber(s, v, false, false, base, conv == 'X', false, sink, data);
      break;
    }
    case 'p':
    case 'P':
      emitNumber(s, work.next(), false, false, 16, conv == 'P', true, sink, data);
      break;
    case 'c': {
      const char ch = static_cast<char>(work.next());
      Spec c = s;
      c.precision = -1;
      emitField(c, "", 0, &ch, 1, false, sink, data);
      break;
    }
    case 's': {
      const char* text = reinterpret_cast<const char*>(work.next());
      if (!text) text = "***NULL POINTER***";
      // The precision bounds the scan, so the text needs no terminator within it. It also cuts the
      // null replacement: "%.3s" gives "***".
      const int64_t len =
          s.precision >= 0 ? static_cast<int64_t>(strnlen(text, static_cast<size_t>(s.precision)))
                           : static_cast<int64_t>(std::strlen(text));
      emitField(s, "", 0, text, len, false, sink, data);
      break;
    }
    case 'n': {
      void* target = reinterpret_cast<void*>(work.next());
      if (target) {
        if (s.length == LEN_H) *static_cast<int16_t*>(target) = static_cast<int16_t>(data->count);
        else *static_cast<int32_t*>(target) = static_cast<int32_t>(data->count);
      }
      break;
    }
    default:
      va_end(work.ap);
      return nullptr;
  }
  // va_copy must not overwrite a list still in use, so the old one is ended before the new
  // position is stored.
  va_end(args->ap);
  va_copy(args->ap, work.ap);
  va_end(work.ap);
  return p + 1;
}

int64_t formatWith(const char* format, va_list ap, Sink sink, SinkData* data) {
  MY_VA_LIST args;
  va_copy(args.ap, ap);
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      sink(static_cast<unsigned char>(*p++), data);
      continue;
    }
    if (p[1] == '%') {
      sink('%', data);
      p += 2;
      continue;
    }
    const char* after = __pfmt(p + 1, &args, sink, data);
    if (after) {
      p = after;
    } else {
      // The rest of the conversion then follows as plain text, so "%5.2f" appears unchanged and a
      // lone "%" at the end is kept.
      sink('%', data);
      ++p;
    }
  }
  va_end(args.ap);
  return data->count;
}

}  // namespace imc

using namespace imc;

// The buffer must have room for the result and its terminator, which the return value leaves out;
// cvsprintf gives that length beforehand.
extern "C" int64_t xqimcvsprintf(void*, char* buffer, const char* format, va_list ap) {
  SinkData data{buffer, 0};
  const int64_t n = formatWith(format, ap, sput, &data);
  *data.pos = '\0';
  return n;
}

extern "C" int64_t xqimcsprintf(void* context, char* buffer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int64_t n = xqimcvsprintf(context, buffer, format, ap);
  va_end(ap);
  return n;
}

// The position may be null because the count sink does not touch it.
extern "C" int64_t cvsprintf(const char* format, va_list ap) {
  SinkData data{nullptr, 0};
  return formatWith(format, ap, count, &data);
}

extern "C" int64_t csprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int64_t n = cvsprintf(format, ap);
  va_end(ap);
  return n;
}
