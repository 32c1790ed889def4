// The producer's append path against a fake consumer: event lines, the
// limits of the send buffer, non-blocking drops and completion, run-time
// constants, a send that fails for good, and destroy.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "xq/status.h"
#include "xq4asock_producer_fixture.h"
#include "xq4asock_test_support.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

using namespace xq;
using namespace xqtest;
using namespace std::string_literals;

namespace {

std::string u32le(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

class ProducerAppendTest : public ProducerTest {
 protected:
  // An active producer on a consumer with the script's capabilities and
  // configuration.
  XQAppender* active(FakeConsumer& consumer, Link link = Link::TCP) {
    XQAppender* a = producer(consumer, link);
    EXPECT_EQ(xqk::activateAppender(a), 0u);
    EXPECT_TRUE(consumer.waitForCount(SA_MSG_CONFIG_COMPLETE, 1));
    return a;
  }
  // Appends the one-line event after a stall until it arrives: the appends
  // before it finish what was stalled, and the first that gets through
  // carries the count.
  static void appendUntilArrived(XQAppender* a, const FakeConsumer& consumer, XQLogger* logger,
                                 const std::string& text) {
    auto arrived = [&](const std::vector<Frame>& fs) {
      for (const EventLine& e : eventLines(fs))
        if (e.text == text) return true;
      return false;
    };
    for (int i = 0; i < 5000 && !arrived(consumer.frames()); ++i) {
      append(a, logger, {text});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(consumer.waitFor(arrived));
  }
  static std::vector<std::string> texts(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const EventLine& e : eventLines(frames)) out.push_back(e.text);
    return out;
  }
};

TEST_F(ProducerAppendTest, ThreeLinesShareTheFixedPart) {
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  XQAppender* a = active(consumer);
  append(a, xqk::logger("lines"), {"first", "second", "third"}, "dir/three.cpp", "7", 5);
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 3));
  const std::vector<EventLine> lines = eventLines(consumer.frames());
  ASSERT_EQ(lines.size(), 3u);
  const char* expected[] = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].text, expected[i]);
    EXPECT_EQ(lines[i].logger, "lines");
    EXPECT_EQ(lines[i].source, "three.cpp");
    EXPECT_EQ(lines[i].line, "7");
    EXPECT_EQ(lines[i].level, 5);
  }
  EXPECT_EQ(state(a).sendBuffer.fillLength, 0);
}

// The fixed part (11 bytes, the source path and line text with their NULs,
// the logger name) needs 50 bytes of text room beside the header.
TEST_F(ProducerAppendTest, FixedPartLeavesFiftyBytesOfText) {
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  XQAppender* a = active(consumer);
  // 11 + "f.c" + NUL + "1" + NUL = 17 bytes beside the name.
  const std::string passes(8133 - 17, 'p');
  const std::string skipped(8134 - 17, 's');
  append(a, xqk::logger(skipped), {"dropped"}, "f.c", "1");
  append(a, xqk::logger(passes), {"kept"}, "f.c", "1");
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 1));
  const std::vector<EventLine> lines = eventLines(consumer.frames());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].logger, passes);
  EXPECT_EQ(lines[0].text, "kept");
  EXPECT_TRUE(logged("  Less than 50 bytes left in buffer, skipping message"));
  EXPECT_EQ(lines[0].dropped, 0);
}

TEST_F(ProducerAppendTest, SourcePathAfterItsLastSeparator) {
  struct Case {
    std::string path, sent;
  };
  const std::string longName(300, 'x');
  const Case cases[] = {
      {"a/b\\c.cpp", "c.cpp"},
      {"a\\b/c.cpp", "c.cpp"},
      {longName, longName.substr(300 - 254)},
      {"dir/" + longName, longName.substr(300 - 254)},
      {"/top.cpp", "/top.cpp"},  // a separator in first place is kept
      {"//top.cpp", "top.cpp"},   // ... and one in second place is a separator
      {"a\\b/c\\d/e.cpp", "e.cpp"},
      {"dir/", ""},
      {"dir\\", ""},
      {"", ""},
  };
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  XQAppender* a = active(consumer);
  for (const Case& c : cases) append(a, xqk::logger("paths"), {"x"}, c.path.c_str());
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, std::size(cases)));
  const std::vector<EventLine> lines = eventLines(consumer.frames());
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i].source, cases[i].sent) << cases[i].path;
}

// Texts longer than the room are cut, not dropped: the room is the buffer
// left after the fixed part, and at most the consumer's maximum size.
TEST_F(ProducerAppendTest, LongTextsAreCut) {
  FakeConsumer consumer(tcp, Link::TCP, handshake(capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(100))));
  XQAppender* a = active(consumer);
  EXPECT_EQ(state(a).sendBuffer.capacity, 356);
  append(a, xqk::logger("cut"), {std::string(300, 'y'), "short"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 2));
  EXPECT_EQ(texts(consumer.frames()), (std::vector<std::string>{std::string(100, 'y'), "short"}));

  FakeConsumer plain(tcp, Link::TCP, handshake());
  XQAppender* b = active(plain);
  append(b, xqk::logger("cut"), {std::string(9000, 'z')}, "f.c", "1");
  ASSERT_TRUE(plain.waitForCount(SA_MSG_EVENT_LINE, 1));
  // 8192 less the header and 11 + 4 + 2 + 3 bytes of fixed part.
  EXPECT_EQ(texts(plain.frames())[0], std::string(8192 - 8 - 20, 'z'));
}

// Logger names: converted once, non-ASCII kept, and a name of 32768 bytes
// or more falls back to its parent's.
TEST_F(ProducerAppendTest, LoggerNames) {
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  XQAppender* a = active(consumer);
  const std::string tooLong = "parent." + std::string(32768, 'q');
  append(a, xqk::logger("grün.straße"), {"one"});
  append(a, xqk::logger(tooLong), {"two"});
  append(a, xqk::logger("grün.straße"), {"three"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 3));
  const std::vector<EventLine> lines = eventLines(consumer.frames());
  EXPECT_EQ(lines[0].logger, "grün.straße");
  EXPECT_EQ(lines[1].logger, "parent");
  EXPECT_EQ(lines[2].logger, "grün.straße");
  int64_t entries = 0;
  XQTrack* tracker = sockOf(a)->tracker;
  slotFn<TrackCloseFn>(tracker, TRACK_CLOSE)(tracker, 0, 0, &entries);
  EXPECT_EQ(entries, 2);
}

// With non-blocking writes, events that find a message half written are
// dropped and counted; the next event that gets through carries the count.
TEST_F(ProducerAppendTest, NonBlockingDropsAreCounted) {
  FakeConsumer consumer(tcp, Link::TCP, handshake(capability(SA_CAP_NON_BLOCKING)));
  XQAppender* a = active(consumer);
  XQLogger* logger = xqk::logger("drops");
  tcp->control->blockWrites(3);
  append(a, logger, {"first"});   // written later
  append(a, logger, {"second"});  // dropped
  append(a, logger, {"third"});   // dropped
  EXPECT_EQ(state(a).dropped, 2);
  append(a, logger, {"fourth"});  // finishes the first, then goes out
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 2));
  const std::vector<EventLine> lines = eventLines(consumer.frames());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first");
  EXPECT_EQ(lines[0].dropped, 0);
  EXPECT_EQ(lines[1].text, "fourth");
  EXPECT_EQ(lines[1].dropped, 2);
  EXPECT_TRUE(logged("Dropping message due to delay in completing previous send"));
}

// A dropped count beyond the field's 16 bits travels on: nothing of it is
// lost.
TEST_F(ProducerAppendTest, LargeDroppedCountsTravelOn) {
  FakeConsumer consumer(tcp, Link::TCP, handshake(capability(SA_CAP_NON_BLOCKING)));
  XQAppender* a = active(consumer);
  state(a).dropped = 40000;
  append(a, xqk::logger("many"), {"one"});
  append(a, xqk::logger("many"), {"two"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 2));
  const std::vector<EventLine> lines = eventLines(consumer.frames());
  EXPECT_EQ(lines[0].dropped, 32767);
  EXPECT_EQ(lines[1].dropped, 40000 - 32767);
}

// Over TLS, a write cut by the TLS layer is finished by the next append;
// both events arrive whole.
TEST_F(ProducerAppendTest, TlsContinuationOfACutWrite) {
  FakeConsumer consumer(tcp, Link::TLS, handshake(capability(SA_CAP_NON_BLOCKING)));
  XQAppender* a = active(consumer, Link::TLS);
  XQLogger* logger = xqk::logger("tls");
  tcp->control->tlsWriteStatus(XQITCP_TLS_WANT_WRITE);
  append(a, logger, {"cut"});
  EXPECT_NE(state(a).toSend, state(a).sent);
  append(a, logger, {"next"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 2));
  EXPECT_EQ(texts(consumer.frames()), (std::vector<std::string>{"cut", "next"}));
  EXPECT_TRUE(state(a).active);
}

// Over TLS with a consumer that stops reading: the stalled TLS write waits
// for the stream inside the TLS layer; events meanwhile are dropped and
// counted, and everything flows again once the consumer reads.
TEST_F(ProducerAppendTest, TlsStallIsCountedAndRecovers) {
  tcp->control->bufferSize(4096);
  FakeConsumer consumer(tcp, Link::TLS, handshake(capability(SA_CAP_NON_BLOCKING)));
  XQAppender* a = active(consumer, Link::TLS);
  consumer.pause(true);
  XQLogger* logger = xqk::logger("stall");
  const std::string text(1000, 's');
  int appended = 0;
  for (; appended < 5000 && state(a).dropped < 5; ++appended) append(a, logger, {text});
  EXPECT_GE(state(a).dropped, 5);
  EXPECT_TRUE(state(a).active);
  consumer.pause(false);
  ASSERT_NO_FATAL_FAILURE(appendUntilArrived(a, consumer, logger, "after"));
  int64_t dropped = 0;
  for (const EventLine& e : eventLines(consumer.frames())) {
    EXPECT_TRUE(e.text == text || e.text == "after");
    dropped += e.dropped;
  }
  EXPECT_GE(dropped, 5);
  EXPECT_TRUE(state(a).active);
}

// Run-time constants for pending definitions go out before the next event
// line, again after each later set; other names send nothing, and a
// constant too long for the buffer is skipped while the event still goes.
TEST_F(ProducerAppendTest, RuntimeConstantsForPendingDefinitions) {
  FakeConsumer consumer(tcp, Link::TCP,
                        handshake("", constantDefinition("Late", "%S{OSENV.PRODUCER_TEST_UNSET}", "")));
  XQAppender* a = active(consumer);
  ASSERT_EQ(pending(a), std::vector<std::string>{"Late"});
  XQLogger* logger = xqk::logger("constants");
  auto sequence = [&] {
    std::vector<std::string> out;
    for (const Frame& f : consumer.frames()) {
      if (f.id == SA_MSG_CONSTANT) out.push_back("C:" + f.body);
      if (f.id == SA_MSG_EVENT_LINE) out.push_back("E:" + eventLine(f).text);
    }
    return out;
  };
  ASSERT_EQ(setConstant("Late", "v1"), 0u);
  append(a, logger, {"e1"});
  ASSERT_EQ(setConstant("Late", "v2"), 0u);
  append(a, logger, {"e2"});
  append(a, logger, {"e3"});
  ASSERT_EQ(setConstant("Other", "x"), 0u);
  append(a, logger, {"e4"});
  ASSERT_EQ(setConstant("Late", std::string(8192 - 11 - 4, 'v')), 0u);
  append(a, logger, {"e5"});
  ASSERT_EQ(setConstant("Late", std::string(8192 - 12 - 4, 'w')), 0u);
  append(a, logger, {"e6"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 6));
  EXPECT_EQ(sequence(), (std::vector<std::string>{"C:Late\0v1\0"s, "E:e1", "C:Late\0v2\0"s, "E:e2", "E:e3", "E:e4",
                                                  "E:e5", "C:Late\0"s + std::string(8192 - 12 - 4, 'w') + '\0',
                                                  "E:e6"}));
  EXPECT_TRUE(logged("  Constant takes up entire buffer"));
}

// A non-blocking producer whose consumer stops reading, with a run-time
// constant set before each event: no logging call waits, however the stream
// takes the constant (in part, or not at all); every event meanwhile is
// dropped and counted; once the consumer reads again, a constant taken in
// part arrives whole, and the constant's latest value comes before the next
// event.
TEST_F(ProducerAppendTest, NonBlockingConstantsNeverWaitForAStoppedConsumer) {
  struct Case {
    const char* name;
    std::string constant;    // a name of its own: run-time constants outlive the producer
    std::string firstValue;  // the value set before the first event of the stall
    bool blockWrites;        // the stall: every write would block (or the consumer stops reading)
  };
  const Case cases[] = {
      {"the stream takes the constant in part", "Run.Part", std::string(60000, 'x'), false},
      {"the stream takes nothing", "Run.None", "v0", true},
  };
  constexpr int kEvents = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    tcp->control->bufferSize(4096);
    FakeConsumer consumer(tcp, Link::TCP,
                          handshake(capability(SA_CAP_NON_BLOCKING) + capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(65536)),
                                    constantDefinition(c.constant, "%S{OSENV.PRODUCER_TEST_UNSET}", "")));
    XQAppender* a = active(consumer);
    tcp->control->bufferSize(0);
    ASSERT_EQ(pending(a), std::vector<std::string>{c.constant});
    XQLogger* logger = xqk::logger("stalled");
    append(a, logger, {"before"});
    ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 1));
    if (c.blockWrites)
      tcp->control->blockWrites(INT32_MAX);
    else
      consumer.pause(true);
    auto resume = [&] {
      tcp->control->blockWrites(0);
      consumer.pause(false);
    };

    std::atomic<bool> done{false};
    std::thread logging([&] {
      for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(setConstant(c.constant, i == 0 ? c.firstValue : "v" + std::to_string(i)), 0u);
        append(a, logger, {"during " + std::to_string(i)});
      }
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool returned = done;
    if (!returned) resume();
    logging.join();
    ASSERT_TRUE(returned) << "a logging call waited for the stopped consumer";
    EXPECT_EQ(state(a).dropped, kEvents);
    EXPECT_TRUE(state(a).active);

    resume();
    ASSERT_NO_FATAL_FAILURE(appendUntilArrived(a, consumer, logger, "after"));
    // After "before": constants only, whole, the latest last, then the first
    // "after", which carries every dropped event.
    std::vector<std::string> constants;
    std::vector<EventLine> events;
    for (const Frame& f : consumer.frames()) {
      if (f.id == SA_MSG_CONSTANT && events.size() == 1) constants.push_back(f.body);
      if (f.id == SA_MSG_EVENT_LINE) events.push_back(eventLine(f));
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].text, "before");
    EXPECT_EQ(events[1].text, "after");
    EXPECT_GE(events[1].dropped, kEvents);
    ASSERT_FALSE(constants.empty());
    EXPECT_EQ(constants.back(), c.constant + "\0v"s + std::to_string(kEvents - 1) + '\0');
    if (!c.blockWrites) {
      EXPECT_EQ(constants.front(), c.constant + '\0' + c.firstValue + '\0');
    }
    release(a);
  }
}

// A run-time constant set before activation answers the definition
// directly; set through another encoding, it is converted to UTF-8.
TEST_F(ProducerAppendTest, RuntimeConstantEncodings) {
  const std::string latin1 = "caf\xe9";
  ASSERT_EQ(ext->producer.setConstant(ext, reinterpret_cast<const XQChar*>(U"Latin"), 5, XQ_ENC_LATIN1, latin1.data(),
                                      int64_t(latin1.size()), nullptr),
            0u);
  ASSERT_EQ(setConstant("Wide", "grün"), 0u);
  FakeConsumer consumer(tcp, Link::TCP,
                        handshake("", constantDefinition("Latin", "", "") + constantDefinition("Wide", "", "")));
  XQAppender* a = active(consumer);
  std::vector<std::string> sent;
  for (const Frame& f : consumer.framesOf(SA_MSG_CONSTANT)) sent.push_back(f.body);
  EXPECT_EQ(sent, (std::vector<std::string>{"Latin\0café\0"s, "Wide\0grün\0"s}));
  EXPECT_TRUE(pending(a).empty());
  // Nothing is pending: a later set sends nothing before the next event.
  ASSERT_EQ(setConstant("Wide", "later"), 0u);
  append(a, xqk::logger("constants"), {"after"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 1));
  EXPECT_EQ(consumer.framesOf(SA_MSG_CONSTANT).size(), 2u);
  // Bad input is refused with a status.
  EXPECT_EQ(ext->producer.setConstant(ext, nullptr, 0, XQ_ENC_XQCHAR, "", 0, nullptr), XQS_INVALID);
}

// After a send that failed for good the producer stays inactive: later
// events do nothing and nothing reconnects.
TEST_F(ProducerAppendTest, FailedSendLeavesTheProducerInactive) {
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  XQAppender* a = active(consumer);
  consumer.hangUp();
  XQLogger* logger = xqk::logger("gone");
  for (int i = 0; i < 200 && state(a).active; ++i) {
    append(a, logger, {std::string(4000, 'g')});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(state(a).active);
  EXPECT_TRUE(logged("Failed to send log event line"));
  xqk::clearCaptures();
  append(a, logger, {"ignored"});
  EXPECT_FALSE(logged("Failed to send"));
  EXPECT_EQ(consumer.accepted(), 1);
}

// Destroy during a half-written message makes one completion attempt.
TEST_F(ProducerAppendTest, DestroyFinishesAHalfWrittenMessage) {
  for (int blocked : {1, 2}) {
    SCOPED_TRACE(blocked);
    xqk::clearCaptures();
    FakeConsumer consumer(tcp, Link::TCP, handshake(capability(SA_CAP_NON_BLOCKING)));
    XQAppender* a = active(consumer);
    tcp->control->blockWrites(blocked);
    append(a, xqk::logger("destroy"), {"last words"});
    EXPECT_NE(state(a).toSend, state(a).sent);
    release(a);
    tcp->control->reset();
    if (blocked == 1) {
      ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 1));
      EXPECT_EQ(texts(consumer.frames()), std::vector<std::string>{"last words"});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(consumer.framesOf(SA_MSG_EVENT_LINE).empty());
    }
    int attempts = 0;
    for (const auto& e : xqk::logEvents()) attempts += e.text.find("Completion at destroy") != std::string::npos;
    EXPECT_EQ(attempts, 1);
  }
}

// A producer whose activation failed ignores events.
TEST_F(ProducerAppendTest, InactiveProducerIgnoresEvents) {
  FakeConsumer consumer(tcp, Link::TCP, capabilitiesComplete());
  XQAppender* a = producer(consumer, Link::TCP);
  EXPECT_EQ(xqk::activateAppender(a), XQS_INVALID);
  append(a, xqk::logger("nowhere"), {"lost"});
  EXPECT_TRUE(consumer.framesOf(SA_MSG_EVENT_LINE).empty());
}

}  // namespace
