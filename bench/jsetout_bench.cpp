// The Java output capture: Java prints n lines of 80 bytes, and one flush
// (jsetout type 2) takes them, cuts them and writes each to a journal, for n
// of 1,000, 10,000 and 100,000. The cost per line must not grow with n (the
// line buffer is reused). Beside it, a plain loop in the same run cuts the
// same bytes with memchr and transcodes each line with the same transcoder,
// with no journal; the program prints the per-line times of both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xq/nls.h"
#include "xqjni.h"
#include "xqjsetout.h"
#include "xqk/host.h"

using namespace xq;

namespace {

JNIEnv* gEnv;
XQPool* gPool;
XQJnl* gJournal;
XQTranscoder* gCache;
jclass gControl;
jmethodID gPrintFirst, gCreate;
jclass gClient;

const JNIStdCBFP kCallbacks = {jniStdCBGetPipeline, jniStdCBProcessLine};

std::string linesOf(int64_t n) {
  std::string line(80, 'x');
  for (int i = 0; i < 80; ++i) line[size_t(i)] = char('a' + i % 26);
  line += '\n';
  std::string all;
  all.reserve(size_t(n) * line.size());
  for (int64_t i = 0; i < n; ++i) all += line;
  return all;
}

// Has Java print the bytes into the collector (outside the timer).
void javaPrints(const std::string& bytes) {
  jbyteArray array = gEnv->NewByteArray(jsize(bytes.size()));
  gEnv->SetByteArrayRegion(array, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
  jstring method = gEnv->NewStringUTF("createHdjzClient");
  gEnv->CallStaticVoidMethod(gControl, gPrintFirst, method, array);
  gEnv->DeleteLocalRef(gEnv->CallStaticObjectMethod(gClient, gCreate));
  if (gEnv->ExceptionCheck()) gEnv->ExceptionDescribe();
  gEnv->DeleteLocalRef(method);
  gEnv->DeleteLocalRef(array);
}

// The flush; with the second argument 0 the lines are cut, transcoded and
// handed to the callback with no journal, which drops them: the layer's
// share without the stand-in kernel's journal, which keeps every line.
void BM_Flush(benchmark::State& state) {
  const std::string bytes = linesOf(state.range(0));
  JNIStdCBContext ctx{&kCallbacks, 0, XQ_ENC_UTF8, gPool, nullptr, state.range(1) ? gJournal : nullptr, &gCache};
  for (auto _ : state) {
    state.PauseTiming();
    xqk::clearCaptures();
    jsetout(gEnv, &ctx, JSETOUT_BEGIN);
    javaPrints(bytes);
    state.ResumeTiming();
    jsetout(gEnv, &ctx, JSETOUT_FLUSH);
  }
  state.counters["ns/line"] =
      benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The same bytes cut with memchr and each line transcoded into one buffer.
void BM_PlainLoop(benchmark::State& state) {
  const std::string bytes = linesOf(state.range(0));
  std::vector<XQChar> buffer(512);
  XQTranscoder* tp = gCache;
  int64_t total = 0;
  for (auto _ : state) {
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    while (at < end) {
      const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
      const char* stop = lf ? lf : end;
      int64_t written = 0;
      tp->transcode(tp, at, stop - at, buffer.data(), int64_t(buffer.size() * 4), &written, nullptr);
      total += written;
      at = stop + 1;
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["ns/line"] =
      benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The fastest of five repetitions: the machine the benchmarks run on is
// seldom quiet.
BENCHMARK(BM_Flush)->ArgsProduct({{1000, 10000, 100000}, {1, 0}})->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->Apply([](benchmark::internal::Benchmark* b) { fastestOf(b); });
BENCHMARK(BM_PlainLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->Apply([](benchmark::internal::Benchmark* b) { fastestOf(b); });

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  XQHndlp h = xqk::boot();
  xqextent(h);
  xqk::armFaultSignals();
  xqk::keepLogEvents(false);
  const std::string options = std::string("(-Dfile.encoding=UTF-8 -Djava.class.path=") + XQ_JAR_ROOT +
                              "/lib/base/xqjava.jar -Xms512m -Xmx512m)";
  service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, reinterpret_cast<const XQChar*>(U"XQJNI.JREOPTIONS"), 16, 1,
                                               NV_POINTER, options.data(), options.size(), 0, 0);
  auto* jni = reinterpret_cast<XQJniExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(U"xqjni"), 5, nullptr));
  JavaVM* vm = jni ? jni->javaVM(jni, nullptr, nullptr, 1) : nullptr;
  if (!vm || vm->AttachCurrentThread(reinterpret_cast<void**>(&gEnv), nullptr) != JNI_OK) {
    std::fprintf(stderr, "no Java VM\n");
    return 1;
  }
  gPool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "bench pool");
  gJournal = service<JnlCreateFn>(h, K_JNL_CREATE)(h, &jnlParms, nullptr, "captured");
  gControl = gEnv->FindClass("com/zov/xq/test/TestControl");
  gPrintFirst = gEnv->GetStaticMethodID(gControl, "printFirst", "(Ljava/lang/String;[B)V");
  gEnv->CallStaticVoidMethod(gControl, gEnv->GetStaticMethodID(gControl, "setRecording", "(Z)V"), JNI_FALSE);
  gClient = gEnv->FindClass("com/zov/hadoop/jz/client/HdjzClient");
  gCreate = gEnv->GetStaticMethodID(gClient, "createHdjzClient", "()Lcom/zov/hadoop/jz/client/HdjzClient;");
  // The transcoder the flush makes and caches, made once up front for both.
  JNIStdCBContext ctx{&kCallbacks, 0, XQ_ENC_UTF8, gPool, nullptr, gJournal, &gCache};
  XQTranscoder* tp = nullptr;
  jniStdCBGetPipeline(&ctx, XQ_ENC_UTF8, &tp);

  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nPer line (ns): flush into a journal / flush, lines dropped / plain memchr and transcode loop\n");
  auto perLine = [&](const std::string& name, const char* n) { return reporter.time(name) * 1000.0 / std::stod(n); };
  for (const char* n : {"1000", "10000", "100000"}) {
    std::printf("  %7s lines: %8.1f / %8.1f / %8.1f\n", n, perLine(std::string("BM_Flush/") + n + "/1", n),
                perLine(std::string("BM_Flush/") + n + "/0", n), perLine(std::string("BM_PlainLoop/") + n, n));
  }
  for (const char* journal : {"1", "0"}) {
    const double growth = perLine(std::string("BM_Flush/100000/") + journal, "100000") /
                          perLine(std::string("BM_Flush/1000/") + journal, "1000");
    std::printf("  per-line cost at 100,000 / at 1,000, %s: %.2f (within 1.20 wanted)\n",
                *journal == '1' ? "into the journal" : "lines dropped", growth);
  }
  xq::destroyObject(gCache);
  return 0;
}
