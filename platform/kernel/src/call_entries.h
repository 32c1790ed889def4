// The call log's entries, for the paths that record on every call (the
// thread morph and its undoing): an append is inline there, a compare and a
// store under the log's lock, without a call.
#pragma once

#include <cstddef>

#include "internal.h"
#include "spin_lock.h"

namespace xqk {

struct CallEntries {
  SpinLock mu;  // the call log's lock: it guards its texts too
  CallId* calls = nullptr;
  size_t used = 0;
  size_t room = 0;
};
extern CallEntries g_callEntries;

// More room for the entries, under the lock; false when the log is full.
bool growCallEntriesLocked();

inline void appendCallLocked(CallId id) {
  CallEntries& e = g_callEntries;
  if (e.used != e.room || growCallEntriesLocked()) [[likely]]
    e.calls[e.used++] = id;
}

inline void recordInline(CallId id) {
  g_callEntries.mu.lock();
  appendCallLocked(id);
  g_callEntries.mu.unlock();
}

}  // namespace xqk
