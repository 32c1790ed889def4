// The kernel's file-permission extension "xqfauth": its lookup hands out an
// operation by name with the parameter block it takes. The one operation the
// stand-in has is "xqfauthSetFileSecurity"; mode 3 leaves reading and
// writing to the owner alone. The file is never reached through a symbolic
// link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQFAUTH_NO_OPERATION = 0x80BFF301;  // no operation of that name
inline constexpr XQStatus XQFAUTH_FAILED = 0x80BFF302;        // the file's access could not be set

enum : int32_t { XQFAUTH_OWNER_ONLY = 3 };

struct XQFauthExt;
// (ext, file name, length in characters, mode, parameter block, journal).
typedef XQStatus (*XQFauthSetFileSecurityFn)(XQFauthExt* ext, const XQChar* name, int64_t length, int32_t mode,
                                             void* parms, XQJnl* jnl);

struct XQFauthExt {
  XQ_EXT_S hdr;
  // (ext, operation name, length in characters, out operation, out parameter block).
  XQStatus (*lookup)(XQFauthExt* ext, const XQChar* name, int64_t length, void** operation, void** parms);
};
static_assert(offsetof(XQFauthExt, lookup) == 72);
