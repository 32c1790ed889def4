// The Spark client's extension object and call context, and what the
// module's files share: the call frame, method look-ups, the exception
// report and the capture of Java output, all on the JNI common layer.
#pragma once

#include <jni.h>

#include "jzclient.h"
#include "xq/ext.h"
#include "xq/transcoder.h"
#include "xqehdmd.h"
#include "xqioe.h"
#include "xqjni.h"
#include "jni_client.h"
#include "xqjsetout.h"
#include "xqsecure.h"
#include "xqsjzcli.h"
#include "zovjzcli_spk.h"

using namespace spk;  // the module's own records

// The same sources build the current client, zovjzcli_spk, and with
// SPARK_OLDER_BUILD the older one, xqsjzcli: 17 operations, no publishing,
// no adapter job class and fewer settings.
#ifdef SPARK_OLDER_BUILD
inline constexpr bool kOlderBuild = true;
using ClientOps = OlderSparkClientOps;
#else
inline constexpr bool kOlderBuild = false;
using ClientOps = SparkClientOps;
#endif

struct SparkExtension {
  XQ_EXT_S hdr;
  ClientOps ops;
  XQHndlp kernel;                  // the parent: options are read and written through it
  XQJnl* journal;                  // the entry's journal, else the kernel's default one
  XQPool* pool;                    // "XQSJZCLI Memory Pool", which holds this object
  XQNLS* nls;
  XQIoeExt* ioe;
  XQJniExt* jni;
  XQTranscoder* toXQChar;          // from UTF-8
  XQTranscoder* fromXQChar;        // to UTF-8
  XQEhdmdExt* hdmd;
  JavaVM* vm;
  XQLock* jvmLock;                 // "Get JVM Lock", taken by no operation
  XQTrack* classLoaderTracker;     // shared by every load, through the option store
  XQLock* trackerLock;             // "ClassLoader Tracker Lock"
  XQTranscoder* outputPipeline;    // of the Java output capture, made on first use
  XQSecureExt* secure;
  XQLocale* enUS;
};
static_assert(offsetof(SparkExtension, ops) == sizeof(XQ_EXT_S));
static_assert(offsetof(SparkExtension, kernel) == sizeof(XQ_EXT_S) + sizeof(ClientOps));

// The SparkClient methods a context looks up when it is made, in that
// order; create is static.
enum SparkClientMethod : int {
  SPK_CREATE, SPK_SET_TRACE_ON, SPK_SET_DATABRICKS, SPK_RESET_DATABRICKS, SPK_SET_SYNAPSE, SPK_RESET_SYNAPSE,
  SPK_SET_SPARK_OQA, SPK_RESET_SPARK_OQA, SPK_SET_TARGET_PLATFORM, SPK_SET_CLUSTER_ID, SPK_SET_JOB_MANAGEMENT_URL,
  SPK_SET_TENANT_ID, SPK_SET_DB_CONN_STRING, SPK_SET_USER_PRINCIPAL, SPK_SET_AUTHENTICATION_TYPE,
  SPK_SET_AUTHENTICATION_SCOPE, SPK_SET_USERNAME, SPK_SET_PASSWORD, SPK_SET_AUTH_TOKEN, SPK_CLIENT_METHODS
};
inline constexpr int kSessionSetters = 7;
inline constexpr int kJobSetters = 56;

// Opaque to callers; it and its texts live in a pool of its own.
struct SparkCallContext {
  XQPool* pool;                    // "XQSJZCLI Call Context Memory Pool"
  SparkExtension* client;
  XQJniExt* jni;
  JavaVM* javaVm;
  jobject classLoader;             // global; the tracker's, never deleted by the context
  jclass sparkClientClass;
  jclass blobLibraryClass;
  jclass modelPublishingClass;
  jobject sparkClient;             // global
  jclass jobClass;
  jclass jobOqaClass;
  jobject currentJob;              // a submission in progress
  XQJnl* journal;
  int32_t platform;
  char* userName;
  char* password;                  // decoded
  char* jobManagementUrl;
  char* classLoaderName;
  char* authToken;                 // decoded
  char* clusterId;
  char* tenantId;
  char* loaderKey;
  char* classPathFolders;          // the joined list: leading folders, ":", class-path folders
  char* leadingFolders;
  char* dbConnString;
  char* database;
  char* userPrincipal;
  char* authenticationType;
  char* authenticationScope;
  uint8_t traceOn;
  uint8_t oqaClient;
  uint8_t omitExtraJarFolders;
  jmethodID clientMethods[SPK_CLIENT_METHODS];
  jmethodID sessionSetters[kSessionSetters];
  jmethodID jobSetters[kJobSetters];
};

inline constexpr char kSparkClientClass[] = "com/zov/spark/jz/client/SparkClient";

// ---------------------------------------------------------------------------
// The module as the JNI common layer sees it.

JniModule sparkModule(const SparkExtension* ext);
const JniStatusFamily& sparkStatusFamily();

// The frame of an operation on a context: the thread attached with the
// context's loader (0x9ABFE011 to the context's journal when it cannot be),
// and detached at the end when it was attached here (0x9ABFE010 to the
// module journal when that fails). Local references die with the frame.
class SparkFrame {
 public:
  explicit SparkFrame(SparkCallContext* ctx);
  ~SparkFrame();
  SparkFrame(const SparkFrame&) = delete;
  SparkFrame& operator=(const SparkFrame&) = delete;
  explicit operator bool() const { return frame_.env != nullptr; }
  JNIEnv* env() const { return frame_.env; }
  // Ends the frame now: false when the thread could not be detached.
  bool close();

 private:
  SparkCallContext* ctx_;
  JniFrame frame_;
};

// A method of SparkClient, looked up now: null after the report of a pending
// exception and 0x9ABFE005 (its name, the class) to the context's journal.
jmethodID sparkMethod(SparkCallContext* ctx, JNIEnv* env, const char* name, const char* signature, bool isStatic);
// Reports a pending exception to the context's journal: true when there
// was one.
bool sparkReport(SparkCallContext* ctx, JNIEnv* env);
// A Java string of a text (null for none), made in the context's pool's
// room; null with an exception pending when Java has no room.
jstring sparkString(SparkCallContext* ctx, JNIEnv* env, const char* text);

// The capture of Java output around a session call: jsetout type 1 opens
// it, type 2 hands what Java printed since to the journal (null drops it).
void sparkCapture(SparkCallContext* ctx, JNIEnv* env, int32_t type, XQJnl* jnl);

// Whether a password or token is encoded: the common layer's test, under
// the name this client gives it.
inline int isZOVEncoded(const char* text) { return isPasswordEncoded(text); }

// Writes a Java string's text to the context's journal line by line at
// severity 4.
void sparkJournalText(SparkCallContext* ctx, JNIEnv* env, jstring text);

// ---------------------------------------------------------------------------
// The operations and their steps, by file.

// call_context.cpp
SparkCallContext* xqsjzcliCreateCallContext(CallContextParms* parms);
SparkCallContext* xqsjzcliCreateCallContext(OlderCallContextParms* parms);
void xqsjzcliDestroyCallContext(SparkCallContext* ctx);
// class_path.cpp: the class path of a new class loader, in a zero-filled
// block of the module pool: 0, or -1 (no jar root, or a failure journaled
// to jnl) with no text.
int32_t buildJavaClassPath(SparkExtension* ext, const char* folders, char** text, int64_t* length, uint8_t omit,
                           XQJnl* jnl);

// job_queries.cpp
XQStatus xqsjzcliGetDatasetMetadata(SparkCallContext* ctx, const char* path, int32_t option, XQHdmdObject** out);
uint8_t xqsjzcliSetCustomProperty(SparkCallContext* ctx, const char* key, const char* value);
uint8_t xqsjzcliSetCustomPropertyList(SparkCallContext* ctx, const CustomPropertyNode* first);
XQStatus xqsjzcliGetTrackingURL(SparkCallContext* ctx, char** url, uint64_t* length);
uint8_t xqsjzcliWaitForCompletion(SparkCallContext* ctx);

// session.cpp
JZCSParameters* xqsjzcliCreateJZCSParameters(SparkCallContext* ctx);
void xqsjzcliDestroyJZCSParameters(JZCSParameters* block);
XQStatus xqsjzcliStartJZ(JZCSParameters* block, char** text, uint64_t* length);
XQStatus xqsjzcliStopJZ(SparkCallContext* ctx);
uint8_t xqsjzcliIsJZStarted(SparkCallContext* ctx);
XQStatus xqsjzcliExecuteProgram(SparkCallContext* ctx, const char* program, const char* language, uint8_t isFile);
XQStatus xqsjzcliGetJZVersion(SparkCallContext* ctx, char** text, uint64_t* length);

// job_submission.cpp
RunParameters* xqsjzcliCreateRunParameters(SparkCallContext* ctx);
void xqsjzcliDestroyRunParameters(RunParameters* record);
XQStatus xqsjzcliSubmitJob(RunParameters* record);
OlderRunParameters* xqsjzcliCreateOlderRunParameters(SparkCallContext* ctx);
void xqsjzcliDestroyOlderRunParameters(OlderRunParameters* record);
XQStatus xqsjzcliSubmitOlderJob(OlderRunParameters* record);

// publishing.cpp
XQStatus xqsjzcliDropBlobLibray(SparkCallContext* ctx, const char* database, const char* library);
XQStatus xqsjzcliPublishBlobLibrary(SparkCallContext* ctx, const char* database, const char* library,
                                    const BlobListNode* first, int32_t flag);
XQStatus xqsjzcliDropLibrary(SparkCallContext* ctx, const char* library);
XQStatus xqsjzcliPublishLibrary(SparkCallContext* ctx, const char* library, const BlobListNode* first);
XQStatus xqsjzcliPublishOQAModel(SparkCallContext* ctx, const char* model, const void* data, int64_t length,
                                 int64_t secondLength);
