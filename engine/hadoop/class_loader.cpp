// The class loader of a Hadoop call context: found in the module's tracker
// under the context's loader name, or made from the context's class path.
#include <cstring>
#include <initializer_list>

#include "call_context.h"
#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "jni_client.h"
#include "xq/log.h"

using namespace xq;

namespace {

constexpr JniLoaderCodes kLoaderCodes = {hdjzcli::NO_JAR_LIST, hdjzcli::NO_CLASS_LOADER, hdjzcli::NO_LOADER_REF,
                                         hdjzcli::LOADER_SETUP_FAILED};
constexpr char kDefaultLoader[] = "HDJZCLI_DEFAULT_CLASSLOADER";

// The first of cluster id, configuration path, job management URL and folder
// list that is there (the empty text counts), else the default name.
const char* loaderName(const HdjzcliCallContext* ctx) {
  for (const char* name : {ctx->clusterId, ctx->configurationPath, ctx->jobManagementUrl, ctx->folderList})
    if (name) return name;
  return kDefaultLoader;
}

}  // namespace

int32_t createHdjzClientCallContext(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  ctx->jni = ext->jni;
  ctx->vm = ext->vm;
  XQLock* lock = ext->trackerLock;
  if (slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, 1, 1) != 0) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::TRACKER_LOCK_BUSY);
    return -1;
  }
  XQWebHdfsService* webhdfs = ext->webhdfsService;
  if (ctx->webhdfsUrl && webhdfs->prepare(webhdfs, XQ_ENC_UTF8, 0, ctx->journal) != 0) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::LOADER_SETUP_FAILED);
  } else {
    const char* name = loaderName(ctx);
    const size_t length = std::strlen(name);
    ctx->classLoader = jniTrackedLoader(ext->classLoaderTracker, name, length);
    if (!ctx->classLoader) {
      const JniLoaderRequest request{ext->kernel, ext->ioe, ext->fromXQChar, ext->classLoaderTracker, &kLoaderCodes,
                                     ctx->journal, ctx->journal, name, length, ctx->folderList, false, 0};
      ctx->classLoader = jniMakeLoader(jniModuleOf(ext), request);
    }
  }
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  return ctx->classLoader ? 0 : -1;
}
