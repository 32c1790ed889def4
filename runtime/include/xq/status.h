// Kernel-wide and runtime status codes.
//
// Two codes carry the error bit but report a complete result:
// XQS_UTF8_REPLACED (an ill-formed sequence was replaced by U+FFFD, output
// complete) and XQS_SIMPLE_CASE_USED (no locale given, simple case mapping
// used). Callers that test the top bit alone misread them.
#pragma once

#include "xq/types.h"

inline constexpr XQStatus XQS_OK = 0;
inline constexpr XQStatus XQS_NOMEM = 0x803FC002;           // out of memory
inline constexpr XQStatus XQS_INVALID = 0x803FC003;         // invalid argument or input
inline constexpr XQStatus XQS_UNSUPPORTED = 0x803FC004;     // not supported or not configured
inline constexpr XQStatus XQS_TIMEOUT = 0x803FC006;         // a wait ran out of time
inline constexpr XQStatus XQS_UNAVAILABLE = 0x803FC009;     // object or service not available; no kernel handle yet
inline constexpr XQStatus XQS_END = 0x803FC064;             // end of a stream or of a program's output
inline constexpr XQStatus XQS_MSG_NOT_FOUND = 0x803FC0DD;   // message id not found
inline constexpr XQStatus XQS_TRACK_EXISTS = 0x803FC12F;    // a tracker entry under the key exists
inline constexpr XQStatus XQS_EXTENSION_NOT_LOADED = 0x803FC193;  // an extension did not load (its name)
inline constexpr XQStatus XQS_EXCEPTION = 0x803FC212;       // an exception was caught
inline constexpr XQStatus XQS_BUFFER_SMALL = 0x803FC268;    // buffer too small; ask again with the size returned
inline constexpr XQStatus XQS_NAME_NOT_FOUND = 0x803FC26A;  // name not found in the option store
inline constexpr XQStatus XQS_NO_NLS = 0x803FC32B;          // the kernel has no national-language object
inline constexpr XQStatus XQS_INVALID_OPTION = 0x807FC415;  // invalid option value
inline constexpr XQStatus XQS_TABLE_INFO = 0x80FFF801;      // table services: success with information

inline constexpr XQStatus XQS_UTF8_TARGET_SMALL = 0x803FE807;
inline constexpr XQStatus XQS_UTF8_REPLACED = 0x803FE808;
inline constexpr XQStatus XQS_NO_NUMBER = 0x803FE810;
inline constexpr XQStatus XQS_NUMBER_TOO_LARGE = 0x803FE811;
inline constexpr XQStatus XQS_UTF8_CUT_SHORT = 0x803FE814;
inline constexpr XQStatus XQS_BAD_JUSTIFY = 0x803FE835;
inline constexpr XQStatus XQS_LOCALE_NOT_FOUND = 0x803FE80F;
inline constexpr XQStatus XQS_SIMPLE_CASE_USED = 0x803FE862;

// xqextent's non-error success of three modules.
inline constexpr XQStatus XQS_EXTENT_ALT = 0x72055;

// The format-to-buffer service and the printf-style double formatter: the
// buffer was too small (or absent); the length needed is reported.
inline constexpr XQStatus XQS_FORMAT_BUFFER_SMALL = 0x803FC0C9;
inline constexpr XQStatus XQS_NUMBER_BUFFER_SMALL = 0x803FE80E;
