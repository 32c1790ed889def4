// Every variant of the fills, scans and ASCII case changes gives the result
// of the plain loop for lengths 0 to 300 at alignments 0 to 31 (XQChar text
// at its 4-byte alignments), and touches nothing outside its range. A buffer
// ends one guard byte after its data, so the sanitizer build also catches a
// vector read past the end.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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
        Buffer b(a, n);
        v.ops->fill8(b.data(), 0x3C, n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(b.data()[i], 0x3C) << v.name << " n=" << n << " a=" << a;
        ASSERT_TRUE(b.guardsIntact()) << v.name << " n=" << n << " a=" << a;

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

}  // namespace
