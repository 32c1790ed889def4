// Saving and restoring the process's signal actions, and SIGPIPE held back
// on a thread.
#include <signal.h>

#include <cstring>

#include "xq/services.h"
#include "xq/sigpipe.h"
#include "xq/status.h"

using namespace xq;

static_assert(sizeof(struct sigaction) <= SIGNAL_RECORD_SIZE);

extern "C" {

XQStatus bkt_save_signal_handlers(void* buffer, size_t* size) {
  if (!buffer) {
    if (!size) return XQS_NOMEM;
    *size = SIGNAL_SAVE_SIZE;
    return 0;
  }
  unsigned char saved[SIGNAL_SAVED_BYTES];
  std::memset(saved, 0, sizeof saved);
  for (int sig = 1; sig <= 31; ++sig) {
    struct sigaction current;
    std::memset(&current, 0, sizeof current);
    sigaction(sig, nullptr, &current);
    std::memcpy(saved + (sig - 1) * SIGNAL_RECORD_SIZE, &current, sizeof current);
  }
  std::memcpy(buffer, saved, sizeof saved);
  return 0;
}

// Every saved action is put back, the default action (a zero handler word)
// included, so a handler installed after the save does not survive; SIGKILL
// and SIGSTOP cannot be changed and are left alone.
XQStatus bkt_restore_signal_handlers(const void* buffer) {
  unsigned char saved[SIGNAL_SAVED_BYTES];
  std::memcpy(saved, buffer, sizeof saved);
  for (int sig = 1; sig <= 31; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action;
    std::memcpy(&action, saved + (sig - 1) * SIGNAL_RECORD_SIZE, sizeof action);
    sigaction(sig, &action, nullptr);
  }
  return 0;
}

XQStatus xqtSaveSignalHandlers(void* buffer, size_t* size) { return bkt_save_signal_handlers(buffer, size); }
XQStatus xqtRestoreSignalHandlers(const void* buffer) { return bkt_restore_signal_handlers(buffer); }

}  // extern "C"

namespace xq {

namespace {
sigset_t sigpipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}
}  // namespace

SigpipeGuard::SigpipeGuard() {
  sigset_t pending;
  sigpending(&pending);
  hadPending_ = sigismember(&pending, SIGPIPE) == 1;
  const sigset_t pipe = sigpipeOnly();
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

SigpipeGuard::~SigpipeGuard() {
  sigset_t pending;
  sigpending(&pending);
  if (!hadPending_ && sigismember(&pending, SIGPIPE) == 1) {
    const sigset_t pipe = sigpipeOnly();
    timespec zero{0, 0};
    sigtimedwait(&pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace xq
