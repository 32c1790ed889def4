// The test producer: a process of its own that boots the stand-in kernel,
// configures a socket appender producer (from an XML configuration or
// through the extension's producer interface, as its arguments say), logs a
// scripted sequence, sets run-time constants, and exits with a status. The
// two-process tests and the benchmarks start it.
//
// Arguments, each "--name=value" or "--flag":
//   --config=xml|api       how the producer is made (api)
//   --host= --port= --key= --protocol= --pattern=   appender options; absent
//                          ones come from the kernel options and the environment
//   --ca=FILE              the CA list a TLS producer checks the consumer against
//   --kernel-option=N=V    a kernel text option set before the producer is made
//   --inherit --clone --publish --nonblocking       the appender's flags
//   --script=events|bench|stall|threads|grand|quiet what is logged (events)
//   --count=N --size=BYTES --threads=N             for bench, stall and threads
//   --hand-on              (with --publish) afterwards a consumer here takes
//                          the publish container over and serves a grandchild
//                          (--script=grand) on a socket pair
//   --dump=FILE            every log line and journal text of this process
//   --forget-events        the stand-in kernel keeps no logged event for tests
//                          (for the benchmarks, which read none)
//   --role=consumer        instead: a consumer (--key=), for a benchmark that
//                          stops its process; reports PORT, then DROPPED_REPORTED
//   --script=bare-writer   instead: event-line frames written to --port= over
//                          a plain (or --protocol=TLS --ca=) stream, no kernel
// Output on stdout, one "NAME value" a line: ACTIVATE <status>, PID, LINE
// (the source line of the located event), figures of the scripts, END.
// Exit status: 0, 2 when activation failed, 3 for bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/logfacility.h"
#include "xq/module.h"
#include "xq4asock.h"
#include "xqitcp.h"
#include "xqk/appenders.h"
#include "xqk/host.h"
#include "xqk/logconfig.h"

using namespace xq;

namespace {

std::map<std::string, std::string> args;
std::vector<std::string> kernelOptions;

bool flag(const std::string& name) { return args.count(name) != 0; }
std::string arg(const std::string& name, const std::string& otherwise = "") {
  auto it = args.find(name);
  return it == args.end() ? otherwise : it->second;
}
long number(const std::string& name, long otherwise) {
  auto it = args.find(name);
  return it == args.end() ? otherwise : std::atol(it->second.c_str());
}

void say(const char* name, const std::string& value) {
  std::printf("%s %s\n", name, value.c_str());
  std::fflush(stdout);
}
// The CPU time of the whole process (every thread), in nanoseconds.
int64_t processCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The process's context switches so far: waits (it blocked, in a send say)
// and preemptions (another task took its CPU).
struct Switches {
  long waits = 0, preempted = 0;
};
Switches processSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}
// Reports the switches since `before`, after a timed loop.
void saySwitches(const Switches& before) {
  const Switches now = processSwitches();
  say("WAITS", std::to_string(now.waits - before.waits));
  say("PREEMPTED", std::to_string(now.preempted - before.preempted));
}

std::string hex(XQStatus s) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", s);
  return b;
}

std::u32string wideOf(const std::string& utf8) { return xqk::widenUtf8(utf8); }
const XQChar* x(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }

std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The producer from an XML configuration on the root logger.
XQStatus configureFromXml() {
  std::string doc = "<configuration><appender name=\"producer\" class=\"SocketAppender\">";
  auto param = [&](const char* n, const std::string& v) {
    doc += "<param name=\"" + std::string(n) + "\" value=\"" + xmlEscape(v) + "\"/>";
  };
  param("runMode", "producer");
  if (flag("host")) param("host", arg("host"));
  if (flag("port")) param("port", arg("port"));
  if (flag("key")) param("authenticationKey", arg("key"));
  if (flag("protocol")) param("protocol", arg("protocol"));
  if (flag("ca")) param("SslCaList", arg("ca"));
  if (flag("inherit")) param("inherit", "true");
  if (flag("clone")) param("cloneConfig", "true");
  if (flag("nonblocking")) param("nonBlocking", "true");
  doc += "<layout class=\"PatternLayout\"><param name=\"ConversionPattern\" value=\"" +
         xmlEscape(arg("pattern", "%m")) + "\"/></layout>";
  doc += "</appender><root level=\"TRACE\"><appender-ref ref=\"producer\"/></root></configuration>";
  return xqk::configureLogging(doc);
}

// Options the parameter block does not carry, set on the appender before
// it activates.
struct Adjust {
  SockAdjustFn fn;
};
XQStatus adjustAppender(void*, XQAppender* a, XQJnl*) {
  XQStatus rc = 0;
  if (flag("ca")) rc = xqk::setAppenderOption(a, "SslCaList", arg("ca"));
  if (rc == 0 && flag("nonblocking")) rc = xqk::setAppenderOption(a, "nonBlocking", "true");
  return rc;
}

// The producer through the extension's producer interface.
XQStatus configureFromApi(SockExt* ext) {
  const std::u32string host = wideOf(arg("host")), port = wideOf(arg("port")), key = wideOf(arg("key")),
                       protocol = wideOf(arg("protocol")), pattern = wideOf(arg("pattern"));
  SocketAppenderParms p{};
  p.version = 0;
  if (flag("host")) p.host = x(host);
  if (flag("port")) p.port = x(port);
  if (flag("key")) p.key = x(key);
  if (flag("protocol")) p.protocol = x(protocol);
  if (flag("pattern")) p.pattern = x(pattern);
  if (flag("inherit")) p.flags |= SOCK_FLAG_INHERIT;
  if (flag("clone")) p.flags |= SOCK_FLAG_CLONE;
  if (flag("publish")) p.flags |= SOCK_FLAG_PUBLISH;
  Adjust adjust{adjustAppender};
  if (flag("ca") || flag("nonblocking")) {
    p.version = 1;
    p.adjust = &adjust;
  }
  return ext->producer.create(ext, &p, nullptr);
}

XQStatus setConstant(SockExt* ext, const std::string& name, const std::string& value) {
  const std::u32string n = wideOf(name);
  return ext->producer.setConstant(ext, x(n), int64_t(n.size()), XQ_ENC_UTF8, value.data(), int64_t(value.size()),
                                   nullptr);
}

XQLogger* loggerNamed(const std::string& name) {
  XQLogger* lg = xqk::logger(name);
  xqk::setLoggerLevel(name, 2);
  return lg;
}

// The sequence the two-process tests check.
void scriptEvents(SockExt* ext) {
  XQLogger* levels = loggerNamed("App.Levels");
  XQ_LOG(levels, 2, "level %d", 2);
  XQ_LOG(levels, 3, "level %d", 3);
  XQ_LOG(levels, 4, "level %d", 4);
  XQ_LOG(levels, 5, "level %d", 5);
  XQ_LOG(levels, 6, "level %d", 6);
  XQ_LOG(loggerNamed("App.Outer.Inner"), 4, "nested");
  XQ_LOG(loggerNamed("App.\xC3\x9Cn\xC3\xAF.\xE6\x97\xA5\xE6\x9C\xAC"), 4, "non-ascii logger");
  XQLogger* texts = loggerNamed("App.Texts");
  XQ_LOG(texts, 4, "one line");
  XQ_LOG(texts, 4, "first\nsecond\nthird");
  const std::string longText(20000, 'x');
  XQ_LOG(texts, 4, "%hs", longText.c_str());
  XQLogger* located = loggerNamed("App.Located");
  say("LINE", std::to_string(__LINE__ + 1));
  XQ_LOG(located, 4, "located");
  // A run-time constant set after activation reaches the next event.
  say("SETCONSTANT", hex(setConstant(ext, "RUNTIME", "set-after-activation")));
  XQ_LOG(loggerNamed("App.Runtime"), 4, "after constant");
  XQ_LOG(loggerNamed("App.Last"), 4, "last event");
}

void scriptBench(int64_t count, size_t size) {
  XQLogger* lg = loggerNamed("Bench");
  const std::string text(size, 'b');
  const Switches switches = processSwitches();
  const int64_t cpu = processCpuNs();
  const auto start = std::chrono::steady_clock::now();
  say("START_NS", std::to_string(start.time_since_epoch().count()));
  for (int64_t i = 0; i < count; ++i) {
    XQ_LOG(lg, 4, "%hs", text.c_str());
    // The stand-in kernel keeps every event for tests to read: emptied
    // often, what it keeps never grows into copies of itself.
    if (i % 256 == 255) xqk::clearCaptures();
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  say("CALLS_NS", std::to_string(ns.count()));
  say("CPU_NS", std::to_string(processCpuNs() - cpu));
  saySwitches(switches);
  XQ_LOG(loggerNamed("Bench.End"), 4, "end");
}

// Logging-call latencies while the consumer may not read, with the
// run-time constant STALL.CONSTANT set before each event (the consumer
// defines it to come from here); its last value, "final", is set before the
// events after the stall. Its values are longer than an event line, so that
// the write the full stream first takes only in part is most likely a
// constant's.
void scriptStall(SockExt* ext, int64_t count, size_t size) {
  XQLogger* lg = loggerNamed("Stall");
  const std::string text(size, 's');
  const std::string padding(4 * size + 64, 'c');
  std::vector<int64_t> ns(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    setConstant(ext, "STALL.CONSTANT", "v" + std::to_string(i) + "-" + padding);
    const auto t0 = std::chrono::steady_clock::now();
    XQ_LOG(lg, 4, "%hs", text.c_str());
    ns[size_t(i)] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    if (i % 256 == 255) xqk::clearCaptures();  // outside the timed call
  }
  std::sort(ns.begin(), ns.end());
  say("WORST_NS", std::to_string(ns.back()));
  say("P999_NS", std::to_string(ns[size_t(double(ns.size() - 1) * 0.999)]));
  say("STALLED", "done");
  // The consumer resumes meanwhile; the next events carry the dropped count,
  // each event line at most 32767 of it, so enough of them follow for all of
  // it to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(number("pause-ms", 1000)));
  setConstant(ext, "STALL.CONSTANT", "final");
  XQLogger* after = loggerNamed("Stall.After");
  for (int64_t i = 0; i <= count / 32767; ++i) XQ_LOG(after, 4, "after stall");
  XQ_LOG(loggerNamed("Stall.End"), 4, "end");
}

// Threads log through the one producer while another sets run-time
// constants; each event has three lines naming the thread and the event.
void scriptThreads(SockExt* ext, int threads, int64_t count) {
  XQLogger* lg = loggerNamed("App.Threads");
  std::atomic<bool> done{false};
  std::thread setter([&] {
    xqk::adoptThread("constant setter");
    for (int i = 0; !done.load(); ++i) setConstant(ext, "RUNTIME", "value-" + std::to_string(i));
    xqk::releaseThread();
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < threads; ++t)
    loggers.emplace_back([&, t] {
      xqk::adoptThread("logger");
      for (int64_t e = 0; e < count; ++e)
        XQ_LOG(lg, 4, "T%d E%lld A\nT%d E%lld B\nT%d E%lld C", t, (long long)e, t, (long long)e, t, (long long)e);
      xqk::releaseThread();
    });
  for (auto& th : loggers) th.join();
  done = true;
  setter.join();
  XQ_LOG(loggerNamed("App.Threads.End"), 4, "end");
}

// The anchor of the benchmarks: event-line frames as the producer sends
// them, written one write per frame to a plain or TLS stream, without the
// kernel.
int bareWriter() {
  const int64_t count = number("count", 1000);
  const std::string text(size_t(number("size", 100)), 'b');
  const std::string path = "xq4asock_test_producer.cpp", line = "123", logger = "Bench";
  std::string body;
  const uint16_t dropped = 0, nameLen = uint16_t(logger.size());
  const uint32_t attribute = 0;
  body.append(reinterpret_cast<const char*>(&dropped), 2);
  body.push_back(char(path.size() + 1));
  body.push_back(char(line.size() + 1));
  body.append(reinterpret_cast<const char*>(&nameLen), 2);
  body.append(reinterpret_cast<const char*>(&attribute), 4);
  body.push_back(char(4));
  body += path + '\0' + line + '\0' + logger + text;
  std::string frame;
  const uint16_t magic = 0x5341, id = 9;
  const uint32_t length = uint32_t(body.size());
  frame.append(reinterpret_cast<const char*>(&magic), 2);
  frame.append(reinterpret_cast<const char*>(&id), 2);
  frame.append(reinterpret_cast<const char*>(&length), 4);
  frame += body;

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(number("port", 0)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (arg("protocol") == "TLS") {
    ctx = SSL_CTX_new(TLS_client_method());
    // The settings the TCP extension gives its TLS streams, so that both
    // pairs run the same protocol version, cipher, records and reads.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_load_verify_locations(ctx, arg("ca").c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    if (SSL_connect(ssl) != 1) {
      say("TLS_FAILED", std::to_string(ERR_get_error()));
      return 2;
    }
  }
  const Switches switches = processSwitches();
  const int64_t cpu = processCpuNs();
  const auto start = std::chrono::steady_clock::now();
  say("START_NS", std::to_string(start.time_since_epoch().count()));
  for (int64_t i = 0; i < count; ++i) {
    size_t done = 0;
    while (done < frame.size()) {
      const long n = ssl ? SSL_write(ssl, frame.data() + done, int(frame.size() - done))
                         : write(fd, frame.data() + done, frame.size() - done);
      if (n <= 0) return 2;
      done += size_t(n);
    }
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  say("CALLS_NS", std::to_string(ns.count()));
  say("CPU_NS", std::to_string(processCpuNs() - cpu));
  saySwitches(switches);
  // Unread bytes at close would reset the stream before the reader has it
  // all: end the writing side and wait for the reader to close.
  shutdown(fd, SHUT_WR);
  char drain[4096];
  while (read(fd, drain, sizeof drain) > 0) {
  }
  if (ssl) {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  close(fd);
  say("END", "0");
  return 0;
}

// A consumer in a process of its own, for a benchmark that stops it: it
// re-logs into loggers without appenders, reports its port, and once the
// event of "Stall.End" arrived, the dropped counts producers reported and
// the value the constant STALL.CONSTANT had for that event (a pattern no
// producer can evaluate, so it waits for a run-time value).
int consumerRole(SockExt* ext) {
  const std::u32string host = U"127.0.0.1", port = U"0", key = wideOf(arg("key"));
  static const char32_t kName[] = U"STALL.CONSTANT", kPattern[] = U"%S{OSENV.XQ4ASOCK_NEVER_SET}", kNone[] = U"";
  static const SockParmsConstant constants[] = {
      {reinterpret_cast<const XQChar*>(kName), reinterpret_cast<const XQChar*>(kPattern),
       reinterpret_cast<const XQChar*>(kNone)}};
  SocketAppenderParms p{};
  p.host = x(host);
  p.port = x(port);
  p.key = x(key);
  p.constantCount = 1;
  p.constants = constants;
  const XQStatus rc = ext->consumer.create(ext, &p, nullptr);
  say("ACTIVATE", hex(rc));
  if (rc != 0) return 2;
  uint16_t listening = 0;
  ext->consumer.getPort(ext, &listening);
  say("PORT", std::to_string(listening));
  for (const char* name : {"Stall", "Stall.After", "Stall.End", "Bench", "Bench.End"}) xqk::setLoggerLevel(name, 2);
  // The consumer reports the dropped counts at DEBUG.
  xqk::setLoggerLevel("Logging.Appender.Socket.Consumer", 3);
  XQAppender* end = xqk::createAppender("MemoryAppender", "end");
  xqk::setAppenderLayout(end, xqk::createLayout(0, "%X{STALL.CONSTANT}"));
  xqk::activateAppender(end);
  xqk::attachAppender("Stall.End", end);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(number("wait-ms", 60000));
  while (xqk::memoryRecords(end).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  long dropped = 0, relogged = 0;
  for (const auto& e : xqk::logEvents()) {
    const size_t at = e.text.find(" messages have been lost");
    if (at != std::string::npos) dropped += std::atol(e.text.c_str());
    if (e.logger == "Stall") ++relogged;
  }
  say("DROPPED_REPORTED", std::to_string(dropped));
  say("RELOGGED", std::to_string(relogged));
  const auto records = xqk::memoryRecords(end);
  say("CONSTANT_AT_END", records.empty() || records[0].lines.empty() ? "" : records[0].lines[0]);
  xqk::detachAppender("Stall.End", end);
  xqk::releaseAppender(end);
  return 0;
}

// The grandchild's sequence, which its parent's consumer re-logs and its
// parent's producer hands on.
void scriptGrand() {
  XQ_LOG(loggerNamed("App.Grand"), 4, "grand event");
  XQ_LOG(loggerNamed("App.Grand.Last"), 4, "grand last");
}

// Publish hand-on: a consumer made in this process takes over what the
// publish container collected from this producer's consumer, and serves a
// grandchild producer on a socket pair; what the grandchild logs is re-logged
// here and so handed on by this process's producer.
int handOn(SockExt* ext) {
  loggerNamed("App.Grand");
  loggerNamed("App.Grand.Last");
  const std::u32string host = U"127.0.0.1";
  SocketAppenderParms p{};
  p.host = x(host);
  p.flags = SOCK_FLAG_INHERIT;
  XQStatus rc = ext->consumer.create(ext, &p, nullptr);
  say("HANDON_CREATE", hex(rc));
  if (rc != 0) return 1;
  void* end = nullptr;
  rc = ext->consumer.handleCreate(ext, &end, nullptr);
  say("HANDON_SOCKET", hex(rc));
  if (rc != 0) return 1;
  auto* socket = static_cast<XQItcpSocket*>(end);
  auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
  const int fd = tcp->control->descriptor(socket);
  fcntl(fd, F_SETFD, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string var = "SOCKET_APPENDER_PRODUCER_SOCKET=" + std::to_string(fd);
    putenv(const_cast<char*>(var.c_str()));
    setenv("REGION", "grandchild", 1);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
    char self[] = "/proc/self/exe";
    std::string a1 = "--inherit", a2 = "--clone", a3 = "--script=grand";
    char* argv[] = {self, a1.data(), a2.data(), a3.data(), nullptr};
    execv(self, argv);
    _exit(127);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  socket->destroy(socket);
  say("GRANDCHILD", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  // The grandchild's last event, once re-logged here, has been handed on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;) {
    for (const auto& e : xqk::logEvents()) seen = seen || (e.logger == "App.Grand.Last" && e.text.find("grand last") != std::string::npos);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

void dump(const std::string& path) {
  if (path.empty()) return;
  std::ofstream out(path);
  for (const auto& e : xqk::logEvents()) out << "LOG " << e.logger << " " << e.level << " " << e.text << "\n";
  for (const auto& l : xqk::journalLines()) out << "JNL " << l.journal << " " << l.text << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) return 3;
    a = a.substr(2);
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (name == "kernel-option")
      kernelOptions.push_back(value);
    else
      args[name] = value;
  }
  if (arg("script") == "bare-writer") return bareWriter();
  xqk::BootOptions options;
  options.searchPath = {XQ_DEFAULT_MODULE_DIR};
  XQHndlp h = xqk::boot(options);
  xqextent(h);
  if (flag("forget-events")) xqk::keepLogEvents(false);
  for (const std::string& o : kernelOptions) {
    const size_t eq = o.find('=');
    if (eq == std::string::npos) return 3;
    xqk::setOptionText(o.substr(0, eq), o.substr(eq + 1));
  }
  // With a dump the module's own traces are kept too, for a test to search;
  // without, they cost nothing.
  if (flag("dump"))
    for (const char* suffix : {"", ".Consumer", ".Producer"})
      xqk::setLoggerLevel(std::string("Logging.Appender.Socket") + suffix, 2);
  say("PID", std::to_string(getpid()));
  auto* ext = reinterpret_cast<SockExt*>(xqk::appenderExtension("SocketAppender"));
  if (!ext) return 2;
  // The pools before the producer is made; compared after its release.
  const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
  if (arg("role") == "consumer") {
    const int code = consumerRole(ext);
    ext->consumer.destroy(ext);
    xqk::shutdown();
    return code;
  }
  const XQStatus rc = arg("config", "api") == "xml" ? configureFromXml() : configureFromApi(ext);
  say("ACTIVATE", hex(rc));
  int exitCode = rc == 0 ? 0 : 2;
  if (rc == 0) {
    const std::string script = arg("script", "events");
    const int64_t count = number("count", 1000);
    const size_t size = size_t(number("size", 100));
    if (script == "events")
      scriptEvents(ext);
    else if (script == "bench")
      scriptBench(count, size);
    else if (script == "stall")
      scriptStall(ext, count, size);
    else if (script == "threads")
      scriptThreads(ext, int(number("threads", 8)), count);
    else if (script == "grand")
      scriptGrand();
    if (flag("hand-on")) exitCode = handOn(ext);
  }
  dump(arg("dump"));
  xqk::releaseConfiguration();
  ext->consumer.destroy(ext);
  // A producer from XML goes with the configuration; one made through the
  // interface stays on the root logger until the kernel shuts down.
  say("LEAKED", std::to_string(long(xqk::liveBlocks()) - long(blocks)) + " " +
                    std::to_string(long(xqk::livePools()) - long(pools)));
  say("END", "0");
  xqk::shutdown();
  return exitCode;
}
