// The helper module: its entry, its extension record, its destroy, and the
// operations that forward to the util library unchanged.
#include "helper.h"
#include "oqa_module.h"
#include "xq/status.h"
#include "zovutil.h"

using namespace xq;

namespace {

constexpr char kDisplayName[] = "ZOV Omni Query Adapter Helper";
constexpr char kPoolName[] = "ZOVJZCLIHELPER Pool";

XQStatus zovjzcliHelperGetReqVersion(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  return oqa::reportVersion(rec, major, minor, patch);
}

XQStatus zovjzcliHelperGetVersion(void* rec, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  return oqa::reportVersion(rec, major, minor, patch);
}

// The record lives in the module pool: destroying the pool frees it.
XQStatus zovjzcliHelperDestroy(void* rec) {
  auto* helper = static_cast<ZovJzCliHelperExt*>(rec);
  if (helper && helper->pool) destroyObject(helper->pool);
  return 0;
}

XQStatus createUUIDAsChar(ZovJzCliHelperExt*, XQPool* pool, char** text, int64_t* length) {
  return utilCreateUUIDAsChar(pool, text, length);
}

char* generateUniqueNameUnderFolder(ZovJzCliHelperExt*, XQPool* pool, const char* folder) {
  return utilGenerateUniqueNameUnderFolder(pool, folder);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovjzclihelper(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, kPoolName);
  if (!pool) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return nullptr;
  }
  auto* helper = static_cast<ZovJzCliHelperExt*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(ZovJzCliHelperExt), POOL_ZERO_FILL));
  if (!helper) {
    destroyObject(pool);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return nullptr;
  }
  helper->hdr.eyecatcher = XQ_EYECATCHER;
  helper->hdr.name = kDisplayName;
  helper->hdr.getReqVersion = zovjzcliHelperGetReqVersion;
  helper->hdr.getVersion = zovjzcliHelperGetVersion;
  helper->hdr.parent = h;
  helper->hdr.realDestroy = zovjzcliHelperDestroy;
  helper->createUUIDAsChar = createUUIDAsChar;
  helper->generateUniqueNameUnderFolder = generateUniqueNameUnderFolder;
  helper->generateJdbcConnectionString = helper::generateJdbcConnectionString;
  helper->generateJdbcConnectionString2 = helper::generateJdbcConnectionString2;
  helper->transcodeXQCharToChar = utilTranscodeXQCharToCharU8;
  helper->transcodeCharToXQChar = utilTranscodeCharToXQChar;
  helper->copyStringToXQMemory = helper::copyStringToXQMemory;
  helper->trimSpaces = helper::trimSpaces;
  helper->indexOf = helper::indexOf;
  helper->getEnvironmentVariable = utilGetEnvironmentVariable2;
  helper->decodeString = utilDecodeString;
  helper->encodeString = utilEncodeString;
  helper->ensurePasswordEncoding = utilEnsurePasswordEncoding;
  helper->checkScalaCode = helper::checkScalaCode;
  helper->compressAndEncodeString = helper::compressAndEncodeString;
  helper->decodeAndDecompressString = helper::decodeAndDecompressString;
  helper->concatUTF8Str = helper::concatUTF8Str;
  helper->intToUTF8Str = helper::intToUTF8Str;
  helper->decompressData = helper::decompressData;
  helper->compressData = helper::compressData;
  helper->sanitizeDatabaseObjectNames = utilSanitizeDatabaseObjectNames;
  helper->existsUTF8SubstringCaseInsen = helper::existsUTF8SubstringCaseInsen;
  helper->journal = jnl;
  helper->pool = pool;
  return &helper->hdr;
}
