// The front end module: its entry, its extension record with the modules it
// keeps loaded, the process-wide session tracker, and its destroy.
#include <string>

#include "frontend.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char kDisplayName[] = "ZOV Omni Query Adapter";
constexpr char kPoolName[] = "ZOVOQACliPool";
constexpr char kTrackerName[] = "ZOVOQACliTracker";

// The helper, then the options module, then the pool, which frees the record.
XQStatus zovoqacliDestroy(void* rec) {
  auto* ext = static_cast<ZovOqaCliExt*>(rec);
  if (!ext) return 0;
  destroyObject(ext->helper);
  destroyObject(ext->dbconopts);
  destroyObject(ext->pool);
  return 0;
}

// The tracker's attribute block: its first 32-bit word 1, its third 64-bit
// word 1, and 0x20000000 in the low half of its fourth 64-bit word.
struct TrackerAttributes {
  uint64_t word[7];
};
constexpr TrackerAttributes kTrackerAttributes = {{1, 0, 1, 0x20000000, 0, 0, 0}};

std::u32string_view trackerKey() {
  static const std::u32string key(kOqaTrackerOption, kOqaTrackerOption + sizeof kOqaTrackerOption - 1);
  return key;
}

// The process's tracker from the name-value store, made and published by
// the first front end; null when it can be neither read nor made.
XQTrack* processTracker(XQHndlp h, XQJnl* moduleJournal) {
  const std::u32string_view key = trackerKey();
  const auto* name = reinterpret_cast<const XQChar*>(key.data());
  XQTrack* tracker = nullptr;
  size_t size = sizeof tracker;
  const XQStatus rc = service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, name, int64_t(key.size()), NV_POINTER,
                                                                   &tracker, &size);
  if (rc == 0) return size == sizeof tracker ? tracker : nullptr;
  if (rc != XQS_NAME_NOT_FOUND) return nullptr;
  tracker = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &kTrackerAttributes, moduleJournal, kTrackerName);
  if (!tracker) return nullptr;
  if (service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, name, int64_t(key.size()), 4, NV_POINTER, &tracker,
                                                   sizeof tracker, 0, 0) != 0) {
    destroyObject(tracker);
    return nullptr;
  }
  return tracker;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  auto* ext = oqa::newModuleRecord<ZovOqaCliExt>(h, jnl, kPoolName, kDisplayName, zovoqacliDestroy);
  if (!ext) return nullptr;
  ext->journal = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  ext->createSessionForStart = frontend::createSessionForStart;
  ext->createSession = frontend::createSession;
  ext->getSession = frontend::getSession;
  ext->stopSession = frontend::stopSession;
  ext->destroySession = frontend::destroySession;
  ext->runAction = frontend::runAction;
  ext->runModel = frontend::runModel;
  ext->runDataStep = frontend::runDataStep;
  ext->publishModel = frontend::publishModel;
  ext->deleteModel = frontend::deleteModel;
  ext->createRunParms = frontend::createRunParms;
  ext->destroyRunParms = frontend::destroyRunParms;
  ext->moduleJournal = ext->journal;
  ext->helper = reinterpret_cast<ZovJzCliHelperExt*>(oqa::loadExtension(h, U"zovjzclihelper", jnl));
  if (ext->helper) ext->dbconopts = reinterpret_cast<DbConOptsExt*>(oqa::loadExtension(h, U"zovoqacli_dbconopts", jnl));
  if (!ext->helper || !ext->dbconopts) {
    zovoqacliDestroy(ext);
    return nullptr;
  }
  ext->tracker = processTracker(h, ext->moduleJournal);
  if (!ext->tracker) {
    if (jnl) oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_CREATERESOURCETRACKER);
    zovoqacliDestroy(ext);
    return nullptr;
  }
  return &ext->hdr;
}
