// Writes the locale records of the 27 locale-data modules from ICU's locale
// data, one source file per module: records_<code>.cpp in the output folder.
//
// Usage: gen_locale_data <output folder>
//
// Every text is 7-bit ASCII: any other character is written "<U" + at least
// four upper-case hexadecimal digits + ">", and the length counts the written
// form. ICU's date and time patterns become the "%" notation through one table
// of pattern letters; a letter that the table does not cover stops the
// generator with the locale and the pattern.
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
#include <unicode/resbund.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ucurr.h>
#include <unicode/ulocdata.h>
#include <unicode/uversion.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using icu::UnicodeString;

namespace {

constexpr int kFields = 213;

// ---------------------------------------------------------------------------
// The modules and their keys in table order.
struct ModuleKeys {
  const char* code;
  std::vector<const char*> keys;
};

const std::vector<ModuleKeys> kModules = {
    {"en", {"en_150", "en_001", "en_AU", "en_BE", "en_BW", "en_CA", "en_CB", "en_HK", "en_IN", "en_IE",
            "en_JM", "en_MT", "en_NZ", "en_PH", "en_SG", "en_ZA", "en_GB", "en_US", "en_ZW"}},
    {"pt", {"pt_BR", "pt_PT"}},
    {"pl", {"pl_PL", "pl_XX"}},
    {"zt", {"zh_HK", "zh_MO", "zh_TW"}},
    {"es", {"es_419", "es_AR", "es_BO", "es_CL", "es_CO", "es_CR", "es_DO", "es_EC", "es_SV", "es_GT",
            "es_HN", "es_MX", "es_NI", "es_PA", "es_PY", "es_PE", "es_PR", "es_ES", "es_US", "es_UY", "es_VE"}},
    {"ar", {"ar_001", "ar_DZ", "ar_BH", "ar_EG", "ar_IN", "ar_IQ", "ar_JO", "ar_KW", "ar_LB", "ar_LY",
            "ar_MA", "ar_OM", "ar_QA", "ar_SA", "ar_SD", "ar_SY", "ar_TN", "ar_AE", "ar_YE"}},
    {"sr", {"sr_BA", "sr_ME", "sr_RS"}},
    {"hr", {"hr_BA", "hr_HR"}},
    {"fa", {"fa_IN", "fa_IR"}},
    {"ru", {"ru_RU", "ru_UA"}},
    {"ro", {"ro_RO"}}, {"fi", {"fi_FI"}}, {"id", {"id_ID"}}, {"bs", {"bs_BA"}}, {"eu", {"eu_ES"}},
    {"ca", {"ca_ES"}}, {"bn", {"bn_IN"}}, {"mt", {"mt_MT"}}, {"cs", {"cs_CZ"}}, {"ja", {"ja_JP"}},
    {"af", {"af_ZA"}}, {"is", {"is_IS"}}, {"sk", {"sk_SK"}}, {"vi", {"vi_VN"}}, {"ko", {"ko_KR"}},
    {"mk", {"mk_MK"}}, {"et", {"et_EE"}},
};

// Keys that ICU has under a script: the script goes to field 171.
struct ScriptKey {
  const char* key;
  const char* script;
};
const ScriptKey kScripts[] = {{"zh_HK", "Hant"}, {"zh_MO", "Hant"}, {"zh_TW", "Hant"}, {"sr_BA", "Cyrl"},
                              {"sr_ME", "Cyrl"}, {"sr_RS", "Cyrl"}, {"bs_BA", "Latn"}};

// Keys that ICU does not have: copies of another record with their own key
// and names; fields 169 and 170 keep the source's pair.
struct CloneKey {
  const char* key;
  const char* source;
};
const CloneKey kClones[] = {{"en_CB", "en_US"}, {"pl_XX", "pl_PL"}, {"ar_IN", "ar_AE"}, {"fa_IN", "fa_IR"}};

// ---------------------------------------------------------------------------
[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "gen_locale_data: %s\n", why.c_str());
  std::exit(1);
}

std::u32string toU32(const UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

std::string utf8(const std::u32string& s) {
  std::string out;
  UnicodeString u;
  for (char32_t c : s) u.append(static_cast<UChar32>(c));
  u.toUTF8String(out);
  return out;
}

void check(UErrorCode ec, const std::string& what) {
  if (U_FAILURE(ec)) stop(what + ": " + u_errorName(ec));
}

// ---------------------------------------------------------------------------
// Pattern letters of ICU date and time patterns in the "%" notation, by
// letter and repeat count.
struct LetterRule {
  char16_t letter;
  int minCount;
  int maxCount;
  const char* target;
};
const LetterRule kLetters[] = {
    {u'y', 1, 1, "%Y"}, {u'y', 2, 2, "%y"}, {u'y', 3, 4, "%Y"},
    {u'Y', 1, 1, "%Y"}, {u'Y', 2, 2, "%y"}, {u'Y', 3, 4, "%Y"},
    {u'M', 1, 1, "%O"}, {u'M', 2, 2, "%m"}, {u'M', 3, 3, "%b"}, {u'M', 4, 4, "%B"},
    {u'L', 1, 1, "%O"}, {u'L', 2, 2, "%m"}, {u'L', 3, 3, "%b"}, {u'L', 4, 4, "%B"},
    {u'd', 1, 1, "%E"}, {u'd', 2, 2, "%d"},
    {u'E', 1, 3, "%a"}, {u'E', 4, 4, "%A"},
    {u'c', 3, 3, "%a"}, {u'c', 4, 4, "%A"},
    {u'e', 3, 3, "%a"}, {u'e', 4, 4, "%A"},
    {u'Q', 3, 3, "%q"}, {u'Q', 4, 4, "%Q"},
    {u'q', 3, 3, "%q"}, {u'q', 4, 4, "%Q"},
    {u'w', 1, 2, "%U"},
    {u'h', 1, 2, "%I"}, {u'H', 1, 2, "%H"},
    {u'm', 1, 2, "%M"}, {u's', 1, 2, "%S"},
    {u'a', 1, 3, "%p"}, {u'b', 1, 4, "%p"}, {u'B', 1, 4, "%p"},
    {u'z', 1, 4, "%Z"}, {u'v', 1, 4, "%Z"}, {u'V', 1, 4, "%Z"}, {u'O', 1, 4, "%Z"},
};

bool isPatternLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// One date or time pattern in the "%" notation. A narrow no-break space
// (U+202F) is written as a no-break space.
std::u32string translate(const std::u32string& pattern, const std::string& locale) {
  std::u32string out;
  for (size_t i = 0; i < pattern.size();) {
    const char32_t c = pattern[i];
    if (c == U'\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == U'\'') {
        out.push_back(U'\'');
        i += 2;
        continue;
      }
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] == U'\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == U'\'') {
            out.push_back(U'\'');
            ++i;
            continue;
          }
          break;
        }
        if (pattern[i] == U'%') out.push_back(U'%');
        out.push_back(pattern[i]);
      }
      ++i;
      continue;
    }
    if (!isPatternLetter(c)) {
      if (c == U'%') out.push_back(U'%');
      out.push_back(c == 0x202F ? 0x00A0 : c);
      ++i;
      continue;
    }
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    const char* target = nullptr;
    for (const LetterRule& r : kLetters)
      if (r.letter == c && static_cast<int>(n) >= r.minCount && static_cast<int>(n) <= r.maxCount) target = r.target;
    if (!target)
      stop("locale " + locale + ": pattern \"" + utf8(pattern) + "\": no rule for \"" +
           utf8(pattern.substr(i, n)) + "\"");
    out += ascii(target);
    i += n;
  }
  for (char32_t& ch : out)
    if (ch == 0x202F) ch = 0x00A0;
  return out;
}

// ---------------------------------------------------------------------------
// Which ICU pattern feeds each of the fields 8-38 and 172-192.
enum class Source {
  DateStyle,  // the locale's date pattern of a style
  TimeStyle,  // the locale's time pattern of a style
  Skeleton,   // the locale's best pattern for a skeleton
  Available,  // the locale's "other" form of a counted available format
  Pattern,    // a pattern of the same form for every locale
  Joined,     // the locale's medium date-time pattern joining "%x" and "%X"
  Literal,    // the text as it stands: forms that no pattern letter gives
  None,
};
struct Part {
  Source source;
  int style;             // DateFormat::EStyle, for the styles
  const char16_t* text;  // skeleton, pattern or literal
};
// A field with a time part is its date and its time joined by the locale's
// medium date-time pattern.
struct PatternField {
  int field;
  Part first;
  Part time;
};

constexpr Part date(int style) { return {Source::DateStyle, style, nullptr}; }
constexpr Part time(int style) { return {Source::TimeStyle, style, nullptr}; }
constexpr Part skeleton(const char16_t* s) { return {Source::Skeleton, 0, s}; }
constexpr Part available(const char16_t* key) { return {Source::Available, 0, key}; }
constexpr Part fixed(const char16_t* s) { return {Source::Pattern, 0, s}; }
constexpr Part literal(const char16_t* s) { return {Source::Literal, 0, s}; }
constexpr Part none() { return {Source::None, 0, nullptr}; }

using icu::DateFormat;
constexpr int kFull = DateFormat::kFull, kLong = DateFormat::kLong, kMedium = DateFormat::kMedium,
              kShort = DateFormat::kShort;
const PatternField kPatternFields[] = {
    {8, date(kLong), none()},
    {9, date(kShort), none()},
    {10, date(kMedium), none()},
    {11, skeleton(u"yMMMMd"), none()},
    {12, date(kFull), none()},
    {13, skeleton(u"yMMMEd"), none()},
    {14, skeleton(u"yMMMM"), none()},
    {15, skeleton(u"yMMM"), none()},
    {16, skeleton(u"MMMMd"), none()},
    {17, skeleton(u"MMMd"), none()},
    {18, skeleton(u"y"), none()},
    {19, skeleton(u"yy"), none()},
    {20, skeleton(u"yQQQQ"), none()},
    {21, skeleton(u"yQQQ"), none()},
    {22, available(u"yw"), none()},
    {23, fixed(u"'W'w yy"), none()},
    {24, date(kLong), time(kMedium)},
    {25, date(kMedium), time(kMedium)},
    {26, date(kLong), skeleton(u"Hms")},
    {27, date(kShort), time(kMedium)},
    {28, date(kFull), time(kMedium)},
    {29, time(kMedium), none()},
    {30, skeleton(u"Hms"), none()},
    {31, time(kShort), none()},
    {32, time(kLong), none()},
    {33, time(kFull), none()},
    {34, date(kShort), time(kShort)},
    {35, date(kMedium), time(kShort)},
    {36, date(kLong), time(kShort)},
    {37, date(kFull), time(kShort)},
    {38, {Source::Joined, 0, nullptr}, none()},
    {172, literal(u"%#b"), none()},
    {173, skeleton(u"d"), none()},
    {174, skeleton(u"Hms"), none()},
    {175, skeleton(u"Hm"), none()},
    {176, skeleton(u"H"), none()},
    {177, skeleton(u"yMd"), skeleton(u"Hm")},
    {178, skeleton(u"yMd"), skeleton(u"Hms")},
    {179, skeleton(u"yMMMd"), skeleton(u"Hm")},
    {180, skeleton(u"yMMMd"), skeleton(u"Hms")},
    {181, fixed(u"dd"), none()},
    {182, literal(u"%#b"), none()},
    {183, fixed(u"yy"), none()},
    {184, fixed(u"y"), none()},
    {185, literal(u"%d%#b"), none()},
    {186, literal(u"%#b%y"), none()},
    {187, literal(u"%#b%Y"), none()},
    {188, literal(u"%d%#b%y"), none()},
    {189, literal(u"%d%#b%Y"), none()},
    {190, literal(u"%d%#b%Y %H"), none()},
    {191, literal(u"%d%#b%Y %H:%M"), none()},
    {192, literal(u"%d%#b%Y %H:%M:%S"), none()},
};

// ---------------------------------------------------------------------------
using Record = std::array<std::optional<std::u32string>, kFields>;

class LocaleSource {
 public:
  // Every record takes the Gregorian calendar's patterns and names, which
  // the "%" notation covers.
  LocaleSource(const std::string& icuName) : name_(icuName), locale_((icuName + "@calendar=gregorian").c_str()) {
    UErrorCode ec = U_ZERO_ERROR;
    generator_.reset(icu::DateTimePatternGenerator::createInstance(locale_, ec));
    check(ec, name_ + ": date-time pattern generator");
  }

  std::u32string pattern(const Part& p) const {
    switch (p.source) {
      case Source::DateStyle:
      case Source::TimeStyle: {
        std::unique_ptr<DateFormat> f(p.source == Source::DateStyle
                                          ? DateFormat::createDateInstance(DateFormat::EStyle(p.style), locale_)
                                          : DateFormat::createTimeInstance(DateFormat::EStyle(p.style), locale_));
        auto* s = dynamic_cast<icu::SimpleDateFormat*>(f.get());
        if (!s) stop(name_ + ": no date format");
        UnicodeString out;
        s->toPattern(out);
        return toU32(out);
      }
      case Source::Skeleton: {
        UErrorCode ec = U_ZERO_ERROR;
        UnicodeString out = generator_->getBestPattern(UnicodeString(p.text), ec);
        check(ec, name_ + ": best pattern");
        return toU32(out);
      }
      case Source::Available: {
        // The pattern generator leaves out the formats that vary by count.
        std::string key;
        UnicodeString(p.text).toUTF8String(key);
        UErrorCode ec = U_ZERO_ERROR;
        icu::ResourceBundle bundle(nullptr, locale_, ec);
        const icu::ResourceBundle other = bundle.getWithFallback("calendar", ec)
                                              .getWithFallback("gregorian", ec)
                                              .getWithFallback("availableFormats", ec)
                                              .getWithFallback(key.c_str(), ec)
                                              .getWithFallback("other", ec);
        const UnicodeString out = other.getString(ec);
        check(ec, name_ + ": available format " + key);
        return toU32(out);
      }
      default:
        return toU32(UnicodeString(p.text));
    }
  }

  // The medium date-time pattern: {1} the date, {0} the time.
  std::u32string glue() const {
    UErrorCode ec = U_ZERO_ERROR;
    const UnicodeString g = generator_->getDateTimeFormat(UDAT_MEDIUM, ec);
    check(ec, name_ + ": date-time pattern");
    return toU32(g);
  }

  const std::string& name() const { return name_; }
  const icu::Locale& locale() const { return locale_; }

 private:
  std::string name_;
  icu::Locale locale_;
  std::unique_ptr<icu::DateTimePatternGenerator> generator_;
};

// Replaces "{1}" and "{0}" in a date-time pattern, outside quotes.
std::u32string join(const std::u32string& glue, const std::u32string& date, const std::u32string& time) {
  std::u32string out;
  for (size_t i = 0; i < glue.size(); ++i) {
    if (glue[i] == U'{' && i + 2 < glue.size() && glue[i + 2] == U'}' && (glue[i + 1] == U'0' || glue[i + 1] == U'1')) {
      out += glue[i + 1] == U'1' ? date : time;
      i += 2;
    } else {
      out.push_back(glue[i]);
    }
  }
  return out;
}

std::u32string displayName(const std::string& part, bool language) {
  UnicodeString out;
  icu::Locale l(language ? part.c_str() : ("und_" + part).c_str());
  if (language) l.getDisplayLanguage(icu::Locale::getEnglish(), out);
  else l.getDisplayCountry(icu::Locale::getEnglish(), out);
  std::u32string s;
  for (char32_t c : toU32(out))
    if (c != U' ') s.push_back(c);
  return s;
}

// The order of year, month and day in a pattern, and the literal text between
// its first two fields.
void dateOrder(const std::u32string& pattern, std::string& order, std::u32string& separator) {
  bool quoted = false;
  int fieldsSeen = 0;
  char32_t last = 0;
  for (char32_t c : pattern) {
    if (c == U'\'') { quoted = !quoted; continue; }
    if (!quoted && isPatternLetter(c)) {
      if (c != last) {
        ++fieldsSeen;
        const char k = c == U'y' || c == U'Y' ? 'Y' : c == U'M' || c == U'L' ? 'M' : c == U'd' ? 'D' : 0;
        if (k && order.find(k) == std::string::npos) order.push_back(k);
      }
      last = c;
      continue;
    }
    last = 0;
    if (fieldsSeen == 1) separator.push_back(c);
  }
}

std::u32string digits(int64_t v) { return ascii(std::to_string(v)); }
std::u32string flag(bool v) { return v ? U"1" : U"0"; }

// Positive and negative subpatterns of a number pattern; without a negative
// subpattern both are the positive one.
std::pair<std::u32string, std::u32string> subpatterns(const std::u32string& p) {
  bool quoted = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'\'') quoted = !quoted;
    if (!quoted && p[i] == U';') return {p.substr(0, i), p.substr(i + 1)};
  }
  return {p, p};
}

std::u32string numberPattern(const icu::Locale& l, UNumberFormatStyle style, const std::string& name,
                             std::unique_ptr<icu::DecimalFormat>* keep = nullptr) {
  UErrorCode ec = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(l, style, ec));
  check(ec, name + ": number format");
  auto* d = dynamic_cast<icu::DecimalFormat*>(f.get());
  if (!d) stop(name + ": no decimal format");
  UnicodeString out;
  d->toPattern(out);
  if (keep) {
    f.release();
    keep->reset(d);
  }
  return toU32(out);
}

Record makeRecord(const std::string& moduleCode, const std::string& key, const std::string& icuName,
                  const std::string& pairKey, const char* script) {
  Record r;
  const LocaleSource src(icuName);
  const std::string lang = key.substr(0, 2), country = key.substr(3);
  const icu::Locale& loc = src.locale();
  const icu::Locale plain(icuName.c_str());
  UErrorCode ec = U_ZERO_ERROR;

  r[1] = displayName(lang, true);
  r[3] = displayName(country, false);
  r[0] = *r[1] + U"_" + *r[3];
  r[2] = ascii(moduleCode);
  r[4] = ascii(lang);
  r[5] = ascii(country);

  const std::u32string shortDate = src.pattern(date(kShort));
  std::string order;
  std::u32string separator;
  dateOrder(shortDate, order, separator);
  if (order == "MDY" || order == "DMY" || order == "YMD") r[6] = ascii(order);
  else stop(icuName + ": date order " + order + " of \"" + utf8(shortDate) + "\"");
  r[133] = separator;

  int32_t height = 0, width = 0;
  ulocdata_getPaperSize(icuName.c_str(), &height, &width, &ec);
  check(ec, icuName + ": paper size");
  if (height == 279 && width == 216) r[7] = U"LETTER";
  else if (height == 297 && width == 210) r[7] = U"A4";
  else stop(icuName + ": paper size " + std::to_string(height) + "x" + std::to_string(width));
  r[167] = digits(height);
  r[168] = digits(width);

  // Date and time patterns.
  const std::u32string glue = src.glue();
  for (const PatternField& f : kPatternFields) {
    std::u32string text;
    if (f.first.source == Source::Literal) {
      text = toU32(UnicodeString(f.first.text));
    } else if (f.first.source == Source::Joined) {
      text = translate(join(glue, U"\x01", U"\x02"), icuName);
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == 1 || text[i] == 2) text.replace(i, 1, text[i] == 1 ? U"%x" : U"%X");
    } else if (f.time.source != Source::None) {
      text = translate(join(glue, src.pattern(f.first), src.pattern(f.time)), icuName);
    } else {
      text = translate(src.pattern(f.first), icuName);
    }
    r[f.field] = text;
  }

  // Month, weekday, quarter and AM/PM names: the format set, then the
  // stand-alone set.
  icu::DateFormatSymbols symbols(loc, ec);
  check(ec, icuName + ": date symbols");
  using S = icu::DateFormatSymbols;
  struct NameSet {
    int first;
    int count;
    bool weekdays;
    bool quarters;
    S::DtContextType context;
    S::DtWidthType width;
  };
  const NameSet sets[] = {
      {39, 12, false, false, S::FORMAT, S::ABBREVIATED},     {51, 12, false, false, S::FORMAT, S::WIDE},
      {63, 12, false, false, S::STANDALONE, S::ABBREVIATED}, {75, 12, false, false, S::STANDALONE, S::WIDE},
      {87, 7, true, false, S::FORMAT, S::ABBREVIATED},       {94, 7, true, false, S::FORMAT, S::WIDE},
      {101, 7, true, false, S::STANDALONE, S::ABBREVIATED},  {108, 7, true, false, S::STANDALONE, S::WIDE},
      {115, 4, false, true, S::FORMAT, S::ABBREVIATED},      {119, 4, false, true, S::FORMAT, S::WIDE},
      {123, 4, false, true, S::STANDALONE, S::ABBREVIATED},  {127, 4, false, true, S::STANDALONE, S::WIDE},
  };
  for (const NameSet& set : sets) {
    int32_t n = 0;
    const UnicodeString* names = set.weekdays   ? symbols.getWeekdays(n, set.context, set.width)
                                 : set.quarters ? symbols.getQuarters(n, set.context, set.width)
                                                : symbols.getMonths(n, set.context, set.width);
    const int offset = set.weekdays ? 1 : 0;  // weekday names start at index 1, Sunday
    if (n < set.count + offset) stop(icuName + ": too few names");
    for (int i = 0; i < set.count; ++i) r[set.first + i] = toU32(names[i + offset]);
  }
  int32_t ampmCount = 0;
  const UnicodeString* ampm = symbols.getAmPmStrings(ampmCount);
  if (ampmCount < 2) stop(icuName + ": no AM/PM names");
  r[131] = toU32(ampm[0]);
  r[132] = toU32(ampm[1]);

  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(loc, ec));
  check(ec, icuName + ": calendar");
  switch (cal->getFirstDayOfWeek(ec)) {
    case UCAL_SUNDAY: r[134] = U"0"; break;
    case UCAL_MONDAY: r[134] = U"1"; break;
    case UCAL_SATURDAY: r[134] = U"6"; break;
    default: stop(icuName + ": first day of the week is none of Sunday, Monday, Saturday");
  }

  // Currency: absent where the region has none.
  UChar currency[4] = {};
  UErrorCode cec = U_ZERO_ERROR;
  const int32_t currencyLength = ucurr_forLocale(icuName.c_str(), currency, 4, &cec);
  const bool hasCurrency = U_SUCCESS(cec) && currencyLength == 3;
  const icu::DecimalFormatSymbols dfs(plain, ec);
  check(ec, icuName + ": number symbols");
  using D = icu::DecimalFormatSymbols;
  if (hasCurrency) {
    r[135] = toU32(UnicodeString(currency, 3));
    r[136] = toU32(dfs.getSymbol(D::kCurrencySymbol));
  }
  r[137] = toU32(dfs.getSymbol(D::kMonetarySeparatorSymbol));
  r[138] = toU32(dfs.getSymbol(D::kMonetaryGroupingSeparatorSymbol));
  r[141] = toU32(dfs.getSymbol(D::kMinusSignSymbol));
  r[152] = toU32(dfs.getSymbol(D::kDecimalSeparatorSymbol));
  r[153] = toU32(dfs.getSymbol(D::kGroupingSeparatorSymbol));
  r[156] = toU32(dfs.getSymbol(D::kMinusSignSymbol));

  std::unique_ptr<icu::NumberingSystem> ns(icu::NumberingSystem::createInstance(plain, ec));
  check(ec, icuName + ": numbering system");
  const bool nativeDigits = std::string(ns->getName()) != "latn";

  std::unique_ptr<icu::DecimalFormat> currencyFormat, decimalFormat;
  const std::u32string currencyPattern = numberPattern(plain, UNUM_CURRENCY, icuName, &currencyFormat);
  const std::u32string accountingPattern = numberPattern(plain, UNUM_CURRENCY_ACCOUNTING, icuName);
  const std::u32string decimalPattern = numberPattern(plain, UNUM_DECIMAL, icuName, &decimalFormat);
  const std::u32string percentPattern = numberPattern(plain, UNUM_PERCENT, icuName);

  const std::u32string positive = subpatterns(currencyPattern).first;
  const size_t sign = positive.find(0xA4), number = positive.find_first_of(U"#0");
  const auto [accountingPositive, accountingNegative] = subpatterns(accountingPattern);
  const auto [decimalPositive, decimalNegative] = subpatterns(decimalPattern);
  const auto isBlank = [](char32_t c) { return c == U' ' || c == 0xA0 || c == 0x202F; };
  bool blankBetween = false;
  if (sign != std::u32string::npos && number != std::u32string::npos) {
    const size_t from = std::min(sign, number), to = std::max(sign, number);
    for (size_t i = from; i < to; ++i) blankBetween = blankBetween || isBlank(positive[i]);
    if (sign > number) {
      const size_t lastDigit = positive.find_last_of(U"#0");
      blankBetween = false;
      for (size_t i = lastDigit; i < sign; ++i) blankBetween = blankBetween || isBlank(positive[i]);
    }
  }
  const auto minusAfter = [](const std::u32string& negative) {
    const size_t minus = negative.find(U'-'), lastDigit = negative.find_last_of(U"#0");
    return minus != std::u32string::npos && lastDigit != std::u32string::npos && minus > lastDigit;
  };

  r[139] = digits(currencyFormat->getGroupingSize());
  r[142] = digits(currencyFormat->getMinimumFractionDigits());
  r[143] = digits(currencyFormat->getMaximumFractionDigits());
  r[144] = flag(sign != std::u32string::npos && number != std::u32string::npos && sign < number);
  r[145] = flag(blankBetween);
  r[146] = flag(accountingNegative.find(U'(') != std::u32string::npos && accountingNegative != accountingPositive);
  r[147] = flag(minusAfter(subpatterns(currencyPattern).second));
  r[148] = flag(currencyFormat->isGroupingUsed());
  r[149] = flag(nativeDigits);
  r[150] = accountingPattern;
  r[151] = currencyPattern;
  r[154] = digits(decimalFormat->getGroupingSize());
  r[157] = flag(decimalNegative.find(U'(') != std::u32string::npos && decimalNegative != decimalPositive);
  r[158] = flag(minusAfter(decimalNegative));
  r[159] = digits(decimalFormat->getMinimumFractionDigits());
  r[160] = flag(nativeDigits);
  r[161] = digits(decimalFormat->getMinimumIntegerDigits());
  r[162] = flag(decimalFormat->isGroupingUsed());
  r[163] = decimalPositive;
  r[164] = decimalNegative;
  const auto [percentPositive, percentNegative] = subpatterns(percentPattern);
  r[165] = percentPositive;
  r[166] = percentNegative;

  r[169] = ascii(pairKey.substr(0, 2));
  r[170] = ascii(pairKey.substr(3));
  if (script) r[171] = ascii(script);
  return r;
}

// "<U" + at least four upper-case hexadecimal digits + ">" for every
// character outside 7-bit ASCII and for control characters.
std::string written(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U%04X>", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

std::string cLiteral(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

void writeModule(const std::string& folder, const ModuleKeys& m) {
  const std::string path = folder + "/records_" + m.code + ".cpp";
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) stop("cannot write " + path);
  std::fprintf(out,
               "// Generated by gen_locale_data from ICU %s; do not edit.\n"
               "#include \"locale_data.h\"\n\n"
               "extern \"C\" const LocaleDataRecord ZOVlocaleData%s[%zu] = {\n",
               U_ICU_VERSION, m.code, m.keys.size());
  for (const char* key : m.keys) {
    std::string icuName = key, pairKey = key;
    const char* script = nullptr;
    for (const CloneKey& c : kClones)
      if (icuName == c.key) icuName = pairKey = c.source;
    for (const ScriptKey& s : kScripts)
      if (icuName == s.key) {
        script = s.script;
        icuName = icuName.substr(0, 2) + "_" + s.script + icuName.substr(2);
      }
    const Record r = makeRecord(m.code, key, icuName, pairKey, script);
    std::fprintf(out, "{{ // %s\n", key);
    for (int i = 0; i < kFields; ++i) {
      if (!r[i]) {
        std::fprintf(out, "{},\n");
        continue;
      }
      const std::string w = written(*r[i]);
      std::fprintf(out, "{%zu,%s},\n", w.size(), cLiteral(w).c_str());
    }
    std::fprintf(out, "}},\n");
  }
  std::fprintf(out, "};\n\nextern \"C\" const uint64_t ZOVlocaleData%sCount = %zu;\n", m.code, m.keys.size());
  if (std::fclose(out) != 0) stop("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (U_ICU_VERSION_MAJOR_NUM != 72) {
    std::fprintf(stderr, "this generator needs ICU 72; found ICU %s\n", U_ICU_VERSION);
    return 3;
  }
  for (const ModuleKeys& m : kModules) writeModule(argv[1], m);
  return 0;
}
