// Journal, logger and message-service forwarders against the stand-in
// kernel's captures.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kernel_fixture.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xq/status.h"

namespace {

using xqtest::u32;

// Reinterprets the string's own storage and copies nothing, so the pointer is good only while the
// string lives. A temporary made from a literal lasts until the end of the full expression, long
// enough for a call that reads the text before it returns.
const XQChar* W(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }

class LoggingTest : public xqtest::KernelTest {
 protected:
  XQJnl* jnl() { return xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL); }
  // An empty journal yields an empty text, so a missing line shows up as a failed comparison
  // instead of a call to back() on an empty vector.
  std::string lastLine() {
    auto lines = xqk::journalLines();
    return lines.empty() ? "" : lines.back().text;
  }
};

TEST_F(LoggingTest, LevelTestFollowsTheThresholdsThenTheLogger) {
  struct Row {
    uint32_t first, second;
    int loggerLevel;  // what operation 5 enables from
    int level;
    bool enabled;
  };
  // A nonzero first threshold decides alone, then a nonzero second one, then the logger; a level
  // is enabled from the deciding number upwards. In {0, 5, 1, 4} the logger would enable from 1,
  // but the second threshold 5 decides and level 4 stays off.
  const Row table[] = {
      {3, 0, 9, 2, false}, {3, 0, 9, 3, true},  {3, 0, 9, 7, true},  {3, 6, 9, 4, true},
      {3, 2, 1, 2, false},  // the first threshold decides whatever the second says
      {0, 5, 1, 4, false}, {0, 5, 9, 5, true},  {0, 5, 9, 6, true},
      {0, 0, 4, 3, false},  // both zero: the logger decides
      {0, 0, 4, 4, true},  {0, 0, 4, 6, true},
  };
  // The logger is fetched once while the loop changes its settings by name, so the rows also need
  // those changes to reach a logger already handed out.
  XQLogger* lg = xqk::logger("App.xq.Truth");
  for (const Row& r : table) {
    xqk::setLoggerThresholds("App.xq.Truth", r.first, r.second);
    xqk::setLoggerLevel("App.xq.Truth", r.loggerLevel);
    EXPECT_EQ(xq::logEnabled(lg, r.level), r.enabled)
        << r.first << "/" << r.second << "/" << r.loggerLevel << " level " << r.level;
  }
  // A null logger counts as disabled, even for a level as high as 7.
  EXPECT_FALSE(xq::logEnabled(nullptr, 7));
}

// The kernel changes thresholds while modules test them (a race only a
// ThreadSanitizer build reports; the plain build checks the answers).
TEST_F(LoggingTest, ThresholdsMayChangeWhileLinesAreTested) {
  XQLogger* lg = xqk::logger("App.xq.Racy");
  // With a first threshold that is never zero here, this 9 must not decide anything; if it did,
  // level 5 would be refused.
  xqk::setLoggerLevel("App.xq.Racy", 9);
  // Set before the thread starts, so the first checks already find a threshold of 5.
  xqk::setLoggerThresholds("App.xq.Racy", 5, 0);
  std::atomic<bool> done{false};
  std::thread kernel([&] {
    // Alternates between 5 and 3. Level 5 passes under both, so it must be enabled at each moment;
    // level 4 passes only under 3.
    for (int i = 0; i < 20000; ++i) xqk::setLoggerThresholds("App.xq.Racy", i % 2 ? 3 : 5, 0);
    // Stored after the last change, so the testing loop runs on for as long as thresholds may
    // still move.
    done = true;
  });
  int enabled = 0;
  while (!done) {
    EXPECT_TRUE(xq::logEnabled(lg, 5));
    enabled += xq::logEnabled(lg, 4);
  }
  kernel.join();
  // How often level 4 was enabled depends on timing, and zero is a valid outcome, so no exact
  // count can be expected.
  EXPECT_GE(enabled, 0);
}

TEST_F(LoggingTest, LogLinesCarryLevelSourceLineAndPath) {
  XQLogger* lg = xqk::logger("App.xq.Emit");
  xqk::setLoggerThresholds("App.xq.Emit", 3, 0);
  // Must stay directly above the XQ_LOG line: the expected number is this line plus one, and a
  // line put between them breaks the comparison.
  const int line = __LINE__ + 1;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> %hs(%d, %Us)", "op", 42, W(U"\u00e9t\u00e9"));
  // Filtered out by the first threshold of 3, which is why two events are expected below and not
  // three.
  XQ_LOG(lg, XQ_LOG_FINER, "not enabled");
  xqk::addMessage(0x9A0FF004, "%hs: step %hs failed.");
  // The call passes only the status and its inserts; the text comes from the catalogue entry added
  // just above.
  XQ_LOG_STATUS(lg, XQ_LOG_ERROR, 0x9A0FF004, "fn", "connect");
  const auto events = xqk::logEvents();
  // Stops the test on a wrong count, because the checks below index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, ">> op(42, \u00e9t\u00e9)");
  EXPECT_EQ(events[0].level, 3);
  EXPECT_EQ(events[0].line, std::to_string(line));
  EXPECT_NE(events[0].path.find("logging_test.cpp"), std::string::npos);
  EXPECT_EQ(events[0].encoding, 27);
  EXPECT_EQ(events[1].status, 0x9A0FF004u);
  EXPECT_EQ(events[1].text, "fn: step connect failed.");
}

TEST_F(LoggingTest, ReportGoesToLoggerAndJournal) {
  XQLogger* lg = xqk::logger("App.xq.Report");
  // The two events counted at the end show that reports still pass a threshold of 6.
  xqk::setLoggerThresholds("App.xq.Report", 6, 0);
  xqk::addMessage(0x9A0FF003, "%hs failed with %d.");
  XQ_REPORT(lg, jnl(), 0x9A0FF003, "thing", 5);
  XQ_REPORT(lg, nullptr, 0x9A0FF003, "other", 6);  // no journal: logged only
  const auto lines = xqk::journalLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, 4);
  EXPECT_EQ(lines[0].text, "thing failed with 5.");
  EXPECT_EQ(xqk::logEvents().size(), 2u);
}

TEST_F(LoggingTest, JournalForwarders) {
  const std::u32string fmt = U"%d apples and %hs";
  EXPECT_EQ(xqlMessageToJnl(jnl(), 2, W(fmt), 0, 3, "pears"), 0u);  // length 0: NUL-terminated
  EXPECT_EQ(lastLine(), "3 apples and pears");
  EXPECT_EQ(xqk::journalLines().back().severity, 2);
  // The first ten characters are "%d apples ", trailing blank included. The %hs lies beyond them,
  // so no string insert is passed.
  EXPECT_EQ(xqlMessageToJnl(jnl(), 0, W(fmt), 10, 3), 0u);  // only the first ten characters
  EXPECT_EQ(lastLine(), "3 apples ");

  XQChar buf[64];
  // Starts at a value no rendering can produce, so a length that was not written would be noticed.
  int64_t len = -1;
  EXPECT_EQ(xqlMessageToBuf(jnl(), W(fmt), 0, buf, 64, &len, 7, "figs"), 0u);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "7 apples and figs");

  xqk::addMessage(0x9A0FF010, "Value %U.*s is out of range.");
  len = -1;
  // %U.*s takes two inserts, the count 3 and then the text, and renders "abc". The full message
  // has 6 + 3 + 17 = 26 characters, which is reported although there is no buffer to fill.
  EXPECT_EQ(xqlStatusToBuf(jnl(), 0x9A0FF010, nullptr, 0, &len, 3, W(U"abcdef")), XQS_BUFFER_SMALL);
  EXPECT_EQ(len, 26) << "a first call without a buffer learns the length";
  EXPECT_EQ(xqlStatusToBuf(jnl(), 0x9A0FF010, buf, 64, &len, 3, W(U"abcdef")), 0u);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "Value abc is out of range.");

  EXPECT_EQ(xqlStatusToJnl(jnl(), 4, 0x9A0FF010, 2, W(U"xy")), 0u);
  EXPECT_EQ(lastLine(), "Value xy is out of range.");
  // A status without a catalogue entry renders as its code, its inserts unread.
  EXPECT_EQ(xqlStatusToJnl(jnl(), 4, 0x9A0FFEEE, 1, 2, 3), 0u);
  EXPECT_EQ(lastLine(), "0x9A0FFEEE");

  XQLocale* locale = nullptr;
  EXPECT_EQ(xqlGetLocale(jnl(), &locale), 0u);
  EXPECT_EQ(locale, xqzGetDefLocale());
}

TEST_F(LoggingTest, MessageServicesChooseTheTable) {
  XQChar buf[64];
  int64_t len = 0;
  const std::u32string fmt = U"$.formatLibrary[%d]";
  EXPECT_EQ(xqzFormatBuff(nullptr, W(fmt), 0, buf, 64, &len, 3), 0u);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "$.formatLibrary[3]");

  // A locale leads to the table through its words 3 and 5.
  XQLocale* locale = xqzGetDefLocale();
  ASSERT_NE(locale, nullptr);
  // Each call uses a new insert, so text left in the buffer by the call before cannot pass for
  // this one's.
  EXPECT_EQ(xqzFormatBuff(locale, W(fmt), 0, buf, 64, &len, 4), 0u);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "$.formatLibrary[4]");

  // The status forms store the default locale into the caller's context.
  xqk::addMessage(0x9A0FF011, "Code %d.");
  // The first word starts out null, so finding the locale there afterwards proves that the call
  // stored it.
  XQLocale* ctx[2] = {nullptr, nullptr};
  EXPECT_EQ(xqzStatus2Buff(ctx, 0x9A0FF011, buf, 64, &len, 12), 0u);
  EXPECT_EQ(ctx[0], locale);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "Code 12.");
  // The context itself may be null too; the call then has nowhere to store the locale and still
  // succeeds.
  EXPECT_EQ(xqzStatus2Buff(nullptr, 0x9A0FF011, buf, 64, &len, 13), 0u);
  EXPECT_EQ(xqzStatusBuff(nullptr, 0x9A0FF011, buf, 64, &len, 14), 0u);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "Code 14.");

  void* captured = xqzCapture(h, 0x9A0FF011, 0, 15);
  EXPECT_EQ(xqk::messageText(captured), "Code 15.");
  const std::u32string plain = U"plain text";
  // The text travels as an address in an integer plus a length in characters, here 10.
  void* rendered = xqzRender(nullptr, reinterpret_cast<uint64_t>(plain.c_str()), plain.size());
  EXPECT_EQ(xqk::messageText(rendered), "plain text");
  void* fmtd = xqzRenderFmt(nullptr, reinterpret_cast<uint64_t>(fmt.c_str()), 0, 0, 9);
  EXPECT_EQ(xqk::messageText(fmtd), "$.formatLibrary[9]");
}

// A locale of its own whose words 3 and 5 lead to a table that records which
// message slot was called, with which table and which context.
struct MessageTableProbe {
  // Static because the table holds plain function pointers, which carry no object; the recorders
  // can reach only static state.
  static inline XQKernelServices table{};
  static inline int slot = 0;
  static inline XQKernelServices* gotTable = nullptr;
  static inline XQLocale* gotLocale = nullptr;
  // The context is the address of a locale pointer, so its first word is read as the locale. This
  // holds for both the locale and the context forms of the forwarders.
  static void seen(int s, XQKernelServices* t, void* ctx) {
    slot = s;
    gotTable = t;
    gotLocale = *static_cast<XQLocale**>(ctx);
  }
  static XQStatus formatBuff(XQKernelServices* t, void* ctx, const XQChar*, int64_t, XQChar*, int64_t, int64_t*,
                             uint64_t, va_list) {
    seen(xq::K_MSG_FORMAT_BUFF, t, ctx);
    return 0;
  }
  static void* render(XQKernelServices* t, void* ctx, uint64_t, uint64_t) {
    seen(xq::K_MSG_RENDER, t, ctx);
    return nullptr;
  }
  static void* renderFmt(XQKernelServices* t, void* ctx, uint64_t, uint64_t, uint64_t, va_list) {
    seen(xq::K_MSG_RENDER_FMT, t, ctx);
    return nullptr;
  }
  static XQStatus statusBuff(XQKernelServices* t, void* ctx, XQStatus, XQChar*, int64_t, int64_t*, va_list) {
    seen(xq::K_MSG_STATUS_BUFF, t, ctx);
    return 0;
  }
};

TEST_F(LoggingTest, ALocaleLeadsToTheTableOfItsEnvironment) {
  using P = MessageTableProbe;
  P::table.slot[xq::K_MSG_FORMAT_BUFF] = reinterpret_cast<void*>(P::formatBuff);
  P::table.slot[xq::K_MSG_RENDER] = reinterpret_cast<void*>(P::render);
  P::table.slot[xq::K_MSG_RENDER_FMT] = reinterpret_cast<void*>(P::renderFmt);
  P::table.slot[xq::K_MSG_STATUS_BUFF] = reinterpret_cast<void*>(P::statusBuff);
  // Builds the chain the forwarders follow: the locale's LOCALE_ENV word leads to this array,
  // whose LOCALE_ENV_SERVICES word leads to the probe's table.
  void* env[8] = {};
  env[xq::LOCALE_ENV_SERVICES] = &P::table;
  void* localeWords[8] = {};
  localeWords[xq::LOCALE_ENV] = env;
  auto* locale = reinterpret_cast<XQLocale*>(localeWords);
  XQLocale* ctx[2] = {locale, nullptr};
  XQChar buf[8];
  int64_t len = 0;
  const XQChar* fmt = W(U"x");
  struct Call {
    const char* name;
    int slot;
    std::function<void()> run;
  };
  // Forms come in pairs, one taking the locale and one taking a context that holds it; both must
  // reach the same slot with the same locale.
  const Call calls[] = {
      {"xqzFormatBuff", xq::K_MSG_FORMAT_BUFF, [&] { xqzFormatBuff(locale, fmt, 0, buf, 8, &len, 1); }},
      {"xqzFormat2Buff", xq::K_MSG_FORMAT_BUFF, [&] { xqzFormat2Buff(ctx, fmt, 0, buf, 8, &len, 1); }},
      {"xqzRender", xq::K_MSG_RENDER, [&] { xqzRender(locale, 1, 2); }},
      {"xqzRender2", xq::K_MSG_RENDER, [&] { xqzRender2(ctx, 1, 2); }},
      {"xqzRenderFmt", xq::K_MSG_RENDER_FMT, [&] { xqzRenderFmt(locale, 1, 2, 3, 4); }},
      {"xqzRender2Fmt", xq::K_MSG_RENDER_FMT, [&] { xqzRender2Fmt(ctx, 1, 2, 3, 4); }},
      {"xqzStatusBuff", xq::K_MSG_STATUS_BUFF, [&] { xqzStatusBuff(locale, 0x9A0FF011, buf, 8, &len, 1); }},
      {"xqzStatus2Buff", xq::K_MSG_STATUS_BUFF, [&] { xqzStatus2Buff(ctx, 0x9A0FF011, buf, 8, &len, 1); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // Neighbouring rows expect the same slot, so without this reset a forwarder that called
    // nothing would pass on its predecessor's record.
    P::slot = 0;
    P::gotTable = nullptr;
    P::gotLocale = nullptr;
    c.run();
    EXPECT_EQ(P::slot, c.slot);
    EXPECT_EQ(P::gotTable, &P::table);
    EXPECT_EQ(P::gotLocale, locale);
  }
}

TEST_F(LoggingTest, StatusRenderingWithoutADefaultLocaleIsUnavailable) {
  void* saved = static_cast<void**>(h->slot[xq::K_LOCALE_BLOCK])[xq::LOCALE_BLOCK_DEFAULT];
  // The locale block stays in place and only its default entry is null. That makes the call
  // unavailable, unlike the missing block tested below, where it succeeds.
  static_cast<void**>(h->slot[xq::K_LOCALE_BLOCK])[xq::LOCALE_BLOCK_DEFAULT] = nullptr;
  XQChar buf[8];
  int64_t len = 0;
  EXPECT_EQ(xqzStatusBuff(nullptr, 0x9A0FF011, buf, 8, &len), XQS_UNAVAILABLE);
  // The checks in between are EXPECT, not ASSERT, so a failure still reaches this line and the
  // handle gets its locale back.
  static_cast<void**>(h->slot[xq::K_LOCALE_BLOCK])[xq::LOCALE_BLOCK_DEFAULT] = saved;

  // A handle without a locale block: the kernel is called with no locale.
  void* block = h->slot[xq::K_LOCALE_BLOCK];
  h->slot[xq::K_LOCALE_BLOCK] = nullptr;
  xqk::addMessage(0x9A0FF012, "ok");
  EXPECT_EQ(xqzStatusBuff(nullptr, 0x9A0FF012, buf, 8, &len), 0u);
  EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), "ok");
  h->slot[xq::K_LOCALE_BLOCK] = block;
}

TEST(LoggingWithoutHandle, StatusRenderingBeforeTheHandshakeIsUnavailable) {
  // A plain TEST without the kernel fixture. With a handle present the calls could succeed, so the
  // test stops if its premise does not hold.
  ASSERT_EQ(Exported_XQHandle, nullptr);
  XQChar buf[8];
  int64_t len = 0;
  EXPECT_EQ(xqzStatusBuff(nullptr, 0x9A0FF011, buf, 8, &len), XQS_UNAVAILABLE);
  XQLocale* ctx[2] = {nullptr, nullptr};
  EXPECT_EQ(xqzStatus2Buff(ctx, 0x9A0FF011, buf, 8, &len), XQS_UNAVAILABLE);
  EXPECT_EQ(xqzFormatBuff(nullptr, reinterpret_cast<const XQChar*>(U"x"), 0, buf, 8, &len), XQS_UNAVAILABLE);
}

}  // namespace
