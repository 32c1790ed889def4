// Speed of the Redis extension, loaded by name through the stand-in kernel,
// against redis-benchmark on the same local server in the same run:
//  - SET and GET one at a time through the key commands and through the
//    generic commands, against redis-benchmark -c 1 -P 1 (value of 3 bytes);
//  - 100 appended SETs then one drain, against redis-benchmark -c 1 -P 100.
// Every benchmark is one batch of requests; repetitions run interleaved and
// the ratios compare the fastest repetition of each. The client (this
// process, and redis-benchmark, which inherits its core) runs pinned to one
// core and the server on the others.
//
// XQ_BENCH_CPU chooses the client's core (default: the last one allowed),
// XQ_BENCH_REPETITIONS the number of repetitions (default 9).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pin_client.h"
#include "rediscmd.h"
#include "ratio_reporter.h"
#include "redis_fixture.h"
#include "xqk/host.h"

namespace {

// What redis-benchmark sends for -t set,get without -r and -d.
const char* const kKey = "key:__rand_int__";
const char* const kValue = "xxx";
constexpr int kPipeline = 100;
constexpr int kSingleRequests = 2000;
constexpr int kPipelinedRequests = 20000;

std::unique_ptr<xq::test::RedisServer> gServer;
RedisInstance* gInst = nullptr;
XQPool* gPool = nullptr;
decltype(&redisInstFlushReplies) gFlush = nullptr;

template <class F>
F op(RedisInstSlot slot) {
  return redisOp<F>(gInst, slot);
}

void check(benchmark::State& state, XQStatus st) {
  if (st != 0) state.SkipWithError("a module call failed");
}

void KeySet(benchmark::State& state) {
  auto set = op<decltype(&redisInstSetString)>(RI_SET_STRING);
  for (auto _ : state)
    for (int i = 0; i < kSingleRequests; ++i) check(state, set(gInst, nullptr, kKey, kValue, nullptr, 0, nullptr));
}

void KeyGet(benchmark::State& state) {
  auto get = op<decltype(&redisInstGetString)>(RI_GET_STRING);
  for (auto _ : state)
    for (int i = 0; i < kSingleRequests; ++i) {
      char* out = nullptr;
      check(state, get(gInst, nullptr, kKey, gPool, &out));
      xq::slotFn<xq::PoolFreeFn>(gPool, xq::POOL_FREE)(gPool, out);
    }
}

void GenericSet(benchmark::State& state) {
  auto run = op<decltype(&redisInstRunCmd2)>(RI_RUN_CMD2);
  for (auto _ : state)
    for (int i = 0; i < kSingleRequests; ++i)
      check(state, run(gInst, nullptr, "SET", kKey, kValue, gPool, nullptr, nullptr, nullptr, nullptr));
}

void GenericGet(benchmark::State& state) {
  auto run = op<decltype(&redisInstRunCmd1)>(RI_RUN_CMD1);
  for (auto _ : state)
    for (int i = 0; i < kSingleRequests; ++i) {
      char* out = nullptr;
      check(state, run(gInst, nullptr, "GET", kKey, gPool, nullptr, nullptr, nullptr, &out));
      xq::slotFn<xq::PoolFreeFn>(gPool, xq::POOL_FREE)(gPool, out);
    }
}

void AppendedSet(benchmark::State& state) {
  auto append = op<decltype(&redisInstAppendCmd2sWithCallback)>(RI_APPEND_CMD2S_CB);
  for (auto _ : state)
    for (int done = 0; done < kPipelinedRequests; done += kPipeline) {
      for (int i = 0; i < kPipeline; ++i) check(state, append(gInst, nullptr, "SET", kKey, kValue, nullptr, nullptr));
      check(state, gFlush(gInst, nullptr));
    }
}

// One redis-benchmark batch; its own measure of the time the requests took
// is the iteration's time.
void reference(benchmark::State& state, const char* test, int pipeline, int requests) {
  const std::string command = "redis-benchmark -h 127.0.0.1 -p " + std::to_string(gServer->port()) + " -c 1 -P " +
                              std::to_string(pipeline) + " -n " + std::to_string(requests) + " -t " + test + " --csv";
  for (auto _ : state) {
    FILE* out = popen(command.c_str(), "r");
    double rps = 0;
    char line[512];
    while (out && std::fgets(line, sizeof line, out)) {
      const std::string text(line);
      const size_t comma = text.find("\",\"");
      if (text.rfind("\"SET\"", 0) == 0 || text.rfind("\"GET\"", 0) == 0) rps = std::atof(text.c_str() + comma + 3);
    }
    if (out) pclose(out);
    if (rps <= 0) {
      state.SkipWithError("redis-benchmark gave no figure");
      break;
    }
    state.SetIterationTime(requests / rps);
  }
}

void configure(benchmark::internal::Benchmark* b) {
  const char* env = std::getenv("XQ_BENCH_REPETITIONS");
  b->Iterations(1)
      ->Repetitions(env && std::atoi(env) > 0 ? std::atoi(env) : 9)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
  fastestOf(b);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  gServer = std::make_unique<xq::test::RedisServer>();
  std::printf("client pinned to core %d\n", pinClient({gServer->pid()}));
  XQHndlp h = xqk::boot();
  xqextent(h);
  xqk::adoptThread("redis bench thread");
  const std::u32string name = U"xqredis";
  auto* ext = reinterpret_cast<RedisExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqredis.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!ext || !lib) {
    std::fprintf(stderr, "xqredis did not load\n");
    return 1;
  }
  gFlush = reinterpret_cast<decltype(&redisInstFlushReplies)>(dlsym(lib, "redisInstFlushReplies"));
  RedisConnParms p{};
  p.version = REDIS_PARMS_VERSION;
  p.logicalDB = -1;
  p.host = "127.0.0.1";
  p.port = gServer->port();
  p.flags = REDIS_SINGLE_NODE | REDIS_TLS_OFF;
  p.commandTimeout = {10, 0};
  if (ext->createInstance(ext, nullptr, nullptr, &gInst) != 0 ||
      redisOp<decltype(&redisInstConnect)>(gInst, RI_CONNECT)(gInst, nullptr, &p) != 0) {
    std::fprintf(stderr, "no connection to the server\n");
    return 1;
  }
  gPool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "bench pool");

  configure(benchmark::RegisterBenchmark("KeySet", KeySet));
  configure(benchmark::RegisterBenchmark("KeyGet", KeyGet));
  configure(benchmark::RegisterBenchmark("GenericSet", GenericSet));
  configure(benchmark::RegisterBenchmark("GenericGet", GenericGet));
  configure(benchmark::RegisterBenchmark("AppendedSet", AppendedSet));
  configure(benchmark::RegisterBenchmark("RedisBenchmarkSet", reference, "set", 1, kSingleRequests)->UseManualTime());
  configure(benchmark::RegisterBenchmark("RedisBenchmarkGet", reference, "get", 1, kSingleRequests)->UseManualTime());
  configure(benchmark::RegisterBenchmark("RedisBenchmarkSetP100", reference, "set", kPipeline, kPipelinedRequests)
                ->UseManualTime());
  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nSpeed relative to redis-benchmark (reference time / module time), fastest repetitions:\n");
  reporter.printRatio("RedisBenchmarkSet", "KeySet", 28);
  std::printf("   key SET (at least 0.85)\n");
  reporter.printRatio("RedisBenchmarkGet", "KeyGet", 28);
  std::printf("   key GET (at least 0.85)\n");
  reporter.printRatio("RedisBenchmarkSet", "GenericSet", 28);
  std::printf("   generic SET (at least 0.85)\n");
  reporter.printRatio("RedisBenchmarkGet", "GenericGet", 28);
  std::printf("   generic GET (at least 0.85)\n");
  reporter.printRatio("RedisBenchmarkSetP100", "AppendedSet", 28);
  std::printf("   100 appends and a drain (at least 0.8)\n");

  xq::destroyObject(gPool);
  xq::destroyObject(gInst);
  xq::destroyObject(ext);
  xqk::releaseThread();
  xqk::shutdown();
  gServer.reset();
  benchmark::Shutdown();
  return 0;
}
