// The Spark client on the JNI common layer: its statuses there, the frame of
// its operations, method look-ups, the exception report and the capture of
// Java output with the client's pipeline callbacks.
#include "spark.h"

namespace {

constexpr JniStatusFamily kCodes = {
    XQSJZCLI_E_EXCEPTIONSTRING, XQSJZCLI_E_CLASSNOTFOUND,          XQSJZCLI_E_METHODNOTFOUND,
    XQSJZCLI_E_DETACHTHREAD,    XQSJZCLI_E_ATTACHTHREAD,           XQSJZCLI_E_ZOVJARROOTNOTSET,
    XQSJZCLI_E_NOMEM_JREOPTIONS, XQSJZCLI_E_SETJREOPTIONSNAMESPACE, XQSJZCLI_E_LOADXQJNI,
    XQSJZCLI_E_EMBEDDEDJVM,     XQSJZCLI_E_INITIXQJNI,             XQSJZCLI_E_CREATERESOURCETRACKER,
};

// The pipeline callbacks under the names this client gives them.
XQStatus jniStdCallBackGetPipeline(JNIStdCBContext* ctx, int32_t encoding, XQTranscoder** out) {
  return jniStdCBGetPipeline(ctx, encoding, out);
}
void jniStdCallBackProcessLine(JNIStdCBContext* ctx, int32_t level, const void* text, int64_t length) {
  jniStdCBProcessLine(ctx, level, text, length);
}
const JNIStdCBFP kSparkCallbacks = {jniStdCallBackGetPipeline, jniStdCallBackProcessLine};

}  // namespace

const JniStatusFamily& sparkStatusFamily() { return kCodes; }

JniModule sparkModule(const SparkExtension* ext) {
  return {ext->jni, ext->vm, ext->pool, ext->journal, ext->toXQChar, &kCodes, ext->jni};
}

SparkFrame::SparkFrame(SparkCallContext* ctx) : ctx_(ctx) {
  if (!jniFrameOpen(sparkModule(ctx->client), ctx->journal, ctx->classLoader, frame_)) frame_.env = nullptr;
}

SparkFrame::~SparkFrame() { close(); }

bool SparkFrame::close() { return jniFrameClose(sparkModule(ctx_->client), frame_); }

jmethodID sparkMethod(SparkCallContext* ctx, JNIEnv* env, const char* name, const char* signature, bool isStatic) {
  return jniMethod(sparkModule(ctx->client), env, ctx->journal, ctx->sparkClientClass, kSparkClientClass, name,
                   signature, isStatic);
}

bool sparkReport(SparkCallContext* ctx, JNIEnv* env) {
  return jniReportPending(sparkModule(ctx->client), env, ctx->journal);
}

jstring sparkString(SparkCallContext* ctx, JNIEnv* env, const char* text) {
  return jniNewString(env, ctx->pool, text);
}

void sparkCapture(SparkCallContext* ctx, JNIEnv* env, int32_t type, XQJnl* jnl) {
  SparkExtension* ext = ctx->client;
  JNIStdCBContext capture{&kSparkCallbacks, 0, XQ_ENC_UTF8, ext->pool, nullptr, jnl, &ext->outputPipeline};
  jsetout(env, &capture, type);  // its answer is not looked at
}

void sparkJournalText(SparkCallContext* ctx, JNIEnv* env, jstring text) {
  jniJournalText(sparkModule(ctx->client), env, text, ctx->journal);
}
