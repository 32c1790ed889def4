// Operations on single HDFS paths: whether a path exists or is a folder,
// delete, make a folder, a file's size, and a unique name under a folder.
// Each goes to zovjzcli_dbrix for a Databricks call context, to the WebHDFS
// service object when the context has a WebHDFS URL, else to the Java
// client. Also the WebHDFS request frame that the blob transfers use.
#include <cstring>

#include "dbrix_extension.h"
#include "hdfs.h"
#include "hdfs_java.h"
#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "webhdfs_request.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xq/uuid.h"

using namespace xq;

namespace {

// Serialises the requests of every call context on the shared service object.
std::mutex gWebHdfsLock;

// The record's fixed values.
constexpr int32_t kParmsKind = 16;
constexpr uint8_t kParmsFlag = 1;

// WebHDFS permissions and flags the requests send.
constexpr int32_t kRecursive = 1;
constexpr int32_t kNoPermission = -1;

}  // namespace

// ---------------------------------------------------------------------------
// The WebHDFS request frame.

WebHdfsRequest::WebHdfsRequest(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path)
    : ext_(ext), ctx_(ctx), svc_(ext->webhdfsService), path_(path ? path : ""), pathLength_(UTF8_BLEN(path)),
      lock_(gWebHdfsLock) {
  const int64_t urlLength = UTF8_BLEN(ctx->webhdfsUrl);
  const size_t textLength = size_t(urlLength + pathLength_);
  text_ = static_cast<char*>(slotFn<PoolAllocFn>(ctx->pool, POOL_ALLOC)(ctx->pool, textLength ? textLength : 1,
                                                                         POOL_ZERO_FILL));
  if (!text_) {
    begin_ = XQS_NOMEM;
    ended_ = true;
    return;
  }
  std::memcpy(text_, ctx->webhdfsUrl, size_t(urlLength));
  std::memcpy(text_ + urlLength, path_, size_t(pathLength_));
  parms_.kind = kParmsKind;
  parms_.flag = kParmsFlag;
  parms_.text = text_;
  parms_.textLength = textLength;
  begin_ = svc_->begin(svc_, ctx->authorizationHeader, ext->journal);
}

XQStatus WebHdfsRequest::end() {
  if (ended_) return 0;
  ended_ = true;
  const XQStatus rc = svc_->end(svc_, ext_->journal);
  slotFn<PoolFreeFn>(ctx_->pool, POOL_FREE)(ctx_->pool, text_);
  text_ = nullptr;
  return rc;
}

WebHdfsRequest::~WebHdfsRequest() { end(); }

// ---------------------------------------------------------------------------
// The operations.

namespace {

// The same-named operation of zovjzcli_dbrix, whose result comes back
// unchanged.
// A Databricks context made without a folder list has no Databricks call
// context: the operation fails as zovjzcli_dbrix's do, rather than hand it
// a null context.
template <class R>
R forwardPath(HdjzcliExtension* ext, HdjzcliCallContext* ctx, R (*DbrixOps::*slot)(DbrixExtension*, DbrixCallContext*,
                                                                                   const char*),
              const char* path, R noContext) {
  auto* dbrix = reinterpret_cast<DbrixExtension*>(ext->dbrix);
  if (!ctx->databricks) return noContext;
  return (dbrix->ops.*slot)(dbrix, ctx->databricks, path);
}

bool onDatabricks(const HdjzcliCallContext* ctx) { return ctx->platform == TARGET_PLATFORM_DATABRICKS; }

// What a predicate gives when the thread could not be attached.
constexpr int32_t kNoEnvironment = 255;

int32_t webhdfsDelete(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  WebHdfsRequest r(ext, ctx, path);
  int32_t result = 0;
  if (r.begun() == 0)
    result = r.service()->remove(r.service(), r.path(), r.pathLength(), kRecursive, r.parms(), r.journal()) == 0;
  return r.end() == 0 ? result : 0;
}

int32_t javaDelete(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path) {
  return hdjava::booleanOfPath(ext, ctx, env, "deleteFile", path);
}

}  // namespace

int32_t hdjzcliIsFileExist(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  if (onDatabricks(ctx)) return forwardPath(ext, ctx, &DbrixOps::isFileExist, path, 0);
  if (!path) return 0;
  if (ctx->webhdfsUrl) {
    // A handle that gives no status block does not tell that the path exists.
    WebHdfsRequest r(ext, ctx, path);
    bool opened = false, exists = false;
    if (r.begun() == 0) r.status(&opened, [&](const XQWebHdfsStatusBlock&) { exists = true; });
    return r.end() == 0 && exists ? 1 : 0;
  }
  return hdjava::inFrame(ext, ctx, kNoEnvironment, [&](JNIEnv* env) {
    return hdjava::booleanOfPath(ext, ctx, env, "isExist", path);
  });
}

int32_t hdjzcliIsDirectory(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  if (onDatabricks(ctx)) return forwardPath(ext, ctx, &DbrixOps::isDirectory, path, 0);
  if (!path) return 0;
  if (ctx->webhdfsUrl) {
    WebHdfsRequest r(ext, ctx, path);
    bool opened = false, directory = false;
    if (r.begun() == 0) {
      r.status(&opened, [&](const XQWebHdfsStatusBlock& b) { directory = b.directory != 0; });
      if (!opened) xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::ATTACH_FAILED);
    }
    return r.end() == 0 && directory ? 1 : 0;
  }
  return hdjava::inFrame(ext, ctx, kNoEnvironment, [&](JNIEnv* env) {
    return hdjava::booleanOfPath(ext, ctx, env, "isDirectory", path);
  });
}

// An empty or null path would name the whole tree under the URL or the
// client's root, and the delete is recursive: it deletes nothing.
int32_t hdjzcliDeleteFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  if (onDatabricks(ctx)) return int32_t(forwardPath(ext, ctx, &DbrixOps::deleteFile, path, XQS_UNAVAILABLE));
  if (!path || !*path) return 0;
  if (ctx->webhdfsUrl) return webhdfsDelete(ext, ctx, path);
  return hdjava::inFrame(ext, ctx, kNoEnvironment, [&](JNIEnv* env) { return javaDelete(ext, ctx, env, path); });
}

int32_t effectivelyDeleteFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path) {
  if (!path || !*path) return 0;
  if (ctx->webhdfsUrl) return webhdfsDelete(ext, ctx, path);
  return javaDelete(ext, ctx, env, path);
}

int32_t hdjzcliMakeDirectory(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  if (onDatabricks(ctx)) return int32_t(forwardPath(ext, ctx, &DbrixOps::makeDirectory, path, XQS_UNAVAILABLE));
  if (!path) return 0;
  if (ctx->webhdfsUrl) {
    WebHdfsRequest r(ext, ctx, path);
    int32_t result = 0;
    if (r.begun() == 0)
      result = r.service()->makeDirectory(r.service(), r.path(), r.pathLength(), kNoPermission, r.parms(),
                                          r.journal()) == 0;
    return r.end() == 0 ? result : 0;
  }
  return hdjava::inFrame(ext, ctx, int32_t(0), [&](JNIEnv* env) {
    return hdjava::booleanOfPath(ext, ctx, env, "makeDirectory", path);
  });
}

namespace {

int64_t webhdfsFileSize(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  WebHdfsRequest r(ext, ctx, path);
  if (r.begun() != 0) {
    r.end();
    return -1;
  }
  // The size is the block's whole 64-bit count: a file of 4 GiB and more
  // keeps its size.
  int64_t size = 0;
  bool opened = false;
  r.status(&opened, [&](const XQWebHdfsStatusBlock& b) { size = int64_t(b.size); });
  if (!opened) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::ATTACH_FAILED);
    size = -1;
  }
  return r.end() == 0 ? size : -1;
}

}  // namespace

int64_t hdjzcliGetFileSizeFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  if (onDatabricks(ctx)) return int64_t(forwardPath(ext, ctx, &DbrixOps::getFileSize, path, -1));
  if (!path) return -1;
  if (ctx->webhdfsUrl) return webhdfsFileSize(ext, ctx, path);
  return hdjava::inFrame(ext, ctx, int64_t(-1), [&](JNIEnv* env) { return hdjava::sizeOfPath(ext, ctx, env, path); });
}

// ---------------------------------------------------------------------------
// A unique name under a folder.

namespace {

constexpr char kUniquePrefix[] = "/hdjzcli_";
constexpr char kNoFolder[] = "/tmp/hdjzcli_";
constexpr size_t kUuidChars = 36;

}  // namespace

extern "C" XQ_EXPORT XQStatus hdjzcliGenerateUniqueNameUnderFolder(HdjzcliExtension* ext, HdjzcliCallContext* ctx,
                                                                   XQPool* pool, const char* folder, char** name) {
  auto alloc = slotFn<PoolAllocFn>(pool, POOL_ALLOC);
  auto release = [&](void* block) {
    if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
  };
  auto fail = [&](XQStatus rc) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, rc);
    *name = nullptr;
    return rc;
  };
  uint8_t uuid[16];
  XQStatus rc = service<UuidGenerateFn>(ext->kernel, K_UUID_GENERATE)(ext->kernel, uuid);
  if (rc != 0) return fail(rc);
  XQChar wide[kUuidChars];
  if ((rc = xqUuidToStr(uuid, wide)) != 0) return fail(rc);
  auto* copy = static_cast<XQChar*>(alloc(pool, sizeof wide, POOL_ZERO_FILL));
  auto* text = static_cast<char*>(copy ? alloc(pool, kUuidChars, POOL_ZERO_FILL) : nullptr);
  if (!text) {
    release(copy);
    return fail(XQS_NOMEM);
  }
  std::memcpy(copy, wide, sizeof wide);
  int64_t n = 0;
  rc = ext->fromXQChar->transcode(ext->fromXQChar, copy, int64_t(sizeof wide), text, int64_t(kUuidChars), &n, nullptr);
  release(copy);
  if (rc != 0) {
    release(text);
    return fail(rc);
  }
  const size_t folderLength = folder ? std::strlen(folder) : 0;
  const size_t size = folder ? folderLength + 10 + size_t(n) : 14 + size_t(n);
  auto* out = static_cast<char*>(alloc(pool, size, POOL_ZERO_FILL));
  if (!out) {
    release(text);
    return fail(XQS_NOMEM);
  }
  char* at = out;
  if (folder) {
    std::memcpy(at, folder, folderLength);
    at += folderLength;
    std::memcpy(at, kUniquePrefix, sizeof kUniquePrefix - 1);
    at += sizeof kUniquePrefix - 1;
  } else {
    std::memcpy(at, kNoFolder, sizeof kNoFolder - 1);
    at += sizeof kNoFolder - 1;
  }
  std::memcpy(at, text, size_t(n));
  release(text);
  *name = out;
  return 0;
}
