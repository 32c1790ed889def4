// A Databricks job followed to its end: the Spark version, the tracking
// URL, the wait with the removal of the job's temporary files, and the
// job's summary.
#include "dbrix_job.h"
#include "dbrix_status.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char kDbfs[] = "com/zov/hadoop/jz/client/DbfsClient";
constexpr char kClient[] = "com/zov/hadoop/jz/client/HdjzClient";
constexpr XQStatus kNoEnvironment = 0xFFFFFFFF;
constexpr char kText[] = "()Ljava/lang/String;";

// Calls a "()Ljava/lang/String;" method of the object; the exception it
// raises is reported and cleared at once, so that nothing is left pending
// for the next call. Null when the method raised or answered null.
jstring callText(const JniModule& m, JNIEnv* env, XQJnl* jnl, jobject obj, jmethodID id, bool* raised) {
  auto s = static_cast<jstring>(env->CallObjectMethod(obj, id));
  *raised = jniReportPending(m, env, jnl);
  if (*raised && s) {
    env->DeleteLocalRef(s);
    s = nullptr;
  }
  return s;
}

// The string's copy in the pool, handed out when it can be had; false when
// the string is null or empty, or the copy cannot be had.
bool handOut(JNIEnv* env, jstring s, XQPool* pool, char** text, uint64_t* length) {
  char* copy = nullptr;
  uint64_t n = 0;
  const XQStatus rc = jniCopyString(env, s, pool, &copy, &n);
  env->ExceptionClear();
  if (rc != 0 || !copy) return false;
  *text = copy;
  *length = n;
  return true;
}

}  // namespace

// The text is copied into the call context's pool. An empty or null text
// hands out null and 0 and fails; a failed call leaves the outputs as they
// were.
XQStatus xqdbrixGetSparkVersion(DbrixExtension* ext, DbrixCallContext* ctx, char** text, uint64_t* length) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniFrameOpen(m, ctx->journal, ctx->classLoader, frame)) return kNoEnvironment;
  JNIEnv* env = frame.env;
  XQStatus result = XQS_UNAVAILABLE;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, "getSparkVersion", kText, false)) {
    bool raised = false;
    jstring s = callText(m, env, ctx->journal, ctx->dbfsClient, id, &raised);
    if (!raised && (!s || env->GetStringUTFLength(s) <= 0)) {
      *text = nullptr;
      *length = 0;
    } else if (!raised && handOut(env, s, ctx->pool, text, length)) {
      result = 0;
    }
    env->DeleteLocalRef(s);
  }
  jniFrameClose(m, frame);
  return result;
}

// A null URL (also from a method that raised, whose report is written)
// hands out null and 0 and gives 0xFFFFFFFF; an empty one hands out null
// and 0 and gives 0.
XQStatus xqdbrixGetTrackingURL(DbrixExtension* ext, DbrixCallContext* ctx, char** text, uint64_t* length) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniFrameOpen(m, ctx->journal, ctx->classLoader, frame)) return kNoEnvironment;
  JNIEnv* env = frame.env;
  XQStatus result = kNoEnvironment;
  *text = nullptr;
  *length = 0;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->clientClass, kClient, "getTrackingURL", kText, false)) {
    bool raised = false;
    if (jstring s = callText(m, env, ctx->journal, ctx->client, id, &raised)) {
      handOut(env, s, ctx->pool, text, length);
      result = 0;
      env->DeleteLocalRef(s);
    }
  }
  jniFrameClose(m, frame);
  return result;
}

namespace {

// Deletes a DBFS file through the client; what it answers is not used, what
// it raises is reported.
void deleteTemporaryFile(const JniModule& m, JNIEnv* env, DbrixCallContext* ctx, const char* path) {
  jmethodID id = jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, "deleteFile", "(Ljava/lang/String;)Z", false);
  if (!id) return;
  jstring p = jniNewString(env, m.pool, path);
  if (!env->ExceptionCheck()) env->CallBooleanMethod(ctx->dbfsClient, id, p);
  jniReportPending(m, env, ctx->journal);
  env->DeleteLocalRef(p);
}

// The temporary files the dispatch wrote for the record, in their order:
// each is deleted unless the job keeps them, its name freed, and the field
// that still holds the name cleared. A path the caller set is not touched.
void removeTemporaryFiles(const JniModule& m, JNIEnv* env, DbrixCallContext* ctx, DbrixRunParameters* rp) {
  StagedNames* staged = stagedNames(rp);
  DbrixKL2BlobParms* p = rp->mainProgram;
  const struct {
    char** name;
    const char** field;
  } files[] = {{&staged->itemStoreFile, p ? &p->itemStoreFile : nullptr},
               {&staged->programFile, p ? &p->programFile : nullptr},
               {&staged->keepListFile, p ? &p->keepListFile : nullptr},
               {&staged->gridParmsFile, &rp->gridParmsFile}};
  for (const auto& f : files) {
    char* name = *f.name;
    if (!name) continue;
    if (!rp->keepTemp) deleteTemporaryFile(m, env, ctx, name);
    if (f.field && *f.field == name) *f.field = nullptr;
    slotFn<PoolFreeFn>(rp->pool, POOL_FREE)(rp->pool, name);
    *f.name = nullptr;
  }
}

}  // namespace

// The job's completion code, or 0xFFFFFFFF when the wait failed; the
// temporary files are removed in either case, but not without a JNI
// environment.
XQStatus xqdbrixWaitForCompletion(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniFrameOpen(m, ctx->journal, ctx->classLoader, frame)) return kNoEnvironment;
  JNIEnv* env = frame.env;
  XQStatus result = kNoEnvironment;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->clientClass, kClient, "waitForCompletion", "()I", false)) {
    const jint code = env->CallIntMethod(ctx->client, id);
    if (!jniReportPending(m, env, ctx->journal)) result = XQStatus(code);
  }
  if (rp) removeTemporaryFiles(m, env, ctx, rp);
  jniFrameClose(m, frame);
  return result;
}

namespace {

// The summary's getters in their order, with the member each fills.
struct TextGetter {
  const char* name;
  char* JobSummary::*text;
  uint64_t JobSummary::*length;
};
constexpr TextGetter kTextGetters[] = {
    {"getJobStatus", &JobSummary::jobStatus, &JobSummary::jobStatusLength},
    {"getJobId", &JobSummary::jobId, &JobSummary::jobIdLength},
    {"getJobName", &JobSummary::jobName, &JobSummary::jobNameLength},
    {"getTrackingURL", &JobSummary::trackingUrl, &JobSummary::trackingUrlLength},
    {"getFailureInfo", &JobSummary::failureInfo, &JobSummary::failureInfoLength},
};
struct CountGetter {
  const char* name;
  int64_t JobSummary::*count;
};
constexpr CountGetter kCountGetters[] = {
    {"getFileSplits", &JobSummary::fileSplits},       {"getInputRecords", &JobSummary::inputRecords},
    {"getInputBytes", &JobSummary::inputBytes},       {"getOutputRecords", &JobSummary::outputRecords},
    {"getOutputBytes", &JobSummary::outputBytes},     {"getTranscodeErrors", &JobSummary::transcodeErrors},
    {"getTruncations", &JobSummary::truncations},
};

// Every getter is tried; none changes the result. A missing getter is
// reported under the job client's class name.
void fillSummary(const JniModule& m, JNIEnv* env, DbrixCallContext* ctx, jobject js, JobSummary* summary) {
  XQJnl* jnl = ctx->journal;
  auto getter = [&](const char* name, const char* signature) {
    return jniMethod(m, env, jnl, ctx->summaryClass, kClient, name, signature, false);
  };
  for (const TextGetter& g : kTextGetters) {
    summary->*g.text = nullptr;
    summary->*g.length = 0;
    jmethodID id = getter(g.name, kText);
    if (!id) continue;
    bool raised = false;
    if (jstring s = callText(m, env, jnl, js, id, &raised)) {
      handOut(env, s, ctx->pool, &(summary->*g.text), &(summary->*g.length));
      env->DeleteLocalRef(s);
    }
  }
  if (jmethodID id = getter("getJobState", "()I")) {
    summary->jobState = env->CallIntMethod(js, id);
    jniReportPending(m, env, jnl);
  }
  for (const CountGetter& g : kCountGetters) {
    if (jmethodID id = getter(g.name, "()J")) {
      summary->*g.count = env->CallLongMethod(js, id);
      jniReportPending(m, env, jnl);
    }
  }
}

}  // namespace

// Fills the record from the job client's summary; the progress fields are
// left as they are. No summary (null) leaves the record untouched.
XQStatus xqdbrixGetJobSummary(DbrixExtension* ext, DbrixCallContext* ctx, JobSummary* summary) {
  if (!summary) return kNoEnvironment;
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniFrameOpen(m, ctx->journal, ctx->classLoader, frame)) return kNoEnvironment;
  JNIEnv* env = frame.env;
  XQStatus result = kNoEnvironment;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->clientClass, kClient, "getJobSummary",
                               "()Lcom/zov/hadoop/jz/client/JobSummary;", false)) {
    jobject js = env->CallObjectMethod(ctx->client, id);
    if (!jniReportPending(m, env, ctx->journal)) {
      result = 0;
      if (js) fillSummary(m, env, ctx, js, summary);
    }
    env->DeleteLocalRef(js);
  }
  jniFrameClose(m, frame);
  return result;
}
