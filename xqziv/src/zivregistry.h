// The analytic runtime's registration in the kernel's name-value store, its
// service record, and its thread table. The Redis and Kafka modules each
// link this code.
#pragma once

#include "xq/types.h"
#include "zivruntime.h"

extern "C" {
// The registered control block into *gcb (null first); the name-value
// store's status (0x803FC26A when nothing is registered).
XQ_EXPORT XQStatus sfGetZivGCBFromXQNameRegistry(XQHndlp h, ZivGCB** gcb);
// The registered runtime's service record into *svc (null first); the status
// of the read.
XQ_EXPORT XQStatus sfGetZivXQZIVSFFromXQNameRegistry(XQHndlp h, ZivServices** svc);
// Registers a control block.
XQ_EXPORT XQStatus sfAddZivToXQNameRegistry(XQHndlp h, ZivGCB* gcb);
// Thread tests: 1 or 0; the OAuth token of a runtime thread, or null.
XQ_EXPORT int sfIsZIVWorkerThread(const ZivThreadTable* table, uint64_t threadId);
XQ_EXPORT int sfIsZIVPEThread(const ZivThreadTable* table, uint64_t threadId);
XQ_EXPORT void* sfGetOAuthFromThread(const ZivThreadTable* table, uint64_t threadId);
}
