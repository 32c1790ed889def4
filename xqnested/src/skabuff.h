// A buffer that many threads read and write at once and that a writer can
// replace by a bigger or smaller one while readers are still inside the old
// one. Readers never wait; a resize is exclusive among writers and switches
// between two slots; the buffer switched away is freed by whoever leaves it
// last, a reader or the resizer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "xq/types.h"

extern "C" {

typedef XQStatus (*skABuffReallocFn)(void* current, void* context, uint64_t value, void** outNew);
typedef XQStatus (*skABuffFreeFn)(void* buffer, void* context);
typedef XQStatus (*skABuffWorkFn)(void* buffer, void* context, uint64_t value, void* out);

// Eight words, embedded in the owner, which fills the first three before
// skABuffInit.
struct skABuff {
  void* context;
  skABuffReallocFn realloc;
  skABuffFreeFn free;
  uint64_t eyecatcher;
  std::atomic<uint64_t> state;
  std::atomic<int64_t> oldReaders;
  std::atomic<void*> slotA;
  std::atomic<void*> slotB;
};

XQStatus skABuffInit(skABuff* ab, void* first);
XQStatus skABuffDestroy(skABuff* ab);
XQStatus skABuffRead(skABuff* ab, skABuffWorkFn fn, uint64_t value, void* out);
XQStatus skABuffWrite(skABuff* ab, skABuffWorkFn fn, uint64_t value, void* out);
XQStatus skABuffReset(skABuff* ab, uint64_t value);
XQStatus skab_Realloc(skABuff* ab, uint64_t seen, void* current, uint64_t value);
XQStatus skab_Free(void* buffer, void* context);
}

static_assert(sizeof(skABuff) == 64);
static_assert(offsetof(skABuff, eyecatcher) == 24 && offsetof(skABuff, state) == 32);
static_assert(offsetof(skABuff, slotA) == 48 && offsetof(skABuff, slotB) == 56);

namespace xqn {
enum : uint64_t {
  SKAB_EYECATCHER = 0xC500B0FF,
  SKAB_SLOT_B = 1,         // bit 0: the current slot is B
  SKAB_RESIZING = 2,       // bit 1: a resize is in progress
  SKAB_OLD_PENDING = 4,    // bit 2: the buffer switched away is not freed yet
  SKAB_WRITER = 0x100,     // bits 8 to 35: writers inside
  SKAB_WRITERS = 0xFFFFFFF00ull,
  SKAB_READER = 1ull << 36,  // bits 36 to 63: readers inside
};
// From a write callback: the buffer must be replaced first. From
// skab_Realloc: another resize is in progress.
enum : XQStatus { SKAB_RESIZE = 197 };
}  // namespace xqn
