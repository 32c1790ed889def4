// Names made from fresh UUIDs: UUID texts, temporary-table and function
// names, unique file names.
#include <cstring>

#include "util_pool.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xq/uuid.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolFree;

namespace {

// Makes names that are unique because each carries a fresh UUID from the kernel. utilGetUUID is
// the one source; the other functions take its form without dashes and put a prefix, or a prefix
// and a base name, around it. Returned texts are pool blocks that pass to the caller, while the
// intermediate ones are freed here.
constexpr int64_t kUuidChars = 36;
// The 36 characters less the four dashes. withUuid copies this many without asking for the length,
// so uuidDigits must keep delivering exactly 32.
constexpr int64_t kUuidDigits = 32;

// The UUID's digits (32) into a pool block, or null.
char* uuidDigits(XQPool* pool) {
  char* text = nullptr;
  int64_t length = 0;
  return utilCreateUUIDAsChar(pool, &text, &length) == 0 ? text : nullptr;
}

// The prefix and the UUID's digits in a zero-filled pool block one byte
// longer than the text; null on failure.
char* withUuid(XQPool* pool, const char* prefix) {
  char* uuid = uuidDigits(pool);
  if (!uuid) return nullptr;
  const size_t p = std::strlen(prefix);
  // For the prefix "t" this is 1 + 32 + 1 = 34 bytes. The zero fill supplies the closing NUL,
  // since the copies below do not write one.
  auto* name = static_cast<char*>(poolAlloc(pool, p + kUuidDigits + 1, true));
  if (name) {
    std::memcpy(name, prefix, p);
    std::memcpy(name + p, uuid, kUuidDigits);
  }
  poolFree(pool, uuid);
  return name;
}

}  // namespace

extern "C" {

XQStatus utilGetUUID(XQPool* pool, char** text, int64_t* length, int32_t stripDashes) {
  if (!text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  uint8_t uuid[16];
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  if (XQStatus rc = service<UuidGenerateFn>(h, K_UUID_GENERATE)(h, uuid)) return rc;
  // Holds the characters alone, with no room for a NUL, so it must be walked by its size and not
  // as a terminated string.
  XQChar wide[kUuidChars];
  if (XQStatus rc = xqUuidToStr(uuid, wide)) return rc;
  // Sized for the form with dashes in both cases; the reported length is 32 when they are
  // stripped.
  auto* out = static_cast<char*>(poolAlloc(pool, kUuidChars + 1));
  if (!out) return XQS_NOMEM;
  int64_t n = 0;
  for (XQChar c : wide)
    if (!stripDashes || c != '-') out[n++] = static_cast<char>(c);  // hexadecimal digits and dashes: ASCII
  out[n] = '\0';
  *text = out;
  *length = n;
  return 0;
}

XQStatus utilCreateUUIDAsChar(XQPool* pool, char** text, int64_t* length) { return utilGetUUID(pool, text, length, 1); }

char* utilCreateTemporaryTableName(XQPool* pool) { return withUuid(pool, "t"); }

char* utilCreateTemporaryTableNameWithPrefix(XQPool* pool, const char* prefix) {
  return withUuid(pool, prefix ? prefix : "");
}

XQStatus utilCreateFunctionName(XQPool* pool, const char* base, char** name, int64_t* nameLength, char** uuid,
                                int64_t* uuidLength) {
  if (!name || !nameLength || !uuid || !uuidLength) return XQS_INVALID;
  *name = nullptr;
  *nameLength = 0;
  *uuid = nullptr;
  *uuidLength = 0;
  char* digits = nullptr;
  int64_t digitCount = 0;
  if (utilCreateUUIDAsChar(pool, &digits, &digitCount) != 0) return XQS_NOMEM;
  const char* b = base ? base : "";
  // The 2 stands for the "h" and the "_": 32 digits and the base "fit" give 37. It must change
  // along with the pieces joined below.
  const int64_t length = digitCount + int64_t(std::strlen(b)) + 2;
  char* text = utilConcatStrings(pool, 4, "h", digits, "_", b);
  if (!text) {
    // The outputs are still null at this point, so the digits would otherwise be lost to the
    // caller. On success both blocks are handed over.
    poolFree(pool, digits);
    return XQS_NOMEM;
  }
  *name = text;
  *nameLength = length;
  *uuid = digits;
  *uuidLength = digitCount;
  return 0;
}

char* utilGenerateUniqueNameUnderFolder(XQPool* pool, const char* folder) {
  // Only a name is made; no file is created and the folder is not looked up.
  if (!folder) return withUuid(pool, "/tmp/zovjzcli_");
  char* prefix = utilConcatStrings(pool, 2, folder, "/zovjzcli_");
  if (!prefix) return nullptr;
  char* name = withUuid(pool, prefix);
  poolFree(pool, prefix);
  return name;
}

}  // extern "C"
