// Growable byte buffers and XQChar string buffers.
//
// Growth: from capacity 0 the buffer takes exactly what is asked; otherwise
// it stays when its capacity is above the target and else becomes the
// smallest multiple of the old capacity above it, so appends cost amortised
// constant time.
#include <cstring>

#include "pool.h"
#include "xq/chars.h"
#include "xq/log.h"

using namespace cpr;

namespace {

// Every growth goes through cpr_mem_buffer_resize, which moves the bytes to a new pool block, so a
// pointer into the data is stale after any append that grows. The string functions work on the
// same record: they turn characters into bytes, pass the work to the byte functions or format
// straight into the free room, then write a 0 unit after the text. The record and its data are
// separate pool blocks, which lets a shallow destroy free one and hand over the other.
constexpr uint64_t STRING_BUFFER_START = 64;
constexpr uint64_t SLACK = 4;  // the data block's bytes beyond the capacity

// The result is strictly above the target once the capacity is not 0: capacity 64 with target 112
// gives (1 + 1) * 64 = 128, and target 64 also gives 128.
uint64_t grownCapacity(uint64_t capacity, uint64_t target, uint64_t fromZero) {
  if (capacity == 0) return fromZero;
  if (capacity > target) return capacity;
  return (target / capacity + 1) * capacity;
}

XQStatus growTo(cpr_mem_buffer* buf, uint64_t capacity) {
  return capacity == buf->capacity ? 0 : cpr_mem_buffer_resize(buf, capacity);
}

void terminateText(cpr_string_buffer* buf) {
  const XQChar zero = 0;
  // Dividing and multiplying by 4 rounds down to a whole unit. With used at the full capacity, the
  // unit still fits in the slack.
  std::memcpy(static_cast<char*>(buf->data) + buf->used / 4 * 4, &zero, sizeof zero);
}

}  // namespace

extern "C" {

cpr_mem_buffer* cpr_mem_buffer_create(XQPool* pool) {
  if (!pool) return nullptr;
  auto* buf = static_cast<cpr_mem_buffer*>(poolAlloc(pool, sizeof(cpr_mem_buffer), true));
  if (buf) buf->pool = pool;
  return buf;
}

XQStatus cpr_mem_buffer_resize(cpr_mem_buffer* buf, uint64_t capacity) {
  if (!buf || capacity < buf->used) return XQS_INVALID;
  // The old block is released only after the new one exists, so when memory runs out the buffer
  // keeps its contents and capacity.
  void* data = poolAlloc(buf->pool, capacity + SLACK, true);
  if (!data) return XQS_NOMEM;
  if (buf->used > 0) std::memcpy(data, buf->data, buf->used);
  if (buf->data) poolFree(buf->pool, buf->data);
  buf->data = data;
  buf->capacity = capacity;
  return 0;
}

// The source must not lie inside this buffer, because growth frees the old block before the bytes
// are copied.
XQStatus cpr_mem_buffer_append(cpr_mem_buffer* buf, const void* bytes, uint64_t n) {
  if (!buf || (n > 0 && !bytes)) return XQS_INVALID;
  if (buf->used + n + 8 > buf->capacity) {
    // Counting used twice makes room for later appends: with capacity 64, used 40 and n 20, 68
    // exceeds 64, the target is 112 and the capacity becomes 128.
    const uint64_t capacity = grownCapacity(buf->capacity, 2 * buf->used + n + 12, buf->used + n + 12);
    if (XQStatus st = growTo(buf, capacity)) return st;
  }
  if (n > 0) std::memcpy(static_cast<char*>(buf->data) + buf->used, bytes, n);
  buf->used += n;
  return 0;
}

XQStatus cpr_mem_buffer_destroy(cpr_mem_buffer* buf) {
  if (!buf) return 0;
  if (buf->data) poolFree(buf->pool, buf->data);
  poolFree(buf->pool, buf);
  return 0;
}

// The caller takes over the data block, null if nothing was ever allocated, and must read the used
// count beforehand since it goes with the record.
void* cpr_mem_buffer_shallow_destroy(cpr_mem_buffer* buf) {
  if (!buf) return nullptr;
  void* data = buf->data;
  poolFree(buf->pool, buf);
  return data;
}

cpr_string_buffer* cpr_string_buffer_create(XQPool* pool) {
  cpr_string_buffer* buf = cpr_mem_buffer_create(pool);
  if (buf) cpr_mem_buffer_resize(buf, STRING_BUFFER_START);
  return buf;
}

XQStatus cpr_string_buffer_append(cpr_string_buffer* buf, const XQChar* text, uint64_t n) {
  if (!buf) return XQS_INVALID;
  // A count of 0 means the text is terminated and gets measured.
  if (n == 0) n = static_cast<uint64_t>(skStrTLen(text));
  const XQStatus st = cpr_mem_buffer_append(buf, text, n * sizeof(XQChar));
  if (buf->data) terminateText(buf);
  return st;
}

int32_t cpr_string_buffer_ends_with(const cpr_string_buffer* buf, const XQChar* text) {
  const auto n = static_cast<uint64_t>(skStrTLen(text));
  const uint64_t have = buf ? buf->used / 4 : 0;
  if (n > have) return 0;
  // An empty text matches even a null buffer, so this must come before the data is touched.
  if (n == 0) return 1;
  const auto* units = static_cast<const XQChar*>(buf->data);
  return std::memcmp(units + have - n, text, n * sizeof(XQChar)) == 0 ? 1 : 0;
}

XQStatus cpr_string_buffer_append_fmtV(cpr_string_buffer* buf, const XQChar* format, va_list args) {
  return cpr_string_buffer_append_fmtLV(buf, format, skStrTLen(format), args);
}

XQStatus cpr_string_buffer_append_fmtLV(cpr_string_buffer* buf, const XQChar* format, int64_t length,
                                        va_list args) {
  if (!buf || !format) return XQS_INVALID;
  auto room = [buf] { return static_cast<int64_t>((buf->capacity - buf->used) / 4); };
  auto at = [buf] { return buf->data ? static_cast<XQChar*>(buf->data) + buf->used / 4 : nullptr; };
  int64_t written = 0;
  va_list again;
  // The first formatting pass uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  XQStatus st = xqzFormatBuffV(nullptr, format, length, at(), room(), &written, args);
  if (st == XQS_FORMAT_BUFFER_SMALL) {
    // On a short buffer the formatter reports the full length in characters; the extra 4 bytes
    // hold the terminator.
    const uint64_t needed = 4 * static_cast<uint64_t>(written) + 4;
    const uint64_t capacity = grownCapacity(buf->capacity, buf->used + needed, needed);
    st = growTo(buf, capacity);
    if (st == 0) st = xqzFormatBuffV(nullptr, format, length, at(), room(), &written, again);
  }
  va_end(again);
  if (st != 0) return st;
  buf->used += 4 * static_cast<uint64_t>(written);
  terminateText(buf);
  return 0;
}

XQStatus cpr_string_buffer_destroy(cpr_string_buffer* buf) { return cpr_mem_buffer_destroy(buf); }

void* cpr_string_buffer_shallow_destroy(cpr_string_buffer* buf) { return cpr_mem_buffer_shallow_destroy(buf); }

}  // extern "C"
