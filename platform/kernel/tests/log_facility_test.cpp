// The stand-in logging facility: appenders along dotted logger names,
// thresholds and filters, the pattern language, routing keys, holds and
// pools, the per-thread list, and factory failures.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel_fixture.h"
#include "xq/log.h"
#include "xq/logfacility.h"
#include "xq/status.h"
#include "xqk/appenders.h"

using namespace xq;

namespace {

// Looked up on every call instead of being kept, so a test that restarts the kernel and replaces h
// gets the facility of the new one.
void* facility(XQHndlp h) { return serviceData<void>(h, K_LOG_FACILITY); }

// Fetches one function from the facility's table. The function still takes the facility as its
// first argument, which is why callers pass facility(h) a second time.
template <class F>
F facilityOp(XQHndlp h, int slot) {
  return slotFn<F>(facility(h), slot);
}

std::u32string w(const std::string& s) { return xqtest::u32(s); }
// Returns a pointer into the string, so the string must be a named variable that outlives every
// use of the pointer. The companion n() gives its length without the terminator.
const XQChar* x(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }
int64_t n(const std::u32string& s) { return static_cast<int64_t>(s.size()); }

// The lines an appender is handed for a text: split at line feeds, a final
// one ending the last line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    // With no further line feed, find returns npos and the minimum turns that into the end of the
    // text. The next start then lies past the end and the loop stops. "ends\n" gives one line,
    // "a\n\nb" gives three with an empty one in the middle, and an empty text gives none.
    const size_t lf = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

class LogFacilityTest : public xqtest::KernelTest {
 protected:
  // Returns an activated memory appender on which the caller has the creator's hold, to be given
  // back with releaseAppender. An empty pattern leaves it without a layout. Activation is needed
  // because an appender drops events until then.
  XQAppender* memory(const std::string& name, const std::string& pattern = "%m") {
    XQAppender* a = xqk::createAppender("MemoryAppender", name);
    EXPECT_NE(a, nullptr);
    if (!pattern.empty()) EXPECT_EQ(xqk::setAppenderLayout(a, xqk::createLayout(LAYOUT_KIND_PATTERN, pattern)), 0u);
    EXPECT_EQ(xqk::activateAppender(a), 0u);
    return a;
  }
  // Runs the lines of all records together. An event that rendered no line leaves no trace here,
  // so tests that count events look at memoryRecords instead.
  static std::vector<std::string> messages(XQAppender* a) {
    std::vector<std::string> out;
    for (const auto& r : xqk::memoryRecords(a))
      for (const auto& l : r.lines) out.push_back(l);
    return out;
  }
};

TEST_F(LogFacilityTest, EventsReachTheAppendersOfTheLoggerAndItsAncestors) {
  XQAppender* onA = memory("onA");
  XQAppender* onRoot = memory("onRoot");
  XQAppender* onABC = memory("onABC");
  ASSERT_EQ(xqk::attachAppender("a", onA), 0u);
  ASSERT_EQ(xqk::attachAppender("", onRoot), 0u);
  ASSERT_EQ(xqk::attachAppender("a.b.c", onABC), 0u);
  // Attaching twice takes no second hold and delivers once.
  ASSERT_EQ(xqk::attachAppender("a", onA), 0u);

  // This name lies below "a.b.c", "a" and the root, so all three appenders get it. "a.b" lies
  // above "a.b.c" and misses that one, and "ab" reaches only the root: names match by whole dotted
  // parts, not by leading letters.
  xqk::emitEvent("a.b.c.d", 4, "deep");
  xqk::emitEvent("a.b", 4, "middle");
  xqk::emitEvent("ab", 4, "sibling");

  EXPECT_EQ(messages(onA), (std::vector<std::string>{"deep", "middle"}));
  EXPECT_EQ(messages(onABC), (std::vector<std::string>{"deep"}));
  EXPECT_EQ(messages(onRoot), (std::vector<std::string>{"deep", "middle", "sibling"}));
  EXPECT_EQ(xqk::memoryRecords(onA)[0].logger, "a.b.c.d");
  // The existing capture sees every event as before.
  EXPECT_EQ(xqk::logEvents().size(), 3u);
  for (XQAppender* a : {onA, onRoot, onABC}) EXPECT_EQ(xqk::releaseAppender(a), 0u);
}

// The capture takes each event's text over from its message while the
// appenders read it: both see the whole text, whatever it holds.
TEST_F(LogFacilityTest, TheCaptureAndTheAppendersBothSeeTheWholeText) {
  // The logger name behind the message makes the rendering differ from the text, so even the empty
  // text gives a line, "|t".
  XQAppender* onT = memory("onT", "%m|%c");
  ASSERT_EQ(xqk::attachAppender("t", onT), 0u);
  const std::string texts[] = {
      "",
      "short",
      std::string(40, 'a') + "caf\xc3\xa9" + std::string(20, 'b'),  // past the sixteen-character blocks
      "\xe2\x82\xac \xf0\x9f\x98\x80 two\nlines",
      std::string(3000, 'z'),
  };
  for (const std::string& t : texts) xqk::emitEvent("t", 4, t);
  // A logger without appenders is captured the same way.
  xqk::emitEvent("none", 4, "caf\xc3\xa9 alone");

  const auto events = xqk::logEvents();
  // One more than the texts, for the event sent to the logger without appenders.
  ASSERT_EQ(events.size(), std::size(texts) + 1);
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(events[i].text, texts[i]) << i;
    EXPECT_EQ(events[i].logger, "t");
  }
  EXPECT_EQ(events.back().text, "caf\xc3\xa9 alone");
  // Read twice, the captures are the same.
  EXPECT_EQ(xqk::logEvents()[2].text, texts[2]);

  const auto records = xqk::memoryRecords(onT);
  ASSERT_EQ(records.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::string joined;  // the layout splits the rendering at line feeds
    // Puts the line feeds back that the layout split at, so that one comparison covers single-line
    // and multi-line texts.
    for (size_t l = 0; l < records[i].lines.size(); ++l) joined += (l ? "\n" : "") + records[i].lines[l];
    EXPECT_EQ(joined, texts[i] + "|t") << i;
  }
  EXPECT_EQ(xqk::releaseAppender(onT), 0u);
}

TEST_F(LogFacilityTest, ThresholdsAndLevelFiltersDecideWhatIsAppended) {
  struct Case {
    const char* threshold;  // or null
    // Both ends are included: 3 to 5 passes 3, 4 and 5. When a threshold is set too, an event must
    // pass both: "info" lets 4 and up through, the filter 4 to 6, which leaves 4, 5 and 6.
    // Thresholds may be names in either case or numbers.
    int filterMin, filterMax;  // 0, 0: no filter
    std::vector<int> passed;
  };
  const Case cases[] = {
      {nullptr, 0, 0, {2, 3, 4, 5, 6, 7}},
      {"WARN", 0, 0, {5, 6, 7}},
      {"6", 0, 0, {6, 7}},
      {nullptr, 3, 5, {3, 4, 5}},
      {"info", 4, 6, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    // Every case needs a new appender, because a filter or threshold from the case before would
    // still apply.
    XQAppender* a = memory("f");
    if (c.threshold) ASSERT_EQ(xqk::setAppenderOption(a, "Threshold", c.threshold), 0u);
    if (c.filterMax) ASSERT_EQ(xqk::addLevelFilter(a, c.filterMin, c.filterMax), 0u);
    ASSERT_EQ(xqk::attachAppender("t", a), 0u);
    for (int level = 2; level <= 7; ++level) xqk::emitEvent("t", level, "e");
    std::vector<int> got;
    for (const auto& r : xqk::memoryRecords(a)) got.push_back(r.level);
    EXPECT_EQ(got, c.passed) << (c.threshold ? c.threshold : "-") << " " << c.filterMin;
    EXPECT_EQ(xqk::detachAppender("t", a), 0u);
    EXPECT_EQ(xqk::releaseAppender(a), 0u);
  }
  XQAppender* a = memory("bad");
  // Setup mistakes have to be refused when they are made: a level name that does not exist, and a
  // range whose minimum lies above its maximum.
  EXPECT_EQ(xqk::setAppenderOption(a, "threshold", "LOUD"), XQS_INVALID_OPTION);
  EXPECT_EQ(xqk::addLevelFilter(a, 5, 3), XQS_INVALID);
  xqk::releaseAppender(a);
}

TEST_F(LogFacilityTest, AnAppenderThatIsNotActivatedGetsNothing) {
  XQAppender* a = xqk::createAppender("MemoryAppender", "idle");
  ASSERT_EQ(xqk::attachAppender("idle", a), 0u);
  // An event sent before activation is lost, not saved up: after activation only "kept" appears.
  xqk::emitEvent("idle", 6, "dropped");
  EXPECT_TRUE(xqk::memoryRecords(a).empty());
  EXPECT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_EQ(common(a)->activation, 1);
  xqk::emitEvent("idle", 6, "kept");
  EXPECT_EQ(messages(a), (std::vector<std::string>{"kept"}));
  xqk::releaseAppender(a);
}

TEST_F(LogFacilityTest, PatternLanguage) {
  // One variable is set and the other removed, so the expected lines do not depend on the
  // environment the test runs in. A set variable wins over the text after the bar, an unset one
  // yields that text, and an unset one without a bar yields nothing, which gives "batch/zov//".
  setenv("XQ_I41_SOURCE", "batch", 1);
  unsetenv("XQ_I41_UNSET");
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* pattern;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"%m", {"text"}},
      {"[%p] %c: %m", {"[WARN] p.q: text"}},
      {"%m%n", {"text"}},
      {"one%ntwo%nthree", {"one", "two", "three"}},
      {"100%% %S{pid}", {"100% " + pid}},
      {"%S{OSENV.XQ_I41_SOURCE|zov}/%S{OSENV.XQ_I41_UNSET|zov}/%S{OSENV.XQ_I41_UNSET}/", {"batch/zov//"}},
      {"%S{eventmodel.payload.level}", {"WARN"}},
      {"user=%X{user} none=%X{missing}", {"user=ann none="}},
  };
  // Diagnostic values reach %X only through the context passed along with the event, so the test
  // fetches its thread's context and hands it to each emit.
  XQDiagContext* ctx = xqk::threadContext();
  xqk::putMdc("user", "ann");
  for (const Case& c : cases) {
    XQAppender* a = memory("p", c.pattern);
    ASSERT_EQ(xqk::attachAppender("p.q", a), 0u);
    xqk::emitEvent("p.q", 5, "text", ctx);
    // Checked before the lines, because the next check indexes the first record.
    ASSERT_EQ(xqk::memoryRecords(a).size(), 1u) << c.pattern;
    EXPECT_EQ(xqk::memoryRecords(a)[0].lines, c.lines) << c.pattern;
    xqk::detachAppender("p.q", a);
    xqk::releaseAppender(a);
  }
  // %X reads through the context that comes with the event: none, nothing.
  XQAppender* a = memory("p", "%X{user}|%X{missing}");
  xqk::attachAppender("p.q", a);
  xqk::emitEvent("p.q", 5, "text", ctx);
  xqk::emitEvent("p.q", 5, "text", nullptr);
  auto records = xqk::memoryRecords(a);
  ASSERT_EQ(records.size(), 2u);
  // The record keeps every name the layout asked for with the value it got, also for a name that
  // has none.
  EXPECT_EQ(records[0].mdcRead, (std::vector<std::string>{"user=ann", "missing="}));
  EXPECT_EQ(records[1].lines, (std::vector<std::string>{"|"}));
  xqk::releaseAppender(a);
  // Each pattern is refused as a whole: an unknown letter, a percent sign at the end, an unknown
  // name for %S, a brace that is never closed, and an environment name that is empty.
  for (const char* bad : {"%q", "%", "%S{nothing}", "%X{open", "%S{OSENV.|x}"})
    EXPECT_EQ(xqk::createLayout(LAYOUT_KIND_PATTERN, bad), nullptr) << bad;
}

// A pattern of the message alone hands over the message itself: its lines
// come out as any pattern's would.
TEST_F(LogFacilityTest, MessagesThroughAPatternOfTheMessageAlone) {
  struct Case {
    const char* pattern;
    std::string message;
    std::vector<std::string> lines;
  };
  const std::string big(5000, 'b');
  const Case cases[] = {
      {"%m", "one line", {"one line"}},
      {"%m", "two\nlines", {"two", "lines"}},
      {"%m", "ends\n", {"ends"}},
      {"%m", "", {}},
      {"%m", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"}},
      {"%m", big, {big}},
      {"<%m>", "a\nb", {"<a", "b>"}},
  };
  for (const Case& c : cases) {
    XQAppender* a = memory("m", c.pattern);
    ASSERT_EQ(xqk::attachAppender("m.n", a), 0u);
    xqk::emitEvent("m.n", 5, c.message);
    const auto records = xqk::memoryRecords(a);
    // One record is expected even for the empty message, whose record has no lines. With "<%m>"
    // the brackets enclose the whole message and not each line, so "a\nb" becomes "<a" and "b>".
    ASSERT_EQ(records.size(), 1u) << c.pattern << " " << c.message;
    EXPECT_EQ(records[0].lines, c.lines) << c.pattern << " " << c.message;
    xqk::detachAppender("m.n", a);
    xqk::releaseAppender(a);
  }
}

TEST_F(LogFacilityTest, JsonLayoutHandsOverOneUtf8Line) {
  // An empty pattern skips the pattern layout, so the JSON layout set below is the first one this
  // appender gets. It is set after activation and still takes effect.
  XQAppender* a = memory("j", "");
  XQLayout* json = xqk::createLayout(LAYOUT_KIND_JSON);
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(slotFn<LayoutKindFn>(json, LAYOUT_KIND)(json), LAYOUT_KIND_JSON);
  xqk::setAppenderLayout(a, json);
  xqk::attachAppender("j", a);
  xqk::emitEvent("j", 6, "caf\xc3\xa9\nsecond");
  auto records = xqk::memoryRecords(a);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].lines.size(), 1u);
  // The line feed in the message has to appear as a backslash and an n, which keeps the event on
  // one line. The accented letter stays as its two UTF-8 bytes and is not escaped.
  EXPECT_NE(records[0].lines[0].find("\"message\":\"caf\xc3\xa9\\nsecond\""), std::string::npos) << records[0].lines[0];
  EXPECT_NE(records[0].lines[0].find("\"level\":\"ERROR\""), std::string::npos);
  xqk::releaseAppender(a);
}

TEST_F(LogFacilityTest, DiagnosticContextsAreTheCallingThreads) {
  XQDiagContext* mine = facilityOp<XQLogThreadContextFn>(h, LOGF_THREAD_CONTEXT)(facility(h), LOGF_CONTEXT_CURRENT);
  XQDiagContext* other = nullptr;
  // The join comes before the comparison, so other has been written by then. That context belongs
  // to a thread that has ended, so only its address is used.
  std::thread([&] { other = xqk::threadContext(); }).join();
  EXPECT_NE(mine, other);
  const XQDiagContextHeader* hd = contextHeader(mine);
  const std::u32string k = w("k"), v1 = w("one"), v2 = w("two");
  const XQChar* out = nullptr;
  int64_t len = 0;
  ASSERT_EQ(hd->ndc->push(mine, nullptr, x(v1), n(v1)), 0u);
  ASSERT_EQ(hd->ndc->push(mine, nullptr, x(v2), n(v2)), 0u);
  // The return value is the length of the text: 3 for the top entry "two", and 7 for the whole
  // stack joined by a space, "one two".
  EXPECT_EQ(hd->ndc->peek(mine, &out, &len), 3);
  EXPECT_EQ(xqtest::utf8(out, len), "two");
  EXPECT_EQ(hd->ndc->get(mine, &out, &len), 7);
  EXPECT_EQ(xqtest::utf8(out, len), "one two");
  ASSERT_EQ(hd->nsdc->push(mine, nullptr, 0, x(k), n(k), x(v1), n(v1)), 0u);
  // Both values go under the same key, each key having its own stack. The pop removes "two" and
  // reports one value left, and the peek then finds "one".
  ASSERT_EQ(hd->nsdc->push(mine, nullptr, 0, x(k), n(k), x(v2), n(v2)), 0u);
  int64_t depth = -1;
  hd->nsdc->pop(mine, x(k), n(k), &depth);
  EXPECT_EQ(depth, 1);
  // Cleared so that the check below shows the peek wrote it. This peek gives no length, so the
  // text is read with its known three characters.
  out = nullptr;
  hd->nsdc->peek(mine, x(k), n(k), &out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(xqtest::utf8(out, 3), "one");
  // A value other than zero shows that the lookup resets the length. The key holds an entry in
  // nsdc but none in mdc, so the two do not share their names, and out must come back null
  // although it was set before.
  len = 5;
  EXPECT_EQ(hd->mdc->getValue(mine, x(k), n(k), &out, &len), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0);
  hd->ndc->clear(mine);
  // Popping an empty stack is allowed: the depth is reported as zero and does not go below it.
  hd->ndc->pop(mine, 1, &depth);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(hd->ndc->peek(mine, &out, &len), 0);
  EXPECT_EQ(out, nullptr);
  // One value is still on the stack of "k". Clearing it keeps this thread's context from carrying
  // it further.
  hd->nsdc->clear(mine);
}

TEST_F(LogFacilityTest, RoutingKeyTables) {
  unsetenv("XQ_I41_UNSET");
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "keys");
  // Taken after the pool exists, so the comparison at the end counts only blocks made by the
  // parses.
  const size_t before = xqk::liveBlocks();
  auto parse = facilityOp<XQLogParseRoutingKeyFn>(h, LOGF_PARSE_ROUTING_KEY);
  // The table and each key are separate blocks of the pool. The keys go first because they are
  // read from the table. For a fixed key all entries but the first are null and are passed to the
  // free as well.
  auto release = [&](XQRoutingKeyTable* t) {
    for (XQChar* k : t->key) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, k);
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, t);
  };

  const std::u32string levelled = w("log.%S{OSENV.XQ_I41_UNSET|zov}.%S{eventmodel.payload.level}");
  XQRoutingKeyTable* t = nullptr;
  ASSERT_EQ(parse(facility(h), pool, x(levelled), n(levelled), 0, &t), 0u);
  // The level is part of this name, so the table holds one ready key for each level, indexed by
  // the level number: entry 5 is "log.zov.WARN". The two highest entries share the name OFF.
  EXPECT_EQ(t->levelDependent, 1);
  const char* expected[LOG_LEVELS] = {"NULL", "ALL", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF", "OFF"};
  for (int l = 0; l < LOG_LEVELS; ++l) EXPECT_EQ(xqtest::utf8(t->key[l], t->length[l]), std::string("log.zov.") + expected[l]);
  release(t);

  const std::u32string fixed = w("audit.%S{OSENV.XQ_I41_UNSET|svc}");
  ASSERT_EQ(parse(facility(h), pool, x(fixed), n(fixed), 0, &t), 0u);
  // No part of this name depends on the level, so only entry 0 is filled.
  EXPECT_EQ(t->levelDependent, 0);
  EXPECT_EQ(xqtest::utf8(t->key[0], t->length[0]), "audit.svc");
  EXPECT_EQ(t->key[1], nullptr);
  release(t);

  const std::u32string bad = w("log.%q");
  EXPECT_EQ(parse(facility(h), pool, x(bad), n(bad), 0, &t), XQS_INVALID);
  // Fails the first, second and third allocation in turn, so the parse stops at different stages.
  // Each time it has to return XQS_NOMEM, set the result to null although it still held the
  // address of a released table, and give back whatever it had allocated, which the block count
  // after the loop confirms.
  for (int nth = 1; nth <= 3; ++nth) {
    xqk::failAllocation(nth);
    EXPECT_EQ(parse(facility(h), pool, x(levelled), n(levelled), 0, &t), XQS_NOMEM) << nth;
    EXPECT_EQ(t, nullptr);
  }
  xqk::clearFaults();
  EXPECT_EQ(xqk::liveBlocks(), before);
  destroyObject(pool);
}

TEST_F(LogFacilityTest, TheRootLoggerKeepsAnAppenderItsCreatorReleased) {
  XQAppender* a = memory("kept");
  ASSERT_EQ(xqk::attachAppender("", a), 0u);
  // The creator gives up its hold, but the one taken by the attach keeps the appender alive and
  // working. The detach below drops that last hold, after which the pointer must not be used.
  ASSERT_EQ(xqk::releaseAppender(a), 0u);
  EXPECT_EQ(xqk::liveAppenders(), 1u);
  xqk::emitEvent("any.logger", 6, "after release");
  EXPECT_EQ(messages(a), (std::vector<std::string>{"after release"}));
  ASSERT_EQ(xqk::detachAppender("", a), 0u);
  EXPECT_EQ(xqk::liveAppenders(), 0u);
}

// A plug-in whose append logs through the facility it serves, keeping
// itself off its own path with the per-thread list.
struct Reentrant {
  static inline XQHndlp handle = nullptr;
  // Static because the skeleton takes plain functions without a test pointer. The test sets the
  // handle and clears both counters before it creates an appender.
  static inline int appends = 0, destroys = 0;
  static void append(XQAppender* a, const XQLogEvent*) {
    // Counted before the list is searched, so a call that turns back at once is counted too.
    ++appends;
    void* f = serviceData<void>(handle, K_LOG_FACILITY);
    XQAppenderList* list = slotFn<XQLogThreadAppendersFn>(f, LOGF_THREAD_APPENDERS)(f);
    // Finding itself on the list means this thread is already inside this appender's append, and
    // returning here is what ends the recursion.
    for (int64_t i = 0; i < list->count; ++i)
      if (list->entries[i] == a) return;
    if (list->count == list->capacity && list->grow(list) != 0) return;
    // The entry must be on the list before the event is emitted and may come off only afterwards.
    // Without it, the inner event would come back to this append and emit another, without end.
    list->entries[list->count++] = a;
    xqk::emitEvent("re", 6, "from inside");
    --list->count;
  }
  static XQStatus destroy(XQAppender*) {
    ++destroys;
    return 0;
  }
};

TEST_F(LogFacilityTest, PlugInsAreHeldByCountAndMayLogFromTheirAppend) {
  Reentrant::handle = h;
  Reentrant::appends = Reentrant::destroys = 0;
  // Only destroy and append are supplied, the other three entries being null. It is static, so it
  // outlives every appender that refers to it.
  static const XQAppenderSkeleton skel = {Reentrant::destroy, nullptr, Reentrant::append, nullptr, nullptr};
  auto create = facilityOp<XQLogCreateAppenderFn>(h, LOGF_CREATE_APPENDER);
  // Taken before any pool or appender of this test exists, so both counts have to be back at these
  // values at the end.
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  const std::u32string name = w("plug");

  // A shared pool outlives its appenders; an own pool goes with its appender.
  XQPool* shared = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "shared");
  XQAppenderCreation cb{shared, 720, nullptr, 0x70400000u, 0, &skel};
  XQAppender* a = create(facility(h), &cb, nullptr, x(name), n(name));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(xqtest::utf8(common(a)->name, 4), "plug");
  EXPECT_EQ(common(a)->name[4], 0u);
  EXPECT_EQ(common(a)->flags, 0x70400000u);
  // The creation block asked for 720 private bytes, and the plug-in may count on all of them being
  // zero at the start.
  const char* priv = appenderPrivate<char>(a);
  EXPECT_TRUE(std::all_of(priv, priv + 720, [](char c) { return c == 0; }));
  ASSERT_EQ(common(a)->ops->activate(a), 0u);
  ASSERT_EQ(xqk::attachAppender("re", a), 0u);
  common(a)->ops->reportFailure(a, 0x803FC003);
  EXPECT_EQ(xqk::appenderFailures(a), (std::vector<XQStatus>{0x803FC003}));

  xqk::emitEvent("re", 6, "outside");
  EXPECT_EQ(Reentrant::appends, 2);  // the event, then the guarded one from inside

  // On a fresh thread the list is empty and cannot grow: the append gives up
  // quietly.
  xqk::failFactory("appenderListGrow");
  std::thread([] { xqk::emitEvent("re", 6, "no room"); }).join();
  // One more than before: the append was entered once, and since the list could not grow, it
  // returned without emitting the inner event.
  EXPECT_EQ(Reentrant::appends, 3);

  ASSERT_EQ(common(a)->ops->destroy(a), 0u);  // the creator's hold
  EXPECT_EQ(Reentrant::destroys, 0);
  ASSERT_EQ(xqk::detachAppender("re", a), 0u);  // the logger's
  EXPECT_EQ(Reentrant::destroys, 1);
  // The shared pool is still there after its last appender has gone, so the test destroys it
  // itself.
  EXPECT_EQ(xqk::livePools(), pools + 1);
  destroyObject(shared);

  XQPool* own = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "own");
  XQAppenderCreation ownCb{own, 64, nullptr, 0x60400000u, 0, &skel};
  a = create(facility(h), &ownCb, nullptr, x(name), n(name));
  ASSERT_NE(a, nullptr);
  // This appender was never attached, so the creator's hold is the only one and this call ends it.
  // Its pool goes with it: the count returns to the one taken before either pool existed, and the
  // test must not destroy own again.
  ASSERT_EQ(common(a)->ops->destroy(a), 0u);
  EXPECT_EQ(xqk::livePools(), pools);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(LogFacilityTest, FacilityOptionsAndTheRestGoToTheSkeleton) {
  XQAppender* a = xqk::createAppender("MemoryAppender", "opts");
  // The three options are spelled in three different ways to show that case does not matter. The
  // values are kept as plain text, so the files need not exist.
  EXPECT_EQ(xqk::setAppenderOption(a, "sslcalist", "/ca.pem"), 0u);
  EXPECT_EQ(xqk::setAppenderOption(a, "SslCertificate", "/c.pem"), 0u);
  EXPECT_EQ(xqk::setAppenderOption(a, "SSLPRIVATEKEY", "/k.pem"), 0u);
  EXPECT_EQ(xqtest::utf8(common(a)->sslCaList, common(a)->sslCaListLen), "/ca.pem");
  EXPECT_EQ(xqtest::utf8(common(a)->sslCert, common(a)->sslCertLen), "/c.pem");
  EXPECT_EQ(xqtest::utf8(common(a)->sslKey, common(a)->sslKeyLen), "/k.pem");
  EXPECT_EQ(xqtest::utf8(common(a)->className, 14), "MemoryAppender");
  // The memory appender has no options of its own.
  EXPECT_EQ(xqk::setAppenderOption(a, "Exchange", "x"), XQS_UNSUPPORTED);
  xqk::releaseAppender(a);
}

TEST_F(LogFacilityTest, LoggersCarryNameLevelParentAndCanBeEnumerated) {
  XQLogger* lg = xqk::logger("App.xq.Test");
  // The first word of a logger points to its name, here eleven characters long, and the word at
  // LOGGER_OPS points to its table of functions.
  EXPECT_EQ(xqtest::utf8(static_cast<const XQChar*>(words(lg)[0]), 11), "App.xq.Test");
  void* const* ops = static_cast<void* const*>(words(lg)[LOGGER_OPS]);
  // The level set is the lowest one that passes: 4 is refused and 5 is let through.
  reinterpret_cast<LogSetLevelFn>(ops[LOGOP_SET_LEVEL])(lg, 5);
  EXPECT_FALSE(logEnabled(lg, 4));
  EXPECT_TRUE(logEnabled(lg, 5));
  auto parent = reinterpret_cast<LogParentFn>(ops[LOGOP_PARENT]);
  XQLogger* p = parent(lg);
  EXPECT_EQ(p, xqk::logger("App.xq"));
  // From "App.xq" two steps lead over "App" to the root, which has no parent itself.
  XQLogger* root = parent(parent(p));
  EXPECT_EQ(root, facilityOp<XQLogRootLoggerFn>(h, LOGF_ROOT_LOGGER)(facility(h)));
  EXPECT_EQ(parent(root), nullptr);
  std::vector<XQLogger*> all;
  auto enumerate = facilityOp<XQLogEnumerateFn>(h, LOGF_ENUMERATE_LOGGERS);
  // The enumeration ends with a null for the first index past the last logger.
  for (int64_t i = 0; XQLogger* l = enumerate(facility(h), i); ++i) all.push_back(l);
  EXPECT_NE(std::find(all.begin(), all.end(), lg), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), p), all.end());
}

// A logger looked up by name is the running kernel's, between other names
// and again after the kernel restarted.
TEST_F(LogFacilityTest, LoggersByNameAreTheRunningKernels) {
  // The first round runs on the kernel the fixture started, the second on the one booted at the
  // end of the first. A logger remembered from the first kernel would fail the checks of the
  // second round.
  for (int round = 0; round < 2; ++round) {
    XQAppender* a = memory("by name");
    ASSERT_EQ(xqk::attachAppender("byname.a", a), 0u);
    auto enumerate = facilityOp<XQLogEnumerateFn>(h, LOGF_ENUMERATE_LOGGERS);
    // The order repeats a name both directly and after another one, so a lookup that remembers its
    // last answer must still compare names. The empty name is the root logger.
    for (const char* name : {"byname.a", "byname.b", "byname.a", "byname.a", ""}) {
      XQLogger* lg = xqk::logger(name);
      const auto* wide = static_cast<const XQChar*>(words(lg)[0]);
      EXPECT_EQ(xqtest::utf8(wide, std::strlen(name)), name) << round;
      EXPECT_EQ(wide[std::strlen(name)], 0u) << name;
      bool listed = false;
      // Compares addresses with everything the running kernel lists, which a logger left over from
      // an earlier kernel would not match.
      for (int64_t i = 0; XQLogger* l = enumerate(facility(h), i); ++i) listed |= l == lg;
      EXPECT_TRUE(listed) << name << " " << round;
    }
    // Each event carries its logger's name as the text, so the result shows where it came from.
    // "byname.b" stands beside "byname.a", not below it, and must not appear.
    for (const char* name : {"byname.b", "byname.a", "byname.a.c"}) xqk::emitEvent(name, 4, name);
    EXPECT_EQ(messages(a), (std::vector<std::string>{"byname.a", "byname.a.c"})) << round;
    EXPECT_EQ(xqk::detachAppender("byname.a", a), 0u);
    EXPECT_EQ(xqk::releaseAppender(a), 0u);
    if (round == 0) {
      xqk::shutdown();
      // Replaces the fixture's handle, which all later lookups of the second round go through. The
      // appender was detached and released beforehand, so nothing of the first kernel is carried
      // over.
      h = xqk::boot(bootOptions());
      ASSERT_NE(h, nullptr);
      xqextent(h);
    }
  }
}

TEST_F(LogFacilityTest, EveryFactoryCanBeMadeToFail) {
  // Each armed failure hits one call of the named factory, and the caller sees a null.
  xqk::failFactory("createAppender");
  EXPECT_EQ(xqk::createAppender("MemoryAppender", "m"), nullptr);
  xqk::failFactory("createLayout");
  EXPECT_EQ(xqk::createLayout(LAYOUT_KIND_PATTERN, "%m"), nullptr);
  xqk::failFactory("Log4ZOVGetLogger");
  const std::u32string name = w("x");
  EXPECT_EQ(facilityOp<GetLoggerFn>(h, LOG_FACILITY_GET_LOGGER)(facility(h), x(name), 1), nullptr);
  // No failure is armed here: an unknown class name by itself gives null. The count after it shows
  // that none of the failed creations left an appender behind.
  EXPECT_EQ(xqk::createAppender("NoSuchAppender", "m"), nullptr);
  EXPECT_EQ(xqk::liveAppenders(), 0u);
}

// Rendered text reaches the appender whole, a format of one conversion as
// well as conversions among other text and padded either way; a cleared
// memory appender keeps only what came after.
TEST_F(LogFacilityTest, RenderedTextIsPaddedAndKeptWhole) {
  XQAppender* a = memory("rendered");
  ASSERT_EQ(xqk::attachAppender("render", a), 0u);
  xqk::setLoggerLevel("render", 2);
  XQLogger* lg = xqk::logger("render");
  const std::string long1k(1024, 'k');
  XQ_LOG(lg, 4, "%hs", long1k.c_str());
  // A minus sign puts the padding behind the text and its absence puts it in front: "ab" in a
  // width of five gives "ab   |" and "   ab|".
  XQ_LOG(lg, 4, "%-5hs|", "ab");
  XQ_LOG(lg, 4, "%5hs|", "ab");
  XQ_LOG(lg, 4, "<%hs>%d", "x", 7);
  XQ_LOG(lg, 4, "%.*hs", 3, "abcdef");
  EXPECT_EQ(messages(a), (std::vector<std::string>{long1k, "ab   |", "   ab|", "<x>7", "abc"}));
  xqk::clearMemoryRecords(a);
  XQ_LOG(lg, 4, "%hs", "after");
  EXPECT_EQ(messages(a), (std::vector<std::string>{"after"}));
  EXPECT_EQ(xqk::detachAppender("render", a), 0u);
  EXPECT_EQ(xqk::releaseAppender(a), 0u);
}

// The one-string format reads as the same conversion among other text does:
// empty, wide, broken and long text, and no text at all.
TEST_F(LogFacilityTest, AOneStringFormatRendersAsTheGeneralParse) {
  XQAppender* a = memory("one string");
  ASSERT_EQ(xqk::attachAppender("render.one", a), 0u);
  xqk::setLoggerLevel("render.one", 2);
  XQLogger* lg = xqk::logger("render.one");
  const std::string long2k = std::string(2000, 'k') + "\xE6\x97\xA5";
  // The cut character, two bytes of a three-byte sequence, has to become a single replacement
  // character, and a null pointer the text "(null)". One literal is split before its 'e' because a
  // hex escape takes in every hex digit that follows it.
  const struct {
    const char* text;
    std::string want;
  } cases[] = {{"", ""},
               {"plain", "plain"},
               {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
               {"cut \xE6\x97", "cut \xEF\xBF\xBD"},
               {long2k.c_str(), long2k},
               {nullptr, "(null)"}};
  for (const auto& c : cases) {
    xqk::clearMemoryRecords(a);
    // Three ways to ask for the same text: the bare format, one with a flag that changes nothing
    // without a width, and one among other text.
    XQ_LOG(lg, 4, "%hs", c.text);
    XQ_LOG(lg, 4, "%-hs", c.text);
    XQ_LOG(lg, 4, "[%hs]", c.text);
    // An empty message renders no line at all.
    std::vector<std::string> want(c.want.empty() ? 0 : 2, c.want);
    // The empty text leaves only "[]" to expect, since the first two messages render no line. Any
    // other text is expected twice bare and once in brackets.
    want.push_back("[" + c.want + "]");
    EXPECT_EQ(messages(a), want) << c.want;
  }
  EXPECT_EQ(xqk::detachAppender("render.one", a), 0u);
  EXPECT_EQ(xqk::releaseAppender(a), 0u);
}

// The cut one-string format reads as the same conversion among other text
// does: cut inside the text, inside a character, past its end, not at all
// (a negative count), and no text at all.
TEST_F(LogFacilityTest, ACutOneStringFormatRendersAsTheGeneralParse) {
  XQAppender* a = memory("cut string");
  ASSERT_EQ(xqk::attachAppender("render.cut", a), 0u);
  xqk::setLoggerLevel("render.cut", 2);
  XQLogger* lg = xqk::logger("render.cut");
  const std::string long2k = std::string(2000, 'k') + "\n" + std::string(30, 'l');
  // The count is in bytes of the narrow text. Five bytes of the accented word end inside its
  // second accented letter, so the rest of that letter becomes a replacement character. 2010 bytes
  // take 2000 letters, the line feed and nine more letters. The text printed for a null pointer is
  // cut as well, to "(nu".
  const struct {
    int count;
    const char* text;
    std::string want;
  } cases[] = {{3, "abcdef", "abc"},
               {0, "abcdef", ""},
               {40, "short", "short"},
               {-1, "all of it", "all of it"},
               {5, "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xEF\xBF\xBD"},
               {2000, long2k.c_str(), std::string(2000, 'k')},
               {2010, long2k.c_str(), std::string(2000, 'k') + "\n" + std::string(9, 'l')},
               {3, nullptr, "(nu"}};
  for (const auto& c : cases) {
    xqk::clearMemoryRecords(a);
    XQ_LOG(lg, 4, "%.*hs", c.count, c.text);
    XQ_LOG(lg, 4, "[%.*hs]", c.count, c.text);
    // The text may hold a line feed, so the expected lines are split like the rendered ones: with
    // 2010 bytes the opening bracket lands on the first line and the closing one on the second.
    std::vector<std::string> want = linesOf(c.want);
    for (const std::string& line : linesOf("[" + c.want + "]")) want.push_back(line);
    EXPECT_EQ(messages(a), want) << c.count << " " << c.want;
  }
  EXPECT_EQ(xqk::detachAppender("render.cut", a), 0u);
  EXPECT_EQ(xqk::releaseAppender(a), 0u);
}

// A thread renders each text into the storage of the text it released last,
// and knows from the render whether the text holds a line feed: each event
// reads whole, whatever the one before held, through a layout of the
// message alone and through no layout.
TEST_F(LogFacilityTest, EachRenderedTextIsWholeAfterLongerOnes) {
  const std::string longAscii(1500, 'a'), longWide = std::string(700, 'w') + "\xE6\x97\xA5" + std::string(9, 'z');
  // The overlong form of a line feed widens to one, and splits the text.
  const std::string overlong = std::string(20, 'x') + "\xC0\x8A" + "y";
  // Long and short texts alternate, with and without line feeds, so anything left over from a
  // longer text, or a wrong note about line feeds, would show in the text after it.
  const std::string texts[] = {longAscii, "ab", longWide, std::string(17, 'q') + "\n" + "r", "", "s\n",
                               std::string(40, 't'), longAscii + "\n" + "u", overlong, "v"};
  for (const std::string& pattern : {std::string("%m"), std::string()}) {
    XQAppender* a = memory("reused text", pattern);
    ASSERT_EQ(xqk::attachAppender("reused.text", a), 0u);
    XQLogger* lg = xqk::logger("reused.text");
    xqk::setLoggerLevel("reused.text", 2);
    std::vector<std::vector<std::string>> want;
    for (const std::string& t : texts) {
      XQ_LOG(lg, 4, "%hs", t.c_str());
      // The expected lines of the overlong text are written out by hand, because linesOf looks for
      // a real line feed byte and would not split it.
      want.push_back(t == overlong ? std::vector<std::string>{std::string(20, 'x'), "y"} : linesOf(t));
    }
    std::vector<std::vector<std::string>> got;
    // Kept as a list for each record, so the empty text still counts as a record without lines
    // instead of vanishing.
    for (const auto& r : xqk::memoryRecords(a)) got.push_back(r.lines);
    EXPECT_EQ(got, want) << pattern;
    EXPECT_EQ(xqk::detachAppender("reused.text", a), 0u);
    EXPECT_EQ(xqk::releaseAppender(a), 0u);
  }
}

TEST_F(LogFacilityTest, EventsAreKeptForTestsUnlessKeepingIsOff) {
  XQAppender* mem = memory("kept memory");
  ASSERT_EQ(xqk::attachAppender("kept", mem), 0u);
  const std::string texts[] = {"plain", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC", "two\nlines",
                               std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'z'), ""};
  // Keeping is switched off first and on last, so the test leaves it on. Both stores are emptied
  // at the start of each round, which makes the counts below those of one round.
  for (const bool keep : {false, true}) {
    xqk::clearCaptures();
    xqk::clearMemoryRecords(mem);
    xqk::keepLogEvents(keep);
    for (const std::string& text : texts) xqk::emitEvent("kept", 4, text);
    // The appender gets every event either way; its renderings, one after
    // another, keep nothing of the one before.
    const std::vector<std::vector<std::string>> lines = {{"plain"}, {texts[1]}, {"two", "lines"}, {texts[3]}, {}};
    std::vector<std::vector<std::string>> got;
    for (const auto& r : xqk::memoryRecords(mem)) got.push_back(r.lines);
    EXPECT_EQ(got, lines) << keep;
    const std::vector<xqk::LogEvent> events = xqk::logEvents();
    // With keeping off, the capture has to be empty although the appender received all the events.
    ASSERT_EQ(events.size(), keep ? std::size(texts) : 0u);
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].text, texts[i]);
      EXPECT_EQ(events[i].logger, "kept");
    }
  }
  EXPECT_EQ(xqk::detachAppender("kept", mem), 0u);
  EXPECT_EQ(xqk::releaseAppender(mem), 0u);
}

// A cleared memory appender writes later events over the records it forgot:
// each must read exactly as in an appender that never held the longer ones.
TEST_F(LogFacilityTest, ACleanedMemoryAppenderKeepsNothingOfWhatItForgot) {
  for (const std::string& pattern : {std::string("%m"), std::string()}) {
    XQAppender* reused = memory("reused", pattern);
    ASSERT_EQ(xqk::attachAppender("slot", reused), 0u);
    // The long name lies below "slot", so its events reach the appender attached there and fill
    // the records with a long logger name, long text and several lines before they are cleared.
    xqk::setLoggerLevel("slot.a.much.longer.logger.name", 2);
    XQLogger* lg = xqk::logger("slot.a.much.longer.logger.name");
    const std::string wide = std::string(300, 'w') + "\xC3\xA9" + std::string(40, 'z');
    XQ_LOG(lg, 7, "%hs\nsecond line\nthird", wide.c_str());
    XQ_LOG(lg, 7, "%hs", wide.c_str());
    xqk::clearMemoryRecords(reused);
    EXPECT_TRUE(xqk::memoryRecords(reused).empty());
    // Created only after the long events, so it never held them. Both appenders hang on the same
    // logger and receive the same three events, which makes this one the measure for the reused
    // one.
    XQAppender* fresh = memory("fresh", pattern);
    ASSERT_EQ(xqk::attachAppender("slot", fresh), 0u);
    for (const char* text : {"ab", "", "\xE6\x97\xA5\nx"}) xqk::emitEvent("slot", 3, text);
    const auto got = xqk::memoryRecords(reused), want = xqk::memoryRecords(fresh);
    ASSERT_EQ(got.size(), 3u) << pattern;
    ASSERT_EQ(want.size(), 3u) << pattern;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].logger, want[i].logger) << i;
      EXPECT_EQ(got[i].level, want[i].level) << i;
      EXPECT_EQ(got[i].lines, want[i].lines) << i;
      EXPECT_EQ(got[i].mdcRead, want[i].mdcRead) << i;
      EXPECT_EQ(got[i].path, want[i].path) << i;
      EXPECT_EQ(got[i].line, want[i].line) << i;
      EXPECT_EQ(got[i].attributes, want[i].attributes) << i;
    }
    // Checked against fixed values as well, because two appenders that were wrong in the same way
    // would still agree with each other.
    EXPECT_EQ(got[0].logger, "slot");
    EXPECT_EQ(got[0].lines, std::vector<std::string>{"ab"});
    EXPECT_EQ(got[2].lines, (std::vector<std::string>{"\xE6\x97\xA5", "x"}));
    for (XQAppender* a : {reused, fresh}) {
      EXPECT_EQ(xqk::detachAppender("slot", a), 0u);
      EXPECT_EQ(xqk::releaseAppender(a), 0u);
    }
  }
}

// A cleared memory appender writes each event's source path and line over
// what its slot held: the same text, another of the same length, a shorter,
// a longer and an empty one, and none at all.
TEST_F(LogFacilityTest, SourcePathsAndLinesAreWrittenOverForgottenOnes) {
  XQAppender* a = memory("paths");
  ASSERT_EQ(xqk::attachAppender("paths", a), 0u);
  xqk::setLoggerLevel("paths", 2);
  XQLogger* lg = xqk::logger("paths");
  struct Source {
    const char* path;
    const char* line;
  };
  // Each round writes the same two slots again. The first sees a path, the same path, a longer one
  // and none; the second sees a path, another of equal length, an empty one and a short path with
  // a longer line number.
  const std::vector<Source> rounds[] = {
      {{"src/a.cpp", "10"}, {"src/b.cpp", "20"}},
      {{"src/a.cpp", "10"}, {"src/c.cpp", "21"}},
      {{"src/abcd.cpp", "7"}, {"", ""}},
      {{nullptr, nullptr}, {"s", "123456"}},
  };
  for (const auto& round : rounds) {
    xqk::clearMemoryRecords(a);
    for (const Source& s : round) {
      void* m = LoggerRender(lg, xq::wide(U"%hs"), 0, "text");
      ASSERT_NE(m, nullptr);
      // Rendering and emitting are called directly so that the test can choose path and line. The
      // line comes before the path in the arguments, and the emit releases the message.
      xq::logEmit(lg, 4, s.line, s.path, m, nullptr);
    }
    const auto records = xqk::memoryRecords(a);
    ASSERT_EQ(records.size(), round.size());
    for (size_t i = 0; i < round.size(); ++i) {
      // No path at all is recorded as an empty string, the same as an empty one.
      EXPECT_EQ(records[i].path, round[i].path ? round[i].path : "") << i;
      EXPECT_EQ(records[i].line, round[i].line ? round[i].line : "") << i;
    }
  }
  EXPECT_EQ(xqk::detachAppender("paths", a), 0u);
  EXPECT_EQ(xqk::releaseAppender(a), 0u);
}

TEST_F(LogFacilityTest, AttachmentsChangedAfterALoggerLoggedApplyToItsNextEvents) {
  XQAppender* onC = memory("onC");
  XQAppender* onRoot = memory("onRoot");
  // Logging before anything is attached matters: whatever the logger settled on for its appenders
  // now must not hold once the attachments change.
  xqk::emitEvent("c.d", 4, "before");  // no appender yet
  ASSERT_EQ(xqk::attachAppender("c", onC), 0u);
  xqk::emitEvent("c.d", 4, "one");
  ASSERT_EQ(xqk::attachAppender("", onRoot), 0u);
  ASSERT_EQ(xqk::attachAppender("c.d", onC), 0u);  // nearer too: still once
  xqk::emitEvent("c.d", 4, "two");
  // The appender is still attached to "c.d" itself, so "three" arrives. Only the next detach ends
  // its delivery, and "four" reaches the root's appender alone.
  ASSERT_EQ(xqk::detachAppender("c", onC), 0u);
  xqk::emitEvent("c.d", 4, "three");
  ASSERT_EQ(xqk::detachAppender("c.d", onC), 0u);
  xqk::emitEvent("c.d", 4, "four");
  EXPECT_EQ(messages(onC), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(messages(onRoot), (std::vector<std::string>{"two", "three", "four"}));
  ASSERT_EQ(xqk::detachAppender("", onRoot), 0u);
  xqk::emitEvent("c.d", 4, "five");
  // The fifth event finds no appender left, so the count stays at three.
  EXPECT_EQ(messages(onRoot).size(), 3u);
  for (XQAppender* a : {onC, onRoot}) EXPECT_EQ(xqk::releaseAppender(a), 0u);
}

// Messages stay apart while they are live, however many there are; an emit
// releases its message once, even handed over as both the rendered and the
// captured message, and a pointer that is no message's start is left alone.
// Messages made after those releases are whole and apart too.
TEST_F(LogFacilityTest, MessagesAreReleasedOnceAndOnlyWhenTheyAreMessages) {
  XQLogger* lg = xqk::logger("messages");
  int notAMessage = 0;
  for (int round = 0; round < 2; ++round) {
    xqk::clearCaptures();
    std::vector<void*> made;
    // All 150 messages are made before the first is read, so shared storage would show up as a
    // wrong text in the check that follows.
    for (int i = 0; i < 150; ++i) made.push_back(LoggerRender(lg, wide(U"m%d.%d"), 0, round, i));
    for (int i = 0; i < 150; ++i)
      ASSERT_EQ(xqk::messageText(made[i]), "m" + std::to_string(round) + "." + std::to_string(i));
    // Releases in the reverse order of making, so event 0 carries message 149.
    for (int i = 149; i >= 0; --i) {
      void* m = made[i];
      // By the remainder of i, the captured pointer is the message itself, an address eight bytes
      // before it, or a local variable. In the first case a second release would be wrong, and in
      // the other two there is nothing to release at all. The second round then shows that new
      // messages are still whole.
      void* captured = i % 3 == 0 ? m : i % 3 == 1 ? static_cast<void*>(static_cast<char*>(m) - 8)
                                                   : static_cast<void*>(&notAMessage);
      logEmit(lg, 4, "1", "here", m, captured);
    }
    const auto events = xqk::logEvents();
    ASSERT_EQ(events.size(), 150u);
    for (int i = 0; i < 150; ++i)
      EXPECT_EQ(events[i].text, "m" + std::to_string(round) + "." + std::to_string(149 - i));
  }
}

}  // namespace
