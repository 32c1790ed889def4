// The file extension's files opened for reading by XQChar path: what opens,
// what does not, and the reads up to the end of the file or a steered failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xqioe.h"

namespace {

namespace fs = std::filesystem;

// Tests opening and reading by path against real files in a temporary folder. SetUp loads the
// extension through the kernel, finds its hooks by symbol and makes a folder named after the
// process; open and readAll then wrap the calls under test. The hooks belong to the loaded library
// and not to one test, so they are reset both before and after.
class ReadFiles : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    io = reinterpret_cast<XQIoeExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqioe"), 5, nullptr));
    ASSERT_NE(io, nullptr);
    // RTLD_NOLOAD succeeds only if the library is already loaded, so the hooks found are those of
    // the copy the kernel uses.
    void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqioe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    hooks = reinterpret_cast<XQIoeTestHooks* (*)()>(dlsym(lib, "xqioeTestHooks"))();
    dlclose(lib);
    *hooks = XQIoeTestHooks{};
    work = fs::temp_directory_path() / ("xqioe_read_" + std::to_string(getpid()));
    fs::create_directories(work);
  }
  void TearDown() override {
    *hooks = XQIoeTestHooks{};
    xq::destroyObject(io);
    fs::remove_all(work);
    KernelTest::TearDown();
  }

  XQIoeFile* open(const std::string& path, XQStatus* status, int32_t mode = XQIOE_OPEN_READ) {
    std::u32string wide = xqtest::u32(path);
    XQIoeOpenParms attrs{};
    attrs.mode = mode;
    return io->openRead(io, reinterpret_cast<const XQChar*>(wide.data()), int64_t(wide.size()), &attrs, nullptr,
                        nullptr, "uploadFile", status, nullptr);
  }

  // Reads through word 16 in pieces of `piece` bytes: the sizes read and the last status.
  static std::vector<int64_t> readAll(XQIoeFile* f, int64_t piece, XQStatus* last) {
    std::vector<int64_t> sizes;
    std::string buffer(size_t(piece), '\0');
    for (;;) {
      char* p = buffer.data();
      // Set anew in each round, because the read returns its size here and a short read would
      // shrink the next request.
      int64_t count = piece;
      *last = f->readAt16(f, &p, &count, nullptr, nullptr, nullptr);
      if (*last != 0) return sizes;
      sizes.push_back(count);
    }
  }

  XQIoeExt* io = nullptr;
  XQIoeTestHooks* hooks = nullptr;
  fs::path work;
};

TEST_F(ReadFiles, OpenRefusesWhatCannotBeRead) {
  std::ofstream(work / "f") << "x";
  struct {
    const char* name;
    std::string path;
    int32_t mode;
    XQStatus status;
  } cases[] = {{"missing", (work / "none").string(), XQIOE_OPEN_READ, XQIOE_NOT_FOUND},
               {"under a file", (work / "f" / "x").string(), XQIOE_OPEN_READ, XQIOE_NOT_FOUND},
               {"a directory", work.string(), XQIOE_OPEN_READ, XQIOE_FAILED},
               {"empty path", "", XQIOE_OPEN_READ, XQIOE_BAD_PATH},
               {"not asked to read", (work / "f").string(), XQIOE_OPEN_WRITE, XQS_INVALID}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    XQStatus status = 0;
    EXPECT_EQ(open(k.path, &status, k.mode), nullptr);
    EXPECT_EQ(status, k.status);
  }
  EXPECT_EQ(hooks->openFiles, 0);
}

TEST_F(ReadFiles, ReadsToTheEndOrTheSteeredFailure) {
  std::ofstream(work / "f", std::ios::binary) << std::string(10, 'a');
  // Ten bytes in pieces of 4 give 4, 4 and 2, then the end. With failAfter 5 the second read is
  // cut to 5 - 4 = 1 byte and the third fails; with 0 the first one fails; -1 turns the steering
  // off.
  struct {
    int64_t failAfter;
    std::vector<int64_t> sizes;
    XQStatus last;
  } cases[] = {{-1, {4, 4, 2}, xq::XQIOE_EOF}, {5, {4, 1}, XQIOE_FAILED}, {0, {}, XQIOE_FAILED}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failAfter);
    hooks->failReadAfter = k.failAfter;
    // Starts at 1, so a 0 afterwards shows that the open wrote it.
    XQStatus status = 1;
    XQIoeFile* f = open((work / "f").string(), &status);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(hooks->openFiles, 1);
    XQStatus last = 0;
    EXPECT_EQ(readAll(f, 4, &last), k.sizes);
    EXPECT_EQ(last, k.last);
    EXPECT_EQ(f->close(f), 0u);
    // Checked in each round, since a file left open would spoil the count of the next case.
    EXPECT_EQ(hooks->openFiles, 0);
  }
}

}  // namespace
