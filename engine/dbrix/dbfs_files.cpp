// The DBFS path and file operations and the write streams: thin wrappers
// around one method each of the call context's DbfsClient object. The nine
// path and file operations share one wrapper, driven by a table of what
// differs between them.
#include <algorithm>
#include <cstring>

#include "dbrix.h"
#include "dbrix_context.h"
#include "dbrix_status.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char kDbfs[] = "com/zov/hadoop/jz/client/DbfsClient";
constexpr int32_t kNoEnvironment = int32_t(0xFFFFFFFF);
constexpr int32_t kFailed = int32_t(XQS_UNAVAILABLE);
// A write stream sends its blob in blocks of this many bytes at most.
constexpr int64_t kBlockBytes = 8192;
// The block counters of a write are 32-bit: a longer blob is refused.
constexpr uint64_t kLongestBlob = uint64_t(INT32_MAX);

enum class JavaCall { Boolean, Int, Void };

// One operation of the family: its method, how it is called and how its
// outcome maps onto its result.
struct DbfsOperation {
  const char* method;
  const char* signature;
  JavaCall call;
  int32_t success;        // true, or a normal return; an int method answers its int
  int32_t failure;        // false, a Java exception, a missing method, a null path
  int32_t noEnvironment;  // the JNI environment could not be had
  bool detachAfterFailedAttach;
};

constexpr char kOnePath[] = "(Ljava/lang/String;)Z";
constexpr char kTwoTexts[] = "(Ljava/lang/String;Ljava/lang/String;)V";
constexpr DbfsOperation kDelete{"deleteFile", kOnePath, JavaCall::Boolean, 0, kFailed, kNoEnvironment, false};
constexpr DbfsOperation kIsExist{"isExist", kOnePath, JavaCall::Boolean, 1, 0, 255, false};
constexpr DbfsOperation kMakeDirectory{"makeDirectory", kOnePath, JavaCall::Boolean, 0, kFailed, kNoEnvironment, false};
constexpr DbfsOperation kIsDirectory{"isDirectory", kOnePath, JavaCall::Boolean, 1, 0, 255, false};
constexpr DbfsOperation kFileSize{"getFileSize", "(Ljava/lang/String;)I", JavaCall::Int, 0, -1, -1, false};
constexpr DbfsOperation kCopyFromLocal{"copyFileFromLocal", kTwoTexts, JavaCall::Void, 1, 0, 0, true};
constexpr DbfsOperation kCopyToLocal{"copyFileToLocal", kTwoTexts, JavaCall::Void, 1, 0, 0, true};
constexpr DbfsOperation kSetProperty{"setConfigProperty", kTwoTexts, JavaCall::Void, 0, kFailed, kFailed, true};

// After a failed attach some operations detach all the same; a failed
// detach is noted in the module journal.
void detachAfterFailedAttach(DbrixExtension* ext) {
  if (ext->vm && ext->vm->DetachCurrentThread() != JNI_OK)
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, dbrix::DETACH_FAILED);
}

// Opens the operation's frame: false (after the attach failure's status to
// the call context's journal, and the detach where the operation does one)
// when there is no environment.
bool openFrame(DbrixExtension* ext, DbrixCallContext* ctx, JniFrame& frame, bool detachAfterFailure) {
  if (jniFrameOpen(jniModuleOf(ext), ctx->journal, ctx->classLoader, frame)) return true;
  if (detachAfterFailure) detachAfterFailedAttach(ext);
  return false;
}

// The wrapper: attach, look the method up, make the Java strings, call,
// report a pending exception, release and detach.
int32_t callDbfs(DbrixExtension* ext, DbrixCallContext* ctx, const DbfsOperation& op, const char* first,
                 const char* second = nullptr, bool twoTexts = false) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!openFrame(ext, ctx, frame, op.detachAfterFailedAttach)) return op.noEnvironment;
  JNIEnv* env = frame.env;
  int32_t result = op.failure;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, op.method, op.signature, false)) {
    jstring a = jniNewString(env, m.pool, first);
    jstring b = twoTexts && !env->ExceptionCheck() ? jniNewString(env, m.pool, second) : nullptr;
    jboolean yes = JNI_FALSE;
    jint number = 0;
    if (!env->ExceptionCheck()) {
      switch (op.call) {
        case JavaCall::Boolean: yes = env->CallBooleanMethod(ctx->dbfsClient, id, a); break;
        case JavaCall::Int: number = env->CallIntMethod(ctx->dbfsClient, id, a); break;
        case JavaCall::Void: env->CallVoidMethod(ctx->dbfsClient, id, a, b); break;
      }
    }
    if (!jniReportPending(m, env, ctx->journal)) {
      switch (op.call) {
        case JavaCall::Boolean: result = yes ? op.success : op.failure; break;
        case JavaCall::Int: result = number; break;
        case JavaCall::Void: result = op.success; break;
      }
    }
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(b);
  }
  jniFrameClose(m, frame);
  return result;
}

}  // namespace

// A null path names nothing, and deleting the empty path would delete the
// client's whole root: neither reaches Java.
XQStatus xqdbrixDeleteFile(DbrixExtension* ext, DbrixCallContext* ctx, const char* path) {
  if (!path || !*path) return XQS_UNAVAILABLE;
  return XQStatus(callDbfs(ext, ctx, kDelete, path));
}

int32_t xqdbrixIsFileExist(DbrixExtension* ext, DbrixCallContext* ctx, const char* path) {
  return path ? callDbfs(ext, ctx, kIsExist, path) : kIsExist.failure;
}

XQStatus xqdbrixMakeDirectory(DbrixExtension* ext, DbrixCallContext* ctx, const char* path) {
  return XQStatus(path ? callDbfs(ext, ctx, kMakeDirectory, path) : kMakeDirectory.failure);
}

int32_t xqdbrixIsDirectory(DbrixExtension* ext, DbrixCallContext* ctx, const char* path) {
  return path ? callDbfs(ext, ctx, kIsDirectory, path) : kIsDirectory.failure;
}

int32_t xqdbrixGetFileSize(DbrixExtension* ext, DbrixCallContext* ctx, const char* path) {
  return path ? callDbfs(ext, ctx, kFileSize, path) : kFileSize.failure;
}

int32_t xqdbrixCopyFileFromLocal(DbrixExtension* ext, DbrixCallContext* ctx, const char* localPath,
                                 const char* dbfsPath) {
  return localPath && dbfsPath ? callDbfs(ext, ctx, kCopyFromLocal, localPath, dbfsPath, true) : kCopyFromLocal.failure;
}

int32_t xqdbrixCopyFileToLocal(DbrixExtension* ext, DbrixCallContext* ctx, const char* dbfsPath,
                               const char* localPath) {
  return dbfsPath && localPath ? callDbfs(ext, ctx, kCopyToLocal, dbfsPath, localPath, true) : kCopyToLocal.failure;
}

XQStatus xqdbrixSetConfigProperty(DbrixExtension* ext, DbrixCallContext* ctx, const char* name, const char* value) {
  return XQStatus(callDbfs(ext, ctx, kSetProperty, name, value, true));
}

// The value is copied into the call context's pool; an empty or absent value
// hands out null and 0. A Java failure, or a copy that cannot be made, leaves
// the outputs as they were.
XQStatus xqdbrixGetConfigProperty(DbrixExtension* ext, DbrixCallContext* ctx, const char* name, char** value,
                                  uint64_t* length) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!openFrame(ext, ctx, frame, false)) return XQStatus(kNoEnvironment);
  JNIEnv* env = frame.env;
  XQStatus result = XQS_UNAVAILABLE;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, "getConfigProperty",
                               "(Ljava/lang/String;)Ljava/lang/String;", false)) {
    jstring key = jniNewString(env, m.pool, name);
    auto text = env->ExceptionCheck() ? nullptr : static_cast<jstring>(env->CallObjectMethod(ctx->dbfsClient, id, key));
    if (!jniReportPending(m, env, ctx->journal)) {
      char* copy = nullptr;
      uint64_t n = 0;
      if (jniCopyString(env, text, ctx->pool, &copy, &n) == 0) {
        *value = copy;
        *length = n;
        if (copy) result = 0;
      }
      env->ExceptionClear();
    }
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(key);
  }
  jniFrameClose(m, frame);
  return result;
}

// ---------------------------------------------------------------- streams

// The handle is stored as Java answers it, before the exception test; the
// result is 0 only for a handle greater than 0. Where Java is not reached
// (no path, no method) the result is a failure whatever the handle holds.
XQStatus xqdbrixOpenFile(DbrixExtension* ext, DbrixCallContext* ctx, const char* path, uint8_t flag, int64_t* handle) {
  if (!path) return XQS_UNAVAILABLE;
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!openFrame(ext, ctx, frame, false)) return XQStatus(kNoEnvironment);
  JNIEnv* env = frame.env;
  bool called = false;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, "openFile", "(Ljava/lang/String;Z)J",
                               false)) {
    jstring p = jniNewString(env, m.pool, path);
    if (!env->ExceptionCheck()) {
      *handle = env->CallLongMethod(ctx->dbfsClient, id, p, jboolean(flag != 0));
      called = true;
    }
    jniReportPending(m, env, ctx->journal);
    env->DeleteLocalRef(p);
  }
  jniFrameClose(m, frame);
  return called && *handle > 0 ? 0 : XQS_UNAVAILABLE;
}

// The blob goes out in blocks of at most 8192 bytes, each in a fresh Java
// array released before the next. The method is looked up first, so that a
// missing one fails an empty blob too. A blob of 2^31 bytes or more is
// refused before Java is reached.
XQStatus xqdbrixWriteBlobToFile(DbrixExtension* ext, DbrixCallContext* ctx, int64_t handle, const void* blob,
                                uint64_t length) {
  if (length > kLongestBlob || (length > 0 && !blob)) return XQS_UNAVAILABLE;
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!openFrame(ext, ctx, frame, true)) return XQS_UNAVAILABLE;
  JNIEnv* env = frame.env;
  XQStatus result = XQS_UNAVAILABLE;
  if (jmethodID id =
          jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, "writeBlockToFile", "(J[B)V", false)) {
    result = 0;
    const auto* bytes = static_cast<const jbyte*>(blob);
    for (int64_t offset = 0; offset < int64_t(length);) {
      const jsize size = jsize(std::min<int64_t>(kBlockBytes, int64_t(length) - offset));
      jbyteArray block = env->NewByteArray(size);
      if (!block) {
        env->ExceptionClear();
        result = XQS_UNAVAILABLE;
        break;
      }
      env->SetByteArrayRegion(block, 0, size, bytes + offset);
      env->CallVoidMethod(ctx->dbfsClient, id, jlong(handle), block);
      const bool raised = jniReportPending(m, env, ctx->journal);
      env->DeleteLocalRef(block);
      if (raised) {
        result = XQS_UNAVAILABLE;
        break;
      }
      offset += size;
    }
  }
  jniFrameClose(m, frame);
  return result;
}

XQStatus xqdbrixCloseStream(DbrixExtension* ext, DbrixCallContext* ctx, int64_t handle) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!openFrame(ext, ctx, frame, true)) return XQS_UNAVAILABLE;
  JNIEnv* env = frame.env;
  XQStatus result = XQS_UNAVAILABLE;
  if (jmethodID id = jniMethod(m, env, ctx->journal, ctx->dbfsClass, kDbfs, "closeStream", "(J)V", false)) {
    env->CallVoidMethod(ctx->dbfsClient, id, jlong(handle));
    if (!jniReportPending(m, env, ctx->journal)) result = 0;
  }
  jniFrameClose(m, frame);
  return result;
}
