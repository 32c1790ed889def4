// Speed of the UTF conversions and of UTF-8 counting and validation on
// 1 MiB of ASCII text and 1 MiB of mixed text (Latin, Cyrillic, CJK, emoji),
// against ICU's conversion between UTF-8 and UTF-32 and its plain U8_NEXT and
// U8_APPEND loops, and against simdjson's AVX2 ("haswell") UTF-8 validation
// of the same text, in the same run (simdjson is a reference of this program
// only). Prints the ratios at the end (reference time / our time, so a ratio
// of 1 or more means at least as fast).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "ratio_reporter.h"
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "xq/utf.h"
#include "xq/utf8.h"

namespace {

// The exact size of the ASCII text and the upper limit of the mixed one, which is cut at its end.
constexpr size_t TEXT_BYTES = 1 << 20;

// Appends one code point as 1 to 4 bytes; 0x430, for example, becomes D0 B0 and k ends at 2. The
// macro checks neither the code point nor the room, so callers must pass valid code points, as
// mixedText does.
void appendCp(std::string& s, uint32_t cp) {
  char b[4];
  int32_t k = 0;
  U8_APPEND_UNSAFE(b, k, cp);
  s.append(b, static_cast<size_t>(k));
}

// Words of 1 to 9 letters with one separator after each, the same on each run because the seed is
// fixed.
std::string asciiText() {
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < TEXT_BYTES) {
    const int word = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < word; ++i) s += static_cast<char>('a' + rng() % 26);
    // A blank in 11 cases of 12, otherwise a newline or a comma with equal chance.
    s += rng() % 12 ? ' ' : rng() % 2 ? '\n' : ',';
  }
  // The last word can overshoot by up to 9 bytes. Cutting anywhere is harmless here, as each
  // character is one byte.
  s.resize(TEXT_BYTES);
  return s;
}

// Words in runs of one script, as real documents have them.
std::string mixedText() {
  std::mt19937 rng(2);
  std::string s;
  while (s.size() < TEXT_BYTES) {
    // One draw for a run of 1 to 6 words: 8 of 20 values choose Latin, 5 Cyrillic, 5 CJK and 2
    // emoji. These are shares of runs, not of bytes, since the scripts take from 1 to 4 bytes a
    // character.
    const unsigned script = rng() % 20;
    const int words = 1 + static_cast<int>(rng() % 6);
    for (int w = 0; w < words; ++w) {
      const int letters = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < letters; ++i) {
        if (script < 8) {  // Latin with some accented letters
          // One letter in eight is from U+00E0 to U+00FE and takes two bytes, which breaks up the
          // ASCII stretches.
          if (rng() % 8 == 0)
            appendCp(s, 0xE0 + rng() % 0x1F);
          else
            s += static_cast<char>('a' + rng() % 26);
        } else if (script < 13) {
          appendCp(s, 0x430 + rng() % 32);  // Cyrillic
        } else if (script < 18) {
          // U+4E00 to U+9DFF, three bytes each. The range stays below the surrogates at U+D800,
          // which would make the text invalid UTF-8.
          appendCp(s, 0x4E00 + rng() % 0x5000);  // CJK
        } else {
          appendCp(s, 0x1F600 + rng() % 0x50);  // emoji
        }
      }
      s += ' ';
    }
  }
  // The text has at least TEXT_BYTES bytes by now, and a plain cut there could split a character
  // and leave invalid UTF-8 at the end. The length therefore comes from UTF8_BLENB.
  s.resize(static_cast<size_t>(UTF8_BLENB(s.data(), static_cast<int64_t>(TEXT_BYTES))));
  return s;
}

// The first call builds both texts, whichever is asked for. Index 0 is ASCII and 1 is mixed, as in
// XQ_BENCH_BOTH.
const std::string& text(int which) {
  static const std::string ascii = asciiText(), mixed = mixedText();
  return which ? mixed : ascii;
}

// The text as XQChar, converted once and kept. The returned reference stays good because a filled
// vector is not resized again.
const std::vector<XQChar>& units(int which) {
  static std::vector<XQChar> u[2];
  if (u[which].empty()) {
    const std::string& t = text(which);
    // One unit for each byte is the most that can be needed, as a character takes at least one
    // byte. The size is cut back below to what was written.
    u[which].resize(t.size());
    int64_t w = 0;
    ConvertToUTF32(t.data(), static_cast<int64_t>(t.size()), u[which].data(),
                   static_cast<int64_t>(u[which].size() * 4), &w, UTF8_UTF32, COPY_UTF32_SWAP);
    // w counts bytes, so a quarter of it is the number of units.
    u[which].resize(static_cast<size_t>(w / 4));
  }
  return u[which];
}

// Counts the UTF-8 size of the text in both directions, also where the input is XQChar, so that
// the throughput figures of one text can be compared.
void setBytes(benchmark::State& state, int which) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(which).size()));
}

// ---------------------------------------------------------------------------
// Ours

void ToXQChar(benchmark::State& state, int which) {
  const std::string& t = text(which);
  // Enough for pure ASCII, the worst case of one unit per byte. It is allocated outside the loop
  // and so not timed.
  std::vector<XQChar> out(t.size());
  for (auto _ : state) {
    int64_t w = 0;
    benchmark::DoNotOptimize(ConvertToUTF32(t.data(), static_cast<int64_t>(t.size()), out.data(),
                                            static_cast<int64_t>(out.size() * 4), &w, UTF8_UTF32, COPY_UTF32_SWAP));
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, which);
}

void FromXQChar(benchmark::State& state, int which) {
  const std::vector<XQChar>& u = units(which);
  // Exactly the size of the original text, which converting its units back gives again.
  std::string out(text(which).size(), '\0');
  for (auto _ : state) {
    int64_t w = 0;
    // The source length is in bytes here, hence the factor of 4, whereas the UTF-8 length
    // functions below take a number of units.
    benchmark::DoNotOptimize(ConvertFromUTF32(u.data(), static_cast<int64_t>(u.size() * 4), out.data(),
                                              static_cast<int64_t>(out.size()), &w, UTF32_UTF8, COPY_UTF32b_SWAP));
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, which);
}

void NumChars(benchmark::State& state, int which) {
  const std::string& t = text(which);
  for (auto _ : state) benchmark::DoNotOptimize(xqzsu8NumChars(t.data(), static_cast<int64_t>(t.size())));
  setBytes(state, which);
}

void Validate(benchmark::State& state, int which) {
  const std::string& t = text(which);
  for (auto _ : state) benchmark::DoNotOptimize(xqzsu8ValidChars(t.data(), static_cast<int64_t>(t.size()), nullptr));
  setBytes(state, which);
}

// Validation by one vector variant, chosen by name: the run-time choice is
// the widest one the processor has, and these show the others beside it.
void ValidateVariant(benchmark::State& state, int which, const char* name) {
  const xq::utf::Utf8Variant* variant = nullptr;
  // Taken by reference because the address of the match is kept after the loop; a copy would be
  // gone by then.
  for (const auto& v : xq::utf::utf8VectorVariants)
    if (std::string(v.name) == name) variant = &v;
  // A name that is not in the table and a variant that the processor cannot run end alike: the run
  // is skipped and its ratio not printed.
  if (!variant || !variant->supported()) {
    state.SkipWithError("not on this processor");
    return;
  }
  const std::string& t = text(which);
  for (auto _ : state)
    benchmark::DoNotOptimize(xq::utf::validChars(*variant->kernels, t.data(), static_cast<int64_t>(t.size()), nullptr));
  setBytes(state, which);
}
// These wrappers give each variant a function name of its own, from which the macro forms names
// such as "ValidateAvx2/ascii".
void ValidateAvx2(benchmark::State& state, int which) { ValidateVariant(state, which, "avx2"); }
void ValidateAvx512(benchmark::State& state, int which) { ValidateVariant(state, which, "avx512"); }

// The UTF-8 size of the XQChar form of the text, through the exported entry.
void Utf8Len(benchmark::State& state, int which) {
  const std::vector<XQChar>& u = units(which);
  for (auto _ : state) benchmark::DoNotOptimize(GET_UTF8_LEN_FROM_XQCHAR(u.data(), static_cast<int64_t>(u.size())));
  setBytes(state, which);
}

void Utf8LenGeneric(benchmark::State& state, int which) {
  const std::vector<XQChar>& u = units(which);
  for (auto _ : state) benchmark::DoNotOptimize(xq::utf::utf8LenGeneric(u.data(), static_cast<int64_t>(u.size())));
  setBytes(state, which);
}

void Utf8LenAvx2(benchmark::State& state, int which) {
  // Asked before the direct call below, which makes no choice by processor as a dispatching entry
  // would.
  if (!xq::utf::avx2Supported()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const std::vector<XQChar>& u = units(which);
  for (auto _ : state) benchmark::DoNotOptimize(xq::utf::utf8LenAvx2(u.data(), static_cast<int64_t>(u.size())));
  setBytes(state, which);
}

// ---------------------------------------------------------------------------
// ICU: its converters between UTF-8 and UTF-32LE (the reference), and, for
// information, its UTF-8 macros in a loop.

void icuConvert(benchmark::State& state, int which, bool toUtf32) {
  // The converters are opened once, outside the loop, so that the timing covers conversion alone.
  UErrorCode err = U_ZERO_ERROR;
  UConverter* utf8 = ucnv_open("UTF-8", &err);
  UConverter* utf32 = ucnv_open("UTF-32LE", &err);
  const std::string& t = text(which);
  const std::vector<XQChar>& u = units(which);
  // UTF-32 takes at most 4 bytes for each byte of UTF-8, so the larger direction fits, with 16
  // bytes to spare.
  std::vector<char> out(t.size() * 4 + 16);
  // ucnv_convertEx goes through UTF-16, in pieces that fit this buffer.
  UChar pivot[1024];
  for (auto _ : state) {
    // ucnv_convertEx advances the pivot, source and target pointers, so each iteration must set
    // them back to the start.
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    char* target = out.data();
    const char* source = toUtf32 ? t.data() : reinterpret_cast<const char*>(u.data());
    const char* sourceEnd = source + (toUtf32 ? t.size() : u.size() * 4);
    // ICU functions return at once when they are given an error code that already holds a failure,
    // so a stale one would turn the next conversion into nothing.
    err = U_ZERO_ERROR;
    // The target converter comes before the source converter. The two true arguments reset both
    // and flush at the end, since the whole text is passed in one call.
    ucnv_convertEx(toUtf32 ? utf32 : utf8, toUtf32 ? utf8 : utf32, &target, out.data() + out.size(), &source,
                   sourceEnd, pivot, &pivotSource, &pivotTarget, pivot + 1024, true, true, &err);
    if (U_FAILURE(err)) state.SkipWithError(u_errorName(err));
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(utf8);
  ucnv_close(utf32);
  setBytes(state, which);
}

void IcuToUtf32(benchmark::State& state, int which) { icuConvert(state, which, true); }
void IcuFromUtf32(benchmark::State& state, int which) { icuConvert(state, which, false); }

void IcuMacroToUtf32(benchmark::State& state, int which) {
  const std::string& t = text(which);
  std::vector<XQChar> out(t.size());
  const int32_t n = static_cast<int32_t>(t.size());
  for (auto _ : state) {
    int32_t i = 0, k = 0;
    while (i < n) {
      UChar32 c;
      U8_NEXT(t.data(), i, n, c);
      // U8_NEXT moves i past 1 to 4 bytes and gives a negative value for an ill-formed sequence,
      // which becomes U+FFFD, the replacement character.
      out[static_cast<size_t>(k++)] = c < 0 ? 0xFFFD : static_cast<XQChar>(c);
    }
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, which);
}

void IcuMacroFromUtf32(benchmark::State& state, int which) {
  const std::vector<XQChar>& u = units(which);
  std::string out(text(which).size() + 4, '\0');
  for (auto _ : state) {
    int32_t k = 0;
    UBool bad = false;
    // Unlike the unsafe form in appendCp, U8_APPEND checks the room and the code point and sets
    // bad on failure. Using bad after the loop keeps the compiler from removing those checks.
    for (XQChar c : u) U8_APPEND(out.data(), k, static_cast<int32_t>(out.size()), static_cast<UChar32>(c), bad);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(bad);
  }
  setBytes(state, which);
}

// simdjson's validation by its AVX2 implementation, chosen by name.
void SimdjsonValidate(benchmark::State& state, int which) {
  // Asked for by name, since simdjson would otherwise pick the best implementation for the
  // processor, which may be a wider one. The result is null when this one was not built in.
  const simdjson::implementation* haswell = simdjson::get_available_implementations()["haswell"];
  if (!haswell || !haswell->supported_by_runtime_system()) {
    state.SkipWithError("simdjson has no usable haswell implementation here");
    return;
  }
  const std::string& t = text(which);
  for (auto _ : state) benchmark::DoNotOptimize(haswell->validate_utf8(t.data(), t.size()));
  setBytes(state, which);
}

// Registers "fn/ascii" with index 0 and "fn/mixed" with index 1; main builds the same names to
// find the times.
#define XQ_BENCH_BOTH(fn)                     \
  BENCHMARK_CAPTURE(fn, ascii, 0)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(fn, mixed, 1)->Unit(benchmark::kMicrosecond)

XQ_BENCH_BOTH(ToXQChar);
XQ_BENCH_BOTH(IcuToUtf32);
XQ_BENCH_BOTH(IcuMacroToUtf32);
XQ_BENCH_BOTH(FromXQChar);
XQ_BENCH_BOTH(IcuFromUtf32);
XQ_BENCH_BOTH(IcuMacroFromUtf32);
XQ_BENCH_BOTH(NumChars);
XQ_BENCH_BOTH(Validate);
XQ_BENCH_BOTH(ValidateAvx2);
XQ_BENCH_BOTH(ValidateAvx512);
XQ_BENCH_BOTH(SimdjsonValidate);
XQ_BENCH_BOTH(Utf8Len);
XQ_BENCH_BOTH(Utf8LenGeneric);
XQ_BENCH_BOTH(Utf8LenAvx2);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const std::string& reference, const std::string& ours) {
    reporter.printRatio(reference, ours, 28);
  };
  std::printf("\nRatios (reference time / our time):\n");
  // A pair with a skipped or filtered side prints nothing, so the list is shorter on processors
  // without AVX2 or AVX-512.
  for (const char* which : {"ascii", "mixed"}) {
    const std::string w = which;
    ratio("IcuToUtf32/" + w, "ToXQChar/" + w);
    ratio("IcuFromUtf32/" + w, "FromXQChar/" + w);
    // For counting and validation the ICU reference is a full conversion, which also writes its
    // output, so these two ratios compare unequal work.
    ratio("IcuToUtf32/" + w, "NumChars/" + w);
    ratio("IcuToUtf32/" + w, "Validate/" + w);
    ratio("IcuMacroToUtf32/" + w, "ToXQChar/" + w);
    ratio("IcuMacroFromUtf32/" + w, "FromXQChar/" + w);
    ratio("Utf8LenGeneric/" + w, "Utf8LenAvx2/" + w);
    ratio("SimdjsonValidate/" + w, "Validate/" + w);
    ratio("SimdjsonValidate/" + w, "ValidateAvx2/" + w);
    ratio("SimdjsonValidate/" + w, "ValidateAvx512/" + w);
    // The last two set counting and length measurement against validation of the same text:
    // different tasks, compared by the time each needs.
    ratio("SimdjsonValidate/" + w, "NumChars/" + w);
    ratio("SimdjsonValidate/" + w, "Utf8Len/" + w);
  }
  benchmark::Shutdown();
  return 0;
}
