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

class ReadFiles : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    io = reinterpret_cast<XQIoeExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqioe"), 5, nullptr));
    ASSERT_NE(io, nullptr);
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
  struct {
    int64_t failAfter;
    std::vector<int64_t> sizes;
    XQStatus last;
  } cases[] = {{-1, {4, 4, 2}, xq::XQIOE_EOF}, {5, {4, 1}, XQIOE_FAILED}, {0, {}, XQIOE_FAILED}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failAfter);
    hooks->failReadAfter = k.failAfter;
    XQStatus status = 1;
    XQIoeFile* f = open((work / "f").string(), &status);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(hooks->openFiles, 1);
    XQStatus last = 0;
    EXPECT_EQ(readAll(f, 4, &last), k.sizes);
    EXPECT_EQ(last, k.last);
    EXPECT_EQ(f->close(f), 0u);
    EXPECT_EQ(hooks->openFiles, 0);
  }
}

// Paths opened for their "ISDIR" attribute (operation 13) and folders listed
// entry by entry (operation 17): full paths in name order, folders marked,
// the empty path refused, a listing failing on request; operations 14 to 16
// are not offered.
TEST_F(ReadFiles, PathsAndFolderListings) {
  fs::create_directories(work / "dir" / "sub.jar");
  std::ofstream(work / "dir" / "b.jar") << "x";
  std::ofstream(work / "dir" / "A.JAR") << "x";
  std::ofstream(work / "file") << "x";
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "paths");
  const size_t blocks = xqk::liveBlocks();
  auto isDir = [&](const std::string& path, XQStatus* status) -> int64_t {
    std::u32string wide = xqtest::u32(path);
    XQIoePath* p = io->openPath(io, pool, reinterpret_cast<const XQChar*>(wide.data()), int64_t(wide.size()), status,
                                nullptr);
    if (!p) return -1;
    XQIoePathAttribute* other = p->attribute(p, 0, 0, reinterpret_cast<const XQChar*>(U"ISFILE"), 24);
    EXPECT_EQ(other, nullptr);
    XQIoePathAttribute* a = p->attribute(p, 0, 0, reinterpret_cast<const XQChar*>(U"ISDIR"), 20);
    const int64_t value = a && a->value ? a->value[XQIOE_ISDIR_WORD] : -2;
    if (a) xq::destroyObject(a);
    xq::destroyObject(p);
    return value;
  };
  const struct {
    std::string path;
    int64_t isDir;
    XQStatus status;
  } paths[] = {{(work / "dir").string(), XQIOE_ISDIR_FOLDER, 0},
               {(work / "file").string(), XQIOE_ISDIR_FILE, 0},
               {"/dev/null", XQIOE_ISDIR_OTHER, 0},
               {(work / "none").string(), -1, XQIOE_NOT_FOUND},
               {"", -1, XQIOE_BAD_PATH}};
  for (const auto& k : paths) {
    XQStatus status = 1;
    EXPECT_EQ(isDir(k.path, &status), k.isDir) << k.path;
    EXPECT_EQ(status, k.status) << k.path;
  }
  EXPECT_EQ(xqk::liveBlocks(), blocks) << "the opened paths went back to the pool";

  const std::u32string dir = xqtest::u32((work / "dir").string());
  const XQIoeListBlock block{nullptr, {}};
  int64_t count = -1;
  XQIoeListing* l = io->listFolder(io, reinterpret_cast<const XQChar*>(dir.data()), int64_t(dir.size()), 0, 11, &count,
                                   &block);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(count, 3);
  std::vector<std::pair<std::string, int32_t>> entries;
  while (XQIoeListEntry* e = l->next(l, XQIOE_LIST_NEXT, 0, 0)) {
    entries.emplace_back(xqk::narrowUtf32(std::u32string(reinterpret_cast<const char32_t*>(e->name), size_t(e->length))),
                         e->type);
    EXPECT_EQ(l->releaseEntry(l, 0, e), 0u);
  }
  xq::destroyObject(l);
  const std::string d = (work / "dir").string();
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, int32_t>>{
                         {d + "/A.JAR", 0}, {d + "/b.jar", 0}, {d + "/sub.jar", XQIOE_ENTRY_FOLDER}}));
  hooks->failListings = 1;
  EXPECT_EQ(io->listFolder(io, reinterpret_cast<const XQChar*>(dir.data()), int64_t(dir.size()), 0, 11, &count, &block),
            nullptr);
  const std::u32string file = xqtest::u32((work / "file").string());
  EXPECT_EQ(io->listFolder(io, reinterpret_cast<const XQChar*>(file.data()), int64_t(file.size()), 0, 11, &count,
                           &block),
            nullptr);
  for (XQIoeNotOfferedFn op : io->notOffered) EXPECT_EQ(op(io), XQS_UNSUPPORTED);

  // A virtual folder laid onto the real one: opened and listed there, its
  // entries named under the virtual folder; a longer name is not under it.
  const std::string real = (work / "dir").string();
  hooks->virtualFolders[1] = "/opt/virtual";
  hooks->realFolders[1] = real.c_str();
  XQStatus status = 1;
  EXPECT_EQ(isDir("/opt/virtual/b.jar", &status), XQIOE_ISDIR_FILE);
  EXPECT_EQ(isDir("/opt/virtual", &status), XQIOE_ISDIR_FOLDER);
  EXPECT_EQ(isDir("/opt/virtualb.jar", &status), -1);
  EXPECT_EQ(status, XQIOE_NOT_FOUND);
  const std::u32string virtualDir = U"/opt/virtual";
  l = io->listFolder(io, reinterpret_cast<const XQChar*>(virtualDir.data()), int64_t(virtualDir.size()), 0, 11, &count,
                     &block);
  ASSERT_NE(l, nullptr);
  XQIoeListEntry* first = l->next(l, XQIOE_LIST_NEXT, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(xqk::narrowUtf32(std::u32string(reinterpret_cast<const char32_t*>(first->name), size_t(first->length))),
            "/opt/virtual/A.JAR");
  l->releaseEntry(l, 0, first);
  xq::destroyObject(l);
  EXPECT_FALSE(fs::exists("/opt/virtual"));
  xq::destroyObject(pool);
}

}  // namespace
