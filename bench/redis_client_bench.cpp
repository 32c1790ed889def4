// The Redis client substitute against redis-benchmark on the same local
// server, in the same run: SET and GET one at a time and in pipelines of 100,
// over TCP and over TLS.  The client (this process, and redis-benchmark,
// which inherits its CPU) runs pinned to one core and the server on the
// others.  Every benchmark is one batch of requests; repetitions run
// interleaved, and the ratios compare the fastest repetition of each, the one
// least disturbed by other work on the machine.
//
// XQ_BENCH_CPU chooses the client's core (default: the last one allowed),
// XQ_BENCH_REPETITIONS the number of repetitions (default 15).
#include <xq/redis_client.h>

#include "pin_client.h"
#include "ratio_reporter.h"
#include "redis_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What redis-benchmark sends for -t set,get without -r and -d.
const std::string kKey = "key:__rand_int__";
const std::string kValue = "xxx";
constexpr int kPipeline = 100;

enum class Kind { Set, Get };
enum class Transport { Tcp, Tls };

struct Shape {
    Kind kind;
    int pipeline;
    Transport transport;
    // Requests per batch: short batches, many of them, so that the fastest
    // falls in a quiet moment of a shared machine.
    int requests() const { return pipeline == 1 ? 1000 : 20000; }
    std::string name() const {
        return std::string(kind == Kind::Set ? "Set" : "Get") + "_P" + std::to_string(pipeline) +
               (transport == Transport::Tls ? "_Tls" : "_Tcp");
    }
};

std::unique_ptr<xq::test::RedisServer> tcpServer, tlsServer;
redisSSLContext *ssl = nullptr;

redisContext *connect(Transport transport) {
    const int port = (transport == Transport::Tls ? tlsServer : tcpServer)->port();
    redisContext *c = redisConnectWithTimeout("127.0.0.1", port, {2, 0});
    if (c == nullptr || c->err != 0 ||
        (transport == Transport::Tls && redisInitiateSSLWithContext(c, ssl) != REDIS_OK))
        throw std::runtime_error("the substitute could not connect");
    redisSetTimeout(c, {10, 0});
    return c;
}

void append(redisContext *c, Kind kind) {
    if (kind == Kind::Set)
        redisAppendCommand(c, "SET %b %b", kKey.data(), kKey.size(), kValue.data(), kValue.size());
    else
        redisAppendCommand(c, "GET %b", kKey.data(), kKey.size());
}

void takeReply(redisContext *c) {
    void *r = nullptr;
    if (redisGetReply(c, &r) != REDIS_OK) throw std::runtime_error(std::string("substitute: ") + c->errstr);
    freeReplyObject(r);
}

void substitute(benchmark::State &state, Shape shape) {
    redisContext *c = connect(shape.transport);
    append(c, Kind::Set);  // GET finds the key
    takeReply(c);
    const int requests = shape.requests();
    for (auto _ : state) {
        if (shape.pipeline == 1) {
            for (int i = 0; i < requests; ++i) {
                append(c, shape.kind);
                takeReply(c);
            }
        } else {
            for (int done = 0; done < requests; done += shape.pipeline) {
                for (int i = 0; i < shape.pipeline; ++i) append(c, shape.kind);
                for (int i = 0; i < shape.pipeline; ++i) takeReply(c);
            }
        }
    }
    redisFree(c);
}

// Runs redis-benchmark for one batch; its own measure of the time the
// requests took (requests / requests per second) is the iteration's time.
void reference(benchmark::State &state, Shape shape) {
    const bool tls = shape.transport == Transport::Tls;
    const auto &certs = xq::test::RedisCertificates::get();
    std::string command = "redis-benchmark -h 127.0.0.1 -p " +
                          std::to_string((tls ? tlsServer : tcpServer)->port()) + " -c 1 -P " +
                          std::to_string(shape.pipeline) + " -n " + std::to_string(shape.requests()) +
                          (shape.kind == Kind::Set ? " -t set" : " -t get") + " --csv";
    if (tls)
        command += " --tls --cacert " + certs.caCert + " --cert " + certs.clientCert + " --key " + certs.clientKey;
    for (auto _ : state) {
        FILE *out = popen(command.c_str(), "r");
        if (out == nullptr) throw std::runtime_error("cannot run redis-benchmark");
        double rps = 0;
        char line[512];
        // "test","rps",...  then  "SET","86956.52",...
        while (std::fgets(line, sizeof line, out) != nullptr) {
            const std::string text(line);
            const size_t comma = text.find("\",\"");
            if (text.rfind("\"SET\"", 0) == 0 || text.rfind("\"GET\"", 0) == 0)
                rps = std::atof(text.c_str() + comma + 3);
        }
        pclose(out);
        if (rps <= 0) {
            state.SkipWithError("redis-benchmark gave no figure");
            break;
        }
        state.SetIterationTime(shape.requests() / rps);
    }
}

const Shape kShapes[] = {
    {Kind::Set, 1, Transport::Tcp},         {Kind::Get, 1, Transport::Tcp},
    {Kind::Set, kPipeline, Transport::Tcp}, {Kind::Get, kPipeline, Transport::Tcp},
    {Kind::Set, 1, Transport::Tls},         {Kind::Get, 1, Transport::Tls},
    {Kind::Set, kPipeline, Transport::Tls}, {Kind::Get, kPipeline, Transport::Tls},
};

int repetitions() {
    const char *env = std::getenv("XQ_BENCH_REPETITIONS");
    return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 15;
}

// One batch per repetition, with the fastest and the slowest kept.
void configure(benchmark::internal::Benchmark *b) {
    b->Iterations(1)
        ->Repetitions(repetitions())
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

void registerAll() {
    for (const Shape &shape : kShapes) {
        configure(benchmark::RegisterBenchmark(("Substitute_" + shape.name()).c_str(), substitute, shape));
        configure(benchmark::RegisterBenchmark(("RedisBenchmark_" + shape.name()).c_str(), reference, shape)
                      ->UseManualTime());
    }
}

// The shared reporter, keeping the fastest repetition of each benchmark
// rather than the median.
class FastestReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        RatioReporter::ReportRuns(runs);
        double fastest = 0, slowest = 0;
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.error_occurred) continue;
            if (r.aggregate_name == "min") fastest = r.GetAdjustedRealTime();
            if (r.aggregate_name == "max") slowest = r.GetAdjustedRealTime();
        }
        if (fastest > 0 && !runs.empty()) {
            const std::string &name = runs.front().run_name.function_name;
            times[name] = fastest;
            // The spread of the repetitions says how noisy the machine was.
            spread[name] = slowest / fastest;
        }
    }
    std::map<std::string, double> spread;  // slowest / fastest repetition
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args{argv[0], const_cast<char *>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    tcpServer = std::make_unique<xq::test::RedisServer>();
    xq::test::RedisServerOptions tls;
    tls.tls = true;
    tlsServer = std::make_unique<xq::test::RedisServer>(tls);
    const auto &certs = xq::test::RedisCertificates::get();
    redisInitOpenSSL();
    redisSSLOptions options{certs.caCert.c_str(), nullptr, certs.clientCert.c_str(), certs.clientKey.c_str(),
                            nullptr, REDIS_SSL_VERIFY_PEER};
    ssl = redisCreateSSLContextWithOptions(&options, nullptr);
    const int cpu = pinClient({tcpServer->pid(), tlsServer->pid()});
    std::printf("client pinned to core %d\n", cpu);

    registerAll();
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSpeed of the substitute relative to redis-benchmark, fastest repetitions "
                "(slowest/fastest repetition of each in brackets):\n");
    for (const Shape &shape : kShapes) {
        const std::string ours = "Substitute_" + shape.name(), theirs = "RedisBenchmark_" + shape.name();
        reporter.printRatio(theirs, ours, 28);
        std::printf("      [%.2f / %.2f]\n", reporter.spread[ours], reporter.spread[theirs]);
    }

    redisFreeSSLContext(ssl);
    tlsServer.reset();
    tcpServer.reset();
    benchmark::Shutdown();
    return 0;
}
