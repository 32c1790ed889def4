/*
 * Coordinates readers, writers and resizes through one state word that holds the current slot, two
 * flags and the counts of threads inside, so a single atomic step both registers a thread and
 * tells it which buffer to use. skABuffWrite runs its callback and, on SKAB_RESIZE, has
 * skab_Realloc wait for the other writers, fill the unused slot and switch. Readers caught by the
 * switch are settled through oldReaders, and whoever brings that to zero frees the old buffer.
 */
#include "skabuff.h"

#include "pause.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xqn;

namespace {

std::atomic<void*>& slotOf(skABuff* ab, uint64_t state) { return (state & SKAB_SLOT_B) ? ab->slotB : ab->slotA; }

// Registers the caller as a writer once no resize is in progress; *seen is
// the state the registration left.
XQStatus enterWriter(skABuff* ab, uint64_t* seen) {
  return pauseUntil([&] {
    uint64_t s = ab->state.load();
    if (s & SKAB_RESIZING) return false;
    if (!ab->state.compare_exchange_strong(s, s + SKAB_WRITER)) return false;
    *seen = s + SKAB_WRITER;
    return true;
  });
}

void leaveWriter(skABuff* ab) { ab->state.fetch_sub(SKAB_WRITER); }

// Frees the buffer of the slot switched away and clears the pending bit.
XQStatus freeOld(skABuff* ab, std::atomic<void*>& slot) {
  // The slot is emptied before the pending bit clears, because the next resize takes the cleared
  // bit as leave to reuse it.
  void* old = slot.exchange(nullptr);
  const XQStatus rc = old ? ab->free(old, ab->context) : 0;
  ab->state.fetch_and(~uint64_t(SKAB_OLD_PENDING));
  return rc;
}

}  // namespace

extern "C" {

XQStatus skab_Free(void* buffer, void*) {
  if (!buffer) return 0;
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  xq::service<xq::FreeFn>(h, xq::K_FREE)(h, buffer);
  return 0;
}

XQStatus skABuffInit(skABuff* ab, void* first) {
  if (!ab) return XQS_UNAVAILABLE;
  if (!ab->realloc) return XQS_INVALID;
  if (!ab->free) ab->free = skab_Free;
  ab->eyecatcher = SKAB_EYECATCHER;
  ab->state.store(0);
  ab->oldReaders.store(0);
  ab->slotA.store(first);
  ab->slotB.store(nullptr);
  return 0;
}

// Clearing the eyecatcher makes a second call do nothing. It does not wait for threads inside.
XQStatus skABuffDestroy(skABuff* ab) {
  if (!ab || ab->eyecatcher != SKAB_EYECATCHER) return 0;
  ab->eyecatcher = 0;
  XQStatus rc = 0;
  if (ab->free) {
    for (std::atomic<void*>* slot : {&ab->slotA, &ab->slotB}) {
      void* b = slot->load();
      if (!b) continue;
      const XQStatus frc = ab->free(b, ab->context);
      if (rc == 0) rc = frc;
    }
  }
  ab->state.store(0);
  ab->oldReaders.store(0);
  ab->slotA.store(nullptr);
  ab->slotB.store(nullptr);
  return rc;
}

XQStatus skABuffRead(skABuff* ab, skABuffWorkFn fn, uint64_t value, void* out) {
  if (!ab) return XQS_UNAVAILABLE;
  if (!fn) return XQS_INVALID;
  const uint64_t entry = (ab->state.fetch_add(SKAB_READER) + SKAB_READER) & SKAB_SLOT_B;
  std::atomic<void*>& slot = slotOf(ab, entry);
  const XQStatus rc = fn(slot.load(), ab->context, value, out);
  const uint64_t after = ab->state.fetch_sub(SKAB_READER) - SKAB_READER;
  // One bit is enough: a second switch waits for the pending bit, which cannot clear while this
  // reader still holds the old buffer.
  if ((after & SKAB_SLOT_B) == entry) return rc;
  // A resize switched the slots while this reader was inside; the switch
  // already took this reader out of the state word.
  ab->state.fetch_add(SKAB_READER);
  // May pass below zero when a reader leaves before the resizer adds its count: with two readers
  // inside, -1, then 1, then 0, and the last one frees.
  if (ab->oldReaders.fetch_sub(1) - 1 != 0) return rc;
  const XQStatus frc = freeOld(ab, slot);
  return rc != 0 ? rc : frc;
}

XQStatus skab_Realloc(skABuff* ab, uint64_t seen, void* current, uint64_t value) {
  uint64_t onSet = ab->state.load();
  do {
    // The caller must now leave as a writer, since the resize in progress waits for it.
    if (onSet & SKAB_RESIZING) return SKAB_RESIZE;
  } while (!ab->state.compare_exchange_weak(onSet, onSet | SKAB_RESIZING));
  auto abandon = [&](XQStatus rc, void* made) {
    ab->state.fetch_sub(SKAB_RESIZING);
    if (made) ab->free(made, ab->context);
    return rc;
  };
  // Waits until the caller is the one writer left; the resizing bit keeps new ones out.
  XQStatus rc = pauseUntil([&] { return (ab->state.load() & SKAB_WRITERS) == SKAB_WRITER; });
  if (rc != 0) return abandon(rc, nullptr);
  void* made = nullptr;
  rc = ab->realloc(current, ab->context, value, &made);
  if (rc != 0) return abandon(rc, made);
  if (onSet & SKAB_OLD_PENDING) {
    rc = pauseUntil([&] { return (ab->state.load() & SKAB_OLD_PENDING) == 0; });
    if (rc != 0) return abandon(rc, made);
  }
  const bool wasB = seen & SKAB_SLOT_B;
  (wasB ? ab->slotA : ab->slotB).store(made);
  // One exchange switches the slot, ends the resize, keeps this writer and sets the reader count
  // to zero; the count it replaced goes to oldReaders.
  const uint64_t next = (wasB ? uint64_t(0) : uint64_t(SKAB_SLOT_B)) | SKAB_OLD_PENDING | SKAB_WRITER;
  uint64_t o = ab->state.load();
  while (!ab->state.compare_exchange_weak(o, next)) {
  }
  const int64_t inside = static_cast<int64_t>(o >> 36);
  if (ab->oldReaders.fetch_add(inside) + inside == 0) return freeOld(ab, wasB ? ab->slotB : ab->slotA);
  return 0;
}

XQStatus skABuffWrite(skABuff* ab, skABuffWorkFn fn, uint64_t value, void* out) {
  if (!ab) return XQS_UNAVAILABLE;
  if (!fn) return XQS_INVALID;
  for (;;) {
    uint64_t seen = 0;
    XQStatus rc = enterWriter(ab, &seen);
    if (rc != 0) return rc;
    for (;;) {
      void* buffer = slotOf(ab, seen).load();
      rc = fn(buffer, ab->context, value, out);
      if (rc != SKAB_RESIZE) {
        leaveWriter(ab);
        return rc;
      }
      rc = skab_Realloc(ab, seen, buffer, value);
      if (rc != 0) break;
      // The slot cannot change again while this writer stays registered.
      seen = ab->state.load();
    }
    leaveWriter(ab);
    if (rc != SKAB_RESIZE) return rc;
  }
}

XQStatus skABuffReset(skABuff* ab, uint64_t value) {
  if (!ab) return XQS_UNAVAILABLE;
  for (;;) {
    uint64_t seen = 0;
    XQStatus rc = enterWriter(ab, &seen);
    if (rc != 0) return rc;
    // A null current buffer makes the callback build a fresh one instead of copying.
    rc = skab_Realloc(ab, seen, nullptr, value);
    leaveWriter(ab);
    if (rc != SKAB_RESIZE) return rc;
  }
}

}  // extern "C"
