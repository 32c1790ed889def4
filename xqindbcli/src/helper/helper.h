// The helper module's own operations, one file per concern: the JDBC URLs,
// compression, and the text operations.
#pragma once

#include "zovjzclihelper.h"

namespace helper {

// Declares operations that build JDBC connection strings, compress data and handle text. Those
// that produce a block take the pool it should come from, return a status and deliver the result
// through out pointers. The simple text operations take no pool and return their answer directly.
XQStatus generateJdbcConnectionString(ZovJzCliHelperExt* helper, XQPool* pool, const JdbcOptionEntry* entries,
                                      int64_t count, int32_t setting, int32_t selector, char** out,
                                      int64_t* outLength, XQJnl* jnl);
XQStatus generateJdbcConnectionString2(ZovJzCliHelperExt* helper, XQPool* pool, const JdbcOptionEntry* entries,
                                       int64_t count, int32_t setting, int32_t selector, char** out,
                                       int64_t* outLength, const char* user, const char* password, XQJnl* jnl);

XQStatus compressData(XQPool* pool, const void* data, int64_t length, void** out, int64_t* outLength);
// The caller must know the decompressed size or an upper bound for it, since capacity fixes the
// size of the output block.
XQStatus decompressData(XQPool* pool, const void* data, int64_t length, int64_t capacity, void** out,
                        int64_t* outLength);
XQStatus compressAndEncodeString(XQPool* pool, const void* data, int64_t length, char** out, int64_t* outLength);
// Reverses compressAndEncodeString; the capacity is the original data length, which the text
// itself does not carry.
XQStatus decodeAndDecompressString(XQPool* pool, const char* text, int64_t length, int64_t capacity, void** out,
                                   int64_t* outLength);

XQStatus checkScalaCode(XQJnl* jnl, const char* text, int64_t length);
// Success may still leave a null result, which building a session treats as having no name.
XQStatus copyStringToXQMemory(XQPool* pool, const char* text, int64_t length, char** out);
char* trimSpaces(char* text);
int32_t indexOf(const char* text, int32_t length, char c);
int32_t existsUTF8SubstringCaseInsen(const char* text, int64_t length, const char* pattern, int64_t patternLength);
XQStatus concatUTF8Str(XQPool* pool, const char* first, const char* second, char** out);
XQStatus intToUTF8Str(XQPool* pool, int32_t value, char** out);

}  // namespace helper
