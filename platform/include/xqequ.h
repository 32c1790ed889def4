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

struct XQEquExt {
  XQ_EXT_S hdr;
  // A named queue (extension, 0, journal, name); release it through its
  // header. Elements still held are released with it.
  XQQueueObj* (*create)(XQEquExt* ext, int64_t flags, XQJnl* jnl, const char* name);
};
