// The Hadoop client's view of the JNI call frame, its exception report and
// its text operations.
#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr JniStatusFamily kCodes = {
    hdjzcli::TOSTRING_NULL,    hdjzcli::CLASS_NOT_FOUND,        hdjzcli::METHOD_NOT_FOUND,
    hdjzcli::DETACH_FAILED,    hdjzcli::ATTACH_FAILED,          hdjzcli::NO_JAR_ROOT,
    hdjzcli::NO_MEMORY_FOR_OPTIONS, hdjzcli::JRE_OPTIONS_NOT_STORED, hdjzcli::JNI_NOT_LOADED,
    hdjzcli::NO_JAVA_VM,       hdjzcli::JAVA_SETUP_FAILED,      hdjzcli::TRACKER_FAILED,
};

// Transcodes into a zero-filled block of the pool: 0 with the block and the
// bytes written, else the transcoder's status (or 0x803FC002) and no block.
XQStatus transcodeInto(XQTranscoder* tp, XQPool* pool, const void* text, uint64_t bytes, size_t room, void** out,
                       uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  void* block = slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, room, POOL_ZERO_FILL);
  if (!block) return XQS_NOMEM;
  int64_t written = 0;
  const XQStatus rc = tp->transcode(tp, text, int64_t(bytes), block, int64_t(room), &written, nullptr);
  if (rc != 0) {
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
    return rc;
  }
  *out = block;
  *outLength = uint64_t(written);
  return 0;
}

}  // namespace

const JniStatusFamily& hdjzcliStatusFamily() { return kCodes; }

JniModule jniModuleOf(const HdjzcliExtension* ext) {
  return {ext->jni, ext->vm, ext->pool, ext->journal, ext->toXQChar, &kCodes};
}

void printJavaExceptions(HdjzcliExtension* ext, JNIEnv* env, jthrowable throwable, XQJnl* jnl) {
  jniPrintJavaExceptions(jniModuleOf(ext), env, throwable, jnl);
}

int32_t getUTFCharFromJavaStringMethod2(JNIEnv* env, HdjzcliExtension* ext, const HdjzcliCallScope& ctx, jclass cls,
                                        jobject obj, const char* method, char** out, uint64_t* outLength) {
  return jniStringMethod(jniModuleOf(ext), env, ctx.journal, ctx.pool, cls, obj, method,
                         "com/zov/hadoop/jz/client/HdjzClient", out, outLength);
}

// One byte a character and one more: text whose UTF-8 form is longer fails
// with the transcoder's status.
XQStatus hdjzcliTranscodeXQCharToChar(HdjzcliExtension* ext, XQPool* pool, const XQChar* text, uint64_t bytes,
                                      char** out, uint64_t* outLength) {
  void* block = nullptr;
  const XQStatus rc = transcodeInto(ext->fromXQChar, pool, text, bytes, bytes / 4 + 1, &block, outLength);
  *out = static_cast<char*>(block);
  return rc;
}

XQStatus hdjzcliTranscodeCharToXQChar(HdjzcliExtension* ext, XQPool* pool, const char* text, uint64_t bytes,
                                      XQChar** out, uint64_t* outLength) {
  void* block = nullptr;
  const XQStatus rc = transcodeInto(ext->toXQChar, pool, text, bytes, bytes ? 4 * bytes : 4, &block, outLength);
  *out = static_cast<XQChar*>(block);
  return rc;
}
