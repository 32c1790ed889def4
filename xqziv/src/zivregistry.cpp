// The analytic runtime's registration and thread table. Nothing here writes
// to a journal or a log.
#include "zivregistry.h"

#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

constexpr XQChar kRuntimeName[] = {'X', 'Q', 'Z', 'I', 'V', '.', 'R', 'U', 'N', 'T', 'I', 'M', 'E', 0};
// Length without the terminating NUL, which the static_assert ties to the array: 14 characters are
// stored and 13 are passed to the store. Registration and lookup must pass the same length.
constexpr int64_t kRuntimeNameLength = 13;
static_assert(sizeof(kRuntimeName) / sizeof(XQChar) == kRuntimeNameLength + 1);

// Entries [first, last) whose identifier is the thread's, or null.
const ZivThreadEntry* findThread(const ZivThreadTable* table, int64_t first, int64_t last, uint64_t threadId) {
  if (!table || !table->entries) return nullptr;
  // A negative start is raised to 0 so the loop cannot index before the array; an empty or
  // reversed range runs no iteration and yields null.
  if (first < 0) first = 0;
  for (int64_t i = first; i < last; ++i)
    if (table->entries[i].threadId == threadId) return &table->entries[i];
  return nullptr;
}

// Widens both counts before adding them. Entries hold the workers first and the PE threads after
// them: with 4 workers and 2 PEs the sum is 6 and the PEs sit at 4 and 5.
int64_t allThreads(const ZivThreadTable* table) {
  return static_cast<int64_t>(table->workerCount) + static_cast<int64_t>(table->peCount);
}

}  // namespace

extern "C" {

// Where the registration's name lives.
const XQChar* const _zivNameInXQNameRegistry = kRuntimeName;

XQStatus sfGetZivGCBFromXQNameRegistry(XQHndlp h, ZivGCB** gcb) {
  if (gcb) *gcb = nullptr;
  if (!h) return XQS_UNAVAILABLE;
  size_t size = sizeof(ZivGCB*);
  return service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, _zivNameInXQNameRegistry, kRuntimeNameLength,
                                                       NV_POINTER, gcb, &size);
}

// A zero status does not prove that *svc is set: a registered null block also leaves it null.
XQStatus sfGetZivXQZIVSFFromXQNameRegistry(XQHndlp h, ZivServices** svc) {
  if (svc) *svc = nullptr;
  ZivGCB* gcb = nullptr;
  const XQStatus st = sfGetZivGCBFromXQNameRegistry(h, &gcb);
  if (st == 0 && gcb && svc) *svc = gcb->services;
  return st;
}

// Stores the pointer itself, not the block's contents, so the block must outlive its registration.
XQStatus sfAddZivToXQNameRegistry(XQHndlp h, ZivGCB* gcb) {
  if (!h) return XQS_UNAVAILABLE;
  return service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, _zivNameInXQNameRegistry, kRuntimeNameLength, 4,
                                                       NV_POINTER, &gcb, sizeof gcb, 0, 0);
}

// Searches the whole table, so a PE thread also gets 1 here; sfIsZIVPEThread tells the two apart
// by starting after the workers.
int sfIsZIVWorkerThread(const ZivThreadTable* table, uint64_t threadId) {
  if (!table || allThreads(table) < 1) return 0;
  return findThread(table, 0, allThreads(table), threadId) ? 1 : 0;
}

int sfIsZIVPEThread(const ZivThreadTable* table, uint64_t threadId) {
  if (!table) return 0;
  return findThread(table, table->workerCount, allThreads(table), threadId) ? 1 : 0;
}

void* sfGetOAuthFromThread(const ZivThreadTable* table, uint64_t threadId) {
  if (!table || allThreads(table) < 1) return nullptr;
  const ZivThreadEntry* e = findThread(table, 0, allThreads(table), threadId);
  // Null covers an unknown thread, an entry without a context and a context without a token alike.
  return e && e->context ? e->context->oauthToken : nullptr;
}

}  // extern "C"
