// The JNI call frame and the report of Java exceptions.
#include <cstring>

#include "xq/log.h"
#include "xq/status.h"
#include "xqjsetout.h"

using namespace xq;

namespace {

constexpr jint kVersion = JNI_VERSION_10;
constexpr char kThrowable[] = "java/lang/Throwable";

// A text insert: its byte length, then the text.
int insertLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// ------------------------------------------------------------ the report

// The throwable's text, one journal line per line.
void writeText(const JniModule& m, JNIEnv* env, jobject throwable, jmethodID toString, XQJnl* jnl) {
  auto text = static_cast<jstring>(env->CallObjectMethod(throwable, toString));
  if (env->ExceptionCheck() || !text) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->toStringNull);
    env->ExceptionDescribe();  // what toString itself raised
    return;
  }
  jniJournalText(m, env, text, jnl);
  env->DeleteLocalRef(text);
}

// The cause of a throwable as a new local reference; null at the end of the
// chain, and when getCause raises (cleared).
jobject causeOf(JNIEnv* env, jobject throwable, jmethodID getCause) {
  jobject cause = env->CallObjectMethod(throwable, getCause);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    env->DeleteLocalRef(cause);
    return nullptr;
  }
  return cause;
}

// How many different throwables the chain from the throwable holds: its
// length, or where it loops, the length up to the first one met again.
// Brent's cycle search holds two references at a time, so a long chain
// costs no more references than a short one.
int64_t distinctInChain(JNIEnv* env, jobject throwable, jmethodID getCause) {
  auto step = [&](jobject from) { return causeOf(env, from, getCause); };
  auto same = [&](jobject a, jobject b) { return env->IsSameObject(a, b) == JNI_TRUE; };
  jobject tortoise = env->NewLocalRef(throwable);
  jobject hare = step(throwable);
  int64_t power = 1, lambda = 1, length = 1;
  while (hare && !same(tortoise, hare)) {
    if (power == lambda) {
      env->DeleteLocalRef(tortoise);
      tortoise = env->NewLocalRef(hare);
      power *= 2;
      lambda = 0;
    }
    jobject next = step(hare);
    env->DeleteLocalRef(hare);
    hare = next;
    ++lambda;
    ++length;
  }
  env->DeleteLocalRef(tortoise);
  if (!hare) return length;
  env->DeleteLocalRef(hare);
  // A loop of lambda throwables: the first met again lies mu steps in, found
  // by walking two references lambda apart until they meet.
  jobject behind = env->NewLocalRef(throwable);
  jobject ahead = env->NewLocalRef(throwable);
  for (int64_t i = 0; i < lambda && ahead; ++i) {
    jobject next = step(ahead);
    env->DeleteLocalRef(ahead);
    ahead = next;
  }
  int64_t mu = 0;
  while (ahead && !same(behind, ahead)) {
    jobject b = step(behind), a = step(ahead);
    env->DeleteLocalRef(behind);
    env->DeleteLocalRef(ahead);
    behind = b;
    ahead = a;
    ++mu;
  }
  env->DeleteLocalRef(behind);
  env->DeleteLocalRef(ahead);
  return mu + lambda;
}

}  // namespace

void jniJournalText(const JniModule& m, JNIEnv* env, jstring text, XQJnl* jnl) {
  char* utf8 = nullptr;
  uint64_t n = 0;
  const XQStatus copied = jniCopyString(env, text, m.pool, &utf8, &n);
  if (copied == XQS_NOMEM) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
  if (copied != 0 || n == 0) {
    env->ExceptionClear();
    return;
  }
  auto* chars = static_cast<XQChar*>(slotFn<PoolAllocFn>(m.pool, POOL_ALLOC)(m.pool, 4 * n + 4, POOL_ZERO_FILL));
  if (!chars) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
  } else {
    int64_t written = 0;
    const XQStatus rc = m.toXQChar->transcode(m.toXQChar, utf8, int64_t(n), chars, int64_t(4 * n), &written, nullptr);
    const int64_t count = written / int64_t(sizeof(XQChar));
    if ((rc == 0 || rc == XQS_UTF8_REPLACED) && count > 0) {
      static const XQChar kFormat[] = {'%', '.', '*', 's'};
      int64_t start = 0;
      for (int64_t i = 0; i < count; ++i) {
        if (chars[i] != '\n') continue;
        xqlMessageToJnl(jnl, XQ_SEV_ERROR, kFormat, 4, int(i - start), chars + start);
        start = i + 1;
      }
      if (start < count) xqlMessageToJnl(jnl, XQ_SEV_ERROR, kFormat, 4, int(count - start), chars + start);
    }
    slotFn<PoolFreeFn>(m.pool, POOL_FREE)(m.pool, chars);
  }
  slotFn<PoolFreeFn>(m.pool, POOL_FREE)(m.pool, utf8);
}

void jniPrintJavaExceptions(const JniModule& m, JNIEnv* env, jthrowable throwable, XQJnl* jnl) {
  if (!throwable) return;
  jclass cls = env->FindClass(kThrowable);
  if (!cls) {
    env->ExceptionClear();
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->classNotFound, insertLength(kThrowable), kThrowable);
    return;
  }
  jmethodID getCause = env->GetMethodID(cls, "getCause", "()Ljava/lang/Throwable;");
  jmethodID toString = getCause ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
  if (!toString) {
    env->ExceptionClear();
    const char* missing = getCause ? "toString" : "getCause";
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->methodNotFound, insertLength(missing), missing,
                   insertLength(kThrowable), kThrowable);
  } else {
    // The chain has no depth limit; a loop ends at the first throwable
    // written already.
    const int64_t count = distinctInChain(env, throwable, getCause);
    jobject at = env->NewLocalRef(throwable);
    for (int64_t i = 0; i < count && at; ++i) {
      jobject next = causeOf(env, at, getCause);
      writeText(m, env, at, toString, jnl);
      env->DeleteLocalRef(at);
      at = next;
    }
    env->DeleteLocalRef(at);
  }
  env->DeleteLocalRef(cls);
}

bool jniReportPending(const JniModule& m, JNIEnv* env, XQJnl* jnl) {
  jthrowable throwable = env->ExceptionOccurred();
  if (!throwable) return false;
  env->ExceptionClear();
  jniPrintJavaExceptions(m, env, throwable, jnl);
  env->DeleteLocalRef(throwable);
  env->ExceptionClear();
  return true;
}

jmethodID jniMethod(const JniModule& m, JNIEnv* env, XQJnl* jnl, jclass cls, const char* className, const char* name,
                    const char* signature, bool isStatic) {
  jmethodID id = isStatic ? env->GetStaticMethodID(cls, name, signature) : env->GetMethodID(cls, name, signature);
  jniReportPending(m, env, jnl);
  if (!id)
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->methodNotFound, insertLength(name), name, insertLength(className),
                   className);
  return id;
}

// ------------------------------------------------------------- the frame

namespace {

// The frame of jniFrameOpen; a raw one attaches through the VM's own
// AttachCurrentThread, with no loader.
bool openFrame(const JniModule& m, XQJnl* jnl, bool raw, jobject loader, JniFrame& frame) {
  frame = JniFrame{};
  JNIEnv* env = nullptr;
  if (!m.vm || (!raw && !m.jni)) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->attachFailed);
    return false;
  }
  if (m.vm->GetEnv(reinterpret_cast<void**>(&env), kVersion) != JNI_OK) {
    const bool attached = raw ? m.vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK
                              : m.jni->attachThread(m.jni->handle, &env, nullptr, loader, m.attachRecord) == 0;
    if (!attached || !env) {
      xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->attachFailed);
      return false;
    }
    frame.attachedHere = true;
  }
  frame.env = env;
  if (env->PushLocalFrame(kFrameLocals) != JNI_OK) {
    env->ExceptionClear();
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.codes->attachFailed);
    frame.env = nullptr;
    if (frame.attachedHere && m.vm->DetachCurrentThread() != JNI_OK)
      xqlStatusToJnl(m.journal, XQ_SEV_ERROR, m.codes->detachFailed);
    return false;
  }
  return true;
}

}  // namespace

bool jniFrameOpen(const JniModule& m, XQJnl* jnl, jobject loader, JniFrame& frame) {
  return openFrame(m, jnl, false, loader, frame);
}

bool jniRawFrameOpen(const JniModule& m, XQJnl* jnl, JniFrame& frame) { return openFrame(m, jnl, true, nullptr, frame); }

bool jniFrameClose(const JniModule& m, JniFrame& frame) {
  if (!frame.env) return true;
  frame.env->ExceptionClear();
  frame.env->PopLocalFrame(nullptr);
  frame.env = nullptr;
  bool detached = true;
  if (frame.attachedHere && m.vm->DetachCurrentThread() != JNI_OK) {
    xqlStatusToJnl(m.journal, XQ_SEV_ERROR, m.codes->detachFailed);
    detached = false;
  }
  frame.attachedHere = false;
  return detached;
}
