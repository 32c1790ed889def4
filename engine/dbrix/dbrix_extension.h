// The Databricks client's extension object: the header, the 20 operations
// in their binding order, and what the entry keeps for every operation.
#pragma once

#include <jni.h>

#include "xq/ext.h"
#include "xq/transcoder.h"
#include "xqjni.h"
#include "xqjsetout.h"
#include "xqsecure.h"

struct DbrixExtension;
struct DbrixCallContext;

struct DbrixRunParameters;
struct JobSummary;

// Results are 32-bit: a status (0, or 0x803FC009 on failure, 0xFFFFFFFF
// when no JNI environment could be had), a truth value (1, 0, or 255 with no
// JNI environment), or a number.
struct DbrixOps {
  // 1 creates a call context (extension, folder list, REST URL, token,
  // journal), 3 destroys one.
  DbrixCallContext* (*createCallContext)(DbrixExtension* ext, const char* folderList, const char* restUrl,
                                         const char* token, XQJnl* jnl);
  DbrixRunParameters* (*createRunParameters)(DbrixExtension* ext);  // 2
  void (*destroyCallContext)(DbrixExtension* ext, DbrixCallContext* ctx);
  XQStatus (*dispatchJob)(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* parms);  // 4
  // 5 to 8: a DBFS path.
  XQStatus (*deleteFile)(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
  int32_t (*isFileExist)(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
  XQStatus (*makeDirectory)(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
  int32_t (*isDirectory)(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
  // 9 to 11: a write stream.
  XQStatus (*openFile)(DbrixExtension* ext, DbrixCallContext* ctx, const char* path, uint8_t flag, int64_t* handle);
  XQStatus (*writeBlobToFile)(DbrixExtension* ext, DbrixCallContext* ctx, int64_t handle, const void* blob,
                              uint64_t length);
  XQStatus (*closeStream)(DbrixExtension* ext, DbrixCallContext* ctx, int64_t handle);
  int32_t (*getFileSize)(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);  // 12
  // 13: the local file, then the DBFS path; 14: the DBFS path, then the local file.
  int32_t (*copyFileFromLocal)(DbrixExtension* ext, DbrixCallContext* ctx, const char* localPath,
                               const char* dbfsPath);
  int32_t (*copyFileToLocal)(DbrixExtension* ext, DbrixCallContext* ctx, const char* dbfsPath, const char* localPath);
  XQStatus (*setConfigProperty)(DbrixExtension* ext, DbrixCallContext* ctx, const char* name, const char* value);
  XQStatus (*getConfigProperty)(DbrixExtension* ext, DbrixCallContext* ctx, const char* name, char** value,
                                uint64_t* length);  // 16
  // 17 and 18: a text copied into the call context's pool, and its length.
  XQStatus (*getSparkVersion)(DbrixExtension* ext, DbrixCallContext* ctx, char** text, uint64_t* length);
  XQStatus (*getTrackingURL)(DbrixExtension* ext, DbrixCallContext* ctx, char** text, uint64_t* length);
  XQStatus (*waitForCompletion)(DbrixExtension* ext, DbrixCallContext* ctx, DbrixRunParameters* parms);  // 19
  XQStatus (*getJobSummary)(DbrixExtension* ext, DbrixCallContext* ctx, JobSummary* summary);             // 20
};
static_assert(sizeof(DbrixOps) == 20 * sizeof(void*));

struct DbrixExtension {
  XQ_EXT_S hdr;
  DbrixOps ops;
  XQHndlp kernel;                  // for option reads and writes, pools and trackers
  XQJnl* journal;                  // the entry's journal, else the kernel's default one
  XQPool* pool;                    // "XQDBRIX Memory Pool", which holds this object
  XQNLS* nls;
  XQ_EXT_S* ioe;
  XQJniExt* jni;
  XQTranscoder* toXQChar;          // from UTF-8
  XQTranscoder* fromXQChar;        // to UTF-8
  JavaVM* vm;
  XQLock* jvmLock;                 // "Get JVM Lock"
  XQTrack* classLoaderTracker;     // shared by every load, through the option store
  XQLock* trackerLock;             // "ClassLoader Tracker Lock"
  XQTranscoder* outputTranscoder;  // of the Java output capture, made on first use
  XQSecureExt* secure;                // xqsecure: loaded and kept
  XQLocale* enUS;                  // formats integers as text
};
static_assert(offsetof(DbrixExtension, ops) == sizeof(XQ_EXT_S));
static_assert(offsetof(DbrixExtension, kernel) == sizeof(XQ_EXT_S) + sizeof(DbrixOps));
