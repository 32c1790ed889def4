// libFuzzer target: one producer connection at a consumer socket appender.
// The input's first byte chooses how the connection starts: a loopback TCP
// connection in the key state (bit 0 clear), optionally led by a valid key
// message (bit 1), or one end of a socket pair in the configuration state
// (bit 0 set). The rest is a run of pieces, each a length byte and up to
// that many bytes, written one by one. The consumer's answers are drained,
// the connection is ended, and the run waits until the consumer released
// it. Checked: the pools are back where they started, and a key-state run
// whose input holds no valid key message has nothing handled past the key
// check, so nothing re-logged.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "xq/ext.h"
#include "xq4asock_consumer.h"
#include "xq4asock_hash.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

namespace {

constexpr char kKey[] = "fuzz-key";
XQHndlp h = nullptr;
XQAppender* consumer = nullptr;
XQAppender* sink = nullptr;
XQItcpExt* tcp = nullptr;
XQPool* pool = nullptr;
SocketAppenderHasher* hasher = nullptr;
std::string validKey;
using CreateProducerFn = ConnectedProducer* (*)(XQAppender*, uint8_t, XQItcpSocket*, XQJnl*);
CreateProducerFn createProducer = nullptr;

template <class F>
F moduleFn(const char* name) {
  // The kernel loaded it already: this finds the same object.
  void* module = dlopen((std::string(XQ4ASOCK_FUZZ_MODULES) + "/xq4asock.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  F f = module ? reinterpret_cast<F>(dlsym(module, name)) : nullptr;
  if (!f) {
    fprintf(stderr, "%s: %s\n", name, dlerror());
    std::abort();
  }
  return f;
}

int64_t producers() {
  XQTrack* t = sockOf(consumer)->state.consumer.producers;
  int64_t n = -1;
  xq::slotFn<xq::TrackCountFn>(t, xq::TRACK_COUNT)(t, &n);
  return n;
}

bool boot() {
  xqk::BootOptions options;
  options.searchPath = {XQ4ASOCK_FUZZ_MODULES, XQ4ASOCK_MODULES};
  h = xqk::boot(options);
  xqextent(h);
  xqk::adoptThread("fuzz");
  // The traces run too, so that every text they show is formatted.
  for (const char* logger : {"Logging.Appender.Socket", "Logging.Appender.Socket.Consumer"}) xqk::setLoggerLevel(logger, 2);
  tcp = reinterpret_cast<XQItcpExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(U"xqitcp"), 6, nullptr));
  pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz");
  consumer = xqk::createAppender("SocketAppender", "fuzz consumer");
  if (!tcp || !pool || !consumer) std::abort();
  for (auto [name, value] : {std::pair<const char*, const char*>{"runMode", "consumer"},
                             {"host", "127.0.0.1"},
                             {"port", "0"},
                             {"authenticationKey", kKey},
                             {"cloneConfig", "true"},
                             {"nonBlocking", "true"},
                             {"maxMessageSize", "1024"},
                             {"threshold", "DEBUG"}})
    if (xqk::setAppenderOption(consumer, name, value) != 0) std::abort();
  using AddFn = XQStatus (*)(XQAppender*, uint8_t, const XQChar*, int64_t, const XQChar*, int64_t, const XQChar*,
                             int64_t, const char*, int64_t, const char*, int64_t, const char*, int64_t);
  static const char32_t kRegion[] = U"region", kPattern[] = U"%S{OSENV.REGION|none}";
  if (moduleFn<AddFn>("xq4asockAppenderAddConstant")(consumer, 1, reinterpret_cast<const XQChar*>(kRegion), 6,
                                                     reinterpret_cast<const XQChar*>(kPattern), 21, nullptr, 0,
                                                     nullptr, 0, nullptr, 0, nullptr, 0) != 0)
    std::abort();
  createProducer = moduleFn<CreateProducerFn>("ConsumerCreateConnectedProducer");
  if (xqk::activateAppender(consumer) != 0) std::abort();
  // Events re-logged on the loggers "p" and below are formatted with the
  // connection's MDC values (the seeds use them).
  sink = xqk::createAppender("MemoryAppender", "fuzz sink");
  xqk::setAppenderLayout(sink, xqk::createLayout(0, "%c %p %m %X{region} %X{Producer.IP}"));
  xqk::activateAppender(sink);
  xqk::attachAppender("p", sink);
  XQStatus st = 0;
  hasher = xq4asockHasherCreate(pool, reinterpret_cast<const uint8_t*>(kKey), int32_t(sizeof kKey - 1), nullptr, &st);
  uint8_t key[SA_KEY_FRAME_BYTES];
  if (!hasher || xq4asockKeyMessageBuild(hasher, uint64_t(time(nullptr)), sockOf(consumer)->port, key) != 0)
    std::abort();
  validKey.assign(reinterpret_cast<const char*>(key), sizeof key);
  return true;
}

// Whether the bytes hold a key message the consumer would accept.
bool holdsValidKey(const std::string& bytes) {
  for (size_t i = 0; i + SA_KEY_FRAME_BYTES <= bytes.size(); ++i) {
    SocketAppenderMsgHeader hd;
    std::memcpy(&hd, bytes.data() + i, sizeof hd);
    if (hd.magic != SA_MAGIC && hd.magic != SA_MAGIC_REVERSED) continue;
    if (xq4asockGet32(reinterpret_cast<const uint8_t*>(&hd.length), hd.magic == SA_MAGIC_REVERSED) != 42) continue;
    int32_t accepted = 0;
    if (xq4asockKeyMessageCheck(hasher, reinterpret_cast<const uint8_t*>(bytes.data()) + i + SA_HEADER_BYTES,
                                SA_KEY_BODY_BYTES, &accepted) == 0 &&
        accepted)
      return true;
  }
  return false;
}

size_t countLogged(const char* text) {
  size_t n = 0;
  for (const auto& e : xqk::logEvents()) n += e.text.find(text) != std::string::npos;
  return n;
}

int rawConnect(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);  // in progress on loopback
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool booted = boot();
  (void)booted;
  if (size == 0) return 0;
  const bool pairEnd = data[0] & 1;
  std::string sent = (!pairEnd && (data[0] & 2)) ? validKey : std::string();
  std::vector<std::string> pieces;
  if (!sent.empty()) pieces.push_back(sent);
  for (size_t i = 1; i < size;) {
    const size_t n = std::min<size_t>(data[i], size - i - 1);
    pieces.emplace_back(reinterpret_cast<const char*>(data) + i + 1, n);
    sent.append(pieces.back());
    i += 1 + n;
  }
  xqk::clearCaptures();
  const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();

  if (pairEnd) {
    XQItcpSocket *consumerEnd = nullptr, *mine = nullptr;
    if (tcp->socketPair(tcp, XQITCP_PAIR_STREAM, &consumerEnd, &mine, nullptr) != 0) std::abort();
    // The consumer interface's way in: under the instance lock, taken shared.
    XQLock* lock = sockExtOf(consumer)->consumerLock;
    xq::slotFn<xq::LockLockFn>(lock, xq::LOCK_LOCK)(lock, xq::LOCK_SHARED, 1);
    createProducer(consumer, 0, consumerEnd, nullptr);
    xq::slotFn<xq::LockUnlockFn>(lock, xq::LOCK_UNLOCK)(lock);
    mine->setOption(mine, XQITCP_OPT_NONBLOCKING, 1);
    char drain[4096];
    for (const std::string& piece : pieces) {
      for (size_t done = 0; done < piece.size();) {
        int32_t n = int32_t(piece.size() - done), err = 0;
        const XQStatus st = mine->write(mine, piece.data() + done, &n, XQITCP_IO_ONCE, &err, 0);
        if (st == 0) done += size_t(n);
        else if (st == XQITCP_OS_ERROR && err == 11) std::this_thread::yield();
        else break;
        int32_t got = sizeof drain;
        mine->read(mine, drain, &got, XQITCP_IO_ONCE, &err, 0);
      }
      std::this_thread::yield();
    }
    xq::destroyObject(mine);
  } else {
    const int fd = rawConnect(sockOf(consumer)->port);
    char drain[4096];
    for (const std::string& piece : pieces) {
      for (size_t done = 0; done < piece.size();) {
        const ssize_t n = ::send(fd, piece.data() + done, piece.size() - done, MSG_NOSIGNAL);
        if (n > 0) done += size_t(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS || errno == ENOTCONN)) std::this_thread::yield();
        else break;
        while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
      }
      std::this_thread::yield();
    }
    ::close(fd);
  }

  // The consumer has made the connection (its exit trace is logged) and
  // released it once it read the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (producers() != 0 || countLogged("=ConsumerCreateConnectedProducer(") == 0 ||
         xqk::liveBlocks() != blocks || xqk::livePools() != pools) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "producers %lld, blocks %zu -> %zu, pools %zu -> %zu\n", (long long)producers(), blocks,
              xqk::liveBlocks(), pools, xqk::livePools());
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Re-logging happens only in the executing activity, which only a key
  // accepted before leads to.
  if (!pairEnd && !holdsValidKey(sent) &&
      (countLogged(">> ActivityConfiguration(") || countLogged(">> ActivityExecuting(")))
    std::abort();
  return 0;
}
