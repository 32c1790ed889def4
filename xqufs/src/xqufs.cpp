// The unified file-system extension: its entry and extension record, the
// object that every store driver completes, and the operations the object
// shares across drivers.
#include <cstring>

#include "adls_driver.h"
#include "driver.h"
#include "gcs.h"
#include "s3.h"
#include "xq/chars.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Serves as both getReqVersion and getVersion of the record; a caller may pass null for a part it
// does not want.
XQStatus versionNineOneOne(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (patch) *patch = 1;
  return 0;
}

XQStatus realDestroy(void* rec) {
  // The entry hands out &ext->hdr, so this cast holds only while hdr is the first member of
  // XQUFSExt.
  auto* ext = static_cast<XQUFSExt*>(rec);
  // The pool holds the record itself: it goes with the pool.
  destroyObject(ext->pool);
  return 0;
}

XQStatus rewind(XQUFS* o) {
  XQUFSContext* ctx = ufs::contextOf(o);
  if (!ctx) return XQS_UNAVAILABLE;
  ctx->readPos = 0;
  return 0;
}

// Forgetting a current info before it is freed keeps readBytes without an info from using a dead
// pointer; the S3 driver then returns XQUFS_NOT_FOUND.
XQStatus releaseObjectInfo(XQUFS* o, XQUFSObjectInfo* info) {
  if (!info) return 0;
  XQUFSContext* ctx = ufs::contextOf(o);
  if (!ctx) return XQS_UNAVAILABLE;
  if (ctx->current == info) {
    ctx->current = nullptr;
    ctx->readPos = 0;
  }
  // The relative name points into the name block, or into the text block.
  ufs::poolFree(ctx->pool, info->name != info->textBlock ? info->name : nullptr);
  // A name that starts the text block has the same address as the block, and the test above skips
  // it so that the memory is freed once.
  ufs::poolFree(ctx->pool, info->textBlock);
  ufs::poolFree(ctx->pool, info);
  return 0;
}

// The listing record itself stays with the caller. It is left empty, so a second release finds no
// entries to free.
XQStatus releaseDirectoryListing(XQUFS* o, XQUFSDirectoryListing* listing) {
  if (!listing) return 0;
  XQUFSContext* ctx = ufs::contextOf(o);
  if (!ctx) return XQS_UNAVAILABLE;
  for (int64_t i = 0; i < listing->count; ++i) releaseObjectInfo(o, listing->entries[i]);
  ufs::poolFree(ctx->pool, listing->entries);
  listing->entries = nullptr;
  listing->count = 0;
  return 0;
}

XQUFSExt* getExtension(XQUFS* o) { return o ? o->ext : nullptr; }

XQStatus destroyPlain(void* obj) { return ufs::destroyCommon(static_cast<XQUFS*>(obj)); }

// The driver of each store kind; a kind without a driver makes no object.
ufs::DriverCreateFn driverFor(uint32_t kind) {
  switch (kind) {
    case XQUFS_STORE_GCS:
      return ufs::createGCS;
    case XQUFS_STORE_S3:
      return ufs::createS3;
    case XQUFS_STORE_ADLS:
      return ufs::createADLS;
    default:
      return nullptr;
  }
}

XQUFS* create(XQUFSExt* ext, const XQUFSParms* parms, void*, const char* name) {
  if (!ext || !parms) return nullptr;
  XQPool* pool = ext->pool;
  auto* o = static_cast<XQUFS*>(ufs::poolAlloc(pool, sizeof(XQUFS)));
  if (!o) return nullptr;
  o->options = parms->options;
  o->ext = ext;
  o->eyecatcher = XQ_EYECATCHER;
  o->destroy = destroyPlain;
  if (name) {
    o->name = static_cast<char*>(skMemDup(name, skStrLen(name) + 1, pool));
    if (!o->name) {
      ufs::destroyCommon(o);
      return nullptr;
    }
  }
  o->priv = static_cast<XQUFSPrivate*>(ufs::poolAlloc(pool, sizeof(XQUFSPrivate)));
  // Each allocation depends on the one before, so the single test of holder covers all three. The
  // context is attached at once so that destroyCommon can free it.
  XQUFSContext* ctx = o->priv ? static_cast<XQUFSContext*>(ufs::poolAlloc(pool, sizeof(XQUFSContext))) : nullptr;
  if (ctx) o->priv->ctx = ctx;
  void** holder = ctx ? static_cast<void**>(ufs::poolAlloc(pool, sizeof(void*))) : nullptr;
  if (!holder) {
    ufs::destroyCommon(o);
    return nullptr;
  }
  o->priv->driver = holder;

  XQHndlp h = Exported_XQHandle;
  // The object and its private parts come from the extension's pool; the root and the driver's
  // blocks come from this one, which may be the caller's. Blocks must go back to the pool they
  // came from.
  ctx->pool = parms->pool ? parms->pool : pool;
  ctx->jnl = parms->jnl ? parms->jnl : (h ? serviceData<XQJnl>(h, K_DEFAULT_JNL) : nullptr);
  ctx->storeKind = parms->storeKind;
  // The root is copied without a terminator and is valid for rootLen bytes; an empty root stays
  // null.
  if (parms->rootLen) {
    ctx->root = static_cast<char*>(skMemDup(parms->root, static_cast<int64_t>(parms->rootLen), ctx->pool));
    if (!ctx->root) {
      ufs::destroyCommon(o);
      return nullptr;
    }
    ctx->rootLen = parms->rootLen;
  }
  o->rewind = rewind;
  o->releaseObjectInfo = releaseObjectInfo;
  o->releaseDirectoryListing = releaseDirectoryListing;
  o->getExtension = getExtension;

  ufs::DriverCreateFn driverCreate = driverFor(parms->storeKind);
  // From here on the object is destroyed through its own destroy slot, since a driver may have
  // replaced destroyPlain and hold a half-made context.
  if (!driverCreate || driverCreate(o, parms, ctx) != 0) {
    destroyObject(o);
    return nullptr;
  }
  return o;
}

}  // namespace

namespace ufs {

XQJnl* journalOf(const XQUFS* o) {
  XQUFSContext* ctx = contextOf(o);
  if (ctx && ctx->jnl) return ctx->jnl;
  XQHndlp h = Exported_XQHandle;
  return h ? serviceData<XQJnl>(h, K_DEFAULT_JNL) : nullptr;
}

// Also takes objects that create left half built. A driver must free its context first, because
// just the holder is freed here. The root goes back to ctx->pool before ctx itself is freed, and o
// goes last.
XQStatus destroyCommon(XQUFS* o) {
  if (!o) return 0;
  for (XQ_EXT_S*& handle : o->handles) {
    destroyObject(handle);
    handle = nullptr;
  }
  XQPool* pool = extPool(o);
  poolFree(pool, o->name);
  if (XQUFSPrivate* priv = o->priv) {
    if (XQUFSContext* ctx = priv->ctx) {
      poolFree(ctx->pool, ctx->root);
      poolFree(pool, ctx);
    }
    poolFree(pool, priv->driver);
    poolFree(pool, priv);
  }
  poolFree(pool, o);
  return 0;
}

}  // namespace ufs

extern "C" XQ_EXPORT XQ_EXT_S* xqufs(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  XQPoolParms attrs{};
  // The pool comes first because the extension record is allocated in it; destroying the pool
  // later releases the record too.
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &attrs, jnl, "XQUFS Extension");
  if (!pool) return nullptr;
  auto* ext = static_cast<XQUFSExt*>(ufs::poolAlloc(pool, sizeof(XQUFSExt)));
  if (!ext) {
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.getReqVersion = versionNineOneOne;
  ext->hdr.getVersion = versionNineOneOne;
  ext->hdr.realDestroy = realDestroy;
  ext->create = create;
  ext->pool = pool;
  return &ext->hdr;
}
