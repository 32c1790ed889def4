// Walkthrough of the CUDA back end: a unit with a __global__ kernel beside
// two extern "C" host functions built through the broker (type 4) by the
// installed nvcc, both functions called, everything destroyed. Without a
// toolkit it says so and goes on.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../compiler/include/xqimc/xqimc.h"
#include "walkthrough.h"

namespace {

int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Prints what the back end shows: the nvcc command line.
struct PrintingSink {
  void* words[7] = {};
  PrintingSink() { words[XQIMC_SINK_WRITE] = reinterpret_cast<void*>(&write); }
  static void write(void*, const char* text, int64_t length) {
    std::printf("  %.*s\n", static_cast<int>(length), text);
  }
};

const char* const kUnit =
    "__global__ void scale(float* v, float k) { v[threadIdx.x] *= k; }\n"
    "extern \"C\" int answer(void) { return 42; }\n"
    "extern \"C\" int devices(void) {\n"
    "  int n = 0;\n"
    "  return cudaGetDeviceCount(&n) == cudaSuccess ? n : -1;\n"
    "}\n";

int runCudaBackEnd(XQHndlp h) {
  failures = 0;
  if (access("/usr/local/cuda/bin/nvcc", X_OK) != 0) {
    std::printf("  no CUDA toolkit at /usr/local/cuda: the CUDA back end is not shown\n");
    return 0;
  }
  const std::u32string name = U"xqimc";
  auto* broker = loadExtension<xqimc_extension_private>(h, name);
  if (!broker) {
    std::printf("  xqimc did not load\n");
    return 1;
  }
  PrintingSink sink;
  xqimcCompilerParms parms{};
  parms.sink = &sink;
  xqimc_compiler* c = broker->chooseInstance(broker, &parms, XQIMC_TYPE_CUDA);
  show("compiler of type 4", c ? "from xqnvtools" : "(none)", "from xqnvtools");
  if (!c) {
    xq::destroyObject(broker);
    return failures + 1;
  }
  c->appendSource(c, 1, kUnit, -1);
  std::printf("  nvcc command line:\n");
  xqimc_codestream* s = c->compile(c, &parms, "walkthrough");
  show("compileCode", s ? "a code stream" : "(none)", "a code stream");
  if (s) {
    auto answer = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "answer"));
    show("answer()", answer ? std::to_string(answer()) : "(not found)", "42");
    auto devices = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "devices"));
    show("devices() through the CUDA run-time library", devices ? "called" : "(not found)", "called");
    if (devices) {
      const int n = devices();
      std::printf("  %s\n", n > 0 ? (std::to_string(n) + " GPU(s) on this machine").c_str() : "no GPU on this machine");
    }
    show("destroy code stream", s->destroy(s) == 0 ? "0" : "failed", "0");
  }
  c->destroy(c);
  xq::destroyObject(broker);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("CUDA back end", runCudaBackEnd, 41);
