// A caller's session with the Databricks client: its pool and journal, the
// folder list that keys its class loader, the REST URL and token, and its
// Java classes and objects.
#pragma once

#include <jni.h>

#include "xq/ext.h"

struct DbrixExtension;

// Allocated zero-filled from its own pool, which holds every text below.
struct DbrixCallContext {
  XQPool* pool;          // "XQDBRIX Call Context Memory Pool"
  char* folderList;      // the key of the class loader; null when none was given
  jobject classLoader;   // global; the class-loader tracker's, not the context's
  jclass dbfsClass;      // global: DbfsClient
  jclass clientClass;    // global: HdjzClient
  jclass summaryClass;   // global: JobSummary
  jobject dbfsClient;    // global
  jobject client;        // global: an HdjzClient
  char* restUrl;
  char* token;
  XQJnl* journal;        // the one given, else the module journal
};
static_assert(sizeof(DbrixCallContext) == 11 * 8 && offsetof(DbrixCallContext, journal) == 10 * 8);

// Operations 1 and 3 of the table.
DbrixCallContext* xqdbrixCreateCallContext(DbrixExtension* ext, const char* folderList, const char* restUrl,
                                           const char* token, XQJnl* jnl);
void xqdbrixDestroyCallContext(DbrixExtension* ext, DbrixCallContext* ctx);

// The three classes and two Java objects of a context whose loader is set:
// false after their statuses, nothing made left behind.
bool newDbfsClientInstance(DbrixExtension* ext, DbrixCallContext* ctx);
// Deletes the DbfsClient object's and the three classes' references, each
// that is set, reporting as the destroy does.
void destroyCallContextGlobalReferences(DbrixExtension* ext, DbrixCallContext* ctx, JNIEnv* env);
