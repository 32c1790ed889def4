// The broker's formatter: the cases its users rely on, and a differential
// table against the C library's snprintf over every flag, width, precision,
// length and integer conversion both define alike.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"

namespace {

// Tests the formatter by fixed expectations and by a large table whose every entry is also
// formatted by snprintf. The fixed cases go through fmt, which first measures with csprintf, then
// writes with xqimcsprintf into a buffer of just that size, and requires both to report the same
// length. The table goes through viaLibc and viaEngine, which must turn one value into equivalent
// arguments, or a difference would say nothing about the formatter.
template <class... A>
std::string fmt(const char* format, A... args) {
  const int64_t n = csprintf(format, args...);
  // One byte more than measured, for the NUL. The filler is not zero, so a terminator found later
  // must have been written by the formatter.
  std::string out(static_cast<size_t>(n) + 1, '\x7f');
  const int64_t written = xqimcsprintf(nullptr, out.data(), format, args...);
  EXPECT_EQ(written, n) << format;
  EXPECT_EQ(out[static_cast<size_t>(written)], '\0') << format;
  out.resize(static_cast<size_t>(written));
  return out;
}

TEST(XqimcFormat, CasesOfItsOwn) {
  const int64_t sixteen = 16;
  EXPECT_EQ(fmt("%5.3d", 7), "  007");
  EXPECT_EQ(fmt("%-4d|", 7), "7   |");
  EXPECT_EQ(fmt("%08x", 255), "000000ff");
  EXPECT_EQ(fmt("%#X", 255), "0XFF");
  // Pointers print without a prefix and with at least eight digits, unless a precision sets
  // another minimum. Longer values are not cut: the next one shows all eleven digits.
  EXPECT_EQ(fmt("%p", sixteen), "00000010");
  EXPECT_EQ(fmt("%P", int64_t{0xabcdef12345}), "ABCDEF12345");
  EXPECT_EQ(fmt("%.2p", sixteen), "10");
  EXPECT_EQ(fmt("%s", static_cast<const char*>(nullptr)), "***NULL POINTER***");
  EXPECT_EQ(fmt("%.2s", "abc"), "ab");
  // Zero with precision zero has no digits at all, but a width still pads the empty result.
  EXPECT_EQ(fmt("[%.0d]", 0), "[]");
  EXPECT_EQ(fmt("[%3.0d]", 0), "[   ]");
  EXPECT_EQ(fmt("100%%"), "100%");
  // Each star takes its number from the list just before the value: 4 and 1 give "   1", then 3
  // and 2 give "2  ".
  EXPECT_EQ(fmt("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
  EXPECT_EQ(fmt("%*d|", -4, 1), "1   |");  // a negative width read from the list left-justifies
  EXPECT_EQ(fmt("%.*d", -1, 5), "5");     // a negative precision is none
  EXPECT_EQ(fmt("%hd", 70000), "70000");  // h does not narrow signed conversions
  // Unsigned values are narrowed to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(fmt("%hu", 70000), "4464");
  EXPECT_EQ(fmt("%lld|%ld|%Ld", LLONG_MIN, -2L, 3L), "-9223372036854775808|-2|3");
  // Only the low byte of a %c argument counts, so the added 0x100 vanishes.
  EXPECT_EQ(fmt("%c%c", 'a' | 0x100, 'b'), "ab");
}

TEST(XqimcFormat, UnknownConversionsAreTextAndReadNoArgument) {
  // The text "%f" is copied and 42 stays in the list for %d. A caller who passes an argument for
  // %f would shift all later ones by one.
  EXPECT_EQ(fmt("%f %d", 42), "%f 42");
  EXPECT_EQ(fmt("%e|%g|%s", "x"), "%e|%g|x");
  EXPECT_EQ(fmt("%5.2f|%d", 9), "%5.2f|9");
  EXPECT_EQ(fmt("%*f|%d", 7), "%*f|7");  // a width read for an unknown conversion is given back
  EXPECT_EQ(fmt("%hhd", 1), "%hhd");      // "hh" is not a length of the engine
  EXPECT_EQ(fmt("%"), "%");
  EXPECT_EQ(fmt("50%"), "50%");
}

TEST(XqimcFormat, PrecisionOnTextStopsAtItsEnd) {
  // A one-byte text in a block of exactly two bytes: reading past the NUL
  // would leave the block.
  std::vector<char> text{'a', '\0'};
  EXPECT_EQ(fmt("[%.2s]", text.data()), "[a]");
  // Precision 9 is an upper limit, so the text ends at its NUL after one character and the width
  // then adds three blanks.
  EXPECT_EQ(fmt("[%-4.9s]", text.data()), "[a   ]");
}

TEST(XqimcFormat, CountStoresWhatWasProduced) {
  int32_t n32 = -1;
  struct {
    int16_t value;
    int16_t guard;
  } n16{-1, 0x5a5a};
  // Each %n stores the characters produced so far, 2 after "ab" and 4 after "cd". fmt formats
  // twice with the same pointers, so the values checked are those left after the writing pass.
  EXPECT_EQ(fmt("ab%ncd%hn!", &n32, &n16.value), "abcd!");
  EXPECT_EQ(n32, 2);
  EXPECT_EQ(n16.value, 4);
  EXPECT_EQ(n16.guard, 0x5a5a);  // a 16-bit store touches two bytes only
}

// ---------------------------------------------------------------------------
// Differential table.

enum class Kind { INT, LONG, UNSIGNED, UNSIGNED_LONG, CHAR };

struct Value {
  long long v;
};

std::string viaLibc(const std::string& format, Kind kind, bool widthStar, bool precStar, int star, long long v) {
  char buf[512];
  std::vector<int> stars;
  if (widthStar) stars.push_back(star);
  // Half the star value tells precision from width: 6 gives width 6 and precision 3, while -6
  // gives left-justified 6 and no precision.
  if (precStar) stars.push_back(star / 2);
  // Generic, so the value reaches snprintf in the exact type its length modifier names; a variadic
  // call would not convert it.
  auto call = [&](auto value) {
    if (stars.size() == 2) return std::snprintf(buf, sizeof buf, format.c_str(), stars[0], stars[1], value);
    if (stars.size() == 1) return std::snprintf(buf, sizeof buf, format.c_str(), stars[0], value);
    return std::snprintf(buf, sizeof buf, format.c_str(), value);
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  switch (kind) {
    case Kind::INT: call(static_cast<int>(v)); break;
    case Kind::LONG: call(v); break;
    case Kind::UNSIGNED: call(static_cast<unsigned>(v)); break;
    case Kind::UNSIGNED_LONG: call(static_cast<unsigned long long>(v)); break;
    case Kind::CHAR: call(static_cast<int>(static_cast<unsigned char>(v))); break;
  }
#pragma GCC diagnostic pop
  return buf;
}

std::string viaEngine(const std::string& format, Kind kind, bool widthStar, bool precStar, int star, long long v,
                      int64_t* counted) {
  char buf[512];
  // The engine is handed every argument as 64 bits, stars included, where snprintf gets int for
  // them.
  std::vector<int64_t> args;
  if (widthStar) args.push_back(star);
  if (precStar) args.push_back(star / 2);
  int64_t value = v;
  // Narrowed as viaLibc narrows, then widened again: -1 stays -1 for INT but becomes 4294967295
  // for UNSIGNED. UNSIGNED_LONG needs no step, since its 64 bits are the same either way.
  if (kind == Kind::INT) value = static_cast<int>(v);
  if (kind == Kind::UNSIGNED) value = static_cast<unsigned>(v);
  if (kind == Kind::CHAR) value = static_cast<unsigned char>(v);
  args.push_back(value);
  int64_t n;
  // The number of variadic arguments is fixed at compile time, so each count needs a call of its
  // own.
  if (args.size() == 3) {
    n = xqimcsprintf(nullptr, buf, format.c_str(), args[0], args[1], args[2]);
    *counted = csprintf(format.c_str(), args[0], args[1], args[2]);
  } else if (args.size() == 2) {
    n = xqimcsprintf(nullptr, buf, format.c_str(), args[0], args[1]);
    *counted = csprintf(format.c_str(), args[0], args[1]);
  } else {
    n = xqimcsprintf(nullptr, buf, format.c_str(), args[0]);
    *counted = csprintf(format.c_str(), args[0]);
  }
  // strlen stops at the first NUL, so this holds only because the caller leaves out %c values
  // whose low byte is zero.
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf)) << format;
  return buf;
}

TEST(XqimcFormat, AgreesWithTheCLibrary) {
  const long long values[] = {0, 1, -1, 7, 255, 4096, INT_MIN, INT_MAX, LLONG_MIN, LLONG_MAX, 0x7fff8000LL};
  const char* const widths[] = {"", "1", "9", "*"};
  const char* const precisions[] = {"", ".", ".0", ".1", ".5", ".*"};
  const char* const lengths[] = {"", "h", "l", "ll", "L"};
  const char convs[] = {'d', 'i', 'u', 'o', 'x', 'X', 'c'};
  const char flagChars[] = {'-', '+', ' ', '#', '0'};
  int compared = 0;
  int mismatches = 0;
  for (char conv : convs) {
    const bool isSigned = conv == 'd' || conv == 'i';
    // Each bit picks one entry of flagChars, so the 32 values are all subsets; 17, for example, is
    // '-' together with '0'.
    for (unsigned flagSet = 0; flagSet < 32; ++flagSet) {
      std::string flags;
      for (int f = 0; f < 5; ++f)
        if (flagSet & (1u << f)) flags += flagChars[f];
      // Flags the C library leaves undefined for the conversion.
      if (flags.find('#') != std::string::npos && (isSigned || conv == 'u' || conv == 'c')) continue;
      // Bit 0 is '-', the only flag tried with %c.
      if (conv == 'c' && flagSet & ~1u) continue;
      for (const char* width : widths)
        for (const char* precision : precisions) {
          if (conv == 'c' && *precision) continue;
          for (const char* length : lengths) {
            const std::string len = length;
            if (conv == 'c' && !len.empty()) continue;
            if (isSigned && len == "h") continue;  // h narrows signed values in C only
            if (len == "L") continue;              // L is for floating point in C
            const bool wide = len == "l" || len == "ll";
            // An "h" conversion is passed as a full unsigned value, so the narrowing is left to
            // both formatters and gets compared as well.
            const Kind kind = conv == 'c' ? Kind::CHAR
                              : isSigned   ? (wide ? Kind::LONG : Kind::INT)
                                           : (wide ? Kind::UNSIGNED_LONG : Kind::UNSIGNED);
            // The brackets make padding at either end visible in a failure message.
            const std::string format = "[%" + flags + width + precision + len + conv + "]";
            const bool widthStar = std::string(width) == "*";
            const bool precStar = std::string(precision) == ".*";
            for (int star : {6, -6})
              for (long long v : values) {
                // Without a star the format ignores the number, and the negative round would only
                // repeat the positive one.
                if (!widthStar && !precStar && star < 0) continue;
                if (conv == 'c' && (v & 0xff) == 0) continue;  // a NUL character ends the texts compared
                const std::string expected = viaLibc(format, kind, widthStar, precStar, star, v);
                int64_t counted = -1;
                const std::string got = viaEngine(format, kind, widthStar, precStar, star, v, &counted);
                ++compared;
                EXPECT_EQ(counted, static_cast<int64_t>(got.size())) << format;
                // Every mismatch is counted, but only the first 20 are described, so one broken
                // rule does not flood the log.
                if (got != expected && ++mismatches <= 20)
                  ADD_FAILURE() << format << " of " << v << " (star " << star << "): " << got << " expected "
                                << expected;
              }
          }
        }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Guards against skip rules that grow until little is compared. One flag set with one length of
  // an integer conversion already gives 363 comparisons: 15 width and precision pairs without a
  // star, plus 9 with one run twice, times 11 values.
  EXPECT_GT(compared, 10000);
}

}  // namespace
