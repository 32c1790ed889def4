// Hive and dataset questions to the Java client, and metadata objects of
// xqehdmd made from what the client or a metadata file gives.
#include <cstring>

#include "hdfs.h"
#include "hdfs_java.h"
#include "hdjzcli_status.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Asks the Java client yes-or-no questions about Hive, and turns metadata bytes into XQHdmdObject
// objects. The bytes come from a byte array the client returns or from a metadata file, and both
// routes end in importXml on a newly created object. Calls on the client run inside a JNI frame,
// which supplies a fallback result when the thread cannot be attached. Byte arrays and file blocks
// are given back once the import has run, and a returned object is the caller's to destroy.
constexpr uint8_t kNotAttached = 255;
constexpr char kDatasetObject[] = "HDJZCLI getDatasetMetadata";
constexpr char kTableObject[] = "HDJZCLI getTableMetadata";
constexpr char kFileObject[] = "HDMD for HDJZCLI";

XQEhdmdExt* hdmd(HdjzcliExtension* ext) { return reinterpret_cast<XQEhdmdExt*>(ext->hdmd); }

XQHdmdObject* createObject(HdjzcliExtension* ext, XQJnl* jnl, const char* name) {
  const uint32_t zero = 0;
  return hdmd(ext)->create(hdmd(ext), &zero, jnl, name);
}

// The bytes imported into a new object named `name`: the object, or null
// (an object whose import failed is destroyed).
XQHdmdObject* importedObject(HdjzcliExtension* ext, XQJnl* jnl, const char* name, const void* bytes, int64_t count,
                             bool* made) {
  // `made` stays true when only the import fails, so a caller can tell that from an object that
  // was never created.
  XQHdmdObject* object = createObject(ext, jnl, name);
  *made = object != nullptr;
  if (object && object->importXml(object, static_cast<const char*>(bytes), uint32_t(count), jnl) != 0) {
    destroyObject(object);
    object = nullptr;
  }
  return object;
}

// Gives 1 for a Java true, 0 for false, a missing method or an exception, and 255 when no
// environment could be attached. A caller that takes any nonzero value as yes would misread 255.
uint8_t question(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* method, const char* signature,
                 const char* schema, const char* table, bool withNames) {
  return hdjava::inFrame(ext, ctx, kNotAttached, [&](JNIEnv* env) -> uint8_t {
    jmethodID id = hdjava::clientMethod(ext, ctx, env, method, signature);
    if (!id) return 0;
    jstring s = withNames ? hdjava::string(ext, env, schema) : nullptr;
    // JNI forbids most calls while an exception is pending, so a failure on the schema text skips
    // the table text, and the check below then skips the call.
    jstring t = withNames && !env->ExceptionCheck() ? hdjava::string(ext, env, table) : nullptr;
    jboolean answer = JNI_FALSE;
    // For a "()Z" method the two null arguments are passed but not read, since JNI takes arguments
    // by the method's signature.
    if (!env->ExceptionCheck()) answer = env->CallBooleanMethod(ctx->client, id, s, t);
    const bool raised = hdjava::reportPending(ext, ctx, env);
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(t);
    return !raised && answer == JNI_TRUE ? 1 : 0;
  });
}

// A metadata file read whole (WebHDFS or Java) and imported into a new
// object; null when it cannot be read, made or imported.
XQHdmdObject* objectFromFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  void* blob = nullptr;
  uint64_t length = 0;
  XQStatus rc = 0;
  if (ctx->webhdfsUrl) {
    rc = readBlobFromHdfsWebHdfs(ext, ctx, path, ctx->pool, &blob, &length);
  } else {
    // Only the Java route needs a frame. It is opened here because the callers hold no JNIEnv, and
    // closed before the import, which needs none.
    JniFrame frame;
    if (!jniFrameOpen(jniModuleOf(ext), ctx->journal, ctx->classLoader, frame)) return nullptr;
    rc = effectivelyReadBlobFromHdfs(ext, ctx, frame.env, path, ctx->pool, &blob, &length);
    jniFrameClose(jniModuleOf(ext), frame);
  }
  XQHdmdObject* object = nullptr;
  bool made = false;
  if (rc == 0) object = importedObject(ext, ext->journal, kFileObject, blob, int64_t(length), &made);
  // The block came from ctx->pool and must return there, whether or not the import worked.
  if (blob) slotFn<PoolFreeFn>(ctx->pool, POOL_FREE)(ctx->pool, blob);
  return object;
}

}  // namespace

uint8_t hdjzcliIsSentryRecordServiceInstalled(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  return question(ext, ctx, "isSentryRecordServiceInstalled", "()Z", nullptr, nullptr, false);
}

uint8_t hdjzcliDoesTableExist(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* schema, const char* table) {
  return question(ext, ctx, "doesTableExist", "(Ljava/lang/String;Ljava/lang/String;)Z", schema, table, true);
}

// An exception of getDatasetMetadata is cleared without its report.
XQStatus hdjzcliGetDatasetMetadata(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, int32_t option,
                                   XQHdmdObject** out) {
  // `*out` is written only by the body, so after ATTACH_FAILED it still holds whatever the caller
  // put there.
  return hdjava::inFrame(ext, ctx, hdjzcli::ATTACH_FAILED, [&](JNIEnv* env) -> XQStatus {
    jmethodID id = hdjava::clientMethod(ext, ctx, env, "getDatasetMetadata", "(Ljava/lang/String;I)[B");
    if (!id) {
      *out = nullptr;
      return XQStatus(-1);
    }
    *out = nullptr;
    jstring p = hdjava::string(ext, env, path);
    // A null path is passed on as a Java null, but a path whose string could not be made skips the
    // call.
    auto array = static_cast<jbyteArray>(p || !path ? env->CallObjectMethod(ctx->client, id, p, jint(option)) : nullptr);
    env->DeleteLocalRef(p);
    if (env->ExceptionCheck()) {
      // ExceptionOccurred returns a new local reference, which needs its own delete even after the
      // exception is cleared.
      jthrowable t = env->ExceptionOccurred();
      env->ExceptionClear();
      env->DeleteLocalRef(t);
      env->DeleteLocalRef(array);
      xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, hdjzcli::DATASET_METADATA_RAISED);
      return hdjzcli::DATASET_METADATA_RAISED;
    }
    // A null array has nothing to describe, as an empty one.
    const jsize n = array ? env->GetArrayLength(array) : 0;
    if (n == 0) {
      env->DeleteLocalRef(array);
      // Returned without a journal entry, unlike the create and import failures below.
      return hdjzcli::EMPTY_DATASET_METADATA;
    }
    jbyte* bytes = env->GetByteArrayElements(array, nullptr);
    XQStatus rc = 0;
    // Created and imported separately rather than through importedObject, so that each failure has
    // its own status. NO_HDMD_OBJECT also covers array bytes that could not be obtained.
    XQHdmdObject* object = bytes ? createObject(ext, ctx->journal, kDatasetObject) : nullptr;
    if (!object) {
      rc = hdjzcli::NO_HDMD_OBJECT;
    } else if (object->importXml(object, reinterpret_cast<const char*>(bytes), uint32_t(n), ctx->journal) != 0) {
      destroyObject(object);
      rc = hdjzcli::METADATA_NOT_IMPORTED;
    } else {
      *out = object;
    }
    if (rc != 0) xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, rc);
    // Must follow the import, which reads this buffer.
    if (bytes) env->ReleaseByteArrayElements(array, bytes, 0);
    env->DeleteLocalRef(array);
    return rc;
  });
}

int32_t hdjzcliGetTableMetadata(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* schema,
                                const char* table, XQHdmdObject** out) {
  return hdjava::inFrame(ext, ctx, int32_t(-1), [&](JNIEnv* env) -> int32_t {
    *out = nullptr;
    jmethodID id =
        hdjava::clientMethod(ext, ctx, env, "getTableMetadata", "(Ljava/lang/String;Ljava/lang/String;)[B");
    if (!id) return -1;
    jstring s = hdjava::string(ext, env, schema);
    jstring t = !env->ExceptionCheck() ? hdjava::string(ext, env, table) : nullptr;
    jbyteArray array = nullptr;
    if (!env->ExceptionCheck()) array = static_cast<jbyteArray>(env->CallObjectMethod(ctx->client, id, s, t));
    const bool raised = hdjava::reportPending(ext, ctx, env);
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(t);
    // A null array without an exception also gives -1, with no status journaled here.
    if (raised || !array) {
      env->DeleteLocalRef(array);
      return -1;
    }
    const jsize n = env->GetArrayLength(array);
    jbyte* bytes = env->GetByteArrayElements(array, nullptr);
    bool made = false;
    // An empty array is not singled out as it is for datasets: it goes to the import with a count
    // of 0.
    XQHdmdObject* object = bytes ? importedObject(ext, ctx->journal, kTableObject, bytes, n, &made) : nullptr;
    if (bytes) env->ReleaseByteArrayElements(array, bytes, 0);
    env->DeleteLocalRef(array);
    // One status stands for unobtainable bytes, a failed create and a failed import; `made` is not
    // consulted.
    if (!object) {
      xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, hdjzcli::METADATA_NOT_IMPORTED);
      return -1;
    }
    *out = object;
    return 0;
  });
}

XQHdmdObject* hdjzcliCreateHdmdFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path) {
  return objectFromFile(ext, ctx, path);
}

// The folder and the name take one byte a character and one more for the
// terminator: text beyond U+007F does not fit, and gives null.
XQHdmdObject* hdjzcliCreateHdmdObjectFromHdmdInfo(HdjzcliExtension* ext, HdjzcliCallContext* ctx,
                                                  const HdmdInfo* info) {
  if (!info || info->folderLength < 0 || info->nameLength < 0) return nullptr;
  XQPool* pool = ctx->pool;
  auto release = [&](void* block) {
    if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
  };
  auto transcode = [&](const XQChar* text, int32_t chars, char** out, int64_t* n) {
    *out = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size_t(chars) + 1, POOL_ZERO_FILL));
    if (!*out) return false;
    // The output limit leaves out the block's last byte, so the zero fill always terminates the
    // text. Five characters get a 6-byte block and may fill 5 bytes.
    if (ext->fromXQChar->transcode(ext->fromXQChar, text, int64_t(chars) * int64_t(sizeof(XQChar)), *out,
                                   int64_t(chars), n, nullptr) != 0) {
      // Nulling the pointer after the release keeps the releases at the end from freeing the block
      // twice.
      release(*out);
      *out = nullptr;
      return false;
    }
    return true;
  };
  char *folder = nullptr, *name = nullptr;
  int64_t folderBytes = 0, nameBytes = 0;
  XQHdmdObject* object = nullptr;
  // If the folder fails, the name is not tried and stays null, which release accepts.
  if (transcode(info->folder, info->folderLength, &folder, &folderBytes) &&
      transcode(info->name, info->nameLength, &name, &nameBytes)) {
    // The 2 extra bytes hold the slash and the terminator: folder "/a/b" (4) and name "t.xml" (5)
    // take 11 bytes for the 10 characters of "/a/b/t.xml".
    auto* path = static_cast<char*>(
        slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size_t(folderBytes + nameBytes) + 2, POOL_ZERO_FILL));
    if (path) {
      std::memcpy(path, folder, size_t(folderBytes));
      path[folderBytes] = '/';
      std::memcpy(path + folderBytes + 1, name, size_t(nameBytes));
      object = objectFromFile(ext, ctx, path);
      release(path);
    }
  }
  release(folder);
  release(name);
  return object;
}

// Ends the life of objects handed out by the functions above; null is accepted, so a failed create
// needs no check first.
void hdjzcliDestroyHdmdObject(XQHdmdObject* object) {
  if (object) destroyObject(object);
}
