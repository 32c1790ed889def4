// Subset schemas through the loaded module: parseSubsetSchema of generated
// schemas of 1,000 and 10,000 declarations, each a struct of three scalar
// members and one member derived from the declaration before it. The time
// per declaration should not grow with the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ratio_reporter.h"
#include "subset_schema.h"
#include "xq/ext.h"
#include "xqk/host.h"

namespace {

// A generated schema text is parsed repeatedly through the extension's operation tables, with a
// new schema object and reader for each iteration. The extension pointer is global because the
// benchmark function receives only its state; main must load it before running anything.
// Afterwards main divides each size's time by its declaration count and compares the two.
NestedExt* gExt = nullptr;

// For two declarations the second line is d1::{t: STRUCT, m: {a: INT32, b: STRING, c: FLOAT64, p:
// d0}}; d0 has no p because nothing precedes it.
std::string schemaText(int64_t declarations) {
  std::string text = "SCHEMA\n";
  for (int64_t i = 0; i < declarations; ++i) {
    text += "d" + std::to_string(i) + "::{t: STRUCT, m: {a: INT32, b: STRING, c: FLOAT64";
    if (i > 0) text += ", p: d" + std::to_string(i - 1);
    text += "}}\n";
  }
  return text;
}

void Parse(benchmark::State& state) {
  const std::string text = schemaText(state.range(0));
  for (auto _ : state) {
    SubsetSchema* s = nullptr;
    if (gExt->ops->createSubsetSchema(gExt, &s, nullptr, nullptr) != 0) {
      state.SkipWithError("createSubsetSchema failed");
      return;
    }
    // The reader is given a mutable pointer, so each iteration works on its own copy, which has to
    // outlive the reader closed below.
    std::string copy = text;
    hREADER r = nullptr;
    gExt->ops->openBufferReader(gExt, reinterpret_cast<BYTE*>(copy.data()), int32_t(copy.size()), &r);
    const XQStatus rc = s->ops->parseSubsetSchema(s, r, nullptr);
    gExt->ops->closeReader(gExt, r);
    state.PauseTiming();
    s->destroy(s);
    state.ResumeTiming();
    // The result is checked only after the reader is closed and the schema destroyed, so a failed
    // parse releases both as well.
    if (rc != 0) {
      state.SkipWithError("parseSubsetSchema failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  XQHndlp h = xqk::boot();
  xqextent(h);
  xqk::adoptThread("bench");
  const std::u32string name = U"xqnested";
  gExt = reinterpret_cast<NestedExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  if (!gExt) {
    std::fprintf(stderr, "xqnested did not load\n");
    return 1;
  }
  for (int64_t n : {1000, 10000})
    benchmark::RegisterBenchmark("ParseSchema", Parse)->Arg(n)->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Times are in milliseconds, hence the factor of 1000 when printing: 5 ms for 1,000 declarations
  // is 0.005 ms each, shown as 5.00 us.
  const double small = reporter.time("ParseSchema/1000") / 1000, large = reporter.time("ParseSchema/10000") / 10000;
  std::printf("\nTime per declaration: %.2f us at 1,000, %.2f us at 10,000 (%.2fx; at most 1.5x wanted)\n",
              small * 1000, large * 1000, large / small);
  return 0;
}
