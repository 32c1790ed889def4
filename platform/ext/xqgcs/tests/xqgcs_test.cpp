// The in-memory GCS store and the queues of plain items: what the GCS driver
// relies on of them.
#include <gmock/gmock.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqequ.h"
#include "xqgcs.h"

using namespace xq;
using ::testing::ElementsAre;

namespace {

// Exercises the in-memory store from both sides: the client calls a driver would make, and the
// control table that plants objects, scripts failures and holds writes. Each test starts from an
// emptied store with one usable bucket, "b", and a connected client. The last test turns to the
// queue extension and checks how a queue treats items that are bare integers.
class GcsStandInTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XQGCSExt*>(load(U"xqgcs"));
    ASSERT_NE(ext, nullptr);
    store = ext->control;
    // The store is one static shared by the whole process, so buckets, scripts and log entries of
    // an earlier test would still be there without this.
    store->reset();
    store->setBucket("b", XQGCS_BUCKET_OK);
    c = ext->createClient(ext, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->initialise(c, 20, 0, nullptr), 0u);
    ASSERT_EQ(c->connect(c, 0, XQGCS_KEY_GIVEN, "k", 1, &handle, &state, 0, nullptr, 0), 0u);
  }
  void TearDown() override {
    destroyObject(c);
    destroyObject(ext);
    KernelTest::TearDown();
  }
  XQ_EXT_S* load(const char32_t* name) {
    int64_t n = 0;
    while (name[n]) ++n;
    return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), n, nullptr);
  }
  std::vector<std::string> names(const char* prefix) {
    XQGCSItem* items = nullptr;
    int64_t count = 0;
    XQStatus status = 0;
    EXPECT_EQ(c->list(c, handle, "b", 1, &items, &count, 0, &status, 0, nullptr, prefix ? 1 : 0, prefix,
                      prefix ? static_cast<int64_t>(std::strlen(prefix)) : 0, 0),
              0u);
    std::vector<std::string> out;
    for (int64_t i = 0; i < count; ++i) out.push_back(items[i].name);
    // The names were copied into strings above, so the listing can be given back before they are
    // compared.
    EXPECT_EQ(c->freeItems(c, items, count, 0, nullptr, 0), 0u);
    return out;
  }

  XQGCSExt* ext = nullptr;
  const XQGCSControl* store = nullptr;
  XQGCSClient* c = nullptr;
  int32_t handle = -1;
  int32_t state = 0;
};

TEST_F(GcsStandInTest, ListingsAreInNameOrderUnderThePrefix) {
  // Planted out of order on purpose. "b" sorts before "b/1" because it is a leading part of it,
  // yet the prefix "b/" must leave it out.
  for (const char* n : {"b/2", "a/1", "b/1", "c", "b"}) store->putObject("b", n, "x", 1, 0, 0);
  EXPECT_THAT(names(nullptr), ElementsAre("a/1", "b", "b/1", "b/2", "c"));
  EXPECT_THAT(names("b/"), ElementsAre("b/1", "b/2"));
  store->setUnknownPrefix("zz");
  XQGCSItem* items = nullptr;
  int64_t count = 0;
  XQStatus status = 0;
  EXPECT_EQ(c->list(c, handle, "b", 1, &items, &count, 0, &status, 0, nullptr, 1, "zz", 2, 0), XQGCS_CALL_FAILED);
  EXPECT_EQ(status, XQGCS_STATUS_UNKNOWN_PREFIX);
}

TEST_F(GcsStandInTest, ReadsTakeAStartAndAnInOutLength) {
  store->putObject("b", "o", "0123456789", 10, 0, 0);
  // The object holds 10 bytes. Asking for 4 from 8 leaves only 2 to give, and a start at or past
  // the end succeeds with a length of 0 rather than failing.
  const struct {
    uint64_t start;
    int64_t wanted;
    std::string got;
  } cases[] = {{0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {42, 1, ""}};
  for (const auto& k : cases) {
    char buf[8] = {};
    void* dest = buf;
    int64_t len = k.wanted;
    XQStatus status = 0;
    EXPECT_EQ(c->read(c, handle, "b", 1, "o", 1, &dest, &len, &status, 0, nullptr, 32, k.start, 0), 0u);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), k.got) << k.start;
  }
}

TEST_F(GcsStandInTest, AWrittenObjectAppearsAtTheCloseAndScriptedFailuresHitTheirCall) {
  int32_t wh = 0;
  XQStatus status = 0;
  ASSERT_EQ(c->openWrite(c, handle, &wh, 1, "b", 1, "new", 3, &status, 0, nullptr, 0), 0u);
  // Lets one write pass and fails the second, once only. The third write therefore succeeds on the
  // same handle, and the refused "cd" is missing from the finished object.
  store->failOperation(XQGCS_OP_WRITE, 2, 0x77, false);
  EXPECT_EQ(c->write(c, handle, wh, "ab", 2, &status, 0, nullptr, 0), 0u);
  EXPECT_FALSE(store->getObject("b", "new", nullptr, 0, nullptr));
  EXPECT_EQ(c->write(c, handle, wh, "cd", 2, &status, 0, nullptr, 0), XQGCS_CALL_FAILED);
  EXPECT_EQ(status, 0x77u);
  EXPECT_EQ(c->write(c, handle, wh, "ef", 2, &status, 0, nullptr, 0), 0u);
  EXPECT_EQ(c->closeWrite(c, handle, wh, &status, 0, nullptr, 0), 0u);
  char buf[8] = {};
  int64_t len = 0;
  ASSERT_TRUE(store->getObject("b", "new", buf, sizeof buf, &len));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "abef");
  XQGCSCall last{};
  // Control calls such as getObject are not logged, so the last entry is still the close.
  ASSERT_TRUE(store->callAt(store->callCount() - 1, &last));
  EXPECT_EQ(last.op, XQGCS_OP_CLOSE_WRITE);
  EXPECT_EQ(last.writeHandle, wh);
}

TEST_F(GcsStandInTest, HeldWritesWaitUntilTheControlReleasesThem) {
  int32_t wh = 0;
  XQStatus status = 0;
  ASSERT_EQ(c->openWrite(c, handle, &wh, 1, "b", 1, "held", 4, &status, 0, nullptr, 0), 0u);
  store->holdWrites(true);
  std::atomic<int> done{0};
  std::thread writer([&] {
    for (int i = 0; i < 2; ++i) {
      c->write(c, handle, wh, "x", 1, nullptr, 0, nullptr, 0);
      ++done;
    }
  });
  // Returns once the writer thread is parked inside its first write, which makes the zero below
  // certain rather than a matter of timing.
  store->awaitHeldWrites(1);
  EXPECT_EQ(done.load(), 0);
  store->releaseWrites(1);
  // The single permit covers one write at most; lifting the hold lets the other through, and
  // without it the join could wait forever.
  store->holdWrites(false);
  writer.join();
  EXPECT_EQ(done.load(), 2);
}

TEST_F(GcsStandInTest, AQueueOfPlainItemsLeavesThemAloneWhenReleased) {
  auto* equ = reinterpret_cast<XQEquExt*>(load(U"xqequ"));
  ASSERT_NE(equ, nullptr);
  XQEquQueueParms p{};
  p.version = XQEQU_PARMS_VERSION;
  p.itemKind = XQEQU_ITEMS_PLAIN;
  p.capacityHint = XQEQU_CAPACITY_HINT;
  EXPECT_EQ(equ->createFromParms(equ, nullptr, nullptr, "none"), nullptr);
  XQQueueObj* q = equ->createFromParms(equ, &p, nullptr, "plain");
  ASSERT_NE(q, nullptr);
  int items[3] = {1, 2, 3};
  for (int& i : items) ASSERT_EQ(q->put(q, 0, &i, 1), 0u);
  // Shutdown stops further puts but leaves queued items to be taken, oldest first.
  ASSERT_EQ(q->shutdown(q, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(q->put(q, 0, &items[0], 1), XQS_UNSUPPORTED);
  EXPECT_EQ(q->take(q, 0, 1), &items[0]);
  // Released with two plain items still in it: they are not kernel objects.
  releaseObject(q);
  EXPECT_THAT(items, ElementsAre(1, 2, 3));
  destroyObject(equ);
}

}  // namespace
