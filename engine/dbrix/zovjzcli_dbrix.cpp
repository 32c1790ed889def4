// The Databricks client's entry, destroy and version functions. The same
// source is built as zovjzcli_dbrix and as xqdbrix; DBRIX_ENTRY names the
// entry function.
#include "dbrix_context.h"
#include "dbrix.h"
#include "dbrix_job.h"
#include "dbrix_status.h"
#include "engine_entry.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Releases what the entry made, in this order. The Java VM is xqjni's and
// serves every JNI module of the process: the module releases xqjni and
// leaves the VM running. The class-loader tracker stays in the option store
// for later loads.
XQStatus xqdbrixDestroy(void* p) {
  auto* ext = static_cast<DbrixExtension*>(p);
  engine::releaseJniShared(ext);
  engine::release(ext->outputTranscoder);
  engine::release(ext->enUS);
  engine::release(ext->jni);
  destroyObject(ext->pool);  // frees the object
  return 0;
}

void fillOperations(DbrixOps& ops) {
  ops = DbrixOps{};
  ops.createCallContext = xqdbrixCreateCallContext;
  ops.destroyCallContext = xqdbrixDestroyCallContext;
  ops.deleteFile = xqdbrixDeleteFile;
  ops.isFileExist = xqdbrixIsFileExist;
  ops.makeDirectory = xqdbrixMakeDirectory;
  ops.isDirectory = xqdbrixIsDirectory;
  ops.openFile = xqdbrixOpenFile;
  ops.writeBlobToFile = xqdbrixWriteBlobToFile;
  ops.closeStream = xqdbrixCloseStream;
  ops.getFileSize = xqdbrixGetFileSize;
  ops.copyFileFromLocal = xqdbrixCopyFileFromLocal;
  ops.copyFileToLocal = xqdbrixCopyFileToLocal;
  ops.setConfigProperty = xqdbrixSetConfigProperty;
  ops.getConfigProperty = xqdbrixGetConfigProperty;
  ops.createRunParameters = xqdbrixCreateRunParameters;
  ops.dispatchJob = xqdbrixDispatchJob;
  ops.getSparkVersion = xqdbrixGetSparkVersion;
  ops.getTrackingURL = xqdbrixGetTrackingURL;
  ops.waitForCompletion = xqdbrixWaitForCompletion;
  ops.getJobSummary = xqdbrixGetJobSummary;
}

// Steps 4 (the table) to 12 of the entry: false when the entry fails.
bool setUp(DbrixExtension* ext) {
  XQHndlp h = ext->kernel;
  XQJnl* jnl = ext->journal;
  fillOperations(ext->ops);
  if (!(ext->nls = nlsObject(h))) return false;
  if (!(ext->ioe = engine::loadExtension(h, U"xqioe", jnl))) return false;
  if (!engine::utf8Transcoders(ext->nls, jnl, &ext->toXQChar, &ext->fromXQChar)) return false;
  if (!engine::createJvmLocks(h, jnl, &ext->jvmLock, &ext->trackerLock, dbrix::NO_LOCK)) return false;
  if (!(ext->secure = reinterpret_cast<XQSecureExt*>(engine::loadExtension(h, U"xqsecure", jnl)))) return false;
  if (!(ext->enUS = engine::enUSLocale(ext->nls, h))) return false;
  return engine::javaSetUp(ext, dbrixStatusFamily(), U"DBFSCLI.CLASSLOADER.TRACKER",
                           "XQDBRIX Class Loader Resource Tracker");
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* DBRIX_ENTRY(XQHndlp h, XQJnl* jnl) {
  return engine::runEntry<DbrixExtension>(h, jnl, "XQDBRIX Memory Pool", xqdbrixDestroy, dbrix::NO_POOL,
                                          dbrix::NO_EXTENSION_OBJECT, setUp);
}
