// Stubs that read the service table directly: the locale block, the session
// transcoders and the wait on kernel threads.
#include "xq/ext.h"
#include "xq/hot.h"
#include "xq/services.h"
#include "xq/status.h"

using namespace xq;

namespace {
// Yields null both without a handle and without a block, so callers need one test.
void** localeBlock(XQHndlp h) { return h ? serviceData<void*>(h, K_LOCALE_BLOCK) : nullptr; }

XQ_HOT
void* transcoder(XQHndlp h, int entry) {
  void** block = localeBlock(h);
  if (!block) return nullptr;
  void** pair = static_cast<void**>(block[LOCALE_BLOCK_TP_PAIR]);
  return pair ? pair[entry] : nullptr;
}
}  // namespace

extern "C" {

XQLocale* xqzGetDefLocale(void) {
  void** block = localeBlock(Exported_XQHandle);
  return block ? static_cast<XQLocale*>(block[LOCALE_BLOCK_DEFAULT]) : nullptr;
}

// Entry 0 of the transcoder pair converts to UTF-8 and entry 1 from it; null means the handle,
// block or pair is absent.
XQ_HOT
void* xqzGetTpToUTF8(XQHndlp handle) { return transcoder(handle, 0); }
void* xqzGetTpFromUTF8(XQHndlp handle) { return transcoder(handle, 1); }

XQStatus xqWait(XQThread* thread, int64_t count, XQEvent** events, void* reserved, int32_t mode,
                int32_t timeout) {
  XQHndlp h = Exported_XQHandle;
  // A null thread, or the handle passed as a thread, stands for the caller's own: the current
  // kernel thread is asked for first, then the main thread is taken.
  if (!thread || static_cast<void*>(thread) == static_cast<void*>(h)) {
    if (!h) return XQS_UNAVAILABLE;
    thread = service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h);
    if (!thread) thread = serviceData<XQThread>(h, K_MAIN_THREAD);
    if (!thread) return XQS_UNAVAILABLE;
  }
  // The wait runs through the slot of the thread chosen above.
  return slotFn<ThreadWaitFn>(thread, THREAD_WAIT)(thread, count, events, reserved, mode, timeout);
}

}  // extern "C"
