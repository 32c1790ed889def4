// The short pause of the lock-free buffer and the array's block lock: test a
// condition up to 100 times, then wait once, and test again.
#pragma once

#include "xq/types.h"

namespace xqn {

// One wait of the calling kernel thread with a fresh parameter record. On a
// thread that is not a kernel thread (or before the kernel is there) the
// pause is a plain sleep of the operating system and answers 0.
XQStatus pauseOnce();

// Tests cond until it holds. 0, or the status of a wait that failed (a wait
// answering 0 or XQS_TIMEOUT lets the loop go on).
template <class Cond>
XQStatus pauseUntil(Cond cond) {
  for (;;) {
    for (int i = 0; i < 100; ++i)
      if (cond()) return 0;
    const XQStatus rc = pauseOnce();
    if (rc != 0 && rc != 0x803FC006) return rc;
  }
}

}  // namespace xqn
