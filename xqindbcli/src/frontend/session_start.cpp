// Sessions that run remotely: the start of the remote side per platform, the
// process-wide tracker under the session's name, and the stop and destroy.
#include <cstring>

#include "frontend.h"
#include "util_pool.h"
#include "xq/status.h"
#include "xq/track.h"
#include "xq/utf8.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolFree;

namespace frontend {

namespace {

constexpr char kRunning[] = "RUNNING";
// A start that failed where the client called has journaled the cause.
constexpr XQStatus kClientFailed = XQS_UNAVAILABLE;

OQASession* lookUp(const ZovOqaCliExt* ext, const char* name, int64_t nameLength) {
  if (!name || nameLength <= 0) return nullptr;
  XQTrackEntry* entry =
      slotFn<TrackByKeyFn>(ext->tracker, TRACK_BY_KEY)(ext->tracker, 0, 0, name, size_t(nameLength));
  return entry ? static_cast<OQASession*>(entry->resource) : nullptr;
}

void destroyLivyInstance(OQASession* s) {
  if (!s->livyInstance) return;
  auto* livy = reinterpret_cast<LivyRestCliExt*>(s->livyModule);
  if (livy) livy->destroyInstance(s->livyInstance);
  s->livyInstance = nullptr;
}

// The Scala generator's start-up program of the session's platform, in the
// session pool in place of any earlier one.
XQStatus makeStartupProgram(ZovOqaCliExt* ext, OQASession* s) {
  oqa::Loaded<ScalaGenExt> generator(handleOf(ext), U"zovoqacli_scalagen", ext->journal);
  if (!generator)
    return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_LOAD_EXTENSION, "zovoqacli_scalagen");
  char* text = nullptr;
  int64_t length = 0;
  if (generator->genImportStatements(generator.get(), s->pool, s->platform, &text, &length) != 0 || !text)
    return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_SCALA_CODE_GEN);
  poolFree(s->pool, s->startupProgram.text);
  s->startupProgram = {text, length};
  return 0;
}

// SYNAPSE and CLOUDERA: a Livy session, through the Livy client the session
// keeps. Whatever fails, the session holds no instance afterwards.
XQStatus startLivy(ZovOqaCliExt* ext, OQASession* s) {
  if (!s->livyModule) {
    s->livyModule = oqa::loadExtension(handleOf(ext), U"zovoqarest_livy", ext->journal);
    if (!s->livyModule)
      return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_LOAD_EXTENSION, "zovoqarest_livy");
  }
  auto* livy = reinterpret_cast<LivyRestCliExt*>(s->livyModule);
  XQStatus rc = makeStartupProgram(ext, s);
  if (rc == 0 && s->livyInstance) {
    if ((rc = livy->startSession(s->livyInstance))) oqa::journal(ext->journal, XQ_SEV_ERROR, rc);
  } else if (rc == 0) {
    s->livyInstance = livy->createInstance(livy, s);
    if (!s->livyInstance) rc = kClientFailed;
  }
  if (rc != 0) destroyLivyInstance(s);
  return rc;
}

XQStatus reportClusterState(ZovOqaCliExt* ext, OQASession* s, const char* state, int64_t length) {
  XQChar* wide = nullptr;
  int64_t wideLength = 0;
  if (!state || utilTranscodeCharToXQCharNTS(s->pool, state, length, &wide, &wideLength) != 0) wide = nullptr;
  static const XQChar kNone[1] = {0};
  oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_CLUSTER_NOT_RUNNING, wide ? wide : kNone);
  poolFree(s->pool, wide);
  return XQSJZCLI_E_CLUSTER_NOT_RUNNING;
}

// DATABRICKS: an execution context on a running cluster. The session keeps
// no Databricks module.
XQStatus startDatabricks(ZovOqaCliExt* ext, OQASession* s) {
  oqa::Loaded<DbrixRestCliExt> dbrix(handleOf(ext), U"zovoqarest_dbrix", ext->journal);
  if (!dbrix) return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_LOAD_DBRIX_EXTENSION);
  char* state = nullptr;
  int64_t length = 0;
  XQStatus rc = dbrix->getClusterState(dbrix.get(), s, s->pool, &state, &length);
  if (rc == 0 && !xqzsu8NormEqual(state, state ? length : 0, kRunning, int64_t(sizeof kRunning - 1)))
    rc = reportClusterState(ext, s, state, length);
  if (rc == 0) rc = makeStartupProgram(ext, s);
  if (rc == 0) rc = dbrix->createInstance(dbrix.get(), s);
  poolFree(s->pool, state);
  return rc;
}

XQStatus startRemote(ZovOqaCliExt* ext, OQASession* s) {
  switch (s->platform) {
    case kPlatformSynapse:
    case kPlatformCloudera:
      return startLivy(ext, s);
    case kPlatformDatabricks:
      return startDatabricks(ext, s);
    default:
      return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_SESSION_START_UNSUPPORTED);
  }
}

// What a restart refreshes of a tracked session.
void refresh(OQASession* s, const OQASessionSettings& in) {
  s->autoRestart = in.autoRestart;
  s->trace = in.trace;
  s->maxUnboundedLength = in.maxUnboundedLength;
  copySparkSettings(s, in);
}

// Frees a session that no tracker holds: its Livy instance when one is still
// held, its trace, its Livy module and its pool.
void releaseSession(OQASession* s) {
  destroyLivyInstance(s);
  closeTrace(s);
  oqaSetState(s, kSessionNotStarted);
  destroyObject(s->livyModule);
  s->livyModule = nullptr;
  destroyObject(s->pool);
}

}  // namespace

OQASession* createSessionForStart(ZovOqaCliExt* ext, OQARunParms* parms) {
  if (!ext || !parms) return nullptr;
  const OQASessionSettings& in = parms->session;
  // A started session is tracked and found again under its name: without
  // one it could never be found, and each start would leave another remote
  // session behind.
  if (!in.sessionName.text || in.sessionName.length <= 0) {
    oqa::journal(ext->journal, XQ_SEV_ERROR, XQS_INVALID);
    return nullptr;
  }
  if (OQASession* found = lookUp(ext, in.sessionName.text, in.sessionName.length)) {
    if (oqaState(found) == kSessionIdle) {
      oqa::journal(ext->journal, XQ_SEV_NOTE, XQSJZCLI_W_SESSION_ALREADY_STARTED);
      return found;
    }
    refresh(found, in);
    if (startRemote(ext, found) == 0) {
      oqa::journal(ext->journal, XQ_SEV_NOTE, XQSJZCLI_I_SESSION_STARTED);
      return found;
    }
    // Callers may still hold the session: it stays tracked and allocated,
    // not started, for a later start or destroySession.
    destroyLivyInstance(found);
    oqaSetState(found, kSessionNotStarted);
    return nullptr;
  }
  OQASession* s = buildSession(ext, parms);
  if (!s) return nullptr;
  if (startRemote(ext, s) != 0) {
    releaseSession(s);
    return nullptr;
  }
  oqa::journal(ext->journal, XQ_SEV_NOTE, XQSJZCLI_I_SESSION_STARTED);
  XQStatus status = 0;
  slotFn<TrackInsertFn>(ext->tracker, TRACK_INSERT)(ext->tracker, 0, 0, s, nullptr, in.sessionName.text,
                                                   size_t(in.sessionName.length), &status);
  if (status != 0) {
    oqa::journal(ext->journal, XQ_SEV_ERROR, status);
    releaseSession(s);
    return nullptr;
  }
  s->tracked = 1;
  return s;
}

OQASession* getSession(ZovOqaCliExt* ext, const char* name, int64_t nameLength) {
  return ext ? lookUp(ext, name, nameLength) : nullptr;
}

XQStatus stopSession(ZovOqaCliExt* ext, OQASession* s) {
  if (!ext || !s) return XQS_INVALID;
  XQStatus rc;
  if (s->platform == kPlatformDatabricks) {
    oqa::Loaded<DbrixRestCliExt> dbrix(handleOf(ext), U"zovoqarest_dbrix", ext->journal);
    if (!dbrix) return oqa::journal(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_LOAD_DBRIX_EXTENSION);
    rc = dbrix->destroyInstance(dbrix.get(), s);
  } else {
    // Stopped already, or a platform without a remote session.
    if (!s->livyInstance) return oqa::journal(ext->journal, XQ_SEV_WARNING, XQSJZCLI_W_SESSION_ALREADY_STOPPED);
    rc = reinterpret_cast<LivyRestCliExt*>(s->livyModule)->destroyInstance(s->livyInstance);
    s->livyInstance = nullptr;
  }
  if (rc == 0) oqa::journal(ext->journal, XQ_SEV_NOTE, XQSJZCLI_I_SESSION_STOPPED);
  return rc;
}

XQStatus destroySession(ZovOqaCliExt* ext, OQASession* s) {
  if (!s) return 0;
  if (!ext) return XQS_INVALID;
  if (s->tracked) untrackResource(ext->tracker, s);
  releaseSession(s);
  return 0;
}

}  // namespace frontend
