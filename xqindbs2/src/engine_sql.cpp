// The engine utilities' SQL names in back-tick quotes and the select texts
// built from them.
#include <cstdio>
#include <cstring>

#include "util_pool.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"
#include "zovjzutilities.h"

namespace {

constexpr XQStatus kIllFormedName = 0x9AFFD874;
constexpr XQStatus kNotEscaped = 0x9AFFD875;
constexpr XQStatus kNoRoom = 0x9AFFD876;
constexpr XQStatus kNoMemoryForStatement = 0x9AFFD889;
constexpr int64_t kEscapedNameBytes = 1024;

// The caller's format takes the two escaped names and nothing else: exactly
// two "%.*s", each right between back-ticks, and no other conversion but
// "%%". So a name can neither leave its quotes nor feed another conversion.
bool isSelectFormat(const char* format) {
  if (!format) return false;
  int names = 0;
  for (const char* at = format; *at; ++at) {
    if (*at != '%') continue;
    if (at[1] == '%') {
      ++at;
      continue;
    }
    if (std::strncmp(at, "%.*s", 4) != 0 || at == format || at[-1] != '`' || at[4] != '`') return false;
    ++names;
    at += 3;
  }
  return names == 2;
}

}  // namespace

extern "C" {

XQStatus utilEscapeNameWithBackTicks(const char* name, int64_t length, char* out, int64_t capacity,
                                     int64_t* outLength) {
  if (outLength) *outLength = 0;
  if (!name || length <= 0) {
    if (out && capacity > 0) out[0] = '\0';
    return 0;
  }
  // A NUL inside the name would cut it wherever it is later read as text.
  if (xqzsu8ValidChars(name, length, nullptr) != 0 || std::memchr(name, '\0', size_t(length)))
    return kIllFormedName;
  if (!out || capacity <= 0) return kNoRoom;
  int64_t written = 0;
  const XQStatus rc = xqzsu8Tranword(name, length, "``", 2, "`", 1, out, capacity - 1, &written);
  if (rc != 0 || written < 0 || written > capacity - 1) {
    out[0] = '\0';
    return rc == XQS_UTF8_TARGET_SMALL ? kNoRoom : kNotEscaped;
  }
  out[written] = '\0';
  if (outLength) *outLength = written;
  return 0;
}

XQStatus utilBuildSQLSelectStatement(const char* first, int64_t firstLength, const char* second,
                                     int64_t secondLength, const char* format, int64_t extraLength, XQPool* pool,
                                     char** statement) {
  if (!statement) return kNoRoom;
  *statement = nullptr;
  if (!isSelectFormat(format)) return kNotEscaped;
  char secondName[kEscapedNameBytes], firstName[kEscapedNameBytes];
  int64_t secondBytes = 0, firstBytes = 0;
  if (XQStatus rc = utilEscapeNameWithBackTicks(second, secondLength, secondName, kEscapedNameBytes, &secondBytes))
    return rc;
  if (XQStatus rc = utilEscapeNameWithBackTicks(first, firstLength, firstName, kEscapedNameBytes, &firstBytes))
    return rc;
  if (extraLength < 0 || extraLength > INT32_MAX) return kNoRoom;
  const int64_t room = extraLength + secondBytes + firstBytes;
  auto* text = static_cast<char*>(zovutil::poolAlloc(pool, size_t(room) + 1));
  if (!text) return kNoMemoryForStatement;
  // At most room - 1 characters; a statement that does not fit is refused,
  // since a cut one may do something else (a condition lost).
  const int n = std::snprintf(text, size_t(room), format, int(secondBytes), secondName, int(firstBytes), firstName);
  if (n < 0 || n > room - 1) {
    zovutil::poolFree(pool, text);
    return kNoRoom;
  }
  text[n] = '\0';
  *statement = text;
  return 0;
}

}  // extern "C"
