// The CUDA back end loaded by the broker from the build's modules, with a
// work folder of the test's own as TMPDIR, and nvcc named by CUDA.NVCC: the
// fake of these tests unless a test names the real one.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "xqimc_fixture.h"
#include "xqioe.h"

namespace xqtest {

namespace fs = std::filesystem;

inline const char* const kFakeEnv[] = {"FAKE_NVCC_ARGS",   "FAKE_NVCC_PID",    "FAKE_NVCC_ARCHS",
                                       "FAKE_NVCC_ARCH_EXIT", "FAKE_NVCC_OUTPUT", "FAKE_NVCC_BYTES",
                                       "FAKE_NVCC_STDERR",  "FAKE_NVCC_LIBRARY", "FAKE_NVCC_EXIT",
                                       "FAKE_NVCC_LINGER",  "FAKE_NVCC_CHILD_PID", "FAKE_NVCC_HANG"};

// The part of the back end's record the tests reach: the broker's layout,
// then the program runner.
struct NvToolsRecord {
  xqimc_extension_private base;
  XQ_EXT_S* els;
};

class NvToolsTest : public BrokerTest {
 protected:
  xqk::BootOptions bootOptions() const override {
    xqk::BootOptions o = BrokerTest::bootOptions();
    o.searchPath = {XQ_DEFAULT_MODULE_DIR};
    return o;
  }

  void SetUp() override {
    for (const char* v : kFakeEnv) unsetenv(v);
    char tmpl[] = "/tmp/xqnvt_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work = tmpl;
    tmp = work + "/tmp";
    fs::create_directory(tmp);
    const char* old = getenv("TMPDIR");
    oldTmpdir = old ? old : "";
    hadTmpdir = old != nullptr;
    setenv("TMPDIR", tmp.c_str(), 1);
    argsFile = work + "/args";
    setenv("FAKE_NVCC_ARGS", argsFile.c_str(), 1);
    setenv("FAKE_NVCC_LIBRARY", XQNVT_FAKE_UNIT, 1);
    setenv("FAKE_NVCC_ARCHS", "compute_110\ncompute_103\ncompute_90\ncompute_100\n", 1);
    BrokerTest::SetUp();
    xqk::setOptionText("CUDA.NVCC", XQNVT_FAKE_NVCC);
    setCudart("/usr/local/cuda/lib64/libcudart.so");
    parms.sink = &sink;
    useBroker();
  }

  void TearDown() override {
    BrokerTest::TearDown();
    for (const char* v : kFakeEnv) unsetenv(v);
    if (hadTmpdir) setenv("TMPDIR", oldTmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ec;
    fs::permissions(work, fs::perms::owner_all, ec);
    fs::remove_all(work, ec);
  }

  static void setCudart(const std::string& path) {
    const std::u32string name = U"CUDA.LIBCUDART";
    XQHndlp k = xqk::handle();
    xq::service<xq::NameValueSetFn>(k, xq::K_NAME_VALUE_SET)(k, reinterpret_cast<const XQChar*>(name.data()),
                                                           static_cast<int64_t>(name.size()), 1, xq::NV_POINTER,
                                                           path.c_str(), path.size() + 1, 0, 0);
  }

  // A CUDA compiler with option 70 at 75 unless told otherwise.
  xqimc_compiler* cuda(int64_t arch = 75) {
    xqimc_compiler* c = choose(XQIMC_TYPE_CUDA);
    EXPECT_NE(c, nullptr);
    if (c && arch) c->setOption(c, XQIMC_GPUARCH, arch);
    return c;
  }

  NvToolsRecord* record() const { return reinterpret_cast<NvToolsRecord*>(broker->backEnd[XQIMC_BACKEND_CUDA]); }
  XQIoeExt* ioe() const { return reinterpret_cast<XQIoeExt*>(record()->base.xqioe); }

  static xqimc_codestream* compile(xqimc_compiler* c, xqimcCompilerParms* p, const char* name,
                                   const std::string& source = "extern \"C\" int answer(void) { return 42; }") {
    c->appendSource(c, 1, source.c_str(), static_cast<int64_t>(source.size()));
    return c->compile(c, p, name);
  }

  // The argument vectors the fake received, one per run.
  std::vector<std::vector<std::string>> runs() const {
    std::ifstream in(argsFile, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> argv;
    std::string arg;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        argv.push_back(arg);
        arg.clear();
      } else if (all[i] == '\n' && arg.empty()) {
        out.push_back(argv);
        argv.clear();
      } else {
        arg += all[i];
      }
    }
    return out;
  }

  // The compile's run (the last one that is not the architecture query).
  std::vector<std::string> compileRun() const {
    const auto all = runs();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->size() != 2 || (*it)[1] != "--list-gpu-arch") return *it;
    return {};
  }

  static std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }

  static std::string journalText() {
    std::string all;
    for (const xqk::JournalLine& l : xqk::journalLines()) all += l.journal + "|" + l.text + "\n";
    return all;
  }

  // Whether the process has ended: gone, or a zombie its parent has not
  // reaped yet (an orphan waits for whatever adopted it).
  static bool processGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const size_t paren = line.rfind(')');
      if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TestSink sink;
  std::string work, tmp, argsFile, oldTmpdir;
  bool hadTmpdir = false;
};

}  // namespace xqtest
