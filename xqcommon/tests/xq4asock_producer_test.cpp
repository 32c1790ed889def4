// The producer against a fake consumer: activation over each link, the
// capability and configuration exchanges, and the answers it refuses.
#include <cstdlib>
#include <cstring>

#include "xq/status.h"
#include "xq4asock_hash.h"
#include "xq4asock_producer_fixture.h"
#include "xq4asock_test_support.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

using namespace xq;
using namespace xqtest;

namespace {

uint16_t word16(const std::string& body, size_t at = 0) {
  uint16_t v;
  std::memcpy(&v, body.data() + at, 2);
  return v;
}

std::string u32le(uint32_t v, bool reversed = false) {
  if (reversed) v = __builtin_bswap32(v);
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

class ProducerLinkTest : public ProducerTest, public ::testing::WithParamInterface<Link> {};

// Each link: the key message only where the connection is not inherited,
// then the three capability messages, configuration complete answered with
// the 8-byte frame of id 8, and events after it.
TEST_P(ProducerLinkTest, ActivatesAndSendsEvents) {
  const Link link = GetParam();
  if (link == Link::PAIR_CLS) reloadExtension(true);
  FakeConsumer consumer(tcp, link, handshake());
  XQAppender* a = producer(consumer, link, {{"cloneConfig", "true"}});
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_TRUE(state(a).active);
  append(a, xqk::logger("app.part"), {"hello"});
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 1));

  std::vector<Frame> frames = consumer.frames();
  size_t at = 0;
  if (link == Link::TCP || link == Link::TLS) {
    ASSERT_EQ(frames[at].id, SA_MSG_KEY);
    ASSERT_EQ(frames[at].body.size(), size_t(SA_KEY_BODY_BYTES));
    // The digest covers time and port, keyed with the authentication key.
    XQStatus rc = 0;
    XQPool* pool = common(a)->pool;
    SocketAppenderHasher* hasher =
        xq4asockHasherCreate(pool, reinterpret_cast<const uint8_t*>(kKey), int32_t(std::strlen(kKey)), nullptr, &rc);
    ASSERT_NE(hasher, nullptr);
    int32_t accepted = 0;
    EXPECT_EQ(xq4asockKeyMessageCheck(hasher, reinterpret_cast<const uint8_t*>(frames[at].body.data()),
                                      int64_t(frames[at].body.size()), &accepted),
              0u);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(word16(frames[at].body, 8), uint16_t(consumer.port()));
    xq4asockHasherDestroy(hasher);
    ++at;
  }
  const uint16_t expected[] = {SA_CAP_CONSTANTS, SA_CAP_CLONE_CONFIG | SA_CAP_REQUIRED, SA_CAP_LOGGER_ID};
  for (uint16_t word : expected) {
    ASSERT_EQ(frames[at].id, SA_MSG_CAPABILITY);
    EXPECT_EQ(word16(frames[at].body), word);
    ++at;
  }
  EXPECT_EQ(frames[at++].id, SA_MSG_CAPABILITIES_COMPLETE);
  EXPECT_EQ(frames[at].id, SA_MSG_CONFIG_COMPLETE);
  EXPECT_EQ(frames[at].magic, SA_MAGIC);
  EXPECT_TRUE(frames[at++].body.empty());
  const EventLine e = eventLine(frames[at]);
  EXPECT_EQ(e.logger, "app.part");
  EXPECT_EQ(e.text, "hello");
  EXPECT_EQ(e.source, "file.cpp");
  EXPECT_EQ(e.line, "42");
  EXPECT_EQ(e.level, 4);
}

INSTANTIATE_TEST_SUITE_P(Links, ProducerLinkTest,
                         ::testing::Values(Link::TCP, Link::TLS, Link::PAIR_CLS, Link::PAIR_NAME),
                         [](const auto& info) { return std::string(linkName(info.param)); });

// A consumer of the other byte order: every header and capability value is
// reversed, and still understood.
TEST_F(ProducerTest, ConsumerOfTheOtherByteOrder) {
  const std::string caps = capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(65536, true), true) +
                           capability(SA_CAP_NON_BLOCKING, "", true);
  FakeConsumer consumer(tcp, Link::TCP,
                        keyAccepted(true) + caps + capabilitiesComplete(true) + configurationComplete(true));
  XQAppender* a = producer(consumer, Link::TCP);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_EQ(sockOf(a)->maxMessageSize, 65536u);
  EXPECT_EQ(state(a).sendBuffer.capacity, 65536 + 256);
  EXPECT_EQ(sockOf(a)->nonBlocking, 1);
  // The answer to configuration complete is in this host's order.
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_CONFIG_COMPLETE, 1));
  EXPECT_EQ(consumer.framesOf(SA_MSG_CONFIG_COMPLETE)[0].magic, SA_MAGIC);
}

// Capabilities the consumer sends: what each does, and which fail activation.
TEST_F(ProducerTest, CapabilitiesFromTheConsumer) {
  struct Case {
    const char* name;
    std::string capabilities;
    XQStatus status;
    std::function<void(XQAppender*)> check;
  };
  const Case cases[] = {
      {"maximum message size", capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(65536)), 0,
       [](XQAppender* a) {
         EXPECT_EQ(sockOf(a)->maxMessageSize, 65536u);
         EXPECT_EQ(state(a).sendBuffer.capacity, 65792);
       }},
      {"non-blocking", capability(SA_CAP_NON_BLOCKING), 0, [](XQAppender* a) { EXPECT_EQ(sockOf(a)->nonBlocking, 1); }},
      {"threshold", capability(SA_CAP_THRESHOLD, std::string(1, '\5')), 0,
       [](XQAppender* a) { EXPECT_EQ(common(a)->threshold, 5); }},
      {"unknown capability skipped with its payload", capability(7, "xyz") + capability(SA_CAP_NON_BLOCKING), 0,
       [](XQAppender* a) {
         EXPECT_EQ(sockOf(a)->nonBlocking, 1);
         EXPECT_TRUE(logged("Received unknown capability 7, ignoring"));
       }},
      // A payload longer than the capability's own is no next message.
      {"longer body than parsed", capability(SA_CAP_NON_BLOCKING, std::string(8, '\x41')), 0, nullptr},
      {"unknown required capability", capability(0x8007), XQS_INVALID, nullptr},
      {"the producer's own capability sent back", capability(SA_CAP_CLONE_CONFIG), XQS_INVALID, nullptr},
      {"maximum message size without its value", capability(SA_CAP_MAX_MESSAGE_SIZE, "ab"), XQS_INVALID, nullptr},
      {"threshold without its level", capability(SA_CAP_THRESHOLD), XQS_INVALID, nullptr},
      {"capability without its word", frame(SA_MSG_CAPABILITY, "x"), XQS_INVALID, nullptr},
      {"configuration before capabilities complete", loggerDefinition(3, "x"), XQS_INVALID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    FakeConsumer consumer(tcp, Link::TCP, handshake(c.capabilities));
    XQAppender* a = producer(consumer, Link::TCP);
    EXPECT_EQ(xqk::activateAppender(a), c.status);
    EXPECT_EQ(state(a).active, c.status == 0 ? 1 : 0);
    if (c.check) c.check(a);
    release(a);
  }
}

// Sizes a peer on the consumer's port announces: a maximum message size is
// taken no larger than a consumer's own bound, and a frame longer than any
// a consumer sends ends activation; neither makes the producer hold more
// than that bound.
TEST_F(ProducerTest, SizesTheConsumerAnnouncesAreBounded) {
  constexpr uint32_t kBound = 1048576;
  struct Case {
    const char* name;
    std::string script;
    XQStatus status;
    uint32_t maxMessageSize;
  };
  // A layout frame announcing 256 MiB, of which more than the bound arrives.
  const std::string giant =
      "\x41\x53" + std::string("\x06\x00", 2) + u32le(256u << 20) + std::string(kBound + 4096, 'x');
  const Case cases[] = {
      {"maximum message size 2^31 - 1", handshake(capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(0x7FFFFFFFu))), 0, kBound},
      {"maximum message size 2^31 - 257", handshake(capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(0x7FFFFEFFu))), 0,
       kBound},
      {"maximum message size at the bound", handshake(capability(SA_CAP_MAX_MESSAGE_SIZE, u32le(kBound))), 0, kBound},
      {"a 256 MiB layout announced", keyAccepted() + capabilitiesComplete() + giant, SA_IO_TRUNCATED, 8192},
  };
  // The answer wait, made short by the kernel's wait scale.
  xqk::setWaitScale(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsumer consumer(tcp, Link::TCP, c.script);
    XQAppender* a = producer(consumer, Link::TCP);
    xqk::resetPeakHeldBytes();
    const size_t held = xqk::heldBytes();
    EXPECT_EQ(xqk::activateAppender(a), c.status);
    EXPECT_EQ(sockOf(a)->maxMessageSize, c.maxMessageSize);
    EXPECT_LE(state(a).sendBuffer.capacity, int32_t(kBound + 256));
    EXPECT_LE(state(a).readBuffer.capacity, int32_t(kBound + 256));
    EXPECT_LT(xqk::peakHeldBytes() - held, size_t(4u << 20));
    release(a);
  }
}

// What the producer does when key accepted does not come.
TEST_F(ProducerTest, KeyAcceptedRequired) {
  struct Case {
    const char* name;
    std::string script;
    bool hangUp;
    XQStatus status;
  };
  const Case cases[] = {
      {"another message in its place", capabilitiesComplete() + configurationComplete(), false, XQS_INVALID},
      {"the consumer closes", "", true, XQS_END},
      {"nothing arrives", "", false, XQS_TIMEOUT},
      {"half a header arrives", std::string("\x41\x53\x02", 3), false, XQS_TIMEOUT},
  };
  // The bounded wait, made short by the kernel's wait scale.
  xqk::setWaitScale(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    FakeConsumer consumer(tcp, Link::TCP, c.script);
    XQAppender* a = producer(consumer, Link::TCP);
    if (c.hangUp) {
      // The consumer reads the key message and closes.
      std::thread closer([&] {
        if (consumer.waitForCount(SA_MSG_KEY, 1)) consumer.hangUp();
      });
      EXPECT_EQ(xqk::activateAppender(a), c.status);
      closer.join();
    } else {
      EXPECT_EQ(xqk::activateAppender(a), c.status);
    }
    EXPECT_FALSE(state(a).active);
    EXPECT_TRUE(logged("Failed to read authentication key validation") || c.status == XQS_INVALID);
    // The key never reaches the log.
    EXPECT_FALSE(logged(kKey));
    release(a);
  }
}

// Each of the later answers is waited for with the same bound.
TEST_F(ProducerTest, CapabilitiesAndConfigurationWaitsAreBounded) {
  xqk::setWaitScale(0);
  for (const std::string& script : {keyAccepted(), keyAccepted() + capabilitiesComplete()}) {
    FakeConsumer consumer(tcp, Link::TCP, script);
    XQAppender* a = producer(consumer, Link::TCP);
    EXPECT_EQ(xqk::activateAppender(a), XQS_TIMEOUT);
    EXPECT_FALSE(state(a).active);
    release(a);
  }
  EXPECT_TRUE(logged("No answer from consumer within 30000 milliseconds"));
}

// A peer that takes the connection but never answers the TLS handshake.
TEST_F(ProducerTest, TlsHandshakeWaitIsBounded) {
  xqk::setWaitScale(0);
  FakeConsumer consumer(tcp, Link::TCP, "");
  XQAppender* a = producer(consumer, Link::TLS);
  EXPECT_EQ(xqk::activateAppender(a), XQS_TIMEOUT);
  EXPECT_FALSE(state(a).active);
  EXPECT_TRUE(logged("No TLS handshake with consumer within 30000 milliseconds"));
  release(a);
}

// Connecting: addresses in order, the last connect status when all fail,
// and a host without an address fails before any socket is made.
TEST_F(ProducerTest, HostAddressesTriedInOrder) {
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  const char* refusedThenGood[] = {"127.0.0.2", "127.0.0.1"};
  tcp->control->hostAddresses("consumer.test", refusedThenGood, 2);
  XQAppender* a = producer(consumer, Link::TCP, {{"host", "consumer.test"}});
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_TRUE(logged("Failed to connect to consumer, rc=0x803fd003, error=111"));
  release(a);

  xqk::clearCaptures();
  const char* allRefused[] = {"127.0.0.2", "127.0.0.3"};
  tcp->control->hostAddresses("consumer.test", allRefused, 2);
  a = producer(consumer, Link::TCP, {{"host", "consumer.test"}});
  EXPECT_EQ(xqk::activateAppender(a), XQITCP_OS_ERROR);
  EXPECT_EQ(state(a).socket, nullptr);
  release(a);

  xqk::clearCaptures();
  a = producer(consumer, Link::TCP, {{"host", "no-such-host.invalid"}});
  EXPECT_EQ(xqk::activateAppender(a), XQITCP_HOST_UNKNOWN);
  EXPECT_TRUE(logged("Failed to create resolve host name"));
  EXPECT_FALSE(logged("Failed to connect"));
  EXPECT_EQ(consumer.accepted(), 1);
}

TEST_F(ProducerTest, KeyIsRequiredForAConnection) {
  FakeConsumer consumer(tcp, Link::TCP, handshake());
  const std::u32string name = U"keyless";
  XQAppender* a = ext->createAppender(&ext->hdr, reinterpret_cast<const XQChar*>(name.c_str()), 7);
  made.push_back(a);
  for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{
           {"runMode", "producer"}, {"host", "127.0.0.1"}, {"port", std::to_string(consumer.port())}})
    ASSERT_EQ(xqk::setAppenderOption(a, n, v), 0u);
  EXPECT_EQ(xqk::activateAppender(a), 0x807FC7E4u);
  EXPECT_EQ(consumer.accepted(), 0);
}

// An inherited socket that is no socket is refused on both paths.
TEST_F(ProducerTest, InheritedHandleMustBeAStreamSocket) {
  for (bool withLaunch : {true, false}) {
    SCOPED_TRACE(withLaunch ? "launch extension" : "by name");
    reloadExtension(withLaunch);
    FakeConsumer consumer(tcp, Link::PAIR_NAME, handshake());
    XQAppender* a = producer(consumer, Link::PAIR_NAME);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    setenv("SOCKET_APPENDER_PRODUCER_SOCKET", std::to_string(pipeFds[0]).c_str(), 1);
    EXPECT_EQ(xqk::activateAppender(a), withLaunch ? XQS_INVALID : XQS_NOMEM);
    EXPECT_TRUE(logged(withLaunch ? "Failed to fetch inherited handle" : "Failed to create connected producer socket"));
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(consumer.producerFd());
    release(a);
  }
}

// Constant definitions: evaluated here, taken from a run-time constant, or
// left pending; the ones that cannot be sent are ignored.
TEST_F(ProducerTest, ConstantDefinitions) {
  setenv("PRODUCER_TEST_REGION", "north", 1);
  ASSERT_EQ(setConstant("Set.Before", "early"), 0u);
  const std::string longName(8192 - 9, 'n');
  const std::string configuration =
      constantDefinition("Region", "%S{OSENV.PRODUCER_TEST_REGION}", "") +
      constantDefinition("Nothing", "%S{OSENV.PRODUCER_TEST_UNSET}", "") +
      constantDefinition("Defaulted", "%S{OSENV.PRODUCER_TEST_UNSET}", "fallback") +
      constantDefinition("Set.Before", "%S{OSENV.PRODUCER_TEST_REGION}", "") +
      constantDefinition(longName, "x", "") + constantDefinition(longName + "n", "x", "") +
      // No terminator after the pattern: ignored, nothing read past the body.
      frame(SA_MSG_CONSTANT, std::string("Open") + '\0' + "pattern") +
      // No terminator after the name.
      frame(SA_MSG_CONSTANT, "NameOnly");
  FakeConsumer consumer(tcp, Link::TCP, handshake("", configuration));
  XQAppender* a = producer(consumer, Link::TCP);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_CONFIG_COMPLETE, 1));
  std::vector<std::string> sent;
  for (const Frame& f : consumer.framesOf(SA_MSG_CONSTANT)) sent.push_back(f.body);
  using namespace std::string_literals;
  EXPECT_EQ(sent, (std::vector<std::string>{"Region\0north\0"s, "Defaulted\0fallback\0"s, "Set.Before\0early\0"s}));
  EXPECT_EQ(pending(a), (std::vector<std::string>{"Defaulted", "Nothing"}));
  unsetenv("PRODUCER_TEST_REGION");
}

// Logger definitions set levels; a logger defined twice is tracked once.
TEST_F(ProducerTest, LoggerDefinitionsSetLevels) {
  const std::string configuration =
      loggerDefinition(5, "defs.one") + loggerDefinition(3, "defs.two") + loggerDefinition(6, "defs.one");
  FakeConsumer consumer(tcp, Link::TCP, handshake("", configuration));
  XQAppender* a = producer(consumer, Link::TCP);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  auto level = [](const char* name) {
    return uint32_t(reinterpret_cast<const uint64_t*>(xqk::logger(name))[LOGGER_THRESHOLDS]);
  };
  EXPECT_EQ(level("defs.one"), 6u);
  EXPECT_EQ(level("defs.two"), 3u);
  int64_t entries = 0;
  XQTrack* tracker = sockOf(a)->tracker;
  slotFn<TrackCloseFn>(tracker, TRACK_CLOSE)(tracker, 0, 0, &entries);
  EXPECT_EQ(entries, 2);
  // A logger definition with no level byte is malformed.
  FakeConsumer bad(tcp, Link::TCP, handshake("", frame(SA_MSG_LOGGER, "")));
  XQAppender* b = producer(bad, Link::TCP);
  EXPECT_EQ(xqk::activateAppender(b), XQS_INVALID);
}

// The consumer's layout replaces the appender's.
TEST_F(ProducerTest, LayoutDefinitionReplacesTheLayout) {
  const std::string xml = R"(<producerLayout class="PatternLayout"><param name="ConversionPattern" value="[%p] %m"/></producerLayout>)";
  FakeConsumer consumer(tcp, Link::TCP, handshake("", frame(SA_MSG_LAYOUT, xml)));
  XQAppender* a = producer(consumer, Link::TCP);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  ASSERT_NE(common(a)->layout, nullptr);
  ASSERT_EQ(xqk::attachAppender("layout.test", a), 0u);
  xqk::emitEvent("layout.test", 5, "careful");
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_EVENT_LINE, 1));
  EXPECT_EQ(eventLines(consumer.frames())[0].text, "[WARN] careful");
  EXPECT_EQ(xqk::detachAppender("layout.test", a), 0u);

  FakeConsumer bad(tcp, Link::TCP, handshake("", frame(SA_MSG_LAYOUT, "<producerLayout")));
  XQAppender* b = producer(bad, Link::TCP);
  EXPECT_EQ(xqk::activateAppender(b), XQS_NOMEM);
  EXPECT_TRUE(logged("Failed to create layout document"));
}

}  // namespace

namespace {

// The programmatic producer: a "SocketAppender" made by class, its layout
// "%m" unless a pattern is given, activated and added to the root logger.
class ProgrammaticProducerTest : public ProducerTest {
 protected:
  // The parameters' adjust hook shows the appender it was applied to.
  struct Adjust {
    SockAdjustFn fn;
    XQAppender* seen;
  };
  static XQStatus remember(void* self, XQAppender* a, XQJnl*) {
    static_cast<Adjust*>(self)->seen = a;
    return 0;
  }
  XQStatus create(int32_t port, const std::u32string& pattern, XQAppender** made, XQJnl* jnl = nullptr) {
    portText = xqk::widenUtf8(std::to_string(port));
    key = xqk::widenUtf8(kKey);
    adjust = Adjust{remember, nullptr};
    SocketAppenderParms parms{};
    parms.version = 1;
    parms.host = reinterpret_cast<const XQChar*>(host.c_str());
    parms.port = reinterpret_cast<const XQChar*>(portText.c_str());
    parms.key = reinterpret_cast<const XQChar*>(key.c_str());
    parms.pattern = pattern.empty() ? nullptr : reinterpret_cast<const XQChar*>(pattern.c_str());
    parms.adjust = &adjust;
    const XQStatus rc = ext->producer.create(ext, &parms, jnl);
    *made = adjust.seen;
    return rc;
  }
  const std::u32string host = U"127.0.0.1";
  std::u32string portText, key;
  Adjust adjust{};
};

TEST_F(ProgrammaticProducerTest, LogsThroughTheRootLogger) {
  struct Case {
    std::u32string pattern;
    std::string sent;
  };
  for (const Case& c : {Case{U"", "hello"}, Case{U"[%p] %c: %m", "[WARN] prog.test: hello"}}) {
    SCOPED_TRACE(c.sent);
    const size_t appenders = xqk::liveAppenders();
    FakeConsumer consumer(tcp, Link::TCP, handshake());
    XQAppender* a = nullptr;
    ASSERT_EQ(create(consumer.port(), c.pattern, &a), 0u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(xqk::liveAppenders(), appenders + 1);  // the root logger's hold
    xqk::emitEvent("prog.test", 5, "hello");
    // The root logger hands the producer every logger's events.
    auto mine = [](const std::vector<Frame>& fs) {
      for (const EventLine& e : eventLines(fs))
        if (e.logger == "prog.test") return true;
      return false;
    };
    ASSERT_TRUE(consumer.waitFor(mine));
    for (const EventLine& e : eventLines(consumer.frames()))
      if (e.logger == "prog.test") EXPECT_EQ(e.text, c.sent);
    EXPECT_EQ(xqk::detachAppender("", a), 0u);
    EXPECT_EQ(xqk::liveAppenders(), appenders);
  }
  EXPECT_FALSE(logged(kKey));
}

TEST_F(ProgrammaticProducerTest, FailuresReleaseTheAppender) {
  const size_t appenders = xqk::liveAppenders();
  XQAppender* a = nullptr;
  // Nothing listens on the port of a consumer that is gone.
  int32_t port = 0;
  {
    FakeConsumer gone(tcp, Link::TCP, "");
    port = gone.port();
  }
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "producer");
  EXPECT_EQ(create(port, U"", &a, jnl), XQITCP_OS_ERROR);
  EXPECT_TRUE(logged("Failed to activate producer SocketAppender"));
  // A pattern the layout refuses.
  EXPECT_EQ(create(port, U"%Q", &a, jnl), XQS_INVALID);
  EXPECT_TRUE(logged("Failed to activate layout on producer SocketAppender"));
  EXPECT_EQ(xqk::liveAppenders(), appenders);
  EXPECT_EQ(ext->producer.create(ext, nullptr, jnl), XQS_INVALID);
  // Activation failures are returned, not journaled; the others are.
  EXPECT_EQ(statusesOf("producer"), (std::vector<XQStatus>{XQS_INVALID, XQS_INVALID}));
  destroyObject(jnl);
  EXPECT_FALSE(logged(kKey));
}

}  // namespace

namespace {

// A producer with the publish bit hands the layout and constants it
// receives to this process's publish container; where none takes them, it
// logs the failure, stops publishing and carries on.
TEST_F(ProducerTest, PublishingWithoutAContainerCarriesOn) {
  const std::string xml = R"(<producerLayout><param name="ConversionPattern" value="%m"/></producerLayout>)";
  FakeConsumer consumer(tcp, Link::TCP,
                        handshake("", constantDefinition("Published", "x", "") + frame(SA_MSG_LAYOUT, xml) +
                                          constantDefinition("Second", "y", "")));
  XQAppender* a = producer(consumer, Link::TCP);
  sockOf(a)->flags |= SOCK_FLAG_PUBLISH;
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_EQ(sockOf(a)->flags & SOCK_FLAG_PUBLISH, 0u);
  // The consumer reads on its own thread: the producer's answer ends with
  // its configuration complete, so every constant is in once that is.
  ASSERT_TRUE(consumer.waitForCount(SA_MSG_CONFIG_COMPLETE, 1));
  // Once publishing failed it is not tried again.
  int failures = 0;
  for (const auto& e : xqk::logEvents())
    failures += e.text.find("Failed to publish") != std::string::npos;
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(logged("Failed to publish constant, status=0x"));
  using namespace std::string_literals;
  std::vector<std::string> sent;
  for (const Frame& f : consumer.framesOf(SA_MSG_CONSTANT)) sent.push_back(f.body);
  EXPECT_EQ(sent, (std::vector<std::string>{"Published\0x\0"s, "Second\0y\0"s}));
}

}  // namespace
