// Result tables: receiving a response that holds a 200,000-row table of
// eight columns and wrapping it (receive, convert, first result, wrap),
// against a bare protobuf-c client reading and unpacking the same bytes
// from the same stand-in server into buffers it keeps from one iteration to
// the next, as the client's pools keep theirs; and the getters' cost per cell.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "actions.h"
#include "boot.h"
#include "ratio_reporter.h"
#include "table.h"
#include "xqk/host.h"
#include "zel_bench_support.h"
#include "zel_fixture.h"

namespace {

using zelwire::Envelope;
using zelwire::IoResult;

constexpr int64_t kRows = 200000;
constexpr int64_t kColumns = 8;

int gPort = 0;
ZELConnection* gConn = nullptr;
ZELValueList* gParams = nullptr;

void BM_BareTable(benchmark::State& state) {
  zelbench::Bare b;
  if (!b.open(gPort)) return state.SkipWithError("no bare connection");
  static zelbench::BareBuffers buffers;
  int64_t bytes = 0;
  for (auto _ : state) {
    if (!b.request("table", {{"rows", kRows}}, {{"name", "large"}})) return state.SkipWithError("send failed");
    Envelope e;
    std::string& payload = buffers.payload;
    if (b.link.receive(&e, &payload, 30000) != IoResult::ok) return state.SkipWithError("no response");
    ProtobufCAllocator* unpacking = buffers.unpacking();
    Zel__Response* r = zel__response__unpack(unpacking, payload.size(), (const uint8_t*)payload.data());
    if (!r || r->n_results != 1 || !r->results[0]->table_value) return state.SkipWithError("no table");
    bytes += int64_t(r->results[0]->table_value->xqctb_blob.len);
    zel__response__free_unpacked(r, unpacking);
  }
  state.SetBytesProcessed(bytes);
}

// Receives the table response and wraps its table; the response is kept
// for the caller, who destroys it after the table.
ZELTable* receiveTable(ZELResponse** response) {
  ZELMessage* m = zelConnectionReceive(gConn);
  *response = m ? zelMessageToResponse(m, gConn) : nullptr;
  zelMessageDestroy(m);
  ZELValue* v = *response ? zelResponseGetNextResult(*response) : nullptr;
  ZELTable* t = v ? zelValueGetTable(v) : nullptr;
  // The action ends with that response.
  while (ZELMessage* more = zelConnectionReceive(gConn)) {
    zelResponseDestroy(zelMessageToResponse(more, gConn));
    zelMessageDestroy(more);
  }
  return t;
}

void BM_ClientTable(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    if (zelConnectionInvoke(gConn, "table", gParams) != 0) return state.SkipWithError("invoke failed");
    ZELResponse* r = nullptr;
    ZELTable* t = receiveTable(&r);
    if (!t || zelTableGetNRows(t) != kRows) return state.SkipWithError("no table");
    bytes += kRows * 56;
    zelTableDestroy(t);
    zelResponseDestroy(r);
  }
  state.SetBytesProcessed(bytes);
}

// The large table received and wrapped, for the per-cell benchmarks, on a
// thread that is a kernel thread already (as a program's thread is after
// its first call), so that each getter's morph only nests.
struct HeldTable {
  ZELResponse* response = nullptr;
  ZELTable* table = nullptr;
  HeldTable() {
    if (zelConnectionInvoke(gConn, "table", gParams) == 0) table = receiveTable(&response);
    xqk::adoptThread("bench");
  }
  ~HeldTable() {
    xqk::releaseThread();
    xqk::clearCaptures();
    zelTableDestroy(table);
    zelResponseDestroy(response);
  }
};

// Every cell of the large table through its getter.
void BM_GettersPerCell(benchmark::State& state) {
  HeldTable held;
  ZELTable* t = held.table;
  if (!t) return state.SkipWithError("no table");
  for (auto _ : state) {
    state.PauseTiming();
    xqk::clearCaptures();  // the stand-in kernel logs every morph
    state.ResumeTiming();
    double sum = 0;
    for (int64_t row = 0; row < kRows; ++row) {
      sum += double(zelTableGetCellInt64Value(t, row, 0));
      sum += zelTableGetCellInt32Value(t, row, 1);
      sum += zelTableGetCellDoubleValue(t, row, 2);
      sum += zelTableGetCellDateValue(t, row, 3);
      sum += double(zelTableGetCellDatetimeValue(t, row, 4));
      sum += double(zelTableGetCellTimeValue(t, row, 5));
      sum += zelTableGetCellStringValue(t, row, 6)[1];
      sum += zelTableGetCellDoubleValue(t, row, 7);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows * kColumns);
}

// The floor of every getter: the morph around a call that reads one field
// of the table object, as many calls as BM_GettersPerCell makes.
void BM_MorphPerCall(benchmark::State& state) {
  HeldTable held;
  ZELTable* t = held.table;
  if (!t) return state.SkipWithError("no table");
  for (auto _ : state) {
    state.PauseTiming();
    xqk::clearCaptures();
    state.ResumeTiming();
    int64_t sum = 0;
    for (int64_t call = 0; call < kRows * kColumns; ++call) sum += zelTableGetNRows(t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRows * kColumns);
}

BENCHMARK(BM_BareTable)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientTable)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GettersPerCell)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_MorphPerCall)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zelbench::ClientSession session;
  gPort = session.server.port();
  gConn = session.conn;
  if (!gConn) {
    std::fprintf(stderr, "no client connection\n");
    return 1;
  }
  gParams = zelValueListCreate(2, nullptr);
  zelValueListSetString(gParams, 0, "name", "large");
  zelValueListSetInt64(gParams, 1, "rows", kRows);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nThroughput ratio (bare time / client time; at least 0.9 wanted):\n");
  reporter.printRatio("BM_BareTable/repeats:5", "BM_ClientTable/repeats:5", 26);
  const double perCell = reporter.time("BM_GettersPerCell/min_time:3.000");
  const double floor = reporter.time("BM_MorphPerCall/min_time:3.000");
  if (perCell > 0)
    std::printf("Getters: %.1f ns per cell, of which %.1f ns the morph around each call\n",
                perCell * 1e6 / double(kRows * kColumns), floor * 1e6 / double(kRows * kColumns));
  zelValueListDestroy(gParams);
  return 0;
}
