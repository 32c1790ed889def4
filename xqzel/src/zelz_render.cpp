// Statuses and formats rendered into UTF-8, and status descriptions.
#include <cstdio>
#include <cstring>

#include "xq/log.h"
#include "xq/status.h"
#include "xqedynmsg.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zelz;

namespace {

constexpr int64_t AREA = 1024;

// Transcodes XQChar text into at most cap UTF-8 bytes, whole characters
// only: 0, or the cut status with the part that fitted.
XQStatus toUtf8Buffer(const XQChar* text, int64_t n, char* buf, int64_t cap, int64_t* outLen) {
  XQTranscoder* tp = toUtf8();
  if (!tp) return XQS_UNAVAILABLE;
  int64_t bytes = 0;
  // The source length goes in as bytes, four to an XQChar, so 10 characters are passed as 40.
  const XQStatus rc = tp->transcode(tp, text, n * 4, buf, cap, &bytes, nullptr);
  // Set before the status is looked at, so a caller that gets ZELZ_CUT still learns how many bytes
  // of buf are filled. No terminator is added here.
  if (outLen) *outLen = bytes;
  if (rc == XQS_UTF8_TARGET_SMALL) return ZELZ_CUT;
  // Text with replaced characters is still delivered, so that status counts as success; other
  // failures pass through unchanged.
  return rc == XQS_UTF8_REPLACED ? 0 : rc;
}

// Renders into the call's XQChar area; when the renderer asks for more
// (0x803FC0C9 with the size it needs), into a block of a borrowed temporary
// pool, which goes back on every way out. render(area, capacity, out length)
// must start from its own copy of the arguments each time.
template <class Render>
XQStatus renderUtf8(Render render, char* buf, int64_t cap, int64_t* outLen) {
  XQChar area[AREA];
  int64_t n = 0;
  // n is the written length after success and the wanted length after XQS_FORMAT_BUFFER_SMALL,
  // which is why it can size the block below.
  XQStatus rc = render(area, AREA, &n);
  if (rc == 0) return toUtf8Buffer(area, n, buf, cap, outLen);
  if (rc != XQS_FORMAT_BUFFER_SMALL) return rc;
  // The holder lives until after the last transcoding, so big needs no poolFree of its own: it
  // goes back with the pool.
  TempPool temp;
  if (!temp.get()) return ZELZ_NOMEM;
  auto* big = static_cast<XQChar*>(poolAlloc(temp.get(), static_cast<size_t>(n + 1) * sizeof(XQChar)));
  if (!big) return ZELZ_NOMEM;
  // Kept apart because the second render overwrites n. A text of 1500 characters fails at 1024,
  // gets a block for 1501 and is rendered again with capacity 1500. There is no third try: a
  // second failure goes to the caller.
  const int64_t need = n;
  rc = render(big, need, &n);
  if (rc != 0) return rc;
  return toUtf8Buffer(big, n, buf, cap, outLen);
}

// Tells whether a text has a % that is not doubled. In "50%% of %s" the pair is stepped over and
// the later %s gives true; a single % at the very end also counts, because the terminator after it
// is not a %.
bool needsInserts(const char* text) {
  for (const char* p = text; (p = std::strchr(p, '%')) != nullptr;) {
    if (p[1] != '%') return true;
    p += 2;
  }
  return false;
}

// Takes len bytes as they are, zeros included, and adds a terminator, so text need not have one.
// The copy belongs to pool; null means the pool had no memory.
char* copyToPool(XQPool* pool, const char* text, int64_t len) {
  char* out = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(len) + 1));
  if (!out) return nullptr;
  std::memcpy(out, text, static_cast<size_t>(len));
  out[len] = '\0';
  return out;
}

// The text the dynamic-message extension has for a status, or null.
char* dynamicDescription(XQPool* pool, XQLocale* locale, XQStatus status) {
  XQHndlp h = Exported_XQHandle;
  if (!h) return nullptr;
  static const char32_t kName[] = U"xqedynmsg";
  // The 9 is the length of kName in characters, without its terminator.
  XQ_EXT_S* ext = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(kName), 9, nullptr);
  if (!ext) return nullptr;
  const char* text = nullptr;
  int64_t len = 0;
  char* out = nullptr;
  if (reinterpret_cast<XQDynMsgExt*>(ext)->ops.text(locale, status, &text, &len) == 0 && text)
    out = copyToPool(pool, text, len);
  // The text came from the extension, so it is copied before the extension object is destroyed. A
  // failed copy ends up as null, the same as no text.
  destroyObject(ext);
  return out;
}

}  // namespace

extern "C" {

// Writes no terminator of its own; the caller goes by outLen, which is zeroed before the first
// check so that it is defined on every return.
XQStatus zelzStatusToBufV(XQJnl* jnl, XQStatus status, char* buf, int64_t cap, int64_t* outLen, va_list ap) {
  if (outLen) *outLen = 0;
  if (!jnl) return XQS_INVALID;
  auto statusToBuf = slotFn<JnlStatusToBufFn>(jnl, JNL_STATUS_TO_BUF);
  return renderUtf8(
      [&](XQChar* area, int64_t areaCap, int64_t* n) {
        // The renderer may run twice, and a va_list that was read once can't be read again. Each
        // run therefore reads a fresh copy and leaves ap untouched.
        va_list copy;
        va_copy(copy, ap);
        const XQStatus rc = statusToBuf(jnl, status, area, areaCap, n, copy);
        va_end(copy);
        return rc;
      },
      buf, cap, outLen);
}

XQStatus zelzStatusToBuf(XQJnl* jnl, XQStatus status, char* buf, int64_t cap, int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  const XQStatus rc = zelzStatusToBufV(jnl, status, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

XQStatus zelzFormatBuffV(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, char* buf, int64_t cap,
                         int64_t* outLen, va_list ap) {
  if (outLen) *outLen = 0;
  // At least one byte is needed, because the terminator is written whatever the outcome.
  if (!buf || cap <= 0) return XQS_INVALID;
  int64_t n = 0;
  const XQStatus rc = renderUtf8(
      [&](XQChar* area, int64_t areaCap, int64_t* len) {
        va_list copy;
        va_copy(copy, ap);
        const XQStatus r = xqzFormatBuffV(locale, fmt, fmtLen, area, areaCap, len, copy);
        va_end(copy);
        return r;
      },
      buf, cap - 1, &n);
  // The capacity passed on was cap - 1, so n is at most that and the terminator fits. If rendering
  // fails before transcoding, n is still 0 and buf becomes an empty string.
  buf[n] = '\0';
  if (outLen) *outLen = n;
  return rc;
}

XQStatus zelzFormatBuff(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, char* buf, int64_t cap,
                        int64_t* outLen, ...) {
  va_list ap;
  va_start(ap, outLen);
  const XQStatus rc = zelzFormatBuffV(locale, fmt, fmtLen, buf, cap, outLen, ap);
  va_end(ap);
  return rc;
}

// Returns a pool copy that the caller owns, or null. Positive statuses go to the dynamic-message
// extension first; without a text there they fall back to ZELZ_STATUS_ZERO in the locale's message
// table.
char* zelzGetDescription(XQPool* pool, XQLocale* locale, XQStatus status, uint64_t, uint32_t) {
  if (!pool) return nullptr;
  if (status == 0) status = ZELZ_STATUS_ZERO;
  if (static_cast<int32_t>(status) > 0) {
    if (char* text = dynamicDescription(pool, locale, status)) return text;
    status = ZELZ_STATUS_ZERO;
  }
  if (!locale) locale = xqzGetDefLocale();
  void* messages = locale ? words(locale)[LOCALE_MESSAGES] : nullptr;
  if (!messages) return nullptr;
  auto statusText = slotFn<MsgStatusTextFn>(messages, MSG_STATUS_TEXT);
  // The last argument picks the form of the text: with 1 it is copied as bytes, with 0 it is read
  // as XQChar and has to be converted first.
  const void* text = nullptr;
  int64_t len = 0;
  if (statusText(messages, status, &text, &len, 1) == 0 && text)
    return copyToPool(pool, static_cast<const char*>(text), len);
  if (statusText(messages, status, &text, &len, 0) == 0 && text) {
    char* out = nullptr;
    int64_t bytes = 0;
    if (zelzCvtFromXQChar(pool, static_cast<const XQChar*>(text), len, &out, &bytes) == 0) return out;
  }
  return nullptr;
}

// Has no arguments to fill in, so a text with inserts is dropped and the second status is tried
// under the same test. The result is null when second is 0 or its text needs inserts too.
char* zelzFormatStatusForJnl(XQPool* pool, XQLocale* locale, XQStatus status, XQStatus second, uint32_t flags) {
  char* text = zelzGetDescription(pool, locale, status, 0, flags);
  if (!text || !needsInserts(text)) return text;
  poolFree(pool, text);
  if (second == 0) return nullptr;
  char* other = zelzGetDescription(pool, locale, second, 0, flags);
  if (other && needsInserts(other)) {
    poolFree(pool, other);
    return nullptr;
  }
  return other;
}

char* zelzFormatStatusForLog(XQPool* pool, XQLocale* locale, XQStatus status, uint64_t, uint32_t flags) {
  char* text = zelzGetDescription(pool, locale, status, 0, flags);
  if (!text || !needsInserts(text)) return text;
  poolFree(pool, text);
  // Even 16 hex digits with "0x" and the terminator take 19 bytes, so 32 are enough. Status 5
  // becomes "0x00000005".
  char* code = static_cast<char*>(poolAlloc(pool, 32));
  if (code) std::snprintf(code, 32, "0x%08lx", static_cast<unsigned long>(status));
  return code;
}

// The low byte of flags chooses the path: 0x101 goes to the journal form, 0x100 to the log form,
// which has no use for second.
char* zelzFormatStatusInternal(XQPool* pool, XQLocale* locale, XQStatus status, XQStatus second, uint32_t flags) {
  return (flags & 0xFF) ? zelzFormatStatusForJnl(pool, locale, status, second, flags)
                        : zelzFormatStatusForLog(pool, locale, status, 0, flags);
}

// Gives 0 when there is no object or it has no reconcile entry, so 0 alone doesn't show that
// anything was reconciled.
XQStatus zelzReconcileStatusTag2(XQStatusObject* object, XQStatus status, int64_t value, const char* file, int line) {
  XQStatus result = 0;
  if (object && object->ops && object->ops->reconcile) object->ops->reconcile(object, status, &result, value, file, line);
  return result;
}

// Hands back the status it was given, not the reconciled one, and doesn't read the variable
// arguments.
XQStatus zelzReconcileStatusTag(XQStatusObject* object, XQStatus status, int64_t value, ...) {
  zelzReconcileStatusTag2(object, status, value, "xqzel/src/zelz", 469);
  return status;
}

}  // extern "C"
