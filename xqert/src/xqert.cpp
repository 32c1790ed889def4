// The release-toggle extension: its entry, its operations and their log
// lines.
#include <cstdarg>
#include <cstring>

#include "xq/chars.h"
#include "xq/log.h"
#include "xqert.h"

using namespace xq;
using namespace ert;

namespace {

constexpr char kSourceFile[] = "xqert";
constexpr char32_t kLoggerName[] = U"App.xq.xqert";
// Has to follow kLoggerName, since the logger is looked up by pointer and length: 3 + 1 + 2 + 1 +
// 5 characters.
constexpr int64_t kLoggerNameLength = 12;
constexpr char32_t kTogglePrefix[] = U"XQERT_";
constexpr size_t kTogglePrefixLength = 6;

// Built on the stack for one operation. status keeps the result of the last journal send, apart
// from the result of the operation itself.
struct ReleaseToggleContext {
  XQStatus status;
  XQJnl* journal;
  XQLogger* logger;
};

// One log line with its source line, when the logger admits the level.
void logLine(XQLogger* logger, int level, const char* line, const char32_t* fmt, ...) {
  // Tested before the arguments are touched, so a suppressed line costs no rendering.
  if (!logEnabled(logger, level)) return;
  va_list ap;
  va_start(ap, fmt);
  void* rendered = slotFn<LogRenderFn>(words(logger)[LOGGER_OPS], LOGOP_RENDER)(logger, 0, wide(fmt), 0, ap);
  va_end(ap);
  // A rendering that fails drops the line silently; logging does not change the outcome of an
  // operation.
  if (rendered) logEmit(logger, level, line, kSourceFile, rendered, nullptr);
}

// Sends one diagnostic with its inserts. Without a journal it does nothing, and a failed send is
// only logged, so callers need not check for either.
void XQERTstatusToJnl(ReleaseToggleContext* ctx, XQSeverity severity, XQStatus status, ...) {
  if (!ctx->journal) return;
  va_list ap;
  va_start(ap, status);
  ctx->status = slotFn<JnlStatusToJnlFn>(ctx->journal, JNL_STATUS_TO_JNL)(ctx->journal, severity, status, ap);
  va_end(ap);
  if (ctx->status != 0)
    logLine(ctx->logger, XQ_LOG_ERROR, "191", U"xqert: failed to send diagnostic to journal (rc=%08llx)",
            static_cast<unsigned long long>(ctx->status));
}

// Whether the upper-cased name reads "XQERT_", letters, "_", a digit 1 to 9
// and any further digits.
bool matchesPattern(const XQChar* s, int64_t n) {
  int64_t i = static_cast<int64_t>(kTogglePrefixLength);
  // The length test comes first so that the comparison does not read past a short name.
  if (n < i || std::memcmp(s, kTogglePrefix, kTogglePrefixLength * sizeof(XQChar)) != 0) return false;
  const int64_t letters = i;
  while (i < n && s[i] >= U'A' && s[i] <= U'Z') ++i;
  // Rejects a missing letter group, as in XQERT__1, and a name that ends before its second
  // underscore, as in XQERT_ABC.
  if (i == letters || i >= n || s[i] != U'_') return false;
  ++i;
  if (i >= n || s[i] < U'1' || s[i] > U'9') return false;
  // Steps past the first digit, which has been checked already. XQERT_ABC_10 passes, while
  // XQERT_ABC_01 has failed above on its leading zero.
  while (++i < n)
    if (s[i] < U'0' || s[i] > U'9') return false;
  return true;
}

// Toggles keep to their own names: "XQERT_" and then letters, digits and
// "_" only, so a toggle can never replace another option of the kernel or
// reach the environment.
bool inToggleNamespace(const XQChar* s, int64_t n) {
  if (n < static_cast<int64_t>(kTogglePrefixLength) ||
      std::memcmp(s, kTogglePrefix, kTogglePrefixLength * sizeof(XQChar)) != 0)
    return false;
  // Starts at 0 because the prefix itself passes this test. The rule is wider than matchesPattern:
  // XQERT_A1 is accepted here but not there.
  for (int64_t i = 0; i < n; ++i)
    if (!((s[i] >= U'A' && s[i] <= U'Z') || (s[i] >= U'0' && s[i] <= U'9') || s[i] == U'_')) return false;
  return true;
}

// The common start of the name-checking operations: the name upper-cased in
// the buffer; false when the name may not be used.
bool checkName(ReleaseToggleContext* ctx, const XQChar* name, XQChar (&buf)[kNameBufferChars], int64_t* len) {
  if (!name) return false;
  const int64_t n = skStrTLen(name);
  // A name of exactly kNameBufferChars is refused too, as one place is needed for the terminator.
  if (n >= kNameBufferChars) {
    XQERTstatusToJnl(ctx, XQ_SEV_ERROR, kNameTooLong, name, static_cast<int32_t>(n));
    return false;
  }
  std::memcpy(buf, name, static_cast<size_t>(n) * sizeof(XQChar));
  buf[n] = 0;
  // Both checks below accept capitals only, so the copy is upper-cased first; the caller's string
  // stays untouched. Callers go on with this copy.
  xqzstup(buf, n);
  *len = n;
  if (matchesPattern(buf, n)) return true;
  // An unusual name gets a warning with the caller's own spelling, and the namespace then decides:
  // xqert_a1 goes on, while FOO_1 is refused.
  XQERTstatusToJnl(ctx, XQ_SEV_WARNING, kNameUnlike, name);
  return inToggleNamespace(buf, n);
}

// Stores the value under the upper-cased name and logs either outcome. The kernel's status goes
// back unchanged for the operation to return.
XQStatus writeToggle(ReleaseToggleContext* ctx, const XQChar* name, int64_t len, int64_t value) {
  XQHndlp h = Exported_XQHandle;
  const XQStatus rc = service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, name, len, 1, NV_INT32, &value, sizeof value, 0, 0);
  if (rc != 0)
    logLine(ctx->logger, XQ_LOG_ERROR, "145", U"xqert: error from xqNameValueSet, rc=%d", static_cast<int32_t>(rc));
  else
    logLine(ctx->logger, XQ_LOG_TRACE, "143", U"xqert: Updated %s to %08llx", name, static_cast<long long>(value));
  return rc;
}

// The stored value, 0 when it cannot be read; failures other than an absent
// toggle are logged with the given source line.
int64_t readToggle(XQLogger* logger, const XQChar* name, int64_t len, const char* errorLine) {
  XQHndlp h = Exported_XQHandle;
  int64_t value = 0;
  size_t size = sizeof value;
  const XQStatus rc = service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, name, len, NV_INT32, &value, &size);
  if (rc == 0) return value;
  // A toggle that was never set is a normal case and reads as 0 without a log line. errorLine
  // tells the two callers apart in the log.
  if (rc != XQS_NAME_NOT_FOUND)
    logLine(logger, XQ_LOG_ERROR, errorLine, U"xqert: error from xqNameValueGet, rc=%d", static_cast<int32_t>(rc));
  return 0;
}

int64_t queryToggle(ReleaseToggleContext* ctx, const XQChar* name, int64_t len) {
  const int64_t value = readToggle(ctx->logger, name, len, "117");
  logLine(ctx->logger, XQ_LOG_FINER, "162", U"xqert: Queried %s; value is %08llx", name, static_cast<long long>(value));
  return value;
}

// Tolerates a null extension or one without its private part, as the operations call it before any
// other check.
XQLogger* loggerOf(ErtExtension* ext) { return ext && ext->priv ? ext->priv->logger : nullptr; }

// A refused name returns XQS_INVALID before anything is written; otherwise the result is the
// status of the write.
XQStatus XQERTenableReleaseToggle(ErtExtension* ext, const XQChar* name, XQJnl* jnl) {
  ReleaseToggleContext ctx{0, jnl, loggerOf(ext)};
  XQChar buf[kNameBufferChars];
  int64_t len = 0;
  if (!checkName(&ctx, name, buf, &len)) return XQS_INVALID;
  const XQStatus rc = writeToggle(&ctx, buf, len, 1);
  XQERTstatusToJnl(&ctx, XQ_SEV_WARNING, kToggleEnabled, buf);
  logLine(ctx.logger, XQ_LOG_TRACE, "306", U"xqert: Release Toggle %s enabled by call (value is %08llx)", buf,
          static_cast<long long>(rc == 0 ? 1 : 0));
  return rc;
}

XQStatus XQERTdisableReleaseToggle(ErtExtension* ext, const XQChar* name, XQJnl* jnl) {
  ReleaseToggleContext ctx{0, jnl, loggerOf(ext)};
  XQChar buf[kNameBufferChars];
  int64_t len = 0;
  if (!checkName(&ctx, name, buf, &len)) return XQS_INVALID;
  // The old value has to be read before the write below clears it. The warning appears only for a
  // toggle that was on.
  if (queryToggle(&ctx, buf, len) & 1) XQERTstatusToJnl(&ctx, XQ_SEV_WARNING, kToggleDisabling, buf);
  const XQStatus rc = writeToggle(&ctx, buf, len, 0);
  logLine(ctx.logger, XQ_LOG_TRACE, "331", U"xqert: Release Toggle %s disabled by call (value is %08llx)", buf,
          0LL);
  return rc;
}

int32_t XQERTreleaseToggleIsEnabled(ErtExtension* ext, const XQChar* name, XQJnl* jnl) {
  ReleaseToggleContext ctx{0, jnl, loggerOf(ext)};
  XQChar buf[kNameBufferChars];
  int64_t len = 0;
  if (!checkName(&ctx, name, buf, &len)) return 0;
  // Only the lowest bit counts as on: a stored 3 gives 1, a stored 2 gives 0. A name that fails
  // the check also reads as off.
  const int32_t on = static_cast<int32_t>(queryToggle(&ctx, buf, len) & 1);
  logLine(ctx.logger, XQ_LOG_FINER, "352", U"xqert: Query of release toggle %s returns %d", buf, on);
  return on;
}

// The short way for callers that know the length. It skips checkName, so nothing is upper-cased or
// journaled, whereas the enable and disable operations store names in capitals.
int32_t XQERTreleaseToggleIsEnabledN(ErtExtension* ext, const XQChar* name, int64_t length) {
  if (!name || length < 0) return 0;
  return static_cast<int32_t>(readToggle(loggerOf(ext), name, length, "130") & 1);
}

// Serves as both version callbacks of the header. The three pointers are written without a check,
// so they must not be null.
XQStatus XQERTGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

// Destroying the pool frees both the record and its private part, so neither may be touched
// afterwards. A record without a pool counts as done and returns 0.
XQStatus XQERTDestroyExtension(void* rec) {
  auto* ext = static_cast<ErtExtension*>(rec);
  if (!ext || !ext->priv || !ext->priv->pool) return 0;
  // The record and the object live in the pool: keep what the last line
  // needs before it goes.
  XQLogger* logger = ext->priv->logger;
  // Only the low 32 bits are kept, to fit the %08x of the log line.
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ext));
  destroyObject(ext->priv->pool);
  logLine(logger, XQ_LOG_FINER, "420", U"xqert: destroyed xqert extension at 0x%08x", address);
  return 0;
}

// Common exit of the failed load steps: journals the specific cause, then the general kNotLoaded,
// and destroys the pool with whatever was allocated from it. The pool is null when its creation
// was what failed.
void entryFailure(XQJnl* jnl, XQPool* pool, XQStatus status, ...) {
  if (jnl) {
    va_list ap;
    va_start(ap, status);
    slotFn<JnlStatusToJnlFn>(jnl, JNL_STATUS_TO_JNL)(jnl, XQ_SEV_ERROR, status, ap);
    va_end(ap);
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, kNotLoaded);
  }
  destroyObject(pool);
}

}  // namespace

// Builds the extension in a pool of its own and returns its header, or null when a step fails.
// Steps after the pool's creation leave through entryFailure, which gives the pool back.
extern "C" XQ_EXPORT XQ_EXT_S* xqert(void*, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  if (!h) return nullptr;
  // The default journal may be missing too; entryFailure tests for that.
  if (!jnl) jnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, "XQERT Extension");
  if (!pool) {
    entryFailure(jnl, nullptr, kNoPool);
    return nullptr;
  }
  // Without a log facility the logger stays null and takes the same failure path as a refused
  // lookup.
  void* facility = serviceData(h, K_LOG_FACILITY);
  XQLogger* logger =
      facility ? slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, wide(kLoggerName), kLoggerNameLength)
               : nullptr;
  if (!logger) {
    entryFailure(jnl, pool, kNoLogger, "App.xq.xqert");
    return nullptr;
  }
  logLine(logger, XQ_LOG_FINER, "464", U"xqert: xqhandle=%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
  auto alloc = slotFn<PoolAllocFn>(pool, POOL_ALLOC);
  // Both records come from this pool, so neither is freed on its own, and fields not set below
  // stay zero.
  auto* priv = static_cast<ErtPrivate*>(alloc(pool, sizeof(ErtPrivate), POOL_ZERO_FILL));
  if (!priv) {
    entryFailure(jnl, pool, kNoRecord, "priv");
    return nullptr;
  }
  // XQERTDestroyExtension finds the pool and the logger through these two fields; without the pool
  // it would free nothing.
  priv->pool = pool;
  priv->logger = logger;
  auto* ext = static_cast<ErtExtension*>(alloc(pool, sizeof(ErtExtension), POOL_ZERO_FILL));
  if (!ext) {
    entryFailure(jnl, pool, kNoRecord, "pub");
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.getReqVersion = XQERTGetReqVersion;
  ext->hdr.getVersion = XQERTGetReqVersion;  // both 9.1.1
  ext->hdr.realDestroy = XQERTDestroyExtension;
  ext->priv = priv;
  ext->enableReleaseToggle = XQERTenableReleaseToggle;
  ext->disableReleaseToggle = XQERTdisableReleaseToggle;
  ext->releaseToggleIsEnabled = XQERTreleaseToggleIsEnabled;
  ext->releaseToggleIsEnabledN = XQERTreleaseToggleIsEnabledN;
  logLine(logger, XQ_LOG_FINER, "498", U"xqert: loaded xqert extension 0x%08x",
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ext)));
  // XQERTDestroyExtension casts its argument straight to ErtExtension, so handing it this header
  // address works only while hdr is the first member.
  return &ext->hdr;
}
