// What the job operations share: the run parameters' private tail, which
// knows the temporary files a dispatch made, and the job's option list.
#pragma once

#include "dbrix.h"
#include "dbrix_context.h"
#include "jni_client.h"
#include "xqdbrix_parms.h"

// The temporary DBFS files a dispatch wrote for the record, by the names it
// generated: the wait deletes and frees these and no other path. The tail
// follows the record in the block that xqdbrixCreateRunParameters makes, out
// of the caller's reach.
struct StagedNames {
  char* itemStoreFile;
  char* programFile;
  char* keepListFile;
  char* gridParmsFile;
};
inline StagedNames* stagedNames(DbrixRunParameters* rp) { return reinterpret_cast<StagedNames*>(rp + 1); }

// Operation 2: the record with its sub-records in a pool of their own; null
// when they cannot be had.
DbrixRunParameters* xqdbrixCreateRunParameters(DbrixExtension* ext);
// Appends the job's options to the record's vector in their fixed order:
// true when an append failed (what was appended stays).
bool createJobSubmissionArgumentVector(DbrixExtension* ext, DbrixCallContext* ctx, JNIEnv* env,
                                       ArgumentVectorMetadata* rec, DbrixRunParameters* rp);
// The resource-management options, each above 0; null appends nothing.
bool addResourceManagementArgumentToVector(ArgumentVectorMetadata* rec, const DbrixResourceManagementParms* rm);

// Operations 4, 17 to 20.
XQStatus xqdbrixDispatchJob(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp);
XQStatus xqdbrixGetSparkVersion(DbrixExtension* ext, DbrixCallContext* ctx, char** text, uint64_t* length);
XQStatus xqdbrixGetTrackingURL(DbrixExtension* ext, DbrixCallContext* ctx, char** text, uint64_t* length);
XQStatus xqdbrixWaitForCompletion(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* rp);
XQStatus xqdbrixGetJobSummary(DbrixExtension* ext, DbrixCallContext* ctx, JobSummary* summary);
