// GCS write streams: synchronous streams write each call straight through
// the client; asynchronous streams copy the caller's bytes into three 8 MiB
// buffers that the "UFS Async Writer" thread uploads in order.
#include <cstring>

#include "gcs.h"
#include "xq/objects.h"
#include "xq/services.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr uint64_t kBufferBytes = 8388608;  // 8 MiB
constexpr int kBuffers = 3;

struct XQUFSWriteBuffer {
  uint64_t capacity;
  uint64_t used;
  uint8_t* data;
};

struct XQUFSGCSWriter {
  XQUFS* obj;
  XQThread* thread;
  XQQueueObj* freeQueue;    // "async write queue full"
  XQQueueObj* filledQueue;  // "async write queue empty"
  XQUFSWriteStream* stream;
  XQEvent* event;
  // Beyond the record the stream shares: the write handle, the buffers the
  // stream owns, and the first failed upload's status.
  int32_t writeHandle;
  XQStatus failure;
  XQUFSWriteBuffer* buffers[kBuffers];
};

XQEquQueueParms queueParms() {
  XQEquQueueParms p{};
  p.version = XQEQU_PARMS_VERSION;
  p.itemKind = XQEQU_ITEMS_PLAIN;
  p.capacityHint = XQEQU_CAPACITY_HINT;
  return p;
}

XQStatus failureOf(const XQUFSGCSWriter* w) { return __atomic_load_n(&w->failure, __ATOMIC_ACQUIRE); }

// The writer thread's body: uploads filled buffers in the order they come
// and hands them back, until the filled-buffer queue is shut down and empty.
// After the first failed upload it uploads nothing more, keeps that status
// for the caller and shuts the free-buffer queue down, so that the caller's
// writes stop once the buffers still free are used.
int64_t asyncWriter(void* arg) {
  auto* w = static_cast<XQUFSGCSWriter*>(arg);
  XQUFSGCSContext* g = ufs::gcsOf(w->obj);
  XQJnl* jnl = ufs::journalOf(w->obj);
  for (;;) {
    auto* buf = static_cast<XQUFSWriteBuffer*>(w->filledQueue->take(w->filledQueue, 0, 1));
    if (!buf) return 0;
    if (failureOf(w) != 0) continue;
    XQStatus status = 0;
    XQStatus rc = g->client->write(g->client, g->handle, w->writeHandle, buf->data,
                                   static_cast<int64_t>(buf->used), &status, 0, jnl, 0);
    if (rc == 0) rc = status;
    if (rc != 0) {
      __atomic_store_n(&w->failure, rc, __ATOMIC_RELEASE);
      w->freeQueue->shutdown(w->freeQueue, 0xFFFFFFFFu);
      continue;
    }
    buf->used = 0;
    w->freeQueue->put(w->freeQueue, 0, buf, 1);
  }
}

// Frees what an asynchronous stream made: buffers, queues, event, thread and
// the writer context; the thread, when there is one, has ended.
void releaseWriter(XQUFSContext* ctx, XQUFSWriteStream* stream, XQUFSGCSWriter* w) {
  for (XQUFSWriteBuffer*& buf : w->buffers) {
    if (!buf) continue;
    ufs::poolFree(ctx->pool, buf->data);
    ufs::poolFree(ctx->pool, buf);
    buf = nullptr;
  }
  releaseObject(w->freeQueue);
  releaseObject(w->filledQueue);
  destroyObject(w->event);
  destroyObject(w->thread);
  ufs::poolFree(ctx->pool, w);
  stream->freeQueue = nullptr;
  stream->filledQueue = nullptr;
  stream->writerEvent = nullptr;
  stream->writerThread = nullptr;
  stream->writerContext = nullptr;
  stream->async = 0;
}

// Makes the queues, the event, the buffers and the thread of an
// asynchronous stream; 0, or 0x803FC002 with nothing left behind.
XQStatus startWriter(XQUFS* o, XQUFSContext* ctx, XQUFSWriteStream* stream, int32_t writeHandle) {
  XQHndlp h = Exported_XQHandle;
  auto* equ = reinterpret_cast<XQEquExt*>(o->queueExt);
  auto* w = static_cast<XQUFSGCSWriter*>(ufs::poolAlloc(ctx->pool, sizeof(XQUFSGCSWriter)));
  if (!w || !h || !equ) {
    ufs::poolFree(ctx->pool, w);
    return XQS_NOMEM;
  }
  stream->async = 1;
  stream->writerContext = w;
  w->obj = o;
  w->stream = stream;
  w->writeHandle = writeHandle;
  const XQEquQueueParms qp = queueParms();
  const XQEventParms ep{};
  bool ok = (w->freeQueue = equ->createFromParms(equ, &qp, ctx->jnl, "async write queue full")) &&
            (w->filledQueue = equ->createFromParms(equ, &qp, ctx->jnl, "async write queue empty")) &&
            (w->event = service<EventCreateFn>(h, K_EVENT_CREATE)(h, &ep, nullptr, nullptr));
  stream->freeQueue = w->freeQueue;
  stream->filledQueue = w->filledQueue;
  stream->writerEvent = w->event;
  for (int i = 0; ok && i < kBuffers; ++i) {
    auto* buf = static_cast<XQUFSWriteBuffer*>(ufs::poolAlloc(ctx->pool, sizeof(XQUFSWriteBuffer)));
    uint8_t* data = buf ? static_cast<uint8_t*>(ufs::poolAlloc(ctx->pool, kBufferBytes, false)) : nullptr;
    if (!data) {
      ufs::poolFree(ctx->pool, buf);
      ok = false;
      break;
    }
    *buf = {kBufferBytes, 0, data};
    w->buffers[i] = buf;
    ok = w->freeQueue->put(w->freeQueue, 0, buf, 1) == 0;
  }
  if (ok) {
    XQThreadParms tp{};
    tp.entry = asyncWriter;
    tp.arg = w;
    tp.exitEvent = w->event;
    tp.stackSize = 0x100000;
    tp.flags = THREAD_MODULE_FLAGS;
    w->thread = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &tp, nullptr, "UFS Async Writer");
    ok = w->thread != nullptr;
  }
  if (!ok) {
    releaseWriter(ctx, stream, w);
    return XQS_NOMEM;
  }
  stream->writerThread = w->thread;
  return 0;
}

}  // namespace

namespace ufs {

XQStatus openWriteStreamGCS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSWriteStream* stream,
                            uint32_t flags) {
  XQUFSContext* ctx = contextOf(o);
  XQUFSGCSContext* g = gcsOf(o);
  if (!ctx || !gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  if (!stream || (pathLen && !path)) return XQS_INVALID;
  XQJnl* jnl = journalOf(o);
  auto* block = static_cast<int32_t*>(poolAlloc(ctx->pool, sizeof(uint64_t)));
  if (!block) return XQS_NOMEM;
  uint64_t len = 0;
  char* full = joinName(ctx->pool, ctx->root, ctx->rootLen, path, pathLen, &len);
  if (!full && len) {
    poolFree(ctx->pool, block);
    return XQS_NOMEM;
  }
  XQStatus status = 0;
  const XQStatus rc = g->client->openWrite(g->client, g->handle, block, 1, g->bucket,
                                           static_cast<int64_t>(g->bucketLen), full, static_cast<int64_t>(len),
                                           &status, 0, jnl, 0);
  poolFree(ctx->pool, full);
  if (rc != 0 || status != 0) {
    poolFree(ctx->pool, block);
    return XQS_UNAVAILABLE;
  }
  if (flags & XQUFS_STREAM_ASYNC) {
    if (XQStatus st = startWriter(o, ctx, stream, *block)) {
      // The store's write opened above goes too, so nothing is left open.
      g->client->closeWrite(g->client, g->handle, *block, &status, 0, jnl, 0);
      poolFree(ctx->pool, block);
      return st;
    }
  }
  stream->gcsWriteHandle = block;
  return 0;
}

XQStatus writeBytesToStreamGCS(XQUFS* o, XQUFSWriteStream* stream, const void* bytes, int64_t length) {
  XQUFSGCSContext* g = gcsOf(o);
  if (!gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  if (!stream || !stream->gcsWriteHandle || length < 0 || (length && !bytes)) return XQS_INVALID;
  if (!stream->async) {
    XQStatus status = 0;
    const XQStatus rc = g->client->write(g->client, g->handle, *stream->gcsWriteHandle, bytes, length, &status, 0,
                                         journalOf(o), 0);
    return rc != 0 ? rc : status;
  }
  auto* w = static_cast<XQUFSGCSWriter*>(stream->writerContext);
  if (!w) return XQS_INVALID;
  const auto* src = static_cast<const uint8_t*>(bytes);
  uint64_t remaining = static_cast<uint64_t>(length);
  do {
    auto* buf = static_cast<XQUFSWriteBuffer*>(w->freeQueue->take(w->freeQueue, 0, 1));
    if (!buf) {
      // The free-buffer queue was shut down: the writer failed an upload.
      w->filledQueue->shutdown(w->filledQueue, 0xFFFFFFFFu);
      const XQStatus failure = failureOf(w);
      return failure != 0 ? failure : XQS_UNSUPPORTED;
    }
    const uint64_t n = remaining < buf->capacity ? remaining : buf->capacity;
    if (n) std::memcpy(buf->data, src, n);
    buf->used = n;
    src += n;
    remaining -= n;
    if (XQStatus st = w->filledQueue->put(w->filledQueue, 0, buf, 1)) return st;
  } while (remaining > 0);
  return 0;
}

XQStatus closeWriteStreamGCS(XQUFS* o, XQUFSWriteStream* stream) {
  XQUFSContext* ctx = contextOf(o);
  XQUFSGCSContext* g = gcsOf(o);
  if (!ctx || !gcsConnected(g)) return XQUFS_NOT_CONNECTED;
  // A stream that never opened, or is closed already, has nothing to close.
  if (!stream || !stream->gcsWriteHandle) return XQS_UNAVAILABLE;
  XQJnl* jnl = journalOf(o);
  XQStatus failure = 0;
  if (stream->async) {
    if (auto* w = static_cast<XQUFSGCSWriter*>(stream->writerContext)) {
      // The filled-buffer queue still hands out what it holds, so every
      // chunk queued before the close is uploaded before the writer ends.
      w->freeQueue->shutdown(w->freeQueue, 0xFFFFFFFFu);
      w->filledQueue->shutdown(w->filledQueue, 0xFFFFFFFFu);
      if (w->event) xqWait(nullptr, 1, &w->event, nullptr, 0, -1);
      failure = failureOf(w);
      releaseWriter(ctx, stream, w);
    }
  }
  XQStatus status = 0;
  XQStatus rc = g->client->closeWrite(g->client, g->handle, *stream->gcsWriteHandle, &status, 0, jnl, 0);
  if (rc == 0) rc = status;
  poolFree(ctx->pool, stream->gcsWriteHandle);
  stream->gcsWriteHandle = nullptr;
  return failure != 0 ? failure : rc;
}

}  // namespace ufs
