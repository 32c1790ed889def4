// Diagnostic records of table-services handles written to a journal.
#include "diagnostics.h"

#include "xq/log.h"
#include "xq/status.h"
#include "xqts_calls.h"

namespace xqts {

namespace {
// Compares only as many characters as text has, so "01" matches the whole class, such as "01S02".
// A shorter state differs at its NUL, which ends the comparison.
bool stateIs(const XQChar* state, const char* text) {
  for (int i = 0; text[i]; ++i)
    if (state[i] != XQChar(static_cast<unsigned char>(text[i]))) return false;
  return true;
}
bool emptyState(const XQChar* state) { return !state || state[0] == 0; }

void flush(XQJnl* jnl) { xq::slotFn<xq::JnlFlushFn>(jnl, xq::JNL_FLUSH)(jnl); }
}  // namespace

int32_t publishSeverity(const XQChar* state) {
  if (emptyState(state)) return 0;
  if (stateIs(state, "00")) return 1;
  if (stateIs(state, "02")) return 2;
  if (stateIs(state, "01")) return 3;
  return 4;
}

// The null test comes first because stateIs reads the state. For example "01000" gives 3 and
// "42000" gives 4.
int32_t backendSeverity(const XQChar* state) {
  if (emptyState(state) || stateIs(state, "00") || stateIs(state, "02")) return 2;
  if (stateIs(state, "01")) return 3;
  return 4;
}

void checkMessages(XqtsHandle* handle, XQJnl* jnl, int32_t (*severity)(const XQChar*), bool writeFailure) {
  if (!jnl || !handle) return;
  int32_t count = 0;
  if (!xqtsSucceeded(diagCount(handle, &count))) return;
  for (int32_t record = count; record >= 1; --record) {
    XQChar state[XQTS_STATE_CHARS + 1] = {};
    XQChar text[XQTS_DIAG_TEXT_SIZE] = {};
    int32_t native = 0, length = 0;
    const XQStatus rc = diagRecord(handle, record, state, &native, text, &length);
    if (!xqtsSucceeded(rc)) {
      if (writeFailure) {
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
        flush(jnl);
      }
      return;
    }
    // An unusable length, or one the buffer could not hold, is cut to the buffer less its last
    // character, so the precision never reaches past the array.
    if (length < 0 || length >= XQTS_DIAG_TEXT_SIZE) length = XQTS_DIAG_TEXT_SIZE - 1;
    // The 4 is the length of the format itself, as the 2 is for "%s" in dumpMessages.
    xqlMessageToJnl(jnl, XQSeverity(severity(state)), reinterpret_cast<const XQChar*>(U"%.*s"), 4, int(length),
                    text);
    flush(jnl);
  }
}

namespace {
// The records a connect leaves as information only.
bool skippedOnConnect(const XQChar* state, int32_t native) {
  // These two states are skipped whatever the native code. Others need both to match: "01000" with
  // 5701 is skipped, with 5702 it is written.
  if (stateIs(state, "01S02") || stateIs(state, "IM006")) return true;
  if (stateIs(state, "01000") && (native == 5701 || native == 5703)) return true;
  // Compared unsigned, because the constant does not fit a positive int32_t.
  if (uint32_t(native) == 0x807FC60Cu) return true;
  if (stateIs(state, "HY090") && native == 20204) return true;
  if (stateIs(state, "01S00") && uint32_t(native) == 0x80FFF819u) return true;
  return false;
}
}  // namespace

XQStatus dumpMessages(int32_t operation, XqtsHandle* handle, XQJnl* jnl, XQStatus status) {
  if (!jnl) return XQS_INVALID;
  // One severity serves all records, taken from the status of the step and not from each record's
  // state.
  const XQSeverity severity = xqtsSucceeded(status) ? XQ_SEV_WARNING : XQ_SEV_ERROR;
  XQStatus rc = 0;
  for (int32_t record = 1;; ++record) {
    XQChar state[XQTS_STATE_CHARS + 1] = {};
    XQChar text[XQTS_DIAG_TEXT_SIZE] = {};
    int32_t native = 0, length = 0;
    rc = diagRecord(handle, record, state, &native, text, &length);
    // This is the only way out of the loop, so the result is the status that ended the reading,
    // never a success.
    if (!xqtsSucceeded(rc)) return rc;
    if (operation == kDumpConnect && skippedOnConnect(state, native)) continue;
    xqlMessageToJnl(jnl, severity, reinterpret_cast<const XQChar*>(U"%s"), 2, text);
    flush(jnl);
  }
}

}  // namespace xqts
