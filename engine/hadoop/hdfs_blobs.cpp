// Whole files read into blobs and blobs written as whole files, over WebHDFS
// or the Java client (and, for writes on a Databricks call context, through
// the DBFS streams of zovjzcli_dbrix), and the first bytes of a file read
// into a caller's buffer.
#include <algorithm>
#include <cstring>

#include "dbrix_extension.h"
#include "hdfs.h"
#include "hdfs_java.h"
#include "hdjzcli_status.h"
#include "webhdfs_request.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr int64_t kBlock = 8192;
// WebHDFS transfers count in signed 32 bits: files and blobs must be shorter.
constexpr uint64_t kWebHdfsLimit = uint64_t(1) << 31;

constexpr char kInputStream[] = "java/io/InputStream";
constexpr char kOutputStream[] = "java/io/OutputStream";

void* alloc(XQPool* pool, size_t bytes) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL); }
void release(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// A stream class found by name: null after the report of any exception and
// 0x91FFD802 with its name to the context's journal.
jclass streamClass(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (!cls) {
    hdjava::reportPending(ext, ctx, env);
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::CLASS_NOT_FOUND, int(std::strlen(name)), name);
  }
  return cls;
}

jmethodID streamMethod(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, jclass cls, const char* className,
                       const char* name, const char* signature) {
  return jniMethod(jniModuleOf(ext), env, ctx->journal, cls, className, name, signature, false);
}

// The WebHDFS size of a path for a read: the status block's size; 0 for a
// handle without a block; -1 for a failed begin or end, a path that cannot
// be opened (0x91FFD811 to the context's journal), or a size of 2^31 bytes
// or more, which the 32-bit transfer cannot carry.
int64_t webhdfsReadSize(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  WebHdfsRequest r(ext, ctx, path);
  if (r.begun() != 0) {
    r.end();
    return -1;
  }
  uint64_t size = 0;
  bool opened = false;
  r.status(&opened, [&](const XQWebHdfsStatusBlock& b) { size = b.size; });
  if (!opened) xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::ATTACH_FAILED);
  if (r.end() != 0 || !opened || size >= kWebHdfsLimit) return -1;
  return int64_t(size);
}

// A transfer in blocks: one request whose begin lets it go ahead, one
// 8192-byte block buffer from the module pool, and the end; the first
// non-zero status of the begin, the buffer, the body or the end.
template <class Body>
XQStatus blockTransfer(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, Body body) {
  WebHdfsRequest r(ext, ctx, path);
  XQStatus rc = r.begun();
  if (rc == 0) {
    auto* block = static_cast<uint8_t*>(alloc(ext->pool, kBlock));
    rc = block ? body(r, block) : XQS_NOMEM;
    release(ext->pool, block);
  }
  const XQStatus ended = r.end();
  return rc != 0 ? rc : ended;
}

}  // namespace

// ---------------------------------------------------------------------------
// WebHDFS.

XQStatus readBlobFromHdfsWebHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, XQPool* pool,
                                 void** blob, uint64_t* length) {
  const int64_t size = webhdfsReadSize(ext, ctx, path);
  if (size < 0) return XQStatus(-1);
  return blockTransfer(ext, ctx, path, [&](WebHdfsRequest& r, uint8_t* block) -> XQStatus {
    uint8_t* out = nullptr;
    if (size > 0 && !(out = static_cast<uint8_t*>(alloc(pool, size_t(size))))) return XQS_NOMEM;
    *blob = out;
    *length = uint64_t(size);
    for (int64_t offset = 0; offset < size;) {
      const int64_t n = std::min(size - offset, kBlock);
      std::memset(block, 0, size_t(n));
      const XQStatus rc =
          r.service()->read(r.service(), r.path(), r.pathLength(), offset, -1, -1, block, n, r.parms(), r.journal());
      if (rc != 0) return rc;
      std::memcpy(out + offset, block, size_t(n));
      offset += n;
    }
    return 0;
  });
}

// A blob of 2^31 bytes or more cannot be counted by the transfer: it is
// refused before any request.
XQStatus writeBlobToHdfsWebHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, const void* blob,
                                uint64_t length) {
  if (length >= kWebHdfsLimit) return XQS_INVALID;
  return blockTransfer(ext, ctx, path, [&](WebHdfsRequest& r, uint8_t* block) -> XQStatus {
    const auto* data = static_cast<const uint8_t*>(blob);
    const auto total = int64_t(length);
    const int64_t first = std::min(total, kBlock);
    if (first) std::memcpy(block, data, size_t(first));
    XQStatus rc = r.service()->create(r.service(), r.path(), r.pathLength(), 1, -1, -1, -1, int32_t(kBlock), block,
                                      first, r.parms(), r.journal());
    for (int64_t offset = first; rc == 0 && offset < total;) {
      const int64_t n = std::min(total - offset, kBlock);
      std::memcpy(block, data + offset, size_t(n));
      rc = r.service()->append(r.service(), r.path(), r.pathLength(), int32_t(kBlock), block, n, r.parms(),
                               r.journal());
      offset += n;
    }
    return rc;
  });
}

// ---------------------------------------------------------------------------
// Java.

// The file's bytes one read at a time. A stream that ends before the size
// reported fails (-1) rather than hand out bytes it never gave.
XQStatus effectivelyReadBlobFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path,
                                     XQPool* pool, void** blob, uint64_t* length) {
  if (ctx->webhdfsUrl) return readBlobFromHdfsWebHdfs(ext, ctx, path, pool, blob, length);
  constexpr XQStatus kFailed = XQStatus(-1);
  jclass cls = streamClass(ext, ctx, env, kInputStream);
  if (!cls) return kFailed;
  jmethodID read = streamMethod(ext, ctx, env, cls, kInputStream, "read", "()I");
  jmethodID close = read ? streamMethod(ext, ctx, env, cls, kInputStream, "close", "()V") : nullptr;
  jmethodID size = close ? hdjava::clientMethod(ext, ctx, env, "getFileSize", "(Ljava/lang/String;)J") : nullptr;
  jmethodID open =
      size ? hdjava::clientMethod(ext, ctx, env, "openFile", "(Ljava/lang/String;)Ljava/io/InputStream;") : nullptr;
  env->DeleteLocalRef(cls);
  if (!open) return kFailed;
  jstring p = hdjava::string(ext, env, path);
  const jlong bytes = p ? env->CallLongMethod(ctx->client, size, p) : 0;
  if (hdjava::reportPending(ext, ctx, env) || !p) {
    env->DeleteLocalRef(p);
    return kFailed;
  }
  if (bytes <= 0) {
    env->DeleteLocalRef(p);
    *blob = nullptr;
    *length = 0;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(alloc(pool, size_t(bytes)));
  if (!out) {
    env->DeleteLocalRef(p);
    return kFailed;
  }
  *blob = out;
  *length = uint64_t(bytes);
  jobject stream = env->CallObjectMethod(ctx->client, open, p);
  env->DeleteLocalRef(p);
  if (hdjava::reportPending(ext, ctx, env) || !stream) {
    env->DeleteLocalRef(stream);
    return kFailed;
  }
  XQStatus rc = 0;
  for (jlong i = 0; i < bytes; ++i) {
    const jint b = env->CallIntMethod(stream, read);
    if (hdjava::reportPending(ext, ctx, env) || b < 0) {
      rc = kFailed;
      break;
    }
    out[i] = uint8_t(b);
  }
  // The stream is closed on every path once it was opened, so that no file
  // stays open in the client.
  env->CallVoidMethod(stream, close);
  if (hdjava::reportPending(ext, ctx, env)) rc = kFailed;
  env->DeleteLocalRef(stream);
  return rc;
}

XQStatus effectivelyWriteBlobToHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path,
                                    const void* blob, uint64_t length) {
  if (ctx->webhdfsUrl) return writeBlobToHdfsWebHdfs(ext, ctx, path, blob, length);
  constexpr XQStatus kFailed = XQStatus(-1);
  jclass cls = streamClass(ext, ctx, env, kOutputStream);
  if (!cls) return kFailed;
  jmethodID write = streamMethod(ext, ctx, env, cls, kOutputStream, "write", "([BII)V");
  jmethodID flush = write ? streamMethod(ext, ctx, env, cls, kOutputStream, "flush", "()V") : nullptr;
  jmethodID close = flush ? streamMethod(ext, ctx, env, cls, kOutputStream, "close", "()V") : nullptr;
  jmethodID create =
      close ? hdjava::clientMethod(ext, ctx, env, "createFile", "(Ljava/lang/String;)Ljava/io/OutputStream;")
            : nullptr;
  env->DeleteLocalRef(cls);
  if (!create) return kFailed;
  jstring p = hdjava::string(ext, env, path);
  jobject stream = p ? env->CallObjectMethod(ctx->client, create, p) : nullptr;
  env->DeleteLocalRef(p);
  if (hdjava::reportPending(ext, ctx, env) || !stream) {
    env->DeleteLocalRef(stream);
    return kFailed;
  }
  const jsize arrayLength = jsize(std::min<uint64_t>(length, uint64_t(kBlock)));
  jbyteArray array = env->NewByteArray(arrayLength);
  XQStatus rc = array ? 0 : kFailed;
  if (!array) env->ExceptionClear();
  const auto* data = static_cast<const jbyte*>(blob);
  for (uint64_t offset = 0; rc == 0 && offset < length;) {
    const jsize n = jsize(std::min<uint64_t>(length - offset, uint64_t(arrayLength)));
    env->SetByteArrayRegion(array, 0, n, data + offset);
    env->CallVoidMethod(stream, write, array, 0, n);
    if (hdjava::reportPending(ext, ctx, env)) rc = kFailed;
    offset += uint64_t(n);
  }
  if (rc == 0) {
    env->CallVoidMethod(stream, flush);
    if (hdjava::reportPending(ext, ctx, env)) rc = kFailed;
  }
  if (rc == 0) {
    env->CallVoidMethod(stream, close);
    if (hdjava::reportPending(ext, ctx, env)) rc = kFailed;
  }
  env->DeleteLocalRef(array);
  env->DeleteLocalRef(stream);
  return rc;
}

// ---------------------------------------------------------------------------
// The table operations.

XQStatus hdjzcliReadBlobFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, XQPool* pool,
                                 void** blob, uint64_t* length) {
  if (ctx->webhdfsUrl) return readBlobFromHdfsWebHdfs(ext, ctx, path, pool, blob, length);
  return hdjava::inFrame(ext, ctx, XQStatus(-1), [&](JNIEnv* env) {
    return effectivelyReadBlobFromHdfs(ext, ctx, env, path, pool, blob, length) == 0 ? XQStatus(0) : XQStatus(-1);
  });
}

XQStatus hdjzcliWriteBlobToHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, const void* blob,
                                uint64_t length) {
  if (ctx->platform == TARGET_PLATFORM_DATABRICKS) {
    auto* dbrix = reinterpret_cast<DbrixExtension*>(ext->dbrix);
    if (!ctx->databricks) return XQS_UNAVAILABLE;  // made without a folder list
    int64_t handle = 0;
    XQStatus rc = dbrix->ops.openFile(dbrix, ctx->databricks, path, 1, &handle);
    if (rc == 0) rc = dbrix->ops.writeBlobToFile(dbrix, ctx->databricks, handle, blob, length);
    if (rc == 0) rc = dbrix->ops.closeStream(dbrix, ctx->databricks, handle);
    return rc;
  }
  if (ctx->webhdfsUrl) return writeBlobToHdfsWebHdfs(ext, ctx, path, blob, length);
  return hdjava::inFrame(ext, ctx, XQStatus(-1), [&](JNIEnv* env) {
    return effectivelyWriteBlobToHdfs(ext, ctx, env, path, blob, length) == 0 ? XQStatus(0) : XQStatus(-1);
  });
}

// One read of at most count bytes from the start of the file, always through
// the Java client. The offset is the offset into the Java array of count
// bytes, so only 0 lets the read succeed.
XQStatus hdjzcliStreamBlobFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, void*,
                                   void* buffer, int32_t count, int32_t offset, int64_t* bytesRead) {
  constexpr XQStatus kFailed = XQStatus(-1);
  return hdjava::inFrame(ext, ctx, kFailed, [&](JNIEnv* env) {
    jclass cls = streamClass(ext, ctx, env, kInputStream);
    if (!cls) return kFailed;
    jmethodID read = streamMethod(ext, ctx, env, cls, kInputStream, "read", "([BII)I");
    jmethodID close = read ? streamMethod(ext, ctx, env, cls, kInputStream, "close", "()V") : nullptr;
    jmethodID open =
        close ? hdjava::clientMethod(ext, ctx, env, "openFile", "(Ljava/lang/String;)Ljava/io/InputStream;") : nullptr;
    if (!open) return kFailed;
    jstring p = hdjava::string(ext, env, path);
    jobject stream = p ? env->CallObjectMethod(ctx->client, open, p) : nullptr;
    if (hdjava::reportPending(ext, ctx, env) || !stream) return kFailed;
    *bytesRead = 0;
    jbyteArray array = env->NewByteArray(count);
    if (!array) {
      hdjava::reportPending(ext, ctx, env);
      return kFailed;
    }
    const jint n = env->CallIntMethod(stream, read, array, offset, count);
    if (hdjava::reportPending(ext, ctx, env)) return kFailed;
    *bytesRead = int64_t(n);
    if (n > 0) env->GetByteArrayRegion(array, 0, n, static_cast<jbyte*>(buffer));
    env->CallVoidMethod(stream, close);
    return hdjava::reportPending(ext, ctx, env) ? kFailed : XQStatus(0);
  });
}
