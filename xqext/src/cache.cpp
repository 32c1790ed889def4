// The compiled-pattern cache: records tracked under pattern ids, found again
// by their interpreter and pattern text, counted while in use, and kept in a
// queue of the 100 most recently used, from which the least recently used
// record without users is evicted.
//
// A compiled pattern belongs to the interpreter that compiled it: it is run
// and freed there only, with that interpreter bound, by a call that holds
// it. A call that evicts another interpreter's record therefore only
// untracks it and leaves it to that interpreter's next call (or to the
// purge before the interpreter is destroyed).
#include <cstdio>
#include <cstring>
#include <vector>

#include "interp.h"
#include "substpgm.h"

using namespace xq;

namespace {

XQTrackEntry* entryOf(XQEPrxExt* ext, int32_t id) {
  if (id <= 0 || !ext->track) return nullptr;
  return slotFn<TrackByIndexFn>(ext->track, TRACK_BY_INDEX)(ext->track, 0, 0, static_cast<uint32_t>(id - 1));
}

// The record an id names, or null. Under the record mutex.
XQEPrxInfo* recordOf(XQEPrxExt* ext, int32_t id) {
  XQTrackEntry* entry = entryOf(ext, id);
  return entry ? static_cast<XQEPrxInfo*>(entry->resource) : nullptr;
}

// Takes the record out of the tracker. Under the record mutex.
void untrack(XQEPrxExt* ext, XQEPrxInfo* rec) {
  XQTrackEntry* entry = entryOf(ext, rec->patternId);
  if (entry && entry->resource == rec)
    slotFn<TrackRemoveFn>(ext->track, TRACK_REMOVE)(ext->track, TRACK_REMOVE_ENTRY, entry);
  // A call on the record's interpreter may be reading the id without the
  // mutex (takeLast).
  std::atomic_ref<int32_t>(rec->patternId).store(0, std::memory_order_relaxed);
}

// "XQEPrxRes Lock" is tried, never waited for: when it is busy the recency
// order is left as it is.
bool tryQueueLock(XQEPrxExt* ext) {
  return slotFn<LockLockFn>(ext->lock, LOCK_LOCK)(ext->lock, 1, 1) == 0;
}
void queueUnlock(XQEPrxExt* ext) { slotFn<LockUnlockFn>(ext->lock, LOCK_UNLOCK)(ext->lock); }

void unlinkSlot(PrxQueue& q, int64_t i) {
  PrxQueueSlot& s = q.slots[i];
  if (s.prev >= 0) {
    q.slots[s.prev].next = s.next;
  } else {
    q.head = s.next;
  }
  if (s.next >= 0) {
    q.slots[s.next].prev = s.prev;
  } else {
    q.tail = s.prev;
  }
  s.prev = s.next = -1;
}

void appendSlot(PrxQueue& q, int64_t i) {
  PrxQueueSlot& s = q.slots[i];
  s.prev = q.tail;
  s.next = -1;
  if (q.tail >= 0) {
    q.slots[q.tail].next = i;
  } else {
    q.head = i;
  }
  q.tail = i;
}

// Publishes the id of the most recently used record after a change of the
// queue. Under the record mutex; a reader that sees the id sees every
// untracking made before it.
void noteRecent(XQEPrxExt* ext) {
  const PrxQueue& q = ext->queue;
  ext->recentId.store(q.tail >= 0 ? q.slots[q.tail].record->patternId : 0, std::memory_order_release);
}

// Takes a record out of the queue. Under the record mutex.
void dequeue(XQEPrxExt* ext, XQEPrxInfo* rec) {
  if (rec->queueSlot <= 0) return;
  PrxQueue& q = ext->queue;
  const int64_t i = rec->queueSlot - 1;
  unlinkSlot(q, i);
  q.slots[i].record = nullptr;
  --q.count;
  rec->queueSlot = 0;
  noteRecent(ext);
}

// The lookup key: the interpreter's identity, then the pattern text, so
// that a text compiled on one interpreter is never found for another.
struct Key {
  char local[256];
  char* bytes = local;
  size_t len = 0;
  XQPool* pool = nullptr;
  Key(XQPool* p, const PrxInterp* interp, const char* text, size_t textLen) : pool(p) {
    len = sizeof interp + textLen;
    if (len > sizeof local) bytes = static_cast<char*>(prxAlloc(pool, len));
    if (!bytes) {
      len = 0;
      return;
    }
    std::memcpy(bytes, &interp, sizeof interp);
    std::memcpy(bytes + sizeof interp, text, textLen);
  }
  ~Key() {
    if (bytes && bytes != local) prxFree(pool, bytes);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

bool hasText(const XQEPrxRequest* req) { return req->pattern && req->patternBytes > 0; }

// The frees a queue change or a reference drop left to do, after the
// mutex: an evicted record of the calling interpreter, and that
// interpreter's records evicted by others.
void finish(XQEPrxExt* ext, XQEPrxInfo* evicted, PrxInterp* interp, bool pending) {
  if (evicted) free_xqeprxinfo(ext, evicted);
  if (pending) prxFreePending(ext, interp);
}

// The queue change of insertXQEPrxInfoQueue.
XQEPrxInfo* makeRecent(XQEPrxExt* ext, XQEPrxInfo* rec) {
  PrxQueue& q = ext->queue;
  if (rec->queueSlot > 0) {
    const int64_t i = rec->queueSlot - 1;
    if (i != q.tail) {
      unlinkSlot(q, i);
      appendSlot(q, i);
    }
    return nullptr;
  }
  if (q.count < PRX_QUEUE_SLOTS) {
    int64_t i = 0;
    while (q.slots[i].record) ++i;
    q.slots[i].record = rec;
    appendSlot(q, i);
    ++q.count;
    rec->queueSlot = static_cast<int32_t>(i + 1);
    return nullptr;
  }
  const int64_t i = q.head;
  XQEPrxInfo* old = q.slots[i].record;
  unlinkSlot(q, i);
  old->queueSlot = 0;
  XQEPrxInfo* evicted = nullptr;
  if (old->refCount == 0) {
    untrack(ext, old);
    if (old->interp == rec->interp) {
      evicted = old;
    } else {
      old->pendingFree = 1;
      ++old->interp->pendingFrees;
    }
  }
  q.slots[i].record = rec;
  appendSlot(q, i);
  rec->queueSlot = static_cast<int32_t>(i + 1);
  return evicted;
}

}  // namespace

int inXQEPrxInfoQueue(XQEPrxExt* ext, XQEPrxInfo* rec) {
  std::lock_guard<std::mutex> g(ext->recMutex);
  return rec->queueSlot > 0 && ext->queue.slots[rec->queueSlot - 1].record == rec ? 1 : 0;
}

// Marks the record most recently used. With "XQEPrxRes Lock" taken and under
// the record mutex. When the queue is full its head leaves it; a head
// without users is untracked and returned to be freed by the caller when it
// belongs to the same interpreter, else left to its own interpreter.
XQEPrxInfo* insertXQEPrxInfoQueue(XQEPrxExt* ext, XQEPrxInfo* rec) {
  XQEPrxInfo* evicted = makeRecent(ext, rec);
  noteRecent(ext);
  return evicted;
}

void free_xqeprxinfo(XQEPrxExt* ext, XQEPrxInfo* rec) {
  if (!rec) return;
  PrxInterp* interp = rec->interp;
  {
    PrxSession session(interp);
    if (session.interp()) {
      prxFreeRegex(interp, rec->rx);
      prxTakeErr(interp, nullptr, 0);
    }
  }
  // The interpreter's list and last record: changed only by calls that hold
  // the interpreter.
  if (interp && interp->lastRecord == rec) interp->lastRecord = nullptr;
  if (rec->prev) {
    rec->prev->next = rec->next;
  } else if (interp && interp->records == rec) {
    interp->records = rec->next;
  }
  if (rec->next) rec->next->prev = rec->prev;
  free_substpgm(ext->pool, rec->program);
  prxFree(ext->pool, rec->byteOffsets);
  prxFree(ext->pool, rec->charOffsets);
  prxFree(ext->pool, rec);
}

void freeXQEPrxInfo(XQEPrxExt* ext, XQEPrxInfo* rec) {
  if (!rec) return;
  {
    std::lock_guard<std::mutex> g(ext->recMutex);
    dequeue(ext, rec);
    untrack(ext, rec);
  }
  free_xqeprxinfo(ext, rec);
}

XQStatus cbPrxInfoResT(XQTrackEntry* entry) {
  XQEPrxInfo* rec = entry ? static_cast<XQEPrxInfo*>(entry->resource) : nullptr;
  if (rec) {
    XQEPrxExt* ext = rec->ext;
    {
      std::lock_guard<std::mutex> g(ext->recMutex);
      dequeue(ext, rec);
      rec->patternId = 0;
    }
    free_xqeprxinfo(ext, rec);
  }
  return 0;
}

void prxFreePending(XQEPrxExt* ext, PrxInterp* interp) {
  std::vector<XQEPrxInfo*> pending;
  {
    std::lock_guard<std::mutex> g(ext->recMutex);
    if (interp->pendingFrees == 0) return;
    for (XQEPrxInfo* rec = interp->records; rec; rec = rec->next)
      if (rec->pendingFree) pending.push_back(rec);
    interp->pendingFrees = 0;
  }
  for (XQEPrxInfo* rec : pending) free_xqeprxinfo(ext, rec);
}

void prxFreeInterpRecords(XQEPrxExt* ext, PrxInterp* interp) {
  {
    std::lock_guard<std::mutex> g(ext->recMutex);
    for (XQEPrxInfo* rec = interp->records; rec; rec = rec->next) {
      dequeue(ext, rec);
      untrack(ext, rec);
    }
    interp->pendingFrees = 0;
  }
  while (interp->records) free_xqeprxinfo(ext, interp->records);
}

XQEPrxInfo* fetchXQEPrxInfo(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req) {
  // A debug request is never served from the cache.
  if (req->debug || !hasText(req)) return nullptr;
  PrxInterp* interp = prxChooseInterp(ext, inst, false);
  const Key key(ext->pool, interp, req->pattern, static_cast<size_t>(req->patternBytes));
  if (key.len == 0) return nullptr;
  const bool queueLocked = tryQueueLock(ext);
  XQEPrxInfo* rec = nullptr;
  XQEPrxInfo* evicted = nullptr;
  bool pending = false;
  {
    std::lock_guard<std::mutex> g(ext->recMutex);
    XQTrackEntry* entry =
        slotFn<TrackByKeyFn>(ext->track, TRACK_BY_KEY)(ext->track, 0, 0, key.bytes, key.len);
    if (entry) {
      rec = static_cast<XQEPrxInfo*>(entry->resource);
      ++rec->refCount;
      if (queueLocked) evicted = insertXQEPrxInfoQueue(ext, rec);
    }
    pending = interp->pendingFrees > 0;
  }
  if (queueLocked) queueUnlock(ext);
  finish(ext, evicted, interp, pending);
  return rec;
}

void storeXQEPrxInfo(XQEPrxExt* ext, XQEPrxInstance*, XQEPrxInfo* rec, XQEPrxRequest* req) {
  const bool debug = req->debug != 0;
  // A debug record is keyed by its own identity, so no text finds it.
  char identity[24];
  const Key key(ext->pool, rec->interp, req->pattern, debug ? 0 : static_cast<size_t>(req->patternBytes));
  const char* keyBytes = key.bytes;
  size_t keyLen = key.len;
  if (debug) {
    std::snprintf(identity, sizeof identity, "%0*x", 8, static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)));
    keyBytes = identity;
    keyLen = 8;
  }
  rec->patternId = 0;
  if (keyLen == 0) return;
  const bool queueLocked = !debug && tryQueueLock(ext);
  XQEPrxInfo* evicted = nullptr;
  {
    std::lock_guard<std::mutex> g(ext->recMutex);
    XQTrackEntry* entry = slotFn<TrackInsertFn>(ext->track, TRACK_INSERT)(ext->track, TRACK_INSERT_KEYED, 0, rec,
                                                                            nullptr, keyBytes, keyLen, nullptr);
    if (entry) {
      rec->patternId = static_cast<int32_t>(entry->index) + 1;
      slotFn<TrackReleaseFn>(ext->track, TRACK_RELEASE)(ext->track, entry);
      if (queueLocked) evicted = insertXQEPrxInfoQueue(ext, rec);
    }
  }
  if (queueLocked) queueUnlock(ext);
  finish(ext, evicted, rec->interp, false);
}

int32_t xqeprxParse(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req) {
  prxClearInserts(req);
  prxTrimPattern(req);
  XQEPrxInfo* rec = fetchXQEPrxInfo(ext, inst, req);
  XQStatus status = 0;
  if (!rec) {
    status = xqeprxComp(ext, inst, &rec, req);
    if (status == 0) {
      storeXQEPrxInfo(ext, inst, rec, req);
      if (rec->patternId == 0) {
        free_xqeprxinfo(ext, rec);
        status = XQS_NOMEM;
      }
    }
  }
  if (status != 0) {
    req->patternId = 0;
    req->status = status;
    return 0;
  }
  req->patternId = rec->patternId;
  req->status = 0;
  req->modifierFlags = rec->flags;
  return rec->patternId;
}

int32_t xqeprxFree(XQEPrxExt* ext, int32_t id) {
  XQEPrxInfo* unused = nullptr;
  {
    std::lock_guard<std::mutex> g(ext->recMutex);
    XQEPrxInfo* rec = recordOf(ext, id);
    if (!rec) return 0;
    if (rec->refCount > 0) --rec->refCount;
    if (rec->refCount == 0 && rec->queueSlot == 0) {
      untrack(ext, rec);
      unused = rec;
    }
  }
  // Freed on its own interpreter: ids are given back by the users of the
  // interpreter that made them.
  free_xqeprxinfo(ext, unused);
  return 0;
}

XQStatus prxAcquireLocked(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req, PrxHold* hold) {
  *hold = PrxHold{};
  const bool debug = req->debug != 0;
  if (req->patternId > 0) {
    PrxInterp* own = prxChooseInterp(ext, inst, debug);
    const bool queueLocked = !debug && tryQueueLock(ext);
    XQEPrxInfo* rec = nullptr;
    XQEPrxInfo* evicted = nullptr;
    bool pending = false;
    {
      std::lock_guard<std::mutex> g(ext->recMutex);
      rec = recordOf(ext, req->patternId);
      if (rec) {
        ++rec->refCount;
        if (queueLocked) evicted = insertXQEPrxInfoQueue(ext, rec);
        pending = rec->interp->pendingFrees > 0;
      }
    }
    if (queueLocked) queueUnlock(ext);
    if (!rec) return PRX_BAD_ID;
    finish(ext, evicted, rec->interp, pending);
    if (rec->interp == own) own->lastRecord = rec;
    hold->rec = rec;
    hold->byId = true;
    return 0;
  }
  if (req->patternId < 0 || !hasText(req)) return PRX_BAD_ID;
  XQEPrxInfo* rec = fetchXQEPrxInfo(ext, inst, req);
  if (!rec) {
    const XQStatus status = xqeprxComp(ext, inst, &rec, req);
    if (status != 0) return status;
    storeXQEPrxInfo(ext, inst, rec, req);
    // A debug record, or one the tracker could not take, serves this call
    // only.
    hold->freeAtEnd = debug || rec->patternId == 0;
  }
  hold->rec = rec;
  return 0;
}
