// The connection-options module: its entry, its extension record and its
// destroy.
#include "dbconopts.h"
#include "oqa_module.h"
#include "xq/kernel.h"

using namespace xq;

namespace {

// The entry point builds one extension record, fills its function table with the dbconopts
// functions and hands back the record's header. Callers reach the getters, populate and the
// table-name builders through those pointers, so each assignment must match the signature its
// field declares.
constexpr char kDisplayName[] = "ZOV Omni Query Database Connection Options";
constexpr char kPoolName[] = "ZOVJZCLIHELPER Pool";

// The record lives in the module pool.
constexpr auto zovuidbconDestroy = oqa::destroyModulePool<DbConOptsExt>;

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_dbconopts(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  // The default journal is chosen before the record is made, because creating the record takes the
  // journal as well as storing it for later calls.
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  auto* ext = oqa::newModuleRecord<DbConOptsExt>(h, jnl, kPoolName, kDisplayName, zovuidbconDestroy);
  // Nothing has been filled in yet, so a failed creation simply returns null.
  if (!ext) return nullptr;
  ext->journal = jnl;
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
