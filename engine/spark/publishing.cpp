// Libraries and models handed to Java, and library tables dropped. The
// bytes never cross as Java arrays: the module makes a named pipe in the
// Java side's temporary folder, asks the Java publisher to read it, writes
// the pieces into it straight from the caller's memory and waits for the
// publisher. Only the pieces' kinds and lengths travel as arrays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "spark.h"
#include "xq/kernel.h"
#include "xq/services.h"
#include "xq/sigpipe.h"
#include "xq/status.h"
#include "zovutil.h"

using namespace xq;

namespace {

constexpr char kBlobLibraryClass[] = "com/zov/spark/jz/client/BlobLibrary";
constexpr char kModelPublishingClass[] = "com/zov/spark/jz/client/ModelPublishing";
constexpr char kDefaultDatabase[] = "default";
constexpr char kString[] = "Ljava/lang/String;";

// The open of the pipe waits for the publisher's reader at most this many
// pauses of this length: two minutes, since the reader may first connect to
// its database.
constexpr int32_t kOpenPauseMs = 100;
constexpr int kOpenAttempts = 1200;

// What differs between the three publish operations.
struct Publisher {
  jclass SparkCallContext::*cls;
  const char* className;
  const char* publish;
  const char* publishSignature;
  const char* wait;
  const char* waitSignature;
};
constexpr Publisher kBlobLibrary = {
    &SparkCallContext::blobLibraryClass, kBlobLibraryClass, "publishBlobLibrary",
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "[J[IZ)Lcom/zov/spark/jz/client/BlobLibrary;",
    "waitForPublishCompletion", "(Lcom/zov/spark/jz/client/BlobLibrary;)V"};
constexpr Publisher kModelLibrary = {
    &SparkCallContext::blobLibraryClass, kBlobLibraryClass, "publishModelLibrary",
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[J[I)"
    "Lcom/zov/spark/jz/client/BlobLibrary;",
    "waitForPublishCompletion", "(Lcom/zov/spark/jz/client/BlobLibrary;)V"};
constexpr Publisher kModel = {
    &SparkCallContext::modelPublishingClass, kModelPublishingClass, "publish",
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;JJ)"
    "Lcom/zov/spark/jz/client/ModelPublishing;",
    "waitForCompletion", "(Lcom/zov/spark/jz/client/ModelPublishing;)V"};

// What one publish sends: a list of pieces, or one model.
struct Payload {
  const BlobListNode* first;  // null for a model
  const void* data;           // the model's bytes
  int64_t length;
  int64_t count() const {
    int64_t n = 0;
    for (const BlobListNode* node = first; node; node = node->next) ++n;
    return n;
  }
};

// Whether there is something to send: a first piece with data and a length
// (later pieces are not looked at), or a model with both.
bool somethingToSend(const Payload& p) {
  if (p.first) return p.first->data && p.first->length != 0;
  return p.data && p.length != 0;
}

// Every piece can be written as it says: no negative length, no missing
// data behind a length.
bool piecesWritable(const Payload& p) {
  if (!p.first) return p.length > 0;
  for (const BlobListNode* node = p.first; node; node = node->next)
    if (node->length < 0 || (node->length > 0 && !node->data)) return false;
  return true;
}

// The Java strings of a call, made in order; a text not given is null.
struct JavaTexts {
  jstring pipe = nullptr, connection = nullptr, user = nullptr, password = nullptr, database = nullptr,
          name = nullptr;
};

// A Java string of a text given (none for null): false when Java had no
// room, with the exception reported.
bool makeString(SparkCallContext* ctx, JNIEnv* env, const char* text, jstring* out) {
  *out = nullptr;
  if (!text) return true;
  *out = sparkString(ctx, env, text);
  if (*out) return true;
  sparkReport(ctx, env);
  return false;
}

// The pipe opened for writing once the reader has opened its end, waiting
// with a bound: never created, truncated or followed through a link, and
// written only when it is a pipe of this user. -1 when it cannot be had.
int openPipe(const char* path) {
  for (int attempt = 1;; ++attempt) {
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      const int flags = ::fcntl(fd, F_GETFL);
      if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid() && flags >= 0 &&
          ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        return fd;
      ::close(fd);
      return -1;
    }
    // ENXIO: no reader yet.
    if ((errno != ENXIO && errno != EINTR) || attempt >= kOpenAttempts) return -1;
    xqWait(nullptr, 0, nullptr, nullptr, 0, kOpenPauseMs);
  }
}

// The pieces back to back, nothing before, between or after them, then
// flushed: false after a short write.
bool writePieces(FILE* out, const Payload& p) {
  if (!p.first) return std::fwrite(p.data, 1, size_t(p.length), out) == size_t(p.length) && std::fflush(out) == 0;
  for (const BlobListNode* node = p.first; node; node = node->next)
    if (node->length > 0 && std::fwrite(node->data, 1, size_t(node->length), out) != size_t(node->length))
      return false;
  return std::fflush(out) == 0;
}

// The calls to the publisher with their own arguments.
using PublishCall = jobject (*)(JNIEnv* env, jclass cls, jmethodID method, const JavaTexts& t, jlongArray lengths,
                                jintArray kinds, const Payload& p, int64_t second, jboolean flag);

jobject callPublishBlobLibrary(JNIEnv* env, jclass cls, jmethodID method, const JavaTexts& t, jlongArray lengths,
                               jintArray kinds, const Payload&, int64_t, jboolean flag) {
  return env->CallStaticObjectMethod(cls, method, t.connection, t.pipe, t.database, t.name, t.user, t.password,
                                     lengths, kinds, flag);
}
jobject callPublishModelLibrary(JNIEnv* env, jclass cls, jmethodID method, const JavaTexts& t, jlongArray lengths,
                                jintArray kinds, const Payload&, int64_t, jboolean) {
  return env->CallStaticObjectMethod(cls, method, t.connection, t.pipe, t.user, t.password, t.name, lengths, kinds);
}
jobject callPublishModel(JNIEnv* env, jclass cls, jmethodID method, const JavaTexts& t, jlongArray, jintArray,
                         const Payload& p, int64_t second, jboolean) {
  return env->CallStaticObjectMethod(cls, method, t.connection, t.pipe, t.user, t.password, t.name, jlong(p.length),
                                     jlong(second));
}

// One publish after the check of what there is to send.
class Publication {
 public:
  Publication(SparkCallContext* ctx, JNIEnv* env, const Publisher& publisher, const Payload& payload)
      : ctx_(ctx), env_(env), publisher_(publisher), payload_(payload) {}
  ~Publication() {
    if (path_) {
      if (made_) ::unlink(path_);  // only the pipe this call made
      poolFree(path_);
    }
    poolFree(kinds_);
    poolFree(lengths_);
  }
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  XQStatus run(const char* database, bool withDatabase, const char* name, PublishCall call, int64_t second,
               jboolean flag) {
    if (payload_.first && !makeArrays()) return XQS_NOMEM;
    jclass cls = ctx_->*publisher_.cls;
    const JniModule m = sparkModule(ctx_->client);
    jmethodID publish =
        jniMethod(m, env_, ctx_->journal, cls, publisher_.className, publisher_.publish, publisher_.publishSignature,
                  true);
    jmethodID wait = publish ? jniMethod(m, env_, ctx_->journal, cls, publisher_.className, publisher_.wait,
                                         publisher_.waitSignature, true)
                             : nullptr;
    jmethodID tempDir = wait ? sparkMethod(ctx_, env_, "getJavaTempDir", "()Ljava/lang/String;", false) : nullptr;
    if (!tempDir) return kSparkFailed;
    if (!makePath(tempDir)) return XQS_NOMEM;
    if (payload_.first) {
      env_->SetIntArrayRegion(javaKinds_, 0, jsize(count_), kinds_);
      env_->SetLongArrayRegion(javaLengths_, 0, jsize(count_), lengths_);
    }
    JavaTexts t;
    if (!makeString(ctx_, env_, path_, &t.pipe) || !makeString(ctx_, env_, ctx_->dbConnString, &t.connection) ||
        !makeString(ctx_, env_, ctx_->userName, &t.user) || !makeString(ctx_, env_, ctx_->password, &t.password) ||
        (withDatabase && !makeString(ctx_, env_, database ? database : kDefaultDatabase, &t.database)) ||
        !makeString(ctx_, env_, name, &t.name))
      return XQS_NOMEM;
    if (::mkfifo(path_, 0700) != 0) return XQSJZCLI_E_FIFO_MAKE;
    made_ = true;
    jobject writer = call(env_, cls, publish, t, javaLengths_, javaKinds_, payload_, second, flag);
    XQStatus rc = 0;
    if (sparkReport(ctx_, env_)) rc = XQSJZCLI_E_START_PUBMOD_THREAD;
    // Without a publisher nobody reads the pipe: it is never opened.
    if (!writer) return rc ? rc : XQSJZCLI_E_START_PUBMOD_THREAD;
    FILE* out = nullptr;
    if (rc == 0) {
      const SigpipeGuard guard;  // a reader that is gone makes a short write
      const int fd = openPipe(path_);
      if (fd < 0 || !(out = ::fdopen(fd, "wb"))) {
        if (fd >= 0) ::close(fd);
        rc = XQSJZCLI_E_FIFO_OPEN;
      } else if (!writePieces(out, payload_)) {
        rc = XQSJZCLI_E_FIFO_WRITE;
        // The reader is told the end before the wait, so that the wait
        // returns; after success the stream stays open until then.
        std::fclose(out);
        out = nullptr;
      }
    }
    env_->CallStaticVoidMethod(cls, wait, writer);
    if (sparkReport(ctx_, env_)) rc = XQSJZCLI_E_START_PUBMOD_WAIT;
    if (out) std::fclose(out);
    env_->DeleteLocalRef(writer);
    return rc;
  }

 private:
  void poolFree(void* block) {
    if (block) slotFn<PoolFreeFn>(ctx_->pool, POOL_FREE)(ctx_->pool, block);
  }
  void* poolAlloc(size_t bytes) {
    return slotFn<PoolAllocFn>(ctx_->pool, POOL_ALLOC)(ctx_->pool, bytes, POOL_ZERO_FILL);
  }

  // The kinds and lengths, native and Java, in list order.
  bool makeArrays() {
    count_ = payload_.count();
    if (count_ > INT32_MAX) return false;
    kinds_ = static_cast<jint*>(poolAlloc(size_t(count_) * sizeof(jint)));
    lengths_ = static_cast<jlong*>(poolAlloc(size_t(count_) * sizeof(jlong)));
    if (!kinds_ || !lengths_) return false;
    int64_t i = 0;
    for (const BlobListNode* node = payload_.first; node; node = node->next, ++i) {
      kinds_[i] = node->kind;
      lengths_[i] = node->length;
    }
    javaKinds_ = env_->NewIntArray(jsize(count_));
    javaLengths_ = javaKinds_ ? env_->NewLongArray(jsize(count_)) : nullptr;
    if (javaLengths_) return true;
    sparkReport(ctx_, env_);
    return false;
  }

  // The pipe's path under the Java side's temporary folder (an empty one:
  // the default folder): false when the folder is null or no path can be
  // had.
  bool makePath(jmethodID tempDir) {
    auto folder = static_cast<jstring>(env_->CallObjectMethod(ctx_->sparkClient, tempDir));
    if (sparkReport(ctx_, env_) || !folder) return false;
    char* copy = nullptr;
    uint64_t length = 0;
    if (jniCopyString(env_, folder, ctx_->pool, &copy, &length) == XQS_UNAVAILABLE) env_->ExceptionClear();
    env_->DeleteLocalRef(folder);
    path_ = utilGenerateUniqueNameUnderFolder(ctx_->pool, copy);  // the copy stays in the pool
    return path_ != nullptr;
  }

  SparkCallContext* ctx_;
  JNIEnv* env_;
  const Publisher& publisher_;
  const Payload& payload_;
  int64_t count_ = 0;
  jint* kinds_ = nullptr;
  jlong* lengths_ = nullptr;
  jintArray javaKinds_ = nullptr;
  jlongArray javaLengths_ = nullptr;
  char* path_ = nullptr;
  bool made_ = false;
};

// The frame of the five operations: a thread that cannot be detached turns
// the result into 0x9ABFE010.
template <class Body>
XQStatus inFrame(SparkCallContext* ctx, Body body) {
  SparkFrame frame(ctx);
  if (!frame) return XQSJZCLI_E_ATTACHTHREAD;
  const XQStatus rc = body(frame.env());
  return frame.close() ? rc : XQSJZCLI_E_DETACHTHREAD;
}

XQStatus publish(SparkCallContext* ctx, const Publisher& publisher, const Payload& payload, const char* database,
                 bool withDatabase, const char* name, PublishCall call, int64_t second = 0, jboolean flag = 0) {
  if (!somethingToSend(payload)) return 0;
  if (!ctx || !piecesWritable(payload)) return XQS_INVALID;
  return inFrame(ctx, [&](JNIEnv* env) {
    Publication p(ctx, env, publisher, payload);
    return p.run(database, withDatabase, name, call, second, flag);
  });
}

// A drop: the static method of BlobLibrary with the texts given, in order.
XQStatus drop(SparkCallContext* ctx, const char* method, const char* signature, const char* database,
              bool withDatabase, const char* library) {
  if (!ctx) return XQS_INVALID;
  return inFrame(ctx, [&](JNIEnv* env) -> XQStatus {
    jmethodID drop = jniMethod(sparkModule(ctx->client), env, ctx->journal, ctx->blobLibraryClass, kBlobLibraryClass,
                               method, signature, true);
    if (!drop) return XQSJZCLI_E_DROP_LIBRARY_ERROR;
    JavaTexts t;
    if (!makeString(ctx, env, ctx->dbConnString, &t.connection) || !makeString(ctx, env, ctx->userName, &t.user) ||
        !makeString(ctx, env, ctx->password, &t.password) ||
        (withDatabase && !makeString(ctx, env, database ? database : kDefaultDatabase, &t.database)) ||
        !makeString(ctx, env, library, &t.name))
      return XQSJZCLI_E_DROP_LIBRARY_ERROR;
    if (withDatabase)
      env->CallStaticVoidMethod(ctx->blobLibraryClass, drop, t.connection, t.user, t.password, t.database, t.name);
    else
      env->CallStaticVoidMethod(ctx->blobLibraryClass, drop, t.connection, t.user, t.password, t.name);
    return sparkReport(ctx, env) ? XQSJZCLI_E_DROP_LIBRARY_ERROR : 0;
  });
}

}  // namespace

XQStatus xqsjzcliDropBlobLibray(SparkCallContext* ctx, const char* database, const char* library) {
  return drop(ctx, "dropBlobLibrary",
              "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", database,
              true, library);
}

XQStatus xqsjzcliDropLibrary(SparkCallContext* ctx, const char* library) {
  return drop(ctx, "dropLibrary", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
              nullptr, false, library);
}

XQStatus xqsjzcliPublishBlobLibrary(SparkCallContext* ctx, const char* database, const char* library,
                                    const BlobListNode* first, int32_t flag) {
  if (!first) return 0;
  return publish(ctx, kBlobLibrary, Payload{first, nullptr, 0}, database, true, library, callPublishBlobLibrary, 0,
                 jboolean((flag & 0xFF) != 0));
}

XQStatus xqsjzcliPublishLibrary(SparkCallContext* ctx, const char* library, const BlobListNode* first) {
  if (!first) return 0;
  return publish(ctx, kModelLibrary, Payload{first, nullptr, 0}, nullptr, false, library, callPublishModelLibrary);
}

XQStatus xqsjzcliPublishOQAModel(SparkCallContext* ctx, const char* model, const void* data, int64_t length,
                                 int64_t secondLength) {
  return publish(ctx, kModel, Payload{nullptr, data, length}, nullptr, false, model, callPublishModel, secondLength);
}
