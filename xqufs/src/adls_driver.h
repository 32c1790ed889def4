// The ADLS driver's create, called by XQUFSCreate for store kind 1.
#pragma once

#include "driver.h"

namespace ufs {

XQStatus createADLS(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx);

// Consecutive listing pages of no entries that say more follow, before the
// listing gives up.
inline constexpr int kAdlsEmptyPageLimit = 100;

}  // namespace ufs
