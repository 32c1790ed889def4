// What the file-system extension's benchmarks share: one write of the 256
// MiB per repetition, the ratios comparing medians.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace ufsbench {

// XQ_BENCH_REPETITIONS, else 5.
inline int repetitions() {
  const char* env = std::getenv("XQ_BENCH_REPETITIONS");
  return env && std::atoi(env) > 0 ? std::atoi(env) : 5;
}

// Registers one benchmark; its name as the reporter knows it.
inline std::string registered(const char* name, void (*fn)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, fn)
      ->Iterations(1)
      ->Repetitions(repetitions())
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return std::string(name) + "/iterations:1/repeats:" + std::to_string(repetitions()) + "/real_time";
}

}  // namespace ufsbench
