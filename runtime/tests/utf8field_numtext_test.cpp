// Numbers, dates and times as UTF-8 text through the kernel's number and date
// services: every entry reaches its own slot with its arguments intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "kernel_fixture.h"
#include "number_services_probe.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/utf8num.h"

namespace {

// Fetches the kernel's number services once for each test, so the tests below call the xqzsu8
// entries against the real formatters and parsers. The wiring test at the end does without this
// fixture and uses a probe instead.
class Utf8NumText : public xqtest::KernelTest {
 protected:
  // The base SetUp has to run first, because the NLS object is looked up through the handle h. A
  // failed ASSERT here keeps the test body from running, so no test sees a null svc.
  void SetUp() override {
    KernelTest::SetUp();
    XQNLS* nls = xq::nlsObject(h);
    ASSERT_NE(nls, nullptr);
    // The slot is read from the NLS object's own table and then called with that same object as
    // its argument.
    svc = xq::slotFn<xq::NlsNumberServicesFn>(nls, xq::NLS_NUMBER_SERVICES)(nls);
    ASSERT_NE(svc, nullptr);
  }
  XQNumberServices* svc = nullptr;
};

// Keeps the length beside the text because a formatter that fails for lack of room still reports a
// length, and the tests compare it.
struct Formatted {
  XQStatus status;
  std::string text;
  int64_t length;
};

// Runs a formatter into a buffer of the given capacity; the bytes after the
// capacity must stay untouched.
template <class F>
Formatted formatInto(int64_t capacity, F fn) {
  // The formatter is told only the capacity, while the string is four bytes longer. A write past
  // the capacity turns one of the trailing '#' bytes into something else.
  std::string buffer(static_cast<size_t>(capacity) + 4, '#');
  // The start value of -1 shows a success that never set the length: cast to size_t it becomes the
  // largest value, substr then returns the whole buffer and the text comparison fails.
  int64_t length = -1;
  const XQStatus st = fn(buffer.data(), capacity, &length);
  EXPECT_EQ(buffer.substr(static_cast<size_t>(capacity)), "####");
  // After a failure the text counts as empty, whatever the buffer holds, but the reported length
  // is still handed back. For 123 in two bytes the result is XQS_BUFFER_SMALL, "" and 3.
  const int64_t shown = st == 0 ? length : 0;
  return {st, buffer.substr(0, static_cast<size_t>(shown)), length};
}

// A formatter call into buffer b of capacity c with out length l.
#define INTO(call) [&](char* b, int64_t c, int64_t* l) { return call; }

// The numbers after the value are the width, the least count of digits and the flags. Width 6 pads
// "-42" with three blanks in front, while five digits give "-00042", where the sign is not counted
// as a digit. Both lengths come out as 6.
TEST_F(Utf8NumText, IntegerFormatters) {
  // The lowest values have no positive counterpart in their own type, so a formatter that simply
  // negated them would overflow. They also give the longest texts, 11 and 20 bytes.
  constexpr int32_t MIN32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
  constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();
  // The calls run while this table is being built, so all formatting is done before the loop
  // compares the first row.
  const struct {
    const char* what;
    Formatted got;
    Formatted expected;
  } cases[] = {
      {"int", formatInto(16, INTO(xqzsu8IntFormat(svc, -42, 0, 1, 0, b, c, l))), {0, "-42", 3}},
      {"int, width", formatInto(16, INTO(xqzsu8IntFormat(svc, -42, 6, 1, 0, b, c, l))), {0, "   -42", 6}},
      {"int, digits", formatInto(16, INTO(xqzsu8IntFormat(svc, -42, 0, 5, 0, b, c, l))), {0, "-00042", 6}},
      {"int, lowest", formatInto(16, INTO(xqzsu8IntFormat(svc, MIN32, 0, 1, 0, b, c, l))), {0, "-2147483648", 11}},
      {"int, small buffer", formatInto(2, INTO(xqzsu8IntFormat(svc, 123, 0, 1, 0, b, c, l))),
       {XQS_BUFFER_SMALL, "", 3}},
      {"unsigned int", formatInto(16, INTO(xqzsu8UIntFormat(svc, 4294967295u, 0, 1, 0, b, c, l))),
       {0, "4294967295", 10}},
      {"long", formatInto(24, INTO(xqzsu8LongFormat(svc, MIN64, 0, 1, 0, b, c, l))), {0, "-9223372036854775808", 20}},
      {"long, ten bytes", formatInto(10, INTO(xqzsu8LongFormat(svc, 12345678901, 0, 1, 0, b, c, l))),
       {XQS_BUFFER_SMALL, "", 11}},
      {"unsigned long", formatInto(24, INTO(xqzsu8ULongFormat(svc, MAX64, 0, 1, 0, b, c, l))),
       {0, "18446744073709551615", 20}},
      {"intmax", formatInto(20, INTO(xqzsu8IntmaxFormat(svc, -7, 0, 1, 0, b, c, l))), {0, "-7", 2}},
      {"uintmax, an address as a key",
       formatInto(20, INTO(xqzsu8UintmaxFormat(svc, 0x7F0012345678u, 0, 1, 128, b, c, l))),
       {0, "139638282147448", 15}},
      {"intfast", formatInto(8, INTO(xqzsu8IntfastFormat(svc, 99, 4, 1, 0, b, c, l))), {0, "  99", 4}},
      {"uintfast", formatInto(8, INTO(xqzsu8UintfastFormat(svc, 7, 0, 3, 0, b, c, l))), {0, "007", 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.status, c.expected.status) << c.what;
    EXPECT_EQ(c.got.text, c.expected.text) << c.what;
    // The length is checked for failures too, where it is the room needed and not the room given:
    // 12345678901 in ten bytes reports 11.
    EXPECT_EQ(c.got.length, c.expected.length) << c.what;
  }
}

// Parsers take the text with an explicit length and report two things: the value, and how many
// bytes were used up to the end of the number.
TEST_F(Utf8NumText, IntegerParsers) {
  const std::string text = "  -17xyz";
  int32_t i32 = 0;
  int64_t used = 0;
  EXPECT_EQ(xqzsu8ToInt(svc, text.data(), 8, 0, &i32, &used), 0u);
  EXPECT_EQ(i32, -17);
  // Two leading blanks and the three bytes of "-17" are used, and parsing stops at the 'x' without
  // an error.
  EXPECT_EQ(used, 5);
  // This is one more than the largest int32_t, 2147483647, so the text is a number but does not
  // fit.
  EXPECT_EQ(xqzsu8ToInt(svc, "2147483648", 10, 0, &i32, &used), XQS_NUMBER_TOO_LARGE);
  EXPECT_EQ(xqzsu8ToInt(svc, "x1", 2, 0, &i32, &used), XQS_NO_NUMBER);

  uint32_t u32 = 0;
  // Two hexadecimal digits, as URL decoding reads them.
  EXPECT_EQ(xqzsu8ToUInt(svc, "ff", 2, XQ_NUM_HEX, &u32, &used), 0u);
  EXPECT_EQ(u32, 255u);
  // A minus sign makes the text no number for an unsigned parser; it is not wrapped round to
  // 4294967295. A plus sign is accepted, as "+42" shows further down.
  EXPECT_EQ(xqzsu8ToUInt(svc, "-1", 2, 0, &u32, &used), XQS_NO_NUMBER);

  int64_t i64 = 0;
  // The digits alone are one more than the largest int64_t, so the sign must be taken into account
  // before the range is judged.
  EXPECT_EQ(xqzsu8ToLong(svc, "-9223372036854775808", 20, 0, &i64, &used), 0u);
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  uint64_t u64 = 0;
  EXPECT_EQ(xqzsu8ToULong(svc, "18446744073709551615", 20, 0, &u64, &used), 0u);
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  // One more than the largest value, with the same 20 digits, so the overflow cannot be told from
  // the length of the text.
  EXPECT_EQ(xqzsu8ToULong(svc, "18446744073709551616", 20, 0, &u64, &used), XQS_NUMBER_TOO_LARGE);

  intmax_t imax = 0;
  EXPECT_EQ(xqzsu8ToIntmax(svc, "12345 ", 6, 0x2000, &imax, &used), 0u);
  EXPECT_EQ(imax, 12345);
  // The trailing blank is not counted: five of the six bytes are used.
  EXPECT_EQ(used, 5);
  uintmax_t umax = 0;
  EXPECT_EQ(xqzsu8ToUintmax(svc, "+42", 3, 0, &umax, &used), 0u);
  EXPECT_EQ(umax, 42u);
  int_fast64_t ifast = 0;
  EXPECT_EQ(xqzsu8ToIntfast(svc, "-8", 2, 0, &ifast, &used), 0u);
  EXPECT_EQ(ifast, -8);
  uint_fast64_t ufast = 0;
  EXPECT_EQ(xqzsu8ToUintfast(svc, "1f", 2, XQ_NUM_HEX, &ufast, &used), 0u);
  EXPECT_EQ(ufast, 31u);
}

// Doubles travel in floating-point registers: a value that arrived in the
// wrong place would show in the text.
TEST_F(Utf8NumText, Doubles) {
  // Besides plain decimals the rows show rounding and padding: -2.26 with one decimal becomes
  // "-2.3", and width 8 puts four blanks before it.
  const struct {
    int32_t width, decimals;
    uint32_t flags;
    double value;
    const char* expected;
  } cases[] = {
      {0, 2, 0, 3.14159, "3.14"},
      {8, 1, 0, -2.26, "    -2.3"},
      {0, 0, XQ_NUM_BEST, 0.1, "0.1"},
      {32, 0, XQ_NUM_BEST, 1e300, "                          1e+300"},
  };
  for (const auto& c : cases) {
    // The lambda is written out because INTO names its capacity c, which would hide the row c of
    // this loop.
    const Formatted f = formatInto(40, [&](char* b, int64_t cap, int64_t* l) {
      return xqzsu8DoubleFormat(svc, c.width, c.decimals, c.flags, c.value, b, cap, l);
    });
    EXPECT_EQ(f.status, 0u) << c.expected;
    EXPECT_EQ(f.text, c.expected);
  }
  double d = 0;
  int64_t used = 0;
  EXPECT_EQ(xqzsu8ToDouble(svc, " 2.5e3x", 7, &d, &used), 0u);
  EXPECT_EQ(d, 2500.0);
  // One blank and the five bytes of "2.5e3" are used; the exponent belongs to the number, the 'x'
  // does not.
  EXPECT_EQ(used, 6);
  EXPECT_EQ(xqzsu8ToDouble(svc, "abc", 3, &d, &used), XQS_NO_NUMBER);
}

// Dates count days from 1960-01-01, times count seconds from midnight, and datetimes count seconds
// from the start of 1960-01-01. So 14610 * DAY + 3661 is 40 years with ten leap days, then one
// hour, one minute and one second.
TEST_F(Utf8NumText, DatesAndTimes) {
  constexpr double DAY = 86400;
  const struct {
    // The three formatters share one signature, so a plain function pointer lets one loop drive
    // them all.
    XQStatus (*fn)(XQNumberServices*, double, char*, int64_t, int64_t*);
    double value;
    const char* expected;
  } formats[] = {
      {xqzsu8DateFormat, 0, "1960-01-01"},
      {xqzsu8DateFormat, -1, "1959-12-31"},
      {xqzsu8DateFormat, 23435, "2024-02-29"},
      {xqzsu8TimeFormat, 45296, "12:34:56"},
      {xqzsu8TimeFormat, 3600.25, "01:00:00.250000"},
      {xqzsu8DatetimeFormat, 14610 * DAY + 3661, "2000-01-01T01:01:01"},
      {xqzsu8DatetimeFormat, 3653 * DAY - 0.5, "1969-12-31T23:59:59.500000"},
  };
  for (const auto& c : formats) {
    const Formatted f = formatInto(32, [&](char* b, int64_t cap, int64_t* l) { return c.fn(svc, c.value, b, cap, l); });
    EXPECT_EQ(f.status, 0u) << c.expected;
    EXPECT_EQ(f.text, c.expected);
  }

  // 2023 has no 29 February, so that date is refused. The datetime parser takes a blank or a 'T'
  // between date and time, but refuses a date alone.
  const struct {
    XQStatus (*fn)(XQNumberServices*, const char*, int64_t, double*, int64_t*);
    std::string text;
    XQStatus status;
    double value;
  } parses[] = {
      {xqzsu8ToDate, "2024-02-29", 0, 23435},
      {xqzsu8ToDate, "2023-02-29", XQS_NO_NUMBER, 0},
      {xqzsu8ToTime, "23:59:59.25", 0, 86399.25},
      {xqzsu8ToDatetime, "2000-01-01 01:01:01", 0, 14610 * DAY + 3661},
      {xqzsu8ToDatetime, "2000-01-01T01:01:01", 0, 14610 * DAY + 3661},
      {xqzsu8ToDatetime, "2000-01-01", XQS_NO_NUMBER, 0},
  };
  for (const auto& c : parses) {
    // Starting at -1 proves that a refused parse sets the value to 0, which is what the failing
    // rows expect.
    double value = -1;
    int64_t used = -1;
    EXPECT_EQ(c.fn(svc, c.text.data(), static_cast<int64_t>(c.text.size()), &value, &used), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Every entry reaches its own slot with its arguments in the slot's order
// (each call passes values of its own, so a swapped slot or argument shows).
TEST(Utf8NumTextWiring, EachEntryCallsItsOwnSlotWithItsArguments) {
  using xqtest::argsText;
  // The probe offers a services table of its own and records the slot, the table pointer and the
  // arguments it was called with, so no kernel has to be running.
  xqtest::NumberServicesProbe probe;
  XQNumberServices* p = &probe.services;
  char buf[8];
  int64_t n = 0, used = 0;
  double d = 0;
  int_fast64_t ifast = 0;
  intmax_t imax = 0;
  uint_fast64_t ufast = 0;
  uintmax_t umax = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  // The integer parsers differ by their flags, 7 to 14. The date parsers take no flags, so they
  // differ by pointer and length instead: (t, 1), (t, 2) and (t + 1, 1).
  const char* t = "12";
  struct Case {
    const char* name;
    int slot;
    // Wrapping the call delays it until the loop has cleared the probe; building the table calls
    // no entry.
    std::function<XQStatus()> call;
    std::string args;
  };
  // The two double slots take one argument more than their entries: the closing 0 in the expected
  // text is supplied by the entry, not by the caller.
  const Case cases[] = {
      {"ToDouble", xq::U8_PARSE_DOUBLE, [&] { return xqzsu8ToDouble(p, t, 2, &d, &used); },
       argsText(t, 2, &d, &used, 0)},
      {"DoubleFormat", xq::U8_FORMAT_DOUBLE, [&] { return xqzsu8DoubleFormat(p, 3, 4, 5, 6.5, buf, 8, &n); },
       argsText(3, 4, 5, 6.5, buf, 8, &n, 0)},
      {"IntfastFormat", xq::U8_FORMAT_INTFAST, [&] { return xqzsu8IntfastFormat(p, -11, 1, 2, 3, buf, 8, &n); },
       argsText(-11, 1, 2, 3, buf, 8, &n)},
      {"IntmaxFormat", xq::U8_FORMAT_INTMAX, [&] { return xqzsu8IntmaxFormat(p, -12, 2, 3, 4, buf, 7, &n); },
       argsText(-12, 2, 3, 4, buf, 7, &n)},
      {"UintfastFormat", xq::U8_FORMAT_UINTFAST, [&] { return xqzsu8UintfastFormat(p, 13, 3, 4, 5, buf, 6, &n); },
       argsText(13, 3, 4, 5, buf, 6, &n)},
      {"UintmaxFormat", xq::U8_FORMAT_UINTMAX, [&] { return xqzsu8UintmaxFormat(p, 14, 4, 5, 6, buf, 5, &n); },
       argsText(14, 4, 5, 6, buf, 5, &n)},
      {"ToIntfast", xq::U8_PARSE_INTFAST, [&] { return xqzsu8ToIntfast(p, t, 1, 7, &ifast, &used); },
       argsText(t, 1, 7, &ifast, &used)},
      {"ToIntmax", xq::U8_PARSE_INTMAX, [&] { return xqzsu8ToIntmax(p, t, 2, 8, &imax, &used); },
       argsText(t, 2, 8, &imax, &used)},
      {"ToUintfast", xq::U8_PARSE_UINTFAST, [&] { return xqzsu8ToUintfast(p, t, 1, 9, &ufast, &used); },
       argsText(t, 1, 9, &ufast, &used)},
      {"ToUintmax", xq::U8_PARSE_UINTMAX, [&] { return xqzsu8ToUintmax(p, t, 2, 10, &umax, &used); },
       argsText(t, 2, 10, &umax, &used)},
      {"IntFormat", xq::U8_FORMAT_INT, [&] { return xqzsu8IntFormat(p, -21, 5, 6, 7, buf, 4, &n); },
       argsText(-21, 5, 6, 7, buf, 4, &n)},
      {"UIntFormat", xq::U8_FORMAT_UINT, [&] { return xqzsu8UIntFormat(p, 22, 6, 7, 8, buf, 3, &n); },
       argsText(22, 6, 7, 8, buf, 3, &n)},
      {"ToInt", xq::U8_PARSE_INT, [&] { return xqzsu8ToInt(p, t, 1, 11, &i32, &used); },
       argsText(t, 1, 11, &i32, &used)},
      {"ToUInt", xq::U8_PARSE_UINT, [&] { return xqzsu8ToUInt(p, t, 2, 12, &u32, &used); },
       argsText(t, 2, 12, &u32, &used)},
      {"LongFormat", xq::U8_FORMAT_LONG, [&] { return xqzsu8LongFormat(p, -23, 7, 8, 9, buf, 2, &n); },
       argsText(-23, 7, 8, 9, buf, 2, &n)},
      {"ULongFormat", xq::U8_FORMAT_ULONG, [&] { return xqzsu8ULongFormat(p, 24, 8, 9, 10, buf, 1, &n); },
       argsText(24, 8, 9, 10, buf, 1, &n)},
      {"ToLong", xq::U8_PARSE_LONG, [&] { return xqzsu8ToLong(p, t, 1, 13, &i64, &used); },
       argsText(t, 1, 13, &i64, &used)},
      {"ToULong", xq::U8_PARSE_ULONG, [&] { return xqzsu8ToULong(p, t, 2, 14, &u64, &used); },
       argsText(t, 2, 14, &u64, &used)},
      {"DatetimeFormat", xq::U8_FORMAT_DATETIME, [&] { return xqzsu8DatetimeFormat(p, 1.5, buf, 8, &n); },
       argsText(1.5, buf, 8, &n)},
      {"DateFormat", xq::U8_FORMAT_DATE, [&] { return xqzsu8DateFormat(p, 2.5, buf, 7, &n); },
       argsText(2.5, buf, 7, &n)},
      {"TimeFormat", xq::U8_FORMAT_TIME, [&] { return xqzsu8TimeFormat(p, 3.5, buf, 6, &n); },
       argsText(3.5, buf, 6, &n)},
      {"ToDatetime", xq::U8_PARSE_DATETIME, [&] { return xqzsu8ToDatetime(p, t, 1, &d, &used); },
       argsText(t, 1, &d, &used)},
      {"ToDate", xq::U8_PARSE_DATE, [&] { return xqzsu8ToDate(p, t, 2, &d, &used); }, argsText(t, 2, &d, &used)},
      {"ToTime", xq::U8_PARSE_TIME, [&] { return xqzsu8ToTime(p, t + 1, 1, &d, &used); },
       argsText(t + 1, 1, &d, &used)},
  };
  // A row added or dropped stops the build until this count is changed with it.
  static_assert(sizeof cases / sizeof cases[0] == 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an entry that called nothing could pass on the record left by the row before.
    probe.clear();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_EQ(probe.slot, c.slot);
    // The services pointer must reach the slot as well, since it is the table the slot belongs to.
    EXPECT_EQ(probe.gotServices, p);
    EXPECT_EQ(probe.args, c.args);
  }
}

TEST_F(Utf8NumText, MissingServicesOrOperations) {
  char buffer[16];
  int64_t length = -1;
  EXPECT_EQ(xqzsu8IntFormat(nullptr, 1, 0, 1, 0, buffer, 16, &length), XQS_UNAVAILABLE);
  // The braces leave the operations null. The entries tell the two cases apart: no table at all is
  // XQS_UNAVAILABLE, a table without the operation is XQS_UNSUPPORTED.
  XQNumberServices empty{};
  EXPECT_EQ(xqzsu8IntFormat(&empty, 1, 0, 1, 0, buffer, 16, &length), XQS_UNSUPPORTED);
  double d = 0;
  // The pointer for the used count is null here, and the missing operation is still reported by
  // status.
  EXPECT_EQ(xqzsu8ToDouble(&empty, "1", 1, &d, nullptr), XQS_UNSUPPORTED);
  EXPECT_EQ(xqzsu8DateFormat(&empty, 0, buffer, 16, &length), XQS_UNSUPPORTED);
}

}  // namespace
