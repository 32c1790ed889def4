// Numbers as XQChar text through the number services, and the stand-in's
// number and date services object itself.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <cmath>

#include "number_services_probe.h"
#include "text_support.h"
#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"
#include "xq/numbers.h"
#include "xq/status.h"

using namespace xqtest;
using xqtest::argsText;

namespace {

// Checks conversions between numbers and text at two levels: the exported functions, which work on
// XQChar units, and the UTF-8 slots of the number services object, called directly. An exported
// function finds the services through the NLS object and calls a slot there, and one test swaps in
// a probe at that point to see the arguments that arrive. Parsers report the value and the amount
// of text used separately from the status, and writers report a length. P returns a pointer into
// its argument, so the string must stay alive through the call.
const XQChar* P(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); }
int64_t L(const std::u32string& s) { return static_cast<int64_t>(s.size()); }
std::string text(const XQChar* buffer, int64_t length) { return utf8(buffer, static_cast<size_t>(length)); }

class TextNumbers : public KernelTest {};

TEST_F(TextNumbers, ParseIntegers) {
  // Form 0 stops at the first unit that does not belong to the number, so "  42abc" uses 4 units,
  // leading blanks included. Form 1 wants the whole field to be the number and counts trailing
  // blanks too, so "  42  " uses 6. A number too large gives value 0 but still counts its digits,
  // while text without a number uses 0.
  struct Case {
    const char* text;
    int32_t form;
    XQStatus status;
    int32_t value;
    int64_t used;
  } cases[] = {
      {"  42abc", 0, 0, 42, 4},
      {"  42  ", 1, 0, 42, 6},
      {"42abc", 1, XQS_NO_NUMBER, 0, 0},
      {"-2147483648", 0, 0, INT32_MIN, 11},
      {"+2147483647", 0, 0, INT32_MAX, 11},
      {"2147483648", 0, XQS_NUMBER_TOO_LARGE, 0, 10},
      {"-2147483649", 0, XQS_NUMBER_TOO_LARGE, 0, 11},
      {"", 0, XQS_NO_NUMBER, 0, 0},
      {"  -", 0, XQS_NO_NUMBER, 0, 0},
      {"x1", 0, XQS_NO_NUMBER, 0, 0},
      {"007", 0, 0, 7, 3},
  };
  for (const Case& c : cases) {
    const std::u32string t = X(c.text);
    // Neither -99 is an expected result, so an output left unwritten on failure is noticed.
    int32_t value = -99;
    int64_t used = -99;
    EXPECT_EQ(xqzs2i(P(t), L(t), c.form, &used, &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  int64_t v = 0, used = 0;
  // The second text is one more than INT64_MAX. The first is the lowest value, with a trailing
  // blank that form 1 accepts.
  const std::u32string min = X("-9223372036854775808 "), big = X("9223372036854775808");
  EXPECT_EQ(xqzs2l(P(min), L(min), 1, &used, &v), 0u);
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_EQ(xqzs2l(P(big), L(big), 0, &used, &v), XQS_NUMBER_TOO_LARGE);

  int32_t h = 0;
  const std::u32string hex = X("7fFFg"), all = X("FFFFFFFF"), over = X("100000000");
  EXPECT_EQ(xqzh2i(P(hex), L(hex), &used, &h), 0u);
  EXPECT_EQ(h, 0x7FFF);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(xqzh2i(P(all), L(all), nullptr, &h), 0u);
  // Eight hexadecimal digits fill all 32 bits and are taken as a two's complement pattern, so
  // FFFFFFFF is -1 and not an overflow. A ninth significant digit is too large.
  EXPECT_EQ(h, -1);
  EXPECT_EQ(xqzh2i(P(over), L(over), &used, &h), XQS_NUMBER_TOO_LARGE);
  // A unit whose low byte is a digit is not a digit.
  const std::u32string wide = U"1\u0132";
  // The low byte of 0x132 is '2', so a parser that narrowed its units would read 12 and use two of
  // them.
  EXPECT_EQ(xqzs2i(P(wide), 2, 0, &used, &h), 0u);
  EXPECT_EQ(used, 1);
}

TEST_F(TextNumbers, ParseDoubles) {
  double d = 0;
  int64_t used = 0;
  const std::u32string a = X("  3.25x"), e = X("-1e-3"), huge = X("1e999"), none = X("x");
  EXPECT_EQ(xqzs2d(P(a), L(a), &used, &d), 0u);
  EXPECT_EQ(d, 3.25);
  // Two blanks and the four units of 3.25 are used; the x is not.
  EXPECT_EQ(used, 6);
  EXPECT_EQ(xqzs2d(P(e), L(e), &used, &d), 0u);
  EXPECT_EQ(d, -0.001);
  // Text that is a proper number but beyond the range of a double is told apart from text without
  // a number.
  EXPECT_EQ(xqzs2d(P(huge), L(huge), &used, &d), XQS_NUMBER_TOO_LARGE);
  EXPECT_EQ(xqzs2d(P(none), L(none), &used, &d), XQS_NO_NUMBER);
}

TEST_F(TextNumbers, WriteIntegersAndDoubles) {
  XQChar buf[32];
  int64_t len = -1;
  // The hexadecimal form shows the 32-bit pattern in upper case without leading zeros: -5 is 2^32
  // - 5, FFFFFFFB.
  struct Case {
    int32_t value;
    const char* decimal;
    const char* hex;
  } cases[] = {{0, "0", "0"}, {-5, "-5", "FFFFFFFB"}, {INT32_MIN, "-2147483648", "80000000"}, {255, "255", "FF"}};
  for (const Case& c : cases) {
    EXPECT_EQ(xqzi2s(c.value, buf, 32, &len), 0u);
    EXPECT_EQ(text(buf, len), c.decimal);
    EXPECT_EQ(xqzi2h(c.value, buf, 32, &len), 0u);
    EXPECT_EQ(text(buf, len), c.hex);
  }
  // The magnitude of this value does not fit in an int64_t, so a writer that simply negated it
  // first would overflow.
  EXPECT_EQ(xqzl2s(INT64_MIN, buf, 32, &len), 0u);
  EXPECT_EQ(text(buf, len), "-9223372036854775808");

  // A null length pointer still converts.
  std::fill(buf, buf + 32, XQChar('#'));
  EXPECT_EQ(xqzi2s(6379, buf, 32, nullptr), 0u);
  EXPECT_EQ(text(buf, 5), "6379#");

  // Too small: nothing written, the length needed reported.
  std::fill(buf, buf + 32, XQChar('#'));
  // The sign counts as well: -12345 needs 6 units, one more than the capacity given.
  EXPECT_EQ(xqzi2s(-12345, buf, 5, &len), XQS_BUFFER_SMALL);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(buf[0], XQChar('#'));

  // The second argument is the number of decimals. With -1, 0.1 is written as "0.1" and not as a
  // long expansion of the nearest double.
  EXPECT_EQ(xqzd2s(3.14159, 2, buf, 32, &len), 0u);
  EXPECT_EQ(text(buf, len), "3.14");
  EXPECT_EQ(xqzd2s(0.1, -1, buf, 32, &len), 0u);
  EXPECT_EQ(text(buf, len), "0.1");
}

class TextNumbersWithoutNls : public KernelWithoutNls {};

TEST_F(TextNumbersWithoutNls, EveryConversionSaysThereIsNoObject) {
  XQChar buf[8];
  int32_t i;
  int64_t l;
  double d;
  const std::u32string t = X("1");
  EXPECT_EQ(xqzs2i(P(t), 1, 0, &l, &i), XQS_NO_NLS);
  EXPECT_EQ(xqzs2l(P(t), 1, 0, &l, &l), XQS_NO_NLS);
  EXPECT_EQ(xqzh2i(P(t), 1, &l, &i), XQS_NO_NLS);
  EXPECT_EQ(xqzs2d(P(t), 1, &l, &d), XQS_NO_NLS);
  EXPECT_EQ(xqzi2s(1, buf, 8, &l), XQS_NO_NLS);
  EXPECT_EQ(xqzi2h(1, buf, 8, &l), XQS_NO_NLS);
  EXPECT_EQ(xqzl2s(1, buf, 8, &l), XQS_NO_NLS);
  EXPECT_EQ(xqzd2s(1, 1, buf, 8, &l), XQS_NO_NLS);
  // With no kernel handle at all the status differs from that for a missing NLS object, so the two
  // causes can be told apart.
  XQHndlp saved = Exported_XQHandle;
  Exported_XQHandle = nullptr;
  EXPECT_EQ(xqzi2s(1, buf, 8, &l), XQS_UNAVAILABLE);
  // The handle is global, so it has to be put back for whatever runs next. The check above is an
  // EXPECT, which lets control reach this line even when it fails.
  Exported_XQHandle = saved;
}

// The conversions reach their slots with the words they add of their own:
// width 0, at least 1 digit, and the forms 0x40000 (decimal), 0x40080
// (hexadecimal), 0 (long) and 1 (double); parser flags 0 or hexadecimal.
xqtest::NumberServicesProbe* g_probe = nullptr;
// The slot takes a plain function pointer, which cannot carry a captured probe, so the probe is
// reached through g_probe. That must be set before any conversion runs.
XQNumberServices* probeServices(XQNLS*) { return &g_probe->services; }

TEST_F(TextNumbers, ConversionsPassTheirOwnArgumentWords) {
  xqtest::NumberServicesProbe probe;
  g_probe = &probe;
  // The NLS object is treated as an array of pointer words so that a single slot can be replaced.
  // The old word is kept and written back at the end.
  void** nlsWords = const_cast<void**>(xq::words(xq::nlsObject(h)));
  void* const saved = nlsWords[xq::NLS_NUMBER_SERVICES];
  nlsWords[xq::NLS_NUMBER_SERVICES] = reinterpret_cast<void*>(probeServices);
  XQChar buf[8];
  int32_t i = 0;
  int64_t l = 0, used = 0;
  double d = 0;
  const std::u32string twelve = X("12");
  const XQChar* t = P(twelve);
  struct Case {
    const char* name;
    int slot;
    // The calls run later, in the loop, and refer to the local variables by reference, so those
    // must outlive the table.
    std::function<XQStatus()> call;
    std::string argsPrefix;  // the writers' own length word is not the caller's
  };
  // Values and capacities differ between the writers, so a mixed-up argument shows. For the
  // parsers, form 1 selects a separate field slot and is not passed on as a flag, and the slots
  // take the value pointer before the used pointer, the reverse of the exported functions. The
  // expected texts hold the addresses of the outputs, so later writes to them do no harm.
  const Case cases[] = {
      {"xqzi2s", xq::NUM_FORMAT_INT, [&] { return xqzi2s(-5, buf, 8, &l); }, argsText(-5, 0, 1, 0x40000, buf, 8)},
      {"xqzi2h", xq::NUM_FORMAT_INT_HEX, [&] { return xqzi2h(6, buf, 7, &l); }, argsText(6, 0, 1, 0x40080, buf, 7)},
      {"xqzl2s", xq::NUM_FORMAT_LONG, [&] { return xqzl2s(-7, buf, 6, &l); }, argsText(-7, 0, 1, 0, buf, 6)},
      {"xqzd2s", xq::NUM_FORMAT_DOUBLE, [&] { return xqzd2s(8.5, 3, buf, 5, &l); }, argsText(0, 3, 1, buf, 5)},
      {"xqzs2i", xq::NUM_PARSE_INT, [&] { return xqzs2i(t, 2, 0, &used, &i); }, argsText(t, 2, 0, &i, &used)},
      {"xqzs2i field", xq::NUM_PARSE_INT_FIELD, [&] { return xqzs2i(t, 1, 1, &used, &i); },
       argsText(t, 1, 0, &i, &used)},
      {"xqzs2l", xq::NUM_PARSE_LONG, [&] { return xqzs2l(t, 2, 0, &used, &l); }, argsText(t, 2, 0, &l, &used)},
      {"xqzs2l field", xq::NUM_PARSE_LONG_FIELD, [&] { return xqzs2l(t, 1, 1, &used, &l); },
       argsText(t, 1, 0, &l, &used)},
      {"xqzh2i", xq::NUM_PARSE_INT, [&] { return xqzh2i(t, 2, &used, &i); }, argsText(t, 2, XQ_NUM_HEX, &i, &used)},
      {"xqzs2d", xq::NUM_PARSE_DOUBLE, [&] { return xqzs2d(t, 2, &used, &d); }, argsText(t, 2, &d, &used)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a conversion which never reaches its slot cannot pass on the
    // previous record.
    probe.clear();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_EQ(probe.slot, c.slot);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // recorded arguments begin with the expected ones.
    EXPECT_EQ(probe.args.rfind(c.argsPrefix, 0), 0u) << probe.args << " / " << c.argsPrefix;
  }
  probe.clear();
  xqzd2s(8.5, 3, buf, 5, &l);  // the double comes last
  // The part compared keeps the blank before the last word, since argsText puts one there too.
  EXPECT_EQ(probe.args.substr(probe.args.rfind(' ')), argsText(8.5));
  // Put back before the probe goes out of scope, because the replacement slot leads to it.
  nlsWords[xq::NLS_NUMBER_SERVICES] = saved;
}

// The stand-in's UTF-8 number and date slots, as the UTF-8 string library
// and the modules call them.
class NumberServices : public KernelTest {
 protected:
  // Asks the NLS object for the services on each call, in the same way as the exported functions
  // reach them.
  XQNumberServices* svc() {
    XQNLS* nls = xq::nlsObject(h);
    return xq::slotFn<xq::NlsNumberServicesFn>(nls, xq::NLS_NUMBER_SERVICES)(nls);
  }
  template <class Fn>
  Fn slot(int n) {
    // The cast is unchecked: a function type that does not belong to slot n still compiles and
    // fails only when called.
    return reinterpret_cast<Fn>(svc()->slot[n]);
  }
};

TEST_F(NumberServices, IntegerSlotsRoundTrip) {
  char buf[40];
  int64_t len = 0, used = 0;
  auto fmt = slot<xq::U8FormatLongFn>(xq::U8_FORMAT_LONG);
  auto parse = slot<xq::U8ParseLongFn>(xq::U8_PARSE_LONG);
  // Includes both ends of the range, where handling of the sign or the last digit is most likely
  // to go wrong.
  for (int64_t v : {int64_t(0), int64_t(-1), INT64_MAX, INT64_MIN, int64_t(123456789)}) {
    ASSERT_EQ(fmt(svc(), v, 0, 1, 0, buf, sizeof buf, &len), 0u);
    int64_t back = 0;
    ASSERT_EQ(parse(svc(), buf, len, 0, &back, &used), 0u);
    EXPECT_EQ(back, v);
    EXPECT_EQ(used, len);
  }
  // Width and minimum digits: right-aligned with blanks, zeros after the sign.
  auto fmtInt = slot<xq::U8FormatIntFn>(xq::U8_FORMAT_INT);
  // The digits are first filled to four, 0042, then the sign makes five characters, and two blanks
  // bring the field to seven.
  ASSERT_EQ(fmtInt(svc(), -42, 7, 4, 0, buf, sizeof buf, &len), 0u);
  EXPECT_EQ(std::string(buf, len), "  -0042");
  ASSERT_EQ(fmtInt(svc(), 9, 1, 1, 0, buf, sizeof buf, &len), 0u);  // as the modules write into a field
  EXPECT_EQ(std::string(buf, len), "9");
  auto fmtUmax = slot<xq::U8FormatUintmaxFn>(xq::U8_FORMAT_UINTMAX);
  // The largest value has 20 digits and fits a capacity of exactly 20, so no room is needed for a
  // terminator. With 19 the call fails but still reports 20.
  ASSERT_EQ(fmtUmax(svc(), UINTMAX_MAX, 0, 1, 128, buf, 20, &len), 0u);
  EXPECT_EQ(std::string(buf, len), "18446744073709551615");
  EXPECT_EQ(fmtUmax(svc(), UINTMAX_MAX, 0, 1, 128, buf, 19, &len), XQS_BUFFER_SMALL);
  EXPECT_EQ(len, 20);

  auto parseU = slot<xq::U8ParseUIntFn>(xq::U8_PARSE_UINT);
  uint32_t u = 0;
  EXPECT_EQ(parseU(svc(), "4294967295", 10, 0, &u, &used), 0u);
  EXPECT_EQ(u, UINT32_MAX);
  EXPECT_EQ(parseU(svc(), "4294967296", 10, 0, &u, &used), XQS_NUMBER_TOO_LARGE);
  // The unsigned parser does not accept a minus sign: the text counts as no number, not as one out
  // of range.
  EXPECT_EQ(parseU(svc(), "-1", 2, 0, &u, &used), XQS_NO_NUMBER);
  EXPECT_EQ(parseU(svc(), "2f", 2, XQ_NUM_HEX, &u, nullptr), 0u);  // two digits, read as hexadecimal
  EXPECT_EQ(u, 0x2Fu);
}

TEST_F(NumberServices, DoubleSlots) {
  char buf[64];
  int64_t len = 0, used = 0;
  auto fmt = slot<xq::U8FormatDoubleFn>(xq::U8_FORMAT_DOUBLE);
  auto parse = slot<xq::U8ParseDoubleFn>(xq::U8_PARSE_DOUBLE);
  // Covers a value without an exact binary form, a very small one, the largest double and negative
  // zero.
  for (double v : {0.1, -2.5e-300, 1.7976931348623157e308, 123456.0, -0.0}) {
    ASSERT_EQ(fmt(svc(), 32, 0, XQ_NUM_BEST, v, buf, 36, &len, 0), 0u);
    // Starts at 1, which is none of the tested values, so a parser that writes nothing is noticed.
    double back = 1;
    ASSERT_EQ(parse(svc(), buf, len, &back, &used, 0), 0u);
    EXPECT_EQ(back, v) << std::string(buf, len);
    // Needed because -0.0 == 0.0 is true, so the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(v));
    EXPECT_EQ(len, 32);  // right-aligned in the width
  }
  // Width 0 adds no blanks, and three decimals round 0.6666... up to 0.667.
  ASSERT_EQ(fmt(svc(), 0, 3, 0, 2.0 / 3, buf, sizeof buf, &len, 0), 0u);
  EXPECT_EQ(std::string(buf, len), "0.667");
}

TEST_F(NumberServices, DateAndTimeSlots) {
  char buf[40];
  int64_t len = 0, used = 0;
  auto fmtDt = slot<xq::U8FormatDateFn>(xq::U8_FORMAT_DATETIME);
  auto fmtD = slot<xq::U8FormatDateFn>(xq::U8_FORMAT_DATE);
  auto fmtT = slot<xq::U8FormatDateFn>(xq::U8_FORMAT_TIME);
  auto parseDt = slot<xq::U8ParseDateFn>(xq::U8_PARSE_DATETIME);
  auto parseD = slot<xq::U8ParseDateFn>(xq::U8_PARSE_DATE);
  auto parseT = slot<xq::U8ParseDateFn>(xq::U8_PARSE_TIME);
  // Date-times count seconds from the start of 1960, dates count days from the same day, and times
  // count seconds from midnight. Day 59 is 29 February, since January has 31 days and 1960 is a
  // leap year, and 3661.5 seconds add 01:01:01.5. A value of -1 falls on the last second of 1959.
  // Six decimals appear only when there is a fraction, and the fractions used are exact in binary,
  // so the results can be compared with ==.
  struct Case {
    xq::U8FormatDateFn format;
    xq::U8ParseDateFn parse;
    double value;
    const char* text;
  } cases[] = {
      {fmtDt, parseDt, 0.0, "1960-01-01T00:00:00"},
      {fmtDt, parseDt, 86400.0 * 59 + 3661.5, "1960-02-29T01:01:01.500000"},
      {fmtDt, parseDt, -1.0, "1959-12-31T23:59:59"},
      {fmtD, parseD, 366.0, "1961-01-01"},
      {fmtD, parseD, 23011.0, "2023-01-01"},
      {fmtT, parseT, 45296.25, "12:34:56.250000"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.format(svc(), c.value, buf, sizeof buf, &len), 0u) << c.text;
    EXPECT_EQ(std::string(buf, len), c.text);
    double back = 0;
    ASSERT_EQ(c.parse(svc(), c.text, static_cast<int64_t>(std::strlen(c.text)), &back, &used), 0u) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
    EXPECT_EQ(used, static_cast<int64_t>(std::strlen(c.text)));
  }
  double v = 0;
  // A blank is accepted in place of the T between date and time.
  EXPECT_EQ(parseDt(svc(), "1960-01-01 00:00:01", 19, &v, &used), 0u);
  EXPECT_EQ(v, 1.0);
  // In turn: a day the month does not have, a month above 12, a two-digit year, the wrong
  // separator and no text at all.
  for (const char* bad : {"1960-02-30", "1961-13-01", "60-01-01", "1960/01/01", ""})
    EXPECT_EQ(parseD(svc(), bad, static_cast<int64_t>(std::strlen(bad)), &v, &used), XQS_NO_NUMBER) << bad;
  EXPECT_EQ(parseT(svc(), "12:60:00", 8, &v, &used), XQS_NO_NUMBER);
  EXPECT_EQ(fmtD(svc(), NAN, buf, sizeof buf, &len), XQS_INVALID);
  // A time of day cannot be negative, although a negative date-time is valid above.
  EXPECT_EQ(fmtT(svc(), -1.0, buf, sizeof buf, &len), XQS_INVALID);
  // A date needs ten characters, so five are too few.
  EXPECT_EQ(fmtD(svc(), 0.0, buf, 5, &len), XQS_BUFFER_SMALL);
}

}  // namespace
