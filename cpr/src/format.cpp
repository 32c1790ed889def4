// The format engine: literal runs found with a byte scan and copied whole,
// specifications parsed by pcnt_scan and handed to the conversion handlers
// through the tables. A short buffer never stops the scan: once something
// does not fit nothing more is written, and the full length is still counted.
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "format.h"
#include "pool.h"
#include "xq/chars.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"

using namespace xq;

namespace cpr {

namespace {

bool widthGiven(const cpr_format_spec* spec) { return (spec->flags & CPR_FMT_WIDTH_GIVEN) != 0; }
bool precisionGiven(const cpr_format_spec* spec) { return (spec->flags & CPR_FMT_PREC_GIVEN) != 0; }
// 0 stands for "no width", which drops out of the std::max calls that work out a field.
int64_t givenWidth(const cpr_format_spec* spec) { return widthGiven(spec) ? spec->width : 0; }

// The output of one engine call.
struct Output {
  char* at;
  int64_t room;
  int64_t total = 0;
  bool overflow = false;

  void literal(const char* text, int64_t n) {
    if (!overflow && n <= room) {
      // A null buffer comes with room 0, so only an empty run gets here with it; the test keeps
      // memcpy from being handed that null.
      if (n > 0) std::memcpy(at, text, static_cast<size_t>(n));
      at += n;
      room -= n;
    } else {
      overflow = true;
    }
    total += n;
  }

  // The handler has already put its bytes at at, so only the position moves here. When it did not
  // fit, the length still counts towards the total.
  void converted(int64_t written, bool fitted) {
    if (!overflow && fitted && written <= room) {
      at += written;
      room -= written;
    } else {
      overflow = true;
    }
    total += written;
  }
};

// Pads text of n bytes at out to the field: on the left by moving it to the
// right end, or on the right with "-".
void justify(char* out, int64_t n, int64_t field, const cpr_format_spec* spec) {
  if (field <= n) return;
  // pcnt_scan and takeStars both drop the zero flag when "-" is set, so '0' is only ever used on
  // the left of the text.
  const char fill = spec->flags & CPR_FMT_ZERO ? '0' : ' ';
  if (spec->flags & CPR_FMT_LEFT) {
    std::memset(out + n, fill, static_cast<size_t>(field - n));
  } else {
    // The two ranges can overlap, hence memmove: 3 bytes in a field of 8 move to offset 5, and
    // offsets 0 to 4 are then filled.
    if (n > 0) std::memmove(out + field - n, out, static_cast<size_t>(n));
    std::memset(out, fill, static_cast<size_t>(field - n));
  }
}

// The size goes into *written even though nothing fits, because the engine adds it to the total
// length.
XQStatus tooSmall(int64_t field, int64_t* written) {
  *written = field;
  return XQS_FORMAT_BUFFER_SMALL;
}

// Takes one argument and widens it to 64 bits, signed types with their sign, so that formatInt can
// test the sign in one place. The type read must match what the caller passed, or every later
// argument is misread.
uint64_t takeInteger(cpr_format_spec* spec, uint32_t type) {
  va_list& ap = spec->args;
  switch (type) {
    case ARG_INT: return static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, int)));
    // Types narrower than int arrive promoted, so they are read as int and cut back afterwards:
    // 300 becomes 44.
    case ARG_SCHAR: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(va_arg(ap, int))));
    case ARG_SHORT: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<short>(va_arg(ap, int))));
    case ARG_LONG: return static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, long)));
    case ARG_LLONG: return static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, long long)));
    case ARG_INTMAX: return static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, intmax_t)));
    case ARG_SIZE: return static_cast<uint64_t>(va_arg(ap, size_t));
    case ARG_PTRDIFF: return static_cast<uint64_t>(static_cast<int64_t>(va_arg(ap, ptrdiff_t)));
    case ARG_UINT: return va_arg(ap, unsigned int);
    case ARG_UCHAR: return static_cast<unsigned char>(va_arg(ap, unsigned int));
    case ARG_USHORT: return static_cast<unsigned short>(va_arg(ap, unsigned int));
    case ARG_ULONG: return va_arg(ap, unsigned long);
    case ARG_ULLONG: return va_arg(ap, unsigned long long);
    case ARG_UINTMAX: return va_arg(ap, uintmax_t);
    case ARG_POINTER: return reinterpret_cast<uintptr_t>(va_arg(ap, void*));
    default: return 0;
  }
}

XQNumberServices* numberServices() {
  XQNLS* nls = nlsObject(Exported_XQHandle);
  auto get = nls ? slotFn<NlsNumberServicesFn>(nls, NLS_NUMBER_SERVICES) : nullptr;
  return get ? get(nls) : nullptr;
}

// The flag word of the number services' printf-style double formatter.
uint32_t doubleFlags(const cpr_format_spec* spec, uint32_t cls) {
  uint32_t f = 0;
  if (spec->flags & CPR_FMT_PLUS) f |= XQ_DBL_PLUS;
  if (spec->flags & CPR_FMT_SPACE) f |= XQ_DBL_SPACE;
  if (spec->flags & CPR_FMT_LEFT) f |= XQ_DBL_LEFT;
  if (spec->flags & CPR_FMT_ZERO) f |= XQ_DBL_ZERO;
  // The alternate form has a second bit that applies to the general conversions only.
  if (spec->flags & CPR_FMT_ALT) f |= XQ_DBL_ALT | (cls & CLASS_GENERAL ? uint32_t{XQ_DBL_ALT_GENERAL} : 0u);
  const bool upper = cls & CLASS_UPPER;
  if (cls & CLASS_EXP) f |= upper ? XQ_DBL_EXP_UPPER : XQ_DBL_EXP;
  // Hexadecimal needs both class bits and is tested before general. The exponent flag set on the
  // line above stays in the word.
  if ((cls & (CLASS_EXP | CLASS_HEX)) == (CLASS_EXP | CLASS_HEX)) f |= upper ? XQ_DBL_HEX_UPPER : XQ_DBL_HEX;
  else if (cls & CLASS_GENERAL) f |= upper ? XQ_DBL_GENERAL_UPPER : XQ_DBL_GENERAL;
  else f |= XQ_DBL_FIXED;
  return f;
}

// Reads decimal digits, saturating at INT32_MAX.
[[gnu::always_inline]] inline int32_t digits(const char* p, int64_t left, int64_t& i) {
  int64_t v = 0;
  while (i < left && p[i] >= '0' && p[i] <= '9') {
    v = v * 10 + (p[i++] - '0');
    // Capping at every step keeps v * 10 + 9 well within 64 bits. The loop still consumes the
    // remaining digits, so i ends up behind the whole number however long it is.
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

bool isDigit(const char* p, int64_t left, int64_t i) { return i < left && p[i] >= '0' && p[i] <= '9'; }

// "*" alone takes the value from the arguments; "*" digits "$" takes the
// digits themselves. Sets the value and returns false on "*" digits without "$".
[[gnu::always_inline]] inline bool starOrDigits(const char* p, int64_t left, int64_t& i, uint32_t& flags, int32_t& value, uint32_t digitsBit,
                  uint32_t starBit, uint32_t positionalBit, bool bareGivesZero) {
  if (i < left && p[i] == '*') {
    ++i;
    if (isDigit(p, left, i)) {
      value = digits(p, left, i);
      if (i >= left || p[i] != '$') return false;
      ++i;
      flags |= positionalBit;
    } else {
      flags |= starBit;
    }
  } else if (isDigit(p, left, i)) {
    value = digits(p, left, i);
    flags |= digitsBit;
  } else if (bareGivesZero) {
    value = 0;
    flags |= digitsBit;
  }
  return true;
}

// Width and precision taken from the arguments, width first. A negative
// width means "-" with its absolute value; a negative precision, none.
void takeStars(cpr_format_spec* spec) {
  if (spec->flags & CPR_FMT_WIDTH_STAR) {
    int w = va_arg(spec->args, int);
    if (w < 0) {
      spec->flags = (spec->flags | CPR_FMT_LEFT) & ~CPR_FMT_ZERO;
      // -INT_MIN does not fit an int, so the largest width stands in for it.
      w = w == INT_MIN ? INT_MAX : -w;
    }
    spec->width = w;
    spec->flags |= CPR_FMT_WIDTH;
  }
  if (spec->flags & CPR_FMT_PREC_STAR) {
    const int p = va_arg(spec->args, int);
    if (p < 0) {
      // With the bits cleared precisionGiven() is false and the handler falls back on its default:
      // "%.*f" with -1 prints as "%f" does, with 6.
      spec->flags &= ~CPR_FMT_PREC_GIVEN;
      spec->precision = 0;
    } else {
      spec->precision = p;
      spec->flags |= CPR_FMT_PREC;
    }
  }
}

// The bytes that may follow "%" before the conversion letter: flags, digits,
// "*", "." and the size modifiers.
constexpr std::array<bool, 256> specBytes() {
  std::array<bool, 256> t{};
  // A byte outside this list is taken as the conversion letter at once by pcnt_scan. Every flag or
  // modifier its full parse understands therefore has to be listed here too.
  for (const char* c = " #+-0123456789*.hljztL"; *c; ++c) t[static_cast<unsigned char>(*c)] = true;
  return t;
}
constexpr std::array<bool, 256> SPEC_BYTES = specBytes();

}  // namespace

XQStatus formatInt(cpr_format_spec* spec, uint32_t type, uint32_t cls, char* out, int64_t room, int64_t* written) {
  // The argument is taken before anything can fail, so the next directive starts at the right one.
  uint64_t value = takeInteger(spec, type);
  bool negative = false;
  if ((cls & CLASS_SIGNED) && static_cast<int64_t>(value) < 0) {
    negative = true;
    // Negating in unsigned arithmetic is defined for the lowest value as well: -2^63 becomes 2^63.
    value = 0 - value;
  }
  const unsigned base = cls & CLASS_HEX ? 16 : cls & CLASS_OCTAL ? 8 : 10;
  const char* table = cls & CLASS_UPPER ? IntUpTable : IntLowTable;
  // The longest case is octal, where 64 bits take 22 digits.
  char reversed[24];
  int64_t nd = 0;
  // Constant divisors, so that no digit costs a division instruction.
  if (base == 16) {
    for (uint64_t v = value; v; v >>= 4) reversed[nd++] = table[v & 0xF];
  } else if (base == 8) {
    for (uint64_t v = value; v; v >>= 3) reversed[nd++] = table[v & 0x7];
  } else {
    for (uint64_t v = value; v; v /= 10) reversed[nd++] = table[v % 10];
  }

  // Zero produces no digits in the loops above. Without a precision one '0' is asked for here and
  // written by the zero-fill loop; with a precision of 0 the number comes out empty.
  int64_t minDigits = precisionGiven(spec) ? spec->precision : value == 0 ? 1 : 0;
  // Two bytes hold either "0x" or a single sign, so a class word must not combine CLASS_HEX with
  // CLASS_SIGNED.
  char prefix[2];
  int64_t np = 0;
  if ((spec->flags & CPR_FMT_ALT) && value != 0) {
    if (base == 8) {
      // Octal gets its leading 0 as one more digit, unless the precision already brings one: 8 has
      // the digits "10", so minDigits becomes 3 and the output is "010".
      if (nd >= minDigits) minDigits = nd + 1;
    } else if (base == 16) {
      prefix[np++] = '0';
      prefix[np++] = cls & CLASS_UPPER ? 'X' : 'x';
    }
  }
  if ((cls & CLASS_SIGNED) && (negative || (spec->flags & (CPR_FMT_PLUS | CPR_FMT_SPACE))))
    prefix[np++] = negative ? '-' : spec->flags & CPR_FMT_PLUS ? '+' : ' ';

  const int64_t width = givenWidth(spec);
  int64_t body = std::max(nd, minDigits);
  // Zero fill widens the digits, not the padding, so the sign stays in front: "%05d" of -42 has np
  // 1 and body 4 and gives "-0042".
  if ((spec->flags & CPR_FMT_ZERO) && width > np + body) body = width - np;
  const int64_t field = std::max(np + body, width);
  // Checked before the first byte is written, since out is null once the engine has overflowed.
  if (field > room) return tooSmall(field, written);

  // The pieces go out as spaces, prefix, zeros, digits, spaces. For "%#6x" of 255, nd and np are 2
  // and field is 6, so pad is 2 and the result is two spaces and "0xff".
  const int64_t pad = field - np - body;
  char* p = out;
  const bool left = spec->flags & CPR_FMT_LEFT;
  for (int64_t i = 0; !left && i < pad; ++i) *p++ = ' ';
  for (int64_t i = 0; i < np; ++i) *p++ = prefix[i];
  for (int64_t i = nd; i < body; ++i) *p++ = '0';
  for (int64_t i = nd; i > 0; --i) *p++ = reversed[i - 1];
  for (int64_t i = 0; left && i < pad; ++i) *p++ = ' ';
  *written = field;
  return 0;
}

XQStatus formatFloat(cpr_format_spec* spec, uint32_t type, uint32_t cls, char* out, int64_t room,
                     int64_t* written) {
  // Read before the services are looked up: a later failure then still leaves the argument list at
  // the next value. A long double is narrowed to double.
  const double value =
      type == ARG_LDOUBLE ? static_cast<double>(va_arg(spec->args, long double)) : va_arg(spec->args, double);
  // Handled without the number services; width and flags have no effect on it.
  if (std::isnan(value)) {
    if (room < 3) return tooSmall(3, written);
    std::memcpy(out, "NaN", 3);
    *written = 3;
    return 0;
  }
  XQNumberServices* services = numberServices();
  if (!services) return XQS_NO_NLS;
  auto format = slotFn<NumFormatDoublePrintfFn>(services, NUM_FORMAT_DOUBLE_PRINTF);
  if (!format) return XQS_UNSUPPORTED;
  const int32_t width = widthGiven(spec) ? spec->width : 6;
  const int32_t precision = precisionGiven(spec) ? spec->precision : 6;
  const uint32_t flags = doubleFlags(spec, cls);

  XQChar local[32];
  XQChar* text = local;
  int64_t produced = 0;
  XQHndlp h = Exported_XQHandle;
  XQPool* temp = nullptr;
  // Most of the work fits the 32 units on the stack. The width and the "-" and "0" flags go to the
  // service, so no padding is done here.
  XQStatus st = format(services, value, width, precision, flags, local, 32, &produced);
  if (st == XQS_NUMBER_BUFFER_SMALL) {
    // The service has measured the text: a field that cannot fit the room
    // left is counted at once, before a block of its size is taken.
    const int64_t field = std::max(givenWidth(spec), produced);
    if (field > room) return tooSmall(field, written);
    temp = service<TempPoolGetFn>(h, K_TEMP_POOL_GET)(h);
    if (!temp) return XQS_NOMEM;
    text = static_cast<XQChar*>(poolAlloc(temp, static_cast<size_t>(produced + 1) * sizeof(XQChar)));
    // A failed allocation becomes a status instead of a return, so that the pool taken above is
    // still released at the end.
    st = text ? format(services, value, width, precision, flags, text, produced + 1, &produced) : XQS_NOMEM;
  }
  if (st == 0) {
    const int64_t field = std::max(givenWidth(spec), produced);
    if (field > room) {
      st = tooSmall(field, written);
    } else {
      int64_t bytes = 0;
      st = sessionFromXQCharInto(out, room, text, produced, &bytes, nullptr);
      if (complete(st)) {
        // complete() may accept a status other than 0, but the engine takes any such status for a
        // failure and would print the directive literally.
        st = 0;
        *written = bytes;
      }
    }
  }
  // No path between taking the pool and this line returns, so it is released exactly once.
  if (temp) service<TempPoolReleaseFn>(h, K_TEMP_POOL_RELEASE)(h, temp);
  return st;
}

XQStatus formatChar(cpr_format_spec* spec, uint32_t type, uint32_t, char* out, int64_t room, int64_t* written) {
  char c;
  if (type == ARG_XQCHAR) {
    const XQChar wide = va_arg(spec->args, unsigned int);
    char byte = 0;
    int64_t n = 0;
    const XQStatus st = sessionFromXQCharInto(&byte, 1, &wide, 1, &n, nullptr);
    // A character that does not convert to exactly one session byte is replaced by a 0 byte.
    c = complete(st) && n == 1 ? byte : 0;
  } else {
    c = static_cast<char>(va_arg(spec->args, int));
  }
  const int64_t field = widthGiven(spec) && spec->width > 1 ? spec->width : 1;
  if (field > room) return tooSmall(field, written);
  if (field > 1) std::memset(out, spec->flags & CPR_FMT_ZERO ? '0' : ' ', static_cast<size_t>(field));
  // The whole field was filled first, so one store places the character: last, or first with "-".
  // A 0 byte always goes first: "%5c" gives the 0 and then four spaces.
  out[(spec->flags & CPR_FMT_LEFT) || c == 0 ? 0 : field - 1] = c;
  *written = field;
  return 0;
}

XQStatus formatString(cpr_format_spec* spec, uint32_t type, uint32_t, char* out, int64_t room,
                      int64_t* written) {
  const int64_t width = givenWidth(spec);
  // With a precision the text need not be terminated, as no more than that many elements are
  // looked at. For wide text the limit counts characters, not the bytes they convert to.
  const bool counted = precisionGiven(spec);
  const auto most = static_cast<size_t>(spec->precision);
  if (type == ARG_WSTRING) {
    const XQChar* text = va_arg(spec->args, const XQChar*);
    int64_t count = 0;
    // A null pointer prints as empty text, still padded to the width.
    if (text) {
      if (!counted) count = skStrTLen(text);
      else while (static_cast<size_t>(count) < most && text[count]) ++count;
    }
    int64_t bytes = 0;
    int64_t needed = 0;
    if (count > 0) {
      const XQStatus st = sessionFromXQCharInto(out, room, text, count, &bytes, &needed);
      // The converter reports the full size even with no room, which keeps the total exact after
      // an overflow.
      if (st == XQS_UTF8_TARGET_SMALL) return tooSmall(std::max(needed, width), written);
      if (!complete(st)) return st;
    }
    const int64_t field = std::max(bytes, width);
    // The converted bytes may already be in the buffer at this point; as the engine does not move
    // past them, they are not part of the output.
    if (field > room) return tooSmall(field, written);
    justify(out, bytes, field, spec);
    *written = field;
    return 0;
  }
  const char* text = va_arg(spec->args, const char*);
  const int64_t count = !text ? 0 : counted ? static_cast<int64_t>(strnlen(text, most)) : skStrLen(text);
  const int64_t field = std::max(count, width);
  if (field > room) return tooSmall(field, written);
  if (count > 0) std::memcpy(out, text, static_cast<size_t>(count));
  justify(out, count, field, spec);
  *written = field;
  return 0;
}

XQStatus formatOut(cpr_format_spec* spec, uint32_t type, uint32_t, char*, int64_t, int64_t* written) {
  void* target = va_arg(spec->args, void*);
  // For this conversion cpr_format_buff puts the length so far into precision, overwriting any
  // parsed one.
  const int32_t total = spec->precision;
  *written = 0;
  // The pointer has been taken from the arguments by now, so ignoring a null one does not shift
  // those that follow.
  if (!target) return 0;
  switch (type) {
    case ARG_PSCHAR: *static_cast<signed char*>(target) = static_cast<signed char>(total); break;
    case ARG_PSHORT: *static_cast<short*>(target) = static_cast<short>(total); break;
    case ARG_PLONG: *static_cast<long*>(target) = total; break;
    case ARG_PLLONG: *static_cast<long long*>(target) = total; break;
    case ARG_PINTMAX: *static_cast<intmax_t*>(target) = total; break;
    case ARG_PSIZE: *static_cast<size_t*>(target) = static_cast<size_t>(static_cast<int64_t>(total)); break;
    case ARG_PPTRDIFF: *static_cast<ptrdiff_t*>(target) = total; break;
    default: *static_cast<int*>(target) = total; break;
  }
  return 0;
}

}  // namespace cpr

using namespace cpr;

extern "C" {

// Parses one directive, pct being at its "%", and never reads beyond left bytes. spec is filled
// only on success. It does not judge whether the letter is known; the caller's table lookup does
// that.
XQStatus pcnt_scan(const char* pct, int64_t left, cpr_format_spec* spec) {
  if (left >= 2 && !SPEC_BYTES[static_cast<unsigned char>(pct[1])]) {  // "%d", "%s": the letter at once
    spec->letter = static_cast<unsigned char>(pct[1]);
    spec->length = 2;
    spec->flags = 0;
    spec->width = spec->precision = 0;
    spec->sizeIndex = CPR_SIZE_NONE;
    return 0;
  }
  // For "%-8.3ld" i goes from 1 past "-" to 2, past "8" to 3, past "." to 4, past "3" to 5 and
  // past "l" to 6, where "d" is found; the length is 7.
  int64_t i = 1;
  uint32_t flags = 0;
  for (bool more = true; more && i < left; ) {
    switch (pct[i]) {
      case ' ': flags |= CPR_FMT_SPACE; break;
      case '#': flags |= CPR_FMT_ALT; break;
      case '+': flags |= CPR_FMT_PLUS; break;
      case '-': flags |= CPR_FMT_LEFT; break;
      case '0': flags |= CPR_FMT_ZERO; break;
      // continue belongs to the for loop, so the increment below is skipped and i stays on the
      // first byte that is not a flag.
      default: more = false; continue;
    }
    ++i;
  }
  // Settled once here, so the handlers need not weigh conflicting flags: "%-05d" pads with spaces
  // on the right, "%+ d" shows a plus.
  if (flags & CPR_FMT_LEFT) flags &= ~CPR_FMT_ZERO;
  if (flags & CPR_FMT_PLUS) flags &= ~CPR_FMT_SPACE;
  int32_t width = 0;
  int32_t precision = 0;
  if (!starOrDigits(pct, left, i, flags, width, CPR_FMT_WIDTH, CPR_FMT_WIDTH_STAR, CPR_FMT_WIDTH_STAR_POS, false))
    return XQS_UNAVAILABLE;
  if (i < left && pct[i] == '.') {
    ++i;
    if (!starOrDigits(pct, left, i, flags, precision, CPR_FMT_PREC, CPR_FMT_PREC_STAR, CPR_FMT_PREC_STAR_POS, true))
      return XQS_UNAVAILABLE;
  }
  uint32_t size = CPR_SIZE_NONE;
  if (i < left) {
    const char c = pct[i];
    // The second letter is looked at only if it lies within left, so a format ending in "l" is not
    // overrun.
    const bool doubled = i + 1 < left && pct[i + 1] == c;
    switch (c) {
      case 'h': size = doubled ? CPR_SIZE_HH : CPR_SIZE_H; i += doubled ? 2 : 1; break;
      case 'l': size = doubled ? CPR_SIZE_LL : CPR_SIZE_L; i += doubled ? 2 : 1; break;
      case 'j': size = CPR_SIZE_J; ++i; break;
      case 'z': size = CPR_SIZE_Z; ++i; break;
      case 't': size = CPR_SIZE_T; ++i; break;
      case 'L': size = CPR_SIZE_BIG_L; ++i; break;
      default: break;
    }
  }
  // The text ended before a conversion letter, as in "%-5"; the engine then prints it as it
  // stands.
  if (i >= left) return XQS_UNAVAILABLE;
  spec->letter = static_cast<unsigned char>(pct[i]);
  spec->length = static_cast<uint32_t>(i + 1);
  spec->flags = flags;
  spec->width = width;
  spec->precision = precision;
  spec->sizeIndex = size;
  return 0;
}

// Appends no terminator. *resultLen is the length of the full text even when it did not fit, so a
// call with a null buffer measures the output and a second one can write it.
XQStatus cpr_format_buff(const char* format, char* buffer, int64_t size, int64_t* resultLen, va_list args) {
  const int64_t n = skStrLen(format);
  Output o{buffer, buffer && size > 0 ? size : 0};
  cpr_format_spec spec;
  // Works on a copy, so the caller's list is left alone. The handlers all read from this one copy
  // through spec, which is how each directive finds the next argument.
  va_copy(spec.args, args);
  int64_t pos = 0;
  while (pos < n) {
    const int64_t hit = skMemScan(format + pos, n - pos, '%');
    const int64_t run = hit < 0 ? n - pos : hit;
    o.literal(format + pos, run);
    pos += run;
    if (hit < 0) break;
    // "%%" and a lone "%" at the very end both print one "%". In the second case pos ends at n +
    // 1, which also ends the loop.
    if (pos == n - 1 || format[pos + 1] == '%') {
      o.literal("%", 1);
      pos += 2;
      continue;
    }
    spec.length = spec.letter = spec.flags = spec.sizeIndex = 0;
    spec.width = spec.precision = 0;
    spec.reserved[0] = spec.reserved[1] = 0;
    // Row 0 remains in force when the scan fails.
    const FormatRow* row = &FormatTable[0];
    if (pcnt_scan(format + pos, n - pos, &spec) == 0) {
      // Comes before the precision is replaced for 'n', because a star precision must still be
      // taken from the arguments.
      takeStars(&spec);
      if (spec.letter == 'n') spec.precision = static_cast<int32_t>(std::min<int64_t>(o.total, INT32_MAX));
      row = &FormatTable[FmtLookupTable[spec.letter & 0xFF]];
    }
    XQStatus st = XQS_UNSUPPORTED;
    int64_t written = 0;
    // After an overflow the handler still runs, with no buffer and no room: it has to consume its
    // argument and report its length.
    if (row->handler) {
      st = row->handler(&spec, row->types[spec.sizeIndex], row->classWord, o.overflow ? nullptr : o.at,
                        o.overflow ? 0 : o.room, &written);
    }
    // Only the "%" is consumed, so scanning resumes right behind it: "abc%5" fails in pcnt_scan,
    // prints "%", then "5" as a literal run. Arguments already taken for the directive are not put
    // back.
    if (st != 0 && st != XQS_FORMAT_BUFFER_SMALL) {
      o.literal("%", 1);  // the rest of the directive follows as literal text
      ++pos;
      continue;
    }
    o.converted(written, st == 0);
    pos += spec.length;
  }
  // The loop has no return in it, so the copied list is always closed here.
  va_end(spec.args);
  if (resultLen) *resultLen = o.total;
  return o.overflow ? XQS_FORMAT_BUFFER_SMALL : 0;
}

}  // extern "C"
