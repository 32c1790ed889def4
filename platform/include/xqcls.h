// The kernel's launch extension "xqcls": what a process started by another
// process inherits from it. The stand-in is loadable and answers its version
// queries; its operations follow the header.
#pragma once

#include <cstddef>

#include "xq/ext.h"

struct XQClsExt {
  XQ_EXT_S hdr;
};
static_assert(sizeof(XQClsExt) == 72);
