// The Ion reader and writer against ion-js on one generated document of
// about 10 MB: structs, lists, strings with escapes and non-ASCII text, ints,
// floats and annotations.  Ours: reading it, text and binary, while reading
// every scalar, and writing it compact and pretty.  ion-js does the same inside one node
// process started here, timed after loading; its times enter the table as
// manual times.
#include <benchmark/benchmark.h>
#include <xq/ion.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "ratio_reporter.h"

namespace {

// One step of writing the document.
struct Event {
  // The kind decides which other members count: text for Field, Annotation and String, i for Int
  // and for Bool (0 or 1), d for Double, type for Start. Finish uses none.
  enum Kind { Field, Annotation, Start, Finish, String, Int, Double, Bool } kind;
  std::string text;
  int64_t i = 0;
  double d = 0;
  ION_TYPE type = tid_none;
};

// The seed is fixed, so each run builds the same events. The binary cache relies on this, since it
// is kept only while the text stays equal.
std::vector<Event> make_document(size_t target_bytes) {
  std::mt19937_64 rng(7);
  // The literal is split before the "e" because a hex escape takes every hex digit after it, and
  // "\x9Fe" would be read as one escape.
  const char *words[] = {"plain", "quote \" inside", "tab\tand\nnewline", "gr\xC3\xBC\xC3\x9F" "e",
                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "emoji \xF0\x9F\x98\x80", "back\\slash"};
  std::vector<Event> ev;
  size_t approx = 0;
  // Adds the text's length plus a flat 4 to the size estimate; the length must be read before the
  // text is moved away.
  auto str = [&](Event::Kind k, std::string t) {
    approx += t.size() + 4;
    ev.push_back(Event{k, std::move(t)});
  };
  // The size is tested only between records, so the last record is whole and the estimate may end
  // a little above the target.
  for (uint64_t n = 0; approx < target_bytes; ++n) {
    str(Event::Annotation, "record");
    ev.push_back(Event{Event::Start, "", 0, 0, tid_STRUCT});
    str(Event::Field, "id");
    ev.push_back(Event{Event::Int, "", static_cast<int64_t>(n * 7919)});
    str(Event::Field, "name");
    str(Event::String, std::string(words[n % 7]) + " #" + std::to_string(n));
    str(Event::Field, "score");
    // Dividing by 1024, a power of two, gives an exact double, as 1536 / 1024 = 1.5; the values
    // stay below 977.
    ev.push_back(Event{Event::Double, "", 0, static_cast<double>(rng() % 1000000) / 1024.0});
    str(Event::Field, "tags");
    ev.push_back(Event{Event::Start, "", 0, 0, tid_LIST});
    for (int k = 0; k < 4; ++k) str(Event::String, words[(n + k) % 7]);
    ev.push_back(Event{Event::Finish});
    str(Event::Field, "nested");
    ev.push_back(Event{Event::Start, "", 0, 0, tid_STRUCT});
    str(Event::Field, "values");
    ev.push_back(Event{Event::Start, "", 0, 0, tid_LIST});
    // The shifts 0, 12, 24, 36 and 48 leave at most 64, 52, 40, 28 and 16 bits, so long and short
    // ints are mixed; the unshifted one can turn negative in the cast.
    for (int k = 0; k < 5; ++k) ev.push_back(Event{Event::Int, "", static_cast<int64_t>(rng() >> (k * 12))});
    ev.push_back(Event{Event::Finish});
    str(Event::Field, "flag");
    ev.push_back(Event{Event::Bool, "", static_cast<int64_t>(n & 1)});
    // Field name, then annotation, then value: the writer attaches both to the value that comes
    // next.
    str(Event::Field, "ratio");
    str(Event::Annotation, "unit");
    ev.push_back(Event{Event::Double, "", 0, 1.0 / static_cast<double>(n + 1)});
    // Closes "nested"; the Finish after it closes the record.
    ev.push_back(Event{Event::Finish});
    ev.push_back(Event{Event::Finish});
    approx += 60;
  }
  return ev;
}

// The writer's output handler. With no current position there is nothing to take yet; otherwise
// the bytes from the area's start up to curr are appended, 100 bytes if curr is area + 100. Then
// the whole area is handed out again. The area is shared by the thread, so only one writer may be
// open on it at a time.
iERR append_area(_ion_user_stream *s) {
  static thread_local BYTE area[1 << 16];
  auto *out = static_cast<std::string *>(s->handler_state);
  if (s->curr) out->append(reinterpret_cast<char *>(area), static_cast<size_t>(s->curr - area));
  s->curr = area;
  s->limit = area + sizeof area;
  return IERR_OK;
}

// Writes into `out`, which a caller may reuse from run to run.
void write_document(const std::vector<Event> &events, BOOL pretty, std::string &out) {
  out.clear();
  ION_WRITER_OPTIONS options;
  // Zeroed options mean the defaults, text output among them; only pretty printing is then set.
  std::memset(&options, 0, sizeof options);
  options.pretty_print = pretty;
  hWRITER w;
  ion_writer_open_stream(&w, append_area, &out, &options);
  for (const Event &e : events) {
    // Borrows the event's bytes without copying them; the event outlives the call.
    ION_STRING s{static_cast<int32_t>(e.text.size()), (BYTE *)e.text.data()};
    iERR rc = IERR_OK;
    switch (e.kind) {
    case Event::Field: rc = ion_writer_write_field_name(w, &s); break;
    case Event::Annotation: rc = ion_writer_add_annotation(w, &s); break;
    case Event::Start: rc = ion_writer_start_container(w, e.type); break;
    case Event::Finish: rc = ion_writer_finish_container(w); break;
    case Event::String: rc = ion_writer_write_string(w, &s); break;
    case Event::Int: rc = ion_writer_write_int64(w, e.i); break;
    case Event::Double: rc = ion_writer_write_double(w, e.d); break;
    case Event::Bool: rc = ion_writer_write_bool(w, e.i != 0); break;
    }
    if (rc != IERR_OK) std::abort();
  }
  // Closing flushes the bytes still in the area through the handler, so `out` is complete only
  // after this.
  if (ion_writer_close(w) != IERR_OK) std::abort();
}

// Walks every value, reading every scalar; returns a checksum.
uint64_t walk(hREADER r) {
  uint64_t sum = 0;
  ION_TYPE t;
  ION_STRING s;
  while (ion_reader_next(r, &t) == IERR_OK) {
    // The end of the current container, not of the document: step out and go on with its next
    // sibling. At the top level stepping out fails, which ends the walk.
    if (t == tid_EOF) {
      if (ion_reader_step_out(r) != IERR_OK) break;
      continue;
    }
    SIZE count;
    ion_reader_get_annotation_count(r, &count);
    for (SIZE i = 0; i < count; ++i) ion_reader_get_an_annotation(r, i, &s), sum += s.length;
    if (ion_reader_get_field_name(r, &s) == IERR_OK) sum += s.length;
    // ION_TYPE is a pointer type and cannot be switched on, hence its integer form.
    switch (ION_TYPE_INT(t)) {
    case tid_INT_INT: { int64_t v; ion_reader_read_int64(r, &v); sum += static_cast<uint64_t>(v); break; }
    case tid_FLOAT_INT: { double d; ion_reader_read_double(r, &d); sum += static_cast<uint64_t>(d); break; }
    case tid_BOOL_INT: { BOOL b; ion_reader_read_bool(r, &b); sum += b; break; }
    case tid_STRING_INT: ion_reader_read_string(r, &s); sum += s.length; break;
    // The document holds no other scalars, so what is left is a struct or a list, whose children
    // the next rounds visit.
    default: ion_reader_step_in(r); break;
    }
  }
  return sum;
}

const std::vector<Event> &document() {
  static const std::vector<Event> ev = make_document(10 << 20);
  return ev;
}
const std::string &document_text() {
  static const std::string text = [] {
    std::string out;
    write_document(document(), FALSE, out);
    return out;
  }();
  return text;
}

void read_document(benchmark::State &state, const std::string &doc) {
  for (auto _ : state) {
    hREADER r;
    // One path serves text and binary, because the reader tells them apart by the leading bytes.
    // Opening and closing are timed too.
    ion_reader_open_buffer(&r, (BYTE *)doc.data(), (SIZE)doc.size(), nullptr);
    benchmark::DoNotOptimize(walk(r));
    ion_reader_close(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void OursRead(benchmark::State &state) { read_document(state, document_text()); }

// The document in binary, as ion-js writes it.  ion-js writes binary slowly,
// so the binary form is kept in the build tree beside the text it came from
// and made again only when the text differs.
const std::string &document_binary() {
  static const std::string bin = [] {
    const std::string text_path = std::string(XQ_ION_BENCH_CACHE) + ".ion", bin_path = std::string(XQ_ION_BENCH_CACHE) + ".10n";
    // A missing cache file reads as an empty string, which differs from the text and so leads to a
    // conversion.
    std::ifstream cached(text_path, std::ios::binary);
    std::stringstream old;
    old << cached.rdbuf();
    if (old.str() != document_text()) {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before node opens it.
      std::ofstream(text_path, std::ios::binary) << document_text();
      std::string cmd = std::string("'") + XQ_NODE + "' '" + XQ_ION_JS_DIR + "/tobinary.js' '" + text_path + "' '" +
                        bin_path + "'";
      // A binary left from an earlier text must not be measured; without the file the result is an
      // empty string, which the callers test for.
      if (std::system(cmd.c_str()) != 0) std::remove(bin_path.c_str());
    }
    std::ifstream in(bin_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return bin;
}

void OursReadBinary(benchmark::State &state) {
  const std::string &bin = document_binary();
  if (bin.empty()) {
    state.SkipWithError("no binary document (ion-js is needed to write it)");
    return;
  }
  read_document(state, bin);
}

void OursWrite(benchmark::State &state) {
  std::string out;
  for (auto _ : state) {
    write_document(document(), static_cast<BOOL>(state.range(0)), out);
    benchmark::DoNotOptimize(out.data());
  }
}

// Seconds, as SetIterationTime takes them; 0 stands for a time that was not obtained.
struct IonJsTimes {
  double read = 0, compact = 0, pretty = 0, read_binary = 0;
};

// Runs bench.js on a document; its JSON line.
std::string ion_js_line(const std::string &doc, const char *mode) {
  // mkstemp writes the chosen name into this array, so it must be writable. The descriptor is
  // closed at once and the file reopened by name.
  char path[] = "/tmp/xqion-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path, std::ios::binary) << doc;
  std::string cmd = std::string("'") + XQ_NODE + "' '" + XQ_ION_JS_DIR + "/bench.js' '" + path + "' 3 " + mode;
  FILE *p = popen(cmd.c_str(), "r");
  char line[512] = {0};
  if (p) {
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    // Waits for node to end, so the document is removed only after it is done with it.
    pclose(p);
  }
  std::remove(path);
  return line;
}

IonJsTimes run_ion_js() {
  IonJsTimes t;
  // The format fixes the key order and allows no blanks before the keys. Matching stops at the
  // first difference, so an empty line leaves all three times at 0.
  std::sscanf(ion_js_line(document_text(), "all").c_str(), "{\"read\":%lf,\"compact\":%lf,\"pretty\":%lf}", &t.read,
              &t.compact, &t.pretty);
  if (!document_binary().empty())
    std::sscanf(ion_js_line(document_binary(), "read").c_str(), "{\"read\":%lf", &t.read_binary);
  return t;
}

void IonJs(benchmark::State &state, double IonJsTimes::*which) {
  // Static, so node runs once, on first use, and all four ion-js entries draw on the same times.
  static const IonJsTimes times = run_ion_js();
  if (times.*which <= 0) {
    state.SkipWithError("ion-js did not run (node and the built js folder are needed)");
    return;
  }
  // Does no work: the time measured inside node is reported as the iteration's own.
  for (auto _ : state) state.SetIterationTime(times.*which);
}

BENCHMARK(OursRead)->Name("Read/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(OursReadBinary)->Name("ReadBinary/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(OursWrite)->Name("WriteCompact/ours")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWrite)->Name("WritePretty/ours")->Arg(1)->Unit(benchmark::kMillisecond);
// The time is a constant, so one iteration is enough. Iterations and UseManualTime also add
// "/iterations:1/manual_time" to the reported name, which main looks up.
BENCHMARK_CAPTURE(IonJs, read, &IonJsTimes::read)->Name("Read/ion-js")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IonJs, read_binary, &IonJsTimes::read_binary)->Name("ReadBinary/ion-js")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IonJs, compact, &IonJsTimes::compact)->Name("WriteCompact/ion-js")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IonJs, pretty, &IonJsTimes::pretty)->Name("WritePretty/ion-js")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Asking for the sizes builds both forms here, before a benchmark's timer can include that work.
  std::printf("Document: %zu bytes of compact Ion text, %zu in binary\n", document_text().size(),
              document_binary().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (ion-js time / our time, at least 20 wanted):\n");
  // These must equal the reported names, suffixes included: Arg(0) adds "/0" and Arg(1) adds "/1".
  // Renaming or changing a registration means changing its entry here.
  const char *const pairs[][2] = {{"Read/ion-js/iterations:1/manual_time", "Read/ours"},
                                  {"ReadBinary/ion-js/iterations:1/manual_time", "ReadBinary/ours"},
                                  {"WriteCompact/ion-js/iterations:1/manual_time", "WriteCompact/ours/0"},
                                  {"WritePretty/ion-js/iterations:1/manual_time", "WritePretty/ours/1"}};
  for (const auto &p : pairs) reporter.printRatio(p[0], p[1], 44);
  benchmark::Shutdown();
  return 0;
}
