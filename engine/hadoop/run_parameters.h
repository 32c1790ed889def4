// A job's run parameters and the continuous session's parameters, and the
// option list a job is handed to Java with.
#pragma once

#include <jni.h>

#include "call_context.h"
#include "hdjzcli_parms.h"
#include "jni_client.h"

// Operations 6 to 9 of the table. A record, its sub-records and everything
// stored in it later come from its own pool; destroying it destroys the pool.
RunParameters* hdjzcliCreateRunParameters(HdjzcliExtension* ext);
void hdjzcliDestroyRunParameters(HdjzcliExtension* ext, RunParameters* rp);
JZCSParameters* hdjzcliCreateSparkJZCSParameters(HdjzcliExtension* ext);
void hdjzcliDestroySparkJZCSParameters(HdjzcliExtension* ext, JZCSParameters* parms);

// Whether the record names the Spark platform ("spark" in any letter case).
bool isSparkPlatform(const RunParameters* rp);

// The vector builders with the module's journal and "en_US" locale: 0, or 1
// when an element could not be appended.
ArgumentVectorMetadata* createArgumentVectorMetadata(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env);
int addStringArgumentToVector(ArgumentVectorMetadata* rec, const char* option, const char* value);
int addBooleanArgumentToVector(ArgumentVectorMetadata* rec, const char* option);
int addIntegerArgumentToVector(ArgumentVectorMetadata* rec, const char* option, int32_t value, int32_t lowest,
                               int32_t highest);
int addIntegerMaxArgumentToVector(ArgumentVectorMetadata* rec, const char* option, int64_t value);

// Appends the job's options to the record's vector, in their fixed order;
// true on failure (the first append that failed ends the list).
bool createJobSubmissionArgumentVector(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env,
                                       ArgumentVectorMetadata* rec, RunParameters* rp);
// The fourteen resource-management options; true on failure. Null appends
// nothing.
bool addResourceManagementArgumentToVector(ArgumentVectorMetadata* rec, const ResourceManagementParms* rm);
