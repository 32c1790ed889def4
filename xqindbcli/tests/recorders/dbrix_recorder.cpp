// The recording Databricks client zovoqarest_dbrix: a scripted cluster state
// and execution contexts recorded in the adapter session.
#include <atomic>

#include "recorder_module.h"

namespace {

constexpr char kModule[] = "zovoqarest_dbrix";
// Shared by all sessions in the process and atomic, so concurrent creations get different ids. The
// increment comes first, which makes the first id "context-1".
std::atomic<int> g_contexts{0};

// A scripted failure returns before the session is touched: it keeps its old id and state, and no
// context number is used up.
XQStatus createInstance(DbrixRestCliExt*, OQASession* s) {
  recorder::note(kModule, "createInstance session=" + recorder::nameOf(s));
  const auto rc = XQStatus(recorder::number("ZOVOQAREST_DBRIX.CREATE_STATUS"));
  if (rc != 0) return rc;
  recorder::started(s, "context-" + std::to_string(++g_contexts));
  return 0;
}

// The session becomes stopped only when the scripted status is 0. After a failure it keeps its
// state, so getExecutionContextStatus still reports the context as it was.
XQStatus destroyInstance(DbrixRestCliExt*, OQASession* s) {
  recorder::note(kModule, "destroyInstance session=" + recorder::nameOf(s));
  const auto rc = XQStatus(recorder::number("ZOVOQAREST_DBRIX.DESTROY_STATUS"));
  if (rc == 0) oqaSetState(s, kSessionStopped);
  return rc;
}

XQStatus executeProgram(DbrixRestCliExt*, OQASession* s, const char*, int64_t length) {
  recorder::note(kModule, "executeProgram session=" + recorder::nameOf(s) + " length=" + std::to_string(length));
  return 0;
}

// Serves both cluster queries, which differ only in the operation name they record. With a failing
// status neither output is written; if the copy fails, text is null and length stays untouched.
XQStatus clusterText(const char* op, OQASession* s, XQPool* pool, char** text, int64_t* length) {
  recorder::note(kModule, std::string(op) + " session=" + recorder::nameOf(s));
  const auto rc = XQStatus(recorder::number("ZOVOQAREST_DBRIX.STATE_STATUS"));
  if (rc != 0) return rc;
  // The length reported for this text leaves out the terminator, so the default "RUNNING" gives 7.
  const std::string state = recorder::text("ZOVOQAREST_DBRIX.CLUSTER_STATE", "RUNNING");
  *text = recorder::copy(pool, state);
  if (!*text) return XQS_NOMEM;
  *length = int64_t(state.size());
  return 0;
}

XQStatus getClusterState(DbrixRestCliExt*, OQASession* s, XQPool* pool, char** text, int64_t* length) {
  return clusterText("getClusterState", s, pool, text, length);
}

XQStatus getClusterStatus(DbrixRestCliExt*, OQASession* s, XQPool* pool, char** text, int64_t* length) {
  return clusterText("getClusterStatus", s, pool, text, length);
}

// The result is the session's state cast to a status, not a success code: 3 after createInstance
// and 11 after a successful destroyInstance.
XQStatus getExecutionContextStatus(DbrixRestCliExt*, OQASession* s) {
  recorder::note(kModule, "getExecutionContextStatus session=" + recorder::nameOf(s));
  return XQStatus(oqaState(s));
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqarest_dbrix(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<DbrixRestCliExt>(kModule, h);
  if (!ext) return nullptr;
  ext->createInstance = createInstance;
  ext->destroyInstance = destroyInstance;
  ext->executeProgram = executeProgram;
  ext->getClusterStatus = getClusterStatus;
  ext->getClusterState = getClusterState;
  ext->getExecutionContextStatus = getExecutionContextStatus;
  return &ext->hdr;
}
