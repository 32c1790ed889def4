// The AVX2 and generic variants of the UTF-8 validation, counts and
// conversions give the same results, statuses and counts for every length
// from 0 to 300 and every alignment from 0 to 31, on well-formed text, on
// text with ill-formed pieces, and with targets of every size around the
// result's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "utf8_support.h"
#include "xq/status.h"
#include "xq/utf8.h"

namespace {

using namespace xq::utf;

// Well-formed text with ill-formed pieces let in at the given rate per
// thousand pieces (0: none): sequences cut short, stray bytes, and sequences
// that look whole but are overlong, surrogates or above U+10FFFF.
const std::string lookWhole[] = {"\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
                                 "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                                 "\xF5\x80\x80\x80", "\xC0\x80", "\xC1\xBF", "\xF8\x88\x80\x80\x80",
                                 "\xE2\x82\xAC\xAC", "\xC3\xA9\x80\x80\x80"};

std::string pool(std::mt19937& rng, int badPerMille) {
  std::string out;
  while (out.size() < 700) {
    if (static_cast<int>(rng() % 1000) >= badPerMille) {
      out += utf8test::randomText(rng, 1 + rng() % 8);
      continue;
    }
    switch (rng() % 3) {
      case 0: out += utf8test::illFormedTails()[rng() % utf8test::illFormedTails().size()]; break;
      case 1: out += lookWhole[rng() % std::size(lookWhole)]; break;
      default: out += utf8test::randomBytes(rng, 1 + rng() % 6); break;
    }
  }
  return out;
}

class Utf8Variants : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!avx2Supported()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  // Bytes of text placed at the given alignment.
  static const char* place(std::vector<char>& buf, const std::string& text, size_t align) {
    buf.assign(text.size() + 64, '\x55');
    char* p = buf.data() + (32 - reinterpret_cast<uintptr_t>(buf.data()) % 32) % 32 + align;
    std::memcpy(p, text.data(), text.size());
    return p;
  }
};

TEST_P(Utf8Variants, ValidationAndCountsAgree) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  const std::string text = pool(rng, GetParam());
  std::vector<char> buf;
  for (size_t align = 0; align < 32; ++align) {
    for (size_t n = 0; n <= 300; ++n) {
      const std::string piece = text.substr((align * 13) % 300, n);
      const char* p = place(buf, piece, align);
      const auto len = static_cast<int64_t>(n);
      int64_t offG = -2, offA = -2;
      ASSERT_EQ(validChars(genericUtf8Kernels, p, len, &offG), validChars(avx2Utf8Kernels, p, len, &offA))
          << testing::PrintToString(piece);
      ASSERT_EQ(offG, offA) << testing::PrintToString(piece);
      ASSERT_EQ(numChars(genericUtf8Kernels, p, len), numChars(avx2Utf8Kernels, p, len))
          << testing::PrintToString(piece);
      ASSERT_EQ(stepChars(genericUtf8Kernels, p, len), stepChars(avx2Utf8Kernels, p, len))
          << testing::PrintToString(piece);
    }
  }
}

TEST_P(Utf8Variants, ConversionsAgreeForEveryTargetSize) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 100);
  const std::string text = pool(rng, GetParam());
  std::vector<char> buf, ubuf;
  std::vector<uint8_t> outG(2000), outA(2000);
  for (size_t align = 0; align < 32; ++align) {
    for (size_t n = 0; n <= 300; ++n) {
      const std::string piece = text.substr((align * 7) % 300, n);
      const auto* p = reinterpret_cast<const uint8_t*>(place(buf, piece, align));
      const auto len = static_cast<int64_t>(n);
      // Every target size near the whole result and a few far below it.
      const int64_t full = 4 * len;
      for (int64_t cap : {full, full - 4, full - 36, full / 2, int64_t{130}, int64_t{33}}) {
        if (cap < 0) continue;
        int64_t wG = -1, wA = -1;
        std::fill(outG.begin(), outG.end(), 0xEE);
        std::fill(outA.begin(), outA.end(), 0xEE);
        ASSERT_EQ(toXQChar(genericUtf8Kernels, p, len, outG.data(), cap, &wG),
                  toXQChar(avx2Utf8Kernels, p, len, outA.data(), cap, &wA))
            << testing::PrintToString(piece) << " cap " << cap;
        ASSERT_EQ(wG, wA);
        ASSERT_EQ(outG, outA) << "nothing past the units written differs either";

        // Back: the units, with surrogates and large values let in.
        std::vector<uint8_t> units(outG.begin(), outG.begin() + wG);
        for (size_t u = 0; u + 4 <= units.size(); u += 4) {
          if (rng() % 97 == 0) {
            const uint32_t odd[] = {0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF, 0x7FFFFFFF};
            std::memcpy(&units[u], &odd[rng() % 5], 4);
          }
        }
        const std::vector<char> ubytes(units.begin(), units.end());
        const auto* up =
            reinterpret_cast<const uint8_t*>(place(ubuf, std::string(ubytes.begin(), ubytes.end()), align));
        const int64_t ulen = static_cast<int64_t>(units.size()) + static_cast<int64_t>(n % 4 == 3);  // a cut unit
        for (int64_t room : {len + 8, len, len - 1, len / 2, int64_t{40}, int64_t{31}}) {
          if (room < 0) continue;
          std::fill(outG.begin(), outG.end(), 0xEE);
          std::fill(outA.begin(), outA.end(), 0xEE);
          ASSERT_EQ(fromXQChar(genericUtf8Kernels, up, ulen, outG.data(), room, &wG),
                    fromXQChar(avx2Utf8Kernels, up, ulen, outA.data(), room, &wA))
              << testing::PrintToString(piece) << " room " << room;
          ASSERT_EQ(wG, wA);
          ASSERT_EQ(outG, outA);
        }
        const auto* xq = reinterpret_cast<const XQChar*>(units.data());
        ASSERT_EQ(genericUtf8Kernels.utf8Len(xq, wG / 4), avx2Utf8Kernels.utf8Len(xq, wG / 4));
      }
    }
  }
}

TEST_P(Utf8Variants, RepairAgreesForEveryTargetSize) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 200);
  const std::string text = pool(rng, GetParam());
  std::vector<char> buf, outG(3000), outA(3000);
  for (size_t align = 0; align < 32; ++align) {
    for (size_t n = 0; n <= 300; ++n) {
      const std::string piece = text.substr((align * 5) % 300, n);
      const char* p = place(buf, piece, align);
      const auto len = static_cast<int64_t>(n);
      const int32_t mode = static_cast<int32_t>(n % 3 == 0 ? 4 : 0);
      for (int64_t cap : {8 * len, len, len - 1, len / 2}) {
        if (cap < 0) continue;
        int64_t wG = -1, wA = -1;
        std::fill(outG.begin(), outG.end(), 'x');
        std::fill(outA.begin(), outA.end(), 'x');
        ASSERT_EQ(replaceInvalid(genericUtf8Kernels, p, len, outG.data(), cap, &wG, mode),
                  replaceInvalid(avx2Utf8Kernels, p, len, outA.data(), cap, &wA, mode))
            << testing::PrintToString(piece) << " cap " << cap;
        ASSERT_EQ(wG, wA);
        ASSERT_EQ(outG, outA);
      }
    }
  }
}

// Each ill-formed piece alone in well-formed text, at every place of the
// first vectors' worth of bytes.
TEST(Utf8VariantsPiece, EachIllFormedPieceAtEveryPlace) {
  if (!avx2Supported()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  std::vector<std::string> pieces(std::begin(lookWhole), std::end(lookWhole));
  for (const std::string& t : utf8test::illFormedTails()) pieces.push_back(t);
  const std::string before = utf8test::randomText(rng, 200);
  const std::string after[] = {utf8test::randomText(rng, 100), std::string(130, 'a')};
  std::vector<uint8_t> outG(4000), outA(4000);
  for (const std::string& piece : pieces) {
    for (int64_t at = 0; at <= 2 * 140 + 1; ++at) {
      const std::string text =
          before.substr(0, static_cast<size_t>(UTF8_BLENB(before.data(), at / 2))) + piece + after[at % 2];
      SCOPED_TRACE(testing::PrintToString(piece) + " at " + std::to_string(at));
      const auto n = static_cast<int64_t>(text.size());
      int64_t offG = -2, offA = -2, wG = -1, wA = -1;
      ASSERT_EQ(validChars(genericUtf8Kernels, text.data(), n, &offG), validChars(avx2Utf8Kernels, text.data(), n, &offA));
      ASSERT_EQ(offG, offA);
      ASSERT_EQ(numChars(genericUtf8Kernels, text.data(), n), numChars(avx2Utf8Kernels, text.data(), n));
      ASSERT_EQ(stepChars(genericUtf8Kernels, text.data(), n), stepChars(avx2Utf8Kernels, text.data(), n));
      const auto* p = reinterpret_cast<const uint8_t*>(text.data());
      ASSERT_EQ(toXQChar(genericUtf8Kernels, p, n, outG.data(), 4 * n, &wG),
                toXQChar(avx2Utf8Kernels, p, n, outA.data(), 4 * n, &wA));
      ASSERT_EQ(wG, wA);
      ASSERT_EQ(outG, outA);
      const auto* units = reinterpret_cast<const XQChar*>(outG.data());
      ASSERT_EQ(genericUtf8Kernels.utf8Len(units, wG / 4), avx2Utf8Kernels.utf8Len(units, wG / 4));
      auto* c = reinterpret_cast<char*>(outG.data());
      ASSERT_EQ(replaceInvalid(genericUtf8Kernels, text.data(), n, c, 4 * n, &wG, 0),
                replaceInvalid(avx2Utf8Kernels, text.data(), n, reinterpret_cast<char*>(outA.data()), 4 * n, &wA, 0));
      ASSERT_EQ(wG, wA);
      ASSERT_EQ(outG, outA);
    }
  }
}

// The rate of ill-formed pieces, per thousand pieces.
INSTANTIATE_TEST_SUITE_P(IllFormedRate, Utf8Variants, ::testing::Values(0, 30, 150, 500));

}  // namespace
