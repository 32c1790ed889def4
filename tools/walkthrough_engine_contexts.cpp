// Walkthrough of the engine clients' call contexts: a Hadoop context with an
// encoded password, jar folders and a configuration path, its loader and the
// class path xqjni received; a Databricks-platform context with its
// Databricks context; a filled run parameter record turned into the job's
// option vector (the option list's code is linked into the host program,
// since no table operation reaches it before the job dispatch does); and
// everything destroyed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hdjzcli_extension.h"
#include "run_parameters.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

namespace fs = std::filesystem;

std::string text(const char* s) { return s ? std::string("\"") + s + "\"" : "(null)"; }

// The elements of a java.util.Vector, joined by blanks.
std::string joined(JNIEnv* env, jobject vector) {
  jclass cls = env->FindClass("java/util/Vector");
  jmethodID size = env->GetMethodID(cls, "size", "()I");
  jmethodID get = env->GetMethodID(cls, "get", "(I)Ljava/lang/Object;");
  std::string out;
  for (jint i = 0, n = env->CallIntMethod(vector, size); i < n; ++i) {
    auto s = static_cast<jstring>(env->CallObjectMethod(vector, get, i));
    const char* chars = env->GetStringUTFChars(s, nullptr);
    out += (i ? " " : "") + std::string(chars);
    env->ReleaseStringUTFChars(s, chars);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(cls);
  return out;
}

int runContexts(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* hd = loadExtension<HdjzcliExtension>(h, U"zovjzcli_hd", jnl);
  show("load zovjzcli_hd", hd ? "loaded" : "(null)", "loaded");
  if (!hd) return failures + 1;
  const fs::path jars = fs::temp_directory_path() / ("xqhost_jars_" + std::to_string(getpid()));
  fs::create_directories(jars);
  for (const char* name : {"engine.jar", "Extra.JAR", "readme.txt"}) std::ofstream(jars / name) << "x";
  const std::string folders = jars.string();

  // "{ZOV005}" and base64 of "s3cret": xqsecure gives the password back.
  CallContextParms p{};
  p.module = hd;
  p.userName = "analyst";
  p.password = "{ZOV005}czNjcmV0";
  p.jarFolders = folders.c_str();
  p.configurationPath = "/etc/hadoop/conf";
  p.platform = TARGET_PLATFORM_HADOOP;
  HdjzcliCallContext* ctx = hd->ops.createCallContext3(&p);
  show("43: a Hadoop call context", ctx ? "made" : "(null)", "made");
  if (!ctx) {
    xq::destroyObject(hd);
    fs::remove_all(jars);
    return failures + 1;
  }
  show("its folder list", text(ctx->folderList), text(("/etc/hadoop/conf:" + folders).c_str()));
  show("its loader's name (the configuration path)", text(ctx->configurationPath), "\"/etc/hadoop/conf\"");
  const char* paths[64];
  const int64_t n = hd->jni->steering->classPaths(paths, 64);
  const char* rootVariable = std::getenv("ZOV_JAR_ROOT");
  const std::string root = rootVariable ? rootVariable : XQ_JAR_ROOT;
  show("the class path xqjni received", n > 0 ? paths[std::min<int64_t>(n, 64) - 1] : "(none)",
       folders + ":" + folders + "/Extra.JAR:" + folders + "/engine.jar::" + root + "/lib/base:" + root +
           "/lib/base/xqjava.jar:");
  show("the password, decoded", ctx->password ? "\"" + std::string(ctx->password) + "\"" : "(null)", "\"s3cret\"");

  CallContextParms d = p;
  d.platform = TARGET_PLATFORM_DATABRICKS;
  d.journal = nullptr;
  d.jobManagementUrl = "https://adb.example/api";
  HdjzcliCallContext* dbx = hd->ops.createCallContext3(&d);
  show("43: a Databricks-platform context", dbx ? "made" : "(null)", "made");
  show("with its Databricks call context", dbx && dbx->databricks ? "made" : "(none)", "made");

  RunParameters* rp = hd->ops.createRunParameters(hd);
  show("6: run parameters", rp ? "made" : "(null)", "made");
  JavaVM* vm = hd->vm;
  JNIEnv* env = nullptr;
  if (rp && vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
    static const char* const params[] = {"mapreduce.job.queuename=analytics"};
    rp->inputSchemaName = "sales";
    rp->inputTableName = "orders";
    rp->outputFile = "/out/scored";
    rp->jobType = 2;
    rp->traceOn = 1;
    rp->overwrite = 1;
    rp->platformName = "spark";
    rp->parameterList = params;
    rp->parameterCount = 1;
    rp->resourceManagement->rmtimeout = 600;
    env->PushLocalFrame(32);
    ArgumentVectorMetadata* rec = createArgumentVectorMetadata(hd, ctx, env);
    // The stand-in client answers null for the system's name unless told;
    // an empty answer is not sent.
    jclass control = env->FindClass("com/zov/xq/test/TestControl");
    jmethodID empty = env->GetStaticMethodID(control, "returnEmpty", "(Ljava/lang/String;)V");
    for (const char* method : {"getOsName", "getOsArchitecture"})
      env->CallStaticVoidMethod(control, empty, env->NewStringUTF(method));
    const bool failed = !rec || createJobSubmissionArgumentVector(hd, ctx, env, rec, rp);
    show("the job's option vector", failed ? "(failed)" : joined(env, rec->vector),
         "-sn sales -it orders -od /out/scored -confpath /etc/hadoop/conf -cnbo 1 -type 2 -oft 0 -rmtimeout 600 "
         "-t 10 -f -spark -p mapreduce.job.queuename=analytics -epwd {ZOV005}czNjcmV0");
    env->PopLocalFrame(nullptr);
    vm->DetachCurrentThread();
  }
  hd->ops.destroyRunParameters(hd, rp);
  hd->ops.destroyCallContext(hd, dbx);
  hd->ops.destroyCallContext(hd, ctx);
  show("5: both contexts destroyed", "done", "done");
  xq::destroyObject(hd);
  fs::remove_all(jars);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Engine clients' call contexts and job options", runContexts, 73);
