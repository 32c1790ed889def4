// Basic types of the XQ kernel interface, shared by modules, the runtime
// library and the stand-ins.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define XQ_EXPORT __attribute__((visibility("default")))
#else
#define XQ_EXPORT
#endif

// The kernel's character: one UTF-32 code unit in host byte order.
typedef uint32_t XQChar;
// Result of every operation: 0 is success, the top bit marks an error.
typedef uint32_t XQStatus;
// Level of a journal write: 4 errors, 3 warnings, 2 and 1 notes, 0 plain output.
typedef int32_t XQSeverity;

static_assert(sizeof(XQChar) == 4);

// Kernel objects are records of 8-byte words; their layouts are in kernel.h.
struct XQKernelServices;
typedef XQKernelServices* XQHndlp;
struct XQJnl;
struct XQLogger;
struct XQPool;
struct XQLock;
struct XQEvent;
struct XQTrack;
struct XQTrackEntry;
struct XQThread;
struct XQNLS;
struct XQLocale;
struct XQ_EXT_S;

// Journal severities.
enum : XQSeverity {
  XQ_SEV_OUTPUT = 0,
  XQ_SEV_INFO = 1,
  XQ_SEV_NOTE = 2,
  XQ_SEV_WARNING = 3,
  XQ_SEV_ERROR = 4,
};

// Logger levels.
enum : int {
  XQ_LOG_FINER = 2,
  XQ_LOG_TRACE = 3,
  XQ_LOG_NOTICE = 4,
  XQ_LOG_WARN = 5,
  XQ_LOG_ERROR = 6,
  XQ_LOG_EXCEPTION = 7,
};

// Encoding ids of the national-language services.
enum : int32_t {
  XQ_ENC_UTF8 = 20,
  XQ_ENC_XQCHAR = 27,
};
// The host system's encoding (file names, command lines, generated source);
// the stand-in kernel takes it as UTF-8, so text with any character survives a
// round trip through XQChar text.
enum : int32_t { XQ_ENC_HOST = 29 };

inline bool xqIsError(XQStatus s) { return (s & 0x80000000u) != 0; }
