// The Hadoop client's extension object: the header, the 43 operations in
// their binding order (the engine front end reaches them by position), and
// what the entry keeps for every operation.
#pragma once

#include <jni.h>

#include "call_context.h"
#include "hdjzcli_parms.h"
#include "xq/ext.h"
#include "xq/transcoder.h"
#include "xqjni.h"
#include "xqjsetout.h"
#include "xqsecure.h"
#include "xqwebhdfs.h"

struct HdjzcliExtension;
struct ConfigPropertyNode;
struct HdmdInfo;
struct XQHdmdObject;

// Operations whose behaviour comes with later parts of the client hold a
// placeholder that answers their failure value; their slots are untyped
// until then.
struct HdjzcliOps {
  void* dispatchJob;                        // 1
  void* waitForCompletion;                  // 2
  // 3, 4 and 43 create a call context, 5 destroys one.
  HdjzcliCallContext* (*createCallContext)(HdjzcliExtension* ext, const char* userName, const char* password,
                                           const char* jarFolders, XQJnl* jnl);
  HdjzcliCallContext* (*createCallContext2)(HdjzcliExtension* ext, const char* userName, const char* password,
                                            const char* jarFolders, const char* configurationPath, XQJnl* jnl);
  void (*destroyCallContext)(HdjzcliExtension* ext, HdjzcliCallContext* ctx);
  RunParameters* (*createRunParameters)(HdjzcliExtension* ext);                     // 6
  void (*destroyRunParameters)(HdjzcliExtension* ext, RunParameters* rp);           // 7
  JZCSParameters* (*createSparkJZCSParameters)(HdjzcliExtension* ext);              // 8
  void (*destroySparkJZCSParameters)(HdjzcliExtension* ext, JZCSParameters* parms); // 9
  // 10 to 13: 1 or 0 (255 without a JNI environment); on a Databricks
  // context the results of zovjzcli_dbrix.
  int32_t (*isFileExist)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
  int32_t (*isDirectory)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
  int32_t (*deleteFile)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
  int32_t (*makeDirectory)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
  XQStatus (*writeBlobToHdfs)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, const void* blob,
                              uint64_t length);  // 14
  XQStatus (*readBlobFromHdfs)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, XQPool* pool,
                               void** blob, uint64_t* length);  // 15
  void* printJobSummary;                    // 16
  void* getTrackingURL;                     // 17
  void* getJobSummary;                      // 18
  void* getJobSummaryAt;                    // 19
  void* destroyJobSummary;                  // 20
  int32_t (*addConfigProperty)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* name,
                               const char* value);  // 21
  int32_t (*addConfigPropertyList)(HdjzcliExtension* ext, HdjzcliCallContext* ctx,
                                   ConfigPropertyNode* first);  // 22
  int32_t (*getTableMetadata)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* schema,
                              const char* table, XQHdmdObject** out);  // 23
  uint8_t (*doesTableExist)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* schema,
                            const char* table);  // 24
  XQStatus (*populateJZConfiguration)(HdjzcliExtension* ext, HdjzcliCallContext* ctx);  // 25
  int32_t (*copyFromLocalFile)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* local,
                               const char* target);  // 26
  int32_t (*copyToLocalFile)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* first,
                             const char* second);  // 27
  uint8_t (*isSentryRecordServiceInstalled)(HdjzcliExtension* ext, HdjzcliCallContext* ctx);  // 28
  int64_t (*getFileSizeFromHdfs)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);  // 29
  XQStatus (*streamBlobFromHdfs)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, void* ignored,
                                 void* buffer, int32_t count, int32_t offset, int64_t* bytesRead);  // 30
  XQHdmdObject* (*createHdmdFromHdfs)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);  // 31
  XQHdmdObject* (*createHdmdObjectFromHdmdInfo)(HdjzcliExtension* ext, HdjzcliCallContext* ctx,
                                                const HdmdInfo* info);  // 32
  void (*destroyHdmdObject)(XQHdmdObject* object);  // 33
  // 34: XQChar text (its byte length) as UTF-8 in a block of the pool.
  XQStatus (*transcodeXQCharToChar)(HdjzcliExtension* ext, XQPool* pool, const XQChar* text, uint64_t bytes,
                                    char** out, uint64_t* outLength);
  // 35: UTF-8 text as XQChar text (its length in bytes) in a block of the pool.
  XQStatus (*transcodeCharToXQChar)(HdjzcliExtension* ext, XQPool* pool, const char* text, uint64_t bytes,
                                    XQChar** out, uint64_t* outLength);
  void* startSparkJZCS;                     // 36
  void* stopSparkJZCS;                      // 37
  void* executeScalaProgram;                // 38
  void* isSparkJZCSRunning;                 // 39
  XQStatus (*getConfigProperty)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* name, char** value,
                                uint64_t* length);  // 40
  XQStatus (*getDatasetMetadata)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, int32_t option,
                                 XQHdmdObject** out);  // 41
  XQStatus (*generateUniqueNameUnderFolder)(HdjzcliExtension* ext, HdjzcliCallContext* ctx, XQPool* pool,
                                            const char* folder, char** name);  // 42
  HdjzcliCallContext* (*createCallContext3)(CallContextParms* parms);  // 43
};
static_assert(sizeof(HdjzcliOps) == 43 * sizeof(void*));
static_assert(offsetof(HdjzcliOps, isFileExist) == 9 * sizeof(void*));
static_assert(offsetof(HdjzcliOps, addConfigProperty) == 20 * sizeof(void*));
static_assert(offsetof(HdjzcliOps, transcodeXQCharToChar) == 33 * sizeof(void*));
static_assert(offsetof(HdjzcliOps, getConfigProperty) == 39 * sizeof(void*));
static_assert(offsetof(HdjzcliOps, createCallContext3) == 42 * sizeof(void*));

struct HdjzcliExtension {
  XQ_EXT_S hdr;
  HdjzcliOps ops;
  XQ_EXT_S* dbrix;                   // zovjzcli_dbrix, which Databricks work goes to
  XQHndlp kernel;                    // for option reads and writes
  XQJnl* journal;                    // the entry's journal, else the kernel's default one
  XQPool* pool;                      // "HDJZCLI Memory Pool", which holds this object
  int32_t encoding;                  // 20 (UTF-8)
  XQNLS* nls;
  XQ_EXT_S* ioe;
  XQJniExt* jni;
  XQTranscoder* toXQChar;            // from UTF-8
  XQTranscoder* fromXQChar;          // to UTF-8
  XQ_EXT_S* hdmd;                    // xqehdmd
  JavaVM* vm;
  XQLock* jvmLock;                   // "Get JVM Lock"
  XQTrack* classLoaderTracker;       // shared by every load, through the option store
  XQLock* trackerLock;               // "ClassLoader Tracker Lock"
  XQTranscoder* outputTranscoder;    // of the Java output capture, made on first use
  XQSecureExt* secure;                  // xqsecure
  XQ_EXT_S* oozie;                   // xqoozie
  XQWebHdfsExt* webhdfs;
  XQWebHdfsService* webhdfsService;
  XQLocale* enUS;                    // formats integers as text
  uint8_t getHiveTokens;             // "OSENV.ZOVJZ_GET_HIVE_TOKENS"
  uint8_t forceJZCS;                 // "OSENV.ZOV_FORCE_JZCS" or "OSENV.ZOV_JZ_ENABLE_JZCS"
};
static_assert(offsetof(HdjzcliExtension, ops) == sizeof(XQ_EXT_S));
static_assert(offsetof(HdjzcliExtension, dbrix) == sizeof(XQ_EXT_S) + sizeof(HdjzcliOps));
