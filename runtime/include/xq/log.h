// Journal and logger forwarders, and the logging block every module uses.
#pragma once

#include <cstdarg>

#include "xq/kernel.h"

extern "C" {
XQ_EXPORT XQStatus xqlMessageToBuf(XQJnl* jnl, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                                   int64_t* outLen, ...);
XQ_EXPORT XQStatus xqlMessageToJnl(XQJnl* jnl, XQSeverity sev, const XQChar* fmt, int64_t fmtLen, ...);
XQ_EXPORT XQStatus xqlStatusToBuf(XQJnl* jnl, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen, ...);
XQ_EXPORT XQStatus xqlStatusToJnl(XQJnl* jnl, XQSeverity sev, XQStatus status, ...);
XQ_EXPORT XQStatus xqlGetLocale(XQJnl* jnl, XQLocale** out);

XQ_EXPORT void* LoggerCapture(XQLogger* logger, XQStatus status, ...);
XQ_EXPORT void* LoggerRender(XQLogger* logger, const XQChar* fmt, int64_t fmtLen, ...);

// Message services of the kernel handle.
XQ_EXPORT void* xqzCapture(XQKernelServices* table, uint64_t a, uint64_t b, ...);
XQ_EXPORT void* xqzCaptureV(XQKernelServices* table, uint64_t a, uint64_t b, va_list ap);
XQ_EXPORT XQStatus xqzFormatBuff(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                                 int64_t* outLen, ...);
XQ_EXPORT XQStatus xqzFormatBuffV(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                                  int64_t* outLen, va_list ap);
XQ_EXPORT void* xqzRender(XQLocale* locale, uint64_t a, uint64_t b);
XQ_EXPORT void* xqzRenderFmt(XQLocale* locale, uint64_t a, uint64_t b, uint64_t c, ...);
XQ_EXPORT void* xqzRenderFmtV(XQLocale* locale, uint64_t a, uint64_t b, uint64_t c, va_list ap);
XQ_EXPORT XQStatus xqzStatusBuff(XQLocale* locale, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                                 ...);
XQ_EXPORT XQStatus xqzStatusBuffV(XQLocale* locale, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                                  va_list ap);
XQ_EXPORT XQStatus xqzFormat2Buff(XQLocale** ctx, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                                  int64_t* outLen, ...);
XQ_EXPORT XQStatus xqzFormat2BuffV(XQLocale** ctx, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                                   int64_t* outLen, va_list ap);
XQ_EXPORT void* xqzRender2(XQLocale** ctx, uint64_t a, uint64_t b);
XQ_EXPORT void* xqzRender2Fmt(XQLocale** ctx, uint64_t a, uint64_t b, uint64_t c, ...);
XQ_EXPORT void* xqzRender2FmtV(XQLocale** ctx, uint64_t a, uint64_t b, uint64_t c, va_list ap);
XQ_EXPORT XQStatus xqzStatus2Buff(XQLocale** ctx, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                                  ...);
XQ_EXPORT XQStatus xqzStatus2BuffV(XQLocale** ctx, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                                   va_list ap);
}

namespace xq {

// Level test: the first threshold decides when set, else the second, else
// the logger's own is-enabled operation.
inline bool logEnabled(XQLogger* logger, int level) {
  if (!logger) return false;
  // The kernel may change the thresholds at any time: one relaxed load.
  const uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(logger) + LOGGER_THRESHOLDS, __ATOMIC_RELAXED);
  const uint32_t first = static_cast<uint32_t>(word);
  const uint32_t second = static_cast<uint32_t>(word >> 32);
  if (first != 0) return first <= static_cast<uint32_t>(level);
  if (second != 0) return second <= static_cast<uint32_t>(level);
  void* const* ops = static_cast<void* const*>(words(logger)[LOGGER_OPS]);
  auto isEnabled = reinterpret_cast<LogIsEnabledFn>(ops[LOGOP_IS_ENABLED]);
  return static_cast<uint8_t>(isEnabled(logger, level)) != 0;
}

// Emits one rendered or captured message with its source line and path.
// Internal to each module (modules export C names only).
void logEmit(XQLogger* logger, int level, const char* line, const char* path, void* rendered,
                       void* captured);

inline const XQChar* wide(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

}  // namespace xq

#define XQ_STR_(x) #x
#define XQ_STR(x) XQ_STR_(x)

namespace xq {
// A source file's path from the source root: the compiler's file name without
// leading "./" and "../" steps (a compiler cache names sources relative to the
// build folder, which lies in the source root; without it the build maps the
// source root away).
constexpr const char* sourcePath(const char* file) {
  for (;;) {
    if (file[0] == '.' && file[1] == '/') file += 2;
    else if (file[0] == '.' && file[1] == '.' && file[2] == '/') file += 3;
    else return file;
  }
}
}  // namespace xq

// The source path a log record carries; a build may name it for a file.
#ifndef XQ_SOURCE_PATH
#define XQ_SOURCE_PATH (::xq::sourcePath(__FILE__))
#endif

// Logs a line rendered from a format literal ("%hs", "%Us", "%d", ...) at
// the given level when the logger enables it.
#define XQ_LOG(logger, level, fmt, ...)                                                               \
  do {                                                                                                \
    XQLogger* xq_lg_ = (logger);                                                                      \
    if (xq::logEnabled(xq_lg_, (level))) {                                                            \
      void* xq_msg_ = LoggerRender(xq_lg_, xq::wide(U"" fmt), 0 __VA_OPT__(, ) __VA_ARGS__);          \
      if (xq_msg_) xq::logEmit(xq_lg_, (level), XQ_STR(__LINE__), XQ_SOURCE_PATH, xq_msg_, nullptr);        \
    }                                                                                                 \
  } while (0)

// Logs the message of a status with its inserts at the given level.
#define XQ_LOG_STATUS(logger, level, status, ...)                                                     \
  do {                                                                                                \
    XQLogger* xq_lg_ = (logger);                                                                      \
    if (xq::logEnabled(xq_lg_, (level))) {                                                            \
      void* xq_msg_ = LoggerCapture(xq_lg_, (status)__VA_OPT__(, ) __VA_ARGS__);                      \
      if (xq_msg_) xq::logEmit(xq_lg_, (level), XQ_STR(__LINE__), XQ_SOURCE_PATH, nullptr, xq_msg_);        \
    }                                                                                                 \
  } while (0)

// A failure: logged at level 6 and written to the caller's journal (when
// there is one) at severity 4. The inserts are evaluated twice.
#define XQ_REPORT(logger, jnl, status, ...)                                                           \
  do {                                                                                                \
    XQ_LOG_STATUS((logger), XQ_LOG_ERROR, (status)__VA_OPT__(, ) __VA_ARGS__);                        \
    XQJnl* xq_jnl_ = (jnl);                                                                           \
    if (xq_jnl_) xqlStatusToJnl(xq_jnl_, XQ_SEV_ERROR, (status)__VA_OPT__(, ) __VA_ARGS__);           \
  } while (0)
