// Speed of the file-system extension's GCS write streams, loaded by name
// through the stand-in kernel on the in-memory store: 256 MiB written in
// writes of 1 MiB and of 8 MiB through a synchronous and an asynchronous
// stream, against the GCS stand-in client's own open, writes of 8 MiB and
// close of the same bytes in the same run. Ratio: reference time / stream
// time (at least 0.9).
//
// XQ_BENCH_REPETITIONS chooses the number of repetitions (default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "ufs_bench_common.h"
#include "xqgcs.h"
#include "xqk/host.h"
#include "xqufs.h"

namespace {

constexpr int64_t MiB = 1 << 20;
// Both write sizes divide the total exactly, giving 256 writes of 1 MiB or 32 of 8 MiB. A size
// that did not divide it would make the last write read past the end of gData.
constexpr int64_t kTotal = 256 * MiB;

// Filled once in main before the benchmarks run, and only read by them, so every stream writes the
// same bytes.
std::vector<char> gData;
XQUFS* gObject = nullptr;
XQGCSClient* gClient = nullptr;
int32_t gHandle = -1;

// Opening and closing are inside the timed loop, so work that a stream puts off until its close
// still counts.
void streamWrite(benchmark::State& state, uint32_t flags, int64_t writeSize) {
  for (auto _ : state) {
    XQUFSWriteStream s{};
    XQStatus st = gObject->openWriteStream(gObject, "bench.bin", 9, &s, flags);
    // The first nonzero status stops the writes, and a failed open skips them altogether.
    for (int64_t off = 0; st == 0 && off < kTotal; off += writeSize)
      st = gObject->writeBytesToStream(gObject, &s, gData.data() + off, writeSize);
    // The close runs even after a failed open or write. Its result has a variable of its own, so
    // it cannot hide an earlier error in st.
    const XQStatus closed = gObject->closeWriteStream(gObject, &s);
    if (st != 0 || closed != 0) state.SkipWithError("a stream call failed");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Flags of 0 select the synchronous stream here and in the next wrapper; the two after them pass
// XQUFS_STREAM_ASYNC.
void SyncWrites1MiB(benchmark::State& state) { streamWrite(state, 0, MiB); }
void SyncWrites8MiB(benchmark::State& state) { streamWrite(state, 0, 8 * MiB); }
void AsyncWrites1MiB(benchmark::State& state) { streamWrite(state, XQUFS_STREAM_ASYNC, MiB); }
void AsyncWrites8MiB(benchmark::State& state) { streamWrite(state, XQUFS_STREAM_ASYNC, 8 * MiB); }

// The one reference for all four stream benchmarks, those with writes of 1 MiB included.
void ClientWrites8MiB(benchmark::State& state) {
  for (auto _ : state) {
    int32_t wh = 0;
    XQStatus status = 0;
    // The open fills wh, which the writes and the close then pass along with the connection's
    // gHandle.
    XQStatus st = gClient->openWrite(gClient, gHandle, &wh, 1, "bkt", 3, "bench.bin", 9, &status, 0, nullptr, 0);
    for (int64_t off = 0; st == 0 && off < kTotal; off += 8 * MiB)
      st = gClient->write(gClient, gHandle, wh, gData.data() + off, 8 * MiB, &status, 0, nullptr, 0);
    const XQStatus closed = gClient->closeWrite(gClient, gHandle, wh, &status, 0, nullptr, 0);
    if (st != 0 || closed != 0) state.SkipWithError("a client call failed");
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

}  // namespace

int main(int argc, char** argv) {
  XQHndlp h = ufsbench::start(argc, argv);
  auto* ext = ufsbench::load<XQUFSExt>(h, U"xqufs");
  auto* gcs = ufsbench::load<XQGCSExt>(h, U"xqgcs");
  if (!ext || !gcs) {
    std::fprintf(stderr, "xqufs or xqgcs did not load\n");
    return 1;
  }
  // The reset comes before the bucket is set up, so that the store starts from a known state and
  // still has "bkt" when the runs begin.
  gcs->control->reset();
  gcs->control->setBucket("bkt", XQGCS_BUCKET_OK);
  gcs->control->setLogging(false);
  gData.resize(static_cast<size_t>(kTotal));
  // The low byte of i * 131 + 7 gives 7, 138, 13 and so on, repeating after 256 bytes.
  for (size_t i = 0; i < gData.size(); ++i) gData[i] = static_cast<char>(i * 131 + 7);

  const std::string key = "bench-key", bucket = "bkt";
  // The record holds bare pointers into key and bucket, so both strings have to stay alive and
  // unchanged while it is in use.
  XQUFSGCSParms gp{key.data(), key.size(), nullptr, 0, bucket.data(), bucket.size()};
  XQUFSParms p{};
  p.storeKind = XQUFS_STORE_GCS;
  p.driverParms = &gp;
  gObject = ext->create(ext, &p, nullptr, "bench");
  gClient = gcs->createClient(gcs, nullptr);
  int32_t state = 0;
  // The tests short-circuit from left to right: each pointer is checked before a call through it,
  // and the client is initialised before it connects. The 9 is the length of "bench-key".
  if (!gObject || gObject->connect(gObject) != 0 || !gClient || gClient->initialise(gClient, 20, 0, nullptr) != 0 ||
      gClient->connect(gClient, 0, XQGCS_KEY_GIVEN, key.data(), 9, &gHandle, &state, 0, nullptr, 0) != 0) {
    std::fprintf(stderr, "no connected object or client\n");
    return 1;
  }

  const std::string reference = ufsbench::registered("ClientWrites8MiB", ClientWrites8MiB);
  const std::pair<const char*, void (*)(benchmark::State&)> ours[] = {{"SyncWrites1MiB", SyncWrites1MiB},
                                                                       {"SyncWrites8MiB", SyncWrites8MiB},
                                                                       {"AsyncWrites1MiB", AsyncWrites1MiB},
                                                                       {"AsyncWrites8MiB", AsyncWrites8MiB}};
  std::vector<std::string> names;
  for (const auto& [name, fn] : ours) names.push_back(ufsbench::registered(name, fn));
  RatioReporter reporter;
  // The ratios below need the times collected here, and the benchmarks need the objects that are
  // destroyed further down.
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nSpeed relative to the store client's own writes (reference time / stream time), medians,"
              " each at least 0.9:\n");
  for (const std::string& name : names) reporter.printRatio(reference, name, 44);

  // The client and the object go before the extensions that created them, and the kernel is shut
  // down only after all four.
  xq::destroyObject(gClient);
  xq::destroyObject(gObject);
  xq::destroyObject(gcs);
  xq::destroyObject(ext);
  xqk::releaseThread();
  xqk::shutdown();
  benchmark::Shutdown();
  return 0;
}
