// The Python client against a bare protobuf-c client of the same stand-in
// ZEL server: receiving many small responses and one of 8 MiB of blobs
// (invoke, receive, convert, every result read through the getters), and
// sending 100,000 records of 64 bytes with 8 MiB of varying values as a data
// message. The bare client speaks the stand-in's envelopes itself and uses
// only zel__response__unpack or zel__response__pack.
#include <Python.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions.h"
#include "boot.h"
#include "databuffer.h"
#include "link.h"
#include "zel_bench_support.h"
#include "ratio_reporter.h"
#include "zel.pb-c.h"
#include "zel_fixture.h"
#include "xqk/host.h"

namespace {

using zelwire::Envelope;
using zelwire::IoResult;

constexpr int64_t kRecords = 100000;
constexpr int64_t kRecordLength = 64;
constexpr int64_t kVaryingBytes = 8 << 20;

int gPort = 0;
ZELConnection* gConn = nullptr;

using Bare = zelbench::Bare;

// Reads every result of every response up to the one with a disposition,
// into buffers kept from one response to the next.
int64_t bareReceive(Bare& b, zelbench::BareBuffers& buffers) {
  int64_t sum = 0;
  for (;;) {
    Envelope e;
    std::string& payload = buffers.payload;
    if (b.link.receive(&e, &payload, 10000) != IoResult::ok) return -1;
    ProtobufCAllocator* unpacking = buffers.unpacking();
    Zel__Response* r = zel__response__unpack(unpacking, payload.size(), (const uint8_t*)payload.data());
    if (!r) return -1;
    for (size_t i = 0; i < r->n_results; ++i)
      sum += r->results[i]->has_blob_value ? int64_t(r->results[i]->blob_value.len) : r->results[i]->int64_value;
    const bool last = r->disposition != nullptr;
    zel__response__free_unpacked(r, unpacking);
    if (last) return sum;
  }
}

int64_t ourReceive() {
  int64_t sum = 0;
  while (ZELMessage* m = zelConnectionReceive(gConn)) {
    ZELResponse* r = zelMessageToResponse(m, gConn);
    while (ZELValue* v = zelResponseGetNextResult(r)) {
      if (const void* blob = zelValueGetBlob(v))
        sum += zelValueGetBlobNBytes(v) + (blob ? 0 : 1);
      else
        sum += zelValueGetInt64(v);
      zelValueDestroy(v);
    }
    zelResponseDestroy(r);
    zelMessageDestroy(m);
  }
  return sum;
}

struct Shape {
  const char* action;
  int64_t count, each;
};
const Shape kShapes[] = {{"responses", 10000, 10}, {"blobs", 8, 1 << 20}};

void BM_BareReceive(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  Bare b;
  if (!b.open(gPort)) return state.SkipWithError("no bare connection");
  static zelbench::BareBuffers buffers;
  for (auto _ : state) {
    b.request(s.action, {{"count", s.count}, {s.action[0] == 'b' ? "size" : "results", s.each}});
    benchmark::DoNotOptimize(bareReceive(b, buffers));
  }
}

void BM_ClientReceive(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  ZELValueList* l = zelValueListCreate(2, nullptr);
  zelValueListSetInt64(l, 0, "count", s.count);
  zelValueListSetInt64(l, 1, s.action[0] == 'b' ? "size" : "results", s.each);
  for (auto _ : state) {
    state.PauseTiming();
    xqk::clearCaptures();  // the stand-in kernel logs every morph and pool
    state.ResumeTiming();
    if (zelConnectionInvoke(gConn, s.action, l) != 0) return state.SkipWithError("invoke failed");
    benchmark::DoNotOptimize(ourReceive());
  }
  zelValueListDestroy(l);
}

// The records: an int64, a double, a varying text of 84 bytes on average
// (8 MiB in all) and a fixed text of 32 bytes.
std::string varyingText(int64_t i) { return std::string(size_t(kVaryingBytes / kRecords - 10 + i % 21), char('a' + i % 26)); }

void fillFixed(ZELDataBuffer* d) {
  for (int64_t i = 0; i < kRecords; ++i) {
    zelDataBufferSetInt64(d, i, 0, i);
    zelDataBufferSetDouble(d, i, 8, double(i) / 3);
    zelDataBufferSetFixedString(d, i, 32, "fixed text", 32);
  }
}
void fillVarying(ZELDataBuffer* d, const std::vector<std::string>& texts) {
  for (int64_t i = 0; i < kRecords; ++i) zelDataBufferSetString(d, i, 16, texts[size_t(i)].c_str());
}

bool awaitDataRequest() {
  ZELMessage* m = zelConnectionReceive(gConn);
  const bool ok = m && std::strcmp(zelMessageGetTag(m), "data") == 0;
  zelMessageDestroy(m);
  return ok;
}

void BM_ClientDataSend(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int64_t i = 0; i < kRecords; ++i) texts.push_back(varyingText(i));
  ZELDataBuffer* d = zelDataBufferCreate(kRecordLength, kRecords, nullptr);
  fillFixed(d);
  zelConnectionEnableDataMessages(gConn);
  ZELValueList* l = zelValueListCreate(2, nullptr);
  zelValueListSetInt64(l, 0, "requests", int64_t(1) << 40);
  zelValueListSetInt64(l, 1, "digest", 0);
  zelConnectionInvoke(gConn, "data", l);
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    xqk::clearCaptures();
    fillVarying(d, texts);
    state.ResumeTiming();
    if (!awaitDataRequest()) return state.SkipWithError("no data request");
    if (zelDataBufferSend(d, gConn, kRecords) != 0) return state.SkipWithError(zelDataBufferGetLastErrorMessage(d));
    bytes += kRecords * kRecordLength + kVaryingBytes;
  }
  // End the action: the next request gets the end of data.
  awaitDataRequest();
  ZELDataBuffer* none = zelDataBufferCreate(0, 0, nullptr);
  zelDataBufferSend(none, gConn, 0);
  zelDataBufferDestroy(none);
  while (ZELMessage* m = zelConnectionReceive(gConn)) {
    zelResponseDestroy(zelMessageToResponse(m, gConn));
    zelMessageDestroy(m);
  }
  zelConnectionDisableDataMessages(gConn);
  zelValueListDestroy(l);
  zelDataBufferDestroy(d);
  state.SetBytesProcessed(bytes);
}

void BM_BareDataSend(benchmark::State& state) {
  // The same bytes the client's buffer holds: the fixed part and its chunks.
  ZELDataBuffer* d = zelDataBufferCreate(kRecordLength, kRecords, nullptr);
  std::vector<std::string> texts;
  for (int64_t i = 0; i < kRecords; ++i) texts.push_back(varyingText(i));
  fillFixed(d);
  fillVarying(d, texts);
  std::string fixed(d->fixed, size_t(kRecords * kRecordLength));
  std::vector<std::string> chunks;
  for (ZELDataChunk* k = d->first; k; k = k->next) chunks.emplace_back(reinterpret_cast<char*>(k + 1), size_t(k->used));
  zelDataBufferDestroy(d);

  Bare b;
  if (!b.open(gPort) || !b.request("data", {{"requests", int64_t(1) << 40}, {"digest", 0}}))
    return state.SkipWithError("no bare connection");
  // The client refills its buffer's varying part before each send, with the
  // timer paused; the bare client waits for the same refill of a buffer of
  // its own, so that its connection lies idle as long between two data
  // messages (loopback TCP starts slowly again after an idle spell) and
  // both sides send in the same state of the connection.
  std::unique_ptr<ZELDataBuffer, void (*)(ZELDataBuffer*)> scratch(nullptr, zelDataBufferDestroy);
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scratch.reset(zelDataBufferCreate(kRecordLength, kRecords, nullptr));
    fillVarying(scratch.get(), texts);
    state.ResumeTiming();
    Envelope e;
    std::string payload;
    if (b.link.receive(&e, &payload, 10000) != IoResult::ok) return state.SkipWithError("no data request");
    std::vector<Zel__Value> values(chunks.size() + 3);
    std::vector<Zel__Value*> ptrs;
    for (auto& v : values) zel__value__init(&v), ptrs.push_back(&v);
    values[0].key = (char*)"nrecs", values[0].has_type = values[0].has_int64_value = 1;
    values[0].type = ZEL__VALUE__TYPE__INT64, values[0].int64_value = kRecords;
    values[1].key = (char*)"vblobcnt", values[1].has_type = values[1].has_int64_value = 1;
    values[1].type = ZEL__VALUE__TYPE__INT64, values[1].int64_value = int64_t(chunks.size());
    for (size_t i = 0; i <= chunks.size(); ++i) {
      Zel__Value& v = values[2 + i];
      const std::string& bytesOf = i < chunks.size() ? chunks[i] : fixed;
      v.key = (char*)(i < chunks.size() ? "vblob" : "datablob");
      v.has_type = v.has_blob_value = 1, v.type = ZEL__VALUE__TYPE__BLOB;
      v.blob_value = {bytesOf.size(), (uint8_t*)bytesOf.data()};
    }
    Zel__Response r = ZEL__RESPONSE__INIT;
    r.n_results = ptrs.size(), r.results = ptrs.data();
    std::string out(zel__response__get_packed_size(&r), '\0');
    zel__response__pack(&r, reinterpret_cast<uint8_t*>(out.data()));
    if (b.link.send(3, 4, 0, out.data(), out.size()) != IoResult::ok) return state.SkipWithError("send failed");
    bytes += kRecords * kRecordLength + kVaryingBytes;
  }
  state.SetBytesProcessed(bytes);
}

// The setters' cost per field.
void BM_SettersPerField(benchmark::State& state) {
  ZELDataBuffer* d = zelDataBufferCreate(kRecordLength, kRecords, nullptr);
  std::vector<std::string> texts;
  for (int64_t i = 0; i < kRecords; ++i) texts.push_back(varyingText(i));
  for (auto _ : state) {
    fillFixed(d);
    fillVarying(d, texts);
    state.PauseTiming();
    zelDataBufferDestroy(d);
    d = zelDataBufferCreate(kRecordLength, kRecords, nullptr);
    state.ResumeTiming();
  }
  zelDataBufferDestroy(d);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords * 4);
}

BENCHMARK(BM_BareReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareDataSend)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientDataSend)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_SettersPerField)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The C library's large buffers (the bare client's packed message, either
  // side's envelope) stay in its heap between iterations: otherwise whether
  // they are mapped afresh, and fault in every page, depends on what the
  // process freed before, and the anchor's time with it.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  zelbench::ClientSession session;
  gPort = session.server.port();
  gConn = session.conn;
  if (!gConn) {
    std::fprintf(stderr, "no client connection\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nThroughput ratios (bare time / client time; 1.0 = as fast as the bare client):\n");
  reporter.printRatio("BM_BareReceive/0/repeats:3", "BM_ClientReceive/0/repeats:3", 30);
  reporter.printRatio("BM_BareReceive/1/repeats:3", "BM_ClientReceive/1/repeats:3", 30);
  reporter.printRatio("BM_BareDataSend/repeats:3", "BM_ClientDataSend/repeats:3", 30);
  return 0;
}
