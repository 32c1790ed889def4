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
