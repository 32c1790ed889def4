// Speed of log events through the socket appender, on loopback.
//
// Throughput: the test producer, in a process of its own, logs N events of
// about 100 bytes or 1 KiB through a producer with the layout "%m"; the
// consumer in this process re-logs them into a logger with a memory
// appender. Timed from the first logging call (the child's clock, the same
// monotonic clock) to the Nth re-logged event. The anchor: a bare loop in a
// process of its own writes the same event-line frames to a socket, one
// write per frame, while a bare reader here reads them and walks their
// headers. Both over TCP, and both over TLS with the same certificates.
// Beside the times: the CPU time per event of the producing process and of
// the consuming side (this process, less the thread that waits for the end),
// the wall time per event of the producer's calls, and the context switches
// of each side per 1,000 events: waits, and preemptions (many on both sides
// when the two took turns on one CPU). Each pair runs seven times, the
// repetitions of all pairs interleaved at random, and the medians are
// compared. The producing processes run on a CPU of their own, the consuming
// side on the others, for the bare pair and ours alike.
//
// A stalled consumer: a non-blocking producer logs 100,000 events while the
// consumer's process is stopped, setting a run-time constant before each;
// reported: the worst and the 99.9th percentile logging-call latency, the
// dropped count that arrives once the consumer resumes (a few events after
// the stall carry all of it), which with the events re-logged makes up the
// 100,000, and the constant's value at the last event (the value set after
// the stall, "final"); the same calls in blocking mode beside them, with a
// consumer that keeps reading. A call that waits for the stopped consumer
// shows as a worst latency of about a minute: the consumer is let go then.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "test_certificates.h"
#include "test_process.h"
#include "xq/kernel.h"
#include "xq/logfacility.h"
#include "xq/module.h"
#include "xq4asock.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

namespace {

using xq::test::TestCertificates;

constexpr int64_t kEvents = 50000;
constexpr int kRepeats = 7;
const char* kKey = "bench-k3y";

int64_t nowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
int64_t cpuNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Context switches of one side: waits (it blocked: a send on a full stream,
// a read or a select on an empty one) and preemptions (another task took its
// CPU, the other side's among them when both were placed on one CPU).
struct Switches {
  long waits = 0, preempted = 0;
};
Switches switchesOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}
Switches operator-(const Switches& a, const Switches& b) { return {a.waits - b.waits, a.preempted - b.preempted}; }

// CPU nanoseconds per event of each side, and the wall time per event of the
// producer's calls, averaged over the repetitions; beside them the context
// switches of each side per 1,000 events.
void reportCpu(benchmark::State& state, int64_t producerNs, int64_t consumerNs, const std::string& callsNs,
               const std::map<std::string, std::string>& producer, const Switches& consumer) {
  state.counters["producer_calls_ns"] = callsNs.empty() ? 0.0 : double(std::stoll(callsNs)) / double(kEvents);
  state.counters["producer_cpu_ns"] = double(producerNs) / double(kEvents);
  state.counters["consumer_cpu_ns"] = double(consumerNs) / double(kEvents);
  auto perThousand = [](double n) { return n * 1000.0 / double(kEvents); };
  auto figure = [&](const char* name) {
    const auto it = producer.find(name);
    return it == producer.end() || it->second.empty() ? 0.0 : double(std::stoll(it->second));
  };
  state.counters["producer_waits_1k"] = perThousand(figure("WAITS"));
  state.counters["producer_preempted_1k"] = perThousand(figure("PREEMPTED"));
  state.counters["consumer_waits_1k"] = perThousand(double(consumer.waits));
  state.counters["consumer_preempted_1k"] = perThousand(double(consumer.preempted));
}

// Where the producing processes run: a CPU of their own when this process
// may use two or more, the others left to this process's threads (set before
// any of them starts). The machine's scheduler packs tasks onto few CPUs and
// would otherwise put the consuming thread a writer wakes on the writer's
// CPU, where the two take turns; the bare pair and ours are placed alike.
cpu_set_t gProducerCpus, gConsumerCpus;
bool gPinned = false;

void placeProcesses() {
  cpu_set_t all;
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return;
  CPU_ZERO(&gProducerCpus);
  gConsumerCpus = all;
  for (int c = CPU_SETSIZE - 1; c >= 0; --c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &gProducerCpus);
      CPU_CLR(c, &gConsumerCpus);
      break;
    }
  gPinned = sched_setaffinity(0, sizeof gConsumerCpus, &gConsumerCpus) == 0;
}

// A child whose stdout this process reads line by line; a producing one runs
// on the producers' CPU, a consuming one beside this process's threads.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::map<std::string, std::string> values;

  explicit Child(std::vector<std::string> args, bool producing = true) {
    int fds[2];
    if (pipe(fds) != 0) return;
    args.insert(args.begin(), XQ4ASOCK_TEST_PRODUCER);
    // The child takes this thread's CPUs with it.
    const bool place = gPinned && producing;
    if (place) sched_setaffinity(0, sizeof gProducerCpus, &gProducerCpus);
    pid = xq::test::spawn(args, fds[1]);
    if (place) sched_setaffinity(0, sizeof gConsumerCpus, &gConsumerCpus);
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Child() {
    if (out) std::fclose(out);
    if (pid > 0) xq::test::endProcess(pid, 5);
  }
  // Reads lines until one named `name`; its value, or "" at the end.
  std::string until(const std::string& name) {
    char line[512];
    while (out && std::fgets(line, sizeof line, out)) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      const size_t sp = l.find(' ');
      const std::string n = l.substr(0, sp), v = sp == std::string::npos ? "" : l.substr(sp + 1);
      values[n] = v;
      if (n == name) return v;
    }
    return "";
  }
};

// ---------------------------------------------------------------- anchor
// A bare reader: accepts one stream (TLS when asked), reads frames and walks
// their headers until `count` event lines arrived; returns when the last one
// did, in monotonic nanoseconds, or 0. `cpuStart` gets the process's CPU
// time once the stream is set up, as the writer counts its own from there.
int64_t bareRead(int listener, bool tls, int64_t count, int64_t* cpuStart) {
  const int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return 0;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (tls) {
    const TestCertificates& certs = TestCertificates::get();
    ctx = SSL_CTX_new(TLS_server_method());
    // Plain library settings: the versions and write modes of the TCP
    // extension's TLS streams, and the library's own read-ahead.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_use_certificate_chain_file(ctx, certs.serverCert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, certs.serverKey.c_str(), SSL_FILETYPE_PEM);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) return 0;
  }
  // The size of a consumer's read buffer: the largest frame it takes
  // (maxMessageSize, 8192 by default, and 256 bytes).
  std::vector<uint8_t> buffer(8192 + 256);
  *cpuStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
  size_t have = 0;
  int64_t frames = 0, end = 0;
  while (frames < count) {
    const long n = ssl ? SSL_read(ssl, buffer.data() + have, int(buffer.size() - have))
                       : read(fd, buffer.data() + have, buffer.size() - have);
    if (n <= 0) break;
    have += size_t(n);
    size_t at = 0;
    while (have - at >= 8) {
      uint16_t magic, id;
      uint32_t length;
      std::memcpy(&magic, &buffer[at], 2);
      std::memcpy(&id, &buffer[at + 2], 2);
      std::memcpy(&length, &buffer[at + 4], 4);
      if (magic != 0x5341 || id != 9) return 0;
      if (have - at < 8 + length) break;
      at += 8 + length;
      ++frames;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  if (frames == count) end = nowNs();
  if (ssl) {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  close(fd);
  return end;
}

void BareFrames(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const int64_t size = state.range(1);
  for (auto _ : state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      state.SkipWithError("no listener");
      return;
    }
    std::vector<std::string> args = {"--script=bare-writer", "--port=" + std::to_string(ntohs(addr.sin_port)),
                                     "--count=" + std::to_string(kEvents), "--size=" + std::to_string(size)};
    if (tls) {
      args.push_back("--protocol=TLS");
      args.push_back("--ca=" + TestCertificates::get().caCert);
    }
    int64_t cpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    Child writer(args);
    const Switches readerBefore = switchesOf(RUSAGE_THREAD);
    const int64_t end = bareRead(listener, tls, kEvents, &cpu);
    const int64_t readerCpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    const Switches reader = switchesOf(RUSAGE_THREAD) - readerBefore;
    const std::string start = writer.until("START_NS");
    const std::string writerCpu = writer.until("CPU_NS");
    writer.until("PREEMPTED");
    close(listener);
    if (end == 0 || start.empty()) {
      state.SkipWithError("the bare pair failed");
      return;
    }
    state.SetIterationTime(double(end - std::stoll(start)) / 1e9);
    reportCpu(state, writerCpu.empty() ? 0 : std::stoll(writerCpu), readerCpu, writer.values["CALLS_NS"],
              writer.values, reader);
  }
  state.counters["events_per_s"] =
      benchmark::Counter(double(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------- ours
SockExt* gExt = nullptr;

struct Consumer {
  std::vector<std::pair<std::string, std::string>> options;
  XQAppender* memory = nullptr;
  XQAppender* end = nullptr;
  uint16_t port = 0;
  XQStatus status = 0;

  explicit Consumer(bool tls) {
    if (tls) {
      const TestCertificates& certs = TestCertificates::get();
      options = {{"SslCertificate", certs.serverCert}, {"SslPrivateKey", certs.serverKey}};
    }
    const std::u32string host = U"127.0.0.1", port0 = U"0", key = xqk::widenUtf8(kKey),
                         protocol = tls ? U"TLS" : U"TCP";
    SocketAppenderParms p{};
    p.version = 1;
    p.host = reinterpret_cast<const XQChar*>(host.c_str());
    p.port = reinterpret_cast<const XQChar*>(port0.c_str());
    p.key = reinterpret_cast<const XQChar*>(key.c_str());
    p.protocol = reinterpret_cast<const XQChar*>(protocol.c_str());
    struct Adjust {
      SockAdjustFn fn;
      Consumer* self;
    } adjust{[](void* me, XQAppender* a, XQJnl*) -> XQStatus {
               for (const auto& [n, v] : static_cast<Adjust*>(me)->self->options)
                 if (XQStatus rc = xqk::setAppenderOption(a, n, v)) return rc;
               return 0;
             },
             this};
    p.adjust = &adjust;
    status = gExt->consumer.create(gExt, &p, nullptr);
    if (status == 0) gExt->consumer.getPort(gExt, &port);
    memory = xqk::createAppender("MemoryAppender", "bench memory");
    xqk::setAppenderLayout(memory, xqk::createLayout(0, "%m"));
    xqk::activateAppender(memory);
    xqk::attachAppender("Bench", memory);
    for (const char* name : {"Bench", "Bench.End"}) xqk::setLoggerLevel(name, 2);
  }
  ~Consumer() {
    gExt->consumer.destroy(gExt);
    xqk::detachAppender("Bench", memory);
    xqk::releaseAppender(memory);
  }
  // Waits for the end marker, which follows the N events on the same
  // connection; returns when it arrived, or 0. Meanwhile the events the
  // stand-in kernel keeps for tests to read, and those the memory appender
  // kept, are emptied often, so that what they keep never grows into copies
  // of every event.
  int64_t waitForEnd(XQAppender* marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      if (!xqk::memoryRecords(marker).empty()) return nowNs();
      if (i % 10 == 9) {
        xqk::clearCaptures();
        xqk::clearMemoryRecords(memory);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
  }
};

void LoggedEvents(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const int64_t size = state.range(1);
  Consumer consumer(tls);
  if (consumer.status != 0) {
    state.SkipWithError("no consumer");
    return;
  }
  for (auto _ : state) {
    XQAppender* marker = xqk::createAppender("MemoryAppender", "bench end");
    xqk::activateAppender(marker);
    xqk::attachAppender("Bench.End", marker);
    std::vector<std::string> args = {"--script=bench", "--host=127.0.0.1",
                                     "--port=" + std::to_string(consumer.port), "--key=" + std::string(kKey),
                                     "--count=" + std::to_string(kEvents), "--size=" + std::to_string(size),
                                     "--forget-events"};
    if (tls) {
      args.push_back("--protocol=TLS");
      args.push_back("--ca=" + TestCertificates::get().caCert);
    }
    Child producer(args);
    const std::string start = producer.until("START_NS");
    // The consumer's CPU time from the producer's first event on, as the
    // producer counts its own (the connection and its handshake come
    // before): this process's, less what this thread spends waiting for the
    // end marker.
    const int64_t cpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID), waiting = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    // The consuming side's switches: this process's, less this thread's.
    const Switches allBefore = switchesOf(RUSAGE_SELF), selfBefore = switchesOf(RUSAGE_THREAD);
    const int64_t end = start.empty() ? 0 : consumer.waitForEnd(marker);
    const int64_t consumerCpu =
        (cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu) - (cpuNs(CLOCK_THREAD_CPUTIME_ID) - waiting);
    const Switches consuming = (switchesOf(RUSAGE_SELF) - allBefore) - (switchesOf(RUSAGE_THREAD) - selfBefore);
    producer.until("END");
    xqk::detachAppender("Bench.End", marker);
    xqk::releaseAppender(marker);
    if (end == 0) {
      state.SkipWithError("events did not arrive");
      return;
    }
    state.SetIterationTime(double(end - std::stoll(start)) / 1e9);
    const std::string producerCpu = producer.values["CPU_NS"];
    reportCpu(state, producerCpu.empty() ? 0 : std::stoll(producerCpu), consumerCpu, producer.values["CALLS_NS"],
              producer.values, consuming);
    // What the kernel kept for tests to read goes outside the timing.
    xqk::clearCaptures();
  }
  state.counters["events_per_s"] =
      benchmark::Counter(double(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------- stalled consumer
void stalledConsumer() {
  const std::string events = "100000";
  std::printf("\nA stalled consumer (%s events of 100 bytes; nanoseconds per logging call)\n", events.c_str());
  for (const bool nonBlocking : {true, false}) {
    Child consumer({"--role=consumer", "--key=" + std::string(kKey), "--wait-ms=60000"}, false);
    const std::string port = consumer.until("PORT");
    if (port.empty()) {
      std::printf("  the consumer did not start\n");
      return;
    }
    std::vector<std::string> args = {"--script=stall", "--host=127.0.0.1", "--port=" + port,
                                     "--key=" + std::string(kKey), "--count=" + events, "--size=100",
                                     "--pause-ms=1500", "--forget-events"};
    if (nonBlocking) args.push_back("--nonblocking");
    Child producer(args);
    const std::string activated = producer.until("ACTIVATE");
    // Non-blocking: the consumer's process stops once the producer is in
    // place, for as long as the producer logs, but no longer than a minute.
    // Blocking calls would wait for it without end, so in blocking mode the
    // consumer keeps reading.
    std::mutex mu;
    std::condition_variable cv;
    bool stalled = false;
    std::thread watchdog;
    if (nonBlocking) {
      kill(consumer.pid, SIGSTOP);
      watchdog = std::thread([&] {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return stalled; })) kill(consumer.pid, SIGCONT);
      });
    }
    const std::string worst = producer.until("WORST_NS");
    const std::string p999 = producer.until("P999_NS");
    producer.until("STALLED");
    if (nonBlocking) {
      {
        std::lock_guard<std::mutex> lock(mu);
        stalled = true;
      }
      cv.notify_one();
      watchdog.join();
      kill(consumer.pid, SIGCONT);
    }
    producer.until("END");
    const std::string dropped = consumer.until("DROPPED_REPORTED");
    const std::string relogged = consumer.values.count("RELOGGED") ? consumer.values["RELOGGED"]
                                                                   : consumer.until("RELOGGED");
    const std::string constant = consumer.values.count("CONSTANT_AT_END") ? consumer.values["CONSTANT_AT_END"]
                                                                          : consumer.until("CONSTANT_AT_END");
    std::printf("  %-12s activation %s  worst %10s  99.9%% %8s  dropped count reported %s, re-logged %s (of %s), "
                "constant at the end \"%s\"\n",
                nonBlocking ? "non-blocking" : "blocking", activated.c_str(), worst.c_str(), p999.c_str(),
                dropped.c_str(), relogged.c_str(), events.c_str(), constant.c_str());
  }
}

}  // namespace

BENCHMARK(BareFrames)->ArgsProduct({{0, 1}, {100, 1024}})->UseManualTime()->Iterations(1)->Repetitions(kRepeats)
    ->ReportAggregatesOnly(true);
BENCHMARK(LoggedEvents)->ArgsProduct({{0, 1}, {100, 1024}})->UseManualTime()->Iterations(1)->Repetitions(kRepeats)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  placeProcesses();
  xqk::BootOptions options;
  XQHndlp h = xqk::boot(options);
  xqextent(h);
  // Nothing here reads the events the stand-in kernel would keep for tests,
  // nor in the producers started here.
  xqk::keepLogEvents(false);
  for (const char* suffix : {"", ".Consumer", ".Producer"})
    xqk::setLoggerLevel(std::string("Logging.Appender.Socket") + suffix, 6);
  gExt = reinterpret_cast<SockExt*>(xqk::appenderExtension("SocketAppender"));
  if (!gExt) {
    std::printf("the socket appender did not load\n");
    return 1;
  }
  std::vector<char*> args = withInterleaving(argc, argv);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (bare frames time / logged events time = events per second against the anchor; "
              "target at least 0.8)\n");
  for (const char* tls : {"0", "1"})
    for (const char* size : {"100", "1024"}) {
      const std::string args = std::string("/") + tls + "/" + size + "/iterations:1/repeats:" + std::to_string(kRepeats) + "/manual_time";
      reporter.printRatio("BareFrames" + args, "LoggedEvents" + args, 56);
    }
  stalledConsumer();
  xqk::shutdown();
  return 0;
}
