// File streams of the stand-in kernel: a journal over a stream writes its
// lines to the file as UTF-8, the file is made owner-only when absent, a
// link at the path is not followed, and an unknown method, a bad attribute
// block or the fault tests ask for give no stream.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel_fixture.h"
#include "xq/log.h"
#include "xq/stream.h"

using namespace xq;

namespace {

// Opens streams through the kernel's services and checks what reaches the disk. SetUp makes a
// fresh folder for the test, open() packs a path, method, mode and encoding into a descriptor, and
// contents() reads the file back for comparison. A stream that opens belongs to the test, which
// destroys it; a refused one comes back null. A journal writes through the stream it is given, so
// the stream must outlive it.
class StreamServices : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/xqk_streamXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
  }
  void TearDown() override {
    // Drops a fault that a test left armed, so it can't hit the next one.
    xqk::clearFaults();
    std::system(("rm -rf '" + folder + "'").c_str());
    KernelTest::TearDown();
  }
  void* open(const std::string& path, const char32_t* method = U"xqfileio", int32_t mode = FILE_MODE_WRITE,
             int32_t encoding = XQ_ENC_UTF8, const char* name = nullptr) {
    // Held in a member so the characters outlast this call; m, attr and d last only until it
    // returns. The next open overwrites it.
    pathText = xqtest::u32(path);
    XQFileAttributes attr{};
    attr.path = reinterpret_cast<const XQChar*>(pathText.data());
    attr.pathLength = int64_t(pathText.size());
    attr.mode = mode;
    attr.bufferSize = 0x10000;
    attr.encoding = encoding;
    const std::u32string m = method;
    XQStreamDescriptor d{};
    d.method = reinterpret_cast<const XQChar*>(m.data());
    d.methodLength = int64_t(m.size());
    d.attributes = &attr;
    d.name = name;
    return service<StreamOpenFn>(h, K_STREAM_OPEN)(h, &d);
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string folder;
  std::u32string pathText;
};

TEST_F(StreamServices, AJournalOverAStreamWritesItsLinesToTheFile) {
  const std::string path = folder + "/trace.log";
  void* stream = open(path);
  ASSERT_NE(stream, nullptr);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  void* attr[JNL_ATTR_WORDS] = {};
  attr[JNL_ATTR_IO] = stream;
  const uint32_t flags = 0x0E010000;
  // The slot is pointer-sized but the flags are 32 bits, so memcpy fills its first four bytes and
  // the rest stay zero.
  std::memcpy(&attr[JNL_ATTR_FLAGS], &flags, sizeof flags);
  XQJnl* j = service<JnlCreateFn>(h, K_JNL_CREATE)(h, attr, nullptr, "trace");
  ASSERT_NE(j, nullptr);
  xqlMessageToJnl(j, XQ_SEV_OUTPUT, wide(U"first line \u00e9"), 0);
  xqlMessageToJnl(j, XQ_SEV_ERROR, wide(U"second %d"), 0, 2);
  // The file is read while the stream is still open, so the lines must be pushed out first.
  EXPECT_EQ(slotFn<JnlFlushFn>(j, JNL_FLUSH)(j), 0u);
  EXPECT_EQ(contents(path), "first line \u00e9\nsecond 2\n");
  destroyObject(j);
  destroyObject(stream);
  EXPECT_EQ(xqtest::linesOf("trace").size(), 2u);

  // A second stream on the file appends.
  stream = open(path);
  ASSERT_NE(stream, nullptr);
  const std::u32string more = U"third";
  // The length counts characters, and the stream adds the newline.
  slotFn<IoWriteLineFn>(stream, IO_WRITE_LINE)(stream, reinterpret_cast<const XQChar*>(more.data()), 5, 0);
  destroyObject(stream);
  EXPECT_EQ(contents(path), "first line \u00e9\nsecond 2\nthird\n");
}

// The console stream is named "stdout"; a file stream's encoding 0 is UTF-8.
TEST_F(StreamServices, ConsoleStreamAndDefaultEncoding) {
  void* console = open("", U"xqconio", 0, 0, "stdout");
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(slotFn<IoFlushFn>(console, IO_FLUSH)(console), 0u);
  destroyObject(console);
  EXPECT_EQ(open("", U"xqconio", 0, 0, "stderr"), nullptr);
  const std::string path = folder + "/plain.log";
  void* stream = open(path, U"xqfileio", FILE_MODE_WRITE, 0);
  ASSERT_NE(stream, nullptr);
  const std::u32string line = U"caf\u00e9";
  slotFn<IoWriteLineFn>(stream, IO_WRITE_LINE)(stream, reinterpret_cast<const XQChar*>(line.data()), 4, 0);
  destroyObject(stream);
  EXPECT_EQ(contents(path), "caf\u00e9\n");
  EXPECT_EQ(open(path, U"xqfileio", FILE_MODE_WRITE, 28), nullptr);
}

TEST_F(StreamServices, NoStreamForALinkAnUnknownMethodOrAFault) {
  const std::string target = folder + "/target", link = folder + "/link";
  // The target does not exist, so following the link would create it and show in the access check.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(open(link), nullptr);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was not followed";
  EXPECT_EQ(open(folder + "/a.log", U"xqconio"), nullptr);
  EXPECT_EQ(open(folder + "/a.log", U"xqfileio", 1), nullptr);
  EXPECT_EQ(open(folder + "/missing/a.log"), nullptr);
  xqk::failFactory("xqStreamOpen");
  EXPECT_EQ(open(folder + "/a.log"), nullptr);
  // The fault is spent by one open: the same path now succeeds.
  void* stream = open(folder + "/a.log");
  EXPECT_NE(stream, nullptr);
  destroyObject(stream);
}

}  // namespace
