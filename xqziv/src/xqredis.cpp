// The Redis extension's entry, its extension record and version functions,
// instances with their operation table, and the destroy of both.
#include "xqredis.h"

#include <cstring>

#include "rediscmd.h"

#include "xq/log.h"
#include "xq/nls.h"
#include "xq/services.h"
#include "xq/track.h"

using namespace xq;

namespace {

// Seven characters long; traceBuildInfo prints it with a fixed precision of 7, so a longer name
// would be cut there.
constexpr const char* kModule = "xqredis";

// Attribute block of the two trackers.
struct TrackAttrs {
  uint64_t first;
  uint64_t second;
  uint64_t flags;
  uint8_t rest[32];
};
// Three 8-byte words and 32 trailing bytes make 56 without padding. The address of this block goes
// straight to tracker creation, so its layout must not shift.
static_assert(sizeof(TrackAttrs) == 56);
// The two attribute blocks differ in the flags word alone.
constexpr TrackAttrs kInstanceTrackAttrs = {0, 1, 0x80000000u, {}};
constexpr TrackAttrs kConfigTrackAttrs = {0, 1, 0x20000000u, {}};
// The instance tracker's setting word, passed through slot 7.
constexpr uintptr_t kInstanceTrackSetting = 1;

constexpr uint64_t kJournalConfigFlags = 0x80000;
constexpr XQChar kSessionEncodingOption[] = {'X', 'Q', 'N', 'L', 'S', '.', 'L', 'Q', 'X', '_', 'S', 'E', 'S',
                                             'S', 'I', 'O', 'N', '_', 'C', 'E', 'I', 0};
constexpr XQChar kJsonExtension[] = {'x', 'q', 'e', 'j', 's', 'o', 'n', 0};
constexpr XQChar kModuleWide[] = {'x', 'q', 'r', 'e', 'd', 'i', 's', 0};
constexpr XQChar kLoggerName[] = {'A', 'p', 'p', '.', 'x', 'q', '.', 'R', 'e', 'd', 'i', 's', 0};

// Deduces N from the array itself, so a plain pointer does not compile. The terminating 0 is not
// counted: kJsonExtension has 8 elements and yields 7.
template <size_t N>
constexpr int64_t lengthOf(const XQChar (&)[N]) {
  return static_cast<int64_t>(N - 1);
}

// Writes 9.1.1 through the three pointers without checking them, so none may be null. The first
// argument is ignored.
XQStatus getReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

// Same contract as getReqVersion, with the fixed answer 1.0.0. Both are reached through the
// extension header that xqredis fills.
XQStatus getVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 1;
  *minor = 0;
  *patch = 0;
  return 0;
}

// ----------------------------------------------------------------- instances


RedisInstFPs makeTable() {
  // Value-initialised, so a slot that gets no assignment below stays null. The casts to void* drop
  // the signatures: the compiler cannot notice when an operation's parameters change, and whoever
  // calls through a slot must cast back to the exact type.
  RedisInstFPs t{};
  t.slot[RI_CONNECT] = reinterpret_cast<void*>(&redisInstConnect);
  t.slot[RI_SELECT_DB] = reinterpret_cast<void*>(&redisInstSelectDB);
  t.slot[RI_DELETE_KEY] = reinterpret_cast<void*>(&redisInstDeleteKey);
  t.slot[RI_DISCONNECT] = reinterpret_cast<void*>(&redisInstDisconnect);
  t.slot[RI_SET_STRING] = reinterpret_cast<void*>(&redisInstSetString);
  t.slot[RI_SET_BINARY] = reinterpret_cast<void*>(&redisInstSetBinary);
  t.slot[RI_GET_STRING] = reinterpret_cast<void*>(&redisInstGetString);
  t.slot[RI_GET_BINARY] = reinterpret_cast<void*>(&redisInstGetBinary);
  t.slot[RI_HGET_BINARY] = reinterpret_cast<void*>(&redisInstHGetBinary);
  t.slot[RI_GET_WITH_CALLBACK] = reinterpret_cast<void*>(&redisInstGetWithCallback);
  t.slot[RI_RUN_CMD0_CB] = reinterpret_cast<void*>(&redisInstRunCmd0WithCallback);
  t.slot[RI_RUN_CMD1S_CB] = reinterpret_cast<void*>(&redisInstRunCmd1sWithCallback);
  t.slot[RI_RUN_CMD1B_CB] = reinterpret_cast<void*>(&redisInstRunCmd1bWithCallback);
  t.slot[RI_RUN_CMD1S1B_CB] = reinterpret_cast<void*>(&redisInstRunCmd1s1bWithCallback);
  t.slot[RI_RUN_CMD1S2B_CB] = reinterpret_cast<void*>(&redisInstRunCmd1s2bWithCallback);
  t.slot[RI_RUN_CMD1S3B_CB] = reinterpret_cast<void*>(&redisInstRunCmd1s3bWithCallback);
  t.slot[RI_RUN_CMD2S_CB] = reinterpret_cast<void*>(&redisInstRunCmd2sWithCallback);
  t.slot[RI_RUN_CMD2S1B_CB] = reinterpret_cast<void*>(&redisInstRunCmd2s1bWithCallback);
  t.slot[RI_RUN_CMD2S1F_CB] = reinterpret_cast<void*>(&redisInstRunCmd2s1fWithCallback);
  t.slot[RI_RUN_CMD2S1D_CB] = reinterpret_cast<void*>(&redisInstRunCmd2s1dWithCallback);
  t.slot[RI_RUN_CMD2S1LLD_CB] = reinterpret_cast<void*>(&redisInstRunCmd2s1lldWithCallback);
  t.slot[RI_RUN_CMD3S_CB] = reinterpret_cast<void*>(&redisInstRunCmd3sWithCallback);
  t.slot[RI_RUN_CMD2B_CB] = reinterpret_cast<void*>(&redisInstRunCmd2bWithCallback);
  t.slot[RI_RUN_CMD_BSB_CB] = reinterpret_cast<void*>(&redisInstRunCmdBSBWithCallback);
  t.slot[RI_RUN_CMD_SBSB_CB] = reinterpret_cast<void*>(&redisInstRunCmdSBSBWithCallback);
  t.slot[RI_APPEND_CMD_ARGV_CB] = reinterpret_cast<void*>(&redisInstAppendCmdArgVWithCallback);
  t.slot[RI_APPEND_CMD2S1B_CB] = reinterpret_cast<void*>(&redisInstAppendCmd2s1bWithCallback);
  t.slot[RI_APPEND_CMD2S_CB] = reinterpret_cast<void*>(&redisInstAppendCmd2sWithCallback);
  t.slot[RI_GET_REPLY_CB] = reinterpret_cast<void*>(&redisInstGetReplyWithCallback);
  t.slot[RI_RUN_CMD0] = reinterpret_cast<void*>(&redisInstRunCmd0);
  t.slot[RI_RUN_CMD1] = reinterpret_cast<void*>(&redisInstRunCmd1);
  t.slot[RI_RUN_CMD2] = reinterpret_cast<void*>(&redisInstRunCmd2);
  t.slot[RI_RUN_CMD3] = reinterpret_cast<void*>(&redisInstRunCmd3);
  t.slot[RI_RUN_CMD4] = reinterpret_cast<void*>(&redisInstRunCmd4);
  t.slot[RI_RUN_CMD5] = reinterpret_cast<void*>(&redisInstRunCmd5);
  t.slot[RI_RUN_CMD6] = reinterpret_cast<void*>(&redisInstRunCmd6);
  t.slot[RI_RUN_CMD2S1B_LZ4B_CB] = reinterpret_cast<void*>(&redisInstRunCmd2s1bLZ4bWithCallback);
  t.slot[RI_RUN_CMD3_LZ43] = reinterpret_cast<void*>(&redisInstRunCmd3LZ43);
  t.slot[RI_GET_REPLY] = reinterpret_cast<void*>(&redisInstGetReply);
  t.slot[RI_LZ4_COMPRESS_BOUND] = reinterpret_cast<void*>(&redisInstLZ4compressBound);
  t.slot[RI_LZ4_COMPRESS_DEFAULT] = reinterpret_cast<void*>(&redisInstLZ4compressDefault);
  t.slot[RI_LZ4_COMPRESS_FAST] = reinterpret_cast<void*>(&redisInstLZ4compressFast);
  t.slot[RI_LZ4_DECOMPRESS_SAFE] = reinterpret_cast<void*>(&redisInstLZ4decompressSafe);
  t.slot[RI_SET_STRING_LZ4] = reinterpret_cast<void*>(&redisInstSetStringLZ4);
  t.slot[RI_SET_BINARY_LZ4] = reinterpret_cast<void*>(&redisInstSetBinaryLZ4);
  t.slot[RI_PUT_RSRC_CFG] = reinterpret_cast<void*>(&redisInstPutSysRsrcCfg);
  t.slot[RI_GET_RSRC_CFG] = reinterpret_cast<void*>(&redisInstGetSysRsrcCfg);
  t.slot[RI_REMOVE_RSRC_CFG] = reinterpret_cast<void*>(&redisInstRemoveSysRsrcCfg);
  t.slot[RI_FREE_RSRC_CFG] = reinterpret_cast<void*>(&redisInstFreeSysRsrcCfg);
  return t;
}

// Works on a half-built instance too, because the record starts zero-filled and each handle is
// tested first. The SSL context goes last, after the connections that may have been set up with
// it.
void freeConnections(RedisInstance* inst) {
  if (inst->nodeContext) redisFree(inst->nodeContext);
  if (inst->clusterContext) redisClusterFree(inst->clusterContext);
  if (inst->sslContext) redisFreeSSLContext(inst->sslContext);
  // Cleared so that a second call finds nothing left to free.
  inst->nodeContext = nullptr;
  inst->clusterContext = nullptr;
  inst->sslContext = nullptr;
}

// Takes the instance out of the extension's instance tracker when it is there.
void untrack(RedisInstance* inst) {
  if (inst->ext) untrackResource(inst->ext->instances, inst);
}

// Installed as the instance's destroy function; null is accepted and counts as success. The
// tracker entry goes first so that the tracker does not keep a pointer to a dead instance, and the
// pool goes last because the record lives in it. The pointer is invalid once this returns.
XQStatus destroyInst(void* p) {
  auto* inst = static_cast<RedisInstance*>(p);
  if (!inst) return 0;
  untrack(inst);
  freeConnections(inst);
  destroyObject(inst->pool);  // frees the record and its texts
  return 0;
}

// Builds the instance inside a pool of its own and hands it out only after the tracker has
// accepted it. On failure the caller gets a status and, if out was given, a null instance;
// everything made so far is released again.
XQStatus redisExtCreateInst(RedisExt* ext, XQJnl* jnl, const RedisConnParms* parms, RedisInstance** out) {
  if (!out) return REDIS_BAD_ARGUMENT;
  *out = nullptr;
  XQHndlp h = ext->kernel;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, "xqredis Instance Pool");
  if (!pool) {
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  // The zero fill matters for the failure path below, which tests the connection handles even when
  // no connection was ever made.
  auto* inst = static_cast<RedisInstance*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(RedisInstance),
                                                                                 POOL_ZERO_FILL));
  if (!inst) {
    XQ_REPORT(ext->logger, jnl, XQS_NOMEM);
    // No record exists yet, so the pool is all there is to release.
    destroyObject(pool);
    return XQS_NOMEM;
  }
  inst->hdr.eyecatcher = XQ_EYECATCHER;
  inst->hdr.destroy = destroyInst;
  inst->ext = ext;
  inst->pool = pool;
  inst->kernel = h;
  // Shared with the extension, not owned: destroyInst releases neither this nor the logger, so the
  // extension has to outlive its instances.
  inst->nls = ext->nls;
  inst->logger = ext->logger;
  // Zero is a valid Redis database number, so the zero fill alone would look like a selection of
  // database 0.
  inst->logicalDB = -1;

  XQStatus status = 0;
  // Parameters are optional; with null the instance is created without any connection settings.
  if (parms) {
    // Checked before the rest of the block is used, since another version may mean another layout.
    if (parms->version != REDIS_PARMS_VERSION) {
      XQ_REPORT(inst->logger, jnl, REDIS_BAD_ARGUMENT);
      status = REDIS_BAD_ARGUMENT;
    } else {
      // A shallow copy: updateConnParms works on this struct and not on the caller's const one,
      // but pointers inside it still lead to the caller's data.
      RedisConnParms copy = *parms;
      copy.version = REDIS_PARMS_VERSION;
      status = updateConnParms(inst, jnl, &copy);
      if (status) XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, "redisExtCreateInst", "updateConnParms", status);
    }
  }
  if (status == 0) {
    inst->ops = &redisInstFPs;
    XQStatus insertStatus = 0;
    XQTrack* tracker = ext->instances;
    XQTrackEntry* entry = slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, 0, 0, inst, nullptr, nullptr, 0,
                                                                      &insertStatus);
    // Success takes both a zero status and an entry; either one alone leads to the failure path.
    if (insertStatus == 0 && entry) {
      *out = inst;
      return 0;
    }
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, "redisExtCreateInst", "xqrTrackInsertWithStatus",
              insertStatus);
    // If the tracker returned no entry but status 0, returning that 0 would report success with a
    // null instance, so REDIS_FAILED takes its place.
    status = insertStatus ? insertStatus : REDIS_FAILED;
  }
  // Reached after a wrong version, a failed parameter update or a failed insertion. The order is
  // that of destroyInst, with the pool last.
  untrack(inst);
  freeConnections(inst);
  destroyObject(pool);
  return status;
}

// ----------------------------------------------------------------- extension

XQStatus realDestroy(void* p) {
  // Serves as the header's destroy function and as the clean-up of xqredis when fillExtension
  // stops partway; members it had not reached are then still null from the zero fill.
  auto* ext = static_cast<RedisExt*>(p);
  XQLogger* logger = ext->logger;
  XQ_LOG(logger, XQ_LOG_TRACE, ">> xqredis realDestroy(0x%p)", ext);
  if (XQTrack* tracker = ext->instances) {
    // Asked for before the tracker is destroyed, while it can still describe its entries. If the
    // pointer stays null, nothing is logged.
    char* report = nullptr;
    slotFn<TrackReportFn>(tracker, TRACK_REPORT)(tracker, 0, 0, &report);
    if (report) XQ_LOG_STATUS(logger, XQ_LOG_TRACE, REDIS_INSTANCES_LEFT, report);
    destroyObject(tracker);
    ext->instances = nullptr;
  }
  destroyObject(ext->sessionTp);
  destroyObject(ext->hostTp);
  destroyObject(ext->configs);  // its removal callback frees the stored configurations
  destroyObject(ext->json);
  destroyObject(ext->jnl);
  ext->sessionTp = nullptr;
  ext->hostTp = nullptr;
  ext->configs = nullptr;
  ext->json = nullptr;
  ext->jnl = nullptr;
  XQ_LOG(logger, XQ_LOG_TRACE, "<< xqredis realDestroy(0x%p)", ext);
  // Must stay the last step, since ext is gone afterwards.
  destroyObject(ext->pool);  // frees the record
  return 0;
}

// Diagnostic only: a failed lookup is logged and loading goes on.
void traceBuildInfo(XQLogger* logger) {
  XQStatus status = 0;
  void* reply = xqzGetVerdexInfo(kModuleWide, lengthOf(kModuleWide), 0, &status, nullptr);
  if (reply && status == 0) {
    const auto* rec = reinterpret_cast<const XQVersionRecord*>(static_cast<VerdexReply*>(reply)->record);
    XQ_LOG(logger, XQ_LOG_TRACE, "%.*hs build info: %hs, %hs, %hs, %hs, %hs", 7, kModule, rec->release,
           rec->buildArea, rec->productGroup, rec->platform, rec->buildDate);
  } else {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, "xqredis()", "xqzGetVerdexInfo", status);
  }
  // Depends on the pointer and not on the status, so a reply that arrives together with an error
  // is released as well.
  if (reply) destroyObject(reply);
}

// Steps after the record exists. Returns 0, or the status of the failure,
// already reported.
XQStatus fillExtension(RedisExt* ext, XQJnl* callerJnl) {
  // The NLS object comes first because the number services, the session encoding and two of the
  // transcoders are obtained through it. A failure returns at once without releasing anything;
  // xqredis then runs realDestroy on whatever was set.
  XQHndlp h = ext->kernel;
  XQLogger* logger = ext->logger;
  auto stepFailed = [&](const char* step) {
    XQ_REPORT(logger, callerJnl, REDIS_STEP_FAILED, kModule, step);
    return REDIS_STEP_FAILED;
  };
  // Needs ext->jnl to be set already, which xqredis does before the call. The create and load
  // calls below thus get a journal even when the caller passed none.
  XQJnl* errJnl = callerJnl ? callerJnl : ext->jnl;

  ext->nls = nlsObject(h);
  if (!ext->nls) return stepFailed("XQNLS");
  ext->numbers = slotFn<NlsNumberServicesFn>(ext->nls, NLS_NUMBER_SERVICES)(ext->nls);
  ext->toUtf8 = static_cast<XQTranscoder*>(xqzGetTpToUTF8(h));
  if (!ext->toUtf8) return stepFailed("xqzFromXQChar");
  ext->fromUtf8 = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(h));
  if (!ext->fromUtf8) return stepFailed("xqzToXQChar");

  ext->hostTp = slotFn<NlsTPCreateFn>(ext->nls, NLS_TP_CREATE)(ext->nls, XQ_ENC_HOST, XQ_ENC_UTF8, 0, errJnl);
  if (!ext->hostTp) return stepFailed("xqnlsTPCreate");

  int32_t encoding = 0;
  size_t size = sizeof encoding;
  // The configured option wins. The client encoding is asked for only when reading the option
  // returns nonzero, and the step fails only when both calls do. If the option yields 0, the
  // second call is skipped and its value is kept.
  if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, kSessionEncodingOption, lengthOf(kSessionEncodingOption),
                                                   NV_INT32, &encoding, &size) != 0 &&
      slotFn<NlsClientEncodingFn>(ext->nls, NLS_CLIENT_ENCODING)(ext->nls, &encoding) != 0) {
    XQ_REPORT(logger, callerJnl, REDIS_SESSION_ENCODING);
    return REDIS_SESSION_ENCODING;
  }
  ext->sessionEncoding = encoding;

  ext->sessionTp = slotFn<NlsTPCreateFromXQCharFn>(ext->nls, NLS_TP_CREATE_FROM_XQCHAR)(ext->nls, encoding, 0,
                                                                                        errJnl);
  if (!ext->sessionTp) return stepFailed("xqnlsTPCreateFromXQChar");

  ext->instances = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &kInstanceTrackAttrs, errJnl,
                                                             "xqredis instance tracker");
  if (!ext->instances) return stepFailed("xqTrackCreate");
  // The slot expects a callback pointer, but what is passed is the integer 1 cast to that type,
  // not the address of a function.
  slotFn<TrackSetCallbackFn>(ext->instances, TRACK_SET_CALLBACK)(
      ext->instances, 0, reinterpret_cast<TrackRemoveCallbackFn>(kInstanceTrackSetting));

  ext->configs = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &kConfigTrackAttrs, errJnl, "Redis Sys Rsrc Cfgs");
  if (!ext->configs) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_STEP_FAILED, kModule, "xqTrackCreate");
    return REDIS_STEP_FAILED;
  }
  // Set while the tracker is still empty, so no configuration can be stored without its removal
  // callback.
  slotFn<TrackSetCallbackFn>(ext->configs, TRACK_SET_CALLBACK)(ext->configs, 0, redisDeleteSysRsrcCfgCB);

  ext->json = reinterpret_cast<XQEJsonExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, kJsonExtension, lengthOf(kJsonExtension), errJnl));
  if (!ext->json) {
    // The log names the extension that did not load, while the caller receives a different status,
    // REDIS_EXT_LOAD_FAILED.
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, REDIS_EXT_NOT_LOADED, "xqejson");
    return REDIS_EXT_LOAD_FAILED;
  }
  return 0;
}

}  // namespace

// Filled when the module's static objects are initialised. Instances store only its address, so
// all of them share this one table.
const RedisInstFPs redisInstFPs = makeTable();

// Sets up journal, logger, pool and record in that order, then leaves the rest to fillExtension.
// Until the record exists, each failure releases by hand what was made before it; afterwards
// realDestroy does that. A failure returns null, with the reason only in the log or journal.
extern "C" XQ_EXPORT XQ_EXT_S* xqredis(XQHndlp h, XQJnl* jnl) {
  XQJnl* errJnl = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);

  XQJnl* own = service<JnlCreateFn>(h, K_JNL_CREATE)(h, &jnlParms, errJnl, "xqredis ext jnl");
  if (!own) {
    // There is no logger yet, and the kernel's default journal may be missing too, hence the test.
    if (errJnl) xqlStatusToJnl(errJnl, XQ_SEV_ERROR, REDIS_STEP_FAILED, kModule, "xqJnlCreate");
    return nullptr;
  }
  // From here on the extension's own journal, not the kernel's default, stands in for a missing
  // caller journal.
  errJnl = jnl ? jnl : own;

  void* facility = serviceData(h, K_LOG_FACILITY);
  // A missing facility gives a null logger, so both cases end in the same failure branch.
  XQLogger* logger =
      facility ? slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, kLoggerName, lengthOf(kLoggerName))
               : nullptr;
  if (!logger) {
    xqlStatusToJnl(errJnl, XQ_SEV_ERROR, REDIS_STEP_FAILED, kModule, "Log4ZOVGetLogger");
    destroyObject(own);
    return nullptr;
  }

  // Tested up front so that the build information is looked up only when it would be traced.
  if (logEnabled(logger, XQ_LOG_TRACE)) {
    XQ_LOG(logger, XQ_LOG_TRACE, ">> xqredis()");
    traceBuildInfo(logger);
  }

  if (slotFn<JnlConfigFn>(own, JNL_CONFIG)(own, kJournalConfigFlags, "App.xq.Redis", nullptr) != 0) {
    XQ_REPORT(logger, errJnl, REDIS_STEP_FAILED, kModule, "xqlConfig");
    destroyObject(own);
    return nullptr;
  }

  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, errJnl, "xqredis ext Pool");
  if (!pool) {
    XQ_LOG_STATUS(logger, XQ_LOG_ERROR, XQS_NOMEM);
    XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to create extension pool.");
    destroyObject(own);
    return nullptr;
  }

  auto* ext = static_cast<RedisExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(RedisExt), POOL_ZERO_FILL));
  if (!ext) {
    XQ_REPORT(logger, jnl, XQS_NOMEM);
    XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to allocate extension handle.");
    // The record that would own the journal and the pool was never allocated, so each is destroyed
    // separately.
    destroyObject(own);
    destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = kModule;
  ext->hdr.getReqVersion = getReqVersion;
  ext->hdr.getVersion = getVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = realDestroy;
  ext->createInstance = redisExtCreateInst;
  ext->kernel = h;
  // From these assignments on, realDestroy releases the journal and the pool; destroying them here
  // as well would free them twice.
  ext->jnl = own;
  ext->logFacility = facility;
  ext->logger = logger;
  ext->pool = pool;

  const XQStatus status = fillExtension(ext, jnl);
  if (status) {
    realDestroy(ext);
    // Uses the local logger, because ext went away with its pool in the line before.
    XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%p=xqredis(rc=0x%x)", nullptr, status);
    return nullptr;
  }
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%p=xqredis(rc=0x%x)", ext, 0);
  // Points into the record, so it is valid only until realDestroy frees the extension pool.
  return &ext->hdr;
}
