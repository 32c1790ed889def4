// What the module's files share beside its extension object.
#pragma once

#include "dbrix_extension.h"

// The module as the JNI common layer sees it, and its statuses there.
JniModule jniModuleOf(const DbrixExtension* ext);
const JniStatusFamily& dbrixStatusFamily();

// The report of a throwable and its causes to the journal.
void printJavaExceptions(DbrixExtension* ext, JNIEnv* env, jthrowable throwable, XQJnl* jnl);

extern "C" {
XQ_EXPORT extern const JNIStdCBFP databricksJNIStdCBFP;
// Opens (type 1) or flushes (type 2) a capture of Java output into the
// journal, with the module's transcoder cache.
XQ_EXPORT int32_t setjstdout(DbrixExtension* ext, JNIEnv* env, XQJnl* jnl, int32_t type);
}
