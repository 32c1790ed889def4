// The kernel's launch extension "xqcls": what a process started by another
// process inherits from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

struct XQClsExt {
  XQ_EXT_S hdr;
  // (handle name, length in characters, handle out): the inherited handle
  // of that name. The name designates an environment variable that holds
  // the descriptor number in decimal. 0 with the descriptor, or
  // XQS_INVALID (0x803FC003) with -1 when the variable is absent, empty or
  // not a number, or when the descriptor is not an open stream socket. The
  // caller takes the descriptor over.
  XQStatus (*inheritedHandle)(XQClsExt* ext, const XQChar* name, int64_t length, int64_t* handle);
};
static_assert(offsetof(XQClsExt, inheritedHandle) == 72);
static_assert(sizeof(XQClsExt) == 80);
