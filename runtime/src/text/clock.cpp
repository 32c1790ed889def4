// The calendar fields of date-time values, the local clock and its stamp, a
// microsecond clock and the pseudo-random generator.
#include "clock.h"

#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <ctime>

#include "xq/chars.h"
#include "xq/ext.h"
#include "xq/numbers.h"
#include "xq/services.h"

using namespace xq;

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
// Days and seconds from 1 January 1960 to 1 January 1970.
constexpr int64_t DAYS_1960_TO_1970 = 3653;
constexpr double SECONDS_1960_TO_1970 = 315619200.0;
// Seconds after which bkztod calls the kernel's clock tick again.
constexpr int64_t TICK_INTERVAL = 6;
// The date functions serve the clock's values; larger magnitudes are held to
// this many days (still about 1.5 billion years), so no value overflows.
constexpr double MAX_DAYS = 549755813888.0;  // 2^39
constexpr double MAX_SECONDS = 9.0e18;

std::atomic<int64_t> bkz_lasttime{0};

// Value truncated towards zero, or 0 when it is not a number, held to +-limit.
int64_t truncated(double value, double limit) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  return static_cast<int64_t>(t < -limit ? -limit : t > limit ? limit : t);
}

struct CivilDate {
  int64_t year;
  int32_t month;
  int32_t day;
};

// The Gregorian date of a day counted from 1 January 1970 (days before it
// negative). Equal to counting years and months from 1960 on, for every day
// from 1960 on, without a loop over the years.
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

timeval now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

// The generator's modulus and multiplier.
constexpr uint32_t RAND_MODULUS = 2147483647u;
constexpr uint64_t RAND_MULTIPLIER = 397204094u;

// A state from the clock: hundredths of seconds since 1960, low 32 bits.
// Seeds that the generator would turn into 0 are skipped.
uint32_t seedFromClock() {
  double t = xqzdtgmt(nullptr);
  for (;;) {
    if (t == 0.0 || std::isnan(t) || std::fabs(t * 100.0) >= MAX_SECONDS) t = bkztod() + SECONDS_1960_TO_1970;
    const auto seed = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t * 100.0)));
    if (seed % RAND_MODULUS != 0) return seed;
    t = 0.0;  // from now on the process clock, until it moves on
  }
}

}  // namespace

namespace xq::text {

void formatClockStamp(int32_t hour, int32_t minute, double seconds, char stamp[11]) {
  const int32_t whole = static_cast<int32_t>(seconds);
  const int32_t fields[3] = {hour, minute, whole};
  stamp[0] = '[';
  for (int i = 0; i < 3; ++i) {
    const int32_t v = fields[i] < 0 ? 0 : fields[i] % 100;
    stamp[1 + 3 * i] = static_cast<char>('0' + v / 10);
    stamp[2 + 3 * i] = static_cast<char>('0' + v % 10);
    stamp[3 + 3 * i] = i < 2 ? ':' : ']';
  }
  stamp[10] = ' ';
}

int64_t lastTick() { return bkz_lasttime.load(std::memory_order_relaxed); }
void setLastTick(int64_t seconds) { bkz_lasttime.store(seconds, std::memory_order_relaxed); }

}  // namespace xq::text

extern "C" {

void xqzdmdy(int32_t* month, int32_t* day, int32_t* year, int32_t* weekday, double datetime) {
  const int64_t days = truncated(datetime / SECONDS_PER_DAY, MAX_DAYS);
  const CivilDate date = civilFromDays(days - DAYS_1960_TO_1970);
  if (month) *month = date.month;
  if (day) *day = date.day;
  if (year) *year = static_cast<int32_t>(date.year);
  // 1 January 1960 was a Friday (5).
  if (weekday) *weekday = static_cast<int32_t>(((days % 7) + 7 + 5) % 7);
}

void xqzdhms(int32_t* hour, int32_t* minute, int32_t* second, double datetime) {
  const int64_t s = truncated(datetime, MAX_SECONDS) % SECONDS_PER_DAY;
  const int64_t h = s / 3600;
  const int64_t m = (s - 3600 * h) / 60;
  if (hour) *hour = static_cast<int32_t>(h);
  if (minute) *minute = static_cast<int32_t>(m);
  if (second) *second = static_cast<int32_t>(s - 3600 * h - 60 * m);
}

XQStatus xqzdate(int32_t* month, int32_t* day, int32_t* year) {
  const timeval tv = now();
  tm local;
  localtime_r(&tv.tv_sec, &local);
  if (month) *month = local.tm_mon + 1;
  if (day) *day = local.tm_mday;
  if (year) *year = local.tm_year + 1900;
  return 0;
}

XQStatus xqztime(int32_t* hour, int32_t* minute, double* seconds) {
  const timeval tv = now();
  tm local;
  localtime_r(&tv.tv_sec, &local);
  if (hour) *hour = local.tm_hour;
  if (minute) *minute = local.tm_min;
  if (seconds) *seconds = local.tm_sec + tv.tv_usec / 1e6;
  return 0;
}

double xqzdtgmt(double* second) {
  BlockDateTime reply{0.0, 0.0};
  if (XQHndlp h = Exported_XQHandle) {
    service<ServiceDispatchFn>(h, K_SERVICE_DISPATCH)(OP_INFO, reinterpret_cast<uint64_t>(&reply), INFO_DATETIME);
  }
  if (second) *second = -reply.offset;
  return reply.value;
}

double bkztod(void) {
  const timeval tv = now();
  const int64_t last = bkz_lasttime.load(std::memory_order_relaxed);
  if (tv.tv_sec < last || tv.tv_sec >= last + TICK_INTERVAL) {
    XQHndlp h = Exported_XQHandle;
    void* tickObject = h ? serviceData<void>(h, K_TICK_OBJECT) : nullptr;
    TickFn tick = tickObject ? slotFn<TickFn>(tickObject, TICK_OBJECT_TICK) : nullptr;
    if (tick) {
      tick();
      bkz_lasttime.store(tv.tv_sec, std::memory_order_relaxed);
    }
  }
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

int64_t xqzTimeUsec(uint64_t mask) {
  const timeval tv = now();
  return static_cast<int64_t>((static_cast<uint64_t>(tv.tv_sec) & mask) * 1000000u + tv.tv_usec);
}

void bkzGetLogTime(char* buffer) {
  if (!buffer) return;
  int32_t hour, minute;
  double seconds;
  xqztime(&hour, &minute, &seconds);
  xq::text::formatClockStamp(hour, minute, seconds, buffer);
  buffer[11] = 0;
}

void bkzAddTimeT(const XQChar* src, XQChar* dst, uint64_t unused, uint32_t flags) {
  if (!dst) return;
  if ((flags & XQ_STAMP_TIME) && !(flags & XQ_STAMP_SUPPRESS)) {
    int32_t hour, minute;
    double seconds;
    xqztime(&hour, &minute, &seconds);
    char stamp[11];
    xq::text::formatClockStamp(hour, minute, seconds, stamp);
    for (int i = 0; i < 11; ++i) *dst++ = static_cast<XQChar>(stamp[i]);
  }
  skStrTCpy(src, dst);
}

int32_t xqRand(uint32_t* state) {
  uint32_t s = *state;
  // 0 asks for a seed; so do the two other states the generator would turn
  // into 0, which lies outside its range.
  if (s % RAND_MODULUS == 0) s = seedFromClock();
  const uint64_t p = static_cast<uint64_t>(s) * RAND_MULTIPLIER;
  uint64_t r = (p >> 31) + (p & RAND_MODULUS);
  if (r >= RAND_MODULUS) r -= RAND_MODULUS;
  *state = static_cast<uint32_t>(r);
  return static_cast<int32_t>(r);
}

}  // extern "C"
