// The growable array: append and subscript cost per element at 10^5 and
// 10^7 elements (flat when both stay within 1.5x), subscripts from eight
// reader threads while one thread appends, and the quicksort against
// std::sort with the same comparator through a pointer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "sfarray.h"
#include "xq/ext.h"
#include "xqk/host.h"

namespace {

// Each benchmark builds its own data, so none depends on another having run. An iteration of
// Append fills a whole array, while an iteration of Subscript reads a single element, and main has
// to allow for that difference when it compares sizes. The sorts share one key generator and one
// comparator pointer, which keeps their inputs and call costs alike. The calling thread is adopted
// by the host before any benchmark runs, and results are looked up afterwards by registered name
// and argument, so renaming a benchmark or changing its argument means changing the strings in
// main too.
void Append(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    sfArray* a = sfArrayInit(nullptr, nullptr);
    for (int64_t i = 0; i < n; ++i) sfArrayAppend(a, uint64_t(i));
    benchmark::DoNotOptimize(sfArrayCount(a));
    state.PauseTiming();
    sfArrayDestroy(a);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Subscript(benchmark::State& state) {
  const int64_t n = state.range(0);
  sfArray* a = sfArrayInitCapacity(nullptr, n, nullptr);
  for (int64_t i = 0; i < n; ++i) sfArrayAppend(a, uint64_t(i));
  // Positions in order: the cost of the operation, not of the memory
  // behind a random position.
  int64_t k = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    sum += sfArraySubscript(a, k, nullptr);
    // Wrapping by comparison keeps a division out of the timed loop: with n = 100000, k goes from
    // 99999 back to 0.
    if (++k == n) k = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  sfArrayDestroy(a);
}

// Eight readers subscript while one thread appends; reports reads per second.
void ReadersWithAppender(benchmark::State& state) {
  for (auto _ : state) {
    sfArray* a = sfArrayInit(nullptr, nullptr);
    // The array must hold an element before any reader starts, because the readers compute a
    // remainder by its count and zero would divide by zero.
    sfArrayAppend(a, 1);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
      readers.emplace_back([&] {
        xqk::adoptThread("reader");
        int64_t mine = 0;
        uint64_t sum = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          // The count is read afresh on every pass and the array only grows here, so an index
          // below it stays in range: mine = 7 with n = 3 reads position 1.
          const int64_t n = sfArrayCount(a);
          sum += sfArraySubscript(a, mine % n, nullptr);
          ++mine;
        }
        benchmark::DoNotOptimize(sum);
        // Each reader counts locally and adds its total once, so the loop does not measure
        // contention on the shared counter.
        reads += mine;
        xqk::releaseThread();
      });
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < 2000000; ++i) sfArrayAppend(a, uint64_t(i));
    stop = true;
    // The joins must come before the total is read and before the array is destroyed, since the
    // readers use both until they see the flag.
    for (auto& t : readers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["reads_per_s"] = double(reads.load()) / seconds;
    sfArrayDestroy(a);
  }
}

int32_t compare(const void* a, const void* b, void*) {
  const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
  // Comparing avoids a narrowed difference: 2^32 minus 0 would become 0 in 32 bits and make
  // unequal keys look equal.
  return x < y ? -1 : y < x ? 1 : 0;
}
// Reading the pointer through a volatile stops the compiler from assuming its target and inlining
// the comparison, so both sorts pay for an indirect call.
int32_t (*volatile g_compare)(const void*, const void*, void*) = compare;

std::vector<uint64_t> randomKeys() {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> v(1000000);
  for (auto& x : v) x = rng();
  return v;
}

void QSort(benchmark::State& state) {
  const std::vector<uint64_t> keys = randomKeys();
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting happens in place, so without a fresh copy later iterations would sort keys already
    // in order.
    std::vector<uint64_t> v = keys;
    state.ResumeTiming();
    xqsfQSort(v.data(), int64_t(v.size()), 8, g_compare, nullptr);
  }
}

void StdSort(benchmark::State& state) {
  const std::vector<uint64_t> keys = randomKeys();
  auto cmp = g_compare;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint64_t> v = keys;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [cmp](uint64_t a, uint64_t b) { return cmp(&a, &b, nullptr) < 0; });
  }
}

// The flatness figures compare the fastest of five repetitions at each size.
BENCHMARK(Append)
    ->Apply([](benchmark::internal::Benchmark* b) { fastestOf(b); })
    ->Arg(100000)
    ->Arg(10000000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Subscript)
    ->Apply([](benchmark::internal::Benchmark* b) { fastestOf(b); })
    ->Arg(100000)
    ->Arg(10000000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ReadersWithAppender)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QSort)->Unit(benchmark::kMillisecond);
BENCHMARK(StdSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xqextent(xqk::boot());
  xqk::adoptThread("bench");
  benchmark::Initialize(&argc, argv);
  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nPer-element cost at 10^7 against 10^5, fastest repetitions (flat when at most 1.5):\n");
  const auto perItem = [&](const std::string& name, double n) { return reporter.time(name) / n; };
  // With 40 ms for 10^7 elements and 0.4 ms for 10^5, both sides come to the same time per element
  // and the figure is 1.00.
  const double append = perItem("Append/10000000", 1e7) / perItem("Append/100000", 1e5);
  const double subscript = reporter.time("Subscript/10000000") / reporter.time("Subscript/100000");
  std::printf("  append %.2f, subscript %.2f\n", append, subscript);
  std::printf("\nRatios (reference time / our time):\n");
  reporter.printRatio("StdSort", "QSort");
  benchmark::Shutdown();
  xqk::releaseThread();
  xqk::shutdown();
  return 0;
}
