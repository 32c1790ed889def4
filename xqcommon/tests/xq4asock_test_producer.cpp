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
//   --script=events|bench|stall|threads|quiet       what is logged (events)
//   --count=N --size=BYTES --threads=N             for bench, stall and threads
//   --dump=FILE            every log line and journal text of this process
// Output on stdout, one "NAME value" a line: ACTIVATE <status>, PID, LINE
// (the source line of the located event), figures of the scripts, END.
// Exit status: 0, 2 when activation failed, 3 for bad arguments.
#include <sys/wait.h>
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
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < count; ++i) XQ_LOG(lg, 4, "%hs", text.c_str());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  say("CALLS_NS", std::to_string(ns.count()));
  XQ_LOG(loggerNamed("Bench.End"), 4, "end");
}

// Logging-call latencies while the consumer may not read.
void scriptStall(int64_t count, size_t size) {
  XQLogger* lg = loggerNamed("Stall");
  const std::string text(size, 's');
  std::vector<int64_t> ns(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    XQ_LOG(lg, 4, "%hs", text.c_str());
    ns[size_t(i)] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  std::sort(ns.begin(), ns.end());
  say("WORST_NS", std::to_string(ns.back()));
  say("P999_NS", std::to_string(ns[size_t(double(ns.size() - 1) * 0.999)]));
  say("STALLED", "done");
  // The consumer resumes while this process waits for its word on stdin.
  char c = 0;
  if (std::fread(&c, 1, 1, stdin) != 1) c = 0;
  XQ_LOG(loggerNamed("Stall.End"), 4, "after stall");
}

// Threads log through the one producer while another sets run-time
// constants; each event has three lines naming the thread and the event.
void scriptThreads(SockExt* ext, int threads, int64_t count) {
  XQLogger* lg = loggerNamed("Threads");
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
  XQ_LOG(loggerNamed("Threads.End"), 4, "end");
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
  xqk::BootOptions options;
  options.searchPath = {XQ_DEFAULT_MODULE_DIR};
  XQHndlp h = xqk::boot(options);
  xqextent(h);
  for (const std::string& o : kernelOptions) {
    const size_t eq = o.find('=');
    if (eq == std::string::npos) return 3;
    xqk::setOptionText(o.substr(0, eq), o.substr(eq + 1));
  }
  for (const char* suffix : {"", ".Consumer", ".Producer"})
    xqk::setLoggerLevel(std::string("Logging.Appender.Socket") + suffix, 2);
  say("PID", std::to_string(getpid()));
  auto* ext = reinterpret_cast<SockExt*>(xqk::appenderExtension("SocketAppender"));
  if (!ext) return 2;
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
      scriptStall(count, size);
    else if (script == "threads")
      scriptThreads(ext, int(number("threads", 8)), count);
  }
  dump(arg("dump"));
  xqk::releaseConfiguration();
  ext->consumer.destroy(ext);
  say("END", "0");
  xqk::shutdown();
  return exitCode;
}
