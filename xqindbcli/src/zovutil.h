// The util library of the in-database adapter and the engine clients: plain
// functions that every adapter module, the engine front end and the Spark
// and SingleStore clients link.
//
// Results come from the pool the caller passes and nowhere else; the caller
// frees them there or by destroying the pool. UTF-8 texts handed back are
// NUL-terminated. Statuses: 0, 0x803FC002 when memory cannot be had, or the
// status of the kernel service that failed. No function writes to a journal
// except utilLogTrace, which writes its one line.
#pragma once

#include <cstdint>

#include "xq/types.h"

extern "C" {

// ---------------------------------------------------------------- transcoding
// Each clears its outputs, makes a converter of the kernel's national-
// language object for UTF-8 (encoding 20), converts and destroys the
// converter. A converter or buffer that cannot be had gives 0x803FC002; a
// conversion that fails (ill-formed input included) frees the buffer and
// returns the converter's status.
//
// XQChar to UTF-8: the UTF-8 result is measured first and placed in a buffer
// of that size + 1, so that any text fits; outLength may be null for
// utilTranscodeXQCharToChar only.
XQStatus utilTranscodeXQCharToCharU8(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                     int64_t* outLength);
XQStatus utilTranscodeXQCharToCharNTS(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                      int64_t* outLength);
XQStatus utilTranscodeXQCharToChar(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                   int64_t* outLength);
// UTF-8 to XQChar: a zero-filled buffer of 4 x bytes + 4 bytes (NTS, whose
// zero fill terminates the result) or 4 x bytes (at least one character);
// the result in characters.
XQStatus utilTranscodeCharToXQCharNTS(XQPool* pool, const char* text, int64_t bytes, XQChar** out,
                                      int64_t* outChars);
XQStatus utilTranscodeCharToXQChar(XQPool* pool, const char* text, int64_t bytes, XQChar** out,
                                   int64_t* outChars);

// ---------------------------------------------------------------- buffers
// A growable buffer is three values the caller keeps: the buffer (pool
// memory, no terminator), the bytes used and the capacity. An append that
// does not fit grows the capacity by ten times its length. A failed growth
// frees the buffer, sets it to null and the used length and capacity to 0,
// and returns 0x803FC002.
XQStatus utilMoveIntoBufferWithLength(XQPool* pool, const void* bytes, int64_t length, char** buffer,
                                      int64_t* used, int64_t* capacity);
// Appends a NUL-terminated text without its NUL (a null text appends nothing).
XQStatus utilMoveIntoBuffer(XQPool* pool, const char* text, char** buffer, int64_t* used, int64_t* capacity);
// Appends the argument: space, name, "=", double quote, value, double quote.
// A null value appends nothing.
XQStatus utilMoveArgument(XQPool* pool, const char* name, const char* value, char** buffer, int64_t* used,
                          int64_t* capacity);
// Appends a list argument: space, name, "=", double quote, the values joined
// by ";", double quote; each value whole. count 0 appends nothing.
XQStatus utilMoveArrayIntoBuffer(XQPool* pool, const char* name, const char* const* values, int64_t count,
                                 char** buffer, int64_t* used, int64_t* capacity);

// Concatenation of count NUL-terminated texts (a null one counts as empty);
// null when it cannot be allocated.
char* utilConcatStrings(XQPool* pool, int32_t count, ...);
// "%d", "%ld" and "%.17g" of the number; null when it cannot be allocated.
char* utilIntToString(XQPool* pool, int32_t value);
char* utilLongToString(XQPool* pool, int64_t value);
char* utilDoubleToString(XQPool* pool, double value);

// ---------------------------------------------------------------- names
// A fresh UUID as 36 upper-case hexadecimal digits and dashes, or as the 32
// digits alone. Failure clears the outputs and returns the status.
XQStatus utilGetUUID(XQPool* pool, char** text, int64_t* length, int32_t stripDashes);
XQStatus utilCreateUUIDAsChar(XQPool* pool, char** text, int64_t* length);
// "t" and 32 digits; the prefix and 32 digits. Null on failure.
char* utilCreateTemporaryTableName(XQPool* pool);
char* utilCreateTemporaryTableNameWithPrefix(XQPool* pool, const char* prefix);
// "h", 32 digits, "_" and the base, with the UUID's digits handed back too.
// Any failure clears the outputs and gives 0x803FC002.
XQStatus utilCreateFunctionName(XQPool* pool, const char* base, char** name, int64_t* nameLength, char** uuid,
                                int64_t* uuidLength);
// The folder, "/zovjzcli_" and 32 digits; without a folder "/tmp/zovjzcli_"
// and 32 digits. Null on failure.
char* utilGenerateUniqueNameUnderFolder(XQPool* pool, const char* folder);

// ---------------------------------------------------------------- splitting
// Token arrays come from the pool with one null entry after the last; the
// tokens are NUL-terminated copies. An array is complete or not returned:
// an allocation failure frees what was made, sets the count to 0 and gives
// null.
//
// Tokens between runs of the separator; a text that begins with a run has a
// null first entry; a trailing run adds none. Null or empty text, or
// separator 0: count 0, null.
char** utilTokenizeString(XQPool* pool, const char* text, char separator, int64_t* count);
// Tokens between single separators; a single or double quote opens a quoted
// part that the same quote closes, in which the separator does not split;
// the quotes stay. An empty token is a null entry. A text that ends inside
// quotes, a null or empty text, or separator 0: count 0, null.
char** utilTokenizeString2(XQPool* pool, const char* text, char separator, int64_t* count);
// Split at every byte of the delimiter set, as strsep does: empty tokens are
// kept. Null or empty text or set: count 0, null.
char** utilSplitString(XQPool* pool, const char* text, const char* delimiters, int64_t* count);
// Occurrences of the byte in a NUL-terminated text (0 for null).
int64_t utilCountChar(const char* text, char c);
// A possibly quoted database.object name as its parts without backquotes:
// one part (object) or two (database, object); more only for an unquoted
// name with several dots.
char** utilSanitizeDatabaseObjectNames(XQPool* pool, const char* name, int64_t* count);

// ---------------------------------------------------------------- Spark properties
// key=value texts from a text of lines ("\n" or "\r\n"): white space cut,
// empty lines and lines beginning "#" skipped; the key ends at the first
// "=" or white space, then white space, one "=", white space, and the rest
// of the line is the value. A null text or count: errno EINVAL and null. An
// allocation failure: errno ENOMEM, nothing left, null. No entries: null
// with count 0.
char** utilParseSparkPropertiesFromString(XQPool* pool, const char* text, int64_t* count);

// ---------------------------------------------------------------- environment
// Read the kernel's name-value store as XQChar text (type 4, size in bytes);
// the caller gives the full name, and a name beginning "OSENV." reads the
// process environment. An empty value counts as not set.
//
// 1 when the value is set (its size in bytes in *size), else 0 and size 0.
int32_t utilIsEnvironmentVariableSet(const XQChar* name, int64_t nameLength, int64_t* size);
// 1 with the value as UTF-8; 0 when it is not set or cannot be read. Not
// set, or no memory for the read: the outputs are left as they are; a failed
// read or conversion clears them.
int32_t utilGetEnvironmentVariable(XQPool* pool, const XQChar* name, int64_t nameLength, char** value,
                                   int64_t* valueLength);
// 0 with the value as UTF-8, or with null and 0 when it is not set; else the
// status of the failed read or conversion.
XQStatus utilGetEnvironmentVariable2(XQPool* pool, const XQChar* name, int64_t nameLength, char** value,
                                     int64_t* valueLength);

// ---------------------------------------------------------------- passwords
// Through the kernel extension "xqsecure", loaded for the call with the
// given journal and released after it. When it cannot be loaded the status
// is 0x803FC009 (the service is not available). A null text gives 0 and
// null outputs.
inline constexpr XQStatus kUtilSecureNotLoaded = 0x803FC009;
XQStatus utilZOVEncoderDecoder(XQPool* pool, const char* text, int32_t decode, int32_t method, char** out,
                               int64_t* outLength, XQJnl* jnl);
XQStatus utilDecodeString(XQPool* pool, const char* text, char** out, int64_t* outLength, XQJnl* jnl);
XQStatus utilEncodeString(XQPool* pool, const char* text, char** out, int64_t* outLength, int32_t method,
                          XQJnl* jnl);
// The password in encoded form: a password whose decoding differs from it
// is encoded already and comes back as that very text; a plain one is
// encoded with method 11. A null password gives 0 and leaves the outputs.
inline constexpr int32_t kUtilPasswordMethod = 11;
XQStatus utilEnsurePasswordEncoding(XQPool* pool, const char* password, char** out, int64_t* outLength);

// ---------------------------------------------------------------- properties
// A new text with name=value set in a ";"-separated property text: the
// value of the first entry whose key (white space cut) equals the name
// without regard to case is replaced; otherwise name=value is appended. The
// result ends with ";". The input is neither changed nor freed. Null for a
// null text, name, value or pool, or when the result cannot be allocated.
char* utilReplaceProperty(const char* text, int64_t textLength, const char* name, const char* value,
                          XQPool* pool);

// ---------------------------------------------------------------- trace
// Writes "[source:line] message" at severity 0 to the journal, the message
// rendered from the XQChar format and the inserts through the journal. Its
// temporaries come from the process heap. A step that fails writes nothing
// and reports nothing.
void utilLogTrace(XQJnl* jnl, const char* source, const char* line, const XQChar* format, int64_t formatLength,
                  ...);

}  // extern "C"
