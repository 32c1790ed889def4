// The Java side of the file, property, metadata and configuration
// operations: a frame around a call on the context's HdjzClient object, and
// the calls with one path.
#pragma once

#include <jni.h>

#include "hdjzcli.h"
#include "xqjsetout.h"

namespace hdjava {

inline constexpr char kClient[] = "com/zov/hadoop/jz/client/HdjzClient";

// Runs body(env) in a JNI frame on the context's class loader: its result,
// or `noEnvironment` after 0x91FFD811 to the context's journal when the
// thread could not be attached (then nothing is detached).
template <class R, class Body>
R inFrame(HdjzcliExtension* ext, HdjzcliCallContext* ctx, R noEnvironment, Body body) {
  return jniCall(jniModuleOf(ext), ctx->journal, ctx->classLoader, noEnvironment, body);
}

// A method of the context's HdjzClient class, looked up at every call; null
// after the report of a pending exception and 0x91FFD803 with its name.
inline jmethodID clientMethod(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* name,
                              const char* signature) {
  return jniMethod(jniModuleOf(ext), env, ctx->journal, ctx->clientClass, kClient, name, signature, false);
}

// When an exception is pending: reports it to the context's journal and
// clears it (true).
inline bool reportPending(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env) {
  return jniReportPending(jniModuleOf(ext), env, ctx->journal);
}

// A Java string of UTF-8 text (null for null); null with an exception
// pending when it cannot be made.
inline jstring string(HdjzcliExtension* ext, JNIEnv* env, const char* text) {
  return text ? jniNewString(env, ext->pool, text) : nullptr;
}

// The boolean method "(Ljava/lang/String;)Z" of the path: 1 true, 0 false,
// missing or raised (reported).
int32_t booleanOfPath(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* method,
                      const char* path);
// getFileSize of the path: the Java long, -1 when missing or raised.
int64_t sizeOfPath(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path);

}  // namespace hdjava
