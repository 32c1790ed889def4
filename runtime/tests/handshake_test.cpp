// The handshake, the version record and the entry pattern, through modules
// loaded by the stand-in kernel's loader.
#include <dlfcn.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "testmod/testmod.h"
#include "xq/module.h"
#include "xq/services.h"

namespace {

using TestExt = TestModExt;

// Exercises two test modules, xqtestmod and xqtestalt, both by opening their shared objects
// directly and by loading them through the kernel's extension service. Cases that load a module
// destroy it again and then compare the fixture's records: the call log, the journal lines, the
// logger events and the counts of live pools and blocks. Those records accumulate, so tests clear
// them just before the step they want to observe. Faults are armed before the step that must fail
// and cleared before a later step that must succeed.
class HandshakeTest : public xqtest::KernelTest {
 protected:
  // The length passed on counts characters, not bytes, and the cast relies on XQChar having the
  // layout of char32_t.
  XQ_EXT_S* load(const std::u32string& name, XQJnl* jnl = nullptr) {
    return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl);
  }
  static std::string modulePath(const char* name) { return std::string(XQ_TEST_MODULE_DIR) + "/" + name + ".so"; }
};

TEST_F(HandshakeTest, ExtverWritesNineAndOneWhateverExtentReturns) {
  for (const char* name : {"xqtestmod", "xqtestalt"}) {
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so both modules can export
    // the same names and dlsym looks in the one asked for.
    void* lib = dlopen(modulePath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto extver = reinterpret_cast<XQStatus (*)(XQHndlp, uint64_t*, uint64_t*)>(dlsym(lib, "xqextver"));
    auto handle = static_cast<XQHndlp*>(dlsym(lib, "Exported_XQHandle"));
    ASSERT_NE(extver, nullptr);
    ASSERT_NE(handle, nullptr);
    uint64_t version = 0, release = 0;
    const XQStatus rc = extver(h, &version, &release);
    EXPECT_EQ(version, 9u);
    EXPECT_EQ(release, 1u);
    // xqtestalt answers with a status that is not zero, yet its version numbers and handle must
    // have been set all the same.
    EXPECT_EQ(rc, std::string(name) == "xqtestalt" ? 0x72055u : 0u);
    EXPECT_EQ(*handle, h);
    EXPECT_EQ(dlsym(lib, "info"), nullptr) << "the version record stays private";
    dlclose(lib);
  }
}

TEST_F(HandshakeTest, VerdexCopiesExactlyTheRecord) {
  void* lib = dlopen(modulePath("xqtestmod").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto verdx = reinterpret_cast<XQStatus (*)(void*)>(dlsym(lib, "xqverdx1"));
  unsigned char buf[256];
  // The filler shows any write past the record: bytes 208 to 255 must still be 0xAB afterwards.
  std::memset(buf, 0xAB, sizeof buf);
  ASSERT_EQ(verdx(buf), 0u);
  for (size_t i = 208; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAB) << "byte " << i;
  XQVersionRecord rec;
  std::memcpy(&rec, buf, sizeof rec);
  EXPECT_EQ(std::string(rec.release).substr(0, 7), "V.02.07");
  EXPECT_GT(rec.buildTime, 1700000000);
  EXPECT_STREQ(rec.productGroup, "xqcore");
  EXPECT_STREQ(rec.sourceProject, "xqtests");
  EXPECT_STREQ(rec.versionWord, "version");
  EXPECT_STREQ(rec.separator, "::");
  EXPECT_STREQ(rec.empty10, "");
  EXPECT_EQ(std::strlen(rec.hotfix), 65u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(rec.hotfix).rfind("ZOV_VERSION_HOTFIX_NUMBER=", 0), 0u);
  EXPECT_EQ(std::strlen(rec.imageDescription), 65u);
  EXPECT_EQ(std::string(rec.imageDescription).rfind("VERDEX_IMAGE_DESCRIPTION=", 0), 0u);
  EXPECT_EQ(rec.tail[0], 0u);
  // The build time is the instant of the date text, and the release ends in
  // that instant's date (month, day, year).
  struct tm when = {};
  const char* end = strptime(rec.buildDate, "%a %b %d %H:%M:%S UTC %Y", &when);
  ASSERT_NE(end, nullptr) << rec.buildDate;
  // strptime returns the place where it stopped, so a terminator there proves that the whole text
  // matched the format.
  EXPECT_EQ(*end, '\0') << rec.buildDate;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  EXPECT_EQ(timegm(&when), rec.buildTime) << rec.buildDate;
  char mdy[16];
  std::strftime(mdy, sizeof mdy, "%m%d%Y", &when);
  const std::string release = rec.release;
  // The last eight characters are two digits for the month, two for the day and four for the year.
  EXPECT_EQ(release.substr(release.size() - 8), mdy);
  dlclose(lib);

  void* alt = dlopen(modulePath("xqtestalt").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto verdxAlt = reinterpret_cast<XQStatus (*)(void*)>(dlsym(alt, "xqverdx1"));
  verdxAlt(&rec);
  EXPECT_EQ(rec.tail[0], 1141u);
  EXPECT_STREQ(rec.productGroup, "xq");
  dlclose(alt);
}

TEST_F(HandshakeTest, LoadedRecordHasHeaderAndKernelDestroyWord) {
  XQ_EXT_S* ext = load(U"xqtestmod");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->eyecatcher, XQ_EYECATCHER);
  // Comparing the bytes in memory also pins the byte order, which the comparison of values above
  // cannot do.
  EXPECT_EQ(std::memcmp(&ext->eyecatcher, "nevo", 4), 0);
  EXPECT_STREQ(ext->name, "xqtestmod");
  EXPECT_EQ(ext->parent, static_cast<void*>(h));
  EXPECT_NE(ext->destroy, nullptr) << "the loader provides the destroy word";
  EXPECT_EQ(ext->reserved[0], nullptr);
  uint64_t v[3] = {};
  ext->getReqVersion(ext, &v[0], &v[1], &v[2]);
  // The three parts are folded into one number, so 9, 1 and 1 give 911.
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
  ext->getVersion(ext, &v[0], &v[1], &v[2]);
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 345u);
  EXPECT_EQ(xq::destroyObject(ext), 0u);
}

TEST_F(HandshakeTest, TwoModulesKeepTheirOwnHandle) {
  auto* a = reinterpret_cast<TestExt*>(load(U"xqtestmod"));
  auto* b = reinterpret_cast<TestExt*>(load(U"xqtestalt"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  XQHndlp* ha = a->ops.handleAddress();
  XQHndlp* hb = b->ops.handleAddress();
  EXPECT_NE(ha, hb);
  // The test program has an Exported_XQHandle of its own, and the module must not have been bound
  // to that one.
  EXPECT_NE(ha, &Exported_XQHandle);
  EXPECT_EQ(*ha, h);
  EXPECT_EQ(*hb, h);
  *hb = nullptr;  // one module's handle is its own
  EXPECT_EQ(*ha, h);
  *hb = h;
  xq::destroyObject(a);
  xq::destroyObject(b);
}

TEST_F(HandshakeTest, DestroyReleasesInReverseAndThePoolLast) {
  XQ_EXT_S* ext = load(U"xqtestmod");
  ASSERT_NE(ext, nullptr);
  // Counted after the load, so the extension's own pool is included and the destroy must lower the
  // figure by exactly one.
  const size_t pools = xqk::livePools();
  xqk::clearCaptures();
  xq::destroyObject(ext);
  const std::vector<std::string> calls = xqk::callLog();
  // The module's own hook runs first, then the tracker and the lock, then the journal. The pool
  // goes last.
  const std::vector<std::string> expected = {"ext.destroy xqtestmod", "track.destroy xqtestmod Track",
                                             "lock.destroy xqtestmod Lock", "jnl.destroy xqtestmod ext jnl",
                                             "pool.destroy xqtestmod ext Pool"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(xqk::livePools(), pools - 1);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(HandshakeTest, DestroyReleasesEveryOwnedObjectHoweverMany) {
  // The entry's own lock and tracker are in the list as well, so it holds 33, 34 and 102 objects.
  for (int extra : {31, 32, 100}) {  // around the inline list's end, and well past it
    SCOPED_TRACE(extra);
    auto* ext = reinterpret_cast<TestExt*>(load(U"xqtestmod"));
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(ext->ops.makeLocks(ext, extra), extra);
    xqk::clearCaptures();
    xq::destroyObject(ext);
    const auto calls = xqk::callLog();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lock.destroy xqtestmod Extra Lock"), extra);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lock.destroy xqtestmod Lock"), 1);
    // Stops the test here if the log is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "pool.destroy xqtestmod ext Pool");
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
}

TEST_F(HandshakeTest, OwnedListThatCannotGrowReleasesTheNewObject) {
  auto* ext = reinterpret_cast<TestExt*>(load(U"xqtestmod"));
  ASSERT_NE(ext, nullptr);
  ASSERT_EQ(ext->ops.makeLocks(ext, 30), 30);  // with the entry's lock and tracker: 32
  // The 32 objects fill the list, so the next one needs a new block, and that allocation is made
  // to fail.
  xqk::failAllocation(1);                     // the list's next block
  xqk::clearCaptures();
  EXPECT_EQ(ext->ops.makeLocks(ext, 1), 0);
  const auto made = xqk::callLog();
  // The lock was created before the list failed to grow, so it has to be destroyed at once or
  // nothing would own it.
  EXPECT_EQ(std::count(made.begin(), made.end(), "lock.destroy xqtestmod Extra Lock"), 1);
  xqk::clearFaults();
  xqk::clearCaptures();
  xq::destroyObject(ext);
  const auto calls = xqk::callLog();
  // Only the 30 locks that were recorded remain; a count of 31 would mean that the refused one was
  // released twice.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "lock.destroy xqtestmod Extra Lock"), 30);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

// A failing kernel service at each step of the entry: the status goes to the
// journal the entry was given (or the default journal), nothing is left.
struct EntryFault {
  const char* service;
  XQStatus status;
  // The service name expected in the journal text; null means that the text is not compared.
  const char* insert;
  // googletest finds this by argument lookup and prints the service name for a failing case
  // instead of raw bytes.
  friend void PrintTo(const EntryFault& f, std::ostream* os) { *os << f.service; }
};

// Adds the parameter to the fixture, so the test below runs once for each EntryFault in the list.
class EntryFaultTest : public HandshakeTest, public ::testing::WithParamInterface<EntryFault> {};

TEST_P(EntryFaultTest, ReportsToTheDefaultJournalAndLeavesNothing) {
  const EntryFault f = GetParam();
  // Gives the injected status a message text with two inserts, which the comparison of the journal
  // text below depends on.
  xqk::addMessage(0x9A0FF001, "%hs: %hs failed.");
  xqk::setLoggerThresholds("App.xq.Test", 3, 0);
  // An allocation is not a factory, so this case needs its own kind of fault.
  if (std::string(f.service) == "alloc")
    xqk::failAllocation(1);
  else
    xqk::failFactory(f.service);
  xqk::clearCaptures();
  EXPECT_EQ(load(U"xqtestmod", nullptr), nullptr);
  EXPECT_EQ(xqk::livePools(), 0u);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
  const auto lines = xqk::journalLines();
  // Exactly one line is expected: a failure must not be reported again while the entry unwinds.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].journal, "default");
  EXPECT_EQ(lines[0].severity, 4);
  EXPECT_EQ(lines[0].status, f.status);
  if (f.insert) {
    EXPECT_EQ(lines[0].text, std::string("xqtestmod: ") + f.insert + " failed.");
  }
  bool logged = false;
  for (const auto& e : xqk::logEvents())
    if (e.level == 6 && e.status == f.status) logged = true;
  // The journal comes before the logger, so its failure is not logged.
  EXPECT_EQ(logged, std::string(f.service) != "xqJnlCreate");
  // What was made before the failure was released.
  if (std::string(f.service) == "xqTrackCreate") {
    // The lock is made before the tracker, so a tracker failure must find it already there and
    // destroy it.
    const auto calls = xqk::callLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "lock.destroy xqtestmod Lock"), calls.end());
  }
}

// The cases follow the steps of the entry. The allocation case carries XQS_NOMEM and no insert, as
// no named service failed.
INSTANTIATE_TEST_SUITE_P(Steps, EntryFaultTest,
                         ::testing::Values(EntryFault{"xqJnlCreate", 0x9A0FF001, "xqJnlCreate"},
                                           EntryFault{"xqPoolCreate", 0x9A0FF001, "xqPoolCreate"},
                                           EntryFault{"alloc", XQS_NOMEM, nullptr},
                                           EntryFault{"xqLockCreate", 0x9A0FF001, "xqLockCreate"},
                                           EntryFault{"xqTrackCreate", 0x9A0FF001, "xqTrackCreate"}));

TEST_F(HandshakeTest, PoolFailureAllocatesNothing) {
  xqk::failFactory("xqPoolCreate");
  xqk::clearCaptures();
  EXPECT_EQ(load(U"xqtestmod"), nullptr);
  // No logged call may begin with lock.create, which shows that the entry stopped at the pool and
  // did not go on to later steps.
  for (const std::string& call : xqk::callLog()) EXPECT_NE(call.rfind("lock.create", 0), 0u) << call;
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(HandshakeTest, EntryTracesAtLevelThree) {
  xqk::setLoggerThresholds("App.xq.Test", 3, 0);
  XQ_EXT_S* ext = load(U"xqtestmod");
  ASSERT_NE(ext, nullptr);
  xq::destroyObject(ext);
  std::vector<std::string> traces;
  // The text is cut at the first parenthesis, so arguments that vary from run to run stay out of
  // the comparison.
  for (const auto& e : xqk::logEvents())
    if (e.level == 3) traces.push_back(e.text.substr(0, e.text.find('(')));
  const std::vector<std::string> expected = {">> xqtestmod", ">> xqtestmod realDestroy", "<< xqtestmod realDestroy"};
  EXPECT_EQ(traces, expected);
  // The exit trace reports the release as done: the pool is already gone.
  const auto calls = xqk::callLog();
  const auto pool = std::find(calls.begin(), calls.end(), "pool.destroy xqtestmod ext Pool");
  ASSERT_NE(pool, calls.end());
  // callsBefore is compared with the position of the pool's destroy call: if that is index 4, the
  // exit trace needs a count of at least 5.
  for (const auto& e : xqk::logEvents())
    if (e.text.rfind("<< xqtestmod realDestroy", 0) == 0)
      EXPECT_GT(e.callsBefore, static_cast<size_t>(pool - calls.begin()));
}

TEST_F(HandshakeTest, LoaderRefusesUnknownAndFaultedModules) {
  EXPECT_EQ(load(U"nosuchmodule"), nullptr);
  // A name with a path in it is refused too, so a module cannot be reached by stepping out of the
  // module directory.
  EXPECT_EQ(load(U"../testmodules/xqtestmod"), nullptr);
  xqk::failExtensionLoad("xqtestmod");
  EXPECT_EQ(load(U"xqtestmod"), nullptr);
  // With the fault gone the same name must load, which shows that the refusal left nothing behind
  // to block it.
  xqk::clearFaults();
  XQ_EXT_S* ext = load(U"xqtestmod");
  EXPECT_NE(ext, nullptr);
  xq::destroyObject(ext);
}

TEST_F(HandshakeTest, VerdexInfoOfALoadedModule) {
  XQ_EXT_S* ext = load(U"xqtestmod");
  ASSERT_NE(ext, nullptr);
  const std::u32string name = U"xqtestmod";
  // Starts at 1 so that the zero expected below can only come from the call.
  XQStatus status = 1;
  auto* reply = static_cast<xq::VerdexReply*>(
      xqzGetVerdexInfo(reinterpret_cast<const XQChar*>(name.data()), 9, 0, &status, nullptr));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(status, 0u);
  // The reply carries the loaded module's own record, word for word.
  void* lib = dlopen(modulePath("xqtestmod").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only for an object that is already in the process, so a null here
  // would mean that the loader used another file.
  ASSERT_NE(lib, nullptr) << "the loader opened this very file";
  unsigned char own[208];
  reinterpret_cast<XQStatus (*)(void*)>(dlsym(lib, "xqverdx1"))(own);
  // This drops only the reference taken here; the extension is still loaded and is destroyed at
  // the end.
  dlclose(lib);
  EXPECT_EQ(std::memcmp(reply->record, own, sizeof own), 0);
  XQVersionRecord rec;
  std::memcpy(&rec, reply->record, sizeof rec);
  EXPECT_EQ(std::string(rec.release).substr(0, 7), "V.02.07");
  // Copied into a string because the record's pointer may not outlive the reply.
  const std::string platform = rec.platform;  // readable while the reply lives
  EXPECT_FALSE(platform.empty());
  // Finding no character outside the set means that the name consists of lower-case letters and
  // digits alone.
  EXPECT_EQ(platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << platform;
  xq::destroyObject(reply);
  xq::destroyObject(ext);
}

}  // namespace
