// A lock held for a few instructions at a time (a syscall at most), so a
// waiter spins briefly and then yields rather than sleeping.
#pragma once

#include <atomic>
#include <thread>

namespace xqk {

class SpinLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire);)
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 64)
          pause();
        else
          std::this_thread::yield();
      }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> held_{false};
};

}  // namespace xqk
