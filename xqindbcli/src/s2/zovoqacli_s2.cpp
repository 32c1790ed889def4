// The SingleStore back end's entry, record and destroy.
#include "oqa_module.h"
#include "s2backend.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char kDisplayName[] = "ZOV Omni Query Adapter for Singlestore";
constexpr char kPoolName[] = "ZOVOQACLIS2Pool";
constexpr char32_t kLibraryFailed[] = U"Failed to load MySQL library.";

// The helper, then the pool that holds the record. The client library is
// not ended here: another module's connection may be using it.
XQStatus zovoqacliS2Destroy(void* rec) {
  auto* ext = static_cast<ZovOqaCliS2Ext*>(rec);
  if (!ext) return 0;
  xq::destroyObject(ext->helper);
  ext->helper = nullptr;
  if (ext->pool) xq::destroyObject(ext->pool);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_s2(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  s2::armFaultFromOption();
  if (!s2::startLibrary()) {
    if (jnl) {
      xqlMessageToJnl(jnl, XQ_SEV_ERROR, wide(kLibraryFailed), int64_t(std::size(kLibraryFailed) - 1));
      oqa::flush(jnl);
    }
    return nullptr;
  }
  auto* ext = oqa::newModuleRecord<ZovOqaCliS2Ext>(h, jnl, kPoolName, kDisplayName, zovoqacliS2Destroy);
  if (!ext) return nullptr;
  ext->runModel = s2backend::runModel;
  ext->runDataStep = s2backend::runDataStep;
  ext->runAction = s2backend::runAction;
  ext->publishModel = s2backend::publishModel;
  ext->deleteModel = s2backend::deleteModel;
  ext->journal = jnl;
  ext->helper = reinterpret_cast<ZovJzCliHelperExt*>(oqa::loadExtension(h, U"zovjzclihelper", jnl));
  if (!ext->helper) {
    zovoqacliS2Destroy(ext);
    return nullptr;
  }
  return &ext->hdr;
}
