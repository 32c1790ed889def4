// A module for tests of the handshake, the entry pattern and the loader: it
// keeps a journal, a logger, a pool, a lock and a tracker, and offers a few
// operations that show what it holds.
#include "testmod.h"
#include "xq/module.h"

namespace {

struct TestExt {
  XQ_EXT_S hdr;
  TestModOps ops;
  xq::Module mod;
  XQLock* lock;
  XQTrack* track;
};

XQHndlp* handleAddress() { return &Exported_XQHandle; }

XQStatus logLine(void* p, int level, const char* text) {
  auto* ext = static_cast<TestExt*>(p);
  XQ_LOG(ext->mod.logger, level, "line: %hs", text);
  return 0;
}

XQStatus report(void* p, XQJnl* jnl, XQStatus status, const char* insert) {
  auto* ext = static_cast<TestExt*>(p);
  XQ_REPORT(ext->mod.logger, jnl, status, insert);
  return status;
}

int makeLocks(void* p, int n) {
  auto* ext = static_cast<TestExt*>(p);
  int made = 0;
  for (; made < n; ++made)
    if (!ext->mod.createLock(XQTESTMOD_NAME " Extra Lock")) break;
  return made;
}

XQStatus fill(TestExt* ext, xq::Module& mod) {
  ext->ops = {handleAddress, logLine, report, makeLocks};
  ext->lock = mod.createLock(XQTESTMOD_NAME " Lock");
  if (!ext->lock) return mod.failed("xqLockCreate");
  static const uint8_t trackParms[56] = {};
  ext->track = mod.createTrack(trackParms, XQTESTMOD_NAME " Track");
  if (!ext->track) return mod.failed("xqTrackCreate");
  return 0;
}

const xq::ModuleSpec kSpec = {
    XQTESTMOD_NAME, XQTESTMOD_NAME, XQTESTMOD_NAME " ext Pool", XQTESTMOD_NAME " ext jnl",
    u"App.xq.Test",  0x9A0FF001,     true,
};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* XQTESTMOD_ENTRY(XQHndlp h, XQJnl* jnl) {
  return xq::enterModule<TestExt>(h, jnl, kSpec, fill);
}
