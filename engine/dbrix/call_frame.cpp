// The Databricks client's view of the JNI call frame, its exception report
// and its capture of Java output.
#include "dbrix.h"
#include "dbrix_status.h"

namespace {

// The values are matched to JniStatusFamily's fields by position, so their order must follow that
// type. The constant has static storage, which lets jniModuleOf hand out its address.
constexpr JniStatusFamily kCodes = {
    dbrix::TOSTRING_NULL,         dbrix::CLASS_NOT_FOUND,        dbrix::METHOD_NOT_FOUND,
    dbrix::DETACH_FAILED,         dbrix::ATTACH_FAILED,          dbrix::NO_JAR_ROOT,
    dbrix::NO_MEMORY_FOR_OPTIONS, dbrix::JRE_OPTIONS_NOT_STORED, dbrix::JNI_NOT_LOADED,
    dbrix::NO_JAVA_VM,            dbrix::JAVA_SETUP_FAILED,      dbrix::TRACKER_FAILED,
};

}  // namespace

const JniStatusFamily& dbrixStatusFamily() { return kCodes; }

// Built anew on each call, so it carries the pointers ext holds at that moment.
JniModule jniModuleOf(const DbrixExtension* ext) {
  return {ext->jni, ext->vm, ext->pool, ext->journal, ext->toXQChar, &kCodes};
}

void printJavaExceptions(DbrixExtension* ext, JNIEnv* env, jthrowable throwable, XQJnl* jnl) {
  jniPrintJavaExceptions(jniModuleOf(ext), env, throwable, jnl);
}

extern "C" {

const JNIStdCBFP databricksJNIStdCBFP = {jniStdCBGetPipeline, jniStdCBProcessLine};

// ctx lives on this stack frame; it takes the caller's journal, not the one in ext.
int32_t setjstdout(DbrixExtension* ext, JNIEnv* env, XQJnl* jnl, int32_t type) {
  JNIStdCBContext ctx{&databricksJNIStdCBFP, 0, XQ_ENC_UTF8, ext->pool, nullptr, jnl, &ext->outputTranscoder};
  return jsetout(env, &ctx, type);
}

}  // extern "C"
