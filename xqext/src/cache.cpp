// Compiled-pattern records under pattern ids: tracking, releasing, freeing.
#include <cstdio>

#include "interp.h"
#include "substpgm.h"

using namespace xq;

namespace {

XQTrackEntry* entryOf(XQEPrxExt* ext, int32_t id) {
  if (id <= 0) return nullptr;
  return slotFn<TrackByIndexFn>(ext->track, TRACK_BY_INDEX)(ext->track, 0, 0, static_cast<uint32_t>(id - 1));
}

void unlinkRecord(XQEPrxInfo* rec) {
  PrxInterp* interp = rec->interp;
  if (rec->prev) {
    rec->prev->next = rec->next;
  } else if (interp && interp->records == rec) {
    interp->records = rec->next;
  }
  if (rec->next) rec->next->prev = rec->prev;
  rec->next = rec->prev = nullptr;
}

}  // namespace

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
  unlinkRecord(rec);
  free_substpgm(ext->pool, rec->program);
  prxFree(ext->pool, rec->byteOffsets);
  prxFree(ext->pool, rec->charOffsets);
  prxFree(ext->pool, rec);
}

void freeXQEPrxInfo(XQEPrxExt* ext, XQEPrxInfo* rec) {
  if (!rec) return;
  XQTrackEntry* entry = entryOf(ext, rec->patternId);
  if (entry && entry->resource == rec)
    slotFn<TrackRemoveFn>(ext->track, TRACK_REMOVE)(ext->track, TRACK_REMOVE_ENTRY, entry);
  rec->patternId = 0;
  free_xqeprxinfo(ext, rec);
}

XQStatus cbPrxInfoResT(XQTrackEntry* entry) {
  XQEPrxInfo* rec = entry ? static_cast<XQEPrxInfo*>(entry->resource) : nullptr;
  if (rec) {
    rec->patternId = 0;
    free_xqeprxinfo(rec->ext, rec);
  }
  return 0;
}

void storeXQEPrxInfo(XQEPrxExt* ext, XQEPrxInstance*, XQEPrxInfo* rec, XQEPrxRequest* req) {
  // A debug record is keyed by its own identity, so no text finds it.
  char identity[24];
  const char* key = req->pattern;
  size_t keyBytes = req->patternBytes > 0 ? static_cast<size_t>(req->patternBytes) : 0;
  if (req->debug) {
    std::snprintf(identity, sizeof identity, "%0*x", 8, static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)));
    key = identity;
    keyBytes = 8;
  }
  XQTrackEntry* entry = slotFn<TrackInsertFn>(ext->track, TRACK_INSERT)(ext->track, TRACK_INSERT_KEYED, 0, rec,
                                                                          nullptr, key, keyBytes, nullptr);
  rec->patternId = 0;
  if (entry) {
    rec->patternId = static_cast<int32_t>(entry->index) + 1;
    slotFn<TrackReleaseFn>(ext->track, TRACK_RELEASE)(ext->track, entry);
  }
}

int32_t xqeprxParse(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req) {
  prxClearInserts(req);
  if (req->pattern)
    while (req->patternBytes > 0 && req->pattern[req->patternBytes - 1] == ' ') --req->patternBytes;
  XQEPrxInfo* rec = nullptr;
  XQStatus status = xqeprxComp(ext, inst, &rec, req);
  if (status == 0) {
    storeXQEPrxInfo(ext, inst, rec, req);
    if (rec->patternId == 0) {
      free_xqeprxinfo(ext, rec);
      status = XQS_NOMEM;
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
  XQTrackEntry* entry = entryOf(ext, id);
  if (!entry || !entry->resource) return 0;
  XQEPrxInfo* rec = static_cast<XQEPrxInfo*>(entry->resource);
  if (rec->refCount > 0) --rec->refCount;
  if (rec->refCount == 0) freeXQEPrxInfo(ext, rec);
  return 0;
}

void prxFreeInterpRecords(XQEPrxExt* ext, PrxInterp* interp) {
  while (interp->records) freeXQEPrxInfo(ext, interp->records);
}
