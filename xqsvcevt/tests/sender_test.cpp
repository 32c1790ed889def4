// Senders and background senders: the message record, the retry sequence,
// JSON input, encryption, concurrent sends, and the background thread.
#include <filesystem>
#include <fstream>
#include <thread>

#include "brel_test_fixture.h"

using namespace xq;
using namespace svctest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

class SenderTest : public BrelTest {
 protected:
  // The text goes through the extension's own string service, so the result is a string object
  // that the caller has to release. A failed conversion is recorded by EXPECT and the null pointer
  // is returned, because ASSERT cannot be used in a function that returns a value.
  XQStringObj* u8(const std::string& t) {
    void* s = nullptr;
    EXPECT_EQ(ext->stringExt->u8FromU8(ext->stringExt, &s, pool, t.data(), static_cast<int64_t>(t.size()), 1), 0u);
    return static_cast<XQStringObj*>(s);
  }
  // Creation and connect are one call here, so want is also the status expected of the connect.
  // The pointer starts as null, and the failure tests rely on it still being null afterwards.
  xqSvcEventBackgroundSender* background(XQStatus want = 0) {
    xqSvcEventBackgroundSender* b = nullptr;
    const xqSvcEventConnectionInfo i = info();
    EXPECT_EQ(ext->createBackgroundSender(ext, pool, X(U"brel"), 0, &i, &b), want);
    return b;
  }
  std::vector<std::string> publishedSubjects() {
    std::vector<std::string> out;
    for (const auto& m : broker->published()) out.push_back(m.subject);
    return out;
  }
};

// The message record of an event, field by field.
TEST_F(SenderTest, TheMessageRecord) {
  xqSvcEventSender* s = connectedSender();
  XQDictionaryObj* e = event("zov.application", "files.created", {{"name", "a.txt"}});
  // The third argument is what the broker sees as persistent: 1 in this send and 0 in the next,
  // which is how the two records checked below differ.
  ASSERT_EQ(s->send(s, e, 1, 0), 0u);
  ASSERT_EQ(s->send(s, e, 0, 0), 0u);
  const auto pub = broker->published();
  ASSERT_EQ(pub.size(), 2u);
  const xqtest::BrelMessage& m = pub[0];
  EXPECT_EQ(m.encoding, 20);
  EXPECT_EQ(json::parse(m.body), toJson(e));
  // The properties carry the headers alone, while the body carries the whole event with headers
  // and payload.
  EXPECT_EQ(json::parse(*m.properties), toJson(e)["headers"]);
  EXPECT_EQ(m.address, "zov.application");
  EXPECT_EQ(m.subject, "files.created");
  EXPECT_EQ(std::vector<int>({m.flags64, m.flag66, m.flag67}), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(m.persistent, 1);
  EXPECT_FALSE(m.hasPool);
  EXPECT_EQ(pub[1].persistent, 0);
  xqobj::release(e);
  xqobj::release(s);
  // Both the event and the sender have been released by now, so a block count above the starting
  // one means that a send kept something.
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// One sender, one event after another to addresses and subjects that repeat,
// differ in one character, in length, or only beyond ASCII: each message
// carries its own event's.
TEST_F(SenderTest, EachMessageCarriesItsOwnAddressAndSubject) {
  // Each row changes little from the one before. Row three alters only the last letter of the
  // subject, row four only the address, row five shortens the subject, and the two umlaut subjects
  // differ in a single UTF-8 byte, A4 against B6. The last row returns to the first pair, so a
  // value remembered from an earlier event and wrongly reused would show up.
  const std::pair<std::string, std::string> sent[] = {
      {"zov.application", "files.created"}, {"zov.application", "files.created"},
      {"zov.application", "files.createe"}, {"zov.other", "files.createe"},
      {"zov.other", "files"},               {"zov.other", "dateien.ge\xC3\xA4ndert"},
      {"zov.other", "dateien.ge\xC3\xB6ndert"}, {"zov.application", "files.created"},
  };
  xqSvcEventSender* s = connectedSender();
  for (const auto& [address, subject] : sent) {
    XQDictionaryObj* e = event(address, subject);
    ASSERT_EQ(s->send(s, e, 0, 0), 0u) << subject;
    xqobj::release(e);
  }
  const auto pub = broker->published();
  // This has to be an ASSERT: the loop indexes sent with the positions of pub, which is valid only
  // when both have the same length.
  ASSERT_EQ(pub.size(), std::size(sent));
  for (size_t i = 0; i < pub.size(); ++i) {
    EXPECT_EQ(pub[i].address, sent[i].first) << i;
    EXPECT_EQ(pub[i].subject, sent[i].second) << i;
  }
  xqobj::release(s);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(SenderTest, AnEventWithoutConnectionOrRoutingHeadersIsRefused) {
  xqSvcEventSender* s = connectedSender();
  // The first three events each lack something a send needs: the headers, the subject or the
  // address. In the last one the subject is present but is a dictionary, so checking for the key
  // alone would not be enough to refuse it.
  const std::pair<const char*, json> cases[] = {
      {"no headers", {{"payload", 1}}},
      {"no subject", {{"headers", {{"zov-event-address", "a"}}}}},
      {"no address", {{"headers", {{"zov-event-subject", "s"}}}}},
      {"a subject that is no text", {{"headers", {{"zov-event-address", "a"}, {"zov-event-subject", {{"x", 1}}}}}}},
  };
  for (const auto& [what, j] : cases) {
    SCOPED_TRACE(what);
    XQDictionaryObj* e = eventFrom(j);
    EXPECT_EQ(s->send(s, e, 0, 0), XQS_INVALID);
    xqobj::release(e);
  }
  xqobj::release(s);
  // A sender whose connect failed has no broker connection.
  broker->setDown(true);
  s = nullptr;
  // Creating a sender does not need the broker, so this succeeds while the broker is down. The
  // connect that follows is the step that fails.
  ASSERT_EQ(ext->createSender(ext, pool, &s), 0u);
  const xqSvcEventConnectionInfo i = info();
  EXPECT_EQ(s->conn.connect(&s->conn, X(U"brel"), &i), XQEBREL_UNREACHABLE);
  // The broker is up again before the send. The refusal below therefore comes from the sender's
  // missing connection and not from an unreachable broker.
  broker->setDown(false);
  XQDictionaryObj* e = event("a", "s");
  EXPECT_EQ(s->send(s, e, 0, 0), XQS_INVALID);
  xqobj::release(e);
  xqobj::release(s);
  EXPECT_TRUE(broker->published().empty());
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// The calls a send makes, read from the broker's record.
TEST_F(SenderTest, Retries) {
  struct Case {
    const char* what;
    int32_t retries;
    int failPublishes, failConnects;
    XQStatus want;
    std::vector<std::string> calls;
  };
  // The count is the number of attempts, not of extra ones: 3 gives three publishes with a close
  // and a connect between them. When the connects fail too, each uses up one attempt, so publish,
  // connect, connect makes three, with a single close. The 9 faults exceed the attempts of a case,
  // so they cannot run out early.
  const Case cases[] = {
      {"0 retries: one attempt", 0, 9, 0, XQEBREL_FAILED, {"publish"}},
      {"a negative count: one attempt", -2, 9, 0, XQEBREL_FAILED, {"publish"}},
      {"3 retries, reconnects succeed", 3, 9, 0, XQEBREL_FAILED,
       {"publish", "close", "connect", "publish", "close", "connect", "publish"}},
      {"3 retries, reconnects fail", 3, 9, 9, XQEBREL_FAILED, {"publish", "close", "connect", "connect"}},
      {"the second attempt succeeds", 3, 1, 0, 0, {"publish", "close", "connect", "publish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqSvcEventSender* s = connectedSender();
    XQDictionaryObj* e = event("a", "s");
    // The calls made by connectedSender are already on record, so reading starts behind them. The
    // faults are armed after that connect as well, otherwise it would be the one to fail.
    const size_t before = broker->calls().size();
    broker->failNext(XQEBREL_FAULT_PUBLISH, c.failPublishes);
    broker->failNext(XQEBREL_FAULT_CONNECT, c.failConnects);
    EXPECT_EQ(s->send(s, e, 0, c.retries), c.want);
    // Unused faults must go before the next case. The first case uses one of its nine publish
    // faults, and leftover connect faults would hit the next connectedSender.
    broker->failNext(XQEBREL_FAULT_PUBLISH, 0);
    broker->failNext(XQEBREL_FAULT_CONNECT, 0);
    const auto all = broker->calls();
    std::vector<std::string> names;
    double last = 0;
    for (size_t k = before; k < all.size(); ++k) {
      // A prepare is left out and a close is noted without its time. The pause is thus measured
      // from the previous publish or connect, whichever attempt came last, to the next connect.
      // The first call noted is a publish, which sets last before a connect is compared with it.
      if (all[k].what == "prepare" || all[k].what == "close") {
        if (all[k].what == "close") names.push_back("close");
        continue;
      }
      names.push_back(all[k].what);
      // Every reconnect follows a pause of at least 250 ms.
      if (all[k].what == "connect") {
        EXPECT_GE(all[k].millis - last, 249.0);
      }
      last = all[k].millis;
    }
    EXPECT_EQ(names, c.calls);
    xqobj::release(e);
    xqobj::release(s);
  }
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(SenderTest, SendUsingJSON) {
  xqk::setLoggerLevel("App.xq.serviceEvent", 1);
  xqSvcEventSender* s = connectedSender();
  XQStringObj* t = u8(R"({"headers":{"zov-event-address":"a","zov-event-subject":"s"},"payload":{"n":1}})");
  // The dictionary argument is null, so the address and subject have to come from the text itself.
  EXPECT_EQ(s->sendUsingJSON(s, nullptr, t, 0, 0), 0u);
  ASSERT_EQ(broker->published().size(), 1u);
  EXPECT_EQ(broker->published()[0].body, text(t));  // the caller's text as given
  xqobj::release(t);

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string notADictionary = "xqSvcEventSendUsingJSON: The JSON object is not a dictionary.";
  struct Bad {
    std::string body;
    XQStatus want;
    bool tracesNotADictionary;
  };
  // A bare number and an array are both JSON but are refused differently: 42 counts as bad JSON,
  // while [1,2] is parsed and then turned down for not being a dictionary, which is the one case
  // that leaves the trace line.
  const Bad bad[] = {{"not json", SVCEVT_BAD_JSON, false},
                     {"42", SVCEVT_BAD_JSON, false},
                     {"[1,2]", SVCEVT_NOT_A_STRING, true},
                     {deep, SVCEVT_BAD_JSON, false}};  // deeper than the parser goes
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.body.substr(0, 16));
    // Without clearing, the trace left by the array case would still be there for the deep case
    // after it, which must not have one.
    xqk::clearCaptures();
    t = u8(c.body);
    EXPECT_EQ(s->sendUsingJSON(s, nullptr, t, 0, 0), c.want);
    xqobj::release(t);
    bool traced = false;
    for (const auto& e : logged("App.xq.serviceEvent", XQ_LOG_TRACE)) traced |= e.text == notADictionary;
    EXPECT_EQ(traced, c.tracesNotADictionary);
  }
  // The one message is that of the good text at the start, so none of the bad bodies reached the
  // broker.
  EXPECT_EQ(broker->published().size(), 1u);
  xqobj::release(s);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(SenderTest, EventReconnectRefusesAListener) {
  xqSvcEventListener* l = newListener(nullptr);
  xqSvcEventSender* s = connectedSender();
  // The cast hides the wrong type from the compiler, so reconnect has to recognise the listener
  // from the object itself.
  EXPECT_EQ(s->reconnect(reinterpret_cast<xqSvcEventSender*>(l)), XQS_INVALID);
  EXPECT_EQ(s->reconnect(s), 0u);
  // The first connect belongs to connectedSender, and the close and second connect to the valid
  // reconnect. The refused call leaves no entry.
  EXPECT_EQ(broker->callNames(), (std::vector<std::string>{"connect", "close", "connect"}));
  xqobj::release(s);
  xqobj::release(l);
}

// Sends from several threads with failures: a failed publish is always
// followed by its own thread's reconnect, never by another send.
TEST_F(SenderTest, ConcurrentSendsNeverOverlapAReconnect) {
  xqSvcEventSender* s = connectedSender();
  // The four faults are shared by all threads, and whichever sends come first take them. Each send
  // below may make six attempts, so even one that met all four would succeed on its fifth.
  broker->failNext(XQEBREL_FAULT_PUBLISH, 4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      xqk::adoptThread("sender");
      for (int k = 0; k < 3; ++k) {
        XQDictionaryObj* e = event("a", "t" + std::to_string(t));
        EXPECT_EQ(s->send(s, e, 0, 6), 0u);
        xqobj::release(e);
      }
      xqk::releaseThread();
    });
  for (auto& th : threads) th.join();
  std::vector<xqtest::BrelCall> calls;
  // With the prepare calls dropped, the close and connect that belong to a failed publish must
  // stand exactly one and two places behind it.
  for (const auto& c : broker->calls())
    if (c.what != "prepare") calls.push_back(c);
  int failed = 0;
  for (size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].what != "publish" || calls[k].status == 0) continue;
    ++failed;
    // Stops the test before the two look-ahead reads could run past the end of the list.
    ASSERT_LT(k + 2, calls.size());
    EXPECT_EQ(calls[k + 1].what, "close");
    EXPECT_EQ(calls[k + 2].what, "connect");
    EXPECT_EQ(calls[k + 1].thread, calls[k].thread);
    EXPECT_EQ(calls[k + 2].thread, calls[k].thread);
  }
  EXPECT_EQ(failed, 4);
  // Four threads with three events each make 12 messages: the failed attempts cost no event and
  // doubled none.
  EXPECT_EQ(broker->published().size(), 12u);
  xqobj::release(s);
}

TEST_F(SenderTest, EncryptedPayloadsDecryptAndARetryDoesNotEncryptAgain) {
  // The setting takes effect when the extension is loaded, so the copy loaded by the fixture has
  // to go first. The variable is removed again right after the load, which keeps it from reaching
  // later tests, while the extension keeps its enabled flag.
  unload();
  setenv("ZOV_EVENT_ENCRYPTION_ENABLED", "yes", 1);
  ASSERT_NE(load(), nullptr);
  unsetenv("ZOV_EVENT_ENCRYPTION_ENABLED");
  ASSERT_EQ(ext->encryption.enabled, 1);
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  // The process id in the tenant name keeps test runs going on at the same time out of each
  // other's key directory.
  const std::string tenant = "brel-" + std::to_string(getpid());
  const fs::path dir = fs::path(secretsRoot()) / tenant;
  fs::create_directories(dir / "shared");
  // The stream is a temporary, closed at the end of this statement, so the key is completely on
  // disk before the first send. It is written without a line end because the bytes are the key as
  // decrypt uses it.
  std::ofstream(dir / "shared" / "zov.event.brel.broker.encryption", std::ios::binary) << key;

  xqSvcEventSender* s = connectedSender();
  const json plain = {{"payload", {{"secret", "value"}}},
                      {"headers", {{"zov-event-address", "a"}, {"zov-event-subject", "s"}, {"__tenant", tenant}}}};
  // One fault makes the first of the two attempts fail, so the message on record is from the
  // second. Had that attempt encrypted the payload again, decrypting once would not give back the
  // plain payload.
  broker->failNext(XQEBREL_FAULT_PUBLISH, 1);
  XQDictionaryObj* e = eventFrom(plain);
  EXPECT_EQ(s->send(s, e, 0, 2), 0u);
  xqobj::release(e);
  XQStringObj* t = u8(plain.dump());
  EXPECT_EQ(s->sendUsingJSON(s, nullptr, t, 0, 0), 0u);
  xqobj::release(t);
  const auto pub = broker->published();
  ASSERT_EQ(pub.size(), 2u);
  for (const auto& m : pub) {
    const json sent = json::parse(m.body);
    EXPECT_TRUE(sent["payload"].is_string());
    EXPECT_EQ(json::parse(decrypt(sent, key)), plain["payload"]);
  }
  xqobj::release(s);
  fs::remove_all(dir);
}

TEST_F(SenderTest, ABackgroundSenderPublishesInOrderOnItsOwnThread) {
  xqSvcEventBackgroundSender* b = background();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->sender.conn.hdr.isClass(b, "xqSvcEventBackgroundSender"));
  xqSvcEventSender* s = &b->sender;
  for (int k = 0; k < 5; ++k) {
    // The caller's objects go right after each call.
    XQDictionaryObj* e = event("a", "n." + std::to_string(k), {{"k", k}});
    // Odd events go in as JSON text together with their dictionary, even ones as a dictionary
    // alone, so the order is checked across both entry points.
    if (k % 2) {
      XQStringObj* t = u8(toJson(e).dump());
      ASSERT_EQ(s->sendUsingJSON(s, e, t, 1, 0), 0u);
      xqobj::release(t);
    } else {
      ASSERT_EQ(s->send(s, e, 1, 0), 0u);
    }
    xqobj::release(e);
  }
  // Publishing happens on another thread, so the test polls for at most 100 times 5 ms, about half
  // a second, and the comparison below reports what is missing.
  for (int k = 0; k < 100 && broker->published().size() < 5; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(publishedSubjects(), (std::vector<std::string>{"n.0", "n.1", "n.2", "n.3", "n.4"}));
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(json::parse(broker->published()[k].body)["payload"]["k"], k);
  for (const auto& c : broker->calls()) {
    if (c.what == "publish") {
      EXPECT_NE(c.thread, static_cast<uint64_t>(pthread_self()));
    }
  }
  xqobj::release(b);
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

// Destroy shuts the queue and joins the thread: every queued event is sent
// first, then nothing of the sender is left.
TEST_F(SenderTest, DestroyingABackgroundSenderJoinsItsThread) {
  xqSvcEventBackgroundSender* b = background();
  for (int k = 0; k < 20; ++k) {
    XQDictionaryObj* e = event("a", "q");
    ASSERT_EQ(b->sender.send(&b->sender, e, 0, 0), 0u);
    xqobj::release(e);
  }
  // There is no waiting before the release, so most likely events are still queued here. The
  // release returns after the thread has ended, which is why the counts below can be read at once.
  xqobj::release(b);
  EXPECT_EQ(broker->published().size(), 20u);
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(SenderTest, ABackgroundSenderWhoseConnectFailedIsNotHandedOut) {
  broker->setDown(true);
  const auto t0 = Clock::now();
  EXPECT_EQ(background(XQEBREL_UNREACHABLE), nullptr);
  // A limit of 100 ms lies well below the 250 ms pause before a reconnect, so a creation that
  // retried its connect would fail here.
  EXPECT_LT(millisSince(t0), 100u);
  // In the second half the broker can be reached but the thread cannot be made. Creation must then
  // also undo the connection, which the count of open connections checks.
  xqk::failFactory("xqThreadCreate");
  broker->setDown(false);
  EXPECT_EQ(background(XQS_NOMEM), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(broker->openConnections(), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

TEST_F(SenderTest, ABackgroundSenderReportsAnEventItDrops) {
  xqSvcEventBackgroundSender* b = background();
  // Both sends pass a retry count of 0, yet the second event has to get through in spite of five
  // faults. With one attempt per event both would be lost, so the background thread makes several
  // attempts of its own.
  broker->failNext(XQEBREL_FAULT_PUBLISH, 5);
  XQDictionaryObj* e = event("a", "lost");
  // Status 0 means here that the event was queued. Its later failure cannot reach the caller and
  // shows in the error log alone.
  ASSERT_EQ(b->sender.send(&b->sender, e, 0, 0), 0u);
  xqobj::release(e);
  e = event("a", "kept");
  ASSERT_EQ(b->sender.send(&b->sender, e, 0, 0), 0u);
  xqobj::release(e);
  xqobj::release(b);
  EXPECT_EQ(publishedSubjects(), (std::vector<std::string>{"kept"}));
  std::vector<xqk::LogEvent> errors = logged("App.xq.serviceEvent", XQ_LOG_ERROR);
  // The message text and the broker's status are looked for separately, since they may be in
  // different log records.
  bool dropped = false, status = false;
  for (const auto& l : errors) {
    dropped |= l.text.find("dropped an event") != std::string::npos;
    status |= l.status == XQEBREL_FAILED;
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(status);
  EXPECT_EQ(xqk::liveBlocks(), blocksAtStart);
}

}  // namespace
