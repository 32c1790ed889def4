// A lock held for a few instructions at a time (a syscall at most), so a
// waiter spins briefly and then yields rather than sleeping.
#pragma once

#include <atomic>
#include <thread>

namespace xqk {

class SpinLock {
 public:
  // The free lock is taken inline; waiting is out of the caller's way.
  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) [[likely]]
      return;
    wait();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  [[gnu::noinline]] void wait() {
    for (int spins = 0;;) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 64)
          pause();
        else
          std::this_thread::yield();
      }
      if (!held_.exchange(true, std::memory_order_acquire)) return;
    }
  }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> held_{false};
};

}  // namespace xqk
