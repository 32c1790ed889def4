// The operations of the connection-options module, one file per concern:
// the getters, populate, the table-name builders and the platform code.
#pragma once

#include <string_view>

#include "zovoqacli_dbconopts.h"

namespace dbconopts {

// The alias table's order decides, not the text's: with the password table, "PWD=a;PASSWORD=b"
// gives b. No count is passed, so the table must end in null.
XQStatus getStringOption(const char* text, int64_t length, const char* const* aliases, char** value,
                         int64_t* valueLength, XQPool* pool, char separator);
// A result of 0 cannot tell a missing option from one given as 0, and the caller must set the
// number beforehand because a call without text leaves it alone.
XQStatus getNumericOption(const char* text, int64_t length, const char* const* aliases, int32_t* number,
                          XQPool* pool, char separator);
// Has the same type as getStringOption, so swapping the two in the record's slots would still
// compile.
XQStatus getJdbcStringProperty(const char* text, int64_t length, const char* const* aliases, char** value,
                               int64_t* valueLength, XQPool* pool, char separator);
XQStatus getJdbcNumericProperty(const char* text, int64_t length, const char* const* aliases, int32_t* number,
                                XQPool* pool, char separator);

// Takes no pool argument: opts->pool must be set before the call, and the values live as long as
// that pool.
XQStatus populate(DbConOptsExt* ext, DBConnOpts* opts, const char* text, int64_t length);

XQStatus genFullyQualifiedTableName(XQPool* pool, const char* first, int64_t firstLength, const char* second,
                                    int64_t secondLength, const char* table, int64_t tableLength, char** name,
                                    int64_t* nameLength);
XQStatus genTwoLevelTableName(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                              int64_t nameLength, char** out, int64_t* outLength);
XQStatus genSynapseTableName(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                             int64_t nameLength, char** out, int64_t* outLength);
XQStatus genDatabricksTableName(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                                int64_t nameLength, char** out, int64_t* outLength);
XQStatus genTableName(DbConOptsExt* ext, int32_t platform, DBConnOpts* opts, XQPool* pool, const char* name,
                      int64_t nameLength, char** out, int64_t* outLength);

// Returns a platform code, not a status, so 0 here means unrecognised rather than success.
int32_t getTargetPlatform(DbConOptsExt* ext, const char* engineName, int64_t engineNameLength,
                          const char* optionsText, int64_t optionsLength);

// The text a pointer and a byte length give: empty for null or a length
// of 0 or below.
inline std::string_view textOf(const char* text, int64_t length) {
  // The length is tested before the cast because -1 would become a huge size_t. The view borrows
  // the caller's bytes and need not end in NUL: "PORT=1" with length 4 gives "PORT".
  return text && length > 0 ? std::string_view(text, size_t(length)) : std::string_view();
}

}  // namespace dbconopts
