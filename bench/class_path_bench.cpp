// The class-path scan of the engine clients' call contexts: a folder of
// 10,000 and one of 100,000 entries (half named *.jar, a quarter other
// files, a quarter sub-folders). Each Hadoop call context is created under a
// new loader name, so that every creation scans the folder and has xqjni
// make a loader over its jars; then destroyed. Beside it, in the same run:
// the scan alone (the JNI common layer's class path through xqioe), and a
// plain opendir/readdir loop that builds the same class-path text. The cost
// per entry at 100,000 must be within 1.2 times the cost at 10,000.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hdjzcli_extension.h"
#include "jni_client.h"
#include "hd_bench_boot.h"
#include "ratio_reporter.h"
#include "xq/nls.h"
#include "xqk/host.h"

using namespace xq;
namespace fs = std::filesystem;

namespace {

XQHndlp gH;
HdjzcliExtension* gHd;
fs::path gWork;
int64_t gNames = 0;

std::string folderOf(int64_t entries) { return (gWork / ("f" + std::to_string(entries))).string(); }

// The folder with `entries` entries, made once.
void makeFolder(int64_t entries) {
  const fs::path dir = folderOf(entries);
  if (fs::exists(dir)) return;
  fs::create_directories(dir);
  char name[32];
  for (int64_t i = 0; i < entries; ++i) {
    if (i % 2 == 0) {
      std::snprintf(name, sizeof name, "lib%07lld.jar", static_cast<long long>(i));
      std::ofstream(dir / name);
    } else if (i % 4 == 1) {
      std::snprintf(name, sizeof name, "doc%07lld.txt", static_cast<long long>(i));
      std::ofstream(dir / name);
    } else {
      std::snprintf(name, sizeof name, "sub%07lld.jar", static_cast<long long>(i));
      fs::create_directory(dir / name);
    }
  }
}

void perEntry(benchmark::State& state) {
  state.counters["ns/entry"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
}

// A whole call context: the scan, the loader over the jars, the client.
void BM_CallContext(benchmark::State& state) {
  const std::string folder = folderOf(state.range(0));
  for (auto _ : state) {
    const std::string name = "bench-" + std::to_string(++gNames);
    CallContextParms p{};
    p.module = gHd;
    p.clusterId = name.c_str();
    p.jarFolders = folder.c_str();
    p.platform = TARGET_PLATFORM_HADOOP;
    HdjzcliCallContext* ctx = gHd->ops.createCallContext3(&p);
    if (!ctx) state.SkipWithError("no call context");
    gHd->ops.destroyCallContext(gHd, ctx);
  }
  perEntry(state);
}

// The scan alone, as the context's creation runs it.
void BM_Scan(benchmark::State& state) {
  const std::string folder = folderOf(state.range(0));
  const JniModule m = {gHd->jni, gHd->vm, gHd->pool, gHd->journal, gHd->toXQChar, nullptr};
  static const JniLoaderCodes codes = {0x91FFD817, 0x91FFD812, 0x91FFD813, 0x91FFD814};
  const JniLoaderRequest r{gH, gHd->ioe, gHd->fromXQChar, gHd->classLoaderTracker, &codes, gHd->journal,
                           gHd->journal, "scan", 4, folder.c_str(), false, 0};
  size_t length = 0;
  for (auto _ : state) {
    char* path = jniBuildClassPath(m, r);
    if (!path) state.SkipWithError("no class path");
    length = path ? std::strlen(path) : 0;
    slotFn<PoolFreeFn>(gHd->pool, POOL_FREE)(gHd->pool, path);
  }
  state.counters["bytes"] = double(length);
  perEntry(state);
}

// The same text with opendir and readdir: the folder, its *.jar entries that
// are no folders, sorted; then the jar root's two folders.
std::string plainSegment(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return "";
  std::vector<std::string> jars;
  while (const dirent* d = readdir(dir)) {
    const size_t n = std::strlen(d->d_name);
    if (n < 4 || strcasecmp(d->d_name + n - 4, ".jar") != 0) continue;
    bool isFolder = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      struct stat st;
      isFolder = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isFolder) jars.push_back(folder + "/" + d->d_name);
  }
  closedir(dir);
  std::sort(jars.begin(), jars.end());
  std::string segment = folder + ":";
  for (const std::string& j : jars) (segment += j) += ":";
  return segment;
}

void BM_PlainReaddir(benchmark::State& state) {
  const std::string folder = folderOf(state.range(0));
  const std::string root = std::getenv("ZOV_JAR_ROOT");
  size_t length = 0;
  for (auto _ : state) {
    std::string path = plainSegment(folder);
    for (const std::string& f : {root + "/lib/base", root + "/class"}) {
      struct stat st;
      if (stat(f.c_str(), &st) != 0) continue;
      path += ":";
      path += S_ISDIR(st.st_mode) ? plainSegment(f) : f;
    }
    length = path.size();
    benchmark::DoNotOptimize(path.data());
  }
  state.counters["bytes"] = double(length);
  perEntry(state);
}

void fastest(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->Apply(
      [](benchmark::internal::Benchmark* x) { fastestOf(x); });
}
BENCHMARK(BM_CallContext)->Apply(fastest);
BENCHMARK(BM_Scan)->Apply(fastest);
BENCHMARK(BM_PlainReaddir)->Apply(fastest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gWork = fs::temp_directory_path() / ("class_path_bench_" + std::to_string(getpid()));
  for (int64_t n : {10000, 100000}) makeFolder(n);
  gHd = bootHadoopClient(&gH, "-Xms256m -Xmx512m");
  if (!gHd) return 1;
  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ns = [&](const char* bench, const char* n) {
    return reporter.time(std::string(bench) + "/" + n) * 1e6 / std::stod(n);
  };
  std::printf("\nPer entry (ns): call context / scan alone / plain opendir-readdir loop\n");
  for (const char* n : {"10000", "100000"})
    std::printf("  %7s entries: %8.1f / %8.1f / %8.1f\n", n, ns("BM_CallContext", n), ns("BM_Scan", n),
                ns("BM_PlainReaddir", n));
  for (const char* bench : {"BM_CallContext", "BM_Scan", "BM_PlainReaddir"})
    std::printf("  %s: per-entry cost at 100,000 / at 10,000: %.2f (within 1.20 wanted)\n", bench,
                ns(bench, "100000") / ns(bench, "10000"));
  xq::destroyObject(gHd);
  fs::remove_all(gWork);
  return 0;
}
