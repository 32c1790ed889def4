// The number and date services object (XQNLS slot 154): integers and doubles
// to and from XQChar and UTF-8 text, and the UTF-8 date and time text. The
// forms are those described in xq/nlsnum.h.
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "internal.h"
#include "nls_basic.h"

using namespace xq;

namespace xqk {

namespace {

// Turns integers, doubles, dates and times into text and back, for XQChar and UTF-8 callers,
// behind one table of slots. Templates over the value and character types do the work, and thin
// wrappers give them the argument order of each slot. Formatting builds ASCII text locally and
// hands it to writeText, which pads it, checks the capacity and reports the length. Parsing clears
// its outputs, skips leading blanks and reports how many characters it used. Datetimes are seconds
// and dates are days from 1 January 1960, while the calendar arithmetic counts from 1970, so a
// fixed day count is added or taken off between them.
template <class Unit>
bool isBlank(Unit u) {
  return u == ' ' || u == '\t';
}

// Gives -1 for a character that is no digit in the base, which ends the caller's scan: 'A' is 10
// in base 16 but -1 in base 10. The 99 lies above both bases, so other characters fail the same
// comparison.
template <class Unit>
int digitValue(Unit u, int base) {
  const auto c = static_cast<uint32_t>(u);
  int v = c >= '0' && c <= '9' ? int(c - '0') : c >= 'A' && c <= 'F' ? int(c - 'A' + 10)
        : c >= 'a' && c <= 'f' ? int(c - 'a' + 10) : 99;
  return v < base ? v : -1;
}

// A null text is accepted with length 0 and then reads as empty, which the parsers report as no
// number.
bool badText(const void* text, int64_t length) { return length < 0 || (length > 0 && !text); }

// Integers ------------------------------------------------------------------

// Reads an integer of type T. Decimal text must fit T's range; hexadecimal
// text fills T's bits (FFFFFFFF is -1 for a 32-bit signed kind).
template <class T, class Unit>
XQStatus parseInteger(const Unit* text, int64_t length, uint32_t flags, bool field, T* value, int64_t* used) {
  using U = std::make_unsigned_t<T>;
  // Cleared ahead of the checks, so a failed call leaves zeros and no stale values.
  if (value) *value = 0;
  if (used) *used = 0;
  if (badText(text, length)) return XQS_INVALID;
  // The flag changes the base but allows no prefix: "0x1F" reads as 0 with one character used, and
  // as a whole field it is refused.
  const int base = flags & XQ_NUM_HEX ? 16 : 10;
  int64_t i = 0;
  while (i < length && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refused on the sign alone, so even "-0" is no number for an unsigned type.
  if (negative && !std::is_signed_v<T>) return XQS_NO_NUMBER;
  // The largest magnitude the text may have.
  const U limit = base == 16 ? std::numeric_limits<U>::max()
                  : negative ? U(U(std::numeric_limits<T>::max()) + 1)
                             : U(std::numeric_limits<T>::max());
  const int64_t firstDigit = i;
  U magnitude = 0;
  bool tooLarge = false;
  for (int d; i < length && (d = digitValue(text[i], base)) >= 0; ++i) {
    // Tests before multiplying, since U would wrap round silently. For a positive int32_t with
    // magnitude 214748364, digit 7 gives (2147483647 - 7) / 10 = 214748364 and fits; digit 8 gives
    // 214748363 and is too large. With a minus sign the limit is one higher and the 8 fits.
    if (magnitude > (limit - U(d)) / U(base)) tooLarge = true;
    // The scan goes on after an overflow without adding, so that used covers the whole run of
    // digits.
    if (!tooLarge) magnitude = U(magnitude * U(base) + U(d));
  }
  if (i == firstDigit) return XQS_NO_NUMBER;
  int64_t end = i;
  // A field may hold nothing but the number and blanks: "12 x" is refused here, while without
  // field it gives 12 with two characters used.
  if (field) {
    while (end < length && isBlank(text[end])) ++end;
    if (end != length) return XQS_NO_NUMBER;
  }
  // Set before the overflow return, so a caller can step past a number that is too large.
  if (used) *used = end;
  if (tooLarge) return XQS_NUMBER_TOO_LARGE;
  // Negated as unsigned, because the lowest value has no positive counterpart in T: for
  // -2147483648 the magnitude 2147483648 negates to itself and converts to the minimum.
  if (value) *value = static_cast<T>(negative ? U(U(0) - magnitude) : magnitude);
  return 0;
}

// Writes text (ASCII) right-aligned in width characters.
template <class Unit>
XQStatus writeText(const char* body, int64_t bodyLength, int64_t zeros, int32_t width, Unit* buffer,
                   int64_t capacity, int64_t* outLength) {
  if (outLength) *outLength = 0;
  // The sign is kept apart so that zeros go between it and the digits. "-5" with two zeros and
  // width 6 becomes two blanks, then "-005".
  const bool sign = bodyLength > 0 && body[0] == '-';
  // The width is a minimum: longer text is not cut, and a zero or negative width adds no blanks.
  const int64_t total = std::max<int64_t>(bodyLength + zeros, width);
  // Nothing is written when the text does not fit whole, but the length it needs is reported, so a
  // call with no buffer and capacity 0 can ask for the size.
  if (total > capacity || (total > 0 && !buffer)) {
    if (outLength) *outLength = total;
    return XQS_BUFFER_SMALL;
  }
  int64_t k = 0;
  for (; k < total - bodyLength - zeros; ++k) buffer[k] = ' ';
  int64_t b = 0;
  if (sign) buffer[k++] = static_cast<Unit>(body[b++]);
  for (int64_t z = 0; z < zeros; ++z) buffer[k++] = '0';
  for (; b < bodyLength; ++b) buffer[k++] = static_cast<Unit>(body[b]);
  // No terminator is written; this length is the caller's only sign of where the text ends.
  if (outLength) *outLength = total;
  return 0;
}

template <class T, class Unit>
XQStatus formatInteger(T value, int32_t width, int32_t minDigits, bool hex, Unit* buffer, int64_t capacity,
                       int64_t* outLength) {
  // A 64-bit value takes at most 20 characters, sign included, so to_chars cannot run out of room
  // and its error code is not looked at.
  char digits[72] = {};
  char* end;
  if (hex) {
    // Shows the bits of a negative value: -1 as int32_t becomes FFFFFFFF, which parseInteger reads
    // back as -1.
    end = std::to_chars(digits, digits + sizeof digits, static_cast<std::make_unsigned_t<T>>(value), 16).ptr;
    // to_chars writes hexadecimal letters in lower case.
    for (char* p = digits; p < end; ++p)
      if (*p >= 'a') *p = static_cast<char>(*p - 'a' + 'A');
  } else {
    end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  }
  const int64_t length = end - digits;
  // The minimum counts digits without the sign: -5 with minDigits 3 has one digit, gets two zeros
  // and reads "-005".
  const int64_t digitCount = length - (digits[0] == '-');
  const int64_t zeros = std::max<int64_t>(0, int64_t(minDigits) - digitCount);
  return writeText(digits, length, zeros, width, buffer, capacity, outLength);
}

// The base is a template argument because the slot's signature has no argument for it; the flags
// argument is accepted and ignored.
template <class T, class Unit, bool kHex = false>
XQStatus formatSlot(XQNumberServices*, T value, int32_t width, int32_t minDigits, uint32_t, Unit* buffer,
                    int64_t capacity, int64_t* outLength) {
  return formatInteger(value, width, minDigits, kHex, buffer, capacity, outLength);
}

// kField marks the slots whose text must be one number with only blanks around it; the others stop
// at the first character that does not belong.
template <class T, class Unit, bool kField = false>
XQStatus parseSlot(XQNumberServices*, const Unit* text, int64_t length, uint32_t flags, T* value, int64_t* used) {
  return parseInteger(text, length, flags, kField, value, used);
}

// Doubles -------------------------------------------------------------------

constexpr int32_t MAX_DECIMALS = 100;

// A double in its field; when the field does not fit, the number without
// the field's blanks, else its shortest text, whichever fits first, with
// XQS_NUMBER_BUFFER_SMALL (nothing written when neither fits).
template <class Unit>
XQStatus formatDouble(double value, int32_t width, int32_t decimals, uint32_t flags, Unit* buffer,
                      int64_t capacity, int64_t* outLength) {
  // Holds the longest fixed form: a sign, 309 digits, the point and MAX_DECIMALS decimals make 411
  // characters. Raising that limit means checking this size.
  char text[512];
  std::to_chars_result r;
  const bool best = (flags & XQ_NUM_BEST) || decimals < 0;
  if (best) {
    // Without a precision, to_chars gives the shortest text that reads back as the same double.
    r = std::to_chars(text, text + sizeof text, value);
  } else {
    r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, std::min(decimals, MAX_DECIMALS));
  }
  const XQStatus st = writeText(text, r.ptr - text, 0, width, buffer, capacity, outLength);
  if (st == 0) return steeredRealWrite();
  if (st != XQS_BUFFER_SMALL) return st;
  // Saved because each further try overwrites outLength.
  int64_t needed = outLength ? *outLength : 0;
  // Width 0 drops the padding: 3.14 in a field of 10 with capacity 6 is still written as "3.14",
  // and the status tells that the field was not filled.
  if (buffer && writeText(text, r.ptr - text, 0, 0, buffer, capacity, outLength) == 0)
    return XQS_NUMBER_BUFFER_SMALL;
  // 1e20 with two decimals takes 24 characters, but its shortest text "1e+20" takes five. In best
  // mode text is the shortest form already, so another try would change nothing.
  if (!best) {
    r = std::to_chars(text, text + sizeof text, value);
    if (buffer && writeText(text, r.ptr - text, 0, 0, buffer, capacity, outLength) == 0)
      return XQS_NUMBER_BUFFER_SMALL;
  }
  // Reports the length of the full field, not that of the last try.
  if (outLength) *outLength = needed;
  return XQS_NUMBER_BUFFER_SMALL;
}

// Reads a double with the C library in the "C" locale.
template <class Unit>
XQStatus parseDouble(const Unit* text, int64_t length, double* value, int64_t* used) {
  // Made once and kept. The process's own locale may have another decimal point, which would make
  // "1.5" stop at 1.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (value) *value = 0;
  if (used) *used = 0;
  if (badText(text, length)) return XQS_INVALID;
  int64_t i = 0;
  while (i < length && isBlank(text[i])) ++i;
  // strtod_l needs a terminator, which the caller's text may lack, so the run of printable ASCII
  // is copied. A blank, a control character or one outside ASCII ends it.
  std::string ascii;
  for (int64_t k = i; k < length && static_cast<uint32_t>(text[k]) > ' ' && static_cast<uint32_t>(text[k]) < 0x7F;
       ++k)
    ascii.push_back(static_cast<char>(text[k]));
  char* end = nullptr;
  // strtod_l sets errno on a range error but does not clear it on success, so an old ERANGE would
  // be taken for this call's.
  errno = 0;
  const double v = strtod_l(ascii.c_str(), &end, cLocale);
  if (end == ascii.c_str()) return XQS_NO_NUMBER;
  // The end is an offset in the copy, so the skipped blanks are added: "  1.5x" gives 2 + 3 = 5.
  if (used) *used = i + (end - ascii.c_str());
  // ERANGE is also set on underflow, where the tiny or zero result is kept. The text "inf" gives
  // infinity without ERANGE and is accepted.
  if (errno == ERANGE && std::isinf(v)) return XQS_NUMBER_TOO_LARGE;
  if (value) *value = v;
  return steeredRealRead();
}

// The value comes last here but before the buffer in the UTF-8 form, so the two wrappers cannot
// stand in for each other.
XQStatus formatDoubleXQ(XQNumberServices*, int32_t width, int32_t decimals, uint32_t flags, XQChar* buffer,
                        int64_t capacity, int64_t* outLength, double value) {
  return formatDouble(value, width, decimals, flags, buffer, capacity, outLength);
}

XQStatus formatDoubleU8(XQNumberServices*, int32_t width, int32_t decimals, uint32_t flags, double value,
                        char* buffer, int64_t capacity, int64_t* outLength, uint64_t) {
  return formatDouble(value, width, decimals, flags, buffer, capacity, outLength);
}

XQStatus parseDoubleXQ(XQNumberServices*, const XQChar* text, int64_t length, double* value, int64_t* used) {
  return parseDouble(text, length, value, used);
}

XQStatus parseDoubleU8(XQNumberServices*, const char* text, int64_t length, double* value, int64_t* used,
                       uint64_t) {
  return parseDouble(text, length, value, used);
}

// Dates and times -----------------------------------------------------------

constexpr int64_t DAYS_1960_TO_1970 = 3653;
constexpr double SECONDS_PER_DAY = 86400.0;

// Days from 1 January 1970 to a Gregorian date, counted in cycles of 400 years. Years are taken to
// begin in March, which puts the leap day at the end. For 1970-01-01, y becomes 1969, era 4, yoe
// 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down, which keeps
  // yoe between 0 and 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year cycles.
void civilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so the last day of a cycle stays in its last
  // year: for 146096, (146096 - 100 + 4 - 1) / 365 is 399, where a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// Years the date text can show: four digits.
constexpr int64_t FIRST_DAY = -715510;  // 1 January 0001, from 1960
constexpr int64_t LAST_DAY = 2936549;   // 31 December 9999

bool dateText(double days, std::string& out) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused
  // before the cast to an integer.
  if (!(days >= FIRST_DAY && days < LAST_DAY + 1)) return false;
  int64_t y, m, d;
  // Rounds down and does not truncate, so -0.5 is day -1, 31 December 1959, and not day 0.
  civilFromDays(static_cast<int64_t>(std::floor(days)) - DAYS_1960_TO_1970, &y, &m, &d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(y), int(m), int(d));
  out += text;
  return true;
}

bool timeText(double seconds, std::string& out) {
  // Hours may pass 24: 90000 reads "25:00:00". The upper bound keeps the microseconds below 1e18,
  // within int64_t.
  if (!(seconds >= 0 && seconds < 1e12)) return false;
  // Rounded before it is split, so a carry reaches the minutes: 59.9999999 gives "00:01:00" and no
  // seconds field of 60.
  const auto micros = static_cast<int64_t>(std::llround(seconds * 1e6));
  const int64_t whole = micros / 1000000, fraction = micros % 1000000;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  out += text;
  // Whole seconds show no fraction; otherwise all six digits appear, so 1.5 gives
  // "00:00:01.500000".
  if (fraction) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction));
    out += text;
  }
  return true;
}

// When ok is false the text may be half built; it is dropped, the buffer stays untouched and the
// length is 0.
XQStatus finishDateText(bool ok, const std::string& text, char* buffer, int64_t capacity, int64_t* outLength) {
  if (outLength) *outLength = 0;
  if (!ok) return XQS_INVALID;
  return writeText(text.data(), static_cast<int64_t>(text.size()), 0, 0, buffer, capacity, outLength);
}

XQStatus formatDatetime(XQNumberServices*, double value, char* buffer, int64_t capacity, int64_t* outLength) {
  std::string text;
  // Whole microseconds, so that 23:59:59.9999999 does not read 24:00:00.
  const double micros = std::isfinite(value) ? std::round(value * 1e6) : value;
  // Rounding down keeps the time of day positive before 1960: -1 second is day -1 with 86399
  // seconds left, so 1959-12-31T23:59:59.
  const double days = std::floor(micros / (SECONDS_PER_DAY * 1e6));
  bool ok = dateText(days, text);
  text += 'T';
  ok = ok && timeText((micros - days * SECONDS_PER_DAY * 1e6) / 1e6, text);
  return finishDateText(ok, text, buffer, capacity, outLength);
}

XQStatus formatDate(XQNumberServices*, double value, char* buffer, int64_t capacity, int64_t* outLength) {
  std::string text;
  // The text is passed by reference, so finishDateText sees what dateText appended whichever
  // argument is evaluated first.
  return finishDateText(dateText(value, text), text, buffer, capacity, outLength);
}

XQStatus formatTime(XQNumberServices*, double value, char* buffer, int64_t capacity, int64_t* outLength) {
  std::string text;
  return finishDateText(timeText(value, text), text, buffer, capacity, outLength);
}

// Reads exactly n digits at text[*i].
bool readDigits(const char* text, int64_t length, int64_t* i, int n, int64_t* out) {
  int64_t v = 0;
  for (int k = 0; k < n; ++k, ++*i) {
    // Signs and blanks are refused as well, so "5-" is no two-digit number. On failure the
    // position may have moved and out is not set; callers then give up.
    if (*i >= length || text[*i] < '0' || text[*i] > '9') return false;
    v = v * 10 + (text[*i] - '0');
  }
  *out = v;
  return true;
}

bool readChar(const char* text, int64_t length, int64_t* i, char c) {
  if (*i >= length || text[*i] != c) return false;
  ++*i;
  return true;
}

// Days since 1960 of "YYYY-MM-DD" at text[*i].
bool readDate(const char* text, int64_t length, int64_t* i, double* days) {
  int64_t y, m, d;
  if (!readDigits(text, length, i, 4, &y) || !readChar(text, length, i, '-') ||
      !readDigits(text, length, i, 2, &m) || !readChar(text, length, i, '-') || !readDigits(text, length, i, 2, &d))
    return false;
  // Checked before the calendar arithmetic, which relies on a month from 1 to 12.
  if (m < 1 || m > 12 || d < 1) return false;
  const int64_t first = daysFromCivil(y, m, 1);
  // The month's length is the distance to the first of the next month, so leap years need no rule
  // here: February has 28 days in 1900 and 29 in 2000. December looks to January of the following
  // year.
  const int64_t next = m == 12 ? daysFromCivil(y + 1, 1, 1) : daysFromCivil(y, m + 1, 1);
  if (d > next - first) return false;
  *days = static_cast<double>(first + d - 1 + DAYS_1960_TO_1970);
  return true;
}

// Seconds of "HH:MM:SS[.fraction]" at text[*i].
bool readTime(const char* text, int64_t length, int64_t* i, double* seconds) {
  int64_t h, m, s;
  if (!readDigits(text, length, i, 2, &h) || !readChar(text, length, i, ':') ||
      !readDigits(text, length, i, 2, &m) || !readChar(text, length, i, ':') || !readDigits(text, length, i, 2, &s))
    return false;
  // The hour is bounded only by its two digits, so "25:00:00" is read as 90000 seconds, matching
  // what timeText writes; a leap second of 60 is refused.
  if (m > 59 || s > 59) return false;
  double fraction = 0, scale = 0.1;
  if (*i < length && text[*i] == '.') {
    ++*i;
    const int64_t start = *i;
    // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01. The number of
    // digits is not limited.
    for (; *i < length && text[*i] >= '0' && text[*i] <= '9'; ++*i, scale /= 10) fraction += (text[*i] - '0') * scale;
    // A point must be followed by a digit, so "12:00:00." fails as a whole.
    if (*i == start) return false;
  }
  *seconds = static_cast<double>(h * 3600 + m * 60 + s) + fraction;
  return true;
}

template <class Read>
XQStatus parseDateText(const char* text, int64_t length, double* value, int64_t* used, Read read) {
  if (value) *value = 0;
  if (used) *used = 0;
  if (badText(text, length)) return XQS_INVALID;
  int64_t i = 0;
  while (i < length && isBlank(text[i])) ++i;
  double v = 0;
  // The reader fills a local value, so a text that fails halfway leaves the caller's outputs at 0.
  if (!read(text, length, &i, &v)) return XQS_NO_NUMBER;
  if (value) *value = v;
  // Text after the value is no error; the caller compares used with the length if it must be the
  // end.
  if (used) *used = i;
  return 0;
}

XQStatus parseDatetime(XQNumberServices*, const char* text, int64_t length, double* value, int64_t* used) {
  return parseDateText(text, length, value, used, [](const char* t, int64_t n, int64_t* i, double* v) {
    double days, seconds;
    if (!readDate(t, n, i, &days)) return false;
    // Exactly one 'T' or blank parts date and time, and the time is required: a date alone is
    // refused here.
    if (*i >= n || (t[*i] != 'T' && t[*i] != ' ')) return false;
    ++*i;
    if (!readTime(t, n, i, &seconds)) return false;
    *v = days * SECONDS_PER_DAY + seconds;
    return true;
  });
}

XQStatus parseDate(XQNumberServices*, const char* text, int64_t length, double* value, int64_t* used) {
  return parseDateText(text, length, value, used, readDate);
}

XQStatus parseTime(XQNumberServices*, const char* text, int64_t length, double* value, int64_t* used) {
  return parseDateText(text, length, value, used, readTime);
}

// The cast drops the signature, so each function must take exactly the arguments that callers of
// its slot pass.
template <class F>
void setSlot(XQNumberServices& s, int slot, F fn) {
  s.slot[slot] = reinterpret_cast<void*>(fn);
}

}  // namespace

void fillNumberServices(XQNumberServices& s) {
  // The XQChar slots. The template arguments are the value type, the character type and, where
  // given, hexadecimal output or whole-field input.
  setSlot(s, NUM_FORMAT_DOUBLE, formatDoubleXQ);
  setSlot(s, NUM_PARSE_DOUBLE, parseDoubleXQ);
  setSlot(s, NUM_FORMAT_INT, formatSlot<int32_t, XQChar>);
  setSlot(s, NUM_FORMAT_INT_HEX, formatSlot<int32_t, XQChar, true>);
  setSlot(s, NUM_PARSE_INT_FIELD, parseSlot<int32_t, XQChar, true>);
  setSlot(s, NUM_PARSE_INT, parseSlot<int32_t, XQChar>);
  setSlot(s, NUM_FORMAT_LONG, formatSlot<int64_t, XQChar>);
  setSlot(s, NUM_PARSE_LONG_FIELD, parseSlot<int64_t, XQChar, true>);
  setSlot(s, NUM_PARSE_LONG, parseSlot<int64_t, XQChar>);

  // The UTF-8 slots: the text written is ASCII, so their lengths and capacities are bytes and
  // characters alike.
  setSlot(s, U8_PARSE_DOUBLE, parseDoubleU8);
  setSlot(s, U8_FORMAT_DOUBLE, formatDoubleU8);
  setSlot(s, U8_FORMAT_INTFAST, formatSlot<int_fast64_t, char>);
  setSlot(s, U8_FORMAT_INTMAX, formatSlot<intmax_t, char>);
  setSlot(s, U8_FORMAT_UINTFAST, formatSlot<uint_fast64_t, char>);
  setSlot(s, U8_FORMAT_UINTMAX, formatSlot<uintmax_t, char>);
  setSlot(s, U8_PARSE_INTFAST, parseSlot<int_fast64_t, char>);
  setSlot(s, U8_PARSE_INTMAX, parseSlot<intmax_t, char>);
  setSlot(s, U8_PARSE_UINTFAST, parseSlot<uint_fast64_t, char>);
  setSlot(s, U8_PARSE_UINTMAX, parseSlot<uintmax_t, char>);
  setSlot(s, U8_FORMAT_INT, formatSlot<int32_t, char>);
  setSlot(s, U8_FORMAT_UINT, formatSlot<uint32_t, char>);
  setSlot(s, U8_PARSE_INT, parseSlot<int32_t, char>);
  setSlot(s, U8_PARSE_UINT, parseSlot<uint32_t, char>);
  setSlot(s, U8_FORMAT_LONG, formatSlot<int64_t, char>);
  setSlot(s, U8_FORMAT_ULONG, formatSlot<uint64_t, char>);
  setSlot(s, U8_PARSE_LONG, parseSlot<int64_t, char>);
  setSlot(s, U8_PARSE_ULONG, parseSlot<uint64_t, char>);
  // The units differ by slot: 2 January 1960 is 86400 as a datetime but 1 as a date.
  setSlot(s, U8_FORMAT_DATETIME, formatDatetime);
  setSlot(s, U8_FORMAT_DATE, formatDate);
  setSlot(s, U8_FORMAT_TIME, formatTime);
  setSlot(s, U8_PARSE_DATETIME, parseDatetime);
  setSlot(s, U8_PARSE_DATE, parseDate);
  setSlot(s, U8_PARSE_TIME, parseTime);
}

}  // namespace xqk
