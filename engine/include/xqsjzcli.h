// The older, smaller build of the Spark client, xqsjzcli, as its callers
// see it: its own call-context settings, run parameters and program files,
// and a table of the first 17 operations of the current build's table, with
// their types. It has no publishing and no adapter job class.
#pragma once

#include "zovjzcli_spk.h"

namespace spk {

// The settings of an older call context, read during its creation only (a
// null journal is replaced by the module journal in the caller's record).
// The meanings are those of CallContextParms.
struct OlderCallContextParms {
  XQ_EXT_S* client;
  int32_t platform;
  XQJnl* journal;
  uint8_t traceOn;
  const char* userName;
  const char* password;          // plain or encoded
  const char* classPathFolders;
  const char* leadingFolders;
  const char* jobManagementUrl;
  const char* authToken;         // plain or encoded
  const char* clusterId;
  const char* loaderKey;
  const char* tenantId;
};
static_assert(offsetof(OlderCallContextParms, journal) == 16 && offsetof(OlderCallContextParms, traceOn) == 24);
static_assert(offsetof(OlderCallContextParms, userName) == 32 && offsetof(OlderCallContextParms, authToken) == 72);
static_assert(offsetof(OlderCallContextParms, tenantId) == 96 && sizeof(OlderCallContextParms) == 104);

// The files of one program: eleven pointers, of which five are read.
struct OlderJobProgramFiles {
  const char* reserved0[2];
  const char* kl2File;
  const char* reserved3[2];
  const char* itemStoreFile;
  const char* keepListColumns;
  const char* partitionByColumns;
  const char* localOrderByColumns;
  const char* reserved9[2];
};
static_assert(offsetof(OlderJobProgramFiles, kl2File) == 16 && offsetof(OlderJobProgramFiles, itemStoreFile) == 40);
static_assert(offsetof(OlderJobProgramFiles, partitionByColumns) == 56);
static_assert(offsetof(OlderJobProgramFiles, localOrderByColumns) == 64 && sizeof(OlderJobProgramFiles) == 11 * 8);

// The settings of one engine job in the older build (made by slot 13).
struct OlderRunParameters {
  XQPool* pool;                    // "XQSJZCLI Run Parameters Memory Pool"
  SparkCallContext* callContext;
  int32_t actionCode;
  uint32_t unused20;
  const char* const* customProperties;
  uint64_t customPropertyCount;
  int64_t dbMaxText;
  const char* inputSchemaName;
  const char* inputTableName;
  const char* outputSchemaName;
  const char* outputTableName;
  const char* inputDatasetName;
  const char* outputDatasetName;
  int32_t datasetStorageLevel;
  uint32_t unused100;
  const char* scratchSchemaName;
  const char* outputTableOptions;
  uint64_t other120[11];           // not read
  const char* tempFolder;
  const char* gridParmsFile;
  int32_t gridWorkerNodes;
  uint32_t unused228;
  uint64_t other232[2];            // not read
  const char* locale;
  const char* language;
  const char* country;
  int32_t sessionCEI;
  int32_t sessionOutputCEI;
  uint8_t overwrite;
  uint8_t unused281[7];
  OlderJobProgramFiles* programFiles;
  OlderJobProgramFiles* caDataFiles;
  OlderJobProgramFiles* caThreadFiles;
  int32_t bytesPerCharacter;
  uint32_t unused316;
  const char* renamedColumns;
};
static_assert(offsetof(OlderRunParameters, customProperties) == offsetof(RunParameters, customProperties));
static_assert(offsetof(OlderRunParameters, customPropertyCount) == offsetof(RunParameters, customPropertyCount));
static_assert(offsetof(OlderRunParameters, dbMaxText) == 40 && offsetof(OlderRunParameters, inputSchemaName) == 48);
static_assert(offsetof(OlderRunParameters, datasetStorageLevel) == 96 && offsetof(OlderRunParameters, other120) == 120);
static_assert(offsetof(OlderRunParameters, tempFolder) == 208 && offsetof(OlderRunParameters, gridWorkerNodes) == 224);
static_assert(offsetof(OlderRunParameters, locale) == 248 && offsetof(OlderRunParameters, sessionCEI) == 272);
static_assert(offsetof(OlderRunParameters, overwrite) == 280 && offsetof(OlderRunParameters, programFiles) == 288);
static_assert(offsetof(OlderRunParameters, caThreadFiles) == 304 && offsetof(OlderRunParameters, bytesPerCharacter) == 312);
static_assert(offsetof(OlderRunParameters, renamedColumns) == 320 && sizeof(OlderRunParameters) == 328);

typedef XQStatus (*OlderSubmitJobFn)(OlderRunParameters* record);
typedef OlderRunParameters* (*OlderCreateRunParametersFn)(SparkCallContext* ctx);
typedef void (*OlderDestroyRunParametersFn)(OlderRunParameters* record);
typedef SparkCallContext* (*OlderCreateCallContextFn)(OlderCallContextParms* parms);

// The older client table: slots 1 to 17 of SparkClientOps.
struct OlderSparkClientOps {
  SpkGetDatasetMetadataFn getDatasetMetadata;
  SpkSetCustomPropertyFn setCustomProperty;
  SpkSetCustomPropertyListFn setCustomPropertyList;
  SpkGetTrackingURLFn getTrackingURL;
  SpkWaitForCompletionFn waitForCompletion;
  SpkIsJZStartedFn isJZStarted;
  SpkStopJZFn stopJZ;
  SpkStartJZFn startJZ;
  SpkExecuteProgramFn executeProgram;
  OlderSubmitJobFn submitJob;
  SpkCreateJZCSParametersFn createJZCSParameters;
  SpkDestroyJZCSParametersFn destroyJZCSParameters;
  OlderCreateRunParametersFn createRunParameters;
  OlderDestroyRunParametersFn destroyRunParameters;
  OlderCreateCallContextFn createCallContext;
  SpkDestroyCallContextFn destroyCallContext;
  SpkGetJZVersionFn getJZVersion;
};
inline constexpr int kOlderSlotCount = 17;
static_assert(sizeof(OlderSparkClientOps) == kOlderSlotCount * sizeof(void*));
static_assert(offsetof(OlderSparkClientOps, submitJob) == offsetof(SparkClientOps, submitJob));
static_assert(offsetof(OlderSparkClientOps, getJZVersion) == offsetof(SparkClientOps, getJZVersion));

inline OlderSparkClientOps* olderClientOps(XQ_EXT_S* client) {
  return reinterpret_cast<OlderSparkClientOps*>(reinterpret_cast<char*>(client) + sizeof(XQ_EXT_S));
}

}  // namespace spk
