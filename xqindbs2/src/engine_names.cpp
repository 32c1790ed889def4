// The engine utilities' UUID texts, unique names, checksums and names taken
// out of function names.
#include <cstring>

#include "util_pool.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xq/uuid.h"
#include "zovjzutilities.h"

using namespace xq;

namespace {

constexpr int64_t kUuidChars = 36;
constexpr int64_t kUuidDigits = 32;
constexpr XQStatus kNoUnderscorePart = 0x9AFFD87F;
constexpr XQStatus kNoSemicolonPart = 0x9AFFD96A;
constexpr XQStatus kNoMemoryForName = 0x9AFFD8AC;

// v = 1; for each byte v = (v + 1) x b, brought back mod 99991 once above
// 10^13; the checksum is (v mod 1999999973) + 1.
uint64_t checksum(const uint8_t* bytes, size_t length) {
  uint64_t v = 1;
  for (size_t i = 0; i < length; ++i) {
    v = (v + 1) * bytes[i];
    if (v > 10000000000000ull) v %= 99991;
  }
  return v % 1999999973ull + 1;
}

// The text after the first separator of a function name, as a pool copy.
XQStatus partAfter(XQPool* pool, const char* function, char separator, XQStatus missing, int32_t* position,
                   char** name, int64_t* length) {
  if (name) *name = nullptr;
  if (length) *length = 0;
  const char* at = function ? std::strchr(function, separator) : nullptr;
  if (!at || !at[1] || !name) return missing;
  const size_t n = std::strlen(at + 1);
  char* copy = zovutil::poolCopy(pool, at + 1, n);
  if (!copy) return kNoMemoryForName;
  if (position) *position = int32_t(at - function);
  *name = copy;
  if (length) *length = int64_t(n);
  return 0;
}

}  // namespace

extern "C" {

XQStatus utilGetUUID(XQPool* pool, char** text, int64_t* length, int32_t strip) {
  if (!text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  uint8_t uuid[16];
  if (XQStatus rc = service<UuidGenerateFn>(h, K_UUID_GENERATE)(h, uuid)) return rc;
  XQChar wide[kUuidChars];
  if (XQStatus rc = xqUuidToStr(uuid, wide)) return rc;
  char* out = nullptr;
  int64_t n = 0;
  if (XQStatus rc = utilTranscodeXQCharToChar(pool, wide, kUuidChars, &out, &n)) return rc;
  // The strip flag is a byte wide.
  if ((strip & 0xFF) != 0) {
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i)
      if (out[i] != '-') out[kept++] = out[i];
    out[kept] = '\0';
    n = kept;
  }
  *text = out;
  *length = n;
  return 0;
}

char* utilCreateTemporaryTableName(XQPool* pool) {
  char* digits = nullptr;
  int64_t n = 0;
  if (utilGetUUID(pool, &digits, &n, 1) != 0) return nullptr;
  auto* name = static_cast<char*>(zovutil::poolAlloc(pool, size_t(kUuidDigits) + 2));
  if (name) {
    name[0] = 't';
    std::memcpy(name + 1, digits, size_t(kUuidDigits));
    name[kUuidDigits + 1] = '\0';
  }
  zovutil::poolFree(pool, digits);
  return name;
}

uint32_t utilGenerateCheckSum(const uint8_t* bytes, uint8_t length) {
  if (!bytes && length > 0) return 0;
  return uint32_t(checksum(bytes, length));
}

uint64_t utilGetChecksumForName(const char* name) {
  if (!name) return 0;
  return checksum(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
}

char* utilGenerateUniqueFileNameInFolder(XQPool* pool, const char* folder, int64_t folderLength,
                                         const char* extension, int64_t extensionLength) {
  if (folderLength < 0 || (!folder && folderLength > 0)) return nullptr;
  if (extensionLength < 0 || !extension) extensionLength = 0;
  char* digits = nullptr;
  int64_t n = 0;
  if (utilGetUUID(pool, &digits, &n, 1) != 0) return nullptr;
  auto* path = static_cast<char*>(zovutil::poolAlloc(pool, size_t(folderLength + n + extensionLength + 2)));
  if (path) {
    char* at = path;
    if (folderLength) std::memcpy(at, folder, size_t(folderLength));
    at += folderLength;
    *at++ = '/';
    std::memcpy(at, digits, size_t(n));
    at += n;
    if (extensionLength) std::memcpy(at, extension, size_t(extensionLength));
    at[extensionLength] = '\0';
  }
  zovutil::poolFree(pool, digits);
  return path;
}

char* utilCreateUniqueName(XQPool* pool, const char* prefix) {
  char* digits = nullptr;
  int64_t n = 0;
  if (utilGetUUID(pool, &digits, &n, 1) != 0) return nullptr;
  if (!prefix || !*prefix) return digits;
  const size_t p = std::strlen(prefix);
  auto* name = static_cast<char*>(zovutil::poolAlloc(pool, p + size_t(n) + 1));
  if (name) {
    std::memcpy(name, prefix, p);
    std::memcpy(name + p, digits, size_t(n) + 1);
  }
  zovutil::poolFree(pool, digits);
  return name;
}

int32_t utilStrIndexOf(const char* text, char c) {
  const char* hit = text ? std::strchr(text, c) : nullptr;
  return hit && c != '\0' ? int32_t(hit - text) : -1;
}

XQStatus utilGetDatabaseNameFromFunctionName(XQPool* pool, const char* function, char** name, int64_t* length) {
  return partAfter(pool, function, '_', kNoUnderscorePart, nullptr, name, length);
}

XQStatus utilGetMetaFileNameFromFunctionName(XQPool* pool, const char* function, int32_t* separator, char** name,
                                             int64_t* length) {
  return partAfter(pool, function, ';', kNoSemicolonPart, separator, name, length);
}

}  // extern "C"
