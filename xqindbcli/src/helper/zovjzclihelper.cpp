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

// The record lives in the module pool.
constexpr auto zovjzcliHelperDestroy = oqa::destroyModulePool<ZovJzCliHelperExt>;

// The record argument exists only to fit the slot's signature. The text is made in the caller's
// pool, not the module's, so it does not depend on the helper's lifetime.
XQStatus createUUIDAsChar(ZovJzCliHelperExt*, XQPool* pool, char** text, int64_t* length) {
  return utilCreateUUIDAsChar(pool, text, length);
}

char* generateUniqueNameUnderFolder(ZovJzCliHelperExt*, XQPool* pool, const char* folder) {
  return utilGenerateUniqueNameUnderFolder(pool, folder);
}

}  // namespace

// Without a handle there is nothing to allocate from, so the entry answers null. The record comes
// zero-filled, which means a slot with no assignment below would stay null for its callers.
extern "C" XQ_EXPORT XQ_EXT_S* zovjzclihelper(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  // The journal chosen here is also the one stored in the record at the end, so it has to be
  // settled before the record is made.
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  auto* helper = oqa::newModuleRecord<ZovJzCliHelperExt>(h, jnl, kPoolName, kDisplayName, zovjzcliHelperDestroy);
  // newModuleRecord destroys its own pool when the record cannot be allocated, so this path has
  // nothing to release and only reports.
  if (!helper) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return nullptr;
  }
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
  // Callers get the address of the embedded header, and oqa::Loaded casts such a pointer straight
  // back to the full record type. The header therefore has to stay the record's first member.
  return &helper->hdr;
}
