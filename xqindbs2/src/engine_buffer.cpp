// The engine utilities' growable buffers.
#include <cstdio>
#include <cstring>

#include "util_pool.h"
#include "xq/status.h"
#include "zovjzutilities.h"
#include "zovutil.h"

namespace {

// Room an append leaves beyond what it needs when it grows the buffer.
constexpr int64_t kGrowthSlack = 1024;
// An argument is formatted into this many bytes, its terminator included.
constexpr size_t kArgumentBytes = 1024;

}  // namespace

extern "C" {

XQStatus utilMoveIntoBufferWithLength(XQPool* pool, const void* data, int64_t length, char** buffer, int64_t* used,
                                      int64_t* capacity) {
  if (!buffer || !used || !capacity || length < 0 || (length > 0 && !data) || *used < 0) return XQS_INVALID;
  if (*used + length >= *capacity) {
    if (length > INT64_MAX - kGrowthSlack - *used) return XQS_NOMEM;
    const int64_t grown = *used + length + kGrowthSlack;
    void* moved = zovutil::poolRealloc(pool, *buffer, size_t(grown));
    if (!moved) {
      // The three values describe an empty buffer again, so that a later
      // append cannot write through the null pointer.
      zovutil::poolFree(pool, *buffer);
      *buffer = nullptr;
      *used = 0;
      *capacity = 0;
      return XQS_NOMEM;
    }
    *buffer = static_cast<char*>(moved);
    *capacity = grown;
  }
  if (length > 0) std::memcpy(*buffer + *used, data, size_t(length));
  *used += length;
  return 0;
}

XQStatus utilMoveArgument(XQPool* pool, const char* name, const char* value, char** buffer, int64_t* used,
                          int64_t* capacity) {
  if (!value) return 0;
  if (!name) return XQS_INVALID;
  char argument[kArgumentBytes];
  std::snprintf(argument, sizeof argument, " %s=\"%s\"", name, value);
  return utilMoveIntoBuffer(pool, argument, buffer, used, capacity);
}

}  // extern "C"
