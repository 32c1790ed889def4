// The 27 locale-data modules and their records.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unicode/uversion.h>

#include "data_fixture.h"
#include "locale_data.h"
#include "xq/status.h"

using namespace xq;
using datatest::narrow;

namespace {

// The keys stand in the order of the module's table, which the loading test checks by address.
// Adding or moving a record means changing this list too.
struct ModuleKeys {
  std::string code;
  std::vector<std::string> keys;
};
// The order is not plain alphabetical: en_150 comes before en_001, and en_IN before en_IE. The
// module code need not be the language of its keys, as zt holds the zh keys.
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

// Reads by the stored length, not up to a terminator. An absent text comes back as an empty
// string, so tests that must tell the two apart use the next function.
std::string text(const LocaleDataString& s) { return s.text ? std::string(s.text, s.length) : std::string(); }
// Stricter than "empty": a zero length with a non-null pointer does not count as absent.
bool absent(const LocaleDataString& s) { return s.length == 0 && s.text == nullptr; }

class LocaleTest : public datatest::DataTest {
 protected:
  LocaleDataHandle* module(const std::string& code) { return load<LocaleDataHandle>("localedata_" + code); }

  // The length is passed explicitly, and the cast relies on XQChar having the same width as
  // char32_t.
  static XQStatus find(LocaleDataHandle* m, const std::u32string& key, const LocaleDataRecord** r) {
    return m->NLSLocaleDataLS(r, reinterpret_cast<const XQChar*>(key.data()), static_cast<int64_t>(key.size()));
  }
  // Every record of every module, by key.
  std::map<std::string, const LocaleDataRecord*> allRecords() {
    // The records belong to the loaded modules, so the pointers are good only until tear-down
    // releases those modules.
    std::map<std::string, const LocaleDataRecord*> out;
    for (const ModuleKeys& m : kModules) {
      LocaleDataHandle* h = module(m.code);
      if (!h) {
        ADD_FAILURE() << "localedata_" << m.code << " does not load";
        continue;
      }
      for (const std::string& k : m.keys) {
        const LocaleDataRecord* r = nullptr;
        // A key that is not found is left out without a failure of its own. The caller notices it
        // by comparing the size of the map with the expected 92.
        if (find(h, std::u32string(k.begin(), k.end()), &r) == 0) out[k] = r;
      }
    }
    return out;
  }
};

TEST_F(LocaleTest, EveryModuleLoadsByNameAndHoldsItsKeysInOrder) {
  size_t records = 0;
  for (const ModuleKeys& m : kModules) {
    SCOPED_TRACE(m.code);
    LocaleDataHandle* h = module(m.code);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(narrow(h->name), "localedata_" + m.code);
    // The eleven characters of "localedata_" and two letters fill places 0 to 12, which leaves
    // place 13 for the terminator.
    EXPECT_EQ(h->name[13], 0u);
    EXPECT_NE(h->pool, nullptr);
    EXPECT_EQ(h->hdr.realDestroy(nullptr), 0u);  // NLSLSDBDestroy accepts null
    const LocaleDataRecord* first = nullptr;
    for (size_t i = 0; i < m.keys.size(); ++i) {
      const LocaleDataRecord* r = nullptr;
      ASSERT_EQ(find(h, std::u32string(m.keys[i].begin(), m.keys[i].end()), &r), 0u) << m.keys[i];
      if (!i) first = r;
      // Comparing addresses shows that the records form one contiguous array in the listed order,
      // not merely that each key can be found.
      EXPECT_EQ(r, first + i) << m.keys[i] << " is not at its place in table order";
      // Field 2 is the module's code, not the language of the key: for zh_TW it holds "zt".
      EXPECT_EQ(text(r->field[2]), m.code);
      ++records;
    }
  }
  // The total catches a key dropped from the list above, which the loop alone would not notice.
  EXPECT_EQ(records, 92u);
}

TEST_F(LocaleTest, LookUpEdgeCases) {
  struct Case {
    std::string module;
    std::u32string key;
    const char* found;  // key of the record found, or null
  };
  // The expected answers fit a match on five characters in which "-" is as good as "_" and letter
  // case counts. So es_41 reaches es_419 and en_USA reaches en_US, while en_U is too short and
  // en_us differs in case. The wide characters in the last row have the low bytes 0x65, 0x55 and
  // 0x53, the letters e, U and S.
  const Case cases[] = {
      {"en", U"en_US", "en_US"}, {"en", U"en-US", "en_US"},   {"en", U"en_U", nullptr},
      {"es", U"es_41", "es_419"}, {"es", U"es_419", "es_419"}, {"en", U"en_00", "en_001"},
      {"zt", U"zh_TW", "zh_TW"}, {"pl", U"pl_XX", "pl_XX"},   {"en", U"en_us", nullptr},
      {"en", U"", nullptr},       {"en", U"en_USA", "en_US"},  {"en", U"en_US_POSIX", "en_US"},
      {"en", U"fr_FR", nullptr},
      // Characters above U+00FF never match, even where their low byte would.
      {"en", U"\u0165n_US", nullptr}, {"en", U"en_\u0155S", nullptr}, {"en", std::u32string(U"en_U") + char32_t(0x10053), nullptr},
  };
  for (const Case& c : cases) {
    // The trace gives the key's length because the key itself is UTF-32 and cannot be appended to
    // 8-bit text.
    SCOPED_TRACE(c.module + " " + std::to_string(c.key.size()) + " characters");
    LocaleDataHandle* h = module(c.module);
    ASSERT_NE(h, nullptr);
    const LocaleDataRecord* r = nullptr;
    const XQStatus st = find(h, c.key, &r);
    if (!c.found) {
      EXPECT_EQ(st, XQS_LOCALE_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(st, 0u);
    // Rebuilding the key from the record shows which record was found, not just that there was
    // one.
    EXPECT_EQ(text(r->field[4]) + "_" + text(r->field[5]), c.found);
  }
  LocaleDataHandle* zt = module("zt");
  const LocaleDataRecord* r = nullptr;
  ASSERT_EQ(find(zt, U"zh_TW", &r), 0u);
  EXPECT_EQ(text(r->field[2]), "zt");
  LocaleDataHandle* pl = module("pl");
  ASSERT_EQ(find(pl, U"pl_XX", &r), 0u);
  // The record for pl_XX names pl and PL as the source of its data, while its own key fields keep
  // XX.
  EXPECT_EQ(text(r->field[169]), "pl");
  EXPECT_EQ(text(r->field[170]), "PL");
  // A short key is refused before anything is read; a long one needs a record slot and a key.
  EXPECT_EQ(pl->NLSLocaleDataLS(nullptr, nullptr, 4), XQS_LOCALE_NOT_FOUND);
  // A negative length counts as short, so it gives "not found" and not "invalid".
  EXPECT_EQ(pl->NLSLocaleDataLS(nullptr, nullptr, -1), XQS_LOCALE_NOT_FOUND);
  EXPECT_EQ(pl->NLSLocaleDataLS(nullptr, reinterpret_cast<const XQChar*>(U"pl_PL"), 5), XQS_INVALID);
  EXPECT_EQ(pl->NLSLocaleDataLS(&r, nullptr, 5), XQS_INVALID);
}

// The date order of a "%" pattern: the order of its year, month and day.
std::string orderOf(const std::string& pattern) {
  std::string order;
  // Stopping one short of the end keeps a final "%" from being read as the start of a pair.
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // Moves past the letter as well, so "%%" is consumed as one pair. In "%#b" the character taken
    // is "#", which matches nothing, so that form adds no month.
    const char c = pattern[++i];
    const char k = c == 'Y' || c == 'y' ? 'Y' : c == 'O' || c == 'm' || c == 'b' || c == 'B' ? 'M'
                   : c == 'E' || c == 'd'                                                 ? 'D'
                                                                                          : 0;
    // Only the first appearance of each part counts. "%O/%E/%y" gives M, D, Y, hence "MDY".
    if (k && order.find(k) == std::string::npos) order.push_back(k);
  }
  return order;
}

// Checks of every record: the written form, the fixed absences and pairs.
TEST_F(LocaleTest, EveryRecordIsWellFormed) {
  // The keys that carry a script code in field 171. For every other key that field must be absent.
  const std::map<std::string, std::string> scripts = {{"zh_HK", "Hant"}, {"zh_MO", "Hant"}, {"zh_TW", "Hant"},
                                                      {"sr_BA", "Cyrl"}, {"sr_ME", "Cyrl"}, {"sr_RS", "Cyrl"},
                                                      {"bs_BA", "Latn"}};
  // Keys whose data come from another locale. Fields 169 and 170 must name that source, so en_CB
  // is expected to show en_US there.
  const std::map<std::string, std::string> clones = {
      {"en_CB", "en_US"}, {"pl_XX", "pl_PL"}, {"ar_IN", "ar_AE"}, {"fa_IN", "fa_IR"}};
  // These keys have a number as region instead of a country, and their currency code and symbol
  // must be absent.
  const std::set<std::string> noCurrency = {"en_150", "en_001", "es_419", "ar_001"};
  const auto records = allRecords();
  // Stops here if a record is missing, because the later look-ups by key throw when the key is not
  // in the map.
  ASSERT_EQ(records.size(), 92u);
  for (const auto& [key, r] : records) {
    SCOPED_TRACE(key);
    for (int f = 0; f < LOCALE_DATA_FIELDS; ++f) {
      const LocaleDataString& s = r->field[f];
      // The rule works both ways: a field listed here must be absent, and any other field must be
      // present.
      const bool mustBeAbsent = f == 140 || f == 155 || f >= 193 || (f == 171 && !scripts.count(key)) ||
                                ((f == 135 || f == 136) && noCurrency.count(key));
      if (mustBeAbsent) {
        EXPECT_TRUE(absent(s)) << "field " << f;
        continue;
      }
      if (absent(s)) {
        ADD_FAILURE() << "field " << f << " is absent";
        continue;
      }
      // A null pointer with a nonzero length passes the absence test above, so it has to be
      // stopped before strlen reads it.
      ASSERT_NE(s.text, nullptr);
      // Equality shows that the text is terminated right after its counted length and holds no
      // zero byte before that.
      EXPECT_EQ(std::strlen(s.text), s.length) << "field " << f;
      // 7-bit printable ASCII; escapes of four or more upper-case digits of
      // a code point outside ASCII that is no surrogate.
      const std::string t = text(s);
      for (size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "field " << f << " byte " << i;
        // A "<" without a following U is ordinary text and needs no further check.
        if (t.compare(i, 2, "<U") != 0) continue;
        size_t j = i + 2;
        uint32_t cp = 0;
        // Lower-case digits end the run early, so the test for ">" then fails. In "<U00A0>" the
        // run takes four digits and gives 0xA0.
        while (j < t.size() && (std::isdigit(static_cast<unsigned char>(t[j])) || (t[j] >= 'A' && t[j] <= 'F')))
          cp = cp * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(t[j])) ? t[j] - '0' : t[j] - 'A' + 10), ++j;
        ASSERT_TRUE(j < t.size() && t[j] == '>' && j - i - 2 >= 4) << "field " << f << ": " << t;
        // A character below 0x80 must be written directly, so an escape for one is an error even
        // if well formed.
        EXPECT_TRUE(cp >= 0x80 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) << "field " << f << ": " << t;
        // Continues from the closing ">", so the digits of the escape are not examined again.
        i = j;
      }
    }
    EXPECT_EQ(text(r->field[4]) + "_" + text(r->field[5]), key);
    const std::string pair = clones.count(key) ? clones.at(key) : key;
    EXPECT_EQ(text(r->field[169]) + "_" + text(r->field[170]), pair);
    if (scripts.count(key)) {
      EXPECT_EQ(text(r->field[171]), scripts.at(key));
    }
    // The stored date order is checked against the record's own pattern in field 9, so the two
    // cannot drift apart.
    EXPECT_EQ(text(r->field[6]), orderOf(text(r->field[9]))) << text(r->field[9]);
    const std::string paper = text(r->field[7]);
    EXPECT_TRUE(paper == "LETTER" || paper == "A4") << paper;
    // The text is height by width: 279x216 for LETTER and 297x210 for A4.
    EXPECT_EQ(text(r->field[167]) + "x" + text(r->field[168]), paper == "LETTER" ? "279x216" : "297x210");
    const std::string first = text(r->field[134]);
    EXPECT_TRUE(first == "0" || first == "1" || first == "6") << first;
    // The display name is made of two other fields: "English" and "UnitedStates" give
    // "English_UnitedStates".
    EXPECT_EQ(text(r->field[0]), text(r->field[1]) + "_" + text(r->field[3]));
  }
  struct Fact {
    const char* key;
    int field;
    const char* value;
  };
  // Fixed values for what the general checks cannot decide, such as which paper size or first
  // weekday is right for a country. The record en_CB takes its data from en_US but keeps its own
  // code in its display name.
  const Fact facts[] = {
      {"en_US", 6, "MDY"}, {"en_US", 7, "LETTER"}, {"en_US", 134, "0"}, {"en_GB", 6, "DMY"},
      {"en_GB", 7, "A4"},  {"en_GB", 134, "1"},     {"ja_JP", 6, "YMD"}, {"fa_IR", 134, "6"},
      {"es_MX", 7, "LETTER"}, {"fa_IN", 134, "6"}, {"en_CB", 0, "English_CB"},
  };
  for (const Fact& f : facts) EXPECT_EQ(text(records.at(f.key)->field[f.field]), f.value) << f.key << " " << f.field;
}

TEST_F(LocaleTest, EnUsCarriesEveryGivenValue) {
  LocaleDataHandle* h = module("en");
  ASSERT_NE(h, nullptr);
  const LocaleDataRecord* r = nullptr;
  ASSERT_EQ(find(h, U"en_US", &r), 0u);
  // Only the fields given here are compared. Gaps such as 25-28, 33-37 and 177-180 are left to the
  // general checks.
  std::map<int, std::string> given = {
      {0, "English_UnitedStates"}, {1, "English"}, {2, "en"}, {3, "UnitedStates"}, {4, "en"}, {5, "US"},
      {6, "MDY"}, {7, "LETTER"}, {8, "%B %E, %Y"}, {9, "%O/%E/%y"}, {10, "%b %E, %Y"}, {11, "%B %E, %Y"},
      {12, "%A, %B %E, %Y"}, {13, "%a, %b %E, %Y"}, {14, "%B %Y"}, {15, "%b %Y"}, {16, "%B %E"},
      {17, "%b %E"}, {18, "%Y"}, {19, "%y"}, {20, "%Q %Y"}, {21, "%q %Y"}, {22, "week %U of %Y"},
      {23, "W%U %y"}, {24, "%B %E, %Y, %I:%M:%S<U00A0>%p"}, {29, "%I:%M:%S<U00A0>%p"}, {30, "%H:%M:%S"},
      {31, "%I:%M<U00A0>%p"}, {32, "%I:%M:%S<U00A0>%p %Z"}, {38, "%x, %X"},
      {131, "AM"}, {132, "PM"}, {133, "/"}, {134, "0"}, {135, "USD"}, {136, "$"}, {137, "."}, {138, ","},
      {139, "3"}, {141, "-"}, {142, "2"}, {143, "2"}, {144, "1"}, {145, "0"}, {146, "1"}, {147, "0"},
      {148, "1"}, {149, "0"}, {150, "<U00A4>#,##0.00;(<U00A4>#,##0.00)"}, {151, "<U00A4>#,##0.00"},
      {152, "."}, {153, ","}, {154, "3"}, {156, "-"}, {157, "0"}, {158, "0"}, {159, "0"}, {160, "0"},
      {161, "1"}, {162, "1"}, {163, "#,##0.###"}, {164, "#,##0.###"}, {165, "#,##0%"}, {166, "#,##0%"},
      {167, "279"}, {168, "216"}, {169, "en"}, {170, "US"}, {172, "%#b"}, {173, "%E"}, {174, "%H:%M:%S"},
      {175, "%H:%M"}, {176, "%H"}, {181, "%d"}, {182, "%#b"}, {183, "%y"}, {184, "%Y"}, {185, "%d%#b"},
      {186, "%#b%y"}, {187, "%#b%Y"}, {188, "%d%#b%y"}, {189, "%d%#b%Y"}, {190, "%d%#b%Y %H"},
      {191, "%d%#b%Y %H:%M"}, {192, "%d%#b%Y %H:%M:%S"},
  };
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const char* quarters[] = {"1st quarter", "2nd quarter", "3rd quarter", "4th quarter"};
  // Offset 0 is the format set and 24 the stand-alone set. Each holds twelve abbreviated names and
  // then twelve full ones, so full stand-alone names start at 51 + 24 = 75.
  for (int set : {0, 24}) {
    for (int i = 0; i < 12; ++i) {
      given[39 + set + i] = std::string(months[i]).substr(0, 3);
      given[51 + set + i] = months[i];
    }
  }
  // The same scheme with seven names: a set takes 14 fields, and the last one is 94 + 14 + 6 =
  // 114.
  for (int set : {0, 14}) {
    for (int i = 0; i < 7; ++i) {
      given[87 + set + i] = std::string(days[i]).substr(0, 3);
      given[94 + set + i] = days[i];
    }
  }
  // Quarters take eight fields per set, which ends at 119 + 8 + 3 = 130.
  for (int set : {0, 8}) {
    for (int i = 0; i < 4; ++i) {
      given[115 + set + i] = "Q" + std::to_string(i + 1);
      given[119 + set + i] = quarters[i];
    }
  }
  for (const auto& [field, value] : given) EXPECT_EQ(text(r->field[field]), value) << "field " << field;
  EXPECT_TRUE(absent(r->field[171]));
}

// Line ends are dropped, and a file that cannot be opened yields no lines, just as an empty one
// does.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The generator's output from ICU equals the committed records; a difference
// is reported by its record and field.
TEST(LocaleGenerator, RegeneratesTheCommittedRecords) {
  if (U_ICU_VERSION_MAJOR_NUM != 72) GTEST_SKIP() << "the records are generated from ICU 72; this is ICU " U_ICU_VERSION;
  const std::filesystem::path out = std::filesystem::path(::testing::TempDir()) / "locale_records";
  // The generator writes one file per module into this directory, which is therefore made before
  // it runs.
  std::filesystem::create_directories(out);
  const std::string cmd = std::string("'") + GEN_LOCALE_DATA + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const ModuleKeys& m : kModules) {
    const std::string name = "records_" + m.code + ".cpp";
    const auto fresh = linesOf((out / name).string());
    const auto committed = linesOf(std::string(LOCALE_RECORDS_DIR) + "/" + name);
    std::string record = "(none)";
    int field = -1;
    // Runs to the end of the longer file, with "(end)" standing in for the shorter, so surplus
    // lines at the end are reported too.
    for (size_t i = 0; i < std::max(fresh.size(), committed.size()); ++i) {
      const std::string a = i < fresh.size() ? fresh[i] : "(end)", b = i < committed.size() ? committed[i] : "(end)";
      // Position is tracked in the committed file. A line starting with "{{ // " names the record
      // and sets the count to 0, and the next line raises it to 1, so the message subtracts one to
      // call that line field 0.
      if (b.rfind("{{ // ", 0) == 0) {
        record = b.substr(6);
        field = 0;
      } else if (field >= 0) {
        ++field;
      }
      if (a != b) {
        ADD_FAILURE() << name << ": record " << record << ", field " << field - 1 << " differs: generated " << a
                      << ", committed " << b;
        // One report per file is enough, since an inserted or missing line would make the lines
        // after it differ as well.
        break;
      }
    }
  }
  std::filesystem::remove_all(out);
}

}  // namespace
