// The client's upload of a 64 MiB file against a bare protobuf-c client that
// answers the same server's data requests with the same 64 KiB pieces read
// from the same file. The bare client speaks the stand-in's envelopes itself
// and uses only zel__request__unpack, zel__response__pack and
// zel__response__unpack. Beside the ratio: the peak of bytes the kernel's
// pools held during one upload.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot.h"
#include "link.h"
#include "ratio_reporter.h"
#include "upload.h"
#include "xqk/host.h"
#include "zel.pb-c.h"
#include "zel_bench_support.h"
#include "zel_fixture.h"

namespace {

using zelwire::Envelope;
using zelwire::IoResult;

// The cast comes before the shift so that the size is computed as size_t. The file makes exactly
// 1024 pieces of kPiece bytes.
constexpr size_t kFileBytes = size_t(64) << 20;
constexpr size_t kPiece = 65536;

int gPort = 0;
ZELConnection* gConn = nullptr;
std::string gPath;
// The largest growth seen in any single upload, kept across iterations and repetitions.
size_t gPeak = 0;

// The bare client of the other benchmarks, answering data requests.
struct Bare : zelbench::Bare {
  // Receives a response; whether it carries a disposition (-1: none came).
  int response() {
    Envelope e;
    std::string payload;
    if (link.receive(&e, &payload, 10000) != IoResult::ok || e.type != 3) return -1;
    // A null allocator selects protobuf-c's default one, so the matching free call has to pass
    // null as well.
    Zel__Response* r = zel__response__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
    if (!r) return -1;
    // Taken before the response is freed, since r cannot be read afterwards.
    const int last = r->disposition != nullptr;
    zel__response__free_unpacked(r, nullptr);
    return last;
  }

  // The whole upload: the request, the first response, the data, the final response.
  bool upload(std::vector<char>& buffer) {
    Zel__Request req = ZEL__REQUEST__INIT;
    req.action_name = const_cast<char*>("xqzeltab.upload");
    // Packing writes without a bounds check, so the buffer is first sized to the exact packed
    // length.
    std::string out(zel__request__get_packed_size(&req), '\0');
    zel__request__pack(&req, reinterpret_cast<uint8_t*>(out.data()));
    // The first response must come without a disposition. Both 1 (already finished) and -1 (none
    // received) fail the upload.
    if (link.send(2, 2, 0, out.data(), out.size()) != IoResult::ok || response() != 0) return false;
    const int fd = ::open(gPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // One answer per data request. The loop ends after the answer without data, on a nonzero
    // status from the server, or on a failure.
    for (bool end = false; ok && !end;) {
      Envelope e;
      std::string payload;
      if (link.receive(&e, &payload, 10000) != IoResult::ok || e.type != 2 || e.tag != 4) {
        ok = false;
        break;
      }
      Zel__Request* ask = zel__request__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
      if (!ask) {
        ok = false;
        break;
      }
      // A request without a "status" parameter leaves this false and is answered with the next
      // piece.
      bool stop = false;
      for (size_t i = 0; i < ask->n_parameters; ++i)
        if (ask->parameters[i]->key && std::strcmp(ask->parameters[i]->key, "status") == 0)
          stop = ask->parameters[i]->int64_value != 0;
      zel__request__free_unpacked(ask, nullptr);
      if (stop) break;
      // The file offset moves on by itself: full reads return 1024 pieces, and the next returns 0,
      // which becomes the end of the data.
      const ssize_t n = ::read(fd, buffer.data(), kPiece);
      Zel__Value v = ZEL__VALUE__INIT;
      Zel__Value* values[] = {&v};
      Zel__Disposition d = ZEL__DISPOSITION__INIT;
      // protobuf-c packs an optional scalar only if its has_ flag is set, so the flag is needed
      // even for a status of 0.
      d.has_status_code = 1, d.status_code = 0;
      Zel__Response r = ZEL__RESPONSE__INIT;
      r.disposition = &d;
      if (n > 0) {
        v.key = const_cast<char*>("datablob");
        v.has_type = v.has_blob_value = 1, v.type = ZEL__VALUE__TYPE__BLOB;
        v.blob_value = {size_t(n), reinterpret_cast<uint8_t*>(buffer.data())};
        r.n_results = 1, r.results = values;
      }
      // Set before the send but tested only after it, so the answer without results still reaches
      // the server.
      end = n <= 0;
      std::string answer(zel__response__get_packed_size(&r), '\0');
      // Packing copies the piece out of buffer, which the next read may then overwrite.
      zel__response__pack(&r, reinterpret_cast<uint8_t*>(answer.data()));
      ok = link.send(3, 4, 0, answer.data(), answer.size()) == IoResult::ok;
    }
    ::close(fd);
    int last = 0;
    // Skips responses until one has a disposition. A -1 also ends the loop, and the test below
    // then turns it into a failure.
    while (ok && (last = response()) == 0) {
    }
    return ok && last == 1;
  }
};

void BM_BareUpload(benchmark::State& state) {
  // The connection and the buffer are set up once, outside the timed loop, and serve every upload.
  Bare b;
  if (!b.open(gPort)) return state.SkipWithError("no bare connection");
  std::vector<char> buffer(kPiece);
  for (auto _ : state)
    if (!b.upload(buffer)) return state.SkipWithError("bare upload failed");
  state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
}

void BM_ClientUpload(benchmark::State& state) {
  ZELValueList* none = zelValueListCreate(0, nullptr);
  for (auto _ : state) {
    const size_t before = xqk::heldBytes();
    xqk::resetPeakHeldBytes();
    ZELResponse* r = zelConnectionUpload(gConn, gPath.c_str(), none);
    // Subtracting what was held beforehand leaves the upload's own share: with 300 KiB held before
    // and a peak of 500 KiB, 200 KiB count.
    gPeak = std::max(gPeak, xqk::peakHeldBytes() - before);
    if (!r) return state.SkipWithError(zelConnectionGetLastErrorMessage(gConn));
    zelResponseDestroy(r);
  }
  zelValueListDestroy(none);
  state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
  state.counters["peak_pool_bytes"] = double(gPeak);
}

// The repetition count becomes part of the reported name, so the "/repeats:5" names in main have
// to change with it.
BENCHMARK(BM_BareUpload)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientUpload)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/zel_upload_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  gPath = std::string(dir) + "/upload.bin";
  {
    // The block frees these 64 MiB before the benchmarks start.
    std::vector<char> bytes(kFileBytes);
    // i * 131 alone repeats every 256 bytes and would make all pieces equal. Adding i / 4099
    // shifts the pattern after every 4099 bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + i / 4099) & 0xFF);
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
  }
  Py_InitializeEx(0);
  int rc = 0;
  {
    // Declared first in this block, so the server is still running while the connection and the
    // kernel are taken down.
    xq::test::ZelServer server(xq::test::ZelServerOptions{{"alice:secret"}, {}, false, "", "", false});
    gPort = server.port();
    xqk::BootOptions options;
    options.searchPath = {XQ_DEFAULT_MODULE_DIR};
    XQHndlp h = xqk::boot(options);
    xqboot_handle_manager(h);
    xqk::setOptionText(XQCAL_OPT_TIMEOUT, "30");
    gConn = zelConnectionOpen("127.0.0.1", gPort, "alice", "secret", nullptr);
    if (!gConn) {
      std::fprintf(stderr, "no client connection\n");
      rc = 1;
    } else {
      // Turned off before the runs, so that printing messages does not add to the client's time.
      zelConnectionSetBooleanOption(gConn, "print_messages", 0);
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      std::printf("\nThroughput ratio (bare time / client time; 1.0 = as fast as the bare client):\n");
      reporter.printRatio("BM_BareUpload/repeats:5", "BM_ClientUpload/repeats:5", 28);
      std::printf("Peak of bytes held by pools during one upload: %zu (one piece is %zu)\n", gPeak, kPiece);
      // The connection has to go before the handle manager is cleared and the kernel shut down.
      zelConnectionDestroy(gConn);
    }
    xqboot_handle_manager(nullptr);
    xqk::shutdown();
  }
  // rmdir removes only an empty directory, so the file goes first.
  unlink(gPath.c_str());
  rmdir(dir);
  return rc;
}
