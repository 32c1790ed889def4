// The Hadoop client's file, property, metadata and engine-configuration
// operations, and the inner forms that the job operations call inside a JNI
// frame they hold already.
#pragma once

#include <jni.h>

#include <cstdint>

#include "hdjzcli_extension.h"
#include "xqehdmd.h"

// Paths: operations 10 to 13, 29 and 42 of the table.
int32_t hdjzcliIsFileExist(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
int32_t hdjzcliIsDirectory(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
int32_t hdjzcliDeleteFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
int32_t hdjzcliMakeDirectory(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
int64_t hdjzcliGetFileSizeFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
// 1 deleted, 0 otherwise; an empty or null path deletes nothing (0).
int32_t effectivelyDeleteFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path);
extern "C" XQ_EXPORT XQStatus hdjzcliGenerateUniqueNameUnderFolder(HdjzcliExtension* ext, HdjzcliCallContext* ctx,
                                                                   XQPool* pool, const char* folder, char** name);

// Blobs: operations 14, 15 and 30.
XQStatus hdjzcliReadBlobFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, XQPool* pool,
                                 void** blob, uint64_t* length);
// Picks the route in a fixed order: a context for platform 4 writes through its Databricks call
// context and gets XQS_UNAVAILABLE when it has none, then a set webhdfsUrl selects WebHDFS, and
// the rest goes to Java inside a new JNI frame. Failures on the Java route all come back as -1.
XQStatus hdjzcliWriteBlobToHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, const void* blob,
                                uint64_t length);
// The buffer must have room for count bytes. The status and bytesRead have to be read together: at
// the end of the stream, as with an empty file, Java's read answers -1, which lands in bytesRead
// while the status is still 0. A set webhdfsUrl does not change the route.
XQStatus hdjzcliStreamBlobFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, void* ignored,
                                   void* buffer, int32_t count, int32_t offset, int64_t* bytesRead);
// An empty file gives status 0 with a null blob and length 0, so null alone is no sign of failure.
// Both outputs are set before the bytes arrive and can be filled in when the status is not 0; use
// them only after a 0.
XQStatus effectivelyReadBlobFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path,
                                     XQPool* pool, void** blob, uint64_t* length);
// Sends one request for the size and a second for the data, so the length is fixed before the
// first block is read. A file of 20000 bytes comes in blocks of 8192, 8192 and 3616 at offsets 0,
// 8192 and 16384.
XQStatus readBlobFromHdfsWebHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, XQPool* pool,
                                 void** blob, uint64_t* length);
// Looks at webhdfsUrl but not at the platform, so the Databricks route is taken only through
// hdjzcliWriteBlobToHdfs. With webhdfsUrl set, env is not used.
XQStatus effectivelyWriteBlobToHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* path,
                                    const void* blob, uint64_t length);
// The first block goes out with the create and the others as appends: 20000 bytes make a create of
// 8192, then appends of 8192 and 3616. An empty blob still sends the create, with 0 bytes. An
// append that fails ends the loop, and the blocks sent before it are not taken back.
XQStatus writeBlobToHdfsWebHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, const void* blob,
                                uint64_t length);

// Local copies and configuration properties: operations 26, 27, 21, 22 and 40.
struct ConfigPropertyNode {
  void* first;  // not read
  ConfigPropertyNode* next;
  const char* name;
  const char* value;
};
// Four pointers of 8 bytes each; a new field or another order changes the layout that callers
// build.
static_assert(sizeof(ConfigPropertyNode) == 32);
int32_t hdjzcliCopyFromLocalFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* local,
                                 const char* target);
int32_t hdjzcliCopyToLocalFile(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* first,
                               const char* second);
int32_t hdjzcliAddConfigProperty(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* name,
                                 const char* value);
int32_t hdjzcliAddConfigPropertyList(HdjzcliExtension* ext, HdjzcliCallContext* ctx, ConfigPropertyNode* first);
XQStatus hdjzcliGetConfigProperty(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* name, char** value,
                                  uint64_t* length);
XQStatus effectivelyGetConfigProperty(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, const char* name,
                                      char** value, uint64_t* length);

// Hive and dataset metadata: operations 28, 24, 41, 23, 31, 32 and 33.
struct HdmdInfo {
  uint64_t leading[4];  // not read
  const XQChar* folder;
  // An XQChar takes 4 bytes, and hdjzcliTranscodeXQCharToChar counts bytes, so a folder of 10
  // characters is 40 bytes there.
  int32_t folderLength;  // characters
  const XQChar* name;
  int32_t nameLength;    // characters
};
// The lengths are 32-bit, so padding follows each: folderLength ends at 44 and name starts at 48,
// nameLength ends at 60 and the size is 64.
static_assert(offsetof(HdmdInfo, folder) == 32 && offsetof(HdmdInfo, name) == 48 && sizeof(HdmdInfo) == 64);
uint8_t hdjzcliIsSentryRecordServiceInstalled(HdjzcliExtension* ext, HdjzcliCallContext* ctx);
uint8_t hdjzcliDoesTableExist(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* schema, const char* table);
XQStatus hdjzcliGetDatasetMetadata(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path, int32_t option,
                                   XQHdmdObject** out);
int32_t hdjzcliGetTableMetadata(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* schema,
                                const char* table, XQHdmdObject** out);
XQHdmdObject* hdjzcliCreateHdmdFromHdfs(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
XQHdmdObject* hdjzcliCreateHdmdObjectFromHdmdInfo(HdjzcliExtension* ext, HdjzcliCallContext* ctx,
                                                  const HdmdInfo* info);
void hdjzcliDestroyHdmdObject(XQHdmdObject* object);

// The engine configuration: operation 25, and its inner form, after which
// the caller tests the context's engineConfiguration.
struct JZText {
  char* text;
  uint64_t length;
};
struct JZConfiguration {
  int32_t versionMajor;
  int32_t versionMinor;
  int32_t versionDelta;
  int32_t version;
  JZText jzHome;
  JZText xqPath;
  JZText xqPlaypen;
  JZText ldPreload;
  JZText jzClassPath;
  JZText jzConfigTimestamp;
  JZText versionImplementation;
  JZText hdpVersion;
};
// Four 32-bit numbers fill the first 16 bytes, so jzHome needs no padding before it; eight texts
// of 16 bytes bring the size to 144.
static_assert(offsetof(JZConfiguration, jzHome) == 16 && sizeof(JZConfiguration) == 16 + 8 * 16);
XQStatus hdjzcliPopulateJZConfiguration(HdjzcliExtension* ext, HdjzcliCallContext* ctx);
// The context is allocated zero-filled, so engineConfiguration is null until something stores a
// configuration there.
void effectivelyPopulateJZConfiguration(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env);
