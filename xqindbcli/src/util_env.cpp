// Environment variables and options read as XQChar text from the kernel's
// name-value store.
#include "util_pool.h"
#include "xq/status.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolFree;

namespace {

// The store's answer for the value: its size in bytes when buffer is null,
// or the value itself into buffer of *size bytes.
XQStatus readText(const XQChar* name, int64_t nameLength, void* buffer, size_t* size) {
  XQHndlp h = Exported_XQHandle;
  if (!h || !name) return XQS_UNAVAILABLE;
  return service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, name, nameLength, NV_TEXT, buffer, size);
}

// The size in bytes of a set value, 0 when the store has none (or an empty one).
size_t valueSize(const XQChar* name, int64_t nameLength) {
  size_t size = 0;
  const XQStatus rc = readText(name, nameLength, nullptr, &size);
  return rc == 0 || rc == XQS_BUFFER_SMALL ? size : 0;
}

// Reads the value of size bytes into a new pool block and converts it to
// UTF-8; the block is freed either way.
XQStatus readValue(XQPool* pool, const XQChar* name, int64_t nameLength, void* block, size_t size, char** value,
                   int64_t* valueLength) {
  XQStatus rc = readText(name, nameLength, block, &size);
  if (rc == 0) rc = utilTranscodeXQCharToChar(pool, static_cast<XQChar*>(block), int64_t(size / sizeof(XQChar)),
                                              value, valueLength);
  poolFree(pool, block);
  return rc;
}

}  // namespace

extern "C" {

int32_t utilIsEnvironmentVariableSet(const XQChar* name, int64_t nameLength, int64_t* size) {
  const size_t n = valueSize(name, nameLength);
  if (size) *size = int64_t(n);
  return n != 0 ? 1 : 0;
}

int32_t utilGetEnvironmentVariable(XQPool* pool, const XQChar* name, int64_t nameLength, char** value,
                                   int64_t* valueLength) {
  if (!value || !valueLength) return 0;
  const size_t size = valueSize(name, nameLength);
  if (size == 0) return 0;
  void* block = poolAlloc(pool, size);
  if (!block) return 0;
  char* text = nullptr;
  int64_t length = 0;
  if (readValue(pool, name, nameLength, block, size, &text, &length) != 0) {
    *value = nullptr;
    *valueLength = 0;
    return 0;
  }
  *value = text;
  *valueLength = length;
  return 1;
}

XQStatus utilGetEnvironmentVariable2(XQPool* pool, const XQChar* name, int64_t nameLength, char** value,
                                     int64_t* valueLength) {
  if (!value || !valueLength) return XQS_INVALID;
  *value = nullptr;
  *valueLength = 0;
  const size_t size = valueSize(name, nameLength);
  if (size == 0) return 0;
  void* block = poolAlloc(pool, size, true);
  if (!block) return XQS_NOMEM;
  return readValue(pool, name, nameLength, block, size, value, valueLength);
}

}  // extern "C"
