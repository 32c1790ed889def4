// Writing to a pipe or socket whose reader is gone raises SIGPIPE, whose
// default action ends the process. A guard holds the signal back on the
// calling thread for its lifetime, so that such a write fails with EPIPE,
// and takes away a SIGPIPE it left pending; one pending before it stays.
#pragma once

#include <signal.h>

namespace xq {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool hadPending_ = false;
};

}  // namespace xq
