// The kernel's GPU listing extension "xqnvgpuutl" as modules call it: the
// number of visible GPUs and one 36-byte record for each.
//
// The stand-in has no GPU to look at. It reports the devices its environment
// names: XQNVGPUUTL_DEVICES=N gives N devices with ids 0 to N-1 (none when
// unset), each identified by "GPU-" and its id in 28 zero-padded digits;
// XQNVGPUUTL_FAIL=count or =list makes that call fail with
// XQNVGPUUTL_FAILED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQNVGPUUTL_FAILED = 0x80BFD201;  // the devices could not be read

struct XQNvGpuDevice {
  uint32_t id;
  uint8_t identity[32];  // no terminator
};
static_assert(sizeof(XQNvGpuDevice) == 36);
static_assert(offsetof(XQNvGpuDevice, identity) == 4);

// Word 9: the number of visible devices into *count.
typedef XQStatus (*XQNvGpuCountFn)(void* ext, int32_t* count, XQJnl*);
// Word 10: the first count devices into the caller's array of count records.
typedef XQStatus (*XQNvGpuListFn)(void* ext, XQNvGpuDevice* out, int32_t count, XQJnl*);

struct XQNvGpuUtlExt {
  XQ_EXT_S hdr;
  XQNvGpuCountFn deviceCount;  // word 9
  XQNvGpuListFn deviceList;    // word 10
};
static_assert(offsetof(XQNvGpuUtlExt, deviceCount) == 72 && offsetof(XQNvGpuUtlExt, deviceList) == 80);
