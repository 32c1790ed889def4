// Table objects over table blobs: the blob's checks and the object built on
// it. No kernel service is needed, so the checks also run on their own.
#pragma once

#include "xqctb.h"

namespace ctb {

// Checks every part of the blob against its declared length and builds a
// table object reading it in place; null when a check fails or memory runs
// out. A blob that fails is left as it was; one that passes has its
// varchar and varbinary address words rewritten to addresses.
XQCtbTable* build(void* blob);
void destroy(XQCtbTable* table);

}  // namespace ctb
