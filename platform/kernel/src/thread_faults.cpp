// Allocation faults armed for one thread only.
#include "xqk/thread_faults.h"

#include "internal.h"

namespace xqk {

namespace {
thread_local int tAllocationsLeft = 0;  // 0: nothing armed on this thread
}  // namespace

std::atomic<bool> g_threadAllocationFaultsUsed{false};

void failAllocationOnThisThread(int nth) {
  if (nth > 0) g_threadAllocationFaultsUsed.store(true, std::memory_order_relaxed);
  tAllocationsLeft = nth > 0 ? nth : 0;
}

bool threadAllocationFails() {
  if (tAllocationsLeft == 0) return false;
  return --tAllocationsLeft == 0;
}

}  // namespace xqk
