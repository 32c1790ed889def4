// The test for an encoded value, and the class references of call contexts.
#include <cstring>

#include "jni_client.h"
#include "xq/log.h"
#include "xq/utf8.h"

// Returns 1 when the text begins with one of the tags; what follows the tag is not looked at.
int isPasswordEncoded(const char* text) {
  static constexpr const char* kTags[] = {"{ZOV005}", "{ZOV002}", "{ZOV001}", "{ZOV003}", "{ZOV004}", "{ZOV}",
                                          "{BASE64}", "{ZOVCFG}", "{ZOVENC}", "{ZOV011}", "{ZOV012}", "{ZOV013}",
                                          "{ZOV014}", "{ZOV015}", "{ZOV016}", "{ZOV017}"};
  if (!text) return 0;
  for (const char* tag : kTags) {
    const size_t n = std::strlen(tag);
    // The bounded length comes first, so a text shorter than the tag is never compared beyond its
    // terminator.
    if (strnlen(text, n) == n && xqzsu8NormEqual(text, int64_t(n), tag, int64_t(n))) return 1;
  }
  return 0;
}

// The caller owns the returned global reference. A class that is not found is reported to jnl, a
// failed global reference to noRefJnl, and both give null.
jclass jniGlobalClass(const JniModule& m, JNIEnv* env, XQJnl* jnl, const char* name, XQStatus noRef, XQJnl* noRefJnl) {
  jclass local = env->FindClass(name);
  const int length = static_cast<int>(std::strlen(name));
  if (jniReportPending(m, env, jnl) || !local) {
    env->DeleteLocalRef(local);
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->classNotFound, length, name);
    return nullptr;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (!global) {
    env->ExceptionClear();
    xqlStatusToJnl(noRefJnl, XQ_SEV_ERROR, noRef, length, name);
  }
  return global;
}

void jniDeleteGlobal(const JniModule& m, JNIEnv* env, XQJnl* jnl, jobject& ref, XQStatus status, const char* name) {
  if (!ref) return;
  env->DeleteGlobalRef(ref);
  // ref is the caller's own variable, so clearing it makes a second call return at once instead of
  // deleting twice.
  ref = nullptr;
  if (jniReportPending(m, env, jnl))
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, status, static_cast<int>(std::strlen(name)), name);
}
