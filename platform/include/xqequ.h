// The kernel's queue extension "xqequ" as modules call it: named queues of
// objects between threads.
//
// The queue takes over the reference of what is put and hands it to the
// taker. Once shut down a queue refuses puts (0x803FC004) but still hands out
// what it holds, in order; a take on a queue that is shut down and empty
// gives null at once, and shut-down wakes every waiting taker.
#pragma once

#include "xq/ext.h"
#include "xqobject.h"

struct XQQueueObj {
  XQObjectHeader hdr;
  // (queue, 0, element, 1): appends the element.
  XQStatus (*put)(XQQueueObj* q, int64_t flags, void* element, int64_t count);
  // (queue, 0, 1): the next element, waiting while the queue is empty and
  // open; null once it is shut down and empty.
  void* (*take)(XQQueueObj* q, int64_t flags, int64_t wait);
  // (queue, 0xFFFFFFFF): shuts the queue down.
  XQStatus (*shutdown)(XQQueueObj* q, uint32_t how);
  void* impl;
};

// ---------------------------------------------------------------------------
// The queue creation record of the second create. Zero-filled, then:
//   version      1;
//   itemKind     3: the items are plain pointers that the queue does not own
//                (a queue released while it holds some leaves them alone);
//                other values: kernel objects, released with the queue;
//   capacityHint the number of items the queue makes room for at once (16);
//                it grows beyond that as needed.
struct XQEquQueueParms {
  uint32_t version;
  uint32_t itemKind;
  uint32_t reserved2;
  uint32_t reserved3;
  uint32_t capacityHint;
  uint32_t reserved5;
  uint64_t reserved[2];
};
static_assert(sizeof(XQEquQueueParms) == 40);
enum : uint32_t { XQEQU_PARMS_VERSION = 1, XQEQU_ITEMS_PLAIN = 3, XQEQU_CAPACITY_HINT = 16 };

struct XQEquExt {
  XQ_EXT_S hdr;
  // A named queue (extension, 0, journal, name); release it through its
  // header. Elements still held are released with it.
  XQQueueObj* (*create)(XQEquExt* ext, int64_t flags, XQJnl* jnl, const char* name);
  // A named queue from a creation record (extension, record, journal, name);
  // null when the record is missing or the kernel refuses the queue's pool.
  XQQueueObj* (*createFromParms)(XQEquExt* ext, const XQEquQueueParms* parms, XQJnl* jnl, const char* name);
};
