// Publishing a model of random bytes through the SingleStore back end against
// an anchor that does the same work with bare Connector/C: connect, compress
// with zlib, create the table, prepare the insert, insert the same 2 MiB
// pieces, close. Both run against one MariaDB server; dropping the table lies
// outside the timer. The ratio is the anchor's time over the back end's.
#include <mysql.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "mariadb_fixture.h"
#include "oqa_interfaces.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"

namespace {

using xq::test::MariaDbServer;

// Built on the first call and shared by both benchmarks; main reaches it through dropTable, so the
// server is up before any timing starts.
MariaDbServer& server() {
  static MariaDbServer s(xq::test::MariaDbOptions{false, {}, {}});
  return s;
}

// The fixed seed gives both benchmarks the same bytes for the same size. Only whole 8-byte words
// are filled, so a length that is not a multiple of 8 would end in zero bytes; the sizes used here
// are whole MiB.
std::string randomBytes(size_t n) {
  std::mt19937_64 random(7);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = random();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// Borrows the characters without copying them, so the string must outlive the result; the length
// leaves out the terminator.
OQAText text(const char* t) { return {const_cast<char*>(t), int64_t(std::strlen(t))}; }

struct Backend {
  XQHndlp h = nullptr;
  OqaBackendExt* ext = nullptr;
  DBConnOpts options{};
  OQASession session{};
  std::string port;
  Backend() {
    h = xqk::boot();
    xqextent(h);
    // 12 is the character count of the name, without its terminator. A null result is kept here
    // and checked by BM_Backend before the first call.
    ext = reinterpret_cast<OqaBackendExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovoqacli_s2"), 12, nullptr));
    options.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "bench");
    options.server = text("127.0.0.1");
    options.port = server().port();
    options.database = text(MariaDbServer::kDatabase);
    options.user = text(MariaDbServer::kUser);
    options.password = text(MariaDbServer::kPassword);
    // Both connections point at this object's own options member, so a Backend must stay where it
    // was built; a copy would still point into the original.
    session.dbConnection = session.engineConnection = &options;
  }
};

Backend& backend() {
  static Backend b;
  return b;
}

void dropTable(const char* table) { server().exec(std::string("DROP TABLE IF EXISTS `xqtest`.`") + table + "`"); }

// The anchor: the same statements made directly.
bool publishDirect(const std::string& model, const char* table) {
  // Holds the buffer's capacity going into compress and the actual compressed size coming out.
  uLongf compressedLength = compressBound(model.size());
  std::string compressed(compressedLength, '\0');
  MYSQL* m = mysql_init(nullptr);
  if (!m || !mysql_real_connect(m, "127.0.0.1", MariaDbServer::kUser, MariaDbServer::kPassword,
                                MariaDbServer::kDatabase, unsigned(server().port()), nullptr, 0))
    return false;
  bool ok = compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedLength,
                     reinterpret_cast<const Bytef*>(model.data()), model.size()) == Z_OK;
  const std::string create = std::string("CREATE TABLE `xqtest`.`") + table +
                             "` (`_index_` BIGINT, `blob` LONGBLOB, `_offset_` BIGINT, `_size_` BIGINT)";
  ok = ok && mysql_real_query(m, create.data(), create.size()) == 0;
  // Every step depends on the one before: after a failure stmt stays null, ok turns false and the
  // insert loop is never entered.
  MYSQL_STMT* stmt = ok ? mysql_stmt_init(m) : nullptr;
  const std::string insert = std::string("INSERT INTO `xqtest`.`") + table +
                             "` (`_index_`, `blob`, `_offset_`, `_size_`) VALUES (?, ?, ?, ?)";
  ok = stmt && mysql_stmt_prepare(stmt, insert.data(), insert.size()) == 0;
  // Each row repeats the uncompressed size as index and the compressed size as total; only offset
  // and the piece change.
  long long index = (long long)model.size(), offset = 0, total = (long long)compressedLength;
  unsigned long pieceLength = 0;
  MYSQL_BIND b[4];
  std::memset(b, 0, sizeof b);
  b[0].buffer_type = b[2].buffer_type = b[3].buffer_type = MYSQL_TYPE_LONGLONG;
  b[0].buffer = &index;
  b[2].buffer = &offset;
  b[3].buffer = &total;
  b[1].buffer_type = MYSQL_TYPE_LONG_BLOB;
  b[1].length = &pieceLength;
  // Random bytes hardly shrink, so a 16 MiB model compresses to slightly more than 16 MiB and
  // takes nine rows: eight full pieces and a short last one at offset 16777216.
  while (ok && offset < total) {
    pieceLength = (unsigned long)std::min<long long>(total - offset, 2097152);
    b[1].buffer = compressed.data() + offset;
    b[1].buffer_length = pieceLength;
    // Bound again on every pass because the piece's address and length in b have changed; offset
    // is read through its pointer at execution.
    ok = !mysql_stmt_bind_param(stmt, b) && mysql_stmt_execute(stmt) == 0;
    offset += pieceLength;
  }
  if (stmt) mysql_stmt_close(stmt);
  mysql_close(m);
  return ok;
}

void BM_Direct(benchmark::State& state) {
  // The argument counts MiB: 16 << 20 is 16777216 bytes. The model is made before the loop and so
  // is not timed.
  const std::string model = randomBytes(size_t(state.range(0)) << 20);
  for (auto _ : state) {
    if (!publishDirect(model, "bench_direct")) state.SkipWithError("direct publish failed");
    state.PauseTiming();
    // The next pass creates the table again, which would fail if it were still there.
    dropTable("bench_direct");
    state.ResumeTiming();
  }
  // Counts uncompressed model bytes, as BM_Backend does, so the two rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(model.size()));
}

void BM_Backend(benchmark::State& state) {
  Backend& b = backend();
  if (!b.ext) return state.SkipWithError("zovoqacli_s2 did not load");
  const std::string model = randomBytes(size_t(state.range(0)) << 20);
  for (auto _ : state) {
    if (b.ext->publishModel(&b.ext->hdr, &b.session, "xqtest.bench_backend", model.data(), int64_t(model.size())) != 0)
      state.SkipWithError("back end publish failed");
    state.PauseTiming();
    // Must name the table that publishModel was given, there with its database in front.
    dropTable("bench_backend");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(model.size()));
}

// The arguments and the repetition count become part of the run names, such as
// BM_Direct/16/repeats:5, which main looks up; change them together.
BENCHMARK(BM_Direct)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Backend)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Clears a table left by an interrupted run, which would make the first CREATE TABLE fail.
  dropTable("bench_direct");
  // Boots the host and loads the extension now, outside the measured loops.
  backend();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("Throughput of the back end over the bare Connector/C anchor (at least 0.8 wanted):\n");
  for (const char* size : {"1", "16"})
    reporter.printRatio(std::string("BM_Direct/") + size + "/repeats:5", std::string("BM_Backend/") + size + "/repeats:5", 28);
  benchmark::Shutdown();
  return 0;
}
