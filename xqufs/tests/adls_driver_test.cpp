// The ADLS driver on the scripted Azure extension's in-memory file system:
// the credential methods, listings in pages, reads, streams, deletion and
// object information.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adls.h"
#include "adls_driver.h"
#include "adls_fixture.h"
#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqazure.h"
#include "xqk/host.h"
#include "xqmtrb.h"
#include "xqufs.h"

using namespace ufstest;
using ::testing::ElementsAre;

namespace {

const char kSecret[] = "adls-client-secret-77";
// The same moment as kJan2 below: 64 years of 365 days and 16 leap days make 23376 days from 1
// January 1960 to 1 January 2024, one more day gives 23377, and ten hours are 36000 seconds.
const char kHttpDate[] = "Tue, 02 Jan 2024 10:00:00 GMT";
// 2 January 2024 10:00:00 as the kernel's date-time: days since 1960 times a day, and ten hours.
constexpr double kJan2 = 23377.0 * 86400 + 36000;

// Owns the texts of one object. The parameter block holds pointers into these strings, so a Texts
// has to live as long as the object made from it.
struct Texts {
  std::string secret;
  std::string clientId;
  std::string tenant = "tenant-1";
  bool withTenant = true;
  int32_t timeout = 30;
  bool withJournal = true;
};

// Each test drives the object through its slots and checks two sides: the statuses and records the
// caller gets, and the calls that the scripted Azure extension logged.
class AdlsDriverTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XQUFSExt*>(loadByName(h, U"xqufs"));
    azure = reinterpret_cast<XQAzureExt*>(loadByName(h, U"xqazure"));
    mtrb = reinterpret_cast<XQMtrbExt*>(loadByName(h, U"xqmtrb"));
    ASSERT_TRUE(ext && azure && mtrb);
    store = azure->control;
    store->reset();
    mtrb->control->reset();
    xqk::adoptThread("adls driver test");
    xqk::setWaitScale(0);
    for (const char* logger : {"App.xq", "App.xq.Azure.ADLS2.Cache"}) xqk::setLoggerLevel(logger, 1);
    xqk::clearCaptures();
  }
  void TearDown() override {
    // Looks at the captures before the objects are destroyed and the extensions are let go.
    expectNoSecret();
    for (XQUFS* o : objects) xq::destroyObject(o);
    // Counted after all objects are gone: a handle or a list that the driver did not give back
    // would still be counted here, whichever test caused it.
    EXPECT_EQ(store->liveHandles(), 0);
    EXPECT_EQ(store->liveObjects(), 0);
    xq::destroyObject(mtrb);
    xq::destroyObject(azure);
    xq::destroyObject(ext);
    xqk::clearOption("XQEFMT.TABLE_RECORD");
    xqk::releaseThread();
    KernelTest::TearDown();
  }

  // Makes an ADLS object without connecting it and gives null when creation fails. Objects that
  // were made are kept for TearDown, so a test that destroys one itself must take it off the list.
  XQUFS* make(const Texts& t = {}) {
    // Held through a pointer because the vector moves its elements when it grows, and moving a
    // short string would change the address that c_str gave out.
    texts.push_back(std::make_unique<Texts>(t));
    const Texts& k = *texts.back();
    auto p = std::make_unique<XQUFSADLSParms>();
    p->clientSecret = k.secret.c_str();
    p->clientSecretLen = k.secret.size();
    p->clientId = k.clientId.c_str();
    p->clientIdLen = k.clientId.size();
    p->tenantId = k.withTenant ? k.tenant.c_str() : nullptr;
    p->tenantIdLen = k.withTenant ? k.tenant.size() : 0;
    p->resource = "https://storage.example/";
    p->resourceLen = std::strlen(p->resource);
    p->timeout = k.timeout;
    p->method = 77;  // never taken from the caller
    // Only the addresses matter: the driver should pass them on unread, and the connect test
    // compares them.
    p->connValue1 = &connValues[0];
    p->connValue2 = &connValues[1];
    p->connValue3 = &connValues[2];
    XQUFSParms up{};
    up.storeKind = XQUFS_STORE_ADLS;
    up.driverParms = p.get();
    parms.push_back(std::move(p));
    XQUFS* o = ext->create(ext, &up, nullptr, "adls object");
    if (o) objects.push_back(o);
    return o;
  }
  // Reports a failed connect but still returns the object, so the caller's later checks run as
  // well.
  XQUFS* connected(const Texts& t = {}) {
    XQUFS* o = make(t);
    if (o) {
      EXPECT_EQ(o->connect(o), 0u);
    }
    return o;
  }
  // The private pair holds a pointer to one word, and that word is the driver's context, hence the
  // dereference before the cast.
  static XQUFSADLSContext* adls(XQUFS* o) { return static_cast<XQUFSADLSContext*>(*o->priv->driver); }

  // Collects the logged calls from an index on, until callAt reports the end. Taking mark() first
  // limits the list to the calls of one step.
  std::vector<std::string> calls(int64_t from = 0) const {
    std::vector<std::string> out;
    char buf[512];
    for (int64_t i = from; store->callAt(i, buf, sizeof buf); ++i) out.emplace_back(buf);
    return out;
  }
  int64_t mark() const { return store->callCount(); }
  void put(const std::string& path, const std::string& data, const char* perm = "rw-r-----",
           const char* modified = kHttpDate) {
    store->putFile(path.c_str(), data.data(), static_cast<int64_t>(data.size()), perm, modified);
  }
  void expectNoSecret() const {
    for (const char* s : {kSecret, "-AT-", "-RT-"}) {
      for (const auto& l : xqk::journalLines()) EXPECT_EQ(l.text.find(s), std::string::npos) << l.text;
      for (const auto& e : xqk::logEvents()) EXPECT_EQ(e.text.find(s), std::string::npos) << e.text;
    }
  }
  // The block must come from the context's pool, because releaseObjectInfo returns it there. Zero
  // filling matters too: an info released after a failed call must not hold stray pointers.
  static XQUFSObjectInfo* newInfo(XQUFS* o) {
    XQPool* pool = o->priv->ctx->pool;
    return static_cast<XQUFSObjectInfo*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(
        pool, sizeof(XQUFSObjectInfo), xq::POOL_ZERO_FILL));
  }

  XQUFSExt* ext = nullptr;
  XQAzureExt* azure = nullptr;
  XQMtrbExt* mtrb = nullptr;
  const XQAzureControl* store = nullptr;
  std::vector<XQUFS*> objects;
  std::vector<std::unique_ptr<Texts>> texts;
  std::vector<std::unique_ptr<XQUFSADLSParms>> parms;
  int connValues[3] = {};
};

// An entry as "name|dir|perm|size|modified|detail1".
std::string rendered(const XQUFSObjectInfo* e) {
  // A dash stands for a null text, to tell it from an empty one. The time is cut to whole seconds.
  return std::string(e->relName, e->relNameLen) + "|" + std::to_string(e->isDirectory) + "|" +
         (e->permissions ? e->permissions : "-") + "|" + std::to_string(e->size) + "|" +
         std::to_string(static_cast<int64_t>(e->modified)) + "|" +
         (e->detail1 ? std::string(e->detail1, e->detail1Len) : std::string("-"));
}
std::vector<std::string> rendered(const XQUFSDirectoryListing& l) {
  std::vector<std::string> out;
  // Bounded by the count, so a failed listing with null entries gives an empty result.
  for (int64_t i = 0; i < l.count; ++i) out.push_back(rendered(l.entries[i]));
  return out;
}

XQAzureEntry entry(const char* name, const char* length = "10", const char* modified = kHttpDate,
                   const char* perm = "rw-------", uint8_t dir = 0) {
  // The initializer follows the field order of XQAzureEntry. The third text comes out as detail1,
  // which is why the expected listings end in etag-1.
  return {"own", "grp", "etag-1", perm, length, modified, name, dir};
}

TEST_F(AdlsDriverTest, TheCredentialMethodFollowsTheGivenTexts) {
  // A pending answer waits for whoever sends a device-code request. A method that sends none
  // connects without touching it, so the status shows which way was taken.
  const XQStatus pendingScript[] = {XQAZURE_PENDING};
  struct Case {
    const char* secret;
    const char* clientId;
    uint32_t method;
    XQStatus withTenant;     // the connect's status with a tenant id
    XQStatus withoutTenant;  // and without one
  };
  // A client id alone selects the device code, a client id with a secret selects client
  // credentials, and neither selects self sign-in. The last row has a secret without a client id:
  // the method stays device code, yet with a tenant the connect succeeds and without one it fails.
  const Case cases[] = {
      {"", "", XQUFS_ADLS_SELF_SIGN_IN, 0, 0},
      {"", "app-1", XQUFS_ADLS_DEVICE_CODE, XQAZURE_PENDING, XQUFS_CONNECT_FAILED},
      {kSecret, "app-1", XQUFS_ADLS_CLIENT_CREDENTIALS, XQUFS_CONNECT_FAILED, XQUFS_CONNECT_FAILED},
      // Without a client id the device-code sign-in falls through to single sign-on.
      {kSecret, "", XQUFS_ADLS_DEVICE_CODE, 0, XQUFS_CONNECT_FAILED},
  };
  // No token endpoint answers: the client-credential request fails.
  setenv("XQUFS_ADLS_LOGIN_HOST", "https://127.0.0.1:1", 1);
  for (const Case& c : cases) {
    for (bool tenant : {true, false}) {
      SCOPED_TRACE(std::string(c.secret) + "/" + c.clientId + (tenant ? " tenant" : " no tenant"));
      store->reset();
      mtrb->control->reset();
      store->script(XQAZURE_SCRIPT_REQUEST, pendingScript, 1);
      XQUFS* o = make({.secret = c.secret, .clientId = c.clientId, .withTenant = tenant});
      ASSERT_NE(o, nullptr);
      // Already set before the connect, so the choice falls when the object is made; the 77 from
      // the caller is gone.
      EXPECT_EQ(adls(o)->parms->method, c.method);
      EXPECT_EQ(o->connect(o), tenant ? c.withTenant : c.withoutTenant);
    }
  }
  unsetenv("XQUFS_ADLS_LOGIN_HOST");
}

TEST_F(AdlsDriverTest, ConnectOutcomes) {
  // The self-signing handle gets the connection values and no tokens.
  XQUFS* o = connected();
  // One call and two dashes: the handle was made without tokens, and no sign-in request was sent.
  EXPECT_THAT(calls(), ElementsAre("create - -"));
  void* words[3] = {};
  char token[64];
  ASSERT_TRUE(store->lastCreate(token, sizeof token, words));
  EXPECT_STREQ(token, "");
  // Compared as addresses: the connection values arrive unchanged.
  EXPECT_EQ(words[0], &connValues[0]);
  EXPECT_EQ(words[2], &connValues[2]);

  // A device-code sign-in without the caller's journal runs with one of its own.
  const XQStatus pending[] = {XQAZURE_PENDING};
  store->script(XQAZURE_SCRIPT_REQUEST, pending, 1);
  xqk::clearCaptures();
  XQUFS* dc = make({.clientId = "app-1"});
  EXPECT_EQ(dc->connect(dc), XQAZURE_PENDING);
  int made = 0, released = 0;
  for (const std::string& c : xqk::callLog()) {
    made += c == "jnl.create ADLS fake jnl";
    released += c == "jnl.destroy ADLS fake jnl";
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(released, 1);
  bool journaled = false;
  // The pending status still reaches the captured lines as an error, even though the journal it
  // was written to is gone.
  for (const auto& l : xqk::journalLines()) journaled |= l.status == XQAZURE_PENDING && l.severity == XQ_SEV_ERROR;
  EXPECT_TRUE(journaled);
  XQUFSDirectoryListing l{};
  // A pending sign-in leaves the object unconnected; it has to connect again before it can be
  // used.
  EXPECT_EQ(dc->listDirectory(dc, "", 0, &l), XQUFS_NOT_CONNECTED);

  // A sign-in that fails otherwise, a handle that cannot be made, and a
  // connection without a journal all fail the connect.
  const XQStatus expired[] = {XQAZURE_CODE_EXPIRED};
  // Drops what the pending sign-in left in the credential service, so that the next object starts
  // a sign-in of its own.
  mtrb->control->reset();
  store->script(XQAZURE_SCRIPT_REQUEST, expired, 1);
  XQUFS* failing = make({.clientId = "app-2"});
  // Pending comes through as it is, so a caller can tell it from a real failure; an expired code
  // becomes the general connect failure.
  EXPECT_EQ(failing->connect(failing), XQUFS_CONNECT_FAILED);
  store->failCreate(true);
  XQUFS* noHandle = make();
  EXPECT_EQ(noHandle->connect(noHandle), XQUFS_CONNECT_FAILED);
  store->failCreate(false);
  XQUFS* noJournal = make();
  // Cleared in the context after creation, because a null journal in the parameters would be
  // replaced by the default one.
  noJournal->priv->ctx->jnl = nullptr;
  EXPECT_EQ(noJournal->connect(noJournal), XQUFS_CONNECT_FAILED);
  EXPECT_EQ(o->writeBytes(o), XQS_UNSUPPORTED);
}

TEST_F(AdlsDriverTest, AnAzureExtensionThatDoesNotLoadMakesNoObject) {
  // Taken before the attempt: a creation that fails must return every block it had taken.
  const size_t blocks = xqk::liveBlocks();
  xqk::failExtensionLoad("xqazure");
  EXPECT_EQ(make(), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  // Fails the first allocation, then the second and so on, so each step of the creation is left
  // half done once. The loop ends at the first object made, as its creation needed fewer
  // allocations than nth.
  for (int nth = 1; nth < 20; ++nth) {
    xqk::failAllocation(nth);
    XQUFS* o = make();
    xqk::clearFaults();
    if (o) break;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
  }
}

TEST_F(AdlsDriverTest, ListingsInPages) {
  XQUFS* o = connected();
  // The second entry has a length that is no number and no permissions; it is listed with size 0
  // and rwxrwxrwx and does not fail the listing.
  const XQAzureEntry p1[] = {entry("d/a"), entry("d/b", "x12", kHttpDate, nullptr)};
  // The ten-byte time is skipped and gives 0. The other one has an ISO form behind a weekday and
  // reads as the same moment as kHttpDate, although its weekday is not that of the date.
  const XQAzureEntry p3[] = {entry("d/c", "7", "2024-01-02", "r--------", 1),
                             entry("d/\xc3\xa9", "20", "Thu, 2024-01-02T10:00:00 UTC")};
  const XQAzureEntry badTime[] = {entry("d/z", "1", "Mon, not a date at all GMT")};
  struct Case {
    const char* what;
    std::vector<XQAzurePage> pages;
    XQStatus status;
    std::vector<std::string> entries;
  };
  // An empty page that announces more does not end the listing. A page that fails, or one
  // unreadable time, discards the entries already gathered: the caller gets the failure and none
  // of the first page.
  const Case cases[] = {
      {"pages with an empty one",
       {{p1, 2, XQAZURE_MORE_ENTRIES}, {nullptr, 0, XQAZURE_MORE_ENTRIES}, {p3, 2, 0}},
       0,
       {"d/a|0|rw-------|10|" + std::to_string(int64_t(kJan2)) + "|etag-1",
        "d/b|0|rwxrwxrwx|0|" + std::to_string(int64_t(kJan2)) + "|etag-1", "d/c|1|r--------|7|0|etag-1",
        "d/\xc3\xa9|0|rw-------|20|" + std::to_string(int64_t(kJan2)) + "|etag-1"}},
      {"a failing page", {{p1, 2, XQAZURE_MORE_ENTRIES}, {nullptr, 0, XQAZURE_TOKEN_EXPIRED}}, XQUFS_LIST_FAILED, {}},
      {"a time that does not read", {{badTime, 1, 0}}, XQUFS_LIST_FAILED, {}},
      {"one empty last page", {{nullptr, 0, 0}}, 0, {}},
  };
  // Taken after the connect, so that the blocks of the open connection do not count as lost by a
  // listing.
  const size_t blocks = xqk::liveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->scriptPages(c.pages.data(), static_cast<int32_t>(c.pages.size()));
    const int64_t m = mark();
    XQUFSDirectoryListing l{};
    EXPECT_EQ(o->listDirectory(o, "/d", 2, &l), c.status);
    EXPECT_EQ(rendered(l), c.entries);
    EXPECT_EQ(l.count, static_cast<int64_t>(c.entries.size()));
    // The path goes to the store as given, with its leading slash.
    EXPECT_EQ(calls(m)[0], "list /d flags=2 timeout=30");
    // Also called after a failed listing, where it has to cope with null entries.
    o->releaseDirectoryListing(o, &l);
    EXPECT_EQ(store->liveObjects(), 0);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // Pages of no entries that say more follow end the listing after the bound.
  std::vector<XQAzurePage> empties(ufs::kAdlsEmptyPageLimit + 5, XQAzurePage{nullptr, 0, XQAZURE_MORE_ENTRIES});
  store->scriptPages(empties.data(), static_cast<int32_t>(empties.size()));
  const int64_t m = mark();
  XQUFSDirectoryListing l{};
  EXPECT_EQ(o->listDirectory(o, "d", 1, &l), XQUFS_LIST_FAILED);
  // Fewer calls than the limit + 5 pages scripted: the driver stopped asking although every page
  // said that more would follow.
  EXPECT_EQ(static_cast<int>(calls(m).size()), ufs::kAdlsEmptyPageLimit + 1);
  EXPECT_EQ(l.entries, nullptr);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(AdlsDriverTest, ListingTheFilesPageByPage) {
  // Numbers from 100 to 124 keep three digits, so the order by name is the order by number. File i
  // holds i bytes, so its size identifies it.
  for (int i = 0; i < 25; ++i) put("big/f" + std::to_string(100 + i), std::string(size_t(i), 'x'));
  // 25 files make pages of 10, 10 and 5, so the loop below crosses two page borders and would
  // notice a lost, doubled or swapped entry.
  store->setPageSize(10);
  XQUFS* o = connected();
  XQUFSDirectoryListing l{};
  ASSERT_EQ(o->listDirectory(o, "big", 3, &l), 0u);
  ASSERT_EQ(l.count, 25);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(std::string(l.entries[i]->relName, l.entries[i]->relNameLen), "big/f" + std::to_string(100 + i));
    EXPECT_EQ(l.entries[i]->size, i);
  }
  o->releaseDirectoryListing(o, &l);
}

TEST_F(AdlsDriverTest, LastModifiedTexts) {
  struct Case {
    const char* text;
    XQStatus status;
    double modified;
  };
  // Times count in seconds from the start of 1960, so one second past midnight gives 1. The start
  // itself would give 0, which stands for a time that was not read, and is refused like the
  // earlier 1959 date. Short texts are skipped without an error, while a long text with an
  // impossible date fails the listing.
  const Case cases[] = {
      {kHttpDate, 0, kJan2},
      {"Sat, 01 Jan 1960 00:00:01 GMT", 0, 1},
      {"0123456789", 0, 0},        // 10 bytes: not read
      {"", 0, 0},
      {"Mon, 31 Feb 2024 10:00:00 GMT", XQUFS_LIST_FAILED, 0},
      {"Mon, 01 Jan 1960 00:00:00 GMT", XQUFS_LIST_FAILED, 0},  // not after the start of dates
      {"Mon, 01 Jan 1959 23:00:00 GMT", XQUFS_LIST_FAILED, 0},
  };
  XQUFS* o = connected();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const XQAzureEntry e[] = {entry("t", "1", c.text)};
    const XQAzurePage page{e, 1, 0};
    store->scriptPages(&page, 1);
    XQUFSDirectoryListing l{};
    EXPECT_EQ(o->listDirectory(o, "", 0, &l), c.status);
    if (c.status == 0) {
      ASSERT_EQ(l.count, 1);
      EXPECT_EQ(l.entries[0]->modified, c.modified);
    }
    o->releaseDirectoryListing(o, &l);
  }
}

TEST_F(AdlsDriverTest, ReadsAtTheCurrentPosition) {
  std::string data(300, '\0');
  // Steps of 7 give 256 different bytes before the pattern repeats, so a read that starts at a
  // slightly wrong offset does not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  put("r/f", data);
  XQUFS* o = connected();
  char buf[200];
  int64_t n = 10;
  // Without an info the read continues the current object, and there is none yet. The call log
  // further down shows that the store was not asked.
  EXPECT_EQ(o->readBytes(o, nullptr, buf, &n, XQUFS_CURRENT_POSITION), XQUFS_NOT_FOUND);
  XQUFSObjectInfo* info = newInfo(o);
  // Fills in the name that the reads pass to the store; its list call is the second in the log,
  // after the create.
  ASSERT_EQ(o->objectInfo(o, "r/f", 3, info), 0u);
  ASSERT_EQ(o->rewind(o), 0u);
  n = 100;
  ASSERT_EQ(o->readBytes(o, info, buf, &n, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(std::string(buf, size_t(n)), data.substr(0, 100));
  n = 50;
  // A null info goes on with the object of the last read. The position was moved by the 100 bytes
  // read, so this takes bytes 100 to 149.
  ASSERT_EQ(o->readBytes(o, nullptr, buf, &n, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(std::string(buf, size_t(n)), data.substr(100, 50));
  EXPECT_EQ(o->priv->ctx->readPos, 150u);
  n = 20;
  // A given offset reads there and leaves the current position at 150. From 290 just 10 of the 20
  // bytes exist, and the length comes back as 10.
  ASSERT_EQ(o->readBytes(o, info, buf, &n, 290), 0u);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(o->priv->ctx->readPos, 150u);
  n = 20;
  // The offset equals the file's size, so there is nothing left: this is the end status and not a
  // read of 0 bytes.
  EXPECT_EQ(o->readBytes(o, info, buf, &n, 300), XQS_END);
  // Starts after the create and the list. The lengths are those asked for, so the short read is
  // decided by the store.
  EXPECT_THAT(calls(2), ElementsAre("read r/f 0 100 timeout=30", "read r/f 100 50 timeout=30",
                                    "read r/f 290 20 timeout=30", "read r/f 300 20 timeout=30"));
  o->releaseObjectInfo(o, info);
}

TEST_F(AdlsDriverTest, ObjectInformation) {
  put("d/f", "12345", nullptr);
  put("d/g", "1");
  put("d/h", "2");
  put("one/only", "x");
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  struct Case {
    const char* path;
    XQStatus status;
    std::string rendered;
  };
  // A leading slash makes no difference to the name in the result. A directory is ambiguous
  // however many entries it has, and a path without entries is not found.
  const Case cases[] = {
      {"d/f", 0, "d/f|0|rwxrwxrwx|5|" + std::to_string(int64_t(kJan2)) + "|0x5E"},
      {"/d/f", 0, "d/f|0|rwxrwxrwx|5|" + std::to_string(int64_t(kJan2)) + "|0x5E"},
      {"d", XQUFS_PATH_AMBIGUOUS, ""},
      {"one", XQUFS_PATH_AMBIGUOUS, ""},  // a directory of one entry is not that entry
      {"missing/x", XQUFS_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    XQUFSObjectInfo* info = newInfo(o);
    const int64_t m = mark();
    EXPECT_EQ(o->objectInfo(o, c.path, std::strlen(c.path), info), c.status);
    // Object information is asked with a list call as well, with flags 0 where a listing passes 2.
    EXPECT_EQ(calls(m)[0], std::string("list ") + c.path + " flags=0 timeout=30");
    if (c.status == 0) {
      EXPECT_EQ(rendered(info), c.rendered);
      EXPECT_STREQ(info->detail2, "group-1");
      EXPECT_STREQ(info->detail3, "owner-1");
      EXPECT_EQ(info->relName[info->relNameLen], '\0');
    } else if (c.status == XQUFS_PATH_AMBIGUOUS) {
      // A comparison of addresses: in this case the relative name points at the caller's own path
      // and is not a copy, so it is valid just as long as that path is.
      EXPECT_EQ(info->relName, c.path);
      EXPECT_EQ(info->relNameLen, std::strlen(c.path));
      // Releasing returns the name to the pool, and this one is a literal that never came from
      // there, so it is taken out first.
      info->relName = nullptr;
    }
    o->releaseObjectInfo(o, info);
    EXPECT_EQ(store->liveObjects(), 0);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  // A size that does not read is 0; the detail texts come in reverse order.
  const XQAzureEntry e[] = {{"first", "second", "third", nullptr, "lots", kHttpDate, "s", 0}};
  const XQAzurePage page{e, 1, 0};
  store->scriptPages(&page, 1);
  XQUFSObjectInfo* info = newInfo(o);
  ASSERT_EQ(o->objectInfo(o, "s", 1, info), 0u);
  EXPECT_EQ(info->size, 0);
  EXPECT_STREQ(info->detail1, "third");
  EXPECT_STREQ(info->detail2, "second");
  EXPECT_STREQ(info->detail3, "first");
  o->releaseObjectInfo(o, info);
}

TEST_F(AdlsDriverTest, WriteStreams) {
  struct Case {
    int32_t timeout;
    int32_t passed;
  };
  // A timeout of 0 or below becomes 300 for a stream, while 45 is passed on. Other calls get 0 for
  // a negative value, as the deletion test shows.
  for (const Case& c : {Case{0, 300}, Case{-5, 300}, Case{45, 45}}) {
    SCOPED_TRACE(c.timeout);
    XQUFS* o = connected({.timeout = c.timeout});
    const size_t blocks = xqk::liveBlocks();
    const int64_t m = mark();
    XQUFSWriteStream ws{};
    ASSERT_EQ(o->openWriteStream(o, "out/file", 8, &ws, 0), 0u);
    ASSERT_NE(ws.adlsStream, nullptr);
    EXPECT_EQ(o->writeBytesToStream(o, &ws, "hello ", 6), 0u);
    EXPECT_EQ(o->writeBytesToStream(o, &ws, "world", 5), 0u);
    EXPECT_EQ(o->closeWriteStream(o, &ws), 0u);
    EXPECT_EQ(ws.adlsStream, nullptr);
    // Every write reaches the store as a call of its own; the driver does not gather the two texts
    // into one.
    EXPECT_THAT(calls(m), ElementsAre("open out/file timeout=" + std::to_string(c.passed) + " block=1048576",
                                      "write 6", "write 5", "close"));
    char buf[16];
    int64_t n = 0;
    ASSERT_TRUE(store->getFile("out/file", buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, size_t(n)), "hello world");
    // Closing returns all that opening the stream took, while the object itself stays connected.
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(AdlsDriverTest, StreamFailuresAndRecordsWithoutAStream) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  XQUFSWriteStream never{};
  // A record that was never opened cannot be written to, but closing it succeeds, so a caller may
  // close without knowing whether the open worked.
  EXPECT_EQ(o->writeBytesToStream(o, &never, "x", 1), XQS_INVALID);
  EXPECT_EQ(o->closeWriteStream(o, &never), 0u);
  const XQStatus refused[] = {XQAZURE_TOKEN_REJECTED};
  store->script(XQAZURE_SCRIPT_OPEN, refused, 1);
  XQUFSWriteStream failed{};
  // The store's status comes through unchanged and the record stays without a stream, so it
  // behaves like one that was never opened.
  EXPECT_EQ(o->openWriteStream(o, "f", 1, &failed, 0), XQAZURE_TOKEN_REJECTED);
  EXPECT_EQ(failed.adlsStream, nullptr);
  EXPECT_EQ(o->writeBytesToStream(o, &failed, "x", 1), XQS_INVALID);
  EXPECT_EQ(o->closeWriteStream(o, &failed), 0u);
  store->reset();
  // A write and a close that fail give their statuses; the close still frees the stream.
  XQUFSWriteStream ws{};
  ASSERT_EQ(o->openWriteStream(o, "f", 1, &ws, 0), 0u);
  store->script(XQAZURE_SCRIPT_WRITE, refused, 1);
  EXPECT_EQ(o->writeBytesToStream(o, &ws, "x", 1), XQAZURE_TOKEN_REJECTED);
  const XQStatus lost[] = {XQAZURE_TOKEN_EXPIRED};
  store->script(XQAZURE_SCRIPT_CLOSE, lost, 1);
  // The failed write before does not prevent the close, and the close gives the status of its own
  // failure.
  EXPECT_EQ(o->closeWriteStream(o, &ws), XQAZURE_TOKEN_EXPIRED);
  EXPECT_EQ(ws.adlsStream, nullptr);
  // No file appears when the close fails.
  EXPECT_EQ(store->fileCount(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(AdlsDriverTest, DeleteAndDestroy) {
  put("d/a", "1");
  put("d/b", "2");
  XQUFS* o = connected({.timeout = -3});
  XQUFSObjectInfo* info = newInfo(o);
  // Used for its side effect: the ambiguous result leaves "d" as the relative name, which is what
  // the deletion needs to address a directory.
  ASSERT_EQ(o->objectInfo(o, "d", 1, info), XQUFS_PATH_AMBIGUOUS);
  const int64_t m = mark();
  EXPECT_EQ(o->deleteObject(o, info), 0u);
  // One remove call takes the directory with both files, and the timeout of -3 goes out as 0.
  EXPECT_THAT(calls(m), ElementsAre("remove d 1 timeout=0"));
  EXPECT_EQ(store->fileCount(), 0);
  // The name still points at the literal above, which must not go to the pool.
  info->relName = nullptr;
  o->releaseObjectInfo(o, info);
  // This object is destroyed by hand below, and TearDown would otherwise destroy it a second time.
  objects.clear();
  const int64_t before = mark();
  xq::destroyObject(o);
  EXPECT_THAT(calls(before), ElementsAre("release"));
  EXPECT_EQ(store->liveHandles(), 0);
  int released = 0;
  for (const std::string& c : xqk::callLog()) released += c == "ext.destroy xqazure";
  EXPECT_GE(released, 1);
}

TEST_F(AdlsDriverTest, TheFormatExtensionInBothShapes) {
  put("d/a", "1");
  XQUFS* o = connected();
  // The option changes the record that the format extension offers, and the time must read the
  // same through either shape.
  for (int shape : {0, 1}) {
    SCOPED_TRACE(shape);
    xqk::setOptionInt("XQEFMT.TABLE_RECORD", shape);
    XQUFSDirectoryListing l{};
    ASSERT_EQ(o->listDirectory(o, "d", 1, &l), 0u);
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(l.entries[0]->modified, kJan2);
    o->releaseDirectoryListing(o, &l);
  }
  const size_t blocks = xqk::liveBlocks();
  // The first entry is not an option but stands for an extension that does not load; the other two
  // are options that make it load without the part that is needed.
  for (const char* fault : {"load", "XQEFMT.NO_SERVICES", "XQEFMT.NO_INFORMAT"}) {
    SCOPED_TRACE(fault);
    if (std::strcmp(fault, "load") == 0)
      xqk::failExtensionLoad("xqefmt");
    else
      xqk::setOptionInt(fault, 1);
    XQUFSDirectoryListing l{};
    // All three faults end in the same status, for a listing and for object information alike, and
    // without keeping a block.
    EXPECT_EQ(o->listDirectory(o, "d", 1, &l), XQS_NOMEM);
    // May live on the stack because the call fails and the block is not released to the pool.
    XQUFSObjectInfo info{};
    EXPECT_EQ(o->objectInfo(o, "d/a", 3, &info), XQS_NOMEM);
    xqk::clearFaults();
    // Both ways of clearing run for each fault, so the loop need not know which one was used.
    xqk::clearOption(fault);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(AdlsDriverTest, OperationsBeforeAConnect) {
  XQUFS* o = make();
  char buf[4];
  int64_t n = 4;
  XQUFSObjectInfo info{};
  XQUFSDirectoryListing l{};
  XQUFSWriteStream ws{};
  EXPECT_EQ(o->listDirectory(o, "", 0, &l), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->readBytes(o, &info, buf, &n, 0), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->objectInfo(o, "a", 1, &info), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->deleteObject(o, &info), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->openWriteStream(o, "a", 1, &ws, 0), XQUFS_NOT_CONNECTED);
  // The connection is tested before the record: the same empty record closes with 0 on a connected
  // object.
  EXPECT_EQ(o->closeWriteStream(o, &ws), XQUFS_NOT_CONNECTED);
  // Unsupported whether connected or not, so this slot does not report the missing connection.
  EXPECT_EQ(o->writeBytes(o), XQS_UNSUPPORTED);
}

}  // namespace
