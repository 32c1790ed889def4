// The option vectors handed to Java: a java.util.Vector of strings and the
// builders that append one option each.
#include <cstring>

#include "jni_client.h"
#include "xq/log.h"
#include "xq/utf8num.h"

using namespace xq;

namespace {

constexpr char kVector[] = "java/util/Vector";

XQNumberServices* numbers(XQLocale* enUS) { return reinterpret_cast<XQNumberServices*>(enUS); }

}  // namespace

// The record keeps cls and vector as local references, so it serves only the thread of env, and
// only while their local frame is open.
ArgumentVectorMetadata* jniCreateArgumentVector(const JniModule& m, void* module, JNIEnv* env, XQJnl* jnl,
                                               XQPool* pool) {
  jclass cls = env->FindClass(kVector);
  jobject vector = nullptr;
  jmethodID add = nullptr;
  // The report comes first because it also clears the exception, which JNI requires before most
  // further calls.
  if (jniReportPending(m, env, jnl) || !cls) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->classNotFound, int(sizeof kVector - 1), kVector);
  } else if (jmethodID make = jniMethod(m, env, jnl, cls, kVector, "<init>", "()V", false)) {
    vector = env->NewObject(cls, make);
    if (jniReportPending(m, env, jnl)) vector = nullptr;
    if (vector) add = jniMethod(m, env, jnl, cls, kVector, "add", "(Ljava/lang/Object;)Z", false);
  }
  // add is set only when the class, constructor, vector and method lookup all succeeded, so this
  // one test covers the earlier steps and nothing is allocated after a failure.
  auto* rec = add ? static_cast<ArgumentVectorMetadata*>(
                        slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(ArgumentVectorMetadata), POOL_ZERO_FILL))
                  : nullptr;
  if (!rec) {
    env->DeleteLocalRef(vector);
    env->DeleteLocalRef(cls);
    return nullptr;
  }
  *rec = {module, env, cls, vector, add, jnl};
  return rec;
}

// Returns 0 when the element went in and 1 otherwise; an exception raised while making the string
// or adding it is reported to jnl and cleared here.
int jniAppendArgument(const JniModule& m, ArgumentVectorMetadata* rec, XQJnl* jnl, const char* text) {
  JNIEnv* env = rec->env;
  jstring s = jniNewString(env, m.pool, text);
  jboolean added = JNI_FALSE;
  if (s && !env->ExceptionCheck()) added = env->CallBooleanMethod(rec->vector, rec->add, s);
  const bool raised = jniReportPending(m, env, jnl);
  env->DeleteLocalRef(s);
  return raised || !added ? 1 : 0;
}

// A null or empty value leaves the option out as well and counts as success.
int jniAddStringArgument(const JniModule& m, ArgumentVectorMetadata* rec, const char* option, const char* value) {
  if (!value || !*value) return 0;
  if (jniAppendArgument(m, rec, rec->journal, option) != 0) return 1;
  return jniAppendArgument(m, rec, rec->journal, value);
}

int jniAddBooleanArgument(const JniModule& m, ArgumentVectorMetadata* rec, const char* option) {
  return jniAppendArgument(m, rec, m.journal, option);
}

// A value outside lowest to highest is left out and still returns 0: with bounds 1 and 100, 0
// appends nothing, while 100 appends the option and then its text.
int jniAddIntegerArgument(const JniModule& m, XQLocale* enUS, ArgumentVectorMetadata* rec, const char* option,
                          int32_t value, int32_t lowest, int32_t highest) {
  if (value < lowest || value > highest) return 0;
  char text[11] = {};
  int64_t length = 0;
  const int32_t zero = value == 0;
  if (xqzsu8IntFormat(numbers(enUS), value, zero, zero, 0, text, 10, &length) != 0 || length <= 0) return 0;
  text[length] = 0;
  return jniAddStringArgument(m, rec, option, text);
}

int jniAddIntegerMaxArgument(const JniModule& m, XQLocale* enUS, ArgumentVectorMetadata* rec, const char* option,
                             int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, and the 21st byte holds the
  // terminator.
  char text[21] = {};
  int64_t length = 0;
  const int32_t zero = value == 0;
  if (xqzsu8IntmaxFormat(numbers(enUS), value, zero, zero, 0, text, 20, &length) != 0 || length <= 0) return 0;
  text[length] = 0;
  return jniAddStringArgument(m, rec, option, text);
}
