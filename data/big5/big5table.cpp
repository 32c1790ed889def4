// The Big5 transcoding table module. The pairs are generated from ICU's
// converter by gen_big5_table; the bucket lists and the single-byte table are
// made from them and from the rule at compile time.
#include <array>

#include "big5_table.h"
#include "data_module.h"

namespace {

#include "big5_pairs.inc"

// A bucket list is a bucket's first pair and its count, so the pairs of
// each bucket must lie together, in ascending key order: a bucket whose
// pairs come again after another bucket's, or out of order, fails the build.
template <size_t N>
constexpr bool bucketsLieTogether(const Big5Pair (&pairs)[N]) {
  std::array<bool, BIG5_BUCKETS> closed{};
  for (size_t i = 1; i < N; ++i) {
    const uint64_t before = pairs[i - 1].key % BIG5_BUCKETS, bucket = pairs[i].key % BIG5_BUCKETS;
    if (bucket == before) {
      if (pairs[i].key <= pairs[i - 1].key) return false;
      continue;
    }
    closed[before] = true;
    if (closed[bucket]) return false;
  }
  return true;
}
static_assert(bucketsLieTogether(kYwinUcsPairs), "a Big5-to-Unicode bucket's pairs are split or out of order");
static_assert(bucketsLieTogether(kUcsYwinPairs), "a Unicode-to-Big5 bucket's pairs are split or out of order");

template <size_t N>
constexpr std::array<Big5Bucket, BIG5_BUCKETS> bucketsOf(const Big5Pair (&pairs)[N]) {
  std::array<Big5Bucket, BIG5_BUCKETS> buckets{};
  for (size_t i = 0; i < N; ++i) {
    Big5Bucket& b = buckets[pairs[i].key % BIG5_BUCKETS];
    if (b.count == 0) b.pairs = &pairs[i];
    ++b.count;
  }
  return buckets;
}

constexpr std::array<Big5Bucket, BIG5_BUCKETS> kYwinUcsBuckets = bucketsOf(kYwinUcsPairs);
constexpr std::array<Big5Bucket, BIG5_BUCKETS> kUcsYwinBuckets = bucketsOf(kUcsYwinPairs);

// Single bytes 1-167 stand for themselves, 168-255 for a blank; byte 0 and
// every entry from 256 on are 0.
constexpr std::array<uint32_t, 65536> singleBytes() {
  std::array<uint32_t, 65536> t{};
  for (uint32_t c = 1; c < 256; ++c) t[c] = c <= 167 ? c : 0x20;
  return t;
}
constexpr std::array<uint32_t, 65536> kSingleBytes = singleBytes();

}  // namespace

extern "C" XQStatus BIG5TABLEDestroy(void* handle) { return xqdata::closeHandle(handle); }

extern "C" XQ_EXPORT XQ_EXT_S* big5table(XQHndlp parent, XQJnl* jnl) {
  auto* h = static_cast<Big5TableHandle*>(
      xqdata::openHandle(parent, jnl, "big5table pool", 0, sizeof(Big5TableHandle), BIG5TABLEDestroy));
  if (!h) return nullptr;
  h->ywin_ucs_table = {BIG5_BUCKETS, kYwinUcsBuckets.data()};
  h->ucs_ywin_table = {BIG5_BUCKETS, kUcsYwinBuckets.data()};
  h->ywin_ucs_stable = {kSingleBytes.data()};
  return &h->hdr;
}
