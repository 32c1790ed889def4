// The analytic runtime as the modules see it: the control block it registers
// in the kernel's name-value store under "XQZIV.RUNTIME" (a pointer value),
// its service record, and its thread table.
#pragma once

#include <cstddef>

#include "xq/types.h"

struct ZivServices;

// The runtime's global control block.
struct ZivGCB {
  uint64_t eyecatcher;
  ZivServices* services;
};
static_assert(offsetof(ZivGCB, services) == 8);

// The service record: the three operations resource-configuration keys use.
struct ZivServices {
  // True when keys take the runtime's scope.
  uint8_t (*isActive)(ZivServices* svc);
  // The calling thread's user context, or null. The argument is 0.
  void* (*currentUserContext)(ZivServices* svc, uint64_t zero);
  // The scope text of a user context: NUL-terminated UTF-8, or null. The
  // caller releases it with the kernel's free service.
  char* (*scopeText)(ZivServices* svc, XQJnl* jnl, void* userContext, XQPool* pool);
};
static_assert(offsetof(ZivServices, scopeText) == 16);

// A runtime thread's context and its entry in the thread table.
struct ZivThreadContext {
  uint64_t flags;
  void* oauthToken;
};
struct ZivThreadEntry {
  uint64_t threadId;
  ZivThreadContext* context;
};
static_assert(sizeof(ZivThreadEntry) == 16);

// The thread table: the worker threads that precede the PE threads, then
// the PE threads.
struct ZivThreadTable {
  int32_t peCount;
  int32_t workerCount;
  ZivThreadEntry* entries;
};
static_assert(offsetof(ZivThreadTable, workerCount) == 4 && offsetof(ZivThreadTable, entries) == 8);
