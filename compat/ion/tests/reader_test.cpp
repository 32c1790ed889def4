// The text reader's cases: texts and the dump (or error number) they give,
// reads of the wrong type, limits, refills that split every token, and the
// end of the stream in each place it can come.  Error numbers are written as
// Ion C numbers them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ion_dump.h"

namespace {

using iontest::dump_text;

// Feeds texts and hand-built binary values to the reader and compares the dump or error code with
// the one expected. Most texts are read both from one whole buffer and in small refills, since a
// token may be read in place in the first case and must be pieced together in the second. Table
// tests go through expect_dumps; tests of what a dump cannot show, such as int64 overflow,
// skipping or symbol ids, drive a reader by hand: open, next, read, close. Random cases use fixed
// seeds, so a failure repeats.
struct Case {
  // Turned into a std::string up to its first zero byte, so a text with a zero byte in it cannot
  // be a Case.
  const char *text;
  // Values read before an error stay in the dump: "[1, 2" gives the list and both ints, then
  // error|20.
  const char *dump;
};

// A mismatch does not stop the loop, so one run reports every failing text.
void expect_dumps(const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    EXPECT_EQ(dump_text(c.text), c.dump) << "text: " << c.text;
    EXPECT_EQ(dump_text(c.text, 1), c.dump) << "text, refills of 1: " << c.text;
  }
}

TEST(IonReader, EndOfStreamIsCleanBetweenValuesAndUnexpectedInsideOne) {
  // The end is clean only when no token or container is still open. In "a:" the symbol is complete
  // and is dumped before the stray colon fails, but in "a::" the annotation still waits for its
  // value, so nothing is dumped before the error.
  expect_dumps({
      {"", ""},
      {"  // only a comment\n", ""},
      {"1 2", "0|||int|1\n0|||int|2\n"},
      {"123", "0|||int|123\n"},                      // a number last in the stream
      {"abc", "0|||symbol|\"abc\"\n"},               // a symbol last
      {"-inf", "0|||float|fff0000000000000\n"},
      {"2007-01-01T", "0|||timestamp|2007-01-01T\n"},
      {"\"abc", "error|20\n"},                       // inside a string
      {"'''abc", "error|20\n"},
      {"'abc", "error|20\n"},
      {"[1, 2", "0|||list|\n1|||int|1\n1|||int|2\nerror|20\n"},  // inside a container
      {"{a:1", "0|||struct|\n1|\"a\"||int|1\nerror|20\n"},
      {"{a", "0|||struct|\nerror|20\n"},
      {"a::", "error|20\n"},
      {"{{aGk=", "error|20\n"},
      {"/* open comment", "error|20\n"},
      // Ends where the reader has looked one byte ahead and gives it back.
      {"/", "error|23\n"},
      {"'", "error|20\n"},
      {"a:", "0|||symbol|\"a\"\nerror|23\n"},
      {"\"a\" /", "0|||string|\"a\"\nerror|23\n"},
      {"\xE0\x01", "error|19\n"},  // a version marker cut short
  });
}

TEST(IonReader, HandlerFailureEndsTheReadWithItsError) {
  iontest::Feed feed;
  feed.text = "1 [2";
  // The refills are "1 " and "[2", then the failure. The 2 is still given, although looking for
  // its next byte met the failure, and the error comes out of the read after it.
  feed.chunk = 2;
  feed.fail_with = IERR_READ_ERROR;
  EXPECT_EQ(iontest::dump_feed(feed), "0|||int|1\n0|||list|\n1|||int|2\nerror|49\n");
}

// 10^n, or 10^n - 1 when minus_one, as big-endian bytes; made a 64-bit word
// at a time so that it does not share the reader's way of converting.
std::string power_of_ten_bytes(size_t n, bool minus_one) {
  std::vector<uint64_t> words{1};  // least significant first
  auto multiply = [&words](uint64_t m) {
    // A word times m plus the carry is at most (2^64-1)^2 + 2^64-1, which fits in 128 bits. What
    // is left at the end becomes a new top word.
    unsigned __int128 carry = 0;
    for (auto &w : words) {
      carry += static_cast<unsigned __int128>(w) * m;
      w = static_cast<uint64_t>(carry);
      carry >>= 64;
    }
    if (carry) words.push_back(static_cast<uint64_t>(carry));
  };
  // 10^19 is the largest power of ten that a 64-bit word holds, so n = 20 multiplies by 10^19 and
  // then by 10.
  for (size_t k = 0; k < n / 19; ++k) multiply(10000000000000000000ull);
  uint64_t rest = 1;
  for (size_t k = 0; k < n % 19; ++k) rest *= 10;
  multiply(rest);
  // Takes 1 away with a borrow: a zero word wraps to all ones and the loop goes on, and the first
  // nonzero word ends it. 10^300 has four zero words at the bottom, so the fifth is the one that
  // drops by 1.
  if (minus_one) {
    for (auto &w : words)
      if (w-- != 0) break;
  }
  std::string out;
  for (size_t i = words.size(); i-- > 0;)
    for (int b = 56; b >= 0; b -= 8) out += static_cast<char>(words[i] >> b);
  // Drops the leading zero bytes but keeps one byte if all are zero, where find_first_not_of gives
  // npos.
  return out.substr(std::min(out.find_first_not_of('\0'), out.size() - 1));
}

// Encodes v as Ion's VarUInt: seven bits a byte, highest first, with the top bit set on the last
// byte only. 300 becomes 02 AC, and 0 becomes the single byte 80.
std::string var_uint(size_t v) {
  std::string out(1, static_cast<char>(0x80 | (v & 0x7F)));
  for (v >>= 7; v; v >>= 7) out.insert(out.begin(), static_cast<char>(v & 0x7F));
  return out;
}

// The calling thread's processor time in seconds, which other work on the
// machine leaves alone.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Ints and decimal coefficients of any size come out digit for digit, as hex
// or binary text and as binary Ion, up to 200,000 digits (which a
// conversion a digit at a time took seconds over).
TEST(IonReader, HugeIntsAndCoefficientsConvertExactly) {
  // The sizes stand on both sides of the word limits: 10^9 fits in 32 bits and 10^10 does not,
  // 10^19 fits in 64 bits and 10^20 does not.
  for (size_t n : {1, 9, 10, 19, 20, 300, 577, 1000, 5000, 20000, 200000})
    for (bool minus_one : {false, true}) {
      const std::string bytes = power_of_ten_bytes(n, minus_one);
      // The expected digits need no conversion: n nines, or a 1 and n zeros.
      const std::string digits = minus_one ? std::string(n, '9') : "1" + std::string(n, '0');
      std::string hex = "0x";
      for (unsigned char b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
      EXPECT_EQ(dump_text(hex), "0|||int|" + digits + "\n") << "hex text of 10^" << n << (minus_one ? "-1" : "");
      EXPECT_EQ(dump_text("-" + hex), "0|||int|-" + digits + "\n") << n;
      // The length is given because the marker's third byte is zero, which would end a C string.
      const std::string marker("\xE0\x01\x00\xEA", 4);
      const double before = thread_seconds();
      // In the type byte, 3 is Ion's negative int, hence the minus in the dump, and E says that a
      // VarUInt length follows. The bytes are the magnitude alone.
      EXPECT_EQ(dump_text(marker + "\x3E" + var_uint(bytes.size()) + bytes), "0|||int|-" + digits + "\n")
          << "binary int of 10^" << n << (minus_one ? "-1" : "");
      // Converted a digit at a time, 200,000 digits took about ten seconds.
      EXPECT_LT(thread_seconds() - before, 1.0) << "processor seconds to read the binary int of 10^" << n;
      // A decimal's coefficient is a signed magnitude: a zero byte first
      // keeps its top bit clear.
      const std::string coefficient = "\x80" + std::string(1, '\0') + bytes;  // exponent 0
      // The length covers the exponent and the zero byte as well: for 10^1 the content is 80 00
      // 0A, three bytes.
      EXPECT_EQ(dump_text(marker + "\x5E" + var_uint(coefficient.size()) + coefficient),
                "0|||decimal|" + digits + "d0\n")
          << "binary decimal of 10^" << n << (minus_one ? "-1" : "");
      // Binary text takes a character for each bit, over 3,300 for 10^1000, so the larger sizes
      // are left to hex. Whole bytes are written, so 10^1 is 0b00001010 and leading zeros are
      // covered too.
      if (n <= 1000) {
        std::string bits = "0b";
        for (unsigned char b : bytes)
          for (int k = 7; k >= 0; --k) bits += (b >> k & 1) ? '1' : '0';
        EXPECT_EQ(dump_text(bits), "0|||int|" + digits + "\n") << "binary text of 10^" << n;
      }
    }
  // Magnitudes of random hex digits: the decimal text names the same number
  // (the same remainders by two large primes) without leading zeros.
  auto remainder = [](const std::string &digits, unsigned base, uint64_t p) {
    // Goes digit by digit, keeping only the remainder. r stays below p, which is under 2^62, but r
    // times 16 can pass 64 bits, hence the wider type. Hex digits must be lower case.
    unsigned __int128 r = 0;
    for (char c : digits) r = (r * base + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10)) % p;
    return static_cast<uint64_t>(r);
  };
  std::mt19937_64 rng(11);
  for (size_t n : {17, 100, 257, 300, 1000, 2049, 4100, 10000, 65537}) {
    // Starting with 1 gives the number exactly n significant hex digits.
    std::string hex = "1";
    while (hex.size() < n) hex += "0123456789abcdef"[rng() % 16];
    ION_STRING s;
    hREADER r;
    const std::string text = "0x" + hex;
    ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)text.data(), (SIZE)text.size(), nullptr), IERR_OK);
    ION_TYPE t;
    ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
    ASSERT_EQ(xqion_reader_exact_text(r, &s), IERR_OK);
    // Copied before the reader is closed, because an ION_STRING is only a pointer and a length.
    const std::string decimal((const char *)s.value, s.length);
    ion_reader_close(r);
    // The remainders cannot show a leading zero, so it is looked for separately.
    EXPECT_NE(decimal[0], '0') << n;
    for (uint64_t p : {2305843009213693951ull, 4611686018427387847ull})
      EXPECT_EQ(remainder(decimal, 10, p), remainder(hex, 16, p)) << n << " hex digits";
  }
}

// Reads each int both as an int64 and as exact digits. The int64 range is lopsided: -2^63 fits and
// 2^63 overflows, in any radix.
TEST(IonReader, IntsOfEveryRadixAndSize) {
  struct IntCase {
    const char *text;
    // What the int64 read returns; value is compared only when this is IERR_OK.
    iERR rc;
    int64_t value;
    // The exact text is decimal whatever the radix, without underscores, and -0 gives 0.
    const char *digits;
  };
  const IntCase cases[] = {
      {"9223372036854775807", IERR_OK, INT64_MAX, "9223372036854775807"},
      {"-9223372036854775808", IERR_OK, INT64_MIN, "-9223372036854775808"},
      {"9223372036854775808", IERR_NUMERIC_OVERFLOW, 0, "9223372036854775808"},  // 2^63
      {"-9223372036854775809", IERR_NUMERIC_OVERFLOW, 0, "-9223372036854775809"},
      {"18446744073709551616", IERR_NUMERIC_OVERFLOW, 0, "18446744073709551616"},
      {"0x7FFF_FFFF_FFFF_FFFF", IERR_OK, INT64_MAX, "9223372036854775807"},
      {"-0x8000000000000000", IERR_OK, INT64_MIN, "-9223372036854775808"},
      {"0x1_0000_0000_0000_0000", IERR_NUMERIC_OVERFLOW, 0, "18446744073709551616"},
      {"0b1_0_1", IERR_OK, 5, "5"},
      {"-0b11", IERR_OK, -3, "-3"},
      {"1_000", IERR_OK, 1000, "1000"},
      {"-0", IERR_OK, 0, "0"},
  };
  for (const auto &c : cases) {
    hREADER r;
    ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)c.text, (SIZE)strlen(c.text), nullptr), IERR_OK);
    ION_TYPE t;
    ASSERT_EQ(ion_reader_next(r, &t), IERR_OK) << c.text;
    EXPECT_EQ(t, tid_INT) << c.text;
    int64_t v = 0;
    EXPECT_EQ(ion_reader_read_int64(r, &v), c.rc) << c.text;
    if (c.rc == IERR_OK) EXPECT_EQ(v, c.value) << c.text;
    ION_STRING exact;
    // Must succeed even after the int64 read has overflowed: a failed read leaves the value in
    // place to be read another way.
    ASSERT_EQ(xqion_reader_exact_text(r, &exact), IERR_OK);
    EXPECT_EQ(std::string((char *)exact.value, exact.length), c.digits) << c.text;
    ion_reader_close(r);
  }
  // An underscore needs a digit on both sides, and a radix prefix needs digits after it. A leading
  // zero has an error number of its own, and a leading underscore makes a symbol.
  expect_dumps({
      {"1__0", "error|22\n"},
      {"1_", "error|22\n"},
      {"0x_1", "error|22\n"},
      {"0x", "error|22\n"},
      {"007", "error|52\n"},
      {"12abc", "error|22\n"},
      {"_1", "0|||symbol|\"_1\"\n"},
  });
}

// The letter e makes a float; d, or a point alone, makes a decimal. A decimal is dumped as
// coefficient and exponent with its scale kept: 0.000d5 has three places and exponent 5, so it is
// 0d2, and -0.0 keeps its sign as -0d-1.
TEST(IonReader, FloatsKeepTheirBitsAndAreTellableFromDecimals) {
  expect_dumps({
      {"5e-324", "0|||float|0000000000000001\n"},                     // smallest subnormal
      {"2.2250738585072009e-308", "0|||float|000fffffffffffff\n"},    // largest subnormal
      {"-0e0", "0|||float|8000000000000000\n"},
      {"nan", "0|||float|7ff8000000000000\n"},
      {"+inf -inf", "0|||float|7ff0000000000000\n0|||float|fff0000000000000\n"},
      {"1.5e0 1.5 1.5d0", "0|||float|3ff8000000000000\n0|||decimal|15d-1\n0|||decimal|15d-1\n"},
      {"1_0.2_5e-1", "0|||float|3ff0666666666666\n"},
      {"1.e0", "0|||float|3ff0000000000000\n"},
      {"1.5e", "error|22\n"},
      {"1.5f0", "error|22\n"},
      {"+1", "error|23\n"},
      {"-0.0 0.000d5", "0|||decimal|-0d-1\n0|||decimal|0d2\n"},
  });
}

// A number with a byte after it in the buffer is read where it lies; one
// handed out a byte at a time goes through the whole grammar.  Both read the
// same, and a float's bits are those the C library's conversion gives.
TEST(IonReader, NumbersReadInPlaceReadAsTheWholeGrammarDoes) {
  // Malformed numbers and other types belong here too, since both ways of reading must also agree
  // on errors and on where a number stops being one.
  std::vector<std::string> tokens = {
      "0", "-0", "7", "00", "01", "-01", "12345678", "123456789", "-1234567", "9223372036854775807",
      "-9223372036854775808", "9223372036854775808", "-9223372036854775809", "9999999999999999999",
      "10000000000000000000", "1_000", "1__0", "0x1F", "12abc", "2007-01-01", "2007T", "1.5", "1.5d3",
      "1.", "1.e0", "-0e0", "-0.0e0", "1.5E3", "1.5e+3", "1.5e", "1.5e+", "1.5ex", "9007199254740992e0",
      "9007199254740993e0", "9007199254740992.5e0", "1e22", "1e23", "-1e-22", "1e-23", "123456789e-22",
      "0.1e0", "0.3333333333333333e0", "0.16666666666666666e0", "1234567890123456789e0",
      "12345678901234567890e0", "1e0001", "1e9999", "1e99999", "-2.5e-400", "5e-324", "0.00000000000000000001e0",
  };
  std::mt19937_64 rng(11);
  auto digits = [&rng](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('0' + rng() % 10);
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string whole = digits(1 + rng() % 20);
    // A leading zero would make the token an error before its digits were tried, so it becomes 1;
    // a lone 0 stays.
    if (whole.size() > 1 && whole[0] == '0') whole[0] = '1';
    std::string tok = (rng() % 2 ? "-" : "") + whole;
    // One token in three stays an int. The others get a point, 0 to 17 digits and an exponent of
    // one or two digits, as in -12.5e+3, so the fraction may be empty.
    if (i % 3) {
      tok += '.' + digits(rng() % 18) + (rng() % 2 ? "e" : "E");
      tok += (rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "") + digits(1 + rng() % 2);
    }
    tokens.push_back(tok);
  }
  for (const std::string &tok : tokens) {
    // The token stands before a comma and before a space, so in the whole buffer both copies have
    // a byte after them.
    const std::string text = "[" + tok + ", " + tok + " ]";
    const std::string in_place = dump_text(text);
    EXPECT_EQ(in_place, dump_text(text, 1)) << tok;
    // Without an exponent the token is no float, and a refused token has no bits to compare; for
    // these the agreement above is the whole check.
    if (tok.find_first_of("eE") == std::string::npos || in_place.find("error") != std::string::npos) continue;
    // strtod can judge the tokens that are left because none has an underscore. It also fixes the
    // extremes: 1e9999 must read as infinity and -2.5e-400 as -0.
    double want = std::strtod(tok.c_str(), nullptr);
    uint64_t bits;
    std::memcpy(&bits, &want, 8);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    EXPECT_EQ(in_place, std::string("0|||list|\n1|||float|") + hex + "\n1|||float|" + hex + "\n") << tok;
  }
}

// A timestamp is dumped with the characters it was written in, so its fraction and offset stay as
// they were, but its fields must make a real date: 29 February passes in 2000 and fails in 2001,
// and year 0000 is refused.
TEST(IonReader, TimestampsAreCheckedNotDecoded) {
  expect_dumps({
      {"2000-02-29T 1999-12-31T23:59:59.999+14:00",
       "0|||timestamp|2000-02-29T\n0|||timestamp|1999-12-31T23:59:59.999+14:00\n"},
      {"2001-02-29T", "error|10\n"},
      {"2007-13T", "error|10\n"},
      {"2007-02-23T12:14", "error|10\n"},       // a time needs an offset
      {"2007-02-23T24:00Z", "error|10\n"},
      {"2007-02-23T12:14:33.Z", "error|10\n"},
      {"0000T", "error|10\n"},
  });
}

TEST(IonReader, ReadingANullOrTheWrongTypeGivesIonCsError) {
  struct ReadCase {
    const char *text;
    // A plain function pointer, so the lambdas below can fill it only as long as they capture
    // nothing.
    iERR (*read)(hREADER);
    iERR rc;
  };
  auto as_int = [](hREADER r) { int64_t v; return ion_reader_read_int64(r, &v); };
  auto as_string = [](hREADER r) { ION_STRING s; return ion_reader_read_string(r, &s); };
  auto as_double = [](hREADER r) { double d; return ion_reader_read_double(r, &d); };
  auto as_bool = [](hREADER r) { BOOL b; return ion_reader_read_bool(r, &b); };
  auto as_symbol = [](hREADER r) { ION_SYMBOL s; return ion_reader_read_ion_symbol(r, &s); };
  auto step_in = [](hREADER r) { return ion_reader_step_in(r); };
  // A typed null read as its own type gives IERR_NULL_VALUE, but a bare null has the null type, so
  // reading it as an int is a wrong type. A decimal is not turned into a double, while a symbol
  // can be read as a string. A null list cannot be stepped into.
  const ReadCase cases[] = {
      {"null.int", as_int, IERR_NULL_VALUE},       {"null.string", as_string, IERR_NULL_VALUE},
      {"null.float", as_double, IERR_NULL_VALUE},  {"null.bool", as_bool, IERR_NULL_VALUE},
      {"null.symbol", as_symbol, IERR_NULL_VALUE}, {"null", as_int, IERR_INVALID_STATE},
      {"5", as_string, IERR_INVALID_STATE},        {"\"x\"", as_int, IERR_INVALID_STATE},
      {"1.5", as_double, IERR_INVALID_STATE},      {"x", as_bool, IERR_INVALID_STATE},
      {"null.list", step_in, IERR_INVALID_STATE},  {"5", step_in, IERR_INVALID_STATE},
      {"sym", as_string, IERR_OK},                 {"true", as_bool, IERR_OK},
  };
  for (const auto &c : cases) {
    hREADER r;
    ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)c.text, (SIZE)strlen(c.text), nullptr), IERR_OK);
    ION_TYPE t;
    ASSERT_EQ(ion_reader_next(r, &t), IERR_OK) << c.text;
    EXPECT_EQ(c.read(r), c.rc) << c.text;
    ion_reader_close(r);
  }
  // Only a type name may follow "null.", and an unquoted keyword such as true cannot be an
  // annotation.
  expect_dumps({
      {"null.foo", "error|22\n"},
      {"null.int null.struct", "0|||null.int|\n0|||null.struct|\n"},
      {"true::1", "error|22\n"},
  });
}

// The error number tells the causes apart: 15 for bytes or surrogates that make no character, 21
// for a bad escape. Two escapes make one character only as a high surrogate directly followed by a
// low one, so D83D DE00 gives U+1F600, and the same halves in two long-string segments are
// refused. A clob takes no characters beyond ASCII, raw or escaped.
TEST(IonReader, IllFormedUtf8AndBadEscapesAreRefused) {
  expect_dumps({
      {"\"\xC3\"", "error|15\n"},                 // lead byte without continuation
      {"\"\xC0\xAF\"", "error|15\n"},             // overlong
      {"\"\xED\xA0\x80\"", "error|15\n"},         // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "error|15\n"},     // above U+10FFFF
      {"'\xFF'", "error|15\n"},
      {"\"\\ud800\"", "error|15\n"},              // escapes making unpaired surrogates
      {"\"\\udc00\"", "error|15\n"},              // a lone low surrogate
      {"\"a\\udc00b\"", "error|15\n"},
      {"\"\\udc00\\ud800\"", "error|15\n"},
      {"\"\\ud800\\u0041\"", "error|15\n"},
      {"'''\\ud83d''' '''\\ude00'''", "error|15\n"},
      {"\"\\ud83d\\ude00\"", "0|||string|\"\xF0\x9F\x98\x80\"\n"},
      {"\"\\q\"", "error|21\n"},
      {"\"\\x4\"", "error|21\n"},
      {"\"\\U00110000\"", "error|21\n"},
      {"\"a\nb\"", "error|51\n"},
      {"{{\"\xC3\xA9\"}}", "error|19\n"},
      {"{{\"\\u00e9\"}}", "error|21\n"},
      {"{{aGk}}", "error|17\n"},
      {"{{aGk=} }", "error|53\n"},
  });
}

// Quoted text whole in a buffer is read there a word at a time; handed out a
// few bytes at a time it goes through the whole grammar.  Random texts of
// plain and non-ASCII characters, escapes, control characters and broken
// UTF-8, at every offset in a word, read the same both ways.
TEST(IonReader, QuotedTextReadInPlaceReadsAsTheWholeGrammarDoes) {
  // The first five pieces must stay the plain ones, since the loop below picks among them three
  // times in four. The bare quotes can end the text early; what follows is then read as other
  // tokens or an error, which must also agree.
  const char *const pieces[] = {"a",     "Z",      "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\\n",   "\\\"",
                                "\\'",   "\\\\",   "\\t",      "\\0",          "\\/",              "\\?",   "\\x41",
                                "\\u00e9", "\\U0001F600", "\\\n", "\t",        "\x01",             "\xC3",  "\xED\xA0\x80",
                                "\\q",   " ",      "\"",       "'"};
  // The random texts only compare the reader with itself, so a mistake common to both ways would
  // pass; this case fixes the decoded values of a string, a symbol and a field name.
  EXPECT_EQ(dump_text("[\"a\\\"b\\\\c\\td\xC3\xA9\\ne\", 'it\\'s', {'f\\u00e9ld': 1}]"),
            "0|||list|\n1|||string|\"a\\\"b\\\\c\\td\xC3\xA9\\ne\"\n1|||symbol|\"it's\"\n1|||struct|\n"
            "2|\"f\xC3\xA9ld\"||int|1\n");
  std::mt19937_64 rng(5);
  for (int i = 0; i < 4000; ++i) {
    std::string body;
    for (size_t n = rng() % 24; n > 0; --n) {
      // Mostly plain characters, so that runs cross whole words.
      size_t k = rng() % 4 ? rng() % 5 : rng() % (sizeof pieces / sizeof *pieces);
      body += pieces[k];
    }
    // One text in three is a quoted symbol, the others are strings.
    const char quote = i % 3 ? '"' : '\'';
    // The 0 to 8 blanks put the opening quote at offsets 1 to 9, so it meets each position in an
    // eight-byte word.
    const std::string text = "[" + std::string(rng() % 9, ' ') + quote + body + quote + ", 1]";
    const std::string in_place = dump_text(text);
    EXPECT_EQ(in_place, dump_text(text, 1)) << text;
    EXPECT_EQ(in_place, dump_text(text, 7)) << text;
  }
}

// Only segments in triple quotes join, also in a field name. In the second text '' is an empty
// symbol that ends the string, not another segment. A line break inside a segment is kept as
// written, CR LF included.
TEST(IonReader, LongStringsJoinAcrossCommentsAndWhitespace) {
  expect_dumps({
      {"'''a''' /* c */ '''b''' // d\n '''c'''", "0|||string|\"abc\"\n"},
      {"'''a''' '' 'x'", "0|||string|\"a\"\n0|||symbol|\"\"\n0|||symbol|\"x\"\n"},
      {"{'''f''' '''g''': '''v'''}", "0|||struct|\n1|\"fg\"||string|\"v\"\n"},
      {"'''a\r\nb'''", "0|||string|\"a\\r\\nb\"\n"},
  });
}

// Ten levels and ten annotations pass and eleven of either fail, each with its own error number.
TEST(IonReader, ContainerDepthAndAnnotationLimitsAreIonCsDefaults) {
  auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  auto annotated = [](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "a::";
    return s + "1";
  };
  std::string deep10 = iontest::dump_text(nested(10));
  EXPECT_EQ(deep10.find("error"), std::string::npos);
  EXPECT_NE(deep10.find("10|||int|1"), std::string::npos);
  // The containers above the limit are dumped before the error, so only the tail from "error" is
  // compared.
  EXPECT_EQ(iontest::dump_text(nested(11)).substr(iontest::dump_text(nested(11)).rfind("error")), "error|5\n");
  // Skipping a container too deep to step into is refused the same way.
  auto skip = [](const std::string &text) {
    hREADER r;
    ion_reader_open_buffer(&r, (BYTE *)text.data(), (SIZE)text.size(), nullptr);
    ION_TYPE t;
    ion_reader_next(r, &t);
    // The first next stops on the container and this one has to pass over it without stepping in,
    // so the text must start with a container and have a value after it.
    iERR rc = ion_reader_next(r, &t);
    ion_reader_close(r);
    return rc;
  };
  EXPECT_EQ(skip(nested(10) + " 2"), IERR_OK);
  EXPECT_EQ(skip(nested(11) + " 2"), IERR_INVALID_STATE);
  // A hundred thousand levels must give the same error as eleven.
  EXPECT_EQ(skip(nested(100000) + " 2"), IERR_INVALID_STATE);

  EXPECT_EQ(iontest::dump_text(annotated(10)).find("error"), std::string::npos);
  // No value line comes before the error, because the annotations are read before the value they
  // belong to is given.
  EXPECT_EQ(iontest::dump_text(annotated(11)), "error|6\n");

  ION_READER_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  // Each limit is raised by one, just enough for the texts that were refused above.
  options.max_container_depth = 11;
  options.max_annotation_count = 11;
  EXPECT_EQ(iontest::dump_text(nested(11), 0, &options).find("error"), std::string::npos);
  EXPECT_EQ(iontest::dump_text(annotated(11), 0, &options).find("error"), std::string::npos);
}

TEST(IonReader, ValuesNotReadAreSkippedWhateverTheirType) {
  // Closing brackets stand inside a string, a long string and a quoted symbol, so a skip that only
  // counted brackets would stop too early.
  const char *text =
      "{a:[1,{b:\"}\"}],c:'''x]''',d:{{aGk=}},e:(x ')' \"(\")} 2007T 1.5 \"s\" [[[]]] (a) {{\"c\"}} last";
  hREADER r;
  ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)text, (SIZE)strlen(text), nullptr), IERR_OK);
  std::vector<ION_TYPE> types;
  ION_TYPE t;
  while (ion_reader_next(r, &t) == IERR_OK && t != tid_EOF) types.push_back(t);
  // One type for each top-level value: the loop never steps in, so nothing inside a container may
  // show.
  EXPECT_EQ(types, (std::vector<ION_TYPE>{tid_STRUCT, tid_TIMESTAMP, tid_DECIMAL, tid_STRING, tid_LIST, tid_SEXP,
                                          tid_CLOB, tid_SYMBOL}));
  ion_reader_close(r);

  // Stepping out part-way skips the rest of the container.
  const char *partial = "{a:1, b:[2, 3], c:4} after";
  ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)partial, (SIZE)strlen(partial), nullptr), IERR_OK);
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ASSERT_EQ(ion_reader_step_in(r), IERR_OK);
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  // The reader stands on a:1 here, so stepping out has to pass over b's list and c before next can
  // find the symbol after.
  ASSERT_EQ(ion_reader_step_out(r), IERR_OK);
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ION_STRING s;
  ASSERT_EQ(ion_reader_read_string(r, &s), IERR_OK);
  EXPECT_EQ(std::string((char *)s.value, s.length), "after");
  ion_reader_close(r);
}

// Ion's system symbols take ids 1 to 9, so a table's first own symbol is $10. An entry that is not
// a string still takes an id: with "a", 5, "b" the last is $12. Importing $ion_symbol_table keeps
// the current symbols and numbers new ones after them. A quoted '$10' is plain text and not an id.
TEST(IonReader, SymbolTablesGiveTextOrReportItUnknown) {
  expect_dumps({
      {"$ion_symbol_table::{symbols:[\"a\", 5, \"b\"]} $10 $12", "0|||symbol|\"a\"\n0|||symbol|\"b\"\n"},
      {"$ion_symbol_table::{symbols:[\"a\"]} $ion_symbol_table::{imports:$ion_symbol_table, symbols:[\"b\"]} $10 $11",
       "0|||symbol|\"a\"\n0|||symbol|\"b\"\n"},
      {"$ion_symbol_table::{symbols:[\"a\"]} $ion_1_0 $10", "error|24\n"},  // the marker resets the table
      {"$11", "error|24\n"},
      {"$ion_2_0", "error|37\n"},
      {"'$ion_1_0' '$10'", "0|||symbol|\"$ion_1_0\"\n0|||symbol|\"$10\"\n"},
      {"$ion_symbol_table::{imports:[{name:\"cat\", version:1}]}", "error|35\n"},
      {"$ion_symbol_table::{imports:[{name:\"cat\", max_id:2000000000}]} 1", "0|||int|1\n"},
  });
  // The import reserves ids 10 and 11 for cat's two symbols, so "local" is 12. The text behind 11
  // is not known, because no table cat is supplied.
  const char *text = "$ion_symbol_table::{imports:[{name:\"cat\", version:1, max_id:2}], symbols:[\"local\"]} $11 $12";
  hREADER r;
  ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)text, (SIZE)strlen(text), nullptr), IERR_OK);
  ION_TYPE t;
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ASSERT_EQ(t, tid_SYMBOL);
  ION_STRING s;
  // Only the text is missing: after this error the same value can still be read as an ION_SYMBOL,
  // whose import location says it is the second symbol of cat.
  EXPECT_EQ(ion_reader_read_string(r, &s), IERR_INVALID_SYMBOL);
  ION_SYMBOL sym;
  ASSERT_EQ(ion_reader_read_ion_symbol(r, &sym), IERR_OK);
  EXPECT_EQ(sym.sid, 11);
  EXPECT_EQ(sym.value.value, nullptr);
  EXPECT_EQ(std::string((char *)sym.import_location.name.value, sym.import_location.name.length), "cat");
  EXPECT_EQ(sym.import_location.location, 2);
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ASSERT_EQ(ion_reader_read_ion_symbol(r, &sym), IERR_OK);
  EXPECT_EQ(sym.sid, 12);
  EXPECT_EQ(std::string((char *)sym.value.value, sym.value.length), "local");
  ion_reader_close(r);
}

TEST(IonReader, EveryTokenSplitAtEveryByteReadsTheSame) {
  const std::string text =
      "$ion_1_0 $ion_symbol_table::{symbols:[\"s1\"]} ann::'q a'::{ f: \"str\\u00e9\\n\", 'g h': '''lo''' "
      "/* c */ '''ng''', \"i\": [ -12_3, 0x1F, 0b101, 123456789012345678901, 1.5e-3, -0e0, nan, +inf, -inf, "
      "1.25, -0d5, 2007-02-23T12:14:33.079-08:00, 2007T ], n: null.int, b: true, s: $10, o: ( a + -- '''x''' "
      "\"y\" 1 ), l: {{aGVsbG8=}}, c: {{\"clob\\x00\"}}, u: \"日本😀\" } // end\nlast";
  const std::string expected = dump_text(text);
  // If the text failed by itself, the comparisons below would pass on equal errors and prove
  // nothing.
  ASSERT_EQ(expected.find("error"), std::string::npos) << expected;
  // Starts at 1 because Feed takes a first of 0 as not set. chunk covers the whole text, so there
  // are two refills with a single break between them, at split.
  for (size_t split = 1; split < text.size(); ++split) {
    iontest::Feed feed;
    feed.text = text;
    feed.first = split;
    feed.chunk = text.size();
    EXPECT_EQ(iontest::dump_feed(feed), expected) << "split at " << split;
  }
  // Small refills break the same token in several places, which one split cannot do.
  for (size_t chunk : {1, 2, 3, 5})
    EXPECT_EQ(dump_text(text, chunk), expected) << "refills of " << chunk;
}

TEST(IonReader, NullHandlesAndArgumentsAreInvalidArguments) {
  ION_TYPE t;
  ION_STRING s;
  SIZE n;
  int64_t i;
  double d;
  BOOL b;
  ION_SYMBOL sym;
  BYTE buf[1] = {'1'};
  hREADER r = nullptr;
  EXPECT_EQ(ion_reader_open_buffer(nullptr, buf, 1, nullptr), IERR_INVALID_ARG);
  // A failed open must leave no handle behind, so r is checked to be null still.
  EXPECT_EQ(ion_reader_open_buffer(&r, nullptr, 1, nullptr), IERR_INVALID_ARG);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(ion_reader_open_stream(&r, nullptr, nullptr, nullptr), IERR_INVALID_ARG);
  const iERR results[] = {
      ion_reader_close(nullptr),        ion_reader_next(nullptr, &t),
      ion_reader_get_type(nullptr, &t), ion_reader_get_annotation_count(nullptr, &n),
      ion_reader_get_an_annotation(nullptr, 0, &s), ion_reader_get_field_name(nullptr, &s),
      ion_reader_step_in(nullptr),      ion_reader_step_out(nullptr),
      ion_reader_read_string(nullptr, &s), ion_reader_read_int64(nullptr, &i),
      ion_reader_read_double(nullptr, &d), ion_reader_read_bool(nullptr, &b),
      ion_reader_read_ion_symbol(nullptr, &sym),
  };
  // The calls have already run while the array was filled; each had a valid output argument, so
  // the null handle alone is to blame.
  for (iERR rc : results) EXPECT_EQ(rc, IERR_INVALID_ARG);
  ASSERT_EQ(ion_reader_open_buffer(&r, buf, 1, nullptr), IERR_OK);
  // A refused call must not use up input: the buffer holds just the one value, and the next call
  // still has to find it.
  EXPECT_EQ(ion_reader_next(r, nullptr), IERR_INVALID_ARG);
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  EXPECT_EQ(ion_reader_read_int64(r, nullptr), IERR_INVALID_ARG);
  EXPECT_EQ(ion_reader_get_an_annotation(r, 0, &s), IERR_INVALID_ARG);  // no annotation 0
  EXPECT_EQ(ion_reader_get_field_name(r, &s), IERR_INVALID_STATE);       // not in a struct
  EXPECT_EQ(ion_reader_step_out(r), IERR_INVALID_STATE);                 // at the top level
  ion_reader_close(r);
}

}  // namespace
