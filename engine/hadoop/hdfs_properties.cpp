// Copies between the local file system and the cluster, and the Hadoop
// configuration properties of the context's Java client.
#include <cstring>

#include "dbrix_extension.h"
#include "hdfs.h"
#include "hdfs_java.h"
#include "hdjzcli_status.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr int32_t kNoEnvironment = 255;
constexpr char kTwoTexts[] = "(Ljava/lang/String;Ljava/lang/String;)V";

// A void method with two texts, the first made first: true when it ran
// without an exception (which is reported).
bool callWithTwo(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, jmethodID id, const char* first,
                 const char* second) {
  jstring a = hdjava::string(ext, env, first);
  jstring b = a || !first ? hdjava::string(ext, env, second) : nullptr;
  if (!env->ExceptionCheck()) env->CallVoidMethod(ctx->client, id, a, b);
  const bool raised = hdjava::reportPending(ext, ctx, env);
  env->DeleteLocalRef(a);
  env->DeleteLocalRef(b);
  return !raised;
}

using DbrixCopyFn = int32_t (*)(DbrixExtension*, DbrixCallContext*, const char*, const char*);

int32_t copy(HdjzcliExtension* ext, HdjzcliCallContext* ctx, DbrixCopyFn DbrixOps::*slot, const char* method,
             const char* first, const char* second) {
  if (ctx->platform == TARGET_PLATFORM_DATABRICKS) {
    auto* dbrix = reinterpret_cast<DbrixExtension*>(ext->dbrix);
    if (!ctx->databricks) return 0;  // made without a folder list
    return (dbrix->ops.*slot)(dbrix, ctx->databricks, first, second);
  }
  return hdjava::inFrame(ext, ctx, kNoEnvironment, [&](JNIEnv* env) {
    jmethodID id = hdjava::clientMethod(ext, ctx, env, method, kTwoTexts);
    return id && callWithTwo(ext, ctx, env, id, first, second) ? 1 : 0;
  });
}

}  // namespace

int32_t hdjzcliCopyFromLocalFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* local,
                                 const char* target) {
  return copy(ext, ctx, &DbrixOps::copyFileFromLocal, "copyFromLocalFile", local, target);
}

int32_t hdjzcliCopyToLocalFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* first,
                               const char* second) {
  return copy(ext, ctx, &DbrixOps::copyFileToLocal, "copyToLocalFile", first, second);
}

// Properties are added through the Java client on every platform.
int32_t hdjzcliAddConfigProperty(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* name,
                                 const char* value) {
  if (!name || !value) return 0;
  return hdjava::inFrame(ext, ctx, kNoEnvironment, [&](JNIEnv* env) {
    jmethodID id = hdjava::clientMethod(ext, ctx, env, "addConfigProperty", kTwoTexts);
    return id && callWithTwo(ext, ctx, env, id, name, value) ? 1 : 0;
  });
}

// A node that throws is reported and the walk goes on.
int32_t hdjzcliAddConfigPropertyList(HdjzcliExtension* ext, HdjzcliCallContext* ctx, ConfigPropertyNode* first) {
  if (!first) return 0;
  return hdjava::inFrame(ext, ctx, kNoEnvironment, [&](JNIEnv* env) {
    jmethodID id = hdjava::clientMethod(ext, ctx, env, "addConfigProperty", kTwoTexts);
    if (!id) return 0;
    for (const ConfigPropertyNode* node = first; node; node = node->next)
      if (node->name && node->value) callWithTwo(ext, ctx, env, id, node->name, node->value);
    return 1;
  });
}

XQStatus effectivelyGetConfigProperty(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* name,
                                      char** value, uint64_t* length) {
  if (!name) return 0;
  jmethodID id = hdjava::clientMethod(ext, ctx, env, "getConfigProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  if (!id) return hdjzcli::CONFIG_PROPERTY_FAILED;
  jstring n = hdjava::string(ext, env, name);
  auto text = static_cast<jstring>(n ? env->CallObjectMethod(ctx->client, id, n) : nullptr);
  env->DeleteLocalRef(n);
  if (hdjava::reportPending(ext, ctx, env) || !n) {
    env->DeleteLocalRef(text);
    return hdjzcli::CONFIG_PROPERTY_FAILED;
  }
  XQStatus rc = 0;
  const jsize bytes = text ? env->GetStringUTFLength(text) : 0;
  if (bytes <= 0) {
    *value = nullptr;
    *length = 0;
  } else {
    char* copy = nullptr;
    uint64_t copied = 0;
    if (jniCopyString(env, text, ctx->pool, &copy, &copied) != 0 || !copy) {
      env->ExceptionClear();
      rc = hdjzcli::CONFIG_PROPERTY_FAILED;
    } else {
      *value = copy;
      *length = copied;
    }
  }
  env->DeleteLocalRef(text);
  return rc;
}

// Failures are returned, not journaled: a null name, no JNI environment (its
// 0x91FFD811 is the frame's), a missing method or a Java exception.
XQStatus hdjzcliGetConfigProperty(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* name, char** value,
                                  uint64_t* length) {
  if (ctx->platform == TARGET_PLATFORM_DATABRICKS) {
    auto* dbrix = reinterpret_cast<DbrixExtension*>(ext->dbrix);
    if (!ctx->databricks) return XQS_UNAVAILABLE;  // made without a folder list
    return dbrix->ops.getConfigProperty(dbrix, ctx->databricks, name, value, length);
  }
  if (!name) return hdjzcli::CONFIG_PROPERTY_FAILED;
  return hdjava::inFrame(ext, ctx, hdjzcli::CONFIG_PROPERTY_FAILED, [&](JNIEnv* env) {
    return effectivelyGetConfigProperty(ext, ctx, env, name, value, length);
  });
}
