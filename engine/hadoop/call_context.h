// A caller's session with the Hadoop client: its pool and journal, its
// decoded credentials, its cluster settings, its class loader and Java
// client, and for the Databricks platform a call context of zovjzcli_dbrix.
#pragma once

#include <jni.h>

#include "hdjzcli_parms.h"
#include "xq/ext.h"
#include "xqjni.h"

struct HdjzcliExtension;
struct DbrixCallContext;

// Allocated zero-filled from its own pool, which holds every text below.
struct HdjzcliCallContext {
  XQPool* pool;                     // "HDJZCLI Call Context Memory Pool"
  XQJniExt* jni;                    // the module's
  JavaVM* vm;                       // the module's
  char* folderList;                 // configuration path, ":", jar folders
  jobject classLoader;              // global; the class-loader tracker's, not the context's
  jclass clientClass;               // global: HdjzClient
  jclass summaryClass;              // global: JobSummary
  jobject client;                   // global: the context's HdjzClient
  char* userName;
  char* password;                   // decoded when it came encoded
  XQChar* authorizationHeader;      // "Authorization: Basic " and base64 of user ":" password
  XQJnl* journal;
  void* engineConfiguration;        // cached by the engine configuration's operation
  char* configurationPath;          // "-confpath"
  void* jobSummaryCache;            // written by an Oozie run, with its length
  uint64_t jobSummaryCacheLength;
  char* jobManagementUrl;           // "-resturl"; the empty text when none was given or set
  char* authToken;                  // decoded when it came encoded
  char* clusterId;                  // "-clusterid"
  int32_t platform;                 // TargetPlatform
  DbrixCallContext* databricks;     // for platform 4
  char* webhdfsUrl;                 // "-webhdfsurl"
  char* spareText;
  char* jdbcUri;                    // "-jdbcuri"
  char* jdbcProperties;             // "-jdbcprop"
  char* tenantId;                   // "-tenantid"
};
static_assert(offsetof(HdjzcliCallContext, journal) == 11 * 8);
static_assert(offsetof(HdjzcliCallContext, jobSummaryCache) == 14 * 8);
static_assert(offsetof(HdjzcliCallContext, platform) == 19 * 8 && sizeof(HdjzcliCallContext) == 26 * 8);

// Operations 3, 4, 43 and 5 of the table.
HdjzcliCallContext* hdjzcliCreateCallContext(HdjzcliExtension* ext, const char* userName, const char* password,
                                             const char* jarFolders, XQJnl* jnl);
HdjzcliCallContext* hdjzcliCreateCallContext2(HdjzcliExtension* ext, const char* userName, const char* password,
                                              const char* jarFolders, const char* configurationPath, XQJnl* jnl);
HdjzcliCallContext* hdjzcliCreateCallContext3(CallContextParms* parms);
void hdjzcliDestroyCallContext(HdjzcliExtension* ext, HdjzcliCallContext* ctx);

// The context's copies, decoded credentials and folder list, without Java:
// null when a block cannot be had or a value cannot be decoded.
HdjzcliCallContext* createCallContextStructure(CallContextParms* parms);
// The context's class loader, found in the tracker or made (0 or -1), and
// its HdjzClient object with the class references (0 or -1).
int32_t createHdjzClientCallContext(HdjzcliExtension* ext, HdjzcliCallContext* ctx);
int32_t createHdjzClientJavaInstance(HdjzcliExtension* ext, HdjzcliCallContext* ctx);

extern "C" {
// The context's authorization header from the user name and password: 0,
// 0x803FC002 (or the base64 encoder's status), or 0xFFFFFFFF when a
// transcoding or the header's block fails.
XQ_EXPORT XQStatus encodeCredentials(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* userName,
                                     const char* password);
}
