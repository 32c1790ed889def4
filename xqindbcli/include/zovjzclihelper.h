// The helper module "zovjzclihelper" as the adapter's modules call it: JDBC
// URLs, password encoding, zlib compression with base64 text, UTF-8 string
// operations, and forwarders to the util library.
//
// Text is UTF-8 unless said otherwise; "pool" is the caller's pool, from
// which results are allocated. Every failing path frees what the operation
// allocated and hands nothing back. 0x803FC002 when a block cannot be
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jzclient.h"
#include "xq/ext.h"
#include "xqejdbcu.h"

// One entry of the connection-key list handed to the JDBC operations; only
// these fields are read.
struct JdbcOptionEntry {
  uint8_t reserved0[16];
  int32_t kind;         // kJdbcOptionText or kJdbcOptionInteger; other kinds are skipped
  int32_t reserved20;
  const char* key;      // NUL-terminated
  uint8_t reserved32[48];
  int32_t integer;      // kind kJdbcOptionInteger
  int32_t reserved84;
  uint8_t reserved88[8];
  const char* text;     // kind kJdbcOptionText, NUL-terminated; null or empty counts as absent
  uint8_t reserved104[136];
};
static_assert(offsetof(JdbcOptionEntry, kind) == 16 && offsetof(JdbcOptionEntry, key) == 24);
static_assert(offsetof(JdbcOptionEntry, integer) == 80 && offsetof(JdbcOptionEntry, text) == 96);
static_assert(sizeof(JdbcOptionEntry) == 240);
inline constexpr int32_t kJdbcOptionInteger = 101;
inline constexpr int32_t kJdbcOptionText = 104;

// The setting a JDBC operation passes to the URL builder when it is given 0
// or less.
inline constexpr int32_t kJdbcDefaultSetting = 20;

struct ZovJzCliHelperExt;

extern "C" {
// Forwarders to the util library: the same arguments and results.
typedef XQStatus (*HelperCreateUUIDFn)(ZovJzCliHelperExt* helper, XQPool* pool, char** text, int64_t* length);
typedef char* (*HelperUniqueNameFn)(ZovJzCliHelperExt* helper, XQPool* pool, const char* folder);
typedef XQStatus (*HelperToCharFn)(XQPool* pool, const XQChar* text, int64_t chars, char** out, int64_t* outLength);
typedef XQStatus (*HelperToXQCharFn)(XQPool* pool, const char* text, int64_t bytes, XQChar** out, int64_t* outChars);
typedef XQStatus (*HelperEnvironmentFn)(XQPool* pool, const XQChar* name, int64_t nameLength, char** value,
                                        int64_t* valueLength);
typedef XQStatus (*HelperDecodeFn)(XQPool* pool, const char* text, char** out, int64_t* outLength, XQJnl* jnl);
typedef XQStatus (*HelperEncodeFn)(XQPool* pool, const char* text, char** out, int64_t* outLength, int32_t method,
                                   XQJnl* jnl);
typedef XQStatus (*HelperEnsureEncodingFn)(XQPool* pool, const char* password, char** out, int64_t* outLength);
typedef char** (*HelperSanitizeFn)(XQPool* pool, const char* name, int64_t* count);

// The JDBC URL from the entries: the credentials of "authenticationDomain"
// through the identity extension "xqident" (0x9ABFE03E when it does not
// load; its failure as it is), else "uid" and "pwd"; then as
// generateJdbcConnectionString2.
typedef XQStatus (*HelperJdbcFn)(ZovJzCliHelperExt* helper, XQPool* pool, const JdbcOptionEntry* entries,
                                 int64_t count, int32_t setting, int32_t selector, char** out, int64_t* outLength,
                                 XQJnl* jnl);
// The JDBC URL of the entries and the user and password (NUL-terminated or
// null) through the builder "xqejdbcu", loaded for the call (0x803FC002 when
// it does not load): NUL-terminated in pool memory with its byte length. A
// builder's sizing answer other than 0x803FC0C9 is returned as it is, 0
// included, with nothing handed back.
typedef XQStatus (*HelperJdbc2Fn)(ZovJzCliHelperExt* helper, XQPool* pool, const JdbcOptionEntry* entries,
                                  int64_t count, int32_t setting, int32_t selector, char** out, int64_t* outLength,
                                  const char* user, const char* password, XQJnl* jnl);
// A NUL-terminated copy of length bytes in a fresh pool block; a null text
// or a length of 0 gives 0 and leaves out untouched; a negative length
// 0x803FC003.
typedef XQStatus (*HelperCopyFn)(XQPool* pool, const char* text, int64_t length, char** out);
// Trims C-locale white space in place from both ends of a NUL-terminated
// text and returns the new start; an empty or null text comes back as it is.
typedef char* (*HelperTrimFn)(char* text);
// The index of the first byte equal to c among the first length bytes, or -1.
typedef int32_t (*HelperIndexOfFn)(const char* text, int32_t length, char c);
// 0 when the text (length bytes, read no further) is one statement on one
// line; else 0x9ABFE05D, written at severity 4 with a flush to the journal
// when one is given.
typedef XQStatus (*HelperCheckScalaFn)(XQJnl* jnl, const char* text, int64_t length);
// zlib through "xqezlib" (loaded per call; 0x803FC002 when it does not load),
// then base64, as NUL-terminated UTF-8 text. The compressed length is not
// handed out: the reader carries the uncompressed length itself.
typedef XQStatus (*HelperCompressEncodeFn)(XQPool* pool, const void* data, int64_t length, char** out,
                                           int64_t* outLength);
// The reverse, into exactly capacity bytes: an invalid base64 character
// gives 0x803FC003; output that does not fit gives the status of "xqezlib".
typedef XQStatus (*HelperDecodeDecompressFn)(XQPool* pool, const char* text, int64_t length, int64_t capacity,
                                             void** out, int64_t* outLength);
// Both texts (NUL-terminated; null counts as empty) in a zero-filled block;
// a text longer than a 32-bit length takes gives 0x803FC003.
typedef XQStatus (*HelperConcatFn)(XQPool* pool, const char* first, const char* second, char** out);
// The decimal text of the value in a zero-filled block.
typedef XQStatus (*HelperIntToTextFn)(XQPool* pool, int32_t value, char** out);
// zlib into exactly capacity bytes; zlib into 1.2 x length + 12 bytes.
typedef XQStatus (*HelperDecompressFn)(XQPool* pool, const void* data, int64_t length, int64_t capacity, void** out,
                                       int64_t* outLength);
typedef XQStatus (*HelperCompressFn)(XQPool* pool, const void* data, int64_t length, void** out,
                                     int64_t* outLength);
// 1 when the pattern occurs in the text, bytes compared after ASCII
// lower-casing (an empty pattern occurs everywhere), else 0.
typedef int32_t (*HelperContainsFn)(const char* text, int64_t length, const char* pattern, int64_t patternLength);
}

struct ZovJzCliHelperExt {
  XQ_EXT_S hdr;
  HelperCreateUUIDFn createUUIDAsChar;                       // 1
  HelperUniqueNameFn generateUniqueNameUnderFolder;          // 2
  HelperJdbcFn generateJdbcConnectionString;                 // 3
  HelperJdbc2Fn generateJdbcConnectionString2;               // 4
  HelperToCharFn transcodeXQCharToChar;                      // 5
  HelperToXQCharFn transcodeCharToXQChar;                    // 6
  HelperCopyFn copyStringToXQMemory;                         // 7
  HelperTrimFn trimSpaces;                                   // 8
  HelperIndexOfFn indexOf;                                   // 9
  HelperEnvironmentFn getEnvironmentVariable;                // 10
  HelperDecodeFn decodeString;                               // 11
  HelperEncodeFn encodeString;                               // 12
  HelperEnsureEncodingFn ensurePasswordEncoding;             // 13
  HelperCheckScalaFn checkScalaCode;                         // 14
  HelperCompressEncodeFn compressAndEncodeString;            // 15
  HelperDecodeDecompressFn decodeAndDecompressString;        // 16
  HelperConcatFn concatUTF8Str;                              // 17
  HelperIntToTextFn intToUTF8Str;                            // 18
  HelperDecompressFn decompressData;                         // 19
  HelperCompressFn compressData;                             // 20
  HelperSanitizeFn sanitizeDatabaseObjectNames;              // 21
  HelperContainsFn existsUTF8SubstringCaseInsen;             // 22
  XQJnl* journal;  // the journal given to the entry
  XQPool* pool;    // "ZOVJZCLIHELPER Pool"
};
static_assert(offsetof(ZovJzCliHelperExt, createUUIDAsChar) == 72);
static_assert(offsetof(ZovJzCliHelperExt, copyStringToXQMemory) == 72 + 6 * 8);
static_assert(offsetof(ZovJzCliHelperExt, checkScalaCode) == 72 + 13 * 8);
static_assert(offsetof(ZovJzCliHelperExt, existsUTF8SubstringCaseInsen) == 72 + 21 * 8);
static_assert(offsetof(ZovJzCliHelperExt, journal) == 248 && sizeof(ZovJzCliHelperExt) == 264);
