// Journal, logger and message-service forwarders: each packs its inserts
// into a va_list and calls one kernel slot with its fixed arguments unchanged.
#include "xq/ext.h"
#include "xq/hot.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xq/status.h"

using namespace xq;

namespace {

// One word of the logger holds the address of its operation table; the LOGOP_ constants index that
// table, not the logger.
void* const* loggerOps(XQLogger* logger) { return static_cast<void* const*>(words(logger)[LOGGER_OPS]); }

// The service table for a locale: the locale's word 3, then that record's
// word 5; without a locale, the table of the module's handle.
XQKernelServices* tableFor(XQLocale* locale) {
  if (locale) {
    void* env = words(locale)[LOCALE_ENV];
    return static_cast<XQKernelServices*>(words(env)[LOCALE_ENV_SERVICES]);
  }
  // This is null before the handshake, so callers must test the returned table before they use a
  // slot.
  return Exported_XQHandle;
}

// Default locale of the handle for status rendering; the flag says whether
// the kernel can be called at all.
bool defaultLocaleForStatus(XQLocale** locale) {
  // Tells three cases apart. Without a handle the answer is false. With a handle but no locale
  // block it is true with a null locale, and the caller then falls back to the handle's own table.
  // With a block, the answer depends on whether its default entry is set.
  XQHndlp h = Exported_XQHandle;
  if (!h) return false;
  void** block = serviceData<void*>(h, K_LOCALE_BLOCK);
  if (!block) {
    *locale = nullptr;
    return true;
  }
  *locale = static_cast<XQLocale*>(block[LOCALE_BLOCK_DEFAULT]);
  return *locale != nullptr;
}

}  // namespace

extern "C" {

XQStatus xqlMessageToBuf(XQJnl* jnl, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                         int64_t* outLen, ...) {
  va_list ap;
  // va_start must name the last fixed parameter, here outLen. A parameter added behind it has to
  // be named here instead, or the inserts would be read from the wrong place.
  va_start(ap, outLen);
  XQStatus rc = slotFn<JnlMsgToBufFn>(jnl, JNL_MSG_TO_BUF)(jnl, fmt, fmtLen, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

XQStatus xqlMessageToJnl(XQJnl* jnl, XQSeverity sev, const XQChar* fmt, int64_t fmtLen, ...) {
  va_list ap;
  va_start(ap, fmtLen);
  // The operation is taken from the journal itself and not from the module's handle, so the
  // journal passed in decides which code runs.
  XQStatus rc = slotFn<JnlMsgToJnlFn>(jnl, JNL_MSG_TO_JNL)(jnl, sev, fmt, fmtLen, ap);
  va_end(ap);
  return rc;
}

XQStatus xqlStatusToBuf(XQJnl* jnl, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  XQStatus rc = slotFn<JnlStatusToBufFn>(jnl, JNL_STATUS_TO_BUF)(jnl, status, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

XQStatus xqlStatusToJnl(XQJnl* jnl, XQSeverity sev, XQStatus status, ...) {
  va_list ap;
  va_start(ap, status);
  XQStatus rc = slotFn<JnlStatusToJnlFn>(jnl, JNL_STATUS_TO_JNL)(jnl, sev, status, ap);
  va_end(ap);
  return rc;
}

XQStatus xqlGetLocale(XQJnl* jnl, XQLocale** out) { return slotFn<JnlLocaleFn>(jnl, JNL_LOCALE)(jnl, out); }

void* LoggerCapture(XQLogger* logger, XQStatus status, ...) {
  va_list ap;
  va_start(ap, status);
  // The inserts go on as a va_list and the message pointer comes back as the logger's operation
  // returned it; logEmit has a parameter for such a captured message.
  void* msg = reinterpret_cast<LogCaptureFn>(loggerOps(logger)[LOGOP_CAPTURE])(logger, status, ap);
  va_end(ap);
  return msg;
}

XQ_HOT
void* LoggerRender(XQLogger* logger, const XQChar* fmt, int64_t fmtLen, ...) {
  va_list ap;
  va_start(ap, fmtLen);
  // The operation takes one argument more than this function, between logger and format, and it is
  // passed as 0.
  void* msg = reinterpret_cast<LogRenderFn>(loggerOps(logger)[LOGOP_RENDER])(logger, 0, fmt, fmtLen, ap);
  va_end(ap);
  return msg;
}

// The caller owns ap and must call va_end on it. After this call its value is indeterminate, so it
// cannot be read again without a fresh va_start or an earlier va_copy.
void* xqzCaptureV(XQKernelServices* table, uint64_t a, uint64_t b, va_list ap) {
  return reinterpret_cast<MsgCaptureFn>(table->slot[K_MSG_CAPTURE])(table, a, b, ap);
}

void* xqzCapture(XQKernelServices* table, uint64_t a, uint64_t b, ...) {
  va_list ap;
  va_start(ap, b);
  void* msg = reinterpret_cast<MsgCaptureFn>(table->slot[K_MSG_CAPTURE])(table, a, b, ap);
  va_end(ap);
  return msg;
}

// The buffer formatters end here. The context is an array whose first entry is the locale; it
// selects the service table and is then handed to the kernel by address.
XQStatus xqzFormat2BuffV(XQLocale** ctx, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                         int64_t* outLen, va_list ap) {
  XQLocale* local[2] = {nullptr, nullptr};
  // A null context is replaced by two null entries on the stack. This must happen before tableFor,
  // which needs *ctx to be readable.
  if (!ctx) ctx = local;
  XQKernelServices* table = tableFor(*ctx);
  if (!table) return XQS_UNAVAILABLE;
  return reinterpret_cast<MsgFormatBuffFn>(table->slot[K_MSG_FORMAT_BUFF])(table, ctx, fmt, fmtLen, buf, cap,
                                                                            outLen, 0, ap);
}

XQStatus xqzFormatBuffV(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                        int64_t* outLen, va_list ap) {
  // Wraps the single locale in a two-entry context. The array is local, so anything stored into it
  // is lost on return and the caller's locale variable stays as it was.
  XQLocale* ctx[2] = {locale, nullptr};
  return xqzFormat2BuffV(ctx, fmt, fmtLen, buf, cap, outLen, ap);
}

XQStatus xqzFormatBuff(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                       int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  XQStatus rc = xqzFormatBuffV(locale, fmt, fmtLen, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

XQStatus xqzFormat2Buff(XQLocale** ctx, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                        int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  XQStatus rc = xqzFormat2BuffV(ctx, fmt, fmtLen, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

void* xqzRender2(XQLocale** ctx, uint64_t a, uint64_t b) {
  XQLocale* local[2] = {nullptr, nullptr};
  if (!ctx) ctx = local;
  XQKernelServices* table = tableFor(*ctx);
  // The render functions return a pointer, so a missing table shows as null and not as
  // XQS_UNAVAILABLE.
  if (!table) return nullptr;
  return reinterpret_cast<MsgRenderFn>(table->slot[K_MSG_RENDER])(table, ctx, a, b);
}

void* xqzRender(XQLocale* locale, uint64_t a, uint64_t b) {
  XQLocale* ctx[2] = {locale, nullptr};
  return xqzRender2(ctx, a, b);
}

// Works like xqzRender2 but passes a third word and the inserts to a different slot. The va_list
// stays the caller's to end.
void* xqzRender2FmtV(XQLocale** ctx, uint64_t a, uint64_t b, uint64_t c, va_list ap) {
  XQLocale* local[2] = {nullptr, nullptr};
  if (!ctx) ctx = local;
  XQKernelServices* table = tableFor(*ctx);
  if (!table) return nullptr;
  return reinterpret_cast<MsgRenderFmtFn>(table->slot[K_MSG_RENDER_FMT])(table, ctx, a, b, c, ap);
}

void* xqzRenderFmtV(XQLocale* locale, uint64_t a, uint64_t b, uint64_t c, va_list ap) {
  XQLocale* ctx[2] = {locale, nullptr};
  return xqzRender2FmtV(ctx, a, b, c, ap);
}

void* xqzRenderFmt(XQLocale* locale, uint64_t a, uint64_t b, uint64_t c, ...) {
  // Only the variadic wrappers start and end a va_list; the V forms they call merely pass it on.
  // Keep each va_start and va_end paired in the same function, as the language requires.
  va_list ap;
  va_start(ap, c);
  void* msg = xqzRenderFmtV(locale, a, b, c, ap);
  va_end(ap);
  return msg;
}

void* xqzRender2Fmt(XQLocale** ctx, uint64_t a, uint64_t b, uint64_t c, ...) {
  va_list ap;
  va_start(ap, c);
  void* msg = xqzRender2FmtV(ctx, a, b, c, ap);
  va_end(ap);
  return msg;
}

// Without a locale, status rendering takes the kernel's default locale and
// stores it into the caller's context; no handle, or a locale block without a
// default locale, is 0x803FC009 and the kernel is not called.
XQStatus xqzStatus2BuffV(XQLocale** ctx, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                         va_list ap) {
  XQLocale* local[2] = {nullptr, nullptr};
  // Writing through use reaches the caller's context if there is one. A later call with that
  // context finds the locale set and skips the lookup.
  XQLocale** use = ctx ? ctx : local;
  if (!*use) {
    XQLocale* def = nullptr;
    if (!defaultLocaleForStatus(&def)) return XQS_UNAVAILABLE;
    *use = def;
  }
  // If the default lookup succeeded with a null locale, because the handle has no locale block,
  // tableFor returns the handle's table and the kernel is still called with a null first entry.
  XQKernelServices* table = tableFor(*use);
  if (!table) return XQS_UNAVAILABLE;
  return reinterpret_cast<MsgStatusBuffFn>(table->slot[K_MSG_STATUS_BUFF])(table, use, status, buf, cap, outLen,
                                                                            ap);
}

XQStatus xqzStatusBuffV(XQLocale* locale, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                        va_list ap) {
  // The default locale, if needed, is stored only in this local array, so a null locale is looked
  // up again on the next call.
  XQLocale* ctx[2] = {locale, nullptr};
  return xqzStatus2BuffV(ctx, status, buf, cap, outLen, ap);
}

XQStatus xqzStatusBuff(XQLocale* locale, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  XQStatus rc = xqzStatusBuffV(locale, status, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

XQStatus xqzStatus2Buff(XQLocale** ctx, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  XQStatus rc = xqzStatus2BuffV(ctx, status, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

}  // extern "C"

namespace xq {

// Hands a message to the logger's emit operation, either pointer going through unchanged. The text
// encoding is fixed to XQ_ENC_XQCHAR and the three arguments after the level are fixed at 0.
XQ_HOT
void logEmit(XQLogger* logger, int level, const char* line, const char* path, void* rendered, void* captured) {
  auto emit = reinterpret_cast<LogEmitFn>(loggerOps(logger)[LOGOP_EMIT]);
  emit(logger, level, 0, 0, 0, line, path, XQ_ENC_XQCHAR, rendered, captured);
}

}  // namespace xq
