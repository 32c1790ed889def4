// The capture of what Java prints: lines, levels, the callbacks, and the
// flush's failures.
#include <functional>

#include "jsetout_fixture.h"
#include "xq/status.h"

namespace {

using xqtest::linesOf;

// Each test has Java print between the begin and the flush of jsetout, then compares what the
// callback received with what reached the journal. The recording callback fills g_lines and passes
// the line on to the layer's own callback, which writes the journal. Contexts are built afresh for
// a capture, but they share the fixture's transcoder cache, so a transcoder made by one flush
// serves the next.
struct Line {
  int32_t level;
  std::string text;
  bool operator==(const Line&) const = default;
};
std::vector<Line> g_lines;  // what the recording callback saw

size_t countCalls(const std::string& text) {
  size_t n = 0;
  for (const std::string& c : xqk::callLog()) n += c == text;
  return n;
}

// Records the line and its level, then writes it as a module's callback does.
void recordLine(JNIStdCBContext* ctx, int32_t level, const void* text, int64_t length) {
  // The length is in bytes and an XQChar takes four: "Error" arrives as 20 and is read as 5
  // characters. The cast holds only because the table's getPipeline supplies a transcoder for
  // these bytes.
  g_lines.push_back({level, xqtest::utf8(static_cast<const XQChar*>(text), size_t(length) / 4)});
  jniStdCBProcessLine(ctx, level, text, length);
}
// Contexts keep a pointer to this table, so it must outlive them.
const JNIStdCBFP kRecording = {jniStdCBGetPipeline, recordLine};

class CaptureTest : public jsetouttest::LayerTest {
 protected:
  void TearDown() override {
    // The layer only fills the cache. The fixture owns the transcoder and destroys it before the
    // base class tears down its own set-up.
    xq::destroyObject(cache);
    LayerTest::TearDown();
  }
  // A test passes its own linePool to make the line buffer's allocation fail without touching the
  // fixture's pool.
  JNIStdCBContext contextFor(XQJnl* jnl, bool separators = false, XQPool* linePool = nullptr) {
    return {&kRecording, uint8_t(separators), XQ_ENC_UTF8, linePool ? linePool : pool, nullptr, jnl, &cache};
  }
  // The bytes Java prints between the two calls of a capture window.
  void capture(JNIEnv* env, const std::string& bytes, JNIStdCBContext ctx) {
    xqtest::javaReset(env);
    // This only arms the text. Java prints it when getOsName runs, which is after the begin, so
    // the begin does not discard it.
    if (!bytes.empty()) xqtest::javaPrintFirst(env, "getOsName", bytes);
    EXPECT_EQ(jsetout(env, &ctx, JSETOUT_BEGIN), 0);
    callGetOsName(env);
    // The flush returns 0 even when a line fails inside it, so the failure tests can use this
    // helper too.
    EXPECT_EQ(jsetout(env, &ctx, JSETOUT_FLUSH), 0);
    EXPECT_FALSE(env->ExceptionCheck());
  }
  static std::vector<std::string> journalTexts() {
    std::vector<std::string> out;
    for (const auto& l : linesOf("context")) {
      // The level does not reach the journal: a line of level 6 is written at severity 2 like one
      // of level 0.
      EXPECT_EQ(l.severity, 2);
      out.push_back(l.text);
    }
    return out;
  }

  XQTranscoder* cache = nullptr;
};

TEST_F(CaptureTest, WhatJavaPrintsReachesTheJournalLineByLine) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  struct Row {
    const char* what;
    // Literals are split after some hex escapes because an escape takes every hex digit that
    // follows: unsplit, "\xFF" would swallow the "cd".
    std::string bytes;
    // A recognised prefix sets the level and is dropped, so "%1h\n%2hx" gives an empty line at 6
    // and "x" at 5. Text after the last line feed counts only when not empty: "x\n" is one line,
    // "x\n\ny" three.
    std::vector<Line> lines;
    bool separators = false;
    // Armed just before the capture. The statuses used here do not end the flush: the text
    // converted so far is still delivered, "ab" for the stopped conversion.
    std::function<void()> fault = nullptr;
  } rows[] = {
      {"level 6 prefix", "%1zError", {{6, "Error"}}},
      {"another digit keeps its bytes", "%3zX", {{0, "%3zX"}}},
      {"level 5 prefix alone", "%-2z", {{5, ""}}},
      {"%-1z", "%-1zwarned", {{6, "warned"}}},
      {"%1h and %2h", "%1h\n%2hx", {{6, ""}, {5, "x"}}},
      {"%2z", "%2zy", {{5, "y"}}},
      {"short lines keep their bytes", "%1\n%-1", {{0, "%1"}, {0, "%-1"}}},
      {"tab and carriage return", "a\tb\r\nc", {{0, "a b"}, {0, "c"}}},
      {"an empty line", "x\n\ny", {{0, "x"}, {0, ""}, {0, "y"}}},
      {"a last line feed", "x\n", {{0, "x"}}},
      {"a line feed alone", "\n", {{0, ""}}},
      {"a carriage return not before a line feed", "a\rb", {{0, "a\rb"}}},
      {"nothing printed", "", {}},
      {"separator mode", "one\x1E\x1Ftwo\x1E\x1F\tthree\tfour\x1E\x1F", {{0, "one"}, {0, "two"}, {0, "three\tfour"}},
       true},
      {"separator mode, a level", "%1zone\x1E\x1F" "a\nb", {{6, "one"}, {0, "a\nb"}}, true},
      {"ill-formed UTF-8 is replaced", "ab\xFF" "cd", {{0, "ab\xEF\xBF\xBD" "cd"}}},
      {"a conversion stopped at the fault uses the text before it", "ab\xFF" "cd", {{0, "ab"}}, false,
       [] { xqk::failTranscode(XQS_UTF8_REPLACED); }},
      {"a target too small uses what was written", "abc", {{0, "abc"}}, false,
       [] { xqk::failTranscode(XQS_UTF8_TARGET_SMALL); }},
      {"0x803FE813 uses what was written", "abc", {{0, "abc"}}, false, [] { xqk::failTranscode(0x803FE813); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    xqk::clearCaptures();
    g_lines.clear();
    if (r.fault) r.fault();
    capture(env, r.bytes, contextFor(context, r.separators));
    EXPECT_EQ(g_lines, r.lines);
    std::vector<std::string> texts;
    for (const Line& l : r.lines) texts.push_back(l.text);
    EXPECT_EQ(journalTexts(), texts);
  }
}

TEST_F(CaptureTest, OnlyWhatJavaPrintsInsideTheWindowIsWritten) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  JNIStdCBContext ctx = contextFor(context);
  // Printed before the window opens: lost.
  xqtest::javaPrintFirst(env, "getOsName", "early");
  callGetOsName(env);
  EXPECT_EQ(jsetout(env, &ctx, JSETOUT_BEGIN), 0);
  EXPECT_EQ(jsetout(env, &ctx, JSETOUT_FLUSH), 0);
  EXPECT_TRUE(g_lines.empty());
  // Any other type does nothing: what was printed stays for the flush.
  xqtest::javaPrintFirst(env, "getOsName", "kept");
  EXPECT_EQ(jsetout(env, &ctx, JSETOUT_BEGIN), 0);
  callGetOsName(env);
  EXPECT_EQ(jsetout(env, &ctx, 3), 1);
  EXPECT_EQ(jsetout(env, &ctx, 0), 1);
  jflush(env, &ctx);
  EXPECT_EQ(g_lines, (std::vector<Line>{{0, "kept"}}));
  // Without a journal the callbacks get the lines and nothing is written.
  xqk::clearCaptures();
  g_lines.clear();
  capture(env, "dropped", contextFor(nullptr));
  EXPECT_EQ(g_lines, (std::vector<Line>{{0, "dropped"}}));
  EXPECT_TRUE(xqk::journalLines().empty());
}

TEST_F(CaptureTest, TheTranscoderIsMadeOnceAndCached) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  xqk::clearCaptures();
  capture(env, "one", contextFor(context));
  XQTranscoder* made = cache;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(countCalls("nls.needs 20>27"), 1u);
  EXPECT_EQ(countCalls("tp.create 20>27"), 1u);
  capture(env, "two", contextFor(context));
  EXPECT_EQ(cache, made);
  // The call log is not cleared between the captures, so a count still at 1 shows that the second
  // flush took the cached transcoder without asking the kernel again.
  EXPECT_EQ(countCalls("nls.needs 20>27"), 1u);
  EXPECT_EQ(countCalls("tp.create 20>27"), 1u);
  EXPECT_EQ(journalTexts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(CaptureTest, ASnapLogThatRaisesLeavesNothingPending) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  JNIStdCBContext ctx = contextFor(context);
  xqtest::javaPrintFirst(env, "getOsName", "lost");
  xqtest::javaFailSnapLog(env, true);
  EXPECT_EQ(jsetout(env, &ctx, JSETOUT_BEGIN), 0);
  // Checked before Java is called again, since most JNI calls must not be made with an exception
  // pending.
  EXPECT_FALSE(env->ExceptionCheck());
  callGetOsName(env);
  EXPECT_EQ(jsetout(env, &ctx, JSETOUT_FLUSH), 0);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(g_lines.empty());
}

// A flush that fails ends, and logs to the kernel's logger at level 6 when
// that logger is enabled for it, by either threshold or by its own test.
TEST_F(CaptureTest, AFailedFlushEndsAndIsLoggedWhenLevel6IsEnabled) {
  JNIEnv* env = attachTestThread();
  ASSERT_NE(env, nullptr);
  struct Form {
    // The first non-zero threshold decides: 6 logs and 7 does not, whatever the logger's own test
    // says. So {6, 7} logs and {7, 6} does not. With both zero the own test decides, enabling at 6
    // but not at 7.
    uint32_t first, second;
    int level;  // the logger's own test enables from this level
    bool logged;
  } forms[] = {{6, 0, 9, true}, {0, 6, 9, true}, {7, 0, 1, false}, {0, 7, 1, false}, {0, 0, 6, true},
               {0, 0, 7, false}, {6, 7, 9, true}, {7, 6, 1, false}};
  struct Failure {
    // Tells the two failing places apart in the logged event: a failed conversion reports "178", a
    // line buffer that cannot be had "164".
    const char* line;
    XQStatus status;
  } failures[] = {{"178", XQS_INVALID}, {"164", XQS_NOMEM}};
  int pools = 0;
  for (const Failure& f : failures) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(f.line) + " with thresholds " + std::to_string(form.first) + ", " +
                   std::to_string(form.second) + ", level " + std::to_string(form.level));
      xqk::clearCaptures();
      g_lines.clear();
      xqk::setLoggerThresholds(xqk::kKernelLogger, form.first, form.second);
      xqk::setLoggerLevel(xqk::kKernelLogger, form.level);
      // The second line fails: the first is written, the rest not.
      const std::string name = "line pool " + std::to_string(++pools);
      // The failure is tied to the pool's name, so it can be armed before the pool exists, and a
      // fresh name each round keeps it from reaching another round's pool.
      if (f.status == XQS_NOMEM) xqk::failPoolAllocation(name, 2);
      else xqk::failTranscode(f.status, 2);
      XQPool* linePool = newPool(name.c_str());
      capture(env, "first\nsecond line, longer\nthird", contextFor(context, false, linePool));
      xq::destroyObject(linePool);
      // The missing "third" shows that the flush stops at the failed line instead of skipping it.
      EXPECT_EQ(g_lines, (std::vector<Line>{{0, "first"}}));
      EXPECT_EQ(journalTexts(), (std::vector<std::string>{"first"}));
      std::vector<xqk::LogEvent> events;
      for (const auto& e : xqk::logEvents())
        if (e.logger == xqk::kKernelLogger) events.push_back(e);
      // An assertion that ends the test, because events[0] is read next and must exist.
      ASSERT_EQ(events.size(), form.logged ? 1u : 0u);
      if (form.logged) {
        EXPECT_EQ(events[0].level, 6);
        EXPECT_EQ(events[0].status, f.status);
        EXPECT_EQ(events[0].line, f.line);
        EXPECT_EQ(events[0].path, "xqext/src/xqjsetout");
      }
    }
  }
}

}  // namespace
