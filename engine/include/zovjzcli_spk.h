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

// The files of one program, all texts or null: thirteen pointers, of which
// the Spark client reads five; the others are the Hadoop client's.
struct JobProgramFiles {
  const char* reserved0[2];
  const char* kl2File;              // the program file
  const char* reserved3[2];
  const char* itemStoreFile;
  const char* keepListColumns;
  const char* reserved7[2];
  const char* partitionByColumns;
  const char* localOrderByColumns;
  const char* reserved11[2];
};
static_assert(offsetof(JobProgramFiles, kl2File) == 16 && offsetof(JobProgramFiles, itemStoreFile) == 40);
static_assert(offsetof(JobProgramFiles, keepListColumns) == 48 && offsetof(JobProgramFiles, partitionByColumns) == 72);
static_assert(offsetof(JobProgramFiles, localOrderByColumns) == 80 && sizeof(JobProgramFiles) == 13 * 8);

// The settings of one engine job, made by slot 13 (zero-filled) or embedded
// in the engine front end's arguments and filled by the host. A null text,
// a number of 0 or below and a zero flag are settings not given. The words
// marked "other clients" belong to the other engine clients, which read
// them at these places.
struct RunParameters {
  XQPool* pool;                    // "XQSJZCLI Run Parameters Memory Pool", the block's own
  SparkCallContext* callContext;
  int32_t actionCode;              // the job type
  uint32_t unused20;
  const char* const* customProperties;  // customPropertyCount texts; null entries are skipped
  uint64_t customPropertyCount;
  int64_t dbMaxText;
  const char* modelName;
  const char* modelTableName;
  const char* actionSet;
  const char* actionName;
  const char* libraryTableName;
  const char* libraryTableDatabase;
  const char* userFormatLibraryName;
  const char* userFormatLibraryDatabase;
  const char* metadataLibraryName;
  const char* metadataLibraryDatabase;
  const void* metadataJson;
  uint64_t metadataJsonLength;
  const char* inputDatabaseName;
  void* other152;                  // other clients
  const char* inputSchemaName;
  const char* inputTableName;
  uint64_t other176[3];            // other clients: the input table name's length, two texts
  const char* outputDatabaseName;
  const char* outputSchemaName;
  const char* outputTableName;
  uint64_t other224[3];            // other clients: a word, a pointer and a count
  const char* inputDatasetName;
  const char* outputDatasetName;
  int32_t datasetStorageLevel;
  uint32_t unused268;
  const char* scratchSchemaName;
  const char* jzDatabaseName;
  const char* outputTableOptions;
  const char* inputMetadataFileName;
  const char* inputFileName;
  uint64_t other312[8];            // other clients: eight texts
  const char* outputMetadataFileName;
  const char* outputFileName;
  int32_t outputFileType;
  uint32_t unused396;
  const char* tempFolder;
  const char* gridParmsFile;
  int32_t gridWorkerNodes;
  uint32_t unused420;
  uint64_t other424[2];            // other clients: two texts
  const char* locale;
  const char* language;
  const char* country;
  int32_t sessionCEI;
  int32_t sessionOutputCEI;
  uint8_t overwrite;
  uint8_t other473;                // other clients: a flag
  uint8_t unused474[6];
  JobProgramFiles* programFiles;
  JobProgramFiles* caDataFiles;
  JobProgramFiles* caThreadFiles;
  uint64_t other504[10];           // other clients: five pairs of a pointer and a length or count
  int32_t bytesPerCharacter;
  uint32_t unused588;
  const char* renamedColumns;
  uint64_t other600[2];            // other clients
  uint64_t other616[2];            // other clients: a blob and its length
  uint64_t other632[4];            // other clients: four texts
  uint8_t other664;                // other clients: a flag
  uint8_t unused665[7];
  uint64_t other672;               // other clients
  const char* const* sqlSelectColumns;  // sqlSelectColumnCount texts; null entries are skipped
  uint64_t sqlSelectColumnCount;
  uint64_t other696;               // other clients
};
static_assert(offsetof(RunParameters, actionCode) == 16 && offsetof(RunParameters, customProperties) == 24);
static_assert(offsetof(RunParameters, dbMaxText) == 40 && offsetof(RunParameters, modelName) == 48);
static_assert(offsetof(RunParameters, metadataJson) == 128 && offsetof(RunParameters, metadataJsonLength) == 136);
static_assert(offsetof(RunParameters, inputDatabaseName) == 144 && offsetof(RunParameters, other152) == 152);
static_assert(offsetof(RunParameters, inputTableName) == 168 && offsetof(RunParameters, other176) == 176);
static_assert(offsetof(RunParameters, outputDatabaseName) == 200 && offsetof(RunParameters, other224) == 224);
static_assert(offsetof(RunParameters, inputDatasetName) == 248 && offsetof(RunParameters, datasetStorageLevel) == 264);
static_assert(offsetof(RunParameters, scratchSchemaName) == 272 && offsetof(RunParameters, other312) == 312);
static_assert(offsetof(RunParameters, outputMetadataFileName) == 376 && offsetof(RunParameters, outputFileType) == 392);
static_assert(offsetof(RunParameters, tempFolder) == 400 && offsetof(RunParameters, gridWorkerNodes) == 416);
static_assert(offsetof(RunParameters, other424) == 424 && offsetof(RunParameters, locale) == 440);
static_assert(offsetof(RunParameters, sessionCEI) == 464 && offsetof(RunParameters, overwrite) == 472);
static_assert(offsetof(RunParameters, other473) == 473 && offsetof(RunParameters, programFiles) == 480);
static_assert(offsetof(RunParameters, caThreadFiles) == 496 && offsetof(RunParameters, other504) == 504);
static_assert(offsetof(RunParameters, bytesPerCharacter) == 584 && offsetof(RunParameters, renamedColumns) == 592);
static_assert(offsetof(RunParameters, other600) == 600 && offsetof(RunParameters, other616) == 616);
static_assert(offsetof(RunParameters, other632) == 632 && offsetof(RunParameters, other664) == 664);
static_assert(offsetof(RunParameters, other672) == 672 && offsetof(RunParameters, sqlSelectColumns) == 680);
static_assert(offsetof(RunParameters, sqlSelectColumnCount) == 688 && sizeof(RunParameters) == 704);

// One piece of a library for the publish operations, in a list the caller
// owns and the client only reads.
struct BlobListNode {
  int32_t kind;                    // handed to Java unchanged
  int64_t length;                  // bytes of data
  const void* data;
  BlobListNode* next;
};
static_assert(offsetof(BlobListNode, length) == 8 && offsetof(BlobListNode, data) == 16);
static_assert(offsetof(BlobListNode, next) == 24 && sizeof(BlobListNode) == 32);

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

// 10: makes, fills and dispatches a job of the record: 0, or kSparkFailed
// (its cause in the context's journal).
typedef XQStatus (*SpkSubmitJobFn)(RunParameters* record);
// 13, 14: a zero-filled record with its three JobProgramFiles in a pool of
// its own, or null; its release (null is ignored).
typedef RunParameters* (*SpkCreateRunParametersFn)(SparkCallContext* ctx);
typedef void (*SpkDestroyRunParametersFn)(RunParameters* record);
// 18, 20: drop a library table (a null database is "default"): 0 or a
// client status.
typedef XQStatus (*SpkDropBlobLibraryFn)(SparkCallContext* ctx, const char* database, const char* library);
typedef XQStatus (*SpkDropLibraryFn)(SparkCallContext* ctx, const char* library);
// 19, 21, 22: hand a library's pieces, or a model, to Java through a named
// pipe: 0 (also when there is nothing to send), 0xFFFFFFFF for a missing
// Java method, or a status.
typedef XQStatus (*SpkPublishBlobLibraryFn)(SparkCallContext* ctx, const char* database, const char* library,
                                            const BlobListNode* first, int32_t flag);
typedef XQStatus (*SpkPublishLibraryFn)(SparkCallContext* ctx, const char* library, const BlobListNode* first);
typedef XQStatus (*SpkPublishOQAModelFn)(SparkCallContext* ctx, const char* model, const void* data, int64_t length,
                                         int64_t secondLength);

// The client table.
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
  SpkSubmitJobFn submitJob;
  SpkCreateJZCSParametersFn createJZCSParameters;
  SpkDestroyJZCSParametersFn destroyJZCSParameters;
  SpkCreateRunParametersFn createRunParameters;
  SpkDestroyRunParametersFn destroyRunParameters;
  SpkCreateCallContextFn createCallContext;
  SpkDestroyCallContextFn destroyCallContext;
  SpkGetJZVersionFn getJZVersion;
  SpkDropBlobLibraryFn dropBlobLibrary;
  SpkPublishBlobLibraryFn publishBlobLibrary;
  SpkDropLibraryFn dropLibrary;
  SpkPublishLibraryFn publishLibrary;
  SpkPublishOQAModelFn publishOQAModel;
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
