// The TCP extension on real sockets: names and addresses, socket pairs,
// loopback TCP, the select set, inherited sockets, TLS with throw-away
// certificates, reverse look-ups and the test hooks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "kernel_fixture.h"
#include "test_certificates.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xqitcp.h"

namespace xqtest {
namespace {

// Tests the TCP extension on real loopback connections, socket pairs and TLS sessions. The Itcp
// fixture loads the extension for each test, resets its control hooks and keeps sockets in owned,
// so that TearDown can destroy what a test left open. Helpers build connected pairs and move whole
// strings by repeated single reads and writes, whose length argument is both the size asked for
// and the size done. Where both ends must act at once, as in a TLS handshake, the server runs in
// std::async while the test drives the client.
const XQItcpSocketParms kV4{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
const XQItcpSocketParms kV6{XQITCP_INET6, XQITCP_STREAM, XQITCP_TCP, 1};

// Writes a sockaddr_in over the address record, which must therefore be laid out like one. The
// port stays 0, because bind and connect take it as an argument of their own. The result of
// inet_pton is not looked at, so the text must be a valid address.
XQItcpAddress v4(const char* text) {
  XQItcpAddress a{};
  auto* in = reinterpret_cast<sockaddr_in*>(&a);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, text, &in->sin_addr);
  return a;
}
XQItcpAddress v6(const char* text) {
  XQItcpAddress a{};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
  in6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &in6->sin6_addr);
  return a;
}
// Borrows the string's buffer, so the string must live as long as the pointer is in use.
const XQChar* wide(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }
std::string text(const XQChar* t, int32_t n) { return utf8(t, size_t(n)); }

class Itcp : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
    tcp = reinterpret_cast<XQItcpExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqitcp"), 6, nullptr));
    ASSERT_NE(tcp, nullptr);
    // Starts from unset hooks, whatever an earlier test in this process left behind.
    tcp->control->reset();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "itcp test pool");
  }
  void TearDown() override {
    // The sockets go first, while the extension that made them is still there.
    for (XQItcpSocket* s : owned) xq::destroyObject(s);
    if (tcp) tcp->control->reset();
    xq::destroyObject(pool);
    xq::destroyObject(tcp);
    KernelTest::TearDown();
  }

  // Passes null through, so a failed creation can be wrapped directly and still be tested by the
  // caller.
  XQItcpSocket* own(XQItcpSocket* s) {
    if (s) owned.push_back(s);
    return s;
  }
  void drop(XQItcpSocket* s) {
    // Taken off the list first; otherwise TearDown would destroy the socket a second time.
    owned.erase(std::remove(owned.begin(), owned.end(), s), owned.end());
    xq::destroyObject(s);
  }

  // A listening loopback socket and its port.
  XQItcpSocket* listener(int32_t* port) {
    int32_t err = 0;
    XQItcpSocket* l = own(tcp->createSocket(tcp, &kV4, &err, 0, "listener"));
    const XQItcpAddress a = v4("127.0.0.1");
    // Port 0 lets the system choose a free port, so tests do not collide with other programs;
    // boundPort then tells which one it was.
    EXPECT_EQ(l->bind(l, 0, 0, &a, 0, 0, 0, 0, &err), 0u);
    EXPECT_EQ(l->listen(l, 128, &err), 0u);
    EXPECT_EQ(l->boundPort(l, port, &err), 0u);
    return l;
  }
  // A connected loopback pair: client and accepted server end.
  std::pair<XQItcpSocket*, XQItcpSocket*> loopback() {
    int32_t port = 0, err = 0;
    XQItcpSocket* l = listener(&port);
    XQItcpSocket* c = own(tcp->createSocket(tcp, &kV4, &err, 0, "client"));
    const XQItcpAddress a = v4("127.0.0.1");
    // The system completes a TCP connection from the listen queue before accept is called, so one
    // thread can play both ends without blocking.
    EXPECT_EQ(c->connect(c, 0, 0, &a, 0, 0, port, &err), 0u);
    XQItcpSocket* s = own(l->accept(l, 0, &err, 0));
    EXPECT_NE(s, nullptr);
    drop(l);
    return {c, s};
  }
  std::pair<XQItcpSocket*, XQItcpSocket*> pair() {
    XQItcpSocket *a = nullptr, *b = nullptr;
    EXPECT_EQ(tcp->socketPair(tcp, XQITCP_PAIR_STREAM, &a, &b, nullptr), 0u);
    return {own(a), own(b)};
  }
  // Stops early on an error or at the end of the stream, so a short transfer shows as a wrong
  // string in the caller's comparison.
  static std::string readAll(XQItcpSocket* s, size_t n) {
    std::string out;
    while (out.size() < n) {
      char buf[4096];
      // Asks for no more than is still missing: for n = 5000 at most 4096 bytes, and after a full
      // first read 904. Bytes beyond n stay in the socket for the next read.
      int32_t len = int32_t(std::min(sizeof buf, n - out.size())), err = 0;
      if (s->read(s, buf, &len, XQITCP_IO_ONCE, &err, 0) != 0 || len == 0) break;
      out.append(buf, size_t(len));
    }
    return out;
  }
  static XQStatus writeAll(XQItcpSocket* s, const std::string& data, int32_t* err) {
    size_t done = 0;
    while (done < data.size()) {
      // Offers all that is left; the call puts the number of bytes it took into n, and the loop
      // goes on from there.
      int32_t n = int32_t(data.size() - done);
      const XQStatus st = s->write(s, data.data() + done, &n, XQITCP_IO_ONCE, err, 0);
      if (st != 0) return st;
      done += size_t(n);
    }
    return 0;
  }

  XQItcpExt* tcp = nullptr;
  XQPool* pool = nullptr;
  std::vector<XQItcpSocket*> owned;
};

// ---------------------------------------------------------------------------
// Names and addresses.

TEST_F(Itcp, LocalHostNameIsTheMachinesAndRefusesASmallBuffer) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  XQChar buf[511];
  // One less than the array holds, which leaves room for the closing zero that is checked below.
  int32_t len = 510;
  ASSERT_EQ(tcp->localHostName(tcp, buf, &len, 0), 0u);
  EXPECT_EQ(text(buf, len), expected);
  EXPECT_EQ(buf[len], 0u);
  int32_t small = 1;
  EXPECT_EQ(tcp->localHostName(tcp, buf, &small, 0), XQS_BUFFER_SMALL);
  // A refusal returns the length needed, not counting the closing zero, so a caller can try again
  // with enough room.
  EXPECT_EQ(small, int32_t(std::strlen(expected)));
}

TEST_F(Itcp, AddressesAsText) {
  // Each text is both the input and the expected output, so the conversion must give back the same
  // short form, including the dotted tail of a mapped IPv4 address.
  struct {
    XQItcpAddress address;
    const char* text;
  } cases[] = {
      {v4("127.0.0.1"), "127.0.0.1"},
      {v6("::1"), "::1"},
      {v6("::ffff:10.1.2.3"), "::ffff:10.1.2.3"},
      {v6("fe80::1:2"), "fe80::1:2"},
  };
  for (const auto& c : cases) {
    XQChar buf[65];
    int32_t len = 65;
    ASSERT_EQ(tcp->addressToText(tcp, &c.address, buf, &len), 0u);
    EXPECT_EQ(text(buf, len), c.text);
    EXPECT_EQ(tcp->addressFamily(tcp, &c.address), c.address.family);
  }
  XQChar buf[4];
  // Four places cannot hold the nine characters of 127.0.0.1.
  int32_t len = 4;
  const XQItcpAddress a = v4("127.0.0.1");
  EXPECT_EQ(tcp->addressToText(tcp, &a, buf, &len), XQS_BUFFER_SMALL);
  XQItcpAddress local{};
  local.family = AF_UNIX;
  len = 4;
  EXPECT_EQ(tcp->addressToText(tcp, &local, buf, &len), XQS_INVALID);
}

TEST_F(Itcp, ResolveHostByNameByAddressOrFromAFixedList) {
  XQItcpAddress list[16];
  int32_t count = 16;
  const std::u32string localhost = U"localhost";
  ASSERT_EQ(tcp->resolveHost(tcp, wide(localhost), 9, 0, 0, list, &count, 0), 0u);
  ASSERT_GE(count, 1);
  // localhost may also resolve to ::1, and in no promised order, so the whole list is searched for
  // the IPv4 address.
  bool loopbackV4 = false;
  for (int32_t i = 0; i < count; ++i) {
    XQChar buf[65];
    int32_t len = 65;
    ASSERT_EQ(tcp->addressToText(tcp, &list[i], buf, &len), 0u);
    loopbackV4 |= text(buf, len) == "127.0.0.1";
  }
  EXPECT_TRUE(loopbackV4);

  const std::u32string fixed = U"appender.test";
  // Three entries go in and two come out: the last is no address and is dropped, and the others
  // keep their order.
  const char* addresses[] = {"127.0.0.1", "::1", "not an address"};
  tcp->control->hostAddresses("appender.test", addresses, 3);
  count = 16;
  ASSERT_EQ(tcp->resolveHost(tcp, wide(fixed), int64_t(fixed.size()), 0, 0, list, &count, 0), 0u);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].family, AF_INET);
  EXPECT_EQ(list[1].family, AF_INET6);
  // With room for one address the list is cut to fit, and the call still succeeds.
  count = 1;
  ASSERT_EQ(tcp->resolveHost(tcp, wide(fixed), int64_t(fixed.size()), 0, 0, list, &count, 0), 0u);
  EXPECT_EQ(count, 1);

  // The top-level domain invalid is reserved and never exists, so this look-up must fail on any
  // network.
  const std::u32string unknown = U"no-such-host.invalid";
  count = 16;
  EXPECT_EQ(tcp->resolveHost(tcp, wide(unknown), int64_t(unknown.size()), 0, 0, list, &count, 0),
            XQITCP_HOST_UNKNOWN);
  EXPECT_EQ(count, 0);
}

TEST_F(Itcp, ErrorTextComesFromThePool) {
  XQChar* t = tcp->errorText(tcp, pool, 98, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(text(t, int32_t(std::char_traits<char32_t>::length(reinterpret_cast<char32_t*>(t)))), strerror(98));
  // The text is the caller's and goes back to the pool that was passed in.
  xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, t);
  // Without a pool there is nowhere to put the text, so the call gives null.
  EXPECT_EQ(tcp->errorText(tcp, nullptr, 98, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Sockets.

TEST_F(Itcp, LoopbackStreamCarriesBytesBothWaysAndEndsCleanly) {
  auto [client, server] = loopback();
  int32_t err = 0;
  ASSERT_EQ(writeAll(client, "ping", &err), 0u);
  EXPECT_EQ(readAll(server, 4), "ping");
  ASSERT_EQ(writeAll(server, "pong!", &err), 0u);
  // Bytes available, once they are in.
  int32_t available = 0;
  // Delivery over loopback is not instant, so the count is polled for up to 100 rounds. Asking
  // takes no bytes away, and the read below still gets all five.
  for (int i = 0; i < 100 && available < 5; ++i) {
    ASSERT_EQ(client->bytesAvailable(client, &available, &err), 0u);
    if (available < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(available, 5);
  EXPECT_EQ(readAll(client, 5), "pong!");

  XQItcpAddress peer{};
  int32_t peerLen = 0;
  ASSERT_EQ(server->peerAddress(server, &peer, &peerLen, &err), 0u);
  EXPECT_EQ(peer.family, AF_INET);
  EXPECT_EQ(peerLen, int32_t(sizeof(sockaddr_in)));

  // Setting returns the pointer now stored, and the getter must agree with it.
  EXPECT_EQ(client->setUserData(client, this), this);
  EXPECT_EQ(client->getUserData(client), this);

  ASSERT_EQ(client->endConnection(client), 0u);
  char c;
  int32_t len = 1;
  // The peer's end is a successful read of 0 bytes, which is how a reader tells it from an error.
  ASSERT_EQ(server->read(server, &c, &len, XQITCP_IO_ONCE, &err, 0), 0u);
  EXPECT_EQ(len, 0);  // the end of the stream
  EXPECT_EQ(server->setOption(server, XQITCP_OPT_SHUTDOWN, 1), 0u);
  EXPECT_EQ(server->setOption(server, XQITCP_OPT_LINGER, 0), 0u);
  // An option number the extension does not know is refused and not ignored.
  EXPECT_EQ(server->setOption(server, 99, 1), XQS_INVALID);
}

TEST_F(Itcp, SocketOperationsReportTheSystemError) {
  int32_t err = 0;
  // A bad parameter record.
  const XQItcpSocketParms udp{XQITCP_INET, 2, 17, 1};
  // Creation has no status argument: null says that it failed and err says why.
  EXPECT_EQ(tcp->createSocket(tcp, &udp, &err, 0, "udp"), nullptr);
  EXPECT_EQ(err, EINVAL);

  int32_t port = 0;
  XQItcpSocket* l = listener(&port);
  // The port is taken.
  XQItcpSocket* second = own(tcp->createSocket(tcp, &kV4, &err, 0, "second"));
  const XQItcpAddress local = v4("127.0.0.1");
  EXPECT_EQ(second->bind(second, 0, 0, &local, 0, 0, port, 0, &err), XQITCP_OS_ERROR);
  EXPECT_EQ(err, 98);
  // Nothing listens on a closed port.
  drop(l);
  XQItcpSocket* c = own(tcp->createSocket(tcp, &kV4, &err, 0, "client"));
  // The port number is still the one the destroyed listener had, so the system refuses the
  // connection.
  EXPECT_EQ(c->connect(c, 0, 0, &local, 0, 0, port, &err), XQITCP_OS_ERROR);
  EXPECT_EQ(err, ECONNREFUSED);
  // Not connected.
  XQItcpAddress peer{};
  // second was neither bound nor connected by the failed bind above. The length pointer may be
  // null when the caller does not need it.
  EXPECT_EQ(second->peerAddress(second, &peer, nullptr, &err), XQITCP_OS_ERROR);
  EXPECT_EQ(err, ENOTCONN);
  // A socket pair end has no port and, connected, cannot listen.
  auto [a, b] = pair();
  EXPECT_EQ(a->boundPort(a, &port, &err), XQITCP_OS_ERROR);
  EXPECT_EQ(a->listen(a, 128, &err), XQITCP_OS_ERROR);
  EXPECT_EQ(err, EINVAL);  // a connected stream cannot listen
  // Nothing to read without waiting.
  ASSERT_EQ(a->setOption(a, XQITCP_OPT_NONBLOCKING, 1), 0u);
  char buf[4];
  int32_t len = 4;
  EXPECT_EQ(a->read(a, buf, &len, XQITCP_IO_ONCE, &err, 0), XQITCP_OS_ERROR);
  EXPECT_EQ(err, EAGAIN);
  // A failed read sets the length to 0, so the 4 that was asked for cannot be mistaken for bytes
  // received.
  EXPECT_EQ(len, 0);
  // A closed peer: EPIPE, and the process goes on (no SIGPIPE).
  drop(b);
  // The failed read left 0 here, and a write of nothing would not show the broken connection.
  len = 4;
  EXPECT_EQ(a->write(a, "abcd", &len, XQITCP_IO_ONCE, &err, 0), XQITCP_OS_ERROR);
  EXPECT_EQ(err, EPIPE);
  EXPECT_EQ(tcp->socketPair(tcp, 1, &a, &b, nullptr), XQS_INVALID);
}

TEST_F(Itcp, AcceptMakesNonBlockingSocketsWhenAsked) {
  for (int32_t nonBlocking : {0, 1}) {
    int32_t port = 0, err = 0;
    XQItcpSocket* l = listener(&port);
    XQItcpSocket* c = own(tcp->createSocket(tcp, &kV4, &err, 0, "client"));
    const XQItcpAddress a = v4("127.0.0.1");
    ASSERT_EQ(c->connect(c, 0, 0, &a, 0, 0, port, &err), 0u);
    XQItcpSocket* s = own(l->accept(l, nonBlocking, &err, 0));
    ASSERT_NE(s, nullptr);
    // Only the non-blocking round reads: the client never sends anything, so a blocking read would
    // wait without end.
    if (nonBlocking) {
      char buf[1];
      int32_t len = 1;
      EXPECT_EQ(s->read(s, buf, &len, XQITCP_IO_ONCE, &err, 0), XQITCP_OS_ERROR);
      EXPECT_EQ(err, EAGAIN);
    }
    drop(l);
  }
}

TEST_F(Itcp, HooksBlockReadsAndWritesFailBindAcceptAndSelect) {
  int32_t err = 0, port = 0;
  // Counts binds from here on: the first goes through, the second fails, and the third, on the
  // same socket as the second, goes through again.
  tcp->control->failBind(2);
  XQItcpSocket* first = own(tcp->createSocket(tcp, &kV4, &err, 0, "first"));
  XQItcpSocket* second = own(tcp->createSocket(tcp, &kV4, &err, 0, "second"));
  const XQItcpAddress local = v4("127.0.0.1");
  EXPECT_EQ(first->bind(first, 0, 0, &local, 0, 0, 0, 0, &err), 0u);
  EXPECT_EQ(second->bind(second, 0, 0, &local, 0, 0, 0, 0, &err), XQITCP_OS_ERROR);
  EXPECT_EQ(err, 98);
  EXPECT_EQ(second->bind(second, 0, 0, &local, 0, 0, 0, 0, &err), 0u);

  XQItcpSocket* l = listener(&port);
  tcp->control->failAccept(EMFILE);
  // No client is connecting, so it is the injected error that makes this accept return at once.
  EXPECT_EQ(l->accept(l, 1, &err, 0), nullptr);
  EXPECT_EQ(err, EMFILE);

  auto [a, b] = pair();
  // The counts are calls still to be blocked: two writes fail with EAGAIN and the third goes
  // through, then one read fails and the second succeeds.
  tcp->control->blockWrites(2);
  tcp->control->blockReads(1);
  int32_t len = 3;
  EXPECT_EQ(a->write(a, "abc", &len, XQITCP_IO_ONCE, &err, 0), XQITCP_OS_ERROR);
  EXPECT_EQ(err, EAGAIN);
  EXPECT_EQ(a->write(a, "abc", &len, XQITCP_IO_ONCE, &err, 0), XQITCP_OS_ERROR);
  // Set again because a failed call may have changed it.
  len = 3;
  EXPECT_EQ(a->write(a, "abc", &len, XQITCP_IO_ONCE, &err, 0), 0u);
  char buf[3];
  len = 3;
  EXPECT_EQ(b->read(b, buf, &len, XQITCP_IO_ONCE, &err, 0), XQITCP_OS_ERROR);
  len = 3;
  // The blocked read took nothing from the socket, so all three bytes are still there.
  EXPECT_EQ(b->read(b, buf, &len, XQITCP_IO_ONCE, &err, 0), 0u);
  EXPECT_EQ(len, 3);

  const XQItcpSelectParms parms{8, {}};
  XQItcpSelect* set = tcp->createSelectSet(tcp, &parms, 0, "select");
  tcp->control->failSelect(0x803FD0FFu);
  XQItcpSocket* ready[4];
  uint32_t flags[4];
  int32_t count = 4;
  // The injected status must come back unchanged, before the timeout of 10 ms could give its own.
  EXPECT_EQ(set->wait(set, &count, ready, flags, 10, 0, 0), 0x803FD0FFu);
  xq::destroyObject(set);
}

TEST_F(Itcp, SmallBuffersMakeANonBlockingWriterStop) {
  // Set before the pair is made, so that the sockets are created with the small buffers.
  tcp->control->bufferSize(4096);
  auto [client, server] = loopback();
  ASSERT_EQ(client->setOption(client, XQITCP_OPT_NONBLOCKING, 1), 0u);
  // 1 << 20 is 1048576 bytes, far more than the small buffers hold. The first write therefore
  // succeeds in part, and len tells how much was taken.
  const std::string big(1 << 20, 'b');
  int32_t err = 0, len = int32_t(big.size());
  ASSERT_EQ(client->write(client, big.data(), &len, XQITCP_IO_ONCE, &err, 0), 0u);
  EXPECT_LT(len, int32_t(big.size()));
  len = int32_t(big.size());
  XQStatus st = 0;
  // Nobody reads at the other end, so the buffers fill until a write can take nothing and fails
  // with EAGAIN. The bound of 1000 keeps a wrong result from looping without end.
  for (int i = 0; i < 1000 && st == 0; ++i) st = client->write(client, big.data(), &len, XQITCP_IO_ONCE, &err, 0);
  EXPECT_EQ(st, XQITCP_OS_ERROR);
  EXPECT_EQ(err, EAGAIN);
}

TEST_F(Itcp, SocketsFromHandlesAndInheritedByName) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The descriptor is of the AF_UNIX family while kV4 names the internet one, so this also shows
  // that the two need not agree.
  XQItcpSocket* fromHandle = own(tcp->socketFromHandle(tcp, fds[0], &kV4, 0, "from handle"));
  ASSERT_NE(fromHandle, nullptr);
  ASSERT_EQ(write(fds[1], "hi", 2), 2);
  EXPECT_EQ(readAll(fromHandle, 2), "hi");
  EXPECT_EQ(tcp->socketFromHandle(tcp, -1, &kV4, 0, "bad"), nullptr);

  const int file = open("/dev/null", O_RDONLY);
  // Text that is not wholly a number from 0 up is invalid. A well-formed number with no open
  // descriptor behind it gets past that test and fails at the system, which gives a different
  // status.
  struct Case {
    const char* value;  // null: the variable is absent
    XQStatus status;
  } cases[] = {
      {nullptr, XQS_INVALID}, {"", XQS_INVALID}, {"abc", XQS_INVALID}, {"12x", XQS_INVALID},
      {"-1", XQS_INVALID},    {"99999", XQITCP_OS_ERROR},
  };
  const std::u32string name = U"XQITCP_TEST_SOCKET";
  for (const Case& c : cases) {
    if (c.value)
      setenv("XQITCP_TEST_SOCKET", c.value, 1);
    else
      unsetenv("XQITCP_TEST_SOCKET");
    XQStatus st = 0;
    EXPECT_EQ(tcp->socketInherited(tcp, wide(name), int64_t(name.size()), 0, 0, &kV4, &st, "inherited"), nullptr);
    EXPECT_EQ(st, c.status) << (c.value ? c.value : "(absent)");
  }
  // A descriptor that is open but no socket.
  setenv("XQITCP_TEST_SOCKET", std::to_string(file).c_str(), 1);
  XQStatus st = 0;
  EXPECT_EQ(tcp->socketInherited(tcp, wide(name), int64_t(name.size()), 0, 0, &kV4, &st, "inherited"), nullptr);
  EXPECT_EQ(st, XQITCP_OS_ERROR);
  close(file);
  // A stream socket.
  setenv("XQITCP_TEST_SOCKET", std::to_string(fds[1]).c_str(), 1);
  // The variable now names the far end of the first pair, so bytes written here must arrive at
  // fromHandle.
  XQItcpSocket* inherited = own(tcp->socketInherited(tcp, wide(name), int64_t(name.size()), 0, 0, &kV4, &st, "inh"));
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(st, 0u);
  int32_t err = 0;
  ASSERT_EQ(writeAll(inherited, "back", &err), 0u);
  EXPECT_EQ(readAll(fromHandle, 4), "back");
  // The environment belongs to the whole process, so the variable must not stay set for later
  // tests.
  unsetenv("XQITCP_TEST_SOCKET");
}

// ---------------------------------------------------------------------------
// The select set.

TEST_F(Itcp, SelectReportsReadySocketsTimesOutAndWakes) {
  const XQItcpSelectParms parms{8, {}};
  XQItcpSelect* set = tcp->createSelectSet(tcp, &parms, 0, "select");
  ASSERT_NE(set, nullptr);
  auto [a, b] = pair();
  auto [c, d] = pair();
  ASSERT_EQ(set->registerSocket(set, b, XQITCP_SELECT_REGISTER, nullptr), 0u);
  ASSERT_EQ(set->registerSocket(set, d, XQITCP_SELECT_REGISTER, nullptr), 0u);
  XQItcpSocket* ready[64];
  uint32_t flags[64];
  int32_t count = 64;
  // Both sockets are registered but neither has data, so the wait has to run its full 20 ms.
  EXPECT_EQ(set->wait(set, &count, ready, flags, 20, 0, 0), XQITCP_TIMEOUT);
  EXPECT_EQ(count, 0);

  int32_t err = 0;
  ASSERT_EQ(writeAll(a, "x", &err), 0u);
  count = 64;
  ASSERT_EQ(set->wait(set, &count, ready, flags, 1000, 0, 0), 0u);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ready[0], b);
  EXPECT_EQ(flags[0], XQITCP_SELECT_READ);

  // A closed peer shows as an error.
  drop(c);
  count = 64;
  ASSERT_EQ(set->wait(set, &count, ready, flags, 1000, 0, 0), 0u);
  // b still holds its unread byte and may be reported as well, so the loop looks for d alone.
  bool sawError = false;
  for (int32_t i = 0; i < count; ++i) sawError |= ready[i] == d && (flags[i] & XQITCP_SELECT_ERROR);
  EXPECT_TRUE(sawError);

  // A wake from another thread ends a long wait.
  ASSERT_EQ(set->deregisterSocket(set, b, XQITCP_SELECT_DEREGISTER, 0), 0u);
  // Both sockets have to go before the next wait: b has an unread byte and d a closed peer, and
  // either would end the wait before the wake does.
  ASSERT_EQ(set->deregisterSocket(set, d, XQITCP_SELECT_DEREGISTER, 0), 0u);
  // A second removal is refused, which shows that the first one really took the socket out.
  EXPECT_EQ(set->deregisterSocket(set, d, XQITCP_SELECT_DEREGISTER, 0), XQS_INVALID);
  std::thread waker([set] {
    // Gives the main thread time to enter its wait first.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    set->wake(set);
  });
  const auto started = std::chrono::steady_clock::now();
  count = 64;
  EXPECT_EQ(set->wait(set, &count, ready, flags, 60000, 0, 0), XQITCP_WOKEN);
  waker.join();
  // The wait would last 60 seconds by itself, so ending within 10 shows that the wake ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(count, 0);

  // A registered socket that is destroyed leaves the set.
  ASSERT_EQ(set->registerSocket(set, b, XQITCP_SELECT_REGISTER, nullptr), 0u);
  drop(b);
  count = 64;
  // With d removed and b destroyed the set is empty, so nothing is reported and the time runs out.
  EXPECT_EQ(set->wait(set, &count, ready, flags, 20, 0, 0), XQITCP_TIMEOUT);
  xq::destroyObject(set);
}

TEST_F(Itcp, SelectHandsOutAtMost64AndServesTheRestNext) {
  const XQItcpSelectParms parms{8, {}};
  XQItcpSelect* set = tcp->createSelectSet(tcp, &parms, 0, "select");
  std::set<XQItcpSocket*> readable;
  int32_t err = 0;
  // Makes 70 readable sockets, 6 more than one wait hands out. The far ends stay in owned, so no
  // closed peer adds an error of its own.
  for (int i = 0; i < 70; ++i) {
    auto [a, b] = pair();
    ASSERT_EQ(writeAll(a, "x", &err), 0u);
    ASSERT_EQ(set->registerSocket(set, b, XQITCP_SELECT_REGISTER, nullptr), 0u);
    readable.insert(b);
  }
  XQItcpSocket* ready[100];
  uint32_t flags[100];
  int32_t count = 100;
  ASSERT_EQ(set->wait(set, &count, ready, flags, 1000, 0, 0), 0u);
  ASSERT_EQ(count, 64);
  // Nothing is read between the two waits, so these 64 are still ready.
  std::set<XQItcpSocket*> seen(ready, ready + count);
  count = 100;
  ASSERT_EQ(set->wait(set, &count, ready, flags, 1000, 0, 0), 0u);
  seen.insert(ready, ready + count);
  // Holds only if the second wait included the 6 sockets left out before; a set that began with
  // the same sockets again would leave them waiting for ever.
  EXPECT_EQ(seen, readable);
  xq::destroyObject(set);
}

// ---------------------------------------------------------------------------
// Reverse look-ups.

TEST_F(Itcp, ReverseLookupOfLoopbackFindsTheHostsFileName) {
  XQEvent* ev = xq::service<xq::EventCreateFn>(h, xq::K_EVENT_CREATE)(h, nullptr, nullptr, "async host lookup");
  XQChar name[257] = {};
  // Goes in as the room, one less than the array for the closing zero, and comes back as the
  // length of the name.
  int32_t length = 256;
  const std::u32string address = U"127.0.0.1";
  XQItcpLookup* request =
      tcp->reverseLookup(tcp, wide(address), int64_t(address.size()), name, &length, 0, ev, AF_INET);
  ASSERT_NE(request, nullptr);
  // The answer is written in the background, so name and length may be read only after the event
  // is posted.
  ASSERT_EQ(xqWait(nullptr, 1, &ev, nullptr, 0, 10000), 0u);
  EXPECT_EQ(text(name, length), "localhost");
  xq::destroyObject(request);
  // An address that is no address starts nothing.
  const std::u32string bad = U"not-an-address";
  length = 256;
  // The refusal is immediate: no request comes back, so there is none to wait for or destroy.
  EXPECT_EQ(tcp->reverseLookup(tcp, wide(bad), int64_t(bad.size()), name, &length, 0, ev, AF_INET), nullptr);
  xq::destroyObject(ev);
}

TEST_F(Itcp, DestroyingAPendingLookupLeavesNothingThatWritesLater) {
  XQEvent* ev = xq::service<xq::EventCreateFn>(h, xq::K_EVENT_CREATE)(h, nullptr, nullptr, "async host lookup");
  // The name buffer lives in a record that is freed with the connection.
  auto* name = new XQChar[257];
  // On the heap like the name, so both can be freed while the look-up is still held.
  auto* length = new int32_t(256);
  std::fill(name, name + 257, XQChar('#'));
  // Holds the look-up before it can answer, so the destroy below is certain to meet one still
  // pending.
  tcp->control->holdLookups(1);
  const std::u32string address = U"127.0.0.1";
  XQItcpLookup* request = tcp->reverseLookup(tcp, wide(address), int64_t(address.size()), name, length, 0, ev, AF_INET);
  ASSERT_NE(request, nullptr);
  // From here on nothing may write to name or length, which are freed at once; a late write would
  // land in freed memory.
  xq::destroyObject(request);
  delete[] name;
  delete length;
  // Lets the held look-up run on after its buffers are gone, which is the moment this test is
  // about.
  tcp->control->holdLookups(0);
  // Waits up to about two seconds for the background work to end, so a late write or post would
  // happen before the checks below.
  for (int i = 0; i < 1000 && tcp->control->lookupsRunning() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(tcp->control->lookupsRunning(), 0);
  // The event was never posted.
  EXPECT_NE(xqWait(nullptr, 1, &ev, nullptr, 0, 20), 0u);
  xq::destroyObject(ev);
}

// ---------------------------------------------------------------------------
// TLS.

std::vector<const XQChar*> pointers(const std::vector<std::u32string>& texts) {
  std::vector<const XQChar*> out;
  // These point into the strings, so the list must not grow, change or go away while they are in
  // use.
  for (const auto& t : texts) out.push_back(reinterpret_cast<const XQChar*>(t.c_str()));
  return out;
}

// The two lists run in parallel: the value at an index belongs to the name at the same index.
struct TlsSide {
  std::vector<std::u32string> names, values;
  void add(const char32_t* name, const std::string& value) {
    // An empty value leaves out the name too, so the setting counts as not given; the cases use
    // this to ask for the system's store or for no client certificate.
    if (value.empty()) return;
    names.push_back(name);
    values.push_back(xqk::widenUtf8(value));
  }
};

// The test certificate's server and a client that trusts its CA and checks
// the name "localhost".
struct LocalhostTls {
  TlsSide server, client;
  std::vector<const XQChar*> sn, sv, kn, kv;
  const std::u32string host = U"localhost";
  XQItcpTlsParms serverParms{}, clientParms{};
  LocalhostTls() {
    const auto& certs = xq::test::TestCertificates::get();
    server.add(U"SSLCERTLOC", certs.serverCert);
    server.add(U"SSLPVTKEYLOC", certs.serverKey);
    client.add(U"SSLCALISTLOC", certs.caCert);
    // Taken after the last add, since a growing list may move its strings and leave earlier
    // pointers behind.
    sn = pointers(server.names), sv = pointers(server.values), kn = pointers(client.names), kv = pointers(client.values);
    serverParms = {1, int32_t(sn.size()), sn.data(), sv.data(), XQITCP_TLS_SERVER, 0, nullptr, 0, 1, {}};
    // The 9 is the length of localhost. The host text is a member because the record only points
    // at it.
    clientParms = {1, int32_t(kn.size()), kn.data(), kv.data(), XQITCP_TLS_CLIENT, 0, wide(host), 9, 1, {}};
  }
  // A copy's records would still point into the lists of the original, so copying is ruled out.
  LocalhostTls(const LocalhostTls&) = delete;
  LocalhostTls& operator=(const LocalhostTls&) = delete;
};

// Both ends of a loopback pair through their TLS handshake, the server end
// non-blocking and alone in a new select set; null when a step failed.
XQItcpSelect* tlsServerInASet(XQItcpExt* tcp, XQItcpSocket* client, XQItcpSocket* server, const LocalhostTls& tls) {
  // Both sockets still block, and each side of a handshake waits for the other's messages, so the
  // two calls need two threads.
  auto accepted = std::async(std::launch::async, [server, &tls] {
    int32_t e = 0;
    return server->startTls(server, &tls.serverParms, &e, 0);
  });
  int32_t err = 0;
  const XQStatus clientStatus = client->startTls(client, &tls.clientParms, &err, 0);
  // Fetched even if the client failed, so the server's thread is done with the socket before
  // anything else happens to it.
  const XQStatus serverStatus = accepted.get();
  // The server turns non-blocking only after the handshake, so startTls could wait for the client
  // and needed no continuing.
  if (clientStatus != 0 || serverStatus != 0 || server->setOption(server, XQITCP_OPT_NONBLOCKING, 1) != 0) return nullptr;
  const XQItcpSelectParms parms{8, {}};
  XQItcpSelect* set = tcp->createSelectSet(tcp, &parms, 0, "select");
  if (set && set->registerSocket(set, server, XQITCP_SELECT_REGISTER, nullptr) != 0) {
    // The caller sees just null on failure, so the set has to be destroyed here.
    xq::destroyObject(set);
    return nullptr;
  }
  return set;
}

TEST_F(Itcp, TlsChecksTheServerAndOptionallyTheClient) {
  const auto& certs = xq::test::TestCertificates::get();
  struct Case {
    const char* name;
    std::string serverCert, serverKey;
    std::string clientCa;  // empty: the system's store
    std::string clientCert, clientKey;
    std::u32string serverName;
    bool clientOk, serverOk;  // serverOk false: the server refuses (the client may have finished first)
  } cases[] = {
      {"right CA", certs.serverCert, certs.serverKey, certs.caCert, "", "", U"localhost", true, true},
      {"wrong CA", certs.serverCert, certs.serverKey, certs.otherCaCert, "", "", U"localhost", false, false},
      {"no CA", certs.serverCert, certs.serverKey, "", "", "", U"localhost", false, false},
      {"no CA, the system's store kept from before", certs.serverCert, certs.serverKey, "", "", "", U"localhost",
       false, false},
      {"another name", certs.otherName.cert, certs.otherName.key, certs.caCert, "", "", U"localhost", false, false},
      {"address", certs.serverCert, certs.serverKey, certs.caCert, "", "", U"127.0.0.1", true, true},
      {"address not named", certs.localhostCert, certs.localhostKey, certs.caCert, "", "", U"127.0.0.1", false, false},
      {"client pair", certs.serverCert, certs.serverKey, certs.caCert, certs.clientCert, certs.clientKey,
       U"localhost", true, true},
      {"client of another CA", certs.serverCert, certs.serverKey, certs.caCert, certs.foreignClient.cert,
       certs.foreignClient.key, U"localhost", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client, server] = loopback();
    TlsSide s, k;
    // The server can judge a client certificate in each case; those without one show that it is
    // optional.
    s.add(U"SSLCALISTLOC", certs.caCert);
    s.add(U"SSLCERTLOC", c.serverCert);
    s.add(U"SSLPVTKEYLOC", c.serverKey);
    k.add(U"SSLCALISTLOC", c.clientCa);
    k.add(U"SSLCERTLOC", c.clientCert);
    k.add(U"SSLPVTKEYLOC", c.clientKey);
    auto sn = pointers(s.names), sv = pointers(s.values), kn = pointers(k.names), kv = pointers(k.values);
    const XQItcpTlsParms serverParms{1, int32_t(sn.size()), sn.data(), sv.data(), XQITCP_TLS_SERVER, 0, nullptr, 0, 1, {}};
    const XQItcpTlsParms clientParms{1, int32_t(kn.size()), kn.data(), kv.data(), XQITCP_TLS_CLIENT, 0,
                                     wide(c.serverName), int64_t(c.serverName.size()), 1, {}};
    XQItcpSocket* srv = server;
    auto accepted = std::async(std::launch::async, [srv, &serverParms] {
      int32_t e = 0;
      XQStatus st = srv->startTls(srv, &serverParms, &e, 0);
      // A refused client certificate may show only at the first read.
      if (st == 0) {
        char buf[4];
        int32_t len = 4;
        st = srv->read(srv, buf, &len, XQITCP_IO_ONCE, &e, 0);
        // Fewer than four bytes means the client went away without its ping, which is turned into
        // a failure so the thread does not report success.
        if (st == 0 && len == 4) {
          len = 4;
          st = srv->write(srv, "pong", &len, XQITCP_IO_ONCE, &e, 0);
        } else if (st == 0) {
          st = XQITCP_TLS_FAILED;
        }
      }
      return st;
    });
    int32_t err = 0;
    XQStatus st = client->startTls(client, &clientParms, &err, 0);
    if (c.clientOk) {
      EXPECT_EQ(st, 0u);
      // Talks only when the server is expected to accept; in the case with a foreign client
      // certificate the client's own handshake may succeed although the server refuses.
      if (st == 0 && c.serverOk) {
        ASSERT_EQ(writeAll(client, "ping", &err), 0u);
        EXPECT_EQ(readAll(client, 4), "pong");
      }
    } else {
      EXPECT_EQ(st, XQITCP_TLS_FAILED);
    }
    // Ended and dropped before the server's result is fetched: a server thread still waiting in
    // its read then sees the end, while the other order could wait for ever.
    if (st != 0 || !c.serverOk) client->endConnection(client);
    drop(client);
    const XQStatus serverStatus = accepted.get();
    if (c.serverOk) {
      EXPECT_EQ(serverStatus, 0u);
    } else {
      // Any failure will do here, since a refusal can show as a TLS failure or as a broken
      // connection.
      EXPECT_NE(serverStatus, 0u);
    }
  }
}

TEST_F(Itcp, NonBlockingHandshakeContinuesUntilDone) {
  auto [client, server] = loopback();
  const LocalhostTls tls;
  const XQItcpTlsParms& serverParms = tls.serverParms;
  const XQItcpTlsParms& clientParms = tls.clientParms;
  ASSERT_EQ(client->setOption(client, XQITCP_OPT_NONBLOCKING, 1), 0u);
  XQItcpSocket* srv = server;
  auto accepted = std::async(std::launch::async, [srv, &serverParms] {
    int32_t e = 0;
    return srv->startTls(srv, &serverParms, &e, 0);
  });
  int32_t err = 0;
  // On a non-blocking socket this returns as soon as it would have to wait, and the status says in
  // which direction.
  XQStatus st = client->startTls(client, &clientParms, &err, 0);
  int continued = 0;
  // A stuck handshake leaves the loop after 10000 rounds and fails the check below instead of
  // hanging the test.
  while ((st == XQITCP_TLS_WANT_READ || st == XQITCP_TLS_WANT_WRITE) && continued < 10000) {
    ++continued;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    st = client->continueTls(client, &err, 0);
  }
  EXPECT_EQ(st, 0u);
  // At least one continuation is needed to show that the handshake was really interrupted and
  // taken up again.
  EXPECT_GT(continued, 0);
  EXPECT_EQ(accepted.get(), 0u);
  // An injected continuation on a write: nothing written, continued, written.
  tcp->control->tlsWriteStatus(XQITCP_TLS_WANT_WRITE);
  int32_t len = 4;
  EXPECT_EQ(client->write(client, "data", &len, XQITCP_IO_ONCE, &err, 0), XQITCP_TLS_WANT_WRITE);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(client->continueTls(client, &err, 0), 0u);
  // The interrupted write took nothing, so the same four bytes are sent again, and the server must
  // see them just once.
  ASSERT_EQ(writeAll(client, "data", &err), 0u);
  EXPECT_EQ(readAll(server, 4), "data");
  // A closed peer: the writes fail with the system's error and the process
  // goes on (no SIGPIPE, which would end this test program).
  drop(server);
  st = 0;
  // Writes after the peer has closed can succeed until its reset comes back, so the loop writes
  // until one fails.
  for (int i = 0; i < 200 && st == 0; ++i) {
    len = 4;
    st = client->write(client, "more", &len, XQITCP_IO_ONCE, &err, 0);
    if (st == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, XQITCP_OS_ERROR);
  // Which of the two it is depends on how the close reached this end.
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
}

// The stream reads ahead: records that arrived together are taken from the
// socket at once. Whole records held that way make the socket ready though
// the socket itself has nothing more; a held part of a record does not, so
// that a select set never turns over while the rest is on its way.
TEST_F(Itcp, SelectSeesRecordsReadAheadButNotPartOfARecord) {
  auto [client, server] = loopback();
  const LocalhostTls tls;
  XQItcpSelect* set = tlsServerInASet(tcp, client, server, tls);
  ASSERT_NE(set, nullptr);
  int32_t err = 0;
  XQItcpSocket* ready[64];
  uint32_t flags[64];
  int32_t count = 64;

  // Three records (25 bytes each), one write each, all on the server's socket
  // before it reads.
  for (const char* word : {"one", "two", "six"}) ASSERT_EQ(writeAll(client, word, &err), 0u);
  int32_t waiting = 0;
  // Waits for 3 * 25 = 75 bytes on the socket. bytesAvailable counts the encrypted bytes here, not
  // the three characters of a word. Starting earlier could leave a record behind on the socket and
  // prove nothing about reading ahead.
  for (int i = 0; i < 2000 && waiting < 3 * 25; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->bytesAvailable(server, &waiting, &err);
  }
  // The socket is captured by copy: clang 14 captures no structured binding.
  auto readSome = [&, server = server](int32_t room) {
    char buf[16];
    int32_t len = room;
    const XQStatus st = server->read(server, buf, &len, XQITCP_IO_ONCE, &err, 0);
    // Returns the text or the status as one string, so a single comparison checks both.
    return st == 0 ? std::string(buf, size_t(len)) : "status " + std::to_string(st);
  };
  // This small read empties the socket, and the records of the other two words stay held in the
  // stream. The waits that follow can be answered from those alone.
  EXPECT_EQ(readSome(3), "one");
  for (const char* word : {"two", "six"}) {
    count = 64;
    ASSERT_EQ(set->wait(set, &count, ready, flags, 5000, 0, 0), 0u) << word;
    ASSERT_EQ(count, 1);
    EXPECT_EQ(flags[0], XQITCP_SELECT_READ);
    EXPECT_EQ(readSome(3), word);
  }
  // All three words are out, so the stream must report that it would block, and the set must fall
  // quiet too.
  EXPECT_EQ(readSome(3), "status " + std::to_string(XQITCP_OS_ERROR));
  EXPECT_EQ(err, EAGAIN);
  count = 64;
  EXPECT_EQ(set->wait(set, &count, ready, flags, 20, 0, 0), XQITCP_TIMEOUT);

  // An application-data record of which only the header and a few bytes
  // ever come: read ahead and held, they are no reason to report the socket.
  const int fd = tcp->control->descriptor(client);
  // Sent on the raw descriptor, past the client's TLS stream, which would write whole records
  // only.
  ASSERT_EQ(send(fd, "\x17\x03\x03\x00\x20" "0123456789", 15, 0), 15);
  count = 64;
  // New bytes on the socket do end this one wait. The read then takes them in, finds no whole
  // record and gives EAGAIN; from there on the set must stay quiet although the part is held.
  ASSERT_EQ(set->wait(set, &count, ready, flags, 5000, 0, 0), 0u);
  EXPECT_EQ(readSome(3), "status " + std::to_string(XQITCP_OS_ERROR));
  EXPECT_EQ(err, EAGAIN);
  count = 64;
  EXPECT_EQ(set->wait(set, &count, ready, flags, 20, 0, 0), XQITCP_TIMEOUT);
  xq::destroyObject(set);
}

// A reader that has fallen behind: records of many sizes, more than one
// read from the socket takes, are all on the socket before the first read.
// Each wait reports the stream while any whole record is still held, though
// the socket has run dry, and the bytes come out whole and in order, a record
// that straddles two reads from the socket among them.
TEST_F(Itcp, HeldRecordsOfABacklogComeOutWholeAndInOrder) {
  auto [client, server] = loopback();
  const LocalhostTls tls;
  XQItcpSelect* set = tlsServerInASet(tcp, client, server, tls);
  ASSERT_NE(set, nullptr);
  int32_t err = 0;

  // One write, and so one record, each.
  std::vector<size_t> sizes(20, 1000);
  for (size_t n : {size_t(16384), size_t(7), size_t(1500), size_t(1500), size_t(1500)}) sizes.push_back(n);
  std::string sent;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // There are 25 records, so each has a letter of its own, with capitals at both ends. A lost,
    // doubled or swapped piece changes the text, most visibly where two records meet.
    std::string record(sizes[i], char('a' + i % 26));
    record.front() = record.back() = char('A' + i % 26);
    // The client still blocks and nobody reads yet, so the whole backlog has to fit into the
    // socket buffers or this write would never return.
    ASSERT_EQ(writeAll(client, record, &err), 0u);
    sent += record;
  }
  int32_t waiting = 0;
  // The count includes the extra bytes of each record, so reaching the plain size means that
  // nearly the whole backlog is in, though perhaps not its last bytes.
  for (int i = 0; i < 2000 && size_t(waiting) < sent.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->bytesAvailable(server, &waiting, &err);
  }
  ASSERT_GE(size_t(waiting), sent.size());

  XQItcpSocket* ready[64];
  uint32_t flags[64];
  std::string got;
  for (int turn = 0; got.size() < sent.size() && turn < 1000; ++turn) {
    int32_t count = 64;
    // A timeout here would mean that a record is held and the set does not say so; the message
    // tells how far the text had come.
    ASSERT_EQ(set->wait(set, &count, ready, flags, 5000, 0, 0), 0u) << "after " << got.size() << " bytes";
    ASSERT_EQ(count, 1);
    char buf[4096];
    // Smaller than the largest record, which takes at least four reads; the set must keep
    // reporting the rest of it in between.
    int32_t len = sizeof buf;
    const XQStatus st = server->read(server, buf, &len, XQITCP_IO_ONCE, &err, 0);
    // A wait can end for part of a record that has just arrived. The read then finds nothing
    // whole, and the loop waits again.
    if (st == XQITCP_OS_ERROR && err == EAGAIN) continue;
    ASSERT_EQ(st, 0u);
    ASSERT_GT(len, 0);
    got.append(buf, size_t(len));
  }
  // Compared as a plain condition, so a failure prints the two sizes and not 40891 characters
  // twice.
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
  int32_t count = 64;
  // With every byte handed out nothing is held any more, so the set must no longer report the
  // socket.
  EXPECT_EQ(set->wait(set, &count, ready, flags, 20, 0, 0), XQITCP_TIMEOUT);
  xq::destroyObject(set);
}

}  // namespace
}  // namespace xqtest
