// Growable argument buffers, concatenation and number texts.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util_pool.h"
#include "xq/status.h"
#include "zovutil.h"

using zovutil::poolAlloc;
using zovutil::poolFree;

namespace {

// "%d" and kin into a pool block of the measured length + 1.
template <class T>
char* formatNumber(XQPool* pool, const char* format, T value) {
  // The first pass only measures: -120 gives 4, so the block gets 5 bytes. A negative result is a
  // formatting error and yields null.
  const int n = std::snprintf(nullptr, 0, format, value);
  if (n < 0) return nullptr;
  auto* text = static_cast<char*>(poolAlloc(pool, size_t(n) + 1));
  if (text) std::snprintf(text, size_t(n) + 1, format, value);
  return text;
}

}  // namespace

extern "C" {

// Appends raw bytes to a buffer described by three values that must travel together: the block,
// the bytes in use and the bytes allocated. No NUL is written, so the used count is the only mark
// of the end.
XQStatus utilMoveIntoBufferWithLength(XQPool* pool, const void* bytes, int64_t length, char** buffer,
                                      int64_t* used, int64_t* capacity) {
  if (!buffer || !used || !capacity || length < 0 || (length > 0 && !bytes)) return XQS_INVALID;
  if (length == 0) return 0;
  if (*used + length > *capacity) {
    // Dividing instead of multiplying keeps the test itself from overflowing, and guarantees that
    // the sum below fits in an int64_t.
    if (length > (INT64_MAX - *capacity) / 10) return XQS_NOMEM;
    // Growth is ten times the new piece, so similar appends seldom reallocate: from an empty
    // buffer a 3-byte piece gives 30 bytes, ten such pieces fit, and the eleventh grows it to 60.
    const int64_t grown = *capacity + 10 * length;
    void* moved = zovutil::poolRealloc(pool, *buffer, size_t(grown));
    if (!moved) {
      // What was appended is lost with the buffer; the three values describe
      // an empty buffer again, so a later append cannot write through null.
      poolFree(pool, *buffer);
      *buffer = nullptr;
      *used = 0;
      *capacity = 0;
      return XQS_NOMEM;
    }
    *buffer = static_cast<char*>(moved);
    *capacity = grown;
  }
  std::memcpy(*buffer + *used, bytes, size_t(length));
  *used += length;
  return 0;
}

XQStatus utilMoveIntoBuffer(XQPool* pool, const char* text, char** buffer, int64_t* used, int64_t* capacity) {
  // Null counts as nothing to add, not as an error; utilMoveArrayIntoBuffer relies on this for
  // null entries.
  if (!text) return 0;
  return utilMoveIntoBufferWithLength(pool, text, int64_t(std::strlen(text)), buffer, used, capacity);
}

XQStatus utilMoveArgument(XQPool* pool, const char* name, const char* value, char** buffer, int64_t* used,
                          int64_t* capacity) {
  if (!value) return 0;
  if (!name) return XQS_INVALID;
  // The 4 covers the space, the equals sign and two quotes: name a with value xy needs 1 + 2 + 4 =
  // 7 bytes. The extra byte allocated below holds snprintf's NUL, which is not appended.
  const size_t size = std::strlen(name) + std::strlen(value) + 4;
  auto* argument = static_cast<char*>(poolAlloc(pool, size + 1));
  if (!argument) return XQS_NOMEM;
  std::snprintf(argument, size + 1, " %s=\"%s\"", name, value);
  const XQStatus rc = utilMoveIntoBufferWithLength(pool, argument, int64_t(size), buffer, used, capacity);
  poolFree(pool, argument);
  return rc;
}

XQStatus utilMoveArrayIntoBuffer(XQPool* pool, const char* name, const char* const* values, int64_t count,
                                 char** buffer, int64_t* used, int64_t* capacity) {
  // Tested before the pointers, so an empty array may come with null values and adds not even the
  // name.
  if (count <= 0) return 0;
  if (!name || !values) return XQS_INVALID;
  XQStatus rc = utilMoveIntoBufferWithLength(pool, " ", 1, buffer, used, capacity);
  if (!rc) rc = utilMoveIntoBuffer(pool, name, buffer, used, capacity);
  if (!rc) rc = utilMoveIntoBufferWithLength(pool, "=\"", 2, buffer, used, capacity);
  for (int64_t i = 0; i < count && !rc; ++i) {
    rc = utilMoveIntoBuffer(pool, values[i], buffer, used, capacity);
    // A separator goes between entries but not after the last. A null entry keeps its place: a,
    // null, b gives "a;;b".
    if (!rc && i + 1 < count) rc = utilMoveIntoBufferWithLength(pool, ";", 1, buffer, used, capacity);
  }
  if (!rc) rc = utilMoveIntoBufferWithLength(pool, "\"", 1, buffer, used, capacity);
  return rc;
}

// Walks the arguments twice, once to measure and once to copy, so the list has to be restarted in
// between. The caller must pass exactly count pointers to char; null ones are skipped.
char* utilConcatStrings(XQPool* pool, int32_t count, ...) {
  if (count < 0) return nullptr;
  va_list ap;
  va_start(ap, count);
  size_t total = 0;
  for (int32_t i = 0; i < count; ++i)
    if (const char* s = va_arg(ap, const char*)) total += std::strlen(s);
  va_end(ap);
  auto* text = static_cast<char*>(poolAlloc(pool, total + 1));
  if (!text) return nullptr;
  size_t at = 0;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    if (const char* s = va_arg(ap, const char*)) {
      const size_t n = std::strlen(s);
      std::memcpy(text + at, s, n);
      at += n;
    }
  }
  va_end(ap);
  text[at] = '\0';
  return text;
}

char* utilIntToString(XQPool* pool, int32_t value) { return formatNumber(pool, "%d", value); }

char* utilLongToString(XQPool* pool, int64_t value) { return formatNumber(pool, "%ld", static_cast<long>(value)); }

// Seventeen significant digits are enough to read the same double back, at the price of texts such
// as 0.10000000000000001 for 0.1.
char* utilDoubleToString(XQPool* pool, double value) { return formatNumber(pool, "%.17g", value); }

}  // extern "C"
