// Helpers over a kernel tracker's slots.
#pragma once

#include "xq/kernel.h"

namespace xq {

// Takes the entry holding `resource` out of `tracker` when it is there,
// without running the removal callback. A null tracker is a no-op.
inline void untrackResource(XQTrack* tracker, void* resource) {
  if (!tracker) return;
  XQTrackEntry* entry = slotFn<TrackFindFn>(tracker, TRACK_FIND)(tracker, TRACK_BY_RESOURCE, 0, resource);
  if (entry) slotFn<TrackRemoveFn>(tracker, TRACK_REMOVE)(tracker, TRACK_REMOVE_ENTRY, entry);
}

}  // namespace xq
