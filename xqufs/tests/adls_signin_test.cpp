// The device-code sign-in across connects, driven by what the cache holds
// and by the scripted Azure extension: every step of the lifecycle, the
// errors inside and outside the extension's status range, the check of the
// new handle, single sign-on and the client-secret entry. No journal line
// or log event shows a token or a device code.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adls_signin.h"
#include "adls_fixture.h"
#include "driver.h"
#include "kernel_fixture.h"
#include "xqgroup.h"
#include "xqk/thread_faults.h"
#include "xqmtrb.h"


namespace {

// Taking the pointer types from the declarations in adls_signin.h keeps them in step with the
// module: a changed signature breaks the build here instead of calling a looked-up symbol with the
// wrong arguments.
struct Api {
  decltype(&createADLS2HandleForDeviceCode) deviceCode;
  decltype(&createADLS2HandleForClientSecret) clientSecret;
  decltype(&saveJson) save;
  decltype(&loadJson) load;
};

// What the cache holds: "" for a value that is empty or absent.
struct Cache {
  // The tables below fill this struct by position as access, refresh, code, message, so the order
  // of these members must not change.
  std::string access, refresh, code, message;
  bool operator==(const Cache& o) const {
    return access == o.access && refresh == o.refresh && code == o.code && message == o.message;
  }
};
// Lets a failed comparison of two caches print their four values; operator== alone would leave the
// test framework with nothing readable to show.
std::ostream& operator<<(std::ostream& os, const Cache& c) {
  return os << "{" << c.access << "," << c.refresh << "," << c.code << "," << c.message << "}";
}

// This text names USER-0 while a freshly requested code comes with USER-1, so a journal line shows
// whether the message came from the seeded cache or from a new request.
const char kMessage[] = "Enter USER-0 at the sign-in page.";

class AdlsSignInTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The cache and its lock lie in HOME when no location is given: each
    // test has a home of its own, so tests run side by side neither wait for
    // each other's lock nor read each other's cache.
    char tmpl[] = "/tmp/adlshomeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    const char* was = std::getenv("HOME");
    // The old value is copied before setenv runs, because the text getenv returned may change with
    // the variable. The flag tells an unset HOME from an empty one, so that TearDown can restore
    // either state exactly.
    hadHome = was != nullptr;
    savedHome = was ? was : "";
    setenv("HOME", home.c_str(), 1);
    ufs = load(U"xqufs");
    mtrb = reinterpret_cast<XQMtrbExt*>(load(U"xqmtrb"));
    azure = reinterpret_cast<XQAzureExt*>(load(U"xqazure"));
    ASSERT_TRUE(ufs && mtrb && azure);
    mtrb->control->reset();
    azure->control->reset();
    api.deviceCode = ufstest::moduleSymbol<decltype(api.deviceCode)>("createADLS2HandleForDeviceCode");
    api.clientSecret = ufstest::moduleSymbol<decltype(api.clientSecret)>("createADLS2HandleForClientSecret");
    api.save = ufstest::moduleSymbol<decltype(api.save)>("saveJson");
    api.load = ufstest::moduleSymbol<decltype(api.load)>("loadJson");
    ASSERT_TRUE(api.deviceCode && api.clientSecret && api.save && api.load);
    XQPoolParms attrs{};
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, nullptr);
    jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
    xqk::adoptThread("sign-in test");
    // The scale shrinks the waits themselves, while waitsAsked still reports the length that was
    // asked for, such as the 6000 in the first table.
    xqk::setWaitScale(0);
    xqk::setLoggerLevel("App.xq.Azure.ADLS2.Cache", 1);
    // Whatever loading the extensions and creating the pool recorded is dropped here, so that a
    // test sees only the waits and lines of its own calls.
    xqk::clearWaits();
    xqk::clearCaptures();
  }
  // Every test ends with these two checks, so a leaked handle or a token in the journal fails it
  // even if its body looks at neither. They come first because the handle count is read through
  // azure, which is destroyed further down.
  void TearDown() override {
    expectNoSecret();
    EXPECT_EQ(azure->control->liveHandles(), 0);
    xqk::releaseThread();
    xqk::clearFaults();
    xq::destroyObject(pool);
    xq::destroyObject(azure);
    xq::destroyObject(mtrb);
    xq::destroyObject(ufs);
    if (hadHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
    // The name is empty when mkdtemp failed in SetUp, and then there is no folder to remove.
    if (!home.empty()) std::system(("rm -rf '" + home + "'").c_str());
    KernelTest::TearDown();
  }
  XQ_EXT_S* load(const char32_t* name) { return ufstest::loadByName(h, name); }
  // Token and code are saved independently, each as null when the cache has none. With only a
  // refresh token the access member goes in as an empty string: {"", "cached-refresh-1"} stores a
  // token that the next connect has to refresh. A message without a code is not saved.
  void seed(const Cache& c) {
    XQIoeFile* lock = nullptr;
    const XQAzureToken token{c.access.c_str(), c.refresh.c_str(), "https://storage.example/"};
    const bool withToken = !c.access.empty() || !c.refresh.empty();
    const bool withCode = !c.code.empty();
    ASSERT_EQ(api.save(pool, nullptr, withToken ? &token : nullptr, withCode ? c.code.c_str() : nullptr,
                       withCode ? c.message.c_str() : nullptr, &lock, nullptr),
              0u);
  }
  // The four strings come from the pool and are copied into the result before they go back to it.
  // The order of the output arguments matches the member order of Cache. A failed load is reported
  // with EXPECT, since ASSERT cannot leave a function that returns a value.
  Cache cache() {
    char* v[4] = {};
    XQIoeFile* lock = nullptr;
    EXPECT_EQ(api.load(pool, nullptr, &v[0], &v[1], &v[2], &v[3], &lock, nullptr), 0u);
    Cache c{v[0] ? v[0] : "", v[1] ? v[1] : "", v[2] ? v[2] : "", v[3] ? v[3] : ""};
    for (char* p : v) ufs::poolFree(pool, p);
    return c;
  }
  // Each call starts from fresh parameters, so nothing but the cache and the script carries over
  // from one connect to the next. A handle that comes back belongs to the caller, who must destroy
  // it or TearDown finds it still live.
  XQStatus connect(XQAzureHandle** handle, const char* clientId = "app-1", const char* tenant = "tenant-1",
                   const char* location = nullptr) {
    adlsParms p{};
    p.journal = jnl;
    return api.deviceCode(azure, pool, &p, clientId, "https://storage.example/", nullptr, tenant, location, handle);
  }
  // Reads the extension's log by index until callAt reports that there is no further entry. The
  // entries keep the order of the calls, so comparing the whole list checks the sequence as well
  // as the content.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    char buf[256];
    for (int64_t i = 0; azure->control->callAt(i, buf, sizeof buf); ++i) out.emplace_back(buf);
    return out;
  }
  // A status of 0 matches a line of any status, so this cannot be used to ask for a line whose
  // status is 0.
  bool journaled(const std::string& text, XQStatus status = 0) const {
    for (const auto& l : xqk::journalLines())
      if ((status == 0 || l.status == status) && l.text.find(text) != std::string::npos) return true;
    return false;
  }
  bool journaledStatus(XQStatus status) const {
    for (const auto& l : xqk::journalLines())
      if (l.status == status) return true;
    return false;
  }
  // The fragments cover the scripted names as well as the seeded ones: "POLL-AT-1" contains
  // "-AT-", "REFRESHED-RT-1" contains "-RT-" and "CODE-7" contains "CODE-". The sign-in message
  // has none of them and may be journaled. A test that seeds a token of another form must add its
  // fragment here.
  void expectNoSecret() const {
    for (const char* s : {"-AT-", "-RT-", "CODE-", "cached-access", "cached-refresh"}) {
      for (const auto& l : xqk::journalLines()) EXPECT_EQ(l.text.find(s), std::string::npos) << l.text;
      for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find(s), std::string::npos) << e.text;
    }
  }
  // An empty list passes a count of 0, which the tables use for a row that scripts nothing of that
  // kind.
  void script(int32_t kind, std::vector<XQStatus> statuses) {
    azure->control->script(kind, statuses.data(), static_cast<int32_t>(statuses.size()));
  }

  Api api{};
  XQ_EXT_S* ufs = nullptr;
  XQMtrbExt* mtrb = nullptr;
  XQAzureExt* azure = nullptr;
  XQPool* pool = nullptr;
  XQJnl* jnl = nullptr;
  std::string home, savedHome;
  bool hadHome = false;
};

TEST_F(AdlsSignInTest, EachConnectTakesTheStepTheCacheCallsFor) {
  const Cache codePending{"", "", "CODE-7", kMessage};
  const Cache refreshOnly{"", "cached-refresh-1", "", ""};
  const Cache bothTokens{"cached-access-1", "cached-refresh-1", "", ""};
  struct Row {
    const char* what;
    Cache before;
    int32_t kind;
    std::vector<XQStatus> answers;
    XQStatus status;
    bool handle;
    Cache after;
    std::vector<std::string> calls;
    std::string journal;  // a line that must be there ("" none asked)
    // Compared in full, so an empty list demands that no wait was asked for. The rows that end
    // pending expect a single wait of 6000, and the others expect none.
    std::vector<int32_t> waits;
  };
  // Take "signed in": the cache holds CODE-7, so the connect polls with it ("token 3 CODE-7"). The
  // answer 0 brings tokens, the handle is created with them, configured twice and checked by
  // listing "/", and the cache afterwards holds the tokens with the code and message gone. A
  // failed poll or refresh instead leaves the cache empty.
  const std::vector<Row> rows = {
      {"first connect", {}, XQAZURE_SCRIPT_REQUEST, {XQAZURE_PENDING}, XQAZURE_PENDING, false,
       {"", "", "CODE-1", "Enter USER-1 at the sign-in page."}, {"token 2"}, "Enter USER-1 at the sign-in page.",
       {6000}},
      {"still pending", codePending, XQAZURE_SCRIPT_POLL, {XQAZURE_PENDING}, XQAZURE_PENDING, false, codePending,
       {"token 3 CODE-7"}, kMessage, {6000}},
      {"signed in", codePending, XQAZURE_SCRIPT_POLL, {0}, 0, true, {"POLL-AT-1", "POLL-RT-1", "", ""},
       {"token 3 CODE-7", "create POLL POLL", "configure 3", "configure 2", "list /"}, "", {}},
      {"code expired: a new code in the same call", codePending, XQAZURE_SCRIPT_POLL, {XQAZURE_CODE_EXPIRED},
       XQAZURE_PENDING, false, {"", "", "CODE-1", "Enter USER-1 at the sign-in page."},
       {"token 3 CODE-7", "token 2"}, "Enter USER-1 at the sign-in page.", {6000}},
      {"refresh token only", refreshOnly, XQAZURE_SCRIPT_REFRESH, {0}, 0, true,
       {"REFRESHED-AT-1", "REFRESHED-RT-1", "", ""},
       {"token 1", "create REFRESHED REFRESHED", "configure 3", "configure 2", "list /"}, "", {}},
      {"both tokens cached", bothTokens, XQAZURE_SCRIPT_REFRESH, {}, 0, true, bothTokens,
       {"create cached cached", "configure 3", "configure 2", "list /"}, "", {}},
      {"poll: the extension's error", codePending, XQAZURE_SCRIPT_POLL, {0x97BFF820}, 0x97BFF820, false, {},
       {"token 3 CODE-7"}, "", {}},
      {"poll: another error", codePending, XQAZURE_SCRIPT_POLL, {0x80000001}, 0x80000001, false, {},
       {"token 3 CODE-7"}, "Unknown error attempting to submit device code 0x80000001", {}},
      {"refresh: the extension's error", refreshOnly, XQAZURE_SCRIPT_REFRESH, {0x97BFF821}, 0x97BFF821, false, {},
       {"token 1"}, "", {}},
      {"refresh: another error", refreshOnly, XQAZURE_SCRIPT_REFRESH, {0x80000002}, 0x80000002, false, {},
       {"token 1"}, "Unknown error attempting to refresh the oAuth Token 0x80000002", {}},
      {"request: the extension's error leaves the cache", {}, XQAZURE_SCRIPT_REQUEST, {0x97BFF822}, 0x97BFF822,
       false, {}, {"token 2"}, "", {}},
      {"request: another error", {}, XQAZURE_SCRIPT_REQUEST, {0x80000003}, 0x80000003, false, {}, {"token 2"},
       "Unknown error attempting to request device code 0x80000003", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mtrb->control->reset();
    // The reset also restarts the numbering of the scripted codes, so each row that requests one
    // can expect CODE-1 and USER-1 whatever ran before it.
    azure->control->reset();
    seed(r.before);
    // The row with the expired code polls and then requests a new one in the same connect, so the
    // request needs an answer too. Rows that script the request themselves rely on the second
    // script replacing this one: the row answering 0x97BFF822 expects that status from its single
    // "token 2".
    script(XQAZURE_SCRIPT_REQUEST, {XQAZURE_PENDING});
    script(r.kind, r.answers);
    // Cleared only after seeding, so that waits and lines caused by the save are not counted
    // against the connect.
    xqk::clearWaits();
    xqk::clearCaptures();
    XQAzureHandle* handle = nullptr;
    EXPECT_EQ(connect(&handle), r.status);
    EXPECT_EQ(handle != nullptr, r.handle);
    xq::destroyObject(handle);
    EXPECT_EQ(cache(), r.after);
    std::vector<std::string> got = calls();
    if (r.handle) got.pop_back();  // the release of the handle above
    EXPECT_EQ(got, r.calls);
    EXPECT_EQ(xqk::waitsAsked(), r.waits);
    if (!r.journal.empty()) {
      EXPECT_TRUE(journaled(r.journal)) << r.journal;
    }
    // Failures inside the extension's range are journaled under their own status, so 0x97BFF820
    // must appear as the status of a line. One outside it, such as 0x80000001, is looked for by
    // its "Unknown error" text in the row. Pending is left out because it is reported by the
    // sign-in message.
    if (r.status >= 0x97BFF80Du && r.status <= 0x97BFF8FFu && r.status != XQAZURE_PENDING) {
      EXPECT_TRUE(journaledStatus(r.status));
    }
    // This has to run in each round: the next round clears the captures, and the check in TearDown
    // would then see only those of the last row.
    expectNoSecret();
  }
}

TEST_F(AdlsSignInTest, TheNewHandleIsCheckedAndRejectedTokensStartAgainOnce) {
  const Cache bothTokens{"cached-access-1", "cached-refresh-1", "", ""};
  struct Row {
    const char* what;
    std::vector<XQStatus> list;
    std::vector<XQStatus> configure;
    XQStatus status;
    // Kept apart from the status because the two do not follow each other: the row "another
    // failure" returns 0x97BFF830 and a handle, while a failed configure returns none.
    bool handle;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"an empty listing is fine", {XQAZURE_EMPTY_LISTING}, {}, 0, true,
       {"create cached cached", "configure 3", "configure 2", "list /"}},
      // Another failure of the check still hands the handle back.
      {"another failure", {0x97BFF830}, {}, 0x97BFF830, true,
       {"create cached cached", "configure 3", "configure 2", "list /"}},
      // Refused tokens are cleared, so the sign-in starts over with a new
      // code; it does so once, and a second refusal is the answer.
      {"refused, then pending", {XQAZURE_TOKEN_REJECTED}, {}, XQAZURE_PENDING, false,
       {"create cached cached", "configure 3", "configure 2", "list /", "release", "token 2"}},
      {"a failed configure releases the handle", {}, {0x97BFF831}, 0x97BFF831, false,
       {"create cached cached", "configure 3", "release"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mtrb->control->reset();
    azure->control->reset();
    seed(bothTokens);
    script(XQAZURE_SCRIPT_LIST, r.list);
    script(XQAZURE_SCRIPT_CONFIGURE, r.configure);
    // Used only when the cached tokens are refused and the sign-in falls back to asking for a
    // code. The other rows never get that far, as their call lists show.
    script(XQAZURE_SCRIPT_REQUEST, {XQAZURE_PENDING});
    XQAzureHandle* handle = nullptr;
    EXPECT_EQ(connect(&handle), r.status);
    EXPECT_EQ(handle != nullptr, r.handle);
    xq::destroyObject(handle);
    std::vector<std::string> got = calls();
    if (r.handle) got.pop_back();
    EXPECT_EQ(got, r.calls);
  }
  // Refused twice: the new start's request gives no tokens and its handle is
  // refused too; the second refusal is the answer.
  mtrb->control->reset();
  azure->control->reset();
  seed({"", "cached-refresh-1", "", ""});
  // No request is scripted this time, and the reset above dropped the pending answer of the rows.
  // The second start therefore gets past its request without a code and creates a handle without
  // tokens, logged as "create - -", whose listing is refused as well.
  script(XQAZURE_SCRIPT_LIST, {XQAZURE_TOKEN_EXPIRED});
  XQAzureHandle* handle = nullptr;
  EXPECT_EQ(connect(&handle), XQAZURE_TOKEN_EXPIRED);
  EXPECT_EQ(handle, nullptr);
  // Both "release" entries come from the sign-in itself, one for each refused handle. No handle
  // reaches the test, so nothing is popped from the list here.
  EXPECT_EQ(calls(), (std::vector<std::string>{"token 1", "create REFRESHED REFRESHED", "configure 3", "configure 2",
                                               "list /", "release", "token 2", "create - -", "configure 3",
                                               "configure 2", "list /", "release"}));
}

TEST_F(AdlsSignInTest, SingleSignOnTheTenantAndALongLocation) {
  // No client id: the handle signs in by itself and the cache is not read.
  XQAzureHandle* handle = nullptr;
  EXPECT_EQ(connect(&handle, ""), 0u);
  ASSERT_NE(handle, nullptr);
  xq::destroyObject(handle);
  EXPECT_EQ(connect(&handle, nullptr), 0u);
  xq::destroyObject(handle);
  EXPECT_EQ(mtrb->control->requestCount(), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"create - -", "release", "create - -", "release"}));
  EXPECT_EQ(connect(&handle, "app-1", nullptr), kAdlsNoTenant);
  // The variable still held the address of the handle destroyed above, so a null here shows that
  // the failing call itself cleared it.
  EXPECT_EQ(handle, nullptr);
  // With the extension unable to create a handle, the connect must answer out of memory. The fault
  // is switched off again because it would otherwise hold for the later connect too.
  azure->control->failCreate(true);
  EXPECT_EQ(connect(&handle, ""), XQS_NOMEM);
  azure->control->failCreate(false);

  // A location longer than 1,024 bytes is cut to its first 1,024: the cache
  // file lies in that folder.
  xqk::failExtensionLoad("xqmtrb");
  char tmpl[] = "/tmp/adlssigninXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The loop adds folders of at most 200 characters, short enough for one path component, and
  // makes the last one fit. From the 21 bytes of the template the length goes 222, 423, 624, 825,
  // and the last step adds a slash and 198 letters to reach 1024.
  std::string dir = tmpl;
  while (dir.size() < 1024) dir += "/" + std::string(std::min<size_t>(200, 1023 - dir.size()), 'd');
  ASSERT_EQ(dir.size(), 1024u);
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  script(XQAZURE_SCRIPT_REQUEST, {XQAZURE_PENDING});
  // The location passed is 1031 bytes long, and cutting it to 1024 removes exactly "/beyond". The
  // file must therefore turn up in dir itself.
  EXPECT_EQ(connect(&handle, "app-1", "tenant-1", (dir + "/beyond").c_str()), XQAZURE_PENDING);
  struct stat sb;
  // The file name carries the user id, so the test has to build it from getuid.
  EXPECT_EQ(::stat((dir + "/.zovadls_" + std::to_string(getuid()) + ".json").c_str(), &sb), 0);
  std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

TEST_F(AdlsSignInTest, TheClientSecretEntryWithAndWithoutAToken) {
  adlsParms p{};
  p.journal = jnl;
  XQAzureHandle* handle = nullptr;
  EXPECT_EQ(api.clientSecret(azure, pool, &p, "s3cret", "app-1", "tenant-1", &handle), 0u);
  ASSERT_NE(handle, nullptr);
  // The token is handed back through the parameters in addition to being used for the handle,
  // which the log shows as "create CRED -" with no refresh token.
  EXPECT_STREQ(p.accessToken, "CRED-AT-1");
  xq::destroyObject(handle);
  script(XQAZURE_SCRIPT_CREDENTIALS, {0x97BFF823});
  // Without this the token of the first call would still be in the parameters, and the null check
  // below could not tell whether the failing call had stored one.
  p = adlsParms{};
  EXPECT_EQ(api.clientSecret(azure, pool, &p, "s3cret", "app-1", "tenant-1", &handle), 0x97BFF823u);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(p.accessToken, nullptr);
  EXPECT_EQ(calls(), (std::vector<std::string>{"token 5", "create CRED -", "release", "token 5"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// A group of three members, each a thread of this test: the controller is
// rank 0; an exchange hands every member the first non-zero status by rank.
namespace {

// The state the member threads share, guarded by the mutex m. One object serves a whole run: the
// same buffer and status slots are used again by each broadcast and exchange, which is why both
// operations end with a barrier.
struct GroupShared {
  int members;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Counts completed rounds. A waiting member compares it with the value it saw on entry. It could
  // not wait on the arrival count instead, because that is set back to 0 and may already be rising
  // for the next round when a slow member wakes.
  int64_t generation = 0;
  std::vector<int32_t> statuses;
  std::vector<char> bytes;
  int exchanges = 0;
  explicit GroupShared(int n) : members(n), statuses(n) {}
  // Returns once all members have called it. With three members the first two raise arrived to 1
  // and 2 and wait; the third makes it 3, sets it to 0, advances the generation and wakes them.
  // There is no timeout, so a member that skips a barrier leaves the others waiting for good.
  void barrier() {
    std::unique_lock<std::mutex> l(m);
    const int64_t gen = generation;
    if (++arrived == members) {
      arrived = 0;
      ++generation;
      cv.notify_all();
    } else {
      cv.wait(l, [&] { return generation != gen; });
    }
  }
};

// Derives from XQGroup so that the operations below, which are given the base pointer, can cast it
// back to reach the rank and the shared state. It does not own what shared points to.
struct Member : XQGroup {
  GroupShared* shared;
  int32_t rank;
};

// The operations are filled in by position, so their order must match the members of XQGroupOps.
// Each one finds its member by casting the group pointer, which is valid only for groups made by
// inGroup.
const XQGroupOps kThreadGroup = {
    [](XQGroup*) { return int32_t{0}; },
    [](XQGroup* g) { return static_cast<Member*>(g)->rank == 0 ? int32_t{1} : int32_t{0}; },
    [](XQGroup* g, void* buffer, int64_t bytes, int32_t root, uint64_t, uint64_t) {
      auto* m = static_cast<Member*>(g);
      if (m->rank == root) {
        std::lock_guard<std::mutex> l(m->shared->m);
        m->shared->bytes.assign(static_cast<char*>(buffer), static_cast<char*>(buffer) + bytes);
      }
      // Past this barrier the root's bytes are complete and nobody writes them, so the others can
      // copy without the lock. Each copies its own byte count, which must therefore equal the
      // root's.
      m->shared->barrier();
      if (m->rank != root) std::memcpy(buffer, m->shared->bytes.data(), static_cast<size_t>(bytes));
      // Holds the root back until everyone has copied; otherwise its next broadcast could
      // overwrite the bytes while a slower member is still reading.
      m->shared->barrier();
      return XQStatus{0};
    },
    [](XQGroup* g, int32_t* status, uint64_t, void*, uint64_t, const char*, int32_t) {
      auto* m = static_cast<Member*>(g);
      {
        std::lock_guard<std::mutex> l(m->shared->m);
        // A zero must be stored as well, since the slot still holds this member's status from the
        // previous exchange. Rank 0 alone does the counting, so three members taking part add one
        // exchange and not three.
        m->shared->statuses[m->rank] = *status;
        if (m->rank == 0) ++m->shared->exchanges;
      }
      m->shared->barrier();
      int32_t first = 0;
      {
        std::lock_guard<std::mutex> l(m->shared->m);
        for (int32_t s : m->shared->statuses)
          if (s != 0) {
            first = s;
            break;
          }
      }
      // Keeps a fast member from entering the next exchange and replacing its slot before the
      // others have finished their scan, which could give members different answers.
      m->shared->barrier();
      *status = first;
      return XQStatus{0};
    },
};

class AdlsGroupTest : public AdlsSignInTest {
 protected:
  // Runs the body on three member threads, each a kernel thread with its own pool.
  template <class F>
  void inGroup(F body) {
    // Everything the threads refer to lives in this frame, so all of them are joined before it
    // ends. A body must take part in the same broadcasts and exchanges on every member, or the run
    // hangs in a barrier. Text a body gets from its pool must be copied out before it returns, as
    // the pools are destroyed at the end.
    GroupShared shared(3);
    std::vector<Member> members(3);
    std::vector<XQPool*> pools(3);
    for (int i = 0; i < 3; ++i) {
      members[i].ops = &kThreadGroup;
      members[i].shared = &shared;
      members[i].rank = i;
      XQPoolParms attrs{};
      pools[i] = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, nullptr);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&, i] {
        xqk::adoptThread("member " + std::to_string(i));
        XQMultiProcess mp{&members[i], nullptr};
        body(i, &mp, pools[i]);
        xqk::releaseThread();
      });
    for (auto& t : threads) t.join();
    exchanges = shared.exchanges;
    for (XQPool* p : pools) xq::destroyObject(p);
  }
  int exchanges = 0;
};

TEST_F(AdlsGroupTest, TheControllerSignsInAndTheOthersFollowFromTheCache) {
  auto mppFn = ufstest::moduleSymbol<decltype(&createADLS2HandlesForDeviceCodeForMPP)>(
      "createADLS2HandlesForDeviceCodeForMPP");
  ASSERT_NE(mppFn, nullptr);
  struct Round {
    const char* what;
    int32_t kind;
    std::vector<XQStatus> answers;
    XQStatus status;
    std::vector<std::string> calls;
  };
  // The rounds depend on their order: the first leaves CODE-1 in the cache, and the second polls
  // with it. In the second round there is one poll but three handles, because the followers create
  // theirs from the tokens the controller has cached.
  const std::vector<Round> rounds = {
      {"the controller waits for the user", XQAZURE_SCRIPT_REQUEST, {XQAZURE_PENDING}, XQAZURE_PENDING, {"token 2"}},
      {"signed in", XQAZURE_SCRIPT_POLL, {0}, 0,
       {"token 3 CODE-1", "create POLL POLL", "configure 3", "configure 2", "list /", "create POLL POLL",
        "configure 3", "configure 2", "list /", "create POLL POLL", "configure 3", "configure 2", "list /"}},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.what);
    azure->control->reset();
    script(r.kind, r.answers);
    XQStatus got[3] = {1, 1, 1};
    XQAzureHandle* handles[3] = {};
    inGroup([&](int i, XQMultiProcess* mp, XQPool* pool) {
      adlsParms p{};
      p.journal = jnl;
      got[i] = mppFn(mp, azure, pool, &p, "app-1", "r", nullptr, "tenant-1", nullptr, &handles[i]);
    });
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i], r.status) << i;
      EXPECT_EQ(handles[i] != nullptr, r.status == 0) << i;
      xq::destroyObject(handles[i]);
    }
    std::vector<std::string> c = calls();
    while (!c.empty() && c.back() == "release") c.pop_back();
    // The followers sign in one after another in any order; their calls are alike.
    EXPECT_EQ(c, r.calls);
  }
}

TEST_F(AdlsGroupTest, OneCacheLocationForEveryMember) {
  auto bcast = ufstest::moduleSymbol<decltype(&broadcastCacheLoc)>("broadcastCacheLoc");
  ASSERT_NE(bcast, nullptr);
  struct Case {
    const char* given;
    const char* option;  // the controller's "ZELUSER.path"
    const char* expected;
    int exchanges;
  };
  // A location given by the caller is used as it is, without any exchange. Null and the empty
  // string both count as none given, and the controller's option is then shared with the group,
  // which takes two exchanges even when there is no option to share.
  const std::vector<Case> cases = {
      {"/given/dir", "/opt/zel", "/given/dir", 0},
      {nullptr, "/opt/zel/cache", "/opt/zel/cache", 2},
      {"", nullptr, nullptr, 2},
  };
  for (const Case& c : cases) {
    if (c.option) xqk::setOptionText("ZELUSER.path", c.option); else xqk::clearOption("ZELUSER.path");
    std::string got[3];
    bool null[3] = {};
    inGroup([&](int i, XQMultiProcess* mp, XQPool* pool) {
      // The address 1 is neither null nor usable, so a null afterwards must have been written by
      // the call.
      char* out = reinterpret_cast<char*>(1);
      EXPECT_EQ(bcast(mp, pool, c.given, &out), 0u);
      null[i] = out == nullptr;
      if (out) got[i] = out;
    });
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(null[i], c.expected == nullptr) << i;
      if (c.expected) EXPECT_EQ(got[i], c.expected) << i;
    }
    EXPECT_EQ(exchanges, c.exchanges);
  }
  xqk::clearOption("ZELUSER.path");
}

// A member that is not the controller fails to allocate its copy of the cache
// location: every member hears of it from the exchange, nobody signs in and
// no handle is left behind.
TEST_F(AdlsGroupTest, AnAllocationFailureInAFollowerReachesEveryMember) {
  auto mppFn = ufstest::moduleSymbol<decltype(&createADLS2HandlesForDeviceCodeForMPP)>(
      "createADLS2HandlesForDeviceCodeForMPP");
  ASSERT_NE(mppFn, nullptr);
  // With no location passed, the members have to get this one from the controller, and that gives
  // each follower the copy whose allocation is made to fail.
  xqk::setOptionText("ZELUSER.path", "/opt/zel/cache");
  for (int failing : {1, 2}) {
    SCOPED_TRACE("member " + std::to_string(failing));
    azure->control->reset();
    script(XQAZURE_SCRIPT_POLL, {0});
    XQStatus got[3] = {1, 1, 1};
    XQAzureHandle* handles[3] = {};
    inGroup([&](int i, XQMultiProcess* mp, XQPool* pool) {
      // The fault applies to the calling thread alone, so the other two members allocate normally
      // and can learn of the failure only through the exchange.
      if (i == failing) xqk::failAllocationOnThisThread(1);
      adlsParms p{};
      p.journal = jnl;
      got[i] = mppFn(mp, azure, pool, &p, "app-1", "r", nullptr, "tenant-1", nullptr, &handles[i]);
      xqk::failAllocationOnThisThread(0);
    });
    for (int i = 0; i < 3; ++i) {
      // With member 1 failing, the slots hold 0, XQS_NOMEM, 0, and the first non-zero status by
      // rank is what all three return, the controller included.
      EXPECT_EQ(got[i], XQS_NOMEM) << i;
      EXPECT_EQ(handles[i], nullptr) << i;
    }
    EXPECT_TRUE(calls().empty());
  }
  xqk::clearOption("ZELUSER.path");
}

}  // namespace
