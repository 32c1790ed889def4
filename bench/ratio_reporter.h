// A console reporter that keeps each benchmark's time (the median when the
// benchmark is repeated), its processor time and its "ratio" counter, for the
// ratios a benchmark program prints at its end.  On a machine shared with
// other work the processor times compare what each side did, the wall times
// also how long it waited.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  std::map<std::string, double> cpu;           // seconds
  std::map<std::string, double> pairedRatios;  // benchmarks that report a "ratio" counter

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        name = name.substr(0, name.size() - std::string("_median").size());
        medians_.insert(name);
      } else if (medians_.count(name)) {
        continue;
      }
      times[name] = r.GetAdjustedRealTime();
      cpu[name] = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      auto c = r.counters.find("ratio");
      if (c != r.counters.end()) pairedRatios[name] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints reference time / our time, when both ran.
  void printRatio(const std::string& reference, const std::string& ours, int width = 22) const {
    const double r = time(reference), o = time(ours);
    if (r > 0 && o > 0) std::printf("  %-*s vs %-*s %6.2f\n", width, ours.c_str(), width, reference.c_str(), r / o);
  }

  // Prints reference processor seconds / our processor time, when both ran.
  void printCpuRatio(const std::string& what, double reference, const std::string& ours, int width = 40) const {
    const auto it = cpu.find(ours);
    if (reference > 0 && it != cpu.end() && it->second > 0)
      std::printf("  %-*s %6.2f  (reference %.1f ms, ours %.1f ms)\n", width, what.c_str(), reference / it->second,
                  reference * 1e3, it->second * 1e3);
  }

  // Time of a benchmark, 0 when it did not run.
  double time(const std::string& name) const {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }

 private:
  std::set<std::string> medians_;
};

// Keeps the fastest repetition instead of the median for each benchmark that
// computes a "min" statistic (see fastestOf), under its function name and
// arguments ("KeySet", "Append/100000"), for machines too loaded for medians.
class FastestRepetitionReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && !r.error_occurred && r.aggregate_name == "min")
        times[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
            r.GetAdjustedRealTime();
  }
};

// Adds the "min" statistic that FastestRepetitionReporter keeps.
inline benchmark::internal::Benchmark* fastestOf(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The command line with repetitions interleaved at random, unless it says
// otherwise: the machine's speed drifts between seconds, and interleaving
// spreads the drift over the benchmarks compared instead of letting it fall
// on one of them.
inline std::vector<char*> withInterleaving(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  bool given = false;
  for (int i = 1; i < argc; ++i) given |= std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
  if (!given) args.push_back(interleave);
  return args;
}
