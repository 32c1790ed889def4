// Call contexts of the Hadoop client: their creation (copies, decoded
// credentials, the authorization header, the folder list), their Java side
// and, on the Databricks platform, their Databricks call context; and their
// destroy.
#include "call_context.h"

#include <cstring>
#include <iterator>

#include "dbrix_extension.h"
#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "jni_client.h"
#include "xq/base64.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr char kClient[] = "com/zov/hadoop/jz/client/HdjzClient";
constexpr char kSummary[] = "com/zov/hadoop/jz/client/JobSummary";

void* alloc(XQPool* pool, size_t bytes) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL); }
void release(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// A copy of the text in a zero-filled block of its length and one more;
// false when the block cannot be had (a null text copies as null).
bool copyText(XQPool* pool, const char* text, char** out) {
  *out = nullptr;
  if (!text) return true;
  const size_t n = std::strlen(text);
  if (!(*out = static_cast<char*>(alloc(pool, n + 1)))) return false;
  std::memcpy(*out, text, n);
  return true;
}

// XQChar text to UTF-8 in a block of four bytes a character and one more
// (the longest UTF-8 form): 0, or the status (XQS_NOMEM for the block).
XQStatus utf8Of(HdjzcliExtension* ext, XQPool* pool, const XQChar* chars, int64_t count, char** out) {
  *out = static_cast<char*>(alloc(pool, size_t(count) * 4 + 1));
  if (!*out) return XQS_NOMEM;
  int64_t written = 0;
  const XQStatus rc = ext->fromXQChar->transcode(ext->fromXQChar, chars, count * int64_t(sizeof(XQChar)), *out,
                                                 count * 4, &written, nullptr);
  if (rc != 0) {
    release(pool, *out);
    *out = nullptr;
  }
  return rc;
}

// An encoded password or token decoded by xqsecure: false after the status
// to the context's journal, the working blocks freed.
bool decodeValue(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* text, char** out) {
  *out = nullptr;
  const size_t bytes = std::strlen(text);
  auto* chars = static_cast<XQChar*>(alloc(ctx->pool, 4 * bytes));
  if (!chars) {
    xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, XQS_NOMEM);
    return false;
  }
  int64_t written = 0;
  const XQStatus toChars = ext->toXQChar->transcode(ext->toXQChar, text, int64_t(bytes), chars, int64_t(4 * bytes),
                                                    &written, nullptr);
  const int64_t count = toChars == 0 ? written / int64_t(sizeof(XQChar)) : 0;
  XQChar* plain = nullptr;
  int64_t plainLength = 0;
  XQStatus rc = ext->secure->decode(ext->secure, ctx->pool, chars, count, &plain, &plainLength, ext->journal);
  if (rc == 0) rc = utf8Of(ext, ctx->pool, plain, plainLength, out);
  if (rc != 0) xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, rc);
  release(ctx->pool, plain);
  release(ctx->pool, chars);
  return rc == 0;
}

// A password or token: decoded when it carries a tag, else copied.
// False after a failure (journaled when it was the decoding).
bool credential(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* text, char** out) {
  if (text && isPasswordEncoded(text)) return decodeValue(ext, ctx, text, out);
  return copyText(ctx->pool, text, out);
}

// The job management URL from "OSENV.ZOV_JZ_JOB_MANAGEMENT_URL": the empty
// text when it is not set; null after its status and 0x91FFD83D to the
// module journal when it cannot be read. False when the empty text's block
// cannot be had.
bool jobManagementUrlFromEnvironment(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  static const char32_t kName[] = U"OSENV.ZOV_JZ_JOB_MANAGEMENT_URL";
  const auto* name = reinterpret_cast<const XQChar*>(kName);
  const int64_t nameLength = int64_t(std::size(kName) - 1);
  auto get = service<NameValueGetFn>(ext->kernel, K_NAME_VALUE_GET);
  size_t size = 0;
  XQStatus rc = get(ext->kernel, name, nameLength, NV_TEXT, nullptr, &size);
  if (rc == XQS_NAME_NOT_FOUND || (rc == XQS_BUFFER_SMALL && size == 0))
    return copyText(ctx->pool, "", &ctx->jobManagementUrl);
  XQChar* value = nullptr;
  if (rc == XQS_BUFFER_SMALL) {
    value = static_cast<XQChar*>(alloc(ctx->pool, size));
    rc = !value ? XQS_NOMEM : get(ext->kernel, name, nameLength, NV_TEXT, value, &size);
    if (rc == 0) rc = utf8Of(ext, ctx->pool, value, int64_t(size / sizeof(XQChar)), &ctx->jobManagementUrl);
    release(ctx->pool, value);
  }
  if (rc != 0) {
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, rc);
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, hdjzcli::JOB_MANAGEMENT_URL_UNREADABLE);
  }
  return true;
}

// The configuration path, ":" when the path is not empty and jar folders
// are given, then the jar folders; none when both are absent or empty.
bool folderList(XQPool* pool, const char* path, const char* jars, char** out) {
  *out = nullptr;
  const size_t p = path ? std::strlen(path) : 0;
  const size_t j = jars ? std::strlen(jars) : 0;
  if (p == 0 && j == 0) return true;
  const size_t colon = p > 0 && j > 0 ? 1 : 0;
  if (!(*out = static_cast<char*>(alloc(pool, p + colon + j + 1)))) return false;
  std::memcpy(*out, path, p);
  if (colon) (*out)[p] = ':';
  std::memcpy(*out + p + colon, jars, j);
  return true;
}

// UTF-8 text as XQChar text in a block of the pool of four bytes a byte:
// 0, XQS_NOMEM, or 0xFFFFFFFF when the transcoding fails.
XQStatus charsOf(HdjzcliExtension* ext, XQPool* pool, const char* text, XQChar** out, int64_t* count) {
  const size_t bytes = std::strlen(text);
  *out = static_cast<XQChar*>(alloc(pool, bytes ? 4 * bytes : 4));
  if (!*out) return XQS_NOMEM;
  int64_t written = 0;
  if (ext->toXQChar->transcode(ext->toXQChar, text, int64_t(bytes), *out, int64_t(4 * bytes), &written, nullptr) != 0)
    return 0xFFFFFFFF;
  *count = written / int64_t(sizeof(XQChar));
  return 0;
}

// Deletes the context's client object and class references on a thread
// attached for it; what a failed creation made goes before its pool.
void deleteJavaReferences(const JniModule& m, JNIEnv* env, HdjzcliCallContext* ctx) {
  jniDeleteGlobal(m, env, ctx->journal, ctx->client, hdjzcli::CLIENT_REF_DELETE, kClient);
  jniDeleteGlobal(m, env, ctx->journal, ctx->clientClass, hdjzcli::CLASS_REF_DELETE, kClient);
  jniDeleteGlobal(m, env, ctx->journal, ctx->summaryClass, hdjzcli::CLASS_REF_DELETE, kSummary);
}

auto* dbrixOf(HdjzcliExtension* ext) { return reinterpret_cast<DbrixExtension*>(ext->dbrix); }

// Ends a context whose creation failed: its Java references, then its pool.
// The class loader stays in the tracker.
HdjzcliCallContext* abandon(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  if (ctx->client || ctx->clientClass || ctx->summaryClass) {
    const JniModule m = jniModuleOf(ext);
    JniFrame frame;
    if (jniRawFrameOpen(m, ctx->journal, frame)) {
      deleteJavaReferences(m, frame.env, ctx);
      jniFrameClose(m, frame);
    }
  }
  destroyObject(ctx->pool);
  return nullptr;
}

}  // namespace

HdjzcliCallContext* createCallContextStructure(CallContextParms* p) {
  HdjzcliExtension* ext = p->module;
  if (!p->journal) p->journal = ext->journal;
  XQPool* pool = service<PoolCreateFn>(ext->kernel, K_POOL_CREATE)(ext->kernel, &poolParms, p->journal,
                                                                    "HDJZCLI Call Context Memory Pool");
  if (!pool) return nullptr;
  auto* ctx = static_cast<HdjzcliCallContext*>(alloc(pool, sizeof(HdjzcliCallContext)));
  if (!ctx) {
    destroyObject(pool);
    return nullptr;
  }
  ctx->pool = pool;
  ctx->journal = p->journal;
  bool ok = copyText(pool, p->userName, &ctx->userName) && credential(ext, ctx, p->password, &ctx->password) &&
            credential(ext, ctx, p->authToken, &ctx->authToken) && copyText(pool, p->tenantId, &ctx->tenantId) &&
            copyText(pool, p->clusterId, &ctx->clusterId);
  if (ok && p->jobManagementUrl) ok = copyText(pool, p->jobManagementUrl, &ctx->jobManagementUrl);
  else if (ok) ok = jobManagementUrlFromEnvironment(ext, ctx);
  ok = ok && copyText(pool, p->webhdfsUrl, &ctx->webhdfsUrl) && copyText(pool, p->spareText, &ctx->spareText) &&
       copyText(pool, p->jdbcUri, &ctx->jdbcUri) && copyText(pool, p->jdbcProperties, &ctx->jdbcProperties);
  // The header is made from the password as it will be used: decoded. The
  // encoded form would reach the WebHDFS service as the password.
  if (ok && ctx->userName && ctx->password) ok = encodeCredentials(ext, ctx, ctx->userName, ctx->password) == 0;
  ctx->platform = p->platform;
  ok = ok && copyText(pool, p->configurationPath, &ctx->configurationPath) &&
       folderList(pool, p->configurationPath, p->jarFolders, &ctx->folderList);
  if (!ok) {
    destroyObject(pool);
    return nullptr;
  }
  return ctx;
}

XQStatus encodeCredentials(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* userName,
                           const char* password) {
  XQChar* user = nullptr;
  XQChar* pass = nullptr;
  int64_t userCount = 0, passCount = 0;
  XQStatus rc = charsOf(ext, ctx->pool, userName, &user, &userCount);
  if (rc == 0) rc = charsOf(ext, ctx->pool, password, &pass, &passCount);
  if (rc != 0) return rc;
  const int64_t count = userCount + 1 + passCount;
  auto* joined = static_cast<XQChar*>(alloc(ctx->pool, size_t(count) * sizeof(XQChar)));
  if (!joined) return XQS_NOMEM;
  std::memcpy(joined, user, size_t(userCount) * sizeof(XQChar));
  joined[userCount] = ':';
  std::memcpy(joined + userCount + 1, pass, size_t(passCount) * sizeof(XQChar));
  XQChar* encoded = nullptr;
  int32_t encodedLength = 0;
  if ((rc = base64Encode(ctx->pool, joined, count, &encoded, &encodedLength)) != 0) return rc;
  static const char kBasic[] = "Authorization: Basic ";
  constexpr size_t kBasicLength = sizeof kBasic - 1;  // 21
  auto* header = static_cast<XQChar*>(alloc(ctx->pool, (size_t(encodedLength) + 22) * sizeof(XQChar)));
  if (!header) return 0xFFFFFFFF;
  for (size_t i = 0; i < kBasicLength; ++i) header[i] = XQChar(kBasic[i]);
  std::memcpy(header + kBasicLength, encoded, size_t(encodedLength) * sizeof(XQChar));
  ctx->authorizationHeader = header;
  return 0;
}

int32_t createHdjzClientJavaInstance(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniFrameOpen(m, ext->journal, ctx->classLoader, frame)) return -1;
  JNIEnv* env = frame.env;
  XQJnl* jnl = ctx->journal;
  jobject client = nullptr;
  // A method of the client with no argument or one text, its exceptions
  // reported: false when it is missing or raised.
  auto call = [&](const char* name, const char* signature, const char* text, const char* second = nullptr) {
    jmethodID id = jniMethod(m, env, jnl, ctx->clientClass, kClient, name, signature, false);
    if (!id) return false;
    jstring a = text ? jniNewString(env, m.pool, text) : nullptr;
    jstring b = second ? jniNewString(env, m.pool, second) : nullptr;
    if (!env->ExceptionCheck()) env->CallVoidMethod(client, id, a, b);
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(b);
    return !jniReportPending(m, env, jnl);
  };
  bool ok = (ctx->clientClass = jniGlobalClass(m, env, jnl, kClient, hdjzcli::NO_CLASS_REF, jnl)) &&
            (ctx->summaryClass = jniGlobalClass(m, env, jnl, kSummary, hdjzcli::NO_CLASS_REF, jnl));
  if (ok) {
    jmethodID create =
        jniMethod(m, env, jnl, ctx->clientClass, kClient, "createHdjzClient", "()Lcom/zov/hadoop/jz/client/HdjzClient;", true);
    client = create ? env->CallStaticObjectMethod(ctx->clientClass, create) : nullptr;
    ok = create && !jniReportPending(m, env, jnl);
    if (ok && !client) {
      xqlStatusToJnl(jnl, XQ_SEV_ERROR, hdjzcli::NO_CLIENT_REF, int(sizeof kClient - 1), kClient);
      ok = false;
    }
  }
  // The settings, in this order, each when it applies.
  const struct {
    bool applies;
    const char* name;
    const char* text;  // the argument, or null for a method without one
  } settings[] = {
      {ctx->clusterId != nullptr, "setClusterId", ctx->clusterId},
      {ctx->platform == TARGET_PLATFORM_DATABRICKS, "setDatabricks", nullptr},
      {ctx->platform == TARGET_PLATFORM_SYNAPSE, "setSynapse", nullptr},
      {ctx->userName != nullptr, "setUsername", ctx->userName},
      {ctx->password != nullptr, "setPassword", ctx->password},
      {ctx->authToken != nullptr, "setAuthToken", ctx->authToken},
      {ext->forceJZCS != 0, "setForceJZCS", nullptr},
  };
  for (const auto& s : settings)
    if (ok && s.applies) ok = call(s.name, s.text ? "(Ljava/lang/String;)V" : "()V", s.text);
  if (ok && !(ctx->client = env->NewGlobalRef(client))) {
    env->ExceptionClear();
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, hdjzcli::NO_CLIENT_REF, int(sizeof kClient - 1), kClient);
    ok = false;
  }
  // A property the client refuses does not fail the context.
  if (ok && ctx->webhdfsUrl)
    call("addConfigProperty", "(Ljava/lang/String;Ljava/lang/String;)V", "zov.jz.webhdfsurl", ctx->webhdfsUrl);
  if (!ok) deleteJavaReferences(m, env, ctx);
  env->DeleteLocalRef(client);
  jniFrameClose(m, frame);
  return ok ? 0 : -1;
}

HdjzcliCallContext* hdjzcliCreateCallContext3(CallContextParms* parms) {
  if (!parms || !parms->module) return nullptr;
  HdjzcliCallContext* ctx = createCallContextStructure(parms);
  if (!ctx) return nullptr;
  HdjzcliExtension* ext = parms->module;
  if (createHdjzClientCallContext(ext, ctx) != 0 || createHdjzClientJavaInstance(ext, ctx) != 0)
    return abandon(ext, ctx);
  if (ctx->platform == TARGET_PLATFORM_DATABRICKS && ctx->folderList) {
    DbrixExtension* dbrix = dbrixOf(ext);
    ctx->databricks =
        dbrix->ops.createCallContext(dbrix, ctx->folderList, ctx->jobManagementUrl, ctx->authToken, ctx->journal);
    if (!ctx->databricks) return abandon(ext, ctx);
  }
  return ctx;
}

HdjzcliCallContext* hdjzcliCreateCallContext2(HdjzcliExtension* ext, const char* userName, const char* password,
                                              const char* jarFolders, const char* configurationPath, XQJnl* jnl) {
  CallContextParms parms{};
  parms.module = ext;
  parms.userName = userName;
  parms.password = password;
  parms.jarFolders = jarFolders;
  parms.configurationPath = configurationPath;
  parms.platform = TARGET_PLATFORM_HADOOP;
  parms.journal = jnl;
  return hdjzcliCreateCallContext3(&parms);
}

HdjzcliCallContext* hdjzcliCreateCallContext(HdjzcliExtension* ext, const char* userName, const char* password,
                                             const char* jarFolders, XQJnl* jnl) {
  return hdjzcliCreateCallContext2(ext, userName, password, jarFolders, nullptr, jnl);
}

void hdjzcliDestroyCallContext(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  if (!ctx) return;
  if (ctx->databricks) {
    DbrixExtension* dbrix = dbrixOf(ext);
    dbrix->ops.destroyCallContext(dbrix, ctx->databricks);
    ctx->databricks = nullptr;
  }
  const JniModule m = jniModuleOf(ext);
  JniFrame frame;
  if (!jniRawFrameOpen(m, ctx->journal, frame)) return;
  JNIEnv* env = frame.env;
  if (ctx->clientClass && ctx->client) {
    // A failed look-up is cleared unreported; what the call raises is found
    // after the first reference goes.
    jmethodID id = env->GetMethodID(ctx->clientClass, "destroyCipherInfo", "()V");
    if (!id || env->ExceptionCheck()) env->ExceptionClear();
    else env->CallVoidMethod(ctx->client, id);
  }
  deleteJavaReferences(m, env, ctx);
  destroyObject(ctx->pool);
  jniFrameClose(m, frame);
}
