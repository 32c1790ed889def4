// JSON string escaping of XQChar text and UTF-8 bytes, by the portable
// string runtime's escaper, whose escapes are those the operations promise.
#include "cpr/cpr.h"
#include "xq/status.h"
#include "xqcjson.h"

namespace cjson {

int needsEscapeXQ(XQCJsonExt*, const XQChar* text, int64_t count) { return cpr_json_needs_escape_xq(text, count); }
int needsEscapeU8(XQCJsonExt*, const char* bytes, int64_t count) { return cpr_json_needs_escape_u8(bytes, count); }

XQStatus escapeStringXQ(XQCJsonExt*, XQPool* pool, const XQChar* text, int64_t count, XQChar** out,
                        int64_t* outCount) {
  return cpr_json_escape_xq(pool, text, count, out, outCount);
}

XQStatus escapeStringU8(XQCJsonExt*, XQPool* pool, const char* bytes, int64_t count, char** out, int64_t* outCount) {
  return cpr_json_escape_u8(pool, bytes, count, out, outCount);
}

}  // namespace cjson
