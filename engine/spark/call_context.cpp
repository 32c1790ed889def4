// Call contexts: the caller's settings copied into a pool of the context's
// own (encoded credentials decoded), a class loader shared by name through
// the process-wide tracker, and a SparkClient object with the classes and
// method identifiers the operations use.
#include <cstring>
#include <initializer_list>

#include "spark.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "zovutil.h"

using namespace xq;

namespace {

constexpr char kDefaultLoaderName[] = "XQSJZCLI_DEFAULT_CLASSLOADER";

struct MethodRow {
  const char* name;
  const char* signature;
  bool currentOnly = false;  // the older build neither looks it up nor calls it
};
constexpr char kTakesText[] = "(Ljava/lang/String;)V";
// By SparkClientMethod.
constexpr MethodRow kClientMethods[SPK_CLIENT_METHODS] = {
    {"create", "()Lcom/zov/spark/jz/client/SparkClient;"},
    {"setTraceOn", "()V"},
    {"setDatabricks", "()V"},
    {"resetDatabricks", "()V"},
    {"setSynapse", "()V"},
    {"resetSynapse", "()V"},
    {"setSparkOQA", "()V", true},
    {"resetSparkOQA", "()V", true},
    {"setTargetPlatform", "(I)V"},
    {"setClusterId", kTakesText},
    {"setJobManagementURL", kTakesText},
    {"setTenantId", kTakesText},
    {"setDbConnString", kTakesText, true},
    {"setUserPrincipal", kTakesText, true},
    {"setAuthenticationType", kTakesText, true},
    {"setAuthenticationScope", kTakesText, true},
    {"setUsername", kTakesText},
    {"setPassword", kTakesText},
    {"setAuthToken", kTakesText},
};

// The classes a context holds, in the order they are found and released.
struct ClassRow {
  const char* name;
  jclass SparkCallContext::*field;
  bool currentOnly = false;
};
constexpr ClassRow kClasses[] = {
    {kSparkClientClass, &SparkCallContext::sparkClientClass},
    {"com/zov/spark/jz/client/Job", &SparkCallContext::jobClass},
    {"com/zov/spark/jz/client/JobOQA", &SparkCallContext::jobOqaClass, true},
    {"com/zov/spark/jz/client/BlobLibrary", &SparkCallContext::blobLibraryClass, true},
    {"com/zov/spark/jz/client/ModelPublishing", &SparkCallContext::modelPublishingClass, true},
};

// The text setters in the order they are called, each with its text.
struct SetterRow {
  SparkClientMethod method;
  char* SparkCallContext::*text;
};
constexpr SetterRow kTextSetters[] = {
    {SPK_SET_CLUSTER_ID, &SparkCallContext::clusterId},
    {SPK_SET_JOB_MANAGEMENT_URL, &SparkCallContext::jobManagementUrl},
    {SPK_SET_TENANT_ID, &SparkCallContext::tenantId},
    {SPK_SET_USERNAME, &SparkCallContext::userName},
    {SPK_SET_PASSWORD, &SparkCallContext::password},
    {SPK_SET_AUTH_TOKEN, &SparkCallContext::authToken},
    {SPK_SET_DB_CONN_STRING, &SparkCallContext::dbConnString},
    {SPK_SET_USER_PRINCIPAL, &SparkCallContext::userPrincipal},
    {SPK_SET_AUTHENTICATION_TYPE, &SparkCallContext::authenticationType},
    {SPK_SET_AUTHENTICATION_SCOPE, &SparkCallContext::authenticationScope},
};

// The plain texts copied as they are.
struct CopyRow {
  const char* CallContextParms::*from;
  char* SparkCallContext::*to;
};
constexpr CopyRow kCopies[] = {
    {&CallContextParms::classLoaderName, &SparkCallContext::classLoaderName},
    {&CallContextParms::userName, &SparkCallContext::userName},
    {&CallContextParms::tenantId, &SparkCallContext::tenantId},
    {&CallContextParms::clusterId, &SparkCallContext::clusterId},
    {&CallContextParms::dbConnString, &SparkCallContext::dbConnString},
    {&CallContextParms::database, &SparkCallContext::database},
    {&CallContextParms::userPrincipal, &SparkCallContext::userPrincipal},
    {&CallContextParms::authenticationType, &SparkCallContext::authenticationType},
    {&CallContextParms::authenticationScope, &SparkCallContext::authenticationScope},
    {&CallContextParms::jobManagementUrl, &SparkCallContext::jobManagementUrl},
    {&CallContextParms::loaderKey, &SparkCallContext::loaderKey},
    {&CallContextParms::leadingFolders, &SparkCallContext::leadingFolders},
};

bool given(const char* text) { return text && *text; }
int insertLength(const char* text) { return int(std::strlen(text)); }

void* poolAlloc(XQPool* pool, size_t bytes) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL); }
void poolFree(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// A copy of a given text in the pool (null for a text not given); false
// when it cannot be had.
bool copyText(XQPool* pool, const char* text, char** out) {
  *out = nullptr;
  if (!given(text)) return true;
  const size_t n = std::strlen(text);
  *out = static_cast<char*>(poolAlloc(pool, n + 1));
  if (*out) std::memcpy(*out, text, n);
  return *out != nullptr;
}

// A password or token as Java gets it: an encoded one decoded through
// xqsecure, a plain one copied. 0, or the status that failed.
XQStatus credential(SparkCallContext* ctx, const char* text, char** out) {
  *out = nullptr;
  if (!given(text)) return 0;
  if (!isZOVEncoded(text)) return copyText(ctx->pool, text, out) ? 0 : XQS_NOMEM;
  SparkExtension* ext = ctx->client;
  const auto n = int64_t(std::strlen(text));
  auto* encoded = static_cast<XQChar*>(poolAlloc(ctx->pool, size_t(4 * n)));
  if (!encoded) return XQS_NOMEM;
  int64_t bytes = 0;
  XQStatus rc = ext->toXQChar->transcode(ext->toXQChar, text, n, encoded, 4 * n, &bytes, nullptr);
  XQChar* plain = nullptr;
  int64_t chars = 0;
  if (rc == 0)
    rc = ext->secure->decode(ext->secure, ctx->pool, encoded, bytes / int64_t(sizeof(XQChar)), &plain, &chars,
                             ext->journal);
  char* utf8 = nullptr;
  if (rc == 0) {
    // Room for any character: a decoded text need not be ASCII.
    utf8 = static_cast<char*>(poolAlloc(ctx->pool, size_t(4 * chars + 1)));
    if (!utf8)
      rc = XQS_NOMEM;
    else
      rc = ext->fromXQChar->transcode(ext->fromXQChar, plain, chars * int64_t(sizeof(XQChar)), utf8, 4 * chars + 1,
                                      &bytes, nullptr);
  }
  poolFree(ctx->pool, encoded);
  poolFree(ctx->pool, plain);
  if (rc != 0) {
    poolFree(ctx->pool, utf8);
    return rc;
  }
  *out = utf8;
  return 0;
}

// Steps 3 to 6 of the creation: the settings into the context. False after
// the status that failed to the context's journal. A setting that cannot be
// copied fails the creation rather than leave the client without it.
bool copySettings(SparkCallContext* ctx, const CallContextParms* parms) {
  ctx->traceOn = parms->traceOn;
  ctx->omitExtraJarFolders = parms->omitExtraJarFolders;
  ctx->oqaClient = parms->oqaClient;
  ctx->platform = parms->platform;
  XQStatus rc = credential(ctx, parms->password, &ctx->password);
  if (rc == 0) rc = credential(ctx, parms->authToken, &ctx->authToken);
  for (const CopyRow& row : kCopies)
    if (rc == 0 && !copyText(ctx->pool, parms->*row.from, &(ctx->*row.to))) rc = XQS_NOMEM;
  if (rc == 0) {
    const char* leading = parms->leadingFolders;
    const char* folders = parms->classPathFolders;
    if (given(leading) && given(folders))
      ctx->classPathFolders = utilConcatStrings(ctx->pool, 3, leading, ":", folders);
    else if (!copyText(ctx->pool, given(leading) ? leading : folders, &ctx->classPathFolders))
      rc = XQS_NOMEM;
    if (given(leading) && given(folders) && !ctx->classPathFolders) rc = XQS_NOMEM;
  }
  if (rc != 0) xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, rc);
  return rc == 0;
}

// The name of a context's class loader: the first given of its naming
// settings, else the default name.
const char* loaderName(const SparkCallContext* ctx) {
  for (const char* name : {ctx->classLoaderName, ctx->jobManagementUrl, ctx->loaderKey, ctx->clusterId,
                           ctx->leadingFolders, ctx->classPathFolders})
    if (name) return name;
  return kDefaultLoaderName;
}

// What xqjni's loader operation gave, as a global reference: a local one is
// made global and deleted, a global one is kept. Null when no global
// reference can be made.
jobject globalLoader(JNIEnv* env, jobject loader) {
  if (env->GetObjectRefType(loader) != JNILocalRefType) return loader;
  jobject global = env->NewGlobalRef(loader);
  env->DeleteLocalRef(loader);
  return global;
}

// The statuses of a loader not had: none from xqjni (the older build names
// the local reference it expected), or no global reference for it.
void noLoader(SparkCallContext* ctx, bool given) {
  xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR,
                 kOlderBuild && !given ? XQSJZCLI_E_LOCALREFCLASSLOADER : XQSJZCLI_E_GLOBALREFCLASSLOADER);
  xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_CREATECALLCONTEXT);
}

// Step 11 of the creation, under the tracker lock: a new class loader over
// the context's class path, entered in the tracker under the name.
bool makeClassLoader(SparkCallContext* ctx, const char* name) {
  SparkExtension* ext = ctx->client;
  const JniModule m = sparkModule(ext);
  JniFrame frame;
  if (!jniRawFrameOpen(m, ctx->journal, frame)) return false;
  JNIEnv* env = frame.env;
  char* classPath = nullptr;
  int64_t classPathLength = 0;
  buildJavaClassPath(ext, ctx->classPathFolders, &classPath, &classPathLength, ctx->omitExtraJarFolders,
                     ctx->journal);
  bool made = false;
  if (ext->jni->setClassPath(ext->jni, env, classPath) != 0) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_CREATECALLCONTEXT);
  } else {
    jobject given = ext->jni->newClassLoader(ext->jni, env);
    sparkReport(ctx, env);
    jobject loader = given ? globalLoader(env, given) : nullptr;
    if (!loader) {
      noLoader(ctx, given != nullptr);
    } else {
      XQTrack* tracker = ext->classLoaderTracker;
      XQStatus inserted = 0;
      if (slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, 0, 0, loader, nullptr, name, std::strlen(name),
                                                       &inserted)) {
        ctx->classLoader = loader;
        made = true;
      } else {
        if (inserted) xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, inserted);
        env->DeleteGlobalRef(loader);
        xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_CREATECALLCONTEXT);
      }
    }
  }
  poolFree(ext->pool, classPath);
  jniFrameClose(m, frame);
  return made;
}

// Steps 8 to 12: the context's class loader, found in the tracker by name
// or made, under the tracker lock, which every way out releases.
bool findClassLoader(SparkCallContext* ctx) {
  SparkExtension* ext = ctx->client;
  XQLock* lock = ext->trackerLock;
  if (slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, 1, 1) != 0) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_GETLOCK);
    return false;
  }
  const char* name = loaderName(ctx);
  XQTrack* tracker = ext->classLoaderTracker;
  XQTrackEntry* entry = slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, 0, 0, name, std::strlen(name));
  bool found = entry != nullptr;
  if (found)
    ctx->classLoader = static_cast<jobject>(entry->resource);
  else
    found = makeClassLoader(ctx, name);
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  return found;
}

bool findClasses(SparkCallContext* ctx, JNIEnv* env) {
  for (const ClassRow& row : kClasses) {
    if (kOlderBuild && row.currentOnly) continue;
    jclass local = env->FindClass(row.name);
    sparkReport(ctx, env);
    if (!local) {
      xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_CLASSNOTFOUND, insertLength(row.name), row.name);
      return false;
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!global) {
      xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_XQSJZCLICLASSGLOBALREF, insertLength(row.name), row.name);
      return false;
    }
    ctx->*row.field = global;
  }
  return true;
}

// The 19 methods (13 in the older build) in their order; the first that is
// missing ends the look-up.
bool findSparkClientMethods(SparkCallContext* ctx, JNIEnv* env) {
  for (int m = 0; m < SPK_CLIENT_METHODS; ++m) {
    const MethodRow& row = kClientMethods[m];
    if (kOlderBuild && row.currentOnly) continue;
    ctx->clientMethods[m] = sparkMethod(ctx, env, row.name, row.signature, m == SPK_CREATE);
    if (!ctx->clientMethods[m]) return false;
  }
  return true;
}

// The SparkClient object with the context's settings. Each call is checked
// for an exception: the first one is reported and fails the creation.
bool makeSparkClient(SparkCallContext* ctx, JNIEnv* env) {
  jobject local = env->CallStaticObjectMethod(ctx->sparkClientClass, ctx->clientMethods[SPK_CREATE]);
  if (sparkReport(ctx, env) || !local) {
    env->DeleteLocalRef(local);
    return false;
  }
  ctx->sparkClient = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  if (!ctx->sparkClient) return false;
  auto call = [&](SparkClientMethod m, auto... args) {
    env->CallVoidMethod(ctx->sparkClient, ctx->clientMethods[m], args...);
    return !sparkReport(ctx, env);
  };
  if (ctx->traceOn && !call(SPK_SET_TRACE_ON)) return false;
  if (ctx->oqaClient && !call(SPK_SET_SPARK_OQA)) return false;
  for (const SetterRow& row : kTextSetters) {
    const char* text = ctx->*row.text;
    if (!text) continue;
    jstring s = sparkString(ctx, env, text);
    const bool called = s && call(row.method, s);
    env->DeleteLocalRef(s);
    if (!called) {
      sparkReport(ctx, env);  // a string Java had no room for
      return false;
    }
  }
  return call(SPK_SET_TARGET_PLATFORM, jint(ctx->platform));
}

// The client's global references released with the environment given:
// the object (its ciphers destroyed first, but by the older build), then the
// classes.
void destroyCallContextGlobalReferences(SparkCallContext* ctx, JNIEnv* env) {
  if (ctx->sparkClient) {
    if (jmethodID destroyCiphers =
            kOlderBuild ? nullptr : sparkMethod(ctx, env, "destroyCiphers", "()V", false)) {
      env->CallVoidMethod(ctx->sparkClient, destroyCiphers);
      sparkReport(ctx, env);
    }
    env->DeleteGlobalRef(ctx->sparkClient);
    ctx->sparkClient = nullptr;
    if (sparkReport(ctx, env))
      xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_DESTROYGLOBALREFXQSJZCLIINS,
                     insertLength(kSparkClientClass), kSparkClientClass);
  }
  for (const ClassRow& row : kClasses) {
    if (!(ctx->*row.field)) continue;
    env->DeleteGlobalRef(ctx->*row.field);
    ctx->*row.field = nullptr;
    if (sparkReport(ctx, env))
      xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQSJZCLI_E_DESTROYGLOBALREFXQSJZCLICLA, insertLength(row.name),
                     row.name);
  }
}

// Step 13: the classes, the methods and the SparkClient object. An attach
// failure goes to the module journal.
bool createSparkClientJavaInstance(SparkCallContext* ctx) {
  const JniModule m = sparkModule(ctx->client);
  JniFrame frame;
  if (!jniFrameOpen(m, ctx->client->journal, ctx->classLoader, frame)) return false;
  JNIEnv* env = frame.env;
  const bool made = findClasses(ctx, env) && findSparkClientMethods(ctx, env) && makeSparkClient(ctx, env);
  if (!made) destroyCallContextGlobalReferences(ctx, env);
  jniFrameClose(m, frame);
  return made;
}

}  // namespace

SparkCallContext* xqsjzcliCreateCallContext(CallContextParms* parms) {
  if (!parms || !parms->client) return nullptr;
  auto* ext = reinterpret_cast<SparkExtension*>(parms->client);
  if (!parms->journal) parms->journal = ext->journal;
  XQHndlp h = ext->kernel;
  XQPool* pool =
      service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, parms->journal, "XQSJZCLI Call Context Memory Pool");
  if (!pool) return nullptr;
  auto* ctx = static_cast<SparkCallContext*>(poolAlloc(pool, sizeof(SparkCallContext)));
  if (!ctx) {
    destroyObject(pool);
    return nullptr;
  }
  ctx->pool = pool;
  ctx->client = ext;
  ctx->journal = parms->journal;
  ctx->jni = ext->jni;
  ctx->javaVm = ext->vm;
  if (copySettings(ctx, parms) && findClassLoader(ctx) && createSparkClientJavaInstance(ctx)) return ctx;
  destroyObject(pool);
  return nullptr;
}

void xqsjzcliDestroyCallContext(SparkCallContext* ctx) {
  if (!ctx) return;
  const JniModule m = sparkModule(ctx->client);
  JniFrame frame;
  if (!jniRawFrameOpen(m, ctx->journal, frame)) return;
  destroyCallContextGlobalReferences(ctx, frame.env);
  destroyObject(ctx->pool);  // the context and its texts
  jniFrameClose(m, frame);
}

SparkCallContext* xqsjzcliCreateCallContext(OlderCallContextParms* older) {
  if (!older) return nullptr;
  CallContextParms p{};
  p.client = older->client;
  p.platform = older->platform;
  p.journal = older->journal;
  p.traceOn = older->traceOn;
  p.userName = older->userName;
  p.password = older->password;
  p.classPathFolders = older->classPathFolders;
  p.leadingFolders = older->leadingFolders;
  p.jobManagementUrl = older->jobManagementUrl;
  p.authToken = older->authToken;
  p.clusterId = older->clusterId;
  p.loaderKey = older->loaderKey;
  p.tenantId = older->tenantId;
  SparkCallContext* ctx = xqsjzcliCreateCallContext(&p);
  older->journal = p.journal;
  return ctx;
}
