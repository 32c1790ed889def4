// libFuzzer target: the producer's side of the socket appender protocol.
// The input is what a consumer writes (capability records, constant
// definitions, layouts, logger definitions, any other frames), handed to a
// producer on an inherited socket-pair end and ended by the consumer closing
// its writing side. Activation must end with a status; an active producer
// then sends one event; then everything is released and every pool block
// given back.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xq4asock_producer_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xq4asock_producer_fuzz
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "xq/ext.h"
#include "xq4asock.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

namespace {

bool boot() {
  xqk::BootOptions options;
  options.searchPath = {XQ4ASOCK_FUZZ_MODULES, XQ4ASOCK_MODULES};
  XQHndlp h = xqk::boot(options);
  xqextent(h);
  xqk::adoptThread("fuzz");
  // The traces run too, so that every text they show is formatted.
  xqk::setLoggerLevel("Logging.Appender.Socket", 2);
  xqk::setLoggerLevel("Logging.Appender.Socket.Producer", 2);
  // What stays loaded from the first use on: the module's extension and the
  // XML extension's library, whose coverage counters must stay mapped.
  if (!xqk::appenderExtension("SocketAppender")) std::abort();
  static const char32_t kXml[] = U"xqexml";
  if (!xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kXml), 6, nullptr))
    std::abort();
  // An answer that never comes is not waited for in earnest.
  xqk::setWaitScale(0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool booted = boot();
  (void)booted;
  const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools(), appenders = xqk::liveAppenders();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  setenv("SOCKET_APPENDER_PRODUCER_SOCKET", std::to_string(pair[1]).c_str(), 1);
  // The consumer's end: as much of the input as the socket holds, written
  // before the producer starts, and the end of its writing side once the
  // whole input is written. A longer input's rest is written by the
  // consumer's thread while the producer reads (until the producer closes
  // its end). Whatever the producer writes is read and thrown away.
  size_t written = 0;
  while (written < size) {
    const ssize_t n = send(pair[0], data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    written += size_t(n);
  }
  if (written == size) shutdown(pair[0], SHUT_WR);
  std::thread consumer([fd = pair[0], data, size, written]() mutable {
    if (written < size) {
      while (written < size) {
        const ssize_t n = send(fd, data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += size_t(n);
      }
      shutdown(fd, SHUT_WR);
    }
    char scratch[4096];
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
    close(fd);
  });

  XQAppender* a = xqk::createAppender("SocketAppender", "fuzz producer");
  if (!a) std::abort();
  if (xqk::setAppenderOption(a, "runMode", "producer") != 0 || xqk::setAppenderOption(a, "inherit", "true") != 0)
    std::abort();
  const XQStatus rc = xqk::activateAppender(a);
  const SocketAppender* s = sockOf(a);
  if (rc == 0) {
    if (!s->state.producer.active) std::abort();
    if (xqk::attachAppender("fuzz.events", a) != 0) std::abort();
    xqk::emitEvent("fuzz.events", 4, "one event\nof two lines");
    xqk::detachAppender("fuzz.events", a);
  } else if (s->state.producer.active) {
    std::abort();
  }
  // The producer's socket, made of the descriptor it inherited, goes with
  // it; the consumer's end then reads the end of the stream.
  xqk::releaseAppender(a);
  consumer.join();
  xqk::clearCaptures();
  if (xqk::liveBlocks() != blocks || xqk::livePools() != pools || xqk::liveAppenders() != appenders) std::abort();
  return 0;
}
