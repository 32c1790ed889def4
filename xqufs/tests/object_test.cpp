// The extension, the object that every driver shares, and the GCS connect.
#include <gmock/gmock.h>

#include "ufs_fixture.h"

using namespace ufstest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const char kLogger[] = "App.xq.xqhdf.gcs";

class UfsObjectTest : public UfsTest {};

TEST_F(UfsObjectTest, TheEntryLeavesNothingWhenItsPoolOrRecordCannotBeMade) {
  const size_t pools = xqk::livePools();
  const size_t blocks = xqk::liveBlocks();
  // The first load fails at the pool factory. The second gets past that and fails at its first
  // allocation, and the counts show that neither a pool nor a block stays behind.
  xqk::failFactory("xqPoolCreate");
  EXPECT_EQ(load(U"xqufs"), nullptr);
  xqk::clearFaults();
  xqk::failAllocation(1);
  EXPECT_EQ(load(U"xqufs"), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(xqk::livePools(), pools);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_TRUE(xqk::journalLines().empty());
}

TEST_F(UfsObjectTest, TheExtensionRecordAndItsVersions) {
  // Only the low 32 bits are compared, so the upper half of the field may hold something else.
  EXPECT_EQ(ext->hdr.eyecatcher & 0xFFFFFFFFu, XQ_EYECATCHER);
  uint64_t v[3] = {};
  EXPECT_EQ(ext->hdr.getReqVersion(ext, &v[0], &v[1], &v[2]), 0u);
  EXPECT_THAT(v, ElementsAre(9u, 1u, 1u));
  EXPECT_EQ(ext->hdr.getVersion(ext, &v[0], &v[1], &v[2]), 0u);
  EXPECT_THAT(v, ElementsAre(9u, 1u, 1u));
}

TEST_F(UfsObjectTest, StoreKindsWithoutADriverAndANullExtensionMakeNoObject) {
  const size_t blocks = xqk::liveBlocks();
  // A refused kind is reported by a null object, as create has no status to return, and the block
  // count shows that the attempt kept no memory.
  for (uint32_t kind : {0u, 1u, 3u, 4u}) {
    XQUFSParms p{};
    p.storeKind = kind;
    p.root = "r";
    p.rootLen = 1;
    EXPECT_EQ(ext->create(ext, &p, nullptr, "n"), nullptr) << kind;
  }
  XQUFSParms p{};
  p.storeKind = XQUFS_STORE_GCS;
  EXPECT_EQ(ext->create(nullptr, &p, nullptr, "n"), nullptr);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(UfsObjectTest, AnObjectTakesTheExtensionsPoolAndTheDefaultJournalWhenTheParametersNameNone) {
  // Pool and journal stay null in these parameters, which makes the object fall back on the
  // extension's pool and the kernel's default journal.
  XQUFSParms p{};
  XQUFSGCSParms gp{"k", 1, nullptr, 0, "bkt", 3};
  p.storeKind = XQUFS_STORE_GCS;
  p.root = "data/";
  p.rootLen = 5;
  p.driverParms = &gp;
  p.options = 0x55;
  XQUFS* o = ext->create(ext, &p, nullptr, "my object");
  ASSERT_NE(o, nullptr);
  // Calling create directly bypasses make(), so the object is entered in the fixture's list by
  // hand.
  objects.push_back(o);
  EXPECT_EQ(o->eyecatcher, XQ_EYECATCHER);
  EXPECT_STREQ(o->name, "my object");
  EXPECT_EQ(o->options, 0x55u);
  EXPECT_EQ(o->getExtension(o), ext);
  EXPECT_NE(o->queueExt, nullptr);
  XQUFSContext* ctx = o->priv->ctx;
  EXPECT_EQ(ctx->pool, ext->pool);
  EXPECT_EQ(ctx->jnl, xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL));
  EXPECT_EQ(ctx->storeKind, XQUFS_STORE_GCS);
  EXPECT_EQ(std::string(ctx->root, ctx->rootLen), "data/");
  // Equal text at a different address shows that the root is copied, so the caller's buffer need
  // not outlive the call.
  EXPECT_NE(ctx->root, p.root);
  EXPECT_EQ(o->dupParms != nullptr, true);
}

TEST_F(UfsObjectTest, AFailedDriverCreateOrQueueLoadLeavesNothing) {
  const size_t blocks = xqk::liveBlocks();
  xqk::failExtensionLoad("xqequ");
  EXPECT_EQ(make(), nullptr);
  xqk::clearFaults();
  // Root and domain are both given so that their copies are among the allocations being failed. If
  // creation needs fewer than nth allocations it succeeds and the object is destroyed; either way
  // the block count has to return to its start.
  for (int nth = 1; nth <= 8; ++nth) {
    xqk::failAllocation(nth);
    XQUFS* o = make({.root = "root", .domain = "dom"});
    xqk::clearFaults();
    if (o) destroy(o);
    EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
  }
}

TEST_F(UfsObjectTest, OperationsOfAnObjectNotConnectedTouchNoStore) {
  XQUFS* o = make();
  ASSERT_NE(o, nullptr);
  XQUFSDirectoryListing listing{};
  XQUFSObjectInfo info{};
  char buf[8];
  int64_t len = 8;
  XQUFSWriteStream stream{};
  // With the mark taken first, the unchanged log below shows that each operation is turned away
  // before it reaches the store. The asynchronous open must not have started a thread either.
  const int64_t before = mark();
  EXPECT_EQ(o->listDirectory(o, "", 0, &listing), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->readBytes(o, &info, buf, &len, 0), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->writeBytes(o), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->deleteObject(o, &info), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->objectInfo(o, "x", 1, &info), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->openWriteStream(o, "x", 1, &stream, XQUFS_STREAM_ASYNC), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->writeBytesToStream(o, &stream, "a", 1), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(o->closeWriteStream(o, &stream), XQUFS_NOT_CONNECTED);
  EXPECT_EQ(mark(), before);
  EXPECT_EQ(kernelCalls("thread.create"), 0);
  EXPECT_EQ(o->connect(o), 0u);
  // The same call now gives another status: the connection is checked first, and only a connected
  // object reports that the operation is unsupported.
  EXPECT_EQ(o->writeBytes(o), XQS_UNSUPPORTED);
}

TEST_F(UfsObjectTest, ReleasingTheInfoReadLastClearsTheCurrentObject) {
  put("obj", "0123456789");
  XQUFS* o = connected();
  XQUFSContext* ctx = o->priv->ctx;
  auto* info = newInfo(o);
  ASSERT_EQ(o->objectInfo(o, "obj", 3, info), 0u);
  char buf[4];
  int64_t len = 4;
  // The read makes info the current object and moves the position to 4. The context only borrows
  // that pointer, so releasing the info has to clear both, or the next read with a null info would
  // follow freed memory.
  ASSERT_EQ(o->readBytes(o, info, buf, &len, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(ctx->current, info);
  EXPECT_EQ(ctx->readPos, 4u);
  EXPECT_EQ(o->releaseObjectInfo(o, info), 0u);
  EXPECT_EQ(ctx->current, nullptr);
  EXPECT_EQ(ctx->readPos, 0u);
  len = 4;
  EXPECT_EQ(o->readBytes(o, nullptr, buf, &len, XQUFS_CURRENT_POSITION), XQUFS_NOT_FOUND);
  EXPECT_EQ(o->releaseObjectInfo(o, nullptr), 0u);
}

TEST_F(UfsObjectTest, ReleasingAnEmptyListingFreesOnlyItsArray) {
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  XQUFSDirectoryListing listing{};
  ASSERT_EQ(o->listDirectory(o, "nothing", 7, &listing), 0u);
  EXPECT_EQ(listing.count, 0);
  // Even a listing without entries owns an allocated array, so callers must release it when the
  // count is 0 as well.
  EXPECT_NE(listing.entries, nullptr);
  EXPECT_EQ(o->releaseDirectoryListing(o, &listing), 0u);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(UfsObjectTest, DestroyReleasesTheClientAndBothExtensions) {
  const size_t blocks = xqk::liveBlocks();
  XQUFS* plain = make();
  // An object that never connected has loaded only the queue extension; the GCS extension is first
  // loaded by connect.
  destroy(plain);
  EXPECT_EQ(kernelCalls("ext.destroy xqequ"), 1);
  EXPECT_EQ(kernelCalls("ext.load xqgcs"), 0);
  XQUFS* o = connected();
  EXPECT_EQ(store->liveClients(), 1);
  destroy(o);
  EXPECT_EQ(store->liveClients(), 0);
  EXPECT_EQ(ops().back(), XQGCS_OP_DESTROY_CLIENT);
  // The counts add up over the whole test: one queue extension from the plain object and one from
  // the connected one, but a single GCS extension.
  EXPECT_EQ(kernelCalls("ext.destroy xqequ"), 2);
  EXPECT_EQ(kernelCalls("ext.destroy xqgcs"), 1);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

// ---------------------------------------------------------------------------
// Connect.

struct KeyCase {
  const char* what;
  std::string key;
  std::string domain;
  bool workload;
  XQStatus status;
  int32_t keySource;  // -1: no connect call
  const char* logged; // level 3 line, or null
};

TEST_F(UfsObjectTest, ConnectTakesTheFirstKeySourceThereIs) {
  // Level 2 lets through the lines of levels 2 and 3, so the key source messages are captured.
  xqk::setLoggerLevel(kLogger, 2);
  const KeyCase cases[] = {
      {"domain and key: the domain wins", "k3y-secret", "dom", true, 0, XQGCS_KEY_AUTH_DOMAIN, nullptr},
      {"key only", "k3y-secret", "", true, 0, XQGCS_KEY_GIVEN, nullptr},
      {"workload identity", "", "", true, 0, XQGCS_KEY_WORKLOAD_IDENTITY,
       "XQUFS(XQUFSConnectGCS): key source: XQGCS_WORKLOAD_IDENTITY."},
      {"none", "", "", false, XQUFS_NO_KEY_SOURCE, -1, "XQUFS(XQUFSConnectGCS): key source unknown."},
  };
  // Workload identity is available in the first three rows, which is what tests the precedence: a
  // domain beats a given key, and a given key beats the workload identity. The last row offers no
  // source, so connect has to stop before it calls the store's connect.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    store->setAuthDomainKey("dom", "d0main-secret");
    store->setWorkloadIdentity(c.workload);
    // Captures are emptied for each row, or the line logged for one key source would be counted
    // again in the next.
    xqk::clearCaptures();
    XQUFS* o = make({.key = c.key, .domain = c.domain});
    const int64_t from = mark();
    EXPECT_EQ(o->connect(o), c.status);
    int32_t source = -1;
    for (const Call& call : calls(from))
      if (call.op == XQGCS_OP_CONNECT) source = call.keySource;
    EXPECT_EQ(source, c.keySource);
    std::vector<std::string> level3;
    for (const auto& e : xqk::logEvents())
      if (e.logger == kLogger && e.level == 3) level3.push_back(e.text);
    if (c.logged) {
      EXPECT_THAT(level3, ElementsAre(c.logged));
    } else {
      EXPECT_TRUE(level3.empty());
    }
    for (const auto& e : xqk::logEvents()) {
      // Both test keys contain this word, so one search covers the given key and the one read for
      // the domain, here in the log and below in the journal.
      EXPECT_THAT(e.text, ::testing::Not(HasSubstr("secret")));
    }
    for (const auto& l : xqk::journalLines()) EXPECT_THAT(l.text, ::testing::Not(HasSubstr("secret")));
    destroy(o);
  }
}

TEST_F(UfsObjectTest, TheDomainKeyReadIsTracedAndItsFailureReported) {
  xqk::setLoggerLevel(kLogger, 2);
  // The domain is not plain ASCII and has no key at the store. Its bytes must reach both the trace
  // line and the store call unchanged, and the read must fail.
  XQUFS* o = make({.domain = "d\xC3\xB6m"});
  const int64_t from = mark();
  EXPECT_EQ(o->connect(o), XQUFS_DOMAIN_KEY_UNREADABLE);
  std::vector<std::string> level2;
  for (const auto& e : xqk::logEvents())
    if (e.logger == kLogger && e.level == 2) level2.push_back(e.text);
  ASSERT_EQ(level2.size(), 2u);
  EXPECT_EQ(level2[0], "XQUFS(gcsGetAuthDomainKey): [Enter] authDomain: >d\xC3\xB6m<");
  EXPECT_EQ(level2[1], "XQUFS(gcsGetAuthDomainKey): [Exit] status=0x803fc009");
  const std::vector<Call> log = calls(from);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2].op, XQGCS_OP_READ_AUTH_DOMAIN_KEY);
  EXPECT_EQ(log[2].name, "d\xC3\xB6m");
  // The client already exists when the key read fails, so connect has to destroy it before
  // returning.
  EXPECT_EQ(ops(from).back(), XQGCS_OP_DESTROY_CLIENT);
  EXPECT_EQ(store->liveClients(), 0);
}

TEST_F(UfsObjectTest, ConnectFailuresOfTheStoreAndTheBucket) {
  struct Case {
    const char* what;
    void (*script)(const XQGCSControl*);
    XQStatus status;
  } cases[] = {
      {"connect refused", [](const XQGCSControl* s) { s->failOperation(XQGCS_OP_CONNECT, 1, 9, false); },
       XQUFS_CONNECT_FAILED},
      {"bucket state 5", [](const XQGCSControl* s) { s->setBucket("bkt", XQGCS_BUCKET_REFUSED); },
       XQUFS_BUCKET_REFUSED},
      {"bucket check fails", [](const XQGCSControl* s) { s->failBucketCheck("bkt", 3); }, XQUFS_BUCKET_CHECK_FAILED},
      {"no such bucket", [](const XQGCSControl* s) { s->setBucket("other", 1); }, XQUFS_BUCKET_CHECK_FAILED},
      {"initialise fails", [](const XQGCSControl* s) { s->failOperation(XQGCS_OP_INITIALISE, 1, 9, false); },
       XQS_UNAVAILABLE},
      {"no client", [](const XQGCSControl* s) { s->failOperation(XQGCS_OP_CREATE_CLIENT, 1, 9, false); },
       XQS_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->reset();
    store->setBucket("bkt", XQGCS_BUCKET_OK);
    // Only this row asks for a bucket the store was not told about; the others use the known one
    // and fail through their script, which runs after the object is made and before it connects.
    XQUFS* o = make({.bucket = std::string(c.what) == "no such bucket" ? "missing" : "bkt"});
    c.script(store);
    EXPECT_EQ(o->connect(o), c.status);
    XQUFSDirectoryListing listing{};
    // A failed connect must leave the object as if it had never connected: operations are still
    // refused and no client stays alive.
    EXPECT_EQ(o->listDirectory(o, "", 0, &listing), XQUFS_NOT_CONNECTED);
    EXPECT_EQ(store->liveClients(), 0);
    destroy(o);
  }
}

TEST_F(UfsObjectTest, AGcsExtensionThatCannotLoadIsJournaledAndLoadedByALaterConnect) {
  XQUFS* o = make();
  // Making the object succeeds because only connect needs this extension, and the object must
  // remain usable after the failed load.
  xqk::failExtensionLoad("xqgcs");
  EXPECT_EQ(o->connect(o), XQS_UNAVAILABLE);
  std::vector<xqk::JournalLine> lines = xqk::journalLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, 4);
  EXPECT_EQ(lines[0].text, "XQGCSDRIVER: Could not load XQGCS extension");
  xqk::clearFaults();
  EXPECT_EQ(o->connect(o), 0u);
  EXPECT_EQ(o->connect(o), 0u);
  EXPECT_EQ(kernelCalls("ext.load xqgcs"), 2);  // the failed load and one kept for every later connect
}

TEST_F(UfsObjectTest, ASecondConnectReplacesTheClient) {
  XQUFS* o = connected();
  const int64_t from = mark();
  EXPECT_EQ(o->connect(o), 0u);
  EXPECT_EQ(store->liveClients(), 1);
  // The old client is destroyed as the last step, once the new connection stands, so there is
  // always one to fall back on.
  EXPECT_EQ(ops(from).back(), XQGCS_OP_DESTROY_CLIENT);
  // A second connect that fails keeps the first connection.
  store->failOperation(XQGCS_OP_CONNECT, 1, 9, false);
  EXPECT_EQ(o->connect(o), XQUFS_CONNECT_FAILED);
  // The one client left is the earlier one, since the failed attempt's client is gone; the listing
  // below shows that it still works.
  EXPECT_EQ(store->liveClients(), 1);
  XQUFSDirectoryListing listing{};
  EXPECT_EQ(o->listDirectory(o, "", 0, &listing), 0u);
  o->releaseDirectoryListing(o, &listing);
}

}  // namespace
