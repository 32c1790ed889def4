// Queries and settings on a context's SparkClient: dataset metadata, custom
// properties, the last job's tracking URL and the wait for its end.
#include <cstring>

#include "spark.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Reaches a context's SparkClient through JNI to query it and change its settings. Each public
// function checks its pointers, opens a SparkFrame for the JNIEnv, finds the Java method with
// sparkMethod and calls it on the client object or, for a static method, on its class. A Java
// exception is dealt with before the result is used and ends as a status or a 0. Output pointers
// are nulled before the look-up, so a later failure leaves them empty.
constexpr char kMetadataObjectName[] = "XQSJZCLI getDatasetMetadata";

// Hands one property to setCustomPropertyKV: false (journaled) when it
// could not be.
bool setProperty(SparkCallContext* ctx, JNIEnv* env, const char* key, const char* value) {
  jstring k = sparkString(ctx, env, key);
  jstring v = k ? sparkString(ctx, env, value) : nullptr;
  bool set = false;
  if (v) {
    jmethodID method = sparkMethod(ctx, env, "setCustomPropertyKV", "(Ljava/lang/String;Ljava/lang/String;)V", false);
    if (method) env->CallVoidMethod(ctx->sparkClient, method, k, v);
    set = method != nullptr;
  }
  // One check covers the two strings, the look-up and the call. `set` is already true once the
  // method was found, even if Java threw, so a reported exception turns it back to false.
  if (sparkReport(ctx, env)) set = false;
  env->DeleteLocalRef(k);
  env->DeleteLocalRef(v);
  return set;
}

// The metadata bytes as a metadata object: 0 with the object, else the
// status (journaled to the module journal).
XQStatus metadataObject(SparkCallContext* ctx, const char* xml, jsize length, XQHdmdObject** out) {
  SparkExtension* ext = ctx->client;
  const uint32_t zero = 0;
  XQHdmdObject* object = ext->hdmd->create(ext->hdmd, &zero, ctx->journal, kMetadataObjectName);
  if (!object) {
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_XQEHDMDCREATE);
    return XQSJZCLI_E_XQEHDMDCREATE;
  }
  // The import reads bytes that the caller releases only after this function returns. `*out` is
  // written after a successful import alone, so a failure leaves it null.
  if (object->importXml(object, xml, uint32_t(length), ctx->journal) != 0) {
    destroyObject(object);  // never handed out
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_XQEHDMDIMPORT);
    return XQSJZCLI_E_XQEHDMDIMPORT;
  }
  *out = object;
  return 0;
}

}  // namespace

XQStatus xqsjzcliGetDatasetMetadata(SparkCallContext* ctx, const char* path, int32_t option, XQHdmdObject** out) {
  if (!ctx || !out) return XQS_INVALID;
  SparkFrame frame(ctx);
  if (!frame) return XQSJZCLI_E_ATTACHTHREAD;
  JNIEnv* env = frame.env();
  *out = nullptr;
  jstring javaPath = sparkString(ctx, env, path);
  // A null path goes to Java as null and is no error; only a path that was given and got no string
  // is.
  if (path && !javaPath) {
    sparkReport(ctx, env);  // Java had no room for the path
    return XQS_NOMEM;
  }
  jmethodID method = sparkMethod(ctx, env, "getDatasetMetadata", "(Ljava/lang/String;I)[B", true);
  if (!method) return XQSJZCLI_E_METHODNOTFOUND;
  auto bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(ctx->sparkClientClass, method, javaPath, option));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();  // not reported: the status says it
    xqlStatusToJnl(ctx->client->journal, XQ_SEV_ERROR, XQSJZCLI_E_CALLGETDATASETMETADATA);
    return XQSJZCLI_E_CALLGETDATASETMETADATA;
  }
  // A null array and an empty one both count as no dataset, and this status is returned without a
  // journal entry.
  const jsize length = bytes ? env->GetArrayLength(bytes) : 0;
  if (length <= 0) return XQSJZCLI_E_DATASETNOTFOUND;
  jbyte* xml = env->GetByteArrayElements(bytes, nullptr);
  if (!xml) {
    env->ExceptionClear();
    xqlStatusToJnl(ctx->client->journal, XQ_SEV_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  const XQStatus rc = metadataObject(ctx, reinterpret_cast<const char*>(xml), length, out);
  // JNI_ABORT frees the elements without copying them back, as the XML was only read.
  env->ReleaseByteArrayElements(bytes, xml, JNI_ABORT);
  return rc;
}

uint8_t xqsjzcliSetCustomProperty(SparkCallContext* ctx, const char* key, const char* value) {
  if (!ctx || !key || !value) return 0;
  SparkFrame frame(ctx);
  return frame && setProperty(ctx, frame.env(), key, value) ? 1 : 0;
}

uint8_t xqsjzcliSetCustomPropertyList(SparkCallContext* ctx, const CustomPropertyNode* first) {
  if (!ctx || !first) return 0;
  SparkFrame frame(ctx);
  if (!frame) return 0;
  // One property that cannot be set does not stop the rest, and the result does not tell of it:
  // three nodes with a null value in the second make two calls and still give 1.
  for (const CustomPropertyNode* node = first; node; node = node->next)
    if (node->key && node->value) setProperty(ctx, frame.env(), node->key, node->value);
  return 1;
}

XQStatus xqsjzcliGetTrackingURL(SparkCallContext* ctx, char** url, uint64_t* length) {
  if (!ctx || !url || !length) return kSparkFailed;
  SparkFrame frame(ctx);
  if (!frame) return kSparkFailed;
  JNIEnv* env = frame.env();
  *url = nullptr;
  *length = 0;
  jmethodID method = sparkMethod(ctx, env, "getTrackingURL", "()Ljava/lang/String;", false);
  if (!method) return kSparkFailed;
  auto text = static_cast<jstring>(env->CallObjectMethod(ctx->sparkClient, method));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();  // the URL's absence tells it
    return kSparkFailed;
  }
  if (!text) return kSparkFailed;
  // A copy that cannot be had leaves no URL, and the call succeeds.
  if (jniCopyString(env, text, ctx->pool, url, length) == XQS_UNAVAILABLE) env->ExceptionClear();
  return 0;
}

uint8_t xqsjzcliWaitForCompletion(SparkCallContext* ctx) {
  if (!ctx) return 0;
  SparkFrame frame(ctx);
  if (!frame) return 0;
  JNIEnv* env = frame.env();
  jmethodID wait = sparkMethod(ctx, env, "waitForCompletion", "()Z", false);
  if (!wait) return 0;
  const bool succeeded = env->CallBooleanMethod(ctx->sparkClient, wait) == JNI_TRUE;
  // The boolean means nothing when Java threw, so the exception is looked at first.
  if (sparkReport(ctx, env)) return 0;
  if (succeeded) return 1;
  if (jmethodID last = sparkMethod(ctx, env, "getLastExecutionMessage", "()Ljava/lang/String;", true)) {
    auto message = static_cast<jstring>(env->CallStaticObjectMethod(ctx->sparkClientClass, last));
    // An exception must be gone before the text is journaled, since JNI allows few calls while one
    // is pending.
    sparkReport(ctx, env);
    sparkJournalText(ctx, env, message);
  }
  return 0;
}
