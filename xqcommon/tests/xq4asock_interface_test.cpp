// The consumer interface of the extension record: queries without a
// consumer, a publish container and what it collects, the consumer created,
// taken over, queried and destroyed through the record's slots.
#include <fcntl.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "xq4asock_test_fixture.h"
#include "xqitcp.h"

namespace {

inline constexpr XQStatus kNoConsumer = 0x807FC7E5;
inline constexpr XQStatus kConsumerExists = 0x807FC7E1;

class ConsumerInterfaceTest : public SocketAppenderTest {
 protected:
  void SetUp() override {
    SocketAppenderTest::SetUp();
    jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "iface");
  }
  void TearDown() override {
    if (ext) ext->consumer.destroy(ext);
    destroyObject(jnl);
    SocketAppenderTest::TearDown();
  }

  // Parameters of a consumer on loopback with a dynamic port, or of a
  // publish container.
  SocketAppenderParms parms(uint32_t flags = 0) {
    SocketAppenderParms p{};
    p.version = 0;
    p.host = w(U"127.0.0.1");
    p.port = w(U"0");
    p.key = w(U"interface-s3cret");
    p.flags = flags;
    return p;
  }
  XQStatus create(uint32_t flags = 0) {
    const SocketAppenderParms p = parms(flags);
    return ext->consumer.create(ext, &p, jnl);
  }
  static const XQChar* w(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }
  static std::string wideText(const void* t) {
    if (!t) return "<null>";
    auto* c = static_cast<const XQChar*>(t);
    size_t n = 0;
    while (c[n]) ++n;
    return xqtest::utf8(c, n);
  }
  static std::string narrowText(const void* t) { return t ? static_cast<const char*>(t) : "<null>"; }
  XQAppender* consumer() const { return ext->consumerInstance; }
  static size_t count(const std::string& text) { return logged(text).size(); }

  XQJnl* jnl = nullptr;
};

using AddConstantFn = XQStatus (*)(SockExt*, const char*, int64_t, const char*, int64_t, const char*, int64_t);
using PublishLayoutFn = XQStatus (*)(SockExt*, const void*, int64_t);  // the layout's bytes

// ---------------------------------------------------------------- no consumer
// Each slot, in the record's order, answers 0x807FC7E5 with its out-value
// cleared, and traces under its own name.
TEST_F(ConsumerInterfaceTest, EverySlotWithoutAConsumer) {
  struct Row {
    const char* name;
    std::function<XQStatus()> call;
    std::function<bool()> cleared;
  };
  const void* text = reinterpret_cast<const void*>(0x1);
  uint16_t port = 7;
  int64_t producers = 7;
  void* socket = reinterpret_cast<void*>(0x1);
  auto textQuery = [&](SockConsumerGetTextFn fn, int32_t encoding) {
    return [&, fn, encoding] {
      text = reinterpret_cast<const void*>(0x1);
      return fn(ext, encoding, &text);
    };
  };
  const std::vector<Row> rows = {
      {"xq4asockConsumerGetHost", textQuery(ext->consumer.getHost, 27), [&] { return text == nullptr; }},
      {"xq4asockConsumerGetKey", textQuery(ext->consumer.getKey, 20), [&] { return text == nullptr; }},
      {"xq4asockConsumerGetPort", [&] { return ext->consumer.getPort(ext, &port); }, [&] { return port == 0; }},
      {"xq4asockConsumerGetPortString", textQuery(ext->consumer.getPortString, 1), [&] { return text == nullptr; }},
      {"xq4asockConsumerGetProducerCount", [&] { return ext->consumer.getProducerCount(ext, &producers); },
       [&] { return producers == 0; }},
      {"xq4asockConsumerGetProtocol", textQuery(ext->consumer.getProtocol, 27), [&] { return text == nullptr; }},
      {"xq4asockConsumerHandleCreate", [&] { return ext->consumer.handleCreate(ext, &socket, jnl); },
       [&] { return socket == nullptr; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    xqk::clearCaptures();
    EXPECT_EQ(row.call(), kNoConsumer);
    EXPECT_TRUE(row.cleared());
    EXPECT_EQ(count("   No consumer defined"), 1u);
    EXPECT_EQ(count(row.name), std::string(row.name) == "xq4asockConsumerGetPort" ? 1u : 2u);
    // Only the socket pair's refusal goes to the caller's journal.
    EXPECT_EQ(xqtest::statusesOf("iface").size(), std::string(row.name) == "xq4asockConsumerHandleCreate" ? 1u : 0u);
  }
  xqk::clearCaptures();
  EXPECT_EQ(ext->consumer.isPresent(ext), 0);
  EXPECT_EQ(count(">><< false=xq4asockConsumerIsPresent"), 1u);
  ext->consumer.adjustLogger(ext, xqk::logger("App.adjusted"), 3);
  EXPECT_EQ(count("   No consumer defined"), 1u);
  ext->consumer.destroy(ext);  // nothing to destroy
}

// ---------------------------------------------------------------- containers
// A publish container collects a layout and constants; the queries do not
// reach for what only activation makes.
TEST_F(ConsumerInterfaceTest, PublishContainerAnswersWithoutActivation) {
  auto add = fn<AddConstantFn>("xq4asockConsumerAddConstant");
  auto publish = fn<PublishLayoutFn>("xq4asockConsumerPublishLayout");
  // Before there is one, publishing is refused.
  EXPECT_EQ(publish(ext, "x", 1), XQS_INVALID);
  EXPECT_EQ(count("   No consumer instance to receive published layout"), 1u);

  ASSERT_EQ(create(SOCK_FLAG_CONTAINER), 0u);
  XQAppender* a = consumer();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(count("   Consumer SocketAppender publish container successfully configured"), 1u);
  EXPECT_EQ(common(a)->activation, 0);
  EXPECT_EQ(ext->consumer.isPresent(ext), 1);

  // Layout: 100 bytes give a buffer of 128, then 50 keep it.
  const std::string hundred(100, 'L'), fifty(50, 'M');
  ASSERT_EQ(publish(ext, hundred.data(), 100), 0u);
  EXPECT_EQ(priv(a)->layoutCapacity, 128);
  EXPECT_EQ(layoutText(a), hundred);
  ASSERT_EQ(publish(ext, fifty.data(), 50), 0u);
  EXPECT_EQ(priv(a)->layoutCapacity, 128);
  EXPECT_EQ(layoutText(a), fifty);
  // A failed growth keeps the old text.
  xqk::failReallocation(1);
  const std::string big(300, 'B');
  EXPECT_EQ(publish(ext, big.data(), 300), XQS_NOMEM);
  EXPECT_EQ(count("Failed to resize (320) layout XML buffer"), 1u);
  EXPECT_EQ(layoutText(a), fifty);

  // Constants: UTF-8 name, pattern and default, kept unvalidated.
  ASSERT_EQ(add(ext, "REGION", 6, "%S{OSENV.REGION}", 16, "nowhere", 7), 0u);
  EXPECT_EQ(constants(a), std::vector<std::string>{"REGION=%S{OSENV.REGION}(nowhere)"});

  // Queries.
  const void* text = reinterpret_cast<const void*>(0x1);
  EXPECT_EQ(ext->consumer.getHost(ext, 27, &text), 0u);
  EXPECT_EQ(wideText(text), "127.0.0.1");
  EXPECT_EQ(ext->consumer.getKey(ext, 20, &text), 0u);  // activation makes the UTF-8 key
  EXPECT_EQ(text, nullptr);
  for (auto q : {ext->consumer.getHost, ext->consumer.getKey, ext->consumer.getPortString,
                 ext->consumer.getProtocol}) {
    text = reinterpret_cast<const void*>(0x1);
    EXPECT_EQ(q(ext, 20 + 1, &text), 0u);
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(count("   Creating entry"), 0u);
  int64_t producers = 7;
  EXPECT_EQ(ext->consumer.getProducerCount(ext, &producers), 0u);
  EXPECT_EQ(producers, 0);
  void* socket = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(ext->consumer.handleCreate(ext, &socket, jnl), XQS_UNSUPPORTED);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(xqtest::statusesOf("iface"), std::vector<XQStatus>{XQS_UNSUPPORTED});
  ext->consumer.adjustLogger(ext, xqk::logger("App.adjusted"), 3);
  for (const std::string& c : xqk::callLog()) EXPECT_EQ(c.find("track.create"), std::string::npos) << c;

  // A creation takes the container over; with the container bit again it
  // stays a container, keeping what was published.
  ASSERT_EQ(create(SOCK_FLAG_CONTAINER), 0u);
  EXPECT_EQ(consumer(), a);
  EXPECT_EQ(layoutText(a), fifty);
  EXPECT_EQ(count("   A consumer SocketAppender (Programmatic consumer SocketAppender) already exists"), 1u);
}

// The three checks of the publishing pair and their texts.
TEST_F(ConsumerInterfaceTest, PublishingChecks) {
  auto add = fn<AddConstantFn>("xq4asockConsumerAddConstant");
  auto publish = fn<PublishLayoutFn>("xq4asockConsumerPublishLayout");
  EXPECT_EQ(add(ext, "A", 1, "%m", 2, nullptr, 0), XQS_INVALID);
  EXPECT_EQ(count("   No consumer instance to receive published layout"), 1u);
  ASSERT_EQ(create(SOCK_FLAG_CONTAINER), 0u);
  // A container the facility has activated no longer collects.
  common(consumer())->activation = 1;
  EXPECT_EQ(publish(ext, "x", 1), XQS_INVALID);
  EXPECT_EQ(add(ext, "A", 1, "%m", 2, nullptr, 0), XQS_INVALID);
  EXPECT_EQ(count("   Activated consumer instance cannot receive published layout"), 2u);
  common(consumer())->activation = 0;
  // A consumer that is no container never collects.
  priv(consumer())->flags &= ~SOCK_FLAG_CONTAINER;
  EXPECT_EQ(publish(ext, "x", 1), XQS_INVALID);
  EXPECT_EQ(count("   Consumer instance does not receive published information"), 1u);
  priv(consumer())->flags |= SOCK_FLAG_CONTAINER;
  // A busy lock: its status, and nothing changed.
  xqk::setLocksBusy(true);
  EXPECT_NE(publish(ext, "x", 1), 0u);
  xqk::setLocksBusy(false);
  EXPECT_EQ(priv(consumer())->layoutUsed, 0);
}

// ---------------------------------------------------------------- active consumer
// Texts in XQChar are the consumer's own; the key in UTF-8 is its stored
// form; any other encoding is made once per text and encoding and kept.
TEST_F(ConsumerInterfaceTest, TextQueriesAndTheirCache) {
  ASSERT_EQ(create(), 0u);
  XQAppender* a = consumer();
  ASSERT_NE(a, nullptr);
  EXPECT_GT(common(a)->activation, 0);
  const void* text = nullptr;
  ASSERT_EQ(ext->consumer.getHost(ext, 27, &text), 0u);
  EXPECT_EQ(text, priv(a)->host);
  EXPECT_EQ(wideText(text), "127.0.0.1");
  uint16_t port = 0;
  ASSERT_EQ(ext->consumer.getPort(ext, &port), 0u);
  EXPECT_NE(port, 0);
  EXPECT_EQ(count(">><< 0x0=xq4asockConsumerGetPort"), 1u);
  ASSERT_EQ(ext->consumer.getPortString(ext, 27, &text), 0u);
  EXPECT_EQ(wideText(text), std::to_string(port));
  ASSERT_EQ(ext->consumer.getProtocol(ext, 27, &text), 0u);
  EXPECT_EQ(wideText(text), "TCP");

  // The host in UTF-8, twice: one entry.
  const void* first = nullptr;
  const void* second = nullptr;
  ASSERT_EQ(ext->consumer.getHost(ext, 20, &first), 0u);
  ASSERT_EQ(ext->consumer.getHost(ext, 20, &second), 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(narrowText(first), "127.0.0.1");
  EXPECT_EQ(count("   Creating entry for encoding 20"), 1u);
  // The key in UTF-8 is the stored one, without an entry; the host is still
  // found afterwards.
  ASSERT_EQ(ext->consumer.getKey(ext, 20, &text), 0u);
  EXPECT_EQ(text, priv(a)->keyUtf8);
  EXPECT_EQ(narrowText(text), "interface-s3cret");
  ASSERT_EQ(ext->consumer.getHost(ext, 20, &second), 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(count("   Creating entry for encoding 20"), 1u);
  // The key in another encoding: made and handed out, never logged.
  ASSERT_EQ(ext->consumer.getKey(ext, 28, &text), 0u);
  EXPECT_EQ(narrowText(text), "interface-s3cret");
  EXPECT_EQ(count("   Creating entry for encoding 28"), 1u);
  EXPECT_EQ(count("xq4asockConsumerGetEncodedString(0x"), 8u);  // four queries, in and out
  const auto keyTrace = logged(">> xq4asockConsumerGetEncodedString(");
  ASSERT_EQ(keyTrace.size(), 4u);
  EXPECT_NE(keyTrace[3].find(", 28, 1, ********)"), std::string::npos) << keyTrace[3];
  EXPECT_FALSE(anywhere("interface-s3cret"));

  // An encoding the kernel cannot make: no text, and nothing cached.
  text = reinterpret_cast<const void*>(0x1);
  EXPECT_EQ(ext->consumer.getHost(ext, 9999, &text), XQS_NOMEM);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(count("   Failed to create transcoding pipeline"), 1u);
  // No room for the entry.
  xqk::failAllocation(1);
  EXPECT_EQ(ext->consumer.getProtocol(ext, 28, &text), XQS_NOMEM);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(count("   Failed to allocate entry"), 1u);
  ASSERT_EQ(ext->consumer.getProtocol(ext, 28, &text), 0u);
  EXPECT_EQ(narrowText(text), "TCP");

  // A busy lock: its status, and the text stays null.
  xqk::setLocksBusy(true);
  text = reinterpret_cast<const void*>(0x1);
  EXPECT_NE(ext->consumer.getHost(ext, 27, &text), 0u);
  EXPECT_EQ(text, nullptr);
  xqk::setLocksBusy(false);
}

// A second consumer is refused and the first left alone; an activated
// consumer collects nothing.
TEST_F(ConsumerInterfaceTest, ActiveConsumerIsKept) {
  ASSERT_EQ(create(), 0u);
  XQAppender* a = consumer();
  uint16_t port = 0;
  ASSERT_EQ(ext->consumer.getPort(ext, &port), 0u);
  xqk::clearCaptures();
  EXPECT_EQ(create(), kConsumerExists);
  EXPECT_EQ(xqtest::statusesOf("iface"), std::vector<XQStatus>{kConsumerExists});
  EXPECT_EQ(count("   A consumer SocketAppender (Programmatic consumer SocketAppender) already exists"), 1u);
  EXPECT_EQ(consumer(), a);
  uint16_t again = 0;
  ASSERT_EQ(ext->consumer.getPort(ext, &again), 0u);
  EXPECT_EQ(again, port);
  auto add = fn<AddConstantFn>("xq4asockConsumerAddConstant");
  EXPECT_EQ(add(ext, "A", 1, "%m", 2, nullptr, 0), XQS_INVALID);
  EXPECT_EQ(count("   Activated consumer instance cannot receive published layout"), 1u);
  // Destroy, then every query finds none.
  ext->consumer.destroy(ext);
  EXPECT_EQ(ext->consumer.isPresent(ext), 0);
  EXPECT_EQ(ext->consumer.getPort(ext, &port), kNoConsumer);
}

// The socket pair: one end handed out, blocking; the other already a
// connected producer.
TEST_F(ConsumerInterfaceTest, HandleCreateGivesAConnectedEnd) {
  ASSERT_EQ(create(), 0u);
  int64_t before = -1, after = -1;
  ASSERT_EQ(ext->consumer.getProducerCount(ext, &before), 0u);
  EXPECT_EQ(before, 0);
  void* end = nullptr;
  ASSERT_EQ(ext->consumer.handleCreate(ext, &end, jnl), 0u);
  ASSERT_NE(end, nullptr);
  ASSERT_EQ(ext->consumer.getProducerCount(ext, &after), 0u);
  EXPECT_EQ(after, 1);
  auto* socket = static_cast<XQItcpSocket*>(end);
  auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
  const int fd = tcp->control->descriptor(socket);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  socket->destroy(socket);
  // The tracker's failure to count is the query's.
  xqk::failFactory("xqTrackCount");
  after = 7;
  EXPECT_EQ(ext->consumer.getProducerCount(ext, &after), XQS_UNAVAILABLE);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(count("   Failed to retrieve count of connections, rc=0x803fc009"), 1u);
}

// A creation takes a publish container over with what was published into
// it, and activates it.
TEST_F(ConsumerInterfaceTest, CreateTakesAContainerOver) {
  auto add = fn<AddConstantFn>("xq4asockConsumerAddConstant");
  auto publish = fn<PublishLayoutFn>("xq4asockConsumerPublishLayout");
  ASSERT_EQ(create(SOCK_FLAG_CONTAINER), 0u);
  XQAppender* a = consumer();
  const std::string layout = "<layout><param name=\"ConversionPattern\" value=\"%p %m\"/></layout>";
  ASSERT_EQ(publish(ext, layout.data(), int64_t(layout.size())), 0u);
  ASSERT_EQ(add(ext, "REGION", 6, "%S{OSENV.REGION}", 16, "", 0), 0u);
  ASSERT_EQ(create(), 0u);
  EXPECT_EQ(consumer(), a);
  EXPECT_GT(common(a)->activation, 0);
  EXPECT_EQ(priv(a)->flags & SOCK_FLAG_CONTAINER, 0u);
  EXPECT_EQ(layoutText(a), layout);
  // Activation adds its own beside the published one.
  const auto kept = constants(a);
  EXPECT_NE(std::find(kept.begin(), kept.end(), "REGION=%S{OSENV.REGION}()"), kept.end());
  uint16_t port = 0;
  ASSERT_EQ(ext->consumer.getPort(ext, &port), 0u);
  EXPECT_NE(port, 0);
}

// A level recorded for a logger goes into the modified-logger tracker.
TEST_F(ConsumerInterfaceTest, AdjustLoggerRecordsTheLevel) {
  ASSERT_EQ(create(), 0u);
  XQLogger* lg = xqk::logger("App.adjusted");
  ext->consumer.adjustLogger(ext, lg, 5);
  XQTrack* modified = priv(consumer())->state.consumer.modifiedLoggers;
  ASSERT_NE(modified, nullptr);
  XQTrackEntry* entry = slotFn<TrackFindFn>(modified, TRACK_FIND)(modified, TRACK_BY_RESOURCE, 0, lg);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->pad, 5u);
  EXPECT_EQ(count("Failed"), 0u);
}

// Destroying the extension destroys the consumer it holds.
TEST_F(ConsumerInterfaceTest, ExtensionDestroyDestroysItsConsumer) {
  static const char32_t kName[] = U"xq4asock";
  auto* own = reinterpret_cast<SockExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kName), 8, nullptr));
  ASSERT_NE(own, nullptr);
  const size_t before = xqk::liveAppenders();
  const SocketAppenderParms p = parms(SOCK_FLAG_CONTAINER);
  ASSERT_EQ(own->consumer.create(own, &p, nullptr), 0u);
  EXPECT_EQ(xqk::liveAppenders(), before + 1);
  destroyObject(own);
  EXPECT_EQ(xqk::liveAppenders(), before);
}

}  // namespace
