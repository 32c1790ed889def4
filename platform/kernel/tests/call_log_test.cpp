// The stand-in kernel's call log and thread morph under long runs of calls:
// each morph and each pool is logged under its own name, an adopted thread's
// record starts clean every time, threads that morph and end are kernel
// threads only inside their morph, an armed fault still fires after many calls, and the log
// stops growing at its limit until the captures are cleared.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

class CallLogTest : public xqtest::KernelTest {
 protected:
  XQStatus morph(XQMorphContext* ctx, const char* name) {
    return service<ThreadMorphFn>(h, K_THREAD_MORPH)(h, ctx, 0, name);
  }
  void unmorph(XQMorphContext* ctx) { service<ThreadUnmorphFn>(h, K_THREAD_UNMORPH)(h, ctx); }
  XQThread* current() { return service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h); }
};

// A caller may morph under changing names, even from one buffer it rewrites.
TEST_F(CallLogTest, EachMorphIsLoggedUnderTheNameItGave) {
  char name[16];
  std::vector<std::string> want;
  xqk::clearCaptures();
  for (const char* text : {"plov thread", "plov thread", "worker", "plov thread", "", "plov threads"}) {
    std::strcpy(name, text);
    XQMorphContext ctx{};
    ASSERT_EQ(morph(&ctx, name), 0u) << text;
    unmorph(&ctx);
    want.push_back(std::string("thread.morph ") + text);
    want.push_back("thread.unmorph");
  }
  XQMorphContext ctx{};
  ASSERT_EQ(morph(&ctx, nullptr), 0u);
  unmorph(&ctx);
  want.push_back("thread.morph ");
  want.push_back("thread.unmorph");
  EXPECT_EQ(xqk::callLog(), want);
}

TEST_F(CallLogTest, AnAdoptedThreadStartsWithoutTheHandlersOfTheLastAdoption) {
  for (int round = 0; round < 3; ++round) {
    XQMorphContext ctx{};
    ASSERT_EQ(morph(&ctx, "plov thread"), 0u);
    XQThread* t = current();
    ASSERT_NE(t, nullptr);
    // The depth a push returns counts the handlers on the thread.
    EXPECT_EQ(slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER)(t, nullptr, nullptr, nullptr),
              reinterpret_cast<void*>(1))
        << "round " << round;
    slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER)(t, nullptr, nullptr, nullptr);
    unmorph(&ctx);
    EXPECT_EQ(current(), nullptr) << "the morph that adopted the thread releases it";
  }
}

// Threads that morph and end, more of them than the kernel lists for the
// morph's fast path: each is a kernel thread only inside its morph, and the
// records they leave go with shut-down.
TEST_F(CallLogTest, ThreadsThatMorphAndEndAreKernelThreadsOnlyInsideTheirMorph) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 100; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        XQMorphContext ctx{};
        if (morph(&ctx, round % 2 ? "plov thread" : "other") != 0 || !current()) ++wrong;
        unmorph(&ctx);
        if (current()) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  XQMorphContext ctx{};
  ASSERT_EQ(morph(&ctx, "plov thread"), 0u);
  EXPECT_NE(current(), nullptr);
  unmorph(&ctx);
  EXPECT_EQ(current(), nullptr);
}

// Threads that morph at the same time, while the log grows, each leave
// every entry of theirs.
TEST_F(CallLogTest, ThreadsMorphingAtOnceLoseNoEntry) {
  xqk::clearCaptures();
  constexpr int kThreads = 4, kRounds = 5000;
  const char* names[kThreads] = {"plov thread", "worker 1", "worker 2", "worker 3"};
  std::vector<std::thread> threads;
  for (const char* name : names)
    threads.emplace_back([&, name] {
      for (int round = 0; round < kRounds; ++round) {
        XQMorphContext ctx{};
        morph(&ctx, name);
        unmorph(&ctx);
      }
    });
  for (std::thread& t : threads) t.join();
  std::map<std::string, int> seen;
  for (const std::string& call : xqk::callLog()) ++seen[call];
  std::map<std::string, int> want{{"thread.unmorph", kThreads * kRounds}};
  for (const char* name : names) want[std::string("thread.morph ") + name] = kRounds;
  EXPECT_EQ(seen, want);
}

// Pools are made and dropped under names of their own, also from one buffer
// the caller rewrites, and each is logged under the name it was given.
TEST_F(CallLogTest, EachPoolIsLoggedUnderTheNameItGave) {
  xqk::clearCaptures();
  char name[32];
  std::vector<std::string> want;
  for (const char* text : {"ZELMessage pool", "ZELResponse pool", "ZELMessage pool", "ZELMessage poo", "x"}) {
    std::strcpy(name, text);
    XQPool* p = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name);
    ASSERT_NE(p, nullptr) << text;
    destroyObject(p);
    want.push_back(std::string("pool.create ") + text);
    want.push_back(std::string("pool.destroy ") + text);
  }
  EXPECT_EQ(xqk::callLog(), want);
}

// Records of dropped pools serve the next pools: pools that live together
// and go in another order than they came still go under their own names.
TEST_F(CallLogTest, PoolsThatLiveTogetherGoUnderTheirOwnNames) {
  auto create = [&](const char* name) { return service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name); };
  xqk::clearCaptures();
  std::vector<std::string> want;
  for (auto [first, second] : {std::pair{"first", "second"}, std::pair{"second", "first"}, std::pair{"third", "first"}}) {
    XQPool* a = create(first);
    XQPool* b = create(second);
    ASSERT_TRUE(a && b);
    destroyObject(a);
    destroyObject(b);
    const std::string created = "pool.create ", destroyed = "pool.destroy ";
    want.insert(want.end(), {created + first, created + second, destroyed + first, destroyed + second});
  }
  EXPECT_EQ(xqk::callLog(), want);
}

TEST_F(CallLogTest, AnArmedMorphFaultFiresAfterManyCalls) {
  for (int i = 0; i < 1000; ++i) {
    XQMorphContext ctx{};
    ASSERT_EQ(morph(&ctx, "plov thread"), 0u);
    unmorph(&ctx);
  }
  xqk::failFactory("xqThreadMorph", 3);
  std::vector<XQStatus> seen;
  for (int i = 0; i < 4; ++i) {
    XQMorphContext ctx{};
    seen.push_back(morph(&ctx, "plov thread"));
    if (seen.back() == 0) unmorph(&ctx);
  }
  EXPECT_EQ(seen, (std::vector<XQStatus>{0, 0, XQS_UNAVAILABLE, 0}));
  EXPECT_EQ(current(), nullptr);
}

TEST_F(CallLogTest, TheLogKeepsItsFirstEntriesUpToItsLimitUntilCleared) {
  xqk::clearCaptures();
  XQMorphContext ctx{};
  for (size_t i = 0; i < xqk::kCallLogLimit / 2 + 5; ++i) {
    morph(&ctx, "plov thread");
    unmorph(&ctx);
  }
  std::vector<std::string> calls = xqk::callLog();
  ASSERT_EQ(calls.size(), xqk::kCallLogLimit);
  EXPECT_EQ(calls.front(), "thread.morph plov thread");
  EXPECT_EQ(calls.back(), "thread.unmorph");
  xqk::clearCaptures();
  morph(&ctx, "again");
  unmorph(&ctx);
  EXPECT_EQ(xqk::callLog(), (std::vector<std::string>{"thread.morph again", "thread.unmorph"}));
}

}  // namespace
