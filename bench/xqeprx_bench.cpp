// Speed of the regular-expression extension, loaded by name through the
// stand-in kernel, against libperl called directly on the same compiled
// pattern in the same run:
//  - a match by cached id on a 1 KiB subject against Perl_regexec_flags,
//    and the subject's UTF-8 check that each match makes;
//  - parsing a cached pattern against compiling it afresh;
//  - replacing every match in 100 KiB and in 1 MiB of text (one match per
//    ~105 bytes: about 1,000 and 10,000 matches), whose times should grow
//    tenfold when the run is linear.
// PCRE2 runs the same matches and substitutions, for reference only.
// Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "xq/utf8.h"
#include "xqeprx.h"
#include "xqk/host.h"

#include <EXTERN.h>
#include <perl.h>

namespace {

XQEPrxExt* gExt = nullptr;

// A line of log text with mostly ASCII words and a few accented letters.
std::string logText(size_t bytes, const std::string& tail) {
  std::mt19937 rng(7);
  std::string s;
  while (s.size() + tail.size() < bytes) {
    const int word = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < word; ++i) {
      if (rng() % 20 == 0) {
        s += "\xC3\xA9";
      } else {
        s += static_cast<char>('a' + rng() % 26);
      }
    }
    s += ' ';
  }
  s.resize(bytes - tail.size(), 'x');
  if (!s.empty() && s.back() == '\xC3') s.back() = 'x';  // no character cut short
  return s + tail;
}

// The match workloads: a search that runs over the whole subject (the
// word before an error at its end), and one that ends at the subject's
// third byte, where the call itself is all there is to measure.
struct Workload {
  const char* name;
  std::string pattern;  // the extension's pattern text
  std::string pcre;     // the same for PCRE2
  uint32_t pcreFlags;
  std::string subject;
};

std::vector<Workload>& workloads() {
  static std::vector<Workload> all = {
      {"scan", "m/(\\w+)\\s+(error|fail(?:ed|ure))\\b/i", "(\\w+)\\s+(error|fail(?:ed|ure))\\b",
       PCRE2_CASELESS | PCRE2_UCP, logText(1024, " disk write failed")},
      {"early", "m/b(c)/", "b(c)", 0, "abc " + logText(1020, "")},
  };
  return all;
}

int32_t parseId(const std::string& text, bool debug = false) {
  XQEPrxRequest req{};
  req.pattern = text.data();
  req.patternBytes = static_cast<int64_t>(text.size());
  req.debug = debug;
  return gExt->ops->parse(gExt, nullptr, &req);
}

XQEPrxInfo* recordOf(int32_t id) {
  XQTrackEntry* e =
      xq::slotFn<xq::TrackByIndexFn>(gExt->track, xq::TRACK_BY_INDEX)(gExt->track, 0, 0, static_cast<uint32_t>(id - 1));
  return e ? static_cast<XQEPrxInfo*>(e->resource) : nullptr;
}

void MatchById(benchmark::State& state, int which) {
  const Workload& w = workloads()[static_cast<size_t>(which)];
  const int32_t id = parseId(w.pattern);
  XQEPrxRequest req{};
  req.patternId = id;
  req.subject = w.subject.data();
  req.subjectBytes = static_cast<int64_t>(w.subject.size());
  for (auto _ : state) {
    if (gExt->ops->match(gExt, nullptr, &req) != 1) state.SkipWithError("no match");
    benchmark::DoNotOptimize(req.matchPosBytes);
  }
  gExt->ops->free(gExt, id);
}

// Perl's engine called directly on the record's own compiled pattern and
// interpreter, with the subject's scalar made once.
void PerlDirect(benchmark::State& state, int which) {
  const Workload& w = workloads()[static_cast<size_t>(which)];
  const int32_t id = parseId(w.pattern);
  XQEPrxInfo* rec = recordOf(id);
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(rec->interp->perl);
  PERL_SET_CONTEXT(my_perl);
  SV* sv = newSVpvn_flags(w.subject.data(), w.subject.size(), SVf_UTF8);
  char* s = SvPVX(sv);
  char* e = s + SvCUR(sv);
  REGEXP* rx = static_cast<REGEXP*>(rec->rx);
  for (auto _ : state) {
    if (!Perl_regexec_flags(aTHX_ rx, s, e, s, 0, sv, nullptr, 0)) state.SkipWithError("no match");
    benchmark::DoNotOptimize(RX_OFFS(rx)[0].start);
  }
  SvREFCNT_dec(sv);
  gExt->ops->free(gExt, id);
}

// The subject check every match makes before Perl sees the subject: the
// runtime's UTF-8 validation of the same 1 KiB, the part of a match's cost
// that grows with the subject.
void ValidateSubject(benchmark::State& state, int which) {
  const Workload& w = workloads()[static_cast<size_t>(which)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(xqzsu8ValidChars(w.subject.data(), static_cast<int64_t>(w.subject.size()), nullptr));
  }
}

// The two calls above, alternated in one loop and timed pair by pair, so
// that the ratio does not drift with the machine's load between two runs;
// the subject's UTF-8 check is timed in the same loop ("rest": the call
// without it, against Perl alone). The medians of the pairs' times give the
// same ratios less the pairs that other programs interrupted.
void MatchPaired(benchmark::State& state, int which) {
  using clock = std::chrono::steady_clock;
  const Workload& w = workloads()[static_cast<size_t>(which)];
  const int32_t id = parseId(w.pattern);
  XQEPrxInfo* rec = recordOf(id);
  XQEPrxRequest req{};
  req.patternId = id;
  req.subject = w.subject.data();
  req.subjectBytes = static_cast<int64_t>(w.subject.size());
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(rec->interp->perl);
  PERL_SET_CONTEXT(my_perl);
  SV* sv = newSVpvn_flags(w.subject.data(), w.subject.size(), SVf_UTF8);
  char* s = SvPVX(sv);
  char* e = s + SvCUR(sv);
  REGEXP* rx = static_cast<REGEXP*>(rec->rx);
  const int64_t bytes = static_cast<int64_t>(w.subject.size());
  clock::duration ours{}, perls{}, checks{};
  // Each pair's times too, for medians: on a loaded machine a pair that
  // another program interrupts moves a sum, not a median.
  constexpr size_t kSamples = size_t{1} << 20;
  std::vector<int64_t> oursEach, perlsEach, checksEach;
  for (auto* v : {&oursEach, &perlsEach, &checksEach}) v->reserve(kSamples);
  for (auto _ : state) {
    const auto t0 = clock::now();
    if (gExt->ops->match(gExt, nullptr, &req) != 1) state.SkipWithError("no match");
    const auto t1 = clock::now();
    if (!Perl_regexec_flags(aTHX_ rx, s, e, s, 0, sv, nullptr, 0)) state.SkipWithError("no match");
    const auto t2 = clock::now();
    benchmark::DoNotOptimize(xqzsu8ValidChars(w.subject.data(), bytes, nullptr));
    const auto t3 = clock::now();
    ours += t1 - t0;
    perls += t2 - t1;
    checks += t3 - t2;
    if (oursEach.size() < kSamples) {
      oursEach.push_back((t1 - t0).count());
      perlsEach.push_back((t2 - t1).count());
      checksEach.push_back((t3 - t2).count());
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["perl_us"] = std::chrono::duration<double, std::micro>(perls).count() / n;
  state.counters["check_us"] = std::chrono::duration<double, std::micro>(checks).count() / n;
  state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(perls.count());
  // The call without the subject's UTF-8 check, against Perl alone.
  state.counters["rest"] = static_cast<double>((ours - checks).count()) / static_cast<double>(perls.count());
  const auto median = [](std::vector<int64_t>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return static_cast<double>(v[v.size() / 2]);
  };
  const double oursMedian = median(oursEach), perlMedian = median(perlsEach);
  state.counters["med_ratio"] = perlMedian > 0 ? oursMedian / perlMedian : 0;
  state.counters["med_check"] = perlMedian > 0 ? median(checksEach) / perlMedian : 0;
  SvREFCNT_dec(sv);
  gExt->ops->free(gExt, id);
}

pcre2_code* pcreCompile(const std::string& pattern, uint32_t flags, bool jit) {
  int err = 0;
  PCRE2_SIZE at = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | flags,
                                   &err, &at, nullptr);
  if (code && jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

void Pcre2Match(benchmark::State& state, int which, bool jit) {
  const Workload& w = workloads()[static_cast<size_t>(which)];
  pcre2_code* code = pcreCompile(w.pcre, w.pcreFlags, jit);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  for (auto _ : state) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(w.subject.data()), w.subject.size(), 0, 0, md,
                               nullptr);
    if (rc <= 0) state.SkipWithError("no match");
    benchmark::DoNotOptimize(pcre2_get_ovector_pointer(md)[0]);
  }
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}
void Pcre2MatchInterp(benchmark::State& state, int which) { Pcre2Match(state, which, false); }
void Pcre2MatchJit(benchmark::State& state, int which) { Pcre2Match(state, which, true); }

// Parsing: a cached pattern is found by its text; a debug parse is never
// served from the cache, so it compiles afresh (and its free frees it).
const std::string kParsePattern = "m/(\\w+)\\s+(error|fail(?:ed|ure))\\b/i";

void ParseCached(benchmark::State& state) {
  const int32_t keep = parseId(kParsePattern);
  for (auto _ : state) {
    const int32_t id = parseId(kParsePattern);
    if (id != keep) state.SkipWithError("not cached");
    gExt->ops->free(gExt, id);
  }
  gExt->ops->free(gExt, keep);
}

void ParseFresh(benchmark::State& state) {
  for (auto _ : state) {
    const int32_t id = parseId(kParsePattern, true);
    if (id <= 0) state.SkipWithError("no id");
    gExt->ops->free(gExt, id);
  }
}

// Substitution of every match: one "id=<digits>" per chunk of ~105 bytes.
const std::string& substSubject(size_t bytes) {
  static std::map<size_t, std::string> made;
  std::string& s = made[bytes];
  if (s.empty()) {
    std::mt19937 rng(3);
    while (s.size() < bytes) {
      s += "user=" + logText(78 + rng() % 10, "") + " id=" + std::to_string(rng() % 100000) + " at " +
           std::to_string(rng() % 24) + "h\n";
    }
    s.resize(bytes);
    if (s.back() == '\xC3') s.back() = 'x';  // no character cut short at the end
  }
  return s;
}
const std::string kSubstPattern = "s/id=(\\d+)/ID:$1/";

void SubstituteAll(benchmark::State& state) {
  const std::string& subject = substSubject(static_cast<size_t>(state.range(0)));
  const int32_t id = parseId(kSubstPattern);
  std::string out(subject.size() + subject.size() / 4, '\0');
  int32_t count = 0;
  for (auto _ : state) {
    XQEPrxRequest req{};
    req.patternId = id;
    req.subject = subject.data();
    req.subjectBytes = static_cast<int64_t>(subject.size());
    req.output = out.data();
    req.outputCap = static_cast<int32_t>(out.size());
    req.replacements = -1;
    if (gExt->ops->substitute(gExt, nullptr, &req) != 0) state.SkipWithError("failed");
    count = req.replacements;
  }
  state.counters["matches"] = count;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(subject.size()));
  gExt->ops->free(gExt, id);
}

void Pcre2SubstituteAll(benchmark::State& state) {
  const std::string& subject = substSubject(static_cast<size_t>(state.range(0)));
  pcre2_code* code = pcreCompile("id=(\\d+)", 0, true);
  std::string out(subject.size() + subject.size() / 4, '\0');
  const std::string repl = "ID:$1";
  for (auto _ : state) {
    PCRE2_SIZE outLen = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL, nullptr, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(repl.data()), repl.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
    if (rc < 0) state.SkipWithError("failed");
    state.counters["matches"] = rc;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(subject.size()));
  pcre2_code_free(code);
}

BENCHMARK_CAPTURE(MatchById, scan, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PerlDirect, scan, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pcre2MatchInterp, scan, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pcre2MatchJit, scan, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchPaired, scan, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchPaired, early, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchById, early, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PerlDirect, early, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ValidateSubject, early, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pcre2MatchInterp, early, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pcre2MatchJit, early, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseFresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(SubstituteAll)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Pcre2SubstituteAll)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  XQHndlp h = xqk::boot();
  xqextent(h);
  const std::u32string name = U"xqeprx";
  gExt = reinterpret_cast<XQEPrxExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  if (!gExt) {
    std::fprintf(stderr, "xqeprx did not load\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const std::string& n) { return reporter.time(n); };
  auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* target) {
    if (t(a) > 0 && t(b) > 0) std::printf("%-58s %8.2f   (%s)\n", what, t(a) / t(b), target);
  };
  std::printf("\nRatios\n");
  for (const auto& [n, v] : reporter.pairedRatios)
    std::printf("%-58s %8.2f   (%s)\n", ("match by id / Perl_regexec_flags, paired, " + n).c_str(), v,
                n.find("scan") != std::string::npos ? "at most 1.15" : "at most 2");
  ratio("match by id / Perl_regexec_flags, 1 KiB scan", "MatchById/scan", "PerlDirect/scan", "at most 1.15");
  ratio("match by id / Perl_regexec_flags, 1 KiB, match at byte 2", "MatchById/early", "PerlDirect/early",
        "at most 2");
  ratio("fresh compile / parse of a cached pattern", "ParseFresh", "ParseCached", "at least 20");
  ratio("substitute all, 1 MiB / 100 KiB", "SubstituteAll/1048576", "SubstituteAll/102400", "near 10");
  ratio("PCRE2 substitute all, 1 MiB / 100 KiB", "Pcre2SubstituteAll/1048576", "Pcre2SubstituteAll/102400",
        "reference");
  ratio("match by id / PCRE2 JIT, 1 KiB scan", "MatchById/scan", "Pcre2MatchJit/scan", "reference");
  ratio("match by id / PCRE2 interpreter, 1 KiB scan", "MatchById/scan", "Pcre2MatchInterp/scan", "reference");
  ratio("substitute all / PCRE2, 1 MiB", "SubstituteAll/1048576", "Pcre2SubstituteAll/1048576", "reference");
  benchmark::Shutdown();
  xq::destroyObject(gExt);
  xqk::shutdown();
  return 0;
}
