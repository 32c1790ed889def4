// The Big5 table module against ICU's converter "windows-950-2000".
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "big5_table.h"
#include "data_fixture.h"

namespace {

// Looks a key up the way the table is laid out, but scans the whole bucket instead of relying on
// ascending keys, so a misordered bucket shows up only in the ordering test.
std::optional<uint32_t> find(const Big5HashTable& t, uint32_t key) {
  const Big5Bucket& b = t.buckets[key % t.bucketCount];
  for (uint64_t i = 0; i < b.count; ++i)
    if (b.pairs[i].key == key) return b.pairs[i].value;
  return std::nullopt;
}

class Big5Test : public datatest::DataTest {
 protected:
  // The base set-up comes first because loading the module needs the booted kernel.
  void SetUp() override {
    DataTest::SetUp();
    t = load<Big5TableHandle>("big5table");
    ASSERT_NE(t, nullptr);
    UErrorCode ec = U_ZERO_ERROR;
    cnv = ucnv_open("windows-950-2000", &ec);
    ASSERT_TRUE(U_SUCCESS(ec)) << u_errorName(ec);
  }
  void TearDown() override {
    // Tear-down also runs after a failed set-up, when the converter may not have been opened.
    if (cnv) ucnv_close(cnv);
    DataTest::TearDown();
  }
  // What the converter answers with its default settings.
  std::u16string toUnicode(uint32_t code) {
    // The lead byte goes first: 0xA440 becomes the bytes A4 40.
    const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    UChar out[8];
    UErrorCode ec = U_ZERO_ERROR;
    // The converter is shared by all calls in a test, so state left by the previous conversion is
    // cleared first.
    ucnv_reset(cnv);
    const int32_t n = ucnv_toUChars(cnv, out, 8, bytes, 2, &ec);
    return U_SUCCESS(ec) ? std::u16string(reinterpret_cast<char16_t*>(out), n) : u"";
  }
  // Converts one UTF-16 unit, so the code point must lie in the Basic Multilingual Plane and be no
  // surrogate.
  std::string fromUnicode(uint32_t cp) {
    const UChar u = static_cast<UChar>(cp);
    char out[8];
    UErrorCode ec = U_ZERO_ERROR;
    ucnv_reset(cnv);
    const int32_t n = ucnv_fromUChars(cnv, out, 8, &u, 1, &ec);
    return U_SUCCESS(ec) ? std::string(out, n) : "";
  }
  Big5TableHandle* t = nullptr;
  UConverter* cnv = nullptr;
};

TEST_F(Big5Test, HandleDescribesItsFourTables) {
  ASSERT_NE(t->hdr.realDestroy, nullptr);
  EXPECT_EQ(t->hdr.realDestroy(nullptr), 0u);  // BIG5TABLEDestroy accepts null
  EXPECT_EQ(t->ywin_ucs_table.bucketCount, 3942u);
  EXPECT_EQ(t->ucs_ywin_table.bucketCount, 3942u);
  // The OR is zero only if all three words are.
  EXPECT_EQ(t->ucs_ywin_stable.words[0] | t->ucs_ywin_stable.words[1] | t->ucs_ywin_stable.words[2], 0u);
}

TEST_F(Big5Test, EdgeCases) {
  EXPECT_EQ(find(t->ywin_ucs_table, 0xA440), 0x4E00u);
  const std::optional<uint32_t> back = find(t->ucs_ywin_table, 0x4E00);
  ASSERT_TRUE(back);
  // The value stores the bytes in swapped order: 0xA440 is held as 0x40A4.
  EXPECT_EQ(*back & 0xFF, 0xA4u);
  EXPECT_EQ(*back >> 8 & 0xFF, 0x40u);
  // The user-defined area: 0xFA40 opens the Private Use Area.
  EXPECT_EQ(find(t->ywin_ucs_table, 0xFA40), 0xE000u);
  EXPECT_EQ(find(t->ucs_ywin_table, 0xE000), 0x40FAu);
  // Lead bytes 0x81-0x8D start at U+EEC2; the ten codes before 0x814A are left out.
  EXPECT_EQ(find(t->ywin_ucs_table, 0x814A), 0xEEC2u);
  // Thirteen lead bytes with 157 trail bytes each make 2041 codes. Counted from U+EEB8, the last
  // one is 0xEEB8 + 2040 = 0xF6B0.
  EXPECT_EQ(find(t->ywin_ucs_table, 0x8DFE), 0xF6B0u);
  EXPECT_EQ(find(t->ywin_ucs_table, 0x8140), std::nullopt);
  EXPECT_EQ(find(t->ywin_ucs_table, 0x8149), std::nullopt);
  // The reverse table does hold the omitted codes: U+EEB8 leads to 0x8140, although the forward
  // look-up of 0x8140 finds nothing.
  EXPECT_EQ(find(t->ucs_ywin_table, 0xEEB8), 0x4081u);
  // The four box-drawing characters that two codes share go to the 0xF9 codes.
  const std::map<uint32_t, uint32_t> boxes = {{0x2550, 0xF9F9}, {0x255E, 0xF9E9}, {0x2561, 0xF9EB}, {0x256A, 0xF9EA}};
  for (const auto& [cp, code] : boxes) {
    // The expected value swaps the code's bytes, so 0xF9E9 is looked for as 0xE9F9.
    EXPECT_EQ(find(t->ucs_ywin_table, cp), (code >> 8) | (code & 0xFF) << 8) << std::hex << cp;
    EXPECT_EQ(find(t->ywin_ucs_table, code), cp);
  }
  const uint32_t* single = t->ywin_ucs_stable.entries;
  // The probes sit on both sides of each step: 167 maps to itself but 168 to a blank, and 255 to a
  // blank but 256 to 0.
  const std::map<uint32_t, uint32_t> singles = {{0, 0}, {1, 1}, {0x41, 0x41}, {167, 167}, {0xA8, 0x20},
                                                {255, 0x20}, {256, 0}, {0xA440, 0}, {65535, 0}};
  for (const auto& [c, u] : singles) EXPECT_EQ(single[c], u) << c;
}

TEST_F(Big5Test, BucketsHoldTheirKeysInOrder) {
  struct Case {
    const char* name;
    const Big5HashTable& table;
    uint64_t longest;
  };
  // The last number is the exact length of the longest bucket, so a change in the set of keys is
  // likely to need new figures here.
  for (const Case& c : {Case{"ywin_ucs", t->ywin_ucs_table, 8}, Case{"ucs_ywin", t->ucs_ywin_table, 10}}) {
    SCOPED_TRACE(c.name);
    uint64_t pairs = 0, longest = 0;
    for (uint64_t b = 0; b < c.table.bucketCount; ++b) {
      const Big5Bucket& bucket = c.table.buckets[b];
      pairs += bucket.count;
      longest = std::max(longest, bucket.count);
      for (uint64_t i = 0; i < bucket.count; ++i) {
        EXPECT_EQ(bucket.pairs[i].key % 3942, b);
        if (i) {
          // Strictly ascending keys also rule out duplicates within a bucket, and equal keys could
          // not be in different buckets.
          EXPECT_LT(bucket.pairs[i - 1].key, bucket.pairs[i].key);
        }
      }
    }
    // Both directions hold the same number of pairs, an average of 19710 / 3942 = 5 per bucket.
    EXPECT_EQ(pairs, 19710u);
    EXPECT_EQ(longest, c.longest);
  }
}

// Every double-byte code and every character of the Basic Multilingual Plane
// is answered as the converter answers it, but for the ten codes 0x8140-0x8149.
TEST_F(Big5Test, AgreesWithTheConverter) {
  int checked = 0;
  for (uint32_t code = 0x8100; code <= 0xFEFF; ++code) {
    const unsigned trail = code & 0xFF;
    // Trail bytes are 0x40-0x7E and 0xA1-0xFE, 63 + 94 = 157 for each lead byte.
    if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) continue;
    const std::optional<uint32_t> mine = find(t->ywin_ucs_table, code);
    const std::u16string icu = toUnicode(code);
    if (code >= 0x8140 && code <= 0x8149) {
      EXPECT_EQ(mine, std::nullopt);
      continue;
    }
    if (mine) {
      EXPECT_EQ(icu, std::u16string(1, static_cast<char16_t>(*mine))) << std::hex << code;
    } else {
      // By default the converter substitutes a character for an unmapped code instead of failing,
      // so a successful conversion may still mean "no mapping".
      EXPECT_TRUE(icu.empty() || icu.find(u'\uFFFD') != std::u16string::npos || icu.find(u'\x1A') != std::u16string::npos)
          << std::hex << code;
    }
    ++checked;
  }
  for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    // A lone surrogate is not a character and has no meaningful conversion.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::optional<uint32_t> mine = find(t->ucs_ywin_table, cp);
    const std::string icu = fromUnicode(cp);
    if (mine) {
      const std::string bytes{static_cast<char>(*mine & 0xFF), static_cast<char>(*mine >> 8 & 0xFF)};
      EXPECT_EQ(icu, bytes) << std::hex << cp;
    } else {
      // A single byte, the substitution byte, or nothing for a default-ignorable character.
      EXPECT_LT(icu.size(), 2u) << std::hex << cp;
    }
    ++checked;
  }
  // Guards against loops that skip too much: 126 lead bytes times 157, less the ten codes, give
  // 19772, and 65536 - 2048 characters give 63488, together 83260.
  EXPECT_GT(checked, 80000);
}

std::string readFile(const std::string& path) {
  // Binary mode keeps line ends as they are, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Big5Generator, RegeneratesTheCommittedPairs) {
  if (U_ICU_VERSION_MAJOR_NUM != 72) GTEST_SKIP() << "the pairs are generated from ICU 72; this is ICU " U_ICU_VERSION;
  const std::string out = ::testing::TempDir() + "big5_pairs.inc";
  // The quotes keep paths with blanks together in the shell.
  const std::string cmd = std::string("'") + GEN_BIG5_TABLE + "' '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string fresh = readFile(out), committed = readFile(BIG5_PAIRS_FILE);
  if (fresh != committed) {
    size_t line = 1;
    // Counts the line ends in the common prefix, which gives the line of the first difference. If
    // one text is a prefix of the other, counting stops at the end of the shorter.
    for (size_t i = 0; i < std::min(fresh.size(), committed.size()) && fresh[i] == committed[i]; ++i)
      if (fresh[i] == '\n') ++line;
    ADD_FAILURE() << "the generated pairs differ from " << BIG5_PAIRS_FILE << " from line " << line;
  }
  std::remove(out.c_str());
}

}  // namespace
