// The engine utilities that the metadata-object module exports: text
// helpers over NUL-terminated UTF-8, transcoding between UTF-8 and XQChar
// text, the session encoding, locale look-up, growable buffers, and UUID
// names.
//
// Functions that allocate take the kernel pool their result comes from; the
// caller frees it there. Statuses: 0, 0x803FC002 when memory cannot be had,
// 0x9AFFD905 for a locale name that is missing, too long or unknown, or a
// transcoder's status as it comes.
//
// Five names are also names of the in-database adapter's util library, whose
// builds behave differently; the module exports these builds, and the rest
// of the util library that it links calls them:
// utilTranscodeXQCharToChar, utilMoveIntoBufferWithLength, utilMoveArgument,
// utilGetUUID and utilCreateTemporaryTableName.
#pragma once

#include <cstdint>

#include "xq/types.h"

struct XQTranscoder;

extern "C" {

// The session's encoding id: the kernel option "XQNLS.LQX_SESSION_CEI", or
// 20 (UTF-8) when it cannot be read.
XQ_EXPORT int32_t utilGetZOVSessionCEI(void);

// A counted string "n:text". With n above 0: the n bytes after the ":", when
// the text holds them before its terminator; *end = the position after
// them. With n of 0 or less: the bytes after the ":" up to the next space or
// the terminator, at least one. Without a ":" right after the number the
// text is taken from position 0. Null (and both outputs 0) for a null text,
// no number, or too few bytes. The result points into the text.
XQ_EXPORT char* utilGetString(char* text, int32_t* length, int32_t* end);
// The distance from start to the first byte c, or -1 when a NUL or a newline
// comes first.
XQ_EXPORT int32_t utilIndexOf(const char* text, int32_t start, char c);
// The distance from start to the first byte c among the first length bytes
// (NUL bytes do not stop it); -1 when start is not below length or c is absent.
XQ_EXPORT int32_t utilIndexOfByLength(const char* text, int32_t length, int32_t start, char c);
// 1 when all length bytes are spaces (also for length 0), else 0.
XQ_EXPORT int32_t utilIsFilledWithSpaces(const char* bytes, int32_t length);
// Upper-cases every byte in place through the C library's case table.
XQ_EXPORT void utilToUpper(char* text);
// A terminated copy of length bytes (0: the text's own length) from the pool,
// or from malloc when no pool is given; null for a null text.
XQ_EXPORT char* utilDupString(const char* text, int64_t length, XQPool* pool);
// A terminated pool copy of length bytes; null for a null text or length 0.
XQ_EXPORT char* utilDuplicateString(XQPool* pool, const char* text, int64_t length);
// A pool copy of the NUL-terminated text; null for null.
XQ_EXPORT char* utilCopyCharToXQMemory(const char* text, XQPool* pool);
// Removes every byte c from *text in place; the number removed.
XQ_EXPORT int32_t utilStripCharacter(char** text, char c);

// XQChar text to NUL-terminated UTF-8 in a buffer of 4 x chars + 1 bytes,
// through a transcoder made for the call; outLength may be null. When the
// kernel makes no transcoder: 0x803FC009.
XQ_EXPORT XQStatus utilTranscodeXQCharToChar(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                             int64_t* outLength);
// UTF-8 bytes to NUL-terminated XQChar text in a buffer of 4 x bytes + 4
// bytes; null on failure.
XQ_EXPORT XQChar* utilCopyCharToXQChar(const char* text, int64_t bytes, XQPool* pool);
// With the caller's transcoder: UTF-8 to XQChar text in a zero-filled buffer
// of 4 x bytes (the length in characters), and XQChar text to NUL-terminated
// UTF-8 in a buffer of 4 x chars + 1 bytes (outBytes may be null).
XQ_EXPORT XQStatus utilTranscodeUTF8ToXQChar(XQPool* pool, XQTranscoder* tp, const char* text, int64_t bytes,
                                             XQChar** out, int64_t* outChars);
XQ_EXPORT XQStatus utilTranscodeXQCharToUTF8(XQPool* pool, XQTranscoder* tp, const XQChar* text, int64_t chars,
                                             char** out, int64_t* outBytes);
// The most bytes a character takes in the encoding; 1 when the kernel does
// not describe it.
XQ_EXPORT int32_t utilGetMaxBytesPerCharacter(int32_t encoding);
// The kernel's locale of the UTF-8 name (at most 60 characters), which the
// caller releases through its destroy word; 0x9AFFD905 otherwise.
XQ_EXPORT XQStatus utilGetLocaleHandle(const char* name, int64_t length, XQLocale** locale);

// Growable buffers: the buffer (pool memory, no terminator), the bytes used
// and the capacity. An append that does not leave a byte free grows the
// buffer to exactly used + length + 1024 bytes, so that a caller can always
// terminate the text. A failed growth frees the buffer, sets it to null and
// the used length and capacity to 0, and returns 0x803FC002.
XQ_EXPORT XQStatus utilMoveIntoBufferWithLength(XQPool* pool, const void* data, int64_t length, char** buffer,
                                                int64_t* used, int64_t* capacity);
// Appends space, name, "=", the value in double quotes, cut to 1023 bytes in
// all; a null value appends nothing.
XQ_EXPORT XQStatus utilMoveArgument(XQPool* pool, const char* name, const char* value, char** buffer,
                                    int64_t* used, int64_t* capacity);

// A fresh UUID as 36 upper-case hexadecimal digits and dashes, or as the 32
// digits alone when the low byte of strip is not zero; on failure null, 0 and
// the status. "t" and the 32 digits (33 characters), or null.
XQ_EXPORT XQStatus utilGetUUID(XQPool* pool, char** text, int64_t* length, int32_t strip);
XQ_EXPORT char* utilCreateTemporaryTableName(XQPool* pool);

}  // extern "C"

// ---------------------------------------------------------------------------
// Engine settings, configuration files, journals, loggers, files and names.
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "xq/kernel.h"

// The engine's settings, owned by the caller; texts come from its pool.
struct JzEngineSettings {
  XQPool* pool;
  XQJnl* journal;
  void* journalStream;
  XQLogger* logger;
  char* homeFolder;
  char* logConfigFile;
  int64_t maximumMemory;
  char* databaseHost;
  int32_t databasePort;
  int32_t reserved0;
  char* databaseUser;
  char* databasePassword;
  char* databaseName;
  int32_t nodeRole;  // 0 none, 1 master, 2 aggregator, 3 leaf
  int32_t reserved1;
  xq::XQLogConfigBlock logConfig;  // the log configuration path as XQChar text and its length
  uint8_t useMappedOutput;
  // 1 while the journal is the kernel's default journal, which a failed
  // creation of the standard-output journal stored: never destroyed here.
  uint8_t journalIsDefault;
  uint8_t reserved2[6];
};
static_assert(offsetof(JzEngineSettings, journalStream) == 16 && offsetof(JzEngineSettings, homeFolder) == 32);
static_assert(offsetof(JzEngineSettings, maximumMemory) == 48 && offsetof(JzEngineSettings, databasePort) == 64);
static_assert(offsetof(JzEngineSettings, databasePassword) == 80 && offsetof(JzEngineSettings, nodeRole) == 96);
static_assert(offsetof(JzEngineSettings, logConfig) == 104 && offsetof(JzEngineSettings, useMappedOutput) == 200);
static_assert(offsetof(JzEngineSettings, journalIsDefault) == 201 && sizeof(JzEngineSettings) == 208);

// The engine's SingleStore service settings, owned by the caller.
struct JzS2Settings {
  XQPool* pool;
  char* bindAddress;
  int32_t port;
  int32_t reserved;
  char* sslCa;
  char* sslCert;
  char* sslKey;
  char* sslCapath;
  char* sslCipher;
};
static_assert(offsetof(JzS2Settings, port) == 16 && offsetof(JzS2Settings, sslCa) == 24);
static_assert(offsetof(JzS2Settings, sslCipher) == 56 && sizeof(JzS2Settings) == 64);

// What a caller prepares before a guarded kernel call whose handler is
// utilExceptionHandler: the handler resumes at the recovery point, which the
// caller set with sigsetjmp (signal mask saved).
struct JzExceptionGuard {
  XQLogger* logger;
  sigjmp_buf recovery;
  uint64_t exceptionNumber;
  uint32_t exceptionCode;
  char text[4096];
  int64_t textLength;
};
static_assert(sizeof(sigjmp_buf) == 200);
static_assert(offsetof(JzExceptionGuard, recovery) == 8 && offsetof(JzExceptionGuard, exceptionNumber) == 208);
static_assert(offsetof(JzExceptionGuard, exceptionCode) == 216 && offsetof(JzExceptionGuard, text) == 220);
static_assert(offsetof(JzExceptionGuard, textLength) == 4320 && sizeof(JzExceptionGuard) == 4328);

// A journal's text callback context: the string object that collects the
// messages and the string service that makes string objects.
struct XQStringObj;
struct XQStringExt;
struct JzJournalBufferContext {
  XQStringObj* target;
  XQStringExt* strings;
};

extern "C" {

// Configuration files: key=value lines of at most 1023 bytes; a longer line
// is skipped whole. Comments begin with "#", "-" or "/"; keys are compared in
// lower case, values keep their case.
XQ_EXPORT char* utilFindKeyToken(char* line);
XQ_EXPORT char* utilFindValueToken(char* line);
XQ_EXPORT char* utilTrimSpaces(char* text);
XQ_EXPORT void utilToLower(char* text);
// A decimal number with optional sign, surrounded by white space: 0 in the
// status and the value; 0x803FC003 for an empty text, 0x9AFFD90B otherwise.
XQ_EXPORT int64_t utilStringToLong(const char* text, XQStatus* status);
// Reads ZOV_JZ_CONFIG_FILE, else conf/zovjz.cfg in the current folder, and
// applies the defaults; notes go to the settings' journal, each flushed.
XQ_EXPORT void utilLoadJZConfigurationFile(JzEngineSettings* settings);
// Reads ZOV_JZ_S2_CONFIG_FILE: 0x803FC003, 0x9AFFD993, 0x9AFFD994,
// 0x9AFFD90B (bad port) or 0x9AFFD995 (no bind address or port).
XQ_EXPORT XQStatus utilLoadSinglestoreConfigurationFile(JzS2Settings* settings);

// Checksums, UUID names and paths.
XQ_EXPORT uint32_t utilGenerateCheckSum(const uint8_t* bytes, uint8_t length);
XQ_EXPORT uint64_t utilGetChecksumForName(const char* name);
XQ_EXPORT char* utilGenerateUniqueFileNameInFolder(XQPool* pool, const char* folder, int64_t folderLength,
                                                   const char* extension, int64_t extensionLength);
XQ_EXPORT char* utilCreateUniqueName(XQPool* pool, const char* prefix);
XQ_EXPORT char* utilCreateFilePath(XQPool* pool, const char* folder, const char* name, const char* extension);
XQ_EXPORT XQStatus utilCreateXQFilePathFromChar(XQPool* pool, const char* folder, const char* name, XQChar** out,
                                                int64_t* outLength);
// The running program's folder, in a buffer of the calling thread; null when
// it cannot be had.
XQ_EXPORT const char* utilGetExecutableFileBaseDirectory(void);

// Files. A regular file only: anything else is not read (0x9AFFD969).
XQ_EXPORT XQStatus utilReadFileIntoBuffer(XQPool* pool, const char* path, char** buffer, int64_t* length,
                                          uint8_t terminate);
XQ_EXPORT int64_t utilGetFDSize(int fd);
// The process id and a newline, replacing what the file held; 0x9AFFD974
// when it is not written (a path of 4096 bytes or more is refused).
XQ_EXPORT XQStatus utilWriteProcessID(const char* path);
XQ_EXPORT XQStatus utilWriteProcessIDToFile(XQPool* pool, const char* folder, const char* name, char** path);
XQ_EXPORT int64_t utilAdjustMappedFileSize(int64_t size);
// Grows the file to the size rounded to whole pages (written back): 0 when
// the file then has that size, -1 otherwise. A file at least that large is
// left untouched.
XQ_EXPORT int32_t utilTruncateMemoryMappedFile(int fd, int64_t* size);

// Names inside function names: after the first "_", after the first ";".
XQ_EXPORT int32_t utilStrIndexOf(const char* text, char c);
XQ_EXPORT XQStatus utilGetDatabaseNameFromFunctionName(XQPool* pool, const char* function, char** name,
                                                       int64_t* length);
XQ_EXPORT XQStatus utilGetMetaFileNameFromFunctionName(XQPool* pool, const char* function, int32_t* separator,
                                                       char** name, int64_t* length);

// SQL names: back-ticks doubled (0x9AFFD874 ill-formed UTF-8 or a NUL byte,
// 0x9AFFD876 no room, 0x9AFFD875 otherwise). The select text's format holds
// exactly two "`%.*s`" (second name first) and no conversion but "%%"; a
// statement that does not fit in extra + both escaped lengths - 1 bytes
// fails with 0x9AFFD876.
XQ_EXPORT XQStatus utilEscapeNameWithBackTicks(const char* name, int64_t length, char* out, int64_t capacity,
                                               int64_t* outLength);
XQ_EXPORT XQStatus utilBuildSQLSelectStatement(const char* first, int64_t firstLength, const char* second,
                                               int64_t secondLength, const char* format, int64_t extraLength,
                                               XQPool* pool, char** statement);

// Journals. The standard-output journal ("xqconio" stream "stdout"); when
// it cannot be made, the kernel's default journal is stored and marked
// (journalIsDefault) and 0x9AFFD816 returned. The file journal over
// "xqfileio": 0 or 0xFFFFFFFF. Destroy flushes, destroys the journal
// unless it is the default one, then the stream, and clears the fields.
XQ_EXPORT XQStatus utilCreateZOVJZJournalToStdOut(JzEngineSettings* settings);
XQ_EXPORT XQStatus utilCreateZOVJZJournalToFile(JzEngineSettings* settings, const XQChar* path, int64_t length);
XQ_EXPORT void utilDestroyZOVJZJournal(JzEngineSettings* settings);

// Loggers. Configures the logging facility from the settings' log
// configuration file, else from the home folder and the name given, and
// takes the logger "App.ZOVJZ" or the root logger: 0, 0x9AFFD810 or
// 0x9AFFD80F. The level words (lower-cased in place): null 0, allon 1,
// trace 2, debug 3, info 4, warn 5, error 6, fatal 7, off 8.
XQ_EXPORT XQStatus utilConfigureLog4ZOV(JzEngineSettings* settings, const char* fileName);
XQ_EXPORT XQLogger* utilSwitchLogger(char* word);
XQ_EXPORT int32_t utilSetLoggerLevel(XQLogger* logger, char* word);
XQ_EXPORT void utilShowPoolInfo(XQLogger* logger, XQPool* pool);

// Messages: a format with its inserts written and flushed; the text of a
// status as UTF-8 in pool memory (null when it cannot be rendered).
XQ_EXPORT void utilLogFormattedMessage(XQJnl* jnl, int32_t severity, const XQChar* format, ...);
XQ_EXPORT void utilStatusToMessage(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length, ...);
XQ_EXPORT void utilStatusToMessageV(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length,
                                    va_list inserts);
XQ_EXPORT void utilTranslateStatusIntoMessage(XQJnl* jnl, XQPool* pool, XQStatus status, char** text,
                                              int64_t* length, ...);
XQ_EXPORT void utilTranslateStatusIntoMessageV(XQJnl* jnl, XQPool* pool, XQStatus status, char** text,
                                               int64_t* length, va_list inserts);

// A journal's text callback: each message appended to the context's target
// after one space, cleaned, and ended by exactly one full stop.
XQ_EXPORT XQStatus utilJournalToBufferCallBack(JzJournalBufferContext* context, const XQChar* text, int64_t length);
// The handler of a guarded kernel call (recovery: the JzExceptionGuard):
// logs the exception at level 7, keeps its number, code and text (UTF-8) in
// the guard and resumes at the guard's recovery point.
XQ_EXPORT int32_t utilExceptionHandler(void* exception, void* recovery, int32_t code);

}  // extern "C"
