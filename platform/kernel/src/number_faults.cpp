// Steered answers of the number services' real-number reads and writes.
#include "xqk/number_faults.h"

#include <atomic>
#include <mutex>

#include "internal.h"

namespace xqk {

namespace {
std::mutex gMu;
// One steered answer: its status, and the calls until it (0: none armed).
struct Steered {
  XQStatus status = 0;
  int left = 0;
  void arm(XQStatus st, int nth) {
    std::lock_guard<std::mutex> g(gMu);
    status = st;
    left = st != 0 && nth > 0 ? nth : 0;
  }
  XQStatus take() {
    std::lock_guard<std::mutex> g(gMu);
    if (left == 0 || --left != 0) return 0;
    return status;
  }
};
Steered gRead, gWrite;
}  // namespace

void answerRealRead(XQStatus status, int nth) { gRead.arm(status, nth); }
void answerRealWrite(XQStatus status, int nth) { gWrite.arm(status, nth); }

XQStatus steeredRealRead() { return gRead.take(); }
XQStatus steeredRealWrite() { return gWrite.take(); }

}  // namespace xqk
