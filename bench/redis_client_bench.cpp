// Single-connection round trips (SET then GET) and 100-command pipelines on
// one local server: the substitute against libhiredis 0.14 over TCP, and the
// substitute over TLS against itself over TCP.  The ratios come last.
#include <xq/redis_client.h>

#include "redis_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace reference {
void *connect(int port);
void disconnect(void *c);
void setGet(void *c, const std::string &key, const std::string &value);
void pipeline(void *c, const std::string &key, const std::string &value, int commands);
}  // namespace reference

namespace {

const std::string kKey = "bench:key";
const std::string kValue(100, 'x');
constexpr int kPipeline = 100;

std::unique_ptr<xq::test::RedisServer> tcpServer, tlsServer;
redisSSLContext *ssl = nullptr;

redisContext *connectSubstitute(bool tls) {
    redisContext *c = redisConnectWithTimeout("127.0.0.1", (tls ? tlsServer : tcpServer)->port(), {2, 0});
    if (c == nullptr || c->err != 0 || (tls && redisInitiateSSLWithContext(c, ssl) != REDIS_OK))
        throw std::runtime_error("the substitute could not connect");
    return c;
}

void substituteSetGet(redisContext *c) {
    freeReplyObject(redisCommand(c, "SET %b %b", kKey.data(), kKey.size(), kValue.data(), kValue.size()));
    auto *r = static_cast<redisReply *>(redisCommand(c, "GET %b", kKey.data(), kKey.size()));
    if (r == nullptr || r->len != kValue.size()) throw std::runtime_error("substitute: bad GET");
    freeReplyObject(r);
}

void substitutePipeline(redisContext *c) {
    for (int i = 0; i < kPipeline; ++i) {
        if (i % 2 == 0)
            redisAppendCommand(c, "SET %b %b", kKey.data(), kKey.size(), kValue.data(), kValue.size());
        else
            redisAppendCommand(c, "GET %b", kKey.data(), kKey.size());
    }
    for (int i = 0; i < kPipeline; ++i) {
        void *r = nullptr;
        if (redisGetReply(c, &r) != REDIS_OK) throw std::runtime_error("substitute: no reply");
        freeReplyObject(r);
    }
}

void BM_RoundTrip_Hiredis014_Tcp(benchmark::State &state) {
    void *c = reference::connect(tcpServer->port());
    for (auto _ : state) reference::setGet(c, kKey, kValue);
    reference::disconnect(c);
}

void BM_RoundTrip_Substitute_Tcp(benchmark::State &state) {
    redisContext *c = connectSubstitute(false);
    for (auto _ : state) substituteSetGet(c);
    redisFree(c);
}

void BM_RoundTrip_Substitute_Tls(benchmark::State &state) {
    redisContext *c = connectSubstitute(true);
    for (auto _ : state) substituteSetGet(c);
    redisFree(c);
}

void BM_Pipeline100_Hiredis014_Tcp(benchmark::State &state) {
    void *c = reference::connect(tcpServer->port());
    for (auto _ : state) reference::pipeline(c, kKey, kValue, kPipeline);
    reference::disconnect(c);
}

void BM_Pipeline100_Substitute_Tcp(benchmark::State &state) {
    redisContext *c = connectSubstitute(false);
    for (auto _ : state) substitutePipeline(c);
    redisFree(c);
}

void BM_Pipeline100_Substitute_Tls(benchmark::State &state) {
    redisContext *c = connectSubstitute(true);
    for (auto _ : state) substitutePipeline(c);
    redisFree(c);
}

// Many short repetitions, interleaved (see main); the ratios compare the
// fastest repetition of each, the one least disturbed by other work on the
// machine.
void configure(benchmark::internal::Benchmark *b) {
    b->Repetitions(15)->MinTime(0.1)->ReportAggregatesOnly(true)->ComputeStatistics(
        "min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}
BENCHMARK(BM_RoundTrip_Hiredis014_Tcp)->Apply(configure);
BENCHMARK(BM_RoundTrip_Substitute_Tcp)->Apply(configure);
BENCHMARK(BM_RoundTrip_Substitute_Tls)->Apply(configure);
BENCHMARK(BM_Pipeline100_Hiredis014_Tcp)->Apply(configure);
BENCHMARK(BM_Pipeline100_Substitute_Tcp)->Apply(configure);
BENCHMARK(BM_Pipeline100_Substitute_Tls)->Apply(configure);

// Keeps the fastest wall-clock and CPU times of every benchmark for the ratios.
class FastestCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> wall, cpu;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.aggregate_name != "min") continue;
            wall[run.run_name.function_name] = run.GetAdjustedRealTime();
            cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    // Repetitions run interleaved, so that reference and substitute see the
    // same load on a shared machine.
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

    FastestCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The client's own CPU time excludes the server's work and the wake-ups,
    // which both clients share; it is the steadier of the two measures.
    auto ratio = [&](std::map<std::string, double> &m, const std::string &numerator, const std::string &denominator) {
        return m.count(numerator) && m.count(denominator) ? m[numerator] / m[denominator] : 0.0;
    };
    auto line = [&](const char *what, const std::string &numerator, const std::string &denominator) {
        std::printf("  %-24s wall clock %.3f   client CPU %.3f\n", what, ratio(reporter.wall, numerator, denominator),
                    ratio(reporter.cpu, numerator, denominator));
    };
    std::printf("\nSpeed of the substitute relative to libhiredis 0.14 over TCP (>= 0.9 wanted):\n");
    line("SET/GET round trips", "BM_RoundTrip_Hiredis014_Tcp", "BM_RoundTrip_Substitute_Tcp");
    line("100-command pipelines", "BM_Pipeline100_Hiredis014_Tcp", "BM_Pipeline100_Substitute_Tcp");
    std::printf("Time over TLS relative to TCP (the substitute both times):\n");
    line("SET/GET round trips", "BM_RoundTrip_Substitute_Tls", "BM_RoundTrip_Substitute_Tcp");
    line("100-command pipelines", "BM_Pipeline100_Substitute_Tls", "BM_Pipeline100_Substitute_Tcp");

    redisFreeSSLContext(ssl);
    tlsServer.reset();
    tcpServer.reset();
    benchmark::Shutdown();
    return 0;
}
