// The compiled-pattern cache: ids and their counts, the queue of the 100
// most recently used records and its evictions, debug records, and the
// rule that a compiled pattern lives and dies with its own interpreter,
// also with several instances on several threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xqeprx_fixture.h"

namespace {

using namespace xqtest;

std::string nth(int i) { return "m/p" + std::to_string(i) + "(x)?/"; }

TEST_F(XqeprxTest, TheSameTextGivesTheSameIdAndStaysCachedWithoutUsers) {
  const int32_t id = hold("m/a(b)c/   ");
  ASSERT_GT(id, 0);
  EXPECT_EQ(hold("m/a(b)c/"), id);
  XQEPrxInfo* rec = record(id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->refCount, 2);
  // A match by text takes a reference and gives it back at its end.
  EXPECT_EQ(match("m/a(b)c/", "xabc").result, 1);
  EXPECT_EQ(rec->refCount, 2);
  EXPECT_EQ(ext->ops->free(ext, id), 0);
  EXPECT_EQ(ext->ops->free(ext, id), 0);
  EXPECT_EQ(rec->refCount, 0);
  // No users, still queued: the text finds it again.
  EXPECT_EQ(record(id), rec);
  EXPECT_EQ(queued(rec), 1);
  EXPECT_EQ(hold("m/a(b)c/"), id);
  EXPECT_EQ(rec->refCount, 1);
  ext->ops->free(ext, id);
}

TEST_F(XqeprxTest, UnknownIdsChangeNothing) {
  const int32_t id = hold("m/a/");
  const int before = tracked();
  for (int32_t bad : {0, -1, id + 7, 9999}) {
    EXPECT_EQ(ext->ops->free(ext, bad), 0) << bad;
    EXPECT_EQ(match(bad, "", "a").status, PRX_BAD_ID) << bad;
    EXPECT_EQ(info(bad, 0).status, PRX_BAD_ID) << bad;
    EXPECT_EQ(substitute(bad, "", "a").status, PRX_BAD_ID) << bad;
  }
  EXPECT_EQ(tracked(), before);
  EXPECT_EQ(record(id)->refCount, 1);
  ext->ops->free(ext, id);
}

// The queue keeps the 100 most recently used records. A record without
// users leaves it freed; a held one leaves it and stays usable by its id.
TEST_F(XqeprxTest, TheLeastRecentlyUsedRecordIsEvicted) {
  const int32_t held = hold(nth(0));
  std::vector<int32_t> ids = {held};
  for (int i = 1; i < 100; ++i) {
    ids.push_back(hold(nth(i)));
    ext->ops->free(ext, ids.back());
  }
  ASSERT_EQ(ext->queue.count, 100);
  // Looking up p1 again makes it the most recent: p2 becomes the second oldest.
  EXPECT_EQ(parse(nth(1)).id, ids[1]);

  // The 101st evicts the oldest, p0, which is held: it only leaves the queue.
  const int32_t p100 = hold(nth(100));
  ext->ops->free(ext, p100);
  XQEPrxInfo* p0 = record(held);
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(queued(p0), 0);
  EXPECT_EQ(ext->queue.count, 100);

  // Used by its id it is the most recent again, and evicts the oldest,
  // p2, which has no users: untracked and freed.
  const size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(match(held, "", "p0x"), (Matched{1, 0, 1, 1, 3, 3, 1}));
  EXPECT_EQ(queued(p0), 1);
  EXPECT_EQ(record(ids[2]), nullptr);
  EXPECT_EQ(info(ids[2], 0).status, PRX_BAD_ID);
  EXPECT_LT(xqk::liveBlocks(), blocks);
  EXPECT_NE(record(ids[1]), nullptr);
  EXPECT_NE(record(ids[3]), nullptr);
  EXPECT_EQ(ext->queue.count, 100);
  ext->ops->free(ext, held);
}

TEST_F(XqeprxTest, DebugRecordsAreNeverFoundByTextAndGoAtTheirLastFree) {
  const int32_t cached = hold("m/d(e)/");
  const int32_t debug = hold("m/d(e)/", nullptr, true);
  ASSERT_GT(debug, 0);
  EXPECT_NE(debug, cached);
  XQEPrxInfo* rec = record(debug);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->interp, &ext->debug);
  EXPECT_EQ(queued(rec), 0);
  EXPECT_EQ(hold("m/d(e)/"), cached);
  ext->ops->free(ext, debug);
  EXPECT_EQ(record(debug), nullptr);

  // A debug match or substitution by text leaves nothing behind.
  const int before = tracked();
  XQEPrxRequest req{};
  const std::string subject = "xde";
  aim(req, 0, "m/(e)/", subject);
  req.debug = 1;
  EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 1);
  EXPECT_EQ(req.matchPosBytes, 3);
  char out[8];
  req.pattern = "s/e/E/";
  req.patternBytes = 6;
  req.output = out;
  req.outputCap = sizeof out;
  req.replacements = -1;
  EXPECT_EQ(ext->ops->substitute(ext, nullptr, &req), 0u);
  EXPECT_EQ(std::string(out, static_cast<size_t>(req.outputBytes)), "xdE");
  EXPECT_EQ(tracked(), before);
  EXPECT_EQ(listed(&ext->debug), 0);
  ext->ops->free(ext, cached);
  ext->ops->free(ext, cached);
}

// A busy "XQEPrxRes Lock" never blocks or fails a call: records simply do
// not enter the queue, and one without users goes at its last free.
TEST_F(XqeprxTest, ABusyQueueLockOnlyCostsTheRecencyOrder) {
  xqk::setLocksBusy(true);
  const int32_t id = hold("m/(busy)/");
  ASSERT_GT(id, 0);
  XQEPrxInfo* rec = record(id);
  EXPECT_EQ(queued(rec), 0);
  EXPECT_EQ(match(id, "", "so busy").posBytes, 4);
  EXPECT_EQ(substitute(id, "", "busy").status, 0u);
  ext->ops->free(ext, id);
  EXPECT_EQ(record(id), nullptr);
  // Compiled by a match by text, it stays tracked without users and is
  // found again by the next one.
  const int before = tracked();
  EXPECT_EQ(match("m/idle/", "idle").result, 1);
  EXPECT_EQ(tracked(), before + 1);
  EXPECT_EQ(match("m/idle/", "not").result, 0);
  EXPECT_EQ(tracked(), before + 1);
  xqk::setLocksBusy(false);
}

TEST_F(XqeprxTest, InstancesNeverShareACompiledPattern) {
  XQEPrxInstance* a = ext->createInstance(ext, nullptr, nullptr);
  XQEPrxInstance* b = ext->createInstance(ext, nullptr, nullptr);
  const std::string text = "m/(\\w+)@(\\w+)/";
  const int32_t onA = hold(text, a);
  const int32_t onB = hold(text, b);
  const int32_t shared = hold(text);
  EXPECT_NE(onA, onB);
  EXPECT_NE(onA, shared);
  EXPECT_EQ(record(onA)->interp, a->interp);
  EXPECT_EQ(record(onB)->interp, b->interp);
  EXPECT_EQ(record(shared)->interp, &ext->normal);
  EXPECT_EQ(hold(text, a), onA);
  EXPECT_EQ(record(onA)->refCount, 2);
  // By id the pattern runs on its own interpreter, whichever instance asks.
  EXPECT_EQ(match(onA, "", "me@host", b).lastGroup, 2);
  xq::destroyObject(a);
  EXPECT_EQ(record(onA), nullptr);
  EXPECT_EQ(match(onA, "", "me@host", b).status, PRX_BAD_ID);
  EXPECT_EQ(match(onB, "", "me@host", b).result, 1);
  xq::destroyObject(b);
  ext->ops->free(ext, shared);
}

// A call on one interpreter that evicts another interpreter's record only
// untracks it; that interpreter's next call, or its purge, frees it.
TEST_F(XqeprxTest, EvictionsLeaveAnotherInterpretersRecordToIt) {
  for (bool destroyFirst : {false, true}) {
    XQEPrxInstance* a = ext->createInstance(ext, nullptr, nullptr);
    const int32_t mine = hold("m/mine/", a);
    XQEPrxInfo* rec = record(mine);
    ext->ops->free(ext, mine);
    for (int i = 0; i < 100; ++i) parse(nth(1000 + i));
    EXPECT_EQ(record(mine), nullptr);
    ASSERT_EQ(listed(a->interp), 1);
    EXPECT_EQ(a->interp->records, rec);
    EXPECT_EQ(rec->pendingFree, 1);
    if (!destroyFirst) {
      EXPECT_EQ(match("m/other/", "other", a).result, 1);
      // The list holds the new record only.
      ASSERT_EQ(listed(a->interp), 1);
      EXPECT_EQ(a->interp->records->pendingFree, 0);
      EXPECT_EQ(record(a->interp->records->patternId), a->interp->records);
    }
    xq::destroyObject(a);
  }
  xq::destroyObject(ext);
  ext = nullptr;
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

// A call by id runs the record the id names now. An instance's record used
// by id, given back and then evicted (by a call on another interpreter,
// which leaves it to the instance, or by the instance itself, which frees
// it) loses its id; a new record that takes the id and is the most recently
// used one is what the instance's next call by that id runs.
TEST_F(XqeprxTest, AnIdTakenByANewRecordRunsTheNewRecord) {
  for (bool evictedByOwnInterp : {false, true}) {
    SCOPED_TRACE(evictedByOwnInterp ? "evicted by the instance" : "evicted by another interpreter");
    XQEPrxInstance* a = ext->createInstance(ext, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    const int32_t id = hold("m/(old)/", a);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(match(id, "", "old", a).result, 1);
    ext->ops->free(ext, id);
    for (int i = 0; i < 100; ++i) parse(nth(3000 + i), evictedByOwnInterp ? a : nullptr);
    ASSERT_EQ(record(id), nullptr);
    const int32_t again = hold("m/(new)/", evictedByOwnInterp ? a : nullptr);
    ASSERT_EQ(again, id);  // the tracker gives the freed index out again
    EXPECT_EQ(match(id, "", "a new b", a), (Matched{1, 0, 3, 3, 3, 3, 1}));
    EXPECT_EQ(match(id, "", "old", a), (Matched{0, 0, 0, 0, 0, 0, 0}));
    ext->ops->free(ext, again);
    xq::destroyObject(a);
  }
}

// Several instances on several threads parse, match, substitute and free
// overlapping pattern texts (so that their calls evict each other's
// records) while other instances come and go.
TEST_F(XqeprxTest, InstancesOnThreadsKeepTheirPatternsWhileOthersComeAndGo) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&, t] {
      xqk::adoptThread("worker " + std::to_string(t));
      XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
      const std::string subject = "key" + std::to_string(t) + "=value";
      for (int i = 0; i < kRounds && inst; ++i) {
        const std::string text = "m/(key" + std::to_string(t) + ")=(\\w+)|p" + std::to_string(i) + "/";
        XQEPrxRequest req{};
        const int32_t id = parseWith(ext, req, text.data(), static_cast<int64_t>(text.size()), inst).id;
        // Matches by id after the first take the record as the instance
        // left it, without a lock, while other threads move the queue.
        for (int k = 0; k < 3; ++k) {
          const Matched m = match(id, "", subject, inst);
          failures += m != Matched{1, 0, 1, 1, static_cast<int64_t>(subject.size()),
                                   static_cast<int64_t>(subject.size()), 2};
        }
        const Matched g = info(id, 2);
        failures += g.posBytes != 6 || g.lenBytes != 5;
        failures += substitute(0, "s/(\\w+)=(\\w+)/$2=$1/", subject, -1, 64, inst).output !=
                    "value=key" + std::to_string(t);
        ext->ops->free(ext, id);
      }
      if (inst) xq::destroyObject(inst);
      failures += inst == nullptr;
      xqk::releaseThread();
    });
  }
  threads.emplace_back([&] {
    xqk::adoptThread("churn");
    for (int round = 0; round < 200 && (round < 5 || !stop); ++round) {
      XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
      for (int i = 0; i < 30; ++i) {
        const std::string text = nth(round * 30 + i);
        failures += match(text, "p" + std::to_string(round * 30 + i) + "x", inst).result != 1;
      }
      xq::destroyObject(inst);
    }
    xqk::releaseThread();
  });
  for (int t = 0; t < kWorkers; ++t) threads[t].join();
  stop = true;
  threads.back().join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(listed(&ext->debug), 0);
}

}  // namespace
