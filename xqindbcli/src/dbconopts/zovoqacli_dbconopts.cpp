// The connection-options module: its entry, its extension record and its
// destroy.
#include "dbconopts.h"
#include "xq/kernel.h"

using namespace xq;

namespace {

constexpr char kDisplayName[] = "ZOV Omni Query Database Connection Options";
constexpr char kPoolName[] = "ZOVJZCLIHELPER Pool";

XQStatus zovuidbconGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

XQStatus zovuidbconGetVersion(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  return zovuidbconGetReqVersion(rec, major, minor, patch);
}

// The record lives in the module pool: destroying the pool frees it.
XQStatus zovuidbconDestroy(void* rec) {
  auto* ext = static_cast<DbConOptsExt*>(rec);
  if (ext && ext->pool) destroyObject(ext->pool);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_dbconopts(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, kPoolName);
  if (!pool) return nullptr;
  auto* ext = static_cast<DbConOptsExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(DbConOptsExt), POOL_ZERO_FILL));
  if (!ext) {
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = kDisplayName;
  ext->hdr.getReqVersion = zovuidbconGetReqVersion;
  ext->hdr.getVersion = zovuidbconGetVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = zovuidbconDestroy;
  ext->journal = jnl;
  ext->pool = pool;
  ext->populate = dbconopts::populate;
  ext->getNumericOption = dbconopts::getNumericOption;
  ext->getStringOption = dbconopts::getStringOption;
  ext->getJdbcStringProperty = dbconopts::getJdbcStringProperty;
  ext->getJdbcNumericProperty = dbconopts::getJdbcNumericProperty;
  ext->genSynapseTableName = dbconopts::genSynapseTableName;
  ext->genDatabricksTableName = dbconopts::genDatabricksTableName;
  ext->genTwoLevelTableName = dbconopts::genTwoLevelTableName;
  ext->genTableName = dbconopts::genTableName;
  ext->genFullyQualifiedTableName = dbconopts::genFullyQualifiedTableName;
  ext->getTargetPlatform = dbconopts::getTargetPlatform;
  return &ext->hdr;
}
