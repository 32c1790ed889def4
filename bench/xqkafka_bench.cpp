// Speed of the Kafka extension's one-message calls, loaded by name through
// the stand-in kernel, against the same librdkafka calls made directly, on
// one in-process mock cluster, with payloads of 100 bytes and 10 KiB:
//  - a write on an instance with time-out 0 against what the write does per
//    message with librdkafka: a poll without waiting, producing the message
//    with the copy flag, a poll without waiting, and up to four flushes of
//    1000 ms while the message is not yet delivered;
//  - a read by partition at consecutive offsets against assigning the
//    partition at the offset, polling the consumer once, destroying the
//    message and clearing the assignment. The mock cluster keeps only the
//    last few megabytes of a partition: both read the offsets it retains.
//  - a whole-topic read of 10,000 messages of 100 bytes on three partitions
//    into a data grid against a new bare consumer that is assigned every
//    partition at its low watermark and reads each to its high watermark or
//    its end-of-partition event.
// librdkafka's batched rates (many produces and one flush; one assignment
// and a streaming consumer) are printed beside them for reference only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "kafka_mock.h"
#include "ratio_reporter.h"
#include "xqk/datagrid.h"
#include "xqk/host.h"
#include "xqkafka.h"

namespace {

xqtest::KafkaMockCluster* gMock = nullptr;
KafkaExt* gExt = nullptr;
XQPool* gPool = nullptr;
constexpr int kBatch = 1000;
// Messages put in each read topic beforehand; reads cycle through them.
constexpr int64_t kStored = 3000;

std::string topicFor(const char* what, int64_t bytes) { return std::string(what) + "-" + std::to_string(bytes); }

KafkaInst* openInstance(const std::string& topic, uint8_t mode) {
  KafkaInstParms p{};
  const std::string servers = gMock->bootstraps();
  p.bootstrap_servers = servers.c_str();
  p.topic = topic.c_str();
  p.groupid = "bench";
  p.timeout = 0;
  KafkaInst* inst = nullptr;
  if (gExt->createKafkaInst(gExt, nullptr, &p, &inst) != 0) return nullptr;
  if (inst->ops->kafkaOpen(inst, nullptr, nullptr, mode) != 0) {
    xq::destroyObject(inst);
    return nullptr;
  }
  return inst;
}

void ignoreDelivery(rd_kafka_t*, const rd_kafka_message_t*, void*) {}

// Configured as the module configures its clients: a delivery callback for
// producers, the module's default fetch wait for consumers.
rd_kafka_t* bareClient(rd_kafka_type_t type) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char err[512];
  rd_kafka_conf_set(conf, "bootstrap.servers", gMock->bootstraps().c_str(), err, sizeof err);
  rd_kafka_conf_set(conf, "group.id", "bench-bare", err, sizeof err);
  rd_kafka_conf_set(conf, "fetch.wait.max.ms", "100", err, sizeof err);
  rd_kafka_conf_set_log_cb(conf, nullptr);
  if (type == RD_KAFKA_PRODUCER) rd_kafka_conf_set_dr_msg_cb(conf, ignoreDelivery);
  return rd_kafka_new(type, conf, err, sizeof err);
}

void ModuleWrite(benchmark::State& state) {
  const std::string topic = topicFor("write-module", state.range(0));
  gMock->createTopic(topic, 1);
  KafkaInst* inst = openInstance(topic, KAFKA_PRODUCER);
  if (!inst) return state.SkipWithError("no producer");
  const std::string payload(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state)
    if (inst->ops->kafkaWrite(inst, nullptr, 0, payload.data(), payload.size(), nullptr, 0) != 0)
      return state.SkipWithError("write failed");
  xq::destroyObject(inst);
}

void BareWrite(benchmark::State& state) {
  const std::string topic = topicFor("write-bare", state.range(0));
  gMock->createTopic(topic, 1);
  rd_kafka_t* rk = bareClient(RD_KAFKA_PRODUCER);
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(rk, topic.c_str(), nullptr);
  std::string payload(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    rd_kafka_poll(rk, 0);
    rd_kafka_produce(rkt, 0, RD_KAFKA_MSG_F_COPY, payload.data(), payload.size(), nullptr, 0, nullptr);
    rd_kafka_poll(rk, 0);
    for (int flush = 0; flush < 4 && rd_kafka_outq_len(rk) > 0; ++flush) rd_kafka_flush(rk, 1000);
  }
  rd_kafka_topic_destroy(rkt);
  rd_kafka_destroy(rk);
}

void BatchedWrite(benchmark::State& state) {
  const std::string topic = topicFor("write-batched", state.range(0));
  gMock->createTopic(topic, 1);
  rd_kafka_t* rk = bareClient(RD_KAFKA_PRODUCER);
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(rk, topic.c_str(), nullptr);
  std::string payload(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      while (rd_kafka_produce(rkt, 0, RD_KAFKA_MSG_F_COPY, payload.data(), payload.size(), nullptr, 0, nullptr))
        rd_kafka_poll(rk, 10);
    rd_kafka_flush(rk, 10000);
  }
  state.counters["per_message_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rd_kafka_topic_destroy(rkt);
  rd_kafka_destroy(rk);
}

// A read topic per payload size, filled once, and the offsets the mock
// cluster kept of it.
struct ReadTopic {
  std::string name;
  int64_t low = 0, high = 0;
  // The i-th offset of a read that cycles through the kept messages.
  int64_t offset(int64_t i) const { return low + i % (high - low); }
};
const ReadTopic& readTopic(int64_t bytes) {
  static std::map<int64_t, ReadTopic> made;
  auto it = made.find(bytes);
  if (it != made.end()) return it->second;
  const std::string topic = topicFor("read", bytes);
  gMock->createTopic(topic, 1);
  rd_kafka_t* rk = bareClient(RD_KAFKA_PRODUCER);
  rd_kafka_topic_t* rkt = rd_kafka_topic_new(rk, topic.c_str(), nullptr);
  std::string payload(static_cast<size_t>(bytes), 'r');
  for (int64_t i = 0; i < kStored; ++i)
    while (rd_kafka_produce(rkt, 0, RD_KAFKA_MSG_F_COPY, payload.data(), payload.size(), nullptr, 0, nullptr))
      rd_kafka_poll(rk, 10);
  rd_kafka_flush(rk, 30000);
  ReadTopic kept{topic};
  rd_kafka_query_watermark_offsets(rk, topic.c_str(), 0, &kept.low, &kept.high, 10000);
  rd_kafka_topic_destroy(rkt);
  rd_kafka_destroy(rk);
  return made[bytes] = kept;
}

void ModuleRead(benchmark::State& state) {
  const ReadTopic& topic = readTopic(state.range(0));
  KafkaInst* inst = openInstance(topic.name, KAFKA_CONSUMER);
  if (!inst) return state.SkipWithError("no consumer");
  int64_t read = 0;
  for (auto _ : state) {
    void* payload = nullptr;
    size_t length = 0;
    if (inst->ops->kafkaRead(inst, nullptr, gPool, 1 << 20, topic.offset(read++), 0, 0, &payload, &length) != 0 ||
        !payload)
      return state.SkipWithError("read failed");
    xq::slotFn<xq::PoolFreeFn>(gPool, xq::POOL_FREE)(gPool, payload);
  }
  xq::destroyObject(inst);
}

void BareRead(benchmark::State& state) {
  const ReadTopic& topic = readTopic(state.range(0));
  rd_kafka_t* rk = bareClient(RD_KAFKA_CONSUMER);
  rd_kafka_poll_set_consumer(rk);
  int64_t read = 0;
  for (auto _ : state) {
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
    rd_kafka_topic_partition_list_add(list, topic.name.c_str(), 0)->offset = topic.offset(read++);
    rd_kafka_assign(rk, list);
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 3000);
    if (!m || m->err) return state.SkipWithError("no message");
    rd_kafka_message_destroy(m);
    rd_kafka_assign(rk, nullptr);
    rd_kafka_topic_partition_list_destroy(list);
  }
  rd_kafka_consumer_close(rk);
  rd_kafka_destroy(rk);
}

void StreamingRead(benchmark::State& state) {
  const ReadTopic& topic = readTopic(state.range(0));
  rd_kafka_t* rk = bareClient(RD_KAFKA_CONSUMER);
  rd_kafka_poll_set_consumer(rk);
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(1);
  rd_kafka_topic_partition_list_add(list, topic.name.c_str(), 0)->offset = topic.low;
  rd_kafka_assign(rk, list);
  rd_kafka_topic_partition_list_destroy(list);
  int64_t read = 0;
  for (auto _ : state) {
    if (read == topic.high - topic.low) {
      state.PauseTiming();
      rd_kafka_topic_partition_list_t* again = rd_kafka_topic_partition_list_new(1);
      rd_kafka_topic_partition_list_add(again, topic.name.c_str(), 0)->offset = topic.low;
      rd_kafka_assign(rk, again);
      rd_kafka_topic_partition_list_destroy(again);
      read = 0;
      state.ResumeTiming();
    }
    rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 3000);
    if (!m) return state.SkipWithError("no message");
    if (!m->err) ++read;
    rd_kafka_message_destroy(m);
  }
  rd_kafka_consumer_close(rk);
  rd_kafka_destroy(rk);
}

// The whole-topic read's topic: 10,000 messages over three partitions.
constexpr int kWholeTopicMessages = 10000;
constexpr int32_t kWholeTopicPartitions = 3;
const std::string& wholeTopic() {
  static const std::string topic = [] {
    const std::string name = "readall-3x";
    gMock->createTopic(name, kWholeTopicPartitions);
    rd_kafka_t* rk = bareClient(RD_KAFKA_PRODUCER);
    rd_kafka_topic_t* rkt = rd_kafka_topic_new(rk, name.c_str(), nullptr);
    const std::string payload(100, 'w');
    for (int i = 0; i < kWholeTopicMessages; ++i)
      while (rd_kafka_produce(rkt, i % kWholeTopicPartitions, RD_KAFKA_MSG_F_COPY, const_cast<char*>(payload.data()),
                              payload.size(), nullptr, 0, nullptr))
        rd_kafka_poll(rk, 10);
    rd_kafka_flush(rk, 30000);
    rd_kafka_topic_destroy(rkt);
    rd_kafka_destroy(rk);
    return name;
  }();
  return topic;
}

void ModuleReadAll(benchmark::State& state) {
  KafkaInst* inst = openInstance(wholeTopic(), KAFKA_PRODUCER);
  if (!inst) return state.SkipWithError("no instance");
  inst->timeout = 1000;  // the wait of each poll, and a tenth of the read's idle limit
  for (auto _ : state) {
    XQDataGrid* grid = xqk::gridCreate();
    const XQStatus st = inst->ops->kafkaReadAll(inst, nullptr, grid, 1024);
    const int64_t rows = xqk::gridRows(grid);
    xqk::gridDestroy(grid);
    if (st != 0 || rows != kWholeTopicMessages) return state.SkipWithError("whole-topic read failed");
  }
  xq::destroyObject(inst);
}

void BareReadAll(benchmark::State& state) {
  const std::string& topic = wholeTopic();
  for (auto _ : state) {
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    char err[512];
    rd_kafka_conf_set(conf, "bootstrap.servers", gMock->bootstraps().c_str(), err, sizeof err);
    rd_kafka_conf_set(conf, "group.id", "bench-readall", err, sizeof err);
    rd_kafka_conf_set(conf, "enable.auto.commit", "false", err, sizeof err);
    rd_kafka_conf_set(conf, "enable.partition.eof", "true", err, sizeof err);
    rd_kafka_conf_set_log_cb(conf, nullptr);
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf, err, sizeof err);
    rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(kWholeTopicPartitions);
    int64_t ends[kWholeTopicPartitions] = {};
    for (int32_t p = 0; p < kWholeTopicPartitions; ++p) {
      int64_t low = 0;
      rd_kafka_query_watermark_offsets(rk, topic.c_str(), p, &low, &ends[p], 3000);
      rd_kafka_topic_partition_list_add(list, topic.c_str(), p)->offset = low;
    }
    rd_kafka_assign(rk, list);
    rd_kafka_topic_partition_list_destroy(list);
    int read = 0, left = kWholeTopicPartitions;
    bool done[kWholeTopicPartitions] = {};
    while (left > 0) {
      rd_kafka_message_t* m = rd_kafka_consumer_poll(rk, 1000);
      if (!m) continue;
      const bool end = m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF;
      if ((end || !m->err) && !done[m->partition]) {
        if (!end) ++read;
        if (end || m->offset + 1 >= ends[m->partition]) {
          done[m->partition] = true;
          --left;
        }
      }
      rd_kafka_message_destroy(m);
    }
    rd_kafka_consumer_close(rk);
    rd_kafka_destroy(rk);
    if (read != kWholeTopicMessages) return state.SkipWithError("bare read fell short");
  }
}

BENCHMARK(ModuleReadAll)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BareReadAll)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleWrite)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareWrite)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BatchedWrite)->Arg(100)->Arg(10240)->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleRead)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareRead)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamingRead)->Arg(100)->Arg(10240)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  const std::u32string name = U"xqkafka";
  gExt = reinterpret_cast<KafkaExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  if (!gExt) {
    std::fprintf(stderr, "xqkafka did not load\n");
    return 1;
  }
  gPool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "bench pool");
  gMock = new xqtest::KafkaMockCluster(3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const std::string& n) { return reporter.time(n); };
  auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* target) {
    if (t(a) > 0 && t(b) > 0) std::printf("%-52s %8.2f   (%s)\n", what, t(a) / t(b), target);
  };
  std::printf("\nRatios (reference time / module time)\n");
  for (const char* size : {"100", "10240"}) {
    const std::string s = size;
    ratio(("bare write / kafkaWrite, " + s + " bytes").c_str(), "BareWrite/" + s, "ModuleWrite/" + s,
          "at least 0.9");
    ratio(("bare read / kafkaRead, " + s + " bytes").c_str(), "BareRead/" + s, "ModuleRead/" + s, "at least 0.9");
    if (t("BatchedWrite/" + s) > 0)
      std::printf("%-52s %8.2f   (reference)\n", ("batched write, us per message, " + s + " bytes").c_str(),
                  t("BatchedWrite/" + s) * 1000.0 / kBatch);
    if (t("StreamingRead/" + s) > 0)
      std::printf("%-52s %8.2f   (reference)\n", ("streaming read, us per message, " + s + " bytes").c_str(),
                  t("StreamingRead/" + s));
  }
  ratio("bare read to the watermarks / kafkaReadAll, 10,000 messages", "BareReadAll/iterations:20",
        "ModuleReadAll/iterations:20", "reported, no target");
  benchmark::Shutdown();
  delete gMock;
  xq::destroyObject(gPool);
  xq::destroyObject(gExt);
  xqk::shutdown();
  return 0;
}
