// The stand-in kernel's own contract, where modules rely on it: trackers,
// options and the environment, pools, and the format language.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/transcoder.h"
#include "xq/status.h"

namespace {

using namespace xq;

// The remove callback is a plain function that receives nothing but the entry, so it has no way to
// reach the fixture. It leaves the resources here, in the order the callback ran, and the tests
// read them back.
std::vector<void*> g_removed;
XQStatus onRemove(XQTrackEntry* e) {
  g_removed.push_back(e->resource);
  return 0;
}

class StandInTest : public xqtest::KernelTest {
 protected:
  // Hands out a tracker with onRemove installed and the record emptied, so nothing noted for an
  // earlier tracker counts. A second call in one test would also wipe what the first tracker has
  // recorded. The caller destroys the tracker.
  XQTrack* track() {
    XQTrack* t = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, nullptr, nullptr, "test track");
    slotFn<TrackSetCallbackFn>(t, TRACK_SET_CALLBACK)(t, 0, onRemove);
    g_removed.clear();
    return t;
  }
  // Passes the key as address and length. An empty std::string still has an address, so it arrives
  // as a key of length zero, which is not the same as a null key.
  XQTrackEntry* insert(XQTrack* t, void* res, const std::string& key, uint32_t flags = 0, XQStatus* st = nullptr) {
    return slotFn<TrackInsertFn>(t, TRACK_INSERT)(t, flags, 0, res, nullptr, key.data(), key.size(), st);
  }
  XQTrackEntry* byKey(XQTrack* t, const std::string& key) {
    return slotFn<TrackByKeyFn>(t, TRACK_BY_KEY)(t, 0, 0, key.data(), key.size());
  }
  XQTrackEntry* byIndex(XQTrack* t, uint32_t i) { return slotFn<TrackByIndexFn>(t, TRACK_BY_INDEX)(t, 0, 0, i); }
};

// Turns a small number into a recognisable resource pointer. These pointers are compared and must
// not be dereferenced, since nothing lives at such addresses.
void* R(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST_F(StandInTest, TrackerIndicesKeysAndWhichOperationsRunTheCallback) {
  XQTrack* t = track();
  XQTrackEntry* a = insert(t, R(0xA), "alpha", TRACK_INSERT_KEYED);
  XQTrackEntry* b = insert(t, R(0xB), "beta", TRACK_INSERT_KEYED);
  // This entry goes in without TRACK_INSERT_KEYED and with an empty key, yet the lookup by empty
  // key below has to find it.
  XQTrackEntry* c = insert(t, R(0xC), "", 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->index, 0u);
  EXPECT_EQ(b->index, 1u);
  EXPECT_EQ(c->index, 2u);
  EXPECT_EQ(byKey(t, "beta"), b);
  EXPECT_EQ(byKey(t, "bet"), nullptr) << "keys compare by length and bytes";
  EXPECT_EQ(byKey(t, ""), c) << "the empty key is a key";
  EXPECT_EQ(slotFn<TrackByKeyFn>(t, TRACK_BY_KEY)(t, 0, 0, nullptr, 0), nullptr) << "no address, no key";
  // Makes the next insert fail. The refused insert has to report through its status argument,
  // return null and leave no trace: the key is not found and index 2 is still c. The later insert
  // of "delta" works again, so the failure is used up by one call.
  xqk::failFactory("xqTrackInsert");
  XQStatus refused = 0;
  EXPECT_EQ(insert(t, R(0xE), "epsilon", 0, &refused), nullptr);
  EXPECT_EQ(refused, XQS_NOMEM);
  EXPECT_EQ(byKey(t, "epsilon"), nullptr);
  EXPECT_EQ(byIndex(t, 2), c);
  EXPECT_EQ(slotFn<TrackFindFn>(t, TRACK_FIND)(t, TRACK_BY_RESOURCE, 0, R(0xC)), c);
  EXPECT_EQ(slotFn<TrackReleaseFn>(t, TRACK_RELEASE)(t, a), 0u);

  // Remove takes the entry out without the callback; the index is reused.
  EXPECT_EQ(slotFn<TrackRemoveFn>(t, TRACK_REMOVE)(t, TRACK_REMOVE_ENTRY, a), 0u);
  EXPECT_TRUE(g_removed.empty());
  EXPECT_EQ(byIndex(t, 0), nullptr);
  // Index 0 became free when a was removed, so the new entry takes it instead of index 3.
  XQTrackEntry* d = insert(t, R(0xD), "delta", TRACK_INSERT_KEYED);
  EXPECT_EQ(d->index, 0u);

  // Delete runs the callback.
  EXPECT_EQ(slotFn<TrackRemoveFn>(t, TRACK_REMOVE)(t, TRACK_DELETE_ENTRY, b), 0u);
  EXPECT_EQ(g_removed, std::vector<void*>{R(0xB)});

  char* report = nullptr;
  slotFn<TrackReportFn>(t, TRACK_REPORT)(t, 0, 0, &report);
  ASSERT_NE(report, nullptr);
  // Three inserts, one removal, one more insert and one delete leave c and d, hence two entries.
  EXPECT_NE(std::string(report).find("2 entries"), std::string::npos);

  // Destroy runs the callback for every entry left.
  g_removed.clear();
  // The record was emptied just before, so the two resources counted next come from the destroy
  // alone: those of c and d. The one noted for b by the delete would otherwise make it three.
  destroyObject(t);
  EXPECT_EQ(g_removed.size(), 2u);
}

TEST_F(StandInTest, UniqueInsertReturnsTheExistingEntry) {
  XQTrack* t = track();
  // Starts at a value other than success, so the zero checked below shows that the insert wrote
  // the status.
  XQStatus st = 1;
  XQTrackEntry* first = insert(t, R(1), "cfg", TRACK_INSERT_UNIQUE, &st);
  EXPECT_EQ(st, 0u);
  // The second insert under a taken key is answered with the entry already there. Its own resource
  // R(2) is dropped and R(1) stays, so a caller has to look at the status to learn whose resource
  // the entry holds.
  XQTrackEntry* again = insert(t, R(2), "cfg", TRACK_INSERT_UNIQUE, &st);
  EXPECT_EQ(st, XQS_TRACK_EXISTS);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->resource, R(1));
  destroyObject(t);
}

TEST_F(StandInTest, AnEntrysResourceIsReplacedWithoutTheCallback) {
  XQTrack* t = track();
  XQTrackEntry* e = insert(t, R(1), "cfg", TRACK_INSERT_UNIQUE);
  EXPECT_EQ(slotFn<TrackChangeResourceFn>(t, TRACK_CHANGE_RESOURCE)(t, e, R(2), 0), 0u);
  EXPECT_EQ(byKey(t, "cfg")->resource, R(2));
  EXPECT_TRUE(g_removed.empty());
  // A small value in place of the callback is a setting, not a function.
  EXPECT_EQ(slotFn<TrackSetCallbackFn>(t, TRACK_SET_CALLBACK)(t, 0, reinterpret_cast<TrackRemoveCallbackFn>(1)),
            0u);
  // The destroy still reaches onRemove, so setting the small value did not displace the callback.
  // It is given R(2), the replacement, and R(1) is never reported.
  destroyObject(t);
  EXPECT_EQ(g_removed, std::vector<void*>{R(2)});
}

TEST_F(StandInTest, TheFreeServiceReturnsABlockToItsPool) {
  XQPool* a = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "a");
  XQPool* b = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "b");
  void* inA = slotFn<PoolAllocFn>(a, POOL_ALLOC)(a, 32, 0);
  void* inB = slotFn<PoolAllocFn>(b, POOL_ALLOC)(b, 32, 0);
  auto kernelFree = service<FreeFn>(h, K_FREE);
  // The service gets only the handle and the block, not the pool, so it must find the owning pool
  // itself. Of the two blocks allocated above, inA is then the one left.
  kernelFree(h, inB);
  // Freeing null has to be accepted and change nothing: the count after it is still one.
  kernelFree(h, nullptr);
  EXPECT_EQ(xqk::liveBlocks(), 1u);
  // Destroying the pool does not free the block a second time.
  destroyObject(b);
  kernelFree(h, inA);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
  destroyObject(a);
}

TEST_F(StandInTest, TheHostEncodingTranscodesAsUTF8) {
  void* nls = serviceData(h, K_NLS);
  auto create = slotFn<NlsTPCreateFn>(nls, NLS_TP_CREATE);
  XQTranscoder* tp = create(static_cast<XQNLS*>(nls), XQ_ENC_HOST, XQ_ENC_UTF8, 0, nullptr);
  ASSERT_NE(tp, nullptr);
  const std::string text = "h\xc3\xa9";
  char out[8] = {};
  int64_t n = 0;
  // The text is three bytes, 'h' followed by the two bytes of one accented letter, and has to come
  // out byte for byte. n receives the number of bytes written, which the next check uses as the
  // length because the output is not treated as terminated.
  EXPECT_EQ(tp->transcode(tp, text.data(), static_cast<int64_t>(text.size()), out, sizeof out, &n, nullptr), 0u);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), text);
  destroyObject(tp);
}

TEST_F(StandInTest, OptionsAndTheEnvironment) {
  const std::u32string name = U"ZOV_TEST_OPTION";
  const std::u32string env = U"OSENV.ZOV_TEST_OPTION";
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  // Views the characters in place without copying, so the string must outlive the call. It relies
  // on XQChar having the width of char32_t.
  auto W = [](const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); };
  XQChar text[8];
  size_t size = sizeof text;
  EXPECT_EQ(get(h, W(name), name.size(), NV_TEXT, text, &size), XQS_NAME_NOT_FOUND);
  // The size goes in as the room in bytes and comes back as the length, so it is set again before
  // a call that must not see the previous answer.
  size = sizeof text;
  unsetenv("ZOV_TEST_OPTION");
  EXPECT_EQ(get(h, W(env), env.size(), NV_TEXT, text, &size), XQS_NAME_NOT_FOUND);

  setenv("ZOV_TEST_OPTION", "from env", 1);
  // Room for four bytes cannot hold the eight characters of "from env". The call reports the size
  // it needs, 8 * sizeof(XQChar) with no terminator counted, and the next call passes that size
  // straight back as its room, which is exactly what text offers.
  size = 4;
  EXPECT_EQ(get(h, W(env), env.size(), NV_TEXT, text, &size), XQS_BUFFER_SMALL);
  EXPECT_EQ(size, 8 * sizeof(XQChar));
  EXPECT_EQ(get(h, W(env), env.size(), NV_TEXT, text, &size), 0u);
  EXPECT_EQ(xqtest::utf8(text, size / sizeof(XQChar)), "from env");
  unsetenv("ZOV_TEST_OPTION");

  xqk::setOptionInt("ZOV_TEST_OPTION", 6379);
  int32_t port = 0;
  size = sizeof port;
  EXPECT_EQ(get(h, W(name), name.size(), NV_INT32, &port, &size), 0u);
  EXPECT_EQ(port, 6379);

  int64_t one = 1;  // a size of eight bytes carries a 64-bit value
  EXPECT_EQ(service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, W(name), name.size(), 0, NV_INT32, &one, 8, 0, 0), 0u);
  EXPECT_EQ(get(h, W(name), name.size(), NV_INT32, &port, &size), 0u);
  EXPECT_EQ(port, 1);
  EXPECT_EQ(service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS)(h, W(name), name.size()), 1);
}

TEST_F(StandInTest, PoolsFreeEverythingOnDestroyAndFailOnRequest) {
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "test pool");
  auto alloc = slotFn<PoolAllocFn>(pool, POOL_ALLOC);
  auto* zeroed = static_cast<unsigned char*>(alloc(pool, 64, POOL_ZERO_FILL));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0);
  void* b = alloc(pool, 16, 0);
  // A reallocation may move the block, so the old pointer is given up for the returned one. It
  // still counts as a single live block below.
  b = slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, b, 4096, 0);
  ASSERT_NE(b, nullptr);
  // The count starts with the next allocation: the first of the three below succeeds, the second
  // returns null, and the third succeeds again.
  xqk::failAllocation(2);
  EXPECT_NE(alloc(pool, 8, 0), nullptr);
  EXPECT_EQ(alloc(pool, 8, 0), nullptr);
  EXPECT_NE(alloc(pool, 8, 0), nullptr);
  // Four blocks are live: the zero-filled one, the reallocated one and the two small ones that
  // were granted. Freeing the first leaves three, and destroying the pool takes those with it.
  EXPECT_EQ(xqk::liveBlocks(), 4u);
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, zeroed);
  EXPECT_EQ(xqk::liveBlocks(), 3u);
  destroyObject(pool);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(StandInTest, LocksCanBeToldToReportBusy) {
  XQLock* lock = service<LockCreateFn>(h, K_LOCK_CREATE)(h, &lockParms, nullptr, "test lock");
  auto take = slotFn<LockLockFn>(lock, LOCK_LOCK);
  EXPECT_EQ(take(lock, 1, 1), 0u);
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  xqk::setLocksBusy(true);
  // The lock was given back before the setting was switched on, so the refusal comes from the
  // setting and not from a holder.
  EXPECT_NE(take(lock, 1, 1), 0u);
  xqk::setLocksBusy(false);
  destroyObject(lock);
}

TEST_F(StandInTest, ANamedLockFailsItsNthTakeAndHeldLocksAreListed) {
  auto create = service<LockCreateFn>(h, K_LOCK_CREATE);
  XQLock* a = create(h, &lockParms, nullptr, "lock a");
  XQLock* b = create(h, &lockParms, nullptr, "lock b");
  // Both functions are looked up on lock a and then used for lock b as well. That works because
  // they take the lock as an argument and both locks come from the same service.
  auto take = slotFn<LockLockFn>(a, LOCK_LOCK);
  auto give = slotFn<LockUnlockFn>(a, LOCK_UNLOCK);
  // Arms the second take of "lock a" only. Its first take succeeds, the take after the give fails
  // with XQS_UNAVAILABLE, and the one after that succeeds again.
  xqk::failLockTake("lock a", 2);
  EXPECT_EQ(take(a, 1, 1), 0u);
  EXPECT_EQ(take(b, 1, 1), 0u) << "another lock's takes do not count";
  EXPECT_EQ(xqk::heldLocks(), (std::vector<std::string>{"lock a", "lock b"}));
  give(a);
  EXPECT_EQ(take(a, 1, 1), XQS_UNAVAILABLE);
  EXPECT_EQ(xqk::heldLocks(), std::vector<std::string>{"lock b"}) << "a failed take holds nothing";
  EXPECT_EQ(take(a, 1, 1), 0u);
  give(a);
  give(b);
  EXPECT_TRUE(xqk::heldLocks().empty());
  destroyObject(a);
  destroyObject(b);
}

TEST_F(StandInTest, TrackersKeepTheirAttributeBlock) {
  uint8_t block[64];
  // Each byte holds its own index, so a copy that was shifted or started at the wrong place would
  // differ. The block has to be at least kTrackerAttributeBytes long, as only that many leading
  // bytes are compared.
  for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t(i);
  XQTrack* t = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, block, nullptr, "a tracker");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(xqk::trackerAttributes("a tracker"), std::vector<uint8_t>(block, block + xqk::kTrackerAttributeBytes));
  EXPECT_TRUE(xqk::trackerAttributes("no tracker").empty());
  destroyObject(t);
}

TEST_F(StandInTest, FormatLanguage) {
  XQJnl* jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  // Sends one message to the default journal and returns the text of the newest line. The
  // arguments go through C varargs, so each must have the type its conversion reads.
  auto line = [&](const char32_t* fmt, auto... args) {
    xqlMessageToJnl(jnl, 0, reinterpret_cast<const XQChar*>(fmt), 0, args...);
    return xqk::journalLines().back().text;
  };
  const std::u32string wide = U"caf\u00e9";
  const XQChar* w = reinterpret_cast<const XQChar*>(wide.c_str());
  EXPECT_EQ(line(U"[%Us]", w), "[caf\u00e9]");
  // The precision counts characters, not bytes, and is taken from the argument before the string.
  EXPECT_EQ(line(U"[%U.*s]", 3, w), "[caf]");
  EXPECT_EQ(line(U"[%.*s]", 2, w), "[ca]");
  EXPECT_EQ(line(U"[%hs|%.*hs|%8hs]", "ab", 1, "xyz", "r"), "[ab|x|       r]");
  EXPECT_EQ(line(U"%d %lld %ld %u %x %05d", -1, -2LL, 3L, 4u, 255, 42), "-1 -2 3 4 ff 00042");
  EXPECT_EQ(line(U"%g %.2f", 1.5, 2.0), "1.5 2.00");
  // %p prints bare hex digits; the 0x in the result comes from the format text.
  EXPECT_EQ(line(U"0x%p", reinterpret_cast<void*>(0x1f)), "0x1f");
  EXPECT_EQ(line(U"100%%"), "100%");
  // The one-string formats are taken without the parse; formats of their
  // length that differ in one character are parsed as ever.
  EXPECT_EQ(line(U"%hs", "ab"), "ab");
  EXPECT_EQ(line(U"%.*hs", 2, "xyz"), "xy");
  // The h size keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(line(U"%hd", 70000), "4464");
  EXPECT_EQ(line(U"%Us", w), "caf\u00e9");
  EXPECT_EQ(line(U"x%hs", "ab"), "xab");
  EXPECT_EQ(line(U"%.*hd", 3, 7), "007");
  EXPECT_EQ(line(U"%.3hs", "abcdef"), "abc");
  EXPECT_EQ(line(U"%.*Us", 2, w), "ca");
  // Width and precision work together: the text is cut to one character first and then padded with
  // seven spaces to eight.
  EXPECT_EQ(line(U"%8.*s", 1, w), "       c");
}

TEST_F(StandInTest, MessageLengthQueriesAndFailuresOnRequest) {
  XQJnl* jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  const std::u32string fmt = U"n=%d";
  const auto* f = reinterpret_cast<const XQChar*>(fmt.c_str());
  int64_t length = -1;
  // "n=12345" has seven characters, and no terminator is counted. A null buffer succeeds here,
  // while three characters of room are refused below.
  EXPECT_EQ(xqlMessageToBuf(jnl, f, 4, nullptr, 0, &length, 12345), 0u) << "no buffer asks for the length";
  EXPECT_EQ(length, 7);
  XQChar small[3];
  EXPECT_EQ(xqlMessageToBuf(jnl, f, 4, small, 3, &length, 12345), XQS_BUFFER_SMALL);
  // The second call from here on fails, so of the three calls below only the middle one does.
  xqk::failFactory("xqlMessageToBuf", 2);
  EXPECT_EQ(xqlMessageToBuf(jnl, f, 4, nullptr, 0, &length, 1), 0u);
  EXPECT_EQ(xqlMessageToBuf(jnl, f, 4, nullptr, 0, &length, 1), XQS_UNAVAILABLE);
  EXPECT_EQ(xqlMessageToBuf(jnl, f, 4, nullptr, 0, &length, 1), 0u);

  xqk::setOptionText("ZOV_TEST_OPTION", "v");
  const std::u32string name = U"ZOV_TEST_OPTION";
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t size = 0;
  // The forced status covers one read. The next one reaches the option and, unlike the message
  // call above, answers a null buffer with XQS_BUFFER_SMALL, together with the room needed for the
  // single character "v".
  xqk::failOptionRead("ZOV_TEST_OPTION", XQS_UNAVAILABLE);
  EXPECT_EQ(get(h, reinterpret_cast<const XQChar*>(name.c_str()), 15, NV_TEXT, nullptr, &size), XQS_UNAVAILABLE);
  EXPECT_EQ(get(h, reinterpret_cast<const XQChar*>(name.c_str()), 15, NV_TEXT, nullptr, &size), XQS_BUFFER_SMALL);
  EXPECT_EQ(size, sizeof(XQChar));
  xqk::clearOption("ZOV_TEST_OPTION");
}

}  // namespace

namespace {

// Passed to the thread service by address, so the order and types of the fields are part of the
// contract. The service calls entry with arg and posts exitEvent when the thread ends.
struct ThreadParms {
  int64_t (*entry)(void*);
  void* arg;
  XQEvent* exitEvent;
  uint32_t flags;
};

// Runs on the new thread with nothing but arg, so it asks xqk for the handle. It writes through
// arg, which must stay valid until the creator has waited for the thread.
int64_t threadBody(void* arg) {
  auto* seen = static_cast<XQThread**>(arg);
  XQHndlp h = xqk::handle();
  *seen = service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h);
  return 7;
}

TEST_F(StandInTest, KernelThreadsKnowThemselvesAndPostTheirExitEvent) {
  EXPECT_EQ(service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h), nullptr) << "the test thread is no kernel thread";
  XQThread* adopted = xqk::adoptThread("test thread");
  EXPECT_EQ(service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h), adopted);
  xqk::releaseThread();

  XQEvent* done = service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, nullptr, "exit event");
  XQThread* seen = nullptr;
  ThreadParms parms{threadBody, &seen, done, 0x80000000u};
  XQThread* t = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &parms, nullptr, "worker");
  ASSERT_NE(t, nullptr);
  XQEvent* events[1] = {done};
  // Waiting on the exit event is what makes it right to read seen: the body stores it before the
  // thread ends and the event is posted.
  EXPECT_EQ(slotFn<ThreadWaitFn>(t, THREAD_WAIT)(t, 1, events, nullptr, 0, 5000), 0u);
  EXPECT_EQ(seen, t);
  destroyObject(t);
  destroyObject(done);
}

TEST_F(StandInTest, ExceptionHandlersPushAndPopInOrder) {
  // The handler functions work on a thread object, which the test thread has only once it is
  // adopted.
  XQThread* t = xqk::adoptThread("handler thread");
  auto push = slotFn<ThreadPushHandlerFn>(t, THREAD_PUSH_HANDLER);
  auto pop = slotFn<ThreadPopHandlerFn>(t, THREAD_POP_HANDLER);
  // Two pushes with identical arguments must still give different tokens, because a token names
  // one push. They are popped newest first.
  void* first = push(t, nullptr, nullptr, nullptr);
  void* second = push(t, nullptr, nullptr, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(pop(t, second), 0u);
  EXPECT_EQ(pop(t, first), 0u);
  EXPECT_NE(pop(t, first), 0u) << "popping what is no longer pushed is refused";
  xqk::releaseThread();
}

}  // namespace
