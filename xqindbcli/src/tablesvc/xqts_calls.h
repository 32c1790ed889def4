// The table services' operations as the adapter's modules call them: one
// calling rule and one thin call per operation.
#pragma once

#include "xqedcm.h"

namespace xqts {

// The pair of the operation at that offset of the handle's tables: the
// primary table's when its function is set, else the fallback's. Null
// function: neither table has it.
XqtsOperation find(const XqtsHandle* handle, uint32_t offset);

// Whether the handle is of the kind (environment, connection or statement;
// either code of each).
bool isKind(const XqtsHandle* handle, XqtsHandleKind kind);

// The rule: 0x80FFF803 without a call for a handle of another kind;
// 0x80FFF8B7 when neither table has the operation; else the function with
// its context first.
template <class Fn, class... Args>
XQStatus call(const XqtsHandle* handle, XqtsHandleKind kind, uint32_t offset, Args... args) {
  if (!isKind(handle, kind)) return XQTS_INVALID_HANDLE;
  const XqtsOperation op = find(handle, offset);
  if (!op.function) return XQTS_NOT_AVAILABLE;
  return reinterpret_cast<Fn>(op.function)(op.context, args...);
}

XQStatus allocEnvironment(XqedcmExt* ext, XqtsHandle** env);

XQStatus allocConnection(XqtsHandle* env, XqtsHandle** dbc);
XQStatus freeEnvironment(XqtsHandle* env);

XQStatus allocStatement(XqtsHandle* dbc, XqtsHandle** stmt);
XQStatus getInfo(XqtsHandle* dbc, int32_t type, uint32_t* value);
XQStatus connect(XqtsHandle* dbc, const XQChar* text, XQChar* out, int64_t outSize, int64_t* outLength);
XQStatus endTransaction(XqtsHandle* dbc, int32_t rollBack);
XQStatus disconnect(XqtsHandle* dbc);
XQStatus freeConnection(XqtsHandle* dbc);

XQStatus setAttribute(XqtsHandle* stmt, int32_t attribute, int64_t value);
XQStatus prepare(XqtsHandle* stmt, const XQChar* text);
XQStatus execute(XqtsHandle* stmt);
XQStatus execDirect(XqtsHandle* stmt, const XQChar* text);
XQStatus paramData(XqtsHandle* stmt, void** token);
XQStatus putData(XqtsHandle* stmt, const void* data, int64_t length);
XQStatus rowCount(XqtsHandle* stmt, int64_t* count);
XQStatus numResultCols(XqtsHandle* stmt, int32_t* count);
XQStatus colAttribute(XqtsHandle* stmt, int32_t column, int32_t field, void* text, int64_t textSize,
                      int64_t* lengthOrValue);
XQStatus bindColumn(XqtsHandle* stmt, int32_t column, int32_t kind, void* array, int64_t elementSize,
                    int64_t* lengths);
XQStatus bulkOperation(XqtsHandle* stmt, int32_t operation);
XQStatus freeResources(XqtsHandle* stmt, int32_t option);
XQStatus freeStatement(XqtsHandle* stmt);
XQStatus bindParameters(XqtsHandle* stmt, int32_t count, XqtsParameterBinding* bindings, int32_t* statuses);

// Diagnostics of any handle: the count, and one record (state of 5
// characters plus a NUL, text of 513 characters with its NUL).
XQStatus diagCount(XqtsHandle* handle, int32_t* count);
XQStatus diagRecord(XqtsHandle* handle, int32_t record, XQChar* state, int32_t* native, XQChar* text,
                    int32_t* textLength);

}  // namespace xqts
