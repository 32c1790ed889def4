// The Kafka extension's entry, its extension record and version functions,
// instances with their operation table, and the destroy of both.
#include "xqkafka.h"

#include <cstring>

#include "xq/log.h"
#include "xq/services.h"
#include "xq/track.h"
#include "xq/utf8.h"

using namespace xq;
using namespace kafkaext;

namespace {

// Sets up the extension record with its two trackers, creates instances from it and tears both
// down. The entry function finds a logger, makes a pool, places the record in it and lets
// fillExtension obtain the services that instances use later. Each instance has its own pool,
// holding the instance and its texts, and is listed in the extension's instance tracker.
// Destroying a pool frees the object living in it, so it is the last step of either teardown. Both
// teardowns also serve to undo a construction that failed halfway.
constexpr const char* kModule = "xqkafka";
constexpr XQChar kLoggerName[] = {'A', 'p', 'p', '.', 'x', 'q', '.', 'K', 'a', 'f', 'k', 'a', 0};
constexpr XQChar kJsonExtension[] = {'x', 'q', 'e', 'j', 's', 'o', 'n', 0};
constexpr XQChar kHostNameEntry[] = {'h', 'o', 's', 't', '.', 'h', 'o', 's', 't', 'n', 'a', 'm', 'e', 0};

template <size_t N>
constexpr int64_t lengthOf(const XQChar (&)[N]) {
  // Leaves out the closing NUL: kJsonExtension has 8 elements and gives 7.
  return static_cast<int64_t>(N - 1);
}

// Attribute block of the two trackers.
struct TrackAttrs {
  uint64_t first;
  uint64_t second;
  uint64_t flags;
  uint8_t rest[32];
};
// The block is passed to the kernel as raw memory, so its size is pinned: three 8-byte words and
// 32 bytes make 56.
static_assert(sizeof(TrackAttrs) == 56);
constexpr TrackAttrs kInstanceTrackAttrs = {0, 1, 0x80000000u, {}};
constexpr TrackAttrs kResourceTrackAttrs = {0, 1, 0x20000000u, {}};
// The instance tracker's removal setting (0, 1), passed through slot 7.
constexpr uintptr_t kInstanceTrackSetting = 1;

// The instance pool's attribute block: its flags word first.
struct InstancePoolParms {
  uint64_t flags;
  uint8_t rest[16];
};
// createKafkaInst casts this block to XQPoolParms, so the two sizes must agree or the kernel would
// read past the end.
static_assert(sizeof(InstancePoolParms) == sizeof(XQPoolParms));
constexpr InstancePoolParms kInstancePoolParms = {0x84000000u, {}};

constexpr size_t kHostNameBytes = 1024;

// Text limits of the creation block, in bytes.
constexpr int64_t kServersLimit = 256;
// Limits count bytes without the NUL: a topic of 100 bytes passes and one of 101 is refused.
constexpr int64_t kTopicLimit = 100;
constexpr int64_t kGroupLimit = 255;
constexpr int64_t kOffsetResetLimit = 100;

XQStatus getReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

XQStatus getVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 1;
  *minor = 0;
  *patch = 0;
  return 0;
}

// ----------------------------------------------------------------- instances

void untrack(KafkaInst* inst) {
  // Takes the instance off the extension's list before its memory goes, so that the tracker keeps
  // no pointer to a freed block.
  if (inst->ext) untrackResource(inst->ext->instances, inst);
}

// Undoes an instance at any stage after its ext and pool are set, which is why createKafkaInst
// also uses it for failures. Null is accepted and returns 0.
XQStatus destroyInst(void* p) {
  auto* inst = static_cast<KafkaInst*>(p);
  if (!inst) return 0;
  untrack(inst);
  releaseClient(inst);
  // Must come last, because the instance itself lies in this pool and may not be read afterwards.
  destroyObject(inst->pool);  // frees the record and its texts
  return 0;
}

// Copies a text of the creation block into the instance pool. 0, or the
// status that stops creation (already reported).
XQStatus copyText(KafkaInst* inst, XQJnl* jnl, const char* src, int64_t limit, char** field) {
  // A missing text is no error; the field stays null from the zero-filled record.
  if (!src) return 0;
  const int64_t bytes = UTF8_BLEN(src);
  if (bytes > limit) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_BUFFER_SMALL);
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, XQS_BUFFER_SMALL);
    // The log and the journal get XQS_BUFFER_SMALL, while the caller gets KAFKA_BAD_ARGUMENT.
    return KAFKA_BAD_ARGUMENT;
  }
  // This block is not zero-filled, so the NUL is written by hand below. It is not freed singly
  // either: destroying the instance pool frees it.
  char* copy = static_cast<char*>(slotFn<PoolAllocFn>(inst->pool, POOL_ALLOC)(inst->pool, bytes + 1, 0));
  if (!copy) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  std::memcpy(copy, src, bytes);
  copy[bytes] = 0;
  *field = copy;
  return 0;
}

// Only 0 means not set: orDefault(0, 1000) gives 1000, while orDefault(-1, 1000) keeps -1.
int32_t orDefault(int32_t value, int32_t fallback) { return value ? value : fallback; }

// Stops at the first text that fails; texts copied so far stay in the pool until the caller
// destroys the instance.
XQStatus copyParms(KafkaInst* inst, XQJnl* jnl, const KafkaInstParms& p) {
  const KafkaInstParms& d = kafkaDefaultParms;
  if (XQStatus s = copyText(inst, jnl, p.bootstrap_servers, kServersLimit, &inst->bootstrap_servers)) return s;
  if (XQStatus s = copyText(inst, jnl, p.topic, kTopicLimit, &inst->topic)) return s;
  if (XQStatus s = copyText(inst, jnl, p.groupid, kGroupLimit, &inst->groupid)) return s;
  // Mode, timeout and the two enable flags are taken as given, so a 0 there is a real value and
  // does not select a default.
  inst->mode = p.mode;
  inst->timeout = p.timeout;
  inst->message_max_bytes = orDefault(p.message_max_bytes, d.message_max_bytes);
  inst->max_poll_interval_ms = orDefault(p.max_poll_interval_ms, d.max_poll_interval_ms);
  inst->session_timeout_ms = orDefault(p.session_timeout_ms, d.session_timeout_ms);
  inst->fetch_wait_max_ms = orDefault(p.fetch_wait_max_ms, d.fetch_wait_max_ms);
  inst->enable_auto_commit = p.enable_auto_commit;
  inst->enable_auto_offset_store = p.enable_auto_offset_store;
  return copyText(inst, jnl, p.auto_offset_reset ? p.auto_offset_reset : d.auto_offset_reset, kOffsetResetLimit,
                  &inst->auto_offset_reset);
}

// The machine's host name, as UTF-8 in the instance pool, becomes client_id.
XQStatus takeHostName(KafkaInst* inst) {
  XQHndlp h = inst->kernel;
  XQChar name[kHostNameBytes / sizeof(XQChar)];
  // Goes in as the buffer's size in bytes and is read back as the size of the value, hence the
  // division by sizeof(XQChar) below.
  size_t size = sizeof name;
  if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, kHostNameEntry, lengthOf(kHostNameEntry), NV_TEXT, name,
                                                   &size) != 0) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, KAFKA_NOT_OBTAINED, kModule, "gethostname");
    return KAFKA_NO_HOSTNAME;
  }
  const int64_t chars = static_cast<int64_t>(size / sizeof(XQChar));
  ZelFromXQCharFn convert = inst->ext->fromXQChar;
  int64_t bytes = 0;
  // The first conversion has no buffer and just yields the number of UTF-8 bytes; the second fills
  // a block of that size plus one for the NUL.
  XQStatus s = convert(h, name, chars, nullptr, 0, &bytes);
  if (s) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, s);
    return s;
  }
  char* text = static_cast<char*>(slotFn<PoolAllocFn>(inst->pool, POOL_ALLOC)(inst->pool, bytes + 1, 0));
  if (!text) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  s = convert(h, name, chars, text, bytes, &bytes);
  if (s) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, s);
    return s;
  }
  text[bytes] = 0;
  // Set only when the text is complete and terminated, so client_id does not point to a
  // half-written block.
  inst->client_id = text;
  return 0;
}

// Needs a valid ext. Fills the instance first and lists it in the tracker last, so a failed
// construction is not seen there. *out stays null unless the instance is complete.
XQStatus createKafkaInst(KafkaExt* ext, XQJnl* jnl, const KafkaInstParms* parms, KafkaInst** out) {
  if (!out) return KAFKA_BAD_ARGUMENT;
  *out = nullptr;
  XQHndlp h = ext->kernel;
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> createKafkaInst(), ext=0x%p", ext);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, reinterpret_cast<const XQPoolParms*>(&kInstancePoolParms),
                                                         jnl, "xqkafka Instance Pool");
  if (!pool) {
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  auto* inst = static_cast<KafkaInst*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(KafkaInst), POOL_ZERO_FILL));
  if (!inst) {
    XQ_REPORT(ext->logger, jnl, XQS_NOMEM);
    // There is no instance for destroyInst to work on yet, so the pool is destroyed directly.
    destroyObject(pool);
    return XQS_NOMEM;
  }
  // These fields are set before the first step that can fail, since destroyInst needs ext and
  // pool, and the copies below need pool and logger.
  inst->eyecatcher = XQ_EYECATCHER;
  inst->destroy = destroyInst;
  inst->ops = &kafkaInstFPs;
  inst->ext = ext;
  inst->kernel = h;
  inst->logger = ext->logger;
  inst->pool = pool;
  inst->is_open = 0;

  // Null parameters mean the default block, which goes through the same copying and limits.
  XQStatus status = copyParms(inst, jnl, parms ? *parms : kafkaDefaultParms);
  if (status == 0) status = takeHostName(inst);
  if (status == 0) {
    XQTrack* tracker = ext->instances;
    XQStatus insertStatus = 0;
    XQTrackEntry* entry = slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, 0, 0, inst, nullptr, nullptr, 0,
                                                                      &insertStatus);
    if (insertStatus == 0 && entry) {
      *out = inst;
      XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=createKafkaInst(), inst=0x%p", 0, inst);
      return 0;
    }
    // A missing entry without an error status is reported as out of memory, so this path does not
    // return 0.
    status = insertStatus ? insertStatus : XQS_NOMEM;
    XQ_REPORT(ext->logger, jnl, KAFKA_CALL_FAILED, "createKafkaInst", "xqrTrackInsertWithStatus", status);
  }
  destroyInst(inst);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=createKafkaInst()", status);
  return status;
}

// ----------------------------------------------------------------- extension

// Closes and destroys a tracker, reporting the entries it still held.
void closeTracker(XQLogger* logger, XQTrack*& tracker) {
  if (!tracker) return;
  int64_t left = 0;
  slotFn<TrackCloseFn>(tracker, TRACK_CLOSE)(tracker, 0, 0, &left);
  if (left != 0) XQ_LOG_STATUS(logger, XQ_LOG_TRACE, KAFKA_TRACKER_LEFT, static_cast<long long>(left));
  destroyObject(tracker);
  tracker = nullptr;
}

XQStatus realDestroy(void* p) {
  auto* ext = static_cast<KafkaExt*>(p);
  // Kept in a local for the messages written during teardown.
  XQLogger* logger = ext->logger;
  XQ_LOG(logger, XQ_LOG_TRACE, ">> xqkafka realDestroy(0x%p)", ext);
  // Both trackers are closed while the record and the JSON extension still exist, since removing
  // entries can run callbacks.
  closeTracker(logger, ext->instances);
  closeTracker(logger, ext->resources);
  XQ_LOG(logger, XQ_LOG_TRACE, "Destroying xqkafka...");
  destroyObject(ext->json);
  ext->json = nullptr;
  // The extension record lies in this pool, so nothing may read ext after this line.
  destroyObject(ext->pool);  // frees the record
  return 0;
}

// Steps after the record exists: 0, or a failure already logged.
XQStatus fillExtension(KafkaExt* ext, XQJnl* jnl) {
  XQHndlp h = ext->kernel;
  // Logs which service was missing and returns one status for all of them. It releases nothing:
  // the entry function calls realDestroy, which undoes what was obtained so far.
  auto failed = [&](const char* what) {
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, KAFKA_NOT_OBTAINED, kModule, what);
    return KAFKA_NOT_OBTAINED;
  };
  ext->json = reinterpret_cast<XQEJsonExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, kJsonExtension, lengthOf(kJsonExtension), nullptr));
  if (!ext->json) return failed("xqExtensionLoad");

  void* const* conversion = serviceData<void* const>(h, K_CONVERSION_BLOCK);
  ext->fromXQChar = conversion ? reinterpret_cast<ZelFromXQCharFn>(conversion[CONV_FROM_XQCHAR]) : nullptr;
  if (!ext->fromXQChar) return failed("xqZelFromXQChar");
  // The check just above has already ruled out a null conversion block, so indexing it here is
  // valid.
  ext->toXQChar = reinterpret_cast<ZelToXQCharFn>(conversion[CONV_TO_XQCHAR]);
  if (!ext->toXQChar) return failed("xqZelToXQChar");

  ext->instances = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &kInstanceTrackAttrs, jnl, "xqkafka instance tracker");
  if (!ext->instances) return failed("xqTrackCreate");
  // The setting is the number 1 cast to the callback's type because the slot's parameter has that
  // type; it is not the address of a function.
  slotFn<TrackSetCallbackFn>(ext->instances, TRACK_SET_CALLBACK)(
      ext->instances, 0, reinterpret_cast<TrackRemoveCallbackFn>(kInstanceTrackSetting));
  ext->resources = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &kResourceTrackAttrs, jnl, "xqkafka resource tracker");
  if (!ext->resources) return failed("xqTrackCreate");
  // The tracker's removal callback frees the record an entry holds.
  slotFn<TrackSetCallbackFn>(ext->resources, TRACK_SET_CALLBACK)(ext->resources, 0, kafkaDeleteSysRsrcCfgCB);
  return 0;
}

}  // namespace

// Used when a creator gives no parameters, and as the source of single defaults in copyParms. The
// values are positional, so they must follow the member order of KafkaInstParms.
extern "C" __attribute__((visibility("hidden"))) const KafkaInstParms kafkaDefaultParms = {
    nullptr, nullptr, nullptr, KAFKA_PRODUCER, {}, 1000, 1000000000, 100000, 50000, 100, 0, 0, {}, "earliest"};

namespace kafkaext {
// Every instance points to this one table through ops. The entries are positional, so a change of
// order in KafkaInstFPs must be made here as well.
const KafkaInstFPs kafkaInstFPs = {
    kafkaOpen,           kafkaClose,         kafkaSetKafkaURL,      kafkaSetTopicName,
    kafkaSetGroupID,     kafkaSetSecurityProtocol, kafkaSetSASLMechanism, kafkaSetSASLUsername,
    kafkaSetSASLPassword, kafkaSetTimeout,   kafkaWrite,            kafkaRead,
    kafkaReadAll,        kafkaGetFirstAndLastOffset, kafkaInstUpdateWithRsrc, kafkaInstPutSysRsrcCfg,
    kafkaInstGetSysRsrcCfg, kafkaInstRemoveSysRsrcCfg, kafkaInstFreeSysRsrcCfg,
};
}  // namespace kafkaext

// Falls back to the exported handle and the default journal when the arguments are null. Returns
// null on failure, after undoing what was built.
extern "C" XQ_EXPORT XQ_EXT_S* xqkafka(XQHndlp h, XQJnl* jnl) {
  if (!h) h = Exported_XQHandle;
  if (!h) return nullptr;
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);

  void* facility = serviceData(h, K_LOG_FACILITY);
  XQLogger* logger =
      facility ? slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, kLoggerName, lengthOf(kLoggerName))
               : nullptr;
  if (!logger) {
    // Without a logger the journal is the one place left to report to, so the logger is obtained
    // before anything is built.
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return nullptr;
  }
  XQ_LOG(logger, XQ_LOG_TRACE, "Constructing xqkafka extension...");

  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, "xqkafka ext Pool");
  if (!pool) {
    XQ_REPORT(logger, jnl, XQS_NOMEM);
    return nullptr;
  }
  // The zero fill makes the trackers null, so realDestroy can run even if fillExtension stops at
  // its first step.
  auto* ext = static_cast<KafkaExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(KafkaExt), POOL_ZERO_FILL));
  if (!ext) {
    XQ_REPORT(logger, jnl, XQS_NOMEM);
    destroyObject(pool);
    return nullptr;
  }
  // Header, logger and pool are set before fillExtension, because its messages and realDestroy
  // depend on them.
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = kModule;
  ext->hdr.getReqVersion = getReqVersion;
  ext->hdr.getVersion = getVersion;
  ext->hdr.realDestroy = realDestroy;
  ext->createKafkaInst = createKafkaInst;
  ext->kernel = h;
  ext->logFacility = facility;
  ext->logger = logger;
  ext->pool = pool;

  if (fillExtension(ext, jnl) != 0) {
    realDestroy(ext);
    return nullptr;
  }
  // The caller gets the header inside the record, while realDestroy casts its argument to
  // KafkaExt; hdr must therefore stay at the start of the record if this pointer is to be passed
  // back.
  return &ext->hdr;
}
