// The adapter's front end "zovoqacli" as the host calls it: sessions from
// run parameters, the process-wide session tracker, and the dispatch of
// publish, delete and run requests to the back end of a session's platform.
//
// Calling order: load zovoqacli; createRunParms and fill its session
// settings; createSessionForStart (or createSession for platforms without a
// remote session); runs, publishes and deletes with the session;
// stopSession; destroySession; destroyRunParms; destroy the extension.
#pragma once

#include <cstddef>

#include "oqa_records.h"
#include "xq/ext.h"
#include "zovjzclihelper.h"
#include "zovoqacli_dbconopts.h"

// The process-wide session tracker: a pointer in the kernel's name-value
// store (type 5, 8 bytes) under this name. The first front end of the
// process makes it; none ever destroys it.
inline constexpr char kOqaTrackerOption[] = "ZOVOQACLI.OPERATE.SESSION.TRACKER";

// The default scope of the Azure Synapse development endpoint, which a
// SYNAPSE session's options carry as their auth scope with auth type "token".
inline constexpr char kOqaSynapseScope[] = "https://dev.azuresynapse.net/.default";

struct ZovOqaCliExt;

extern "C" {
// A session from the run parameters' session settings, or null (the cause
// journaled). createSessionForStart also starts the remote side and tracks
// the session under its name; createSession does neither.
typedef OQASession* (*OqaCreateSessionFn)(ZovOqaCliExt* ext, OQARunParms* parms);
// The tracked session of that name (UTF-8 bytes), or null.
typedef OQASession* (*OqaGetSessionFn)(ZovOqaCliExt* ext, const char* name, int64_t nameLength);
typedef XQStatus (*OqaSessionFn)(ZovOqaCliExt* ext, OQASession* session);
typedef XQStatus (*OqaDispatchRunFn)(ZovOqaCliExt* ext, OQASession* session, OQARunParms* parms);
typedef XQStatus (*OqaDispatchPublishFn)(ZovOqaCliExt* ext, OQASession* session, const char* modelTable,
                                         const void* content, int64_t contentLength);
typedef XQStatus (*OqaDispatchDeleteFn)(ZovOqaCliExt* ext, OQASession* session, const char* modelTable);
// A zero-filled record in a pool of its own, or null; destroying it frees
// the record and everything the back ends wrote into it.
typedef OQARunParms* (*OqaCreateRunParmsFn)(ZovOqaCliExt* ext);
typedef XQStatus (*OqaDestroyRunParmsFn)(OQARunParms* parms);
}

struct ZovOqaCliExt {
  XQ_EXT_S hdr;
  XQJnl* journal;                              // 1: the module's journal (data)
  OqaCreateSessionFn createSessionForStart;    // 2
  OqaCreateSessionFn createSession;            // 3
  OqaGetSessionFn getSession;                  // 4
  OqaSessionFn stopSession;                    // 5
  OqaSessionFn destroySession;                 // 6
  OqaDispatchRunFn runAction;                  // 7
  OqaDispatchRunFn runModel;                   // 8
  OqaDispatchRunFn runDataStep;                // 9
  OqaDispatchPublishFn publishModel;           // 10
  OqaDispatchDeleteFn deleteModel;             // 11
  OqaCreateRunParmsFn createRunParms;          // 12
  OqaDestroyRunParmsFn destroyRunParms;        // 13
  XQPool* pool;                                // "ZOVOQACliPool"
  XQJnl* moduleJournal;                        // the same as slot 1
  ZovJzCliHelperExt* helper;                   // zovjzclihelper
  DbConOptsExt* dbconopts;                     // zovoqacli_dbconopts
  XQTrack* tracker;                            // the process's session tracker
};
static_assert(offsetof(ZovOqaCliExt, journal) == 72 && offsetof(ZovOqaCliExt, createSessionForStart) == 80);
static_assert(offsetof(ZovOqaCliExt, destroySession) == 112 && offsetof(ZovOqaCliExt, runAction) == 120);
static_assert(offsetof(ZovOqaCliExt, deleteModel) == 152 && offsetof(ZovOqaCliExt, destroyRunParms) == 168);
static_assert(offsetof(ZovOqaCliExt, pool) == 176 && offsetof(ZovOqaCliExt, tracker) == 208);
static_assert(sizeof(ZovOqaCliExt) == 216);
