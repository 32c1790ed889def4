// The front end's operations, one file per concern: the entry and the
// tracker, building sessions, their trace journals, starting and ending
// them, and the run parameters with the dispatch to the back ends.
#pragma once

#include "oqa_interfaces.h"
#include "oqa_module.h"
#include "zovoqacli.h"

namespace frontend {

inline XQHndlp handleOf(const ZovOqaCliExt* ext) { return static_cast<XQHndlp>(ext->hdr.parent); }

// A session built from the run parameters, state 0, untracked; null with the
// cause journaled and nothing left.
OQASession* buildSession(ZovOqaCliExt* ext, const OQARunParms* parms);

// The seven Spark settings of the run parameters into the session.
void copySparkSettings(OQASession* session, const OQASessionSettings& in);

// The trace journal of a session whose trace flag is set; a session keeps no
// trace when a step fails.
void openTrace(ZovOqaCliExt* ext, OQASession* session);
void closeTrace(OQASession* session);

OQASession* createSession(ZovOqaCliExt* ext, OQARunParms* parms);
OQASession* createSessionForStart(ZovOqaCliExt* ext, OQARunParms* parms);
OQASession* getSession(ZovOqaCliExt* ext, const char* name, int64_t nameLength);
XQStatus stopSession(ZovOqaCliExt* ext, OQASession* session);
XQStatus destroySession(ZovOqaCliExt* ext, OQASession* session);

OQARunParms* createRunParms(ZovOqaCliExt* ext);
XQStatus destroyRunParms(OQARunParms* parms);
XQStatus runAction(ZovOqaCliExt* ext, OQASession* session, OQARunParms* parms);
XQStatus runModel(ZovOqaCliExt* ext, OQASession* session, OQARunParms* parms);
XQStatus runDataStep(ZovOqaCliExt* ext, OQASession* session, OQARunParms* parms);
XQStatus publishModel(ZovOqaCliExt* ext, OQASession* session, const char* modelTable, const void* content,
                      int64_t contentLength);
XQStatus deleteModel(ZovOqaCliExt* ext, OQASession* session, const char* modelTable);

}  // namespace frontend
