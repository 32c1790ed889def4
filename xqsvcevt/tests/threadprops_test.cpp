// Thread-local event properties on several kernel threads.
#include <algorithm>
#include <barrier>
#include <thread>

#include "svcevt_fixture.h"

using namespace xq;
using namespace svctest;

namespace {

class ThreadPropsTest : public SvcEventTest {
 protected:
  void SetUp() override {
    SvcEventTest::SetUp();
    ASSERT_NE(load(), nullptr);
  }
  // The calling thread's dictionary, read through the kernel.
  XQDictionaryObj* mine() {
    XQThread* t = service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h);
    void* v = nullptr;
    if (!t || !ext->tlsCreated) return nullptr;
    EXPECT_EQ(slotFn<ThreadTLSGetFn>(t, THREAD_TLS_GET)(t, ext->tlsSlot, &v), 0u);
    return static_cast<XQDictionaryObj*>(v);
  }
  std::string property(XQDictionaryObj* d, const char* key) {
    void* v = nullptr;
    return d && d->get(d, key, -1, &v) ? svcevt_text(v) : "<absent>";
  }
  // The two setters can leave different string classes behind. An XQCLASS_STRING holds XQChar text
  // and is converted, while the other kind is taken as UTF-8 bytes.
  static std::string svcevt_text(void* s) {
    auto* o = static_cast<XQStringObj*>(s);
    if (xqobj::isClass(s, XQCLASS_STRING))
      return xqtest::utf8(static_cast<const XQChar*>(o->text), static_cast<size_t>(o->length));
    return std::string(static_cast<const char*>(o->text), static_cast<size_t>(o->length));
  }
};

TEST_F(ThreadPropsTest, SetClearSetReusesTheThreadsDictionary) {
  EXPECT_EQ(ext->clearThreadProperties(ext), 0u);  // before any set
  ASSERT_EQ(ext->setThreadProperty(ext, X(U"uri"), 3, X(U"/a"), 2), 0u);
  ASSERT_EQ(ext->setThreadU8Property(ext, "correlator", 10, "c-1", 3), 0u);
  // The address is kept because the point is identity: after a clear and another set, the same
  // object must be in the slot, emptied and filled again.
  XQDictionaryObj* first = mine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(property(first, "uri"), "/a");
  EXPECT_EQ(property(first, "correlator"), "c-1");
  ASSERT_EQ(ext->clearThreadProperties(ext), 0u);
  EXPECT_EQ(first->count(first), 0);
  ASSERT_EQ(ext->setThreadProperty(ext, X(U"uri"), 3, X(U"/b"), 2), 0u);
  EXPECT_EQ(mine(), first);
  EXPECT_EQ(property(first, "uri"), "/b");
}

TEST_F(ThreadPropsTest, APropertyIsAbsentOnAnotherThread) {
  ASSERT_EQ(ext->setThreadProperty(ext, X(U"uri"), 3, X(U"/mine"), 5), 0u);
  std::string seen;
  // The slot already exists from the set above, so what is tested is that the other thread finds
  // no dictionary of its own in it.
  std::thread([&] {
    xqk::adoptThread("other");
    seen = property(mine(), "uri");
    xqk::releaseThread();
  }).join();
  EXPECT_EQ(seen, "<absent>");
}

TEST_F(ThreadPropsTest, AThreadThatIsNoKernelThreadIsRefused) {
  XQStatus set = 0, setU8 = 0, clear = 0;
  // This thread is deliberately not adopted by the kernel. The statuses are checked after the
  // join, and the slot must still be uncreated, so the refusal comes before any set-up.
  std::thread([&] {
    set = ext->setThreadProperty(ext, X(U"a"), 1, X(U"b"), 1);
    setU8 = ext->setThreadU8Property(ext, "a", 1, "b", 1);
    clear = ext->clearThreadProperties(ext);
  }).join();
  EXPECT_EQ(set, XQS_INVALID);
  EXPECT_EQ(setU8, XQS_INVALID);
  EXPECT_EQ(clear, XQS_INVALID);
  EXPECT_EQ(ext->tlsCreated, 0);
}

TEST_F(ThreadPropsTest, ConcurrentFirstSetsCreateTheSlotOnce) {
  xqk::clearCaptures();
  constexpr int kThreads = 8;
  // Holds all eight threads until the last has arrived, so that their first sets meet while the
  // slot does not exist yet.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  // Starts at 1, so a result that was never written would not pass for success.
  std::vector<XQStatus> results(kThreads, 1);
  std::vector<std::string> values(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      xqk::adoptThread("setter");
      start.arrive_and_wait();
      const std::string v = "v" + std::to_string(i);
      results[i] = ext->setThreadU8Property(ext, "k", 1, v.data(), static_cast<int64_t>(v.size()));
      // Read on the setting thread before it leaves the kernel, because its dictionary goes away
      // with it.
      values[i] = property(mine(), "k");
      xqk::releaseThread();
    });
  for (auto& t : threads) t.join();
  const auto calls = xqk::callLog();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "tls.create"), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0u);
    EXPECT_EQ(values[i], "v" + std::to_string(i));
  }
}

TEST_F(ThreadPropsTest, TheDictionaryIsReleasedWhenTheThreadEnds) {
  // The slot exists first, so that only the thread's dictionary is counted.
  ASSERT_EQ(ext->setThreadProperty(ext, X(U"x"), 1, X(U"y"), 1), 0u);
  // Taken after the first set, so the slot and the main thread's dictionary are part of the
  // baseline. The new thread must raise the count while it runs and bring it back on release.
  const size_t blocks = xqk::liveBlocks();
  std::thread([&] {
    xqk::adoptThread("short-lived");
    EXPECT_EQ(ext->setThreadProperty(ext, X(U"uri"), 3, X(U"/gone"), 5), 0u);
    EXPECT_GT(xqk::liveBlocks(), blocks);
    xqk::releaseThread();
  }).join();
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(ThreadPropsTest, ASlotThatCannotBeCreatedIsLoggedOnTheRootLogger) {
  xqk::clearCaptures();
  xqk::failFactory("xqTLSCreate");
  EXPECT_EQ(ext->setThreadProperty(ext, X(U"a"), 1, X(U"b"), 1), XQS_NOMEM);
  std::vector<xqk::LogEvent> root;
  // An empty logger name stands for the root logger. Two error records are expected, the message
  // first and the status second.
  for (const auto& e : xqk::logEvents())
    if (e.logger.empty() && e.level == XQ_LOG_ERROR) root.push_back(e);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].text, "xqSvcEvent: Could not create thread local storage slot.");
  EXPECT_EQ(root[1].status, XQS_NOMEM);
  // A later set creates it.
  EXPECT_EQ(ext->setThreadProperty(ext, X(U"a"), 1, X(U"b"), 1), 0u);
}

}  // namespace
