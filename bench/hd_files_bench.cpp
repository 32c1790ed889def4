// The per-call cost of a JNI round trip through the Hadoop client, against
// the bare JNI call of the same Java method in the same run, with the Java
// stand-ins' call recording off on both sides and a VM without -Xcheck:jni:
// - hdjzcliIsFileExist on a Java-back-end context, on a thread that is
//   attached already, against NewStringUTF, CallBooleanMethod of
//   HdjzClient.isExist (its method id looked up once), ExceptionCheck and
//   DeleteLocalRef;
// - the same on an unattached thread, where the module attaches and
//   detaches, against AttachCurrentThread, the call and DetachCurrentThread;
// - hdjzcliIsFileExist on a Databricks context (forwarded to the Databricks
//   client), against the bare call of DbfsClient.isExist.
// Each ratio (module time / bare time) should be at most 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbrix_context.h"
#include "hdjzcli_extension.h"
#include "hd_bench_boot.h"
#include "ratio_reporter.h"
#include "xqk/host.h"

using namespace xq;
namespace fs = std::filesystem;

namespace {

XQHndlp gH;
HdjzcliExtension* gHd;
HdjzcliCallContext* gJava;
HdjzcliCallContext* gDbrix;
constexpr char kPath[] = "/bench/file";

JNIEnv* attach() {
  JNIEnv* env = nullptr;
  gHd->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
  return env;
}
void detach() { gHd->vm->DetachCurrentThread(); }

// The bare call on a thread with an environment.
bool bareIsExist(JNIEnv* env, jobject client, jmethodID id) {
  jstring s = env->NewStringUTF(kPath);
  const jboolean b = env->CallBooleanMethod(client, id, s);
  const bool raised = env->ExceptionCheck();
  env->DeleteLocalRef(s);
  return !raised && b;
}

void BM_ModuleAttached(benchmark::State& state) {
  attach();
  for (auto _ : state) benchmark::DoNotOptimize(gHd->ops.isFileExist(gHd, gJava, kPath));
  detach();
}

void BM_BareAttached(benchmark::State& state) {
  JNIEnv* env = attach();
  jmethodID id = env->GetMethodID(gJava->clientClass, "isExist", "(Ljava/lang/String;)Z");
  for (auto _ : state) benchmark::DoNotOptimize(bareIsExist(env, gJava->client, id));
  detach();
}

void BM_ModuleUnattached(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gHd->ops.isFileExist(gHd, gJava, kPath));
}

void BM_BareUnattached(benchmark::State& state) {
  JNIEnv* env = attach();
  jmethodID id = env->GetMethodID(gJava->clientClass, "isExist", "(Ljava/lang/String;)Z");
  detach();
  for (auto _ : state) {
    env = attach();
    benchmark::DoNotOptimize(bareIsExist(env, gJava->client, id));
    detach();
  }
}

void BM_ModuleDatabricks(benchmark::State& state) {
  attach();
  for (auto _ : state) benchmark::DoNotOptimize(gHd->ops.isFileExist(gHd, gDbrix, kPath));
  detach();
}

void BM_BareDatabricks(benchmark::State& state) {
  JNIEnv* env = attach();
  jmethodID id = env->GetMethodID(gDbrix->databricks->dbfsClass, "isExist", "(Ljava/lang/String;)Z");
  for (auto _ : state) benchmark::DoNotOptimize(bareIsExist(env, gDbrix->databricks->dbfsClient, id));
  detach();
}

void fastest(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true)->Apply(
      [](benchmark::internal::Benchmark* x) { fastestOf(x); });
}
BENCHMARK(BM_BareAttached)->Apply(fastest);
BENCHMARK(BM_ModuleAttached)->Apply(fastest);
BENCHMARK(BM_BareUnattached)->Apply(fastest);
BENCHMARK(BM_ModuleUnattached)->Apply(fastest);
BENCHMARK(BM_BareDatabricks)->Apply(fastest);
BENCHMARK(BM_ModuleDatabricks)->Apply(fastest);

void setRecording(bool on) {
  JNIEnv* env = attach();
  jclass c = env->FindClass("com/zov/xq/test/TestControl");
  env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "setRecording", "(Z)V"), jboolean(on));
  env->DeleteLocalRef(c);
  detach();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path work = fs::temp_directory_path() / ("hd_files_bench_" + std::to_string(getpid()));
  for (const char* d : {"hdfs/bench", "dbfs/bench", "jars"}) fs::create_directories(work / d);
  setenv("XQ_HDFS_ROOT", (work / "hdfs").c_str(), 1);
  setenv("XQ_DBFS_ROOT", (work / "dbfs").c_str(), 1);
  gHd = bootHadoopClient(&gH, "-Xms128m -Xmx256m");
  if (!gHd) return 1;
  CallContextParms p{};
  p.module = gHd;
  p.platform = TARGET_PLATFORM_HADOOP;
  gJava = gHd->ops.createCallContext3(&p);
  const std::string jars = (work / "jars").string();
  p.platform = TARGET_PLATFORM_DATABRICKS;
  p.jarFolders = jars.c_str();
  p.jobManagementUrl = "https://adb.example";
  p.authToken = "dapi-bench";
  gDbrix = gHd->ops.createCallContext3(&p);
  if (!gJava || !gDbrix || !gDbrix->databricks) {
    std::fprintf(stderr, "no call contexts\n");
    return 1;
  }
  setRecording(false);
  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nModule time / bare time (at most 1.5 wanted):\n");
  for (const char* side : {"Attached", "Unattached", "Databricks"}) {
    const double bare = reporter.time(std::string("BM_Bare") + side), ours = reporter.time(std::string("BM_Module") + side);
    if (bare > 0 && ours > 0) std::printf("  %-11s %5.2f  (bare %.2f us, module %.2f us)\n", side, ours / bare, bare, ours);
  }
  gHd->ops.destroyCallContext(gHd, gDbrix);
  gHd->ops.destroyCallContext(gHd, gJava);
  xq::destroyObject(gHd);
  fs::remove_all(work);
  return 0;
}
