// Listeners: creation, identifiers, the listener thread and its stop, and
// what the Brel listen loop delivers, drops, and does when the broker fails.
#include <regex>
#include <thread>

#include "brel_test_fixture.h"
#include "xq/numbers.h"
#include "xq/services.h"

using namespace xq;
using namespace svctest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Adds one sender, shared by the calls within a test, to the broker fixture. Tests that compare
// live blocks must drop it first, as its memory would count as a leak.
class ListenerTest : public BrelTest {
 protected:
  void send(const std::string& address, const std::string& subject, const json& payload = {{"n", 1}}) {
    // Connected on first use only, so tests that send nothing open no publishing connection
    // through here.
    if (!sender) sender = connectedSender();
    XQDictionaryObj* e = event(address, subject, payload);
    EXPECT_EQ(sender->send(sender, e, 1, 0), 0u);
    xqobj::release(e);
  }
  // A shutdown envelope addressed to an identifier, with a time stamp when
  // given.
  json shutdownEvent(const std::string& identifier, std::optional<double> stamp) {
    json headers = {{"zov-administrative-action", "TRUE"}, {"xqsvcevt-identifier", identifier}};
    // Without a stamp the header is missing altogether, not null or zero. The listener treats the
    // two forms differently: an unstamped event with its identifier stops it whatever the time.
    if (stamp) headers["timestamp-seconds"] = *stamp;
    return {{"version", 1},
            {"type", "shutdown"},
            {"payloadType", "application/vnd.zov.event.shutdown"},
            {"payload", {{"action", "ShutdownListener"}}},
            {"headers", headers}};
  }
  // Clearing the pointer makes a second call harmless, which matters because TearDown calls this
  // again after tests that already did. A later send would connect anew.
  void dropSender() {
    xqobj::release(sender);
    sender = nullptr;
  }
  // The sender is released while the base fixture is still in place.
  void TearDown() override {
    dropSender();
    BrelTest::TearDown();
  }
  xqSvcEventSender* sender = nullptr;
};

// Without XQChar texts the defaults apply, even when UTF-8 texts are given and asked for. With
// them, useUTF8 decides which pair is taken.
TEST_F(ListenerTest, CreationChoosesTheFilterAndAddress) {
  struct Case {
    const char* what;
    const char32_t* addressXQ;
    const char32_t* filterXQ;
    const char* addressU8;
    const char* filterU8;
    uint8_t useUTF8;
    const char* address;
    const char* filter;
  };
  const Case cases[] = {
      {"defaults", nullptr, nullptr, nullptr, nullptr, 0, "zov.application", "#"},
      {"defaults even with UTF-8 texts", nullptr, nullptr, "a.u8", "f.u8", 1, "zov.application", "#"},
      {"XQChar texts", U"a.xq", U"f.xq", "a.u8", "f.u8", 0, "a.xq", "f.xq"},
      {"UTF-8 texts when asked", U"a.xq", U"f.xq", "a.\xc3\xa9", "f.u8", 1, "a.\xc3\xa9", "f.u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqSvcEventListener* l = nullptr;
    ASSERT_EQ(ext->createListener(ext, pool, nullptr, nullptr, X(c.addressXQ), X(c.filterXQ), c.addressU8, c.filterU8,
                                  c.useUTF8, &l),
              0u);
    EXPECT_TRUE(l->conn.hdr.isClass(l, "xqSvcEventListener"));
    EXPECT_EQ(text(l->address), c.address);
    EXPECT_EQ(text(l->filter), c.filter);
    // The three parse options are copied out of the listener to compare them as one value.
    EXPECT_EQ(std::vector<int>(l->parseOptions, l->parseOptions + 3), (std::vector<int>{0, 1, 1}));
    xqobj::release(l);
  }
  // Each listener was released without ever being connected, so its whole memory must be back.
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// Built identifiers: the kernel's texts and a random suffix that no other
// listener shares.
TEST_F(ListenerTest, Identifiers) {
  const std::string hex32 = "-[0-9a-f]{32}";
  struct Case {
    const char* what;
    bool fails;
    const char* command;
    std::string pattern;
  };
  // The program name is the first word of the command line after any blanks, cut after its last
  // slash: "/usr/bin/analytics -nodms x/y" gives "analytics", and the slash in "x/y" does not
  // count. Host, program and process number then precede the suffix. A failed query or an empty
  // line falls back to "xqsvcevt".
  const Case cases[] = {
      {"the query fails", true, "", "xqsvcevt" + hex32},
      {"a path", false, "/usr/bin/analytics -nodms x/y", "host1-analytics-4242" + hex32},
      {"no slash", false, "analytics -nodms", "host1-analytics-4242" + hex32},
      {"leading blanks", false, "  ./run", "host1-run-4242" + hex32},
      {"an empty line", false, "", "xqsvcevt" + hex32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::setKernelInfo("host1", "4242", c.command);
    xqk::failKernelInfo(c.fails);
    // Two listeners are made under the same kernel texts, so only the random suffix can tell them
    // apart.
    xqSvcEventListener* a = newListener(nullptr);
    xqSvcEventListener* b = newListener(nullptr);
    EXPECT_TRUE(std::regex_match(text(a->identifier), std::regex(c.pattern))) << text(a->identifier);
    EXPECT_NE(text(a->identifier), text(b->identifier));
    xqobj::release(a);
    xqobj::release(b);
  }
  // The injected failure is switched off before the setters are tried.
  xqk::failKernelInfo(false);
  xqSvcEventListener* l = newListener(nullptr);
  // A set identifier replaces the built one whole, with no suffix added, so keeping it unique is
  // then up to the caller.
  ASSERT_EQ(l->setIdentifier(l, X(U"mine")), 0u);
  EXPECT_EQ(text(l->identifier), "mine");
  ASSERT_EQ(l->setIdentifierU8(l, "m\xc3\xaf"), 0u);
  EXPECT_EQ(text(l->identifier), "m\xc3\xaf");
  ASSERT_EQ(l->setTenant(l, X(U"acme")), 0u);
  EXPECT_EQ(text(l->conn.tenant), "acme");
  xqobj::release(l);
  dropSender();
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ListenerTest, ANeverConnectedListenerDestroysQuietly) {
  xqSvcEventListener* l = newListener(nullptr);
  // Forgets what creation may have logged, so the check below sees only the destruction.
  xqk::clearCaptures();
  const auto t0 = Clock::now();
  xqobj::release(l);
  // With no thread started there is nothing to wake or wait for, hence the tight limit.
  EXPECT_LT(millisSince(t0), 50u);
  EXPECT_TRUE(xqk::logEvents().empty());
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ListenerTest, AFailedStartLeavesAListenerThatDestroysCleanly) {
  // connect must hand back the status of whichever step failed, the event or the thread, and not
  // one of its own.
  const std::pair<const char*, XQStatus> cases[] = {{"xqEventCreate", XQS_NOMEM},
                                                    {"xqThreadCreate", XQS_UNAVAILABLE}};
  for (const auto& [factory, want] : cases) {
    SCOPED_TRACE(factory);
    xqSvcEventListener* l = newListener(nullptr);
    const xqSvcEventConnectionInfo i = info();
    xqk::failFactory(factory);
    EXPECT_EQ(l->conn.connect(&l->conn, X(U"brel"), &i), want);
    xqk::clearFaults();
    // This flag must stay 0 after a failed start, since there is no running thread for the release
    // to stop.
    EXPECT_EQ(l->threadStarted, 0);
    const auto t0 = Clock::now();
    xqobj::release(l);
    EXPECT_LT(millisSince(t0), 100u);
  }
  // Nothing was published to wake a thread that never ran.
  EXPECT_TRUE(broker->published().empty());
  // The connection opened before the failing step must not be left behind.
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ListenerTest, EventsReachTheCallbackOnTheListenerThread) {
  Collector c;
  // "files.*" matches both subjects used here, as each has exactly one word after "files".
  xqSvcEventListener* l = listening(&c, U"files.*");
  send("zov.application", "files.created", {{"name", "a.txt"}});
  // The content type comes from the headers when they hold one.
  XQDictionaryObj* e = eventFrom({{"payloadType", "application/x-other"},
                                  {"payload", {{"n", 2}}},
                                  {"headers",
                                   {{"zov-event-address", "zov.application"},
                                    {"zov-event-subject", "files.deleted"},
                                    {"Content-Type", "application/vnd.zov.event+json"}}}});
  // The second event names one type as payloadType and another in its headers; the header must
  // win. The first gets its content type without such a header.
  ASSERT_EQ(sender->send(sender, e, 0, 0), 0u);
  xqobj::release(e);
  // The callback runs on another thread, so the test waits for both events before it takes a
  // snapshot. Indexing the snapshot relies on that.
  ASSERT_TRUE(c.waitFor(2));
  const auto got = c.snapshot();
  EXPECT_EQ(got[0].subject, "files.created");
  EXPECT_EQ(got[0].address, "zov.application");
  EXPECT_EQ(got[0].contentType, "application/vnd.test+json");
  EXPECT_EQ(got[0].payload["payload"], (json{{"name", "a.txt"}}));
  EXPECT_EQ(json::parse(got[0].body)["headers"]["zov-event-subject"], "files.created");
  // Proves that delivery did not happen on the thread that sent the event.
  EXPECT_NE(got[0].thread, static_cast<uint64_t>(pthread_self()));
  EXPECT_EQ(got[1].subject, "files.deleted");
  EXPECT_EQ(got[1].contentType, "application/vnd.zov.event+json");
  xqobj::release(l);
  dropSender();
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// In a filter "*" stands for exactly one word and "#" for any number of words, none included. So
// "a.#" also takes plain "a", while "a.*" takes "a.b" but neither "a" nor "a.b.c".
TEST_F(ListenerTest, SubjectFilters) {
  struct Case {
    const char32_t* filter;
    std::vector<std::string> want;
  };
  // The expected lists keep this order, because the events are sent in it and the comparison is by
  // sequence.
  const std::vector<std::string> subjects = {"a", "a.b", "a.b.c", "x.b"};
  const Case cases[] = {
      {U"a.*", {"a.b"}},
      {U"a.#", {"a", "a.b", "a.b.c"}},
      {U"*.b", {"a.b", "x.b"}},
      {U"#", {"a", "a.b", "a.b.c", "x.b"}},
      {U"a.b.c", {"a.b.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(xqtest::utf8(X(c.filter), std::char_traits<char32_t>::length(c.filter)));
    Collector col;
    xqSvcEventListener* l = listening(&col, c.filter);
    for (const std::string& s : subjects) send("zov.application", s);
    send("elsewhere", "a.b");  // another address never arrives
    // The result is not checked, as the comparison below reports missing events with more detail.
    // The short sleep after it gives events that should have been filtered out time to show up.
    col.waitFor(c.want.size(), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> got;
    for (const Got& g : col.snapshot()) got.push_back(g.subject);
    EXPECT_EQ(got, c.want);
    // The listener goes before the next case starts, so a collector never outlives its listener's
    // use of it.
    xqobj::release(l);
  }
}

// A body is delivered whether or not it parses. Texts taken from the envelope are empty when there
// is none, and hasPayload tells a parsed body from a raw one.
TEST_F(ListenerTest, ABodyThatIsNoJSONArrivesWithEmptyTexts) {
  Collector c;
  xqSvcEventListener* l = listening(&c);
  publishRaw("zov.application", "raw", "not { json");
  publishRaw("zov.application", "raw", "[1,2]");
  // Nested deeper than the parser goes: no JSON either, and the listener
  // goes on with the next event.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  publishRaw("zov.application", "raw", deep);
  publishRaw("zov.application", "raw", "[3]");
  ASSERT_TRUE(c.waitFor(4));
  const auto got = c.snapshot();
  // The body is passed on in full, 200000 bytes, even though it could not be parsed.
  EXPECT_EQ(got[2].body.size(), deep.size());
  EXPECT_FALSE(got[2].hasPayload);
  EXPECT_TRUE(got[3].hasPayload);
  EXPECT_EQ(got[0].body, "not { json");
  EXPECT_FALSE(got[0].hasPayload);
  EXPECT_EQ(got[0].contentType, "");
  EXPECT_EQ(got[0].subject, "");
  EXPECT_EQ(got[0].address, "");
  EXPECT_TRUE(got[1].hasPayload);  // JSON, but no dictionary
  EXPECT_EQ(got[1].subject, "");
  xqobj::release(l);
  dropSender();
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// Events must leave the queue even when nobody takes them, or they would pile up at the broker.
TEST_F(ListenerTest, AListenerWithoutCallbackDrainsItsEvents) {
  xqSvcEventListener* l = listening(nullptr);
  for (int i = 0; i < 3; ++i) send("zov.application", "x.y");
  // Polls for up to 100 * 10 ms, about a second, and stops as soon as all three were received.
  for (int i = 0; i < 100 && broker->received().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(broker->received().size(), 3u);
  xqobj::release(l);
  dropSender();
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// The consume record of a listener with the defaults.
TEST_F(ListenerTest, TheSourceRecord) {
  xqSvcEventListener* l = listening(nullptr);
  const auto src = broker->sources();
  // Fatal on purpose: the lines below index the first record.
  ASSERT_EQ(src.size(), 1u);
  // The queue is named after the identifier, so the random suffix of the identifier also keeps the
  // queues of two listeners apart.
  EXPECT_EQ(src[0].queue, text(l->identifier));
  EXPECT_EQ(src[0].address, "zov.application");
  EXPECT_EQ(src[0].subject, "#");
  EXPECT_EQ(src[0].word0, 0u);
  EXPECT_EQ(src[0].word12, 1u);
  EXPECT_EQ(std::vector<int>({src[0].flag66, src[0].flag72, src[0].flag73}), (std::vector<int>{1, 1, 1}));
  xqobj::release(l);
}

// Shutdown events: which stop the listener and which reach its callback.
// The kernel's clock stands still at T while the listener starts.
TEST_F(ListenerTest, ShutdownEvents) {
  // A fixed start time makes "before", "at" and "after" exact; with a running clock the case
  // stamped at the start could not be set up.
  const double T = 2000000000.5;
  Collector c;
  // The listener is made but not connected yet, because the hook must be in place before connect
  // starts the thread.
  xqSvcEventListener* l = newListener(&c);
  // Answers only the date-time query, writing T with a zone offset of 0. Other calls get 0 and
  // their value is not touched.
  xqk::setDispatchHook([T](int32_t op, uint64_t value, uint32_t flags) -> uint64_t {
    if (op == OP_INFO && flags == INFO_DATETIME) *reinterpret_cast<BlockDateTime*>(value) = {T, 0};
    return 0;
  });
  const xqSvcEventConnectionInfo i = info();
  ASSERT_EQ(l->conn.connect(&l->conn, X(U"brel"), &i), 0u);
  // The queue must exist before anything is published, or the events would have nowhere to go.
  ASSERT_TRUE(broker->waitForQueues(1));
  const std::string id = text(l->identifier);
  // None of these may stop the listener. An own event counts only when stamped later than the
  // start, so T itself is not enough. Identifiers must match in full: neither the own one with an
  // "x" added nor the bare "xqsvcevt" does, whatever the stamp.
  const std::pair<const char*, json> delivered[] = {
      {"sent before the start", shutdownEvent(id, T - 60)},
      {"stamped at the start", shutdownEvent(id, T)},
      {"another listener's", shutdownEvent(id + "x", std::nullopt)},
      {"another listener's, stamped later", shutdownEvent("xqsvcevt", T + 1)},
  };
  for (const auto& [what, e] : delivered) publishRaw("zov.application", what, e.dump());
  ASSERT_TRUE(c.waitFor(4));
  // Read after all four events arrived, so it shows that none of them ended the loop.
  EXPECT_FALSE(posted(l->exitEvent));
  for (const Got& g : c.snapshot()) EXPECT_EQ(g.contentType, "application/vnd.zov.event.shutdown") << g.subject;
  publishRaw("zov.application", "own", shutdownEvent(id, std::nullopt).dump());  // ends the loop
  // Waits at most 200 * 5 ms, about a second, for the loop to end.
  for (int n = 0; n < 200 && !posted(l->exitEvent); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(posted(l->exitEvent));
  // Still four: the event that stops the listener is not passed to its callback.
  EXPECT_EQ(c.snapshot().size(), 4u);
  // The kernel's clock is given back before the release, which may ask for the time itself.
  xqk::setDispatchHook({});
  xqobj::release(l);
  dropSender();
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ListenerTest, ALaterStampWithItsIdentifierStopsTheListener) {
  Collector c;
  xqSvcEventListener* l = listening(&c);
  // Five seconds ahead of the current time is surely later than the start, so the stamp does not
  // stand in the way of the stop.
  publishRaw("zov.application", "own", shutdownEvent(text(l->identifier), xqzdtgmt(nullptr) + 5).dump());
  for (int n = 0; n < 200 && !posted(l->exitEvent); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(posted(l->exitEvent));
  EXPECT_TRUE(c.snapshot().empty());
  xqobj::release(l);
}

TEST_F(ListenerTest, TheWakeEventsSubjectFollowsTheFilter) {
  // The wake event must pass the listener's own filter to reach its queue. "#" lets a fixed
  // subject through; a filter such as "a.b.c" has no wildcard, so the filter itself serves as the
  // subject.
  const std::pair<const char32_t*, const char*> cases[] = {{U"#", "zov.application.xqsvcevt.shutdown"},
                                                           {U"a.b.c", "a.b.c"}};
  for (const auto& [filter, subject] : cases) {
    SCOPED_TRACE(subject);
    xqSvcEventListener* l = listening(nullptr, filter, U"addr.1");
    const std::string id = text(l->identifier);
    // A receive may now block for two seconds. A release that merely waited for it to run out
    // could exceed the one-second limit below, so finishing early shows that the wake arrived.
    broker->setReceiveWait(2000);
    const auto t0 = Clock::now();
    xqobj::release(l);
    EXPECT_LT(millisSince(t0), 1000u);  // woken, not timed out
    // Back to a short wait, so the next pass starts its listener under the same conditions.
    broker->setReceiveWait(150);
    const auto pub = broker->published();
    ASSERT_FALSE(pub.empty());
    // The wake is the last message published, as the release has returned and nothing else is
    // sending.
    const xqtest::BrelMessage& m = pub.back();
    EXPECT_EQ(m.subject, subject);
    EXPECT_EQ(m.address, "addr.1");
    EXPECT_EQ(m.encoding, 20);
    EXPECT_EQ(std::vector<int>({m.flag66, m.flag67}), (std::vector<int>{1, 0}));
    EXPECT_TRUE(m.hasPool);
    EXPECT_EQ(json::parse(*m.properties), (json{{"Content-Type", "application/vnd.zov.event+json"}}));
    const json body = json::parse(m.body);
    EXPECT_EQ(body["type"], "shutdown");
    EXPECT_EQ(body["version"], 1);
    EXPECT_EQ(body["payload"], (json{{"action", "ShutdownListener"}}));
    // The wake carries the identifier of the listener being stopped, read before the release
    // because the object is gone by now.
    EXPECT_EQ(body["headers"]["xqsvcevt-identifier"], id);
    EXPECT_EQ(body["headers"]["zov-event-source"], "xqhttp");
    EXPECT_TRUE(body["headers"]["timestamp-seconds"].is_number());
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(body["id"].get<std::string>().size(), 36u);
    // It came over a connection of its own, made for publishing.
    EXPECT_EQ(broker->connects().back().consumer, 0);
  }
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(ListenerTest, ReceiveFailuresReconnectAndEventsKeepFlowing) {
  Collector c;
  xqSvcEventListener* l = listening(&c);
  // Armed before the events are sent, so the loop must recover three times while events are
  // waiting, without losing or reordering them.
  broker->failNext(XQEBREL_FAULT_RECEIVE, 3);
  for (int i = 0; i < 3; ++i) send("zov.application", "n." + std::to_string(i));
  ASSERT_TRUE(c.waitFor(3));
  std::vector<std::string> subjects;
  for (const Got& g : c.snapshot()) subjects.push_back(g.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"n.0", "n.1", "n.2"}));
  size_t consumerConnects = 0;
  // Adds 1 for each consumer connection; the sender's connection publishes and is not counted. The
  // first connect and one after each of the three failures make four.
  for (const auto& cn : broker->connects()) consumerConnects += cn.consumer == 1;
  EXPECT_EQ(consumerConnects, 4u);
  xqobj::release(l);
  dropSender();
  EXPECT_EQ(broker->openConnections(), 0);
}

// While the broker is down the loop backs off: few connects and few log
// lines, and a stop still ends it at once.
TEST_F(ListenerTest, ALostBrokerIsRetriedWithBackOff) {
  Collector c;
  xqSvcEventListener* l = listening(&c);
  xqk::clearCaptures();
  broker->setDown(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  size_t attempts = 0;
  // Counts only the attempts that found the broker unreachable, which leaves out the connection
  // made at the start.
  for (const auto& cn : broker->connects()) attempts += cn.status == XQEBREL_UNREACHABLE;
  EXPECT_GE(attempts, 2u);
  // The upper bound is what proves the back-off: a loop that retried without waiting would make
  // far more attempts in 1.5 seconds.
  EXPECT_LE(attempts, 6u);
  // Allows two error lines per attempt, so the log cannot grow faster than the retries.
  EXPECT_LE(logged("App.xq.serviceEvent", XQ_LOG_ERROR).size(), 2 * attempts);
  // Stopping while the loop waits: the wake cannot publish either, and the
  // stop event still ends the wait.
  const auto t0 = Clock::now();
  xqobj::release(l);
  // Shorter than a long back-off wait would be, so the release must have interrupted the wait
  // instead of sitting it out.
  EXPECT_LT(millisSince(t0), 500u);
  EXPECT_EQ(broker->openConnections(), 0);
}

TEST_F(ListenerTest, TheBrokerComingBackResumesDelivery) {
  Collector c;
  xqSvcEventListener* l = listening(&c);
  broker->setDown(true);
  // Gives the loop time to notice the loss and start retrying before the broker returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  broker->setDown(false);
  ASSERT_TRUE(broker->waitForQueues(1));
  // Waits up to 40 * 50 ms, two seconds, for a connection to be open again. An event sent too
  // early would not show that delivery resumes.
  for (int i = 0; i < 40 && broker->openConnections() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the loop's next attempt
  send("zov.application", "back");
  // A generous limit, since how long the loop waits before its next attempt depends on how many
  // have failed.
  ASSERT_TRUE(c.waitFor(1, 5000));
  EXPECT_EQ(c.snapshot()[0].subject, "back");
  xqobj::release(l);
}

TEST_F(ListenerTest, TwoListenersKeepToThemselves) {
  // Separate collectors show which listener got which event.
  Collector ca, cb;
  xqSvcEventListener* a = listening(&ca, U"a.*");
  xqSvcEventListener* b = listening(&cb, U"b.*");
  EXPECT_NE(text(a->identifier), text(b->identifier));
  send("zov.application", "a.1");
  send("zov.application", "b.1");
  ASSERT_TRUE(ca.waitFor(1));
  ASSERT_TRUE(cb.waitFor(1));
  xqobj::release(a);  // its shutdown goes to its own queue only
  send("zov.application", "b.2");
  // "b.2" was sent after the first listener was gone, so its arrival shows that stopping one does
  // not disturb the other.
  ASSERT_TRUE(cb.waitFor(2));
  EXPECT_FALSE(posted(b->exitEvent));
  std::vector<std::string> got;
  for (const Got& g : cb.snapshot()) got.push_back(g.subject);
  EXPECT_EQ(got, (std::vector<std::string>{"b.1", "b.2"}));
  // The first listener saw only its own "a.1"; neither the other's events nor its own shutdown
  // reached its callback.
  EXPECT_EQ(ca.snapshot().size(), 1u);
  xqobj::release(b);
  dropSender();
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

}  // namespace
