// Every variant of the fills, scans and ASCII case changes gives the result
// of the plain loop for lengths 0 to 300 at alignments 0 to 31 (XQChar text
// at its 4-byte alignments), and touches nothing outside its range. A buffer
// ends one guard byte after its data, so the sanitizer build also catches a
// vector read past the end.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base64_vector.h"
#include "text_support.h"
#include "vector.h"

using xq::text::VectorOps;

namespace {

constexpr int MAX_LENGTH = 300;
constexpr int ALIGNMENTS = 32;
constexpr uint8_t GUARD = 0xA5;

// A block of `bytes` bytes at a 64-byte boundary plus `offset`, with guard
// bytes before it and one after it, where the allocation ends.
class Buffer {
 public:
  Buffer(size_t offset, size_t bytes) : offset_(offset), bytes_(bytes) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, offset + bytes + 1) != 0) std::abort();
    base_ = static_cast<uint8_t*>(p);
    std::memset(base_, GUARD, offset + bytes + 1);
  }
  ~Buffer() { std::free(base_); }
  uint8_t* data() { return base_ + offset_; }
  bool guardsIntact() const {
    for (size_t i = 0; i < offset_; ++i)
      if (base_[i] != GUARD) return false;
    return base_[offset_ + bytes_] == GUARD;
  }

 private:
  uint8_t* base_;
  size_t offset_, bytes_;
};

struct Variant {
  const char* name;
  const VectorOps* ops;
};

std::vector<Variant> variants() {
  std::vector<Variant> v{{"generic", &xq::text::genericOps}};
  if (xq::text::cpuHasAvx2()) v.push_back({"avx2", &xq::text::avx2Ops});
  return v;
}

// Positions at which a scan target is placed for a length: every one for
// short texts, the vector edges for longer ones, and "nowhere" (-1).
std::vector<int> targetPositions(int n) {
  std::vector<int> p{-1};
  if (n <= 70) {
    for (int i = 0; i < n; ++i) p.push_back(i);
  } else {
    for (int i : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, n / 2, n - 33, n - 32, n - 31, n - 9, n - 8, n - 2, n - 1})
      p.push_back(i);
  }
  return p;
}

TEST(TextVector, AvxVariantIsCheckedWhenTheProcessorHasIt) {
  if (!xq::text::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  EXPECT_EQ(&xq::text::vectorOps(), &xq::text::avx2Ops);
}

TEST(TextVector, ByteScansFindTheFirstHit) {
  for (const Variant& v : variants()) {
    for (int n = 0; n <= MAX_LENGTH; ++n) {
      for (int a = 0; a < ALIGNMENTS; ++a) {
        Buffer b(a, n);
        for (int at : targetPositions(n)) {
          std::memset(b.data(), 'x', n);
          if (at >= 0) b.data()[at] = 'y';
          if (at >= 0 && at + 5 < n) b.data()[at + 5] = 'y';  // a later hit does not count
          ASSERT_EQ(v.ops->scan8(b.data(), n, 'y'), at) << v.name << " n=" << n << " a=" << a;
          ASSERT_EQ(v.ops->nscan8(b.data(), n, 'x'), at) << v.name << " n=" << n << " a=" << a;
        }
      }
    }
  }
}

TEST(TextVector, XQCharScanFindsTheFirstDifferentUnit) {
  for (const Variant& v : variants()) {
    for (int n = 0; n <= MAX_LENGTH; ++n) {
      for (int a = 0; a < ALIGNMENTS; a += 4) {
        Buffer b(a, n * 4);
        auto* t = reinterpret_cast<XQChar*>(b.data());
        for (int at : targetPositions(n)) {
          for (int i = 0; i < n; ++i) t[i] = 0x1F600;
          if (at >= 0) t[at] = 0x1F601;  // differs in one low bit only
          ASSERT_EQ(v.ops->nscan32(t, n, 0x1F600), at) << v.name << " n=" << n << " a=" << a;
        }
      }
    }
  }
}

TEST(TextVector, FillsWriteExactlyTheirRange) {
  for (const Variant& v : variants()) {
    for (int n = 0; n <= MAX_LENGTH; ++n) {
      for (int a = 0; a < ALIGNMENTS; ++a) {
        if (a % 4 != 0) continue;
        Buffer w(a, n * 4);
        auto* t = reinterpret_cast<XQChar*>(w.data());
        v.ops->fill32(t, 0x12345678, n);
        for (int i = 0; i < n; ++i) {
          XQChar unit;
          std::memcpy(&unit, w.data() + 4 * i, 4);
          ASSERT_EQ(unit, 0x12345678u) << v.name << " n=" << n << " a=" << a;
        }
        ASSERT_TRUE(w.guardsIntact()) << v.name << " n=" << n << " a=" << a;
      }
    }
  }
}

TEST(TextVector, AsciiCaseMatchesThePlainLoopOnEveryByte) {
  std::mt19937 rng(7);
  std::vector<uint8_t> pattern(MAX_LENGTH + 256);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i < 256 ? i : rng());
  for (const Variant& v : variants()) {
    for (int n = 0; n <= MAX_LENGTH; ++n) {
      for (int a = 0; a < ALIGNMENTS; ++a) {
        const int start = (n * 7 + a) % 256;  // every byte value passes through
        for (bool upper : {true, false}) {
          Buffer b(a, n);
          std::memcpy(b.data(), pattern.data() + start, n);
          (upper ? v.ops->upper8 : v.ops->lower8)(reinterpret_cast<char*>(b.data()), n);
          for (int i = 0; i < n; ++i) {
            const uint8_t c = pattern[start + i];
            const uint8_t want = upper ? (c >= 'a' && c <= 'z' ? c - 32 : c) : (c >= 'A' && c <= 'Z' ? c + 32 : c);
            ASSERT_EQ(b.data()[i], want) << v.name << " n=" << n << " a=" << a << " byte " << int(c);
          }
          ASSERT_TRUE(b.guardsIntact()) << v.name << " n=" << n << " a=" << a;
        }
      }
    }
  }
}

// Base64 blocks (32 units each, 0 to 288 units in all) at every XQChar
// alignment of a 32-byte line: the AVX2 decoder accepts what the generic one
// accepts and writes the same; a unit that is not base64 text at any
// position fails both.
TEST(TextVector, Base64BlocksMatchTheGenericDecoder) {
  if (!xq::text::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const XQChar bad[] = {'=', ' ', '\n', '-', '_', 0, 0x7F, 0xFF, 0x141, 0x12F, 0x8041, 0x10041, 0x80000041u};
  std::mt19937 rng(64);
  int badIndex = 0;
  for (int blocks = 0; blocks <= 9; ++blocks) {
    const int units = 32 * blocks;
    for (int a = 0; a < 8; ++a) {
      Buffer in(a * 4, units * 4);
      auto* text = reinterpret_cast<XQChar*>(in.data());
      for (int i = 0; i < units; ++i) text[i] = static_cast<XQChar>(alphabet[rng() % 64]);
      Buffer bytesA(0, blocks * 24), bytesB(0, blocks * 24);
      ASSERT_TRUE(xq::text::base64DecodeBlocksGeneric(text, blocks, bytesA.data()));
      ASSERT_TRUE(xq::text::base64DecodeBlocksAvx2(text, blocks, bytesB.data()));
      ASSERT_EQ(std::memcmp(bytesA.data(), bytesB.data(), blocks * 24), 0) << blocks << " " << a;
      ASSERT_TRUE(bytesB.guardsIntact());
      Buffer unitsA(0, blocks * 96), unitsB(0, blocks * 96);
      auto* ua = reinterpret_cast<XQChar*>(unitsA.data());
      auto* ub = reinterpret_cast<XQChar*>(unitsB.data());
      ASSERT_TRUE(xq::text::base64DecodeBlocksToUnitsGeneric(text, blocks, ua));
      ASSERT_TRUE(xq::text::base64DecodeBlocksToUnitsAvx2(text, blocks, ub));
      ASSERT_EQ(std::memcmp(ua, ub, blocks * 96), 0) << blocks << " " << a;
      ASSERT_TRUE(unitsB.guardsIntact());
      for (int i = 0; i < blocks * 24; ++i) ASSERT_EQ(ua[i], bytesA.data()[i]);
      for (int pos = 0; pos < units; ++pos) {
        const XQChar saved = text[pos];
        text[pos] = bad[badIndex++ % (sizeof bad / sizeof bad[0])];
        ASSERT_FALSE(xq::text::base64DecodeBlocksGeneric(text, blocks, bytesA.data())) << pos << " " << text[pos];
        ASSERT_FALSE(xq::text::base64DecodeBlocksAvx2(text, blocks, bytesB.data())) << pos << " " << text[pos];
        ASSERT_FALSE(xq::text::base64DecodeBlocksToUnitsAvx2(text, blocks, ub)) << pos << " " << text[pos];
        text[pos] = saved;
      }
    }
  }
}

}  // namespace
