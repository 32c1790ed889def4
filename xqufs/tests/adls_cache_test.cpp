// The ADLS credential cache: its file name, a store then a load through the
// credentials service and through the locked file, the file kept to its
// owner, planted files and links refused, a lock left behind, and no secret
// in any journal line or log event.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adls_cache.h"
#include "adls_fixture.h"
#include "driver.h"
#include "kernel_fixture.h"
#include "xq/base64.h"
#include "xqioe.h"
#include "xqioe_files.h"
#include "xqmtrb.h"

namespace {

// Pointers into the loaded module, looked up by name in SetUp and checked there for null. Because
// decltype takes each type from the header, a changed signature shows up when this test is
// compiled and not as a bad call at run time.
struct Api {
  decltype(&getFileName) fileName;
  decltype(&saveJson) save;
  decltype(&loadJson) load;
};

// TearDown looks for these three texts in the captured journal and log, so a test that stores them
// gets the secrecy check without asking for it. They must stay distinctive: a text that also
// occurs in ordinary messages would fail the check by chance.
const char kAccess[] = "acc-TOKEN-0123456789";
const char kRefresh[] = "ref-TOKEN-9876543210";
const char kCode[] = "DEVICE-CODE-42x";

// A dash means that the load did not write this output, while an empty text means that it wrote an
// empty value. The tests rely on the difference: a cleared cache leaves dashes, a cache without
// tokens gives empty texts.
struct Loaded {
  std::string access = "-", refresh = "-", code = "-", message = "-";
};

class AdlsCacheTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ufs = load(U"xqufs");
    ASSERT_NE(ufs, nullptr);
    mtrb = reinterpret_cast<XQMtrbExt*>(load(U"xqmtrb"));
    ASSERT_NE(mtrb, nullptr);
    mtrb->control->reset();
    api.fileName = ufstest::moduleSymbol<decltype(api.fileName)>("getFileName");
    api.save = ufstest::moduleSymbol<decltype(api.save)>("saveJson");
    api.load = ufstest::moduleSymbol<decltype(api.load)>("loadJson");
    ASSERT_TRUE(api.fileName && api.save && api.load);
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/adlscacheXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const char* home = std::getenv("HOME");
    savedHome = home ? home : "";
    // An unset HOME and an empty one are different states, so the flag is kept beside the text and
    // TearDown can restore either.
    hadHome = home != nullptr;
    XQPoolParms attrs{};
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, nullptr);
    xqk::adoptThread("adls cache test");
    // With scale 0 the lock retries need not slow the tests; the waits asked for are still
    // recorded, and the lock test reads them back.
    xqk::setWaitScale(0);
    xqk::clearWaits();
    // Done last, so that journal lines written while SetUp loads the extensions are not taken for
    // the test's own.
    xqk::clearCaptures();
  }
  void TearDown() override {
    // This must run while the captures of the test are still there, so it comes before the
    // cleaning up. It sees what was captured since the last clearCaptures.
    expectNoSecret();
    xqk::releaseThread();
    xqk::clearFaults();
    xq::destroyObject(pool);
    xq::destroyObject(mtrb);
    xq::destroyObject(ufs);
    if (hadHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
    xqk::clearOption("ZELUSER.path");
    std::system(("rm -rf '" + dir + "'").c_str());
    KernelTest::TearDown();
  }
  XQ_EXT_S* load(const char32_t* name) { return ufstest::loadByName(h, name); }
  // Calls getFileName and gives its result as UTF-8, or an empty text when no name came back. The
  // name is a zero-terminated XQChar text without a length, hence the counting loop; the caller
  // owns it and returns it to the pool it passed in.
  std::string fileName(const char* location) {
    XQChar* name = nullptr;
    EXPECT_EQ(api.fileName(pool, location, &name), 0u);
    if (!name) return "";
    size_t n = 0;
    while (name[n]) ++n;
    const std::string s = xqtest::utf8(name, n);
    ufs::poolFree(pool, name);
    return s;
  }
  // The path is built here independently of getFileName, so that the tests look at the real file.
  // For user id 1000 it is dir/.zovadls_1000.json.
  std::string cacheFile() const { return dir + "/.zovadls_" + std::to_string(getuid()) + ".json"; }

  // Saves through the module into the test directory. What is left null decides the kind of store:
  // token texts make a signed-in cache, a code and message make a pending sign-in, and all null
  // clears the cache.
  XQStatus store(const char* access, const char* refresh, const char* resource, const char* code = nullptr,
                 const char* message = nullptr) {
    const ADLSAzureToken token{access, refresh, resource};
    // One text is enough to pass a token record; with none of them the module gets a null token,
    // which is what a pending sign-in and a clearing need.
    const bool withToken = access || refresh || resource;
    XQIoeFile* lock = nullptr;
    const XQStatus st = api.save(pool, dir.c_str(), withToken ? &token : nullptr, code, message, &lock, nullptr);
    // The lock must not stay with the caller, whether the save worked or was refused.
    EXPECT_EQ(lock, nullptr);
    return st;
  }
  // Loads the four values and copies over just those that the module set, so the others keep their
  // dash. Pass a fresh Loaded when an earlier result could hide a value that was not written.
  XQStatus fetch(Loaded* out) {
    char* v[4] = {};
    XQIoeFile* lock = nullptr;
    const XQStatus st = api.load(pool, dir.c_str(), &v[0], &v[1], &v[2], &v[3], &lock, nullptr);
    EXPECT_EQ(lock, nullptr);
    std::string* fields[4] = {&out->access, &out->refresh, &out->code, &out->message};
    for (int i = 0; i < 4; ++i) {
      if (v[i]) *fields[i] = v[i];
      // Freed whatever the status is, and called for the outputs that stayed null as well.
      ufs::poolFree(pool, v[i]);
    }
    return st;
  }
  std::vector<std::string> journalTexts() const {
    std::vector<std::string> out;
    for (const auto& l : xqk::journalLines()) out.push_back(l.text);
    return out;
  }
  bool journaled(const std::string& text) const {
    for (const auto& l : xqk::journalLines())
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  void expectNoSecret() const {
    for (const std::string& s : std::vector<std::string>{kAccess, kRefresh, kCode}) {
      for (const auto& l : xqk::journalLines()) EXPECT_EQ(l.text.find(s), std::string::npos) << l.text;
      for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find(s), std::string::npos) << e.text;
    }
  }

  Api api{};
  XQ_EXT_S* ufs = nullptr;
  XQMtrbExt* mtrb = nullptr;
  XQPool* pool = nullptr;
  std::string dir, savedHome;
  bool hadHome = false;
};

// The order tested is a given location, then the ZELUSER.path option, then HOME, then /tmp. A HOME
// that is unset, empty or "/" leads to /tmp, also through "~". Trailing blanks are cut, so
// "/data/dir   " gives /data/dir. A location that begins with ZELUSER does not count as a
// directory but leads to the option, and an empty option counts as not set.
TEST_F(AdlsCacheTest, TheFileNameComesFromTheLocationTheOptionOrHome) {
  const std::string file = "/.zovadls_" + std::to_string(getuid()) + ".json";
  struct Case {
    const char* location;
    const char* home;  // null: unset
    const char* option;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "/home/u", nullptr, "/home/u" + file},
      {nullptr, "/", nullptr, "/tmp" + file},
      {nullptr, "", nullptr, "/tmp" + file},
      {nullptr, nullptr, nullptr, "/tmp" + file},
      {"", "/home/u", nullptr, "/home/u" + file},
      {"~/cache", "/home/u", nullptr, "/home/u/cache" + file},
      {"~", "/", nullptr, "/tmp" + file},
      {"/data/dir   ", "/home/u", nullptr, "/data/dir" + file},
      {"ZELUSER.path", "/home/u", nullptr, "/home/u" + file},
      {"ZELUSERanything", "/home/u", "/opt/zel", "/opt/zel" + file},
      {nullptr, "/home/u", "/opt/zel", "/opt/zel" + file},
      {nullptr, "/home/u", "", "/home/u" + file},
      {"/given", "/home/u", "/opt/zel", "/given" + file},
  };
  for (const Case& c : cases) {
    // HOME and the option are set or removed for every case, so no case inherits the state of the
    // one before.
    if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
    if (c.option) xqk::setOptionText("ZELUSER.path", c.option); else xqk::clearOption("ZELUSER.path");
    // Null texts are replaced for the message, since a null char pointer must not be written to a
    // stream.
    EXPECT_EQ(fileName(c.location), c.expected) << (c.location ? c.location : "(null)") << " HOME "
                                                << (c.home ? c.home : "(unset)");
  }
}

TEST_F(AdlsCacheTest, AStoreThenALoadGivesTheValuesThroughTheServiceOrTheFile) {
  struct Case {
    const char* what;
    int route;  // 0 the service, 1 the service not loadable, 2 the service not answering
  };
  for (const Case& c : {Case{"service", 0}, Case{"no service", 1}, Case{"service down", 2}}) {
    SCOPED_TRACE(c.what);
    // Ends the unavailable mode and drops stored secrets, so that each round starts from an empty,
    // answering service.
    mtrb->control->reset();
    xqk::clearCaptures();
    if (c.route == 1) xqk::failExtensionLoad("xqmtrb");
    if (c.route == 2) mtrb->control->setMode(XQMTRB_MODE_UNAVAILABLE);
    // A signed-in cache: values with quotes and backslashes come back as they went.
    const std::string access = std::string(kAccess) + "\"q\\b";
    ASSERT_EQ(store(access.c_str(), kRefresh, "https://storage.example/"), 0u);
    Loaded got;
    ASSERT_EQ(fetch(&got), 0u);
    // The token ends in a quote, q, a backslash and b. Without escaping, the quote would end the
    // JSON text early, and the backslash with b would come back as a backspace.
    EXPECT_EQ(got.access, access);
    EXPECT_EQ(got.refresh, kRefresh);
    // Empty and not a dash: a store of tokens also writes the code and message, as empty texts.
    // That is how a finished sign-in replaces a pending one.
    EXPECT_EQ(got.code, "");
    EXPECT_EQ(got.message, "");
    // A pending sign-in: code and message, the tokens empty.
    ASSERT_EQ(store(nullptr, nullptr, nullptr, kCode, "To sign in, use a browser to open the page."), 0u);
    // Starts again from dashes, because fetch would leave the old tokens standing if the load
    // skipped an output.
    got = Loaded();
    ASSERT_EQ(fetch(&got), 0u);
    EXPECT_EQ(got.code, kCode);
    EXPECT_EQ(got.message, "To sign in, use a browser to open the page.");
    EXPECT_EQ(got.access, "");
    EXPECT_EQ(got.refresh, "");

    struct stat sb;
    const bool fileThere = ::stat(cacheFile().c_str(), &sb) == 0;
    // The file is the fallback: as long as the service answers, nothing may be written to disk.
    EXPECT_EQ(fileThere, c.route != 0);
    EXPECT_EQ(journaled("Unable to load Credential Service."), c.route == 1);
    bool downNoted = false;
    for (const auto& l : xqk::journalLines()) downNoted |= l.status == kAdlsServiceDown && l.severity == XQ_SEV_NOTE;
    // The two fallbacks are told apart in the journal. A service that does not load gives the text
    // tested above, one that does not answer gives a note with its own status.
    EXPECT_EQ(downNoted, c.route == 2);
    if (c.route == 0) {
      // The service holds the cache text, members in their order, in base64.
      char secret[4096];
      ASSERT_TRUE(mtrb->control->secret("azureDeviceCode", secret, sizeof secret));
      // The decoder takes XQChar text, so the bytes of the secret are widened first.
      const std::u32string wide = xqtest::u32(secret);
      uint8_t* bytes = nullptr;
      int64_t n = 0;
      ASSERT_EQ(base64DecodeBlob(pool, reinterpret_cast<const XQChar*>(wide.data()), int32_t(wide.size()), &bytes,
                                 &n),
                0u);
      // The whole text is compared, so this fixes the member order and also that missing values
      // are written as empty texts and not left out. Only the second store is seen here, which
      // shows that it replaced the first.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(n)),
                "{\"refresh_token\":\"\",\"device_code\":\"DEVICE-CODE-42x\",\"message\":\"To sign in, use a browser "
                "to open the page.\",\"oauth\":\"\",\"resource\":\"\"}");
      ufs::poolFree(pool, bytes);
    }
    // Clearing removes it; a load then leaves every output as it was.
    ASSERT_EQ(store(nullptr, nullptr, nullptr), 0u);
    // For the service route this held before the clearing too; for the two file routes it shows
    // that the file was removed.
    EXPECT_NE(::stat(cacheFile().c_str(), &sb), 0);
    got = Loaded();
    ASSERT_EQ(fetch(&got), 0u);
    EXPECT_EQ(got.access, "-");
    EXPECT_EQ(got.code, "-");
    // Lets xqmtrb load again; otherwise the failure set for the second round would also decide the
    // third.
    xqk::clearFaults();
    std::remove(cacheFile().c_str());
  }
}

TEST_F(AdlsCacheTest, TheFileIsKeptToItsOwnerAndClearingMakesNoFile) {
  // Forces the file route, since with a working service there would be no file to look at.
  xqk::failExtensionLoad("xqmtrb");
  ASSERT_EQ(store(nullptr, nullptr, nullptr), 0u);  // nothing to clear
  struct stat sb;
  EXPECT_NE(::stat(cacheFile().c_str(), &sb), 0);
  ASSERT_EQ(store(kAccess, kRefresh, "r"), 0u);
  ASSERT_EQ(::stat(cacheFile().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // A file that was opened up meanwhile is closed again by the next store.
  ASSERT_EQ(::chmod(cacheFile().c_str(), 0644), 0);
  // The mode is set on an existing file too and not just when the file is made.
  ASSERT_EQ(store(kAccess, kRefresh, "r"), 0u);
  ASSERT_EQ(::stat(cacheFile().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // The lock file is gone after each operation.
  EXPECT_NE(::stat((cacheFile() + ".lck").c_str(), &sb), 0);
}

TEST_F(AdlsCacheTest, ALinkOrAnotherUsersFileIsRefused) {
  xqk::failExtensionLoad("xqmtrb");
  const std::string victim = dir + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(::symlink(victim.c_str(), cacheFile().c_str()), 0);
  // Store and load both refuse the link, although its target belongs to the same user: being a
  // link is enough.
  EXPECT_EQ(store(kAccess, kRefresh, "r"), kAdlsCacheRefused);
  Loaded got;
  EXPECT_EQ(fetch(&got), kAdlsCacheRefused);
  EXPECT_EQ(got.access, "-");
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
  EXPECT_TRUE(journaled(cacheFile() + " is refused"));
  // Makes room for the second part, which puts a regular file under the same name.
  ASSERT_EQ(::unlink(cacheFile().c_str()), 0);

  // Changing a file's owner takes root. The skip stands here so that the link checks above have
  // run for every user.
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  // A cache planted by another user would hand out that user's device code.
  std::ofstream(cacheFile()) << "{\"refresh_token\":\"\",\"device_code\":\"PLANTED\",\"message\":\"m\",\"oauth\":\"\","
                                "\"resource\":\"\"}";
  ASSERT_EQ(::chown(cacheFile().c_str(), 65534, 65534), 0);
  got = Loaded();
  // The planted text is a well-formed cache, so the refusal comes from the owner and not from
  // parsing. User id 65534 is simply one that differs from root, who runs this part.
  EXPECT_EQ(fetch(&got), kAdlsCacheRefused);
  EXPECT_EQ(got.code, "-");
  EXPECT_EQ(store(kAccess, kRefresh, "r"), kAdlsCacheRefused);
}

// The first store makes the cache file itself, and does not rest on the
// file service refusing links: with one that follows them, a link planted
// under the name (its target not there yet) and another user's file planted
// after the module looked for the cache are refused, and neither target is
// made, written or opened up.
TEST_F(AdlsCacheTest, TheFirstStoreRefusesWhatWasPlantedWhereTheFileServiceFollowsLinks) {
  xqk::failExtensionLoad("xqmtrb");
  struct FileService {
    XQ_EXT_S* ext;
    const XQIoeNamedFiles* files;
    // Runs on every way out of the test body. A failed ASSERT and GTEST_SKIP both return early,
    // and without this the injected failures and the loaded extension would outlive the test.
    ~FileService() {
      files->clearFailures();
      xq::destroyObject(ext);
    }
  };
  XQ_EXT_S* ioe = load(U"xqioe");
  ASSERT_NE(ioe, nullptr);
  const FileService service{ioe, reinterpret_cast<XQIoeExt*>(ioe)->namedFiles};
  service.files->followLinks(1);

  // The target must not exist yet: opening with creation through a followed link would make it,
  // and that is what the check below looks for.
  const std::string target = dir + "/made-through-the-link";
  ASSERT_EQ(::symlink(target.c_str(), cacheFile().c_str()), 0);
  EXPECT_EQ(store(kAccess, kRefresh, "r"), kAdlsCacheRefused);
  struct stat sb;
  // lstat does not follow links, so this asks about the target's name itself.
  EXPECT_NE(::lstat(target.c_str(), &sb), 0) << "made through the link";
  EXPECT_TRUE(journaled(cacheFile() + " is refused: it is a symbolic link"));
  ASSERT_EQ(::unlink(cacheFile().c_str()), 0);

  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  std::ofstream(cacheFile()) << "theirs";
  ASSERT_EQ(::chown(cacheFile().c_str(), 65534, 65534), 0);
  // Readable by others on purpose: if the store narrowed the mode before noticing the owner, the
  // last checks would see 0600 in place of 0644.
  ASSERT_EQ(::chmod(cacheFile().c_str(), 0644), 0);
  // The first look for the cache is told that no file exists although one does. This gives the
  // same order of events as a file planted between the look and the creation, without depending on
  // timing.
  service.files->failNext("exists", 1, XQIOE_FILE_NOT_FOUND);  // planted just after the look
  EXPECT_EQ(store(kAccess, kRefresh, "r"), kAdlsCacheRefused);
  std::ifstream in(cacheFile());
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "theirs");
  ASSERT_EQ(::lstat(cacheFile().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  EXPECT_EQ(sb.st_uid, 65534u);
}

TEST_F(AdlsCacheTest, ALockLeftBehindFailsAfterTenAttempts) {
  xqk::failExtensionLoad("xqmtrb");
  std::ofstream(cacheFile() + ".lck") << "";
  // The load goes first and the store second; both must give up in the same way and write the same
  // two lines.
  for (int op = 0; op < 2; ++op) {
    xqk::clearWaits();
    xqk::clearCaptures();
    Loaded got;
    EXPECT_EQ(op == 0 ? fetch(&got) : store(kAccess, kRefresh, "r"), 0x80BFE81Eu);
    // Ten attempts have nine waits of 100 between them: there is none after the last attempt,
    // since nothing would follow it.
    EXPECT_EQ(xqk::waitsAsked(), std::vector<int32_t>(9, 100));
    EXPECT_TRUE(journaled("Unable to grab the Azure credential cache lock at " + cacheFile() + ".lck after 10 tries."));
    EXPECT_TRUE(journaled("Unable to grab lock for Azure credential cache."));
  }
  // The module never removes a lock it did not make.
  struct stat sb;
  EXPECT_EQ(::stat((cacheFile() + ".lck").c_str(), &sb), 0);
}

TEST_F(AdlsCacheTest, ACacheThatDoesNotParseIsAFatalErrorAndMissingExtensionsAreNamed) {
  xqk::failExtensionLoad("xqmtrb");
  std::ofstream(cacheFile()) << "{not json";
  ::chmod(cacheFile().c_str(), 0600);
  Loaded got;
  const XQStatus st = fetch(&got);
  EXPECT_NE(st, 0u);
  // The journal line carries the status that the load returned, in upper-case hex, so the expected
  // text is built from that status.
  char line[80];
  std::snprintf(line, sizeof line, "Fatal error (0x%X) attempting to parse ADLS cache", st);
  EXPECT_TRUE(journaled(line));
  std::remove(cacheFile().c_str());

  for (const char* ext : {"xqioe", "xqfauth"}) {
    xqk::failExtensionLoad(ext);
    // Both are needed for the file route, and each missing one gives the same status.
    EXPECT_EQ(store(kAccess, kRefresh, "r"), kAdlsExtensionMissing) << ext;
    xqk::clearFaults();
    // clearFaults also lifted the failure of xqmtrb, so it is set again to keep the next round on
    // the file route.
    xqk::failExtensionLoad("xqmtrb");
  }
  // A whole cache replaces the broken one removed above, so the load that follows has something to
  // parse.
  ASSERT_EQ(store(kAccess, kRefresh, "r"), 0u);
  xqk::failExtensionLoad("xqejson");
  EXPECT_EQ(fetch(&got), kAdlsExtensionMissing);
}

// Two processes storing and loading in turn: every load sees one whole cache.
TEST_F(AdlsCacheTest, TwoProcessesNeverReadATornCache) {
  xqk::failExtensionLoad("xqmtrb");
  // Here the waits must take some time. With scale 0 a process could use up its ten attempts while
  // the other one still holds the lock.
  xqk::setWaitScale(0.05);
  ASSERT_EQ(store("seed-access", "seed-refresh", "r"), 0u);
  std::vector<pid_t> children;
  for (int who = 0; who < 2; ++who) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code, since its memory is its own: 1 for a failed store,
    // 2 for a failed load, 3 for tokens that do not belong together.
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < 200 && bad == 0; ++i) {
        // The second process adds 200 x characters and the first none, so the two write files of
        // different length. A mixed file would then show as leftover text or a wrong pair.
        const std::string a = "access-" + std::to_string(who) + "-" + std::to_string(i) + std::string(200 * who, 'x');
        const std::string r = "refresh-" + std::to_string(who) + "-" + std::to_string(i);
        if (store(a.c_str(), r.c_str(), "r") != 0) bad = 1;
        Loaded got;
        if (fetch(&got) != 0) bad = 2;
        // Access and refresh token always come from the same store.
        std::string a2 = got.access, r2 = got.refresh;
        while (!a2.empty() && a2.back() == 'x') a2.pop_back();
        const bool seed = a2 == "seed-access" && r2 == "seed-refresh";
        // Cutting off "access" (6 characters) and "refresh" (7) leaves the same tail for one
        // store: access-1-17 and refresh-1-17 both give -1-17. The prefix tests come first, so
        // substr never starts beyond the end of a shorter text.
        if (!seed && (a2.rfind("access", 0) != 0 || r2.rfind("refresh", 0) != 0 || a2.substr(6) != r2.substr(7)))
          bad = 3;
      }
      // _exit skips the rest of the test and the exit handlers. A child that returned would run
      // TearDown and delete the directory under the other process.
      _exit(bad);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checked on its own because a child ended by a signal has no exit code to read.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
