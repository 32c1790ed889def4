// Steered answers of the number services' real-number reads.
#include "xqk/number_faults.h"

#include <atomic>
#include <mutex>

#include "internal.h"

namespace xqk {

namespace {
std::mutex gMu;
XQStatus gStatus = 0;
int gLeft = 0;  // reads until the steered one; 0: none armed
}  // namespace

void answerRealRead(XQStatus status, int nth) {
  std::lock_guard<std::mutex> g(gMu);
  gStatus = status;
  gLeft = status != 0 && nth > 0 ? nth : 0;
}

XQStatus steeredRealRead() {
  std::lock_guard<std::mutex> g(gMu);
  if (gLeft == 0 || --gLeft != 0) return 0;
  return gStatus;
}

}  // namespace xqk
