// The recording Livy client zovoqarest_livy: instances in pools of their
// own that write a session id and the state into the adapter session.
#include <atomic>

#include "recorder_module.h"

namespace {

constexpr char kModule[] = "zovoqarest_livy";
std::atomic<int> g_sessions{0};

// Each call takes a new number, so createInstance followed by startSession moves a session from,
// say, "livy-1" to "livy-2", and a test can tell a restart from the first start.
void started(OQASession* s) { recorder::started(s, "livy-" + std::to_string(++g_sessions)); }

// The start-up program is read by its length, so it needs no terminator. The line is written
// before the session is checked, so a refused creation is recorded too.
LivyRestCliInst* createInstance(LivyRestCliExt* ext, OQASession* s) {
  const std::string startup =
      s && s->startupProgram.text ? std::string(s->startupProgram.text, size_t(s->startupProgram.length)) : "(none)";
  recorder::note(kModule, "createInstance session=" + recorder::nameOf(s) + " startup=" + startup);
  if (!s || recorder::number("ZOVOQAREST_LIVY.FAIL_CREATE") == 1) return nullptr;
  const XQHndlp h = recorder::kernel();
  // The instance gets a pool of its own, so destroying that pool is all it takes to free it. The
  // session's id is different: it is copied into the session's pool and outlives the instance.
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "LivyRestCliInstPool");
  if (!pool) return nullptr;
  auto* instance = static_cast<LivyRestCliInst*>(
      xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, sizeof(LivyRestCliInst), xq::POOL_ZERO_FILL));
  // Nobody else knows the pool yet, so it has to be destroyed here or it would leak.
  if (!instance) {
    xq::destroyObject(pool);
    return nullptr;
  }
  *instance = {ext, pool, s->journal, s};
  started(s);
  return instance;
}

// A failing status leaves the session's id and state as createInstance set them.
XQStatus startSession(LivyRestCliInst* instance) {
  recorder::note(kModule, "startSession session=" + recorder::nameOf(instance->session));
  const auto rc = XQStatus(recorder::number("ZOVOQAREST_LIVY.START_STATUS"));
  if (rc == 0) started(instance->session);
  return rc;
}

XQStatus executeProgram(LivyRestCliInst* instance, const char*, int64_t length) {
  recorder::note(kModule, "executeProgram session=" + recorder::nameOf(instance->session) + " length=" +
                              std::to_string(length));
  return 0;
}

// The session is reached through the instance, which lies in the pool, so the state must be set
// before the pool is destroyed. The instance is gone even when the returned status is a failure,
// and must not be used again.
XQStatus destroyInstance(LivyRestCliInst* instance) {
  recorder::note(kModule, "destroyInstance session=" + recorder::nameOf(instance->session));
  oqaSetState(instance->session, kSessionStopped);
  xq::destroyObject(instance->pool);
  return XQStatus(recorder::number("ZOVOQAREST_LIVY.DESTROY_STATUS"));
}

int32_t getSessionState(LivyRestCliInst* instance) { return int32_t(oqaState(instance->session)); }

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqarest_livy(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<LivyRestCliExt>(kModule, h);
  if (!ext) return nullptr;
  ext->createInstance = createInstance;
  ext->startSession = startSession;
  ext->executeProgram = executeProgram;
  ext->destroyInstance = destroyInstance;
  ext->getSessionState = getSessionState;
  return &ext->hdr;
}
