// The printf engine against snprintf into a stack buffer, over one mix of
// formats: into a caller buffer (cpr_sprintf2), into pool memory
// (cpr_sprintf, beside snprintf followed by a pool copy of the same text),
// and floats, which go through the kernel's number services. Each pair is
// timed in one loop; the directive scanner is also timed alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cpr/cpr.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"

namespace {

XQPool* g_pool = nullptr;

void* poolAlloc(size_t n) { return xq::slotFn<xq::PoolAllocFn>(g_pool, xq::POOL_ALLOC)(g_pool, n, 0); }
void poolFree(void* p) { xq::slotFn<xq::PoolFreeFn>(g_pool, xq::POOL_FREE)(g_pool, p); }

// Runs the mix through a formatter with snprintf's shape: (buffer, size, format, ...) -> length.
template <class F>
int64_t mix(F&& format, char* buf, int64_t size) {
  int64_t total = 0;
  total += format(buf, size, "%d|%5s|%-4x|", -12, "ab", 255);
  total += format(buf, size, "%s/%s/%s", "usr", "local", "bin");
  total += format(buf, size, "%lld", 1234567890123LL);
  total += format(buf, size, "%08.3d", 5);
  total += format(buf, size, "%.*s", 3, "abcdef");
  total += format(buf, size, "id=%u name=%s flags=%#x", 4242u, "a name of some length", 0x1F);
  return total;
}

template <class F>
int64_t floats(F&& format, char* buf, int64_t size) {
  return format(buf, size, "%.3f|%10.2e", 3.14159, 123456.0) + format(buf, size, "%g", 0.5);
}

const auto viaSnprintf = [](char* buf, int64_t size, const char* f, auto... a) -> int64_t {
  return std::snprintf(buf, static_cast<size_t>(size), f, a...);
};
const auto viaSprintf2 = [](char* buf, int64_t size, const char* f, auto... a) -> int64_t {
  int64_t len = size;
  cpr_sprintf2(f, buf, &len, a...);
  return len;
};
const auto viaSprintf = [](char*, int64_t, const char* f, auto... a) -> int64_t {
  char* out = nullptr;
  int64_t len = 0;
  cpr_sprintf(g_pool, f, &out, &len, a...);
  poolFree(out);
  return len;
};
const auto viaSnprintfCopy = [](char* buf, int64_t size, const char* f, auto... a) -> int64_t {
  const int n = std::snprintf(buf, static_cast<size_t>(size), f, a...);
  auto* out = static_cast<char*>(poolAlloc(static_cast<size_t>(n) + 1));
  std::memcpy(out, buf, static_cast<size_t>(n) + 1);
  poolFree(out);
  return n;
};

// A reference and ours alternated in one loop and timed pair by pair, so that
// the ratio (reference time / our time) does not drift with the machine's
// load between two runs.
template <class Run, class Ref, class Ours>
void Paired(benchmark::State& state, Run run, Ref reference, Ours ours) {
  using clock = std::chrono::steady_clock;
  char buf[128];
  clock::duration refTime{}, ourTime{};
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    benchmark::DoNotOptimize(run(reference, buf, sizeof buf));
    const auto t1 = clock::now();
    benchmark::DoNotOptimize(run(ours, buf, sizeof buf));
    const auto t2 = clock::now();
    refTime += t1 - t0;
    ourTime += t2 - t1;
    if (++n % 4096 == 0) xqk::clearCaptures();
  }
  state.counters["ratio"] = static_cast<double>(refTime.count()) / static_cast<double>(ourTime.count());
}

const auto runMix = [](auto via, char* buf, int64_t size) { return mix(via, buf, size); };
const auto runFloats = [](auto via, char* buf, int64_t size) { return floats(via, buf, size); };

// The directive scanner alone, over the directives of the mix: the
// time a vector variant would have to beat.
void PcntScan(benchmark::State& state) {
  static const char* specs[] = {"%d|", "%5s|", "%-4x|", "%s/", "%lld", "%08.3d", "%.*s", "%#x"};
  cpr_format_spec spec;
  for (auto _ : state) {
    for (const char* s : specs) {
      benchmark::DoNotOptimize(pcnt_scan(s, static_cast<int64_t>(std::strlen(s)), &spec));
      benchmark::DoNotOptimize(spec.letter);
    }
  }
  state.SetItemsProcessed(state.iterations() * 8);
}

BENCHMARK(PcntScan);
BENCHMARK_CAPTURE(Paired, Sprintf2_vs_Snprintf, runMix, viaSnprintf, viaSprintf2);
BENCHMARK_CAPTURE(Paired, Sprintf_vs_SnprintfPoolCopy, runMix, viaSnprintfCopy, viaSprintf);
BENCHMARK_CAPTURE(Paired, Float_Sprintf2_vs_Snprintf, runFloats, viaSnprintf, viaSprintf2);

}  // namespace

int main(int argc, char** argv) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  g_pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "cpr bench");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nPaired ratios (reference time / our time, timed pair by pair):\n");
  for (const auto& [name, ratio] : reporter.pairedRatios) std::printf("  %-44s %6.2f\n", name.c_str(), ratio);
  benchmark::Shutdown();
  xq::destroyObject(g_pool);
  xqk::shutdown();
  return 0;
}
