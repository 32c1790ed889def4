// The engine configuration that a call context asks its Java client for once
// and keeps.
#include <cstring>

#include "hdfs.h"
#include "hdfs_java.h"
#include "hdjzcli_status.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

JZConfiguration* stored(const HdjzcliCallContext* ctx) {
  return static_cast<JZConfiguration*>(__atomic_load_n(&ctx->engineConfiguration, __ATOMIC_ACQUIRE));
}

// Publishes the record unless another thread did first; the loser's record
// is freed, so that the context holds exactly one.
void publish(HdjzcliCallContext* ctx, JZConfiguration* record) {
  void* expected = nullptr;
  if (!__atomic_compare_exchange_n(&ctx->engineConfiguration, &expected, static_cast<void*>(record), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    JZText* texts = &record->jzHome;
    for (int i = 0; i < 8; ++i)
      if (texts[i].text) slotFn<PoolFreeFn>(ctx->pool, POOL_FREE)(ctx->pool, texts[i].text);
    slotFn<PoolFreeFn>(ctx->pool, POOL_FREE)(ctx->pool, record);
  }
}

// A text getter: a missing required method journals 0x91FFD803; an optional
// one may be missing without a word.
void fillText(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* method, bool optional,
              JZText* out) {
  if (optional) {
    jmethodID id = env->GetMethodID(ctx->clientClass, method, "()Ljava/lang/String;");
    if (!id) {
      env->ExceptionClear();
      return;
    }
  }
  const HdjzcliCallScope scope{ctx->pool, ctx->journal, ctx->classLoader};
  char* text = nullptr;
  uint64_t length = 0;
  getUTFCharFromJavaStringMethod2(env, ext, scope, ctx->clientClass, ctx->client, method, &text, &length);
  hdjava::reportPending(ext, ctx, env);
  if (text && length > 0) {
    out->text = text;
    out->length = length;
  } else if (text) {
    slotFn<PoolFreeFn>(ctx->pool, POOL_FREE)(ctx->pool, text);
  }
}

void fillNumber(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* method, int32_t* out) {
  jmethodID id = hdjava::clientMethod(ext, ctx, env, method, "()I");
  if (!id) return;
  const jint v = env->CallIntMethod(ctx->client, id);
  if (!hdjava::reportPending(ext, ctx, env)) *out = v;
}

// Loads the configuration and fills a record: the record, or null when the
// configuration could not be loaded or the record had no room.
JZConfiguration* load(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env) {
  jmethodID id = hdjava::clientMethod(ext, ctx, env, "loadJZConfiguration", "()V");
  if (!id) return nullptr;
  env->CallVoidMethod(ctx->client, id);
  if (hdjava::reportPending(ext, ctx, env)) return nullptr;
  auto* r = static_cast<JZConfiguration*>(
      slotFn<PoolAllocFn>(ctx->pool, POOL_ALLOC)(ctx->pool, sizeof(JZConfiguration), POOL_ZERO_FILL));
  if (!r) return nullptr;
  fillText(ext, ctx, env, "getJZHome", false, &r->jzHome);
  fillText(ext, ctx, env, "getXQPath", false, &r->xqPath);
  fillText(ext, ctx, env, "getXQPlaypen", false, &r->xqPlaypen);
  fillText(ext, ctx, env, "getLDPreload", false, &r->ldPreload);
  fillText(ext, ctx, env, "getJZClassPath", false, &r->jzClassPath);
  fillText(ext, ctx, env, "getJZConfigTimestamp", false, &r->jzConfigTimestamp);
  fillText(ext, ctx, env, "getVersionImplementation", true, &r->versionImplementation);
  fillText(ext, ctx, env, "getHdpVersion", true, &r->hdpVersion);
  fillNumber(ext, ctx, env, "getVersion", &r->version);
  fillNumber(ext, ctx, env, "getVersionMajor", &r->versionMajor);
  fillNumber(ext, ctx, env, "getVersionMinor", &r->versionMinor);
  fillNumber(ext, ctx, env, "getVersionDelta", &r->versionDelta);
  return r;
}

}  // namespace

void effectivelyPopulateJZConfiguration(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env) {
  if (stored(ctx)) return;
  if (JZConfiguration* r = load(ext, ctx, env)) publish(ctx, r);
}

XQStatus hdjzcliPopulateJZConfiguration(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  if (stored(ctx)) return 0;
  return hdjava::inFrame(ext, ctx, hdjzcli::ATTACH_FAILED, [&](JNIEnv* env) -> XQStatus {
    if (stored(ctx)) return 0;
    JZConfiguration* r = load(ext, ctx, env);
    if (!r) {
      xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, hdjzcli::CONFIGURATION_NOT_LOADED);
      return hdjzcli::CONFIGURATION_NOT_LOADED;
    }
    publish(ctx, r);
    return 0;
  });
}
