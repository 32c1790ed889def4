// SIGPIPE held back on a thread: a write to a pipe whose reader is gone
// ends the process without the guard, and fails with EPIPE under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "xq/sigpipe.h"

namespace {

bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// A pipe whose reading end is closed: its writing end.
int orphanedPipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  return fds[1];
}

TEST(SigpipeGuard, AWriteWithoutReaderFailsInsteadOfEndingTheProcess) {
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EXIT(
      {
        const int fd = orphanedPipe();
        (void)!write(fd, "x", 1);
        _exit(0);
      },
      testing::KilledBySignal(SIGPIPE), "");
  const int fd = orphanedPipe();
  ASSERT_GE(fd, 0);
  {
    const xq::SigpipeGuard guard;
    EXPECT_TRUE(sigpipeBlocked());
    errno = 0;
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  close(fd);
  EXPECT_FALSE(sigpipePending()) << "the guard's own SIGPIPE is taken away";
  EXPECT_FALSE(sigpipeBlocked()) << "the mask is as it was";
}

// A SIGPIPE pending before the guard is not the guard's to take.
TEST(SigpipeGuard, ASignalPendingBeforeStays) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  pthread_kill(pthread_self(), SIGPIPE);
  ASSERT_TRUE(sigpipePending());
  { const xq::SigpipeGuard guard; }
  EXPECT_TRUE(sigpipePending());
  EXPECT_TRUE(sigpipeBlocked());
  const timespec zero{0, 0};
  sigtimedwait(&pipeOnly, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
