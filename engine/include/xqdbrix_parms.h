// The records a host fills for a job of the Databricks client: the run
// parameters with their program blobs and resource-management settings.
// Their layouts are fixed here with their sizes and offsets; the SQL
// settings and the job summary are the Hadoop client's records.
//
// xqdbrixCreateRunParameters makes the record and its three sub-records,
// zero-filled, in a pool of their own; the host fills the fields, and
// destroys the pool when the job is done. Texts are UTF-8 ended by a zero
// byte, null when absent; a null or empty text is not sent. A switch is one
// byte, 0 off and anything else on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hdjzcli_parms.h"

// The job's program: each blob of non-zero length is written to a temporary
// DBFS file at dispatch, whose path replaces the matching file field.
struct DbrixKL2BlobParms {
  const void* programBlob;
  uint64_t programBlobLength;
  const char* programFile;       // "-ds"
  const void* itemStoreBlob;
  uint64_t itemStoreBlobLength;
  const char* itemStoreFile;     // "-is"
  const char* keepListColumns;   // "-klc"
  const void* keepListBlob;
  uint64_t keepListBlobLength;
  const char* keepListFile;      // "-kl"
};
static_assert(sizeof(DbrixKL2BlobParms) == 80);
static_assert(offsetof(DbrixKL2BlobParms, itemStoreFile) == 40 && offsetof(DbrixKL2BlobParms, keepListFile) == 72);

// Resource-management settings: each is sent only when greater than 0.
struct DbrixResourceManagementParms {
  int32_t rmit;
  int32_t rmot;
  int32_t rmct;
  int32_t rmobs;
  int32_t rmmrn;
  int32_t rmmrtpn;
  int64_t rmots;
  int32_t rmse;
  int32_t rmsem;
  int32_t rmscpe;
  int32_t rmscpt;
  int32_t rmtimeout;
};
static_assert(sizeof(DbrixResourceManagementParms) == 56);
static_assert(offsetof(DbrixResourceManagementParms, rmots) == 24 &&
              offsetof(DbrixResourceManagementParms, rmtimeout) == 48);

// A job's run parameters. Numbers outside the range named are not sent.
struct DbrixRunParameters {
  XQPool* pool;                    // the record's own pool
  int32_t jobType;                 // "-type" (1..9)
  const char* const* parameterList;  // "-p" each, last
  uint64_t parameterCount;
  const char* dbServer;            // "-dbserver"
  int32_t dbPort;                  // "-dbport" (1..65535)
  int64_t dbMaxText;               // "-dbmxtxt" (above 0)
  const char* inputSchemaName;     // "-sn"
  const char* inputTableName;      // "-it"
  const char* outputSchemaName;    // "-osn"
  const char* outputTableName;     // "-ot"
  const char* scratchSchemaName;   // "-ssn"
  uint8_t optOsc;                  // "-osc"
  const char* outputTableOptions;  // "-oto"
  const char* outputFile;          // "-od"
  const char* tempFolder;          // "-tmp"; the folder of the job's temporary files ("/tmp" without one)
  const char* gridParmsFile;       // "-gp"
  int32_t gridWorkerNodes;         // "-gwn" (1..65535)
  const void* gridParmsData;       // written to a temporary file when not null, also when empty
  uint64_t gridParmsDataLength;
  const char* userFormatFile;      // "-uf": the target of the local file's copy, or the data's temporary file
  const char* localUserFormatFile; // copied to DBFS when set
  const void* userFormatData;      // written to a temporary file when no local file is named
  uint64_t userFormatDataLength;
  int32_t outputFileType;          // "-oft" (0..99), 0 too
  const char* locale;              // "-locale"
  const char* language;            // "-lang"
  const char* country;             // "-country"
  int32_t sessionCei;              // "-cei" (1..65535)
  int32_t sessionOutputCei;        // "-ceiout" (1..65535)
  const char* optJ;                // "-j"
  uint8_t overwrite;               // "-f"
  uint8_t optA;                    // "-a"
  uint8_t verbose;                 // "-v"
  uint8_t traceOn;                 // "-t" 10 when no trace level is given
  uint8_t keepTemp;                // "-keeptemp"; the job's temporary files are kept
  DbrixKL2BlobParms* mainProgram;  // "-is", "-ds", "-kl", "-klc"
  int32_t bytesPerCharacter;       // "-bpc" (above 0)
  const char* renamedColumns;      // "-renamed"
  int32_t traceLevel;              // "-t" (1..99); "-v" from 10; 10 or more keeps the job's Java output
  const char* optOff;              // "-off"
  DbrixResourceManagementParms* resourceManagement;
  SqlParms* sqlParms;              // "-sqlso", "-sqlstmt", "-sqlcl" each
};
static_assert(sizeof(DbrixRunParameters) == 304);
static_assert(offsetof(DbrixRunParameters, dbMaxText) == 48 && offsetof(DbrixRunParameters, optOsc) == 96);
static_assert(offsetof(DbrixRunParameters, gridParmsData) == 144 && offsetof(DbrixRunParameters, outputFileType) == 192);
static_assert(offsetof(DbrixRunParameters, sessionOutputCei) == 228 && offsetof(DbrixRunParameters, overwrite) == 240);
static_assert(offsetof(DbrixRunParameters, keepTemp) == 244 && offsetof(DbrixRunParameters, mainProgram) == 248);
static_assert(offsetof(DbrixRunParameters, traceLevel) == 272 && offsetof(DbrixRunParameters, sqlParms) == 296);
