// The engine's continuous session through a context's SparkClient: its
// start with the session's settings, the query whether it runs, programs
// run in it, the client's version and the stop. The start and the program
// run capture what Java prints: it reaches the context's journal when the
// context traces, and always after a failure.
#include "spark.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char kDefaultLanguage[] = "SCALA";

// The session setters in the order they are looked up, each with the
// field of the block it hands over; they are called in another order.
struct SessionSetterRow {
  const char* name;
  int32_t JZCSParameters::*value;
};
constexpr SessionSetterRow kSessionSetterRows[kSessionSetters] = {
    {"setSparkDriverCores", &JZCSParameters::driverCores},
    {"setSparkDriverMemory", &JZCSParameters::driverMemory},
    {"setSparkExecutorCores", &JZCSParameters::executorCores},
    {"setSparkExecutorMemory", &JZCSParameters::executorMemory},
    {"setSparkExecutorInstances", &JZCSParameters::executorInstances},
    {"setSparkCoresPerTask", &JZCSParameters::coresPerTask},
    {"setJZCSTimeout", &JZCSParameters::sessionTimeout},
};
// The order of the calls, as rows of kSessionSetterRows.
constexpr int kSessionCallOrder[kSessionSetters] = {0, 1, 3, 2, 4, 5, 6};

// The seven setters into the context's slots; the first that is missing
// ends the look-up with its slot null.
bool findSparkClientJZCSMethods(SparkCallContext* ctx, JNIEnv* env) {
  for (int i = 0; i < kSessionSetters; ++i) {
    ctx->sessionSetters[i] = sparkMethod(ctx, env, kSessionSetterRows[i].name, "(I)V", false);
    if (!ctx->sessionSetters[i]) return false;
  }
  return true;
}

// A text a Java string holds, copied into the pool: null and 0 for a null or
// empty one, or when the copy cannot be had.
void copyReply(JNIEnv* env, jstring reply, XQPool* pool, char** text, uint64_t* length) {
  if (jniCopyString(env, reply, pool, text, length) == XQS_UNAVAILABLE) env->ExceptionClear();
}

// Steps 2 to 7 of the start: true when startSparkJZ answered, with its
// reply. Each call is checked for an exception: the first is reported and
// fails the start.
bool startSession(SparkCallContext* ctx, JNIEnv* env, const JZCSParameters* block, jstring* reply) {
  if (!findSparkClientJZCSMethods(ctx, env)) return false;
  for (int row : kSessionCallOrder) {
    const int32_t value = block->*kSessionSetterRows[row].value;
    if (value <= 0) continue;
    env->CallVoidMethod(ctx->sparkClient, ctx->sessionSetters[row], jint(value));
    if (sparkReport(ctx, env)) return false;
  }
  if (block->customPropertyCount > 0 && block->customProperties) {
    // Without the method the properties are skipped and the start goes on.
    if (jmethodID set = sparkMethod(ctx, env, "setCustomProperty", "(Ljava/lang/String;)V", false)) {
      for (uint64_t i = 0; i < block->customPropertyCount; ++i) {
        const char* property = block->customProperties[i];
        if (!property) continue;
        jstring s = sparkString(ctx, env, property);
        if (s) env->CallVoidMethod(ctx->sparkClient, set, s);
        env->DeleteLocalRef(s);
        if (sparkReport(ctx, env)) return false;
      }
    }
  }
  // The older build starts without telling the client to trace.
  if (ctx->traceOn && !kOlderBuild) {
    jmethodID trace = sparkMethod(ctx, env, "setTraceOn", "()V", false);
    if (!trace) return false;
    env->CallVoidMethod(ctx->sparkClient, trace);
    if (sparkReport(ctx, env)) return false;
  }
  jmethodID start = sparkMethod(ctx, env, "startSparkJZ", "()Ljava/lang/String;", false);
  if (!start) return false;
  *reply = static_cast<jstring>(env->CallObjectMethod(ctx->sparkClient, start));
  return !sparkReport(ctx, env);
}

// A static method's text, copied into the context's pool: 0, or
// kSparkFailed when the method is missing, raises or answers null.
XQStatus staticText(SparkCallContext* ctx, JNIEnv* env, const char* name, char** text, uint64_t* length) {
  jmethodID method = sparkMethod(ctx, env, name, "()Ljava/lang/String;", true);
  *text = nullptr;
  *length = 0;
  if (!method) return kSparkFailed;
  auto reply = static_cast<jstring>(env->CallStaticObjectMethod(ctx->sparkClientClass, method));
  if (sparkReport(ctx, env) || !reply) return kSparkFailed;
  copyReply(env, reply, ctx->pool, text, length);
  return 0;
}

}  // namespace

JZCSParameters* xqsjzcliCreateJZCSParameters(SparkCallContext* ctx) {
  if (!ctx) return nullptr;
  SparkExtension* ext = ctx->client;
  XQHndlp h = ext->kernel;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, ext->journal,
                                                         "XQSJZCLI SparkJZCS Parameters Memory Pool");
  if (!pool) return nullptr;
  auto* block = static_cast<JZCSParameters*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(JZCSParameters), POOL_ZERO_FILL));
  if (!block) {
    destroyObject(pool);
    return nullptr;
  }
  block->pool = pool;
  block->callContext = ctx;
  return block;
}

void xqsjzcliDestroyJZCSParameters(JZCSParameters* block) {
  if (block && block->pool) destroyObject(block->pool);  // frees the block and its texts
}

XQStatus xqsjzcliStartJZ(JZCSParameters* block, char** text, uint64_t* length) {
  if (!block || !block->callContext || !text || !length) return kSparkFailed;
  SparkCallContext* ctx = block->callContext;
  SparkFrame frame(ctx);
  if (!frame) return kSparkFailed;
  JNIEnv* env = frame.env();
  sparkCapture(ctx, env, JSETOUT_BEGIN, nullptr);
  jstring reply = nullptr;
  if (!startSession(ctx, env, block, &reply)) {
    sparkCapture(ctx, env, JSETOUT_FLUSH, ctx->journal);
    return kSparkFailed;
  }
  copyReply(env, reply, block->pool, text, length);
  sparkCapture(ctx, env, JSETOUT_FLUSH, ctx->traceOn ? ctx->journal : nullptr);
  return 0;
}

XQStatus xqsjzcliStopJZ(SparkCallContext* ctx) {
  if (!ctx) return kSparkFailed;
  SparkFrame frame(ctx);
  if (!frame) return kSparkFailed;
  JNIEnv* env = frame.env();
  jmethodID stop = sparkMethod(ctx, env, "stopSparkJZ", "()V", false);
  if (!stop) return kSparkFailed;
  env->CallVoidMethod(ctx->sparkClient, stop);
  return sparkReport(ctx, env) ? kSparkFailed : 0;
}

uint8_t xqsjzcliIsJZStarted(SparkCallContext* ctx) {
  if (!ctx) return 0;
  SparkFrame frame(ctx);
  if (!frame) return 0;
  JNIEnv* env = frame.env();
  jmethodID isStarted = sparkMethod(ctx, env, "isJZStarted", "()Z", true);
  if (!isStarted) return 0;
  const jboolean started = env->CallStaticBooleanMethod(ctx->sparkClientClass, isStarted);
  return !sparkReport(ctx, env) && started == JNI_TRUE ? 1 : 0;
}

XQStatus xqsjzcliExecuteProgram(SparkCallContext* ctx, const char* program, const char* language, uint8_t isFile) {
  if (!program) return XQSJZCLI_E_MISSINGPROGRAM;
  if (!ctx) return XQS_INVALID;
  SparkFrame frame(ctx);
  if (!frame) return XQSJZCLI_E_ATTACHTHREAD;
  JNIEnv* env = frame.env();
  sparkCapture(ctx, env, JSETOUT_BEGIN, nullptr);
  jstring programText = sparkString(ctx, env, program);
  jstring languageText = programText ? sparkString(ctx, env, language ? language : kDefaultLanguage) : nullptr;
  XQStatus result = XQSJZCLI_E_EXECUTEPROGRAMERROR;
  if (!languageText) {
    sparkReport(ctx, env);  // Java had no room for the texts
  } else if (jmethodID run = sparkMethod(ctx, env, isFile ? "executeProgramFile" : "executeProgram",
                                         "(Ljava/lang/String;Ljava/lang/String;)I", false)) {
    const jint answer = env->CallIntMethod(ctx->sparkClient, run, programText, languageText);
    if (!sparkReport(ctx, env) && answer == 0) {
      sparkCapture(ctx, env, JSETOUT_FLUSH, ctx->traceOn ? ctx->journal : nullptr);
      return 0;
    }
    // The failure's own text, line by line.
    if (jmethodID last = sparkMethod(ctx, env, "getLastExecutionMessage", "()Ljava/lang/String;", true)) {
      auto message = static_cast<jstring>(env->CallStaticObjectMethod(ctx->sparkClientClass, last));
      sparkReport(ctx, env);
      sparkJournalText(ctx, env, message);
    }
  } else {
    result = XQSJZCLI_E_METHODNOTFOUND;
  }
  sparkCapture(ctx, env, JSETOUT_FLUSH, ctx->journal);
  return result;
}

XQStatus xqsjzcliGetJZVersion(SparkCallContext* ctx, char** text, uint64_t* length) {
  if (!ctx || !text || !length) return kSparkFailed;
  SparkFrame frame(ctx);
  if (!frame) return kSparkFailed;
  return staticText(ctx, frame.env(), "getVersion", text, length);
}
