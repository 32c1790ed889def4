// What the module's files share beside its extension object.
#pragma once

#include "dbrix_extension.h"

// The module as the JNI common layer sees it, and its statuses there.
JniModule jniModuleOf(const DbrixExtension* ext);
const JniStatusFamily& dbrixStatusFamily();

// The report of a throwable and its causes to the journal.
void printJavaExceptions(DbrixExtension* ext, JNIEnv* env, jthrowable throwable, XQJnl* jnl);

// The DBFS path, file and stream operations (5 to 16 of the table).
XQStatus xqdbrixDeleteFile(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
int32_t xqdbrixIsFileExist(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
XQStatus xqdbrixMakeDirectory(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
int32_t xqdbrixIsDirectory(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
XQStatus xqdbrixOpenFile(DbrixExtension* ext, DbrixCallContext* ctx, const char* path, uint8_t flag, int64_t* handle);
XQStatus xqdbrixWriteBlobToFile(DbrixExtension* ext, DbrixCallContext* ctx, int64_t handle, const void* blob,
                                uint64_t length);
XQStatus xqdbrixCloseStream(DbrixExtension* ext, DbrixCallContext* ctx, int64_t handle);
int32_t xqdbrixGetFileSize(DbrixExtension* ext, DbrixCallContext* ctx, const char* path);
int32_t xqdbrixCopyFileFromLocal(DbrixExtension* ext, DbrixCallContext* ctx, const char* localPath,
                                 const char* dbfsPath);
int32_t xqdbrixCopyFileToLocal(DbrixExtension* ext, DbrixCallContext* ctx, const char* dbfsPath, const char* localPath);
XQStatus xqdbrixSetConfigProperty(DbrixExtension* ext, DbrixCallContext* ctx, const char* name, const char* value);
XQStatus xqdbrixGetConfigProperty(DbrixExtension* ext, DbrixCallContext* ctx, const char* name, char** value,
                                  uint64_t* length);

extern "C" {
XQ_EXPORT extern const JNIStdCBFP databricksJNIStdCBFP;
// Opens (type 1) or flushes (type 2) a capture of Java output into the
// journal, with the module's transcoder cache.
XQ_EXPORT int32_t setjstdout(DbrixExtension* ext, JNIEnv* env, XQJnl* jnl, int32_t type);
}
