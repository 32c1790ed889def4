// What the file-system extension's benchmarks share: one write of the 256
// MiB per repetition, the ratios comparing medians.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "xq/ext.h"
#include "xqk/host.h"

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

// The benchmarks run in random interleaving; the kernel is booted and this
// thread adopted.
inline XQHndlp start(int argc, char** argv) {
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  XQHndlp h = xqk::boot();
  xqextent(h);
  xqk::adoptThread("ufs bench thread");
  return h;
}

// An extension by name, as its record type.
template <class T>
T* load(XQHndlp h, const std::u32string& name) {
  return reinterpret_cast<T*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
}

}  // namespace ufsbench
