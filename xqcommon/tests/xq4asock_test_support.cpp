/*
 * Fixture code for tests of a socket message reader: it supplies connected socket pairs, a
 * background writer, message buffers, raw frames and a view of what was logged. A test takes a
 * reader and a peer from connect(), has writeLater() send frame bytes through the peer while the
 * test thread reads, then checks the text logged under kLogger. The writer thread holds a bare
 * pointer to the peer, so it is joined before sockets are destroyed. Buffers come from the
 * fixture's pool and have to be released before TearDown() destroys it.
 */
#include "xq4asock_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <future>

#include "test_certificates.h"
#include "xq/kernel.h"

namespace xqtest {

namespace {

// The result points into the strings of texts, so texts must outlive it and stay unmodified; even
// moving a short string can move its characters.
std::vector<const XQChar*> keep(std::vector<std::u32string>& texts) {
  std::vector<const XQChar*> out;
  for (auto& t : texts) out.push_back(reinterpret_cast<const XQChar*>(t.c_str()));
  return out;
}

}  // namespace

void SockTest::SetUp() {
  KernelTest::SetUp();
  auto load = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD);
  tcp = reinterpret_cast<XQItcpExt*>(load(h, reinterpret_cast<const XQChar*>(U"xqitcp"), 6, nullptr));
  ASSERT_NE(tcp, nullptr);
  tcp->control->reset();
  pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "socket test pool");
  ASSERT_NE(pool, nullptr);
  xqk::setLoggerLevel(kLogger, 2);
  logger = xqk::logger(kLogger);
  io = {pool, tcp};
  xqk::setWaitScale(0.01);
  // Cleared last, so that lines() doesn't return events logged during set-up.
  xqk::clearCaptures();
}

void SockTest::TearDown() {
  joinWriter();
  if (tcp) tcp->control->reset();
  xq::destroyObject(pool);
  xq::destroyObject(tcp);
  KernelTest::TearDown();
}

// No port is requested, so the system picks a free one and boundPort() reports it; tests running
// in parallel don't collide.
XQItcpSocket* SockTest::listenOnLoopback(int32_t* port) {
  const XQItcpSocketParms parms{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
  XQItcpAddress address{};
  auto* in = reinterpret_cast<sockaddr_in*>(&address);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int32_t err = 0;
  XQItcpSocket* listener = tcp->createSocket(tcp, &parms, &err, 0, "test listen socket");
  EXPECT_NE(listener, nullptr);
  if (!listener) return nullptr;
  EXPECT_EQ(listener->bind(listener, 0, 0, &address, 0, 0, 0, 0, &err), 0u);
  EXPECT_EQ(listener->listen(listener, 128, &err), 0u);
  EXPECT_EQ(listener->boundPort(listener, port, &err), 0u);
  return listener;
}

Connection SockTest::connect(Transport t) {
  Connection c;
  if (t == Transport::PAIR) {
    EXPECT_EQ(tcp->socketPair(tcp, XQITCP_PAIR_STREAM, &c.reader, &c.peer, nullptr), 0u);
    return c;
  }
  int32_t port = 0, err = 0;
  XQItcpSocket* listener = listenOnLoopback(&port);
  if (!listener) return c;
  const XQItcpSocketParms parms{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
  XQItcpAddress address{};
  auto* in = reinterpret_cast<sockaddr_in*>(&address);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  c.peer = tcp->createSocket(tcp, &parms, &err, 0, "test peer");
  // Connecting before accepting works on one thread because the system completes the connection in
  // the listen backlog.
  EXPECT_EQ(c.peer->connect(c.peer, 0, 0, &address, 0, 0, port, &err), 0u);
  c.reader = listener->accept(listener, 0, &err, 0);
  EXPECT_NE(c.reader, nullptr);
  xq::destroyObject(listener);
  if (t == Transport::TLS && c.reader) {
    const auto& certs = xq::test::TestCertificates::get();
    // Names and values pair up by index, and the counts in the parameter blocks (1 for the client,
    // 2 for the server) must match these lists.
    std::vector<std::u32string> serverNames{U"SSLCERTLOC", U"SSLPVTKEYLOC"};
    std::vector<std::u32string> serverValues{xqk::widenUtf8(certs.serverCert), xqk::widenUtf8(certs.serverKey)};
    std::vector<std::u32string> clientNames{U"SSLCALISTLOC"};
    std::vector<std::u32string> clientValues{xqk::widenUtf8(certs.caCert)};
    auto sn = keep(serverNames), sv = keep(serverValues), cn = keep(clientNames), cv = keep(clientValues);
    static const char32_t kServer[] = U"127.0.0.1";
    const XQItcpTlsParms client{1, 1, cn.data(), cv.data(), XQITCP_TLS_CLIENT, 0,
                                reinterpret_cast<const XQChar*>(kServer), 9, 1, {}};
    const XQItcpTlsParms server{1, 2, sn.data(), sv.data(), XQITCP_TLS_SERVER, 0, nullptr, 0, 1, {}};
    XQItcpSocket* peer = c.peer;
    // Each side of a TLS handshake waits for the other, so the client side runs on its own thread.
    // It has its own error variable, and get() ends it before the captured locals go away.
    auto handshake = std::async(std::launch::async, [&] {
      int32_t e = 0;
      return peer->startTls(peer, &client, &e, 0);
    });
    EXPECT_EQ(c.reader->startTls(c.reader, &server, &err, 0), 0u);
    EXPECT_EQ(handshake.get(), 0u);
  }
  return c;
}

void SockTest::close(Connection& c) {
  joinWriter();
  xq::destroyObject(c.reader);
  xq::destroyObject(c.peer);
  c = {};
}

// Joins the previous writer first, since assigning to a thread that is still joinable terminates
// the program. Pauses fall only between pieces: three pieces give two pauses.
void SockTest::writeLater(XQItcpSocket* peer, std::vector<std::string> pieces, int pauseMs, bool closeAfter) {
  joinWriter();
  writer = std::thread([peer, pieces = std::move(pieces), pauseMs, closeAfter] {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      const std::string& p = pieces[i];
      size_t done = 0;
      while (done < p.size()) {
        // n goes in as the bytes left and comes back as the bytes taken: if 4 of 10 are taken, the
        // next write starts at offset 4 with n = 6.
        int32_t n = int32_t(p.size() - done), err = 0;
        if (peer->write(peer, p.data() + done, &n, XQITCP_IO_ONCE, &err, 0) != 0) return;
        done += size_t(n);
      }
    }
    if (closeAfter) peer->endConnection(peer);
  });
}

void SockTest::joinWriter() {
  if (writer.joinable()) writer.join();
}

std::vector<std::string> SockTest::lines() const {
  std::vector<std::string> out;
  for (const auto& e : xqk::logEvents())
    if (e.logger == kLogger) out.push_back(e.text);
  return out;
}

bool SockTest::logged(const std::string& text) const { return countLogged(text) > 0; }

int SockTest::countLogged(const std::string& text) const {
  int n = 0;
  for (const auto& l : lines())
    if (l == text) ++n;
  return n;
}

SocketAppenderMsgBuffer SockTest::buffer(int32_t capacity, int32_t maximum) {
  SocketAppenderMsgBuffer b{};
  if (capacity > 0) {
    b.data = static_cast<uint8_t*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, size_t(capacity), 0));
    b.capacity = capacity;
  }
  b.maximum = maximum;
  return b;
}

void SockTest::release(SocketAppenderMsgBuffer& b) {
  if (b.data) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, b.data);
  b = {};
}

// The length is written as given, not checked against body, so a frame can announce more or less
// than it carries. With reversed, only the header fields are swapped, each by itself: length 5
// becomes 0x05000000.
std::string frameWithLength(uint16_t id, uint32_t length, const std::string& body, bool reversed) {
  SocketAppenderMsgHeader h{SA_MAGIC, id, length};
  if (reversed) h = {__builtin_bswap16(SA_MAGIC), __builtin_bswap16(id), __builtin_bswap32(length)};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

std::string frame(uint16_t id, const std::string& body, bool reversed) {
  return frameWithLength(id, uint32_t(body.size()), body, reversed);
}

}  // namespace xqtest
