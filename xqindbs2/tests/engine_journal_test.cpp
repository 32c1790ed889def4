// The engine's journals on standard output and in a file, the logging
// facility's configuration and the engine's logger family, pool reports,
// status texts, the journal callback that collects messages into one text,
// and the exception handler reached from a guarded call that really faults.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "xq/exception.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xqobject.h"
#include "xqstring.h"

namespace metatest {
namespace {

// The tests call the engine's exported functions through UTIL and judge them by what the kernel's
// capture functions recorded: the call log, the lines in a journal and the logger events.
// EngineJournal gives the settings a pool, and EngineLoggers also points them at the journal of
// EngineTest, so that notes can be read back by name. Faults are armed right before the call that
// should meet them, and captures are cleared where a count has to start from zero. JournalToBuffer
// and ExceptionHandler build on EngineTest directly, because they work on a context and a guard
// instead of the settings.
constexpr XQStatus kNoStdOutJournal = 0x9AFFD816;
constexpr XQStatus kNoFileJournal = 0xFFFFFFFF;

// Reads the name through the first word of the logger object, which points to UTF-32 text. A null
// logger gives "(none)", so a missing logger cannot be confused with a name read from an object.
std::string nameOf(XQLogger* lg) {
  if (!lg) return "(none)";
  const auto* name = static_cast<const char32_t*>(xq::words(lg)[0]);
  return xqk::narrowUtf32(name);
}

// Compares whole log entries, so a call for another journal or stream does not count. The count
// covers what was logged since the captures were last cleared.
size_t calls(const std::string& call) {
  size_t n = 0;
  for (const std::string& c : xqk::callLog()) n += c == call;
  return n;
}

class EngineJournal : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The base SetUp has to run first, because the pool comes from there. The rest of the settings
    // start as null or zero and are filled by the functions under test.
    settings.pool = pool;
  }
  JzEngineSettings settings{};
};

TEST_F(EngineJournal, StandardOutputJournal) {
  // An assertion and not an expectation, since the steps below write through settings.journal.
  ASSERT_EQ(UTIL(utilCreateZOVJZJournalToStdOut)(&settings), 0u);
  EXPECT_NE(settings.journal, nullptr);
  EXPECT_NE(settings.journalStream, nullptr);
  // Zero marks the journal as the engine's own, which lets utilDestroyZOVJZJournal destroy it
  // further down.
  EXPECT_EQ(settings.journalIsDefault, 0);
  EXPECT_EQ(calls("stream.open xqconio"), 1u);
  EXPECT_EQ(calls("jnl.create ZOV/JZ Test Journal"), 1u);
  UTIL(utilLogFormattedMessage)(settings.journal, 1, xq::wide(U"to standard output %d"), 7);
  const auto lines = xqtest::linesOf("ZOV/JZ Test Journal");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "to standard output 7");
  EXPECT_EQ(lines[0].severity, 1);
  // One call takes back both objects: it destroys the journal, closes the stream and sets both
  // pointers to null.
  UTIL(utilDestroyZOVJZJournal)(&settings);
  EXPECT_EQ(settings.journal, nullptr);
  EXPECT_EQ(settings.journalStream, nullptr);
  EXPECT_EQ(calls("jnl.destroy ZOV/JZ Test Journal"), 1u);
  EXPECT_EQ(calls("stream.close xqconio"), 1u);
}

// When the stream or the journal cannot be made, the kernel's default
// journal stands in, and destroying the engine's journal leaves it alone.
TEST_F(EngineJournal, StandardOutputJournalFallsBackToTheDefault) {
  XQJnl* defaultJournal = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  // The two faults stop creation at different stages. With the first there is no stream yet; with
  // the second the stream is already open and has to be closed again.
  for (const char* fault : {"xqStreamOpen", "xqJnlCreate"}) {
    SCOPED_TRACE(fault);
    // The close count below is meant per fault, so the log of the round before must go.
    xqk::clearCaptures();
    settings = JzEngineSettings{};
    settings.pool = pool;
    xqk::failFactory(fault);
    // The caller gets an error status and a usable journal together, so a nonzero result does not
    // mean that settings.journal is null.
    EXPECT_EQ(UTIL(utilCreateZOVJZJournalToStdOut)(&settings), kNoStdOutJournal);
    EXPECT_EQ(settings.journal, defaultJournal);
    EXPECT_EQ(settings.journalStream, nullptr);
    EXPECT_EQ(settings.journalIsDefault, 1);
    // One close after the journal's failure shows that the opened stream is not leaked; none is
    // expected when the opening itself failed.
    EXPECT_EQ(calls("stream.close xqconio"), std::string(fault) == "xqJnlCreate" ? 1u : 0u);
    UTIL(utilDestroyZOVJZJournal)(&settings);
    EXPECT_EQ(settings.journal, nullptr);

    // Still the kernel's, and still working.
    EXPECT_EQ(xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL), defaultJournal);
    // Writing through the pointer after the engine's destroy call shows that the object still
    // works, beyond being registered.
    UTIL(utilLogFormattedMessage)(defaultJournal, 2, xq::wide(U"still here"));
    EXPECT_EQ(xqtest::linesOf("default").back().text, "still here");
  }
}

// The mark alone keeps a journal from being destroyed (the stand-in kernel
// never destroys its default journal, so a journal of the test stands in).
TEST_F(EngineJournal, TheMarkedJournalIsLeftAlone) {
  settings.journal = jnl;
  settings.journalIsDefault = 1;
  UTIL(utilDestroyZOVJZJournal)(&settings);
  EXPECT_EQ(settings.journal, nullptr);
  // The mark is cleared along with the pointer. The second half depends on this: the same journal
  // is set again without the mark and is then destroyed.
  EXPECT_EQ(settings.journalIsDefault, 0);
  EXPECT_EQ(calls(std::string("jnl.destroy ") + kTestJournal), 0u);
  settings.journal = jnl;
  UTIL(utilDestroyZOVJZJournal)(&settings);
  EXPECT_EQ(calls(std::string("jnl.destroy ") + kTestJournal), 1u);
  // The journal is gone by now, and TearDown would otherwise destroy it a second time.
  jnl = nullptr;
}

TEST_F(EngineJournal, FileJournal) {
  // The path is passed as UTF-32 with its length in characters, not bytes.
  const std::u32string path = xqtest::u32(folder + "/engine.log");
  ASSERT_EQ(UTIL(utilCreateZOVJZJournalToFile)(&settings, reinterpret_cast<const XQChar*>(path.data()),
                                               int64_t(path.size())),
            0u);
  EXPECT_EQ(calls("jnl.create ZOVJZ_LOG"), 1u);
  UTIL(utilLogFormattedMessage)(settings.journal, 3, xq::wide(U"%d lines %hs"), 2, "written");
  // A null journal is accepted and ignored; the file's content below shows that this text went
  // nowhere.
  UTIL(utilLogFormattedMessage)(nullptr, 3, xq::wide(U"nowhere"));
  // The file is read after this call, when the stream is closed and nothing can still be waiting
  // in a buffer.
  UTIL(utilDestroyZOVJZJournal)(&settings);
  EXPECT_EQ(read(folder + "/engine.log"), "2 lines written\n");
  EXPECT_EQ(calls("stream.close xqfileio"), 1u);

  // A folder that is not there, and a journal that cannot be made.
  const std::u32string missing = xqtest::u32(folder + "/none/engine.log");
  // The round without a fault name fails because the folder is missing, so no stream opens. The
  // other uses a good path and fails at the journal, after the stream was opened.
  for (const char* fault : {"", "xqJnlCreate"}) {
    SCOPED_TRACE(fault);
    xqk::clearCaptures();
    if (*fault) xqk::failFactory(fault);
    const std::u32string& p = *fault ? path : missing;
    EXPECT_EQ(UTIL(utilCreateZOVJZJournalToFile)(&settings, reinterpret_cast<const XQChar*>(p.data()),
                                                 int64_t(p.size())),
              kNoFileJournal);
    EXPECT_EQ(settings.journal, nullptr);
    EXPECT_EQ(settings.journalStream, nullptr);
    EXPECT_EQ(calls("stream.close xqfileio"), *fault ? 1u : 0u);
  }
}

class EngineLoggers : public EngineJournal {
 protected:
  void SetUp() override {
    EngineJournal::SetUp();
    // The settings borrow the journal; EngineTest still owns it and destroys it in its TearDown.
    settings.journal = jnl;
  }
  void TearDown() override {
    // Absent loggers and armed failures belong to the kernel and not to this object, so they are
    // cleared before the base fixture takes things down.
    xqk::clearFaults();
    EngineJournal::TearDown();
  }
  // Returns the path from the first configuration call in the log. The prefix "log.configure " is
  // 14 characters long, hence the substr. Later calls are not seen, so callers clear the captures
  // first.
  std::string configured() {
    for (const std::string& c : xqk::callLog())
      if (c.rfind("log.configure ", 0) == 0) return c.substr(14);
    return "(not configured)";
  }
};

TEST_F(EngineLoggers, ConfigureTheFacility) {
  // The cases fix the order of choice. The settings' own file wins even when a home folder is set;
  // otherwise the path is home, a slash and the name, as in "/h" and "log.xml" giving
  // "/h/log.xml". The logger is App.ZOVJZ, then the root logger, then none. Status 0 with note
  // 0x9AFFD811 means that a rejected configuration does not fail the call, and neither does a
  // missing logger.
  const struct {
    const char* name;
    const char* logConfigFile;
    const char* home;
    std::vector<std::string> absent;
    XQStatus status;
    std::string configured;
    std::vector<XQStatus> notes;
    std::string logger;
  } cases[] = {
      {"the settings' file", "/nowhere/Log4.xml", "/h", {}, 0, "/nowhere/Log4.xml", {0x9AFFD811}, "App.ZOVJZ"},
      {"home and name", nullptr, "/nowhere/home", {}, 0, "/nowhere/home/log.xml", {0x9AFFD811}, "App.ZOVJZ"},
      {"the root logger", nullptr, "/h", {"App.ZOVJZ"}, 0, "/h/log.xml", {0x9AFFD811}, ""},
      {"no logger", nullptr, "/h", {"App.ZOVJZ", ""}, 0, "/h/log.xml", {0x9AFFD811, 0x9AFFD812}, "(none)"},
      {"no home folder", nullptr, nullptr, {}, 0x9AFFD80F, "(not configured)", {0x9AFFD80F}, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    // Loggers made absent for one case stay absent until the faults are cleared.
    xqk::clearFaults();
    for (const std::string& name : c.absent) xqk::setLoggerAbsent(name);
    // Reset so that a logger found in an earlier case cannot satisfy a later one.
    settings.logger = nullptr;
    settings.logConfigFile = c.logConfigFile ? p(c.logConfigFile) : nullptr;
    settings.homeFolder = c.home ? p(c.home) : nullptr;
    EXPECT_EQ(UTIL(utilConfigureLog4ZOV)(&settings, "log.xml"), c.status);
    EXPECT_EQ(configured(), c.configured);
    EXPECT_EQ(xqtest::statusesOf(kTestJournal), c.notes);
    EXPECT_EQ(nameOf(settings.logger), c.logger);
    // The path is checked when the call succeeded; it is counted text, so its length goes along.
    if (c.status == 0) EXPECT_EQ(xqtest::utf8(settings.logConfig.text, settings.logConfig.length), c.configured);
  }
  // The rejection is a warning with the facility's result; the failures are errors.
  xqk::clearCaptures();
  // The last case left both the file and the home folder null, which would end the call before the
  // facility is reached.
  settings.homeFolder = p("/h");
  UTIL(utilConfigureLog4ZOV)(&settings, "log.xml");
  EXPECT_EQ(xqtest::linesOf(kTestJournal).at(0).severity, 3);

  // The settings' file name or the built path cannot be transcoded.
  for (const char* file : {"/etc/log.xml", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(file ? file : "built");
    xqk::clearCaptures();
    // The fault is tied to the pool's name, so allocations from other pools still succeed while
    // the first one from this pool fails.
    xqk::failPoolAllocation("log settings pool", 1);
    XQPool* failing = makePool("log settings pool");
    settings.pool = failing;
    settings.logConfigFile = file ? p(file) : nullptr;
    // The failing step decides the status: 0x9AFFD810 for the settings' own file name, 0x9AFFD80F
    // for the built path. The latter is also the status for a missing home folder.
    const XQStatus expected = file ? 0x9AFFD810 : 0x9AFFD80F;
    EXPECT_EQ(UTIL(utilConfigureLog4ZOV)(&settings, "log.xml"), expected);
    // Exactly one note is expected, so the function has to stop at the failed transcoding and not
    // go on to the facility.
    EXPECT_EQ(xqtest::statusesOf(kTestJournal), std::vector<XQStatus>{expected});
    EXPECT_EQ(xqtest::linesOf(kTestJournal).at(0).severity, 4);
    EXPECT_EQ(configured(), "(not configured)");
    xq::destroyObject(failing);
  }
}

TEST_F(EngineLoggers, SwitchLogger) {
  // A level word selects a logger of its own, with "allon" and "trace" sharing one. An unknown
  // word, "null" or a null pointer selects App.ZOVJZ. When the chosen logger is absent the search
  // goes on to App.ZOVJZ, then to the root logger, then ends with none. The last column shows that
  // the word itself is turned to lower case, as "ALLON" becomes "allon".
  const struct {
    const char* word;
    std::vector<std::string> absent;
    std::string logger;
    const char* wordAfter;
  } cases[] = {
      {nullptr, {}, "App.ZOVJZ", nullptr},
      {"ALLON", {}, "App.ZOVJZ.Trace", "allon"},
      {"Trace", {}, "App.ZOVJZ.Trace", "trace"},
      {"debug", {}, "App.ZOVJZ.Debug", "debug"},
      {"INFO", {}, "App.ZOVJZ.Info", "info"},
      {"warn", {}, "App.ZOVJZ.Warn", "warn"},
      {"error", {}, "App.ZOVJZ.Error", "error"},
      {"Fatal", {}, "App.ZOVJZ.Fatal", "fatal"},
      {"off", {}, "App.ZOVJZ.Off", "off"},
      {"verbose", {}, "App.ZOVJZ", "verbose"},
      {"null", {}, "App.ZOVJZ", "null"},
      {"warn", {"App.ZOVJZ.Warn"}, "App.ZOVJZ", "warn"},
      {"error", {"App.ZOVJZ.Error", "App.ZOVJZ"}, "", "error"},
      {"error", {"App.ZOVJZ.Error", "App.ZOVJZ", ""}, "(none)", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word ? c.word : "(null)");
    xqk::clearFaults();
    for (const std::string& name : c.absent) xqk::setLoggerAbsent(name);
    // The function writes to the word, so it is given as a modifiable char pointer and compared
    // afterwards.
    char* word = c.word ? p(c.word) : nullptr;
    EXPECT_EQ(nameOf(UTIL(utilSwitchLogger)(word)), c.logger);
    if (word) EXPECT_STREQ(word, c.wordAfter);
  }
}

TEST_F(EngineLoggers, SetLoggerLevel) {
  XQLogger* lg = xqk::logger("App.ZOVJZ.LevelTest");
  // The word is as wide as a pointer; the cast keeps its low 32 bits, where the first threshold is
  // found.
  auto firstThreshold = [&] { return uint32_t(reinterpret_cast<uintptr_t>(xq::words(lg)[xq::LOGGER_THRESHOLDS])); };
  // The order matters: a word's index is the threshold expected for it, from 0 for "NULL" over 5
  // for "WARN" to 8 for "Off".
  const char* words[] = {"NULL", "allon", "Trace", "debug", "info", "WARN", "error", "fatal", "Off"};
  for (uint32_t level = 0; level < 9; ++level) {
    SCOPED_TRACE(words[level]);
    // 99 lies outside the levels 0 to 8, so a threshold that was not written cannot pass by
    // chance.
    xqk::setLoggerThresholds("App.ZOVJZ.LevelTest", 99, 0);
    EXPECT_EQ(UTIL(utilSetLoggerLevel)(lg, p(words[level])), 1);
    EXPECT_EQ(firstThreshold(), level);
  }
  // A known value before the refused calls; the last check finds it unchanged. "offf" shows that a
  // word must match as a whole and not just at its beginning.
  xqk::setLoggerThresholds("App.ZOVJZ.LevelTest", 5, 0);
  for (const char* word : {"verbose", "offf", ""}) EXPECT_EQ(UTIL(utilSetLoggerLevel)(lg, p(word)), 0) << word;
  EXPECT_EQ(UTIL(utilSetLoggerLevel)(lg, nullptr), 0);
  EXPECT_EQ(UTIL(utilSetLoggerLevel)(nullptr, p("off")), 0);
  EXPECT_EQ(firstThreshold(), 5u);
}

TEST_F(EngineLoggers, ShowPoolInfo) {
  XQLogger* lg = xqk::logger("App.ZOVJZ.Pools");
  XQPool* unnamed = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, nullptr);
  // Gives the pool at least 100 bytes in use, which the size check below relies on.
  void* block = xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, 100, 0);
  ASSERT_NE(block, nullptr);
  // The report is made at level 3, so a logger set to 4 must drop it and one set to 3 must let it
  // through.
  xqk::setLoggerLevel("App.ZOVJZ.Pools", 4);
  UTIL(utilShowPoolInfo)(lg, pool);
  EXPECT_TRUE(xqk::logEvents().empty()) << "not enabled at 3";
  xqk::setLoggerLevel("App.ZOVJZ.Pools", 3);
  UTIL(utilShowPoolInfo)(lg, pool);
  UTIL(utilShowPoolInfo)(lg, unnamed);
  // A null logger and a null pool are both ignored, which is why the four calls at this level
  // leave two events.
  UTIL(utilShowPoolInfo)(nullptr, pool);
  UTIL(utilShowPoolInfo)(lg, nullptr);
  // Kept in a local because the match results point into these strings and are used after the
  // matching.
  const auto events = xqk::logEvents();
  ASSERT_EQ(events.size(), 2u);
  const std::regex shape(R"(Pool info\. Name:\[(.*)\] Size:\[(\d+)\] Free:\[(\d+)\] Containers:\[(\d+)\])");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(events[0].text, m, shape)) << events[0].text;
  EXPECT_EQ(m[1], "test pool");
  // The size covers used and free bytes together, so it must exceed the free bytes by at least the
  // 100 allocated above.
  EXPECT_GE(std::stoll(m[2]), 100 + std::stoll(m[3]));
  EXPECT_GE(std::stoll(m[4]), 1);
  EXPECT_EQ(events[0].level, 3);
  EXPECT_EQ(events[0].logger, "App.ZOVJZ.Pools");
  ASSERT_TRUE(std::regex_match(events[1].text, m, shape)) << events[1].text;
  // A pool made without a name is reported with nothing between the brackets, and with size 0 as
  // nothing was allocated from it.
  EXPECT_EQ(m[1], "");
  EXPECT_EQ(m[2], "0");
  xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
  xq::destroyObject(unnamed);
}

TEST_F(EngineLoggers, StatusTexts) {
  constexpr XQStatus kStatus = 0x9AFFD999;
  xqk::addMessage(kStatus, "Table %hs has %d rows.");
  using Fn = void (*)(XQJnl*, XQPool*, XQStatus, char**, int64_t*, ...);
  // Both names take the same variable arguments and must behave alike, so one signature and one
  // set of checks serve for both.
  const struct {
    const char* name;
    Fn fn;
  } fns[] = {{"utilStatusToMessage", exported<Fn>("utilStatusToMessage")},
             {"utilTranslateStatusIntoMessage", exported<Fn>("utilTranslateStatusIntoMessage")}};
  for (const auto& f : fns) {
    SCOPED_TRACE(f.name);
    ASSERT_NE(f.fn, nullptr);
    char* text = nullptr;
    int64_t length = -1;
    f.fn(jnl, pool, kStatus, &text, &length, "tëst", 5);
    EXPECT_EQ(str(text), "Table tëst has 5 rows.");
    // The length is in bytes and leaves out the terminator: the ë takes two bytes, so the 22
    // characters count as 23.
    EXPECT_EQ(length, int64_t(std::strlen("Table tëst has 5 rows.")));
    // The length is optional; a null pointer for it is accepted.
    f.fn(jnl, pool, kStatus, &text, nullptr, "x", 1);
    EXPECT_EQ(str(text), "Table x has 1 rows.");
    // A failed rendering, when measuring and when rendering, leaves no text.
    const size_t blocks = xqk::liveBlocks();
    // The text is made in two passes, one to measure and one to render. Failing the second is the
    // harder case, since the buffer already exists by then and has to be given back.
    for (int nth : {1, 2}) {
      xqk::failFactory("xqlStatusToBuf", nth);
      // Deliberately wrong values, so that the null and the 0 below must have been written by the
      // function.
      text = reinterpret_cast<char*>(1);
      length = 9;
      f.fn(jnl, pool, kStatus, &text, &length, "x", 1);
      EXPECT_EQ(text, nullptr) << nth;
      EXPECT_EQ(length, 0);
    }
    // Equal counts show that neither failure kept a block.
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // These two are looked up but not called here.
  EXPECT_NE(exported<void*>("utilStatusToMessageV"), nullptr);
  EXPECT_NE(exported<void*>("utilTranslateStatusIntoMessageV"), nullptr);
}

// Sets up what the callback needs between calls: a string object that collects the text, and the
// string extension that works on it. The object starts out without text, and successive messages
// are added to its end.
class JournalToBuffer : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::u32string name = U"xqstring";
    strings = reinterpret_cast<XQStringExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), int64_t(name.size()), nullptr));
    ASSERT_NE(strings, nullptr);
    void* made = nullptr;
    ASSERT_EQ(strings->u8FromXQChar(strings, &made, pool, nullptr, 0), 0u);
    context.target = static_cast<XQStringObj*>(made);
    context.strings = strings;
  }
  void TearDown() override {
    // The string was made by the extension, so it is released while the extension still exists.
    xqobj::release(context.target);
    xq::destroyObject(strings);
    EngineTest::TearDown();
  }
  XQStatus add(const std::u32string& text) {
    return UTIL(utilJournalToBufferCallBack)(&context, reinterpret_cast<const XQChar*>(text.data()),
                                              int64_t(text.size()));
  }
  // Reads by length, so the check does not depend on a terminator.
  std::string collected() const {
    return std::string(static_cast<const char*>(context.target->text), size_t(context.target->length));
  }
  XQStringExt* strings = nullptr;
  JzJournalBufferContext context{};
};

TEST_F(JournalToBuffer, MessagesBecomeSentences) {
  EXPECT_EQ(add(U"First message"), 0u);
  EXPECT_EQ(add(U"  Second one.\n"), 0u);
  EXPECT_EQ(UTIL(utilJournalToBufferCallBack)(&context, nullptr, 0), 0u) << "length 0 changes nothing";
  EXPECT_EQ(add(U"Dritte Meldung: ä"), 0u);
  // A message is trimmed, gets a blank in front and a period at its end. "Second one." already
  // ends with a period once its blanks and newline are gone, so it gets no second one.
  EXPECT_EQ(collected(), " First message. Second one. Dritte Meldung: ä.");

  // Each step that fails ends the call with its status; nothing is left behind.
  const size_t blocks = xqk::liveBlocks();
  // The rows follow the callback's steps. Creating, cleaning and testing the end come before the
  // target is touched, so their failure adds nothing. Then there are three appends, for the blank,
  // the text and the period: failing the second leaves " ", failing the third leaves " Fourth".
  const struct {
    const char32_t* option;
    int nth;
    const char* after;
  } faults[] = {
      {U"XQSTRING.FAIL_CREATE", 1, ""},      {U"XQSTRING.FAIL_CLEAN", 1, ""},
      {U"XQSTRING.FAIL_ENDS_WITH", 1, ""},   {U"XQSTRING.FAIL_APPEND", 1, ""},
      {U"XQSTRING.FAIL_APPEND", 2, " "},     {U"XQSTRING.FAIL_APPEND", 3, " Fourth"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(xqk::narrowUtf32(f.option) + " " + std::to_string(f.nth));
    const std::string before = collected();
    xqk::setOptionInt(xqk::narrowUtf32(f.option), f.nth);
    EXPECT_EQ(add(U"Fourth"), XQS_NOMEM);
    EXPECT_EQ(collected(), before + f.after);
    // Cleared at once, or the fault could reach the step that the next row wants to pass.
    xqk::clearOption(xqk::narrowUtf32(f.option));
    // What the failed call appended stays; the next message goes on after it.
    context.target->length = int64_t(before.size());
  }
  // A temporary string left behind by the six failed calls would show up here as more than one
  // extra block.
  EXPECT_LE(xqk::liveBlocks(), blocks + 1) << "at most the target's grown text";
}

// A fault inside a guarded call goes to the handler, which logs it, keeps
// its number, code and text, and resumes at the guard.
void readUnmapped() {
  // A page mapped without access rights makes the read fault for certain, at an address that
  // nothing else uses.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The value is not needed; volatile keeps the compiler from dropping the read.
  volatile char c = *static_cast<volatile char*>(page);
  (void)c;
}

class ExceptionHandler : public EngineTest {
 protected:
  void TearDown() override {
    // Gives back the thread that guarded() adopted, before the base fixture takes down the rest.
    xqk::releaseThread();
    xqk::clearFaults();
    EngineTest::TearDown();
  }
  // Runs readUnmapped under the guard; whether it came back at the guard.
  bool guarded(JzExceptionGuard& guard) {
    XQThread* t = xqk::adoptThread("engine guarded thread");
    auto push = xq::slotFn<xq::ThreadPushHandlerFn>(t, xq::THREAD_PUSH_HANDLER);
    auto pop = xq::slotFn<xq::ThreadPopHandlerFn>(t, xq::THREAD_POP_HANDLER);
    // The guard is handed over as the handler's own data, which is how the handler finds the place
    // to resume at. Without a pushed handler the fault would end the test process, so a null
    // result returns before anything is read.
    void* pushed = push(t, UTIL(utilExceptionHandler), &guard, nullptr);
    if (!pushed) return false;
    // Volatile, so that its value is dependable after the second return from sigsetjmp.
    volatile bool resumed = false;
    // The first return is 0 and leads to the faulting read; the handler's jump makes it return
    // again with another value. It must be called in this function, because the frame has to be
    // alive when the jump arrives. The 1 saves the signal mask: without that SIGSEGV could stay
    // blocked after the jump and a second fault would not be caught.
    if (sigsetjmp(guard.recovery, 1) == 0) readUnmapped();
    else resumed = true;
    // Reached on both ways, so the handler does not outlive the guard it points to.
    pop(t, pushed);
    return resumed;
  }
};

TEST_F(ExceptionHandler, GuardedFaultIsLoggedAndResumed) {
  // Registered so that the events carry readable text; the arguments are the exception's number
  // and the signal.
  xqk::addMessage(0x9AFFD8C3, "Exception %lld caught, code %u.");
  xqk::addMessage(0x9AFFD828, "Exception text: %hs");
  JzExceptionGuard guard{};
  guard.logger = xqk::logger("App.ZOVJZ");
  ASSERT_TRUE(guarded(guard));
  EXPECT_EQ(guard.exceptionCode, uint32_t(SIGSEGV));
  EXPECT_GT(guard.exceptionNumber, 0u);
  const std::string text(guard.text, size_t(guard.textLength));
  // Searching backwards from position 0 tests the beginning of the text. The thread's name further
  // down is the one given in guarded().
  EXPECT_EQ(text.rfind("SIGSEGV (11)", 0), 0u) << text;
  EXPECT_NE(text.find("\non kernel thread \"engine guarded thread\""), std::string::npos) << text;
  EXPECT_EQ(guard.text[guard.textLength], '\0');
  const auto events = xqk::logEvents();
  // One exception gives two events: first its number and code, then its text.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, 0x9AFFD8C3u);
  EXPECT_EQ(events[0].level, 7);
  EXPECT_EQ(events[0].text,
            "Exception " + std::to_string(guard.exceptionNumber) + " caught, code " + std::to_string(SIGSEGV) + ".");
  EXPECT_EQ(events[1].status, 0x9AFFD828u);
  EXPECT_EQ(events[1].text, "Exception text: " + text);

  // A second exception has the next number.
  const uint64_t first = guard.exceptionNumber;
  xqk::clearCaptures();
  // The same guard can serve again, because guarded() sets its recovery point anew before the next
  // fault.
  ASSERT_TRUE(guarded(guard));
  EXPECT_EQ(guard.exceptionNumber, first + 1);
}

TEST_F(ExceptionHandler, WithoutTextOrLogger) {
  JzExceptionGuard guard{};
  guard.logger = xqk::logger("App.ZOVJZ");
  // Filled with another character, so that the terminator checked below must come from the
  // handler.
  std::memset(guard.text, 'x', sizeof guard.text);
  xqk::failFactory("xqExceptionText");
  ASSERT_TRUE(guarded(guard));
  EXPECT_EQ(guard.textLength, 0);
  EXPECT_EQ(guard.text[0], '\0');
  const auto events = xqk::logEvents();
  // When no text can be made the second event is left out, but the number and the code are still
  // logged.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 0x9AFFD8C3u);

  xqk::clearCaptures();
  // Without a logger the guard is still filled and the run still resumes; just the events are
  // missing.
  guard.logger = nullptr;
  ASSERT_TRUE(guarded(guard));
  EXPECT_GT(guard.textLength, 0);
  EXPECT_TRUE(xqk::logEvents().empty());
}

}  // namespace
}  // namespace metatest
