// The Hadoop client's extension object: the header, the 43 operations in
// their binding order (the engine front end reaches them by position), and
// what the entry keeps for every operation.
#pragma once

#include <jni.h>

#include "xq/ext.h"
#include "xq/transcoder.h"
#include "xqjni.h"
#include "xqjsetout.h"
#include "xqsecure.h"
#include "xqwebhdfs.h"

struct HdjzcliExtension;

// Operations whose behaviour comes with later parts of the client hold a
// placeholder that answers their failure value; their slots are untyped
// until then.
struct HdjzcliOps {
  void* dispatchJob;                        // 1
  void* waitForCompletion;                  // 2
  void* createCallContext;                  // 3
  void* createCallContext2;                 // 4
  void* destroyCallContext;                 // 5
  void* createRunParameters;                // 6
  void* destroyRunParameters;               // 7
  void* createSparkJZCSParameters;          // 8
  void* destroySparkJZCSParameters;         // 9
  void* isFileExist;                        // 10
  void* isDirectory;                        // 11
  void* deleteFile;                         // 12
  void* makeDirectory;                      // 13
  void* writeBlobToHdfs;                    // 14
  void* readBlobFromHdfs;                   // 15
  void* printJobSummary;                    // 16
  void* getTrackingURL;                     // 17
  void* getJobSummary;                      // 18
  void* getJobSummaryAt;                    // 19
  void* destroyJobSummary;                  // 20
  void* addConfigProperty;                  // 21
  void* addConfigPropertyList;              // 22
  void* getTableMetadata;                   // 23
  void* doesTableExist;                     // 24
  void* populateJZConfiguration;            // 25
  void* copyFromLocalFile;                  // 26
  void* copyToLocalFile;                    // 27
  void* isSentryRecordServiceInstalled;     // 28
  void* getFileSizeFromHdfs;                // 29
  void* streamBlobFromHdfs;                 // 30
  void* createHdmdFromHdfs;                 // 31
  void* createHdmdObjectFromHdmdInfo;       // 32
  void* destroyHdmdObject;                  // 33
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
  void* getConfigProperty;                  // 40
  void* getDatasetMetadata;                 // 41
  void* generateUniqueNameUnderFolder;      // 42
  void* createCallContext3;                 // 43
};
static_assert(sizeof(HdjzcliOps) == 43 * sizeof(void*));
static_assert(offsetof(HdjzcliOps, transcodeXQCharToChar) == 33 * sizeof(void*));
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
