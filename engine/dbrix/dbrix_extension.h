// The Databricks client's extension object: the header, the 20 operations
// in their binding order, and what the entry keeps for every operation.
#pragma once

#include <jni.h>

#include "xq/ext.h"
#include "xq/transcoder.h"
#include "xqjni.h"
#include "xqjsetout.h"
#include "xqsecure.h"

// Operations whose behaviour comes with later parts of the client hold a
// placeholder that answers their failure value.
struct DbrixOps {
  void* createCallContext;     // 1
  void* createRunParameters;   // 2
  void* destroyCallContext;    // 3
  void* dispatchJob;           // 4
  void* deleteFile;            // 5
  void* isFileExist;           // 6
  void* makeDirectory;         // 7
  void* isDirectory;           // 8
  void* openFile;              // 9
  void* writeBlobToFile;       // 10
  void* closeStream;           // 11
  void* getFileSize;           // 12
  void* copyFileFromLocal;     // 13
  void* copyFileToLocal;       // 14
  void* setConfigProperty;     // 15
  void* getConfigProperty;     // 16
  void* getSparkVersion;       // 17
  void* getTrackingURL;        // 18
  void* waitForCompletion;     // 19
  void* getJobSummary;         // 20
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
