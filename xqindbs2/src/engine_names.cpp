// The engine utilities' UUID texts and temporary-table names.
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

}  // extern "C"
