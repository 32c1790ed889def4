// Datastores through the loaded module: parseDatastore of a 5 MB document
// from a buffer reader (text and binary) and serializeDatastore, against
// ion-js's loadAll and dumpPrettyText of the same document timed in one node
// process in the same run; the Ion library's own share of the reading (a
// walk that reads every value and builds nothing); and inserting, looking up
// by path and serializing at 10^5 and 10^6 nodes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datastore.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xqk/host.h"

namespace fs = std::filesystem;

namespace {

NestedExt* gExt = nullptr;
XQPool* gPool = nullptr;

// A path that cannot be opened gives an empty string, because nothing is inserted into the stream.
// The benchmarks rely on this: they test the text with empty() and skip themselves.
std::string slurp(const fs::path& p) {
  std::ostringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Builds a shell command: an environment assignment, then the node program and the script, each in
// single quotes. Callers append further arguments, starting with a space. The paths themselves
// must hold no single quote, which would end the quoting early.
std::string jsCommand(const std::string& script) {
  return std::string("XQ_ION_JS_DIR='") + XQ_ION_JS_DIR + "' '" + XQ_NODE + "' '" + XQ_NESTED_JS_DIR + "/" + script +
         "'";
}

// The document, made once by the generator and kept in the build tree.
const std::string& documentText() {
  // The lambda runs at the first call and its result is kept for the process, so a failed
  // generator run is remembered as an empty string and not tried again. An existing big.ion is
  // taken as it is; after a change to the generator or its arguments the cache folder has to be
  // removed by hand.
  static const std::string text = [] {
    const fs::path dir = XQ_DATASTORE_BENCH_CACHE;
    if (!fs::exists(dir / "big.ion")) {
      fs::create_directories(dir);
      const std::string cmd = jsCommand("dsgen.js") + " 11 --bytes '" + dir.string() + "' 5000000";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return slurp(dir / "big.ion");
  }();
  return text;
}

const std::string& documentBinary() {
  static const std::string bin = [] {
    // Called for its effect: the generator run that makes big.ion is also what is expected to
    // leave big.10n beside it. If that run failed, the read below gives an empty string.
    documentText();
    return slurp(fs::path(XQ_DATASTORE_BENCH_CACHE) / "big.10n");
  }();
  return bin;
}

// The caller owns the store and ends it with d->destroy(d).
Datastore* newStore() {
  Datastore* d = nullptr;
  gExt->ops->createDatastore(gExt, &d, nullptr, nullptr);
  return d;
}

XQStatus parseInto(Datastore* d, const std::string& doc) {
  hREADER r = nullptr;
  // The reader takes a non-const pointer and a 32-bit size, so the document must stay under 2^31
  // bytes. It also has to outlive the reader, which holds here because the reader is closed before
  // returning.
  gExt->ops->openBufferReader(gExt, reinterpret_cast<BYTE*>(const_cast<char*>(doc.data())), int32_t(doc.size()), &r);
  const XQStatus rc = d->ops->parseDatastore(d, r, nullptr);
  // Closed on failure as well as on success; the parse status was saved first so that it can still
  // be returned.
  gExt->ops->closeReader(gExt, r);
  return rc;
}

void Parse(benchmark::State& state, bool binary) {
  const std::string& doc = binary ? documentBinary() : documentText();
  if (doc.empty()) {
    state.SkipWithError("no document (node and ion-js are needed to make it)");
    return;
  }
  for (auto _ : state) {
    // Creating the store and opening the reader count towards the measured time; only the
    // destruction below is kept out of it.
    Datastore* d = newStore();
    if (parseInto(d, doc) != 0) state.SkipWithError("parseDatastore failed");
    state.PauseTiming();
    d->destroy(d);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * doc.size()));
}

// Reads every value of the document with the Ion library alone, the calls
// parseDatastore makes, building nothing.
int64_t walk(hREADER r, bool inStruct) {
  int64_t n = 0;
  ION_TYPE t;
  // The library reports tid_EOF at the end of a container as well as at the end of the input,
  // which is what ends each recursive call. A read error ends the loop too, leaving a shorter
  // count.
  while (ion_reader_next(r, &t) == IERR_OK && t != tid_EOF) {
    ION_STRING s;
    SIZE count = 0;
    // Only values inside a struct have a field name, so the caller passes down which kind of
    // container it stepped into.
    if (inStruct) ion_reader_get_field_name(r, &s);
    ion_reader_get_annotation_count(r, &count);
    if (count > 0) ion_reader_get_an_annotation(r, 0, &s);
    // ION_TYPE is a pointer type in the Ion library and cannot be switched on; the macro gives the
    // integer that the case labels need.
    switch (ION_TYPE_INT(t)) {
      case tid_STRUCT_INT:
      case tid_LIST_INT:
        ion_reader_step_in(r);
        // The container itself is counted after its contents: for {a:[1,2]} the inner call returns
        // 2, the list makes it 3 and the struct 4.
        n += walk(r, ION_TYPE_INT(t) == tid_STRUCT_INT);
        // Puts the reader back in the parent, so that the next ion_reader_next finds the
        // container's following sibling.
        ion_reader_step_out(r);
        break;
      case tid_STRING_INT:
        ion_reader_read_string(r, &s);
        break;
      case tid_INT_INT: {
        int64_t v;
        ion_reader_read_int64(r, &v);
        break;
      }
      case tid_FLOAT_INT: {
        double v;
        ion_reader_read_double(r, &v);
        break;
      }
      default: {
        BOOL v;
        ion_reader_read_bool(r, &v);
      }
    }
    ++n;
  }
  return n;
}

void IonWalk(benchmark::State& state, bool binary) {
  const std::string& doc = binary ? documentBinary() : documentText();
  if (doc.empty()) {
    state.SkipWithError("no document");
    return;
  }
  for (auto _ : state) {
    hREADER r = nullptr;
    ION_READER_OPTIONS options{};
    ion_reader_open_buffer(&r, reinterpret_cast<BYTE*>(const_cast<char*>(doc.data())), int32_t(doc.size()), &options);
    // Using the count keeps the compiler from treating the walk's result as unneeded.
    benchmark::DoNotOptimize(walk(r, false));
    ion_reader_close(r);
  }
}

void Serialize(benchmark::State& state) {
  if (documentText().empty()) {
    state.SkipWithError("no document");
    return;
  }
  Datastore* d = newStore();
  // Parsed once before the loop, so the timing covers serializing alone.
  parseInto(d, documentText());
  for (auto _ : state) {
    BYTE* buf = nullptr;
    uint64_t length = 0;
    if (d->ops->serializeDatastore(d, gPool, &buf, &length, nullptr) != 0) state.SkipWithError("serialize failed");
    // The buffer comes from gPool and is given back on each pass, outside the timing, so that
    // output does not pile up over the iterations.
    state.PauseTiming();
    xq::slotFn<xq::PoolFreeFn>(gPool, xq::POOL_FREE)(gPool, buf);
    state.ResumeTiming();
  }
  d->destroy(d);
}

// Times are in seconds, the unit SetIterationTime takes. The zero defaults also mean "not
// measured": a figure that was never filled in makes IonJs skip.
struct IonJsTimes {
  double loadText = 0, loadBinary = 0, dumpPretty = 0;
  double loadTextCpu = 0, loadBinaryCpu = 0, dumpPrettyCpu = 0;  // processor seconds
};

IonJsTimes runIonJsOnce() {
  IonJsTimes t;
  const fs::path dir = XQ_DATASTORE_BENCH_CACHE;
  const std::string cmd =
      jsCommand("dsbench.js") + " '" + (dir / "big.ion").string() + "' '" + (dir / "big.10n").string() + "' 3";
  FILE* p = popen(cmd.c_str(), "r");
  char line[512] = {0};
  if (p) {
    // With no output the line is made empty, so the scan below matches nothing and the times stay
    // zero.
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
  }
  // The scan stops at the first mismatch, so the script must print these keys in this order and
  // without spaces before them. Figures after a mismatch stay zero.
  std::sscanf(line,
              "{\"loadText\":%lf,\"loadBinary\":%lf,\"dumpPretty\":%lf,\"loadTextCpu\":%lf,\"loadBinaryCpu\":%lf,"
              "\"dumpPrettyCpu\":%lf}",
              &t.loadText, &t.loadBinary, &t.dumpPretty, &t.loadTextCpu, &t.loadBinaryCpu, &t.dumpPrettyCpu);
  return t;
}

// ion-js in several processes, the median of each figure kept: one process
// alone may meet a busy machine, as one run of ours may.
IonJsTimes runIonJs() {
  constexpr int kProcesses = 3;
  IonJsTimes median;
  if (documentText().empty()) return median;
  std::vector<IonJsTimes> runs;
  for (int i = 0; i < kProcesses; ++i) runs.push_back(runIonJsOnce());
  // Each figure gets its own median, so the six results may come from different processes.
  for (double IonJsTimes::*f : {&IonJsTimes::loadText, &IonJsTimes::loadBinary, &IonJsTimes::dumpPretty,
                                &IonJsTimes::loadTextCpu, &IonJsTimes::loadBinaryCpu, &IonJsTimes::dumpPrettyCpu}) {
    std::vector<double> v;
    for (const IonJsTimes& r : runs) v.push_back(r.*f);
    std::sort(v.begin(), v.end());
    // With three runs this is index 1: 0.9, 0.5 and 0.6 sort to 0.5, 0.6, 0.9 and give 0.6. One
    // failed run counts as 0 and shifts the choice to the lower good time; two failed runs give 0,
    // which is reported as not run.
    median.*f = v[v.size() / 2];
  }
  return median;
}

// The node processes start at the first call and their times are shared from then on. main reads
// them for the processor-time ratios as well, so they run even when a filter leaves out the ion-js
// benchmarks.
const IonJsTimes& ionJsTimes() {
  static const IonJsTimes times = runIonJs();
  return times;
}

// Measures nothing itself: it hands a recorded time to the reporter, so that both sides can be
// compared by name. This needs UseManualTime at registration.
void IonJs(benchmark::State& state, double IonJsTimes::*which) {
  const IonJsTimes& times = ionJsTimes();
  if (times.*which <= 0) {
    state.SkipWithError("ion-js did not run (node and the built js folder are needed)");
    return;
  }
  for (auto _ : state) state.SetIterationTime(times.*which);
}

// ----------------------------------------------------------------- scaling

// A string object over text the caller keeps.
void transient(XQU8String* place, const char* text, int64_t length) {
  // Initialized as an empty string first, then pointed at the caller's text without copying it.
  // The text must stay in place and unchanged for as long as the string is used.
  gExt->strings->u8StringInitEmpty(gExt->strings, place, gExt->pool, nullptr, 0);
  place->text = text;
  place->length = length;
}

// str points into text of the same object, so a Key is filled in place and not copied; a copy's
// str would still point at the first one's text.
struct Key {
  char text[16];
  XQU8String str;
};

void makeKey(Key* k, const char* prefix, int64_t i) {
  // Prefix "g" and 42 give "g0000042", length 8. The result must fit in 15 characters, since
  // snprintf returns the full length even when it cuts the text.
  const int n = std::snprintf(k->text, sizeof k->text, "%s%07lld", prefix, static_cast<long long>(i));
  transient(&k->str, k->text, n);
}

// N nodes: half struct fields under the root, half list elements.
void Insert(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    Datastore* d = newStore();
    const DatastoreFP* op = d->ops;
    Datanode* list = nullptr;
    op->createNode(d, NID_LIST, &list, nullptr);
    Key k;
    makeKey(&k, "list", 0);
    op->setField(d, d->root, &k.str, list, nullptr);
    // Each pass adds one field and one element, so n = 100000 gives 50000 of each, besides the
    // list. The same Key is refilled for every field, which overwrites the text of the previous
    // name.
    for (int64_t i = 0; i < n / 2; ++i) {
      Datanode* f = nullptr;
      op->createNode(d, NID_INT64, &f, nullptr);
      op->setInt64(d, f, i);
      makeKey(&k, "f", i);
      op->setField(d, d->root, &k.str, f, nullptr);
      Datanode* e = nullptr;
      op->createNode(d, NID_INT64, &e, nullptr);
      op->addElem(d, list, e, nullptr);
    }
    state.PauseTiming();
    d->destroy(d);
    state.ResumeTiming();
  }
  // The flags turn n into seconds per node, over all iterations: 0.05 s for 100000 nodes gives
  // 5e-7, or 500 ns.
  state.counters["ns_per_node"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A datastore of about n nodes: groups g<i> under the root, each a struct
// with a list "items" of 100 ints.
Datastore* groups(int64_t n) {
  Datastore* d = newStore();
  const DatastoreFP* op = d->ops;
  Key k, items;
  makeKey(&items, "items", 0);
  // makeKey wrote "items0000000"; cutting the length to 5 leaves the plain name "items".
  items.str.length = 5;
  // A group is 102 nodes: the struct, its list and 100 ints. For n = 100000 that makes 980 groups
  // and 99960 nodes.
  for (int64_t g = 0; g < n / 102; ++g) {
    Datanode *s = nullptr, *l = nullptr;
    op->createNode(d, NID_STRUCT, &s, nullptr);
    makeKey(&k, "g", g);
    op->setField(d, d->root, &k.str, s, nullptr);
    op->createNode(d, NID_LIST, &l, nullptr);
    op->setField(d, s, &items.str, l, nullptr);
    for (int i = 0; i < 100; ++i) {
      Datanode* e = nullptr;
      op->createNode(d, NID_INT64, &e, nullptr);
      // The value encodes its place, so that Lookup can tell whether it arrived at the right node:
      // element 7 of group 3 holds 307.
      op->setInt64(d, e, g * 100 + i);
      op->addElem(d, l, e, nullptr);
    }
  }
  return d;
}

// Paths "g<i>.items.<j>" tokenized and followed from the root.
void Lookup(benchmark::State& state) {
  const int64_t n = state.range(0);
  Datastore* d = groups(n);
  const int64_t groupCount = n / 102;
  PathList* path = nullptr;
  gExt->ops->newPath(gExt, nullptr, &path, nullptr);
  int64_t i = 0;
  int64_t found = 0;
  char text[48];
  for (auto _ : state) {
    // Multiplying by a prime that does not divide the group count scatters the lookups while still
    // reaching every group. With 980 groups, i = 1 gives group 79 and element 1, so the path is
    // "g0000079.items.1" and the expected value 7901. n must be at least 102, or the group count
    // is zero.
    const int64_t g = (i * 7919) % groupCount, j = i % 100;
    ++i;
    const int len = std::snprintf(text, sizeof text, "g%07lld.items.%lld", static_cast<long long>(g),
                                  static_cast<long long>(j));
    XQU8String s;
    transient(&s, text, len);
    // One path object serves all lookups, so the tokens of the previous one have to go before the
    // next text is tokenized.
    gExt->ops->clearPath(gExt, path, 1);
    gExt->ops->tokenizePath(gExt, path, &s, nullptr);
    Datanode* at = d->root;
    const int64_t tokens = gExt->ops->pathLength(gExt, path);
    for (int64_t t = 0; t < tokens && at; ++t) {
      PathToken* tok = nullptr;
      gExt->ops->getToken(gExt, path, t, &tok);
      // Starts as null so that a step that yields no node ends the walk through the loop
      // condition.
      Datanode* next = nullptr;
      if (gExt->ops->getTokenID(gExt, tok) == xqn::TOKEN_FIELD)
        d->ops->getField(d, at, gExt->ops->getTokenField(gExt, tok), &next, nullptr);
      else
        d->ops->getElem(d, at, uint64_t(gExt->ops->getTokenIndex(gExt, tok)), &next, nullptr);
      at = next;
    }
    // Stored values are never negative, so -1 cannot be counted as found when the walk ends early.
    int64_t v = -1;
    if (at) d->ops->getInt64(d, at, &v);
    found += v == g * 100 + j;
  }
  if (found != int64_t(state.iterations())) state.SkipWithError("a path led elsewhere");
  gExt->ops->destroyPath(gExt, path);
  d->destroy(d);
}

void SerializeNodes(benchmark::State& state) {
  Datastore* d = groups(state.range(0));
  for (auto _ : state) {
    BYTE* buf = nullptr;
    uint64_t length = 0;
    d->ops->serializeDatastore(d, gPool, &buf, &length, nullptr);
    state.PauseTiming();
    xq::slotFn<xq::PoolFreeFn>(gPool, xq::POOL_FREE)(gPool, buf);
    state.ResumeTiming();
  }
  d->destroy(d);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  XQHndlp h = xqk::boot();
  xqextent(h);
  // The thread is adopted before the module is loaded and released at the end, before the kernel
  // shuts down.
  xqk::adoptThread("bench");
  const std::u32string name = U"xqnested";
  gExt = reinterpret_cast<NestedExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  if (!gExt) {
    std::fprintf(stderr, "xqnested did not load\n");
    return 1;
  }
  gPool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "bench pool");
  const auto unit = benchmark::kMillisecond;
  // ion-js is timed warm (best of three in one process), so ours is too: a
  // second of warm-up first touches the heap the parses build on. Ours are
  // repeated and their medians kept, as the machine may be busy.
  constexpr int kRepeats = 5;
  // Returns the benchmark it was given, so that further settings can be chained. These settings
  // also become part of the benchmark's name.
  const auto repeated = [](benchmark::internal::Benchmark* b) {
    return b->Repetitions(kRepeats)->ReportAggregatesOnly(true);
  };
  repeated(benchmark::RegisterBenchmark("ParseText", Parse, false)->MinWarmUpTime(1)->Unit(unit));
  repeated(benchmark::RegisterBenchmark("ParseBinary", Parse, true)->MinWarmUpTime(1)->Unit(unit));
  repeated(benchmark::RegisterBenchmark("IonWalkText", IonWalk, false)->Unit(unit));
  repeated(benchmark::RegisterBenchmark("IonWalkBinary", IonWalk, true)->Unit(unit));
  repeated(benchmark::RegisterBenchmark("Serialize", Serialize)->Unit(unit));
  // One iteration is enough, as the time is a recorded one and would be the same each time.
  benchmark::RegisterBenchmark("IonJsLoadText", IonJs, &IonJsTimes::loadText)->UseManualTime()->Iterations(1)->Unit(unit);
  benchmark::RegisterBenchmark("IonJsLoadBinary", IonJs, &IonJsTimes::loadBinary)->UseManualTime()->Iterations(1)->Unit(unit);
  benchmark::RegisterBenchmark("IonJsDumpPretty", IonJs, &IonJsTimes::dumpPretty)->UseManualTime()->Iterations(1)->Unit(unit);
  for (int64_t n : {100000, 1000000}) {
    repeated(benchmark::RegisterBenchmark("Insert", Insert)->Arg(n)->MinWarmUpTime(1)->Unit(unit));
    repeated(benchmark::RegisterBenchmark("Lookup", Lookup)->Arg(n));
    repeated(benchmark::RegisterBenchmark("SerializeNodes", SerializeNodes)->Arg(n)->Unit(unit));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The names the medians are kept under.
  const std::string manual = "/iterations:1/manual_time", repeats = "/repeats:" + std::to_string(kRepeats),
                    warm = "/min_warmup_time:1.000" + repeats;
  std::printf("\nRatios (ion-js median time / our median time, at least 10 wanted):\n");
  // The names must match the registrations above exactly, for example
  // "ParseText/min_warmup_time:1.000/repeats:5". Changing a warm-up time or repeat count there
  // means changing the suffixes too.
  reporter.printRatio("IonJsLoadText" + manual, "ParseText" + warm, 40);
  reporter.printRatio("IonJsLoadBinary" + manual, "ParseBinary" + warm, 40);
  reporter.printRatio("IonJsDumpPretty" + manual, "Serialize" + repeats, 40);
  std::printf("\nThe same in processor time (ion-js: the median of three processes, each its best of three):\n");
  reporter.printCpuRatio("ParseText vs loadAll", ionJsTimes().loadTextCpu, "ParseText" + warm);
  reporter.printCpuRatio("ParseBinary vs loadAll", ionJsTimes().loadBinaryCpu, "ParseBinary" + warm);
  reporter.printCpuRatio("Serialize vs dumpPrettyText", ionJsTimes().dumpPrettyCpu, "Serialize" + repeats);
  // Splits the parse time by the walk's: 20 ms of walking in a 50 ms parse prints 40% and 60%.
  // Nothing is printed when either time is missing, which also avoids dividing by zero.
  const auto share = [&](const std::string& walk, const std::string& parse) {
    const double w = reporter.time(walk + repeats), p = reporter.time(parse + warm);
    if (w > 0 && p > 0) std::printf("  %s: Ion library %.0f%%, building nodes %.0f%%\n", parse.c_str(), 100 * w / p,
                                    100 * (p - w) / p);
  };
  std::printf("\nWhere the reading time goes:\n");
  share("IonWalkText", "ParseText");
  share("IonWalkBinary", "ParseBinary");
  std::printf("\nScaling, 10^6 against 10^5 nodes (medians):\n");
  // Both times are divided by their node counts first: 700 ms for 10^6 against 60 ms for 10^5
  // gives about 1.17, where 1 means the cost per node does not grow.
  const double insert =
      (reporter.time("Insert/1000000" + warm) / 1e6) / (reporter.time("Insert/100000" + warm) / 1e5);
  // An iteration is a single path at either size, so these times compare directly. Lookup was
  // registered without a warm-up, hence the shorter suffix.
  const double lookup = reporter.time("Lookup/1000000" + repeats) / reporter.time("Lookup/100000" + repeats);
  const double serialize =
      reporter.time("SerializeNodes/1000000" + repeats) / reporter.time("SerializeNodes/100000" + repeats);
  std::printf("  insert per node %.2f, lookup per path %.2f (at most 2 wanted)\n", insert, lookup);
  std::printf("  serialize time %.2f (near 10, at most 15 wanted)\n", serialize);
  benchmark::Shutdown();
  xqk::releaseThread();
  xqk::shutdown();
  return 0;
}
