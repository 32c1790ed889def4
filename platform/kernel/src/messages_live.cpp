// The kernel's live messages: made by the render and capture services,
// released when emitted, and the rest at shut-down.
//
// Messages live in slots of chunks that stay until shut-down, so that a
// release can tell a live message from a pointer it never handed out or one
// released already, without a look-up in a tree, and a released slot serves
// the next message. A lock of their own guards them, held for a few
// instructions: no text is made or freed under it.
#include <algorithm>
#include <cstdint>

#include "internal.h"
#include "spin_lock.h"

namespace xqk {

namespace {

struct Slot {
  Message message;  // first: a message's address is its slot's
  Slot* nextFree = nullptr;
  bool live = false;
};

constexpr size_t kSlots = 64;
struct Chunk {
  Slot slot[kSlots];
};

struct Registry {
  SpinLock lock;
  std::vector<Chunk*> chunks;  // by address
  Slot* free = nullptr;
};
// Never destroyed: a thread may still release a message while the process
// exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The storage of the text a thread released last, kept for its next render
// unless it is large. A thread's exit may still release messages after its
// spare is gone: the flag, which needs no destruction, tells.
constexpr size_t kSpareCharacters = 16384;
thread_local bool spareGone = false;
struct SpareText {
  std::u32string text;
  ~SpareText() { spareGone = true; }
};
thread_local SpareText spare;

// The slot whose message is at p, or null when p is no message's address.
Slot* slotOf(void* p) {
  const auto& chunks = registry().chunks;
  auto it = std::upper_bound(chunks.begin(), chunks.end(), p,
                             [](void* q, Chunk* c) { return std::less<const void*>()(q, c); });
  if (it == chunks.begin()) return nullptr;
  Chunk* c = *(it - 1);
  const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(c);
  if (offset >= sizeof(Chunk) || offset % sizeof(Slot) != 0) return nullptr;
  Slot* s = &c->slot[offset / sizeof(Slot)];
  return &s->message == p ? s : nullptr;
}

}  // namespace

Message* newMessage(XQStatus status, std::u32string text) {
  Registry& r = registry();
  r.lock.lock();
  if (!r.free) {
    // A chunk is made outside the lock; another thread may have made one
    // meanwhile, and then both serve.
    r.lock.unlock();
    auto* c = new Chunk;
    for (size_t i = 0; i + 1 < kSlots; ++i) c->slot[i].nextFree = &c->slot[i + 1];
    r.lock.lock();
    c->slot[kSlots - 1].nextFree = r.free;
    r.free = &c->slot[0];
    r.chunks.insert(std::upper_bound(r.chunks.begin(), r.chunks.end(), c, std::less<const void*>()), c);
  }
  Slot* s = r.free;
  r.free = s->nextFree;
  s->live = true;
  r.lock.unlock();
  // The slot is this thread's until it is released.
  s->message.status = status;
  s->message.attributes = 0;
  s->message.noLineFeed = false;
  s->message.text = std::move(text);
  return &s->message;
}

void releaseMessage(void* message) {
  if (!message) return;
  Registry& r = registry();
  std::u32string text;
  r.lock.lock();
  Slot* s = slotOf(message);
  if (!s || !s->live) {
    r.lock.unlock();
    return;
  }
  s->live = false;
  text = std::move(s->message.text);  // released below, outside the lock
  s->nextFree = r.free;
  r.free = s;
  r.lock.unlock();
  if (!spareGone && text.capacity() > spare.text.capacity() && text.capacity() <= kSpareCharacters)
    spare.text = std::move(text);
}

std::u32string takeReleasedText() {
  return spareGone ? std::u32string() : std::move(spare.text);
}

void destroyMessages() {
  Registry& r = registry();
  std::vector<Chunk*> chunks;
  r.lock.lock();
  chunks.swap(r.chunks);
  r.free = nullptr;
  r.lock.unlock();
  for (Chunk* c : chunks) delete c;
}

}  // namespace xqk
