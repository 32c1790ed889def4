// Ion readers and writers over buffers and kernel files: the error table,
// chunked reads, failures of the file service, and files closed on close.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "nested_fixture.h"
#include "xq/status.h"

using namespace xqtest;
using namespace xqn;

namespace {

// The tests open Ion readers and writers through the extension's ops and drive them with the ion-c
// calls, over memory buffers and over one file in a scratch folder. The hooks of the xqioe module
// inject short reads, warnings and failures, and count the files that are open. Whatever a test
// does, that count must be back at zero when TearDown runs. Errors of ion-c are compared after
// ionStatus has turned them into kernel statuses.
class IonTest : public NestedTest {
 protected:
  void SetUp() override {
    NestedTest::SetUp();
    // RTLD_NOLOAD yields a handle only if the module is already in the process, so the hooks
    // belong to the very copy that the extension uses and not to a fresh one.
    void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqioe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    hooks = reinterpret_cast<XQIoeTestHooks* (*)()>(dlsym(lib, "xqioeTestHooks"))();
    // Gives back only the reference taken by dlopen above; the extension's own load keeps the
    // module, and so the hooks, in place.
    dlclose(lib);
    *hooks = XQIoeTestHooks{};
    char tmpl[] = "/tmp/xqnested_ionXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    // Checked while the extension is still loaded, before the base TearDown destroys it.
    EXPECT_EQ(hooks->openFiles, 0);
    // The file must go first, because rmdir removes only an empty folder.
    std::remove(file().c_str());
    rmdir(dir.c_str());
    NestedTest::TearDown();
  }
  std::string file() const { return dir + "/data.ion"; }
  void writeFile(const std::string& bytes) { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string readFile() {
    std::ostringstream s;
    s << std::ifstream(file(), std::ios::binary).rdbuf();
    return s.str();
  }
  // Reads every top-level integer; the status that ended the reading.
  XQStatus readInts(hREADER r, std::vector<int64_t>* out) {
    // Values read before an error stay in out, so a caller can see how far the reading came. The
    // end of the input returns 0, and an error of either call returns its converted status.
    for (;;) {
      ION_TYPE t;
      const iERR err = ion_reader_next(r, &t);
      if (err) return ionStatus(err);
      if (t == tid_EOF) return 0;
      int64_t v = 0;
      if (const iERR e = ion_reader_read_int64(r, &v)) return ionStatus(e);
      out->push_back(v);
    }
  }

  XQIoeTestHooks* hooks = nullptr;
  std::string dir;
};

TEST(IonErrorCodes, Table) {
  struct Row {
    int64_t from, to;
    XQStatus first;  // status of `from`; the rest follow in order
    // When false, the codes of the row all share the one status in first.
    bool counts;
  } rows[] = {
      {0, 0, 0, false},
      {1, 2, 0x9B3FD1F4, true},
      {3, 3, 0x803FC002, false},
      {4, 4, 0x803FC064, false},
      {5, 10, 0x9B3FD1F6, true},
      {11, 11, 0x9B3FD001, false},
      {12, 19, 0x9B3FD1FC, true},
      {20, 20, 0x803FC064, false},
      {21, 53, 0x9B3FD204, true},
      {54, 60, 0x9B3FD001, false},
      {-1, -1, 0x9B3FD001, false},
  };
  // With counts set, a status is first plus the distance from the start of the row. Code 49 lies
  // 28 after 21, so it gives 0x9B3FD204 + 0x1C = 0x9B3FD220. The counting rows continue one
  // another: codes 5 to 10 end at 0x9B3FD1FB and code 12 goes on at 0x9B3FD1FC, so the codes
  // between such rows use up no number.
  for (const Row& r : rows)
    for (int64_t n = r.from; n <= r.to; ++n)
      EXPECT_EQ(ionStatus(n), r.counts ? r.first + XQStatus(n - r.from) : r.first) << n;
  EXPECT_EQ(ionStatus(49), 0x9B3FD220u);
  EXPECT_EQ(ionStatus(53), 0x9B3FD224u);
}

TEST_F(IonTest, BufferReaderAndWriter) {
  BYTE buf[256] = {};
  hWRITER w = nullptr;
  ASSERT_EQ(ops->openBufferWriter(ext, buf, sizeof buf, &w), 0u);
  ASSERT_EQ(ion_writer_write_int64(w, 42), IERR_OK);
  SIZE flushed = 0;
  // Finishing flushes the writer and reports the bytes written. The reader below gets that length
  // and not the buffer's 256, so it does not run into the unused zeros.
  ASSERT_EQ(ion_writer_finish(w, &flushed), IERR_OK);
  EXPECT_EQ(ops->closeWriter(ext, w), 0u);
  hREADER r = nullptr;
  ASSERT_EQ(ops->openBufferReader(ext, buf, int32_t(flushed), &r), 0u);
  std::vector<int64_t> got;
  EXPECT_EQ(readInts(r, &got), 0u);
  EXPECT_EQ(got, std::vector<int64_t>{42});
  EXPECT_EQ(ops->closeReader(ext, r), 0u);
}

TEST_F(IonTest, NullArguments) {
  // Starts as a non-null value, so that the null found after the failed open proves the open
  // itself reset it.
  hREADER r = reinterpret_cast<hREADER>(1);
  hWRITER w = reinterpret_cast<hWRITER>(1);
  BYTE b[4];
  EXPECT_EQ(ops->openBufferReader(ext, nullptr, 4, &r), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(ops->openBufferWriter(ext, nullptr, 4, &w), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(ops->openBufferReader(ext, b, 4, nullptr), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->openFileReader(ext, nullptr, 3, &r), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->openFileWriter(ext, nullptr, 3, &w), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->closeReader(ext, nullptr), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->closeWriter(ext, nullptr), NESTED_NULL_ARGUMENT);
}

// A file of about 5,000 bytes read through in chunks of at most 1024 bytes,
// with short reads from the file service; its end follows the last value.
TEST_F(IonTest, FileReadInChunks) {
  std::string text;
  std::vector<int64_t> expected;
  // The numbers grow from one to nine digits, so chunk edges can fall inside a value. The loop
  // makes 512 values in 5004 bytes, and offset 2048 cuts 216000648 after its first four digits.
  for (int64_t i = 0; text.size() < 5000; ++i) {
    expected.push_back(i * 1000003);
    text += std::to_string(i * 1000003) + " ";
  }
  writeFile(text);
  // The first pass leaves short reads off; the second must deliver the same values although the
  // service returns less than it was asked for.
  for (int64_t shortRead : {0, 700}) {
    hooks->shortRead = shortRead;
    hooks->warnReadsWrites = 2;  // the warning status counts as success
    hREADER r = nullptr;
    ASSERT_EQ(ops->openFileReader(ext, file().data(), int64_t(file().size()), &r), 0u);
    EXPECT_EQ(hooks->openFiles, 1);
    std::vector<int64_t> got;
    EXPECT_EQ(readInts(r, &got), 0u);
    EXPECT_EQ(got, expected);
    ION_TYPE t;
    // Asking again after the end must report the end once more, not an error or a stale value.
    EXPECT_EQ(ion_reader_next(r, &t), IERR_OK);
    EXPECT_EQ(t, tid_EOF);
    EXPECT_EQ(ops->closeReader(ext, r), 0u);
    EXPECT_EQ(hooks->openFiles, 0);
    // The size asked for is bounded by the chunk, in either pass, and not by the size of the file.
    EXPECT_EQ(hooks->largestAsk, 1024);
  }
}

TEST_F(IonTest, FileCutInsideAValueOrFailingToRead) {
  struct Case {
    const char* bytes;
    // How many reads the file service is to fail; zero lets the cut text itself cause the error.
    int failReads;
    XQStatus status;
  } cases[] = {
      {"{a: 1, b: \"unfinished", 0, 0x803FC064},
      {"1 2 3", 1, 0x9B3FD220},
  };
  for (const Case& c : cases) {
    writeFile(c.bytes);
    hooks->failReads = c.failReads;
    hREADER r = nullptr;
    const XQStatus open = ops->openFileReader(ext, file().data(), int64_t(file().size()), &r);
    XQStatus rc = open;
    // The failure may show at the open or only at the first value. Both are accepted as long as
    // the status is the expected one, and a reader exists to be closed only if the open succeeded.
    if (open == 0) {
      ION_TYPE t;
      iERR err = ion_reader_next(r, &t);
      // Moving to the struct does not yet reach the cut, so the loop walks its fields until an
      // error. A clean end inside the struct would leave err at zero and fail the status check
      // below.
      if (!err && t == tid_STRUCT) {
        err = ion_reader_step_in(r);
        while (!err) {
          err = ion_reader_next(r, &t);
          if (!err && t == tid_EOF) break;
        }
      }
      rc = ionStatus(err);
      EXPECT_EQ(ops->closeReader(ext, r), 0u);
    }
    EXPECT_EQ(rc, c.status) << c.bytes;
    EXPECT_EQ(hooks->openFiles, 0) << c.bytes;
  }
  EXPECT_TRUE(logged(NESTED_CALL_FAILED, "fileStreamReader: xqioeRead 0x80bfe801") ||
              logged(NESTED_CALL_FAILED));
}

TEST_F(IonTest, FileWriterRoundTrip) {
  // Set before the writer is opened, because the end of the test looks for the writer's first
  // "Bytes writen" line in the log.
  xqk::setLoggerLevel("App.xq.NestedData", 1);
  hWRITER w = nullptr;
  ASSERT_EQ(ops->openFileWriter(ext, file().data(), int64_t(file().size()), &w), 0u);
  EXPECT_EQ(hooks->openFiles, 1);
  ASSERT_EQ(ion_writer_start_container(w, tid_STRUCT), IERR_OK);
  ION_STRING name;
  name.value = reinterpret_cast<BYTE*>(const_cast<char*>("sides"));
  // The length counts the five letters without the terminating zero.
  name.length = 5;
  ASSERT_EQ(ion_writer_write_field_name(w, &name), IERR_OK);
  ASSERT_EQ(ion_writer_write_int64(w, 4), IERR_OK);
  ASSERT_EQ(ion_writer_finish_container(w), IERR_OK);
  // The test never finishes the writer itself, so closing has to bring the pending value to the
  // file. The file is therefore read only after this call.
  EXPECT_EQ(ops->closeWriter(ext, w), 0u);
  EXPECT_EQ(hooks->openFiles, 0);
  const std::string out = readFile();
  EXPECT_NE(out.find("sides"), std::string::npos);
  EXPECT_NE(out.find('\n'), std::string::npos) << "pretty-printed: " << out;
  // An independent Ion reader reads the same value.
  ASSERT_STRNE(XQ_NODE, "") << "Node.js is needed to read the output with ion-js";
  const std::string command = std::string(XQ_NODE) + " " + XQ_ION_JS_DIR + "/dump.js " + file();
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string dump;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, p)) dump.append(chunk, n);
  // pclose returns the script's exit status, so output that ion-js cannot read fails here and the
  // dump is shown.
  EXPECT_EQ(pclose(p), 0) << dump;
  EXPECT_NE(dump.find("sides"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|int|4"), std::string::npos) << dump;

  hREADER r = nullptr;
  ASSERT_EQ(ops->openFileReader(ext, file().data(), int64_t(file().size()), &r), 0u);
  ION_TYPE t;
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  EXPECT_EQ(t, tid_STRUCT);
  ASSERT_EQ(ion_reader_step_in(r), IERR_OK);
  // After stepping in, the reader stands before the first field and needs another next to reach
  // the value 4.
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  int64_t v = 0;
  EXPECT_EQ(ion_reader_read_int64(r, &v), IERR_OK);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(ops->closeReader(ext, r), 0u);
  // The first flush of a writer writes nothing.
  bool firstFlushEmpty = false;
  // Only the first matching line counts, hence the break. If no such line was logged, the flag
  // stays false and the test fails.
  for (const auto& e : xqk::logEvents())
    if (e.text.rfind("Bytes writen", 0) == 0) {
      firstFlushEmpty = e.text.rfind("Bytes writen (0)", 0) == 0;
      break;
    }
  EXPECT_TRUE(firstFlushEmpty);
}

TEST_F(IonTest, FailedOpensLeaveNoFileOpen) {
  const std::string missing = dir + "/missing.ion";
  hREADER r = reinterpret_cast<hREADER>(1);
  EXPECT_NE(ops->openFileReader(ext, missing.data(), int64_t(missing.size()), &r), 0u);
  EXPECT_EQ(r, nullptr);
  hWRITER w = nullptr;
  hooks->failWrites = 1;  // the writer's first flush fails
  const XQStatus rc = ops->openFileWriter(ext, file().data(), int64_t(file().size()), &w);
  // The injected write failure may surface in the open or only later. If the open succeeds, the
  // writer has to be closed here; either way no file may remain open.
  if (rc == 0) {
    ion_writer_write_int64(w, 1);
    ops->closeWriter(ext, w);
  } else {
    EXPECT_EQ(w, nullptr);
  }
  EXPECT_EQ(hooks->openFiles, 0);
  hooks->failOpens = 1;
  EXPECT_NE(ops->openFileWriter(ext, file().data(), int64_t(file().size()), &w), 0u);
  EXPECT_EQ(hooks->openFiles, 0);
  // Counted after the earlier failed opens, so the comparison covers just the open that runs out
  // of memory.
  const size_t blocks = xqk::liveBlocks();
  // Fails the next allocation, which the log check below identifies as the reader's buffer.
  xqk::failAllocation(1);
  EXPECT_EQ(ops->openFileReader(ext, file().data(), int64_t(file().size()), &r), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_TRUE(logged(NESTED_ALLOC_FAILED, "alloc File stream reader buffer"));
}

}  // namespace
