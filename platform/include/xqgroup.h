// The group object of a multi-process record: the processes (or threads) of
// one job that sign in together. Operations in table order: the controller's
// rank; this member's role (1 for the controller, else 0); a broadcast of
// bytes from a rank into every member's buffer; and a status exchange after
// which every member holds the same status: the first non-zero status by
// rank, or 0 when all were 0.
#pragma once

#include <cstdint>

#include "xq/types.h"

struct XQGroup;
struct XQGroupOps {
  int32_t (*controllerRank)(XQGroup* g);
  int32_t (*role)(XQGroup* g);
  // (group, buffer, byte count, rank, 0, 0)
  XQStatus (*broadcast)(XQGroup* g, void* buffer, int64_t bytes, int32_t rank, uint64_t, uint64_t);
  // (group, address of the status, 0, group context, 0, source file, source line)
  XQStatus (*exchange)(XQGroup* g, int32_t* status, uint64_t, void* context, uint64_t, const char* file,
                       int32_t line);
};
struct XQGroup {
  const XQGroupOps* ops;
};

// The caller's multi-process record.
struct XQMultiProcess {
  XQGroup* group;
  void* context;
};
