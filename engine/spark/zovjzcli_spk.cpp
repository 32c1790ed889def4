// The Spark client's entry, destroy and client table.
#include "engine_entry.h"
#include "spark.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Releases what the entry made, in this order. The Java VM is xqjni's and
// serves every JNI module of the process: the module releases xqjni and
// leaves the VM running. The class-loader tracker stays in the option store
// for later loads.
XQStatus xqsjzcliDestroy(void* p) {
  auto* ext = static_cast<SparkExtension*>(p);
  engine::release(ext->hdmd);
  engine::releaseJniShared(ext);
  engine::release(ext->outputPipeline);
  engine::release(ext->enUS);
  engine::release(ext->jni);
  destroyObject(ext->pool);  // frees the object
  return 0;
}

void fillOperations(ClientOps& ops) {
  ops.getDatasetMetadata = xqsjzcliGetDatasetMetadata;
  ops.setCustomProperty = xqsjzcliSetCustomProperty;
  ops.setCustomPropertyList = xqsjzcliSetCustomPropertyList;
  ops.getTrackingURL = xqsjzcliGetTrackingURL;
  ops.waitForCompletion = xqsjzcliWaitForCompletion;
  ops.isJZStarted = xqsjzcliIsJZStarted;
  ops.stopJZ = xqsjzcliStopJZ;
  ops.startJZ = xqsjzcliStartJZ;
  ops.executeProgram = xqsjzcliExecuteProgram;
#ifdef SPARK_OLDER_BUILD
  ops.submitJob = xqsjzcliSubmitOlderJob;
  ops.createRunParameters = xqsjzcliCreateOlderRunParameters;
  ops.destroyRunParameters = xqsjzcliDestroyOlderRunParameters;
#else
  ops.submitJob = xqsjzcliSubmitJob;
  ops.createRunParameters = xqsjzcliCreateRunParameters;
  ops.destroyRunParameters = xqsjzcliDestroyRunParameters;
#endif
  ops.createJZCSParameters = xqsjzcliCreateJZCSParameters;
  ops.destroyJZCSParameters = xqsjzcliDestroyJZCSParameters;
  ops.createCallContext = xqsjzcliCreateCallContext;
  ops.destroyCallContext = xqsjzcliDestroyCallContext;
  ops.getJZVersion = xqsjzcliGetJZVersion;
#ifndef SPARK_OLDER_BUILD
  ops.dropBlobLibrary = xqsjzcliDropBlobLibray;
  ops.publishBlobLibrary = xqsjzcliPublishBlobLibrary;
  ops.dropLibrary = xqsjzcliDropLibrary;
  ops.publishLibrary = xqsjzcliPublishLibrary;
  ops.publishOQAModel = xqsjzcliPublishOQAModel;
#endif
}

// Steps 4 (the table) to 13 of the entry: false when the entry fails.
bool setUp(SparkExtension* ext) {
  XQHndlp h = ext->kernel;
  XQJnl* jnl = ext->journal;
  fillOperations(ext->ops);
  if (!(ext->nls = nlsObject(h))) return false;
  if (!(ext->ioe = reinterpret_cast<XQIoeExt*>(engine::loadExtension(h, U"xqioe", jnl)))) return false;
  if (!(ext->hdmd = reinterpret_cast<XQEhdmdExt*>(engine::loadExtension(h, U"xqehdmd", jnl)))) return false;
  if (!engine::utf8Transcoders(ext->nls, jnl, &ext->toXQChar, &ext->fromXQChar)) return false;
  if (!engine::createJvmLocks(h, jnl, &ext->jvmLock, &ext->trackerLock, XQSJZCLI_E_CREATEJVMLOCK)) return false;
  if (!(ext->secure = reinterpret_cast<XQSecureExt*>(engine::loadExtension(h, U"xqsecure", jnl)))) return false;
  if (!(ext->enUS = engine::enUSLocale(ext->nls, h))) return false;
  return engine::javaSetUp(ext, sparkStatusFamily(), U"XQSJZCLI.CLASSLOADER.TRACKER",
                           "XQSJZCLI Class Loader Resource Tracker");
}

}  // namespace

// A caller that gives no journal has every status of the entry in the
// kernel's default journal, the module journal.
#ifdef SPARK_OLDER_BUILD
extern "C" XQ_EXPORT XQ_EXT_S* xqsjzcli(XQHndlp h, XQJnl* jnl) {
#else
extern "C" XQ_EXPORT XQ_EXT_S* zovjzcli_spk(XQHndlp h, XQJnl* jnl) {
#endif
  return engine::runEntry<SparkExtension>(h, jnl, "XQSJZCLI Memory Pool", xqsjzcliDestroy, XQSJZCLI_E_NOMEM_POOL,
                                          XQSJZCLI_E_XQSJZCLIPRIVATESTRUCT, setUp);
}
