// The metadata-object module: its entry, extension record and destroy, and
// the instances that bind the metadata writer to a pool of their own.
#include "json_access.h"
#include "util_pool.h"
#include "xq/kernel.h"
#include "xq/nls.h"
#include "zovjzmetaobject.h"

using namespace xq;

namespace {

constexpr char kDisplayName[] = "ZOV Omni Query Metadata Object";
constexpr char kPoolName[] = "ZOVJZMetaObjPool";
constexpr char kInstancePoolName[] = "zovjzmeta instance pool";
constexpr char32_t kJsonExtension[] = U"xqejson";

XQStatus zovjzMetaObjectGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

XQStatus zovjzMetaObjectGetVersion(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  // The module's own version and the one it requires are the same 9.1.1, so a change to those
  // numbers changes both answers.
  return zovjzMetaObjectGetReqVersion(rec, major, minor, patch);
}

// Releases the JSON extension, then the module pool, which holds the record.
XQStatus zovjzMetaObjectDestroy(void* rec) {
  auto* ext = static_cast<ZovJzMetaObjectExt*>(rec);
  if (!ext) return 0;
  // json is null when the entry function calls this after a failed load. It has to go before the
  // pool, because ext lies in that pool and cannot be read once the pool is gone.
  if (ext->json) destroyObject(ext->json);
  if (ext->pool) destroyObject(ext->pool);
  return 0;
}

}  // namespace

extern "C" {

XQ_EXT_S* zovjzmetaobject(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  // The journal chosen here serves the pool and the extension load, and is kept in the record for
  // the writers and readers made later.
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, kPoolName);
  if (!pool) return nullptr;
  auto* ext = static_cast<ZovJzMetaObjectExt*>(zovutil::poolAlloc(pool, sizeof(ZovJzMetaObjectExt), true));
  if (!ext) {
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = kDisplayName;
  ext->hdr.getReqVersion = zovjzMetaObjectGetReqVersion;
  ext->hdr.getVersion = zovjzMetaObjectGetVersion;
  ext->hdr.parent = Exported_XQHandle;
  ext->hdr.realDestroy = zovjzMetaObjectDestroy;
  ext->getJSONFromMetadataObject = zovjzmeta::ops::getJSONFromMetadataObject;
  ext->createMetadataObjectFromJSON = zovjzmeta::ops::createMetadataObjectFromJSON;
  ext->populateMetadataObjectFromJSON = zovjzmeta::ops::populateMetadataObjectFromJSON;
  ext->getJSONFromVariableComment = zovjzmeta::ops::getJSONFromVariableComment;
  ext->populateVariableCommentFromJSON = zovjzmeta::ops::populateVariableCommentFromJSON;
  ext->getJSONFromActionInfo = zovjzmeta::ops::getJSONFromActionInfo;
  ext->getActionInfoFromJSON = zovjzmeta::ops::getActionInfoFromJSON;
  ext->pool = pool;
  ext->journal = jnl;
  // The length leaves out the terminator: 8 - 1 = 7 for "xqejson". The load comes after ext->pool
  // is set, so a failure can be undone by zovjzMetaObjectDestroy() alone.
  ext->json = reinterpret_cast<XQEJsonExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(kJsonExtension), int64_t(std::size(kJsonExtension) - 1), jnl));
  if (!ext->json) {
    zovjzMetaObjectDestroy(ext);
    return nullptr;
  }
  // Callers get the address of the header, while zovjzMetaObjectDestroy() casts its argument
  // straight to the record, so hdr has to stay at the record's start.
  return &ext->hdr;
}

ZovJzMetaInstance* createInstance(ZovJzMetaObjectExt* ext) {
  XQHndlp h = Exported_XQHandle;
  if (!ext || !h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, kInstancePoolName);
  if (!pool) return nullptr;
  auto* instance = static_cast<ZovJzMetaInstance*>(zovutil::poolAlloc(pool, sizeof(ZovJzMetaInstance), true));
  if (!instance) {
    destroyObject(pool);
    return nullptr;
  }
  instance->pool = pool;
  // ext is only borrowed: destroyInstance() does not release it, and it has to outlive the
  // instance.
  instance->ext = ext;
  instance->getJSONFromMetadataObjectInst = getJSONFromMetadataObjectInst;
  return instance;
}

void destroyInstance(ZovJzMetaInstance* instance) {
  // The instance lies in its own pool, so this frees it together with the texts it returned.
  if (instance && instance->pool) destroyObject(instance->pool);
}

char* getJSONFromMetadataObjectInst(ZovJzMetaInstance* instance, MetadataObject* object) {
  if (!instance || !object || !instance->ext) return nullptr;
  // The current locale is stored in the caller's record and stays there after the call. The writer
  // then uses it in place of localeName, which counts only when no locale can be had.
  if (!object->locale) {
    XQNLS* nls = nlsObject(Exported_XQHandle);
    auto current = nls ? slotFn<NlsCurrentLocaleFn>(nls, NLS_CURRENT_LOCALE) : nullptr;
    if (current) object->locale = current(nls);
  }
  char* text = nullptr;
  int64_t length = 0;
  // Failure codes are reduced to null here. Each successful call adds a text to the instance's
  // pool, and it stays valid until destroyInstance().
  if (zovjzmeta::writeMetadataObject(instance->ext, instance->pool, object, &text, &length) != 0) return nullptr;
  return text;
}

}  // extern "C"
