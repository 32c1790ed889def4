// The kernel information record that xqzinfo fills through the kernel's
// information query. The texts are the kernel's and stay valid while it
// runs; the caller zero-fills the record first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

struct XQKernelInfo {
  uint64_t size;                // the caller's sizeof(XQKernelInfo)
  const XQChar* hostName;       // first text: NUL-terminated XQChar text
  const XQChar* processId;      // second text: NUL-terminated XQChar text
  const char* commandLine;      // third text: the kernel's native text (UTF-8), NUL-terminated
  uint64_t reserved[4];
};
static_assert(offsetof(XQKernelInfo, hostName) == 8 && offsetof(XQKernelInfo, processId) == 16 &&
              offsetof(XQKernelInfo, commandLine) == 24 && sizeof(XQKernelInfo) == 64);
