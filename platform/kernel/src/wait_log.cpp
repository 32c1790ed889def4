// The record of timed pauses, so that tests can check the waits a module
// asked for without waiting them out.
#include <mutex>
#include <vector>

#include "internal.h"
#include "xqk/host.h"

namespace xqk {

namespace {
std::mutex gWaitLock;
std::vector<int32_t> gWaits;
}  // namespace

void recordWait(int32_t milliseconds) {
  std::lock_guard<std::mutex> g(gWaitLock);
  if (gWaits.size() < 65536) gWaits.push_back(milliseconds);
}

std::vector<int32_t> waitsAsked() {
  std::lock_guard<std::mutex> g(gWaitLock);
  return gWaits;
}

void clearWaits() {
  std::lock_guard<std::mutex> g(gWaitLock);
  gWaits.clear();
}

}  // namespace xqk
