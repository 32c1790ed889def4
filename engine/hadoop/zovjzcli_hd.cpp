// The Hadoop client's entry, destroy and version functions.
#include <cstring>
#include <string>

#include "engine_entry.h"
#include "hdfs.h"
#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "run_parameters.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Releases what the entry made, in this order. The Java VM is xqjni's and
// serves every JNI module of the process: the module releases xqjni and
// leaves the VM running. The class-loader tracker stays in the option store
// for later loads.
XQStatus hdjzcliDestroy(void* p) {
  auto* ext = static_cast<HdjzcliExtension*>(p);
  engine::release(ext->hdmd);
  engine::release(ext->dbrix);
  engine::releaseJniShared(ext);
  engine::release(ext->oozie);
  engine::release(ext->outputTranscoder);
  engine::release(ext->enUS);
  engine::release(ext->webhdfsService);
  engine::release(ext->webhdfs);
  engine::release(ext->jni);
  destroyObject(ext->pool);  // frees the object
  return 0;
}

// A switch's option: on when its text is "1", "yes" or "true" in any letter
// case, whole. Only a value that is there (the size asked for) counts; one
// that is there but cannot be read journals `unreadable` and leaves it off.
bool readSwitch(HdjzcliExtension* ext, const char32_t* name, XQStatus unreadable) {
  XQHndlp h = ext->kernel;
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  const auto length = int64_t(std::char_traits<char32_t>::length(name));
  size_t size = 0;
  if (get(h, wide(name), length, NV_TEXT, nullptr, &size) != XQS_BUFFER_SMALL) return false;
  auto* value = static_cast<XQChar*>(slotFn<PoolAllocFn>(ext->pool, POOL_ALLOC)(ext->pool, size, POOL_ZERO_FILL));
  if (!value || get(h, wide(name), length, NV_TEXT, value, &size) != 0) {
    if (value) slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, value);
    engine::report(ext->journal, unreadable);
    return false;
  }
  const auto n = int64_t(size / sizeof(XQChar));
  const bool on = xqzseqn(value, n, wide(U"1"), 1) || xqzseqn(value, n, wide(U"yes"), 3) ||
                  xqzseqn(value, n, wide(U"true"), 4);
  slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, value);
  return on;
}

void fillOperations(HdjzcliOps& ops) {
  void* const minusOne = reinterpret_cast<void*>(engine::pendingMinusOne);
  void* const no = reinterpret_cast<void*>(engine::pendingFalse);
  void* const status = reinterpret_cast<void*>(engine::pendingStatus);
  void* const nothing = reinterpret_cast<void*>(engine::pendingNothing);
  ops = HdjzcliOps{minusOne, minusOne, hdjzcliCreateCallContext, hdjzcliCreateCallContext2,
                   hdjzcliDestroyCallContext, hdjzcliCreateRunParameters, hdjzcliDestroyRunParameters,
                   hdjzcliCreateSparkJZCSParameters, hdjzcliDestroySparkJZCSParameters,
                   hdjzcliIsFileExist, hdjzcliIsDirectory, hdjzcliDeleteFile, hdjzcliMakeDirectory,
                   hdjzcliWriteBlobToHdfs, hdjzcliReadBlobFromHdfs,
                   minusOne, minusOne, minusOne, minusOne, nothing,
                   hdjzcliAddConfigProperty, hdjzcliAddConfigPropertyList, hdjzcliGetTableMetadata,
                   hdjzcliDoesTableExist, hdjzcliPopulateJZConfiguration, hdjzcliCopyFromLocalFile,
                   hdjzcliCopyToLocalFile, hdjzcliIsSentryRecordServiceInstalled, hdjzcliGetFileSizeFromHdfs,
                   hdjzcliStreamBlobFromHdfs, hdjzcliCreateHdmdFromHdfs, hdjzcliCreateHdmdObjectFromHdmdInfo,
                   hdjzcliDestroyHdmdObject, hdjzcliTranscodeXQCharToChar, hdjzcliTranscodeCharToXQChar,
                   status,   status,   status,   no,      hdjzcliGetConfigProperty, hdjzcliGetDatasetMetadata,
                   hdjzcliGenerateUniqueNameUnderFolder, hdjzcliCreateCallContext3};
}

// Steps 4 (the table) to 13 of the entry: false when the entry fails.
bool setUp(HdjzcliExtension* ext) {
  XQHndlp h = ext->kernel;
  XQJnl* jnl = ext->journal;
  fillOperations(ext->ops);
  ext->encoding = XQ_ENC_UTF8;
  if (!(ext->nls = nlsObject(h))) return false;
  if (!(ext->ioe = engine::loadExtension(h, U"xqioe", jnl))) return false;
  if (!(ext->dbrix = engine::loadExtension(h, U"zovjzcli_dbrix", jnl))) return false;
  if (!(ext->hdmd = engine::loadExtension(h, U"xqehdmd", jnl))) return false;
  if (!engine::utf8Transcoders(ext->nls, jnl, &ext->toXQChar, &ext->fromXQChar)) return false;
  if (!engine::createJvmLocks(h, jnl, &ext->jvmLock, &ext->trackerLock, hdjzcli::NO_LOCK)) return false;
  if (!(ext->secure = reinterpret_cast<XQSecureExt*>(engine::loadExtension(h, U"xqsecure", jnl)))) return false;
  if (!(ext->oozie = engine::loadExtension(h, U"xqoozie", jnl))) return false;
  ext->webhdfs = reinterpret_cast<XQWebHdfsExt*>(engine::loadExtension(h, U"xqwebhdfs", jnl));
  if (!ext->webhdfs || !(ext->webhdfsService = ext->webhdfs->service(ext->webhdfs, jnl))) return false;

  ext->forceJZCS = readSwitch(ext, U"OSENV.ZOV_FORCE_JZCS", hdjzcli::FORCE_JZCS_UNREADABLE);
  if (!ext->forceJZCS) ext->forceJZCS = readSwitch(ext, U"OSENV.ZOV_JZ_ENABLE_JZCS", hdjzcli::FORCE_JZCS_UNREADABLE);
  ext->getHiveTokens = readSwitch(ext, U"OSENV.ZOVJZ_GET_HIVE_TOKENS", hdjzcli::HIVE_TOKENS_UNREADABLE);

  if (!(ext->enUS = engine::enUSLocale(ext->nls, h))) return false;
  return engine::javaSetUp(ext, hdjzcliStatusFamily(), U"HDJZCLI.CLASSLOADER.TRACKER",
                           "HDJZCLI Class Loader Resource Tracker");
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovjzcli_hd(XQHndlp h, XQJnl* jnl) {
  return engine::runEntry<HdjzcliExtension>(h, jnl, "HDJZCLI Memory Pool", hdjzcliDestroy, hdjzcli::NO_POOL,
                                            hdjzcli::NO_EXTENSION_OBJECT, setUp);
}
