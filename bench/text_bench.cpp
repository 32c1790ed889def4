// Speed of the vector variants of the fills, scans and ASCII case changes
// against their generic variants, and of base64 against OpenSSL's
// EVP_EncodeBlock and EVP_DecodeBlock, on 1 MiB inputs in the same run. The
// C library's memset, wmemset and memchr run beside them for reference, and
// so do the plain byte-fill loop and the generic base64 block decoder.
// Prints the ratios at the end (reference time / our time: 3 means three
// times as fast).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base64_vector.h"
#include "vector.h"
#include "xq/base64.h"

namespace {

// 1,048,576 bytes, which is 262,144 XQChar units in the 32-bit benchmarks. It is not a multiple of
// 3 (349,525 groups and 1 byte over), so its base64 form ends in padding.
constexpr int64_t BYTES = 1 << 20;

using xq::text::VectorOps;
// Variant 0 is generic and 1 is AVX2, the numbers that XQ_BENCH_VARIANTS pairs with its labels.
const VectorOps& ops(int variant) { return variant ? xq::text::avx2Ops : xq::text::genericOps; }

// Called after the timing loop, when the iteration count is final. It feeds the throughput column;
// the ratios at the end use times alone.
void setBytes(benchmark::State& state, int64_t bytes) { state.SetBytesProcessed(state.iterations() * bytes); }

// Returns true when the caller must leave before touching the AVX2 functions, whose instructions
// would stop the process on a processor without them. The skipped run is reported as an error,
// which RatioReporter ignores, so the ratio lines that need it are not printed.
bool skipWithoutAvx2(benchmark::State& state, int variant) {
  if (variant && !xq::text::cpuHasAvx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return true;
  }
  return false;
}

void Fill32(benchmark::State& state, int variant) {
  if (skipWithoutAvx2(state, variant)) return;
  std::vector<XQChar> buf(BYTES / 4);
  for (auto _ : state) {
    ops(variant).fill32(buf.data(), 0x20, BYTES / 4);
    // Makes the compiler assume that the filled memory is read, so that the stores count as needed
    // work.
    benchmark::ClobberMemory();
  }
  setBytes(state, BYTES);
}

// Scans find their hit in the last unit.
void Scan8(benchmark::State& state, int variant) {
  if (skipWithoutAvx2(state, variant)) return;
  std::vector<uint8_t> buf(BYTES, 'a');
  // The sole 'b' is at index 1,048,575, so a scan has to pass over the whole buffer before it can
  // stop.
  buf.back() = 'b';
  for (auto _ : state) benchmark::DoNotOptimize(ops(variant).scan8(buf.data(), BYTES, 'b'));
  setBytes(state, BYTES);
}

// The opposite of Scan8: the value passed is the one that fills the buffer, and the hit is the
// last byte, the one that differs.
void NScan8(benchmark::State& state, int variant) {
  if (skipWithoutAvx2(state, variant)) return;
  std::vector<uint8_t> buf(BYTES, ' ');
  buf.back() = 'b';
  for (auto _ : state) benchmark::DoNotOptimize(ops(variant).nscan8(buf.data(), BYTES, ' '));
  setBytes(state, BYTES);
}

// NScan8's test on 4-byte units: 262,144 of them, the same 1 MiB of memory.
void NScan32(benchmark::State& state, int variant) {
  if (skipWithoutAvx2(state, variant)) return;
  std::vector<XQChar> buf(BYTES / 4, 0x20);
  buf.back() = 'b';
  for (auto _ : state) benchmark::DoNotOptimize(ops(variant).nscan32(buf.data(), BYTES / 4, 0x20));
  setBytes(state, BYTES);
}

// Mixed-case ASCII text with blanks and punctuation; each pass changes the
// case of the copy taken before it, as a caller would.
std::string asciiText() {
  // The fixed seed gives both variants the same text.
  std::mt19937 rng(3);
  std::string s(BYTES, ' ');
  for (char& c : s) {
    const unsigned r = rng() % 64;
    // Of the 64 values, 0-25 give lower case, 26-51 upper case, 52-59 a blank and 60-63
    // punctuation. For example, 30 gives 'A' + 4 = 'E', and 61 gives index 1 of the string, '.'.
    c = r < 26 ? char('a' + r) : r < 52 ? char('A' + r - 26) : r < 60 ? ' ' : ",.;:"[r % 4];
  }
  return s;
}

void Upper8(benchmark::State& state, int variant) {
  if (skipWithoutAvx2(state, variant)) return;
  const std::string text = asciiText();
  std::string buf = text;
  for (auto _ : state) {
    // The two calls undo each other's work: after the first iteration the letters are all lower
    // case, so upper8 has each of them to change, and then lower8 has too. A single call repeated
    // would find nothing left to change.
    ops(variant).upper8(buf.data(), BYTES);
    ops(variant).lower8(buf.data(), BYTES);
    benchmark::ClobberMemory();
  }
  // Twice the buffer, since each iteration passes over it two times.
  setBytes(state, 2 * BYTES);
}

void Wmemset(benchmark::State& state) {
  // The ratio to Fill32 holds only if BYTES / 4 elements are the same amount of memory in both.
  static_assert(sizeof(wchar_t) == sizeof(XQChar));
  std::vector<wchar_t> buf(BYTES / 4);
  for (auto _ : state) {
    std::wmemset(buf.data(), L' ', BYTES / 4);
    benchmark::ClobberMemory();
  }
  setBytes(state, BYTES);
}

// The same buffer and the same hit as in Scan8, which it is compared with.
void Memchr(benchmark::State& state) {
  std::vector<uint8_t> buf(BYTES, 'a');
  buf.back() = 'b';
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(buf.data(), 'b', BYTES));
  setBytes(state, BYTES);
}

// Registers the names "fn/generic" and "fn/avx2", which main looks up by string; a changed label
// would silently drop its ratio. The last statement has no semicolon because the use supplies it.
#define XQ_BENCH_VARIANTS(fn)                                          \
  BENCHMARK_CAPTURE(fn, generic, 0)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(fn, avx2, 1)->Unit(benchmark::kMicrosecond)

XQ_BENCH_VARIANTS(Fill32);
XQ_BENCH_VARIANTS(Scan8);
XQ_BENCH_VARIANTS(NScan8);
XQ_BENCH_VARIANTS(NScan32);
XQ_BENCH_VARIANTS(Upper8);
// The unit must be the same for both sides of a ratio: the reporter divides times expressed in
// each benchmark's own unit.
BENCHMARK(Wmemset)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memchr)->Unit(benchmark::kMicrosecond);

// Base64: 1 MiB of random bytes, and their encoding.
const std::vector<uint8_t>& payload() {
  // Built on first use and then shared. The benchmarks reach it before their loops, through
  // encodedBytes, so making the data is not timed.
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(4648);
    std::vector<uint8_t> b(BYTES);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  return bytes;
}

const std::string& encodedBytes() {
  static const std::string text = [] {
    // Room for the result and the NUL that EVP_EncodeBlock appends: 349,525 * 4 + 8 = 1,398,108,
    // where 1,398,104 characters and the NUL are needed. The returned length leaves out the NUL,
    // so the resize drops it.
    std::string t(BYTES / 3 * 4 + 8, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()), payload().data(), BYTES);
    t.resize(static_cast<size_t>(n));
    return t;
  }();
  return text;
}

// One XQChar for each base64 character, the form in which our decoders take their input.
const std::vector<XQChar>& encodedUnits() {
  static const std::vector<XQChar> units(encodedBytes().begin(), encodedBytes().end());
  return units;
}

void Base64Encode(benchmark::State& state) {
  std::vector<XQChar> out(encodedBytes().size());
  for (auto _ : state) {
    // The call gets the addresses of p and len, so both are set afresh for each iteration.
    XQChar* p = out.data();
    int32_t len = 0;
    if (base64EncodeBlob(nullptr, payload().data(), BYTES, &p, &len) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
  }
  setBytes(state, BYTES);
}

void OpenSslEncodeBlock(benchmark::State& state) {
  // One byte more than the text, for the NUL that OpenSSL writes.
  std::string out(encodedBytes().size() + 1, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), payload().data(), BYTES));
    benchmark::ClobberMemory();
  }
  setBytes(state, BYTES);
}

void Base64Decode(benchmark::State& state) {
  std::vector<uint8_t> out(BYTES + 8);
  const auto n = static_cast<int32_t>(encodedUnits().size());
  for (auto _ : state) {
    uint8_t* p = out.data();
    int64_t len = 0;
    if (base64DecodeBlob(nullptr, encodedUnits().data(), n, &p, &len) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
  }
  setBytes(state, BYTES);
}

// The generic block decoder alone, as processors without AVX2 run it.
void Base64DecodeGeneric(benchmark::State& state) {
  std::vector<uint8_t> out(BYTES + 8);
  // Whole blocks of 32 units: 1,398,104 / 32 gives 43,690, and the last 24 units, padding
  // included, are left out.
  const int64_t blocks = static_cast<int64_t>(encodedUnits().size()) / 32;
  for (auto _ : state) {
    benchmark::DoNotOptimize(xq::text::base64DecodeBlocksGeneric(encodedUnits().data(), blocks, out.data()));
    benchmark::ClobberMemory();
  }
  // A block of 32 units decodes to 24 bytes, so this is 1,048,560 bytes, 16 fewer than the OpenSSL
  // benchmark it is compared with decodes.
  setBytes(state, blocks * 24);
}

void OpenSslDecodeBlock(benchmark::State& state) {
  // The spare bytes are needed: EVP_DecodeBlock writes 3 bytes for each group of 4, padding
  // included, so 349,526 groups give 1,048,578 bytes, 2 more than BYTES.
  std::vector<uint8_t> out(BYTES + 8);
  const auto& text = encodedBytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
    benchmark::ClobberMemory();
  }
  setBytes(state, BYTES);
}

BENCHMARK(Base64Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslEncodeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64DecodeGeneric)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslDecodeBlock)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  // Takes the benchmark flags out of the command line. With a filter, ratios whose two sides did
  // not both run are left out.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const std::string& reference, const std::string& ours) {
    reporter.printRatio(reference, ours, 22);
  };
  std::printf("\nRatios (reference time / our time):\n");
  for (const char* fn : {"Fill32", "Scan8", "NScan8", "NScan32", "Upper8"})
    ratio(std::string(fn) + "/generic", std::string(fn) + "/avx2");
  // The C library functions are set against the AVX2 variants, so these two lines are missing
  // where AVX2 is.
  ratio("Wmemset", "Fill32/avx2");
  ratio("Memchr", "Scan8/avx2");
  ratio("OpenSslEncodeBlock", "Base64Encode");
  ratio("OpenSslDecodeBlock", "Base64Decode");
  ratio("OpenSslDecodeBlock", "Base64DecodeGeneric");
  benchmark::Shutdown();
  return 0;
}
