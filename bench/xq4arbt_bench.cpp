// Speed of log events published through the RabbitMQ appender: the logging
// call, the facility, the append and the client, with a one-line pattern
// layout, against a bare amqp_basic_publish loop of bodies of the same size
// with the same properties to the same exchange, on one channel without
// confirms, on one broker on loopback. The JSON layout is reported beside.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "rabbitmq_fixture.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xq/logfacility.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

namespace {

using xq::test::RabbitBroker;

RabbitBroker* gBroker = nullptr;

std::string body(int64_t size) { return std::string(static_cast<size_t>(size), 'm'); }

void BarePublish(benchmark::State& state) {
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (amqp_socket_open(socket, "127.0.0.1", gBroker->port()) != AMQP_STATUS_OK ||
      amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, RabbitBroker::kUser, RabbitBroker::kPassword)
              .reply_type != AMQP_RESPONSE_NORMAL) {
    state.SkipWithError("no connection");
    return;
  }
  amqp_channel_open(conn, 1);
  const std::string text = body(state.range(0));
  for (auto _ : state) {
    amqp_basic_properties_t p{};
    p._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_TIMESTAMP_FLAG | AMQP_BASIC_CONTENT_TYPE_FLAG |
               AMQP_BASIC_APP_ID_FLAG;
    p.delivery_mode = 1;
    p.timestamp = static_cast<uint64_t>(time(nullptr));
    p.content_type = amqp_cstring_bytes("text/plain");
    p.app_id = amqp_cstring_bytes("zov");
    amqp_basic_publish(conn, 1, amqp_cstring_bytes(RabbitBroker::kExchange), amqp_cstring_bytes("log.zov.INFO"), 0,
                       0, &p, amqp_bytes_t{text.size(), const_cast<char*>(text.data())});
  }
  amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

void LoggedEvent(benchmark::State& state, int32_t kind) {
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
  // The stand-in kernel keeps every event it is handed for tests to read;
  // emptied often outside the timing, what it keeps stays within the heap's
  // top and is never handed back to the system and faulted in again, which
  // would be its cost rather than the logging's.
  int64_t n = 0;
  for (auto _ : state) {
    xqk::emitEvent(logger, 4, text);
    if (++n % 16 == 0) {
      state.PauseTiming();
      xqk::clearCaptures();
      state.ResumeTiming();
    }
  }
  xqk::detachAppender(logger, a);
  xqk::releaseAppender(a);
  xqk::clearCaptures();
}

void PatternEvent(benchmark::State& state) { LoggedEvent(state, xq::LAYOUT_KIND_PATTERN); }
void JsonEvent(benchmark::State& state) { LoggedEvent(state, xq::LAYOUT_KIND_JSON); }

}  // namespace

BENCHMARK(BarePublish)->Arg(200)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(PatternEvent)->Arg(200)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(JsonEvent)->Arg(200)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  RabbitBroker broker;
  gBroker = &broker;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (bare publish time / logged event time; target at least 0.8 for the pattern layout)\n");
  for (const std::string size : {"200", "2048"}) {
    const std::string bare = "BarePublish/" + size + "/repeats:3";
    reporter.printRatio(bare, "PatternEvent/" + size + "/repeats:3", 32);
    reporter.printRatio(bare, "JsonEvent/" + size + "/repeats:3", 32);
  }
  xqk::shutdown();
  return 0;
}
