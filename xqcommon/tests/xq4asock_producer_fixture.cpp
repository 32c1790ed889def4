/*
 * Runs a scripted consumer on its own thread at the far end of a real socket, and drives a
 * producer appender against it. The consumer accepts or inherits a connection, writes its prepared
 * script, then gathers the bytes it reads into one stream, which tests poll and cut into frames.
 * That stream is shared between the two threads under a mutex. The fixture loads the extensions,
 * builds producers from option lists and hands them events directly. At teardown it releases
 * appenders before their extension and compares block and pool counts with those taken at setup.
 */
#include "xq4asock_producer_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "test_certificates.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xq4asock_test_support.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

using namespace xq;

namespace xqtest {

namespace {

// Gives the two bytes as they lie in memory, swapped on request to imitate a consumer of the other
// byte order. On a little-endian host 0x0102 becomes 02 01, or 01 02 when reversed.
std::string word16(uint16_t v, bool reversed) {
  if (reversed) v = __builtin_bswap16(v);
  return std::string(reinterpret_cast<const char*>(&v), 2);
}

XQ_EXT_S* load(XQHndlp h, const char32_t* name) {
  const std::u32string n(name);
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(n.c_str()),
                                                       int64_t(n.size()), nullptr);
}

// Listens on loopback and reports through port the number that boundPort reads back, so that
// producers can be pointed at it. Returns null on failure.
XQItcpSocket* listenOn(XQItcpExt* tcp, int32_t* port) {
  XQItcpSocketParms parms{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
  int32_t err = 0;
  XQItcpSocket* s = tcp->createSocket(tcp, &parms, &err, 0, "fake consumer listener");
  XQItcpAddress any{};
  int32_t count = 1;
  const std::u32string host = U"127.0.0.1";
  // The chain stops at the first failure, so no step runs on a socket that the step before it left
  // unready. The 9 is the length of the host text.
  if (!s || tcp->resolveHost(tcp, reinterpret_cast<const XQChar*>(host.c_str()), 9, 0, 0, &any, &count, 0) != 0 ||
      s->bind(s, 0, 0, &any, 0, 0, 0, 0, &err) != 0 || s->listen(s, 16, &err) != 0 || s->boundPort(s, port, &err) != 0) {
    if (s) destroyObject(s);
    return nullptr;
  }
  return s;
}

}  // namespace

const char* linkName(Link link) {
  switch (link) {
    case Link::TCP:
      return "tcp";
    case Link::TLS:
      return "tls";
    case Link::PAIR_CLS:
      return "pair_through_launch_extension";
    case Link::PAIR_NAME:
      return "pair_by_name";
  }
  return "?";
}

std::string keyAccepted(bool reversed) { return frame(SA_MSG_KEY_ACCEPTED, "", reversed); }
std::string capability(uint16_t word, const std::string& payload, bool reversed) {
  return frame(SA_MSG_CAPABILITY, word16(word, reversed) + payload, reversed);
}
std::string capabilitiesComplete(bool reversed) { return frame(SA_MSG_CAPABILITIES_COMPLETE, "", reversed); }
// The body is name, NUL, pattern, NUL, default, with no NUL after the default. The separators are
// built as one-character strings because a plain "\0" literal would append nothing.
std::string constantDefinition(const std::string& name, const std::string& pattern, const std::string& def) {
  return frame(SA_MSG_CONSTANT, name + std::string(1, '\0') + pattern + std::string(1, '\0') + def);
}
std::string loggerDefinition(uint8_t level, const std::string& name) {
  return frame(SA_MSG_LOGGER, std::string(1, char(level)) + name);
}
std::string configurationComplete(bool reversed) { return frame(SA_MSG_CONFIG_COMPLETE, "", reversed); }
// The configuration has to sit between the two completion messages, and the capabilities before
// the first of them. Either argument may be empty or several frames joined together.
std::string handshake(const std::string& capabilities, const std::string& configuration) {
  return keyAccepted() + capabilities + capabilitiesComplete() + configuration + configurationComplete();
}

// ---------------------------------------------------------------- fake consumer

FakeConsumer::FakeConsumer(XQItcpExt* tcp, Link link, std::string script)
    : tcp_(tcp), link_(link), script_(std::move(script)) {
  if (link == Link::TCP || link == Link::TLS) {
    listener_ = listenOn(tcp, &port_);
    EXPECT_NE(listener_, nullptr);
  } else {
    // An inherited connection starts without the key exchange.
    if (script_.rfind(keyAccepted(), 0) == 0) script_.erase(0, keyAccepted().size());
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    XQItcpSocketParms parms{XQITCP_INET, XQITCP_STREAM, XQITCP_TCP, 1};
    // This end is wrapped for the consumer thread; the other stays a bare descriptor, whose number
    // producer() passes on through the environment.
    pairEnd_ = tcp->socketFromHandle(tcp, fds[0], &parms, 0, "fake consumer pair end");
    producerFd_ = fds[1];
  }
  // Started last, because run() reads the sockets and the script set up above.
  thread_ = std::thread([this] { run(); });
}

// The stop flag is set before the shutdowns, so that a thread woken from accept or read finds it
// set. The sockets are destroyed only after the join, when run() can no longer be using them.
FakeConsumer::~FakeConsumer() {
  stop_ = true;
  hangUp();
  if (listener_) listener_->setOption(listener_, XQITCP_OPT_SHUTDOWN, 1);
  thread_.join();
  if (XQItcpSocket* c = conn_.exchange(nullptr)) destroyObject(c);
  if (listener_) destroyObject(listener_);
}

// Shuts the connection down without destroying it, since the consumer thread may still be inside a
// read on it. Does nothing before a connection is published.
void FakeConsumer::hangUp() {
  if (XQItcpSocket* c = conn_.load()) c->setOption(c, XQITCP_OPT_SHUTDOWN, 1);
}

void FakeConsumer::run() {
  XQItcpSocket* s = pairEnd_;
  if (!s) {
    int32_t err = 0;
    s = listener_ ? listener_->accept(listener_, 0, &err, 0) : nullptr;
    if (!s) return;
    ++accepted_;
    if (link_ == Link::TLS) {
      const auto& certs = xq::test::TestCertificates::get();
      const std::u32string names[] = {U"SSLCERTLOC", U"SSLPVTKEYLOC"};
      const std::u32string values[] = {xqk::widenUtf8(certs.serverCert), xqk::widenUtf8(certs.serverKey)};
      const XQChar* n[] = {reinterpret_cast<const XQChar*>(names[0].c_str()),
                           reinterpret_cast<const XQChar*>(names[1].c_str())};
      const XQChar* v[] = {reinterpret_cast<const XQChar*>(values[0].c_str()),
                           reinterpret_cast<const XQChar*>(values[1].c_str())};
      XQItcpTlsParms server{1, 2, n, v, XQITCP_TLS_SERVER, 0, nullptr, 0, 1, {}};
      if (s->startTls(s, &server, &err, 0) != 0) {
        // conn_ is not set yet, so the destructor would not find this socket; it has to be
        // destroyed here.
        destroyObject(s);
        return;
      }
    }
  }
  // Published before stop_ is checked, while the destructor sets stop_ before it looks at conn_. A
  // connection that arrives during destruction is thus either shut down there or noticed here.
  conn_ = s;
  if (stop_) return;
  size_t written = 0;
  while (written < script_.size()) {
    // n goes in as the bytes offered and comes back as the bytes taken, so a partial write
    // continues from the new offset.
    int32_t n = int32_t(script_.size() - written);
    int32_t err = 0;
    if (s->write(s, script_.data() + written, &n, XQITCP_IO_ONCE, &err, 0) != 0) break;
    written += size_t(n);
  }
  char buffer[65536];
  while (!stop_) {
    // While paused nothing is read, so the socket buffers fill up and the producer's writes stall.
    // A read already waiting when the pause begins can still take one more chunk.
    if (paused_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    int32_t n = int32_t(sizeof buffer);
    int32_t err = 0;
    if (s->read(s, buffer, &n, XQITCP_IO_ONCE, &err, 0) != 0 || n <= 0) break;
    std::lock_guard<std::mutex> g(mu_);
    stream_.append(buffer, size_t(n));
  }
}

// Parses a copy of the stream from its start on each call, so the lock is held only for copying. A
// message still arriving is left out: with a 20-byte body of which 15 bytes are there, it appears
// in a later call.
std::vector<Frame> FakeConsumer::frames() const {
  std::string stream;
  {
    std::lock_guard<std::mutex> g(mu_);
    stream = stream_;
  }
  std::vector<Frame> out;
  size_t at = 0;
  while (stream.size() - at >= size_t(SA_HEADER_BYTES)) {
    SocketAppenderMsgHeader h;
    std::memcpy(&h, stream.data() + at, sizeof h);
    // The loop condition guarantees a whole header, so this unsigned subtraction cannot wrap.
    if (stream.size() - at - SA_HEADER_BYTES < h.length) break;
    out.push_back(Frame{h.magic, h.id, stream.substr(at + SA_HEADER_BYTES, h.length)});
    at += SA_HEADER_BYTES + h.length;
  }
  return out;
}

std::vector<Frame> FakeConsumer::framesOf(uint16_t id) const {
  std::vector<Frame> out;
  for (Frame& f : frames())
    if (f.id == id) out.push_back(std::move(f));
  return out;
}

// Polls for up to five seconds and returns false on timeout, leaving the failure to the caller.
// The last check catches what arrived during the final sleep.
bool FakeConsumer::waitFor(const std::function<bool(const std::vector<Frame>&)>& done) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (done(frames())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done(frames());
}

// Satisfied by count or more frames, so a test that needs an exact number must also compare the
// size.
bool FakeConsumer::waitForCount(uint16_t id, size_t count) const {
  return waitFor([&](const std::vector<Frame>& fs) {
    size_t n = 0;
    for (const Frame& f : fs) n += f.id == id;
    return n >= count;
  });
}

EventLine eventLine(const Frame& f) {
  SocketAppenderEventLine e{};
  EventLine out;
  EXPECT_EQ(xq4asockReadEventLine(reinterpret_cast<const uint8_t*>(f.body.data()), int32_t(f.body.size()), 0, &e), 0u);
  out.dropped = e.dropped;
  out.level = e.level;
  // The source and line lengths include the closing NUL, those of the logger and text do not. For
  // "f.c" the length is 4 and three characters are kept; a length of 0 gives an empty string.
  if (e.source) out.source.assign(e.source, size_t(e.sourceLength > 0 ? e.sourceLength - 1 : 0));
  if (e.line) out.line.assign(e.line, size_t(e.lineLength > 0 ? e.lineLength - 1 : 0));
  if (e.logger) out.logger.assign(e.logger, size_t(e.loggerLength));
  if (e.text) out.text.assign(e.text, size_t(e.textLength));
  return out;
}

std::vector<EventLine> eventLines(const std::vector<Frame>& frames) {
  std::vector<EventLine> out;
  for (const Frame& f : frames)
    if (f.id == SA_MSG_EVENT_LINE) out.push_back(eventLine(f));
  return out;
}

// ---------------------------------------------------------------- fixture

void ProducerTest::SetUp() {
  KernelTest::SetUp();
  for (const char* v : {"SOCKET_APPENDER_PORT", "SOCKET_APPENDER_AUTHKEY", "SOCKET_APPENDER_HOSTNAME",
                        "SOCKET_APPENDER_PRODUCER_SOCKET"})
    unsetenv(v);
  for (const char* name : {"Logging.Appender.Socket", "Logging.Appender.Socket.Producer"})
    xqk::setLoggerLevel(name, 2);
  tcp = reinterpret_cast<XQItcpExt*>(load(h, U"xqitcp"));
  ASSERT_NE(tcp, nullptr);
  // The facility's own record for the class, which stays loaded.
  ASSERT_NE(xqk::appenderExtension("SocketAppender"), nullptr);
  // Counted after the socket extension and the class record are loaded, since both are still there
  // when TearDown compares.
  blocks = xqk::liveBlocks();
  pools = xqk::livePools();
  reloadExtension(false);
}

// Appenders go before the extension that created them. The launch option is set only around the
// load, so it cannot leak into a later one, and the last assertion checks that it had its effect.
void ProducerTest::reloadExtension(bool withLaunch) {
  for (XQAppender* a : made) xqk::releaseAppender(a);
  made.clear();
  if (ext) destroyObject(ext);
  if (withLaunch) xqk::setOptionInt("SOCKET_APPENDER_USE_XQCLS", 1);
  ext = reinterpret_cast<SockExt*>(load(h, U"xq4asock"));
  xqk::clearOption("SOCKET_APPENDER_USE_XQCLS");
  ASSERT_NE(ext, nullptr);
  ASSERT_EQ(ext->launch != nullptr, withLaunch);
}

void ProducerTest::TearDown() {
  for (XQAppender* a : made) xqk::releaseAppender(a);
  made.clear();
  if (ext) destroyObject(ext);
  tcp->control->reset();
  xqk::clearFaults();
  xqk::setWaitScale(1.0);
  unsetenv("SOCKET_APPENDER_PRODUCER_SOCKET");
  // Compared at the same point as in SetUp: the producer extension is gone, the socket extension
  // still loaded.
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(xqk::livePools(), pools);
  destroyObject(tcp);
  KernelTest::TearDown();
}

// Creates and configures the appender but leaves activation to the test. It is recorded in made so
// that teardown releases it, and the caller's options are applied after the defaults.
XQAppender* ProducerTest::producer(const FakeConsumer& consumer, Link link,
                                   const std::vector<std::pair<std::string, std::string>>& options) {
  const std::u32string name = U"producer";
  XQAppender* a = ext->createAppender(&ext->hdr, reinterpret_cast<const XQChar*>(name.c_str()), int64_t(name.size()));
  EXPECT_NE(a, nullptr);
  if (!a) return nullptr;
  made.push_back(a);
  std::vector<std::pair<std::string, std::string>> all{{"runMode", "producer"}};
  if (link == Link::TCP || link == Link::TLS) {
    all.insert(all.end(), {{"host", "127.0.0.1"}, {"port", std::to_string(consumer.port())}, {"authenticationKey", kKey}});
    if (link == Link::TLS) {
      all.insert(all.end(), {{"protocol", "TLS"}, {"SslCaList", xq::test::TestCertificates::get().caCert}});
    }
  } else {
    all.push_back({"inherit", "true"});
    setenv("SOCKET_APPENDER_PRODUCER_SOCKET", std::to_string(consumer.producerFd()).c_str(), 1);
  }
  all.insert(all.end(), options.begin(), options.end());
  for (const auto& [n, v] : all) EXPECT_EQ(xqk::setAppenderOption(a, n, v), 0u) << n;
  return a;
}

void ProducerTest::release(XQAppender* a) {
  // Forgotten first, so that teardown does not release it a second time.
  made.erase(std::remove(made.begin(), made.end(), a), made.end());
  xqk::releaseAppender(a);
}

// Calls the role's append directly, so no logger level filters the event. The role must already be
// set.
void ProducerTest::append(XQAppender* a, XQLogger* logger, const std::vector<std::string>& lines, const char* path,
                          const char* line, int32_t level) {
  std::vector<std::u32string> wide;
  for (const std::string& l : lines) wide.push_back(xqk::widenUtf8(l));
  std::vector<XQRenderedLine> rendered;
  // Pointers are taken only once wide is complete: a growing vector moves its strings, and short
  // ones keep their characters inside the string object.
  for (const std::u32string& w : wide)
    rendered.push_back(XQRenderedLine{reinterpret_cast<const XQChar*>(w.c_str()), int64_t(w.size())});
  XQRenderedMessage message{0, int32_t(rendered.size()), rendered.data()};
  const XQLogEvent event{logger, path, line, level, XQ_ENC_XQCHAR, &message, nullptr};
  const SockRolePair* role = sockOf(a)->role;
  ASSERT_NE(role, nullptr);
  role->append(a, &event);
}

std::vector<std::string> ProducerTest::pending(XQAppender* a) {
  std::vector<std::string> out;
  for (auto* d = static_cast<const SockPendingConstant*>(state(a).pendingConstants); d; d = d->next)
    out.emplace_back(d->name, size_t(d->nameLen));
  return out;
}

// The name's length counts characters but the value's counts bytes, four per character: "grün" is
// 4 as a name and 16 as a value.
XQStatus ProducerTest::setConstant(const std::string& name, const std::string& value) {
  const std::u32string n = xqk::widenUtf8(name);
  const std::u32string v = xqk::widenUtf8(value);
  return ext->producer.setConstant(ext, reinterpret_cast<const XQChar*>(n.c_str()), int64_t(n.size()), XQ_ENC_XQCHAR,
                                   v.c_str(), int64_t(v.size() * 4), nullptr);
}

// Matches a substring in any captured event, so a test that repeats a scenario must clear the
// captures first.
bool ProducerTest::logged(const std::string& text) {
  for (const auto& e : xqk::logEvents())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace xqtest
