// The entry of the nested data store extension, its record, its destroy and
// the accessors of the services it holds.
#include "xqnested.h"

#include "datastore.h"
#include "ionio.h"
#include "paths.h"
#include "subset_schema.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/services.h"
#include "xq/status.h"

using namespace xq;
using namespace xqn;

namespace {

// The length passed with this name leaves out the terminator: the array has 18 elements, so 17
// goes to the logger facility. build repeats the name as a narrow literal when it configures the
// journal, so a new name has to be put in both places.
constexpr char32_t kLoggerName[] = U"App.xq.NestedData";

// The tracker's parameter record: zero but for the value 3 and the flag
// 0x80000000 (their meaning is the kernel's).
struct TrackParms {
  uint32_t value;
  uint32_t flags;
  uint64_t reserved[3];
};
const TrackParms trkrparms = {3, 0x80000000u, {}};

// A null out pointer is skipped, so a caller can ask for one part of the version; the status is 0
// either way.
XQStatus getReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (patch) *patch = 1;
  return 0;
}

XQStatus getVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (patch) *patch = 0;
  return 0;
}

// Like the four accessors after it, this hands out the pointer that build stored, with no copy
// made and no count taken. The record gives up its dictionary and ioe extensions in
// xqnestedRealDestroy, so a caller must not rely on the pointer after that.
XQStringService* GetXQString(NestedExt* ext) {
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%p=GetXQString()", ext->strings);
  return ext->strings;
}
XQInstanceService* GetXQInstance(NestedExt* ext) {
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%p=GetXQInstance()", ext->instances);
  return ext->instances;
}
XQArrayService* GetXQArray(NestedExt* ext) {
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%p=GetXQArray()", ext->arrays);
  return ext->arrays;
}
XQDictionaryExt* GetXQDictionary(NestedExt* ext) {
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%p=GetXQDictionary()", ext->dictionary);
  return ext->dictionary;
}
XQIoeExt* GetXQIOE(NestedExt* ext) {
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%p=GetXQIOE()", ext->ioe);
  return ext->ioe;
}

// The initialisers are positional: each function has to stand at the place of its member in
// NestedExtFP. A new operation goes into both lists at the same place, and the size assertion in
// the header has to grow with it.
const NestedExtFP nestedExtFP = {
    createDatastore,
    createSubsetSchema,
    sampleDatastore,
    sampleSubsetSchema,
    newFieldToken,
    newIndexToken,
    destroyToken,
    getTokenID,
    getTokenField,
    getTokenIndex,
    newPath,
    destroyPath,
    clearPath,
    tokenizePath,
    stringifyPath,
    pathLength,
    getToken,
    setToken,
    appendToken,
    appendPath,
    openBufferReader,
    openFileReader,
    closeReader,
    openBufferWriter,
    openFileWriter,
    closeWriter,
    GetXQString,
    GetXQInstance,
    GetXQArray,
    GetXQDictionary,
    GetXQIOE,
};

// len counts the characters of name without its terminator, 12 for xqdictionary and 5 for xqioe.
// Null means the load failed; build turns that into NESTED_EXT_NOT_LOADED.
XQ_EXT_S* loadExtension(XQHndlp h, const char32_t* name, int64_t len, XQJnl* jnl) {
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(name), len, jnl);
}

// Steps after the record exists; the first failure's status, else 0.
XQStatus build(NestedExt* ext, XQJnl* callerJnl) {
  // Relies on the handle, logger and pool already set by xqnested. Nothing is undone here on a
  // failure: what was made so far stays in the record, and the caller passes that record to
  // xqnestedRealDestroy.
  XQHndlp h = ext->handle;
  XQLogger* lg = ext->logger;
  // The extension's own journal comes first because both extension loads and the tracker below are
  // given it.
  ext->jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, &jnlParms, callerJnl, "xqnested Extension Journal");
  if (!ext->jnl) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_JOURNAL_NOT_MADE);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_CREATE_FAILED, "xqnested Extension Journal");
    return NESTED_JOURNAL_NOT_MADE;
  }
  if (const XQStatus rc = slotFn<JnlConfigFn>(ext->jnl, JNL_CONFIG)(ext->jnl, 0x80000, "App.xq.NestedData",
                                                                     nullptr)) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_JOURNAL_NOT_MADE);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_CALL_FAILED, "xqnested", "xqlConfig", rc);
    return rc;
  }
  ext->dictionary = reinterpret_cast<XQDictionaryExt*>(loadExtension(h, U"xqdictionary", 12, ext->jnl));
  if (!ext->dictionary) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_EXT_NOT_LOADED, "xqdictionary");
    return NESTED_EXT_NOT_LOADED;
  }
  // These three are borrowed from the dictionary extension, so xqnestedRealDestroy has no step for
  // them and releases just the dictionary.
  ext->strings = ext->dictionary->strings;
  ext->arrays = ext->dictionary->arrays;
  ext->instances = ext->dictionary->instances;
  ext->ioe = reinterpret_cast<XQIoeExt*>(loadExtension(h, U"xqioe", 5, ext->jnl));
  if (!ext->ioe) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_EXT_NOT_LOADED, "xqioe");
    return NESTED_EXT_NOT_LOADED;
  }
  ext->tracker = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, &trkrparms, ext->jnl, "xqnested Extension Tracker");
  if (!ext->tracker) {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_CREATE_FAILED, "xqnested Extension Tracker");
    return NESTED_CREATE_FAILED;
  }
  auto setting = slotFn<TrackSetCallbackFn>(ext->tracker, TRACK_SET_CALLBACK);
  for (uint64_t option : {0, 1, 2}) setting(ext->tracker, option, reinterpret_cast<TrackRemoveCallbackFn>(1));

  // From here on nothing fails the build. Without the NLS service, numbers and zel keep the null
  // of the zero-filled record.
  ext->nls = serviceData<XQNLS>(h, K_NLS);
  ext->tpToUtf8 = xqzGetTpToUTF8(h);
  ext->tpFromUtf8 = xqzGetTpFromUTF8(h);
  if (ext->nls) {
    ext->numbers = slotFn<NlsNumberServicesFn>(ext->nls, NLS_NUMBER_SERVICES)(ext->nls);
    ext->zel = slotPtr(ext->nls, NLS_ZEL_HANDLE);
    // A handle already in the slot is used as it is; the lookup by name runs just when the slot is
    // empty.
    if (!ext->zel) {
      XQStatus rc = 0;
      auto lookUp = slotFn<NlsGetZelSmhFn>(ext->nls, NLS_GET_ZEL_SMH);
      ext->zel = lookUp ? lookUp(ext->nls, "ZEL", 3, &rc) : nullptr;
      // Covers a missing lookup function as well as a lookup that returns null with status 0, so
      // that both still reach the log with a status.
      if (!ext->zel && rc == 0) rc = XQS_UNAVAILABLE;
      if (rc != 0) {
        // The extension goes on without it; path texts are then refused.
        ext->zel = nullptr;
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_CALL_FAILED, "xqnested", "xqnlsGetZELSMH", rc);
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" {

// Works on a half-built record too, since members that build did not reach are still null from the
// zero fill and are skipped. The journal goes after the tracker and the extensions, which were
// given it when they were made.
XQStatus xqnestedRealDestroy(void* rec) {
  NestedExt* ext = static_cast<NestedExt*>(rec);
  if (!ext) return 0;
  // Kept in a local because the record is gone with its pool by the time the last trace line is
  // written.
  XQLogger* lg = ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xqnestedRealDestroy(0x%p)", ext);
  XQStatus first = 0;
  // Keeps the first failure but lets the later steps run, so one failing destroy does not leave
  // the rest alive.
  auto step = [&](XQStatus rc) {
    if (first == 0) first = rc;
  };
  if (ext->tracker) step(destroyObject(ext->tracker));
  if (ext->dictionary) step(ext->dictionary->hdr.destroy(ext->dictionary));
  if (ext->ioe) step(ext->ioe->hdr.destroy(ext->ioe));
  if (ext->jnl) {
    if (auto after = slotFn<JnlFlushFn>(ext->jnl, JNL_FLUSH)) step(after(ext->jnl));
    step(destroyObject(ext->jnl));
  }
  step(destroyObject(ext->pool));  // the record goes with its pool
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xqnestedRealDestroy", first);
  return first;
}

// Null is the sole sign of failure to the caller; the reason goes to the logger and to the journal
// passed in, or to the default journal. The logger is fetched before anything is allocated, as the
// steps after it report through it.
XQ_EXPORT XQ_EXT_S* xqnested(XQHndlp h, XQJnl* jnl) {
  if (!h) h = Exported_XQHandle;
  if (!h) return nullptr;
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  void* facility = serviceData(h, K_LOG_FACILITY);
  XQLogger* lg = facility ? slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(
                                facility, wide(kLoggerName), int64_t(std::size(kLoggerName) - 1))
                          : nullptr;
  if (!lg) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_NO_LOGGER, "xqnested", "Log4ZOVGetLogger");
    return nullptr;
  }
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xqnested");
  XQStatus rc = 0;
  NestedExt* ext = nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "xqnested Extension Pool");
  if (!pool) {
    rc = XQS_NOMEM;
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_CREATE_FAILED, "xqnested Extension Pool");
  } else {
    // The zero fill is what lets xqnestedRealDestroy tell by null checks which members were made.
    ext = static_cast<NestedExt*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(NestedExt), POOL_ZERO_FILL));
    if (!ext) {
      rc = XQS_NOMEM;
      XQ_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
      XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_ALLOC_FAILED, "xqnested Extension Handle");
      // No record owns the pool yet, so xqnestedRealDestroy cannot free it and it has to go here.
      destroyObject(pool);
    }
  }
  if (ext) {
    ext->hdr.eyecatcher = XQ_EYECATCHER;
    ext->hdr.name = "xqnested";
    ext->hdr.getReqVersion = getReqVersion;
    ext->hdr.getVersion = getVersion;
    ext->hdr.parent = h;
    ext->hdr.realDestroy = xqnestedRealDestroy;
    ext->ops = &nestedExtFP;
    // handle, logger and pool must be set before build: it reads the first two, and after a
    // failure the destroy reads the logger and the pool.
    ext->handle = h;
    ext->logger = lg;
    ext->pool = pool;
    rc = build(ext, jnl);
    if (rc != 0) {
      xqnestedRealDestroy(ext);
      ext = nullptr;
    }
  }
  if (rc != 0) {
    // Written to the caller's journal, since the extension's own is already destroyed. Running out
    // of memory gives two lines, the cause and then the failed creation; another status gives just
    // the second.
    if (rc == XQS_NOMEM) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_CREATE_FAILED, "xqnested Extension");
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%p=xqnested", ext);
  return reinterpret_cast<XQ_EXT_S*>(ext);
}

}  // extern "C"
