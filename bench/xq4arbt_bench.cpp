// Speed of log events published through the RabbitMQ appender: the logging
// call, the facility, the append and the client, with a one-line pattern
// layout, against a bare amqp_basic_publish loop of bodies of the same size
// with the same properties to the same exchange, on one channel without
// confirms, on one broker on loopback. The JSON layout is reported beside.
//
// Both loops meet the broker in the same state: the runs' repetitions are
// interleaved, each run starts once the broker has worked off what the run
// before left in flight, and the broker never shares the CPUs the program is
// pinned to (it would inherit the pinning and take its turns on them). A
// loop that publishes faster than the broker takes messages in waits for it,
// so the wall times measure the broker as much as the client: the ratios of
// the loops' own CPU time are printed beside.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pin_client.h"
#include "rabbitmq_fixture.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xq/logfacility.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

namespace {

using xq::test::RabbitBroker;

RabbitBroker* gBroker = nullptr;
pid_t gBrokerVm = -1;  // the broker's Erlang VM

std::string body(int64_t size) { return std::string(static_cast<size_t>(size), 'm'); }

std::string fileText(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The Erlang VM that runs the broker named node, -1 when none is found.
pid_t brokerVm(const std::string& node) {
  pid_t found = -1;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (fileText(dir + "/cmdline").find("beam.smp") != std::string::npos &&
        fileText(dir + "/environ").find("RABBITMQ_NODENAME=" + node + '\0') != std::string::npos)
      found = pid;
  }
  closedir(d);
  return found;
}

// CPU time the broker has used so far, in nanoseconds (0 when unknown).
double brokerCpu() {
  if (gBrokerVm <= 0) return 0;
  const std::string stat = fileText("/proc/" + std::to_string(gBrokerVm) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && in >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);  // utime, stime
  return static_cast<double>(ticks) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits, for at most five seconds, until the broker is idle: what the run
// before left in its socket and its queues is worked off.
void settleBroker() {
  if (gBrokerVm <= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return;
  }
  for (int i = 0; i < 100; ++i) {
    const double before = brokerCpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (brokerCpu() - before < 10e6) return;  // under a fifth of one CPU
  }
}

// The calling thread's time on a CPU and waiting for one, in nanoseconds.
struct ThreadTimes {
  double cpu = 0, queued = 0;
};
ThreadTimes threadTimes() {
  std::ifstream f("/proc/thread-self/schedstat");
  ThreadTimes t;
  f >> t.cpu >> t.queued;
  return t;
}

// The broker's sleeps so far: the voluntary context switches of all its
// threads. A broker thread asleep is woken by a later send, in the
// publishing thread's own system time.
double brokerSleeps() {
  if (gBrokerVm <= 0) return 0;
  const std::string tasks = "/proc/" + std::to_string(gBrokerVm) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return 0;
  double sleeps = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(fileText(tasks + "/" + e->d_name + "/status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps += std::atof(line.c_str() + 24);
  }
  closedir(d);
  return sleeps;
}

// The calling thread's user and system CPU time, in nanoseconds,
// and how often it went to sleep (on a full socket, for one).
struct CpuSplit {
  double user = 0, system = 0, sleeps = 0;
};
CpuSplit cpuSplit() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {u.ru_utime.tv_sec * 1e9 + u.ru_utime.tv_usec * 1e3, u.ru_stime.tv_sec * 1e9 + u.ru_stime.tv_usec * 1e3,
          static_cast<double>(u.ru_nvcsw)};
}

double now() { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Where a run's wall time went, per iteration, as counters: "broker", the
// broker's CPU time; "queued", the publishing thread waiting for a CPU that
// other programs held; "blocked", the thread asleep, which is waiting for
// the broker to take what was sent; and "own", the wall time less the
// queued time. Beside them, the publishing thread's CPU time split into
// "usr" and "sys" and its own sleeps ("sleep"), and "bsleep", how often
// the broker's threads went to sleep.
//
// Both loops make the same three sends per event; their kernel time is
// most of their CPU time, and it is what varies between runs: it grows
// with bsleep, since each broker sleep is a wake-up that a later send pays
// for (tens of microseconds on a virtual machine). A loop a little slower
// than the broker lets it go idle, and then pays more per send. Compare
// the loops' bsleep before their CPU times. The user/system split is the
// kernel's, sampled at its ticks: where ticks that fall in a system call
// are taken on its return, some system time shows as user time.
class RunShares {
 public:
  explicit RunShares(benchmark::State& state)
      : state_(state),
        broker_(brokerCpu()),
        sleeps_(brokerSleeps()),
        thread_(threadTimes()),
        split_(cpuSplit()),
        wall_(now()) {}
  ~RunShares() {
    if (state_.iterations() == 0) return;
    const double n = static_cast<double>(state_.iterations());
    const ThreadTimes t = threadTimes();
    const double wall = now() - wall_, cpu = t.cpu - thread_.cpu, queued = t.queued - thread_.queued;
    if (gBrokerVm > 0) state_.counters["broker"] = (brokerCpu() - broker_) / n;
    state_.counters["queued"] = queued / n;
    state_.counters["blocked"] = std::max(0.0, wall - cpu - queued) / n;
    state_.counters["own"] = (wall - queued) / n;
    const CpuSplit split = cpuSplit();
    state_.counters["usr"] = (split.user - split_.user) / n;
    state_.counters["sys"] = (split.system - split_.system) / n;
    state_.counters["sleep"] = (split.sleeps - split_.sleeps) / n;
    if (gBrokerVm > 0) state_.counters["bsleep"] = (brokerSleeps() - sleeps_) / n;
  }

 private:
  benchmark::State& state_;
  double broker_, sleeps_;
  ThreadTimes thread_;
  CpuSplit split_;
  double wall_;
};

void BarePublish(benchmark::State& state) {
  settleBroker();
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (amqp_socket_open(socket, "127.0.0.1", gBroker->port()) != AMQP_STATUS_OK ||
      amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, RabbitBroker::kUser, RabbitBroker::kPassword)
              .reply_type != AMQP_RESPONSE_NORMAL) {
    state.SkipWithError("no connection");
    amqp_destroy_connection(conn);
    return;
  }
  amqp_channel_open(conn, 1);
  const std::string text = body(state.range(0));
  {
    RunShares shares(state);
    for (auto _ : state) {
      amqp_basic_properties_t p{};
      p._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_TIMESTAMP_FLAG | AMQP_BASIC_CONTENT_TYPE_FLAG |
                 AMQP_BASIC_APP_ID_FLAG;
      p.delivery_mode = 1;
      p.timestamp = static_cast<uint64_t>(time(nullptr));
      p.content_type = amqp_cstring_bytes("text/plain");
      p.app_id = amqp_cstring_bytes("zov");
      amqp_basic_publish(conn, 1, amqp_cstring_bytes(RabbitBroker::kExchange), amqp_cstring_bytes("log.zov.INFO"),
                         0, 0, &p, amqp_bytes_t{text.size(), const_cast<char*>(text.data())});
    }
  }
  amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

void LoggedEvent(benchmark::State& state, int32_t kind) {
  settleBroker();
  XQAppender* a = xqk::createAppender("RabbitmqAppender", "bench");
  const std::pair<const char*, std::string> options[] = {
      {"Exchange", RabbitBroker::kExchange}, {"ExchangeType", "topic"}, {"Host", "127.0.0.1"},
      {"Port", std::to_string(gBroker->port())}, {"NoTLS", "true"}, {"Username", RabbitBroker::kUser},
      {"Password", RabbitBroker::kPassword}};
  for (const auto& [n, v] : options) xqk::setAppenderOption(a, n, v);
  xqk::setAppenderLayout(a, kind == xq::LAYOUT_KIND_JSON ? xqk::createLayout(kind) : xqk::createLayout(kind, "%m"));
  if (xqk::activateAppender(a) != 0) {
    state.SkipWithError("activation failed");
    xqk::releaseAppender(a);
    return;
  }
  const std::string logger = kind == xq::LAYOUT_KIND_JSON ? "bench.json" : "bench.text";
  xqk::attachAppender(logger, a);
  const std::string text = body(state.range(0));
  {
    RunShares shares(state);
    for (auto _ : state) xqk::emitEvent(logger, 4, text);
  }
  xqk::detachAppender(logger, a);
  xqk::releaseAppender(a);
  xqk::clearCaptures();
}

void PatternEvent(benchmark::State& state) { LoggedEvent(state, xq::LAYOUT_KIND_PATTERN); }
void JsonEvent(benchmark::State& state) { LoggedEvent(state, xq::LAYOUT_KIND_JSON); }

// Keeps the median CPU time of each repeated benchmark beside its wall time,
// and the medians of its CPU split and sleeps.
class CpuRatioReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
        auto own = r.counters.find("own");
        if (own != r.counters.end()) own_[r.run_name.str()] = own->second.value;
        for (const char* c : {"usr", "sys", "bsleep"}) {
          auto v = r.counters.find(c);
          if (v != r.counters.end()) counters_[r.run_name.str()][c] = v->second.value;
        }
      }
    RatioReporter::ReportRuns(runs);
  }

  // One benchmark's user and system time per event and the broker's sleeps
  // per event.
  void printSplit(const std::string& name, int width) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return;
    auto get = [&](const char* c) {
      auto v = it->second.find(c);
      return v == it->second.end() ? 0.0 : v->second;
    };
    std::printf("  %-*s usr %7.0f ns  sys %7.0f ns  broker sleeps %.3f\n", width, name.c_str(), get("usr"),
                get("sys"), get("bsleep"));
  }

  void printCpuRatio(const std::string& reference, const std::string& ours, int width) const {
    print(cpu_, reference, ours, width);
  }
  void printOwnRatio(const std::string& reference, const std::string& ours, int width) const {
    print(own_, reference, ours, width);
  }

 private:
  static void print(const std::map<std::string, double>& times, const std::string& reference,
                    const std::string& ours, int width) {
    auto r = times.find(reference), o = times.find(ours);
    if (r != times.end() && o != times.end() && o->second > 0)
      std::printf("  %-*s vs %-*s %6.2f\n", width, ours.c_str(), width, reference.c_str(), r->second / o->second);
  }

  std::map<std::string, double> cpu_, own_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace

BENCHMARK(BarePublish)->Arg(200)->Arg(2048)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(PatternEvent)->Arg(200)->Arg(2048)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(JsonEvent)->Arg(200)->Arg(2048)->Repetitions(3)->DisplayAggregatesOnly(true);

int main(int argc, char** argv) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  // Nothing here reads the events the stand-in kernel would keep for tests.
  xqk::keepLogEvents(false);
  // The broker starts on the CPUs the program is not pinned to, if any.
  cpu_set_t ours, others;
  splitCpus(ours, others);
  const bool pinned = CPU_COUNT(&others) > 0;
  if (pinned) sched_setaffinity(0, sizeof others, &others);
  RabbitBroker broker;
  if (pinned) sched_setaffinity(0, sizeof ours, &ours);
  gBroker = &broker;
  gBrokerVm = brokerVm(broker.nodeName());
  std::vector<char*> args = withInterleaving(argc, argv);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  CpuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (bare publish time / logged event time; target at least 0.8 for the pattern layout)\n");
  std::printf("Wall time (the broker's pace included):\n");
  for (const std::string size : {"200", "2048"}) {
    const std::string bare = "BarePublish/" + size + "/repeats:3";
    reporter.printRatio(bare, "PatternEvent/" + size + "/repeats:3", 32);
    reporter.printRatio(bare, "JsonEvent/" + size + "/repeats:3", 32);
  }
  std::printf("Wall time less the publishing thread's waits for a CPU that other programs held:\n");
  for (const std::string size : {"200", "2048"}) {
    const std::string bare = "BarePublish/" + size + "/repeats:3";
    reporter.printOwnRatio(bare, "PatternEvent/" + size + "/repeats:3", 32);
    reporter.printOwnRatio(bare, "JsonEvent/" + size + "/repeats:3", 32);
  }
  std::printf("CPU time of the publishing thread:\n");
  for (const std::string size : {"200", "2048"}) {
    const std::string bare = "BarePublish/" + size + "/repeats:3";
    reporter.printCpuRatio(bare, "PatternEvent/" + size + "/repeats:3", 32);
    reporter.printCpuRatio(bare, "JsonEvent/" + size + "/repeats:3", 32);
  }
  std::printf("The publishing thread's CPU time per event, user and system, and the broker's sleeps per event:\n");
  for (const std::string size : {"200", "2048"})
    for (const char* loop : {"BarePublish/", "PatternEvent/", "JsonEvent/"})
      reporter.printSplit(loop + size + "/repeats:3", 32);
  xqk::shutdown();
  return 0;
}
