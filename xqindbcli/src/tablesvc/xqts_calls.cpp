// The calling rule of the table services and one thin call per operation.
#include "xqts_calls.h"

namespace xqts {

namespace {
// Turns a handle, the byte offset of an operation and its arguments into an indirect call through
// the handle's operation tables. Apart from allocEnvironment, which has no handle yet and asks the
// extension directly, the wrappers go through the header's call template: isKind checks the
// handle, find picks the function, and the stored context is passed ahead of the arguments. An
// environment yields connections and a connection yields statements, and each kind has its own
// free wrapper. Nothing is cached here, so each call looks its operation up again. A null table
// gives a null pair.
const XqtsOperation* pairAt(const void* table, uint32_t offset) {
  if (!table) return nullptr;
  return reinterpret_cast<const XqtsOperation*>(static_cast<const char*>(table) + offset);
}

// The kind of a handle of any code, or 0.
int32_t baseKind(const XqtsHandle* handle) {
  if (!handle) return 0;
  const int32_t k = handle->kind;
  if (k >= XQTS_KIND_ENV && k <= XQTS_KIND_STMT) return k;
  // Moves the second range of codes onto the first by their distance, so XQTS_KIND_ENV_ALT becomes
  // XQTS_KIND_ENV. This holds only while both ranges list the kinds in the same order.
  if (k >= XQTS_KIND_ENV_ALT && k <= XQTS_KIND_STMT_ALT) return k - (XQTS_KIND_ENV_ALT - XQTS_KIND_ENV);
  return 0;
}

// The diagnostic operations' offsets by kind.
uint32_t diagOffset(const XqtsHandle* handle, bool record) {
  switch (baseKind(handle)) {
    case XQTS_KIND_ENV: return record ? XQTS_ENV_DIAG_RECORD : XQTS_ENV_DIAG_COUNT;
    case XQTS_KIND_DBC: return record ? XQTS_DBC_DIAG_RECORD : XQTS_DBC_DIAG_COUNT;
    // A kind of 0 would land here too, so diagCount and diagRecord refuse such a handle before
    // asking for an offset.
    default: return record ? XQTS_STMT_DIAG_RECORD : XQTS_STMT_DIAG_COUNT;
  }
}
}  // namespace

XqtsOperation find(const XqtsHandle* handle, uint32_t offset) {
  // An entry whose function is null counts as absent, so the choice of table is made per
  // operation. Function and context are copied as one pair and never mixed between tables. The
  // handle is read without a null test; call has already ruled null out through isKind.
  if (const XqtsOperation* p = pairAt(handle->primary, offset); p && p->function) return *p;
  if (const XqtsOperation* f = pairAt(handle->fallback, offset); f && f->function) return *f;
  return XqtsOperation{nullptr, nullptr};
}

bool isKind(const XqtsHandle* handle, XqtsHandleKind kind) { return handle && baseKind(handle) == kind; }

XQStatus allocEnvironment(XqedcmExt* ext, XqtsHandle** env) {
  // A missing function here gives the same status as an operation absent from both tables.
  if (!ext || !ext->allocEnvironment) return XQTS_NOT_AVAILABLE;
  return ext->allocEnvironment(ext, env, 0);
}

XQStatus allocConnection(XqtsHandle* env, XqtsHandle** dbc) {
  // Fn must match the real signature of the operation at that offset: call casts the stored
  // pointer to it, so a mismatch would compile without a complaint.
  return call<XqtsAllocHandleFn>(env, XQTS_KIND_ENV, XQTS_ENV_ALLOC_CONNECTION, dbc, int64_t(0));
}
XQStatus freeEnvironment(XqtsHandle* env) { return call<XqtsNoArgFn>(env, XQTS_KIND_ENV, XQTS_ENV_FREE); }

XQStatus allocStatement(XqtsHandle* dbc, XqtsHandle** stmt) {
  return call<XqtsAllocHandleFn>(dbc, XQTS_KIND_DBC, XQTS_DBC_ALLOC_STATEMENT, stmt, int64_t(0));
}
XQStatus getInfo(XqtsHandle* dbc, int32_t type, uint32_t* value) {
  // Receives the length the operation reports and is then dropped. The value is announced as an
  // unsigned 32-bit integer, so this wrapper does not suit information that comes back as text.
  int64_t length = 0;
  return call<XqtsGetInfoFn>(dbc, XQTS_KIND_DBC, XQTS_DBC_GET_INFO, type, value, XQTS_IS_UINTEGER, &length);
}
XQStatus connect(XqtsHandle* dbc, const XQChar* text, XQChar* out, int64_t outSize, int64_t* outLength) {
  // XQTS_NTS stands where the length would go, so the text must end with a NUL; prepare and
  // execDirect do the same.
  return call<XqtsConnectFn>(dbc, XQTS_KIND_DBC, XQTS_DBC_CONNECT, int64_t(0), text, XQTS_NTS, out, outSize,
                             outLength, int64_t(0));
}
XQStatus endTransaction(XqtsHandle* dbc, int32_t rollBack) {
  return call<XqtsEndTransactionFn>(dbc, XQTS_KIND_DBC, XQTS_DBC_END_TRANSACTION, rollBack);
}
XQStatus disconnect(XqtsHandle* dbc) { return call<XqtsNoArgFn>(dbc, XQTS_KIND_DBC, XQTS_DBC_DISCONNECT); }
XQStatus freeConnection(XqtsHandle* dbc) { return call<XqtsNoArgFn>(dbc, XQTS_KIND_DBC, XQTS_DBC_FREE); }

XQStatus setAttribute(XqtsHandle* stmt, int32_t attribute, int64_t value) {
  return call<XqtsSetAttributeFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_SET_ATTRIBUTE, attribute, value, XQTS_IS_UINTEGER);
}
XQStatus prepare(XqtsHandle* stmt, const XQChar* text) {
  return call<XqtsTextFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_PREPARE, text, XQTS_NTS);
}
XQStatus execute(XqtsHandle* stmt) { return call<XqtsNoArgFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_EXECUTE); }
XQStatus execDirect(XqtsHandle* stmt, const XQChar* text) {
  return call<XqtsTextFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_EXEC_DIRECT, text, XQTS_NTS);
}
XQStatus paramData(XqtsHandle* stmt, void** token) {
  return call<XqtsParamDataFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_PARAM_DATA, token);
}
XQStatus putData(XqtsHandle* stmt, const void* data, int64_t length) {
  return call<XqtsPutDataFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_PUT_DATA, data, length);
}
XQStatus rowCount(XqtsHandle* stmt, int64_t* count) {
  return call<XqtsRowCountFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_ROW_COUNT, count);
}
XQStatus numResultCols(XqtsHandle* stmt, int32_t* count) {
  return call<XqtsNumResultColsFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_NUM_RESULT_COLS, count);
}
// Columns count from 1, and for a text field the last argument receives a length in bytes;
// hasModelColumnNames in the Teradata back end depends on both.
XQStatus colAttribute(XqtsHandle* stmt, int32_t column, int32_t field, void* text, int64_t textSize,
                      int64_t* lengthOrValue) {
  return call<XqtsColAttributeFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_COL_ATTRIBUTE, column, field, text, textSize,
                                  lengthOrValue);
}
XQStatus bindColumn(XqtsHandle* stmt, int32_t column, int32_t kind, void* array, int64_t elementSize,
                    int64_t* lengths) {
  return call<XqtsBindColumnFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_BIND_COLUMN, column, kind, array, elementSize,
                                lengths);
}
XQStatus bulkOperation(XqtsHandle* stmt, int32_t operation) {
  return call<XqtsOptionFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_BULK_OPERATION, operation);
}
XQStatus freeResources(XqtsHandle* stmt, int32_t option) {
  return call<XqtsOptionFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_FREE_RESOURCES, option);
}
XQStatus freeStatement(XqtsHandle* stmt) { return call<XqtsNoArgFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_FREE); }
XQStatus bindParameters(XqtsHandle* stmt, int32_t count, XqtsParameterBinding* bindings, int32_t* statuses) {
  return call<XqtsBindParametersFn>(stmt, XQTS_KIND_STMT, XQTS_STMT_BIND_PARAMETERS, count, bindings, statuses,
                                    int64_t(0));
}

XQStatus diagCount(XqtsHandle* handle, int32_t* count) {
  // Worked out first because it selects both the offset and the kind that call then checks, which
  // lets one function serve all three kinds of handle.
  const int32_t kind = baseKind(handle);
  if (!kind) return XQTS_INVALID_HANDLE;
  return call<XqtsDiagCountFn>(handle, XqtsHandleKind(kind), diagOffset(handle, false), int32_t(0),
                               XQTS_DIAG_NUMBER, count, XQTS_IS_INTEGER, int64_t(0));
}
XQStatus diagRecord(XqtsHandle* handle, int32_t record, XQChar* state, int32_t* native, XQChar* text,
                    int32_t* textLength) {
  const int32_t kind = baseKind(handle);
  if (!kind) return XQTS_INVALID_HANDLE;
  // Neither array's size comes from the caller: the text's is announced as a constant and the
  // state's is not passed at all, so shorter arrays would be overrun.
  return call<XqtsDiagRecordFn>(handle, XqtsHandleKind(kind), diagOffset(handle, true), record, state, native, text,
                                XQTS_DIAG_TEXT_SIZE, textLength);
}

}  // namespace xqts
