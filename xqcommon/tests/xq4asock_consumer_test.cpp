// The socket appender's consumer: activation, its connected producers and
// its listen thread, against raw peers over loopback TCP and socket pairs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "test_certificates.h"
#include "xq4asock_consumer.h"
#include "xq4asock_hash.h"
#include "xq4asock_test_fixture.h"
#include "xqk/host.h"
#include "xqk/thread_faults.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 2 ms. The condition is tested before the clock, so it runs at least once, and false
// comes back just when a test made up to the deadline or later has failed.
bool eventually(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A raw peer on loopback TCP.
struct Peer {
  // -1 means no connection. A failed connect leaves it so, and then send() does nothing useful and
  // closed() waits out its time and returns false, because poll ignores a negative descriptor.
  int fd = -1;
  explicit Peer(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  // The destructor closes fd, so a copy would close the same descriptor twice.
  Peer(const Peer&) = delete;
  // MSG_NOSIGNAL keeps a write to a connection the consumer has already closed from killing the
  // test process with SIGPIPE. The result is dropped, as tests judge the outcome through closed()
  // or the producer count.
  void send(const std::string& bytes) const { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True once the consumer closed the connection (end of stream or reset).
  bool closed(int ms = 3000) const {
    // The deadline is fixed once for the whole loop, so bytes that are read and skipped do not
    // lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[256];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;  // anything the consumer sent first is skipped
    }
  }
};

// Builds the eight header bytes in host byte order, magic at 0, id at 2 and length at 4, followed
// by the body. The length is a separate argument so that a test can announce a size it never
// sends: frame(1, 43, ten bytes) is 18 bytes on the wire but promises 51.
std::string frame(uint16_t id, uint32_t length, const std::string& body) {
  std::string out(8, '\0');
  const uint16_t magic = SA_MAGIC;
  std::memcpy(&out[0], &magic, 2);
  std::memcpy(&out[2], &id, 2);
  std::memcpy(&out[4], &length, 4);
  return out + body;
}
// The honest form, where the announced length is that of the body.
std::string frame(uint16_t id, const std::string& body) { return frame(id, uint32_t(body.size()), body); }

// Decodes UTF-8 into the 32-bit characters that the appender interfaces take. The input must be
// well formed, since continuation bytes are taken without a check.
std::u32string utf32(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F, so v
    // starts as 3; the next byte adds its low six bits, 0x29, and gives (3 << 6) | 0x29 = 0xE9.
    char32_t v = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(v);
    i += size_t(n);
  }
  return out;
}

// Fixture for the tests that run a real listen thread. The TCP extension's control injects faults
// and fake lookups into it, and is reset on both sides of a test so that no setting reaches the
// next one.
class ConsumerThreads : public SocketAppenderTest {
 protected:
  // The base set-up comes first because tcp is taken from ext.
  void SetUp() override {
    SocketAppenderTest::SetUp();
    tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
    tcp->control->reset();
  }
  // Injected faults are lifted before the base tears down, so that the tear-down does not run into
  // them.
  void TearDown() override {
    tcp->control->reset();
    SocketAppenderTest::TearDown();
  }

  // A consumer appender with its options set, not yet activated.
  XQAppender* consumer(const std::string& host = "127.0.0.1", const std::string& port = "0",
                       const std::string& name = "consumer") {
    // The defaults give a loopback listener on port 0, which asks for a dynamic port. An empty
    // host leaves that option unset, as the inheriting consumers need.
    XQAppender* a = make(name);
    set(a, "runMode", "consumer");
    if (!host.empty()) set(a, "host", host);
    set(a, "port", port);
    set(a, "authenticationKey", "consumer-key");
    return a;
  }
  // The extra option must be set before activation. EXPECT is used because a fatal ASSERT cannot
  // appear in a function that returns a value, so after a failure the caller still gets the
  // appender.
  XQAppender* running(const std::string& extra = "", const std::string& value = "") {
    XQAppender* a = consumer();
    if (!extra.empty()) set(a, extra, value);
    EXPECT_EQ(xqk::activateAppender(a), 0u);
    return a;
  }
  static SockConsumerState& state(XQAppender* a) { return sockOf(a)->state.consumer; }
  // Asks the tracker through its slot table. The count starts at -1, so a call that writes nothing
  // cannot pass for an empty tracker.
  static int64_t producers(XQAppender* a) {
    XQTrack* t = state(a).producers;
    int64_t n = -1;
    slotFn<TrackCountFn>(t, TRACK_COUNT)(t, &n);
    return n;
  }
  // Returns the status held by the listen thread's exit event and stores in posted whether the
  // event has been posted. Callers look at posted to tell a thread that is still running from one
  // that ended.
  static int64_t exitStatus(XQAppender* a, uint32_t* posted) {
    int64_t status = 0;
    slotFn<EventTestStatusFn>(state(a).exitEvent, EVENT_TEST_STATUS)(state(a).exitEvent, posted, &status);
    return status;
  }
  // Asks the socket itself for its port, which makes it an independent check on the port stored in
  // the appender. It gives 0 if the call writes nothing.
  static uint16_t boundPort(void* socket) {
    auto* s = static_cast<XQItcpSocket*>(socket);
    int32_t port = 0, err = 0;
    s->boundPort(s, &port, &err);
    return uint16_t(port);
  }
  // Callers pass fragments of a message, such as "restarting...", so a fragment has to be
  // distinctive enough to count one kind of line.
  static int countLogged(const std::string& text) { return int(logged(text).size()); }
  // Calls the consumer's own function, found by name, on the test thread. This adds a connection
  // without going through accept, which is how an inherited socket enters.
  static ConnectedProducer* createProducer(XQAppender* a, uint8_t accepted, XQItcpSocket* s, XQJnl* jnl) {
    return fn<decltype(&ConsumerCreateConnectedProducer)>("ConsumerCreateConnectedProducer")(a, accepted, s, jnl);
  }
  static void addConstant(ConnectedProducer* p, const XQChar* n, int64_t nl, const XQChar* v, int64_t vl) {
    fn<decltype(&ConnectedProducerAddConstant)>("ConnectedProducerAddConstant")(p, n, nl, v, vl);
  }
  // Counts characters up to the terminating zero, which the text must have.
  static int64_t length(const XQChar* t) {
    int64_t n = 0;
    while (t[n]) ++n;
    return n;
  }

  // Borrowed from ext, not owned by the fixture.
  XQItcpExt* tcp = nullptr;
};

// ---------------------------------------------------------------- activation

TEST_F(ConsumerThreads, DynamicPortGoesToThePortAndItsText) {
  // The made-up host name resolves to one loopback address, so exactly one listen socket is
  // expected and no real name service is involved.
  const char* const one[] = {"127.0.0.1"};
  tcp->control->hostAddresses("one.test", one, 1);
  XQAppender* a = consumer("one.test");
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  const SocketAppender* s = priv(a);
  ASSERT_EQ(state(a).listenCount, 1);
  EXPECT_NE(s->port, 0);
  // The system picks the port, so no fixed number can be expected. Instead the socket, the numeric
  // field and the text field are compared with one another.
  EXPECT_EQ(boundPort(state(a).listenSockets[0]), s->port);
  EXPECT_EQ(text(s->portText, s->portTextLen), std::to_string(s->port));
  // The text is zero-terminated, and its length does not count the terminator.
  EXPECT_EQ(s->portText[s->portTextLen], 0u);
  EXPECT_EQ(ext->consumerInstance, a);
  EXPECT_EQ(countLogged("   Consumer SocketAppender successfully configured"), 1);
}

TEST_F(ConsumerThreads, SecondAddressRefusingThePortStartsAgainWithANewOne) {
  const char* const two[] = {"127.0.0.1", "127.0.0.1"};
  tcp->control->hostAddresses("twice.test", two, 2);
  // The same address twice: the second bind finds the port in use (98) on
  // every try, so the restarts run out and the bind status ends activation.
  XQAppender* a = consumer("twice.test");
  EXPECT_EQ(xqk::activateAppender(a), XQITCP_OS_ERROR);
  const int restarts = countLogged("Failed to bind ipAddr to dynamically acquired port, restarting...");
  // The upper bound matters as much as the lower one: a port that can never be shared must not
  // keep activation looping.
  EXPECT_GT(restarts, 1);
  EXPECT_LE(restarts, 16);
  // The error line belongs to the final failure alone, whereas each restart logs its own message.
  EXPECT_EQ(countLogged("Failed to bind listen socket, status=0x803fd003, error=98"), 1);

  // One injected refusal of the second bind: one restart, then both listen
  // sockets share the new port.
  const char* const distinct[] = {"127.0.0.1", "::1"};
  // Probes for IPv6 loopback by binding port 0, which cannot collide with a port in use. The probe
  // is closed before the consumer binds.
  int v6 = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_loopback;
  const bool hasV6 = v6 >= 0 && bind(v6, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
  if (v6 >= 0) ::close(v6);
  if (!hasV6) GTEST_SKIP() << "no IPv6 loopback";
  tcp->control->hostAddresses("dual.test", distinct, 2);
  // Drops the restart lines of the first half, which would otherwise spoil the count of one below.
  xqk::clearCaptures();
  tcp->control->failBind(2);
  XQAppender* b = consumer("dual.test", "0", "dual");
  ASSERT_EQ(xqk::activateAppender(b), 0u);
  EXPECT_EQ(countLogged("restarting..."), 1);
  ASSERT_EQ(state(b).listenCount, 2);
  const uint16_t port = priv(b)->port;
  EXPECT_EQ(boundPort(state(b).listenSockets[0]), port);
  EXPECT_EQ(boundPort(state(b).listenSockets[1]), port);
  EXPECT_EQ(text(priv(b)->portText, priv(b)->portTextLen), std::to_string(port));
}

// A port that was configured may not be exchanged for another, so the first refusal is final,
// unlike the dynamic case above.
TEST_F(ConsumerThreads, ConfiguredPortInUseFailsWithoutRestart) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof at;
  // The holder bound port 0, so the number it was given has to be read back before the consumer
  // can be pointed at it.
  getsockname(holder, reinterpret_cast<sockaddr*>(&at), &len);
  XQAppender* a = consumer("127.0.0.1", std::to_string(ntohs(at.sin_port)));
  EXPECT_EQ(xqk::activateAppender(a), XQITCP_OS_ERROR);
  EXPECT_EQ(countLogged("restarting"), 0);
  EXPECT_EQ(countLogged("Failed to bind listen socket, status=0x803fd003, error=98"), 1);
  EXPECT_TRUE(statusLogged(XQITCP_OS_ERROR));
  ::close(holder);
}

TEST_F(ConsumerThreads, LayoutXmlTextEscapesThePattern) {
  struct Case {
    const char* pattern;
    const char* value;  // as written between the quotes
  };
  // The rows cover a plain pattern, the four characters that need escaping in a quoted attribute,
  // and two-byte UTF-8 characters that must pass through unchanged.
  const Case cases[] = {
      {"%d %m%n", "%d %m%n"},
      {"a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  auto apply = fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters");
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    XQAppender* a = consumer("", "0", "layout" + std::to_string(row++));
    const std::u32string pattern = utf32(c.pattern);
    SocketAppenderParms parms{};
    parms.version = 1;
    // Inheriting lets the consumer activate without a host, so the layout text is tested without
    // any listener.
    parms.flags = SOCK_FLAG_INHERIT;
    // The parameters hold a bare pointer, so the converted pattern is kept in a local that
    // outlives both the apply call and the activation.
    parms.pattern = reinterpret_cast<const XQChar*>(pattern.c_str());
    ASSERT_EQ(apply(a, &parms, nullptr), 0u);
    ASSERT_EQ(xqk::activateAppender(a), 0u);
    const std::string xmlText = layoutText(a);
    EXPECT_EQ(xmlText, std::string("<layout>   <param name=\"ConversionPattern\" value=\"") + c.value + "\"/></layout>");
    // The fixed text takes 50 characters before the value and 12 after it, 62 in all. "%d %m%n"
    // has 7, which gives 69; the escaped second row has 24, which gives 86. The terminator is not
    // counted.
    EXPECT_EQ(priv(a)->layoutUsed, int64_t(std::strlen(c.value)) + 62);
    // The buffer is sized to the finished text, so a change in escaping must change the size
    // calculation with it.
    EXPECT_EQ(priv(a)->layoutCapacity, priv(a)->layoutUsed);
    // Every producer parses it.
    EXPECT_NE(element(xmlText), nullptr);
    // Released within the loop because a second consumer is refused while one is active. The entry
    // is taken off made in step with the release.
    xqk::releaseAppender(a);
    made.pop_back();
  }
  // No pattern: the text stays as the options left it.
  XQAppender* plain = consumer("", "0", "plain");
  set(plain, "inherit", "true");
  // Compared with a copy taken before activation, so the test does not depend on what the options
  // wrote.
  const std::string before = layoutText(plain);
  ASSERT_EQ(xqk::activateAppender(plain), 0u);
  EXPECT_EQ(layoutText(plain), before);
}

TEST_F(ConsumerThreads, LayoutBufferRefusedEndsActivation) {
  XQAppender* a = consumer("", "0");
  const std::u32string pattern = U"%m";
  SocketAppenderParms parms{};
  parms.version = 1;
  parms.flags = SOCK_FLAG_INHERIT;
  parms.pattern = reinterpret_cast<const XQChar*>(pattern.c_str());
  ASSERT_EQ(fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters")(a, &parms,
                                                                                                         nullptr),
            0u);
  // Applying the parameters must be over before the fault is armed; otherwise the refused
  // reallocation could be one of its own and not the one made by activation.
  xqk::clearCaptures();
  xqk::failReallocation(1);
  EXPECT_EQ(xqk::activateAppender(a), XQS_NOMEM);
  // 64 is the two characters of "%m" plus the 62 of the fixed text.
  EXPECT_EQ(countLogged("Failed to resize (64) layout XML buffer"), 1);
  // A failed activation must leave the instance slot free, or no later consumer could start.
  EXPECT_EQ(ext->consumerInstance, nullptr);
}

TEST_F(ConsumerThreads, IgnoredFiltersAndLayoutAreDestroyed) {
  XQAppender* a = consumer();
  // A consumer takes both settings but does not use them, so activation destroys them and clears
  // the pointers. A pointer left behind would be destroyed again along with the appender.
  ASSERT_EQ(xqk::addLevelFilter(a, 2, 4), 0u);
  ASSERT_EQ(xqk::addLevelFilter(a, 3, 6), 0u);
  XQLayout* layout = xqk::createLayout(0, "%m");
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(xqk::setAppenderLayout(a, layout), 0u);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  EXPECT_EQ(common(a)->filters, nullptr);
  EXPECT_EQ(common(a)->layout, nullptr);
  EXPECT_EQ(common(a)->locale, nullptr);
  for (const char* t : {"   Destroying ignored filters", "   Destroying ignored layout"}) EXPECT_EQ(countLogged(t), 1) << t;
  int destroyed = 0;
  // Counts actual destructions, one for each filter in the chain. The log line appears once
  // however many filters there are.
  for (const auto& line : xqk::callLog()) destroyed += line == "filter.destroy";
  EXPECT_EQ(destroyed, 2);
  // Of the three bits in the mask, activation must leave 0x01000000 set and the other two clear.
  EXPECT_EQ(common(a)->flags & 0x61000000u, 0x01000000u);
}

TEST_F(ConsumerThreads, InheritingConsumerListensOnNothingAndServesSocketPairEnds) {
  XQAppender* a = consumer("", "0");
  set(a, "inherit", "true");
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  // The helper did set an authentication key, yet no hasher is made: a consumer without a listener
  // has no keys to check.
  EXPECT_EQ(priv(a)->hasher, nullptr);
  EXPECT_EQ(state(a).listenCount, 0);
  EXPECT_EQ(state(a).listenSockets, nullptr);
  EXPECT_EQ(ext->consumerInstance, a);

  XQItcpSocket *mine = nullptr, *theirs = nullptr;
  // A socket pair stands in for the connection that a parent process would hand over.
  ASSERT_EQ(tcp->socketPair(tcp, XQITCP_PAIR_STREAM, &mine, &theirs, nullptr), 0u);
  ConnectedProducer* p = createProducer(a, 0, mine, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, CP_STATE_CONFIGURATION);  // no key check on an inherited connection
  EXPECT_EQ(p->tlsPending, 0);
  EXPECT_EQ(producers(a), 1);
  // The listen thread reads it: unknown data closes it.
  int32_t len = 9, err = 0;
  theirs->write(theirs, "garbage!!", &len, 0, &err, 0);
  // Once the count is back to 0 the listen thread has dropped the producer, so p must not be used
  // from here on.
  EXPECT_TRUE(eventually([&] { return producers(a) == 0; }));
  // The test destroys its own end alone; the other end was handed to the producer.
  destroyObject(theirs);
}

TEST_F(ConsumerThreads, SecondConsumerEndsItsThreadAndIsRefused) {
  XQAppender* first = running();
  XQAppender* second = consumer("127.0.0.1", "0", "second");
  // The first consumer logged its own activation, so the captures are emptied to count the second
  // one's lines alone.
  xqk::clearCaptures();
  EXPECT_EQ(xqk::activateAppender(second), SOCK_CONSUMER_EXISTS);
  EXPECT_EQ(countLogged("   A consumer SocketAppender (second) instance already exists"), 1);
  EXPECT_EQ(countLogged("   Listen thread exited"), 1);
  EXPECT_TRUE(statusLogged(SOCK_CONSUMER_EXISTS));
  EXPECT_EQ(ext->consumerInstance, first);
  uint32_t posted = 0;
  // The refused consumer had already started its thread. The posted exit event shows that this
  // thread was ended and not left running beside the first, and it carries the reason for the
  // refusal.
  EXPECT_EQ(exitStatus(second, &posted), int64_t(SOCK_CONSUMER_EXISTS));
  EXPECT_EQ(posted, 1u);
}

// Every failure of activation: the status returned, the texts logged, and a
// destroy that gives back what was made (the fixture checks the pools).
TEST_F(ConsumerThreads, ActivationFailures) {
  struct Case {
    // Puts the fault in place. It is called after the appender is made, so that an ordinal such as
    // "third xqTrackCreate" counts the calls of activation.
    std::function<void(XQItcpExt*)> arm;
    XQStatus status;
    const char* text;  // level 3, or ""
    bool errorLogged;  // the status at level 6
  };
  // Refuses the nth creation made by the named service. The three tracker rows thus pick out the
  // logger, the modified level and the connected producers tracker in the order activation makes
  // them.
  auto factory = [](const char* service, int nth) {
    return [=](XQItcpExt*) { xqk::failFactory(service, nth); };
  };
  // Makes one operation of the TCP extension fail with the given error number. Rows with 0 are
  // those whose log text carries no number.
  auto operation = [](const char* op, int32_t err) {
    return [=](XQItcpExt* t) { t->control->failOperation(op, err); };
  };
  const Case cases[] = {
      {factory("xqTrackCreate", 1), XQS_NOMEM, "   Failed to create logger tracker", true},
      {factory("xqTrackCreate", 2), XQS_NOMEM, "   Failed to create modified logger level tracker", true},
      {factory("xqLockCreate", 1), XQS_NOMEM, "   Failed to create strings lock", true},
      {factory("xqPoolCreate", 1), XQS_NOMEM, "", true},
      {factory("xqTrackCreate", 3), XQS_NOMEM, "   Failed to create connected producers tracker", true},
      {operation("createSelectSet", 0), XQS_NOMEM, "   Failed to create select handle", true},
      {operation("resolveHost", 0), XQITCP_HOST_UNKNOWN, "   Failed to create resolve host name", true},
      {operation("createSocket", 24), XQITCP_OS_ERROR, "   Failed to create listen socket, error=24", true},
      {[](XQItcpExt* t) { t->control->failBind(1); }, XQITCP_OS_ERROR,
       "   Failed to bind listen socket, status=0x803fd003, error=98", true},
      {operation("boundPort", 9), XQITCP_OS_ERROR, "", true},
      {operation("listen", 98), XQITCP_OS_ERROR, "   Failed to activate listen socket, status=0x803fd003, error=98", true},
      {factory("xqEventCreate", 1), XQS_NOMEM, "   Failed to create listen thread exit event", true},
      {factory("xqEventCreate", 2), XQS_NOMEM, "   Failed to create listen thread started event", true},
      {factory("xqThreadCreate", 1), XQS_NOMEM, "   Failed to create listen thread", true},
      {operation("registerSocket", 9), XQITCP_OS_ERROR, "   Failed to start listen thread", true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // Taken before the appender exists and compared after its release, so that blocks from either
    // activation or construction would show up as a leak.
    const size_t before = xqk::liveBlocks();
    XQAppender* a = consumer();
    xqk::clearCaptures();
    c.arm(tcp);
    EXPECT_EQ(xqk::activateAppender(a), c.status);
    if (*c.text) {
      EXPECT_EQ(countLogged(c.text), 1) << c.text;
    }
    EXPECT_EQ(statusLogged(c.status), c.errorLogged);
    EXPECT_EQ(ext->consumerInstance, nullptr);
    // Faults are lifted before the release, so the clean-up of a half-activated appender is tested
    // without further failures.
    xqk::clearFaults();
    tcp->control->reset();
    xqk::releaseAppender(a);
    made.pop_back();
    EXPECT_EQ(xqk::liveBlocks(), before);
  }
}

// Every allocation that activation makes on its own thread is refused in
// turn. Each refusal that activation meets ends it with a status or is
// outlived, and leaves nothing once the appender is released; the
// allocations the failure table names are among those met.
TEST_F(ConsumerThreads, EachRefusedAllocationEndsActivationAndLeavesNothing) {
  const std::u32string pattern = U"%d %m", port = U"0";
  std::set<std::string> texts;
  int failed = 0;
  // The limit lies deliberately high. Once n passes the last allocation made by activation, the
  // fault never fires and the round is an ordinary success.
  for (int n = 1; n <= 120; ++n) {
    SCOPED_TRACE(n);
    const size_t before = xqk::liveBlocks();
    XQAppender* a = consumer();
    SocketAppenderParms parms{};
    parms.version = 1;
    parms.pattern = reinterpret_cast<const XQChar*>(pattern.c_str());
    parms.port = reinterpret_cast<const XQChar*>(port.c_str());
    ASSERT_EQ(fn<XQStatus (*)(XQAppender*, const SocketAppenderParms*, XQJnl*)>("xq4asockApplyParameters")(
                  a, &parms, nullptr),
              0u);
    xqk::clearCaptures();
    // Armed directly before activation, as any allocation in between would use up a count. The
    // listen thread's allocations are not counted, which keeps n repeatable from run to run.
    xqk::failAllocationOnThisThread(n);
    const XQStatus rc = xqk::activateAppender(a);
    // Disarmed at once, since the log reading and the release below allocate or free on this same
    // thread.
    xqk::failAllocationOnThisThread(0);
    // A zero status covers two cases, a refusal that activation outlived and an n it never
    // reached. Neither is an error, but both must still leave no blocks behind.
    if (rc != 0) {
      ++failed;
      EXPECT_EQ(ext->consumerInstance, nullptr);
      for (const auto& e : xqk::logEvents())
        if (e.text.rfind("   Failed to allocate", 0) == 0) texts.insert(e.text);
    }
    xqk::releaseAppender(a);
    made.pop_back();
    EXPECT_EQ(ext->consumerInstance, nullptr);
    EXPECT_EQ(xqk::liveBlocks(), before);
  }
  EXPECT_GT(failed, 3);
  // Guards against a sweep that passes without touching the interesting spots: these three
  // allocations must have been among those refused.
  for (const char* t : {"   Failed to allocate UTF-8 conversionPattern", "   Failed to allocate listen socket array",
                        "   Failed to allocate port string"})
    EXPECT_EQ(texts.count(t), 1u) << t;
}

TEST_F(ConsumerThreads, FirstAppendedEventIsReportedOnce) {
  XQAppender* a = running();
  XQRenderedLine line{reinterpret_cast<const XQChar*>(U"x"), 1};
  XQRenderedMessage m{0, 1, &line};
  XQLogEvent ev{xqk::logger("t"), "p", "1", 4, 27, &m, nullptr};
  // The append function is called directly, without going through a logger, so the count depends
  // on the appender's own check alone.
  auto append = fn<void (*)(XQAppender*, const XQLogEvent*)>("SocketAppenderAppend");
  xqk::clearCaptures();
  for (int i = 0; i < 3; ++i) append(a, &ev);
  int reports = 0;
  // Status and level are matched together. The second and third events are refused in silence, so
  // a busy logger cannot flood the log.
  for (const auto& e : xqk::logEvents()) reports += e.status == SOCK_CONSUMER_APPEND_REFUSED && e.level == 4;
  EXPECT_EQ(reports, 1);
}

// ---------------------------------------------------------------- connected producers

// maxClients with connections whose key was accepted: the hostile-peer suite.
TEST_F(ConsumerThreads, MaxClientsZeroAdmitsAny) {
  XQAppender* a = running("maxClients", "0");
  std::vector<std::unique_ptr<Peer>> peers;
  // Peers are held by pointer because they cannot be copied into a vector.
  for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<Peer>(priv(a)->port));
  EXPECT_TRUE(eventually([&] { return producers(a) == 6; }));
}

TEST_F(ConsumerThreads, PeerAddressDisplay) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // An IPv4-mapped address loses its "::ffff:" prefix of 7 characters when dotted notation
  // follows. Length alone does not decide: "::ffff:1:2:3:4" also has 14 characters but keeps its
  // prefix, because what follows has no dots.
  const Case cases[] = {
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"::ffff:1:2:3:4", "::ffff:1:2:3:4"},
      {"::ffff:1.2.3.4", "1.2.3.4"},   // 14 characters
      {"::ffff:1.2.34", "::ffff:1.2.34"},  // 13 characters: never shortened
      {"127.0.0.1", "127.0.0.1"},
  };
  // The listen thread accepts each connection, as it does every one: the
  // list of connections waiting for their key is that thread's alone.
  XQAppender* a = running();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set before the peer connects, because the address text is taken when the connection is
    // accepted.
    tcp->control->addressText(c.text);
    Peer peer(priv(a)->port);
    ASSERT_TRUE(eventually([&] { return producers(a) == 1; }));
    XQTrack* t = state(a).producers;
    // Index 0 is this round's producer, as the wait at the end of the previous round made sure the
    // tracker was empty.
    XQTrackEntry* e = slotFn<TrackByIndexFn>(t, TRACK_BY_INDEX)(t, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    auto* p = static_cast<ConnectedProducer*>(e->resource);
    // Two texts are kept: the shortened one for display and the full one as the socket reported
    // it.
    EXPECT_EQ(text(p->peerAddress, length(p->peerAddress)), c.shown);
    EXPECT_EQ(text(p->peerAddressText, length(p->peerAddressText)), c.text);
    EXPECT_EQ(p->state, CP_STATE_KEY);
    peer.send("garbage!");  // unknown data: the listen thread closes it
    EXPECT_TRUE(peer.closed());
    // p is gone after this wait; the producer is removed by the listen thread.
    ASSERT_TRUE(eventually([&] { return producers(a) == 0; }));
  }
}

TEST_F(ConsumerThreads, ReleaseBeforeTheHostLookupEndsLeavesNothing) {
  XQAppender* a = running();
  // Holds the host lookup open, so the connection ends while the lookup is still running.
  tcp->control->holdLookups(1);
  {
    Peer peer(priv(a)->port);
    ASSERT_TRUE(eventually([&] { return producers(a) == 1; }));
    EXPECT_EQ(tcp->control->lookupsRunning(), 1);
    peer.send(frame(1, 0x7FFFFFFFu, ""));  // announces too much before its key: closed at once
    EXPECT_TRUE(peer.closed());
  }
  EXPECT_TRUE(eventually([&] { return producers(a) == 0; }));
  EXPECT_EQ(countLogged("   Connected producer 127.0.0.1 closed before host name resolved"), 1);
  // The lookup now finishes with its producer already gone. It must not touch that producer, and
  // the event that both sides shared must be destroyed exactly once.
  tcp->control->holdLookups(0);
  EXPECT_TRUE(eventually([&] { return tcp->control->lookupsRunning() == 0; }));
  int destroyed = 0;
  for (const auto& line : xqk::callLog()) destroyed += line == "event.destroy async host lookup";
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ConsumerThreads, ConstantsAreReplacedByName) {
  XQAppender* a = consumer("", "0");
  set(a, "inherit", "true");
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  XQItcpSocket *mine = nullptr, *theirs = nullptr;
  ASSERT_EQ(tcp->socketPair(tcp, XQITCP_PAIR_STREAM, &mine, &theirs, nullptr), 0u);
  ConnectedProducer* p = createProducer(a, 0, mine, nullptr);
  ASSERT_NE(p, nullptr);
  // Passes lengths in characters, so nothing here depends on a terminator.
  auto add = [&](const std::u32string& n, const std::u32string& v) {
    addConstant(p, reinterpret_cast<const XQChar*>(n.data()), int64_t(n.size()),
                                 reinterpret_cast<const XQChar*>(v.data()), int64_t(v.size()));
  };
  add(U"region", U"us-east");
  add(U"zone", U"a");
  add(U"region", U"eu-west-1");
  // Names are compared with regard to case, so this is a new entry beside "region", and an empty
  // value is accepted.
  add(U"Region", U"");
  std::vector<std::string> seen;
  for (const ConnectedProducerConstant* c = p->constants; c; c = c->next)
    seen.push_back(text(c->name, int64_t(c->nameLength)) + "=" + text(c->value, int64_t(c->valueLength)));
  // New entries go to the head of the list, while a replacement keeps its place. After two adds
  // the list is zone, region; the third changes the value of region where it stands; the fourth
  // puts Region in front.
  EXPECT_EQ(seen, (std::vector<std::string>{"Region=", "zone=a", "region=eu-west-1"}));
  EXPECT_EQ(countLogged("   Found entry, replacing value"), 1);
  destroyObject(theirs);
}

// ---------------------------------------------------------------- the listen thread

TEST_F(ConsumerThreads, OversizedFrameBeforeConfigurationClosesAtItsHeader) {
  XQAppender* a = running("maxMessageSize", "1024");
  Peer big(priv(a)->port);
  Peer good(priv(a)->port);
  ASSERT_TRUE(eventually([&] { return producers(a) == 2; }));
  // 1024 + 256 is the bound; the body never comes.
  big.send(frame(1, 1024 + 256 - 8 + 1, ""));
  EXPECT_TRUE(big.closed());
  EXPECT_EQ(producers(a), 1);
  // A 4 GiB length is no frame at all.
  Peer huge(priv(a)->port);
  // Adding the 8 header bytes to this length in 32 bits would wrap round to 7, so the value also
  // tests that the size check does not overflow.
  huge.send(frame(1, 0xFFFFFFFFu, ""));
  EXPECT_TRUE(huge.closed());
  // Before its key, a connection sends 42 bytes and nothing else.
  Peer notAKey(priv(a)->port);
  // 43 is one more than a key message has. Just ten body bytes are sent, so the close must come
  // from the header and not from a complete message.
  notAKey.send(frame(1, 43, std::string(10, 'k')));
  EXPECT_TRUE(notAKey.closed());
  EXPECT_FALSE(good.closed(0));
}

TEST_F(ConsumerThreads, HalfSentFrameHoldsOnlyItsOwnConnection) {
  XQAppender* a = running();
  Peer stalled(priv(a)->port);
  Peer other(priv(a)->port);
  ASSERT_TRUE(eventually([&] { return producers(a) == 2; }));
  // Five bytes are the magic, the id and a single byte of the length, so the consumer cannot yet
  // know how much to expect.
  stalled.send(frame(1, std::string(42, 'k')).substr(0, 5));  // half a header, then silence
  other.send(frame(1, std::string(41, 'k')));                 // a key message that is not 42 bytes
  EXPECT_TRUE(other.closed());
  // A short wait is enough here: the thread has just served the other peer, which shows that it is
  // not stuck on this one.
  EXPECT_FALSE(stalled.closed(100));
  // These 20 bytes finish the header with 3 and bring 17 of the 42 body bytes, so the connection
  // now stalls inside the body.
  stalled.send(frame(1, std::string(42, 'k')).substr(5, 20));  // half the body, then silence
  Peer third(priv(a)->port);
  third.send("\x12\x34garbage!");
  EXPECT_TRUE(third.closed());
  EXPECT_FALSE(stalled.closed(100));
}

TEST_F(ConsumerThreads, PlainClientAtATlsConsumerIsClosedAlone) {
  const auto& certs = xq::test::TestCertificates::get();
  XQAppender* a = consumer();
  set(a, "protocol", "TLS");
  set(a, "SslCertificate", certs.serverCert);
  set(a, "SslPrivateKey", certs.serverKey);
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  Peer silent(priv(a)->port);  // a TLS client that never finishes its handshake
  ASSERT_TRUE(eventually([&] { return producers(a) == 1; }));
  // The first connection is still inside its handshake. If the listen thread waited for it, this
  // one would never be served and the check below would time out.
  Peer plain(priv(a)->port);
  // A well-formed key frame, but not TLS, so it fails in the handshake before its content matters.
  plain.send(frame(1, std::string(42, 'k')));
  EXPECT_TRUE(plain.closed());
  EXPECT_FALSE(silent.closed(100));
  EXPECT_EQ(producers(a), 1);
}

TEST_F(ConsumerThreads, ErrorOnlyReadinessClosesWithoutARead) {
  struct Case {
    uint32_t flags;
    bool read;
  };
  XQAppender* a = running();
  // The same bytes arrive in both rounds and both end in a close. Which log line appears tells
  // whether the consumer read them or closed on the error flag alone.
  for (const Case& c : {Case{XQITCP_SELECT_ERROR, false}, Case{XQITCP_SELECT_REGISTER, true}}) {
    SCOPED_TRACE(c.flags);
    Peer peer(priv(a)->port);
    // The connection has to be accepted first, as the forced flags are meant for its own readiness
    // and not for the accept.
    ASSERT_TRUE(eventually([&] { return producers(a) == 1; }));
    xqk::clearCaptures();
    tcp->control->readyFlags(c.flags);
    peer.send("garbage!");  // unknown data: a read closes the connection too
    EXPECT_TRUE(peer.closed());
    EXPECT_EQ(countLogged("   Connected producer had error activity, closing connection"), c.read ? 0 : 1);
    EXPECT_EQ(countLogged(">> xq4asockIOReadMessage"), c.read ? 1 : 0);
    ASSERT_TRUE(eventually([&] { return producers(a) == 0; }));
  }
}

TEST_F(ConsumerThreads, SelectFailureEndsTheThreadButNotTheConsumer) {
  XQAppender* a = running();
  tcp->control->failSelect(XQITCP_OS_ERROR);
  Peer peer(priv(a)->port);  // wakes the wait that fails
  uint32_t posted = 0;
  // The exit event is polled because nothing is sent to the peer when the thread gives up.
  ASSERT_TRUE(eventually([&] {
    exitStatus(a, &posted);
    return posted == 1;
  }));
  EXPECT_EQ(exitStatus(a, &posted), int64_t(XQITCP_OS_ERROR));
  // The failure repeats until the thread's limit is passed; it is reported once, at the end, not
  // on each try.
  EXPECT_EQ(countLogged("   Select failed over 10 times, status=0x803fd003"), 1);
  // The appender keeps its place as the consumer although nothing serves it any more, so a second
  // consumer would still be refused.
  EXPECT_EQ(ext->consumerInstance, a);
}

TEST_F(ConsumerThreads, AcceptFailures) {
  struct Case {
    int32_t err;
    bool transient;
    bool pause;
  };
  // The first four errors are retried at once and the next four after a pause, so that a lasting
  // shortage does not turn the loop into a busy one. The last one is permanent and ends the
  // thread.
  const Case cases[] = {{103, true, false}, {4, true, false},  {11, true, false}, {71, true, false},
                        {24, true, true},   {23, true, true},  {105, true, true}, {12, true, true},
                        {9, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Every round has its own consumer, because the last case leaves its listen thread dead.
    XQAppender* a = running();
    xqk::clearCaptures();
    // Earlier waits are forgotten too, so a wait of 100 found below can be traced to this failure.
    xqk::clearWaits();
    tcp->control->failAccept(c.err);
    Peer refused(priv(a)->port);
    EXPECT_TRUE(eventually([&] {
      return countLogged("   Failed to accept producer connection, rc=" + std::to_string(c.err)) == 1;
    }));
    uint32_t posted = 0;
    if (c.transient) {
      // The connection still waits in the backlog: the next wait accepts it.
      EXPECT_TRUE(eventually([&] { return producers(a) == 1; }));
      exitStatus(a, &posted);
      EXPECT_EQ(posted, 0u);
      const auto waits = xqk::waitsAsked();
      // The comparison works both ways: the wait of 100 has to be present for the pausing errors
      // and absent for the others.
      EXPECT_EQ(std::count(waits.begin(), waits.end(), 100) > 0, c.pause);
    } else {
      EXPECT_TRUE(eventually([&] {
        exitStatus(a, &posted);
        return posted == 1;
      }));
      EXPECT_EQ(exitStatus(a, &posted), int64_t(SOCK_CONSUMER_ACCEPT_FAILED));
      EXPECT_TRUE(statusLogged(SOCK_CONSUMER_ACCEPT_FAILED));
    }
    xqk::releaseAppender(a);
    made.pop_back();
  }
}

TEST_F(ConsumerThreads, ProducerAddressConstantsOnlyAtDebug) {
  for (int level : {3, 4}) {
    SCOPED_TRACE(level);
    // Set before the consumer starts, so the level already holds when the connection is accepted.
    xqk::setLoggerLevel(std::string(kSockLogger) + ".Consumer", level);
    XQAppender* a = running();
    Peer peer(priv(a)->port);
    ASSERT_TRUE(eventually([&] { return producers(a) == 1; }));
    // The lookup must have ended before any bytes are sent, because its result is collected when
    // the connection next becomes ready.
    ASSERT_TRUE(eventually([&] { return tcp->control->lookupsRunning() == 0; }));
    XQTrack* t = state(a).producers;
    XQTrackEntry* e = slotFn<TrackByIndexFn>(t, TRACK_BY_INDEX)(t, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    auto* p = static_cast<ConnectedProducer*>(e->resource);
    // Half a key frame's header: the connection stays, waiting for the rest.
    peer.send(frame(SA_MSG_KEY, std::string(42, 'k')).substr(0, 4));
    if (level == 3) {
      // The look-up completes on that readiness, before the bytes are read.
      ASSERT_TRUE(eventually([&] { return countLogged("resolved to host name") == 1; }));
      std::vector<std::string> names;
      for (const ConnectedProducerConstant* c = p->constants; c; c = c->next)
        names.push_back(text(c->name, int64_t(c->nameLength)) + "=" + text(c->value, int64_t(c->valueLength)));
      // The list has its newest entry first, so the address was added before the host name. The
      // host name itself depends on the machine, which is why its prefix alone is checked.
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(names[1], "Producer.IP=127.0.0.1");
      EXPECT_EQ(names[0].rfind("Producer.Hostname=", 0), 0u);
      EXPECT_EQ(p->lookupEvent, nullptr);
    } else {
      // At this level nothing observable marks the moment to check, so the thread is given time to
      // handle the four bytes before their lack of effect is tested.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The finished lookup is left uncollected here; its event stays with the producer until the
      // release below.
      EXPECT_NE(p->lookupEvent, nullptr);
      EXPECT_EQ(p->constants, nullptr);
    }
    xqk::releaseAppender(a);
    made.pop_back();
  }
}

TEST_F(ConsumerThreads, DestroyWithProducersConnectedIsPrompt) {
  XQAppender* a = running();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<Peer>(priv(a)->port));
  ASSERT_TRUE(eventually([&] { return producers(a) == 5; }));
  // Twelve bytes are the whole header and 4 of the 42 body bytes, so the release also meets a
  // partly read message.
  peers[0]->send(frame(1, std::string(42, 'k')).substr(0, 12));  // one in the middle of a frame
  const auto start = Clock::now();
  xqk::releaseAppender(a);
  made.clear();
  // A generous bound for a loaded machine, but one that a release waiting for the peers to hang up
  // would exceed, as they stay connected throughout.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 2000);
  for (auto& p : peers) EXPECT_TRUE(p->closed(1000));
  EXPECT_EQ(ext->consumerInstance, nullptr);
}

// A producer made of raw frames over the TCP extension, with TLS or without.
class FakeProducer {
 public:
  // Connects and, if asked, performs the TLS handshake. A constructor cannot carry a fatal
  // assertion, so failures end up in ok_, which the test must check before it uses the object.
  FakeProducer(XQHndlp h, XQItcpExt* tcp, uint16_t port, bool tls) : tcp_(tcp) {
    pool_ = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "fake producer");
    logger_ = xqk::logger("Test.FakeProducer");
    io_ = {pool_, tcp};
    const XQItcpSocketParms parms{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
    int32_t err = 0, n = 1;
    XQItcpAddress lo{};
    tcp->resolveHost(tcp, reinterpret_cast<const XQChar*>(U"127.0.0.1"), 9, 0, 0, &lo, &n, 0);
    socket_ = tcp->createSocket(tcp, &parms, &err, 0, "fake producer");
    ok_ = socket_ && socket_->connect(socket_, 0, 0, &lo, 0, 0, port, &err) == 0;
    if (ok_ && tls) {
      static const char32_t kCa[] = U"SSLCALISTLOC";
      // Kept in a member so that the path's storage lives as long as the socket that was given a
      // pointer to it.
      caPath_ = utf32(xq::test::TestCertificates::get().caCert);
      const XQChar* names[] = {reinterpret_cast<const XQChar*>(kCa)};
      const XQChar* values[] = {reinterpret_cast<const XQChar*>(caPath_.c_str())};
      const XQItcpTlsParms tlsParms{1, 1, names, values, XQITCP_TLS_CLIENT, 0,
                                    reinterpret_cast<const XQChar*>(U"127.0.0.1"), 9, 1, {}};
      ok_ = socket_->startTls(socket_, &tlsParms, &err, 0) == 0;
    }
  }
  // The socket goes first, while the pool that the message functions work with still exists.
  ~FakeProducer() {
    if (socket_) destroyObject(socket_);
    destroyObject(pool_);
  }
  bool ok() const { return ok_; }
  XQStatus send(const std::string& bytes) {
    return xq4asockIOSend(&io_, socket_, logger_, bytes.data(), int32_t(bytes.size()), nullptr);
  }
  // The next message's id and body, or id 0 once the stream ends.
  std::pair<uint16_t, std::string> next() {
    SocketAppenderMsgHeader header{};
    if (xq4asockIOReadMessage(&io_, socket_, logger_, &header, &buffer_) != 0) return {0, ""};
    // After a successful read, readOffset stands at the first byte of the body, and header.length
    // bytes from there belong to this message.
    std::string body(reinterpret_cast<const char*>(buffer_.data) + buffer_.readOffset, header.length);
    // Steps over the body. Without this the next call would take the body just returned for a
    // header.
    buffer_.readOffset += int32_t(header.length);
    return {header.id, body};
  }

 private:
  XQItcpExt* tcp_;
  XQPool* pool_ = nullptr;
  XQLogger* logger_ = nullptr;
  SocketAppenderIO io_{};
  XQItcpSocket* socket_ = nullptr;
  // Carried over from call to call, because one read may bring in more than one message.
  SocketAppenderMsgBuffer buffer_{};
  std::u32string caPath_;
  bool ok_ = false;
};

// Runs the same conversation with TLS when the parameter is true and over plain TCP when it is
// false.
class ConsumerThreadsEndToEnd : public ConsumerThreads, public ::testing::WithParamInterface<bool> {};

// A producer proves its key, receives the configuration, and has its event
// line re-logged with the connection's address as an MDC value.
TEST_P(ConsumerThreadsEndToEnd, ProducerAuthenticatesAndIsRelogged) {
  const bool tls = GetParam();
  XQAppender* a = consumer();
  if (tls) {
    const auto& certs = xq::test::TestCertificates::get();
    set(a, "protocol", "TLS");
    set(a, "SslCertificate", certs.serverCert);
    set(a, "SslPrivateKey", certs.serverKey);
  }
  ASSERT_EQ(xqk::activateAppender(a), 0u);
  XQAppender* memory = xqk::createAppender("MemoryAppender", "relogged");
  ASSERT_NE(memory, nullptr);
  // The layout prints the MDC value in front of the message, so a single line proves both that the
  // event was re-logged and that the address was attached to it.
  xqk::setAppenderLayout(memory, xqk::createLayout(0, "%X{Producer.IP}|%m"));
  ASSERT_EQ(xqk::attachAppender("App.remote", memory), 0u);
  ASSERT_EQ(xqk::activateAppender(memory), 0u);
  // The event below has level 4, so this threshold lets it through.
  xqk::setLoggerLevel("App.remote", 2);

  FakeProducer producer(h, tcp, priv(a)->port, tls);
  ASSERT_TRUE(producer.ok());
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "key");
  XQStatus st = 0;
  // The same 12 bytes as the authenticationKey set by consumer(); with any other key the consumer
  // would not accept the message built from it.
  SocketAppenderHasher* hasher = xq4asockHasherCreate(pool, reinterpret_cast<const uint8_t*>("consumer-key"), 12,
                                                      xqk::logger("Test.FakeProducer"), &st);
  ASSERT_NE(hasher, nullptr);
  uint8_t key[SA_KEY_FRAME_BYTES];
  // The key message carries the current time, so it is built right before use instead of being a
  // stored constant.
  ASSERT_EQ(xq4asockKeyMessageBuild(hasher, uint64_t(time(nullptr)), 4242, key), 0u);
  // The hasher was made from this pool, so it has to be destroyed before it.
  xq4asockHasherDestroy(hasher);
  destroyObject(pool);

  ASSERT_EQ(producer.send(std::string(reinterpret_cast<const char*>(key), sizeof key)), 0u);
  // The acceptance must be the first reply; configuration follows once the capabilities are
  // complete.
  EXPECT_EQ(producer.next().first, SA_MSG_KEY_ACCEPTED);
  ASSERT_EQ(producer.send(frame(SA_MSG_CAPABILITIES_COMPLETE, "")), 0u);
  std::vector<uint16_t> ids;
  // Reads the configuration without fixing which messages it has or how many. An id of 0 ends the
  // loop if the connection drops, and the check on the last id then fails.
  for (auto m = producer.next(); m.first != 0; m = producer.next()) {
    ids.push_back(m.first);
    if (m.first == SA_MSG_CONFIG_COMPLETE) break;
  }
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), SA_MSG_CONFIG_COMPLETE);
  // The producer answers the end of the configuration with the same id, and sends event lines
  // after that.
  ASSERT_EQ(producer.send(frame(SA_MSG_CONFIG_COMPLETE, "")), 0u);

  // The address look-up has ended: its constants come with the next line.
  ASSERT_TRUE(eventually([&] { return tcp->control->lookupsRunning() == 0; }));
  SocketAppenderEventLine line{};
  line.level = 4;
  line.source = "src/app.c";
  // Lengths are given apart from the texts and must be kept in step by hand: "src/app.c" is 9,
  // "42" is 2, "App.remote" is 10 and "hello from afar" is 15.
  line.sourceLength = 9;
  line.line = "42";
  line.lineLength = 2;
  line.logger = "App.remote";
  line.loggerLength = 10;
  line.text = "hello from afar";
  line.textLength = 15;
  uint8_t out[512];
  const int32_t n = xq4asockBuildEventLine(out, sizeof out, &line);
  // The builder returns the bytes it wrote. That count, not the size of the buffer, is what goes
  // on the wire.
  ASSERT_GT(n, 0);
  ASSERT_EQ(producer.send(std::string(reinterpret_cast<const char*>(out), size_t(n))), 0u);
  ASSERT_TRUE(eventually([&] { return !xqk::memoryRecords(memory).empty(); }));
  const auto records = xqk::memoryRecords(memory);
  ASSERT_EQ(records[0].lines.size(), 1u);
  EXPECT_EQ(records[0].lines[0], "127.0.0.1|hello from afar");
  EXPECT_EQ(records[0].level, 4);
  // Detached before the release, so that the logger does not keep an appender that no longer
  // exists.
  xqk::detachAppender("App.remote", memory);
  xqk::releaseAppender(memory);
}

// Names the two runs "tcp" and "tls" in test output, in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Transports, ConsumerThreadsEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "tls" : "tcp"; });

}  // namespace
