// Run parameters of jobs and of the continuous session: their creation with
// their sub-records in a pool of their own, and their destroy.
#include "run_parameters.h"

#include <cstring>
#include <iterator>
#include <type_traits>

#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"

using namespace xq;

namespace {

XQPool* newPool(HdjzcliExtension* ext, const char* name) {
  return service<PoolCreateFn>(ext->kernel, K_POOL_CREATE)(ext->kernel, &poolParms, ext->journal, name);
}

// Zero-filled blocks of the pool for each place; false when one cannot be had.
template <class... T>
bool allocate(XQPool* pool, T**... places) {
  auto take = [pool](auto** place) {
    using Record = std::remove_reference_t<decltype(**place)>;
    *place = static_cast<Record*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(Record), POOL_ZERO_FILL));
    return *place != nullptr;
  };
  return (take(places) && ...);
}

// "OSENV.ZOV_HADOOP_DISPATCH_METHOD" equal to "oozie", whole and in any
// letter case, asks for the Oozie dispatch. A value that is there but cannot
// be read is reported and leaves the record as it is.
int32_t dispatchMethod(HdjzcliExtension* ext, XQPool* pool) {
  static const char32_t kName[] = U"OSENV.ZOV_HADOOP_DISPATCH_METHOD";
  const auto* name = reinterpret_cast<const XQChar*>(kName);
  const int64_t nameLength = int64_t(std::size(kName) - 1);
  auto get = service<NameValueGetFn>(ext->kernel, K_NAME_VALUE_GET);
  size_t size = 0;
  if (get(ext->kernel, name, nameLength, NV_TEXT, nullptr, &size) != XQS_BUFFER_SMALL) return 0;
  auto* value = static_cast<XQChar*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size ? size : 1, POOL_ZERO_FILL));
  if (!value) xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, XQS_NOMEM);
  if (!value || get(ext->kernel, name, nameLength, NV_TEXT, value, &size) != 0) {
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, hdjzcli::DISPATCH_METHOD_UNREADABLE);
    if (value) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, value);
    return 0;
  }
  const bool oozie = xqzseqn(value, int64_t(size / sizeof(XQChar)), reinterpret_cast<const XQChar*>(U"oozie"), 5);
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, value);
  return oozie ? 1 : 0;
}

}  // namespace

RunParameters* hdjzcliCreateRunParameters(HdjzcliExtension* ext) {
  XQPool* pool = newPool(ext, "HDJZCLI Run Parameters Memory Pool");
  if (!pool) return nullptr;
  RunParameters* rp = nullptr;
  KL2BlobParms *main = nullptr, *thread = nullptr, *data = nullptr;
  ResourceManagementParms* rm = nullptr;
  SqlParms* sql = nullptr;
  if (!allocate(pool, &rp, &main, &thread, &data, &rm, &sql)) {
    destroyObject(pool);
    return nullptr;
  }
  rp->pool = pool;
  rp->mainProgram = main;
  rp->threadProgram = thread;
  rp->dataProgram = data;
  rp->resourceManagement = rm;
  rp->sqlParms = sql;
  rp->dispatchMethod = dispatchMethod(ext, pool);
  return rp;
}

void hdjzcliDestroyRunParameters(HdjzcliExtension*, RunParameters* rp) {
  if (rp && rp->pool) destroyObject(rp->pool);
}

JZCSParameters* hdjzcliCreateSparkJZCSParameters(HdjzcliExtension* ext) {
  XQPool* pool = newPool(ext, "HDJZCLI SparkJZCS Parameters Memory Pool");
  if (!pool) return nullptr;
  JZCSParameters* parms = nullptr;
  ResourceManagementParms* rm = nullptr;
  if (!allocate(pool, &parms, &rm)) {
    destroyObject(pool);
    return nullptr;
  }
  parms->pool = pool;
  parms->resourceManagement = rm;
  return parms;
}

void hdjzcliDestroySparkJZCSParameters(HdjzcliExtension*, JZCSParameters* parms) {
  if (parms && parms->pool) destroyObject(parms->pool);
}

bool isSparkPlatform(const RunParameters* rp) {
  if (!rp->platformName) return false;
  return xqzsu8NormEqual(rp->platformName, int64_t(std::strlen(rp->platformName)), "spark", 5) != 0;
}
