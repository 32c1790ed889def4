// The Spark client zovjzcli_spk as its callers see it: the records they
// fill, and the client table, whose 22 operations they bind by position.
// The engine front end uses slots 1, 4, 5, 6, 10, 13, 14, 15, 16, 18 and 19;
// the adapter's Spark back end uses 15, 16, 20, 21 and 22.
//
// Texts are UTF-8 ended by a zero byte; a null or empty text is a setting
// not given. Every operation but the two creations takes the call context
// first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xqehdmd.h"

// A call context, made by slot 15 and destroyed by slot 16.
struct SparkCallContext;

// The records carry the Spark client's names, which the Hadoop client's
// records share; the namespace keeps the two apart in a caller of both.
namespace spk {

// The settings of a call context, read during its creation only (a null
// journal is replaced by the module journal in the caller's record).
struct CallContextParms {
  XQ_EXT_S* client;       // the client table the caller loaded
  int32_t platform;       // TargetPlatform code, handed to setTargetPlatform
  XQJnl* journal;         // null: the module journal
  uint8_t traceOn;        // the client traces; session output reaches the journal
  const char* userName;
  const char* password;   // plain or encoded (decoded for Java)
  const char* classPathFolders;  // colon-separated, after leadingFolders
  const char* leadingFolders;    // colon-separated, first on the class path
  const char* jobManagementUrl;
  const char* classLoaderName;
  const char* authToken;  // plain or encoded (decoded for Java)
  const char* clusterId;
  const char* loaderKey;  // names the class loader only
  const char* tenantId;
  const char* dbConnString;
  const char* database;   // kept in the context; no operation reads it
  const char* userPrincipal;
  const char* authenticationType;
  const char* authenticationScope;
  uint8_t omitExtraJarFolders;  // a new class path leaves the docconvjars and cps folders off
  uint8_t oqaClient;            // the context belongs to the adapter
};
static_assert(offsetof(CallContextParms, platform) == 8 && offsetof(CallContextParms, journal) == 16);
static_assert(offsetof(CallContextParms, traceOn) == 24 && offsetof(CallContextParms, userName) == 32);
static_assert(offsetof(CallContextParms, classLoaderName) == 72 && offsetof(CallContextParms, loaderKey) == 96);
static_assert(offsetof(CallContextParms, authenticationScope) == 144);
static_assert(offsetof(CallContextParms, omitExtraJarFolders) == 152 && offsetof(CallContextParms, oqaClient) == 153);
static_assert(sizeof(CallContextParms) == 160);

// The settings of one start of the continuous session, made by slot 11 and
// filled by the caller. A value of 0 or below is not set.
struct JZCSParameters {
  XQPool* pool;                        // the block's own pool; texts a start returns live in it
  SparkCallContext* callContext;       // the context the block was made for
  const char* const* customProperties;  // customPropertyCount texts; null entries are skipped
  uint64_t customPropertyCount;
  int32_t driverMemory;
  int32_t driverCores;
  int32_t executorInstances;
  int32_t executorMemory;
  int32_t executorCores;
  int32_t coresPerTask;
  int32_t sessionTimeout;
};
static_assert(offsetof(JZCSParameters, customPropertyCount) == 24 && offsetof(JZCSParameters, driverMemory) == 32);
static_assert(offsetof(JZCSParameters, sessionTimeout) == 56 && sizeof(JZCSParameters) == 64);

// One node of a custom-property list (slot 3); the caller owns the list.
struct CustomPropertyNode {
  void* leading;  // not read
  CustomPropertyNode* next;
  const char* key;
  const char* value;
};
static_assert(offsetof(CustomPropertyNode, next) == 8 && offsetof(CustomPropertyNode, value) == 24);

// Slots of the client table, counted from the first word after the XQ_EXT_S
// header.
enum SparkClientSlot : int {
  SPK_GET_DATASET_METADATA = 1,
  SPK_SET_CUSTOM_PROPERTY = 2,
  SPK_SET_CUSTOM_PROPERTY_LIST = 3,
  SPK_GET_TRACKING_URL = 4,
  SPK_WAIT_FOR_COMPLETION = 5,
  SPK_IS_JZ_STARTED = 6,
  SPK_STOP_JZ = 7,
  SPK_START_JZ = 8,
  SPK_EXECUTE_PROGRAM = 9,
  SPK_SUBMIT_JOB = 10,
  SPK_CREATE_JZCS_PARAMETERS = 11,
  SPK_DESTROY_JZCS_PARAMETERS = 12,
  SPK_CREATE_RUN_PARAMETERS = 13,
  SPK_DESTROY_RUN_PARAMETERS = 14,
  SPK_CREATE_CALL_CONTEXT = 15,
  SPK_DESTROY_CALL_CONTEXT = 16,
  SPK_GET_JZ_VERSION = 17,
  SPK_DROP_BLOB_LIBRARY = 18,
  SPK_PUBLISH_BLOB_LIBRARY = 19,
  SPK_DROP_LIBRARY = 20,
  SPK_PUBLISH_LIBRARY = 21,
  SPK_PUBLISH_OQA_MODEL = 22,
  SPK_SLOT_COUNT = 22,
};

// The failure result of the operations that answer 0 or 0xFFFFFFFF.
inline constexpr XQStatus kSparkFailed = 0xFFFFFFFF;

// 1: the dataset's metadata as a metadata object of xqehdmd (the caller's
// from then on): 0, or a client status with a null object.
typedef XQStatus (*SpkGetDatasetMetadataFn)(SparkCallContext* ctx, const char* path, int32_t option,
                                            XQHdmdObject** out);
// 2: 1 when the property was handed over, else 0.
typedef uint8_t (*SpkSetCustomPropertyFn)(SparkCallContext* ctx, const char* key, const char* value);
// 3: 1 when the list was walked (a node without key or value is skipped, a
// failing node does not stop the walk), else 0.
typedef uint8_t (*SpkSetCustomPropertyListFn)(SparkCallContext* ctx, const CustomPropertyNode* first);
// 4: the last job's tracking URL in the context's pool (null and 0 when it
// is empty): 0 or kSparkFailed.
typedef XQStatus (*SpkGetTrackingURLFn)(SparkCallContext* ctx, char** url, uint64_t* length);
// 5: non-zero when the last job ended successfully; 0 when it did not (its
// last execution message journaled) or the wait could not be made.
typedef uint8_t (*SpkWaitForCompletionFn)(SparkCallContext* ctx);
// 6: 1 when the session runs, else 0.
typedef uint8_t (*SpkIsJZStartedFn)(SparkCallContext* ctx);
// 7: 0 or kSparkFailed.
typedef XQStatus (*SpkStopJZFn)(SparkCallContext* ctx);
// 8: starts the session with the block's settings: 0 with the session's
// text in the block's pool (null and 0 when there is none), or kSparkFailed
// with the out-values untouched.
typedef XQStatus (*SpkStartJZFn)(JZCSParameters* block, char** text, uint64_t* length);
// 9: runs a program (its text, or with isFile the path of its file) in the
// language (null: "SCALA"): 0 or a client status.
typedef XQStatus (*SpkExecuteProgramFn)(SparkCallContext* ctx, const char* program, const char* language,
                                        uint8_t isFile);
// 11, 12: a zero-filled block in a pool of its own, or null; its release.
typedef JZCSParameters* (*SpkCreateJZCSParametersFn)(SparkCallContext* ctx);
typedef void (*SpkDestroyJZCSParametersFn)(JZCSParameters* block);
// 15, 16: a call context, or null; its destruction (null is ignored).
typedef SparkCallContext* (*SpkCreateCallContextFn)(CallContextParms* parms);
typedef void (*SpkDestroyCallContextFn)(SparkCallContext* ctx);
// 17: the Java client's version text in the context's pool: 0 or kSparkFailed.
typedef XQStatus (*SpkGetJZVersionFn)(SparkCallContext* ctx, char** text, uint64_t* length);

// The client table. Job submission, run parameters and publishing (slots
// 10, 13, 14 and 18 to 22) are typed with their operations.
struct SparkClientOps {
  SpkGetDatasetMetadataFn getDatasetMetadata;
  SpkSetCustomPropertyFn setCustomProperty;
  SpkSetCustomPropertyListFn setCustomPropertyList;
  SpkGetTrackingURLFn getTrackingURL;
  SpkWaitForCompletionFn waitForCompletion;
  SpkIsJZStartedFn isJZStarted;
  SpkStopJZFn stopJZ;
  SpkStartJZFn startJZ;
  SpkExecuteProgramFn executeProgram;
  void* submitJob;
  SpkCreateJZCSParametersFn createJZCSParameters;
  SpkDestroyJZCSParametersFn destroyJZCSParameters;
  void* createRunParameters;
  void* destroyRunParameters;
  SpkCreateCallContextFn createCallContext;
  SpkDestroyCallContextFn destroyCallContext;
  SpkGetJZVersionFn getJZVersion;
  void* dropBlobLibrary;
  void* publishBlobLibrary;
  void* dropLibrary;
  void* publishLibrary;
  void* publishOQAModel;
};
static_assert(sizeof(SparkClientOps) == SPK_SLOT_COUNT * sizeof(void*));
static_assert(offsetof(SparkClientOps, submitJob) == (SPK_SUBMIT_JOB - 1) * sizeof(void*));
static_assert(offsetof(SparkClientOps, createCallContext) == (SPK_CREATE_CALL_CONTEXT - 1) * sizeof(void*));
static_assert(offsetof(SparkClientOps, getJZVersion) == (SPK_GET_JZ_VERSION - 1) * sizeof(void*));
static_assert(offsetof(SparkClientOps, publishOQAModel) == (SPK_PUBLISH_OQA_MODEL - 1) * sizeof(void*));

// The table of a loaded client: it follows the header.
inline SparkClientOps* sparkClientOps(XQ_EXT_S* client) {
  return reinterpret_cast<SparkClientOps*>(reinterpret_cast<char*>(client) + sizeof(XQ_EXT_S));
}

}  // namespace spk
