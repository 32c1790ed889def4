// Every vector variant of the UTF-8 validation, counts and conversions that
// this processor runs gives the generic variant's results, statuses and
// counts for every length from 0 to 300 and every alignment from 0 to 31, on
// well-formed text, on text with ill-formed pieces, and with targets of
// every size around the result's; and the validation gives the answer of
// the encoding's rules on each of its edge cases wherever it stands.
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

// A vector variant (its index in utf8VectorVariants) this processor runs;
// the test is skipped where it does not.
class VariantTest {
 protected:
  static bool choose(size_t index) {
    variant_ = &utf8VectorVariants[index];
    return variant_->supported();
  }
  static const Utf8Kernels& v() { return *variant_->kernels; }
  static std::string skipReason() { return std::string("no ") + variant_->name + " on this processor"; }

 private:
  static inline const Utf8Variant* variant_ = nullptr;
};

std::string variantName(size_t index) { return utf8VectorVariants[index].name; }

class Utf8Variants : public VariantTest, public ::testing::TestWithParam<std::tuple<size_t, int>> {
 protected:
  void SetUp() override {
    if (!choose(std::get<0>(GetParam()))) GTEST_SKIP() << skipReason();
  }
  static int rate() { return std::get<1>(GetParam()); }
  // Bytes of text placed at the given alignment.
  static const char* place(std::vector<char>& buf, const std::string& text, size_t align) {
    buf.assign(text.size() + 64, '\x55');
    char* p = buf.data() + (32 - reinterpret_cast<uintptr_t>(buf.data()) % 32) % 32 + align;
    std::memcpy(p, text.data(), text.size());
    return p;
  }
};

TEST_P(Utf8Variants, ValidationAndCountsAgree) {
  std::mt19937 rng(static_cast<unsigned>(rate()));
  const std::string text = pool(rng, rate());
  std::vector<char> buf;
  for (size_t align = 0; align < 32; ++align) {
    for (size_t n = 0; n <= 300; ++n) {
      const std::string piece = text.substr((align * 13) % 300, n);
      const char* p = place(buf, piece, align);
      const auto len = static_cast<int64_t>(n);
      int64_t offG = -2, offV = -2;
      ASSERT_EQ(validChars(genericUtf8Kernels, p, len, &offG), validChars(v(), p, len, &offV))
          << testing::PrintToString(piece);
      ASSERT_EQ(offG, offV) << testing::PrintToString(piece);
      ASSERT_EQ(numChars(genericUtf8Kernels, p, len), numChars(v(), p, len))
          << testing::PrintToString(piece);
      ASSERT_EQ(stepChars(genericUtf8Kernels, p, len), stepChars(v(), p, len))
          << testing::PrintToString(piece);
    }
  }
}

TEST_P(Utf8Variants, ConversionsAgreeForEveryTargetSize) {
  std::mt19937 rng(static_cast<unsigned>(rate()) + 100);
  const std::string text = pool(rng, rate());
  std::vector<char> buf, ubuf;
  std::vector<uint8_t> outG(2000), outV(2000);
  for (size_t align = 0; align < 32; ++align) {
    for (size_t n = 0; n <= 300; ++n) {
      const std::string piece = text.substr((align * 7) % 300, n);
      const auto* p = reinterpret_cast<const uint8_t*>(place(buf, piece, align));
      const auto len = static_cast<int64_t>(n);
      // Every target size near the whole result and a few far below it.
      const int64_t full = 4 * len;
      for (int64_t cap : {full, full - 4, full - 36, full / 2, int64_t{130}, int64_t{33}}) {
        if (cap < 0) continue;
        int64_t wG = -1, wV = -1;
        std::fill(outG.begin(), outG.end(), 0xEE);
        std::fill(outV.begin(), outV.end(), 0xEE);
        ASSERT_EQ(toXQChar(genericUtf8Kernels, p, len, outG.data(), cap, &wG),
                  toXQChar(v(), p, len, outV.data(), cap, &wV))
            << testing::PrintToString(piece) << " cap " << cap;
        ASSERT_EQ(wG, wV);
        ASSERT_EQ(outG, outV) << "nothing past the units written differs either";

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
          std::fill(outV.begin(), outV.end(), 0xEE);
          ASSERT_EQ(fromXQChar(genericUtf8Kernels, up, ulen, outG.data(), room, &wG),
                    fromXQChar(v(), up, ulen, outV.data(), room, &wV))
              << testing::PrintToString(piece) << " room " << room;
          ASSERT_EQ(wG, wV);
          ASSERT_EQ(outG, outV);
        }
        const auto* xq = reinterpret_cast<const XQChar*>(units.data());
        ASSERT_EQ(genericUtf8Kernels.utf8Len(xq, wG / 4), v().utf8Len(xq, wG / 4));
      }
    }
  }
}

TEST_P(Utf8Variants, RepairAgreesForEveryTargetSize) {
  std::mt19937 rng(static_cast<unsigned>(rate()) + 200);
  const std::string text = pool(rng, rate());
  std::vector<char> buf, outG(3000), outV(3000);
  for (size_t align = 0; align < 32; ++align) {
    for (size_t n = 0; n <= 300; ++n) {
      const std::string piece = text.substr((align * 5) % 300, n);
      const char* p = place(buf, piece, align);
      const auto len = static_cast<int64_t>(n);
      const int32_t mode = static_cast<int32_t>(n % 3 == 0 ? 4 : 0);
      for (int64_t cap : {8 * len, len, len - 1, len / 2}) {
        if (cap < 0) continue;
        int64_t wG = -1, wV = -1;
        std::fill(outG.begin(), outG.end(), 'x');
        std::fill(outV.begin(), outV.end(), 'x');
        ASSERT_EQ(replaceInvalid(genericUtf8Kernels, p, len, outG.data(), cap, &wG, mode),
                  replaceInvalid(v(), p, len, outV.data(), cap, &wV, mode))
            << testing::PrintToString(piece) << " cap " << cap;
        ASSERT_EQ(wG, wV);
        ASSERT_EQ(outG, outV);
      }
    }
  }
}

// Each ill-formed piece alone in well-formed text, at every place of the
// first vectors' worth of bytes.
class Utf8VariantPlaces : public VariantTest, public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    if (!choose(GetParam())) GTEST_SKIP() << skipReason();
  }
};

TEST_P(Utf8VariantPlaces, EachIllFormedPieceAtEveryPlace) {
  std::mt19937 rng(5);
  std::vector<std::string> pieces(std::begin(lookWhole), std::end(lookWhole));
  for (const std::string& t : utf8test::illFormedTails()) pieces.push_back(t);
  const std::string before = utf8test::randomText(rng, 200);
  const std::string after[] = {utf8test::randomText(rng, 100), std::string(130, 'a')};
  std::vector<uint8_t> outG(4000), outV(4000);
  for (const std::string& piece : pieces) {
    for (int64_t at = 0; at <= 2 * 140 + 1; ++at) {
      const std::string text =
          before.substr(0, static_cast<size_t>(UTF8_BLENB(before.data(), at / 2))) + piece + after[at % 2];
      SCOPED_TRACE(testing::PrintToString(piece) + " at " + std::to_string(at));
      const auto n = static_cast<int64_t>(text.size());
      int64_t offG = -2, offV = -2, wG = -1, wV = -1;
      ASSERT_EQ(validChars(genericUtf8Kernels, text.data(), n, &offG), validChars(v(), text.data(), n, &offV));
      ASSERT_EQ(offG, offV);
      ASSERT_EQ(numChars(genericUtf8Kernels, text.data(), n), numChars(v(), text.data(), n));
      ASSERT_EQ(stepChars(genericUtf8Kernels, text.data(), n), stepChars(v(), text.data(), n));
      const auto* p = reinterpret_cast<const uint8_t*>(text.data());
      ASSERT_EQ(toXQChar(genericUtf8Kernels, p, n, outG.data(), 4 * n, &wG),
                toXQChar(v(), p, n, outV.data(), 4 * n, &wV));
      ASSERT_EQ(wG, wV);
      ASSERT_EQ(outG, outV);
      const auto* units = reinterpret_cast<const XQChar*>(outG.data());
      ASSERT_EQ(genericUtf8Kernels.utf8Len(units, wG / 4), v().utf8Len(units, wG / 4));
      auto* c = reinterpret_cast<char*>(outG.data());
      ASSERT_EQ(replaceInvalid(genericUtf8Kernels, text.data(), n, c, 4 * n, &wG, 0),
                replaceInvalid(v(), text.data(), n, reinterpret_cast<char*>(outV.data()), 4 * n, &wV, 0));
      ASSERT_EQ(wG, wV);
      ASSERT_EQ(outG, outV);
    }
  }
}

// Text of one- and two-byte characters, several vector steps long and with
// a run of ASCII longer than a step, which a check may take by rules of its
// own: each ill-formed piece, and characters of three and four bytes, at
// every place of its first steps, the text ending at its own end, right
// after the piece, or a step later.
TEST_P(Utf8VariantPlaces, ShortCharacterTextWithEachPieceAtEveryPlace) {
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 800) {
    if (text.size() >= 300 && text.size() < 310) text += std::string(300, 'x');
    text += rng() % 4 ? std::string(1, static_cast<char>('a' + rng() % 26)) : utf8test::encode(0x80 + rng() % 0x780);
  }
  std::vector<std::string> pieces(std::begin(lookWhole), std::end(lookWhole));
  for (const std::string& t : utf8test::illFormedTails()) pieces.push_back(t);
  for (const char* character : {"\xDF\xBF", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) pieces.emplace_back(character);
  for (const std::string& piece : pieces) {
    for (int64_t at = 0; at <= 460; ++at) {
      const auto head = static_cast<size_t>(UTF8_BLENB(text.data(), at));
      const std::string whole = text.substr(0, head) + piece + text.substr(head);
      const size_t pieceEnd = head + piece.size();
      for (size_t n : {whole.size(), pieceEnd,
                       pieceEnd + static_cast<size_t>(UTF8_BLENB(whole.data() + pieceEnd, 130))}) {
        SCOPED_TRACE(testing::PrintToString(piece) + " at " + std::to_string(head) + ", " + std::to_string(n) +
                     " bytes");
        const auto len = static_cast<int64_t>(n);
        int64_t offG = -2, offV = -2;
        ASSERT_EQ(validChars(v(), whole.data(), len, &offV), validChars(genericUtf8Kernels, whole.data(), len, &offG));
        ASSERT_EQ(offV, offG);
      }
    }
  }
}

// The encoding's edge cases, each with whether it is well-formed: both
// ends of each sequence length and of the ranges around the surrogates,
// each of those sequences cut short after each of its bytes, surrogates,
// overlong forms, values above U+10FFFF, and bytes that never occur.
struct Edge {
  std::string bytes;
  bool wellFormed;
};

std::vector<Edge> edgeCases() {
  std::vector<Edge> edges;
  for (uint32_t cp : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFu, 0x1000u, 0xCFFFu, 0xD000u, 0xD7FFu, 0xE000u,
                      0xFFFDu, 0xFFFFu, 0x10000u, 0x3FFFFu, 0x40000u, 0xFFFFFu, 0x100000u, 0x10FFFFu}) {
    const std::string whole = utf8test::encode(cp);
    edges.push_back({whole, true});
    for (size_t k = 1; k < whole.size(); ++k) edges.push_back({whole.substr(0, k), false});
  }
  for (uint32_t cp : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0x13FFFFu, 0x140000u, 0x1FFFFFu})
    edges.push_back({utf8test::encode(cp), false});
  for (const char* bad : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
                          "\xF0\x8F\xBF\xBF", "\x80", "\xBF", "\xC3\xA9\x80", "\xE2\x82\xAC\x80",
                          "\xF0\x9F\x98\x80\x80", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80",
                          "\xFE", "\xFF"})
    edges.push_back({bad, false});
  return edges;
}

// Each edge case after every number of characters of filler text that
// brings it to within the first 140 bytes, then filler of a few lengths,
// so that it and the text's end fall at every place of the vector blocks.
// The generic variant gives the rules' answer, each vector variant the
// generic one's; and none reads a byte past the text's end.
TEST_P(Utf8VariantPlaces, EachEdgeCaseOfTheEncodingAtEveryPlace) {
  const std::string fillers[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // Each text ends where an unreadable page begins.
  const utf8test::GuardedBytes page(std::string(512, '\0'));
  for (const Edge& edge : edgeCases()) {
    for (const std::string& filler : fillers) {
      std::string head;
      for (; head.size() <= 140; head += filler) {
        for (size_t tailChars : {0, 1, 2, 3, 17, 64}) {
          std::string text = head + edge.bytes;
          for (size_t i = 0; i < tailChars; ++i) text += filler;
          const auto n = static_cast<int64_t>(text.size());
          char* p = page.data() + page.size() - n;
          std::memcpy(p, text.data(), text.size());
          const auto where = [&] {
            return testing::PrintToString(edge.bytes) + " after " + std::to_string(head.size()) + " bytes of " +
                   testing::PrintToString(filler) + ", then " + std::to_string(tailChars);
          };
          int64_t offG = -2, offV = -2;
          const int64_t badG = validChars(genericUtf8Kernels, p, n, &offG);
          ASSERT_EQ(badG == 0, edge.wellFormed) << where();
          if (!edge.wellFormed) ASSERT_GE(offG, static_cast<int64_t>(head.size())) << where();
          ASSERT_EQ(validChars(v(), p, n, &offV), badG) << where();
          ASSERT_EQ(offV, offG) << where();
          ASSERT_EQ(numChars(v(), p, n), numChars(genericUtf8Kernels, p, n)) << where();
          ASSERT_EQ(stepChars(v(), p, n), stepChars(genericUtf8Kernels, p, n)) << where();
        }
      }
    }
  }
}

// Each variant, and the rate of ill-formed pieces per thousand pieces.
INSTANTIATE_TEST_SUITE_P(IllFormedRate, Utf8Variants,
                         ::testing::Combine(::testing::Range(size_t{0}, std::size(utf8VectorVariants)),
                                            ::testing::Values(0, 30, 150, 500)),
                         [](const auto& info) {
                           return variantName(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Each, Utf8VariantPlaces, ::testing::Range(size_t{0}, std::size(utf8VectorVariants)),
                         [](const auto& info) { return variantName(info.param); });

}  // namespace
