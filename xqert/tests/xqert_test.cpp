// The release-toggle extension against the stand-in kernel: names, stored
// values, notes, log lines, entry failures and destruction.
#include <cstdlib>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xqert.h"

using namespace xq;
using namespace ert;

namespace {

// Each test loads the extension into a fresh kernel fixture and calls it through the function
// pointers of its public record. It then checks three places where a call leaves traces: the
// name-value store, the journal named "caller", and the log events of one logger. Those captures
// accumulate, so tests clear them before the call whose output they compare. Values are often
// planted or read behind the extension's back, which separates what it stores from what it
// reports.
const char kLogger[] = "App.xq.xqert";

// Owns one journal and one loaded extension per test. The journal exists before the load because
// loading reports into it, and it is destroyed after the extension.
class ErtTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // Level 1 lets the level 2 query and load lines through as well as the level 3 updates; the
    // tests compare both.
    xqk::setLoggerLevel(kLogger, 1);
    // These templates give the statuses the text that tests compare. kNoPool gets none, so its
    // case in EntryFailures checks the status alone.
    xqk::addMessage(kToggleEnabled, "enabled %s");
    xqk::addMessage(kToggleDisabling, "disabling %s");
    xqk::addMessage(kNameUnlike, "unlike %s");
    xqk::addMessage(kNameTooLong, "too long %s %d");
    xqk::addMessage(kNoLogger, "no logger %hs");
    xqk::addMessage(kNoRecord, "no record %hs");
    jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, &jnlParms, nullptr, "caller");
    ext = load();
    ASSERT_NE(ext, nullptr);
    // Drops what loading logged, so a test starts with empty captures.
    xqk::clearCaptures();
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and ext is then null.
    if (ext) destroyObject(ext);
    destroyObject(jnl);
    // Leak check for the whole test: the extension, the journal and any second instance must have
    // given back their pools by now.
    EXPECT_EQ(xqk::livePools(), 0u);
    KernelTest::TearDown();
  }
  ErtExtension* load() {
    // The 5 is the length of "xqert" in characters. A failed load comes back as null, which
    // EntryFailures relies on.
    return reinterpret_cast<ErtExtension*>(
        service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, X(U"xqert"), 5, jnl));
  }
  // Returns a pointer into the string, without copying. A temporary argument lives only to the end
  // of the full expression, so use the result inside the call and never keep it.
  static const XQChar* X(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }
  XQStatus enable(const std::u32string& n) { return ext->enableReleaseToggle(ext, X(n), jnl); }
  XQStatus disable(const std::u32string& n) { return ext->disableReleaseToggle(ext, X(n), jnl); }
  int32_t query(const std::u32string& n) { return ext->releaseToggleIsEnabled(ext, X(n), jnl); }
  int32_t queryN(const std::u32string& n) {
    return ext->releaseToggleIsEnabledN(ext, X(n), static_cast<int64_t>(n.size()));
  }
  // Tests for presence, not value, which tells a toggle stored as 0 from one never written. The
  // name is looked up as given, so pass it in upper case.
  bool stored(const std::string& name) {
    const std::u32string n = xqtest::u32(name);
    return service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS)(h, X(n), static_cast<int64_t>(n.size())) != 0;
  }
  // Formats each event as "level line path text" and leaves out events of other loggers. The line
  // field is part of the expected strings, so a changed line number fails a test even when the
  // text is the same.
  static std::vector<std::string> logLines() {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger == kLogger)
        out.push_back(std::to_string(e.level) + " " + e.line + " " + e.path + " " + e.text);
    return out;
  }
  // Gives "severity text" without the status code; tests that need the code use statusesOf or
  // linesOf.
  std::vector<std::string> journalLines() {
    std::vector<std::string> out;
    for (const auto& l : xqtest::linesOf("caller")) out.push_back(std::to_string(l.severity) + " " + l.text);
    return out;
  }

  XQJnl* jnl = nullptr;
  ErtExtension* ext = nullptr;
};

TEST_F(ErtTest, NamesAreUpperCasedCheckedAndStored) {
  struct Case {
    std::u32string name;
    std::string storedAs;
    // True when the name misses the usual shape but is still accepted: the toggle is set and
    // kNameUnlike precedes kToggleEnabled.
    bool note;
  };
  const Case cases[] = {
      {U"xqert_abc_1", "XQERT_ABC_1", false},   // matches once upper-cased
      {U"XQERT_GPU_190", "XQERT_GPU_190", false},
      {U"XQERT_ABC", "XQERT_ABC", true},         // no number part
      {U"XQERT_ABC_", "XQERT_ABC_", true},
      {U"XQERT_ABC_01", "XQERT_ABC_01", true},   // number starts with 0
      {U"XQERT_ABC_1X", "XQERT_ABC_1X", true},   // letter after the digits
      {U"XQERT_A1B_1", "XQERT_A1B_1", true},     // digit among the letters
      {U"XQERT__1", "XQERT__1", true},           // no letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedAs);
    xqk::clearCaptures();
    EXPECT_EQ(enable(c.name), 0u);
    EXPECT_EQ(xqk::optionInt64(c.storedAs), 1);
    // Taken before the queries below, so it holds just what enable wrote.
    const auto st = xqtest::statusesOf("caller");
    const std::vector<XQStatus> want =
        c.note ? std::vector<XQStatus>{kNameUnlike, kToggleEnabled} : std::vector<XQStatus>{kToggleEnabled};
    EXPECT_EQ(st, want);
    EXPECT_EQ(query(c.name), 1);
    EXPECT_EQ(queryN(xqtest::u32(c.storedAs)), 1);
  }
  // The counted query takes the name as given: not upper-cased.
  EXPECT_EQ(queryN(U"xqert_abc_1"), 0);
  // The note carries the name as given.
  xqk::clearCaptures();
  // Has no number part, so the note comes first, ahead of the enabled status, and shows the
  // lower-case spelling although the stored name is upper case.
  enable(U"xqert_abc");
  EXPECT_EQ(journalLines().front(), "3 unlike xqert_abc");
}

TEST_F(ErtTest, AbsentAndStoredValues) {
  // Never written: off; disabling writes no note and stores 0.
  EXPECT_EQ(query(U"XQERT_NEW_1"), 0);
  // A query must not create the entry it looks for.
  EXPECT_FALSE(stored("XQERT_NEW_1"));
  EXPECT_EQ(disable(U"XQERT_NEW_1"), 0u);
  EXPECT_TRUE(stored("XQERT_NEW_1"));
  EXPECT_EQ(xqk::optionInt64("XQERT_NEW_1"), 0);
  EXPECT_EQ(xqtest::statusesOf("caller"), std::vector<XQStatus>{});
  // Bit 0 decides.
  const std::pair<int64_t, int32_t> values[] = {{3, 1}, {2, 0}, {1, 1}, {0, 0}, {int64_t{1} << 40 | 1, 1},
                                                {int64_t{1} << 40, 0}};
  // The result is the bit itself, not the value or a test for non-zero: 3 gives 1, 2 gives 0, and
  // a value with bit 40 alone set gives 0.
  for (const auto& [value, on] : values) {
    xqk::setOptionInt64("XQERT_VAL_1", value);
    EXPECT_EQ(query(U"XQERT_VAL_1"), on) << value;
    EXPECT_EQ(queryN(U"XQERT_VAL_1"), on) << value;
  }
}

TEST_F(ErtTest, NameLengthLimit) {
  // 6 + 991 + 2 = 999 characters, which with the terminator exactly fills the buffer of
  // kNameBufferChars.
  const std::u32string ok = U"XQERT_" + std::u32string(991, U'A') + U"_1";
  ASSERT_EQ(ok.size(), 999u);
  EXPECT_EQ(enable(ok), 0u);
  EXPECT_EQ(query(ok), 1);
  // One letter more makes 1000 characters, leaving no room for the terminator. The name is refused
  // rather than cut, and the note reports the length 1000.
  const std::u32string tooLong = U"XQERT_" + std::u32string(992, U'A') + U"_1";
  xqk::clearCaptures();
  EXPECT_EQ(enable(tooLong), XQS_INVALID);
  EXPECT_EQ(disable(tooLong), XQS_INVALID);
  EXPECT_EQ(query(tooLong), 0);
  EXPECT_FALSE(stored(xqk::narrowUtf32(tooLong)));
  const auto lines = xqtest::linesOf("caller");
  // One line from each of enable, disable and query; the query can only return 0, so the note is
  // what tells a refusal from a toggle that is off.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.status, kNameTooLong);
    EXPECT_EQ(l.severity, 4);
    EXPECT_EQ(l.text, "too long " + xqk::narrowUtf32(tooLong) + " 1000");
  }
}

TEST_F(ErtTest, NotesAndLogLinesOfEachOperation) {
  EXPECT_EQ(enable(U"XQERT_LOG_1"), 0u);
  EXPECT_EQ(journalLines(), std::vector<std::string>{"3 enabled XQERT_LOG_1"});
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "3 143 xqert xqert: Updated XQERT_LOG_1 to 00000001",
                            "3 306 xqert xqert: Release Toggle XQERT_LOG_1 enabled by call (value is 00000001)"}));
  xqk::clearCaptures();
  EXPECT_EQ(query(U"XQERT_LOG_1"), 1);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"2 162 xqert xqert: Queried XQERT_LOG_1; value is 00000001",
                                                  "2 352 xqert xqert: Query of release toggle XQERT_LOG_1 returns 1"}));
  EXPECT_EQ(journalLines(), std::vector<std::string>{});
  xqk::clearCaptures();
  EXPECT_EQ(disable(U"XQERT_LOG_1"), 0u);
  EXPECT_EQ(journalLines(), std::vector<std::string>{"3 disabling XQERT_LOG_1"});
  // Disable reads the old value before it writes 0. That read decides the note: it appears here
  // because the toggle was on, and is missing in AbsentAndStoredValues.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "2 162 xqert xqert: Queried XQERT_LOG_1; value is 00000001",
                            "3 143 xqert xqert: Updated XQERT_LOG_1 to 00000000",
                            "3 331 xqert xqert: Release Toggle XQERT_LOG_1 disabled by call (value is 00000000)"}));
  EXPECT_EQ(query(U"XQERT_LOG_1"), 0);

  // A logger set to errors only keeps the notes and drops the lines.
  xqk::setLoggerLevel(kLogger, 6);
  // Removes the lines of the disable and query above, which were logged at the lower level.
  xqk::clearCaptures();
  enable(U"XQERT_LOG_1");
  EXPECT_EQ(logLines(), std::vector<std::string>{});
  EXPECT_EQ(journalLines(), std::vector<std::string>{"3 enabled XQERT_LOG_1"});
}

TEST_F(ErtTest, ReadFailuresAreLogged) {
  // An entry of another type cannot be read as a toggle.
  int dummy = 0;
  xqk::setOptionPointer("XQERT_PTR_1", &dummy);
  EXPECT_EQ(query(U"XQERT_PTR_1"), 0);
  EXPECT_EQ(queryN(U"XQERT_PTR_1"), 0);
  const auto lines = logLines();
  // The log prints the status as a signed decimal, hence the cast before formatting.
  const std::string rc = std::to_string(static_cast<int32_t>(XQS_INVALID));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "6 117 xqert xqert: error from xqNameValueGet, rc=" + rc);
  EXPECT_EQ(lines[3], "6 130 xqert xqert: error from xqNameValueGet, rc=" + rc);
}

TEST_F(ErtTest, NamesOutsideTheToggleNamespaceAreRefused) {
  int tracker = 0;
  // Upper-casing turns the first name below into this key, so a missing refusal would overwrite
  // the pointer with a toggle value.
  xqk::setOptionPointer("XQSJZCLI.CLASSLOADER.TRACKER", &tracker);
  setenv("XQERT_TEST_ENV", "keep", 1);
  const std::u32string names[] = {U"xqsjzcli.classloader.tracker", U"OSENV.XQERT_TEST_ENV", U"osenv.xqert_a_1",
                                  U"XQERT_A_1.X", U"XQERT_A-B_1", U"ABC_XQERT_A_1"};
  for (const std::u32string& name : names) {
    SCOPED_TRACE(xqk::narrowUtf32(name));
    xqk::clearCaptures();
    EXPECT_EQ(enable(name), XQS_INVALID);
    EXPECT_EQ(disable(name), XQS_INVALID);
    EXPECT_EQ(query(name), 0);
    // One note per call and no kToggleEnabled: here the note comes with a refusal, unlike the
    // accepted names of the first test.
    EXPECT_EQ(xqtest::statusesOf("caller"), (std::vector<XQStatus>{kNameUnlike, kNameUnlike, kNameUnlike}));
  }
  void* kept = nullptr;
  size_t size = sizeof kept;
  const std::u32string tracker32 = U"XQSJZCLI.CLASSLOADER.TRACKER";
  // Reads the entry straight from the kernel as a pointer, so both its type and its value must
  // have survived.
  ASSERT_EQ(service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, X(tracker32), int64_t(tracker32.size()), NV_POINTER, &kept,
                                                          &size),
            0u);
  EXPECT_EQ(kept, &tracker);
  EXPECT_STREQ(getenv("XQERT_TEST_ENV"), "keep");
  EXPECT_FALSE(stored("XQERT_A_1.X"));
  // The environment belongs to the process and would carry over into later tests.
  unsetenv("XQERT_TEST_ENV");
}

// A journal whose status writes are refused.
XQStatus refuseStatus(XQJnl*, XQSeverity, XQStatus, va_list) { return 0x803FC009; }

TEST_F(ErtTest, RefusedJournalWriteIsLogged) {
  // Stands in for a journal as a table of function pointers. Only the status slot is filled, so
  // the extension may call no other slot on this path.
  void* words[16] = {};
  words[JNL_STATUS_TO_JNL] = reinterpret_cast<void*>(refuseStatus);
  auto* refusing = reinterpret_cast<XQJnl*>(words);
  // The toggle is still set and the call still succeeds; a journal failure is only logged.
  EXPECT_EQ(ext->enableReleaseToggle(ext, X(U"XQERT_JNL_1"), refusing), 0u);
  const auto lines = logLines();
  // The failure sits between the usual "Updated" and "enabled" lines, so the note is sent after
  // the store and before the closing line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "6 191 xqert xqert: failed to send diagnostic to journal (rc=803fc009)");
  // No journal at all: nothing written, nothing logged about it.
  xqk::clearCaptures();
  EXPECT_EQ(ext->enableReleaseToggle(ext, X(U"XQERT_JNL_1"), nullptr), 0u);
  EXPECT_EQ(logLines().size(), 2u);
}

TEST_F(ErtTest, EntryFailures) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    XQStatus first;
    std::string text;
  };
  const Case cases[] = {
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }, kNoPool, ""},
      {"logger", [] { xqk::failFactory("Log4ZOVGetLogger"); }, kNoLogger, "no logger App.xq.xqert"},
      {"priv", [] { xqk::failAllocation(1); }, kNoRecord, "no record priv"},
      {"pub", [] { xqk::failAllocation(2); }, kNoRecord, "no record pub"},
  };
  // Includes the pools of the fixture's own extension and journal, so the check is for an
  // unchanged count, not zero.
  const size_t pools = xqk::livePools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::clearCaptures();
    c.inject();
    EXPECT_EQ(load(), nullptr);
    // Disarms the fault so that it cannot reach the next case or the teardown.
    xqk::clearFaults();
    const auto lines = xqtest::linesOf("caller");
    // The specific cause comes first, then the general kNotLoaded.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].status, c.first);
    EXPECT_EQ(lines[0].severity, 4);
    if (!c.text.empty()) {
      EXPECT_EQ(lines[0].text, c.text);
    }
    EXPECT_EQ(lines[1].status, kNotLoaded);
    EXPECT_EQ(lines[1].severity, 4);
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

TEST_F(ErtTest, LoadVersionsAndDestroy) {
  // A second instance next to the fixture's; destroying it must leave the first one working.
  ErtExtension* second = load();
  ASSERT_NE(second, nullptr);
  uint64_t v[3] = {};
  second->hdr.getReqVersion(second, &v[0], &v[1], &v[2]);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{9, 1, 1}));
  second->hdr.getVersion(second, &v[0], &v[1], &v[2]);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{9, 1, 1}));
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  // Compares the start only, since the handle value differs from run to run.
  EXPECT_EQ(lines[0].rfind("2 464 xqert xqert: xqhandle=", 0), 0u);
  char loaded[64];
  // Prints the low 32 bits of the address: 0x7f12a0b3c4d0 would appear as 0xa0b3c4d0.
  snprintf(loaded, sizeof loaded, "2 498 xqert xqert: loaded xqert extension 0x%08x",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(second)));
  EXPECT_EQ(lines[1], loaded);
  // Toggles outlive the module.
  second->enableReleaseToggle(second, X(U"XQERT_KEEP_1"), jnl);
  const size_t pools = xqk::livePools();
  xqk::clearCaptures();
  char destroyed[64];
  // Built before the destroy call, while the pointer is still valid.
  snprintf(destroyed, sizeof destroyed, "2 420 xqert xqert: destroyed xqert extension at 0x%08x",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(second)));
  EXPECT_EQ(destroyObject(second), 0u);
  // Each instance accounts for exactly one live pool.
  EXPECT_EQ(xqk::livePools(), pools - 1);
  EXPECT_EQ(logLines(), std::vector<std::string>{destroyed});
  // Asked through the surviving instance, which shows the value lives in the kernel's store and
  // not in the destroyed extension.
  EXPECT_EQ(query(U"XQERT_KEEP_1"), 1);
}

}  // namespace
