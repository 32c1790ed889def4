// A Databricks job's dispatch: its blobs staged as temporary DBFS files
// named from fresh UUIDs, its option vector handed to the job client, and
// the Java output of the whole call captured.
#include <cstring>
#include <string>

#include "dbrix_job.h"
#include "dbrix_status.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/uuid.h"

using namespace xq;

namespace {

constexpr char kClient[] = "com/zov/hadoop/jz/client/HdjzClient";
constexpr size_t kUuidChars = 36;

void* allocate(XQPool* pool, size_t n) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n, POOL_ZERO_FILL); }
void release(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// A fresh name in the record's pool: the temporary folder (or "/tmp"), "/",
// "dbfscli_" and the UUID's text. Failures journal their status (the
// kernel's, the transcoder's, or 0x803FC002) to the call context's journal.
XQStatus generateName(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp, char** name) {
  XQPool* pool = rp->pool;
  auto fail = [ctx](XQStatus rc) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, rc);
    return rc;
  };
  uint8_t uuid[16] = {};
  XQChar text[kUuidChars];
  XQStatus rc = service<UuidGenerateFn>(ext->kernel, K_UUID_GENERATE)(ext->kernel, uuid);
  if (rc == 0) rc = xqUuidToStr(uuid, text);
  if (rc != 0) return fail(rc);
  auto* chars = static_cast<XQChar*>(allocate(pool, sizeof text));
  auto* utf8 = static_cast<char*>(chars ? allocate(pool, kUuidChars) : nullptr);
  if (!utf8) {
    release(pool, chars);
    return fail(XQS_NOMEM);
  }
  std::memcpy(chars, text, sizeof text);
  int64_t n = 0;
  rc = ext->fromXQChar->transcode(ext->fromXQChar, chars, int64_t(sizeof text), utf8, int64_t(kUuidChars), &n, nullptr);
  release(pool, chars);
  if (rc != 0) {
    release(pool, utf8);
    return fail(rc);
  }
  const char* folder = rp->tempFolder;
  const std::string head = folder ? std::string(folder) + "/dbfscli_" : std::string("/tmp/dbfscli_");
  *name = static_cast<char*>(allocate(pool, head.size() + size_t(n) + 1));
  if (*name) {
    std::memcpy(*name, head.data(), head.size());
    std::memcpy(*name + head.size(), utf8, size_t(n));
  }
  release(pool, utf8);
  return *name ? 0 : fail(XQS_NOMEM);
}

// Writes the blob to a generated name through a stream; the name goes to
// `file` (and to the record's tail, where given) only once the stream is
// written and closed.
XQStatus stageBlob(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp, const void* blob,
                   uint64_t length, const char** file, char** staged) {
  char* name = nullptr;
  XQStatus rc = generateName(ext, ctx, rp, &name);
  if (rc != 0) return rc;
  int64_t handle = 0;
  rc = xqdbrixOpenFile(ext, ctx, name, 1, &handle);
  if (rc == 0) rc = xqdbrixWriteBlobToFile(ext, ctx, handle, blob, length);
  if (rc == 0) rc = xqdbrixCloseStream(ext, ctx, handle);
  if (rc != 0) {
    release(rp->pool, name);
    return rc;
  }
  *file = name;
  if (staged) *staged = name;
  return 0;
}

// Stages the job's inputs in their order; the first failure ends it, and
// what was staged before stays recorded.
XQStatus writePossibleBlobsToDBFS(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp) {
  StagedNames* staged = stagedNames(rp);
  if (DbrixKL2BlobParms* p = rp->mainProgram) {
    const struct {
      const void* blob;
      uint64_t length;
      const char** file;
      char** staged;
    } blobs[] = {{p->itemStoreBlob, p->itemStoreBlobLength, &p->itemStoreFile, &staged->itemStoreFile},
                 {p->programBlob, p->programBlobLength, &p->programFile, &staged->programFile},
                 {p->keepListBlob, p->keepListBlobLength, &p->keepListFile, &staged->keepListFile}};
    for (const auto& b : blobs)
      if (b.length != 0)
        if (XQStatus rc = stageBlob(ext, ctx, rp, b.blob, b.length, b.file, b.staged)) return rc;
  }
  if (rp->gridParmsData)
    if (XQStatus rc =
            stageBlob(ext, ctx, rp, rp->gridParmsData, rp->gridParmsDataLength, &rp->gridParmsFile, &staged->gridParmsFile))
      return rc;
  // A local user-format file wins over the data; its target is the path
  // already set, else a generated one that stays recorded.
  if (rp->localUserFormatFile) {
    if (!rp->userFormatFile) {
      char* name = nullptr;
      if (XQStatus rc = generateName(ext, ctx, rp, &name)) return rc;
      rp->userFormatFile = name;
    }
    return xqdbrixCopyFileFromLocal(ext, ctx, rp->localUserFormatFile, rp->userFormatFile) == 1 ? 0 : XQS_UNAVAILABLE;
  }
  if (rp->userFormatData)
    return stageBlob(ext, ctx, rp, rp->userFormatData, rp->userFormatDataLength, &rp->userFormatFile, nullptr);
  return 0;
}

}  // namespace

// The staging's operations open their frames inside this one: the thread
// attached here stays attached until this frame closes.
XQStatus xqdbrixDispatchJob(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp) {
  if (!rp) return XQS_UNAVAILABLE;
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniFrameOpen(m, ctx->journal, ctx->classLoader, frame)) return XQS_UNAVAILABLE;
  JNIEnv* env = frame.env;
  setjstdout(ext, env, ctx->journal, JSETOUT_BEGIN);
  ArgumentVectorMetadata* rec = nullptr;
  bool ok = writePossibleBlobsToDBFS(ext, ctx, rp) == 0 &&
            (rec = jniCreateArgumentVector(m, ext, env, ctx->journal, ctx->pool)) &&
            !createJobSubmissionArgumentVector(ext, ctx, env, rec, rp);
  if (ok) {
    jmethodID dispatch = jniMethod(m, env, ctx->journal, ctx->clientClass, kClient, "dispatch", "(Ljava/util/Vector;)V",
                                   false);
    if (dispatch) env->CallVoidMethod(ctx->client, dispatch, rec->vector);
    ok = dispatch && !jniReportPending(m, env, ctx->journal);
  }
  XQStatus status = 0;
  if (!ok) {
    // What Java printed up to the failure goes to the journal.
    setjstdout(ext, env, ctx->journal, JSETOUT_FLUSH);
    status = XQS_UNAVAILABLE;
  }
  setjstdout(ext, env, rp->traceLevel >= 10 ? ctx->journal : nullptr, JSETOUT_FLUSH);
  if (rec) {
    env->DeleteLocalRef(rec->vector);
    env->DeleteLocalRef(rec->vectorClass);
    release(ctx->pool, rec);
  }
  jniFrameClose(m, frame);
  return status;
}
