// The nvcc argument vector, and the default GPU architecture: the lowest one
// the installed nvcc lists, since the oldest architectures are refused by
// newer toolkits.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nvtools.h"

namespace nvt {

namespace {

// Turns a code stream's options into the argument vector that compileCode hands to runProgram.
// When no architecture option is set, defaultArchitecture queries nvcc through the same runner,
// lowestArchitecture parses what it printed, and the answer is kept in the extension record under
// archLock. The fallback of 35 is used when that query fails or names no architecture.
constexpr int32_t kFallbackArch = 35;
constexpr size_t kArchListLimit = 65536;

std::u32string decimal(long long value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lld", value);
  return std::u32string(text, text + (n > 0 ? n : 0));
}

}  // namespace

// Values are compared as numbers, not as text: a list with compute_100, compute_90 and compute_52
// gives 52. Reading stops after nine digits so that the value fits int32_t, and a suffix is
// ignored, so compute_90a counts as 90.
int32_t lowestArchitecture(const std::string& list) {
  static const std::string kPrefix = "compute_";
  int32_t lowest = 0;
  for (size_t at = list.find(kPrefix); at != std::string::npos; at = list.find(kPrefix, at + 1)) {
    size_t i = at + kPrefix.size();
    int64_t value = 0;
    size_t digits = 0;
    while (i < list.size() && std::isdigit(static_cast<unsigned char>(list[i])) && digits < 9) {
      value = value * 10 + (list[i++] - '0');
      ++digits;
    }
    if (digits == 0 || value == 0) continue;
    if (lowest == 0 || value < lowest) lowest = static_cast<int32_t>(value);
  }
  return lowest;
}

int32_t defaultArchitecture(NvToolsExt* e, const std::u32string& nvcc) {
  std::lock_guard<std::mutex> g(*e->archLock);
  if (!e->archAsked) {
    // Set before the run, so a failed query is not repeated. The lock is held throughout, so
    // concurrent callers wait for the one answer.
    e->archAsked = true;
    const RunResult r = runProgram(e, {nvcc, U"--list-gpu-arch"}, kArchListLimit, nullptr);
    e->defaultArch = r.ran && r.exitStatus == 0 ? lowestArchitecture(r.output) : 0;
  }
  return e->defaultArch ? e->defaultArch : kFallbackArch;
}

std::vector<std::u32string> buildNvccCommandLine(xqimc_compiler_private* c, NvCodeStream* s,
                                                 xqimcCompilerParms* parms) {
  std::u32string nvcc;
  if (!nvccPath(&nvcc)) {
    c->parent->logMessage(parms, XQ_SEV_ERROR, "Could not find the nvcc in the named respository", 0);
    return {};
  }
  const xqimcInternalOptions& o = s->base.options;
  std::vector<std::u32string> argv = {nvcc, U"-Xcompiler", U"-fPIC", U"-std=c++11", U"-m64", U"-D__CUDA__"};
  if (o.slot[XQIMC_OPT_VERBOSE]) argv.push_back(U"--verbose");
  if (o.slot[XQIMC_OPT_OPTLEVEL]) argv.push_back(U"-O" + decimal(o.slot[XQIMC_OPT_OPTLEVEL]));
  if (o.slot[XQIMC_OPT_DEBUG]) {
    argv.push_back(U"-g");
    argv.push_back(U"-G");
  }
  const int32_t arch = o.slot[XQIMC_OPT_GPUARCH] ? o.slot[XQIMC_OPT_GPUARCH]
                                                 : defaultArchitecture(ext(c->parent), nvcc);
  argv.push_back(U"--gpu-architecture=sm_" + decimal(arch));
  // The -o option takes the argument after it, so the library path must be pushed next. Both paths
  // must already have been set by generateFileNames.
  for (const char32_t* a : {U"-shared", U"-Xlinker", U"-Bsymbolic", U"-o"}) argv.push_back(a);
  argv.push_back(reinterpret_cast<const char32_t*>(s->libraryPathX));
  argv.push_back(reinterpret_cast<const char32_t*>(s->sourcePathX));
  return argv;
}

}  // namespace nvt
