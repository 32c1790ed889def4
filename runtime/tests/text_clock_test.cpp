// Calendar fields of date-time values, the clocks, the stamp and the
// pseudo-random generator.
#include <sys/time.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <limits>

#include "clock.h"
#include "text_support.h"
#include "xq/ext.h"
#include "xq/numbers.h"
#include "xq/services.h"

using namespace xqtest;

namespace {

// Ten years with the leap days of 1960, 1964 and 1968 make 3653 days, and 3653 * 86400 =
// 315619200.
constexpr double SECONDS_1960_TO_1970 = 315619200.0;

// "[HH:MM:SS] " with digits where the letters are.
bool isStamp(const std::string& s) {
  // A 0 in the shape accepts any digit; the brackets, colons and final blank have to match
  // exactly.
  const std::string shape = "[00:00:00] ";
  // Longer strings pass, so the check also serves a stamp with text after it.
  if (s.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  return true;
}

TEST(TextCalendar, AgreesWithTimegmFrom1960To2100) {
  for (int year = 1960; year <= 2100; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 13;
        t.tm_min = 7;
        t.tm_sec = 42;
        // timegm normalizes its argument: 30 February 1961 becomes 2 March, so tm_mday turns from
        // 30 to 2 and the next line can skip it. It also fills in tm_wday, used below.
        const time_t secs = timegm(&t);
        if (t.tm_mday != day) continue;  // no such day in this month
        // The fraction of 0.75 shows that the fields are truncated; rounding would turn second 42
        // into 43.
        const double value = static_cast<double>(secs) + SECONDS_1960_TO_1970 + 0.75;
        // Fields where 0 is a valid answer start at -1, so an output that was not written cannot
        // pass as midnight or Sunday.
        int32_t m = 0, d = 0, y = 0, w = -1, hh = -1, mm = -1, ss = -1;
        xqzdmdy(&m, &d, &y, &w, value);
        xqzdhms(&hh, &mm, &ss, value);
        ASSERT_EQ(y, year);
        ASSERT_EQ(m, month) << year;
        ASSERT_EQ(d, day) << year << "-" << month;
        ASSERT_EQ(w, t.tm_wday) << year << "-" << month << "-" << day;
        ASSERT_EQ(hh * 10000 + mm * 100 + ss, 130742);
      }
    }
  }
}

TEST(TextCalendar, ThePartsCases) {
  struct Case {
    // Values count seconds from 1 January 1960, a Friday. Day 59 is 31 + 28 days on and so 29
    // February, and day 366 is 1 January 1961, because 1960 is a leap year.
    double value;
    int32_t month, day, year, weekday;
  } cases[] = {
      {0, 1, 1, 1960, 5},
      {86400.0 * 59, 2, 29, 1960, 1},
      {86400.0 * 366, 1, 1, 1961, 0},
  };
  for (const Case& c : cases) {
    int32_t m, d, y, w;
    xqzdmdy(&m, &d, &y, &w, c.value);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(w, c.weekday);
  }
  int32_t h, m, s;
  // 3661.9 is 3600 + 60 + 1.9, which gives 1, 1 and a truncated 1.
  xqzdhms(&h, &m, &s, 3661.9);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(s, 1);
  int32_t only = 0;
  xqzdmdy(nullptr, nullptr, &only, nullptr, 0);  // null outputs are skipped
  EXPECT_EQ(only, 1960);
  xqzdhms(nullptr, &only, nullptr, 120);
  EXPECT_EQ(only, 2);
}

TEST(TextCalendar, ValuesFarOutsideTheDomainReturnAtOnce) {
  // Converting a NaN or 1e300 to an integer is undefined in C++, and a loop over years would not
  // end in any useful time, so such values need handling before the arithmetic.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 1e18}) {
    int32_t m = -1, d = -1, y = 0, w = -1, hh, mm, ss;
    xqzdmdy(&m, &d, &y, &w, v);
    xqzdhms(&hh, &mm, &ss, v);
    // Month, day and weekday have to stay in range, because callers may index with them. The year
    // and the clock fields are left open.
    EXPECT_GE(m, 1);
    EXPECT_LE(m, 12);
    EXPECT_GE(d, 1);
    EXPECT_LE(d, 31);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 6);
  }
}

TEST(TextClock, StampTruncatesTheSeconds) {
  // Eleven characters and the terminator fill the array exactly.
  char stamp[12] = {};
  xq::text::formatClockStamp(9, 5, 7.9, stamp);
  EXPECT_STREQ(stamp, "[09:05:07] ");
  // Rounding 59.999 would print 60, which is no valid second in a stamp.
  xq::text::formatClockStamp(23, 59, 59.999, stamp);
  EXPECT_STREQ(stamp, "[23:59:59] ");

  char buffer[13];
  // The thirteenth byte guards the end: bkzGetLogTime may write twelve.
  std::memset(buffer, '#', sizeof buffer);
  bkzGetLogTime(buffer);
  EXPECT_TRUE(isStamp(buffer)) << buffer;
  EXPECT_EQ(buffer[11], 0);
  EXPECT_EQ(buffer[12], '#');
}

TEST(TextClock, AddTimeStampsOnlyWhenAsked) {
  const std::u32string src = X("hello");
  // The call takes no source length, so the text has to end in a zero, which c_str supplies.
  const auto* s = reinterpret_cast<const XQChar*>(src.c_str());
  struct Case {
    // Bit 0x20000 asks for the stamp and 0x200000 suppresses it, even when both are set; the low
    // bit in 0x20001 changes nothing.
    uint32_t flags;
    bool stamped;
  } cases[] = {{0, false}, {0x20000, true}, {0x220000, false}, {0x200000, false}, {0x20001, true}};
  for (const Case& c : cases) {
    XQChar dst[32];
    std::fill(dst, dst + 32, XQChar('#'));
    bkzAddTimeT(s, dst, 12345, c.flags);
    // Seventeen characters cover the stamp of 11, the text of 5 and the terminator at index 16.
    const std::string out = utf8(dst, 17);
    if (c.stamped) {
      EXPECT_TRUE(isStamp(out)) << out;
      EXPECT_EQ(out.substr(11, 5), "hello");
      EXPECT_EQ(dst[16], 0u);
    } else {
      EXPECT_EQ(out.substr(0, 5), "hello");
      EXPECT_EQ(dst[5], 0u);
      EXPECT_EQ(dst[6], XQChar('#'));
    }
  }
}

class TextClockKernel : public KernelTest {};

TEST_F(TextClockKernel, TodCallsTheTickWhenDue) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // A last tick of 0 lies far in the past, so the next call is due whatever the present time is.
  xq::text::setLastTick(0);
  const uint64_t before = xqk::tickCount();
  const double t = bkztod();
  // The clock was read a few steps earlier, so the compare allows two seconds instead of asking
  // for equality.
  EXPECT_NEAR(t, tv.tv_sec + tv.tv_usec / 1e6, 2.0);
  EXPECT_EQ(xqk::tickCount(), before + 1);
  EXPECT_GE(xq::text::lastTick(), tv.tv_sec);
  bkztod();
  EXPECT_EQ(xqk::tickCount(), before + 1);  // within 6 seconds of the last tick
  // A last tick in the future has to count as due; otherwise no tick would come until the clock
  // caught up 1000 seconds later.
  xq::text::setLastTick(tv.tv_sec + 1000);   // the clock went back
  bkztod();
  EXPECT_EQ(xqk::tickCount(), before + 2);
  // This sets the edge of the interval: a difference of six seconds is already due.
  xq::text::setLastTick(tv.tv_sec - 6);
  bkztod();
  EXPECT_EQ(xqk::tickCount(), before + 3);
}

TEST(TextClock, TodWithoutKernelDoesNotTick) {
  XQHndlp saved = Exported_XQHandle;
  // The handle is global and shared by other tests. EXPECT does not leave the function on failure,
  // so the restoring line at the end is still reached.
  Exported_XQHandle = nullptr;
  xq::text::setLastTick(0);
  EXPECT_GT(bkztod(), 1e9);
  EXPECT_EQ(xq::text::lastTick(), 0);
  Exported_XQHandle = saved;
}

TEST(TextClock, MicrosecondClock) {
  // The argument masks the whole seconds. With 0 just the microseconds within the second remain,
  // hence a result below 1000000.
  const int64_t usec = xqzTimeUsec(0);
  EXPECT_GE(usec, 0);
  EXPECT_LT(usec, 1000000);
  timeval tv;
  gettimeofday(&tv, nullptr);
  const int64_t all = xqzTimeUsec(~uint64_t(0));
  EXPECT_NEAR(static_cast<double>(all), tv.tv_sec * 1e6 + tv.tv_usec, 2e6);
  // A mask of 0xFF leaves at most 255 seconds and 999999 microseconds, just under the bound.
  EXPECT_LT(xqzTimeUsec(0xFF), 256 * 1000000LL);
}

TEST(TextClock, LocalDateAndTime) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  int32_t m, d, y, hh, mm;
  double ss;
  EXPECT_EQ(xqzdate(&m, &d, &y), 0u);
  EXPECT_EQ(xqztime(&hh, &mm, &ss), 0u);
  EXPECT_EQ(y, local.tm_year + 1900);  // a midnight between the two reads is ignored
  EXPECT_GE(ss, 0.0);
  // A leap second may read as 60 point something, so the bound is 61 and not 60.
  EXPECT_LT(ss, 61.0);
  EXPECT_EQ(xqzdate(nullptr, nullptr, nullptr), 0u);
}

// In a zone half an hour off any whole-hour offset, local and universal
// time never agree on the minute.
TEST(TextClock, LocalDateAndTimeFollowTheZone) {
  const char* saved = getenv("TZ");
  // The value is copied because setenv may overwrite the storage getenv points to.
  const std::string before = saved ? saved : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const auto minuteOfDay = [](time_t t) {
    tm local;
    localtime_r(&t, &local);
    return local.tm_hour * 60 + local.tm_min;
  };
  // The times t0 and t1 enclose both calls, so a minute that turns in between still matches one of
  // them.
  const time_t t0 = time(nullptr);
  int32_t hh = -1, mm = -1, month = 0, day = 0, year = 0;
  double ss = 0;
  EXPECT_EQ(xqztime(&hh, &mm, &ss), 0u);
  EXPECT_EQ(xqzdate(&month, &day, &year), 0u);
  const time_t t1 = time(nullptr);
  const int got = hh * 60 + mm;
  EXPECT_TRUE(got == minuteOfDay(t0) || got == minuteOfDay(t1)) << hh << ":" << mm;
  tm a, b;
  localtime_r(&t0, &a);
  localtime_r(&t1, &b);
  if (a.tm_mday == b.tm_mday)  // no local midnight between the reads
    EXPECT_EQ(month * 100 + day, (b.tm_mon + 1) * 100 + b.tm_mday);
  // An empty TZ is not the same as an unset one, so a variable that was absent is removed again.
  // The final tzset makes the C library take up the restored zone.
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(TextClockKernel, DatetimeAsksTheKernel) {
  // For this operation the value is the address of a reply block, which the hook fills in; its
  // return value carries no date.
  xqk::setDispatchHook([](int32_t op, uint64_t value, uint32_t flags) -> uint64_t {
    if (op != xq::OP_INFO || flags != xq::INFO_DATETIME) return 0;
    auto* reply = reinterpret_cast<xq::BlockDateTime*>(value);
    reply->value = 2000000000.5;
    reply->offset = 3600.0;
    return 0;
  });
  double second = 0;
  EXPECT_EQ(xqzdtgmt(&second), 2000000000.5);
  // The offset comes back with its sign reversed: 3600 in the reply gives -3600 here.
  EXPECT_EQ(second, -3600.0);
  EXPECT_EQ(xqzdtgmt(nullptr), 2000000000.5);
  xqk::setDispatchHook({});
  // The stand-in's own answer: now, counted from 1960.
  EXPECT_NEAR(xqzdtgmt(nullptr), bkztod() + SECONDS_1960_TO_1970, 5.0);
}

TEST(TextRand, TheGeneratorsSequence) {
  uint32_t state = 1;
  // A state of 1 yields the multiplier itself. The result doubles as the new state, so a caller
  // can continue the sequence from either.
  EXPECT_EQ(xqRand(&state), 397204094);
  EXPECT_EQ(state, 397204094u);
  // The generator's period is 2^31 - 2; its values stay in 1 to 2^31 - 2.
  for (int i = 0; i < 100000; ++i) {
    const int32_t r = xqRand(&state);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 2147483646);
    ASSERT_EQ(static_cast<uint32_t>(r), state);
  }
  // x -> x * 397204094 mod (2^31 - 1): the largest state.
  state = 2147483646;
  // The largest state is -1 modulo 2^31 - 1, so the result is 2147483647 - 397204094 = 1750279553.
  // The product needs 64 bits.
  EXPECT_EQ(xqRand(&state), static_cast<int32_t>(2147483646ull * 397204094ull % 2147483647ull));
}

class TextRandKernel : public KernelTest {};

TEST_F(TextRandKernel, ZeroAndTheStatesThatWouldGiveZeroSeedFromTheClock) {
  // These are 0, 1 and 2 times 2^31 - 1. Multiplying any of them gives 0 modulo that prime, and
  // the generator would then stay at 0.
  for (uint32_t bad : {0u, 2147483647u, 4294967294u}) {
    uint32_t state = bad;
    const int32_t r = xqRand(&state);
    EXPECT_GE(r, 1) << bad;
    EXPECT_LE(r, 2147483646) << bad;
  }
  // The seed: the kernel's date-time times 100, truncated, its low 32 bits.
  struct Seed {
    double datetime;
    uint64_t seed;
  };
  const Seed seeds[] = {
      {12345.678, 1234567},                    // truncated, not rounded
      {2000000000.5, 200000000050ull % (1ull << 32)},  // low 32 bits
      {2147483.6471, 214748364},
  };
  for (const Seed& sd : seeds) {
    // A static can be read by a lambda without captures. It is assigned on its own line because a
    // static initializer would run once and keep the first seed for all rounds.
    static double answer;
    answer = sd.datetime;
    xqk::setDispatchHook([](int32_t op, uint64_t value, uint32_t flags) -> uint64_t {
      if (op == xq::OP_INFO && flags == xq::INFO_DATETIME) reinterpret_cast<xq::BlockDateTime*>(value)->value = answer;
      return 0;
    });
    uint32_t state = 0;
    const int32_t r = xqRand(&state);
    // 12345.678 gives 1234567.8 and so the seed 1234567. The first result is already one step past
    // the seed, and the product of a 32-bit seed and the multiplier fits in 64 bits.
    EXPECT_EQ(static_cast<uint64_t>(r), sd.seed * 397204094ull % 2147483647ull) << sd.datetime;
  }
  // Also when the kernel's date-time answers 0.
  xqk::setDispatchHook([](int32_t, uint64_t, uint32_t) -> uint64_t { return 0; });
  uint32_t state = 0;
  EXPECT_GE(xqRand(&state), 1);
  xqk::setDispatchHook({});
}

}  // namespace
