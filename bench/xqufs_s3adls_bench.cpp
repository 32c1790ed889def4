// Speed of the file-system extension's S3 and ADLS write streams, loaded by
// name through the stand-in kernel on the in-memory stores: 256 MiB written
// in writes of 1 MiB and of 8 MiB through a stream, against the stand-ins'
// own writes of the same bytes in the same sizes in the same run (the file
// extension's S3 engine opened directly; the Azure storage handle's writer).
// Ratio: reference time / stream time (at least 0.9).
//
// XQ_BENCH_REPETITIONS chooses the number of repetitions (default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "ufs_bench_common.h"
#include "xqazure.h"
#include "xqioe.h"
#include "xqioe_s3.h"
#include "xqk/host.h"
#include "xqs3.h"
#include "xqufs.h"

namespace {

constexpr int64_t MiB = 1 << 20;
// A multiple of both write sizes, so the loops below end exactly at the end of gData: 256 steps of
// 1 MiB or 32 of 8 MiB.
constexpr int64_t kTotal = 256 * MiB;

std::vector<char> gData;
XQUFS* gS3 = nullptr;
XQUFS* gAdls = nullptr;
XQIoeExt* gIoe = nullptr;
XQS3Connection* gConnection = nullptr;
// Kept at file scope because each engine open stores its address in the open record.
XQS3Text gBucket{"bkt", 3, {}};
XQAzureHandle* gHandle = nullptr;

// The store is chosen by the object passed in, so S3 and ADLS run through identical code and
// differ only behind the XQUFS calls.
void streamWrite(benchmark::State& state, XQUFS* o, int64_t writeSize) {
  for (auto _ : state) {
    XQUFSWriteStream s{};
    XQStatus st = o->openWriteStream(o, "bench.bin", 9, &s, 0);
    for (int64_t off = 0; st == 0 && off < kTotal; off += writeSize)
      st = o->writeBytesToStream(o, &s, gData.data() + off, writeSize);
    // Closed whether or not the writes succeeded, inside the timed loop. Either status being
    // nonzero marks the run as failed.
    const XQStatus closed = o->closeWriteStream(o, &s);
    if (st != 0 || closed != 0) state.SkipWithError("a stream call failed");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// The S3 reference: it opens the engine through the file extension, without an XQUFS object, and
// repeats the open, write and close sequence of streamWrite.
void engineWrite(benchmark::State& state, int64_t writeSize) {
  const char32_t path[] = U"bench.bin";
  for (auto _ : state) {
    XQIoeS3OpenRecord rec{};
    // Copies exactly as many bytes as the field holds, so the engine name is not necessarily
    // terminated within the record.
    std::memcpy(rec.engine, XQIOE_S3_ENGINE, sizeof rec.engine);
    rec.access = 2;
    rec.disposition = 1;
    rec.recordFormat = 1;
    rec.flags = XQIOE_S3_PUBLISH;
    // The connection is made once in main and shared by all iterations, so its setup is not part
    // of the measured time.
    rec.connection = gConnection;
    rec.bucket = &gBucket;
    XQStatus st = 0;
    XQIoeParms extra{};
    // The S3 record travels through the general open-parameter pointer, hence the cast. Although
    // the method is called openRead, the file it returns is written to here.
    XQIoeFile* f = gIoe->openRead(gIoe, reinterpret_cast<const XQChar*>(path), 9,
                                  reinterpret_cast<const XQIoeOpenParms*>(&rec), nullptr, nullptr, "publish s3", &st,
                                  &extra);
    for (int64_t off = 0; f && st == 0 && off < kTotal; off += writeSize)
      st = f->write(f, gData.data() + off, writeSize, nullptr, nullptr, &extra);
    // A null file counts as XQS_UNAVAILABLE, so a failed open is reported even if st was left at
    // 0.
    const XQStatus closed = f ? f->close(f) : XQS_UNAVAILABLE;
    if (st != 0 || closed != 0) state.SkipWithError("an engine call failed");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// The ADLS reference: it writes through the storage handle's own writer, with the same loop as the
// other two functions.
void writerWrite(benchmark::State& state, int64_t writeSize) {
  for (auto _ : state) {
    XQAzureUploadOptions options{};
    options.timeout = 300;
    // The block size stays at 1 MiB for both write sizes, so a write of 8 MiB is eight times the
    // block size.
    options.blockSize = MiB;
    XQStatus st = 0;
    XQAzureWriter* w = gHandle->openWriteStream(gHandle, "bench.bin", &options, &st);
    for (int64_t off = 0; w && st == 0 && off < kTotal; off += writeSize) {
      // The length is passed by pointer, so each call gets a fresh copy and writeSize stays intact
      // for the loop's step.
      int64_t n = writeSize;
      st = w->write(w, gData.data() + off, &n);
    }
    const XQStatus closed = w ? w->close(w) : XQS_UNAVAILABLE;
    if (st != 0 || closed != 0) state.SkipWithError("a writer call failed");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Each stream wrapper has a reference wrapper of the same write size, so a ratio compares equal
// numbers of write calls: S3Stream8MiB and S3Engine8MiB both make 32.
void S3Stream1MiB(benchmark::State& s) { streamWrite(s, gS3, MiB); }
void S3Stream8MiB(benchmark::State& s) { streamWrite(s, gS3, 8 * MiB); }
void S3Engine1MiB(benchmark::State& s) { engineWrite(s, MiB); }
void S3Engine8MiB(benchmark::State& s) { engineWrite(s, 8 * MiB); }
void AdlsStream1MiB(benchmark::State& s) { streamWrite(s, gAdls, MiB); }
void AdlsStream8MiB(benchmark::State& s) { streamWrite(s, gAdls, 8 * MiB); }
void AdlsWriter1MiB(benchmark::State& s) { writerWrite(s, MiB); }
void AdlsWriter8MiB(benchmark::State& s) { writerWrite(s, 8 * MiB); }

}  // namespace

int main(int argc, char** argv) {
  XQHndlp h = ufsbench::start(argc, argv);
  auto* ext = ufsbench::load<XQUFSExt>(h, U"xqufs");
  auto* s3 = ufsbench::load<XQS3Ext>(h, U"xqs3");
  auto* azure = ufsbench::load<XQAzureExt>(h, U"xqazure");
  gIoe = ufsbench::load<XQIoeExt>(h, U"xqioe");
  if (!ext || !s3 || !azure || !gIoe) {
    std::fprintf(stderr, "xqufs or a stand-in did not load\n");
    return 1;
  }
  // Both stores are reset before any object is created on them.
  s3->control->reset();
  azure->control->reset();
  gData.resize(static_cast<size_t>(kTotal));
  for (size_t i = 0; i < gData.size(); ++i) gData[i] = static_cast<char>(i * 131 + 7);

  XQUFSS3Parms sp{};
  sp.conn1 = "";
  sp.conn2 = "";
  sp.conn3 = "";
  sp.bucket = "bkt";
  sp.bucketLen = 3;
  XQUFSParms p{};
  p.storeKind = XQUFS_STORE_S3;
  p.driverParms = &sp;
  gS3 = ext->create(ext, &p, nullptr, "bench s3");
  XQUFSADLSParms ap{};
  // The parameter record is reused: only the store kind and the driver parameters change between
  // the two creations, and the other fields stay zero.
  p.storeKind = XQUFS_STORE_ADLS;
  p.driverParms = &ap;
  gAdls = ext->create(ext, &p, nullptr, "bench adls");
  XQPoolParms attrs{};
  // This pool is made for the S3 connection below and has to outlive its use by engineWrite.
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, nullptr, "bench pool");
  XQS3Text empty{"", 0, {}};
  XQStatus st = 0;
  gConnection = s3->connect(s3, pool, 0, 0, 0, &empty, &empty, &empty, &st);
  void* words[10] = {};
  gHandle = azure->createHandle(azure, words);
  // Failures of all the creations above are caught here together. Each object is tested for null
  // before its connect is called.
  if (!gS3 || gS3->connect(gS3) != 0 || !gAdls || gAdls->connect(gAdls) != 0 || !gConnection || !gHandle) {
    std::fprintf(stderr, "no connected objects\n");
    return 1;
  }

  // In every row the reference comes first and the stream second; the registration and the
  // printing below rely on that order.
  const std::pair<const char*, void (*)(benchmark::State&)> pairs[][2] = {
      {{"S3Engine1MiB", S3Engine1MiB}, {"S3Stream1MiB", S3Stream1MiB}},
      {{"S3Engine8MiB", S3Engine8MiB}, {"S3Stream8MiB", S3Stream8MiB}},
      {{"AdlsWriter1MiB", AdlsWriter1MiB}, {"AdlsStream1MiB", AdlsStream1MiB}},
      {{"AdlsWriter8MiB", AdlsWriter8MiB}, {"AdlsStream8MiB", AdlsStream8MiB}}};
  std::vector<std::pair<std::string, std::string>> names;
  // Both registrations are arguments of one call, so C++ leaves open which of the two runs first.
  // The names still land in the right places, and the ratios are looked up by name.
  for (const auto& pair : pairs) names.emplace_back(ufsbench::registered(pair[0].first, pair[0].second),
                                                    ufsbench::registered(pair[1].first, pair[1].second));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nSpeed relative to the stand-in's own writes (reference time / stream time), medians,"
              " each at least 0.9:\n");
  for (const auto& [reference, ours] : names) reporter.printRatio(reference, ours, 40);

  // The handle and the two objects go first, then the pool, then the extensions, and the kernel
  // last.
  xq::destroyObject(gHandle);
  xq::destroyObject(gS3);
  xq::destroyObject(gAdls);
  xq::destroyObject(pool);
  xq::destroyObject(gIoe);
  xq::destroyObject(azure);
  xq::destroyObject(s3);
  xq::destroyObject(ext);
  xqk::releaseThread();
  xqk::shutdown();
  benchmark::Shutdown();
  return 0;
}
