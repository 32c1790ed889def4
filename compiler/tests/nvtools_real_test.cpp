// The CUDA back end with the installed nvcc: a handful of real builds (each
// takes seconds), skipped where the toolkit is absent.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "nvtools_fixture.h"

namespace xqtest {
namespace {

const char* const kNvcc = "/usr/local/cuda/bin/nvcc";

const char* const kUnit =
    "__global__ void scale(float* v, float k) { v[threadIdx.x] *= k; }\n"
    "int plain(void) { return 7; }\n"
    "extern \"C\" int answer(void) { return ANSWER; }\n"
    "extern \"C\" int devices(void) {\n"
    "  int n = -1;\n"
    "  cudaError_t e = cudaGetDeviceCount(&n);\n"
    "  return e == cudaSuccess ? n : -(int)e;\n"
    "}\n";

class RealNvcc : public NvToolsTest {
 protected:
  void SetUp() override {
    if (access(kNvcc, X_OK) != 0) GTEST_SKIP() << "no CUDA toolkit at " << kNvcc;
    NvToolsTest::SetUp();
    // The back end finds the toolkit at its default place.
    xqk::clearOption("CUDA.NVCC");
    xqk::clearOption("CUDA.LIBCUDART");
  }

  xqimc_compiler* unitCompiler(int64_t arch = 75) {
    xqimc_compiler* c = cuda(arch);
    if (c) c->defineMacro(c, "ANSWER=42");
    return c;
  }

  static std::string dirOf(const std::string& line) {
    // The shown command line ends with the quoted source path.
    const size_t end = line.rfind('"');
    const size_t begin = line.rfind('"', end - 1);
    return fs::path(line.substr(begin + 1, end - begin - 1)).parent_path().string();
  }
};

TEST_F(RealNvcc, BuildsLoadsAndCallsHostFunctions) {
  xqimc_compiler* c = unitCompiler();
  ASSERT_NE(c, nullptr);
  c->setOptionString(c, "DUMP");
  xqk::clearCaptures();
  xqimc_codestream* s = compile(c, &parms, "unit", kUnit);
  ASSERT_NE(s, nullptr) << journalText();
  // The assembled text went to the journal once.
  int macroLines = 0, sourceLines = 0;
  for (const xqk::JournalLine& l : xqk::journalLines()) {
    macroLines += l.text.find("#define ANSWER 42") != std::string::npos;
    sourceLines += l.text.find("__global__ void scale") != std::string::npos;
  }
  EXPECT_EQ(macroLines, 1) << journalText();
  EXPECT_EQ(sourceLines, 1);
  auto answer = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The CUDA run-time library is linked; this machine may have no GPU.
  auto devices = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "devices"));
  ASSERT_NE(devices, nullptr);
  // The call goes into the run-time library: a count, or its error as a negative number.
  std::printf("  cudaGetDeviceCount: %d\n", devices());
  for (const char* missing : {"plain", "no_such_function"}) {
    xqk::clearCaptures();
    EXPECT_EQ(s->getFunctionAddress(s, missing), nullptr);
    EXPECT_EQ(linesWith(XQIMC_NO_FUNCTION).size(), 1u) << missing;
  }
  // The assembled text was shown once: prologue, macros, source.
  const size_t macro = sink.received.find("#define ANSWER 42");
  const size_t source = sink.received.find("__global__ void scale");
  EXPECT_NE(macro, std::string::npos);
  EXPECT_NE(source, std::string::npos);
  EXPECT_LT(macro, source);
  EXPECT_EQ(sink.received.find("__global__ void scale", source + 1), std::string::npos);
  const std::string dir = dirOf(sink.received.substr(0, sink.received.find(".cu\"") + 4));
  EXPECT_TRUE(fs::exists(dir));
  s->destroy(s);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(RealNvcc, ASyntaxErrorFailsWithNvccsMessage) {
  xqimc_compiler* c = unitCompiler();
  ASSERT_NE(c, nullptr);
  xqk::clearCaptures();
  EXPECT_EQ(compile(c, &parms, "broken", "extern \"C\" int broken( { return }\n"), nullptr);
  EXPECT_EQ(linesWith(XQIMC_COMPILE_FAILED).size(), 1u);
  bool message = false;
  for (const xqk::JournalLine& l : xqk::journalLines())
    message |= l.text.rfind("nvcc: ", 0) == 0 && l.text.find("error") != std::string::npos;
  EXPECT_TRUE(message) << journalText();
  EXPECT_TRUE(entries(tmp).empty());
}

TEST_F(RealNvcc, TwoCompilersBuildAtOnceInTheirOwnDirectories) {
  xqimc_compiler* a = unitCompiler();
  xqimc_compiler* b = unitCompiler();
  ASSERT_TRUE(a && b);
  xqimc_codestream* streams[2] = {};
  auto build = [&](int i, xqimc_compiler* c) {
    xqk::adoptThread(i ? "second compile" : "first compile");
    streams[i] = compile(c, &parms, "twin", kUnit);
    xqk::releaseThread();
  };
  std::thread first(build, 0, a), second(build, 1, b);
  first.join();
  second.join();
  ASSERT_TRUE(streams[0] && streams[1]) << journalText();
  EXPECT_EQ(entries(tmp).size(), 2u);
  for (xqimc_codestream* s : streams) {
    auto answer = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    s->destroy(s);
  }
  EXPECT_TRUE(entries(tmp).empty());
}

// The whole road: options from the environment reach the compile, and the
// default architecture is one this nvcc accepts.
TEST_F(RealNvcc, DefaultArchitectureAndEnvironmentOptionsThroughTheBroker) {
  xq::destroyObject(broker);
  broker = nullptr;
  setenv("XQIMC_OPTIONS", "SAVETEMPS", 1);
  useBroker();
  xqimc_compiler* c = unitCompiler(0);
  ASSERT_NE(c, nullptr);
  xqk::clearCaptures();
  xqimc_codestream* s = compile(c, &parms, "unit", kUnit);
  ASSERT_NE(s, nullptr) << journalText();
  EXPECT_EQ(sink.received.find("sm_35"), std::string::npos);
  auto answer = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  s->destroy(s);
  const std::vector<std::string> kept = entries(tmp);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("xqimc-", 0), 0u);
}

}  // namespace
}  // namespace xqtest
