// Run parameters, and the dispatch of each publish, delete and run request
// to the back end of the session's platform, loaded for the call and
// released when it returns.
#include <cstddef>
#include <cstring>

#include "frontend.h"
#include "util_pool.h"
#include "xq/status.h"

using namespace xq;

namespace frontend {

namespace {

// Each public request names its operation and function type and goes through one dispatch
// template, which picks a route table by the session's platform and a row by the operation. The
// row gives the module to load and where in its record the function pointer sits. Run parameters
// are separate from that path: each set lives in a pool of its own, made by createRunParms and
// given up by destroyRunParms.
constexpr char kRunParmsPool[] = "DBConnOptPool";

// The order matters twice: the values index the route tables, and everything from kRunModel on
// counts as a run. kOperations is the row count, so a new operation goes before it and needs a row
// in each table.
enum Operation : int { kPublish, kDelete, kRunModel, kRunAction, kRunDataStep, kOperations };

// A back end and the byte offset of the operation in its record; no module
// refuses the request.
struct Route {
  const char32_t* module;
  // An offset rather than a member pointer lets one table mix records of different types, as the
  // SYNAPSE one does.
  size_t operation;
};

constexpr char32_t kSpark[] = U"zovoqacli_spk";
constexpr char32_t kSingleStore[] = U"zovoqacli_s2";
constexpr char32_t kTableServices[] = U"zovoqacli_xqts";

// Rows follow the order of Operation; swapping two would call the wrong function without a compile
// error.
constexpr Route kSparkRoutes[kOperations] = {
    {kSpark, offsetof(OqaBackendExt, publishModel)}, {kSpark, offsetof(OqaBackendExt, deleteModel)},
    {kSpark, offsetof(OqaBackendExt, runModel)},     {kSpark, offsetof(OqaBackendExt, runAction)},
    {kSpark, offsetof(OqaBackendExt, runDataStep)},
};
// SYNAPSE publishes and deletes through the table services but runs on Spark.
constexpr Route kSynapseRoutes[kOperations] = {
    {kTableServices, offsetof(OqaXqtsExt, publishModel)}, {kTableServices, offsetof(OqaXqtsExt, deleteModel)},
    {kSpark, offsetof(OqaBackendExt, runModel)},          {kSpark, offsetof(OqaBackendExt, runAction)},
    {kSpark, offsetof(OqaBackendExt, runDataStep)},
};
constexpr Route kSingleStoreRoutes[kOperations] = {
    {kSingleStore, offsetof(OqaBackendExt, publishModel)}, {kSingleStore, offsetof(OqaBackendExt, deleteModel)},
    {kSingleStore, offsetof(OqaBackendExt, runModel)},     {kSingleStore, offsetof(OqaBackendExt, runAction)},
    {kSingleStore, offsetof(OqaBackendExt, runDataStep)},
};
// The table services score models only: an action or a data step there
// would run a scoring in its place, so TERADATA refuses them.
constexpr Route kTeradataRoutes[kOperations] = {
    {kTableServices, offsetof(OqaXqtsExt, publishModel)}, {kTableServices, offsetof(OqaXqtsExt, deleteModel)},
    {kTableServices, offsetof(OqaXqtsExt, runModel)},     {nullptr, 0},
    {nullptr, 0},
};

// Several platform codes share the Spark table; a code not listed here gives null, which dispatch
// reports as unsupported.
const Route* routesOf(int32_t platform) {
  switch (platform) {
    case 2: case kPlatformDatabricks: case kPlatformCloudera: case 6: case 7: return kSparkRoutes;
    case kPlatformSynapse: return kSynapseRoutes;
    case kPlatformSingleStore: return kSingleStoreRoutes;
    case kPlatformTeradata: return kTeradataRoutes;
    default: return nullptr;
  }
}

// Fn must be the exact type of the member at the routed offset, since the pointer is fetched as
// raw bytes and the compiler cannot check the match. The arguments after the session are passed on
// unchanged, and the back end's status is returned as it is.
template <class Fn, class... Args>
XQStatus dispatch(ZovOqaCliExt* ext, OQASession* s, Operation op, Args... args) {
  if (!ext || !s) return XQS_INVALID;
  const bool run = op >= kRunModel;
  // Publish and delete fill in a missing session journal before the platform is checked, so it
  // stays set even when the request is refused; a run does so only once its back end is loaded.
  if (!run && !s->journal) s->journal = ext->journal;
  const Route* routes = routesOf(s->platform);
  if (!routes) {
    oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_UNSUPPORTED_PLATFORM);
    return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_LOAD_PLATFORM_EXTENSION);
  }
  const Route& route = routes[op];
  // Testing the module before loading makes a refused operation, such as runAction on TERADATA,
  // end without loading anything.
  if (!route.module) return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_UNSUPPORTED_PLATFORM);
  // The back end is held by this local, so it stays loaded through the call in the return
  // statement below.
  oqa::Loaded<XQ_EXT_S> backend(handleOf(ext), route.module, ext->journal);
  if (!backend) return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_LOAD_PLATFORM_EXTENSION);
  if (run) {
    if (!s->journal) s->journal = ext->journal;
    oqa::journal(s->journal, XQ_SEV_NOTE, XQSJZCLI_I_EXECUTE_IN_ZOVJZ);
  }
  Fn fn;
  const char* record = reinterpret_cast<const char*>(backend.get());
  // For kDelete on SYNAPSE this reads the pointer at the offset of deleteModel in OqaXqtsExt,
  // counted from the start of the loaded record.
  std::memcpy(&fn, record + route.operation, sizeof fn);
  return fn(backend.get(), s, args...);
}

}  // namespace

OQARunParms* createRunParms(ZovOqaCliExt* ext) {
  // Without an extension the exported handle is used, so parameters can be made before any front
  // end exists.
  const XQHndlp h = ext ? handleOf(ext) : Exported_XQHandle;
  if (!h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, kRunParmsPool);
  if (!pool) return nullptr;
  auto* parms = static_cast<OQARunParms*>(zovutil::poolAlloc(pool, sizeof(OQARunParms), true));
  if (!parms) {
    // The caller never sees this pool, so it has to be destroyed here or it would leak.
    destroyObject(pool);
    return nullptr;
  }
  // The record sits in the pool it points to; this pointer is the one destroyRunParms needs to
  // release both.
  parms->pool = pool;
  return parms;
}

// Destroying the pool frees the record itself, so parms must not be used afterwards. Null is
// accepted, and the status is 0 in every case.
XQStatus destroyRunParms(OQARunParms* parms) {
  if (parms && parms->pool) destroyObject(parms->pool);
  return 0;
}

XQStatus publishModel(ZovOqaCliExt* ext, OQASession* s, const char* modelTable, const void* content,
                      int64_t contentLength) {
  return dispatch<OqaPublishFn>(ext, s, kPublish, modelTable, content, contentLength);
}

XQStatus deleteModel(ZovOqaCliExt* ext, OQASession* s, const char* modelTable) {
  return dispatch<OqaDeleteFn>(ext, s, kDelete, modelTable);
}

XQStatus runModel(ZovOqaCliExt* ext, OQASession* s, OQARunParms* parms) {
  return dispatch<OqaRunFn>(ext, s, kRunModel, parms);
}

XQStatus runAction(ZovOqaCliExt* ext, OQASession* s, OQARunParms* parms) {
  return dispatch<OqaRunFn>(ext, s, kRunAction, parms);
}

// All three run requests share OqaRunFn and differ only in the row they select.
XQStatus runDataStep(ZovOqaCliExt* ext, OQASession* s, OQARunParms* parms) {
  return dispatch<OqaRunFn>(ext, s, kRunDataStep, parms);
}

}  // namespace frontend
