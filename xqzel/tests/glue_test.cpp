// Exceptions, printing in pieces, and the IO device's routing of journal
// lines to Python's standard streams.
#include <Python.h>

#include <cstring>

#include "client_fixture.h"
#include "plov_host.h"
#include "xq/ext.h"
#include "xq/transcoder.h"

using namespace xq;

namespace {

// Checks each result by reading back what reached Python: the pending exception, or the list of
// separate writes recorded for standard output and standard error. The fixture builds one IO
// device on the handle h and calls it through its slot table. Pool and block counts are taken
// after the device exists, so a test can show that a line left nothing allocated. TearDown
// destroys the device before the base class takes the handle down, and then expects the pool count
// from before the device.
class Glue : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    device = xqio_to_plovout(h, nullptr);
    ASSERT_NE(device, nullptr);
    devicePools = xqk::livePools();
    deviceBlocks = xqk::liveBlocks();
  }
  void TearDown() override {
    if (device) slotFn<DestroyFn>(device, IO_DESTROY)(device);
    EXPECT_EQ(xqk::livePools(), poolsBefore);  // the device's pool went with it
    ClientTest::TearDown();
  }
  // The slot takes a length in characters, not bytes, so the 600 euro signs in a later test are
  // passed as 600 although they become 1800 bytes of UTF-8.
  void writeLine(const std::u32string& text, int level) {
    slotFn<IoWriteLineFn>(device, IO_WRITE_LINE)(device, reinterpret_cast<const XQChar*>(text.data()),
                                                  static_cast<int64_t>(text.size()), level);
  }
  PlovIODevice* device = nullptr;
  size_t devicePools = 0;
  size_t deviceBlocks = 0;
};

TEST_F(Glue, ExceptionKindsAndAPendingOneKept) {
  const struct {
    int kind;
    // Kind 7 stands for a value outside the three named kinds: it must fall back to RuntimeError
    // rather than leave no exception set.
    const char* type;
  } cases[] = {{PLOV_IMPORT_ERROR, "ImportError"}, {PLOV_IO_ERROR, "OSError"}, {PLOV_RUNTIME_ERROR, "RuntimeError"},
               {7, "RuntimeError"}};
  for (const auto& c : cases) {
    plov_exception(c.kind, "boom");
    EXPECT_EQ(takeException(), std::string(c.type) + ": boom");
  }
  plov_exception(PLOV_IO_ERROR, "first");
  // The second call differs in kind and text, so the result shows that neither replaces the
  // exception already pending.
  plov_error("second", -1, PLOV_RUNTIME_ERROR);
  EXPECT_EQ(takeException(), "OSError: first");
}

TEST_F(Glue, ErrorTextCutTo1000BytesOrGivenLength) {
  const std::string longText(1500, 'x');
  plov_error(longText.c_str(), -1, PLOV_RUNTIME_ERROR);
  EXPECT_EQ(takeException(), "RuntimeError: " + std::string(1000, 'x'));
  plov_error("abcdef", 3, PLOV_RUNTIME_ERROR);
  EXPECT_EQ(takeException(), "RuntimeError: abc");
  // Cut on a character boundary: the text stays decodable.
  const std::string wide = std::string(999, 'x') + "\xc3\xa9tail";
  // The two-byte character takes bytes 1000 and 1001, so a plain cut at 1000 would keep half of
  // it. The whole character is dropped and 999 bytes remain.
  plov_error(wide.c_str(), -1, PLOV_RUNTIME_ERROR);
  EXPECT_EQ(takeException(), "RuntimeError: " + std::string(999, 'x'));
}

TEST_F(Glue, PrintWritesPiecesOfAtMost1000BytesThenALineFeed) {
  const std::string text = std::string(1000, 'a') + std::string(1000, 'b') + std::string(500, 'c');
  plov_print(PLOV_STDOUT, text.c_str());
  EXPECT_EQ(stdoutWrites(), (std::vector<std::string>{std::string(1000, 'a'), std::string(1000, 'b'),
                                                      std::string(500, 'c'), "\n"}));
  // An empty text still produces its line feed, unlike an empty line sent through the device.
  plov_print(PLOV_STDERR, "");
  EXPECT_EQ(stderrWrites(), std::vector<std::string>{"\n"});
  // A recorder keeps adding to its list, so a fresh one is needed before the next exact
  // comparison.
  PyRun_SimpleString("sys.stdout = Recorder()\n");
  // The euro sign would fill bytes 1000 to 1002. The first piece therefore stops at 999 bytes, and
  // the second starts with the whole character: three bytes plus the "b".
  const std::string wide = std::string(999, 'a') + "\xe2\x82\xac" + "b";
  plov_print(PLOV_STDOUT, wide.c_str());
  EXPECT_EQ(stdoutWrites(), (std::vector<std::string>{std::string(999, 'a'), "\xe2\x82\xac" "b", "\n"}));
}

TEST_F(Glue, LinesRoutedByLevelAndErrorStart) {
  // Level 4 goes to standard error whatever the text. At lower levels the text must start with
  // "ERROR:" in capitals and have at least one more character: "ERROR:x" qualifies, the bare
  // "ERROR:" does not.
  const struct {
    std::u32string text;
    int level;
    bool toError;
  } cases[] = {
      {U"a note", 4, true},        {U"ERROR: bad", 0, true}, {U"ERROR:x", 1, true},
      {U"ERROR:", 0, false},       {U"ERROR", 0, false},     {U"plain", 3, false},
      {U"error: lower", 0, false},
  };
  for (const auto& c : cases) {
    PyRun_SimpleString("sys.stdout = Recorder()\nsys.stderr = Recorder()\n");
    writeLine(c.text, c.level);
    const std::string utf8 = xqk::narrowUtf32(c.text);
    const std::vector<std::string> expected{utf8, "\n"};
    EXPECT_EQ(c.toError ? stderrWrites() : stdoutWrites(), expected) << utf8;
    EXPECT_TRUE((c.toError ? stdoutWrites() : stderrWrites()).empty()) << utf8;
  }
  PyRun_SimpleString("sys.stderr = Recorder()\n");
  // An empty line writes nothing at all, not even a line feed.
  writeLine(U"", 4);
  EXPECT_TRUE(stderrWrites().empty());
}

TEST_F(Glue, LongLinesUseAPoolBlockShortOnesNone) {
  // With every pool allocation failing, a line of 1000 characters still goes
  // out whole; a longer one falls back to its first 1000.
  xqk::failAllocation(1);
  writeLine(std::u32string(1000, U'k'), 0);
  EXPECT_EQ(stdoutWrites(), (std::vector<std::string>{std::string(1000, 'k'), "\n"}));
  writeLine(std::u32string(5000, U'z'), 0);
  // The recorder still holds the earlier line and its line feed at indexes 0 and 1, so this line's
  // text is at index 2.
  EXPECT_EQ(stdoutWrites().at(2), std::string(1000, 'z'));
  xqk::clearFaults();
  PyRun_SimpleString("sys.stdout = Recorder()\n");
  writeLine(std::u32string(5000, U'y'), 0);
  std::string joined;
  // The writes are joined because only the total text matters here, not where the pieces are
  // divided.
  for (const std::string& w : stdoutWrites()) joined += w;
  EXPECT_EQ(joined, std::string(5000, 'y') + "\n");
  EXPECT_EQ(xqk::liveBlocks(), deviceBlocks);
}

TEST_F(Glue, ShortLinesOfWideCharactersAreNotCut) {
  // 600 characters of three UTF-8 bytes each do not fit the call's buffer.
  const std::u32string line(600, U'\u20AC');
  writeLine(line, 0);
  const std::vector<std::string> writes = stdoutWrites();
  // 1800 bytes need two pieces, and the line feed is the third write. With 333 whole characters
  // the first piece would have 999 bytes.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0] + writes[1], xqk::narrowUtf32(line));
  EXPECT_LE(writes[0].size(), 1000u);
}

// Reports a failure without touching the output buffer or the length, so the caller has to produce
// the text itself.
XQStatus failingTranscode(XQTranscoder*, const void*, int64_t, void*, int64_t, int64_t*, XQConvRecord*) {
  return 0x803FC003;
}

TEST_F(Glue, FailedTranscodingNarrowsToLowBytes) {
  // A copy keeps the real transcoder's other members and leaves the shared object unchanged.
  XQTranscoder failing = *static_cast<XQTranscoder*>(device->slot[IO_TRANSCODER]);
  failing.transcode = failingTranscode;
  void* real = device->slot[IO_TRANSCODER];
  device->slot[IO_TRANSCODER] = &failing;
  writeLine(U"A\u0142B", 0);  // U+0142 narrows to 0x42
  // The slot points at a local variable, so it must be restored before the test returns and
  // TearDown destroys the device.
  device->slot[IO_TRANSCODER] = real;
  EXPECT_EQ(stdoutWrites(), (std::vector<std::string>{"ABB", "\n"}));
}

TEST_F(Glue, TlsNegotiationFailuresGetTheirHint) {
  xqk::addMessage(0x89FFF83B, "hint B");
  xqk::addMessage(0x89FFF83C, "hint C");
  xqk::addMessage(0x89FFF83D, "hint D");
  const struct {
    std::u32string line;
    int level;
    const char* hint;
  } cases[] = {
      {U"ERROR: negClientSSL failed 807ff013", 0, "ERROR: hint B"},
      {U"negClientSSL: 807ff008", 4, "ERROR: hint C"},
      {U"negClientSSL 803fd068 807ff013", 4, "ERROR: hint B"},  // tested in that order
      {U"negClientSSL 803fd068", 4, "ERROR: hint D"},
      {U"negClientSSL 807ff013", 0, nullptr},                   // standard output: no hint
      {U"negClientSSL unknown", 4, nullptr},
  };
  for (const auto& c : cases) {
    PyRun_SimpleString("sys.stdout = Recorder()\nsys.stderr = Recorder()\n");
    writeLine(c.line, c.level);
    std::vector<std::string> expected;
    // A rfind limited to position 0 is a test for the start of the line. Lines bound for standard
    // output leave the expected list empty.
    if (c.level == 4 || c.line.rfind(U"ERROR:", 0) == 0) expected = {xqk::narrowUtf32(c.line), "\n"};
    if (c.hint) {
      expected.push_back(c.hint);
      expected.push_back("\n");
    }
    EXPECT_EQ(stderrWrites(), expected) << xqk::narrowUtf32(c.line);
  }
  EXPECT_EQ(xqk::livePools(), devicePools);
  EXPECT_EQ(xqk::liveBlocks(), deviceBlocks);
}

TEST_F(Glue, DeviceNeedsAHandleAndAPool) {
  EXPECT_EQ(xqio_to_plovout(nullptr, "x"), nullptr);
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(xqio_to_plovout(h, "x"), nullptr);
  xqk::failAllocation(1);
  EXPECT_EQ(xqio_to_plovout(h, "x"), nullptr);
  // None of the refused creations may leave a pool behind; the fixture's own device accounts for
  // the count.
  EXPECT_EQ(xqk::livePools(), devicePools);
  const std::vector<std::string> calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.create io_plovstd"), calls.end());
  EXPECT_EQ(slotFn<IoFlushFn>(device, IO_FLUSH)(device), 0u);
  // The device begins with its 32-bit marker, so it can be read through a plain integer pointer.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(device), XQ_EYECATCHER);
}

}  // namespace
