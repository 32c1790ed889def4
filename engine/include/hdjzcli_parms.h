// The records a caller of the Hadoop client fills: the settings of a call
// context (hdjzcliCreateCallContext3), a job's run parameters with their
// sub-records, the continuous session's parameters, and the platform codes
// a call context carries. The engine front end fills them field by field,
// so their layouts are fixed here with their sizes and offsets.
//
// Texts are UTF-8 ended by a zero byte, null when absent; a switch is one
// byte, 0 off and anything else on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

struct HdjzcliExtension;

// The platform a call context is for. The Hadoop client acts on these three;
// any other code gets neither the Synapse nor the Databricks handling.
enum TargetPlatform : int32_t {
  TARGET_PLATFORM_HADOOP = 1,  // what hdjzcliCreateCallContext and ...2 set
  TARGET_PLATFORM_SYNAPSE = 3,
  TARGET_PLATFORM_DATABRICKS = 4,
};

// The settings of a new call context: fifteen words.
struct CallContextParms {
  HdjzcliExtension* module;
  const char* userName;
  const char* password;          // plain, or encoded (tagged)
  const char* jarFolders;        // ":"-separated folders whose jars form the class path
  const char* configurationPath; // the Hadoop configuration folder
  const char* jobManagementUrl;  // null: "OSENV.ZOV_JZ_JOB_MANAGEMENT_URL"
  const char* authToken;         // plain, or encoded
  const char* clusterId;
  int32_t platform;              // TargetPlatform
  XQJnl* journal;                // null: the module journal, written back here
  const char* webhdfsUrl;
  const char* jdbcUri;
  const char* jdbcProperties;
  const char* spareText;         // kept in the context, read by no operation
  const char* tenantId;
};
static_assert(sizeof(CallContextParms) == 15 * 8);
static_assert(offsetof(CallContextParms, platform) == 8 * 8 && offsetof(CallContextParms, journal) == 9 * 8);
static_assert(offsetof(CallContextParms, webhdfsUrl) == 10 * 8 && offsetof(CallContextParms, tenantId) == 14 * 8);

// One program of a job (the main program, its data step or its thread
// step). A blob of non-zero length is staged as a file whose path replaces
// the matching file field at dispatch.
struct KL2BlobParms {
  const void* programBlob;
  uint64_t programBlobLength;
  const char* programFile;          // "-ds" / "-thread_ds" / "-data_ds"
  const void* itemStoreBlob;
  uint64_t itemStoreBlobLength;
  const char* itemStoreFile;        // "-is" ...
  const char* keepListColumns;      // "-klc" ...
  const void* keepListBlob;
  uint64_t keepListBlobLength;
  const char* keepListFile;         // "-kl" ...
  const char* partitionByColumns;   // not sent for the main program; "-thread_pbc" / "-data_pbc"
  const char* localOrderByColumns;  // not sent for the main program; "-thread_lobc" / "-data_lobc"
  const void* further[2];           // filled by the front end, read by nobody here
};
static_assert(sizeof(KL2BlobParms) == 14 * 8);
static_assert(offsetof(KL2BlobParms, keepListFile) == 9 * 8 && offsetof(KL2BlobParms, further) == 12 * 8);

// Resource-management settings: each is sent only when greater than 0.
struct ResourceManagementParms {
  int32_t rmit;
  int32_t rmot;
  int32_t rmct;
  int32_t rmobs;
  int32_t rmmrn;
  int32_t rmmrtpn;
  int64_t rmots;
  int32_t rmsdm;
  int32_t rmscpd;
  int32_t rmse;
  int32_t rmsem;
  int32_t rmscpe;
  int32_t rmscpt;
  int32_t rmtimeout;
};
static_assert(sizeof(ResourceManagementParms) == 64);
static_assert(offsetof(ResourceManagementParms, rmots) == 24 && offsetof(ResourceManagementParms, rmtimeout) == 56);

struct SqlParms {
  const char* sqlStatement;         // "-sqlstmt"
  const char* const* sqlColumns;    // "-sqlcl" each
  uint64_t sqlColumnCount;
  const char* sqlSo;                // "-sqlso"
};
static_assert(sizeof(SqlParms) == 32);

// A job's run parameters. The record, its sub-records and whatever dispatch
// stores in it come from the record's own pool.
struct RunParameters {
  XQPool* pool;
  int32_t jobType;                  // "-type" (1..9) when not 0
  const char* const* parameterList; // "-p" each
  uint64_t parameterCount;
  const char* dbServer;             // "-dbserver"
  int32_t dbPort;                   // "-dbport" (1..65535) when above 0
  int64_t dbMaxText;                // "-dbmxtxt" when above 0
  const char* inputSchemaName;      // "-sn"
  const char* inputTableName;       // "-it"
  const char* outputSchemaName;     // "-osn"
  const char* outputTableName;      // "-ot"
  const char* scratchSchemaName;    // "-ssn"
  uint8_t optOsc;                   // "-osc"
  const char* outputTableOptions;   // "-oto"
  const char* inputMetadataFile;    // "-im"
  const char* inputMetadataXml;     // "-imxml"
  uint64_t inputMetadataXmlLength;
  const char* tmMetadataFile;       // "-tm"
  const char* tmMetadataXml;        // "-tmxml"
  uint64_t tmMetadataXmlLength;
  const char* tomMetadataFile;      // "-tom"
  const char* tomMetadataXml;       // "-tomxml"
  uint64_t tomMetadataXmlLength;
  const char* outputMetadataFile;   // "-om"
  const char* outputFile;           // "-od"
  const char* tempFolder;           // "-tmp"
  const char* gridParmsFile;        // "-gp"
  int32_t gridWorkerNodes;          // "-gwn" (0..65535) when above 0
  const void* gridParmsData;
  uint64_t gridParmsDataLength;
  const char* userFormatFile;       // "-uf"
  const char* localUserFormatFile;
  const void* userFormatData;
  uint64_t userFormatDataLength;
  int32_t outputFileType;           // "-oft" (0..99), always
  const char* optOdlt;              // "-odlt"
  const char* optRf;                // "-rf"
  const char* optOf;                // "-of"
  const char* optOkc;               // "-okc"
  const char* optOvc;               // "-ovc"
  const char* optMokc;              // "-mokc"
  const char* optMovc;              // "-movc"
  const char* inputFile;            // "-id"
  const char* optIf;                // "-if"
  const char* optCo;                // "-co"
  const char* optGco;               // "-gco"
  const char* optMap;               // "-map"
  const char* optPar;               // "-par"
  const char* optRed;               // "-red"
  const char* optRt;                // "-rt"
  const char* optMt;                // "-mt"
  const char* optSc;                // "-sc"
  const char* optWd;                // "-wd"
  const char* locale;               // "-locale"
  const char* language;             // "-lang"
  const char* country;              // "-country"
  int32_t sessionCei;               // "-cei" (0..65535) when above 0
  int32_t sessionOutputCei;         // "-ceiout" (0..65535) when above 0
  const char* optJ;                 // "-j"
  uint8_t overwrite;                // "-f"
  uint8_t optA;                     // "-a"
  uint8_t verbose;                  // "-v"
  uint8_t traceOn;                  // "-t"
  uint8_t keepTemp;                 // "-keeptemp"
  void* inputMetadataObject;
  void* reservedMetadataObject;
  void* tmMetadataObject;
  void* tomMetadataObject;
  KL2BlobParms* mainProgram;
  KL2BlobParms* dataProgram;        // options with the prefix -data_
  KL2BlobParms* threadProgram;      // options with the prefix -thread_
  const char* jdbcUri;              // "-jdbcuri"; null: the call context's
  const char* jdbcProperties;       // "-jdbcprop"; null: the call context's
  int32_t bytesPerCharacter;        // "-bpc" when above 0
  const char* renamedColumns;       // "-renamed"
  int32_t traceLevel;               // "-t" (0..99)
  const char* platformName;         // "spark" in any letter case marks a Spark job
  const char* optOff;               // "-off"
  ResourceManagementParms* resourceManagement;
  SqlParms* sqlParms;
  int32_t dispatchMethod;           // 1: Oozie ("-oozie")
  int32_t oozieResult;
  void* oozieRunObject;
  const char* oozieWorkFolder;      // "-tmphdfscfg"
  const char* inputDatasetName;     // "-ids"
  const char* outputDatasetName;    // "-ods"
  int32_t datasetStorageLevel;      // "-datasetstoragelevel" (0..9) when not 0
};
static_assert(offsetof(RunParameters, jobType) == 8 && offsetof(RunParameters, dbPort) == 40);
static_assert(offsetof(RunParameters, optOsc) == 96 && offsetof(RunParameters, gridWorkerNodes) == 216);
static_assert(offsetof(RunParameters, outputFileType) == 272 && offsetof(RunParameters, sessionCei) == 448);
static_assert(offsetof(RunParameters, overwrite) == 464 && offsetof(RunParameters, keepTemp) == 468);
static_assert(offsetof(RunParameters, mainProgram) == 504 && offsetof(RunParameters, traceLevel) == 560);
static_assert(offsetof(RunParameters, resourceManagement) == 584 && offsetof(RunParameters, dispatchMethod) == 600);
static_assert(offsetof(RunParameters, datasetStorageLevel) == 640 && sizeof(RunParameters) == 648);

// The continuous Spark session's parameters.
struct JZCSParameters {
  XQPool* pool;
  ResourceManagementParms* resourceManagement;
  int32_t traceLevel;               // "-t" (1..99)
  const char* optJ;                 // "-j"
  const char* const* parameterList; // "-p" each
  uint64_t parameterCount;
  const char* scalaProgram;         // "-scala"
  const char* scalaFile;            // "-scalafile"
  int32_t scalaMode;                // 1: "-scalamodeshell", else "-scalamodeclass"
  const char* sparkLanguage;        // "-sparklang"
};
static_assert(sizeof(JZCSParameters) == 80 && offsetof(JZCSParameters, scalaMode) == 64);

// A job's summary, filled by the Hadoop and the Databricks client from the
// Java job summary (or, for the Hadoop client, from a cached one). The
// caller passes a zero-filled record. Texts are UTF-8 with their byte
// length; the Databricks client leaves mapProgress and reduceProgress as
// they are.
struct JobSummary {
  char* jobStatus;
  uint64_t jobStatusLength;
  char* jobId;
  uint64_t jobIdLength;
  char* jobName;
  uint64_t jobNameLength;
  char* trackingUrl;
  uint64_t trackingUrlLength;
  char* failureInfo;
  uint64_t failureInfoLength;
  int32_t jobState;
  int64_t fileSplits;
  int64_t inputRecords;
  int64_t inputBytes;
  int64_t outputRecords;
  int64_t outputBytes;
  int64_t transcodeErrors;
  int64_t truncations;
  float mapProgress;
  float reduceProgress;
};
static_assert(sizeof(JobSummary) == 152);
static_assert(offsetof(JobSummary, jobState) == 80 && offsetof(JobSummary, fileSplits) == 88);
static_assert(offsetof(JobSummary, truncations) == 136 && offsetof(JobSummary, mapProgress) == 144 &&
              offsetof(JobSummary, reduceProgress) == 148);
