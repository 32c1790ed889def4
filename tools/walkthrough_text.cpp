// Walkthrough of the runtime's text services: UTF conversions, case mapping
// in two locales, a field copy, LIKE, and a number and a date as text.
#include <cstdio>
#include <cstring>
#include <string>

#include "walkthrough.h"
#include "xq/nls.h"
#include "xq/utf.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"
#include "xq/utf8num.h"
#include "xqk/host.h"

namespace {

// Calls the text functions directly on short samples and compares each result with a fixed text.
// The functions write into a buffer of the caller's and mostly report the written length
// separately, so results are built from that length and not up to a closing zero. Lengths and
// capacities are counted in bytes, for XQChar buffers too. show adds mismatches to this shared
// counter, which runTextServices resets at its start.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

std::string caseMapped(const char* localeName, const std::string& text, bool upper) {
  XQLocale* locale = xqk::locale(localeName);
  char out[64];
  int64_t n = 0;
  // Both functions have the same signature, so one call serves either direction. A result can be
  // longer than its input in bytes: "istanbul" has 8, its Turkish upper case 9.
  const auto map = upper ? xqzsu8LocaleUpper : xqzsu8LocaleLower;
  if (map(locale, text.data(), static_cast<int64_t>(text.size()), out, sizeof out, &n) != 0) return "(failed)";
  return std::string(out, static_cast<size_t>(n));
}

int runTextServices(XQHndlp h) {
  failures = 0;

  // UTF-8 to XQChar text and back.
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80";
  XQChar units[32];
  int64_t unitBytes = 0;
  // The capacity is 32 units of 4 bytes, 128 in all, and the result is 44 bytes for 11 characters.
  XQStatus st = ConvertToUTF32(greeting.data(), static_cast<int64_t>(greeting.size()), units, sizeof units,
                               &unitBytes, UTF8_UTF32, COPY_UTF32_SWAP);
  char back[64];
  int64_t backBytes = 0;
  // Runs just if the first conversion worked, as unitBytes is its input length. A failure of
  // either one ends in "(failed)".
  if (st == 0) st = ConvertFromUTF32(units, unitBytes, back, sizeof back, &backBytes, UTF32_UTF8, COPY_UTF32b_SWAP);
  show("UTF-8 -> XQChar -> UTF-8", st == 0 ? std::string(back, static_cast<size_t>(backBytes)) : "(failed)",
       greeting);
  // The two umlaut-range letters take 2 bytes each, the two ideographs 3, the emoji 4 and the six
  // others 1, which makes 20. Each character is one XQChar unit, the emoji included: 44 / 4 = 11.
  show("characters, bytes, XQChar units",
       std::to_string(xqzsu8NumChars(greeting.data(), static_cast<int64_t>(greeting.size()))) + ", " +
           std::to_string(greeting.size()) + ", " + std::to_string(unitBytes / 4),
       "11, 20, 11");

  // A bad byte becomes U+FFFD.
  const std::string broken = "ab\xFF" "c";
  char repaired[16];
  int64_t repairedBytes = 0;
  // The one bad byte grows to the three bytes of U+FFFD, so 4 bytes of input become 6 and the
  // output needs more room than the input.
  xqzsu8ReplaceInvalidChars(broken.data(), 4, repaired, sizeof repaired, &repairedBytes, 0);
  show("repair of \"ab\\xFFc\"", std::string(repaired, static_cast<size_t>(repairedBytes)), "ab\xEF\xBF\xBD" "c");

  // Case mapping: the Turkish dotted and dotless i.
  show("upper(\"istanbul\"), en_US", caseMapped("en_US", "istanbul", true), "ISTANBUL");
  show("upper(\"istanbul\"), tr_TR", caseMapped("tr_TR", "istanbul", true), "\xC4\xB0STANBUL");
  show("lower(\"TITLE\"), tr_TR", caseMapped("tr_TR", "TITLE", false), "t\xC4\xB1tle");

  // A field never holds half a character.
  char field[4];
  const std::string price = "ab\xE2\x82\xAC";
  // The euro sign needs 3 bytes and just 2 are left after "ab", so it is left out whole and the
  // rest is filled with blanks. The field has no closing zero, which is why its full size is used
  // below.
  xqzsu8Copy(price.data(), static_cast<int64_t>(price.size()), field, sizeof field);
  show("\"ab\xE2\x82\xAC\" into a 4-byte field", "[" + std::string(field, sizeof field) + "]", "[ab  ]");

  // LIKE, with an escape character.
  int32_t matched = -1;
  // The underscore stands for one character, here the two-byte u-umlaut, and the percent sign
  // covers everything from the comma to the blank before the emoji.
  const std::string pattern = "Gr_\xC3\x9F" "e%\xF0\x9F\x98\x80";
  st = xqzsu8Like(greeting.data(), static_cast<int64_t>(greeting.size()), pattern.data(),
                  static_cast<int64_t>(pattern.size()), 0, nullptr, 0, &matched, 0);
  show(("greeting LIKE '" + pattern + "'").c_str(), st == 0 ? std::to_string(matched) : "(failed)", "1");
  // The pattern is 4 bytes, as the doubled backslash is one character in the C++ text. The escape
  // makes the percent sign an ordinary character.
  st = xqzsu8Like("50%", 3, "50\\%", 4, 0, nullptr, '\\', &matched, 0);
  show("'50%' LIKE '50\\%' ESCAPE '\\'", st == 0 ? std::to_string(matched) : "(failed)", "1");

  // A number and a date as text.
  XQNLS* nls = xq::nlsObject(h);
  XQNumberServices* numbers = nls ? xq::slotFn<xq::NlsNumberServicesFn>(nls, xq::NLS_NUMBER_SERVICES)(nls) : nullptr;
  char text[40];
  int64_t n = 0;
  st = xqzsu8DoubleFormat(numbers, 0, 2, 0, 1234.5678, text, sizeof text, &n);
  show("1234.5678 with two decimals", st == 0 ? std::string(text, static_cast<size_t>(n)) : "(failed)", "1234.57");
  // Days count from 1960-01-01: 64 years with 16 leap days are 23376, and 59 more lead to 29
  // February 2024. The 45296 seconds are 12 * 3600 + 34 * 60 + 56.
  st = xqzsu8DatetimeFormat(numbers, 23435 * 86400.0 + 45296, text, sizeof text, &n);
  show("date-time 23435 days + 45296 s", st == 0 ? std::string(text, static_cast<size_t>(n)) : "(failed)",
       "2024-02-29T12:34:56");
  double days = 0;
  // Nine years with three leap days are 3288 days, and 20 July is 200 days after 1 January, which
  // gives 3488.
  st = xqzsu8ToDate(numbers, "1969-07-20", 10, &days, nullptr);
  show("\"1969-07-20\" as days since 1960", st == 0 ? std::to_string(static_cast<int>(days)) : "(failed)", "3488");

  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Runtime text services", runTextServices, 10);
