// Calls of the context's HdjzClient object with one path.
#include "hdfs_java.h"

namespace hdjava {

int32_t booleanOfPath(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* method,
                      const char* path) {
  jmethodID id = clientMethod(ext, ctx, env, method, "(Ljava/lang/String;)Z");
  if (!id) return 0;
  jstring p = string(ext, env, path);
  jboolean answer = JNI_FALSE;
  // Skipped when the path is null or its string could not be made; the answer then stays false.
  if (p) answer = env->CallBooleanMethod(ctx->client, id, p);
  const bool raised = reportPending(ext, ctx, env);
  env->DeleteLocalRef(p);
  // A caller cannot tell a false answer from a failed call, since both give 0.
  return !raised && answer == JNI_TRUE ? 1 : 0;
}

int64_t sizeOfPath(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path) {
  jmethodID id = clientMethod(ext, ctx, env, "getFileSize", "(Ljava/lang/String;)J");
  if (!id) return -1;
  jstring p = string(ext, env, path);
  jlong size = -1;
  if (p) size = env->CallLongMethod(ctx->client, id, p);
  const bool raised = reportPending(ext, ctx, env);
  env->DeleteLocalRef(p);
  // A null path raises nothing, so p is tested as well. An empty file has size 0, which keeps -1
  // free to mean failure.
  return raised || !p ? -1 : int64_t(size);
}

}  // namespace hdjava
