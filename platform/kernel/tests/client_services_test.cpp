// Services of the stand-in kernel that a process booting it relies on.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Boots a kernel through the fixture for each test and drives its services the way a client does,
// by fetching a function from the handle or from an object's slot table and calling it. Pools are
// checked by the kernel's count of live blocks, events by the state they report, and the journal
// by a device that collects the lines it is given. Further tests cover nested thread morphs and
// message lookup through a locale. Objects are destroyed inside the tests, since some of the
// checks look at what destruction leaves behind.
class ClientServices : public xqtest::KernelTest {
 protected:
  XQPool* pool(const char* name) { return service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name); }
  void* alloc(XQPool* p, size_t n) { return slotFn<PoolAllocFn>(p, POOL_ALLOC)(p, n, 0); }
};

TEST_F(ClientServices, KernelFreeTakesABlockOfAnyPoolOnce) {
  XQPool* a = pool("a");
  void* block = alloc(a, 32);
  // Taken after the allocation, so the free alone must lower the count by one.
  const size_t live = xqk::liveBlocks();
  service<FreeFn>(h, K_FREE)(h, block);
  EXPECT_EQ(xqk::liveBlocks(), live - 1);
  destroyObject(a);  // would free the block a second time if the pool still held it
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(ClientServices, PoolEmptyAndEventTest) {
  XQPool* p = pool("p");
  alloc(p, 8);
  alloc(p, 8);
  // Emptying drops both blocks at once but not the pool, which must still serve the next
  // allocation.
  EXPECT_EQ(slotFn<PoolEmptyFn>(p, POOL_EMPTY)(p), 0u);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
  EXPECT_NE(alloc(p, 8), nullptr);  // the pool stays usable
  destroyObject(p);

  XQEvent* e = service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, nullptr, "e");
  // Starts at a value the event never reports here, so the 0 expected below must have been written
  // by the test call.
  uint32_t state = 7;
  EXPECT_EQ(slotFn<EventTestFn>(e, EVENT_TEST)(e, &state), 0u);
  EXPECT_EQ(state, 0u);
  slotFn<EventPostFn>(e, EVENT_POST)(e, 1);
  slotFn<EventTestFn>(e, EVENT_TEST)(e, &state);
  EXPECT_EQ(state, 1u);
  slotFn<EventResetFn>(e, EVENT_RESET)(e);
  slotFn<EventTestFn>(e, EVENT_TEST)(e, &state);
  EXPECT_EQ(state, 0u);
  destroyObject(e);
}

// The journal gets the address of this object as its device, so the slot table has to stay the
// first member. The callbacks get the same address back and cast it to reach the members behind
// the table.
struct Device {
  void* slot[IO_WORDS] = {};
  std::vector<std::pair<std::u32string, int>> lines;
  int flushes = 0;
};

TEST_F(ClientServices, JournalWithADevicePrintsThroughIt) {
  Device d;
  // The unary plus turns the lambda into a plain function pointer, which the cast needs; a lambda
  // with captures would not convert. The length counts characters, not bytes.
  d.slot[IO_WRITE_LINE] = reinterpret_cast<void*>(+[](void* dev, const XQChar* t, int64_t n, int32_t level) -> XQStatus {
    static_cast<Device*>(dev)->lines.emplace_back(std::u32string(reinterpret_cast<const char32_t*>(t), n), level);
    return 0;
  });
  d.slot[IO_FLUSH] = reinterpret_cast<void*>(+[](void* dev) -> XQStatus {
    ++static_cast<Device*>(dev)->flushes;
    return 0;
  });
  void* attr[JNL_ATTR_WORDS] = {};
  attr[JNL_ATTR_IO] = &d;
  XQJnl* j = service<JnlCreateFn>(h, K_JNL_CREATE)(h, attr, nullptr, "with device");
  xqk::addMessage(0x9A0FF201, "status %d");
  xqlStatusToJnl(j, XQ_SEV_WARNING, 0x9A0FF201, 5);
  xqlMessageToJnl(j, XQ_SEV_ERROR, wide(U"text"), 0);
  // One line for each of the two calls: the warning arrives with its argument filled in and level
  // 3, the error with its text as given and level 4.
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0], std::make_pair(std::u32string(U"status 5"), 3));
  EXPECT_EQ(d.lines[1], std::make_pair(std::u32string(U"text"), 4));
  EXPECT_EQ(slotFn<JnlFlushFn>(j, JNL_FLUSH)(j), 0u);
  EXPECT_EQ(d.flushes, 1);
  XQChar small[3];
  int64_t need = 0;
  EXPECT_EQ(xqlStatusToBuf(j, 0x9A0FF201, small, 3, &need, 12345), XQS_FORMAT_BUFFER_SMALL);
  // The text would be "status 12345", 7 + 5 = 12 characters. The needed size is reported in full
  // although only 3 fit, and it counts no terminator.
  EXPECT_EQ(need, 12);
  destroyObject(j);
}

TEST_F(ClientServices, MorphsNestByContext) {
  auto morph = service<ThreadMorphFn>(h, K_THREAD_MORPH);
  auto unmorph = service<ThreadUnmorphFn>(h, K_THREAD_UNMORPH);
  auto current = [&] { return service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h); };
  XQMorphContext outer{}, inner{};
  ASSERT_EQ(morph(h, &outer, 0, "plov thread"), 0u);
  XQThread* t = current();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(morph(h, &inner, 0, "plov thread"), 0u);
  unmorph(h, &inner);
  // The inner morph found the thread already adopted, so ending it must leave the same thread
  // record in place. Only ending the outer one releases it.
  EXPECT_EQ(current(), t);
  unmorph(h, &outer);
  EXPECT_EQ(current(), nullptr);
  xqk::failFactory("xqThreadMorph");
  EXPECT_NE(morph(h, &outer, 0, "plov thread"), 0u);
}

TEST_F(ClientServices, LocalesByNameAndTheirMessages) {
  XQNLS* nls = nlsObject(h);
  auto byName = reinterpret_cast<NlsLocaleByNameFn>(words(nls)[NLS_LOCALE_BY_NAME]);
  XQLocale* l = byName(nls, wide(U"fr_FR"), 5, h);
  ASSERT_NE(l, nullptr);
  void* messages = words(l)[LOCALE_MESSAGES];
  ASSERT_NE(messages, nullptr);
  xqk::addMessage(0x9A0FF202, "caf\xc3\xa9");
  const void* text = nullptr;
  int64_t len = 0;
  auto statusText = slotFn<MsgStatusTextFn>(messages, MSG_STATUS_TEXT);
  ASSERT_EQ(statusText(messages, 0x9A0FF202, &text, &len, 1), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(text), len), "caf\xc3\xa9");
  ASSERT_EQ(statusText(messages, 0x9A0FF202, &text, &len, 0), 0u);
  // The last argument selects the form of the text. With 1 it comes as UTF-8, five bytes here;
  // with 0 the length is 4, as the accented letter counts as one character.
  EXPECT_EQ(len, 4);
  EXPECT_EQ(statusText(messages, 0x9A0FF2FF, &text, &len, 1), XQS_MSG_NOT_FOUND);
  destroyObject(l);
  const auto calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "locale.destroy fr_FR"), calls.end());
}

}  // namespace
