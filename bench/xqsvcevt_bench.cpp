// Service events over a real RabbitMQ (the test fixture's broker), with
// events of about 1 KiB:
// - receiving: events per second into a "rabbit" listener's callback,
//   against a bare librabbitmq loop on the same kind of queue and binding
//   (release buffers, consume one message, destroy the envelope); on both
//   sides the timing covers a publisher thread sending the batch while the
//   receiving side takes it, from the first publish to the last event taken;
// - sending: xqSvcEventSendUsingJSON on a sender whose Brel provider
//   forwards to RabbitMQ ("amqp091"), against a bare amqp_basic_publish of
//   the same JSON text on one channel; xqSvcEventSend beside it, and a send
//   whose payload is encrypted with its tenant's key.
//
// The module is the tests' copy, which reads tenant keys below the build
// tree rather than from the deployment's mount; it is the same code.
// The broker starts as a child of this program, on the cores the program is
// not pinned to (taskset), if any; the program's threads keep its own cores.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "pin_client.h"
#include "rabbitmq_fixture.h"
#include "ratio_reporter.h"
#include "xq/kernel.h"
#include "xq/services.h"
#include "xqk/host.h"
#include "xqsvcevent.h"

using xq::test::RabbitBroker;
using xq::test::RabbitClient;

namespace {

XQHndlp kernel = nullptr;
XQSvcEventExt* ext = nullptr;
XQPool* pool = nullptr;

const XQChar* X(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

// The tenant whose key encrypts the payloads of EncryptedSend.
const std::string kTenant = "bench-tenant-" + std::to_string(getpid());

std::string eventJson(const std::string& subject, const std::string& tenant = "") {
  std::string pad(900, 'x');
  return R"({"version":1,"type":"resource","payloadType":"application/vnd.bench+json","payload":{"data":")" + pad +
         R"("},"headers":{"zov-event-address":"zov.application","zov-event-subject":")" + subject +
         (tenant.empty() ? "" : R"(","__tenant":")" + tenant) + R"("}})";
}

// The kernel's captured lines grow with every send (the broker client
// records nothing unless a test asks); emptied often outside the timing, the
// heap they take is reused rather than faulted in.
void forgetRecords(benchmark::State& state, int64_t sent) {
  if (sent % 64 != 0) return;
  state.PauseTiming();
  ext->ebrelExt->test->reset();
  xqk::clearCaptures();
  state.ResumeTiming();
}

// Counts the events the listener's callback is given; the timing thread
// sleeps until the count it waits for is reached rather than spinning on
// the cores the listener thread needs.
struct Counter {
  std::mutex mu;
  std::condition_variable reached;
  long n = 0, want = 0;
  static void callback(ServiceEvent*, void* ctx) {
    auto* c = static_cast<Counter*>(ctx);
    std::lock_guard<std::mutex> g(c->mu);
    if (++c->n == c->want) c->reached.notify_one();
  }
  void waitFor(long count) {
    std::unique_lock<std::mutex> g(mu);
    want = count;
    reached.wait(g, [&] { return n >= want; });
  }
  long count() {
    std::lock_guard<std::mutex> g(mu);
    return n;
  }
};

xqSvcEventConnectionInfo rabbitInfo() {
  xqSvcEventConnectionInfo i{};
  i.hostU8 = "127.0.0.1";
  i.port = RabbitBroker::shared().port();
  i.userNameU8 = RabbitBroker::kUser;
  i.passwordU8 = RabbitBroker::kPassword;
  i.brokerTypeU8 = "amqp091";
  return i;
}

// Publishes a batch on a thread of its own while the caller receives it;
// the publisher's connection is made before the timing starts.
class Publisher {
 public:
  explicit Publisher(std::string key, std::string body)
      : client_(RabbitBroker::shared().port()), key_(std::move(key)), body_(std::move(body)) {}
  void start(long n) {
    thread_ = std::thread([this, n] {
      for (long i = 0; i < n; ++i) client_.publish(RabbitBroker::kExchange, key_, body_);
    });
  }
  void join() { thread_.join(); }

 private:
  RabbitClient client_;
  std::string key_, body_;
  std::thread thread_;
};

void ListenerReceive(benchmark::State& state) {
  Counter counter;
  xqSvcEventListener* l = nullptr;
  ext->createListener(ext, pool, Counter::callback, &counter, nullptr, X(U"bench.listener"), nullptr, nullptr, 0, &l);
  l->setIdentifierU8(l, "xq-bench-listener");
  const xqSvcEventConnectionInfo i = rabbitInfo();
  if (l->conn.connect(&l->conn, X(U"rabbit"), &i) != 0) {
    state.SkipWithError("listener did not connect");
    return;
  }
  Publisher publisher("bench.listener", eventJson("bench.listener"));
  const long batch = state.range(0);
  for (auto _ : state) {
    const long want = counter.count() + batch;
    publisher.start(batch);
    counter.waitFor(want);
    publisher.join();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  RabbitClient stopper(RabbitBroker::shared().port());
  std::atomic<bool> done{false};
  std::thread t([&] {
    while (!done) stopper.publish(RabbitBroker::kExchange, "bench.listener", "{}"), usleep(20000);
  });
  xqobj::release(l);
  done = true;
  t.join();
}

void BareReceive(benchmark::State& state) {
  RabbitClient consumer(RabbitBroker::shared().port());
  consumer.consumeFrom(RabbitBroker::kExchange, "bench.bare", "xq-bench-bare");
  Publisher publisher("bench.bare", eventJson("bench.bare"));
  const long batch = state.range(0);
  amqp_connection_state_t conn = consumer.connection();
  for (auto _ : state) {
    publisher.start(batch);
    for (long i = 0; i < batch; ++i) {
      amqp_maybe_release_buffers(conn);
      amqp_envelope_t envelope;
      amqp_consume_message(conn, &envelope, nullptr, 0);
      amqp_destroy_envelope(&envelope);
    }
    publisher.join();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

XQSvcEventExt* loadExtension() {
  const std::u32string name = U"xqsvcevt";
  return reinterpret_cast<XQSvcEventExt*>(xq::service<xq::ExtensionLoadFn>(kernel, xq::K_EXTENSION_LOAD)(
      kernel, X(name.c_str()), static_cast<int64_t>(name.size()), nullptr));
}

xqSvcEventSender* brelSender(XQSvcEventExt* from = ext) {
  xqSvcEventSender* s = nullptr;
  from->createSender(from, pool, &s);
  xqSvcEventConnectionInfo i = rabbitInfo();
  i.brokerConfig = 1;
  i.brokerHost = X(U"127.0.0.1");
  i.brokerPort = RabbitBroker::shared().port();
  i.brokerUserName = X(U"guest");
  i.brokerPassword = X(U"guest");
  if (s->conn.connect(&s->conn, X(U"brel"), &i) != 0) return nullptr;
  return s;
}

XQDictionaryObj* parse(const std::string& text, XQSvcEventExt* from = ext) {
  const uint8_t options[6] = {};
  void* out = nullptr;
  int64_t row = 0, col = 0;
  from->instJsonExt->parse(from->instJsonExt, pool, text.data(), static_cast<int64_t>(text.size()), options, &out, &row,
                          &col);
  return static_cast<XQDictionaryObj*>(out);
}

void SendUsingJSON(benchmark::State& state) {
  xqSvcEventSender* s = brelSender();
  if (!s) return state.SkipWithError("sender did not connect");
  const std::string text = eventJson("bench.send");
  XQDictionaryObj* event = parse(text);
  void* json = nullptr;
  ext->stringExt->u8FromU8(ext->stringExt, &json, pool, text.data(), static_cast<int64_t>(text.size()), 1);
  int64_t sent = 0;
  for (auto _ : state) {
    if (s->sendUsingJSON(s, event, static_cast<XQStringObj*>(json), 0, 0) != 0) state.SkipWithError("send failed");
    forgetRecords(state, ++sent);
  }
  state.SetItemsProcessed(state.iterations());
  xqobj::release(json);
  xqobj::release(event);
  xqobj::release(s);
}

void Send(benchmark::State& state) {
  xqSvcEventSender* s = brelSender();
  if (!s) return state.SkipWithError("sender did not connect");
  XQDictionaryObj* event = parse(eventJson("bench.send"));
  int64_t sent = 0;
  for (auto _ : state) {
    if (s->send(s, event, 0, 0) != 0) state.SkipWithError("send failed");
    forgetRecords(state, ++sent);
  }
  state.SetItemsProcessed(state.iterations());
  xqobj::release(event);
  xqobj::release(s);
}

// xqSvcEventSend of an event whose tenant has a key: the payload is
// serialised, encrypted and encoded before the envelope is. A send
// encrypts the event in place, so each one gets a fresh copy, made in
// batches outside the timing.
// The extension reads the encryption switch when it loads: this benchmark
// loads a record of its own with the switch on.
void EncryptedSend(benchmark::State& state) {
  setenv("ZOV_EVENT_ENCRYPTION_ENABLED", "true", 1);
  XQSvcEventExt* encrypting = loadExtension();
  unsetenv("ZOV_EVENT_ENCRYPTION_ENABLED");
  if (!encrypting || !encrypting->encryption.enabled) {
    if (encrypting) xq::destroyObject(encrypting);
    return state.SkipWithError("no extension with encryption on");
  }
  xqSvcEventSender* s = brelSender(encrypting);
  if (!s) {
    xq::destroyObject(encrypting);
    return state.SkipWithError("sender did not connect");
  }
  XQDictionaryObj* event = parse(eventJson("bench.send", kTenant), encrypting);
  std::vector<void*> copies;
  size_t next = 0;
  int64_t sent = 0;
  for (auto _ : state) {
    if (next == copies.size()) {
      state.PauseTiming();
      for (void* c : copies) xqobj::release(c);
      copies.assign(64, nullptr);
      for (void*& c : copies) event->hdr.copyToPool(event, pool, 1, &c);
      next = 0;
      state.ResumeTiming();
    }
    auto* copy = static_cast<XQDictionaryObj*>(copies[next++]);
    if (!copy || s->send(s, copy, 0, 0) != 0) state.SkipWithError("send failed");
    forgetRecords(state, ++sent);
  }
  state.SetItemsProcessed(state.iterations());
  for (void* c : copies) xqobj::release(c);
  xqobj::release(event);
  xqobj::release(s);
  xq::destroyObject(encrypting);
}

void BarePublish(benchmark::State& state) {
  RabbitClient client(RabbitBroker::shared().port());
  const std::string text = eventJson("bench.send");
  const amqp_bytes_t body{text.size(), const_cast<char*>(text.data())};
  amqp_basic_properties_t props{};
  for (auto _ : state)
    amqp_basic_publish(client.connection(), 1, amqp_cstring_bytes(RabbitBroker::kExchange),
                       amqp_cstring_bytes("bench.send"), 0, 0, &props, body);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ListenerReceive)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareReceive)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SendUsingJSON)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Send)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EncryptedSend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BarePublish)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The tenant's 32-byte key, where the tests' copy of the module looks.
std::filesystem::path writeTenantKey() {
  const std::filesystem::path dir = std::filesystem::path(XQSVCEVT_BENCH_SECRETS) / kTenant;
  std::filesystem::create_directories(dir / "shared");
  const std::filesystem::path file = dir / "shared" / "zov.event.brel.broker.encryption";
  std::ofstream(file, std::ios::binary) << "0123456789abcdef0123456789ABCDEF";
  chmod(file.c_str(), 0600);
  return dir;
}

int main(int argc, char** argv) {
  xqk::BootOptions options;
  options.searchPath = {XQSVCEVT_BENCH_MODULE_DIR, XQ_BENCH_MODULE_DIR};
  kernel = xqk::boot(options);
  xqextent(kernel);
  const std::filesystem::path tenantDir = writeTenantKey();
  xqk::adoptThread("bench main");
  cpu_set_t ours, others;
  splitCpus(ours, others);
  const bool pinned = CPU_COUNT(&others) > 0;
  if (pinned) sched_setaffinity(0, sizeof others, &others);
  RabbitBroker::shared();
  if (pinned) sched_setaffinity(0, sizeof ours, &ours);
  unsetenv("ZOV_EVENT_ENCRYPTION_ENABLED");
  ext = loadExtension();
  if (!ext) {
    std::fprintf(stderr, "the service-event extension did not load\n");
    return 1;
  }
  pool = xq::service<xq::PoolCreateFn>(kernel, xq::K_POOL_CREATE)(kernel, &poolParms, nullptr, "bench pool");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (reference time / module time)\n");
  reporter.printRatio("BareReceive/1000/real_time", "ListenerReceive/1000/real_time");
  reporter.printRatio("BarePublish/real_time", "SendUsingJSON/real_time");
  reporter.printRatio("BarePublish/real_time", "Send/real_time");
  reporter.printRatio("BarePublish/real_time", "EncryptedSend/real_time");
  std::filesystem::remove_all(tenantDir);
  return 0;
}
