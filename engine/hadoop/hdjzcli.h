// What the module's files share beside its extension object.
#pragma once

#include "hdjzcli_extension.h"

// The module as the JNI common layer sees it, and its statuses there.
JniModule jniModuleOf(const HdjzcliExtension* ext);
const JniStatusFamily& hdjzcliStatusFamily();

// The report of a throwable and its causes to the journal.
void printJavaExceptions(HdjzcliExtension* ext, JNIEnv* env, jthrowable throwable, XQJnl* jnl);

// What a frame reads of a call context: its pool, journal and class loader.
struct HdjzcliCallScope {
  XQPool* pool;
  XQJnl* journal;
  jobject loader;
};
// Calls the object's "()Ljava/lang/String;" method and copies its text into
// the context's pool: 0 (null and 0 for no text) or -1.
int32_t getUTFCharFromJavaStringMethod2(JNIEnv* env, HdjzcliExtension* ext, const HdjzcliCallScope& ctx, jclass cls,
                                        jobject obj, const char* method, char** out, uint64_t* outLength);

XQStatus hdjzcliTranscodeXQCharToChar(HdjzcliExtension* ext, XQPool* pool, const XQChar* text, uint64_t bytes,
                                      char** out, uint64_t* outLength);
XQStatus hdjzcliTranscodeCharToXQChar(HdjzcliExtension* ext, XQPool* pool, const char* text, uint64_t bytes,
                                      XQChar** out, uint64_t* outLength);

extern "C" {
XQ_EXPORT extern const JNIStdCBFP hadoopJNIStdCBFP;
// Opens (type 1) or flushes (type 2) a capture of Java output into the
// journal, with the module's transcoder cache.
XQ_EXPORT int32_t setjstdout(HdjzcliExtension* ext, JNIEnv* env, XQJnl* jnl, int32_t type);
}
