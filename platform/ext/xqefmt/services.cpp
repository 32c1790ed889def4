// The format extension's services object and its informat "ANYDTDTM".
#include "services.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fault_option.h"
#include "xq/status.h"

namespace {

// Days from 1 January 1960 to the civil date.
int64_t daysFrom1960(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the shifted year. For 1 January 2024, y becomes 2023, era 5, yoe 23, doy 306 and doe 8706, and
  // the result is 23376.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - (-3653);  // 1970-01-01 is day 3653 after 1960-01-01
}

bool validDate(int y, int m, int d) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  // 2000 is a leap year, while 1900 is not and so refuses 29 February.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// "01 Jan 2024 10:00:00" or "2024-01-01T10:00:00"; false for anything else.
bool readDateTime(const std::string& t, double* out) {
  static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int y = 0, mo = 0, d = 0, hh = 0, mm = 0, ss = 0, used = 0;
  char mon[4] = {};
  // The %n is not counted in the six conversions; comparing it with the size refuses trailing
  // text, and also a NUL inside the text, where sscanf stops early. A failed attempt may leave
  // some variables changed, but a later pattern that converts six fields overwrites them.
  if (std::sscanf(t.c_str(), "%2d %3c %4d %2d:%2d:%2d%n", &d, mon, &y, &hh, &mm, &ss, &used) == 6 &&
      size_t(used) == t.size()) {
    for (char& c : mon) c = char(std::toupper(static_cast<unsigned char>(c)));
    // An unknown month name leaves mo at 0, which validDate refuses.
    for (int i = 0; i < 12; ++i)
      if (std::strncmp(mon, kMonths[i], 3) == 0) mo = i + 1;
  } else if ((std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &hh, &mm, &ss, &used) == 6 ||
              std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &hh, &mm, &ss, &used) == 6) &&
             size_t(used) == t.size()) {
  } else {
    return false;
  }
  // The tests for negative values are needed because %2d also accepts a sign. The result counts
  // seconds from the start of 1960: 1 January 2024 10:00:00 gives 23376 * 86400 + 36000 =
  // 2019722400.
  if (!validDate(y, mo, d) || hh > 23 || mm > 59 || ss > 59 || hh < 0 || mm < 0 || ss < 0) return false;
  *out = double(daysFrom1960(y, mo, d) * 86400 + hh * 3600 + mm * 60 + ss);
  return true;
}

struct Informat : XQInformat {};

XQStatus releaseInformat(void* p) {
  delete static_cast<Informat*>(p);
  return 0;
}

XQStatus runDateTime(XQInformat* f) {
  if (!f || !f->value) return XQS_INVALID;
  *f->value = 0;
  // The value is already 0 here, so a caller that ignores the status reads 0 for refused text.
  if (!f->text || f->length <= 0 || f->length > 64) return XQS_INVALID;
  std::string t;
  for (int64_t i = 0; i < f->length; ++i) {
    if (f->text[i] > 0x7F) return XQS_INVALID;
    t += char(f->text[i]);
  }
  double v = 0;
  if (!readDateTime(t, &v)) return XQS_INVALID;
  *f->value = v;
  return 0;
}

// Keeps nothing of the number services; it just insists that they are given.
XQStatus setLocale(XQFmtServices*, XQNumberServices* numbers) { return numbers ? 0 : XQS_INVALID; }

// Matches the name exactly, in capitals and without padding. Each successful call makes a new
// informat, which the caller gives back through its release pointer.
XQInformat* getInformat(XQFmtServices*, const XQChar* name, int64_t length, XQNumberServices*, int32_t, uint64_t) {
  static const char kName[] = "ANYDTDTM";
  if (!name || length != 8) return nullptr;
  for (int i = 0; i < 8; ++i)
    if (name[i] != XQChar(static_cast<unsigned char>(kName[i]))) return nullptr;
  if (xqso::optionIsOne(Exported_XQHandle, U"XQEFMT.NO_INFORMAT")) return nullptr;
  auto* f = new (std::nothrow) Informat();
  if (!f) return nullptr;
  f->eyecatcher = XQ_EYECATCHER;
  f->name = "ANYDTDTM";
  f->release = releaseInformat;
  f->run = runDateTime;
  return f;
}

struct PlainServices : XQFmtServices {};
struct TableServices : XQFmtTableServices {};

XQStatus releasePlain(void* p) {
  delete static_cast<PlainServices*>(p);
  return 0;
}
XQStatus releaseTable(void* p) {
  delete static_cast<TableServices*>(p);
  return 0;
}
// The table entries pass on a services pointer that really addresses a TableServices; this works
// because setLocale and getInformat do not use that argument.
XQStatus setLocaleTable(XQFmtServices* s, XQNumberServices* n) { return setLocale(s, n); }
XQInformat* getInformatTable(XQFmtServices* s, const XQChar* name, int64_t length, XQNumberServices* n, int32_t k,
                             uint64_t z) {
  return getInformat(s, name, length, n, k, z);
}
const XQFmtServicesOps kOps = {setLocaleTable, getInformatTable, releaseTable};

}  // namespace

// The table shape carries a mark and an operations table where the plain one has an eyecatcher and
// direct function pointers. The cast to XQFmtServices only fits the return type, so the caller
// must use the result by the shape it asked for.
XQFmtServices* xqefmtMakeServices(bool tableShape) {
  if (xqso::optionIsOne(Exported_XQHandle, U"XQEFMT.NO_SERVICES")) return nullptr;
  if (tableShape) {
    auto* s = new (std::nothrow) TableServices();
    if (!s) return nullptr;
    const XQChar mark[4] = {'X', 'Q', 'F', 'M'};
    std::memcpy(s->mark, mark, sizeof mark);
    s->ops = &kOps;
    return reinterpret_cast<XQFmtServices*>(static_cast<XQFmtTableServices*>(s));
  }
  auto* s = new (std::nothrow) PlainServices();
  if (!s) return nullptr;
  s->eyecatcher = XQ_EYECATCHER;
  s->name = "xqefmt services";
  s->release = releasePlain;
  s->setLocale = setLocale;
  s->getInformat = getInformat;
  return s;
}
