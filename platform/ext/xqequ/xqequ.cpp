// Stand-in for the kernel's queue extension.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "objects.h"
#include "xq/status.h"
#include "xqequ.h"

namespace {

// Implements a first-in, first-out queue of pointers that threads share, with one mutex guarding
// the items and the shutdown flag. create() puts the public object in a pool of its own and hangs
// this state off its impl pointer; put, take and shutdown reach it through implOf. Shutdown
// refuses new items but lets takers drain those already queued. destroy() takes no lock, so no
// other thread may still be using the queue.
struct QueueImpl {
  XQPool* pool = nullptr;  // the kernel pool that holds the queue
  std::mutex mu;
  std::condition_variable cv;
  std::deque<void*> items;
  bool shutDown = false;
  bool ownsItems = true;  // items are kernel objects, released with the queue
};

QueueImpl* implOf(XQQueueObj* q) { return static_cast<QueueImpl*>(q->impl); }

XQStatus put(XQQueueObj* q, int64_t, void* element, int64_t) {
  if (!q || !element) return XQS_INVALID;
  QueueImpl* qi = implOf(q);
  {
    std::lock_guard<std::mutex> g(qi->mu);
    if (qi->shutDown) return XQS_UNSUPPORTED;
    try {
      qi->items.push_back(element);
    } catch (const std::bad_alloc&) {
      return XQS_NOMEM;
    }
  }
  // Notified after the lock is released, so the woken taker need not wait for it; one new item can
  // satisfy only one taker.
  qi->cv.notify_one();
  return 0;
}

void* take(XQQueueObj* q, int64_t, int64_t wait) {
  if (!q) return nullptr;
  QueueImpl* qi = implOf(q);
  std::unique_lock<std::mutex> g(qi->mu);
  // The predicate is checked again on each wake-up, which covers spurious ones and items another
  // taker got first. With wait zero, an empty queue gives null at once.
  if (wait) qi->cv.wait(g, [qi] { return !qi->items.empty() || qi->shutDown; });
  // After a wait, empty means shut down, so a waiting taker can read null as the end of the queue.
  if (qi->items.empty()) return nullptr;
  void* e = qi->items.front();
  qi->items.pop_front();
  return e;
}

XQStatus shutdown(XQQueueObj* q, uint32_t) {
  if (!q) return XQS_INVALID;
  QueueImpl* qi = implOf(q);
  {
    std::lock_guard<std::mutex> g(qi->mu);
    qi->shutDown = true;
  }
  // Every blocked taker has to see the flag; waking just one could leave the others waiting
  // forever.
  qi->cv.notify_all();
  return 0;
}

XQStatus destroy(void* obj) {
  auto* q = static_cast<XQQueueObj*>(obj);
  QueueImpl* qi = implOf(q);
  if (qi->ownsItems)
    for (void* e : qi->items) xqobj::release(e);
  // Saved first, since the pool pointer is lost with qi, and the pool must outlast the return of q
  // to it.
  XQPool* pool = qi->pool;
  delete qi;
  xqso::free(pool, q);
  xq::destroyObject(pool);
  return 0;
}

// Each queue lives in a kernel pool of its own, so that the kernel's fault
// injection can refuse one.
XQQueueObj* create(XQEquExt* ext, int64_t, XQJnl* jnl, const char* name, bool ownsItems = true) {
  XQHndlp h = static_cast<XQHndlp>(ext->hdr.parent);
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, name ? name : "xqequ queue");
  auto* q = pool ? static_cast<XQQueueObj*>(xqso::alloc(pool, sizeof(XQQueueObj))) : nullptr;
  QueueImpl* impl = q ? new (std::nothrow) QueueImpl() : nullptr;
  if (!impl) {
    xqso::free(pool, q);
    xq::destroyObject(pool);
    return nullptr;
  }
  impl->pool = pool;
  impl->ownsItems = ownsItems;
  q->impl = impl;
  xqso::initHeader(&q->hdr, XQCLASS_QUEUE, destroy);
  q->put = put;
  q->take = take;
  q->shutdown = shutdown;
  return q;
}

XQQueueObj* createFromParms(XQEquExt* ext, const XQEquQueueParms* parms, XQJnl* jnl, const char* name) {
  if (!parms) return nullptr;
  // Any kind other than XQEQU_ITEMS_PLAIN makes the queue release its leftover items when
  // destroyed.
  return create(ext, 0, jnl, name, parms->itemKind != XQEQU_ITEMS_PLAIN);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqequ(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEquExt>(h, "xqequ");
  if (!ext) return nullptr;
  ext->create = [](XQEquExt* e, int64_t flags, XQJnl* jnl, const char* name) { return create(e, flags, jnl, name); };
  ext->createFromParms = createFromParms;
  return &ext->hdr;
}
