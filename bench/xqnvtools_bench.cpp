// One small CUDA unit compiled and loaded through the broker's CUDA back end
// (type 4, option 70 set: compileCode, getFunctionAddress, destroyCodeStream)
// against nvcc run directly with the same arguments on the same text
// (posix_spawn, wait, dlopen, dlsym, dlclose, the directory removed). The two
// alternate; the ratio is the module's median over the direct median.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xqimc/xqimc.h"
#include "xqk/host.h"

// Two routes to the same loaded symbol are timed in pairs, each returning seconds, or -1 when it
// fails. The loaded broker is shared through a global that main fills before the benchmarks run.
// The text for the direct route is assembled once, ahead of the pairs, so reading it out of a
// compiler instance costs neither side anything. Samples gather in two vectors, and only their
// medians and the ratio of these are reported.
extern char** environ;

namespace {

const char* const kNvcc = "/usr/local/cuda/bin/nvcc";
const char* const kUnit =
    "__global__ void scale(float* v, float k) { v[threadIdx.x] *= k; }\n"
    "extern \"C\" int answer(void) { return 42; }\n";

xqimc_extension_private* gBroker = nullptr;

using Clock = std::chrono::steady_clock;

double viaModule() {
  xqimcCompilerParms parms{};
  xqimc_compiler* c = gBroker->chooseInstance(gBroker, &parms, XQIMC_TYPE_CUDA);
  if (!c) return -1;
  c->setOption(c, XQIMC_GPUARCH, 75);
  c->appendSource(c, 1, kUnit, -1);
  // The clock starts once the instance has its option and source, so only compiling, the lookup
  // and destroying the stream are timed.
  const auto start = Clock::now();
  xqimc_codestream* s = c->compile(c, &parms, "bench");
  bool ok = s && s->getFunctionAddress(s, "answer");
  if (s) s->destroy(s);
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  c->destroy(c);
  return ok ? t : -1;
}

// The text the module compiles: the broker's prologue, then the unit.
std::string assembledText() {
  xqimcCompilerParms parms{};
  xqimc_compiler* c = gBroker->chooseInstance(gBroker, &parms, XQIMC_TYPE_CUDA);
  if (!c) return kUnit;
  auto* p = reinterpret_cast<xqimc_compiler_private*>(c);
  // The strings are reached through the compiler instance, so they are copied into text before it
  // is destroyed.
  std::string text = *p->prologue + *p->macros + kUnit + "\n";
  c->destroy(c);
  return text;
}

double direct(const std::string& text) {
  const auto start = Clock::now();
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/xqimc-XXXXXX";
  if (!mkdtemp(tmpl)) return -1;
  const std::string dir = tmpl, src = dir + "/bench_.cu", lib = dir + "/bench_.so";
  // The temporary stream closes at the end of this statement, which flushes the source to disk
  // before nvcc is started.
  std::ofstream(src) << text;
  std::vector<std::string> args = {kNvcc, "-Xcompiler", "-fPIC", "-std=c++11", "-m64", "-D__CUDA__",
                                   "--gpu-architecture=sm_75", "-shared", "-Xlinker", "-Bsymbolic", "-o", lib, src};
  std::vector<char*> argv;
  // These pointers refer to the strings inside args, so args must not be changed or destroyed
  // before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kNvcc, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its own write end, otherwise the read loop below would never see end
  // of file.
  close(fds[1]);
  char buf[10000];
  // The output is discarded but must be drained: a compiler filling the pipe would block, and the
  // wait below would never finish.
  while (rc == 0 && read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  // A wait status of 0 means a normal exit with code 0; the initial -1 keeps a failed spawn from
  // passing.
  bool ok = rc == 0 && status == 0;
  if (ok) {
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ok = h && dlsym(h, "answer");
    if (h) dlclose(h);
  }
  // Removal comes before the clock is read, so the clean-up counts towards the direct time.
  std::filesystem::remove_all(dir);
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? t : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The vector is taken by value, so sorting leaves the caller's samples in order of arrival. For
  // ten samples this picks index 5, the sixth smallest, without averaging the middle two.
  return v.empty() ? 0 : v[v.size() / 2];
}

void CompileAndLoad(benchmark::State& state) {
  const std::string text = assembledText();
  std::vector<double> ours, reference;
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) {
      // Running the two back to back in each round spreads slow changes in machine load over both
      // sets of samples.
      const double a = viaModule(), b = direct(text);
      if (a < 0 || b < 0) {
        state.SkipWithError("a compile failed");
        return;
      }
      ours.push_back(a);
      reference.push_back(b);
    }
  }
  state.counters["module_median_s"] = median(ours);
  state.counters["direct_median_s"] = median(reference);
  state.counters["ratio"] = median(ours) / median(reference);
}
// The argument sets ten pairs within a single iteration; the benchmark's own time covers both
// routes together, so the counters carry the result.
BENCHMARK(CompileAndLoad)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (access(kNvcc, X_OK) != 0) {
    std::fprintf(stderr, "no CUDA toolkit at %s\n", kNvcc);
    return 0;
  }
  XQHndlp h = xqk::boot();
  xqextent(h);
  const std::u32string name = U"xqimc";
  gBroker = reinterpret_cast<xqimc_extension_private*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  if (!gBroker) {
    std::fprintf(stderr, "xqimc did not load\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios\n");
  for (const auto& [n, v] : reporter.pairedRatios)
    std::printf("%-58s %8.3f   (at most 1.05)\n", ("module / direct nvcc, medians, " + n).c_str(), v);
  xq::destroyObject(gBroker);
  xqk::shutdown();
  return 0;
}
