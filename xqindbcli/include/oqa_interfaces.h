// The adapter's modules as the front end and the back ends call them: the
// back ends' operation tables, the Livy and Databricks REST clients and the
// Scala generator. Each record begins with the common header; the module's
// private fields follow the operations.
#pragma once

#include <cstddef>

#include "oqa_records.h"
#include "xq/ext.h"

extern "C" {

// ---------------------------------------------------------------- back ends
// zovoqacli_spk and zovoqacli_s2 offer the five operations in this order;
// zovoqacli_xqts offers publishModel, deleteModel and runModel. The model
// table name is NUL-terminated UTF-8.
typedef XQStatus (*OqaRunFn)(XQ_EXT_S* ext, OQASession* session, OQARunParms* parms);
typedef XQStatus (*OqaPublishFn)(XQ_EXT_S* ext, OQASession* session, const char* modelTable, const void* content,
                                 int64_t contentLength);
typedef XQStatus (*OqaDeleteFn)(XQ_EXT_S* ext, OQASession* session, const char* modelTable);

struct OqaBackendExt {
  XQ_EXT_S hdr;
  OqaRunFn runModel;
  OqaRunFn runDataStep;
  OqaRunFn runAction;
  OqaPublishFn publishModel;
  OqaDeleteFn deleteModel;
};
static_assert(offsetof(OqaBackendExt, runModel) == 72 && offsetof(OqaBackendExt, deleteModel) == 104);

struct OqaXqtsExt {
  XQ_EXT_S hdr;
  OqaPublishFn publishModel;
  OqaDeleteFn deleteModel;
  OqaRunFn runModel;
};
static_assert(offsetof(OqaXqtsExt, publishModel) == 72 && offsetof(OqaXqtsExt, runModel) == 88);

// ---------------------------------------------------------------- Livy client (zovoqarest_livy)
// createInstance starts the remote session of the adapter session (its id
// and state go into the session) and gives the instance, or null;
// startSession starts a new remote session on a kept instance;
// destroyInstance stops the remote session and frees the instance.
struct LivyRestCliExt;
typedef LivyRestCliInst* (*LivyCreateInstanceFn)(LivyRestCliExt* ext, OQASession* session);
typedef XQStatus (*LivyInstanceFn)(LivyRestCliInst* instance);
typedef XQStatus (*LivyExecuteProgramFn)(LivyRestCliInst* instance, const char* program, int64_t length);
typedef int32_t (*LivySessionStateFn)(LivyRestCliInst* instance);

struct LivyRestCliExt {
  XQ_EXT_S hdr;
  LivyCreateInstanceFn createInstance;
  LivyInstanceFn startSession;
  LivyExecuteProgramFn executeProgram;
  LivyInstanceFn destroyInstance;
  LivySessionStateFn getSessionState;
};
static_assert(offsetof(LivyRestCliExt, createInstance) == 72 && offsetof(LivyRestCliExt, getSessionState) == 104);

// The first fields of an instance, which every instance begins with.
struct LivyRestCliInst {
  LivyRestCliExt* extension;
  XQPool* pool;
  XQJnl* journal;
  OQASession* session;
};

// ---------------------------------------------------------------- Databricks client (zovoqarest_dbrix)
// The client keeps no instance: every operation takes the session. The
// cluster texts are copied into the given pool.
struct DbrixRestCliExt;
typedef XQStatus (*DbrixSessionFn)(DbrixRestCliExt* ext, OQASession* session);
typedef XQStatus (*DbrixExecuteProgramFn)(DbrixRestCliExt* ext, OQASession* session, const char* program,
                                          int64_t length);
typedef XQStatus (*DbrixClusterTextFn)(DbrixRestCliExt* ext, OQASession* session, XQPool* pool, char** text,
                                       int64_t* length);

struct DbrixRestCliExt {
  XQ_EXT_S hdr;
  DbrixSessionFn createInstance;
  DbrixSessionFn destroyInstance;
  DbrixExecuteProgramFn executeProgram;
  DbrixClusterTextFn getClusterStatus;
  DbrixClusterTextFn getClusterState;
  DbrixSessionFn getExecutionContextStatus;
};
static_assert(offsetof(DbrixRestCliExt, createInstance) == 72);
static_assert(offsetof(DbrixRestCliExt, getExecutionContextStatus) == 112);

// ---------------------------------------------------------------- Scala generator (zovoqacli_scalagen)
// genImportStatements: the start-up program of a platform's remote sessions
// in pool memory; genCodeForExecution: the program of one run in the run
// parameters' pool.
struct ScalaGenExt;
typedef XQStatus (*ScalaGenImportsFn)(ScalaGenExt* ext, XQPool* pool, int32_t platform, char** text,
                                      int64_t* length);
typedef XQStatus (*ScalaGenCodeFn)(ScalaGenExt* ext, OQASession* session, OQARunParms* parms, char** text,
                                   int64_t* length);

struct ScalaGenExt {
  XQ_EXT_S hdr;
  ScalaGenImportsFn genImportStatements;
  ScalaGenCodeFn genCodeForExecution;
};
static_assert(offsetof(ScalaGenExt, genImportStatements) == 72);

}  // extern "C"
