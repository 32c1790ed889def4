#include "pause.h"

#include <time.h>

#include "xq/ext.h"
#include "xq/kernel.h"

using namespace xq;

namespace xqn {

namespace {
// All zero; each wait gets its own copy with the pause's kind and length.
const XQWaitParms wParms = {};
}  // namespace

XQStatus pauseOnce() {
  XQHndlp h = Exported_XQHandle;
  XQThread* thread = h ? service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h) : nullptr;
  auto wait = thread ? slotFn<ThreadWaitParmsFn>(thread, THREAD_WAIT_PARMS) : nullptr;
  if (!wait) {
    const timespec ts{0, 50000};
    nanosleep(&ts, nullptr);
    return 0;
  }
  XQWaitParms parms = wParms;
  parms.word[WAIT_PARMS_KIND] = 1;
  parms.word[WAIT_PARMS_LENGTH] = 4;
  return wait(thread, &parms);
}

}  // namespace xqn
